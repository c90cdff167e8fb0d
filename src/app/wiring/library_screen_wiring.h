#pragma once

// The library destinations of the shell: the workspace screen for folders and playlists on a
// brand that has them, and the tap that selects the matching library node on every brand.

#include "core/config/brand_config.h"

namespace app::core {
class AppContainer;
}

namespace app::navigation {
struct AppScaffoldDependencies;
}

namespace app::home {

void addLibraryDestinations(core::AppContainer& container, core::Brand brand,
                            navigation::AppScaffoldDependencies& dependencies);

}  // namespace app::home
