#pragma once

// The window's first decision: a splash while the media tools are checked after the first frame,
// then the native-bridge failure screen (when the native core could not start), the tool setup
// screen (while tools are missing) or the main scaffold. While setup is on screen nothing else can
// answer a quit, so the gate owns window close and the host's lifecycle channel until setup is done.

#include "app/startup/hard_exit.h"
#include "core/errors/exception.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace app::desktop {
class HostMessenger;
class MethodChannel;
struct MethodReply;
}

namespace app::navigation {
class NativeCaptionSurfaceObserver;
}  // namespace app::navigation

namespace app::setup {
class BinarySetupTelemetry;
}  // namespace app::setup

namespace app::core {

class AppUpdateNotifier;
class BinaryManager;
class SessionMarker;
class YtdlpUpdateWatch;
template <typename T>
class Result;

// What the gate shows; the names are what the first-screen report sends.
enum class StartGateScreen { splash, bridgeFailure, toolSetup, home };

// "splash", "bridge_failure", "tool_setup", "home".
QString startGateScreenName(StartGateScreen screen);

// Everything the gate reaches outside itself. Members marked "none" have a default for the
// running application; the factories of the setup screen and the scaffold come from the caller.
// The screens the gate shows.
struct StartGateScreens {
  // The native-bridge failure screen. None: NativeBridgeFailureScreen with its own defaults,
  // offering the update `updates` holds.
  std::function<QWidget*(const ExceptionPtr& failure, QWidget* parent)> createBridgeFailureScreen;
  const AppUpdateNotifier* updates = nullptr;
  // The tool setup screen; it calls `onSetupComplete` once the tools are in place.
  std::function<QWidget*(std::function<void()> onSetupComplete, QWidget* parent)> createSetupScreen;
  // The main scaffold.
  std::function<QWidget*(QWidget* parent)> createScaffold;
  // The root view's shared observer; the gate's screens report whether the shell's surface shows.
  // None: nothing is reported.
  navigation::NativeCaptionSurfaceObserver* captionObserver = nullptr;
};

// What the gate reports and starts on the way.
struct StartGateReports {
  // Sends the first screen shown after the splash ("bridge_failure", "tool_setup", "home"): the
  // "first_screen" mark and event. Called at most once per gate, after that screen's first frame.
  std::function<void(const QString& screen)> reportFirstScreen;
  // The yt-dlp update watch: the version report runs the first time the tools are ready, the
  // launch every time. None: nothing runs.
  std::function<QCoro::Task<void>()> reportToolVersions;
  std::function<QCoro::Task<void>()> launchToolUpdates;
  // The error reporter's capture; gets the bridge failure once with "native_bridge_init".
  std::function<void(const ExceptionPtr& error, const QString& context)> captureException;
  // Receives the debug line of a failed tool check. None: qDebug.
  std::function<void(const QString& line)> debugLog;
};

// The window's close and the lifecycle channel while setup is on screen, and quitting then.
struct StartGateSetupWindow {
  // The host's channels; the gate answers "<prefix>/app_lifecycle" while setup is on screen.
  // None: no channel is answered.
  desktop::HostMessenger* messenger = nullptr;
  // None: the build's brand (desktop::channelPrefix()).
  QString channelPrefix;
  // Called each time the gate gives window close and the lifecycle channel back (setup complete,
  // or the gate going away), so that the normal quit handling can be installed again.
  std::function<void()> onWindowCloseReleased;
  // Quit during setup: the window is hidden (at most 500 ms are waited), the setup telemetry says
  // "closed", the session is stamped "setup" and the process ends with code 0.
  // None: hides the gate's top-level window.
  std::function<QCoro::Task<void>()> hideWindow;
  // None: no "closed" report.
  std::shared_ptr<setup::BinarySetupTelemetry> setupTelemetry;
  // None: SessionMarker::instance().
  SessionMarker* sessionMarker = nullptr;
  // None: hardExit.
  ProcessExit exit;
};

struct StartGateDependencies {
  // Why the native core could not start; none when it started. Set once, never cleared.
  ExceptionPtr nativeBridgeFailure;
  // Whether every required tool is present (initialize, then all available). A failure, returned
  // or thrown, opens the scaffold. None: the tools count as present.
  std::function<QCoro::Task<Result<bool>>()> checkTools;
  StartGateScreens screens;
  StartGateReports reports;
  StartGateSetupWindow setup;
};

// The tool check of a tool manager: initialize, then whether all required tools are present. What
// the registered yt-dlp supports is then read in the background.
QCoro::Task<Result<bool>> checkRequiredTools(BinaryManager& tools);

// Points the gate's update-watch members at a watch that outlives the gate.
void bindToolUpdateWatch(StartGateDependencies& dependencies, YtdlpUpdateWatch& watch);

class StartGate final : public QWidget {
  Q_OBJECT

 public:
  explicit StartGate(StartGateDependencies dependencies, QWidget* parent = nullptr);
  ~StartGate() override;
  Q_DISABLE_COPY_MOVE(StartGate)

  StartGateScreen screen() const { return screen_; }
  // The splash or what a factory made for the current screen.
  QWidget* screenWidget() const { return screenWidget_; }

  bool toolsChecked() const { return toolsChecked_; }
  bool toolsReady() const { return toolsReady_; }
  bool ownsWindowClose() const { return ownsWindowClose_; }
  // "<prefix>/app_lifecycle".
  QString lifecycleChannelName() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static QCoro::Task<void> checkBinaries(QPointer<StartGate> gate);
  static QCoro::Task<void> runUpdateWatch(QPointer<StartGate> gate, bool reportVersions);
  static QCoro::Task<void> quitDuringSetup(QPointer<StartGate> gate, std::function<void()> done);

  void rebuild();
  QWidget* buildScreen(StartGateScreen screen);
  StartGateScreen wantedScreen() const;
  void onToolsChecked(bool ready);
  void onSetupComplete();
  void triggerAutoUpdateIfEnabled();
  void reportFirstScreen(StartGateScreen screen);
  void ownWindowCloseDuringSetup(bool own);
  void onSetupLifecycleCall(const QString& method, const std::function<void(const desktop::MethodReply&)>& result);
  void onWindowClose();
  void startQuitDuringSetup(std::function<void()> done);

  StartGateDependencies dependencies_;
  StartGateScreen screen_ = StartGateScreen::splash;
  QWidget* screenWidget_ = nullptr;
  QWidget* frame_ = nullptr;
  bool checkStarted_ = false;
  bool toolsChecked_ = false;
  bool toolsReady_ = false;
  bool ownsWindowClose_ = false;
  bool firstScreenReported_ = false;
  bool versionsReported_ = false;
  bool quitting_ = false;
  QPointer<desktop::HostMessenger> messenger_;
  QPointer<QWidget> closeWatched_;
  QPointer<desktop::MethodChannel> lifecycleChannel_;
};

// The root view's name for its home.
using AppEntryPoint = StartGate;

}  // namespace app::core
