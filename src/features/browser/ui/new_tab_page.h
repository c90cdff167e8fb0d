#pragma once

// What a tab shows while it has no page: a search field (an address opens, anything else is
// searched with the selected engine), the four platform cells that the user's own home-page
// bookmarks take over, the other bookmarks, and adding and removing bookmarks. Two layouts by
// brand: the compact one (brand mark, field, a row of round shortcuts) and the hero one (glyph,
// title, field, a grid of tiles). The cells are painted by one widget, so many bookmarks cost no
// widget each.

#include "core/config/brand_config.h"
#include "features/browser/domain/services/new_tab_page_rules.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QFontMetrics;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace app::browser {

class BrowserBookmarkService;
class SearchEnginePreference;

// A cell's label over at most two lines broken between words, the second elided; a first word wider
// than the cell is elided on one line.
QStringList newTabCellLines(const QString& full, const QFontMetrics& metrics, int width);

// The shortcut row or the tile grid, with one add cell at the end.
class NewTabCellGrid final : public QWidget {
  Q_OBJECT

 public:
  explicit NewTabCellGrid(bool hero, QWidget* parent = nullptr);

  void setItems(QList<NewTabGridItem> items);
  const QList<NewTabGridItem>& items() const { return items_; }
  // Cells, then the add cell at index items().size().
  int cellCount() const { return int(items_.size()) + 1; }
  QRect cellRect(int index) const;
  // The removal control of a removable cell (the "more" button or the close button).
  QRect removeRect(int index) const;
  int cellAt(const QPoint& point) const;
  int focusedCell() const { return focused_; }
  QMenu* cellMenu() const { return menu_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void openRequested(const QString& url);
  void removeRequested(const QString& id);
  void addRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Metrics {
    int cellWidth;
    int cellHeight;
    int gap;
    int columns;
    int rows;
    int left;
  };
  Metrics metrics(int width) const;
  void activate(int index, const QPoint& at);
  void paintCell(QPainter& p, int index, const QRect& rect) const;

  bool hero_;
  QList<NewTabGridItem> items_;
  int hovered_ = -1;
  int focused_ = 0;
  qreal lift_ = 0;
  QVariantAnimation* rise_;
  QMenu* menu_;
  QAction* removeAction_;
  QString menuFor_;
};

struct NewTabPageDependencies {
  std::shared_ptr<BrowserBookmarkService> bookmarks;
  // The selected search engine; its display name is the field's hint.
  SearchEnginePreference* searchEngine = nullptr;
  std::function<void(const QString& text)> onNavigate;
  std::function<void(const QString& query)> onSearch;
};

class NewTabPage final : public QWidget {
  Q_OBJECT

 public:
  NewTabPage(NewTabPageDependencies dependencies, core::Brand brand = core::BrandConfig::current().brand(),
             QWidget* parent = nullptr);

  bool isHero() const { return hero_; }
  QLineEdit* searchField() const { return search_; }
  NewTabCellGrid* grid() const { return grid_; }
  // The hero header's add button (shown only while there are bookmarks); null in the compact layout.
  QToolButton* headerAddButton() const { return headerAdd_; }
  QLabel* brandName() const { return brandName_; }
  // Opens the add-bookmark dialog; its result is added when it is accepted.
  QDialog* showAddBookmarkDialog();
  void submitSearch();
  void removeBookmark(const QString& id);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void placeEngineBadge();
  void rebuild(const QList<BrowserBookmark>& bookmarks);
  void addBookmark(const QString& text);

  NewTabPageDependencies deps_;
  core::Brand brand_;
  bool hero_;
  QScrollArea* scroll_;
  QWidget* column_;
  QWidget* top_;
  QLineEdit* search_;
  QAction* submit_ = nullptr;
  QLabel* engineBadge_ = nullptr;
  QLabel* brandName_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* bookmarksHeader_ = nullptr;
  QToolButton* headerAdd_ = nullptr;
  NewTabCellGrid* grid_;
  QList<BrowserBookmark> bookmarks_;
};

}  // namespace app::browser
