#pragma once

// The browser screen's download road over the application: the one analysis slot, the cache, the
// sniffer's records, cookies from the app's own profile, the quick sheet, the saved choices and the
// starts (the same starter home uses, with the browser's preset folder and entry point).

#include "app/wiring/platform_sign_in_wiring.h"

#include <functional>

namespace app::core {
class AppContainer;
}

namespace app::browser {
class BrowserEngine;
class BrowserScreen;
}  // namespace app::browser

namespace app::intake {
struct FrontDoorStarts;
}  // namespace app::intake

namespace app {

// `adjustDoor` changes what the panel's front door puts on its starter (its questions, its brand)
// before the starter is made.
void installBrowserDownloads(browser::BrowserScreen& screen, core::AppContainer& container, browser::BrowserEngine& engine,
                             PlatformLoginEnvironmentSource signIn,
                             std::function<void(intake::FrontDoorStarts&)> adjustDoor = {});

}  // namespace app
