#pragma once

// What the browser screen shares with the rest of the window: an accepted whole-collection offer
// goes to home's intake for pages of the built-in browser, and the strip at the bottom follows the
// running downloads with the list's own pause and cancel.

namespace app::browser {
class BrowserScreen;
}

namespace app::core {
class AppContainer;
}

namespace app {

void installBrowserSuggestionHandOff(browser::BrowserScreen& screen);
void installBrowserDownloadOverlay(browser::BrowserScreen& screen, core::AppContainer& container);

}  // namespace app
