#pragma once

// The list of saved bookmarks over the browser: search, open one in the active tab, remove one,
// export all as a bookmark HTML file or JSON, and import such a file.

#include "core/config/brand_config.h"
#include "features/browser/ui/browser_page_panel.h"

#include <memory>

class QMenu;

namespace app::browser {

class BrowserBookmarkService;

class BrowserBookmarksPanel final : public BrowserPanelFrame {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxImportBytes = 16 * 1024 * 1024;

  BrowserBookmarksPanel(QWidget* context, std::shared_ptr<BrowserBookmarkService> bookmarks,
                        std::function<void(const QString& url)> onOpenUrl, core::Brand brand, BrowserPanelFiles files);

  // Opens the panel over `context`'s window.
  static BrowserBookmarksPanel* show(QWidget* context, std::shared_ptr<BrowserBookmarkService> bookmarks,
                                     std::function<void(const QString& url)> onOpenUrl,
                                     core::Brand brand = core::BrandConfig::current().brand(),
                                     BrowserPanelFiles files = {});

  QMenu* menu() const { return menu_; }
  void removeBookmark(const QString& id);
  void exportHtml();
  void exportJson();
  void importFile();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void rebuild();
  void exportText(const QString& text, const QString& extension);

  std::shared_ptr<BrowserBookmarkService> bookmarks_;
  std::function<void(const QString&)> onOpenUrl_;
  core::Brand brand_;
  BrowserPanelFiles files_;
  QList<BrowserBookmark> source_;
  BrowserIconButton* more_;
  QMenu* menu_;
  QAction* exportHtml_;
  QAction* exportJson_;
  QAction* import_;
};

}  // namespace app::browser
