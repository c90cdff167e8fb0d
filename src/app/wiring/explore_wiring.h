#pragma once

// The explore area's providers over the container's tools, engines, settings and proxy, and the
// home header's view of the recent searches they keep.

#include <memory>

class QObject;

namespace app::core {
class AppContainer;
}

namespace app::explore {
class ExploreProviders;
}

namespace app::home {
class HeaderRecentSearches;
}

namespace app::shell {

std::shared_ptr<explore::ExploreProviders> makeExploreProviders(core::AppContainer& container);

// The recent searches of the explore area as the home header lists them; owned by `parent`.
home::HeaderRecentSearches* makeHeaderRecentSearches(core::AppContainer& container, QObject* parent);

}  // namespace app::shell
