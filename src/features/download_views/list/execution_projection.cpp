/*
 * Works out how playlist executions appear in the download history. The projection first ties
 * downloads to sessions through their playlist id, then divides both into groups, item rows and
 * ordinary downloads. For an item row, the view class combines the session with an optional
 * summary of its items: texts come from the summary where it has them and from the session
 * otherwise, while the status, retry and sign-in answers weigh both. The last function picks what
 * opening such a session leads to.
 */
#include "features/download_views/public/list/execution_projection.h"

#include "core/platform/platform_detector.h"
#include "features/downloads/records/download_error_classifier.h"
#include "l10n/app_localizations.h"

namespace app::download_views {

using executions::PlaylistExecutionControlIntent;
using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;
using L = l10n::AppLocalizations;

// The result keeps addresses of elements of `sessions`, so that list must stay alive and
// unmodified while the result is in use.
DownloadHistoryExecutionProjection DownloadHistoryExecutionProjectionPolicy::project(
    const QList<DownloadRef>& downloads, const QList<PlaylistExecutionSession>& sessions,
    const QSet<QString>& executionOwnedItemRowIds, const QSet<qint64>& pendingDeletionIds) {
  DownloadHistoryExecutionProjection out;
  QHash<QString, const PlaylistExecutionSession*> byGroupId;
  for (const PlaylistExecutionSession& session : sessions) byGroupId.insert(session.downloadGroupId(), &session);

  // Every download of a session (pending deletions too) and the ones still shown.
  QSet<QString> withAnyDownload;
  for (DownloadRef download : downloads) {
    if (!download->playlistId) continue;
    const PlaylistExecutionSession* owner = byGroupId.value(*download->playlistId);
    if (!owner) continue;
    // Marked before the deletion check: a session whose only download is being deleted still
    // counts as having one, so it does not turn up as an empty item row below.
    withAnyDownload.insert(owner->id);
    if (!pendingDeletionIds.contains(download->id)) out.downloadsByExecutionId[owner->id].append(download);
  }

  QSet<qint64> owned;
  for (const PlaylistExecutionSession& session : sessions) {
    // Only a session that gets a group, or an item row named in executionOwnedItemRowIds, takes
    // its downloads out of the ordinary list. Say a session that forms no group has downloads 7
    // and 8, and 8 is pending deletion: 7 is listed as ordinary and the session itself is not
    // listed. With its id in the set, 7 is owned and the session becomes an item row.
    if (!session.projectsAsHistoryGroup() && !executionOwnedItemRowIds.contains(session.id)) continue;
    for (DownloadRef download : out.downloadsByExecutionId.value(session.id)) owned.insert(download->id);
  }
  for (DownloadRef download : downloads) {
    if (!pendingDeletionIds.contains(download->id) && !owned.contains(download->id)) {
      out.ordinaryDownloads.append(download);
    }
  }
  for (const PlaylistExecutionSession& session : sessions) {
    if (session.projectsAsHistoryGroup()) {
      out.groupSessions.append(&session);
    } else if (!withAnyDownload.contains(session.id) || executionOwnedItemRowIds.contains(session.id)) {
      out.itemSessions.append(&session);
    }
  }
  return out;
}

namespace {

// Blank text counts as absent, so callers fall back to their next source instead of showing an
// empty string.
std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

SourceExecutionItemView::SourceExecutionItemView(PlaylistExecutionSession session,
                                                 std::optional<PlaylistExecutionHistorySummary> summary)
    : session_(std::move(session)), summary_(std::move(summary)) {}

QString SourceExecutionItemView::title() const {
  if (summary_) {
    if (std::optional<QString> first = trimmedNonEmpty(summary_->firstTitle)) return *first;
  }
  return session_.title;
}

QString SourceExecutionItemView::platform() const {
  if (summary_) {
    if (std::optional<QString> first = trimmedNonEmpty(summary_->firstPlatform)) return *first;
  }
  return session_.sourcePlatform;
}

std::optional<QString> SourceExecutionItemView::thumbnail() const {
  if (summary_ && summary_->firstThumbnail) return summary_->firstThumbnail;
  // The session's own picture is withheld when its platform reads "unknown", whatever the case or
  // surrounding spaces; a thumbnail from the summary is returned before this test.
  if (session_.sourcePlatform.trimmed().toLower() == QLatin1String("unknown")) return std::nullopt;
  return session_.thumbnail;
}

QString SourceExecutionItemView::sourceUrl() const {
  if (std::optional<QString> canonical = trimmedNonEmpty(session_.canonicalSourceUrl)) return *canonical;
  return session_.sourceUrl;
}

std::optional<QDateTime> SourceExecutionItemView::scheduledAt() const {
  if (!summary_ || !summary_->nextStartAt) return std::nullopt;
  return summary_->nextStartAt->toLocalTime();
}

bool SourceExecutionItemView::isFailure() const {
  // One failed item is enough, even when the session as a whole ended in another state.
  return (summary_ && summary_->failedCount > 0) || session_.state == PlaylistExecutionState::failed;
}

QString SourceExecutionItemView::failureText() const {
  if (summary_ && summary_->firstFailureMessage) return *summary_->firstFailureMessage;
  return session_.errorSummary.value_or(QString());
}

downloads::DownloadErrorCode SourceExecutionItemView::errorCode() const {
  const QString text = failureText();
  // A text that holds a stored code is taken at its word; classifying by wording is only the
  // fallback.
  if (std::optional<downloads::DownloadErrorCode> stored = downloads::DownloadErrorCodeX::fromStoredMessage(text)) return *stored;
  return downloads::DownloadErrorClassifier::classifyMessage(text);
}

bool SourceExecutionItemView::canRetry() const {
  // A session awaiting a choice can be retried whatever its items say, so this comes before the
  // session's own rule.
  if (session_.state == PlaylistExecutionState::awaitingChoice) return true;
  const bool hasItemsToRetry = summary_ && (summary_->failedCount > 0 || summary_->missedCount > 0);
  return session_.shouldOfferRetry(hasItemsToRetry);
}

// Sign-in is offered only for a failure in a session that is neither cancelled, completed nor
// awaiting a choice, and whose control intent is still to run. The classifier then decides from
// the error code, the text and whether the source's platform has a login page.
bool SourceExecutionItemView::signInResolvesFailure() const {
  if (!isFailure()) return false;
  switch (session_.state) {
    case PlaylistExecutionState::cancelled:
    case PlaylistExecutionState::completed:
    case PlaylistExecutionState::awaitingChoice: return false;
    default: break;
  }
  if (session_.controlIntent != PlaylistExecutionControlIntent::run) return false;
  const bool loginPage =
      core::PlatformDetector::getLoginUrl(core::PlatformDetector::detectPlatform(sourceUrl())).has_value();
  return downloads::DownloadErrorClassifier::offersSignInButton(errorCode(), failureText(), loginPage);
}

// The first match wins: a partly failed control request, then a pause, then what the items are
// doing, and last the session's state.
QString SourceExecutionItemView::statusLabel() const {
  const PlaylistExecutionState state = session_.state;
  if (std::optional<executions::PlaylistExecutionControlFailure> failure = session_.controlFailure()) {
    return L::batchOpsPartialFailure(failure->succeeded, failure->failed);
  }
  // The terminal check lets an ended execution show its outcome even if its last intent was a
  // pause.
  if (!executions::isTerminal(state) && session_.controlIntent == PlaylistExecutionControlIntent::pause) {
    return L::statusPaused();
  }
  const PlaylistExecutionHistorySummary counts = summary_.value_or(PlaylistExecutionHistorySummary{});
  if (summary_) {
    if (counts.recoveringCount > 0) return L::sourceExecutionRecovering();
    if (counts.checkingLiveCount > 0) return L::sourceExecutionCheckingLive();
    if (counts.activeCount == 0 && counts.waitingLiveCount > 0) return L::sourceExecutionWaitingForLive();
    // Missed is shown once all items are accounted for. With 5 items, 3 completed, 1 failed and 1
    // missed add up to 5 and read as missed; while one of them is still running the sum is 4 and
    // the state decides.
    if (counts.missedCount > 0 &&
        counts.completedCount + counts.failedCount + counts.cancelledCount + counts.missedCount == counts.itemCount) {
      return L::sourceExecutionMissed();
    }
  }
  switch (state) {
    case PlaylistExecutionState::enumerating:
    case PlaylistExecutionState::preparing: return L::homeExtractionFetching();
    case PlaylistExecutionState::queueing: return L::playlistExecutionQueueing();
    case PlaylistExecutionState::active: return L::statusActive();
    case PlaylistExecutionState::awaitingChoice: return L::statusAwaitingChoice();
    case PlaylistExecutionState::cancelled: return L::statusCancelled();
    case PlaylistExecutionState::completed:
      // Here one completed item outweighs failed ones: 2 completed and 1 failed still read as
      // completed. Without any, failures come before cancellations.
      if (counts.completedCount > 0) return L::statusCompleted();
      if (counts.failedCount > 0) return L::statusFailed();
      if (counts.cancelledCount > 0) return L::statusCancelled();
      return L::statusCompleted();
    case PlaylistExecutionState::completedWithErrors:
    case PlaylistExecutionState::needsAttention:
    case PlaylistExecutionState::failed:
      // An execution that ended with errors never reads "completed" because one item finished.
      if (counts.completedCount > 0) {
        return state == PlaylistExecutionState::failed ? L::statusFailed() : L::statusCompletedWithErrors();
      }
      if (counts.failedCount == 0 && counts.cancelledCount > 0) return L::statusCancelled();
      return L::statusFailed();
  }
  return L::statusFailed();
}

SourceExecutionOpenTarget sourceExecutionOpenTarget(const PlaylistExecutionSession& session) {
  // Tested first, so a pending choice wins even for a session that would otherwise open in the
  // right panel.
  if (session.state == PlaylistExecutionState::awaitingChoice) return SourceExecutionOpenTarget::chooseOptions;
  if (session.projectsAsHistoryItem()) return SourceExecutionOpenTarget::rightPanel;
  return SourceExecutionOpenTarget::executionDialog;
}

}  // namespace app::download_views
