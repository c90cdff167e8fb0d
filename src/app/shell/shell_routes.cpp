#include "app/shell/shell_routes.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/links/deep_links.h"
#include "core/links/pending_website_download_request.h"
#include "core/logging/app_logger.h"
#include "features/library/ui/lan_transfer_controller.h"
#include "features/settings/ui/settings_screen.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/desktop/window_service.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/home_screen_state.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_state.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>

#include <exception>
#include <stdexcept>

namespace app::shell {

using core::appLogger;

namespace {

constexpr std::chrono::milliseconds kShellRoutesCaptureHideLimit{800};

bool shellRoutesIsLive(const downloads::DownloadEntity& download) {
  switch (download.status) {
    case downloads::DownloadStatus::downloading:
    case downloads::DownloadStatus::postProcessing:
    case downloads::DownloadStatus::merging:
    case downloads::DownloadStatus::remuxing:
    case downloads::DownloadStatus::converting:
      return true;
    default:
      return false;
  }
}

QString shellRoutesErrorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Starts a task nobody awaits; its error is logged, never passed to the event loop.
void shellRoutesDetach(QCoro::Task<void> task, QString what) {
  [](QCoro::Task<void> running, QString name) -> QCoro::Task<void> {
    try {
      co_await std::move(running);
    } catch (const std::exception& error) {
      appLogger.error(QStringLiteral("[Shell] ") + name + QStringLiteral(" failed"), error);
    } catch (...) {
      appLogger.error(QStringLiteral("[Shell] ") + name + QStringLiteral(" failed"));
    }
  }(std::move(task), std::move(what));
}

struct ShellRoutesHideState {
  bool done = false;
  bool failed = false;
};

// The hide of the capture window, given at most `limit`; false on time-out or failure. A hide that
// answers later still finishes on its own.
QCoro::Task<bool> shellRoutesHideCapture(std::shared_ptr<CaptureWindow> window, std::chrono::milliseconds limit) {
  auto state = std::make_shared<ShellRoutesHideState>();
  [](std::shared_ptr<CaptureWindow> target, std::shared_ptr<ShellRoutesHideState> progress) -> QCoro::Task<void> {
    try {
      co_await target->hide();
    } catch (...) {
      progress->failed = true;
    }
    progress->done = true;
  }(std::move(window), state);
  QDeadlineTimer deadline(limit);
  while (!state->done && !deadline.hasExpired()) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
  }
  co_return state->done && !state->failed;
}

}  // namespace

// ---- the queue ----

QCoro::Task<void> CaptureRequestQueue::run(std::function<QCoro::Task<void>()> task) {
  const quint64 ticket = nextTicket_++;
  QPointer<CaptureRequestQueue> self(this);
  while (self && self->served_ != ticket) {
    co_await qCoro(self.data(), &CaptureRequestQueue::advanced);
  }
  std::exception_ptr failure;
  try {
    co_await task();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    ++self->served_;
    Q_EMIT self->advanced();
  }
  if (failure) std::rethrow_exception(failure);
}

bool rightPanelDocksAtWindowWidth(std::optional<int> windowWidth) {
  if (!windowWidth) return false;
  const int needed = *windowWidth >= navigation::kRightPanelWideContentWidth
                         ? navigation::kRightPanelWideDockedContent + navigation::kRightPanelWideWidth
                         : navigation::kRightPanelNarrowDockedContent + navigation::kRightPanelNarrowWidth;
  return *windowWidth >= needed;
}

// ---- set-up ----

ShellRoutes::ShellRoutes(ShellRoutesDependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), scaffold_(deps_.scaffold), captureQueue_(new CaptureRequestQueue(this)) {
  if (!deps_.showWindow) deps_.showWindow = [] { return desktop::WindowService::show(); };
  if (!deps_.toggleWindow) deps_.toggleWindow = [] { return desktop::WindowService::toggle(); };
  if (!deps_.minimizeWindow) deps_.minimizeWindow = [] { desktop::WindowService::minimize(); };
  if (!deps_.windowWidth) {
    deps_.windowWidth = []() -> std::optional<int> {
      const QWidget* window = desktop::WindowService::window();
      if (window == nullptr || window->width() <= 0) return std::nullopt;
      return window->width();
    };
  }
  if (!deps_.capture) deps_.capture = std::make_shared<CapturePendingRequests>();
  if (!deps_.captureWindow) deps_.captureWindow = std::make_shared<NullCaptureWindow>();
  if (!deps_.captureCoordinator) deps_.captureCoordinator = std::make_shared<NullCaptureDownloadCoordinator>();
  if (!deps_.pictureInPicture) deps_.pictureInPicture = std::make_shared<NullDesktopPictureInPicture>();
  if (!deps_.players) deps_.players = std::make_shared<NullPlayerScreens>();
  if (!deps_.messages) deps_.messages = std::make_shared<NullMessagesPanelControl>();
  if (!deps_.conversions) deps_.conversions = std::make_shared<NullConversionQueueActivity>();
  if (!deps_.tray) deps_.tray = &desktop::TrayService::instance();
  if (!deps_.afterNextFrame) {
    deps_.afterNextFrame = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); };
  }
}

ShellRoutes::~ShellRoutes() = default;

navigation::NavigationNotifier& ShellRoutes::navigation() const { return scaffold_->navigation(); }

void ShellRoutes::warn(const QString& line) const {
  if (deps_.logWarning) {
    deps_.logWarning(line);
  } else {
    appLogger.warning(line);
  }
}

void ShellRoutes::later(std::function<void()> work) { deps_.afterNextFrame(std::move(work)); }

void ShellRoutes::start() {
  if (started_) return;
  started_ = true;
  QPointer<ShellRoutes> self(this);

  // The listeners also act on the values that were there before the shell existed.
  if (deps_.websiteRequests) {
    connect(deps_.websiteRequests, &core::PendingWebsiteDownloadRequest::changed, this,
            &ShellRoutes::takePendingWebsiteRequest);
    takePendingWebsiteRequest();
  }
  CapturePendingRequests* capture = deps_.capture.get();
  connect(capture, &CapturePendingRequests::downloadChanged, this, &ShellRoutes::takePendingCaptureDownload);
  takePendingCaptureDownload();
  connect(capture, &CapturePendingRequests::outputSummaryChanged, this, &ShellRoutes::sendOutputSummary);
  connect(capture, &CapturePendingRequests::playSavedFileChanged, this, &ShellRoutes::takePendingPlaySavedFile);
  takePendingPlaySavedFile();
  // Playlist links wait for the first frame: the home screen takes every other link itself.
  later([self] {
    if (!self || !self->mounted()) return;
    connect(self->deps_.capture.get(), &CapturePendingRequests::openInAppChanged, self.data(),
            &ShellRoutes::takePendingOpenInApp);
    self->takePendingOpenInApp();
  });

  // The tray's count follows the live downloads and the conversion queue.
  lastDownloads_ = deps_.downloads ? deps_.downloads() : downloads::DownloadsState{};
  lastLiveDownloads_ = liveDownloadCount();
  connect(deps_.conversions.get(), &ConversionQueueActivity::activeJobCountChanged, this,
          [self] {
            if (self) shellRoutesDetach(self->refreshTrayStatus(), QStringLiteral("tray refresh"));
          });
  if (deps_.lanTransfer) {
    connect(deps_.lanTransfer, &library::LanTransferProviders::activeSessionCountChanged, this, [self] {
      if (self) shellRoutesDetach(self->refreshTrayStatus(), QStringLiteral("tray refresh"));
    });
  }
  shellRoutesDetach(refreshTrayStatus(), QStringLiteral("tray refresh"));
}

void ShellRoutes::downloadsChanged() {
  downloads::DownloadsState next = deps_.downloads ? deps_.downloads() : downloads::DownloadsState{};
  const downloads::DownloadsState previous = std::exchange(lastDownloads_, std::move(next));
  deps_.captureCoordinator->handleDownloadsStateChange(previous, lastDownloads_);
  const int live = liveDownloadCount();
  if (live == lastLiveDownloads_) return;
  lastLiveDownloads_ = live;
  shellRoutesDetach(refreshTrayStatus(), QStringLiteral("tray refresh"));
}

int ShellRoutes::liveDownloadCount() const {
  int count = 0;
  for (const downloads::DownloadEntity& download : lastDownloads_.downloads) {
    if (shellRoutesIsLive(download)) ++count;
  }
  return count;
}

void ShellRoutes::takePendingWebsiteRequest() {
  if (!deps_.websiteRequests || !deps_.websiteRequests->hasRequest()) return;
  std::optional<core::WebsiteDownloadDeepLinkRequest> request = deps_.websiteRequests->take();
  if (!request) return;
  shellRoutesDetach(handleWebsiteDownloadDeepLink(std::move(*request)), QStringLiteral("website hand-off"));
}

void ShellRoutes::takePendingCaptureDownload() {
  std::optional<CaptureDownloadRequest> request = deps_.capture->takeDownload();
  if (!request) return;
  shellRoutesDetach(handleCaptureDownloadRequest(std::move(*request)), QStringLiteral("capture request"));
}

void ShellRoutes::takePendingPlaySavedFile() {
  const std::optional<QString>& held = deps_.capture->playSavedFile();
  if (!held || held->isEmpty()) return;
  std::optional<QString> path = deps_.capture->takePlaySavedFile();
  shellRoutesDetach(handleCapturePlaySavedFile(std::move(*path)), QStringLiteral("play saved file"));
}

void ShellRoutes::takePendingOpenInApp() {
  const std::optional<QString>& held = deps_.capture->openInApp();
  if (!held || !deps_.captureCoordinator->opensPlaylistPickerFromCapture(*held)) return;
  std::optional<QString> link = deps_.capture->takeOpenInApp();
  shellRoutesDetach(openCapturePlaylist(std::move(*link)), QStringLiteral("capture playlist"));
}

void ShellRoutes::sendOutputSummary() {
  const std::optional<QVariantMap>& summary = deps_.capture->outputSummary();
  if (summary) deps_.captureWindow->setOutputSummary(*summary);
}

// ---- shared steps ----

QCoro::Task<std::optional<QString>> ShellRoutes::showWindowFailure() {
  std::optional<QString> failure;
  try {
    co_await deps_.showWindow();
  } catch (const std::exception& error) {
    failure = shellRoutesErrorText(error);
  }
  co_return failure;
}

QCoro::Task<void> ShellRoutes::showWindowLogged(QString failureLog) {
  QPointer<ShellRoutes> self(this);
  const std::optional<QString> failure = co_await showWindowFailure();
  if (failure && self) self->warn(failureLog + QStringLiteral(": ") + *failure);
}

QCoro::Task<void> ShellRoutes::endPictureInPicture(QPointer<ShellRoutes> self, QString failureLog) {
  if (!self || !self->deps_.pictureInPicture->isActive()) co_return;
  std::shared_ptr<DesktopPictureInPicture> pip = self->deps_.pictureInPicture;
  std::optional<QString> failure;
  try {
    co_await pip->requestTerminal();
  } catch (const std::exception& error) {
    failure = shellRoutesErrorText(error);
  }
  if (failure && self) self->warn(failureLog + QStringLiteral(": ") + *failure);
}

QCoro::Task<navigation::HomeScreenState*> ShellRoutes::homeState(QPointer<ShellRoutes> self, bool navigate,
                                                                 QString missingLog) {
  if (!self || !self->mounted()) co_return nullptr;
  if (navigate) self->scaffold_->navigateToHome();
  navigation::HomeScreenState* home = co_await self->scaffold_->homeReach().waitForState();
  if (!self) co_return nullptr;
  if (home == nullptr) self->warn(missingLog);
  co_return home;
}

// ---- capture window ----

QCoro::Task<void> ShellRoutes::handleCaptureDownloadRequest(CaptureDownloadRequest request) {
  // The preset in force now, not when the queue reaches the request.
  if (deps_.activePreset) {
    if (std::optional<CapturePresetSnapshot> snapshot = deps_.activePreset()) {
      request = request.withPresetSnapshot(std::move(*snapshot));
    }
  }
  QPointer<ShellRoutes> self(this);
  std::optional<QString> failure;
  try {
    co_await captureQueue_->run([self, request]() -> QCoro::Task<void> {
      if (self) co_await self->dispatchCaptureDownloadRequest(request);
    });
  } catch (const std::exception& error) {
    failure = shellRoutesErrorText(error);
  }
  if (!failure || !self) co_return;
  self->warn(QStringLiteral("[Capture] request dispatch failed: ") + *failure);
  if (self->mounted() && request.directDownload) {
    self->deps_.captureWindow->setActionFailed(
        {request.operationId, request.sourceUrl, l10n::translate(QStringLiteral("downloads.startFailedGeneric"))});
  }
}

QCoro::Task<void> ShellRoutes::dispatchCaptureDownloadRequest(CaptureDownloadRequest request) {
  if (!mounted()) co_return;
  const core::ProxyRouteSnapshot route = deps_.proxyRoute ? deps_.proxyRoute() : core::ProxyRouteSnapshot{};
  QPointer<ShellRoutes> self(this);
  if (request.directDownload) {
    std::shared_ptr<CaptureDownloadCoordinator> coordinator = deps_.captureCoordinator;
    const bool started = co_await coordinator->tryStartDirectDownload(request, route);
    if (started || !self) co_return;
  }
  co_await self->routeCaptureDownloadToHome(std::move(request), route);
}

QCoro::Task<void> ShellRoutes::routeCaptureDownloadToHome(CaptureDownloadRequest request, core::ProxyRouteSnapshot route) {
  QPointer<ShellRoutes> self(this);
  const bool hidden = co_await shellRoutesHideCapture(deps_.captureWindow, kShellRoutesCaptureHideLimit);
  if (!self) co_return;
  if (!hidden) self->warn(QStringLiteral("[Capture] hide popup before UI fallback failed"));
  co_await endPictureInPicture(self, QStringLiteral("[Capture] restore PiP failed"));
  if (!self) co_return;
  co_await self->showWindowLogged(QStringLiteral("[Capture] focus main window failed"));
  if (!self || !self->mounted()) throw std::runtime_error("HomeScreen unavailable for capture request");
  navigation::HomeScreenState* home =
      co_await homeState(self, true, QStringLiteral("[Capture] HomeScreen not mounted for download request"));
  if (!self) co_return;
  if (home == nullptr) throw std::runtime_error("HomeScreen unavailable for capture request");
  co_await home->handleCaptureDownloadRequest(std::move(request), std::move(route));
}

QCoro::Task<void> ShellRoutes::openCapturePlaylist(QString url) {
  QPointer<ShellRoutes> self(this);
  std::optional<QString> failure;
  try {
    co_await endPictureInPicture(self, QStringLiteral("[Capture] restore PiP failed"));
    if (!self || !self->mounted()) co_return;
    const int openSheets = self->deps_.playlistSheetOpenCount ? self->deps_.playlistSheetOpenCount() : 0;
    if (openSheets < 1) {
      self->scaffold_->navigateToHome();
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      if (!self || !self->mounted()) co_return;
    }
    navigation::HomeScreenState* home =
        co_await homeState(self, false, QStringLiteral("[Capture] HomeScreen not mounted for playlist"));
    if (home != nullptr) home->handleCapturePlaylistOpen(url);
  } catch (const std::exception& error) {
    failure = shellRoutesErrorText(error);
  }
  if (failure && self) self->warn(QStringLiteral("[Capture] open playlist failed: ") + *failure);
}

std::optional<downloads::DownloadEntity> ShellRoutes::findDownloadBySavedPath(const QString& path) const {
  if (path.trimmed().isEmpty()) return std::nullopt;
  const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const downloads::DownloadsState state = deps_.downloads ? deps_.downloads() : downloads::DownloadsState{};
  for (const downloads::DownloadEntity& download : state.downloads) {
    const std::optional<QString> resolved = core::FileUtils::resolvePathWithinRoot(download.filename, download.savePath);
    if (resolved && *resolved == wanted) return download;
  }
  return std::nullopt;
}

QCoro::Task<void> ShellRoutes::handleCapturePlaySavedFile(QString path) {
  const std::optional<downloads::DownloadEntity> found = findDownloadBySavedPath(path);
  if (!found) {
    warn(QStringLiteral("[Capture] PlaySavedFile had no matching download: ") + path);
    co_return;
  }
  const downloads::DownloadEntity download = *found;
  const std::optional<QString> lexical = core::FileUtils::resolvePathWithinRoot(download.filename, download.savePath);
  if (!QFileInfo(download.savePath).isDir()) {
    if (deps_.revalidateFile) deps_.revalidateFile(download.id, download.savePath, download.filename);
    warn(QStringLiteral("[Capture] PlaySavedFile target missing: ") + lexical.value_or(path));
    co_return;
  }
  // The capture window names the file; a link on the way must not lead the player out of the
  // download's folder.
  const std::optional<QString> resolved = core::FileUtils::resolveUntrustedPathWithinRoot(download.filename, download.savePath);
  if (!resolved) {
    warn(QStringLiteral("[Capture] Refused PlaySavedFile outside its save directory: #") + QString::number(download.id));
    co_return;
  }
  if (!QFileInfo::exists(*resolved)) {
    if (deps_.revalidateFile) deps_.revalidateFile(download.id, download.savePath, download.filename);
    warn(QStringLiteral("[Capture] PlaySavedFile target missing: ") + *resolved);
    co_return;
  }

  QPointer<ShellRoutes> self(this);
  co_await showWindowLogged(QStringLiteral("[Capture] focus main window for Play failed"));
  if (!self) co_return;
  co_await endPictureInPicture(self, QStringLiteral("[Capture] restore PiP failed"));
  if (!self || !self->mounted()) co_return;
  const bool docked = rightPanelDocksAtWindowWidth(self->deps_.windowWidth());
  if (self->deps_.clearBatchSelection) self->deps_.clearBatchSelection();
  self->navigation().navigateToTab(navigation::AppDestination::home);
  if (docked) {
    if (self->deps_.showDownloadDetail) self->deps_.showDownloadDetail(download);
    co_return;
  }
  self->later([self, download] {
    if (self && self->mounted()) self->deps_.players->openExpandedPlayer(download);
  });
}

// ---- website hand-off ----

QCoro::Task<void> ShellRoutes::handleWebsiteDownloadDeepLink(core::WebsiteDownloadDeepLinkRequest request) {
  QPointer<ShellRoutes> self(this);
  co_await showWindowLogged(QStringLiteral("[Website handoff] focus main window failed"));
  if (!self) co_return;
  co_await endPictureInPicture(self, QStringLiteral("[Website handoff] restore PiP failed"));
  if (!self || !self->mounted()) co_return;
  navigation::HomeScreenState* home =
      co_await homeState(self, true, QStringLiteral("[Website handoff] HomeScreen not mounted for download request"));
  if (home != nullptr) home->handleWebsiteDownloadDeepLink(request);
}

// ---- destinations ----

void ShellRoutes::navigateToHome() {
  if (mounted()) scaffold_->navigateToHome();
}

void ShellRoutes::navigateToSettings() {
  if (mounted()) navigation().navigateToTab(navigation::AppDestination::settings);
}

void ShellRoutes::navigateToAllDownloads() {
  if (!mounted()) return;
  // The download list lives on home on every brand; destination 1 is a screen of its own where
  // the brand offers it (Dorvick's explore), which has no list to show.
  if (navigation::HomeScreenState* home = scaffold_->homeScreenState()) {
    home->selectAllDownloadsTab();
  } else {
    warn(QStringLiteral("[Shell] HomeScreen not mounted for the downloads list"));
  }
  navigation().navigateToTab(navigation::AppDestination::home);
}

void ShellRoutes::focusSearch() {
  if (!mounted()) return;
  if (navigation().state() == navigation::AppDestination::settings) {
    if (auto* screen = scaffold_->findChild<settings::SettingsScreen*>()) screen->focusSearch();
    return;
  }
  if (navigation().state() != navigation::AppDestination::home) return;
  if (navigation::HomeScreenState* home = scaffold_->homeScreenState()) home->focusSearch();
}

bool ShellRoutes::dispatchContextualBrowserShortcut(const std::function<bool()>& browserAction,
                                                    const std::function<void()>& fallback) {
  const bool onBrowser = mounted() && navigation().state() == navigation::AppDestination::browser;
  if (onBrowser && browserAction && browserAction()) return true;
  if (fallback) fallback();
  return false;
}

QCoro::Task<void> ShellRoutes::runGlobalClipboardDownload() {
  QPointer<ShellRoutes> self(this);
  const std::optional<QString> failure = co_await showWindowFailure();
  if (!self) co_return;
  if (failure) {
    appLogger.error(QStringLiteral("Global clipboard-download shortcut cannot show the main window: ") + *failure);
    co_return;
  }
  co_await self->pasteUrlAndStart();
}

QCoro::Task<void> ShellRoutes::showWindowAndNewDownload() {
  QPointer<ShellRoutes> self(this);
  const std::optional<QString> failure = co_await showWindowFailure();
  if (!self) co_return;
  if (failure) {
    appLogger.error(QStringLiteral("Global new-download shortcut cannot show the main window: ") + *failure);
    co_return;
  }
  if (!self->mounted()) co_return;
  self->later([self] {
    if (!self || !self->mounted()) return;
    self->scaffold_->navigateToHome();
    // navigateToHome focuses the link field one turn later; this asks again for a home that
    // was already there, so the field has the focus even when nothing else moved.
    if (navigation::HomeScreenState* home = self->scaffold_->homeScreenState()) home->focusUrl();
  });
}

QCoro::Task<void> ShellRoutes::pasteUrlAndStart() {
  if (!mounted()) co_return;
  scaffold_->navigateToHome();
  QPointer<ShellRoutes> self(this);
  later([self] {
    if (!self || !self->mounted()) return;
    if (navigation::HomeScreenState* home = self->scaffold_->homeScreenState()) {
      shellRoutesDetach(home->pasteUrlAndStart(), QStringLiteral("paste and start"));
    }
  });
}

void ShellRoutes::autoPasteClipboardIfEnabled() {
  if (!mounted() || !deps_.autoClipboardDetection || !deps_.autoClipboardDetection()) return;
  if (!navigation::isHomeLikeDestination(navigation().state())) return;
  if (navigation::HomeScreenState* home = scaffold_->homeScreenState()) {
    shellRoutesDetach(home->checkClipboard(), QStringLiteral("clipboard check"));
  }
}

void ShellRoutes::followApplicationActivation() {
  if (qGuiApp == nullptr) return;
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) autoPasteClipboardIfEnabled();
  });
}

// ---- the tray ----

void ShellRoutes::setActiveExecutionCount(int count) {
  lastExecutionActivityCount_ = std::max(0, count);
  shellRoutesDetach(refreshTrayStatus(), QStringLiteral("tray refresh"));
}

QCoro::Task<core::Result<core::ActiveWorkActivity>> ShellRoutes::quickActiveWork() {
  QSet<qint64> live;
  for (const downloads::DownloadEntity& download : lastDownloads_.downloads) {
    if (shellRoutesIsLive(download)) live.insert(download.id);
  }
  co_return core::summarizeActiveWork(deps_.conversions->activeJobCount(), live, lastExecutionActivityCount_, 0, 0, {});
}

QCoro::Task<void> ShellRoutes::refreshTrayStatus() {
  if (!mounted()) co_return;
  const int generation = ++trayGeneration_;
  QPointer<ShellRoutes> self(this);
  QCoro::Task<core::Result<core::ActiveWorkActivity>> measuring =
      deps_.measureActiveWork ? deps_.measureActiveWork() : quickActiveWork();
  core::Result<core::ActiveWorkActivity> measured = co_await std::move(measuring);
  // A refresh overtaken by a newer one leaves the tooltip to it.
  if (!self || !self->mounted() || generation != self->trayGeneration_) co_return;
  if (measured.isFailure()) {
    self->warn(QStringLiteral("[Shell] Tray work count failed: ") + measured.toString());
    co_return;
  }
  const core::ActiveWorkActivity activity = std::move(measured).dataOrThrow();
  self->deps_.tray->updateDownloadStatus(activity.taskCountWithoutConversions(), activity.activeConversions);
  if (self->mounted() && self->deps_.refreshUpdateReadySurfaces) self->deps_.refreshUpdateReadySurfaces(activity);
}

}  // namespace app::shell
