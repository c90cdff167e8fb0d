#pragma once

// The assistant destination in the running app: its shared state over the container's backend,
// kept with the destination's factory so that leaving and coming back shows the same chat.

namespace app::core {
class AppContainer;
}
namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::shell {

void addAssistantDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies);

}  // namespace app::shell
