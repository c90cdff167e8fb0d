#pragma once

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>

namespace app::core {
class AppContainer;
}

namespace app::browser {

// "Open in browser" of the download rows and the right panel: the page opens in the built-in
// browser through the open coordinator, which also shows the browser destination.
std::function<QCoro::Task<void>(QString url)> openInBuiltInBrowser(core::AppContainer& container);

}  // namespace app::browser
