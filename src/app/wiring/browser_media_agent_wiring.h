#pragma once

// The in-page media agent over the application: its switches from the remote configuration, the
// download defaults from the settings and the saved YouTube choice, the agent's request service,
// the YouTube snapshots and recovery, and the library-root question in the browser's window.

namespace app::core {
class AppContainer;
}

namespace app::browser {
class BrowserEngine;
class BrowserScreen;
}  // namespace app::browser

namespace app {

void installBrowserMediaAgent(browser::BrowserScreen& screen, core::AppContainer& container, browser::BrowserEngine& engine);

}  // namespace app
