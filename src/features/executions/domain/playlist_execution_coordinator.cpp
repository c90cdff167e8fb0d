/*
 * Takes a playlist execution from its listing to linked downloads, at most one item per prepareOne
 * call. A step lists the playlist if that is still due, claims an item, gets a preview, has
 * downloads started and links them to the item; its outcome tells the caller whether to go on. The
 * session is read again around long waits, because a pause or cancel can arrive meanwhile. Steps
 * hold the shared block and not the coordinator, whose destructor only raises a flag there.
 * Failures travel as exceptions inside and leave the public methods as results.
 */
#include "features/executions/public/domain/playlist_execution_coordinator.h"

#include "core/errors/exception.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/records/video_preview.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>

#include <algorithm>
#include <exception>

namespace app::executions {

// Held by shared pointer, so a suspended step can still read the flag and the callbacks after the
// coordinator is destroyed.
struct PlaylistExecutionCoordinator::Shared {
  PlaylistExecutionCoordinatorDependencies deps;
  QString ownerId;
  // Set when the coordinator goes: a step that was waiting on the outside (a listing, a preview, a
  // download's start) then touches the store no more, which may be going with it; the claimed item
  // is left to the next start's recovery.
  bool stopped = false;

  PlaylistExecutionRepository& repo() const { return *deps.repository; }
  // Without a gate nothing is refused. A step asks twice, on entry and again just before claiming,
  // because the answer can change during the waits between.
  bool refusesNewWork() const { return deps.refusesNewWork && deps.refusesNewWork(); }
  // Made afresh for each claim, so two claims of the same item by the same owner can be told
  // apart.
  QString newAttemptId() const {
    return deps.newAttemptId ? deps.newAttemptId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
};

namespace plcoord {

using Outcome = SourcePreparationStepOutcome;
using SharedPtr = std::shared_ptr<PlaylistExecutionCoordinator::Shared>;

// Inside a step the repository's failures travel as exceptions; the step's edge turns them back
// into a value.
template <typename T>
typename core::Result<T>::Data take(core::Result<T> result) {
  return std::move(result).dataOrThrow();
}

QString errorText(const core::ExceptionPtr& error) {
  return error ? error->toString() : QStringLiteral("Unknown error");
}

// Reads the exception being handled, so it has to be called from inside a catch block.
QString errorTextOfCurrent() {
  return errorText(core::exceptionFromCurrent());
}

// A session that is gone counts as finished: there is nothing left to prepare for.
bool goneOrTerminal(const std::optional<PlaylistExecutionSession>& session) {
  return !session || isTerminal(session->state);
}

// Blank text counts as absent, which lets a preview title made of spaces fall through to the flat
// metadata.
std::optional<QString> presentTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The lower bound matters: a limit of 0 would make the in-flight test true at once and no item
// would ever be claimed. So 0 becomes 1, and 250 becomes 100.
int clampedLimit(const PlaylistExecutionCoordinatorDependencies& deps) {
  const int wanted = deps.downloads.maxMaterializedInFlight ? deps.downloads.maxMaterializedInFlight() : 1;
  return std::clamp(wanted, 1, 100);
}

// Tries each id even after a refusal and answers true only when none refused, which includes an
// empty list. Without a cancel callback each id counts as refused.
QCoro::Task<bool> cancelAll(SharedPtr shared, QString executionId, QList<qint64> downloadIds) {
  qint64 accepted = 0;
  QList<qint64> refused;
  for (const qint64 id : downloadIds) {
    const bool ok = shared->deps.downloads.cancelDownload ? co_await shared->deps.downloads.cancelDownload(id) : false;
    if (ok) {
      ++accepted;
    } else {
      refused.append(id);
    }
  }
  // Refusals are stored before returning, so callers that drop the answer still leave a record. A
  // failed store throws out of here.
  if (!refused.isEmpty()) {
    static_cast<void>(take(co_await shared->repo().retainRefusedCancellation(executionId, refused, accepted)));
  }
  co_return refused.isEmpty();
}

// Brings downloads in line with the session's intent, repeating until that intent held still for a
// whole round. If downloads 7 and 8 are paused and the intent turns to running meanwhile, the
// second read differs, and the next round resumes both.
QCoro::Task<void> reconcileControl(SharedPtr shared, QString executionId, QList<qint64> downloadIds) {
  PlaylistExecutionRepository& repo = shared->repo();
  // Downloads this call paused itself, in the order it paused them.
  QList<qint64> pausedHere;
  for (;;) {
    const std::optional<PlaylistExecutionSession> session = take(co_await repo.getSession(executionId));
    // A missing session is treated as cancelled, since no session remains to control these
    // downloads. The answer can be dropped because cancelAll records refusals itself.
    if (!session || session->state == PlaylistExecutionState::cancelled ||
        session->controlIntent == PlaylistExecutionControlIntent::cancel) {
      static_cast<void>(co_await cancelAll(shared, executionId, downloadIds));
      co_return;
    }
    if (isTerminal(session->state)) co_return;
    const PlaylistExecutionControlIntent intent = session->controlIntent;
    qint64 accepted = 0;
    QList<qint64> refused;
    if (intent == PlaylistExecutionControlIntent::pause) {
      for (const qint64 id : downloadIds) {
        if (shared->deps.downloads.pauseDownload && co_await shared->deps.downloads.pauseDownload(id)) {
          // The intent can go from pause to running and back within one call, so an id may already
          // be listed.
          if (!pausedHere.contains(id)) pausedHere.append(id);
          ++accepted;
        } else {
          refused.append(id);
        }
      }
    } else {
      // Only downloads paused by this very call are resumed; any other paused download is left as
      // it is.
      if (pausedHere.isEmpty()) co_return;
      for (const qint64 id : pausedHere) {
        if (shared->deps.downloads.resumeDownload && co_await shared->deps.downloads.resumeDownload(id)) {
          ++accepted;
        } else {
          refused.append(id);
        }
      }
    }
    const std::optional<PlaylistExecutionSession> after = take(co_await repo.getSession(executionId));
    // The intent moved while the calls were under way, so this round's counts describe an outdated
    // wish and are dropped. A session that vanished also goes round again and is handled by the
    // cancel branch.
    if (!after || after->controlIntent != intent || after->state == PlaylistExecutionState::cancelled) continue;
    if (!refused.isEmpty()) {
      static_cast<void>(take(co_await repo.recordLinkedControlRefusals(executionId, intent, refused, accepted)));
    }
    co_return;
  }
}

// A missing callback, a failed result and a thrown exception all lead to the same fallback, built
// from what the item already holds.
QCoro::Task<downloads::VideoPreview> previewWithFallback(SharedPtr shared, PlaylistExecutionItem item) {
  if (shared->deps.steps.fetchPreview) {
    try {
      core::Result<downloads::VideoPreview> fetched = co_await shared->deps.steps.fetchPreview(item.canonicalUrl);
      if (fetched.isSuccess()) co_return std::move(fetched).dataOrThrow();
    } catch (...) {
      // A preview that cannot be had never fails the item.
    }
  }
  co_return PlaylistExecutionCoordinator::fallbackPreview(item, shared->deps.steps.thumbnailOrigin);
}

// Under the item's claim; true only when downloads were linked and controlled.
QCoro::Task<bool> prepareClaimedItemBody(SharedPtr shared, PlaylistExecutionSession stepSession,
                                         PlaylistExecutionItem claimed) {
  PlaylistExecutionRepository& repo = shared->repo();
  const QString executionId = claimed.executionId;
  const QString videoId = claimed.videoId;
  // Owner and attempt identify this claim and go along with the item writes below, so the
  // repository can match each write to it.
  const std::optional<QString> owner = claimed.runtimeOwnerId;
  const std::optional<QString> attempt = claimed.runtimeAttemptId;

  const PlaylistExecutionFlatMetadata metadata = decodeFlatMetadata(claimed.flatMetadataJson);
  const downloads::VideoPreview preview = co_await previewWithFallback(shared, claimed);
  if (shared->stopped) co_return false;
  // The fetched value wins if it is not blank. With a preview title of "  " and a metadata title
  // of "Song", "Song" is stored; author and thumbnail follow the same rule.
  const std::optional<QString> title = presentTrimmed(preview.title) ? presentTrimmed(preview.title) : metadata.title;
  const std::optional<QString> author =
      presentTrimmed(preview.uploader) ? presentTrimmed(preview.uploader) : metadata.author;
  const std::optional<QString> thumbnail =
      presentTrimmed(preview.thumbnailUrl) ? presentTrimmed(preview.thumbnailUrl) : metadata.thumbnail;
  // On false the step ends here, while no download has been started yet.
  if (!take(co_await repo.updatePreview(executionId, videoId, owner, attempt, title, author, thumbnail))) co_return false;

  // Read back so that the steps below work on the item as stored after the preview update. If it
  // cannot be found, the claimed copy serves.
  std::optional<PlaylistExecutionItem> stored = take(co_await repo.getItemAtPosition(executionId, claimed.position));
  if (!stored) stored = claimed;

  // The preview may have taken long. This is the last look at the session before downloads are
  // started, so a cancel or pause seen here costs nothing to honour.
  const std::optional<PlaylistExecutionSession> before = take(co_await repo.getSession(executionId));
  if (goneOrTerminal(before)) {
    take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::cancelled));
    co_return false;
  }
  if (before->controlIntent == PlaylistExecutionControlIntent::pause) {
    take(co_await repo.deferPausedPreparation(*stored));
    co_return false;
  }

  PlaylistMaterializationResult result;
  if (shared->deps.steps.materializeItem) {
    result = take(co_await shared->deps.steps.materializeItem(stepSession, *stored, preview));
    if (shared->stopped) co_return false;
  } else {
    result.errorMessage = QStringLiteral("download_preparation_failed");
  }
  const QList<qint64> linked = result.linkedDownloadIds();

  // The session can end while downloads are being started. Unlike at the earlier check, downloads
  // may now exist and have to be dealt with.
  const std::optional<PlaylistExecutionSession> after = take(co_await repo.getSession(executionId));
  if (goneOrTerminal(after)) {
    if (result.outcome == PlaylistMaterializationOutcome::queued && !linked.isEmpty()) {
      // Linking comes before cancelling, so a download that refuses to be cancelled still belongs
      // to its item. If linking fails, the downloads are cancelled and the item is left alone.
      if (!take(co_await repo.linkDownloads(linked, executionId, videoId, owner, attempt, false))) {
        static_cast<void>(co_await cancelAll(shared, executionId, linked));
        co_return false;
      }
      // The item is marked cancelled only if every download accepted; otherwise a cancelled item
      // could still have one running.
      if (co_await cancelAll(shared, executionId, linked)) {
        take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::cancelled));
      } else {
        // The item keeps its links and follows its downloads.
        take(co_await repo.updateItemState(executionId, videoId, owner, attempt));
      }
      co_return false;
    }
    take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::cancelled));
    co_return false;
  }

  switch (result.outcome) {
    case PlaylistMaterializationOutcome::queued:
      // Queued without a download id leaves nothing for the item to follow, so it is stored as
      // failed.
      if (linked.isEmpty()) {
        take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::failed,
                                           QStringLiteral("download_row_not_found_after_start")));
        co_return false;
      }
      if (take(co_await repo.linkDownloads(linked, executionId, videoId, owner, attempt, true))) {
        // A pause or cancel may have come between the last read and the linking, so the new
        // downloads are checked against the intent once they are linked. This is the only path
        // that returns true.
        co_await reconcileControl(shared, executionId, linked);
        co_return true;
      }
      // Downloads that could not be linked would run on without an item that follows them.
      static_cast<void>(co_await cancelAll(shared, executionId, linked));
      co_return false;
    case PlaylistMaterializationOutcome::deferred:
      // Writes nothing: the item stays as the repository and the materializer left it.
      co_return false;
    case PlaylistMaterializationOutcome::awaitingChoice:
      take(co_await repo.updateItemState(executionId, videoId, owner, attempt,
                                         PlaylistExecutionItemState::awaitingChoice));
      co_return false;
    case PlaylistMaterializationOutcome::paused:
      take(co_await repo.deferPausedPreparation(*stored));
      co_return false;
    case PlaylistMaterializationOutcome::skipped:
      take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::skipped));
      co_return false;
    case PlaylistMaterializationOutcome::failed: {
      // A blank message is replaced by a fixed code, so a failed item carries a reason in any
      // case.
      const std::optional<QString> message = presentTrimmed(result.errorMessage);
      take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::failed,
                                         message.value_or(QStringLiteral("download_preparation_failed"))));
      co_return false;
    }
    case PlaylistMaterializationOutcome::cancelled:
      take(co_await repo.updateItemState(executionId, videoId, owner, attempt, PlaylistExecutionItemState::cancelled));
      co_return false;
  }
  co_return false;
}

// Turns an exception from the body into a failed item, so one bad item does not end the step. C++
// allows no co_await inside a catch handler, so only the text is taken there and the write follows
// after it. The claimed item is passed on as a copy because that write still needs it.
QCoro::Task<bool> prepareClaimedItem(SharedPtr shared, PlaylistExecutionSession stepSession,
                                     PlaylistExecutionItem claimed) {
  QString failure;
  try {
    co_return co_await prepareClaimedItemBody(shared, std::move(stepSession), claimed);
  } catch (...) {
    failure = errorTextOfCurrent();
  }
  if (shared->stopped) co_return false;
  take(co_await shared->repo().updateItemState(claimed.executionId, claimed.videoId, claimed.runtimeOwnerId,
                                               claimed.runtimeAttemptId, PlaylistExecutionItemState::failed, failure));
  co_return false;
}

// Outcome moreWork means the session is live with room under the limit. Outcome blocked covers a
// pause, refused work, a full limit and a stop; drained covers a finished session, a failed
// listing and no item left to claim. A session already awaiting a choice on entry gives drained,
// while one found so after an item was handled gives blocked.
QCoro::Task<Outcome> prepareStep(SharedPtr shared, QString executionId) {
  PlaylistExecutionRepository& repo = shared->repo();
  if (shared->refusesNewWork()) co_return Outcome::blocked;
  std::optional<PlaylistExecutionSession> session = take(co_await repo.getSession(executionId));
  if (goneOrTerminal(session) || session->state == PlaylistExecutionState::awaitingChoice) co_return Outcome::drained;
  if (session->controlIntent == PlaylistExecutionControlIntent::pause) co_return Outcome::blocked;

  if (session->state == PlaylistExecutionState::enumerating) {
    std::optional<QString> listingError;
    bool materialized = false;
    // A missing enumerator is made into an ordinary failure, so it is recorded the same way as a
    // listing that failed.
    core::Result<PlaylistEnumerationResult> listing =
        shared->deps.steps.enumerate
            ? co_await shared->deps.steps.enumerate(*session)
            : core::Result<PlaylistEnumerationResult>::failure(
                  std::make_shared<core::PlainException>(QStringLiteral("playlist_enumerator_missing")));
    // Comes before the failure is looked at, so a listing cut short because the coordinator went
    // is not recorded as a failed enumeration.
    if (shared->stopped) co_return Outcome::blocked;
    if (listing.isFailure()) {
      listingError = errorText(listing.exceptionOrNull());
    } else {
      const PlaylistEnumerationResult& entries = listing.dataOrThrow();
      // Kept as a result instead of going through take, so that a failed store is recorded as the
      // listing's error and does not leave the step as an exception.
      core::Result<bool> stored = co_await repo.materializeItems(executionId, entries.seeds, entries.warningCount);
      if (stored.isFailure()) {
        listingError = errorText(stored.exceptionOrNull());
      } else {
        materialized = stored.dataOrThrow();
      }
    }
    if (listingError) {
      static_cast<void>(take(co_await repo.failEnumeration(executionId, *listingError)));
      co_return Outcome::drained;
    }
    if (!materialized) co_return Outcome::drained;
    session = take(co_await repo.getSession(executionId));
    if (goneOrTerminal(session)) co_return Outcome::drained;
  }

  // An active session keeps its state; only the others are set to preparing.
  if (session->state != PlaylistExecutionState::active) {
    take(co_await repo.updateSessionState(executionId, PlaylistExecutionState::preparing));
  }
  // Runs on each step and before the claim, so a refusal here leaves no item claimed.
  if (shared->deps.steps.prepareOrganization && !co_await shared->deps.steps.prepareOrganization(*session)) {
    co_return Outcome::blocked;
  }
  if (shared->stopped) co_return Outcome::blocked;
  session = take(co_await repo.getSession(executionId));
  if (goneOrTerminal(session)) co_return Outcome::drained;

  const int limit = clampedLimit(shared->deps);
  // With a limit of 3, three items in flight block the step and two let it go on. Both tests stand
  // before the claim, so a blocked step holds no item.
  if (take(co_await repo.countMaterializedInFlight(executionId)) >= limit || shared->refusesNewWork()) {
    co_return Outcome::blocked;
  }
  const std::optional<PlaylistExecutionItem> claimed =
      take(co_await repo.claimNextForPreparation(executionId, shared->newAttemptId(), shared->ownerId));
  if (!claimed) {
    take(co_await repo.finalizePreparation(executionId));
    co_return Outcome::drained;
  }
  // The answer is dropped on purpose: a failed or skipped item does not stop the run, and what
  // comes next is decided from the stored session.
  static_cast<void>(co_await prepareClaimedItem(shared, *session, *claimed));
  if (shared->stopped) co_return Outcome::blocked;
  take(co_await repo.finalizePreparation(executionId));

  const std::optional<PlaylistExecutionSession> after = take(co_await repo.getSession(executionId));
  if (after && after->controlIntent == PlaylistExecutionControlIntent::pause) co_return Outcome::blocked;
  if (after && after->state == PlaylistExecutionState::awaitingChoice) {
    if (shared->deps.steps.onAwaitingChoice) shared->deps.steps.onAwaitingChoice(executionId);
    co_return Outcome::blocked;
  }
  if (after && !isTerminal(after->state)) {
    if (take(co_await repo.countMaterializedInFlight(executionId)) < limit) co_return Outcome::moreWork;
    take(co_await repo.finalizePreparation(executionId));
    co_return Outcome::blocked;
  }
  co_return Outcome::drained;
}

}  // namespace plcoord


// The owner id is random for each coordinator, so claims made by an earlier one carry a different
// owner. It is copied into the shared block because steps do not reach back to the coordinator.
PlaylistExecutionCoordinator::PlaylistExecutionCoordinator(PlaylistExecutionCoordinatorDependencies dependencies)
    : shared_(std::make_shared<Shared>()),
      runtimeOwnerId_(QStringLiteral("playlist-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  shared_->deps = std::move(dependencies);
  shared_->ownerId = runtimeOwnerId_;
}

// Neither waits for running steps nor cancels them; a step sees the flag at its next check after a
// wait.
PlaylistExecutionCoordinator::~PlaylistExecutionCoordinator() { shared_->stopped = true; }

// A QCoro task starts at once, so the shared pointer is copied during the call and the coroutine
// no longer needs this object once it is suspended.
QCoro::Task<core::Result<SourcePreparationStepOutcome>> PlaylistExecutionCoordinator::prepareOne(QString executionId) {
  plcoord::SharedPtr shared = shared_;
  co_return co_await core::runCatching([shared, executionId] { return plcoord::prepareStep(shared, executionId); });
}

// Each call starts with no downloads paused by itself. Called while the intent is neither pause
// nor cancel, it therefore resumes nothing.
QCoro::Task<core::Result<void>> PlaylistExecutionCoordinator::reconcileLinkedControl(QString executionId,
                                                                                     QList<qint64> downloadIds) {
  plcoord::SharedPtr shared = shared_;
  co_return co_await core::runCatching(
      [shared, executionId, downloadIds] { return plcoord::reconcileControl(shared, executionId, downloadIds); });
}

// A successful false means at least one download refused; a failure means a cancel call or the
// recording of refusals threw.
QCoro::Task<core::Result<bool>> PlaylistExecutionCoordinator::cancelDownloads(QString executionId,
                                                                             QList<qint64> downloadIds) {
  plcoord::SharedPtr shared = shared_;
  co_return co_await core::runCatching(
      [shared, executionId, downloadIds] { return plcoord::cancelAll(shared, executionId, downloadIds); });
}

downloads::VideoPreview PlaylistExecutionCoordinator::fallbackPreview(const PlaylistExecutionItem& item,
                                                                      const QString& thumbnailOrigin) {
  const PlaylistExecutionFlatMetadata metadata = decodeFlatMetadata(item.flatMetadataJson);
  downloads::VideoPreview preview;
  preview.rawUrl = item.canonicalUrl;
  preview.platform = core::PlatformDetector::detectPlatform(item.canonicalUrl);
  preview.urlType = downloads::UrlType::video;
  preview.itemId = item.videoId;
  // Flat metadata from the listing comes before the item's own fields, here and for the author and
  // thumbnail.
  preview.title = metadata.title ? metadata.title : item.title;
  preview.uploader = metadata.author ? metadata.author : item.author;
  preview.thumbnailUrl = metadata.thumbnail ? metadata.thumbnail : item.thumbnail;
  // A link is built only as a last resort, and only from an id that is not marked "url:", since
  // the id becomes part of the image path. Item "abc" gives the origin followed by
  // "/vi/abc/maxresdefault.jpg".
  if (!preview.thumbnailUrl && preview.platform == core::VideoPlatform::youtube &&
      !item.videoId.startsWith(QLatin1String("url:"))) {
    preview.thumbnailUrl = thumbnailOrigin + QStringLiteral("/vi/") + item.videoId + QStringLiteral("/maxresdefault.jpg");
  }
  preview.hasFetchedMetadata = false;
  return preview;
}

}  // namespace app::executions
