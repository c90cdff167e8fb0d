#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::browser {

// One tab, in memory only. Tabs are told apart by their id alone.
struct BrowserTab {
  QString id;
  QString url;
  QString title;
  bool isActive = false;
  bool isPrivate = false;
  bool canGoBack = false;
  bool canGoForward = false;
  QDateTime createdAt;

  struct Changes {
    std::optional<QString> url;
    std::optional<QString> title;
    std::optional<bool> isActive;
    std::optional<bool> canGoBack;
    std::optional<bool> canGoForward;
  };
  // id, isPrivate and createdAt always stay.
  BrowserTab copyWith(const Changes& changes) const;

  friend bool operator==(const BrowserTab& a, const BrowserTab& b) { return a.id == b.id; }
};

// The whole tab set: never empty, at most kMaxTabs, exactly the tab with activeTabId active.
struct BrowserTabState {
  static constexpr int kMaxTabs = 10;

  QList<BrowserTab> tabs;
  QString activeTabId;

  std::optional<BrowserTab> activeTab() const;
  std::optional<BrowserTab> tab(const QString& id) const;
  // -1 when no tab has the id.
  int indexOf(const QString& id) const;
};

}  // namespace app::browser
