#pragma once

// The about destination: the about screen in its titled page, with the update check, the tool
// registry and the libraries the app loads on first use.

#include "core/utils/task_forward.h"

class QString;

namespace app::core {
class AppContainer;
}  // namespace app::core

namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::settings {

void addAboutDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies);

// The libraries' versions as the about screen reads them; empty when one cannot be loaded.
QCoro::Task<QString> aboutLibmpvVersion();
QCoro::Task<QString> aboutChromiumVersion();

}  // namespace app::settings
