#pragma once

// The mini players as the shell offers them: the two floating cards above every destination, the
// route of opened media into a playing overlay for the lists, the grid, the right panel and the
// library, and the full players the cards expand into.

#include <memory>

class QWidget;

namespace app::core {
class AppContainer;
}
namespace app::download_views {
struct DownloadActionServices;
}
namespace app::navigation {
class AppScaffold;
}

namespace app::player {

class PlayerOverlaySurfaces;

// Media opened while a mini player plays switches into that player.
void offerRouteToActiveOverlay(download_views::DownloadActionServices& services, core::AppContainer& container);
// Places the cards in the scaffold's slots and follows the overlay values; owned by the scaffold.
PlayerOverlaySurfaces* installPlayerOverlays(core::AppContainer& container, navigation::AppScaffold& scaffold);

}  // namespace app::player
