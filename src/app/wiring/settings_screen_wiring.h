#pragma once

// The settings destination of the shell and what its pages reach of the rest of the app.

namespace app::core {
class AppContainer;
}  // namespace app::core

namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::settings {

// Registers the settings screen (made per visit) for the settings destination.
void addSettingsDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies);

}  // namespace app::settings
