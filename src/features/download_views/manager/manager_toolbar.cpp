/*
 * Builds the toolbar's widgets once and then redraws them from shared state. The constructor lays
 * out the tabs, the controls and an empty selection row; refresh() reads the filter, navigation,
 * rows and selection and sets visibility, labels and menus from them. Clicks do not repaint
 * anything here: they call the navigation, the filter, the selection or the list's actions, and
 * the change becomes visible at the next refresh(). refresh() ends in placeBatchBar(), which may
 * hide the controls that refresh() has just shown, so that order matters. Pause, resume, retry and
 * clean go through the list given to setList().
 */
#include "features/download_views/manager/manager_toolbar.h"

#include "core/l10n/localization_layer.h"
#include "features/download_views/history/download_history_controller.h"
#include "features/download_views/list/download_action_rules.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/download_list_helpers.h"
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"
#include "features/download_views/manager/manager_navigation.h"
#include "features/download_views/manager/manager_playlist_actions.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views::manager {

namespace {

// Looks the key up at each call and keeps nothing, so a language change reaches a widget when
// applyTexts() or refresh() sets its text again.
QString toolbarText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// The size is a minimum height, so the width still follows the label. The accessible name falls
// back to the label when there is no tooltip; a button made with neither gets its name later, from
// applyTexts() or refresh().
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

// Apart from the region and the list, the arguments are kept as references and read again in
// refresh() and in click handlers, so they must outlive the toolbar. The constructor does not call
// refresh(): state-dependent labels, menus and visibility are not right until the first call.
// list_ is still empty here, and setList() must come before the first click that uses the list's
// actions.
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
  // With scope tabs the size comes from the brand passed in; without them it comes from the
  // current global brand, which may be another object.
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
  // Puts a layout on controls_ and fills it, so controls_ must exist by now. The scroller made
  // next gets the finished row.
  buildControls();
  controlsScroll_ = new DownloadManagerControlsScroll(controls_, false, main_);
  controlsScroll_->setObjectName(QStringLiteral("download_manager_controls_scroll"));
  toolbarLayout_->setTrailing(controlsScroll_);
  column_->addWidget(main_);

  batch_.selectionRow = new QWidget(this);
  batch_.selectionRow->setObjectName(QStringLiteral("selection_toolbar"));
  auto* selection = new QHBoxLayout(batch_.selectionRow);
  selection->setContentsMargins(0, 0, 0, 0);
  selection->setSpacing(8);
  // Stays hidden and empty until placeBatchBar() moves the select-visible box and the bar into it.
  batch_.selectionRow->hide();
  column_->addWidget(batch_.selectionRow);
}

// Brings the bar from its present place to the wanted one, in order: keep it if the place is
// unchanged, else drop it, move the select-visible box, make a new bar, then switch the rows. With
// paged history the bar takes the selection row and the tabs disappear with main_; without it the
// tabs stay and only the controls give way.
void ManagerToolbar::placeBatchBar(bool shown) {
  // The paged history gives the whole row to the bar and the select-visible box; elsewhere the
  // bar goes under the tabs, in the controls' place.
  const bool row = shown && content_.derived.usesPagedHistory;
  // A bar already in its place takes the new rows (and keeps its buttons laid out and focused).
  if (auto* kept = qobject_cast<BatchOperationsBar*>(batch_.bar);
      kept && shown && row == batch_.selectionRowShown && batch_.embedded == content_.derived.usesPagedHistory) {
    // Only a BatchOperationsBar can be kept. A bar of another type from the factory fails the cast
    // and is made anew at each refresh with a visible selection.
    kept->setDownloads(content_.selectableDownloads());
    // refresh() has shown the controls again by setting their visibility from showToolbar, so they
    // must be hidden here even though the bar itself did not move.
    controls_->hide();
    return;
  }
  if (batch_.bar) {
    // Hidden at once so that the old and new bars are never on screen together. The deletion waits
    // for the event loop, because a click inside the bar may be what led to this refresh and its
    // handler still has to return.
    batch_.bar->hide();
    batch_.bar->deleteLater();
    batch_.bar = nullptr;
  }
  if (row != batch_.selectionRowShown) {
    batch_.selectionRowShown = row;
    // isVisibleTo the parent tells whether the box itself was hidden, whatever its ancestors do;
    // isVisible would report false whenever the controls or the window are hidden. Changing the
    // parent hides a widget, so the wanted state is taken before the move and put back after it.
    const bool wanted = buttons_.selectVisible->isVisibleTo(buttons_.selectVisible->parentWidget());
    if (row) {
      controls_->layout()->removeWidget(buttons_.selectVisible);
      batch_.selectionRow->layout()->addWidget(buttons_.selectVisible);
    } else {
      batch_.selectionRow->layout()->removeWidget(buttons_.selectVisible);
      // Added at the end, which is where buildControls() put the box, so a trip to the selection
      // row and back keeps the order of the controls.
      controls_->layout()->addWidget(buttons_.selectVisible);
    }
    buttons_.selectVisible->setVisible(wanted);
  }
  if (shown) {
    // Made in its final parent: a move to another would hide it until the next turn.
    batch_.bar = sources_.parts.batchBar(content_.selectableDownloads(), content_.derived.usesPagedHistory,
                                         row ? batch_.selectionRow : this);
    // Remembered for the next call: a change of this form makes the bar unfit to keep, and it is
    // built again.
    batch_.embedded = content_.derived.usesPagedHistory;
    batch_.bar->setObjectName(QStringLiteral("selection_toolbar_actions"));
    if (row) {
      // The select-visible box is already in the row, so the bar goes in at index 0 to stand
      // before it, and its stretch of 1 gives it the remaining width.
      static_cast<QHBoxLayout*>(batch_.selectionRow->layout())->insertWidget(0, batch_.bar, 1);
    } else {
      // The column holds main_, then the hidden selection row, so a bar added at the end appears
      // directly under the tabs.
      column_->addWidget(batch_.bar);
    }
    controls_->hide();
  }
  batch_.selectionRow->setVisible(row);
  main_->setVisible(!row);
}

// Creates the buttons in one order and places them in another: create and search enter the layout
// at once, the rest at the end, once the brand decides the order. Runs once, from the constructor;
// the menus made here stay empty until refresh() fills them.
void ManagerToolbar::buildControls() {
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const int size = brandControlSize(brand_);
  const core::ManagerTraits& manager = brand_.traits().manager;
  buttons_.create = toolbarButton(controls_, {}, {}, size);
  buttons_.create->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(buttons_.create, &QToolButton::clicked, this, [this] { static_cast<void>(actions_.createPlaylist()); });
  row->addWidget(buttons_.create);
  // Adding the widget to the layout makes controls_ its parent, so the search field hides and
  // scrolls with the other controls.
  row->addWidget(search_.widget());

  buttons_.filterToggle = toolbarButton(controls_, {}, {}, size);
  buttons_.filterToggle->setObjectName(QStringLiteral("download_filter_toggle"));
  buttons_.filterToggle->setCheckable(true);
  buttons_.filterToggle->setMinimumWidth(manager.glyphFilterToggle ? size : 78);
  connect(buttons_.filterToggle, &QToolButton::clicked, this, [this] { navigation_.toggleFilterDrawer(); });
  // A child of the toggle that is in no layout, so it floats over the button; refresh() has to
  // place it by hand.
  buttons_.filterBadge = new QLabel(buttons_.filterToggle);
  buttons_.filterBadge->setObjectName(QStringLiteral("download_filter_badge"));
  buttons_.filterBadge->setAlignment(Qt::AlignCenter);
  buttons_.filterBadge->setFixedSize(18, 18);
  buttons_.filterBadge->setStyleSheet(
      QStringLiteral("QLabel { background: palette(highlight); color: palette(highlighted-text);"
                     " border-radius: 9px; font-size: 11px; }"));
  buttons_.filterBadge->hide();

  buttons_.sort = toolbarButton(controls_, {}, {}, size);
  buttons_.sort->setPopupMode(QToolButton::InstantPopup);
  if (manager.overflowControls) buttons_.sort->setObjectName(QStringLiteral("pelmor-sort-icon-trigger"));
  // setMenu does not take ownership, so the button is also made the menu's parent and deletes it.
  // The batch and overflow menus below follow the same rule.
  buttons_.sort->setMenu(new QMenu(buttons_.sort));

  buttons_.clearAll = toolbarButton(controls_, QStringLiteral("\u2715"), {}, size);
  connect(buttons_.clearAll, &QToolButton::clicked, this,
          [this] { navigation_.clearManagerFilters(navigation_.view() == DownloadManagerView::playlist); });
  buttons_.selectVisible = toolbarButton(controls_, {}, {}, size);
  buttons_.selectVisible->setObjectName(QStringLiteral("download-list-check-all"));
  buttons_.selectVisible->setCheckable(true);
  connect(buttons_.selectVisible, &QToolButton::clicked, this, [this] {
    // Without a selection source the click changes nothing. Otherwise both the selection and the
    // selectable ids are read at click time, so rows that arrived after the last refresh() count
    // too.
    if (!sources_.list.selection) return;
    sources_.list.selection->set(toggledVisibleSelection(sources_.list.selection->value(), content_.selectableIds()));
  });
  if (manager.overflowControls && sources_.display.settings) {
    buttons_.viewModeMenu = new DownloadViewModeMenu(managerViewMode(sources_, brand_), controls_);
    bindDownloadViewModeMenu(buttons_.viewModeMenu, sources_.display.settings);
  }
  buttons_.pauseAll = toolbarButton(controls_, {}, {}, size);
  connect(buttons_.pauseAll, &QToolButton::clicked, this,
          [this] { static_cast<void>(pauseAllDownloadsWithFeedback(list_->actionContext())); });
  buttons_.resumeAll = toolbarButton(controls_, {}, {}, size);
  connect(buttons_.resumeAll, &QToolButton::clicked, this,
          [this] { static_cast<void>(resumeAllDownloadsWithFeedback(list_->actionContext())); });
  buttons_.batchActions = toolbarButton(controls_, QStringLiteral("\u232B"), {}, size);
  buttons_.batchActions->setObjectName(QStringLiteral("keyboard_focus_ring"));
  // Overrides the minimum height given by toolbarButton(): this button stays 38 by 38 whatever the
  // brand's control size is.
  buttons_.batchActions->setFixedSize(38, 38);
  buttons_.batchActions->setPopupMode(QToolButton::InstantPopup);
  buttons_.batchActions->setMenu(new QMenu(buttons_.batchActions));
  buttons_.overflow = toolbarButton(controls_, QStringLiteral("\u22EF"), {}, size);
  buttons_.overflow->setObjectName(QStringLiteral("download_history_overflow"));
  buttons_.overflow->setPopupMode(QToolButton::InstantPopup);
  buttons_.overflow->setMenu(new QMenu(buttons_.overflow));

  // With the overflow outside the playlist root: search, filter, sort, view mode, select; else
  // create, search, sort, filter, clear-all, select.
  if (manager.overflowControls) {
    row->addWidget(buttons_.filterToggle);
    row->addWidget(buttons_.sort);
  } else {
    row->addWidget(buttons_.sort);
    row->addWidget(buttons_.filterToggle);
  }
  row->addWidget(buttons_.clearAll);
  row->addWidget(buttons_.pauseAll);
  row->addWidget(buttons_.resumeAll);
  row->addWidget(buttons_.batchActions);
  if (buttons_.viewModeMenu) row->addWidget(buttons_.viewModeMenu);
  row->addWidget(buttons_.overflow);
  row->addWidget(buttons_.selectVisible);
  // Shown by refresh() when they apply. Until then the layout does not measure their glyph
  // labels, which would load fallback fonts (one of them a CJK font) for texts not on screen.
  for (QToolButton* occasional :
       {buttons_.clearAll, buttons_.pauseAll, buttons_.resumeAll, buttons_.batchActions, buttons_.overflow}) {
    occasional->hide();
  }
  applySymbolFonts();
  applyTexts();
}

// Compares the font families first, because setting a font sends change events and a new layout
// pass even for buttons that already have the right one.
void ManagerToolbar::applySymbolFonts() {
  const QFont symbols = theme::AppTypography::withSymbolFamilies(font());
  for (QToolButton* button :
       {buttons_.clearAll, buttons_.pauseAll, buttons_.resumeAll, buttons_.batchActions, buttons_.selectVisible}) {
    if (button->font().families() != symbols.families()) button->setFont(symbols);
  }
}

void ManagerToolbar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A font change can arrive while the toolbar is still being built, when the button pointers are
  // null; buildControls() applies the fonts itself at its end.
  if (event->type() == QEvent::FontChange && buttons_.pauseAll) applySymbolFonts();
}

void ManagerToolbar::applyTexts() {
  const auto name = [](QToolButton* button, const QString& label, const QString& tooltip) {
    // An empty label means that the text belongs to someone else and stays: the sort label and the
    // select-visible box are set by refresh(), and glyphs such as the clear-all cross need no
    // translation. Their tooltip then serves as the accessible name.
    if (!label.isEmpty()) button->setText(label);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip.isEmpty() ? label : tooltip);
  };
  name(buttons_.create, QStringLiteral("+ ") + toolbarText("playlist.manage.createTitle"), {});
  name(buttons_.sort, {}, toolbarText("downloads.sortBy"));
  name(buttons_.clearAll, {}, toolbarText("downloadFilter.clearAll"));
  name(buttons_.selectVisible, {}, toolbarText("batchOps.selectAll"));
  name(buttons_.pauseAll, QStringLiteral("\u23F8 ") + toolbarText("home.pauseAll"), {});
  name(buttons_.resumeAll, QStringLiteral("\u25B6 ") + toolbarText("home.resumeAll"), {});
  name(buttons_.batchActions, {}, toolbarText("home.batchActions"));
  name(buttons_.overflow, {}, toolbarText("common.more"));
}

namespace {

void setToolTipIfChanged(QWidget* widget, const QString& tip) {
  if (widget->toolTip() != tip) widget->setToolTip(tip);
}

}  // namespace

// Needs a filter source, which is read without a check; the downloads and selection sources may be
// null and then count as empty. May run often: menus are rebuilt only when their key changes, so
// an unchanged refresh leaves their actions alone.
void ManagerToolbar::refresh() {
  const FilterState& filter = sources_.filtering.filter->state();
  const core::ManagerTraits& manager = brand_.traits().manager;
  const bool root = content_.derived.isPlaylistRoot;
  // In the playlist root this is false even for a brand with overflow controls, so there
  // clear-all, pause all and resume all can appear as buttons of their own.
  const bool overflowControls = manager.overflowControls && !root;
  controls_->setVisible(content_.derived.showToolbar);

  search_.setLook(searchFieldLook(filter, root, brand_));
  // The search field's focus is read here, so gaining or losing it affects the scroller only at
  // the next refresh.
  controlsScroll_->setPreserveLeading(shouldPreserveDownloadSearchInOverflow(filter, search_.hasFocus(), root, brand_));
  buttons_.create->setVisible(root);

  const int count = activeFilterCount(filter, brand_);
  const bool open = navigation_.showAdvancedFilters();
  // A click flips a checkable button by itself, so the state is set again from the facts. With two
  // active filters and a closed drawer it stays checked and, on brands with a text toggle, the
  // badge shows 2; opening the drawer keeps it checked and hides the badge.
  buttons_.filterToggle->setChecked(count > 0 || open);
  // Tooltips, names and properties send change events even when they stay the same: they are
  // set only when they change.
  setToolTipIfChanged(buttons_.filterToggle, open ? toolbarText("common.close") : toolbarText("downloadFilter.title"));
  buttons_.filterToggle->setText(manager.glyphFilterToggle
                                     ? (open ? QStringLiteral("\u2715") : QStringLiteral("\u2261"))
                                     : toolbarText("downloadFilter.title"));
  if (const QString title = toolbarText("downloadFilter.title"); buttons_.filterToggle->accessibleName() != title)
    buttons_.filterToggle->setAccessibleName(title);
  const bool badge = !manager.glyphFilterToggle && count > 0 && !open;
  buttons_.filterBadge->setVisible(badge);
  if (badge) {
    buttons_.filterBadge->setText(QString::number(count));
    // Puts the badge in the toggle's top right corner: a toggle 78 wide and a badge 18 wide give x
    // = 60.
    buttons_.filterBadge->move(buttons_.filterToggle->width() - buttons_.filterBadge->width(), 0);
    buttons_.filterBadge->raise();
  }

  // The sort trigger and menu show the stored option, also one the menu does not offer.
  const SortOption shown = shownSortOption(filter.sortOption);
  // Tests the brand's trait rather than the local overflowControls, so such a brand keeps the
  // glyph in the playlist root as well.
  buttons_.sort->setText(manager.overflowControls ? QStringLiteral("\u21C5") : sortLabel(shown));
  if (const QString shownName = name(shown); buttons_.sort->property("shownSortOption").toString() != shownName)
    buttons_.sort->setProperty("shownSortOption", shownName);
  const QList<SortOption> sortOptions = sortMenuOptions(filter.sortOption);
  QStringList sortKey;
  for (SortOption option : sortOptions) {
    // The key holds each option's name, a star on the shown one and its translated label, so a new
    // choice, a different set of options or a language change each rebuild the menu.
    sortKey.append(name(option) + (option == shown ? QStringLiteral("*") : QString()) + displayName(option));
  }
  if (sortKey != sortMenuKey_) {
    sortMenuKey_ = sortKey;
    QMenu* menu = buttons_.sort->menu();
    menu->clear();
    for (SortOption option : sortOptions) {
      QAction* action = menu->addAction(displayName(option));
      action->setCheckable(true);
      action->setChecked(option == shown);
      action->setData(name(option));
      connect(action, &QAction::triggered, this, [this, option] { sources_.filtering.filter->updateSort(option); });
    }
  }

  buttons_.clearAll->setVisible(!overflowControls && filter.hasActiveFilters());
  const QList<downloads::DownloadEntity> live =
      sources_.list.downloads ? sources_.list.downloads->state().downloads : QList<downloads::DownloadEntity>{};
  buttons_.pauseAll->setVisible(!overflowControls && DownloadManagerActionPolicy::shouldShowPauseAll(live));
  buttons_.resumeAll->setVisible(!overflowControls && DownloadManagerActionPolicy::shouldShowResumeAll(live));
  const bool batchShown = !overflowControls && !root && showsBatchActions(live);
  buttons_.batchActions->setVisible(batchShown);
  // While the button is hidden its menu and key are left as they were; they are compared again
  // when it next appears.
  if (batchShown) {
    const downloads::DownloadsState* rows = sources_.list.downloads ? &sources_.list.downloads->state() : nullptr;
    const QStringList entries = batchActionEntries(live, rows ? rows->waitingForSlotIds : QSet<qint64>{},
                                                   rows && !rows->fileMissingIds.isEmpty());
    QStringList batchKey = entries;
    // The labels join the key because the entry names do not change with the language; without
    // them the menu would keep its old texts.
    batchKey << toolbarText("home.clearCompleted") << toolbarText("home.clearFailed") << toolbarText("downloads.cleanMissing");
    if (batchKey != batchMenuKey_) {
      batchMenuKey_ = batchKey;
      QMenu* batchMenu = buttons_.batchActions->menu();
      batchMenu->clear();
      for (const QString& entry : entries) {
        // An entry whose host callback is missing is left out of the menu. The callback is tested
        // when the menu is built, and the entry is not part of the key's reason to rebuild if only
        // the callback changes.
        if (entry == QStringLiteral("clearCompleted") && sources_.host.clearCompleted) {
          connect(batchMenu->addAction(toolbarText("home.clearCompleted")), &QAction::triggered, this,
                  [this] { sources_.host.clearCompleted(region_); });
        } else if (entry == QStringLiteral("clearFailed") && sources_.host.clearFailed) {
          connect(batchMenu->addAction(toolbarText("home.clearFailed")), &QAction::triggered, this,
                  [this] { sources_.host.clearFailed(region_); });
        } else if (entry == QStringLiteral("cleanMissing")) {
          connect(batchMenu->addAction(toolbarText("downloads.cleanMissing")), &QAction::triggered, this,
                  [this] { static_cast<void>(cleanMissingDownloadsWithFeedback(list_->actionContext())); });
        }
      }
    }
  }
  buttons_.overflow->setVisible(overflowControls);
  if (overflowControls) {
    const QList<qint64> retryable = retryableIds(content_.selectableDownloads());
    const bool cleanMissing = sources_.list.downloads && !sources_.list.downloads->state().fileMissingIds.isEmpty();
    const QString retryLabel = retryable.isEmpty() ? QString()
                                                   : l10n::translate(QStringLiteral("downloads.retryFailedLoaded"),
                                                                     {{QStringLiteral("count"), QString::number(retryable.size())}});
    QStringList moreKey{toolbarText("downloads.refresh"), retryLabel,
                        cleanMissing ? toolbarText("downloads.cleanMissing") : QString()};
    // The label carries only the count, while the action below captures the ids. If failed items 4
    // and 7 become 4 and 9, the label still says 2, and without the ids in the key the menu would
    // go on retrying 7.
    for (qint64 id : retryable) moreKey.append(QString::number(id));
    if (moreKey != overflowMenuKey_) {
      overflowMenuKey_ = moreKey;
      QMenu* more = buttons_.overflow->menu();
      more->clear();
      std::shared_ptr<history::DownloadHistoryController> controller = sources_.history;
      // Captures its own shared pointer, so the controller lives at least as long as this action.
      // Without a paged history the entry is still listed and does nothing.
      connect(more->addAction(toolbarText("downloads.refresh")), &QAction::triggered, this, [controller] {
        if (controller) static_cast<void>(controller->refresh());
      });
      if (!retryable.isEmpty()) {
        connect(more->addAction(retryLabel), &QAction::triggered, this,
                [this, retryable] { static_cast<void>(retryDownloadsWithFeedback(list_->actionContext(), retryable)); });
      }
      if (cleanMissing) {
        connect(more->addAction(toolbarText("downloads.cleanMissing")), &QAction::triggered, this,
                [this] { static_cast<void>(cleanMissingDownloadsWithFeedback(list_->actionContext())); });
      }
    }
  }
  if (buttons_.viewModeMenu) buttons_.viewModeMenu->setVisible(overflowControls);
  // Comes out as "outside the playlist root" for brands with and without overflow controls alike.
  buttons_.selectVisible->setVisible(overflowControls || (!manager.overflowControls && !root));
  const QSet<qint64> selection = sources_.list.selection ? sources_.list.selection->value() : QSet<qint64>{};
  // Without a selection nothing visible is selected: the set of visible ids is not needed.
  const QSet<qint64> visible = selection.isEmpty() ? QSet<qint64>{} : content_.selectableIds();
  SelectVisibleState state;
  if (selection.isEmpty()) {
    // With no selection the box only needs to know whether there is anything to select, which
    // spares building the id set.
    state.disabled = content_.nothingSelectable();
  } else {
    state = selectVisibleState(selection, visible);
  }
  buttons_.selectVisible->setEnabled(!state.disabled);
  // Replaces the state the click gave the button, so the box shows what is really selected. The
  // glyph below adds the partial state, which a checked flag cannot express.
  buttons_.selectVisible->setChecked(state.allSelected);
  buttons_.selectVisible->setText(
      state.allSelected ? QStringLiteral("\u2611")
                        : (state.partiallySelected ? QStringLiteral("\u229F") : QStringLiteral("\u2610")));

  // While visible rows are selected the batch bar takes the controls' place.
  bool hasVisibleSelection = false;
  // The selection may hold ids that are not among the selectable rows, and those do not bring up
  // the bar: a selection of 3 and 8 with 8 and 9 visible shows it, a selection of 3 alone does
  // not.
  for (qint64 id : selection) {
    if (visible.contains(id)) {
      hasVisibleSelection = true;
      break;
    }
  }
  // Without a bar factory the answer is false, so the controls stay in place during a selection.
  // This must remain the last step, since it hides controls that the lines above have shown.
  placeBatchBar(hasVisibleSelection && sources_.parts.batchBar);
}

}  // namespace app::download_views::manager
