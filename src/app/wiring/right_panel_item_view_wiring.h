#pragma once

// Gives the right panel its bodies: for downloads the item view over the container's downloads,
// progress, playback session and list operations, with the embedded player for finished files;
// for a single-item execution its own view over the live executions and their summaries.

namespace app::download_views {
struct DownloadActionServices;
}

namespace app::core {
class AppContainer;
}

namespace app::navigation {
class RightPanelHost;
}

#include <memory>

namespace app::downloads {


// The list operations as the panel and the history screen run them: the queue, the shared
// selection and staged deletions, the panel and the shell's destinations, and the desktop.
std::shared_ptr<const download_views::DownloadActionServices> containerActionServices(core::AppContainer& container);

void installRightPanelItemView(core::AppContainer& container, navigation::RightPanelHost& host);

}  // namespace app::downloads
