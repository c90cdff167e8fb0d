/*
 * Holds what the library screen shows and does, apart from its widgets: picks, pane switches, the
 * current node and the link to the disk. LibraryScreenState owns the shared picks_, panes_ and
 * deps_; LibraryNavigation, LibraryViewSwitches and LibraryRootSync work on them through a
 * reference back to it. User actions change that state, pass the query, page or node on to
 * LibraryProviders and end in the changed signal. LibraryRootSync::start restores the preferences,
 * then watches the root; folder activity is debounced into passes that LibraryPassGate runs one at
 * a time per library. Coroutines check a QPointer and disposed_ after waiting, because the screen
 * can go meanwhile.
 */
#include "features/library/ui/library_screen_state.h"

#include "features/library/ui/library_failure_reason.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/library/data/library_discovery_service.h"
#include "features/library/data/library_folder_deletion_service.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/data/library_root_service.h"
#include "features/library/domain/library_explorer_preferences.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/ui/library_failure_reason.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_service_providers.h"
#include "features/library/ui/library_workspace_text.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::library {

using core::appLogger;

namespace {

bool isAllFiles(const LibraryNodeSelection& node) {
  const auto* system = dynamic_cast<const LibrarySystemSelection*>(&node);
  return system && system->node == LibrarySystemNode::allFiles;
}

// Drops every pick and closes the inspector that showed one.
void clearPicks(LibraryItemPicks& picks, LibraryPaneSwitches& panes) {
  // The folder pick and the range anchor go too, so the next Shift-click has nothing to extend
  // from and picks its item alone.
  picks = LibraryItemPicks();
  panes.inspectorOpen = false;
}

}  // namespace

// The gate is a direct child of the providers and is made on first use. That gives every screen
// over one library the same gate, which lives as long as the library and not as long as the screen
// that made it.
LibraryPassGate& LibraryPassGate::of(LibraryProviders& providers) {
  auto* gate = providers.findChild<LibraryPassGate*>(QString(), Qt::FindDirectChildrenOnly);
  if (!gate) gate = new LibraryPassGate(&providers);
  return *gate;
}

// The helpers keep a reference to this object, and LibraryRootSync reads the debounce time from
// deps_ while it is built, so deps_ has to be set before them. Without providers nothing is
// connected and the getters fall back to empty lists and the all-files node.
LibraryScreenState::LibraryScreenState(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  panes_.expandedIds.insert(QLatin1String(kLibraryRootNodeId));
  rootSync_ = std::make_unique<LibraryRootSync>(*this);
  switches_ = std::make_unique<LibraryViewSwitches>(*this);
  navigation_ = std::make_unique<LibraryNavigation>(*this);
  if (deps_.providers) {
    LibraryListingProviders& listing = deps_.providers->listing();
    // The listing clamps the page itself; a clamp drops the selection with it.
    connect(&listing, &LibraryListingProviders::pageClamped, this, [this] { clearSelection(); });
    // Each of these ends in the same changed signal, which carries no details: a listener has to
    // read the state again to learn what is new.
    connect(&listing, &LibraryListingProviders::itemsChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::itemCountChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::collectionsChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::collectionCountsChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::directCountsChanged, this, &LibraryScreenState::changed);
    connect(deps_.providers, &LibraryProviders::viewStateChanged, this, &LibraryScreenState::changed);
  }
}

LibraryScreenState::~LibraryScreenState() { dispose(); }

// Runs once, whether called early or by the destructor. The flag is set before the timers and the
// watch are stopped, so a callback or coroutine that comes later finds disposed_ and leaves the
// state alone.
void LibraryScreenState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  switches_->cancelCollectionDragExpand();
  rootSync_->stopWatch();
}

// Callers dereference the result without a check, so the selection held by the providers must not
// be null.
LibraryNodeSelectionPtr LibraryScreenState::selection() const {
  return deps_.providers ? deps_.providers->viewState().selection : libraryAllFilesSelection();
}

// Empty both while nothing has been listed yet and after a failed listing; a caller that must tell
// these apart has to ask the listing itself.
QList<LibraryMediaItem> LibraryScreenState::loadedItems() const {
  if (!deps_.providers) return {};
  const LibraryItemsState& items = deps_.providers->listing().items();
  if (!items || items->isFailure()) return {};
  return items->dataOrNull().value_or(QList<LibraryMediaItem>());
}

QList<LibraryCollection> LibraryScreenState::collections() const {
  if (!deps_.providers) return {};
  const LibraryCollectionsState& list = deps_.providers->listing().collections();
  if (!list || list->isFailure()) return {};
  return list->dataOrNull().value_or(QList<LibraryCollection>());
}

// The pick is kept as an id and looked up in the loaded items each time, so it yields nothing once
// the item has left the listing, even though activeItemId is still set.
std::optional<LibraryMediaItem> LibraryScreenState::activeItem() const {
  if (!picks_.activeItemId) return std::nullopt;
  for (const LibraryMediaItem& item : loadedItems())
    if (item.id == *picks_.activeItemId) return item;
  return std::nullopt;
}

// Works out the layout from the screen width and the pane widths. With a wide layout of 1300, a
// tree of 260 and an inspector of 320, the content gets 1300 - 266 = 1034 and nothing is compact;
// once the inspector is shown inline it gets 1034 - 326 = 708, which makes both content and
// toolbar compact.
LibraryWorkspaceLayout LibraryScreenState::layoutFor(double width) const {
  LibraryWorkspaceLayout layout;
  layout.narrow = width < kNarrowBelow;
  layout.inlineInspectorFits =
      !layout.narrow && width >= panes_.treeWidth + panes_.inspectorWidth + kInlineInspectorSlack;
  // An open switch is not enough: the active item must still be loaded, otherwise the inspector
  // would take up width with nothing to show.
  layout.inlineInspectorShown = layout.inlineInspectorFits && panes_.inspectorOpen && activeItem().has_value();
  layout.contentWidth = width;
  if (!layout.narrow) layout.contentWidth -= panes_.treeWidth + 6;
  if (layout.inlineInspectorShown) layout.contentWidth -= panes_.inspectorWidth + 6;
  layout.compactContent = layout.contentWidth < 760;
  layout.compactToolbar = layout.contentWidth < 900;
  return layout;
}

// ---- selection ----

bool LibraryScreenState::selectDownload(const LibraryMediaItem& item, bool inlineInspectorFits, bool showDetails,
                                        Qt::KeyboardModifiers modifiers) {
  // Control and Meta both count as the toggle key. Together with Shift, the range is added to the
  // existing picks instead of replacing them.
  const bool toggle = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  const bool range = modifiers & Qt::ShiftModifier;
  // Returned to the caller, which has to open the details sheet itself; this method changes only
  // the state. Clicks that toggle or extend never ask for the sheet.
  const bool openSheet = showDetails && !inlineInspectorFits && !toggle && !range;

  // Picks everything between the anchor and the clicked item in list order, whichever comes first.
  // With items a to e and the anchor on b, Shift-click on d gives b, c, d; a further Shift-click
  // on a gives a, b. If either end is no longer loaded, the picks stay as they are.
  if (range && picks_.anchorItemId) {
    const QList<LibraryMediaItem> items = loadedItems();
    qsizetype anchorAt = -1;
    qsizetype clickedAt = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (items[i].id == *picks_.anchorItemId) anchorAt = i;
      if (items[i].id == item.id) clickedAt = i;
    }
    if (anchorAt >= 0 && clickedAt >= 0) {
      if (!toggle) {
        picks_.selectedIds.clear();
        picks_.selectedSet.clear();
      }
      for (qsizetype i = std::min(anchorAt, clickedAt); i <= std::max(anchorAt, clickedAt); ++i) {
        // selectedIds keeps the order and selectedSet answers lookups; both must hold the same
        // ids. The check keeps an id that was already picked from entering the list twice.
        if (picks_.selectedSet.contains(items[i].id)) continue;
        picks_.selectedSet.insert(items[i].id);
        picks_.selectedIds.append(items[i].id);
      }
    }
  } else if (toggle) {
    // The set's remove tells whether the item was picked, so one call both decides the direction
    // of the toggle and does half of the work.
    if (picks_.selectedSet.remove(item.id)) {
      picks_.selectedIds.removeAll(item.id);
    } else {
      picks_.selectedSet.insert(item.id);
      picks_.selectedIds.append(item.id);
    }
  } else {
    picks_.selectedFolderId.reset();
    picks_.selectedIds = QStringList{item.id};
    picks_.selectedSet = QSet<QString>{item.id};
  }
  // A range click leaves the anchor in place, so that several Shift-clicks in a row all measure
  // from the same item.
  if (!range) picks_.anchorItemId = item.id;
  // Toggling an item off leaves no active item, even when others stay picked.
  picks_.activeItemId = picks_.selectedSet.contains(item.id) ? std::optional<QString>(item.id) : std::nullopt;
  const bool single = picks_.selectedIds.size() == 1 && picks_.activeItemId.has_value();
  // Details belong to exactly one picked item: Control-clicking a second one makes the count 2 and
  // closes the inspector. With a single pick, showDetails opens it only where it fits inline and
  // the click was no toggle; without showDetails it stays as it was.
  panes_.inspectorOpen = single && (showDetails ? (!toggle && inlineInspectorFits) : panes_.inspectorOpen);
  Q_EMIT changed();
  return openSheet;
}

// clearPicks replaces the whole pick state, so the folder id has to be set after it. Folder and
// item picks therefore do not mix here.
void LibraryScreenState::selectFolder(const QString& collectionId) {
  clearPicks(picks_, panes_);
  picks_.selectedFolderId = collectionId;
  Q_EMIT changed();
}

// An empty list changes nothing, so earlier picks survive it. Otherwise the first item becomes
// both active and the anchor, and a following Shift-click extends from the top of the list.
void LibraryScreenState::selectAllDownloads(const QList<LibraryMediaItem>& items) {
  if (items.isEmpty()) return;
  picks_.selectedFolderId.reset();
  picks_.selectedIds.clear();
  picks_.selectedSet.clear();
  for (const LibraryMediaItem& item : items) {
    if (picks_.selectedSet.contains(item.id)) continue;
    picks_.selectedSet.insert(item.id);
    picks_.selectedIds.append(item.id);
  }
  picks_.activeItemId = items.first().id;
  picks_.anchorItemId = items.first().id;
  panes_.inspectorOpen = false;
  Q_EMIT changed();
}

void LibraryScreenState::clearSelection() {
  // Leaves without a signal when there is nothing to drop, which spares listeners a needless
  // update when this is called repeatedly.
  if (!picks_.selectedFolderId && picks_.selectedIds.isEmpty() && !picks_.activeItemId) return;
  clearPicks(picks_, panes_);
  Q_EMIT changed();
}

// Picks the item alone and opens the inline inspector, or in compact layouts leaves it closed and
// returns true so that the caller shows the sheet.
bool LibraryScreenState::revealDownloadDetails(const LibraryMediaItem& item, bool compact) {
  picks_.selectedFolderId.reset();
  picks_.selectedIds = QStringList{item.id};
  picks_.selectedSet = QSet<QString>{item.id};
  picks_.activeItemId = item.id;
  picks_.anchorItemId = item.id;
  panes_.inspectorOpen = !compact;
  Q_EMIT changed();
  return compact;
}

// ---- navigation ----

LibraryNavigation::LibraryNavigation(LibraryScreenState& state) : state_(state) {}

bool LibraryNavigation::canGoUp() const { return !isAllFiles(*state_.selection()); }

// Goes to a node and remembers the one left behind. Choosing the current node again adds no
// history entry, so Back never leads to the place already shown. Page and picks are reset because
// they belonged to the previous node's list.
void LibraryNavigation::selectNode(const LibraryNodeSelectionPtr& node, bool closePane) {
  if (!state_.deps_.providers || !node) return;
  const LibraryNodeSelectionPtr current = state_.selection();
  if (!_sameLibrarySelection(*current, *node)) backHistory_.append(current);
  state_.deps_.providers->setSelectedNode(node);
  state_.deps_.providers->setPage(0);
  clearPicks(state_.picks_, state_.panes_);
  if (closePane) state_.panes_.compactPaneOpen = false;
  // Only collections are remembered for the next start, not system nodes. The store and the id are
  // passed as parameters because a coroutine copies those into its frame, while captures would die
  // with the temporary lambda at the first suspension. The save's result is dropped, so a failed
  // write goes unnoticed here.
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(node.get());
      chosen && state_.deps_.preferences)
    core::runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> store, QString id) -> QCoro::Task<void> {
          (void)co_await saveLibraryLastCollection(*store, std::move(id));
        }(state_.deps_.preferences, chosen->collectionId),
        QStringLiteral("[Library]"));
  Q_EMIT state_.changed();
}

// Used for going back. Recording the node being left, as selectNode does, would make Back swing
// between two nodes. After A, B, C the history is A, B; going back shows B and leaves A. It also
// does not store the collection as the last one.
void LibraryNavigation::navigateWithoutHistory(const LibraryNodeSelectionPtr& node) {
  if (!state_.deps_.providers || !node) return;
  state_.deps_.providers->setSelectedNode(node);
  state_.deps_.providers->setPage(0);
  clearPicks(state_.picks_, state_.panes_);
  state_.panes_.compactPaneOpen = false;
  Q_EMIT state_.changed();
}

void LibraryNavigation::goBack() {
  if (backHistory_.isEmpty()) return;
  navigateWithoutHistory(backHistory_.takeLast());
}

// Goes to the parent collection, or to all files when there is no parent or the collection is not
// in the loaded list. The move goes through selectNode, so Back returns to the child.
void LibraryNavigation::goUp() {
  const LibraryNodeSelectionPtr current = state_.selection();
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(current.get())) {
    for (const LibraryCollection& c : state_.collections()) {
      if (c.id != chosen->collectionId) continue;
      if (c.parentId) {
        selectNode(std::make_shared<LibraryCollectionSelection>(*c.parentId), false);
        return;
      }
      break;
    }
    selectNode(libraryAllFilesSelection(), false);
    return;
  }
  if (!isAllFiles(*current)) selectNode(libraryAllFilesSelection(), false);
}

// ---- panes ----

LibraryViewSwitches::LibraryViewSwitches(LibraryScreenState& state) : state_(state) {
  // One timer serves the whole tree, since only one node at a time can be the drag's target. The
  // target is cleared when it fires, so the same expansion is not applied twice.
  drag_.timer = new QTimer(&state_);
  drag_.timer->setSingleShot(true);
  drag_.timer->setInterval(LibraryScreenState::kDragExpandMs);
  QObject::connect(drag_.timer, &QTimer::timeout, &state_, [this] {
    if (!drag_.target) return;
    state_.panes_.expandedIds.insert(*drag_.target);
    drag_.target.reset();
    Q_EMIT state_.changed();
  });
}

void LibraryViewSwitches::toggleCollectionExpanded(const QString& id) {
  if (!state_.panes_.expandedIds.remove(id)) state_.panes_.expandedIds.insert(id);
  Q_EMIT state_.changed();
}

// Clamps the result and not the step: a tree of 400 dragged by 50 stops at 420. The width is only
// held in memory until persistPaneWidths is called, so a drag does not write to the store at every
// move.
void LibraryViewSwitches::resizeTree(double dx) {
  state_.panes_.treeWidth = std::clamp(state_.panes_.treeWidth + dx, 220.0, 420.0);
  Q_EMIT state_.changed();
}

// With a width of 300, a dx of -40 gives 340, and the result stays between 280 and 480.
void LibraryViewSwitches::resizeInspector(double dx) {
  // Its divider sits at the inspector's start edge: dragging towards the start widens it.
  state_.panes_.inspectorWidth = std::clamp(state_.panes_.inspectorWidth - dx, 280.0, 480.0);
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::persistPaneWidths() {
  if (!state_.deps_.preferences) return;
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> store, double tree, double inspector) -> QCoro::Task<void> {
        (void)co_await saveLibraryPaneWidths(*store, tree, inspector);
      }(state_.deps_.preferences, state_.panes_.treeWidth, state_.panes_.inspectorWidth),
      QStringLiteral("[Library]"));
}

// Applies the stored view, widths and sort, then returns to the last collection if it still
// exists. Setting the fields and the sort directly, not through toggleView or sortChanged, avoids
// writing the values just read back to the store.
QCoro::Task<void> LibraryViewSwitches::restoreExplorerPreferences() {
  if (!state_.deps_.preferences || !state_.deps_.providers) co_return;
  const LibraryExplorerPreferences stored = readLibraryExplorerPreferences(*state_.deps_.preferences);
  QPointer<LibraryScreenState> self(&state_);
  const core::Result<QList<LibraryCollection>> listed = co_await state_.deps_.providers->repository().getCollections();
  // The state may have been destroyed or disposed during the listing, so nothing of it may be
  // touched before this check. The stored values were read before the wait and are local copies.
  if (!self || state_.disposed_) co_return;
  state_.panes_.gridView = stored.gridView;
  state_.panes_.treeWidth = stored.treeWidth;
  state_.panes_.inspectorWidth = stored.inspectorWidth;
  state_.deps_.providers->setSort(stored.sort);
  Q_EMIT state_.changed();
  if (!stored.lastCollectionId) co_return;
  // A failed listing counts as an empty one: the preferences above still apply, but the last
  // collection is not opened.
  const QList<LibraryCollection> known = listed.dataOrNull().value_or(QList<LibraryCollection>());
  const bool exists = std::any_of(known.begin(), known.end(),
                                  [&](const LibraryCollection& c) { return c.id == *stored.lastCollectionId; });
  if (exists)
    state_.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(*stored.lastCollectionId), false);
}

// ---- toolbar switches ----

void LibraryViewSwitches::closeInspector() {
  state_.panes_.inspectorOpen = false;
  Q_EMIT state_.changed();
}

// Unlike closeInspector, it does nothing after dispose, so a sheet that closes late no longer
// signals a change.
void LibraryViewSwitches::compactInspectorClosed() {
  if (state_.disposed_) return;
  state_.panes_.inspectorOpen = false;
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::toggleCollections() {
  state_.panes_.compactPaneOpen = !state_.panes_.compactPaneOpen;
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::closeCompactPane() {
  if (!state_.panes_.compactPaneOpen) return;
  state_.panes_.compactPaneOpen = false;
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::toggleView() {
  state_.panes_.gridView = !state_.panes_.gridView;
  if (state_.deps_.preferences)
    core::runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> store, bool grid) -> QCoro::Task<void> {
          (void)co_await saveLibraryViewMode(*store, grid);
        }(state_.deps_.preferences, state_.panes_.gridView),
        QStringLiteral("[Library]"));
  Q_EMIT state_.changed();
}

// Closing the search also drops its text, so no hidden query keeps filtering the list. Opening it
// goes back to the first page and clears the picks as well.
void LibraryViewSwitches::toggleSearch() {
  state_.panes_.searchOpen = !state_.panes_.searchOpen;
  if (!state_.panes_.searchOpen) {
    state_.panes_.searchText.clear();
    if (state_.deps_.providers) state_.deps_.providers->setSearch(QString());
  }
  if (state_.deps_.providers) state_.deps_.providers->setPage(0);
  clearPicks(state_.picks_, state_.panes_);
  Q_EMIT state_.changed();
}

// The page index and the picks belong to the old result list, so both are reset with every new
// text; otherwise a shorter result could be shown from a page it does not have.
void LibraryViewSwitches::searchChanged(const QString& text) {
  state_.panes_.searchText = text;
  clearPicks(state_.picks_, state_.panes_);
  if (state_.deps_.providers) {
    state_.deps_.providers->setPage(0);
    state_.deps_.providers->setSearch(text);
  }
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::searchScopeChanged(LibrarySearchScope scope) {
  clearPicks(state_.picks_, state_.panes_);
  if (state_.deps_.providers) {
    state_.deps_.providers->setPage(0);
    state_.deps_.providers->setSearchScope(scope);
  }
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::mediaFilterChanged(LibraryMediaFilter filter) {
  clearPicks(state_.picks_, state_.panes_);
  if (state_.deps_.providers) {
    state_.deps_.providers->setPage(0);
    state_.deps_.providers->setMediaFilter(filter);
  }
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::sortChanged(LibrarySort sort) {
  clearPicks(state_.picks_, state_.panes_);
  if (state_.deps_.providers) {
    state_.deps_.providers->setPage(0);
    state_.deps_.providers->setSort(sort);
  }
  // The providers take the sort at once; storing it runs detached and neither delays the new order
  // nor undoes it if the write fails.
  if (state_.deps_.preferences)
    core::runDetached(
        [](std::shared_ptr<preferences::PreferenceStore> store, LibrarySort chosen) -> QCoro::Task<void> {
          (void)co_await saveLibrarySort(*store, chosen);
        }(state_.deps_.preferences, sort),
        QStringLiteral("[Library]"));
  Q_EMIT state_.changed();
}

// Only the lower end is limited here. A page beyond the last one is clamped by the listing, whose
// pageClamped signal then clears the selection.
void LibraryViewSwitches::pageChanged(int page) {
  clearPicks(state_.picks_, state_.panes_);
  if (state_.deps_.providers) state_.deps_.providers->setPage(std::max(0, page));
  Q_EMIT state_.changed();
}

// Empties the query but leaves the search open, where toggleSearch would close it.
void LibraryViewSwitches::clearSearch() {
  state_.panes_.searchText.clear();
  if (state_.deps_.providers) {
    state_.deps_.providers->setSearch(QString());
    state_.deps_.providers->setPage(0);
  }
  Q_EMIT state_.changed();
}

void LibraryViewSwitches::folderFilterChanged(const QString& text) {
  state_.panes_.folderFilterText = text;
  if (state_.deps_.providers) state_.deps_.providers->setFolderSearch(text);
  Q_EMIT state_.changed();
}

// ---- drags over the tree ----

void LibraryViewSwitches::scheduleCollectionDragExpand(const QString& id) {
  if (state_.panes_.expandedIds.contains(id)) return;
  // Drag moves report the same node again and again; restarting the timer each time would keep the
  // node from ever expanding while the pointer moves. Another node replaces the target and starts
  // the full delay anew.
  if (drag_.target == id && drag_.timer->isActive()) return;
  drag_.target = id;
  drag_.timer->start();
}

void LibraryViewSwitches::cancelCollectionDragExpand() {
  drag_.timer->stop();
  drag_.target.reset();
}

// ---- the disk ----

LibraryRootSync::LibraryRootSync(LibraryScreenState& state) : state_(state) {
  // Every activity signal restarts this single-shot timer, so a burst of file changes ends in one
  // pass after the folder has been quiet for debounceMs.
  disk_.debounce = new QTimer(this);
  disk_.debounce->setSingleShot(true);
  disk_.debounce->setInterval(state_.deps_.debounceMs);
  connect(disk_.debounce, &QTimer::timeout, this, [this] {
    if (state_.disposed_) return;
    // The QPointer goes in as a parameter so that it lives in the coroutine's frame, and it is
    // tested before use because this object may be gone by the time the body runs.
    core::runDetached(
        [](QPointer<LibraryRootSync> self) -> QCoro::Task<void> {
          if (self) (void)co_await self->reconcileLibrary(false);
        }(this),
        QStringLiteral("[Library]"));
  });
}

LibraryRootSync::~LibraryRootSync() = default;

// Call it once, as every call connects the two signals again. They are connected before the first
// wait, so a root that changes while the preferences load is not missed; the generation in
// watchLibraryRoot settles which of the overlapping calls wins.
QCoro::Task<void> LibraryRootSync::start() {
  if (!state_.deps_.providers || state_.disposed_) co_return;
  QPointer<LibraryRootSync> self(this);
  connect(state_.deps_.providers, &LibraryProviders::libraryRootChangedSignal, this, [this] {
    const QString root = state_.deps_.providers->libraryRoot();
    if (root == disk_.watchedRoot || state_.disposed_) return;
    core::runDetached(watchLibraryRoot(root), QStringLiteral("[Library]"));
  });
  // A root confirmed while this screen is open (often the folder it already shows, the first
  // time the library is used) is watched from now on.
  connect(state_.deps_.providers, &LibraryProviders::libraryRootConfirmed, this, [this] {
    const QString root = state_.deps_.providers->libraryRoot();
    if (state_.disposed_ || (root == disk_.watchedRoot && disk_.watch)) return;
    core::runDetached(watchLibraryRoot(root), QStringLiteral("[Library]"));
  });
  co_await state_.switches_->restoreExplorerPreferences();
  if (!self || state_.disposed_) co_return;
  co_await watchLibraryRoot(state_.deps_.providers->libraryRoot());
}

void LibraryRootSync::stopWatch() {
  disk_.debounce->stop();
  disk_.watch.reset();
}

// Not having a watch is no error: without a factory, or when the start fails, the library stays
// usable and is brought up to date by the passes that are asked for. The watch is stored only once
// it has started and is connected, so disk_.watch never holds one that failed to start.
void LibraryRootSync::startWatch(const QString& root) {
  if (!state_.deps_.createWatch) return;
  std::unique_ptr<LibraryFolderWatch> watch = state_.deps_.createWatch();
  if (!watch) return;
  const core::Result<void> started = watch->start(root);
  if (started.isFailure()) {
    appLogger.warning(QStringLiteral("Library filesystem watcher unavailable: ") +
                      started.exceptionOrNull()->toString());
    return;
  }
  connect(watch.get(), &LibraryFolderWatch::activity, this, [this] {
    if (!state_.disposed_) disk_.debounce->start();
  });
  connect(watch.get(), &LibraryFolderWatch::failed, this, [this](const QString& error) {
    appLogger.warning(QStringLiteral("Library filesystem watcher unavailable: ") + error);
    // Deleted later: the signal comes from inside the watch.
    if (disk_.watch) disk_.watch.release()->deleteLater();
  });
  disk_.watch = std::move(watch);
}

// Moves the watch to a root: the old watch stops first, then the root must be confirmed and exist,
// then a pass runs, and only after it does the new watch start. A root that is not confirmed is
// left unread and unwatched; a missing folder marks the storage as offline.
QCoro::Task<void> LibraryRootSync::watchLibraryRoot(QString root) {
  if (!state_.deps_.providers || state_.disposed_) co_return;
  stopWatch();
  disk_.watchedRoot = root;
  // Marks this call as the latest. If root A took number 4 and a change to root B took 5, the call
  // for A finds 4 against 5 when it resumes and stops before it can start a watch that would
  // replace B's.
  const quint64 generation = ++disk_.generation;
  QPointer<LibraryRootSync> self(this);
  const std::shared_ptr<const void> held = state_.deps_.providers->holdServices();
  const core::Result<bool> confirmed = co_await state_.deps_.providers->rootService().isConfirmed(root);
  if (!self || state_.disposed_ || generation != disk_.generation) co_return;
  if (!confirmed.dataOrNull().value_or(false)) co_return;
  if (!QFileInfo(root).isDir()) {
    state_.deps_.providers->setStorageOffline(true);
    Q_EMIT state_.changed();
    co_return;
  }
  (void)co_await reconcileLibrary(false);
  // Asked again because the pass can take long and the root may have changed meanwhile. The pass's
  // own result is not looked at, so the watch starts even after a failed pass.
  if (!self || state_.disposed_ || generation != disk_.generation) co_return;
  startWatch(root);
}

// Runs a single pass: first it completes a folder deletion that was left pending, then it compares
// the root with the library. A failed recovery ends the pass before discovery reads the folders.
// Call it only through reconcileLibrary, which holds the gate.
QCoro::Task<core::Result<LibraryDiscoveryReport>> LibraryRootSync::onePass() {
  using Report = core::Result<LibraryDiscoveryReport>;
  QPointer<LibraryRootSync> self(this);
  LibraryProviders* providers = state_.deps_.providers;
  // The pass runs on inside the services when the screen and its library go meanwhile.
  const std::shared_ptr<const void> held = providers->holdServices();
  const core::Result<bool> recovered = co_await providers->services().folderDeletion().recoverPendingDelete();
  if (!self) co_return Report::failure(core::PlainException(QStringLiteral("screen closed")));
  if (recovered.isFailure()) co_return Report::failure(recovered.exceptionOrNull());
  Report report = co_await providers->services().discovery().reconcile(providers->libraryRoot());
  if (!self) co_return report;
  ++disk_.passesRun;
  if (report.isFailure()) co_return report;
  const LibraryDiscoveryReport value = *report.dataOrNull();
  providers->setStorageOffline(value.storageOffline);
  // Downloads are checked again only while the storage is there; offline, their files could not be
  // found anyway.
  if (!value.storageOffline && state_.deps_.revalidateDownloads) {
    co_await state_.deps_.revalidateDownloads();
    if (!self) co_return report;
  }
  // If the pass forgot the collection being shown, the screen moves to all files, so it does not
  // stay on a node that no longer exists.
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(state_.selection().get());
      chosen && value.forgottenCollectionIds.contains(chosen->collectionId))
    state_.navigation().selectNode(libraryAllFilesSelection(), false);
  Q_EMIT state_.changed();
  co_return report;
}

// Runs passes, or joins the run in progress, and returns what the run found. With notify the
// outcome is told even if nothing changed; without it only a failure is reported, by the caller
// that ran the passes.
QCoro::Task<core::Result<LibraryDiscoveryReport>> LibraryRootSync::reconcileLibrary(bool notify) {
  using Report = core::Result<LibraryDiscoveryReport>;
  if (!state_.deps_.providers) co_return Report::failure(core::PlainException(QStringLiteral("no library")));
  QPointer<LibraryRootSync> self(this);
  // One gate per library, shared by every screen over it: two passes at once would each record a
  // file they both found new.
  QPointer<LibraryPassGate> gate(&LibraryPassGate::of(*state_.deps_.providers));
  const bool waited = gate->running;
  if (gate->running) {
    // The running pass may already be beyond the folder that changed, so the waiting caller asks
    // for one more. Several waiters share that extra pass, since the flag is no counter.
    gate->queued = true;
    co_await qCoro(gate.data(), &LibraryPassGate::finished);
    if (!self || !gate) co_return Report::failure(core::PlainException(QStringLiteral("screen closed")));
    disk_.lastPass = gate->last;
  } else {
    gate->running = true;
    // What the passes of this run found together; a failure ends the run.
    std::optional<LibraryDiscoveryReport> found;
    Report result = Report::failure(core::PlainException(QStringLiteral("no pass")));
    do {
      // Cleared before the pass and not after it, so a request that arrives during the pass is
      // still seen by the loop condition.
      gate->queued = false;
      result = co_await onePass();
      if (!self || !gate || result.isFailure()) break;
      const LibraryDiscoveryReport pass = *result.dataOrNull();
      if (!found) {
        found = pass;
      } else {
        // Counts add up while the offline state is that of the latest pass. If the first pass
        // imports 3 files and the queued one 2, everyone who waited hears of 5.
        found->createdCollections += pass.createdCollections;
        found->importedFiles += pass.importedFiles;
        found->storageOffline = pass.storageOffline;
        found->forgottenCollectionIds.unite(pass.forgottenCollectionIds);
      }
    } while (gate->queued && !state_.disposed_);
    auto last = std::make_shared<Report>(result.isFailure() || !found ? result : Report::success(*found));
    // Whoever waits is let go even when this screen went meanwhile.
    if (gate) {
      // The order matters: waiters read last as soon as finished is emitted, and running must be
      // false by then so that one of them can start a new run instead of waiting for a signal that
      // has already passed.
      gate->last = last;
      gate->running = false;
      Q_EMIT gate->finished();
    }
    if (!self) co_return *last;
    disk_.lastPass = last;
    Q_EMIT state_.passFinished();
  }
  const Report result =
      disk_.lastPass ? *disk_.lastPass : Report::failure(core::PlainException(QStringLiteral("no pass")));
  if (result.isFailure()) {
    // Told once: by the caller that ran the passes, or by the one that asked to hear.
    if (!waited || notify)
      state_.showFailure(QStringLiteral("reconcile"), result.exceptionOrNull(), _lx("refreshFailed"));
    co_return result;
  }
  if (notify) {
    const LibraryDiscoveryReport report = *result.dataOrNull();
    if (report.storageOffline) {
      Q_EMIT state_.notice(LibraryScreenState::Notice::info, _lx("storageOfflineShort"));
    } else {
      const int n = report.createdCollections + report.importedFiles;
      Q_EMIT state_.notice(LibraryScreenState::Notice::info, n > 0 ? _lxp("newItemsAdded", n) : _lx("libraryUpToDate"));
    }
  }
  co_return result;
}

bool LibraryRootSync::passRunning() const {
  return state_.deps_.providers && LibraryPassGate::of(*state_.deps_.providers).running;
}

// Does nothing while another operation is busy. The operation's result is dropped because
// reconcileLibrary has already told the user how it went; afterwards the recovery information is
// asked for afresh.
QCoro::Task<void> LibraryRootSync::refreshLibrary() {
  if (state_.panes_.busy || !state_.deps_.providers) co_return;
  QPointer<LibraryRootSync> self(this);
  (void)co_await state_.runLibraryOperation([this]() -> QCoro::Task<core::Result<void>> {
    const core::Result<LibraryDiscoveryReport> report = co_await reconcileLibrary(true);
    if (report.isFailure()) co_return core::Result<void>::failure(report.exceptionOrNull());
    co_return core::Result<void>::success();
  });
  if (!self || state_.disposed_) co_return;
  state_.deps_.providers->invalidateRecovery();
}

// To be awaited before writing to the root. It is false while busy, without a notice, and false
// with a notice when the storage is offline; otherwise the confirmation callback decides, and
// without one the root counts as confirmed.
QCoro::Task<bool> LibraryScreenState::ensureWritableLibraryRoot() {
  if (panes_.busy) co_return false;
  if (deps_.providers && deps_.providers->viewState().storageOffline) {
    Q_EMIT notice(Notice::error, _lx("storageOfflineBody"));
    co_return false;
  }
  if (!deps_.ensureRootConfirmed) co_return true;
  co_return co_await deps_.ensureRootConfirmed();
}

// Keeps busy set while the operation runs. It does not test busy itself, so callers do that first.
// The operation is taken by value, which keeps its captures alive in this frame across the wait,
// and its result is returned even if the state is gone by then.
QCoro::Task<core::Result<void>> LibraryScreenState::runLibraryOperation(
    std::function<QCoro::Task<core::Result<void>>()> operation) {
  QPointer<LibraryScreenState> self(this);
  panes_.busy = true;
  Q_EMIT changed();
  core::Result<void> result = co_await operation();
  if (self) {
    panes_.busy = false;
    Q_EMIT changed();
  }
  co_return result;
}

// The raw error goes to the log only; the user sees the message.
void LibraryScreenState::showFailure(const QString& operation, const QString& error, const QString& message) {
  appLogger.warning(QStringLiteral("Library ") + operation + QStringLiteral(" failed"), error);
  Q_EMIT notice(Notice::error, message);
}

void LibraryScreenState::showFailure(const QString& operation, const core::ExceptionPtr& error,
                                     const QString& message) {
  appLogger.warning(QStringLiteral("Library ") + operation + QStringLiteral(" failed"),
                    error ? error->toString() : QString());
  // A second line with the reason is added only for failures that libraryKnownFailureReason
  // recognises. A null error is allowed and gives the plain message with an empty log detail.
  const std::optional<QString> reason = error ? libraryKnownFailureReason(*error) : std::nullopt;
  Q_EMIT notice(Notice::error,
                reason ? message + QLatin1Char('\n') + _lx("failureReason", {{QStringLiteral("reason"), *reason}})
                       : message);
}

}  // namespace app::library
