// The download lists' shared selection and focus; they live in the entries, so as long as the
// container does.

#include "features/downloads/queue/downloads_queue_entries.h"

namespace app::downloads {

BatchSelectionProvider& DownloadsQueueServices::batchSelectionProvider() { return entries_->batchSelection; }

FocusedDownloadIndexProvider& DownloadsQueueServices::focusedDownloadIndexProvider() { return entries_->focusedIndex; }

FocusedDownloadItemProvider& DownloadsQueueServices::focusedDownloadItemProvider() { return entries_->focusedItem; }

}  // namespace app::downloads
