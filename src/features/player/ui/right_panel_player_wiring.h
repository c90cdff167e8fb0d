#pragma once

// Gives the right panel its body for finished downloads: the embedded player (or the image
// preview, or a notice card) of a download whose file is present, the stand-in otherwise. The
// item view of the panel takes this place once it exists.

namespace app::core {
class AppContainer;
}

namespace app::navigation {
class RightPanelHost;
}

namespace app::player {

void installRightPanelPlayer(core::AppContainer& container, navigation::RightPanelHost& host);

}  // namespace app::player
