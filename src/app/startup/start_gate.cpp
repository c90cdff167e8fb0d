/*
 * Takes the main window from the splash to the first real screen. The tools are checked once,
 * after the first show; the result sets flags, wantedScreen() derives the screen from them, and
 * rebuild() swaps the widgets when that screen changes. A native bridge failure outranks all of
 * this. While tool setup is on screen the gate also answers window closes and quit requests
 * itself, and both lead into one quit sequence that ends the process. The coroutines hold the gate
 * through a QPointer and copy what they need, because it can be destroyed while they wait.
 */
#include "app/startup/start_gate.h"

#include "app/host/app_delegate.h"
#include "app/setup/binary_setup_telemetry.h"
#include "app/startup/native_bridge_failure_screen.h"
#include "app/startup/session_marker.h"
#include "app/startup/startup_splash.h"
#include "core/desktop/host_channel.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/tools/binary_manager.h"
#include "core/tools/ytdlp_update_watch.h"
#include "widgets/navigation/native_caption_surface.h"
#include "widgets/navigation/window_top_strip.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDebug>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

#include <chrono>
#include <exception>
#include <optional>

namespace app::core {
namespace {

// A hidden window is all a quit during setup waits for; a window manager that never confirms
// must not keep the process alive.
constexpr std::chrono::milliseconds kStartGateHideLimit{500};

// The window is a by-value parameter and so lives in the coroutine's own frame. The QPointer turns
// null if the window is deleted first.
QCoro::Task<void> startGateHideWindow(QPointer<QWidget> window) {
  if (!window.isNull()) window->hide();
  co_return;
}

// Runs the hide to its end without anyone waiting; `done` lets the quit give up early.
QCoro::Task<void> startGateRunHide(std::function<QCoro::Task<void>()> hide, OneShot<bool> done) {
  try {
    // `hide` is held by value in this coroutine, so the callable outlives every suspension of the
    // task it made.
    co_await hide();
  } catch (...) {
  }
  // Reached after a failed hide too; the quit only needs to know that there is nothing left to
  // wait for.
  done.complete(true);
}

// The update watch runs beside the screens; its failures are its own and only get logged.
QCoro::Task<void> startGateRunWatch(std::function<QCoro::Task<void>()> reportVersions,
                                    std::function<QCoro::Task<void>()> launch) {
  // The report and the launch have separate try blocks, so a failed report does not keep the watch
  // from starting. Either function may be empty and is then skipped.
  try {
    if (reportVersions) co_await reportVersions();
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("[App] Tool version report failed"), error);
  } catch (...) {
    appLogger.warning(QStringLiteral("[App] Tool version report failed"));
  }
  try {
    if (launch) co_await launch();
  } catch (const std::exception& error) {
    appLogger.warning(QStringLiteral("[App] Tool update watch failed to start"), error);
  } catch (...) {
    appLogger.warning(QStringLiteral("[App] Tool update watch failed to start"));
  }
}

// Stands in for the setup or home screen when no factory for it was given, so that rebuild() still
// has a widget to frame.
QWidget* startGatePlaceholder(const QString& name, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  return page;
}

}  // namespace

QString startGateScreenName(StartGateScreen screen) {
  // These names are what reportFirstScreen receives, so changing one changes the reported value.
  switch (screen) {
    case StartGateScreen::splash: return QStringLiteral("splash");
    case StartGateScreen::bridgeFailure: return QStringLiteral("bridge_failure");
    case StartGateScreen::toolSetup: return QStringLiteral("tool_setup");
    case StartGateScreen::home: return QStringLiteral("home");
  }
  return {};
}

QCoro::Task<Result<bool>> checkRequiredTools(BinaryManager& tools) {
  QCoro::Task<Result<void>> initializing = tools.initialize();
  const Result<void> initialized = co_await initializing;
  // A failure here means "could not tell", which checkBinaries treats as ready. Only a successful
  // result holding false leads to the setup screen.
  if (initialized.isFailure()) co_return Result<bool>::failure(initialized.exceptionOrNull());
  QCoro::Task<bool> checking = tools.allBinariesAvailable();
  const bool available = co_await checking;
  // Beside the first screen, not before it.
  tools.readYtDlpCapabilitiesAhead();
  co_return Result<bool>::success(available);
}

void bindToolUpdateWatch(StartGateDependencies& dependencies, YtdlpUpdateWatch& watch) {
  // The functions keep a bare pointer, so the watch must outlive every call made through these
  // dependencies.
  YtdlpUpdateWatch* target = &watch;
  dependencies.reports.reportToolVersions = [target] { return target->reportVersions(); };
  dependencies.reports.launchToolUpdates = [target] { return target->launch(); };
}

StartGate::StartGate(StartGateDependencies dependencies, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)) {
  setObjectName(QStringLiteral("start-gate"));
  // The gaps are filled once here, because later code calls this factory, the session marker, the
  // exit function and the debug log without testing them. The remaining callbacks may stay empty
  // and are tested where they are used.
  if (!dependencies_.screens.createBridgeFailureScreen) {
    dependencies_.screens.createBridgeFailureScreen =
        [updates = dependencies_.screens.updates](const ExceptionPtr& failure, QWidget* screenParent) -> QWidget* {
      NativeBridgeFailureScreenServices services;
      services.updates = updates;
      return new NativeBridgeFailureScreen(failure, std::move(services), screenParent);
    };
  }
  if (dependencies_.setup.channelPrefix.isEmpty()) dependencies_.setup.channelPrefix = desktop::channelPrefix();
  if (dependencies_.setup.sessionMarker == nullptr) dependencies_.setup.sessionMarker = &SessionMarker::instance();
  if (!dependencies_.setup.exit) dependencies_.setup.exit = [](int code) { hardExit(code); };
  if (!dependencies_.reports.debugLog)
    dependencies_.reports.debugLog = [](const QString& line) { qDebug().noquote() << line; };
  messenger_ = dependencies_.setup.messenger;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // A throwing reporter must not stop the construction, or the user would not get to see the
  // failure screen at all.
  if (dependencies_.nativeBridgeFailure && dependencies_.reports.captureException) {
    try {
      dependencies_.reports.captureException(dependencies_.nativeBridgeFailure, QStringLiteral("native_bridge_init"));
    } catch (...) {
      appLogger.warning(QStringLiteral("[App] The native bridge failure could not be reported"));
    }
  }
  rebuild();
}

// Takes the event filter off the window and clears the channel handler if setup still holds them;
// otherwise it does nothing. onWindowCloseReleased can therefore also be called from here.
StartGate::~StartGate() { ownWindowCloseDuringSetup(false); }

QString StartGate::lifecycleChannelName() const {
  return host::AppDelegate::lifecycleChannelName(dependencies_.setup.channelPrefix);
}

void StartGate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window is shown again after being hidden, for instance; the tool check must run only the
  // first time.
  if (checkStarted_) return;
  checkStarted_ = true;
  // After the first frame: the splash is on screen before the tools are looked at.
  QTimer::singleShot(0, this, [this] { static_cast<void>(checkBinaries(QPointer<StartGate>(this))); });
}

QCoro::Task<void> StartGate::checkBinaries(QPointer<StartGate> gate) {
  if (gate.isNull()) co_return;
  // Copied before the first wait: the gate may be gone when the check returns, and debugLog is
  // still called then.
  const std::function<QCoro::Task<Result<bool>>()> check = gate->dependencies_.checkTools;
  const std::function<void(const QString&)> debugLog = gate->dependencies_.reports.debugLog;
  // Without a check the tools count as present and the home screen opens.
  if (!check) {
    gate->onToolsChecked(true);
    co_return;
  }
  // Three outcomes: empty means the check failed, false means tools are missing, true means they
  // are there. Only false shows the setup screen.
  std::optional<bool> ready;
  QString failure;
  try {
    QCoro::Task<Result<bool>> checking = check();
    const Result<bool> result = co_await checking;
    if (result.isSuccess()) {
      ready = result.dataOrThrow();
    } else {
      failure = result.exceptionOrNull()->toString();
    }
  } catch (const std::exception& error) {
    failure = QString::fromLocal8Bit(error.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  if (!ready) {
    debugLog(QStringLiteral("⚠️ [App] Deferred binary check failed: ") + failure);
    // A check that cannot tell opens the app: the downloads report missing tools themselves.
    ready = true;
  }
  // The wait may have outlasted the gate, so it is tested again before it is touched.
  if (gate.isNull()) co_return;
  gate->onToolsChecked(*ready);
}

void StartGate::onToolsChecked(bool ready) {
  // Both flags are set before rebuild(), which picks the screen from them.
  toolsChecked_ = true;
  toolsReady_ = ready;
  rebuild();
  if (ready) {
    triggerAutoUpdateIfEnabled();
  } else {
    ownWindowCloseDuringSetup(true);
  }
}

void StartGate::onSetupComplete() {
  // Released before the home screen is built. In the reverse order, clearing the lifecycle handler
  // would also wipe one that the new screen had just put on the same channel.
  ownWindowCloseDuringSetup(false);
  toolsChecked_ = true;
  toolsReady_ = true;
  rebuild();
  triggerAutoUpdateIfEnabled();
}

StartGateScreen StartGate::wantedScreen() const {
  // Tested first, so the failure screen stays up whatever the tool check says later.
  if (dependencies_.nativeBridgeFailure) return StartGateScreen::bridgeFailure;
  if (!toolsChecked_) return StartGateScreen::splash;
  if (toolsReady_) return StartGateScreen::home;
  return StartGateScreen::toolSetup;
}

void StartGate::rebuild() {
  const StartGateScreen wanted = wantedScreen();
  // The same screen again keeps its widget, and with it whatever the user has entered or scrolled
  // there.
  if (frame_ != nullptr && wanted == screen_) return;
  QWidget* previous = frame_;
  screen_ = wanted;
  // The new frame is in the layout before the old one leaves.
  frame_ = buildScreen(wanted);
  layout()->addWidget(frame_);
  if (previous != nullptr) {
    layout()->removeWidget(previous);
    previous->hide();
    // Later: the previous screen may be the one whose callback got us here.
    previous->deleteLater();
  }
  if (wanted != StartGateScreen::splash) reportFirstScreen(wanted);
}

// Returns the outermost widget, which rebuild() puts into the layout, while screenWidget_ keeps
// the screen inside it. Each case has to set both.
QWidget* StartGate::buildScreen(StartGateScreen screen) {
  using navigation::NativeCaptionRootSurface;
  using navigation::WindowCaptionFrame;
  navigation::NativeCaptionSurfaceObserver* observer = dependencies_.screens.captionObserver;
  switch (screen) {
    case StartGateScreen::bridgeFailure:
      screenWidget_ = dependencies_.screens.createBridgeFailureScreen(dependencies_.nativeBridgeFailure, this);
      return new WindowCaptionFrame(screenWidget_, WindowCaptionFrame::Flags{}, this);
    case StartGateScreen::splash:
      screenWidget_ = new AppStartupSplash(this);
      return new NativeCaptionRootSurface(observer, false, screenWidget_, this);
    case StartGateScreen::home:
      screenWidget_ = dependencies_.screens.createScaffold ? dependencies_.screens.createScaffold(this)
                                                           : startGatePlaceholder(QStringLiteral("main-shell"), this);
      return new NativeCaptionRootSurface(observer, true, screenWidget_, this);
    case StartGateScreen::toolSetup: {
      // The setup screen keeps this callback and may call it late, so the callback checks that the
      // gate still exists.
      QPointer<StartGate> self(this);
      std::function<void()> complete = [self] {
        if (!self.isNull()) self->onSetupComplete();
      };
      screenWidget_ = dependencies_.screens.createSetupScreen
                          ? dependencies_.screens.createSetupScreen(std::move(complete), this)
                          : startGatePlaceholder(QStringLiteral("tool-setup"), this);
      auto* caption = new WindowCaptionFrame(screenWidget_, WindowCaptionFrame::Flags{}, this);
      return new NativeCaptionRootSurface(observer, false, caption, this);
    }
  }
  return nullptr;
}

void StartGate::reportFirstScreen(StartGateScreen screen) {
  // Reported once per gate. Splash, then tool setup, then home reports "tool_setup" only.
  if (firstScreenReported_) return;
  firstScreenReported_ = true;
  if (!dependencies_.reports.reportFirstScreen) return;
  // After that screen's first frame; dropped with the gate.
  QTimer::singleShot(0, this, [this, name = startGateScreenName(screen)] {
    try {
      dependencies_.reports.reportFirstScreen(name);
    } catch (...) {
    }
  });
}

void StartGate::triggerAutoUpdateIfEnabled() {
  // The versions are reported with the first call only; a later call just launches the watch. The
  // coroutine gets its own copies of the functions and does not depend on the gate.
  const bool reportVersions = !versionsReported_;
  versionsReported_ = true;
  static_cast<void>(startGateRunWatch(reportVersions ? dependencies_.reports.reportToolVersions : nullptr,
                                      dependencies_.reports.launchToolUpdates));
}

void StartGate::ownWindowCloseDuringSetup(bool own) {
  // Makes repeated calls harmless and lets the destructor call this without knowing whether setup
  // ever took the close over.
  if (own == ownsWindowClose_) return;
  ownsWindowClose_ = own;
  if (own) {
    // Remembered because window() may give another widget later, and the filter has to come off
    // the one it was installed on.
    closeWatched_ = window();
    closeWatched_->installEventFilter(this);
    // After the next frame, and only if setup still needs it by then.
    QTimer::singleShot(0, this, [this] {
      // Setup may have ended between the request and this turn of the event loop; taking the
      // channel then would leave a handler that nobody removes.
      if (!ownsWindowClose_ || messenger_.isNull()) return;
      lifecycleChannel_ = &messenger_->channel(lifecycleChannelName());
      QPointer<StartGate> self(this);
      lifecycleChannel_->setLibraryHandler(
          [self](const QString& method, const QVariant&, const desktop::MethodResult& result) {
            // Replies even without a gate, so the caller is not left waiting for an answer.
            if (self.isNull()) return result(desktop::MethodReply::notImplemented());
            self->onSetupLifecycleCall(method, result);
          });
    });
    return;
  }
  if (!closeWatched_.isNull()) closeWatched_->removeEventFilter(this);
  closeWatched_ = nullptr;
  // Null when the deferred step above never took the channel; then there is no handler of ours to
  // clear.
  if (!lifecycleChannel_.isNull()) lifecycleChannel_->setLibraryHandler({});
  lifecycleChannel_ = nullptr;
  // Called last, when the filter and the handler are already gone, so the receiver can install its
  // own close handling at once.
  if (dependencies_.setup.onWindowCloseReleased) dependencies_.setup.onWindowCloseReleased();
}

bool StartGate::eventFilter(QObject* watched, QEvent* event) {
  // Only a close of the watched window during setup is caught. Once the tools are ready, closes
  // pass through untouched.
  if (event->type() == QEvent::Close && watched == closeWatched_ && ownsWindowClose_ && !toolsReady_) {
    // The quit path hides the window and ends the process; the window itself stays as it is.
    event->ignore();
    onWindowClose();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void StartGate::onWindowClose() {
  if (toolsReady_) return;
  appLogger.warning(QStringLiteral("Quit: close requested (tool setup screen)"));
  startQuitDuringSetup({});
}

void StartGate::onSetupLifecycleCall(const QString& method,
                                     const std::function<void(const desktop::MethodReply&)>& result) {
  // Answered with success although nothing opens, so that the caller does not get the refusal
  // below.
  if (method == QLatin1String("openSettings")) {
    result(desktop::MethodReply::success());
    return;
  }
  if (method == QLatin1String("requestQuit")) {
    appLogger.warning(QStringLiteral("Quit: close requested (tool setup screen, Cmd+Q)"));
    // The reply is handed over as `done` and sent when the quit sequence is through, or at once if
    // a quit is already running.
    startQuitDuringSetup([result] { result(desktop::MethodReply::success()); });
    return;
  }
  desktop::MethodReply refused = desktop::MethodReply::notImplemented();
  // For example, a call to "showAbout" is refused with "Unsupported during setup: showAbout".
  refused.message = QStringLiteral("Unsupported during setup: ") + method;
  result(refused);
}

void StartGate::startQuitDuringSetup(std::function<void()> done) {
  // A second request while the first is on its way changes nothing.
  if (quitting_) {
    if (done) done();
    return;
  }
  // Not reset afterwards: once begun, the quit runs to its end.
  quitting_ = true;
  static_cast<void>(quitDuringSetup(QPointer<StartGate>(this), std::move(done)));
}

QCoro::Task<void> StartGate::quitDuringSetup(QPointer<StartGate> gate, std::function<void()> done) {
  if (gate.isNull()) co_return;
  // Everything is taken now: the gate may be gone once the waits are over.
  std::function<QCoro::Task<void>()> hide = gate->dependencies_.setup.hideWindow;
  // The default hide acts on the gate's top-level window, looked up now while the gate still
  // exists.
  if (!hide) hide = [window = QPointer<QWidget>(gate->window())] { return startGateHideWindow(window); };
  const std::shared_ptr<setup::BinarySetupTelemetry> telemetry = gate->dependencies_.setup.setupTelemetry;
  SessionMarker* marker = gate->dependencies_.setup.sessionMarker;
  const ProcessExit exit = gate->dependencies_.setup.exit;

  OneShot<bool> hidden;
  static_cast<void>(startGateRunHide(std::move(hide), hidden));
  // A hide that never had to suspend, like the default one, has already finished here and needs no
  // wait.
  if (!hidden.isCompleted()) {
    // Waits at most 500 ms. Whether the hide made it in time is irrelevant, as the quit goes on
    // either way.
    const std::optional<bool> inTime = co_await hidden.waitFor(kStartGateHideLimit);
    Q_UNUSED(inTime)
  }
  if (telemetry) {
    try {
      // The shared pointer taken above keeps the telemetry alive during this wait. An error while
      // closing does not hold up the quit.
      co_await telemetry->closed();
    } catch (...) {
    }
  }
  // Must precede the exit, or the next launch would find a "running" record and take this one for
  // a launch that never ended in order.
  marker->stampEnded(QStringLiteral("setup"));
  exit(0);
  // Reached only if the exit function returns, as one supplied from outside may; the waiting
  // caller then still gets its reply.
  if (done) done();
}

}  // namespace app::core
