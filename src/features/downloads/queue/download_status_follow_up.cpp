/*
 * Reacts to each new state of the download list. listChanged() first brings the helpers that track
 * rows in step, then compares every row with its previous state in handleRowTransition(), and
 * kicks the dispatcher at the end. A transition updates notices, retry sources and timing, and may
 * start detached work such as thumbnails, sorting or vault steps. Failures go on to
 * runFailureFollowUp(), where one triage serves both the notice and the retry. Detached work
 * outlives the call, so it takes copies of the row and does not rely on the list.
 */
#include "features/downloads/queue/download_status_follow_up.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/queue/download_notices.h"
#include "features/downloads/queue/download_ordering.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/public/queue/download_retry_coordinator.h"
#include "features/downloads/queue/download_stall_watch.h"
#include "features/media_output/public/run/download_thumbnail_service.h"
#include "features/media_output/public/run/engine_step_stats.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

namespace {

bool statusPipelinePostProcessing(DownloadStatus status) {
  return status == DownloadStatus::postProcessing || status == DownloadStatus::merging ||
         status == DownloadStatus::remuxing || status == DownloadStatus::converting;
}

bool statusPipelineTerminal(DownloadStatus status) {
  return status == DownloadStatus::completed || status == DownloadStatus::failed || status == DownloadStatus::cancelled;
}

constexpr char kStatusPipelineRatingShown[] = "rating_prompt_shown";
constexpr char kStatusPipelineRatingCount[] = "rating_completed_count";
constexpr qint64 kStatusPipelineRatingThreshold = 10;

// Looks only at the recorded path, not at whether the file exists.
bool hasLocalThumbnail(const DownloadEntity& row) {
  return row.localThumbnailPath && !row.localThumbnailPath->trimmed().isEmpty();
}

}  // namespace

// The completion step calls weak_from_this(), which needs an owning shared_ptr, so objects are
// made here.
std::shared_ptr<DownloadStatusFollowUp> DownloadStatusFollowUp::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadStatusFollowUp>(new DownloadStatusFollowUp(std::move(dependencies)));
}

DownloadStatusFollowUp::DownloadStatusFollowUp(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadStatusFollowUp::~DownloadStatusFollowUp() = default;

std::optional<QDateTime> DownloadStatusFollowUp::postProcessStartedAt(qint64 id) const {
  const auto found = postProcessStartedAt_.constFind(id);
  if (found == postProcessStartedAt_.constEnd()) return std::nullopt;
  return *found;
}

void DownloadStatusFollowUp::listChanged(const QList<DownloadEntity>& previous, const QList<DownloadEntity>& rows) {
  if (disposed_) return;
  deps_.notices->updateSnapshot(rows);
  // Read once per list, and only when a row reaches an end that may be announced.
  std::optional<bool> notificationsKnown;

  // The pointers refer into `previous`, so this map must not outlive the call or be captured by
  // detached work.
  QHash<qint64, const DownloadEntity*> previousById;
  previousById.reserve(previous.size());
  for (const DownloadEntity& row : previous) previousById.insert(row.id, &row);
  QHash<qint64, DownloadStatus> statusById;
  statusById.reserve(rows.size());
  for (const DownloadEntity& row : rows) statusById.insert(row.id, row.status);

  deps_.dispatcher->syncWithList(statusById);
  deps_.retries->sources().retainRows(statusById);
  const QList<qint64> listedIds = statusById.keys();
  if (deps_.stallWatch) deps_.stallWatch->syncWithList(statusById);

  // A cookie lease lives as long as the run that uses it.
  if (deps_.cookieLeases) {
    for (const qint64 id : deps_.cookieLeases->leasedDownloadIds()) {
      const auto status = statusById.constFind(id);
      // A listed row keeps its lease while it holds a slot, is queued or pending, or is being
      // dispatched. A row gone from the list loses it at once, even during a dispatch.
      if (status == statusById.constEnd() ||
          (!occupiesDownloadSlot(*status) && *status != DownloadStatus::queued && *status != DownloadStatus::pending &&
           !deps_.dispatcher->starts().isDispatching(id)))
        deps_.cookieLeases->releaseFor(id);
    }
  }

  // Thumbnails of rows that left the list.
  if (deps_.thumbnails) {
    for (const DownloadEntity& old : previous) {
      if (statusById.contains(old.id)) continue;
      // A completed row may have a thumbnail whose path has not reached the row yet, since making
      // it runs detached. Other rows without a path are skipped.
      if (old.status != DownloadStatus::completed && !hasLocalThumbnail(old)) continue;
      std::shared_ptr<media_output::DownloadThumbnailService> thumbnails = deps_.thumbnails;
      const qint64 id = old.id;
      const std::optional<QString> path = old.localThumbnailPath;
      runDetachedQueueWork([thumbnails, id, path]() { return thumbnails->deleteThumbnail(id, path); },
                           QStringLiteral("Thumbnail deletion of download %1").arg(id));
    }
  }

  for (const DownloadEntity& row : rows) {
    // Checked before each row because handling an earlier one calls out to other objects, which
    // may end in this one being disposed.
    if (disposed_) return;
    handleRowTransition(previousById.value(row.id, nullptr), row, notificationsKnown);
  }

  deps_.notices->retainOnly(QSet<qint64>(listedIds.begin(), listedIds.end()));
  for (auto it = postProcessStartedAt_.begin(); it != postProcessStartedAt_.end();) {
    if (!statusById.contains(it.key()))
      it = postProcessStartedAt_.erase(it);
    else
      ++it;
  }
  // Comes last, so the follow-ups of this list, such as retries and smart priorities, are under
  // way before the dispatcher looks for work.
  if (!disposed_) deps_.dispatcher->kick();
}

bool DownloadStatusFollowUp::notificationsEnabled(std::optional<bool>& known) const {
  if (!known) known = (deps_.settings ? deps_.settings() : settings::SettingsState{}).notificationsEnabled;
  return *known;
}

bool DownloadStatusFollowUp::inVaultInbox(const QString& savePath) {
  // The rows of a list share a few folders; each is read once, not on every step of every row.
  const auto known = inboxBySavePath_.constFind(savePath);
  if (known != inboxBySavePath_.constEnd()) return *known;
  // A full cache is emptied, which bounds its size; dropped paths are simply looked up again.
  if (inboxBySavePath_.size() >= kMaxKnownSavePaths) inboxBySavePath_.clear();
  const bool inbox = looksLikeVaultInboxPath(savePath);
  inboxBySavePath_.insert(savePath, inbox);
  return inbox;
}

void DownloadStatusFollowUp::handleRowTransition(const DownloadEntity* old, const DownloadEntity& row,
                                                 std::optional<bool>& notificationsKnown) {
  const qint64 id = row.id;
  const bool vaultInbox = inVaultInbox(row.savePath);
  // An inbox row never reaches the thumbnail branch. It touches an unlocked vault on every list
  // change, even when the row itself did not change.
  if (vaultInbox) {
    if (deps_.vault && vaultIsUnlocked(*deps_.vault)) deps_.vault->touch();
  } else if (row.status == DownloadStatus::completed && !hasLocalThumbnail(row) && deps_.thumbnails &&
             (!old || old->status != DownloadStatus::completed || hasLocalThumbnail(*old))) {
    // Asked when the row is first seen finished or has lost its picture, not on every read of the
    // list: a thumbnail that cannot be made would be tried again after each write of any row.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails = deps_.thumbnails;
    runDetachedQueueWork([thumbnails, row]() { return thumbnails->ensureThumbnail(row); },
                         QStringLiteral("Thumbnail of download %1").arg(id));
  }

  std::optional<QString> retrySource;
  std::optional<QString> adviceId;
  // Asked only on the step into downloading, so the noted source goes with that start and not with
  // later writes of the row.
  if (old && old->status != DownloadStatus::downloading && row.status == DownloadStatus::downloading) {
    if (auto noted = deps_.retries->sources().take(id)) {
      retrySource = std::move(noted->first);
      adviceId = std::move(noted->second);
    }
  }
  deps_.notices->trackTransition(old, row, std::move(retrySource), std::move(adviceId));
  // A row seen for the first time has no earlier state to compare. If it arrives already completed
  // or failed, it is not sorted, counted or retried here.
  if (!old) {
    deps_.ordering->applySmartQueuePriority(row);
    return;
  }

  const DownloadStatus was = old->status;
  const DownloadStatus now = row.status;
  const QDateTime at = QDateTime::currentDateTimeUtc();

  if (!statusPipelineTerminal(was) && statusPipelineTerminal(now)) deps_.retries->sources().forget(id);
  // The start time spans the whole group of output steps: going from merging to converting keeps
  // it, and leaving the group removes it.
  if (!statusPipelinePostProcessing(now))
    postProcessStartedAt_.remove(id);
  else if (!statusPipelinePostProcessing(was))
    postProcessStartedAt_.insert(id, at);

  if (!statusPipelineTerminal(was) && (now == DownloadStatus::failed || now == DownloadStatus::cancelled)) {
    // A cancel is final, so the stall job goes without a recovery report and an inbox row is
    // released at once. A failed row waits for runFailureFollowUp(), which may still start a
    // retry.
    if (now == DownloadStatus::cancelled && deps_.stallWatch) deps_.stallWatch->watchdog().forget(id);
    if (now == DownloadStatus::cancelled && vaultInbox) releaseFinalFailedVaultDownload(id);
  }

  if (was != DownloadStatus::completed && now == DownloadStatus::completed) {
    if (vaultInbox) {
      if (deps_.vault) {
        std::shared_ptr<VaultDispatchAccess> vault = deps_.vault;
        runDetachedQueueWork([vault, row]() { return vault->ingestCompletedDownload(row); },
                             QStringLiteral("Vault inbox ingestion"));
      }
      // Inbox rows stop here, so they are neither sorted nor announced by the step below and do
      // not add to the rating count.
      return;
    }
    // Announced where the sorting rules left it.
    std::weak_ptr<DownloadStatusFollowUp> weak = weak_from_this();
    // The notification setting is read now, not when the task runs. The weak pointer lets this
    // object go in the meantime; the row is then neither sorted nor announced.
    runDetachedQueueWork(
        [weak, row, notificationsEnabled = notificationsEnabled(notificationsKnown)]() -> QCoro::Task<> {
          const std::shared_ptr<DownloadStatusFollowUp> self = weak.lock();
          if (!self) co_return;
          const DownloadEntity sorted = co_await self->deps_.ordering->applyPostCompletionRules(row);
          // Checked after the wait because dispose() may have run during sorting; `self` keeps the
          // object alive but not active.
          if (!self->disposed_ && notificationsEnabled) self->deps_.notices->announceTerminal(sorted);
        },
        QStringLiteral("Post-completion sorting"));
    checkRatingTrigger();
  }

  // Without this, every later write of the list would triage a row that is still failed and follow
  // it up again.
  if (was == DownloadStatus::failed) return;
  if (now == DownloadStatus::failed) runFailureFollowUp(row, notificationsEnabled(notificationsKnown));
}

void DownloadStatusFollowUp::runFailureFollowUp(const DownloadEntity& row, bool notificationsEnabled) {
  // Triaged once, so the notice and the retry rest on the same judgement.
  const DownloadRetryCoordinator::FailureTriage triage = deps_.retries->triageFailure(row);
  const bool vaultInbox = inVaultInbox(row.savePath);
  deps_.notices->reportFailure(row, triage.followUp(), vaultInbox, triage.code, notificationsEnabled);
  if (disposed_) return;
  const bool started = deps_.retries->followUpFailure(row, triage);
  // A follow-up that started may still need what the vault holds for this row, so only a failure
  // without one is treated as final.
  if (vaultInbox && !started) releaseFinalFailedVaultDownload(row.id);
}

void DownloadStatusFollowUp::releaseFinalFailedVaultDownload(qint64 id) {
  if (!deps_.vault) return;
  std::shared_ptr<VaultDispatchAccess> vault = deps_.vault;
  runDetachedQueueWork(
      [vault, id]() -> QCoro::Task<> {
        const bool released = co_await vault->releaseAfterFinalStop(id);
        if (!released) core::appLogger.warning(QStringLiteral("Vault download cleanup requires attention"));
      },
      QStringLiteral("Vault download cleanup"));
}

void DownloadStatusFollowUp::checkRatingTrigger() {
  preferences::PreferenceStore* store = deps_.preferences ? deps_.preferences() : nullptr;
  if (!store) return;
  const core::Result<std::optional<bool>> shown = store->getBool(QString::fromLatin1(kStatusPipelineRatingShown));
  // A flag that cannot be read counts as not shown, so counting goes on.
  if (shown.isSuccess() && shown.dataOrThrow().value_or(false)) return;
  const core::Result<std::optional<qint64>> stored = store->getInt(QString::fromLatin1(kStatusPipelineRatingCount));
  // An unreadable or missing count is taken as 0, so this completion makes it 1. With 9 stored it
  // becomes 10, which reaches the threshold.
  const qint64 count = (stored.isSuccess() ? stored.dataOrThrow().value_or(0) : 0) + 1;
  // Counted at each download's end and stored with the next preference write (or at close): a
  // file write of its own at every download's end costs more than a count a crash may lose.
  store->putWithNextWrite(QString::fromLatin1(kStatusPipelineRatingCount),
                          preferences::PreferenceJson(static_cast<std::int64_t>(count)));
  if (count < kStatusPipelineRatingThreshold) return;
  runDetachedQueueWork(
      [store]() -> QCoro::Task<> { co_await store->setBool(QString::fromLatin1(kStatusPipelineRatingShown), true); },
      QStringLiteral("Rating prompt flag"));
  // Set before the signal, so a directly connected slot already finds it true.
  ratingTrigger_ = true;
  Q_EMIT ratingTriggered();
}

}  // namespace app::downloads
