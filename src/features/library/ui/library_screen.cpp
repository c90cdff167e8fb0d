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
constexpr int kOverlayPaneTop = 49;

QWidget* scrim(QWidget* parent, const char* name) {
  auto* layer = new QWidget(parent);
  layer->setObjectName(QString::fromLatin1(name));
  layer->setAttribute(Qt::WA_StyledBackground);
  layer->setStyleSheet(QStringLiteral("#%1 { background: rgba(0,0,0,0.38); }").arg(QString::fromLatin1(name)));
  layer->hide();
  return layer;
}

}  // namespace

LibraryScreen::LibraryScreen(LibraryScreenMode mode, LibraryScreenState::Dependencies dependencies, QWidget* parent)
    : QWidget(parent), mode_(mode), state_(std::make_unique<LibraryScreenState>(std::move(dependencies))) {
  setObjectName(QStringLiteral("library_screen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  connect(state_.get(), &LibraryScreenState::notice, this, [this](LibraryScreenState::Notice kind, const QString& text) {
    if (kind == LibraryScreenState::Notice::error) controls::AppSnackBar::error(this, text);
    else controls::AppSnackBar::info(this, text);
  });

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
    playlists_ = new QLabel(this);
    playlists_->setObjectName(QStringLiteral("library_playlists_placeholder"));
    playlists_->setAlignment(Qt::AlignCenter);
    column->addWidget(playlists_, 1);
    retranslate();
    return;
  }

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("library_operation_progress"));
  progress_->setRange(0, 0);
  progress_->setMaximumHeight(2);
  progress_->setTextVisible(false);
  column->addWidget(progress_);
  auto* banners = new QVBoxLayout();
  banners->setContentsMargins(12, 0, 12, 0);
  banners->setSpacing(8);
  recoveryBanner_ = new LibraryBanner(LibraryBanner::Tone::recovery, QStringLiteral("library_recovery_banner"), true, this);
  offlineBanner_ = new LibraryBanner(LibraryBanner::Tone::offline, QStringLiteral("library_storage_offline"), false, this);
  unavailableBanner_ =
      new LibraryBanner(LibraryBanner::Tone::unavailable, QStringLiteral("library_collection_unavailable"), true, this);
  unavailableBanner_->action()->setObjectName(QStringLiteral("library_recreate_collection_directory"));
  for (LibraryBanner* banner : {recoveryBanner_, offlineBanner_, unavailableBanner_}) {
    banner->hide();
    banners->addWidget(banner);
  }
  column->addLayout(banners);

  row_ = new QWidget(this);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  pane_ = new CollectionsPane(*state_, row_);
  treeHandle_ = new PaneResizeHandle(row_);
  treeHandle_->setObjectName(QStringLiteral("library_tree_resize_handle"));
  auto* middle = new QWidget(row_);
  auto* middleColumn = new QVBoxLayout(middle);
  middleColumn->setContentsMargins(0, 0, 0, 0);
  middleColumn->setSpacing(0);
  toolbar_ = new LibraryToolbar(*state_, middle);
  content_ = new LibraryContent(*state_, middle);
  middleColumn->addWidget(toolbar_);
  middleColumn->addWidget(content_, 1);
  inspectorHandle_ = new PaneResizeHandle(row_);
  inspectorHandle_->setObjectName(QStringLiteral("library_inspector_resize_handle"));
  inspector_ = new LibraryInspector(*state_, row_);
  row->addWidget(pane_);
  row->addWidget(treeHandle_);
  row->addWidget(middle, 1);
  row->addWidget(inspectorHandle_);
  row->addWidget(inspector_);
  column->addWidget(row_, 1);

  paneScrim_ = scrim(this, "library_collections_scrim");
  paneScrim_->installEventFilter(this);
  paneOverlay_ = new QWidget(this);
  paneOverlay_->setObjectName(QStringLiteral("library_compact_collections_pane"));
  paneOverlay_->setAttribute(Qt::WA_StyledBackground);
  paneOverlay_->setAutoFillBackground(true);
  auto* overlayColumn = new QVBoxLayout(paneOverlay_);
  overlayColumn->setContentsMargins(0, 0, 0, 0);
  overlayPane_ = new CollectionsPane(*state_, paneOverlay_);
  overlayColumn->addWidget(overlayPane_);
  paneOverlay_->hide();
  sheetScrim_ = scrim(this, "library_compact_inspector_barrier");
  sheetScrim_->installEventFilter(this);

  connect(treeHandle_, &PaneResizeHandle::resized, state_.get(),
          [this](double dx) { state_->switches().resizeTree(dx); });
  connect(treeHandle_, &PaneResizeHandle::finished, state_.get(), [this] { state_->switches().persistPaneWidths(); });
  connect(inspectorHandle_, &PaneResizeHandle::resized, state_.get(),
          [this](double dx) { state_->switches().resizeInspector(dx); });
  connect(inspectorHandle_, &PaneResizeHandle::finished, state_.get(),
          [this] { state_->switches().persistPaneWidths(); });
  connect(inspector_, &LibraryInspector::closeRequested, state_.get(), &LibraryScreenState::closeInspector);
  connect(content_, &LibraryContent::compactInspectorRequested, this, &LibraryScreen::showCompactInspector);
  connect(state_.get(), &LibraryScreenState::changed, this, &LibraryScreen::scheduleSync);
  if (LibraryProviders* providers = state_->providers()) {
    connect(providers, &LibraryProviders::recoveryInvalidated, this,
            [this] { core::runDetached(loadRecovery(), QStringLiteral("[Library]")); });
    connect(recoveryBanner_, &LibraryBanner::actionTriggered, providers, &LibraryProviders::invalidateRecovery);
  }
  connect(unavailableBanner_, &LibraryBanner::actionTriggered, this, [this] {
    if (const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(state_->selection().get()))
      Q_EMIT state_->collectionCommandRequested(QStringLiteral("recreate"), chosen->collectionId);
  });
  auto ports = std::make_shared<const LibraryCommandPorts>(
      withDesktopDefaults(state_->commandPorts() ? *state_->commandPorts() : LibraryCommandPorts{}));
  collectionCommands_ = new LibraryCollectionCommands(*state_, this, ports);
  mediaCommands_ = new LibraryMediaCommands(*state_, this, ports);
  connect(state_.get(), &LibraryScreenState::collectionCommandRequested, this,
          [this](const QString& command, const QString& id) {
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
  retranslate();
  sync();
}

void LibraryScreen::recheckCollectionDirectory() {
  checkedFor_.clear();
  scheduleSync();
}

LibraryScreen::~LibraryScreen() {
  // The panes go while the state they show is still there; the annotations flush their note.
  delete sheetInspector_;
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  state_->dispose();
}

LibraryInspector* LibraryScreen::compactInspector() const { return sheetInspector_.data(); }

void LibraryScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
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
  if (mode_ == LibraryScreenMode::folders) sync();
}

void LibraryScreen::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void LibraryScreen::retranslate() {
  if (playlists_) {
    playlists_->setText(_lx("playlists"));
    return;
  }
  paneScrim_->setAccessibleName(_lx("folders"));
  sheetScrim_->setAccessibleName(_lx("closeFileDetails"));
  recoveryBanner_->setTexts(_lxp("fileOperationsNeedAttention", unresolved_), _tx("common.retry"));
  offlineBanner_->setTexts(_lx("storageOfflineBody"), QString());
  unavailableBanner_->setTexts(_lx("collectionFolderUnavailable"), _lx("recreateFolder"));
}

bool LibraryScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == paneScrim_) state_->switches().closeCompactPane();
    if (watched == sheetScrim_) closeCompactInspector();
  }
  return QWidget::eventFilter(watched, event);
}

void LibraryScreen::scheduleSync() {
  if (syncQueued_) return;
  syncQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    syncQueued_ = false;
    sync();
  });
}

void LibraryScreen::sync() {
  if (mode_ != LibraryScreenMode::folders) return;
  LibraryProviders* providers = state_->providers();
  const LibraryWorkspaceLayout layout = state_->layoutFor(width());
  progress_->setVisible(state_->panes().busy);
  recoveryBanner_->setVisible(unresolved_ > 0);
  offlineBanner_->setVisible(providers && providers->viewState().storageOffline);
  pane_->setVisible(!layout.narrow);
  treeHandle_->setVisible(!layout.narrow);
  pane_->setFixedWidth(static_cast<int>(state_->panes().treeWidth));
  inspector_->setFixedWidth(static_cast<int>(state_->panes().inspectorWidth));
  inspectorHandle_->setVisible(layout.inlineInspectorShown);
  inspector_->showItem(layout.inlineInspectorShown ? state_->activeItem() : std::nullopt);
  inspector_->setVisible(layout.inlineInspectorShown);
  pane_->sync();
  pane_->setEnabled(!(providers && providers->viewState().storageOffline));
  toolbar_->sync(layout.compactToolbar, layout.narrow);
  content_->sync(layout.compactContent, layout.inlineInspectorFits);
  const bool overlay = layout.narrow && state_->panes().compactPaneOpen;
  paneScrim_->setVisible(overlay);
  paneOverlay_->setVisible(overlay);
  if (overlay) overlayPane_->sync();
  if (sheetInspector_) sheetInspector_->showItem(sheetInspector_->item());
  placeOverlays();
  core::runDetached(checkCollectionDirectory(), QStringLiteral("[Library]"));
}

void LibraryScreen::placeOverlays() {
  if (!paneScrim_) return;
  paneScrim_->setGeometry(rect());
  paneOverlay_->setGeometry(0, kOverlayPaneTop, std::min(kOverlayPaneWidth, width()), std::max(0, height() - kOverlayPaneTop));
  paneScrim_->raise();
  paneOverlay_->raise();
  sheetScrim_->setGeometry(rect());
  if (sheetInspector_) {
    sheetScrim_->raise();
    sheetInspector_->raise();
  }
}

void LibraryScreen::showCompactInspector(const LibraryMediaItem& item) {
  if (mode_ != LibraryScreenMode::folders) return;
  closeCompactInspector();
  sheetFocusReturn_ = QApplication::focusWidget();
  const int sheetWidth = std::clamp(360, 300, std::max(300, static_cast<int>(width() * 0.88)));
  sheetInspector_ = new LibraryInspector(*state_, this);
  sheetInspector_->setObjectName(QStringLiteral("library_compact_inspector"));
  sheetInspector_->setAutoFillBackground(true);
  sheetInspector_->showItem(item);
  connect(sheetInspector_, &LibraryInspector::closeRequested, this, &LibraryScreen::closeCompactInspector);
  sheetScrim_->setGeometry(rect());
  sheetScrim_->show();
  sheetScrim_->raise();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRect end(rtl ? 0 : width() - sheetWidth, 0, sheetWidth, height());
  const QRect start = end.translated(rtl ? -sheetWidth : sheetWidth, 0);
  sheetInspector_->setGeometry(start);
  sheetInspector_->show();
  sheetInspector_->raise();
  auto* slide = new QPropertyAnimation(sheetInspector_, "geometry", sheetInspector_);
  slide->setDuration(kSheetSlideMs);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->setStartValue(start);
  slide->setEndValue(end);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
  sheetInspector_->setFocus(Qt::OtherFocusReason);
  sheetInspector_->installEventFilter(this);
  // Escape closes the sheet.
  auto* escape = new QAction(sheetInspector_);
  escape->setShortcut(Qt::Key_Escape);
  escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QAction::triggered, this, &LibraryScreen::closeCompactInspector);
  sheetInspector_->addAction(escape);
}

void LibraryScreen::closeCompactInspector() {
  if (!sheetInspector_) return;
  delete sheetInspector_;
  sheetScrim_->hide();
  if (sheetFocusReturn_ && sheetFocusReturn_->isVisible() && sheetFocusReturn_->focusPolicy() != Qt::NoFocus)
    sheetFocusReturn_->setFocus(Qt::OtherFocusReason);
  sheetFocusReturn_.clear();
  state_->compactInspectorClosed();
}

QCoro::Task<void> LibraryScreen::loadRecovery() {
  LibraryProviders* providers = state_->providers();
  if (!providers || mode_ != LibraryScreenMode::folders) co_return;
  QPointer<LibraryScreen> self(this);
  const core::Result<LibraryRecoveryReport> report = co_await providers->recovery();
  if (!self) co_return;
  unresolved_ = report.isSuccess() ? report.dataOrNull()->unresolved : 0;
  retranslate();
  scheduleSync();
}

QCoro::Task<void> LibraryScreen::checkCollectionDirectory() {
  LibraryProviders* providers = state_->providers();
  const auto* chosen = dynamic_cast<const LibraryCollectionSelection*>(state_->selection().get());
  if (!providers || !chosen) {
    collectionAvailable_ = true;
    unavailableBanner_->setVisible(false);
    co_return;
  }
  // Asked again only for another collection or after a pass over the disk.
  const QString key = chosen->collectionId + QLatin1Char('#') + QString::number(state_->rootSync().passesRun());
  if (key == checkedFor_) co_return;
  checkedFor_ = key;
  const quint64 check = ++directoryCheck_;
  QPointer<LibraryScreen> self(this);
  const bool available = co_await providers->collectionDirectoryAvailable(chosen->collectionId);
  if (!self || check != directoryCheck_) co_return;
  collectionAvailable_ = available;
  unavailableBanner_->setVisible(!available);
}

}  // namespace app::library
