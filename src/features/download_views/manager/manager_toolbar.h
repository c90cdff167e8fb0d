#pragma once

// The download manager's toolbar: the tab row and the controls (create, search, filter toggle with
// its count, sort menu, clear-all, pause and resume all, batch actions, view mode, overflow,
// select-visible). The tabs and the controls sit side by side, or the controls under the tabs when
// the room beside them runs short; the controls row scrolls sideways when it is too wide. While
// visible rows are selected the batch operations bar takes the controls' place.

#include "core/config/brand_config.h"
#include "features/download_views/manager/manager_content.h"
#include "features/download_views/manager/manager_sources.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace app::download_views {
class DownloadManagerControlsScroll;
class DownloadManagerToolbarLayout;
class DownloadViewModeMenu;
}

namespace app::download_views::manager {

class DownloadManagerNavigation;
class ManagerPlaylistActions;
class ManagerTabRow;

// The controls row's buttons, in the order they are made.
struct ManagerToolbarButtons {
  QToolButton* create = nullptr;
  QToolButton* filterToggle = nullptr;
  QLabel* filterBadge = nullptr;
  QToolButton* sort = nullptr;
  QToolButton* clearAll = nullptr;
  QToolButton* selectVisible = nullptr;
  QToolButton* pauseAll = nullptr;
  QToolButton* resumeAll = nullptr;
  QToolButton* batchActions = nullptr;
  QToolButton* overflow = nullptr;
  // The view-mode menu (overflow controls with settings only).
  DownloadViewModeMenu* viewModeMenu = nullptr;
};

// Where the batch operations bar sits while visible rows are selected.
struct ManagerBatchBarPlace {
  // The paged history's row while rows are selected: the bar, then the select-visible box.
  QWidget* selectionRow = nullptr;
  bool selectionRowShown = false;
  // Whether the shown bar was made in its embedded form.
  bool embedded = false;
  QWidget* bar = nullptr;
};

class ManagerToolbar final : public QWidget {
  Q_OBJECT

 public:
  // Shows what `content` holds at each refresh; the batch bar and clear dialogs open over `region`.
  ManagerToolbar(const DownloadManagerSources& sources, const ManagerContent& content,
                 DownloadManagerNavigation& navigation, const core::BrandConfig& brand, ManagerSearchField& search,
                 ManagerPlaylistActions& actions, QWidget* region);
  Q_DISABLE_COPY_MOVE(ManagerToolbar)

  // The list whose actions pause, resume, retry and clean.
  void setList(DownloadsList* list) { list_ = list; }
  // Follows the filter, the navigation and the content.
  void refresh();
  // The texts that no state changes; the others follow the state in refresh.
  void applyTexts();

  QToolButton* filterToggle() const { return buttons_.filterToggle; }
  QToolButton* sortButton() const { return buttons_.sort; }
  QToolButton* pauseAllButton() const { return buttons_.pauseAll; }
  QToolButton* resumeAllButton() const { return buttons_.resumeAll; }
  QToolButton* batchActionsButton() const { return buttons_.batchActions; }
  QToolButton* overflowButton() const { return buttons_.overflow; }
  ManagerTabRow* tabRow() const { return tabRow_; }
  DownloadManagerToolbarLayout* toolbarLayout() const { return toolbarLayout_; }
  DownloadManagerControlsScroll* controlsScroll() const { return controlsScroll_; }
  // The view-mode menu (overflow controls with settings only).
  DownloadViewModeMenu* viewModeMenu() const { return buttons_.viewModeMenu; }
  // The batch operations bar while visible rows are selected.
  QWidget* batchBar() const { return batch_.bar; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void buildControls();
  // Gives the buttons with symbol labels the toolbar's font with the symbol families named early;
  // again whenever the toolbar's font changes (a new theme, another language's fallback order).
  void applySymbolFonts();
  // Shows the batch bar in the controls' place (a new one each time), or takes it away.
  void placeBatchBar(bool shown);

  const DownloadManagerSources& sources_;
  const ManagerContent& content_;
  DownloadManagerNavigation& navigation_;
  const core::BrandConfig& brand_;
  ManagerSearchField& search_;
  ManagerPlaylistActions& actions_;
  QWidget* region_;
  QPointer<DownloadsList> list_;

  QVBoxLayout* column_ = nullptr;
  // The tabs (scope tabs in a sideways scroller) and the controls' scroller.
  QWidget* main_ = nullptr;
  DownloadManagerToolbarLayout* toolbarLayout_ = nullptr;
  DownloadManagerControlsScroll* tabsScroll_ = nullptr;
  DownloadManagerControlsScroll* controlsScroll_ = nullptr;
  ManagerBatchBarPlace batch_;
  ManagerTabRow* tabRow_ = nullptr;
  QWidget* controls_ = nullptr;
  ManagerToolbarButtons buttons_;
  // What each menu was last built from: a menu is built again only when its entries change.
  QStringList sortMenuKey_;
  QStringList batchMenuKey_;
  QStringList overflowMenuKey_;
};

}  // namespace app::download_views::manager
