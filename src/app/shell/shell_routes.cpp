/*
 * Routes requests from outside the main window to the home screen, the right panel or another
 * destination, and keeps the tray's work count current. Pending requests are taken from their
 * holders and run as detached coroutines; capture downloads pass through a ticket queue first, so
 * their steps don't interleave. A typical route shows the window, ends picture-in-picture,
 * navigates, then hands the request to home. The routes object or its scaffold can vanish during
 * an await, so code that resumes checks a QPointer, and usually mounted(), before touching either.
 * The constructor fills missing dependencies with defaults, which the later code dereferences
 * without checks.
 */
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

// Bounds the wait for the popup to hide. That wait happens inside the capture queue, so without a
// limit a hide that never answers would hold back the requests behind it.
constexpr std::chrono::milliseconds kShellRoutesCaptureHideLimit{800};

// Decides what the tray counts as a live download. A status not listed here falls to the default
// and is not counted, so a new working status has to be added to the list.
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

// Ids, not entries, are collected, so two entries with the same id count once.
QSet<qint64> shellRoutesLiveIds(const downloads::DownloadsState& state) {
  QSet<qint64> live;
  for (const downloads::DownloadEntity& download : state.downloads) {
    if (shellRoutesIsLive(download)) live.insert(download.id);
  }
  return live;
}

QString shellRoutesErrorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Starts a task nobody awaits; its error is logged, never passed to the event loop.
void shellRoutesDetach(QCoro::Task<void> task, QString what) {
  // The task and name are parameters, not captures: a coroutine keeps its parameters in its own
  // frame, while the closure object is gone at the end of this statement, possibly before the task
  // finishes.
  [](QCoro::Task<void> running, QString name) -> QCoro::Task<void> {
    try {
      co_await std::move(running);
    } catch (const std::exception& error) {
      appLogger.error(QStringLiteral("[Shell] ") + name + QStringLiteral(" failed"), error);
    } catch (...) {
      // Catches what does not derive from std::exception, so nothing escapes from a task that has
      // no awaiter.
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
  // Shared between the waiting loop and the hiding coroutine, because the loop may give up and
  // return while the hide is still running and has yet to write its result.
  auto state = std::make_shared<ShellRoutesHideState>();
  [](std::shared_ptr<CaptureWindow> target, std::shared_ptr<ShellRoutesHideState> progress) -> QCoro::Task<void> {
    try {
      co_await target->hide();
    } catch (...) {
      // Set before `done`, so a waiter that sees `done` also sees whether the hide failed.
      progress->failed = true;
    }
    progress->done = true;
  }(std::move(window), state);
  QDeadlineTimer deadline(limit);
  // Polls every 10 ms; with a limit of 800 ms that is at most about 80 rounds. A hide that
  // completes without suspending has already set `done`, so the loop body is skipped.
  while (!state->done && !deadline.hasExpired()) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
  }
  co_return state->done && !state->failed;
}

// ---- the pending requests handed in before or while the routes run ----

void takePendingWebsiteRequest(ShellRoutes& routes) {
  core::PendingWebsiteDownloadRequest* website = routes.dependencies().subsystems.websiteRequests;
  // Checked before taking because the change signal only says that something changed, which may
  // also mean that the holder is now empty.
  if (!website || !website->hasRequest()) return;
  std::optional<core::WebsiteDownloadDeepLinkRequest> request = website->take();
  if (!request) return;
  shellRoutesDetach(routes.handleWebsiteDownloadDeepLink(std::move(*request)), QStringLiteral("website hand-off"));
}

// Taking empties the holder before the route starts, so the same request is not dispatched again
// on the next change.
void takePendingCaptureDownload(ShellRoutes& routes) {
  std::optional<work::CaptureDownloadRequest> request = routes.dependencies().subsystems.capture->takeDownload();
  if (!request) return;
  shellRoutesDetach(routes.handleCaptureDownloadRequest(std::move(*request)), QStringLiteral("capture request"));
}

void takePendingPlaySavedFile(ShellRoutes& routes) {
  CapturePendingRequests& capture = *routes.dependencies().subsystems.capture;
  // Looks at the held value first and takes it only when it is usable; an absent or empty path
  // starts no route. `held` refers to the holder's own value, so it is not read after the take.
  const std::optional<QString>& held = capture.playSavedFile();
  if (!held || held->isEmpty()) return;
  std::optional<QString> path = capture.takePlaySavedFile();
  shellRoutesDetach(routes.handleCapturePlaySavedFile(std::move(*path)), QStringLiteral("play saved file"));
}

void takePendingOpenInApp(ShellRoutes& routes) {
  const ShellSubsystems& subsystems = routes.dependencies().subsystems;
  const std::optional<QString>& held = subsystems.capture->openInApp();
  // A link the coordinator does not claim as a playlist is left in the holder, so that home can
  // still take it. Taking first and checking afterwards would lose it.
  if (!held || !subsystems.captureCoordinator->opensPlaylistPickerFromCapture(*held)) return;
  std::optional<QString> link = subsystems.capture->takeOpenInApp();
  shellRoutesDetach(routes.openCapturePlaylist(std::move(*link)), QStringLiteral("capture playlist"));
}

void sendOutputSummary(ShellRoutes& routes) {
  const ShellSubsystems& subsystems = routes.dependencies().subsystems;
  const std::optional<QVariantMap>& summary = subsystems.capture->outputSummary();
  // The summary is read and not taken, so it stays in the holder. An absent one sends nothing.
  if (summary) subsystems.captureWindow->setOutputSummary(*summary);
}

}  // namespace

// ---- the queue ----

QCoro::Task<void> CaptureRequestQueue::run(std::function<QCoro::Task<void>()> task) {
  // Tickets give first-come order. With both counters at 0, the first caller gets ticket 0 and
  // runs at once; a second caller gets 1 and waits until the first one has raised `served_` to 1.
  const quint64 ticket = nextTicket_++;
  QPointer<CaptureRequestQueue> self(this);
  // `advanced` wakes every waiter, so each compares its ticket again and only the matching one
  // goes on. If the queue is destroyed the loop ends and the task is still called, so a task must
  // check its own owner.
  while (self && self->served_ != ticket) {
    co_await qCoro(self.data(), &CaptureRequestQueue::advanced);
  }
  // The exception is held back until the queue has advanced. Letting it leave here would keep
  // `served_` on this ticket and block all later tasks.
  std::exception_ptr failure;
  try {
    co_await task();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    // Raised before the signal, because woken waiters compare against the new value; in the other
    // order they would see the old number and wait again.
    ++self->served_;
    Q_EMIT self->advanced();
  }
  if (failure) std::rethrow_exception(failure);
}

// The window width first picks the wide or the narrow layout, then must hold that layout's content
// and panel together. A width exactly equal to the sum docks.
bool rightPanelDocksAtWindowWidth(std::optional<int> windowWidth) {
  if (!windowWidth) return false;
  const int needed = *windowWidth >= navigation::kRightPanelWideContentWidth
                         ? navigation::kRightPanelWideDockedContent + navigation::kRightPanelWideWidth
                         : navigation::kRightPanelNarrowDockedContent + navigation::kRightPanelNarrowWidth;
  return *windowWidth >= needed;
}

// ---- set-up ----

ShellRoutes::ShellRoutes(ShellRoutesDependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      scaffold_(deps_.scaffold),
      captureQueue_(new CaptureRequestQueue(this)),
      tray_(new ShellTrayStatus(*this)) {
  ShellWindowControls& window = deps_.window;
  // Only empty slots are filled, so a caller can replace single window controls and keep the
  // defaults for the others.
  if (!window.show) window.show = [] { return desktop::WindowService::show(); };
  if (!window.toggle) window.toggle = [] { return desktop::WindowService::toggle(); };
  if (!window.minimize) window.minimize = [] { desktop::WindowService::minimize(); };
  if (!window.width) {
    window.width = []() -> std::optional<int> {
      const QWidget* window = desktop::WindowService::window();
      // A width of zero or less is reported as unknown, which the docking check treats as not
      // docked.
      if (window == nullptr || window->width() <= 0) return std::nullopt;
      return window->width();
    };
  }
  ShellSubsystems& subsystems = deps_.subsystems;
  // From here on these pointers are never null, which lets the routes call them directly.
  // `websiteRequests` and the tray's `lanTransfer` get no default and still need a check at each
  // use.
  if (!subsystems.capture) subsystems.capture = std::make_shared<CapturePendingRequests>();
  if (!subsystems.captureWindow) subsystems.captureWindow = std::make_shared<NullCaptureWindow>();
  if (!subsystems.captureCoordinator)
    subsystems.captureCoordinator = std::make_shared<NullCaptureDownloadCoordinator>();
  if (!subsystems.pictureInPicture) subsystems.pictureInPicture = std::make_shared<NullDesktopPictureInPicture>();
  if (!subsystems.players) subsystems.players = std::make_shared<NullPlayerScreens>();
  if (!subsystems.messages) subsystems.messages = std::make_shared<NullMessagesPanelControl>();
  if (!deps_.tray.conversions) deps_.tray.conversions = std::make_shared<NullConversionQueueActivity>();
  if (!deps_.tray.service) deps_.tray.service = &desktop::TrayService::instance();
  if (!deps_.afterNextFrame) {
    // `this` is the timer's context object, so the work is dropped if the routes are destroyed
    // first. A supplied `afterNextFrame` need not do that, which is why work passed to later()
    // guards itself with a QPointer.
    deps_.afterNextFrame = [this](std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); };
  }
}

ShellRoutes::~ShellRoutes() = default;

// Dereferences the scaffold pointer, so callers must have checked mounted() since their last
// await.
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
  // A second call would connect every listener again and start the tray twice.
  if (started_) return;
  started_ = true;
  QPointer<ShellRoutes> self(this);

  // The listeners also act on the values that were there before the shell existed.
  if (core::PendingWebsiteDownloadRequest* website = deps_.subsystems.websiteRequests) {
    // Connected before the first take, so a change made while that first route is starting is also
    // heard.
    connect(website, &core::PendingWebsiteDownloadRequest::changed, this, [this] { takePendingWebsiteRequest(*this); });
    takePendingWebsiteRequest(*this);
  }
  CapturePendingRequests* capture = deps_.subsystems.capture.get();
  connect(capture, &CapturePendingRequests::downloadChanged, this, [this] { takePendingCaptureDownload(*this); });
  takePendingCaptureDownload(*this);
  connect(capture, &CapturePendingRequests::outputSummaryChanged, this, [this] { sendOutputSummary(*this); });
  connect(capture, &CapturePendingRequests::playSavedFileChanged, this, [this] { takePendingPlaySavedFile(*this); });
  takePendingPlaySavedFile(*this);
  // Playlist links wait for the first frame: the home screen takes every other link itself.
  later([self] {
    // The frame may come after the routes or the scaffold are gone. Only past this check is it
    // correct to use the raw pointer as the connection's context.
    if (!self || !self->mounted()) return;
    ShellRoutes* routes = self.data();
    connect(routes->deps_.subsystems.capture.get(), &CapturePendingRequests::openInAppChanged, routes,
            [routes] { takePendingOpenInApp(*routes); });
    takePendingOpenInApp(*routes);
  });

  // The tray's count follows the live downloads and the conversion queue.
  lastDownloads_ = deps_.downloads.state ? deps_.downloads.state() : downloads::DownloadsState{};
  tray_->start(lastDownloads_);
}

void ShellRoutes::downloadsChanged() {
  downloads::DownloadsState next = deps_.downloads.state ? deps_.downloads.state() : downloads::DownloadsState{};
  // Stores the new state and yields the old one in one step, so the coordinator gets both sides of
  // the change and the following call compares against this state.
  const downloads::DownloadsState previous = std::exchange(lastDownloads_, std::move(next));
  deps_.subsystems.captureCoordinator->handleDownloadsStateChange(previous, lastDownloads_);
  tray_->followDownloads(lastDownloads_);
}

// ---- shared steps ----

QCoro::Task<std::optional<QString>> ShellRoutes::showWindowFailure() {
  // The error becomes a value so that each caller can choose: showWindowLogged() warns and the
  // route continues, while the global shortcuts stop. No member is read after the await, but
  // callers must still check that the routes exist.
  std::optional<QString> failure;
  try {
    co_await deps_.window.show();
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

// Static with a guarded pointer, because callers may pass routes that are already gone; it then
// does nothing. A failure to end picture-in-picture is logged and does not stop the caller's
// route.
QCoro::Task<void> ShellRoutes::endPictureInPicture(QPointer<ShellRoutes> self, QString failureLog) {
  if (!self || !self->deps_.subsystems.pictureInPicture->isActive()) co_return;
  // This copy keeps the object alive through the await, even if the routes and their dependencies
  // are destroyed meanwhile.
  std::shared_ptr<DesktopPictureInPicture> pip = self->deps_.subsystems.pictureInPicture;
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
  // Returns null without a warning when the routes are gone, so a caller that finds a non-null
  // home knows that the routes still existed on return.
  if (!self) co_return nullptr;
  if (home == nullptr) self->warn(missingLog);
  co_return home;
}

// ---- capture window ----

QCoro::Task<void> ShellRoutes::handleCaptureDownloadRequest(work::CaptureDownloadRequest request) {
  // The preset in force now, not when the queue reaches the request.
  if (deps_.context.activePreset) {
    // For example, a request that arrives under preset A and waits behind another keeps A, even if
    // the user switches to B before its turn.
    if (std::optional<work::CapturePresetSnapshot> snapshot = deps_.context.activePreset()) {
      request = request.withPresetSnapshot(std::move(*snapshot));
    }
  }
  QPointer<ShellRoutes> self(this);
  std::optional<QString> failure;
  try {
    // The queue holds this closure in its coroutine frame until the task ends, so the captured
    // request stays valid across the awaits inside.
    co_await captureQueue_->run([self, request]() -> QCoro::Task<void> {
      if (self) co_await self->dispatchCaptureDownloadRequest(request);
    });
  } catch (const std::exception& error) {
    failure = shellRoutesErrorText(error);
  }
  if (!failure || !self) co_return;
  self->warn(QStringLiteral("[Capture] request dispatch failed: ") + *failure);
  // Only a direct download reports its failure back to the capture window; other requests end with
  // the warning above.
  if (self->mounted() && request.directDownload) {
    self->deps_.subsystems.captureWindow->setActionFailed(
        {request.operationId, request.sourceUrl, l10n::translate(QStringLiteral("downloads.startFailedGeneric"))});
  }
}

QCoro::Task<void> ShellRoutes::dispatchCaptureDownloadRequest(work::CaptureDownloadRequest request) {
  if (!mounted()) co_return;
  // Read when the request leaves the queue, unlike the preset. The same snapshot serves the direct
  // start and the fallback to home, so both attempts use one route.
  const core::ProxyRouteSnapshot route =
      deps_.context.proxyRoute ? deps_.context.proxyRoute() : core::ProxyRouteSnapshot{};
  QPointer<ShellRoutes> self(this);
  if (request.directDownload) {
    std::shared_ptr<CaptureDownloadCoordinator> coordinator = deps_.subsystems.captureCoordinator;
    // False means the direct start did not take the request, which then goes to home. An exception
    // skips that fallback and reaches handleCaptureDownloadRequest().
    const bool started = co_await coordinator->tryStartDirectDownload(request, route);
    if (started || !self) co_return;
  }
  co_await self->routeCaptureDownloadToHome(std::move(request), route);
}

QCoro::Task<void> ShellRoutes::routeCaptureDownloadToHome(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route) {
  QPointer<ShellRoutes> self(this);
  // A hide that fails or runs out of time only causes a warning; the request still goes on to
  // home.
  const bool hidden = co_await shellRoutesHideCapture(deps_.subsystems.captureWindow, kShellRoutesCaptureHideLimit);
  if (!self) co_return;
  if (!hidden) self->warn(QStringLiteral("[Capture] hide popup before UI fallback failed"));
  co_await endPictureInPicture(self, QStringLiteral("[Capture] restore PiP failed"));
  if (!self) co_return;
  co_await self->showWindowLogged(QStringLiteral("[Capture] focus main window failed"));
  // Thrown and not just logged, so that handleCaptureDownloadRequest() learns of the failure and
  // can tell the capture window about a direct download.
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
    const int openSheets =
        self->deps_.context.playlistSheetOpenCount ? self->deps_.context.playlistSheetOpenCount() : 0;
    // With a playlist sheet already open the route does not navigate and hands the link straight
    // to the home state.
    if (openSheets < 1) {
      self->scaffold_->navigateToHome();
      // A zero sleep gives the event loop a turn after the navigation, before home's state is
      // asked for.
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
  // Without this check a blank path would be made absolute against the current directory and be
  // compared as if it named something.
  if (path.trimmed().isEmpty()) return std::nullopt;
  // Puts the path in a plain absolute form, so that /d/a/../b.mp4 compares as /d/b.mp4. The
  // comparison below is on exact text, and the first match in list order wins.
  const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const downloads::DownloadsState state = deps_.downloads.state ? deps_.downloads.state() : downloads::DownloadsState{};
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
  // Used only in the warning below; the file that gets played comes from the stricter resolve
  // further down.
  const std::optional<QString> lexical = core::FileUtils::resolvePathWithinRoot(download.filename, download.savePath);
  // Checked before the stricter resolve, so a missing save folder is treated as a missing target,
  // with a revalidation of the entry, and not as a refused path.
  if (!QFileInfo(download.savePath).isDir()) {
    if (deps_.downloads.revalidateFile)
      deps_.downloads.revalidateFile(download.id, download.savePath, download.filename);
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
  // The path is acceptable but the file is gone, so the entry is revalidated and no window is
  // brought forward.
  if (!QFileInfo::exists(*resolved)) {
    if (deps_.downloads.revalidateFile)
      deps_.downloads.revalidateFile(download.id, download.savePath, download.filename);
    warn(QStringLiteral("[Capture] PlaySavedFile target missing: ") + *resolved);
    co_return;
  }

  QPointer<ShellRoutes> self(this);
  co_await showWindowLogged(QStringLiteral("[Capture] focus main window for Play failed"));
  if (!self) co_return;
  co_await endPictureInPicture(self, QStringLiteral("[Capture] restore PiP failed"));
  if (!self || !self->mounted()) co_return;
  // Read after the window has been shown and picture-in-picture has ended, so the choice rests on
  // the width the window has at that point.
  const bool docked = rightPanelDocksAtWindowWidth(self->deps_.window.width());
  if (self->deps_.downloads.clearBatchSelection) self->deps_.downloads.clearBatchSelection();
  self->navigation().navigateToTab(navigation::AppDestination::home);
  // With room for a docked panel the download's detail opens there. Otherwise the expanded player
  // opens, one frame later, after the switch to home.
  if (docked) {
    if (self->deps_.downloads.showDetail) self->deps_.downloads.showDetail(download);
    co_return;
  }
  self->later([self, download] {
    if (self && self->mounted()) self->deps_.subsystems.players->openExpandedPlayer(download);
  });
}

// ---- website hand-off ----

QCoro::Task<void> ShellRoutes::handleWebsiteDownloadDeepLink(core::WebsiteDownloadDeepLinkRequest request) {
  // These links do not go through the capture queue, so two of them can overlap. A window that
  // cannot be shown is logged and the link still goes to home; a missing home ends the route with
  // a warning.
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
  // In settings the shortcut goes to the settings screen's own search, if that screen exists;
  // destinations other than settings and home ignore it.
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
  // The action runs only while the browser is the destination. If it answers false the fallback
  // runs, and the result is false whether or not there was a fallback.
  if (onBrowser && browserAction && browserAction()) return true;
  if (fallback) fallback();
  return false;
}

QCoro::Task<void> ShellRoutes::runGlobalClipboardDownload() {
  QPointer<ShellRoutes> self(this);
  const std::optional<QString> failure = co_await showWindowFailure();
  if (!self) co_return;
  // Unlike the capture routes, this stops when the window cannot be shown, so no download starts
  // from the clipboard behind a hidden window.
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
  // Waits a frame after navigating before asking for home's state. The returned task therefore
  // ends before the paste begins, and errors of the paste are logged by the detached task, not
  // passed to the caller.
  later([self] {
    if (!self || !self->mounted()) return;
    if (navigation::HomeScreenState* home = self->scaffold_->homeScreenState()) {
      shellRoutesDetach(home->pasteUrlAndStart(), QStringLiteral("paste and start"));
    }
  });
}

void ShellRoutes::autoPasteClipboardIfEnabled() {
  // An absent setting reader counts as switched off.
  if (!mounted() || !deps_.context.autoClipboardDetection || !deps_.context.autoClipboardDetection()) return;
  if (!navigation::isHomeLikeDestination(navigation().state())) return;
  if (navigation::HomeScreenState* home = scaffold_->homeScreenState()) {
    shellRoutesDetach(home->checkClipboard(), QStringLiteral("clipboard check"));
  }
}

// Each call adds another connection, so one call per object is enough; a second would check the
// clipboard twice on each activation. Without a GUI application there is nothing to follow.
void ShellRoutes::followApplicationActivation() {
  if (qGuiApp == nullptr) return;
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) autoPasteClipboardIfEnabled();
  });
}

// ---- the tray ----

ShellTrayStatus::ShellTrayStatus(ShellRoutes& routes) : QObject(&routes), routes_(routes) {}

void ShellTrayStatus::start(const downloads::DownloadsState& state) {
  // Set before the first refresh, which may read these ids straight away.
  liveDownloads_ = shellRoutesLiveIds(state);
  QPointer<ShellTrayStatus> self(this);
  const ShellTrayInputs& inputs = routes_.dependencies().tray;
  connect(inputs.conversions.get(), &ConversionQueueActivity::activeJobCountChanged, this, [self] {
    if (self) shellRoutesDetach(self->refresh(), QStringLiteral("tray refresh"));
  });
  if (inputs.lanTransfer) {
    connect(inputs.lanTransfer, &library::LanTransferProviders::activeSessionCountChanged, this, [self] {
      if (self) shellRoutesDetach(self->refresh(), QStringLiteral("tray refresh"));
    });
  }
  shellRoutesDetach(refresh(), QStringLiteral("tray refresh"));
}

void ShellTrayStatus::followDownloads(const downloads::DownloadsState& state) {
  QSet<qint64> live = shellRoutesLiveIds(state);
  // Only the sizes are compared: going from {1, 2} to {2, 3} starts no refresh, since the number
  // is still 2. The set is replaced anyway, so the next measurement uses the current ids.
  const bool changed = live.size() != liveDownloads_.size();
  liveDownloads_ = std::move(live);
  if (changed) shellRoutesDetach(refresh(), QStringLiteral("tray refresh"));
}

void ShellTrayStatus::setActiveExecutionCount(int count) {
  // A negative report is stored as 0, so it cannot lower the total.
  lastExecutionActivityCount_ = std::max(0, count);
  shellRoutesDetach(refresh(), QStringLiteral("tray refresh"));
}

QCoro::Task<core::Result<core::ActiveWorkActivity>> ShellTrayStatus::quickActiveWork() {
  // Awaits nothing, so the result is ready at once from the values held here and the conversion
  // queue's own count.
  co_return core::summarizeActiveWork(routes_.dependencies().tray.conversions->activeJobCount(), liveDownloads_,
                                      lastExecutionActivityCount_, 0, 0, {});
}

QCoro::Task<void> ShellTrayStatus::refresh() {
  if (!routes_.mounted()) co_return;
  // If one refresh gets 1 and another gets 2 while the first is still measuring, the first finds 1
  // against 2 on resuming and stops. A slow old measurement thus cannot overwrite a newer one.
  const int generation = ++generation_;
  QPointer<ShellTrayStatus> self(this);
  const ShellTrayInputs& inputs = routes_.dependencies().tray;
  QCoro::Task<core::Result<core::ActiveWorkActivity>> measuring =
      inputs.measureActiveWork ? inputs.measureActiveWork() : quickActiveWork();
  core::Result<core::ActiveWorkActivity> measured = co_await std::move(measuring);
  // A refresh overtaken by a newer one leaves the tooltip to it.
  if (!self || !self->routes_.mounted() || generation != self->generation_) co_return;
  // A failed measurement leaves the tray's last status in place. The check also has to come before
  // dataOrThrow() below.
  if (measured.isFailure()) {
    self->routes_.warn(QStringLiteral("[Shell] Tray work count failed: ") + measured.toString());
    co_return;
  }
  const core::ActiveWorkActivity activity = std::move(measured).dataOrThrow();
  // Fetched again through the guarded pointer, because the reference taken before the await
  // belongs to routes that might have been destroyed since.
  const ShellTrayInputs& now = self->routes_.dependencies().tray;
  now.service->updateDownloadStatus(activity.taskCountWithoutConversions(), activity.activeConversions);
  // Checked once more because the tray service has run in between; the surfaces get the same
  // measurement as the tray, so the two agree.
  if (self->routes_.mounted() && now.refreshUpdateReadySurfaces) now.refreshUpdateReadySurfaces(activity);
}

}  // namespace app::shell
