#include "features/library/ui/library_screen_state.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/library/data/library_discovery_service.h"
#include "features/library/data/library_folder_deletion_service.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/data/library_root_service.h"
#include "features/library/domain/library_explorer_preferences.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/domain/library_repository.h"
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

}  // namespace

LibraryPassGate& LibraryPassGate::of(LibraryProviders& providers) {
  auto* gate = providers.findChild<LibraryPassGate*>(QString(), Qt::FindDirectChildrenOnly);
  if (!gate) gate = new LibraryPassGate(&providers);
  return *gate;
}

LibraryScreenState::LibraryScreenState(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  expandedIds_.insert(QLatin1String(kLibraryRootNodeId));
  debounce_ = new QTimer(this);
  debounce_->setSingleShot(true);
  debounce_->setInterval(deps_.debounceMs);
  connect(debounce_, &QTimer::timeout, this, [this] {
    if (disposed_) return;
    core::runDetached(
        [](QPointer<LibraryScreenState> self) -> QCoro::Task<void> {
          if (self) (void)co_await self->reconcileLibrary(false);
        }(this),
        QStringLiteral("[Library]"));
  });
  dragExpandTimer_ = new QTimer(this);
  dragExpandTimer_->setSingleShot(true);
  dragExpandTimer_->setInterval(kDragExpandMs);
  connect(dragExpandTimer_, &QTimer::timeout, this, [this] {
    if (!dragExpandTarget_) return;
    expandedIds_.insert(*dragExpandTarget_);
    dragExpandTarget_.reset();
    Q_EMIT changed();
  });
  if (deps_.providers) {
    LibraryListingProviders& listing = deps_.providers->listing();
    // The listing clamps the page itself; a clamp drops the selection with it.
    connect(&listing, &LibraryListingProviders::pageClamped, this, [this] { clearSelection(); });
    connect(&listing, &LibraryListingProviders::itemsChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::itemCountChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::collectionsChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::collectionCountsChanged, this, &LibraryScreenState::changed);
    connect(&listing, &LibraryListingProviders::directCountsChanged, this, &LibraryScreenState::changed);
    connect(deps_.providers, &LibraryProviders::viewStateChanged, this, &LibraryScreenState::changed);
  }
}

LibraryScreenState::~LibraryScreenState() { dispose(); }

void LibraryScreenState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  debounce_->stop();
  dragExpandTimer_->stop();
  stopWatch();
}

LibraryNodeSelectionPtr LibraryScreenState::selection() const {
  return deps_.providers ? deps_.providers->viewState().selection : libraryAllFilesSelection();
}

bool LibraryScreenState::canGoUp() const { return !isAllFiles(*selection()); }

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

std::optional<LibraryMediaItem> LibraryScreenState::activeItem() const {
  if (!activeItemId_) return std::nullopt;
  for (const LibraryMediaItem& item : loadedItems())
    if (item.id == *activeItemId_) return item;
  return std::nullopt;
}

LibraryWorkspaceLayout LibraryScreenState::layoutFor(double width) const {
  LibraryWorkspaceLayout layout;
  layout.narrow = width < kNarrowBelow;
  layout.inlineInspectorFits = !layout.narrow && width >= treeWidth_ + inspectorWidth_ + kInlineInspectorSlack;
  layout.inlineInspectorShown = layout.inlineInspectorFits && inspectorOpen_ && activeItem().has_value();
  layout.contentWidth = width;
  if (!layout.narrow) layout.contentWidth -= treeWidth_ + 6;
  if (layout.inlineInspectorShown) layout.contentWidth -= inspectorWidth_ + 6;
  layout.compactContent = layout.contentWidth < 760;
  layout.compactToolbar = layout.contentWidth < 900;
  return layout;
}

// ---- navigation ----

void LibraryScreenState::clearSelectionFields() {
  selectedFolderId_.reset();
  activeItemId_.reset();
  anchorItemId_.reset();
  selectedIds_.clear();
  selectedSet_.clear();
  inspectorOpen_ = false;
}

void LibraryScreenState::selectNode(const LibraryNodeSelectionPtr& node, bool closePane) {
  if (!deps_.providers || !node) return;
  const LibraryNodeSelectionPtr current = selection();
  if (!_sameLibrarySelection(*current, *node)) backHistory_.append(current);
  deps_.providers->setSelectedNode(node);
  deps_.providers->setPage(0);
  clearSelectionFields();
  if (closePane) compactPaneOpen_ = false;
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(node.get()); chosen && deps_.preferences)
    core::runDetached(
        [](std::shared_ptr<settings::PreferenceStore> store, QString id) -> QCoro::Task<void> {
          (void)co_await saveLibraryLastCollection(*store, std::move(id));
        }(deps_.preferences, chosen->collectionId),
        QStringLiteral("[Library]"));
  Q_EMIT changed();
}

void LibraryScreenState::navigateWithoutHistory(const LibraryNodeSelectionPtr& node) {
  if (!deps_.providers || !node) return;
  deps_.providers->setSelectedNode(node);
  deps_.providers->setPage(0);
  clearSelectionFields();
  compactPaneOpen_ = false;
  Q_EMIT changed();
}

void LibraryScreenState::goBack() {
  if (backHistory_.isEmpty()) return;
  navigateWithoutHistory(backHistory_.takeLast());
}

void LibraryScreenState::goUp() {
  const LibraryNodeSelectionPtr current = selection();
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(current.get())) {
    for (const LibraryCollection& c : collections()) {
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

// ---- selection ----

bool LibraryScreenState::selectDownload(const LibraryMediaItem& item, bool inlineInspectorFits, bool showDetails,
                                        Qt::KeyboardModifiers modifiers) {
  const bool toggle = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  const bool range = modifiers & Qt::ShiftModifier;
  const bool openSheet = showDetails && !inlineInspectorFits && !toggle && !range;

  if (range && anchorItemId_) {
    const QList<LibraryMediaItem> items = loadedItems();
    qsizetype anchorAt = -1;
    qsizetype clickedAt = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (items[i].id == *anchorItemId_) anchorAt = i;
      if (items[i].id == item.id) clickedAt = i;
    }
    if (anchorAt >= 0 && clickedAt >= 0) {
      if (!toggle) {
        selectedIds_.clear();
        selectedSet_.clear();
      }
      for (qsizetype i = std::min(anchorAt, clickedAt); i <= std::max(anchorAt, clickedAt); ++i) {
        if (selectedSet_.contains(items[i].id)) continue;
        selectedSet_.insert(items[i].id);
        selectedIds_.append(items[i].id);
      }
    }
  } else if (toggle) {
    if (selectedSet_.remove(item.id)) {
      selectedIds_.removeAll(item.id);
    } else {
      selectedSet_.insert(item.id);
      selectedIds_.append(item.id);
    }
  } else {
    selectedFolderId_.reset();
    selectedIds_ = QStringList{item.id};
    selectedSet_ = QSet<QString>{item.id};
  }
  if (!range) anchorItemId_ = item.id;
  activeItemId_ = selectedSet_.contains(item.id) ? std::optional<QString>(item.id) : std::nullopt;
  const bool single = selectedIds_.size() == 1 && activeItemId_.has_value();
  inspectorOpen_ = single && (showDetails ? (!toggle && inlineInspectorFits) : inspectorOpen_);
  Q_EMIT changed();
  return openSheet;
}

void LibraryScreenState::selectFolder(const QString& collectionId) {
  clearSelectionFields();
  selectedFolderId_ = collectionId;
  Q_EMIT changed();
}

void LibraryScreenState::selectAllDownloads(const QList<LibraryMediaItem>& items) {
  if (items.isEmpty()) return;
  selectedFolderId_.reset();
  selectedIds_.clear();
  selectedSet_.clear();
  for (const LibraryMediaItem& item : items) {
    if (selectedSet_.contains(item.id)) continue;
    selectedSet_.insert(item.id);
    selectedIds_.append(item.id);
  }
  activeItemId_ = items.first().id;
  anchorItemId_ = items.first().id;
  inspectorOpen_ = false;
  Q_EMIT changed();
}

void LibraryScreenState::clearSelection() {
  if (!selectedFolderId_ && selectedIds_.isEmpty() && !activeItemId_) return;
  clearSelectionFields();
  Q_EMIT changed();
}

bool LibraryScreenState::revealDownloadDetails(const LibraryMediaItem& item, bool compact) {
  selectedFolderId_.reset();
  selectedIds_ = QStringList{item.id};
  selectedSet_ = QSet<QString>{item.id};
  activeItemId_ = item.id;
  anchorItemId_ = item.id;
  inspectorOpen_ = !compact;
  Q_EMIT changed();
  return compact;
}

void LibraryScreenState::closeInspector() {
  inspectorOpen_ = false;
  Q_EMIT changed();
}

void LibraryScreenState::compactInspectorClosed() {
  if (disposed_) return;
  inspectorOpen_ = false;
  Q_EMIT changed();
}

// ---- panes ----

void LibraryScreenState::toggleCollectionExpanded(const QString& id) {
  if (!expandedIds_.remove(id)) expandedIds_.insert(id);
  Q_EMIT changed();
}

void LibraryScreenState::resizeTree(double dx) {
  treeWidth_ = std::clamp(treeWidth_ + dx, 220.0, 420.0);
  Q_EMIT changed();
}

void LibraryScreenState::resizeInspector(double dx) {
  // Its divider sits at the inspector's start edge: dragging towards the start widens it.
  inspectorWidth_ = std::clamp(inspectorWidth_ - dx, 280.0, 480.0);
  Q_EMIT changed();
}

void LibraryScreenState::persistPaneWidths() {
  if (!deps_.preferences) return;
  core::runDetached(
      [](std::shared_ptr<settings::PreferenceStore> store, double tree, double inspector) -> QCoro::Task<void> {
        (void)co_await saveLibraryPaneWidths(*store, tree, inspector);
      }(deps_.preferences, treeWidth_, inspectorWidth_),
      QStringLiteral("[Library]"));
}

QCoro::Task<void> LibraryScreenState::restoreExplorerPreferences() {
  if (!deps_.preferences || !deps_.providers) co_return;
  const LibraryExplorerPreferences stored = readLibraryExplorerPreferences(*deps_.preferences);
  QPointer<LibraryScreenState> self(this);
  const core::Result<QList<LibraryCollection>> listed = co_await deps_.providers->repository().getCollections();
  if (!self || disposed_) co_return;
  gridView_ = stored.gridView;
  treeWidth_ = stored.treeWidth;
  inspectorWidth_ = stored.inspectorWidth;
  deps_.providers->setSort(stored.sort);
  Q_EMIT changed();
  if (!stored.lastCollectionId) co_return;
  const QList<LibraryCollection> known = listed.dataOrNull().value_or(QList<LibraryCollection>());
  const bool exists = std::any_of(known.begin(), known.end(),
                                  [&](const LibraryCollection& c) { return c.id == *stored.lastCollectionId; });
  if (exists) selectNode(std::make_shared<LibraryCollectionSelection>(*stored.lastCollectionId), false);
}

// ---- toolbar switches ----

void LibraryScreenState::toggleCollections() {
  compactPaneOpen_ = !compactPaneOpen_;
  Q_EMIT changed();
}

void LibraryScreenState::closeCompactPane() {
  if (!compactPaneOpen_) return;
  compactPaneOpen_ = false;
  Q_EMIT changed();
}

void LibraryScreenState::toggleView() {
  gridView_ = !gridView_;
  if (deps_.preferences)
    core::runDetached(
        [](std::shared_ptr<settings::PreferenceStore> store, bool grid) -> QCoro::Task<void> {
          (void)co_await saveLibraryViewMode(*store, grid);
        }(deps_.preferences, gridView_),
        QStringLiteral("[Library]"));
  Q_EMIT changed();
}

void LibraryScreenState::toggleSearch() {
  searchOpen_ = !searchOpen_;
  if (!searchOpen_) {
    searchText_.clear();
    if (deps_.providers) deps_.providers->setSearch(QString());
  }
  if (deps_.providers) deps_.providers->setPage(0);
  clearSelectionFields();
  Q_EMIT changed();
}

void LibraryScreenState::searchChanged(const QString& text) {
  searchText_ = text;
  clearSelectionFields();
  if (deps_.providers) {
    deps_.providers->setPage(0);
    deps_.providers->setSearch(text);
  }
  Q_EMIT changed();
}

void LibraryScreenState::searchScopeChanged(LibrarySearchScope scope) {
  clearSelectionFields();
  if (deps_.providers) {
    deps_.providers->setPage(0);
    deps_.providers->setSearchScope(scope);
  }
  Q_EMIT changed();
}

void LibraryScreenState::mediaFilterChanged(LibraryMediaFilter filter) {
  clearSelectionFields();
  if (deps_.providers) {
    deps_.providers->setPage(0);
    deps_.providers->setMediaFilter(filter);
  }
  Q_EMIT changed();
}

void LibraryScreenState::sortChanged(LibrarySort sort) {
  clearSelectionFields();
  if (deps_.providers) {
    deps_.providers->setPage(0);
    deps_.providers->setSort(sort);
  }
  if (deps_.preferences)
    core::runDetached(
        [](std::shared_ptr<settings::PreferenceStore> store, LibrarySort chosen) -> QCoro::Task<void> {
          (void)co_await saveLibrarySort(*store, chosen);
        }(deps_.preferences, sort),
        QStringLiteral("[Library]"));
  Q_EMIT changed();
}

void LibraryScreenState::pageChanged(int page) {
  clearSelectionFields();
  if (deps_.providers) deps_.providers->setPage(std::max(0, page));
  Q_EMIT changed();
}

void LibraryScreenState::clearSearch() {
  searchText_.clear();
  if (deps_.providers) {
    deps_.providers->setSearch(QString());
    deps_.providers->setPage(0);
  }
  Q_EMIT changed();
}

void LibraryScreenState::folderFilterChanged(const QString& text) {
  folderFilterText_ = text;
  if (deps_.providers) deps_.providers->setFolderSearch(text);
  Q_EMIT changed();
}

// ---- drags over the tree ----

void LibraryScreenState::scheduleCollectionDragExpand(const QString& id) {
  if (expandedIds_.contains(id)) return;
  if (dragExpandTarget_ == id && dragExpandTimer_->isActive()) return;
  dragExpandTarget_ = id;
  dragExpandTimer_->start();
}

void LibraryScreenState::cancelCollectionDragExpand() {
  dragExpandTimer_->stop();
  dragExpandTarget_.reset();
}

// ---- the disk ----

QCoro::Task<void> LibraryScreenState::start() {
  if (!deps_.providers || disposed_) co_return;
  QPointer<LibraryScreenState> self(this);
  connect(deps_.providers, &LibraryProviders::libraryRootChangedSignal, this, [this] {
    const QString root = deps_.providers->libraryRoot();
    if (root == watchedRoot_ || disposed_) return;
    core::runDetached(watchLibraryRoot(root), QStringLiteral("[Library]"));
  });
  co_await restoreExplorerPreferences();
  if (!self || disposed_) co_return;
  co_await watchLibraryRoot(deps_.providers->libraryRoot());
}

void LibraryScreenState::stopWatch() {
  debounce_->stop();
  watch_.reset();
}

void LibraryScreenState::startWatch(const QString& root) {
  if (!deps_.createWatch) return;
  std::unique_ptr<LibraryFolderWatch> watch = deps_.createWatch();
  if (!watch) return;
  const core::Result<void> started = watch->start(root);
  if (started.isFailure()) {
    appLogger.warning(QStringLiteral("Library filesystem watcher unavailable: ") +
                      started.exceptionOrNull()->toString());
    return;
  }
  connect(watch.get(), &LibraryFolderWatch::activity, this, [this] {
    if (!disposed_) debounce_->start();
  });
  connect(watch.get(), &LibraryFolderWatch::failed, this, [this](const QString& error) {
    appLogger.warning(QStringLiteral("Library filesystem watcher unavailable: ") + error);
    // Deleted later: the signal comes from inside the watch.
    if (watch_) watch_.release()->deleteLater();
  });
  watch_ = std::move(watch);
}

QCoro::Task<void> LibraryScreenState::watchLibraryRoot(QString root) {
  if (!deps_.providers || disposed_) co_return;
  stopWatch();
  watchedRoot_ = root;
  const quint64 generation = ++watchGeneration_;
  QPointer<LibraryScreenState> self(this);
  const std::shared_ptr<const void> held = deps_.providers->holdServices();
  const core::Result<bool> confirmed = co_await deps_.providers->rootService().isConfirmed(root);
  if (!self || disposed_ || generation != watchGeneration_) co_return;
  if (!confirmed.dataOrNull().value_or(false)) co_return;
  if (!QFileInfo(root).isDir()) {
    deps_.providers->setStorageOffline(true);
    Q_EMIT changed();
    co_return;
  }
  (void)co_await reconcileLibrary(false);
  if (!self || disposed_ || generation != watchGeneration_) co_return;
  startWatch(root);
}

QCoro::Task<core::Result<LibraryDiscoveryReport>> LibraryScreenState::onePass() {
  using Report = core::Result<LibraryDiscoveryReport>;
  QPointer<LibraryScreenState> self(this);
  LibraryProviders* providers = deps_.providers;
  // The pass runs on inside the services when the screen and its library go meanwhile.
  const std::shared_ptr<const void> held = providers->holdServices();
  const core::Result<bool> recovered = co_await providers->services().folderDeletion().recoverPendingDelete();
  if (!self) co_return Report::failure(core::PlainException(QStringLiteral("screen closed")));
  if (recovered.isFailure()) co_return Report::failure(recovered.exceptionOrNull());
  Report report = co_await providers->services().discovery().reconcile(providers->libraryRoot());
  if (!self) co_return report;
  ++passesRun_;
  if (report.isFailure()) co_return report;
  const LibraryDiscoveryReport value = *report.dataOrNull();
  providers->setStorageOffline(value.storageOffline);
  if (!value.storageOffline && deps_.revalidateDownloads) {
    co_await deps_.revalidateDownloads();
    if (!self) co_return report;
  }
  if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(selection().get());
      chosen && value.forgottenCollectionIds.contains(chosen->collectionId))
    selectNode(libraryAllFilesSelection(), false);
  Q_EMIT changed();
  co_return report;
}

QCoro::Task<core::Result<LibraryDiscoveryReport>> LibraryScreenState::reconcileLibrary(bool notify) {
  using Report = core::Result<LibraryDiscoveryReport>;
  if (!deps_.providers) co_return Report::failure(core::PlainException(QStringLiteral("no library")));
  QPointer<LibraryScreenState> self(this);
  // One gate per library, shared by every screen over it: two passes at once would each record a
  // file they both found new.
  QPointer<LibraryPassGate> gate(&LibraryPassGate::of(*deps_.providers));
  const bool waited = gate->running;
  if (gate->running) {
    gate->queued = true;
    co_await qCoro(gate.data(), &LibraryPassGate::finished);
    if (!self || !gate) co_return Report::failure(core::PlainException(QStringLiteral("screen closed")));
    lastPass_ = gate->last;
  } else {
    gate->running = true;
    // What the passes of this run found together; a failure ends the run.
    std::optional<LibraryDiscoveryReport> found;
    Report result = Report::failure(core::PlainException(QStringLiteral("no pass")));
    do {
      gate->queued = false;
      result = co_await onePass();
      if (!self || !gate || result.isFailure()) break;
      const LibraryDiscoveryReport pass = *result.dataOrNull();
      if (!found) {
        found = pass;
      } else {
        found->createdCollections += pass.createdCollections;
        found->importedFiles += pass.importedFiles;
        found->storageOffline = pass.storageOffline;
        found->forgottenCollectionIds.unite(pass.forgottenCollectionIds);
      }
    } while (gate->queued && !disposed_);
    auto last = std::make_shared<Report>(result.isFailure() || !found ? result : Report::success(*found));
    // Whoever waits is let go even when this screen went meanwhile.
    if (gate) {
      gate->last = last;
      gate->running = false;
      Q_EMIT gate->finished();
    }
    if (!self) co_return *last;
    lastPass_ = last;
    Q_EMIT passFinished();
  }
  const Report result = lastPass_ ? *lastPass_ : Report::failure(core::PlainException(QStringLiteral("no pass")));
  if (result.isFailure()) {
    // Told once: by the caller that ran the passes, or by the one that asked to hear.
    if (!waited || notify) showFailure(QStringLiteral("reconcile"), result.exceptionOrNull()->toString(), _lx("refreshFailed"));
    co_return result;
  }
  if (notify) {
    const LibraryDiscoveryReport report = *result.dataOrNull();
    if (report.storageOffline) {
      Q_EMIT notice(Notice::info, _lx("storageOfflineShort"));
    } else {
      const int n = report.createdCollections + report.importedFiles;
      Q_EMIT notice(Notice::info, n > 0 ? _lxp("newItemsAdded", n)
                                        : _lx("libraryUpToDate"));
    }
  }
  co_return result;
}

bool LibraryScreenState::passRunning() const {
  return deps_.providers && LibraryPassGate::of(*deps_.providers).running;
}

QCoro::Task<void> LibraryScreenState::refreshLibrary() {
  if (busy_ || !deps_.providers) co_return;
  QPointer<LibraryScreenState> self(this);
  (void)co_await runLibraryOperation([this]() -> QCoro::Task<core::Result<void>> {
    const core::Result<LibraryDiscoveryReport> report = co_await reconcileLibrary(true);
    if (report.isFailure()) co_return core::Result<void>::failure(report.exceptionOrNull());
    co_return core::Result<void>::success();
  });
  if (!self || disposed_) co_return;
  deps_.providers->invalidateRecovery();
}

QCoro::Task<bool> LibraryScreenState::ensureWritableLibraryRoot() {
  if (busy_) co_return false;
  if (deps_.providers && deps_.providers->viewState().storageOffline) {
    Q_EMIT notice(Notice::error, _lx("storageOfflineBody"));
    co_return false;
  }
  if (!deps_.ensureRootConfirmed) co_return true;
  co_return co_await deps_.ensureRootConfirmed();
}

QCoro::Task<core::Result<void>> LibraryScreenState::runLibraryOperation(
    std::function<QCoro::Task<core::Result<void>>()> operation) {
  QPointer<LibraryScreenState> self(this);
  busy_ = true;
  Q_EMIT changed();
  core::Result<void> result = co_await operation();
  if (self) {
    busy_ = false;
    Q_EMIT changed();
  }
  co_return result;
}

void LibraryScreenState::showFailure(const QString& operation, const QString& error, const QString& message) {
  appLogger.warning(QStringLiteral("Library ") + operation + QStringLiteral(" failed"), error);
  Q_EMIT notice(Notice::error, message);
}

}  // namespace app::library
