#pragma once

#include "features/browser/domain/entities/browser_tab.h"

#include <QtCore/QObject>

#include <functional>
#include <optional>

namespace app::browser {

// The open tabs, kept for the container's life. Every change publishes one new state and notifies
// once, so readers never see a half-changed list.
class BrowserTabNotifier final : public QObject {
  Q_OBJECT

 public:
  // `newTabTitle` gives the title of a new tab in the current language.
  explicit BrowserTabNotifier(std::function<QString()> newTabTitle = {}, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(BrowserTabNotifier)

  const BrowserTabState& state() const { return state_; }

  // A blank tab at the end, made active; none when the tab limit is reached.
  std::optional<QString> addTab();
  // The only tab gives way to a fresh blank one; the right neighbour of a closed active tab takes
  // over, or its left one when it was last.
  void closeTab(const QString& id);
  void switchTab(const QString& id);
  void updateNavState(const QString& id, bool canGoBack, bool canGoForward);
  void updateTabInfo(const QString& id, const std::optional<QString>& url, const std::optional<QString>& title);

 Q_SIGNALS:
  void changed();

 private:
  BrowserTab blankTab(bool active) const;
  void publish(BrowserTabState next);

  std::function<QString()> newTabTitle_;
  BrowserTabState state_;
};

}  // namespace app::browser
