#pragma once

// The browser screen's download road over the application: the one analysis slot, the cache, the
// sniffer's records, cookies from the app's own profile, the quick sheet, the saved choices and the
// starts (the same starter home uses, with the browser's preset folder and entry point).

#include "app/wiring/platform_sign_in_wiring.h"

namespace app::core {
class AppContainer;
}

namespace app::browser {
class BrowserEngine;
class BrowserScreen;
}  // namespace app::browser

namespace app {

void installBrowserDownloads(browser::BrowserScreen& screen, core::AppContainer& container, browser::BrowserEngine& engine,
                             PlatformLoginEnvironmentSource signIn);

}  // namespace app
