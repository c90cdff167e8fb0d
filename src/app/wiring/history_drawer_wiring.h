#pragma once

// The extraction history drawer over the main window: its frame in the scaffold's drawer slot, the
// panel over the container's history, keep switch and settings, and its actions into home.

namespace app::core {
class AppContainer;
}

namespace app::navigation {
class AppScaffold;
}

namespace app::home {

class HistoryDrawerWrapper;

HistoryDrawerWrapper* installHistoryDrawer(core::AppContainer& container, navigation::AppScaffold& scaffold);

}  // namespace app::home
