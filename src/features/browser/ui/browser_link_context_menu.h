#pragma once

// The page's own menu on a secondary click: download the page's video (on a content page only),
// copy the page's address, open the page in the desktop's browser. The menu only answers the
// choice; the screen carries it out.

#include "core/config/brand_config.h"

#include <QtCore/QPoint>
#include <QtCore/QString>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace app::browser {

enum class BrowserContextAction { downloadVideo, copyLink, openExternal };

class BrowserLinkContextMenu final {
 public:
  BrowserLinkContextMenu() = delete;

  static constexpr int kMinimumWidth = 200;
  static constexpr int kItemHeight = 38;

  // The menu's entries, each action's data holding its BrowserContextAction; the caller owns it.
  static QMenu* create(QWidget* parent, bool showDownload, core::Brand brand = core::BrandConfig::current().brand());
  // Opens the menu at `position` (screen coordinates) and calls `chosen` once: with the choice, or
  // with none when the menu closed without one.
  static void show(QWidget* context, bool showDownload, const QPoint& position,
                   std::function<void(std::optional<BrowserContextAction>)> chosen,
                   core::Brand brand = core::BrandConfig::current().brand());
  // The text on the clipboard and "browserMenu.linkCopied" for 2 seconds.
  static void copyToClipboard(QWidget* context, const QString& text);
};

}  // namespace app::browser
