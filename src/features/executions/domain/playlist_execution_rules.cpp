/*
 * Holds the decision rules for executions as functions that work only on their arguments and store
 * nothing. Download statuses are first mapped to item states; several item states can then be
 * folded into one state for an item, or into the final state of a whole execution. The remaining
 * rules choose what a retry targets, when a deadline is renewed, whether a download is at odds
 * with a control intent, and what removing an execution must cancel and delete.
 */
#include "features/executions/public/domain/playlist_execution_rules.h"

#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QSet>

namespace app::executions {

QString toString(PlaylistExecutionAction action) {
  // Looked up by numeric value, so reordering the enum without reordering this array prints wrong
  // names.
  static const char* const names[] = {"retryFailed", "pause",  "resume",       "play",         "openFolder",
                                      "copyUrl",     "openInBrowser", "cancel", "removeRecord", "deleteFilesAndRecord"};
  return QStringLiteral("PlaylistExecutionAction.") + QLatin1String(names[static_cast<int>(action)]);
}

QString toString(PlaylistExecutionRetryTarget target) {
  static const char* const names[] = {"failedItems", "cancelledItems", "organization"};
  return QStringLiteral("PlaylistExecutionRetryTarget.") + QLatin1String(names[static_cast<int>(target)]);
}

// Organization trouble takes priority: a cancelled session whose organization needs attention
// retries the organization, not its cancelled items.
PlaylistExecutionRetryTarget retryTarget(const PlaylistExecutionSession& session) {
  if (session.organizationState == QLatin1String("needs_attention")) return PlaylistExecutionRetryTarget::organization;
  if (session.state == PlaylistExecutionState::cancelled) return PlaylistExecutionRetryTarget::cancelledItems;
  return PlaylistExecutionRetryTarget::failedItems;
}

// Keeps a deadline only while it lies strictly in the future. With now at 12:00:00 and 30 seconds,
// a deadline of 12:00:10 is kept, while one of exactly 12:00:00, a missing one or an invalid one
// becomes 12:00:30.
QDateTime renewExpiredDeadline(const std::optional<QDateTime>& deadline, const QDateTime& now, qint64 seconds) {
  if (deadline && deadline->isValid() && now < *deadline) return *deadline;
  return now.addSecs(seconds);
}

// The order of the tests is the precedence: running work hides waiting work, and both hide any
// problem. Completed, failed and queued together give queued, so a failure surfaces only when
// nothing is left to run.
PlaylistExecutionItemState deriveAggregateDownloadState(const QList<PlaylistExecutionItemState>& states) {
  using S = PlaylistExecutionItemState;
  const auto any = [&states](std::initializer_list<S> wanted) {
    for (S state : states) {
      for (S one : wanted) {
        if (state == one) return true;
      }
    }
    return false;
  };
  if (any({S::downloading})) return S::downloading;
  if (any({S::postProcessing})) return S::postProcessing;
  if (any({S::queued, S::extracting, S::enriching, S::skeleton})) return S::queued;
  if (any({S::needsAttention})) return S::needsAttention;
  if (any({S::failed})) return S::failed;
  if (any({S::cancelled})) return S::cancelled;
  if (any({S::missed})) return S::missed;
  bool allDone = true;
  for (S state : states) allDone = allDone && (state == S::completed || state == S::skipped);
  if (allDone || states.isEmpty()) return S::completed;
  return states.first();
}

PlaylistExecutionItemState itemStateForDownloadStatus(const QString& storedStatus) {
  using D = downloads::DownloadStatus;
  switch (downloads::DownloadStatuses::fromDbString(storedStatus)) {
    case D::completed: return PlaylistExecutionItemState::completed;
    case D::failed: return PlaylistExecutionItemState::failed;
    case D::cancelled: return PlaylistExecutionItemState::cancelled;
    // A paused download keeps its item in the downloading state, so the item does not count as
    // finished.
    case D::downloading:
    case D::paused: return PlaylistExecutionItemState::downloading;
    case D::postProcessing:
    case D::merging:
    case D::remuxing:
    case D::converting: return PlaylistExecutionItemState::postProcessing;
    // Takes every status without a case of its own, such as waitingForNetwork.
    default: return PlaylistExecutionItemState::queued;
  }
}

// One needsAttention item decides the result at once. Skipped items count neither as failures nor
// as completions: skipped plus failed gives failed, completed plus missed gives
// completedWithErrors, and an empty list gives completed.
PlaylistExecutionState terminalExecutionState(const QList<PlaylistExecutionItemState>& states) {
  using S = PlaylistExecutionItemState;
  bool failures = false;
  bool completions = false;
  for (S state : states) {
    if (state == S::needsAttention) return PlaylistExecutionState::needsAttention;
    failures = failures || state == S::failed || state == S::missed || state == S::cancelled;
    completions = completions || state == S::completed;
  }
  if (!failures) return PlaylistExecutionState::completed;
  return completions ? PlaylistExecutionState::completedWithErrors : PlaylistExecutionState::failed;
}

// True means the download's status does not yet fit the intent. Finished downloads never refuse,
// whatever the intent.
bool downloadRefusesControl(downloads::DownloadStatus status, PlaylistExecutionControlIntent intent) {
  using D = downloads::DownloadStatus;
  if (status == D::completed || status == D::failed || status == D::cancelled) return false;
  switch (intent) {
    case PlaylistExecutionControlIntent::pause:
      // A queued download has not started; pausing the execution holds it anyway.
      if (status == D::queued) return false;
      return downloads::isActive(status) || status == D::waitingForNetwork;
    case PlaylistExecutionControlIntent::run: return !downloads::isActive(status);
    // Finished downloads have already returned above, so whatever reaches this case is still open
    // and contradicts a cancel.
    case PlaylistExecutionControlIntent::cancel: return true;
  }
  return true;
}

PlaylistRemovalPlan PlaylistRemovalPlan::build(const QHash<qint64, downloads::DownloadEntity>& downloadsById,
                                               const QList<qint64>& linkedDownloadIds) {
  using D = downloads::DownloadStatus;
  PlaylistRemovalPlan plan;
  QSet<qint64> seen;
  for (qint64 id : linkedDownloadIds) {
    // Several items may link the same download, and each id must enter the plan once. Links 7, 7,
    // 9 and 3, with 7 completed, 9 queued and 3 unknown, give 9 to cancel and 7 and 9 to delete.
    if (seen.contains(id)) continue;
    seen.insert(id);
    const auto found = downloadsById.constFind(id);
    if (found == downloadsById.constEnd()) continue;
    const D status = found->status;
    if (status != D::completed && status != D::failed && status != D::cancelled) plan.downloadIdsToCancel.append(id);
    plan.downloadIdsToDelete.append(id);
  }
  return plan;
}

}  // namespace app::executions
