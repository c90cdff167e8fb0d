#pragma once

#include "features/home/road/home_download_starter.h"

namespace app::core {
class AppContainer;
}

namespace app::home {

// The starter's ports over the application's container; the screen adds its mounted check and
// feedback.
HomeDownloadStarter::Ports homeDownloadStarterPorts(core::AppContainer& container);

}  // namespace app::home
