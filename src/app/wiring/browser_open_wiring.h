#pragma once

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>

namespace app::core {
class AppContainer;
}

namespace app::downloads {
struct DownloadEntity;
}

namespace app::browser {

// "Open in browser" of the download rows and the right panel: the page opens in the built-in
// browser through the open coordinator, which also shows the browser destination.
std::function<QCoro::Task<void>(QString url)> openInBuiltInBrowser(core::AppContainer& container);

// A failed YouTube download's recovery: its page in the built-in browser with the media panel
// open, the recovery waiting for playback. Nothing for a download without a web address.
std::function<void(const downloads::DownloadEntity& download)> youtubeBrowserRecoveryLauncher(core::AppContainer& container);

}  // namespace app::browser
