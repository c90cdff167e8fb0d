#pragma once

// The about destination: the about screen in its titled page, with the update check, the tool
// registry and the libraries the app loads on first use.

namespace app::core {
class AppContainer;
}  // namespace app::core

namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::settings {

void addAboutDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies);

}  // namespace app::settings
