#include "features/browser/domain/entities/browser_tab.h"

namespace app::browser {

BrowserTab BrowserTab::copyWith(const Changes& changes) const {
  BrowserTab copy = *this;
  if (changes.url) copy.url = *changes.url;
  if (changes.title) copy.title = *changes.title;
  if (changes.isActive) copy.isActive = *changes.isActive;
  if (changes.canGoBack) copy.canGoBack = *changes.canGoBack;
  if (changes.canGoForward) copy.canGoForward = *changes.canGoForward;
  return copy;
}

std::optional<BrowserTab> BrowserTabState::activeTab() const { return tab(activeTabId); }

std::optional<BrowserTab> BrowserTabState::tab(const QString& id) const {
  const int index = indexOf(id);
  if (index < 0) return std::nullopt;
  return tabs[index];
}

int BrowserTabState::indexOf(const QString& id) const {
  for (int i = 0; i < tabs.size(); ++i) {
    if (tabs[i].id == id) return i;
  }
  return -1;
}

}  // namespace app::browser
