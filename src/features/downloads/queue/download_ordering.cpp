/*
 * Changes the published downloads state for priorities, boosted marks and the playlist session,
 * and moves completed files according to the sorting rules. Each change copies the current state,
 * alters the copy and hands it to the board through publish, which drops it after disposal. The
 * coroutines hold a reference to their own object and look at the state again after each wait,
 * because rows may change or vanish meanwhile. A priority is shown first and stored afterwards,
 * whereas a sorted file is moved first and then recorded; both have a way back when storing fails.
 */
#include "features/downloads/queue/download_ordering.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/domain/services/adaptive_segment_service.h"
#include "features/downloads/domain/services/smart_queue_service.h"
#include "features/downloads/public/domain/services/sorting_rule_service.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <exception>

namespace app::downloads {

// The only way to get an instance: the coroutines call shared_from_this, which needs an owning
// shared pointer. The constructor is private, so std::make_shared cannot be used here.
std::shared_ptr<DownloadOrdering> DownloadOrdering::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadOrdering>(new DownloadOrdering(std::move(dependencies)));
}

DownloadOrdering::DownloadOrdering(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadOrdering::~DownloadOrdering() = default;

void DownloadOrdering::publish(DownloadsState next) {
  // The single gate for state changes; a coroutine that resumes after disposal can call it without
  // effect.
  if (!disposed_) deps_.board.publish(std::move(next));
}

// ---- priorities ----

namespace {

// Gives -1 for an unknown id. The index holds only for the list it was found in and has to be
// looked up again after any wait.
qsizetype priorityRowIndex(const QList<DownloadEntity>& rows, qint64 id) {
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows.at(i).id == id) return i;
  }
  return -1;
}

// The list with row `at` carrying `priority`; the rest of the state as a copy makes it.
DownloadsState priorityWithRowValue(const DownloadsState& state, qsizetype at, qint64 priority) {
  QList<DownloadEntity> rows = state.downloads;
  DownloadEntityChanges changes;
  changes.priority = priority;
  rows[at] = rows.at(at).copyWith(changes);
  DownloadsState::Changes next;
  next.downloads = std::move(rows);
  return state.copyWith(std::move(next));
}

}  // namespace

QCoro::Task<bool> DownloadOrdering::setPriority(qint64 id, DownloadPriority priority) {
  // Keeps the object alive while the write is awaited, even if its owner lets go of it.
  const std::shared_ptr<DownloadOrdering> keep = shared_from_this();
  if (disposed_) co_return false;
  const qsizetype at = priorityRowIndex(state().downloads, id);
  // An unlisted id ends here, before anything is published or written.
  if (at < 0) co_return false;
  const qint64 value = priorityValue(priority);
  // Remembered before publishing, since the published list no longer has it. If the row had 1 and
  // 5 is set, a failed write restores 1 only while the row still shows 5.
  const qint64 old = state().downloads.at(at).priority;
  publish(priorityWithRowValue(state(), at, value));

  const core::Result<void> stored = co_await deps_.repository->updatePriority(id, value);
  // The list may have been reordered or the row removed during the write, so the earlier index is
  // not reused.
  const qsizetype now = priorityRowIndex(state().downloads, id);
  // A stored priority still answers false when the download has left the list.
  if (stored.isSuccess()) co_return now >= 0;
  // Put the old value back only over our own: a row the table changed meanwhile is newer.
  if (now >= 0 && state().downloads.at(now).priority == value) publish(priorityWithRowValue(state(), now, old));
  core::appLogger.error(QStringLiteral("Failed to persist priority update"), stored.exceptionOrNull());
  co_return false;
}

void DownloadOrdering::applySmartQueuePriority(const DownloadEntity& download) {
  if (disposed_) return;
  // One shared instance is enough for all orderings because the default service keeps no state.
  static const SmartQueueService fallback;
  const SmartQueueService& smartQueue = deps_.smartQueue ? *deps_.smartQueue : fallback;
  // A mark for the screens only; nothing that goes wrong here may reach the status pipeline.
  try {
    // Frequencies are computed over the whole current list, which already includes this download
    // if it has been published.
    const PlatformFrequency frequency = smartQueue.computePlatformFrequency(state().downloads);
    if (smartQueue.suggestPriority(download.platform, frequency) != DownloadPriority::high) return;
    // An id already marked returns early, so no state is published that equals the present one.
    if (state().smartBoostedIds.contains(download.id)) return;
    QSet<qint64> boosted = state().smartBoostedIds;
    boosted.insert(download.id);
    DownloadsState::Changes changes;
    changes.smartBoostedIds = std::move(boosted);
    publish(state().copyWith(std::move(changes)));
    core::appLogger.info(
        QStringLiteral("⚡ Smart Queue: boosted download %1 (platform: %2)").arg(download.id).arg(download.platform));
  } catch (const std::exception& error) {
    core::appLogger.debug(
        QStringLiteral("Smart queue priority check skipped: %1").arg(QString::fromUtf8(error.what())));
  }
}

qint64 DownloadOrdering::resolveNumSegments() const {
  // Without a settings source the default-constructed settings apply.
  const settings::SettingsState settings = deps_.settings ? deps_.settings() : settings::SettingsState{};
  return AdaptiveSegmentService::resolveNumSegments(settings.adaptiveSegments, settings.maxSegments, state().downloads);
}

// ---- playlist sessions ----

const PlaylistSession* DownloadOrdering::matchingPlaylistSession(const QString& playlistId) const {
  const std::optional<PlaylistSession>& session = state().activePlaylist;
  if (!session || session->playlistId != playlistId) return nullptr;
  return &*session;
}

void DownloadOrdering::publishPlaylistSession(PlaylistSession session) {
  DownloadsState::Changes changes;
  changes.activePlaylist = std::move(session);
  publish(state().copyWith(std::move(changes)));
}

bool DownloadOrdering::startPlaylistSession(const QString& playlistId, qint64 total, const QString& groupId,
                                            const QString& title) {
  if (disposed_) return false;
  // Any active session blocks the start, even one with the same playlist id. An ended one does
  // not, and is overwritten together with its counters.
  if (state().activePlaylist && state().activePlaylist->isActive) return false;
  PlaylistSession session;
  session.playlistId = playlistId;
  session.title = title;
  session.groupId = groupId;
  session.total = total;
  session.phase = PlaylistSessionPhase::extracting;
  session.isActive = true;
  publishPlaylistSession(std::move(session));
  // Recorded after the session is published, so a refused start leaves no event.
  if (deps_.track) deps_.track(QStringLiteral("batch_download_started"), {{QStringLiteral("total"), QVariant(total)}});
  return true;
}

bool DownloadOrdering::updatePlaylistPhase(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  // The change set names just the phase; the counters and the title carry over from the current
  // session.
  publishPlaylistSession(session->copyWith({.phase = PlaylistSessionPhase::queueing}));
  return true;
}

// The counter is not checked against the total, so calling this once per item is up to the caller.
// A session that was cancelled or has ended is not counted further and answers false.
bool DownloadOrdering::incrementPlaylistCompleted(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  publishPlaylistSession(session->copyWith({.completed = session->completed + 1}));
  return true;
}

bool DownloadOrdering::incrementPlaylistSkipped(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  publishPlaylistSession(session->copyWith({.skipped = session->skipped + 1}));
  return true;
}

bool DownloadOrdering::incrementPlaylistFailed(const QString& playlistId, std::optional<qint64> downloadId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session || !session->isActive) return false;
  PlaylistSession::Changes changes;
  // The count rises on each call while the ids form a set: two calls with id 7 add 2 to failed but
  // keep one id. Without an id only the count changes, so the two can differ.
  changes.failed = session->failed + 1;
  if (downloadId) {
    QSet<qint64> ids = session->failureDownloadIds;
    ids.insert(*downloadId);
    changes.failureDownloadIds = std::move(ids);
  }
  publishPlaylistSession(session->copyWith(std::move(changes)));
  return true;
}

void DownloadOrdering::endPlaylistSession(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  // Unlike the counting methods this does not require an active session, so a cancelled one can
  // still be moved to finished.
  if (disposed_ || !session) return;
  publishPlaylistSession(session->copyWith({.phase = PlaylistSessionPhase::finished, .isActive = false}));
}

void DownloadOrdering::cancelPlaylistSession(const QString& playlistId) {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  if (disposed_ || !session) return;
  // Once inactive, the phase and counter updates are refused, and startPlaylistSession may replace
  // the session.
  publishPlaylistSession(session->copyWith({.isActive = false}));
}

// Does not look at disposal, so it keeps answering from the board's last state.
bool DownloadOrdering::isPlaylistSessionActive(const QString& playlistId) const {
  const PlaylistSession* session = matchingPlaylistSession(playlistId);
  return session && session->isActive;
}

// ---- sorting rules ----

QCoro::Task<DownloadEntity> DownloadOrdering::applyPostCompletionRules(DownloadEntity download) {
  const std::shared_ptr<DownloadOrdering> keep = shared_from_this();
  const std::shared_ptr<SortingRulesNotifier> rules = deps_.sortingRules;
  if (!rules) co_return download;
  try {
    // Waits until the user's rules have been read; deciding earlier could miss a rule that is
    // still loading.
    const bool loaded = co_await rules->loadFuture();
    if (!loaded) {
      core::appLogger.warning(QStringLiteral("Skipping post-completion sorting because rules failed to load: "),
                              rules->loadError());
      co_return download;
    }
    if (disposed_) co_return download;
    // Made at the first completed download that needs it and then reused.
    if (!sortingRuleService_) sortingRuleService_ = std::make_shared<SortingRuleService>(deps_.publishSortedFile);
    const std::shared_ptr<SortingRuleService> service = sortingRuleService_;
    const std::optional<SortingRule> rule = service->findMatchingRule(download, rules->state());
    if (!rule) co_return download;

    // Built before the move, because it serves both to detect that nothing moved and as the target
    // for putting the file back.
    const QString oldPath = QDir(download.savePath).filePath(download.filename);
    const QString newPath = co_await service->applyRule(download, *rule);
    if (disposed_ || newPath == oldPath) co_return download;

    const QFileInfo placed(newPath);
    // A copy, so the original row stays at hand for the paths that give up. A file placed at
    // /dl/Video/a.mp4 gets the filename a.mp4 and the save path /dl/Video.
    DownloadEntity moved = download;
    moved.filename = placed.fileName();
    moved.savePath = placed.path();
    core::Result<void> stored = co_await deps_.repository->updateLocation(download.id, moved.filename, moved.savePath);
    // A failure may come without an exception; it is given one here so that the log below has a
    // cause to show.
    if (stored.isFailure() && !stored.exceptionOrNull()) {
      stored = core::Result<void>::failure(
          core::AppException::storage(l10n::AppLocalizations::downloadsLocationUpdateFailed()));
    }
    if (stored.isSuccess()) co_return moved;

    core::appLogger.error(QStringLiteral("DB updateLocation after sorting failed; restoring the file"),
                          stored.exceptionOrNull());
    // The stored row still names the old place, so the file is brought back there to make the two
    // agree again.
    const core::Result<QString> restored = co_await service->restoreFile(newPath, oldPath);
    if (restored.isSuccess()) co_return download;
    core::appLogger.error(QStringLiteral("Post-completion sorting rollback failed"), restored.exceptionOrNull());
    if (!disposed_ && deps_.board.publishError)
      deps_.board.publishError(l10n::AppLocalizations::downloadsMoveNotRecorded());
    // The file could not be put back, so the returned row names where it really is, although the
    // stored one still has the old place. The user is told about this unless the ordering was
    // disposed.
    co_return moved;
  } catch (...) {
    core::appLogger.error(QStringLiteral("Unexpected post-completion sorting failure"), core::exceptionFromCurrent());
    // A sorting problem must not stop the completion from being handled, so the caller gets its
    // row back instead of an exception.
    co_return download;
  }
}

}  // namespace app::downloads
