#pragma once

// The routes of the running application: ShellRoutes over the container's downloads, settings,
// right panel and proxy, with the tray's and the keyboard's callbacks installed. The subsystems
// not built yet (capture window, players, messages, conversions) keep their null implementations
// until their own start-up hands them in through `adjust`.

#include <functional>

class QObject;

namespace app::core {
class AppContainer;
class PendingWebsiteDownloadRequest;
}  // namespace app::core

namespace app::navigation {
class AppScaffold;
}

namespace app::shell {

class ShellRoutes;
struct ShellRoutesDependencies;

// Builds and starts the routes as a child of the scaffold (they end with it). `website`: the
// pending website hand-off of the deep links (may be null). Call once the download queue started.
ShellRoutes* startApplicationShellRoutes(core::AppContainer& container, navigation::AppScaffold& scaffold,
                                         core::PendingWebsiteDownloadRequest* website,
                                         const std::function<void(ShellRoutesDependencies&)>& adjust = {});

}  // namespace app::shell
