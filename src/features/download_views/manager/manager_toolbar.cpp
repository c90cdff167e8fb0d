#include "features/download_views/manager/manager_toolbar.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/list/download_deletion.h"
#include "features/download_views/list/download_list_helpers.h"
#include "features/download_views/list/toolbar/batch_operations_bar.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/manager/manager_navigation.h"
#include "features/download_views/manager/manager_playlist_actions.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/queue/download_selection_providers.h"
#include "features/downloads/queue/downloads_notifier.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::downloads::manager {

namespace {

QString toolbarText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

QToolButton* toolbarButton(QWidget* parent, const QString& label, const QString& tooltip, int size) {
  auto* button = new QToolButton(parent);
  button->setText(label);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip.isEmpty() ? label : tooltip);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::StrongFocus);
  button->setMinimumHeight(size);
  return button;
}

}  // namespace

ManagerToolbar::ManagerToolbar(const DownloadManagerSources& sources, const ManagerContent& content,
                               DownloadManagerNavigation& navigation, const core::BrandConfig& brand,
                               ManagerSearchField& search, ManagerPlaylistActions& actions, QWidget* region)
    : QWidget(region),
      sources_(sources),
      content_(content),
      navigation_(navigation),
      brand_(brand),
      search_(search),
      actions_(actions),
      region_(region) {
  setObjectName(QStringLiteral("download_manager_toolbar"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(8, 4, 8, 4);
  column_->setSpacing(8);
  main_ = new QWidget(this);
  toolbarLayout_ = new DownloadManagerToolbarLayout(main_);
  const core::ManagerTraits& manager = brand_.traits().manager;
  tabRow_ = new ManagerTabRow(
      manager.scopeTabs,
      manager.scopeTabs ? manager.tabPixelSize : core::BrandConfig::current().traits().manager.tabPixelSize,
      main_);
  QWidget* tabs = tabRow_;
  if (manager.scopeTabs) {
    // The scope tabs scroll sideways rather than push the controls away; the first tab
    // shows first.
    tabsScroll_ = new DownloadManagerControlsScroll(tabRow_, true, main_);
    tabsScroll_->setObjectName(QStringLiteral("download_manager_tabs_scroll"));
    tabs = tabsScroll_;
  }
  toolbarLayout_->setLeading(tabs);
  controls_ = new QWidget;
  controls_->setObjectName(QStringLiteral("download_manager_controls"));
  buildControls();
  controlsScroll_ = new DownloadManagerControlsScroll(controls_, false, main_);
  controlsScroll_->setObjectName(QStringLiteral("download_manager_controls_scroll"));
  toolbarLayout_->setTrailing(controlsScroll_);
  column_->addWidget(main_);

  selectionRow_ = new QWidget(this);
  selectionRow_->setObjectName(QStringLiteral("selection_toolbar"));
  auto* selection = new QHBoxLayout(selectionRow_);
  selection->setContentsMargins(0, 0, 0, 0);
  selection->setSpacing(8);
  selectionRow_->hide();
  column_->addWidget(selectionRow_);
}

void ManagerToolbar::placeBatchBar(bool shown) {
  // The paged history gives the whole row to the bar and the select-visible box; elsewhere the
  // bar goes under the tabs, in the controls' place.
  const bool row = shown && content_.derived.usesPagedHistory;
  // A bar already in its place takes the new rows (and keeps its buttons laid out and focused).
  if (auto* kept = qobject_cast<BatchOperationsBar*>(batchBar_);
      kept && shown && row == selectionRowShown_ && batchBarEmbedded_ == content_.derived.usesPagedHistory) {
    kept->setDownloads(content_.selectableDownloads());
    controls_->hide();
    return;
  }
  if (batchBar_) {
    batchBar_->hide();
    batchBar_->deleteLater();
    batchBar_ = nullptr;
  }
  if (row != selectionRowShown_) {
    selectionRowShown_ = row;
    const bool wanted = selectVisible_->isVisibleTo(selectVisible_->parentWidget());
    if (row) {
      controls_->layout()->removeWidget(selectVisible_);
      selectionRow_->layout()->addWidget(selectVisible_);
    } else {
      selectionRow_->layout()->removeWidget(selectVisible_);
      controls_->layout()->addWidget(selectVisible_);
    }
    selectVisible_->setVisible(wanted);
  }
  if (shown) {
    // Made in its final parent: a move to another would hide it until the next turn.
    batchBar_ = sources_.batchBar(content_.selectableDownloads(), content_.derived.usesPagedHistory, row ? selectionRow_ : this);
    batchBarEmbedded_ = content_.derived.usesPagedHistory;
    batchBar_->setObjectName(QStringLiteral("selection_toolbar_actions"));
    if (row) {
      static_cast<QHBoxLayout*>(selectionRow_->layout())->insertWidget(0, batchBar_, 1);
    } else {
      column_->addWidget(batchBar_);
    }
    controls_->hide();
  }
  selectionRow_->setVisible(row);
  main_->setVisible(!row);
}

void ManagerToolbar::buildControls() {
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const int size = brandControlSize(brand_);
  const core::ManagerTraits& manager = brand_.traits().manager;
  createButton_ = toolbarButton(controls_, {}, {}, size);
  createButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(createButton_, &QToolButton::clicked, this, [this] { static_cast<void>(actions_.createPlaylist()); });
  row->addWidget(createButton_);
  row->addWidget(search_.widget());

  filterToggle_ = toolbarButton(controls_, {}, {}, size);
  filterToggle_->setObjectName(QStringLiteral("download_filter_toggle"));
  filterToggle_->setCheckable(true);
  filterToggle_->setMinimumWidth(manager.glyphFilterToggle ? size : 78);
  connect(filterToggle_, &QToolButton::clicked, this, [this] { navigation_.toggleFilterDrawer(); });
  filterBadge_ = new QLabel(filterToggle_);
  filterBadge_->setObjectName(QStringLiteral("download_filter_badge"));
  filterBadge_->setAlignment(Qt::AlignCenter);
  filterBadge_->setFixedSize(18, 18);
  filterBadge_->setStyleSheet(QStringLiteral("QLabel { background: palette(highlight); color: palette(highlighted-text);"
                                             " border-radius: 9px; font-size: 11px; }"));
  filterBadge_->hide();

  sortButton_ = toolbarButton(controls_, {}, {}, size);
  sortButton_->setPopupMode(QToolButton::InstantPopup);
  if (manager.overflowControls) sortButton_->setObjectName(QStringLiteral("pelmor-sort-icon-trigger"));
  sortButton_->setMenu(new QMenu(sortButton_));

  clearAll_ = toolbarButton(controls_, QStringLiteral("\u2715"), {}, size);
  connect(clearAll_, &QToolButton::clicked, this, [this] {
    navigation_.clearManagerFilters(navigation_.view() == DownloadManagerView::playlist);
  });
  selectVisible_ = toolbarButton(controls_, {}, {}, size);
  selectVisible_->setObjectName(QStringLiteral("download-list-check-all"));
  selectVisible_->setCheckable(true);
  connect(selectVisible_, &QToolButton::clicked, this, [this] {
    if (!sources_.list.selection) return;
    sources_.list.selection->set(toggledVisibleSelection(sources_.list.selection->value(), content_.selectableIds()));
  });
  if (manager.overflowControls && sources_.settings) {
    viewModeMenu_ = new DownloadViewModeMenu(managerViewMode(sources_, brand_), controls_);
    bindDownloadViewModeMenu(viewModeMenu_, sources_.settings);
  }
  pauseAll_ = toolbarButton(controls_, {}, {}, size);
  connect(pauseAll_, &QToolButton::clicked, this, [this] { static_cast<void>(pauseAllDownloadsWithFeedback(list_->actionContext())); });
  resumeAll_ = toolbarButton(controls_, {}, {}, size);
  connect(resumeAll_, &QToolButton::clicked, this, [this] { static_cast<void>(resumeAllDownloadsWithFeedback(list_->actionContext())); });
  batchActions_ = toolbarButton(controls_, QStringLiteral("\u232B"), {}, size);
  batchActions_->setObjectName(QStringLiteral("keyboard_focus_ring"));
  batchActions_->setFixedSize(38, 38);
  batchActions_->setPopupMode(QToolButton::InstantPopup);
  batchActions_->setMenu(new QMenu(batchActions_));
  overflow_ = toolbarButton(controls_, QStringLiteral("\u22EF"), {}, size);
  overflow_->setObjectName(QStringLiteral("download_history_overflow"));
  overflow_->setPopupMode(QToolButton::InstantPopup);
  overflow_->setMenu(new QMenu(overflow_));

  // With the overflow outside the playlist root: search, filter, sort, view mode, select; else
  // create, search, sort, filter, clear-all, select.
  if (manager.overflowControls) {
    row->addWidget(filterToggle_);
    row->addWidget(sortButton_);
  } else {
    row->addWidget(sortButton_);
    row->addWidget(filterToggle_);
  }
  row->addWidget(clearAll_);
  row->addWidget(pauseAll_);
  row->addWidget(resumeAll_);
  row->addWidget(batchActions_);
  if (viewModeMenu_) row->addWidget(viewModeMenu_);
  row->addWidget(overflow_);
  row->addWidget(selectVisible_);
  applyTexts();
}

void ManagerToolbar::applyTexts() {
  const auto name = [](QToolButton* button, const QString& label, const QString& tooltip) {
    if (!label.isEmpty()) button->setText(label);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip.isEmpty() ? label : tooltip);
  };
  name(createButton_, QStringLiteral("+ ") + toolbarText("playlist.manage.createTitle"), {});
  name(sortButton_, {}, toolbarText("downloads.sortBy"));
  name(clearAll_, {}, toolbarText("downloadFilter.clearAll"));
  name(selectVisible_, {}, toolbarText("batchOps.selectAll"));
  name(pauseAll_, QStringLiteral("\u23F8 ") + toolbarText("home.pauseAll"), {});
  name(resumeAll_, QStringLiteral("\u25B6 ") + toolbarText("home.resumeAll"), {});
  name(batchActions_, {}, toolbarText("home.batchActions"));
  name(overflow_, {}, toolbarText("common.more"));
}

void ManagerToolbar::refresh() {
  const FilterState& filter = sources_.filter->state();
  const core::ManagerTraits& manager = brand_.traits().manager;
  const bool root = content_.derived.isPlaylistRoot;
  const bool overflowControls = manager.overflowControls && !root;
  controls_->setVisible(content_.derived.showToolbar);

  search_.setLook(searchFieldLook(filter, root, brand_));
  controlsScroll_->setPreserveLeading(shouldPreserveDownloadSearchInOverflow(filter, search_.hasFocus(), root, brand_));
  createButton_->setVisible(root);

  const int count = activeFilterCount(filter, brand_);
  const bool open = navigation_.showAdvancedFilters();
  filterToggle_->setChecked(count > 0 || open);
  filterToggle_->setToolTip(open ? toolbarText("common.close") : toolbarText("downloadFilter.title"));
  filterToggle_->setText(manager.glyphFilterToggle ? (open ? QStringLiteral("\u2715") : QStringLiteral("\u2261"))
                                                   : toolbarText("downloadFilter.title"));
  filterToggle_->setAccessibleName(toolbarText("downloadFilter.title"));
  const bool badge = !manager.glyphFilterToggle && count > 0 && !open;
  filterBadge_->setVisible(badge);
  if (badge) {
    filterBadge_->setText(QString::number(count));
    filterBadge_->move(filterToggle_->width() - filterBadge_->width(), 0);
    filterBadge_->raise();
  }

  // The sort trigger and menu show the stored option, also one the menu does not offer.
  const SortOption shown = shownSortOption(filter.sortOption);
  sortButton_->setText(manager.overflowControls ? QStringLiteral("\u21C5") : sortLabel(shown));
  sortButton_->setProperty("shownSortOption", name(shown));
  QMenu* menu = sortButton_->menu();
  menu->clear();
  for (SortOption option : sortMenuOptions(filter.sortOption)) {
    QAction* action = menu->addAction(displayName(option));
    action->setCheckable(true);
    action->setChecked(option == shown);
    action->setData(name(option));
    connect(action, &QAction::triggered, this, [this, option] { sources_.filter->updateSort(option); });
  }

  clearAll_->setVisible(!overflowControls && filter.hasActiveFilters());
  const QList<DownloadEntity> live =
      sources_.list.downloads ? sources_.list.downloads->state().downloads : QList<DownloadEntity>{};
  pauseAll_->setVisible(!overflowControls && DownloadManagerActionPolicy::shouldShowPauseAll(live));
  resumeAll_->setVisible(!overflowControls && DownloadManagerActionPolicy::shouldShowResumeAll(live));
  const bool batchShown = !overflowControls && !root && showsBatchActions(live);
  batchActions_->setVisible(batchShown);
  if (batchShown) {
    const DownloadsState* rows = sources_.list.downloads ? &sources_.list.downloads->state() : nullptr;
    const QStringList entries = batchActionEntries(live, rows ? rows->waitingForSlotIds : QSet<qint64>{},
                                                   rows && !rows->fileMissingIds.isEmpty());
    QMenu* batchMenu = batchActions_->menu();
    batchMenu->clear();
    for (const QString& entry : entries) {
      if (entry == QStringLiteral("clearCompleted") && sources_.clearCompleted) {
        connect(batchMenu->addAction(toolbarText("home.clearCompleted")), &QAction::triggered, this,
                [this] { sources_.clearCompleted(region_); });
      } else if (entry == QStringLiteral("clearFailed") && sources_.clearFailed) {
        connect(batchMenu->addAction(toolbarText("home.clearFailed")), &QAction::triggered, this,
                [this] { sources_.clearFailed(region_); });
      } else if (entry == QStringLiteral("cleanMissing")) {
        connect(batchMenu->addAction(toolbarText("downloads.cleanMissing")), &QAction::triggered, this,
                [this] { static_cast<void>(cleanMissingDownloadsWithFeedback(list_->actionContext())); });
      }
    }
  }
  overflow_->setVisible(overflowControls);
  if (overflowControls) {
    QMenu* more = overflow_->menu();
    more->clear();
    std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
    connect(more->addAction(toolbarText("downloads.refresh")), &QAction::triggered, this, [controller] {
      if (controller) static_cast<void>(controller->refresh());
    });
    const QList<qint64> retryable = retryableIds(content_.selectableDownloads());
    if (!retryable.isEmpty()) {
      connect(more->addAction(l10n::translate(QStringLiteral("downloads.retryFailedLoaded"),
                                              {{QStringLiteral("count"), QString::number(retryable.size())}})),
              &QAction::triggered, this,
              [this, retryable] { static_cast<void>(retryDownloadsWithFeedback(list_->actionContext(), retryable)); });
    }
    if (sources_.list.downloads && !sources_.list.downloads->state().fileMissingIds.isEmpty()) {
      connect(more->addAction(toolbarText("downloads.cleanMissing")), &QAction::triggered, this,
              [this] { static_cast<void>(cleanMissingDownloadsWithFeedback(list_->actionContext())); });
    }
  }
  if (viewModeMenu_) viewModeMenu_->setVisible(overflowControls);
  selectVisible_->setVisible(overflowControls || (!manager.overflowControls && !root));
  const QSet<qint64> selection = sources_.list.selection ? sources_.list.selection->value() : QSet<qint64>{};
  // Without a selection nothing visible is selected: the set of visible ids is not needed.
  const QSet<qint64> visible = selection.isEmpty() ? QSet<qint64>{} : content_.selectableIds();
  SelectVisibleState state;
  if (selection.isEmpty()) {
    state.disabled = content_.nothingSelectable();
  } else {
    state = selectVisibleState(selection, visible);
  }
  selectVisible_->setEnabled(!state.disabled);
  selectVisible_->setChecked(state.allSelected);
  selectVisible_->setText(state.allSelected ? QStringLiteral("\u2611") : (state.partiallySelected ? QStringLiteral("\u229F")
                                                                                                 : QStringLiteral("\u2610")));

  // While visible rows are selected the batch bar takes the controls' place.
  bool hasVisibleSelection = false;
  for (qint64 id : selection) {
    if (visible.contains(id)) {
      hasVisibleSelection = true;
      break;
    }
  }
  placeBatchBar(hasVisibleSelection && sources_.batchBar);
}

}  // namespace app::downloads::manager
