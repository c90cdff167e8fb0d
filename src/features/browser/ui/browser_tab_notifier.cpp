/*
 * Holds the list of tabs and the active id, and replaces both together on each change. The
 * mutating methods build a new state from the old one and hand it to publish(), which stores it
 * before emitting changed(), so a slot that calls state() sees the new list. Two rules hold
 * throughout: the list has at least one tab, and the tab flagged isActive is the one activeTabId
 * names.
 */
#include "features/browser/ui/browser_tab_notifier.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QUuid>

#include <utility>

namespace app::browser {

BrowserTabNotifier::BrowserTabNotifier(std::function<QString()> newTabTitle, QObject* parent)
    : QObject(parent), newTabTitle_(std::move(newTabTitle)) {
  // Must come before the first blankTab(), which calls this function.
  if (!newTabTitle_) newTabTitle_ = [] { return l10n::translate(QStringLiteral("browser.newTabTitle")); };
  const BrowserTab first = blankTab(true);
  state_.tabs = {first};
  state_.activeTabId = first.id;
}

// Builds a tab without adding it to the state. The title is fixed here, so a later language change
// leaves it as it was.
BrowserTab BrowserTabNotifier::blankTab(bool active) const {
  BrowserTab tab;
  tab.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  tab.url = QStringLiteral("about:blank");
  tab.title = newTabTitle_();
  tab.isActive = active;
  tab.createdAt = QDateTime::currentDateTime();
  return tab;
}

void BrowserTabNotifier::publish(BrowserTabState next) {
  state_ = std::move(next);
  Q_EMIT changed();
}

std::optional<QString> BrowserTabNotifier::addTab() {
  if (state_.tabs.size() >= BrowserTabState::kMaxTabs) return std::nullopt;
  const BrowserTab tab = blankTab(true);
  BrowserTabState next;
  for (const BrowserTab& existing : state_.tabs) next.tabs.append(existing.isActive ? existing.copyWith({.isActive = false}) : existing);
  next.tabs.append(tab);
  next.activeTabId = tab.id;
  publish(std::move(next));
  return tab.id;
}

void BrowserTabNotifier::closeTab(const QString& id) {
  if (state_.tabs.size() == 1) {
    const BrowserTab fresh = blankTab(true);
    publish({{fresh}, fresh.id});
    return;
  }
  const int index = state_.indexOf(id);
  if (index < 0) return;
  const bool wasActive = state_.activeTabId == id;
  BrowserTabState next;
  for (const BrowserTab& tab : state_.tabs) {
    if (tab.id != id) next.tabs.append(tab);
  }
  next.activeTabId = state_.activeTabId;
  if (wasActive) {
    // The right neighbour slides into the closed index: closing B in A, B, C gives position 1, now
    // C. Closing C gives index 2 in a list of two, so position 1, B, is taken.
    const int position = index < next.tabs.size() ? index : int(next.tabs.size()) - 1;
    next.tabs[position] = next.tabs[position].copyWith({.isActive = true});
    next.activeTabId = next.tabs[position].id;
  }
  publish(std::move(next));
}

void BrowserTabNotifier::switchTab(const QString& id) {
  // Neither the active tab nor an unknown id causes a notification.
  if (id == state_.activeTabId || state_.indexOf(id) < 0) return;
  BrowserTabState next;
  for (const BrowserTab& tab : state_.tabs) {
    if (tab.id == id) next.tabs.append(tab.copyWith({.isActive = true}));
    else next.tabs.append(tab.isActive ? tab.copyWith({.isActive = false}) : tab);
  }
  next.activeTabId = id;
  publish(std::move(next));
}

// Notifies on each call, even when the flags are the same as before.
void BrowserTabNotifier::updateNavState(const QString& id, bool canGoBack, bool canGoForward) {
  BrowserTabState next;
  next.activeTabId = state_.activeTabId;
  for (const BrowserTab& tab : state_.tabs)
    next.tabs.append(tab.id == id ? tab.copyWith({.canGoBack = canGoBack, .canGoForward = canGoForward}) : tab);
  publish(std::move(next));
}

void BrowserTabNotifier::updateTabInfo(const QString& id, const std::optional<QString>& url,
                                       const std::optional<QString>& title) {
  BrowserTabState next;
  next.activeTabId = state_.activeTabId;
  // Both optionals go to copyWith() as they come; order and active tab stay the same.
  for (const BrowserTab& tab : state_.tabs) next.tabs.append(tab.id == id ? tab.copyWith({.url = url, .title = title}) : tab);
  publish(std::move(next));
}

}  // namespace app::browser
