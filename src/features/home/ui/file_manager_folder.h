#pragma once

// Opens a folder in the desktop's file manager over D-Bus (org.freedesktop.FileManager1
// ShowFolders), so that no program is started with the path and no shell ever reads it. A desktop
// without that service opens the folder through its default opener instead.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <chrono>

namespace app::home {

inline constexpr std::chrono::milliseconds kFileManagerReplyWait{5000};

// Fails with a readable message when the path is not an existing absolute folder, when the file
// manager refuses or does not answer in `wait`, or when the fallback opener fails.
QCoro::Task<core::Result<void>> openFolderInFileManager(QString folder,
                                                        std::chrono::milliseconds wait = kFileManagerReplyWait);

}  // namespace app::home
