#pragma once

// The questions before failed or completed downloads leave the history: records only (focused at
// open) or records with their files. Nothing to clear shows a note instead of a dialog.

#include "core/utils/task_forward.h"
#include "features/download_views/public/list/download_action_services.h"

namespace app::home {

enum class ClearDownloadsKind { failed, completed };

// Ends when the dialog closed and the deletion it chose (if any) has finished.
QCoro::Task<void> showClearDownloadsDialog(download_views::DownloadActionContext context, ClearDownloadsKind kind);

}  // namespace app::home
