// The download lists' shared selection and focus; they live in the entries, so as long as the
// container does.

#include "features/downloads/queue/downloads_queue_entries.h"

namespace app::downloads {

BatchSelectionProvider& DownloadListEntries::batchSelectionProvider() { return road_.entries_->lists.batchSelection; }

FocusedDownloadIndexProvider& DownloadListEntries::focusedDownloadIndexProvider() {
  return road_.entries_->lists.focusedIndex;
}

FocusedDownloadItemProvider& DownloadListEntries::focusedDownloadItemProvider() {
  return road_.entries_->lists.focusedItem;
}

}  // namespace app::downloads
