#pragma once

// What the browser screen hands to the rest of the window: an accepted whole-collection offer goes
// to home's intake for pages of the built-in browser.

namespace app::browser {
class BrowserScreen;
}

namespace app {

void installBrowserSuggestionHandOff(browser::BrowserScreen& screen);

}  // namespace app
