#pragma once

// Gives the right panel its body for downloads: the item view over the container's downloads,
// progress, playback session and list operations, with the embedded player for finished files.
// Executions keep the panel's stand-in until their own view exists.

namespace app::core {
class AppContainer;
}

namespace app::navigation {
class RightPanelHost;
}

namespace app::downloads {

void installRightPanelItemView(core::AppContainer& container, navigation::RightPanelHost& host);

}  // namespace app::downloads
