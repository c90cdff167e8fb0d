/*
 * Builds the library's screen in one of two modes, a playlist workspace or a folder browser,
 * around one LibraryScreenState. In the folder browser, panes and handles change the state, its
 * changed signal queues a sync(), and sync() works out the layout for the current width and shows,
 * hides and sizes the parts to match. Commands raised on the state are passed to the collection or
 * the media command object. Two waiting checks, the journal recovery and the selected collection's
 * folder, feed the banners through check_. Loading starts after the first show, and on destruction
 * the widgets go before the state.
 */
#include "features/library/ui/library_screen.h"

#include "core/utils/detached_task.h"
#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/ui/collections_pane.h"
#include "features/library/ui/library_banners.h"
#include "features/library/ui/library_collection_commands.h"
#include "features/library/ui/library_command_ports.h"
#include "features/library/ui/library_media_commands.h"
#include "features/library/ui/library_content.h"
#include "features/library/ui/library_inspector.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_toolbar.h"
#include "features/library/ui/library_workspace_text.h"
#include "features/library/ui/playlist_library_workspace.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

namespace app::library {

namespace {

constexpr int kSheetSlideMs = 220;
constexpr int kOverlayPaneWidth = 286;
// The narrow layout's pane starts this far down and leaves the strip above it uncovered by the
// pane.
constexpr int kOverlayPaneTop = 49;

// A dimming layer over the whole screen, hidden until an overlay needs it. The style rule is tied
// to the object name, so the tint does not spread to child widgets.
QWidget* scrim(QWidget* parent, const char* name) {
  auto* layer = new QWidget(parent);
  layer->setObjectName(QString::fromLatin1(name));
  layer->setAttribute(Qt::WA_StyledBackground);
  layer->setStyleSheet(QStringLiteral("#%1 { background: rgba(0,0,0,0.38); }").arg(QString::fromLatin1(name)));
  layer->hide();
  return layer;
}

}  // namespace

// The state is made before the widgets, because the panes built below take a reference to it. The
// dependencies are moved into it, so from here on they are read through state_.
LibraryScreen::LibraryScreen(LibraryScreenMode mode, LibraryScreenState::Dependencies dependencies, QWidget* parent)
    : QWidget(parent), mode_(mode), state_(std::make_unique<LibraryScreenState>(std::move(dependencies))) {
  setObjectName(QStringLiteral("library_screen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The state shows no messages itself; this screen turns its notices into snack bars. Plain and
  // live texts arrive by separate signals and are handled alike.
  connect(state_.get(), &LibraryScreenState::notice, this, [this](LibraryScreenState::Notice kind, const QString& text) {
    if (kind == LibraryScreenState::Notice::error) controls::AppSnackBar::error(this, text);
    else controls::AppSnackBar::info(this, text);
  });
  connect(state_.get(), &LibraryScreenState::liveNotice, this,
          [this](LibraryScreenState::Notice kind, const l10n::LiveText& text) {
            if (kind == LibraryScreenState::Notice::error) controls::AppSnackBar::error(this, text);
            else controls::AppSnackBar::info(this, text);
          });

  // Playlist mode leaves the constructor early, with no folder panes, overlays or command objects
  // built. That is why sync() and showCompactInspector() do nothing in this mode.
  if (mode_ == LibraryScreenMode::playlists) {
    const std::shared_ptr<const LibraryCommandPorts>& ports = state_->commandPorts();
    if (ports && ports->database) {
      PlaylistLibraryWorkspace::Dependencies workspace;
      workspace.database = ports->database;
      workspace.ports = ports;
      playlistWorkspace_ = new PlaylistLibraryWorkspace(std::move(workspace), this);
      column->addWidget(playlistWorkspace_, 1);
      return;
    }
    // Without a database to read playlists from, a note takes this place.
    body_.playlists = new QLabel(this);
    body_.playlists->setObjectName(QStringLiteral("library_playlists_placeholder"));
    body_.playlists->setAlignment(Qt::AlignCenter);
    column->addWidget(body_.playlists, 1);
    retranslate();
    return;
  }

  body_.progress = new QProgressBar(this);
  body_.progress->setObjectName(QStringLiteral("library_operation_progress"));
  // An empty range makes the bar run as a busy indicator without a percentage.
  body_.progress->setRange(0, 0);
  body_.progress->setMaximumHeight(2);
  body_.progress->setTextVisible(false);
  column->addWidget(body_.progress);
  auto* banners = new QVBoxLayout();
  banners->setContentsMargins(12, 0, 12, 0);
  banners->setSpacing(8);
  body_.recoveryBanner =
      new LibraryBanner(LibraryBanner::Tone::recovery, QStringLiteral("library_recovery_banner"), true, this);
  body_.offlineBanner =
      new LibraryBanner(LibraryBanner::Tone::offline, QStringLiteral("library_storage_offline"), false, this);
  body_.unavailableBanner =
      new LibraryBanner(LibraryBanner::Tone::unavailable, QStringLiteral("library_collection_unavailable"), true, this);
  body_.unavailableBanner->action()->setObjectName(QStringLiteral("library_recreate_collection_directory"));
  // The banners start hidden. sync() shows the recovery and offline ones, and
  // checkCollectionDirectory() the one for an unavailable folder.
  for (LibraryBanner* banner : {body_.recoveryBanner, body_.offlineBanner, body_.unavailableBanner}) {
    banner->hide();
    banners->addWidget(banner);
  }
  column->addLayout(banners);

  body_.row = new QWidget(this);
  auto* row = new QHBoxLayout(body_.row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  body_.pane = new CollectionsPane(*state_, body_.row);
  body_.treeHandle = new PaneResizeHandle(body_.row);
  body_.treeHandle->setObjectName(QStringLiteral("library_tree_resize_handle"));
  auto* middle = new QWidget(body_.row);
  auto* middleColumn = new QVBoxLayout(middle);
  middleColumn->setContentsMargins(0, 0, 0, 0);
  middleColumn->setSpacing(0);
  body_.toolbar = new LibraryToolbar(*state_, middle);
  body_.content = new LibraryContent(*state_, middle);
  middleColumn->addWidget(body_.toolbar);
  middleColumn->addWidget(body_.content, 1);
  body_.inspectorHandle = new PaneResizeHandle(body_.row);
  body_.inspectorHandle->setObjectName(QStringLiteral("library_inspector_resize_handle"));
  body_.inspector = new LibraryInspector(*state_, body_.row);
  row->addWidget(body_.pane);
  row->addWidget(body_.treeHandle);
  // The middle column takes the spare width; the panes at its sides have fixed widths from the
  // state.
  row->addWidget(middle, 1);
  row->addWidget(body_.inspectorHandle);
  row->addWidget(body_.inspector);
  column->addWidget(body_.row, 1);

  overlays_.paneScrim = scrim(this, "library_collections_scrim");
  // A release on the layer is caught in eventFilter(), which closes the pane over it.
  overlays_.paneScrim->installEventFilter(this);
  overlays_.paneOverlay = new QWidget(this);
  overlays_.paneOverlay->setObjectName(QStringLiteral("library_compact_collections_pane"));
  overlays_.paneOverlay->setAttribute(Qt::WA_StyledBackground);
  overlays_.paneOverlay->setAutoFillBackground(true);
  auto* overlayColumn = new QVBoxLayout(overlays_.paneOverlay);
  overlayColumn->setContentsMargins(0, 0, 0, 0);
  // A second pane over the same state, for the narrow layout. sync() shows either this one or the
  // pane in the row, never both.
  overlays_.overlayPane = new CollectionsPane(*state_, overlays_.paneOverlay);
  overlayColumn->addWidget(overlays_.overlayPane);
  overlays_.paneOverlay->hide();
  overlays_.sheetScrim = scrim(this, "library_compact_inspector_barrier");
  overlays_.sheetScrim->installEventFilter(this);

  // While a handle is dragged the width changes only in the state; persistPaneWidths() is called
  // once, when the drag has finished.
  connect(body_.treeHandle, &PaneResizeHandle::resized, state_.get(),
          [this](double dx) { state_->switches().resizeTree(dx); });
  connect(body_.treeHandle, &PaneResizeHandle::finished, state_.get(),
          [this] { state_->switches().persistPaneWidths(); });
  connect(body_.inspectorHandle, &PaneResizeHandle::resized, state_.get(),
          [this](double dx) { state_->switches().resizeInspector(dx); });
  connect(body_.inspectorHandle, &PaneResizeHandle::finished, state_.get(),
          [this] { state_->switches().persistPaneWidths(); });
  connect(body_.inspector, &LibraryInspector::closeRequested, state_.get(),
          [this] { state_->switches().closeInspector(); });
  connect(body_.content, &LibraryContent::compactInspectorRequested, this, &LibraryScreen::showCompactInspector);
  // Goes through scheduleSync() and not straight to sync(), so a burst of changes costs one
  // update.
  connect(state_.get(), &LibraryScreenState::changed, this, &LibraryScreen::scheduleSync);
  if (LibraryProviders* providers = state_->providers()) {
    connect(providers, &LibraryProviders::recoveryInvalidated, this,
            [this] { core::runDetached(loadRecovery(), QStringLiteral("[Library]")); });
    // The button only invalidates. The new read is started by the recoveryInvalidated connection
    // above, which also serves invalidations from elsewhere.
    connect(body_.recoveryBanner, &LibraryBanner::actionTriggered, providers, &LibraryProviders::invalidateRecovery);
  }
  // Takes the same route as the other collection commands, through the state's signal. When the
  // selection is not a collection, nothing is sent.
  connect(body_.unavailableBanner, &LibraryBanner::actionTriggered, this, [this] {
    if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(state_->selection().get()))
      Q_EMIT state_->collectionCommandRequested(QStringLiteral("recreate"), chosen->collectionId);
  });
  // Both command objects share one unchangeable set of ports: the ones given, or an empty set when
  // there are none, passed through withDesktopDefaults().
  auto ports = std::make_shared<const LibraryCommandPorts>(
      withDesktopDefaults(state_->commandPorts() ? *state_->commandPorts() : LibraryCommandPorts{}));
  collectionCommands_ = new LibraryCollectionCommands(*state_, this, ports);
  mediaCommands_ = new LibraryMediaCommands(*state_, this, ports);
  connect(state_.get(), &LibraryScreenState::collectionCommandRequested, this,
          [this](const QString& command, const QString& id) {
            // Importing files into a collection is media work, so this one command goes to the
            // media commands with the collection as its target.
            if (command == QLatin1String("files")) {
              core::runDetached(mediaCommands_->importMedia(false, id), QStringLiteral("[Library]"));
              return;
            }
            collectionCommands_->run(command, id);
          });
  connect(state_.get(), &LibraryScreenState::mediaCommandRequested, mediaCommands_, &LibraryMediaCommands::run);
  connect(state_.get(), &LibraryScreenState::dropMediaRequested, this,
          [this](const std::optional<QString>& target, const QStringList& ids) {
            core::runDetached(mediaCommands_->moveMediaIdsTo(ids, target), QStringLiteral("[Library]"));
          });
  connect(collectionCommands_, &LibraryCollectionCommands::collectionDirectoryRecreated, this,
          &LibraryScreen::recheckCollectionDirectory);
  // The command objects and connections are in place by now, and the texts are set before sync()
  // can make a banner visible.
  retranslate();
  sync();
}

// The selection and the number of passes are the same after a folder was recreated, so the
// remembered key would stop a new check. Clearing it lets the next sync() ask again.
void LibraryScreen::recheckCollectionDirectory() {
  check_.checkedFor.clear();
  scheduleSync();
}

// Left to the base class, the child widgets would be deleted only after state_ is gone, although
// the panes hold a reference to it.
LibraryScreen::~LibraryScreen() {
  // The panes go while the state they show is still there; the annotations flush their note.
  delete overlays_.sheetInspector;
  // Direct children only: deeper widgets go with their parents and would otherwise be deleted
  // twice.
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  state_->dispose();
}

LibraryInspector* LibraryScreen::compactInspector() const { return overlays_.sheetInspector.data(); }

void LibraryScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown many times, but the start-up work belongs to the first time only.
  if (started_) return;
  started_ = true;
  // After the first frame: the stored preferences and the watch.
  QTimer::singleShot(0, this, [this] {
    core::runDetached(state_->rootSync().start(), QStringLiteral("[Library]"));
    if (mode_ == LibraryScreenMode::folders) core::runDetached(loadRecovery(), QStringLiteral("[Library]"));
  });
}

void LibraryScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Runs at once and not queued, so the layout follows the new width within the same resize.
  if (mode_ == LibraryScreenMode::folders) sync();
}

void LibraryScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void LibraryScreen::retranslate() {
  if (body_.playlists) {
    body_.playlists->setText(_lx("playlists"));
    return;
  }
  overlays_.paneScrim->setAccessibleName(_lx("folders"));
  overlays_.sheetScrim->setAccessibleName(_lx("closeFileDetails"));
  // This text contains the count of unresolved operations, which is why loadRecovery() calls
  // retranslate() after each read.
  body_.recoveryBanner->setTexts(_lxp("fileOperationsNeedAttention", check_.unresolved), _tx("common.retry"));
  body_.offlineBanner->setTexts(_lx("storageOfflineBody"), QString());
  body_.unavailableBanner->setTexts(_lx("collectionFolderUnavailable"), _lx("recreateFolder"));
}

// Closes an overlay when the mouse is released on the layer behind it. The event is not swallowed
// and still reaches the layer.
bool LibraryScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == overlays_.paneScrim) state_->switches().closeCompactPane();
    if (watched == overlays_.sheetScrim) closeCompactInspector();
  }
  return QWidget::eventFilter(watched, event);
}

// Joins all requests made before the event loop runs again: three changed signals in a row lead to
// one sync(). The flag is cleared before the update, so a change raised during it queues another.
void LibraryScreen::scheduleSync() {
  if (syncQueued_) return;
  syncQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    syncQueued_ = false;
    sync();
  });
}

// Brings every part of the folder browser in line with the state and the current width. It runs
// often, on resizes and after state changes, so whatever it calls must bear being repeated.
void LibraryScreen::sync() {
  if (mode_ != LibraryScreenMode::folders) return;
  LibraryProviders* providers = state_->providers();
  const LibraryWorkspaceLayout layout = state_->layoutFor(width());
  body_.progress->setVisible(state_->panes().busy);
  body_.recoveryBanner->setVisible(check_.unresolved > 0);
  body_.offlineBanner->setVisible(providers && providers->viewState().storageOffline);
  body_.pane->setVisible(!layout.narrow);
  body_.treeHandle->setVisible(!layout.narrow);
  // The state keeps the widths as fractions of pixels; a width of 250.6 is set as 250.
  body_.pane->setFixedWidth(static_cast<int>(state_->panes().treeWidth));
  body_.inspector->setFixedWidth(static_cast<int>(state_->panes().inspectorWidth));
  body_.inspectorHandle->setVisible(layout.inlineInspectorShown);
  // A hidden inspector is given no item, so it does not hold on to a file that it no longer shows.
  body_.inspector->showItem(layout.inlineInspectorShown ? state_->activeItem() : std::nullopt);
  body_.inspector->setVisible(layout.inlineInspectorShown);
  body_.pane->sync();
  // With the storage offline the collections stay visible but cannot be used.
  body_.pane->setEnabled(!(providers && providers->viewState().storageOffline));
  body_.toolbar->sync(layout.compactToolbar, layout.narrow);
  body_.content->sync(layout.compactContent, layout.inlineInspectorFits);
  // An open flag left over from a narrow window has no effect once the window is wide.
  const bool overlay = layout.narrow && state_->panes().compactPaneOpen;
  overlays_.paneScrim->setVisible(overlay);
  overlays_.paneOverlay->setVisible(overlay);
  if (overlay) overlays_.overlayPane->sync();
  // The sheet is refreshed with its own item and not the active one, so it stays with the file it
  // was opened for.
  if (overlays_.sheetInspector) overlays_.sheetInspector->showItem(overlays_.sheetInspector->item());
  placeOverlays();
  // Started on each sync; the key kept in check_ stops it from asking about the same collection
  // over and over.
  core::runDetached(checkCollectionDirectory(), QStringLiteral("[Library]"));
}

// The order of the raises decides what lies on top: the pane above its dimming layer, and an open
// sheet with its own layer above both.
void LibraryScreen::placeOverlays() {
  if (!overlays_.paneScrim) return;
  overlays_.paneScrim->setGeometry(rect());
  // Clamped to the screen: at 240 by 600 the pane is 240 wide and 551 high, and on a screen lower
  // than 49 its height is 0 and not negative.
  overlays_.paneOverlay->setGeometry(0, kOverlayPaneTop, std::min(kOverlayPaneWidth, width()),
                                     std::max(0, height() - kOverlayPaneTop));
  overlays_.paneScrim->raise();
  overlays_.paneOverlay->raise();
  overlays_.sheetScrim->setGeometry(rect());
  if (overlays_.sheetInspector) {
    overlays_.sheetScrim->raise();
    overlays_.sheetInspector->raise();
  }
}

// Opens the file details as a sheet that slides in from the trailing edge. There is at most one
// sheet, as an earlier one is closed first.
void LibraryScreen::showCompactInspector(const LibraryMediaItem& item) {
  if (mode_ != LibraryScreenMode::folders) return;
  closeCompactInspector();
  // Read after the earlier sheet has closed and given the focus back; before that, the focus could
  // lie inside the sheet being deleted.
  overlays_.sheetFocusReturn = QApplication::focusWidget();
  // At most 360 and at least 300 wide, and in between 88 percent of the screen: 380 gives 334, 300
  // gives 300 and 1000 gives 360.
  const int sheetWidth = std::clamp(360, 300, std::max(300, static_cast<int>(width() * 0.88)));
  overlays_.sheetInspector = new LibraryInspector(*state_, this);
  overlays_.sheetInspector->setObjectName(QStringLiteral("library_compact_inspector"));
  overlays_.sheetInspector->setAutoFillBackground(true);
  overlays_.sheetInspector->showItem(item);
  connect(overlays_.sheetInspector, &LibraryInspector::closeRequested, this, &LibraryScreen::closeCompactInspector);
  overlays_.sheetScrim->setGeometry(rect());
  overlays_.sheetScrim->show();
  overlays_.sheetScrim->raise();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // On a screen 380 wide the sheet of 334 ends at x 46 and starts at 380, just past the right
  // edge. Right to left, it ends at 0 and starts at -334.
  const QRect end(rtl ? 0 : width() - sheetWidth, 0, sheetWidth, height());
  const QRect start = end.translated(rtl ? -sheetWidth : sheetWidth, 0);
  overlays_.sheetInspector->setGeometry(start);
  overlays_.sheetInspector->show();
  overlays_.sheetInspector->raise();
  // The sheet owns the animation, so closing it in mid-slide ends the animation too.
  auto* slide = new QPropertyAnimation(overlays_.sheetInspector, "geometry", overlays_.sheetInspector);
  slide->setDuration(kSheetSlideMs);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->setStartValue(start);
  slide->setEndValue(end);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
  // The Escape shortcut below works only while the focus is in the sheet or its children, so the
  // sheet takes the focus itself.
  overlays_.sheetInspector->setFocus(Qt::OtherFocusReason);
  overlays_.sheetInspector->installEventFilter(this);
  // Escape closes the sheet.
  auto* escape = new QAction(overlays_.sheetInspector);
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QAction::triggered, this, &LibraryScreen::closeCompactInspector);
  overlays_.sheetInspector->addAction(escape);
}

void LibraryScreen::closeCompactInspector() {
  if (!overlays_.sheetInspector) return;
  delete overlays_.sheetInspector;
  overlays_.sheetScrim->hide();
  // The focus goes back only to a widget that still exists, is visible and accepts focus; it may
  // have been hidden or deleted while the sheet was open.
  if (overlays_.sheetFocusReturn && overlays_.sheetFocusReturn->isVisible() &&
      overlays_.sheetFocusReturn->focusPolicy() != Qt::NoFocus)
    overlays_.sheetFocusReturn->setFocus(Qt::OtherFocusReason);
  overlays_.sheetFocusReturn.clear();
  // Also reached when one sheet makes way for the next, so the state hears of the old one's
  // closing before the new one opens.
  state_->switches().compactInspectorClosed();
}

// Reads how many file operations are unresolved for the recovery banner. Callers start it
// detached, so it has to cope with the screen being destroyed during the wait.
QCoro::Task<void> LibraryScreen::loadRecovery() {
  LibraryProviders* providers = state_->providers();
  if (!providers || mode_ != LibraryScreenMode::folders) co_return;
  QPointer<LibraryScreen> self(this);
  const core::Result<LibraryRecoveryReport> report = co_await providers->recovery();
  if (!self) co_return;
  // A failed read counts as nothing unresolved and hides the banner.
  check_.unresolved = report.isSuccess() ? report.dataOrNull()->unresolved : 0;
  retranslate();
  scheduleSync();
}

// Decides whether the banner for a missing collection folder is shown. Without providers or a
// selected collection there is nothing to check, and the banner is hidden.
QCoro::Task<void> LibraryScreen::checkCollectionDirectory() {
  LibraryProviders* providers = state_->providers();
  const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(state_->selection().get());
  if (!providers || !chosen) {
    check_.collectionAvailable = true;
    body_.unavailableBanner->setVisible(false);
    co_return;
  }
  // Asked again only for another collection or after a pass over the disk.
  const QString key = chosen->collectionId + QLatin1Char('#') + QString::number(state_->rootSync().passesRun());
  // For a collection c1 after three passes the key is c1#3. Further syncs with that key stop here,
  // and a fourth pass makes it c1#4 and asks again.
  if (key == check_.checkedFor) co_return;
  // Noted before the wait, so that a sync() during it does not start the same check twice.
  check_.checkedFor = key;
  const quint64 check = ++check_.generation;
  QPointer<LibraryScreen> self(this);
  const bool available = co_await providers->collectionDirectoryAvailable(chosen->collectionId);
  // Only the newest check may set the banner. If check 1 for one collection answers after check 2
  // for another has begun, its number no longer matches and its answer is dropped.
  if (!self || check != check_.generation) co_return;
  check_.collectionAvailable = available;
  body_.unavailableBanner->setVisible(!available);
}

}  // namespace app::library
