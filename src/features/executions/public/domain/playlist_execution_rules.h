#pragma once

// The pure rules of playlist executions over their records: the seeds that become items, what a
// retry, a cancellation and a removal put together, how the states of linked downloads add up to an
// item state and the items' states to the end state of an execution.

#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <optional>

namespace app::downloads {
struct DownloadEntity;
enum class DownloadStatus : std::uint8_t;
}  // namespace app::downloads

namespace app::executions {

// One entry to store as an item; skipped entries are recorded without ever being prepared.
struct PlaylistExecutionItemSeed {
  QString videoId;
  QString canonicalUrl;
  qint64 position = 0;
  std::optional<QString> title;
  std::optional<QString> author;
  std::optional<QString> thumbnail;
  std::optional<QString> flatMetadataJson;
  bool skipped = false;

  bool operator==(const PlaylistExecutionItemSeed&) const = default;
};

// The counts shown before the user confirms a cancellation.
struct PlaylistExecutionCancellationSummary {
  qint64 itemCount = 0;
  qint64 completedCount = 0;
  qint64 cancellableCount = 0;

  bool operator==(const PlaylistExecutionCancellationSummary&) const = default;
};

// The actions of an execution's menu, in menu order.
enum class PlaylistExecutionAction {
  retryFailed,
  pause,
  resume,
  play,
  openFolder,
  copyUrl,
  openInBrowser,
  cancel,
  removeRecord,
  deleteFilesAndRecord,
};
// "PlaylistExecutionAction.retryFailed"; never stored.
QString toString(PlaylistExecutionAction action);

// What an item retry put back.
struct PlaylistExecutionRetryBatch {
  // Linked downloads in a retryable status, for the download queue; first-seen order.
  QList<qint64> downloadIds;
  // Items back to skeleton because none of their downloads exists any more.
  qint64 reopenedItemCount = 0;
  qint64 rearmedLiveWatchCount = 0;

  qint64 size() const { return downloadIds.size() + reopenedItemCount + rearmedLiveWatchCount; }
  bool operator==(const PlaylistExecutionRetryBatch&) const = default;
};

enum class PlaylistExecutionRetryTarget { failedItems, cancelledItems, organization };
// "PlaylistExecutionRetryTarget.failedItems"; never stored.
QString toString(PlaylistExecutionRetryTarget target);
// organization when the organisation needs attention, else cancelledItems for a cancelled
// execution, else failedItems.
PlaylistExecutionRetryTarget retryTarget(const PlaylistExecutionSession& session);

// A re-armed live watch gets this long again once its deadline has passed: the watch 7 days, the
// archive of an ended stream 1 day.
inline constexpr qint64 kLiveWatchDeadlineRenewalSeconds = 7 * 24 * 3600;
inline constexpr qint64 kArchiveDeadlineRenewalSeconds = 24 * 3600;
// The deadline while it is still ahead of now, else now + seconds.
QDateTime renewExpiredDeadline(const std::optional<QDateTime>& deadline, const QDateTime& now, qint64 seconds);

// One item state out of the states of its downloads (a non-empty list).
PlaylistExecutionItemState deriveAggregateDownloadState(const QList<PlaylistExecutionItemState>& states);
// The item state a stored download status stands for; an unknown status reads as pending (queued).
PlaylistExecutionItemState itemStateForDownloadStatus(const QString& storedStatus);
// The end state of an execution whose items are all terminal.
PlaylistExecutionState terminalExecutionState(const QList<PlaylistExecutionItemState>& states);

// Whether a linked download in `status` refused `intent` (run: resume, pause, cancel). Finished
// downloads (completed, failed, cancelled) never refuse.
bool downloadRefusesControl(downloads::DownloadStatus status, PlaylistExecutionControlIntent intent);

// What removing chosen items did: ids in processing order, each once.
struct PlaylistExecutionItemRemovalResult {
  QStringList removedVideoIds;
  QStringList retainedVideoIds;

  bool operator==(const PlaylistExecutionItemRemovalResult&) const = default;
};

// How a whole execution leaves the download list: cancel the downloads that still run, then delete
// every known linked download, then the record.
struct PlaylistRemovalPlan {
  QList<qint64> downloadIdsToCancel;
  QList<qint64> downloadIdsToDelete;

  bool operator==(const PlaylistRemovalPlan&) const = default;

  // Linked ids without a download in the map are passed over; a repeated id counts once.
  static PlaylistRemovalPlan build(const QHash<qint64, downloads::DownloadEntity>& downloadsById,
                                   const QList<qint64>& linkedDownloadIds);
};

}  // namespace app::executions
