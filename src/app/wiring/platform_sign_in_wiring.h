#pragma once

// The platform sign-in dialog for the screens that ask for it (home's failed downloads, the item
// view's sign in and retry): the browser's engine is loaded on first use, and the dialog reads the
// cookies through the browser's cookie channel.

#include "features/browser/ui/show_platform_login_dialog.h"
#include "features/download_views/item_view/download_login_retry.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::host {
class BrowserEngineHost;
}
namespace app::desktop {
class MethodChannel;
}

namespace app::home {
class PlatformSignIn;
}

namespace app::browser {
class BrowserScreen;
class WebViewCookieSnapshotService;
}  // namespace app::browser

namespace app::backend {
class RemoteConfigCacheService;
}

namespace app {

// The dialog's page and cookies; none when the browser's engine cannot load.
using PlatformLoginEnvironmentSource = std::function<std::optional<browser::PlatformLoginEnvironment>()>;

// `remoteConfig` none: the sign-in's agent comes from no remote configuration.
PlatformLoginEnvironmentSource platformLoginEnvironmentSource(host::BrowserEngineHost* engine,
                                                              QPointer<desktop::MethodChannel> cookieChannel,
                                                              std::shared_ptr<backend::RemoteConfigCacheService> remoteConfig = {});

// Over `context` (home's page); without an environment the sites have no sign-in page.
std::shared_ptr<home::PlatformSignIn> homePlatformSignIn(PlatformLoginEnvironmentSource source, QPointer<QWidget> context);
download_views::PlatformSignIn downloadsPlatformSignIn(PlatformLoginEnvironmentSource source);

// The sign-in state in the browser screen: summaries from the cookie snapshots, the sign-in dialog
// and the clearing through the cookie channel.
void installBrowserSessions(browser::BrowserScreen& screen, std::shared_ptr<browser::WebViewCookieSnapshotService> snapshots,
                            PlatformLoginEnvironmentSource source, QPointer<desktop::MethodChannel> cookieChannel);

}  // namespace app
