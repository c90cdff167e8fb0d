#include "app/startup/start_gate.h"

#include "app/setup/binary_setup_controller.h"
#include "app/setup/binary_setup_screen.h"
#include "app/setup/binary_setup_state.h"
#include "app/setup/binary_setup_telemetry.h"
#include "app/setup/setup_test_support.h"
#include "app/startup/native_bridge_failure_screen.h"
#include "app/startup/session_marker.h"
#include "app/startup/startup_splash.h"
#include "core/desktop/host_channel.h"
#include "core/errors/result.h"
#include "core/process/one_shot.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tools_test_support.h"
#include "core/update/app_update_notifier.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace app::core {
namespace {

// The longest wait for a condition; runUntil returns as soon as it holds. The quit test with a
// hide that does not end has to reach the gate's own limit within this time.
constexpr std::chrono::seconds kGateWait{5};

// A failure is returned as a Result, while thrown leaves the coroutine as an exception, so the
// gate has to deal with both ways of failing. Held keeps the splash up until the test decides the
// answer.
enum class GateToolCheck { ready, missing, failure, thrown, held };

// Shared by both ways of failing, so that the expected log lines differ just in the "Exception: "
// that the Result's error puts in front.
const char kGateCheckFailure[] = "tool folder unreadable";

// Held is taken by value so that the coroutine frame has its own handle while it waits; completing
// the harness's copy wakes it.
QCoro::Task<Result<bool>> gateTestCheck(GateToolCheck kind, OneShot<bool> held) {
  switch (kind) {
    case GateToolCheck::ready: co_return Result<bool>::success(true);
    case GateToolCheck::missing: co_return Result<bool>::success(false);
    case GateToolCheck::failure:
      co_return Result<bool>::failure(PlainException(QString::fromLatin1(kGateCheckFailure)));
    // Inside a coroutine this does not throw at the caller: the task keeps the exception and
    // raises it where the task is awaited.
    case GateToolCheck::thrown: throw std::runtime_error(kGateCheckFailure);
    case GateToolCheck::held: break;
  }
  const bool available = co_await held.wait();
  co_return Result<bool>::success(available);
}

// The body runs up to its end when the function is called, as QCoro tasks start at once, so the
// counter shows calls and not awaits.
QCoro::Task<void> gateTestCount(int* counter) {
  ++*counter;
  co_return;
}

QCoro::Task<void> gateTestWaitFor(OneShot<bool> release) {
  co_await release.wait();
}

// One window with a gate in it, and everything the gate reaches recorded.
class GateHarness final {
 public:
  // Without a bridge failure the pointer stays null, and the gate goes by the tool check alone.
  GateHarness(const QString& sessionDirectory, GateToolCheck check, ExceptionPtr bridgeFailure = {})
      : check_(check), bridgeFailure_(std::move(bridgeFailure)) {
    // The marker has to be running before the gate can stamp a quit, and the exit recorder below
    // reads its current record without checking for one.
    marker.start(QStringLiteral("7"), sessionDirectory, QStringLiteral("1.2.3"));
    telemetry = std::make_shared<setup::BinarySetupTelemetry>(
        [this](const QString& event, const QMap<QString, QString>&) { steps.append(event); },
        setup::BinarySetupTelemetry::Flush{});
  }
  // The callbacks made here and in dependencies() hold this pointer, so the harness must stay
  // where it was built.
  Q_DISABLE_COPY_MOVE(GateHarness)

  ~GateHarness() {
    // Lets a held check or hide end, so that no task is left waiting.
    heldCheck.complete(true);
    hideRelease.complete(true);
    // The waiting coroutines resume from the event loop, so it has to run once more while the
    // harness is still whole.
    QCoreApplication::processEvents();
  }

  // Builds a fresh set on each call, so a test can replace single entries before it passes the set
  // to show(). The callbacks write into this harness.
  StartGateDependencies dependencies() {
    StartGateDependencies deps;
    deps.nativeBridgeFailure = bridgeFailure_;
    deps.checkTools = [this] { return gateTestCheck(check_, heldCheck); };
    deps.screens.createSetupScreen = [this](std::function<void()> onSetupComplete, QWidget* parent) -> QWidget* {
      ++setupScreensMade;
      // Keeps the gate's completion callback, so a test can finish the setup at the moment it
      // chooses by calling completeSetup().
      completeSetup = std::move(onSetupComplete);
      auto* standIn = new QLabel(QStringLiteral("Tools missing: ffmpeg"), parent);
      standIn->setObjectName(QStringLiteral("tool-setup-stand-in"));
      standIn->setAlignment(Qt::AlignCenter);
      return standIn;
    };
    deps.screens.createScaffold = [](QWidget* parent) -> QWidget* {
      auto* standIn = new QLabel(QStringLiteral("Main scaffold"), parent);
      standIn->setObjectName(QStringLiteral("scaffold-stand-in"));
      standIn->setAlignment(Qt::AlignCenter);
      return standIn;
    };
    // Appends instead of overwriting, so a second report of a first screen would show up as a
    // longer list.
    deps.reports.reportFirstScreen = [this](const QString& screen) { reports.append(screen); };
    deps.reports.reportToolVersions = [this] { return gateTestCount(&versionReports); };
    deps.reports.launchToolUpdates = [this] { return gateTestCount(&launches); };
    deps.reports.captureException = [this](const ExceptionPtr& error, const QString& context) {
      captured.append(context);
      capturedError = error;
    };
    deps.setup.messenger = &messenger;
    // Together with "/app_lifecycle" this forms the channel name that lifecycle() asks for; the
    // two must change together.
    deps.setup.channelPrefix = QStringLiteral("com.example.gate");
    deps.setup.onWindowCloseReleased = [this] {
      // Counted before the test's own hook runs, so releases is already up to date inside
      // onRelease.
      ++releases;
      if (onRelease) onRelease();
    };
    deps.setup.setupTelemetry = telemetry;
    deps.setup.sessionMarker = &marker;
    // Records the code instead of ending the test process. The step carries the reason the marker
    // holds at this moment: "exit:setup" shows that the stamp came before the exit, "exit:none"
    // would show that it had not.
    deps.setup.exit = [this](int code) {
      exitCodes.push_back(code);
      steps.append(QStringLiteral("exit:") + marker.current()->reason.value_or(QStringLiteral("none")));
    };
    deps.reports.debugLog = [this](const QString& line) { debugLines.append(line); };
    return deps;
  }

  // The gate as the window's content, the window shown.
  void show(StartGateDependencies deps) {
    gate = new StartGate(std::move(deps));
    // The window takes ownership of the gate; the pointer kept in the harness is for looking at it
    // and must be cleared by a test that deletes it.
    window.setCentralWidget(gate);
    window.resize(900, 600);
    window.show();
    // Visibility and grabbed pictures mean something only once the window is on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void show() { show(dependencies()); }

  desktop::MethodChannel& lifecycle() { return messenger.channel(QStringLiteral("com.example.gate/app_lifecycle")); }

  // The library's answer to a host call on the lifecycle channel.
  std::optional<desktop::MethodReply> callLifecycle(const QString& method) {
    std::optional<desktop::MethodReply> answer;
    // The reply may come at once or later from the event loop, hence the wait. If none comes, the
    // expectation fails with the method's name and the caller gets an empty optional.
    lifecycle().invokeOnLibrary(method, {}, [&answer](const desktop::MethodReply& reply) { answer = reply; });
    EXPECT_TRUE(testing::runUntil([&] { return answer.has_value(); }, kGateWait)) << method.toStdString();
    return answer;
  }

  // Gives false when the time runs out, so callers assert on it before they touch the screen they
  // expected.
  bool settled(StartGateScreen screen) {
    return testing::runUntil([&] { return gate->screen() == screen; }, kGateWait);
  }

  // Only the process id is fixed. The gate tests compare states and reasons and no times, so the
  // clock is left at its default.
  SessionMarker marker{[] { return qint64{4242}; }};
  desktop::HostMessenger messenger;
  std::shared_ptr<setup::BinarySetupTelemetry> telemetry;
  OneShot<bool> heldCheck;
  OneShot<bool> hideRelease;
  QMainWindow window;
  StartGate* gate = nullptr;

  // Empty until the gate has asked for its setup screen, so a test has to wait for that screen
  // before calling it.
  std::function<void()> completeSetup;
  std::function<void()> onRelease;
  int setupScreensMade = 0;
  int versionReports = 0;
  int launches = 0;
  int releases = 0;
  QStringList reports;
  QStringList captured;
  ExceptionPtr capturedError;
  QStringList debugLines;
  // Telemetry events, a recorded hide and the exit share this one list, because the quit test
  // checks their order among each other.
  QStringList steps;
  std::vector<int> exitCodes;

 private:
  GateToolCheck check_;
  ExceptionPtr bridgeFailure_;
};

class StartGateTest : public testing::TempDirTest {
 protected:
  // Tests that build several harnesses pass a name for each, so that none starts on the session
  // file another one left.
  QString sessionDirectory(const QString& name = QStringLiteral("session")) const { return tempDir().filePath(name); }
};

// The start-up tool check answers before yt-dlp is asked what it supports, and that read follows
// on its own, so that the first download of a new profile asks the program nothing.
TEST_F(StartGateTest, TheToolCheckLeavesWhatYtDlpSupportsReadingBesideTheFirstScreen) {
  const QString system = tempDir().filePath(QStringLiteral("system"));
  testing::writeSystemToolSet(system);
  testing::FakeTool ytDlp;
  ytDlp.out(testing::versionLineOf(BinaryType::ytDlp));
  ytDlp.out("    --proxy URL         Use the proxy");
  // Written after the whole set, so that this script, with its known help text, is the yt-dlp
  // found in the folder.
  testing::writeToolFile(system, QStringLiteral("yt-dlp"), ytDlp);
  // Counts the command lines that are run, which is how the test tells whether the help text was
  // asked for.
  testing::RecordingRunner recorder;
  BinaryManager::Options options;
  options.dataFolder = tempDir().filePath(QStringLiteral("data"));
  options.systemTools = SystemToolSearch{{system}, false};
  options.runner = recorder.runner();
  options.pythonCandidates = {};
  BinaryManager tools(std::move(options));

  const Result<bool> checked = testing::awaitValue(checkRequiredTools(tools));
  ASSERT_TRUE(checked.isSuccess());
  EXPECT_TRUE(checked.dataOrThrow());
  // Looked at before the event loop runs again: the check has answered, and the help read must not
  // have been part of it.
  EXPECT_EQ(recorder.count(QStringLiteral("yt-dlp --help")), 0) << "the first screen waited for the read";
  const QString note = ytDlpCapabilitiesNotePath(tools.toolFolder());
  // The note on disk marks the end of the read that goes on by itself after the check.
  ASSERT_TRUE(testing::runUntil([&] { return QFileInfo::exists(note); }, std::chrono::seconds(30)));
  EXPECT_EQ(recorder.count(QStringLiteral("yt-dlp --help")), 1);
  EXPECT_EQ(QCoro::waitFor(tools.ytDlpCapabilities()).options, QSet<QString>{QStringLiteral("--proxy")});
  // The count is still 1 after the question above, so the answer came from the earlier read and
  // not from a second run of the program.
  EXPECT_EQ(recorder.count(QStringLiteral("yt-dlp --help")), 1);
}

TEST_F(StartGateTest, ABridgeFailureOutranksMissingToolsAndIsTheFirstScreen) {
  const ExceptionPtr failure = std::make_shared<const PlainException>(QStringLiteral("native core missing"));
  // Both troubles at once, a failure and missing tools, so that the test shows which one decides
  // the screen.
  GateHarness harness(sessionDirectory(), GateToolCheck::missing, failure);
  AppUpdateNotifier updates;
  updates.setAnswer(UpdateCheckResponse{true, false});
  StartGateDependencies deps = harness.dependencies();
  deps.screens.updates = &updates;
  harness.show(std::move(deps));
  // No splash first: the failure shows from the start, and the tool check still runs behind it.
  EXPECT_EQ(harness.gate->screen(), StartGateScreen::bridgeFailure);
  ASSERT_TRUE(testing::runUntil([&] { return harness.gate->toolsChecked() && !harness.reports.isEmpty(); }, kGateWait));
  // Time for a late change of screen: the finished check reports missing tools, and that must not
  // bring up the setup screen.
  testing::runFor(std::chrono::milliseconds(50));

  EXPECT_EQ(harness.gate->screen(), StartGateScreen::bridgeFailure);
  EXPECT_NE(qobject_cast<NativeBridgeFailureScreen*>(harness.gate->screenWidget()), nullptr);
  EXPECT_TRUE(harness.gate->screenWidget()->isVisible());
  auto* offer = harness.gate->screenWidget()->findChild<QWidget*>(QStringLiteral("native-bridge-failure-update"));
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->isVisible()) << "the failure screen offers the app's update";
  EXPECT_EQ(harness.setupScreensMade, 0);
  EXPECT_EQ(harness.window.findChild<AppStartupSplash*>(), nullptr);
  EXPECT_EQ(harness.reports, QStringList{QStringLiteral("bridge_failure")});
  EXPECT_EQ(harness.captured, QStringList{QStringLiteral("native_bridge_init")});
  // Compares the shared pointers, so the very error object given to the gate has to arrive in the
  // report.
  EXPECT_EQ(harness.capturedError, failure);
}

TEST_F(StartGateTest, TheCheckDecidesTheScreenAndAFailingCheckOpensTheScaffold) {
  const QString line = QStringLiteral("⚠️ [App] Deferred binary check failed: ");
  const struct {
    const char* name;
    GateToolCheck check;
    StartGateScreen screen;
    QStringList debugLines;
  } cases[] = {
      {"ready", GateToolCheck::ready, StartGateScreen::home, {}},
      {"missing", GateToolCheck::missing, StartGateScreen::toolSetup, {}},
      {"failure", GateToolCheck::failure, StartGateScreen::home,
       {line + QStringLiteral("Exception: ") + QString::fromLatin1(kGateCheckFailure)}},
      {"thrown", GateToolCheck::thrown, StartGateScreen::home, {line + QString::fromLatin1(kGateCheckFailure)}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    GateHarness harness(sessionDirectory(QString::fromLatin1(entry.name)), entry.check);
    harness.show();
    ASSERT_TRUE(harness.settled(entry.screen));
    ASSERT_TRUE(testing::runUntil([&] { return !harness.reports.isEmpty(); }, kGateWait));
    // Leaves room for a second report or a further launch, which the exact counts below would then
    // show.
    testing::runFor(std::chrono::milliseconds(30));

    const bool home = entry.screen == StartGateScreen::home;
    EXPECT_EQ(harness.gate->screenWidget()->objectName(),
              home ? QStringLiteral("scaffold-stand-in") : QStringLiteral("tool-setup-stand-in"));
    EXPECT_EQ(harness.reports, QStringList{startGateScreenName(entry.screen)});
    EXPECT_EQ(harness.debugLines, entry.debugLines);
    // Follows the screen and not the check's result: it is true after a failed check as well.
    EXPECT_EQ(harness.gate->toolsReady(), home);
    EXPECT_EQ(harness.gate->ownsWindowClose(), !home);
    // The update watch starts only once the tools are there.
    EXPECT_EQ(harness.versionReports, home ? 1 : 0);
    EXPECT_EQ(harness.launches, home ? 1 : 0);
    EXPECT_TRUE(harness.captured.isEmpty());
  }
}

TEST_F(StartGateTest, DuringSetupTheGateAnswersTheLifecycleChannel) {
  GateHarness harness(sessionDirectory(), GateToolCheck::held);
  harness.show();
  // The check is held, so the gate has to stay on the splash however long the loop runs.
  testing::runFor(std::chrono::milliseconds(50));
  // The splash claims nothing: no report, no window close, no channel.
  EXPECT_EQ(harness.gate->screen(), StartGateScreen::splash);
  EXPECT_NE(qobject_cast<AppStartupSplash*>(harness.gate->screenWidget()), nullptr);
  EXPECT_TRUE(harness.reports.isEmpty());
  EXPECT_FALSE(harness.gate->ownsWindowClose());
  EXPECT_FALSE(harness.lifecycle().hasLibraryHandler());

  harness.heldCheck.complete(false);
  ASSERT_TRUE(harness.settled(StartGateScreen::toolSetup));
  // The channel handler may be set a little after the screen changes, so it is awaited on its own
  // before any call is made.
  ASSERT_TRUE(testing::runUntil([&] { return harness.lifecycle().hasLibraryHandler(); }, kGateWait));

  // Answered with success, yet nothing may come of it: the screen checked at the end is still the
  // setup.
  EXPECT_EQ(harness.callLifecycle(QStringLiteral("openSettings")), desktop::MethodReply::success());
  // Refused by name and not ignored, so the host gets an answer to each call. None of these may
  // end the app or stamp the record.
  for (const char* other : {"showWindow", "ready", "cancelTermination"}) {
    const QString method = QString::fromLatin1(other);
    const std::optional<desktop::MethodReply> reply = harness.callLifecycle(method);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, desktop::MethodReply::Kind::notImplemented) << other;
    EXPECT_EQ(reply->message, QStringLiteral("Unsupported during setup: ") + method);
  }
  EXPECT_TRUE(harness.exitCodes.empty());
  EXPECT_FALSE(harness.marker.current()->reason.has_value());
  EXPECT_EQ(harness.gate->screen(), StartGateScreen::toolSetup);
  EXPECT_TRUE(harness.window.isVisible());
  EXPECT_EQ(harness.reports, QStringList{QStringLiteral("tool_setup")});
}

TEST_F(StartGateTest, QuittingDuringSetupHidesStampsSetupAndExitsWithZero) {
  enum class Trigger { windowClose, requestQuit };
  // Window leaves the gate's default hide in place, recorded replaces it with one that notes its
  // turn, and never gives a task that does not finish during the quit.
  enum class Hide { window, recorded, never };
  const struct {
    const char* name;
    Trigger trigger;
    Hide hide;
  } cases[] = {
      {"close", Trigger::windowClose, Hide::window},
      {"requestQuit", Trigger::requestQuit, Hide::window},
      {"recorded hide", Trigger::requestQuit, Hide::recorded},
      // A window manager that never confirms the hide costs at most the hide's limit.
      {"hide never ends", Trigger::windowClose, Hide::never},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The case name becomes a folder name, with its spaces replaced by underscores.
    const QString directory = sessionDirectory(QString::fromLatin1(entry.name).replace(QLatin1Char(' '), '_'));
    GateHarness harness(directory, GateToolCheck::missing);
    StartGateDependencies deps = harness.dependencies();
    if (entry.hide == Hide::recorded) {
      deps.setup.hideWindow = [&harness] {
        harness.steps.append(QStringLiteral("hide"));
        harness.window.hide();
        return gateTestWaitFor(harness.hideRelease);
      };
      // Completed in advance, so the wait inside this hide returns at once and the case checks the
      // order alone.
      harness.hideRelease.complete(true);
    } else if (entry.hide == Hide::never) {
      deps.setup.hideWindow = [&harness] { return gateTestWaitFor(harness.hideRelease); };
    }
    harness.show(std::move(deps));
    ASSERT_TRUE(harness.settled(StartGateScreen::toolSetup));
    ASSERT_TRUE(testing::runUntil([&] { return harness.lifecycle().hasLibraryHandler(); }, kGateWait));
    // The setup screen was seen, so closing it is worth a usage event.
    harness.telemetry->attemptStarted({QStringLiteral("ffmpeg")});
    // Drops the events of the start and of the attempt, leaving what the quit itself adds.
    harness.steps.clear();

    std::optional<desktop::MethodReply> reply;
    if (entry.trigger == Trigger::windowClose) {
      // close() gives false when the close event is ignored; the window then goes by way of the
      // gate's own hide.
      EXPECT_FALSE(harness.window.close()) << "the gate answers the close itself";
    } else {
      harness.lifecycle().invokeOnLibrary(QStringLiteral("requestQuit"), {},
                                          [&reply](const desktop::MethodReply& answer) { reply = answer; });
    }
    ASSERT_TRUE(testing::runUntil([&] { return !harness.exitCodes.empty(); }, kGateWait));
    testing::runFor(std::chrono::milliseconds(30));

    EXPECT_EQ(harness.exitCodes, std::vector<int>{0});
    // The full order is hide, usage event, exit, with the stamp made by the time of the exit. The
    // hide appears in the list only where the test's own version records it.
    QStringList expected{QStringLiteral("binary_setup_closed"), QStringLiteral("exit:setup")};
    if (entry.hide == Hide::recorded) expected.prepend(QStringLiteral("hide"));
    EXPECT_EQ(harness.steps, expected);
    // In the remaining case the replaced hide does not touch the window, so it is still visible
    // when the app exits.
    if (entry.hide != Hide::never) EXPECT_FALSE(harness.window.isVisible());
    // Read from the file and not from the marker, since the next launch will have nothing but the
    // file.
    const std::optional<SessionRecord> stored = SessionMarker::readRecord(*harness.marker.sessionFilePath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->state, QStringLiteral("ended"));
    EXPECT_EQ(stored->reason, QStringLiteral("setup"));
    if (entry.trigger == Trigger::requestQuit) EXPECT_EQ(reply, desktop::MethodReply::success());

    // A second request while quitting starts nothing new.
    EXPECT_EQ(harness.callLifecycle(QStringLiteral("requestQuit")), desktop::MethodReply::success());
    EXPECT_EQ(harness.exitCodes.size(), 1u);
  }
}

TEST_F(StartGateTest, AfterSetupCompletesCloseAndQuitNoLongerReachTheGate) {
  GateHarness harness(sessionDirectory(), GateToolCheck::missing);
  harness.show();
  ASSERT_TRUE(harness.settled(StartGateScreen::toolSetup));
  ASSERT_TRUE(testing::runUntil([&] { return harness.lifecycle().hasLibraryHandler(); }, kGateWait));
  ASSERT_TRUE(harness.completeSetup);
  // What start-up puts back once the gate lets go: its own quit handling.
  QStringList normalCalls;
  // Has to be set before completeSetup(), because the release happens on the way to the scaffold.
  harness.onRelease = [&] {
    // Takes the channel over from within the release. Were the gate to clear its handler after
    // this callback, it would remove the new one, and the requestQuit below would not reach
    // normalCalls.
    harness.lifecycle().setLibraryHandler(
        [&normalCalls](const QString& method, const QVariant&, const desktop::MethodResult& result) {
          normalCalls.append(method);
          result(desktop::MethodReply::success());
        });
  };

  harness.completeSetup();
  ASSERT_TRUE(harness.settled(StartGateScreen::home));
  EXPECT_EQ(harness.gate->screenWidget()->objectName(), QStringLiteral("scaffold-stand-in"));
  EXPECT_FALSE(harness.gate->ownsWindowClose());
  EXPECT_EQ(harness.releases, 1);
  EXPECT_EQ(harness.callLifecycle(QStringLiteral("requestQuit")), desktop::MethodReply::success());
  EXPECT_EQ(normalCalls, QStringList{QStringLiteral("requestQuit")});

  // True means that the close event was accepted, so the gate no longer steps in.
  EXPECT_TRUE(harness.window.close()) << "window close is the window's own again";
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(harness.exitCodes.empty());
  EXPECT_FALSE(harness.marker.current()->reason.has_value());
  // The first screen stays the one reported, and the version report runs once however often the
  // update watch is started.
  EXPECT_EQ(harness.reports, QStringList{QStringLiteral("tool_setup")});
  // A repeated completion starts the update watch again, so launches goes from 1 to 2, while the
  // version report and the release keep their count of 1.
  harness.completeSetup();
  ASSERT_TRUE(testing::runUntil([&] { return harness.launches == 2; }, kGateWait));
  EXPECT_EQ(harness.versionReports, 1);
  EXPECT_EQ(harness.releases, 1);
}

TEST_F(StartGateTest, AGateThatGoesAwayDuringSetupGivesCloseBack) {
  GateHarness harness(sessionDirectory(), GateToolCheck::missing);
  harness.show();
  ASSERT_TRUE(harness.settled(StartGateScreen::toolSetup));
  ASSERT_TRUE(testing::runUntil([&] { return harness.lifecycle().hasLibraryHandler(); }, kGateWait));

  // The window lives on without its content, so the gate's destructor has to let go of the close
  // and the channel by itself.
  delete harness.gate;
  // Keeps the harness from holding a pointer to the deleted gate.
  harness.gate = nullptr;
  EXPECT_EQ(harness.releases, 1);
  EXPECT_FALSE(harness.lifecycle().hasLibraryHandler());
  EXPECT_TRUE(harness.window.close());
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(harness.exitCodes.empty());
}

// The real setup screen in the gate: its completion hands the window to the scaffold and gives
// close back, and a quit while it installs stamps "setup".
TEST_F(StartGateTest, TheSetupScreenHandsOverThroughTheGate) {
  namespace fakes = setup::testing;
  for (const bool quitWhileInstalling : {false, true}) {
    SCOPED_TRACE(quitWhileInstalling ? "quit while installing" : "installs");
    GateHarness harness(sessionDirectory(quitWhileInstalling ? QStringLiteral("quit") : QStringLiteral("done")),
                        GateToolCheck::missing);
    auto fake = std::make_shared<fakes::FakeInstaller>();
    // The first question finds ffmpeg missing and opens the installation; the second, after it,
    // finds nothing missing, so the setup can complete.
    fake->missingAnswers = {{BinaryType::ffmpeg}, {}};
    fake->streams = {{fakes::step(BinaryDownloadProgress::downloading(40, 100), 0, 1), fakes::finished(1, 1)}};
    // Stops the stream at its second item, so the download stands at 40 of 100 until the test
    // completes the hold. Both passes need this pause, one for the picture and one for quitting in
    // the middle.
    fake->hold = OneShot<bool>{};
    fake->holdAt = 1;
    auto recorder = std::make_shared<fakes::TelemetryRecorder>();
    setup::BinarySetupEnvironment environment =
        fakes::fakeEnvironment(fake, recorder, std::make_shared<QStringList>());
    // Must come before dependencies(), which copies this pointer: the gate's closing event then
    // goes to the same recorder as the events of the screen.
    harness.telemetry = environment.telemetry;
    StartGateDependencies deps = harness.dependencies();
    // The environment is moved into the screen, so this factory can serve a single call.
    deps.screens.createSetupScreen = [&environment](std::function<void()> onSetupComplete,
                                                    QWidget* parent) -> QWidget* {
      return new setup::BinarySetupScreen(std::move(environment), std::move(onSetupComplete), parent);
    };
    harness.show(std::move(deps));
    ASSERT_TRUE(harness.settled(StartGateScreen::toolSetup));
    auto* screen = qobject_cast<setup::BinarySetupScreen*>(harness.gate->screenWidget());
    ASSERT_NE(screen, nullptr);
    // A current status means that the installation is under way, not merely that the screen is
    // there.
    ASSERT_TRUE(testing::runUntil([&] { return screen->controller().state().currentStatus.has_value(); }, kGateWait));
    ASSERT_TRUE(testing::runUntil([&] { return harness.lifecycle().hasLibraryHandler(); }, kGateWait));
    if (!quitWhileInstalling) {
      EXPECT_TRUE(harness.window.grab().save(
          QDir(testing::screenshotDirectory()).filePath(QStringLiteral("start-gate-setup-screen.png"))));
    }

    if (quitWhileInstalling) {
      EXPECT_FALSE(harness.window.close());
      ASSERT_TRUE(testing::runUntil([&] { return !harness.exitCodes.empty(); }, kGateWait));
      EXPECT_EQ(harness.exitCodes, std::vector<int>{0});
      EXPECT_EQ(harness.marker.current()->reason, QStringLiteral("setup"));
      EXPECT_EQ(recorder->named(QStringLiteral("binary_setup_closed")).size(), 1);
      // Lets the paused stream finish, so that no installation is left waiting when the harness
      // goes.
      fake->hold->complete(true);
      continue;
    }
    fake->hold->complete(true);
    ASSERT_TRUE(harness.settled(StartGateScreen::home));
    EXPECT_EQ(harness.releases, 1);
    // In this test nobody takes the channel over on release, so it must be left without a handler.
    EXPECT_FALSE(harness.lifecycle().hasLibraryHandler());
    EXPECT_TRUE(harness.window.close());
    testing::runFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(harness.exitCodes.empty());
    // The scaffold is the second screen of this run and is not reported as a first one.
    EXPECT_EQ(harness.reports, QStringList{QStringLiteral("tool_setup")});
    EXPECT_EQ(harness.launches, 1);
  }
}

TEST_F(StartGateTest, TheSplashCentresTheMarkAboveTheRingOnTheBackground) {
  AppStartupSplash splash;
  splash.resize(800, 600);
  splash.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
  QApplication::processEvents();

  auto* mark = splash.findChild<QWidget*>(QStringLiteral("startup-splash-mark"));
  auto* ring = splash.findChild<QWidget*>(QStringLiteral("startup-splash-progress"));
  ASSERT_NE(mark, nullptr);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(mark->size(), QSize(72, 72));
  EXPECT_EQ(ring->size(), QSize(22, 22));
  // Both boxes are mapped into the splash, so they can be compared even if the two widgets have
  // different parents.
  const QRect markBox(mark->mapTo(&splash, QPoint(0, 0)), mark->size());
  const QRect ringBox(ring->mapTo(&splash, QPoint(0, 0)), ring->size());
  // QRect::bottom() is the last row inside, one less than top plus height, hence the 1 added
  // before measuring the gap.
  EXPECT_EQ(ringBox.top() - (markBox.bottom() + 1), 20);
  EXPECT_NEAR(markBox.center().x(), 400, 1);
  EXPECT_NEAR(ringBox.center().x(), 400, 1);
  // Mark, gap and ring are centred as one block: 72 + 20 + 22 = 114 pixels in 600 leave 243 above,
  // so the block covers rows 243 to 356. Their middle is 299.5, which the tolerance of 1 admits.
  EXPECT_NEAR((markBox.top() + ringBox.bottom()) / 2.0, 300, 1);

  EXPECT_EQ(splash.status()->accessibleName(), l10n::AppLocalizations::firstRunSetupPreparing());
  EXPECT_FALSE(splash.status()->accessibleName().isEmpty());
  const QImage picture = splash.grab().toImage();
  // A point in the corner, far from mark and ring, shows the bare background.
  EXPECT_EQ(picture.pixelColor(5, 5), QColor::fromRgba(theme::AppColors::roles().background));
}

// Pictures to look at: the splash in light and dark, and the setup path the window takes.
TEST_F(StartGateTest, Screenshots) {
  const QDir directory(testing::screenshotDirectory());
  // The appearance applies to the whole process, so it is kept here and put back at the end for
  // the tests that follow.
  const theme::Appearance before = theme::Appearance::current();
  const auto save = [&](QWidget& window, const char* name) {
    // Lets pending layout and paint events run first, as the screen may have changed just before
    // the picture.
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(directory.filePath(QString::fromLatin1(name)))) << name;
  };
  {
    GateHarness harness(sessionDirectory(QStringLiteral("light")), GateToolCheck::held);
    harness.show();
    save(harness.window, "start-gate-splash-light.png");
    harness.heldCheck.complete(false);
    ASSERT_TRUE(harness.settled(StartGateScreen::toolSetup));
    save(harness.window, "start-gate-tool-setup.png");
    harness.completeSetup();
    ASSERT_TRUE(harness.settled(StartGateScreen::home));
    save(harness.window, "start-gate-after-setup.png");
  }
  theme::Appearance dark = before;
  dark.brightness = theme::Brightness::dark;
  // Set once the light harness is gone and before the dark one is built, so each window is created
  // under the appearance it is pictured in.
  theme::Appearance::setCurrent(dark);
  {
    // The check stays held while the splash is pictured; the harness completes it when the block
    // ends.
    GateHarness harness(sessionDirectory(QStringLiteral("dark")), GateToolCheck::held);
    harness.show();
    save(harness.window, "start-gate-splash-dark.png");
  }
  theme::Appearance::setCurrent(before);
}

}  // namespace
}  // namespace app::core
