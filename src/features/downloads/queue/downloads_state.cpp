/*
 * Builds changed copies of the downloads state and of a playlist session, and counts the failed
 * rows that can be cleared. In both copy methods a field left unset in the changes keeps its
 * current value, except the state's error.
 */
#include "features/downloads/public/queue/downloads_state.h"

namespace app::downloads {

DownloadsState DownloadsState::copyWith(Changes changes) const {
  DownloadsState next;
  next.downloads = changes.downloads ? std::move(*changes.downloads) : downloads;
  // The error is taken as given, so a copy that names none drops the old one.
  next.error = std::move(changes.error);
  next.fileMissingIds = changes.fileMissingIds ? std::move(*changes.fileMissingIds) : fileMissingIds;
  next.smartBoostedIds = changes.smartBoostedIds ? std::move(*changes.smartBoostedIds) : smartBoostedIds;
  // An unset session means keep the current one, so a session cannot be removed through this
  // method.
  next.activePlaylist = changes.activePlaylist ? std::move(changes.activePlaylist) : activePlaylist;
  next.waitingForSlotIds = changes.waitingForSlotIds ? std::move(*changes.waitingForSlotIds) : waitingForSlotIds;
  return next;
}

PlaylistSession PlaylistSession::copyWith(Changes changes) const {
  PlaylistSession next = *this;
  if (changes.completed) next.completed = *changes.completed;
  if (changes.failed) next.failed = *changes.failed;
  if (changes.skipped) next.skipped = *changes.skipped;
  if (changes.failureDownloadIds) next.failureDownloadIds = std::move(*changes.failureDownloadIds);
  if (changes.phase) next.phase = *changes.phase;
  if (changes.isActive) next.isActive = *changes.isActive;
  return next;
}

qsizetype DownloadsState::clearableFailedCount() const {
  qsizetype count = 0;
  for (const DownloadEntity& row : downloads) {
    // A failed row that waits for a slot is left out: of three failed rows with one waiting, two
    // are counted.
    if (row.status == DownloadStatus::failed && !waitingForSlotIds.contains(row.id)) ++count;
  }
  return count;
}

}  // namespace app::downloads
