#pragma once

// Source browsing as the application builds it: the probe coordinator factory's providers over
// the container's readers, engines, the built-in browser's cookie leases and the proxy resolver.

#include <memory>

namespace app::core {
class AppContainer;
}

namespace app::browse {
class SourceBrowseProviders;
}  // namespace app::browse

namespace app::shell {

std::shared_ptr<browse::SourceBrowseProviders> makeSourceBrowseProviders(core::AppContainer& container);

}  // namespace app::shell
