#include "app/setup/binary_setup_controller.h"

#include "core/l10n/localization_layer.h"
#include "setup_test_support.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace app::setup {
namespace {

using core::BinaryDownloadProgress;
using core::BinaryDownloadStatus;
using core::BinaryType;
using testing::FakeInstaller;
using testing::TelemetryRecorder;
using testing::failedWith;
using testing::finished;
using testing::step;
using app::testing::awaitTask;
using app::testing::runUntil;

// A controller over the fake installer that records every state it publishes.
class SetupRun {
 public:
  SetupRun() = default;

  void start() {
    BinarySetupEnvironment environment = testing::fakeEnvironment(fake, recorder, log);
    configure(environment);
    controller = std::make_unique<BinarySetupController>(std::move(environment), [this] { ++completions; });
    QObject::connect(controller.get(), &BinarySetupController::changed, [this] { states.append(controller->state()); });
  }

  // Runs one attempt to its end.
  void attempt() { awaitTask(controller->runAttempt(), testing::kWaitLimit); }

  bool waitForCompletion() {
    return runUntil([this] { return completions > 0; }, testing::kWaitLimit);
  }

  QList<double> shownProgress() const {
    QList<double> values;
    for (const BinarySetupState& state : states) {
      if (state.missing) values.append(state.overallProgress());
    }
    return values;
  }

  std::shared_ptr<FakeInstaller> fake = std::make_shared<FakeInstaller>();
  std::shared_ptr<TelemetryRecorder> recorder = std::make_shared<TelemetryRecorder>();
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
  std::function<void(BinarySetupEnvironment&)> configure = [](BinarySetupEnvironment&) {};
  std::unique_ptr<BinarySetupController> controller;
  QList<BinarySetupState> states;
  int completions = 0;
};

TEST(BinarySetupControllerTest, AllToolsPresentCompletesAfterTheDelayWithoutAUsageEvent) {
  SetupRun run;
  run.fake->missingAnswers = {{}};
  run.start();
  run.attempt();

  EXPECT_EQ(run.controller->state().visualState(), BinarySetupVisualState::complete);
  EXPECT_DOUBLE_EQ(run.controller->state().overallProgress(), 1.0);
  EXPECT_EQ(run.completions, 0) << "the confirmation stays for the delay";
  ASSERT_TRUE(run.waitForCompletion());
  EXPECT_EQ(run.fake->installRuns, 0);
  EXPECT_TRUE(run.recorder->events.isEmpty());
  const BinarySetupTexts texts = binarySetupTexts(BinarySetupVisualState::complete, std::nullopt, QStringLiteral("Tarnu"));
  EXPECT_EQ(texts.subtitle, l10n::translate(QStringLiteral("firstRunSetup.opening"), {{QStringLiteral("appName"), QStringLiteral("Tarnu")}}));
  EXPECT_TRUE(texts.subtitle.contains(QStringLiteral("Tarnu")));
}

TEST(BinarySetupControllerTest, TheBarStartsAtTheInstalledShareAndNeverMovesBack) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::ffmpeg, BinaryType::deno}};
  run.fake->streams = {{
      step(BinaryDownloadProgress::downloading(0, 100), 2, 4),
      step(BinaryDownloadProgress::downloading(60, 100), 2, 4),
      // The first tool is done; its completed event still counts it as current.
      step(BinaryDownloadProgress::completed(), 2, 4),
      step(BinaryDownloadProgress::completed(), 3, 4),
      step(BinaryDownloadProgress::starting(), 3, 4),
      step(BinaryDownloadProgress::downloading(0, 100), 3, 4),
      step(BinaryDownloadProgress::downloading(100, 100), 3, 4),
      finished(4, 4),
  }};
  run.start();
  run.attempt();

  const QList<double> progress = run.shownProgress();
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_DOUBLE_EQ(progress.first(), 0.5);
  EXPECT_TRUE(progress.contains(0.75));
  for (int i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]) << "step " << i;
  EXPECT_DOUBLE_EQ(progress.last(), 1.0);
  ASSERT_TRUE(run.waitForCompletion());

  const auto finishedEvents = run.recorder->named(QStringLiteral("binary_setup_finished"));
  ASSERT_EQ(finishedEvents.size(), 1);
  EXPECT_EQ(finishedEvents[0].properties.value(QStringLiteral("outcome")), QStringLiteral("ok"));
  EXPECT_FALSE(finishedEvents[0].properties.contains(QStringLiteral("error")));
  const auto shown = run.recorder->named(QStringLiteral("binary_setup_shown"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].properties.value(QStringLiteral("missing")), QStringLiteral("deno,ffmpeg"));
  EXPECT_EQ(shown[0].properties.value(QStringLiteral("missing_count")), QStringLiteral("2"));
}

TEST(BinarySetupControllerTest, ADownloadOfUnknownSizeKeepsTheBarBusyUntilTheToolCompletes) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::ffmpeg}};
  run.fake->streams = {{
      step(BinaryDownloadProgress::starting(), 3, 4),
      step(BinaryDownloadProgress::downloading(1000, 0), 3, 4),
      step(BinaryDownloadProgress::downloading(900000, 0), 3, 4),
      step(BinaryDownloadProgress::extracting(), 3, 4),
      finished(4, 4),
  }};
  run.start();
  run.attempt();

  QList<BinaryDownloadStatus> seen;
  for (const BinarySetupState& state : run.states) {
    if (!state.currentStatus) continue;
    seen.append(*state.currentStatus);
    EXPECT_TRUE(state.indeterminate()) << binaryDownloadStatusName(*state.currentStatus).toStdString();
  }
  EXPECT_EQ(seen, (QList<BinaryDownloadStatus>{BinaryDownloadStatus::starting, BinaryDownloadStatus::downloading,
                                               BinaryDownloadStatus::extracting}));
  EXPECT_FALSE(run.controller->state().indeterminate());
  EXPECT_EQ(run.controller->state().visualState(), BinarySetupVisualState::complete);
}

TEST(BinarySetupControllerTest, OnlyAnOptionalToolSkippedEndsSetupWithoutTheLimitedScreen) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::deno}};
  run.fake->streams = {{
      step(BinaryDownloadProgress::starting(), 3, 4),
      step(BinaryDownloadProgress::failed(QStringLiteral("Download failed: HTTP 503")), 3, 4),
      finished(3, 3, {BinaryType::deno}),
  }};
  run.start();
  run.attempt();

  for (const BinarySetupState& state : run.states) EXPECT_FALSE(state.limited);
  ASSERT_TRUE(run.waitForCompletion());
  const auto finishedEvents = run.recorder->named(QStringLiteral("binary_setup_finished"));
  ASSERT_EQ(finishedEvents.size(), 1);
  EXPECT_EQ(finishedEvents[0].properties.value(QStringLiteral("outcome")), QStringLiteral("optional_missing"));
  EXPECT_EQ(finishedEvents[0].properties.value(QStringLiteral("skipped")), QStringLiteral("deno"));
}

TEST(BinarySetupControllerTest, ASkippedToolAfterARequiredOneWaitsForTheUserOnlyWhileTheWindowShows) {
  struct Case {
    const char* name;
    std::function<bool()> visible;
    bool limited;
  };
  const Case cases[] = {
      {"visible", [] { return true; }, true},
      {"hidden", [] { return false; }, false},
      {"query fails", []() -> bool { throw std::runtime_error("no window manager"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRun run;
    run.fake->missingAnswers = {{BinaryType::ffmpeg, BinaryType::deno}, {BinaryType::deno}, {}};
    run.fake->streams = {{step(BinaryDownloadProgress::completed(), 3, 4), finished(3, 3, {BinaryType::deno})}};
    run.configure = [&c](BinarySetupEnvironment& environment) { environment.windowVisible = c.visible; };
    run.start();
    run.attempt();

    if (!c.limited) {
      EXPECT_NE(run.controller->state().visualState(), BinarySetupVisualState::limited);
      EXPECT_TRUE(run.waitForCompletion());
      continue;
    }
    EXPECT_EQ(run.controller->state().visualState(), BinarySetupVisualState::limited);
    EXPECT_EQ(run.controller->state().packageHintTools(), QList<BinaryType>{BinaryType::deno});
    EXPECT_EQ(aptInstallCommand(run.controller->state().packageHintTools()), QStringLiteral("sudo apt install nodejs"));
    EXPECT_EQ(run.completions, 0);

    // Retrying clears the skip marks and runs a whole attempt again, which now finds nothing missing.
    awaitTask(run.controller->retrySkipped(), testing::kWaitLimit);
    EXPECT_EQ(run.fake->clearCalls, 1);
    EXPECT_EQ(run.fake->initializeCalls, 2);
    EXPECT_EQ(run.controller->state().visualState(), BinarySetupVisualState::complete);
    EXPECT_TRUE(run.waitForCompletion());
  }
}

TEST(BinarySetupControllerTest, ContinueInTheLimitedStateEndsSetupOnce) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::ffmpeg, BinaryType::deno}};
  run.fake->streams = {{finished(3, 3, {BinaryType::deno})}};
  run.start();
  run.controller->continueWithLimits();
  EXPECT_EQ(run.completions, 0) << "continue belongs to the limited state";
  run.attempt();
  ASSERT_EQ(run.controller->state().visualState(), BinarySetupVisualState::limited);
  run.controller->continueWithLimits();
  run.controller->continueWithLimits();
  EXPECT_EQ(run.completions, 1);
}

TEST(BinarySetupControllerTest, AFailureShowsTheHintOfItsKindAndIsLoggedScrubbed) {
  struct Case {
    std::optional<QString> text;
    QString error;
    QString code;
    QString hintKey;
  };
  const Case cases[] = {
      {QStringLiteral("write /home/x: No space left on device"), QStringLiteral("write /home/x: No space left on device"),
       QStringLiteral("diskFull"), QStringLiteral("binaryUpdate.hintDiskFull")},
      {QStringLiteral("the frobnicator gave up"), QStringLiteral("the frobnicator gave up"), QStringLiteral("unknown"),
       QStringLiteral("firstRunSetup.failureHint")},
      {std::nullopt, QStringLiteral("Download failed"), QStringLiteral("unknown"), QStringLiteral("firstRunSetup.failureHint")},
      {QString(), QStringLiteral("Download failed"), QStringLiteral("unknown"), QStringLiteral("firstRunSetup.failureHint")},
      {QStringLiteral("Download failed: HTTP 503"), QStringLiteral("Download failed: HTTP 503"), QStringLiteral("httpError"),
       QStringLiteral("binaryUpdate.hintHttpError")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    SetupRun run;
    run.fake->missingAnswers = {{BinaryType::ytDlp, BinaryType::ffmpeg}, {BinaryType::ffmpeg}};
    run.fake->streams = {{step(BinaryDownloadProgress::completed(), 3, 4), failedWith(c.text, 3, 4)}};
    run.start();
    run.attempt();

    const BinarySetupState& state = run.controller->state();
    EXPECT_EQ(state.visualState(), BinarySetupVisualState::failed);
    EXPECT_EQ(state.error, c.error);
    EXPECT_TRUE(state.canRetry());
    EXPECT_FALSE(state.indeterminate());
    EXPECT_EQ(binarySetupFailureHintKey(state.errorCode()), c.hintKey);
    EXPECT_EQ(binarySetupTexts(state.visualState(), state.errorCode(), QStringLiteral("Tarnu")).subtitle,
              l10n::translate(c.hintKey));
    // The tools still missing after the failure, read again.
    EXPECT_EQ(state.packageHintTools(), QList<BinaryType>{BinaryType::ffmpeg});

    ASSERT_EQ(run.log->size(), 1);
    EXPECT_TRUE(run.log->first().startsWith(QStringLiteral("[Setup] Tool setup failed (") + c.code +
                                            QStringLiteral(", proxy none): ")))
        << run.log->first().toStdString();
    const auto finishedEvents = run.recorder->named(QStringLiteral("binary_setup_finished"));
    ASSERT_EQ(finishedEvents.size(), 1);
    EXPECT_EQ(finishedEvents[0].properties.value(QStringLiteral("outcome")), QStringLiteral("failed"));
    EXPECT_EQ(finishedEvents[0].properties.value(QStringLiteral("error")), c.code);
    EXPECT_EQ(run.completions, 0);
  }
}

TEST(BinarySetupControllerTest, FailuresOutsideTheStreamAlsoEndInTheFailedState) {
  struct Case {
    const char* name;
    std::function<void(FakeInstaller&)> arrange;
    bool attemptReported;
  };
  const Case cases[] = {
      {"initialisation", [](FakeInstaller& f) { f.initializeFailure = QStringLiteral("Permission denied: tools"); }, false},
      {"install throws", [](FakeInstaller& f) { f.streamThrows = QStringLiteral("Connection timed out"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRun run;
    run.fake->missingAnswers = {{BinaryType::ytDlp}};
    c.arrange(*run.fake);
    run.start();
    run.attempt();
    const BinarySetupState& state = run.controller->state();
    EXPECT_EQ(state.visualState(), BinarySetupVisualState::failed);
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.downloading);
    EXPECT_EQ(run.log->size(), 1);
    EXPECT_EQ(run.recorder->named(QStringLiteral("binary_setup_finished")).size(), c.attemptReported ? 1 : 0);
  }
}

TEST(BinarySetupControllerTest, RetryWhileAnAttemptRunsStartsNothing) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::ytDlp}};
  run.fake->streams = {{finished(4, 4)}};
  run.fake->hold = core::OneShot<bool>{};
  run.start();

  QCoro::Task<void> first = run.controller->runAttempt();
  QCoro::Task<void> second = run.controller->runAttempt();
  QCoro::Task<void> skipped = run.controller->retrySkipped();
  ASSERT_TRUE(runUntil([&run] { return run.fake->installRuns == 1; }, testing::kWaitLimit));
  EXPECT_FALSE(run.controller->state().canRetry());
  run.fake->hold->complete(true);
  awaitTask(std::move(first), testing::kWaitLimit);
  awaitTask(std::move(second), testing::kWaitLimit);
  awaitTask(std::move(skipped), testing::kWaitLimit);

  EXPECT_EQ(run.fake->initializeCalls, 1);
  EXPECT_EQ(run.fake->installRuns, 1);
  EXPECT_EQ(run.fake->clearCalls, 0);
  EXPECT_TRUE(run.waitForCompletion());
}

TEST(BinarySetupControllerTest, ARemovedScreenStopsTheInstallAndIsNeverCalledBack) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::ytDlp}};
  run.fake->streams = {{step(BinaryDownloadProgress::starting(), 3, 4), finished(4, 4)}};
  run.fake->hold = core::OneShot<bool>{};
  run.start();
  QCoro::Task<void> attempt = run.controller->runAttempt();
  ASSERT_TRUE(runUntil([&run] { return run.fake->installRuns == 1; }, testing::kWaitLimit));

  run.controller.reset();
  ASSERT_TRUE(run.fake->lastCancel);
  EXPECT_TRUE(run.fake->lastCancel->isCompleted());
  run.fake->hold->complete(true);
  awaitTask(std::move(attempt), testing::kWaitLimit);
  app::testing::runFor(std::chrono::milliseconds(30));
  EXPECT_EQ(run.completions, 0);
}

TEST(BinarySetupControllerTest, TheSupportReportBeforeAnyCheckListsEveryToolAsNotChecked) {
  SetupRun run;
  run.start();
  const SupportReport report = awaitTask(run.controller->buildSupportReport(), testing::kWaitLimit);

  const QList<QPair<QString, QString>> expected{{QStringLiteral("yt-dlp"), QStringLiteral("NOT CHECKED")},
                                               {QStringLiteral("ffmpeg"), QStringLiteral("NOT CHECKED")},
                                               {QStringLiteral("gallery-dl"), QStringLiteral("NOT CHECKED")},
                                               {QStringLiteral("deno"), QStringLiteral("NOT CHECKED")}};
  EXPECT_EQ(report.toolVersions, expected);
  EXPECT_EQ(run.fake->missingCalls, 0) << "nothing to refresh before a check";
  EXPECT_EQ(report.recentFailures, QStringList{QStringLiteral("setup · unknown · proxy none")});
  EXPECT_FALSE(report.proxyEnabled);
  EXPECT_EQ(report.appVersion, QStringLiteral("9.9.9"));
}

TEST(BinarySetupControllerTest, TheSupportReportCarriesTheRefreshedToolsAndAScrubbedShortenedFailure) {
  SetupRun run;
  const QString longTail = QStringLiteral("word\t \n").repeated(120);
  const QString failure = QStringLiteral("Connection refused for jane.doe@example.com\n\n") + longTail;
  run.fake->missingAnswers = {{BinaryType::ytDlp, BinaryType::ffmpeg}, {BinaryType::ffmpeg}, {BinaryType::ffmpeg}};
  run.fake->streams = {{failedWith(failure, 2, 4)}};
  run.configure = [](BinarySetupEnvironment& environment) {
    environment.proxySummary = [] { return QStringLiteral("app+env"); };
  };
  run.start();
  run.attempt();

  const SupportReport report = awaitTask(run.controller->buildSupportReport(), testing::kWaitLimit);
  EXPECT_EQ(report.toolVersions, (QList<QPair<QString, QString>>{{QStringLiteral("ffmpeg"), QStringLiteral("MISSING")}}));
  ASSERT_EQ(report.recentFailures.size(), 1);
  const QString line = report.recentFailures.first();
  const QString prefix = QStringLiteral("setup · networkOffline · proxy app+env · ");
  ASSERT_TRUE(line.startsWith(prefix)) << line.toStdString();
  const QString detail = line.mid(prefix.size());
  EXPECT_FALSE(detail.contains(QStringLiteral("jane.doe@example.com")));
  EXPECT_FALSE(detail.contains(QLatin1Char('\n')));
  EXPECT_FALSE(detail.contains(QStringLiteral("  ")));
  EXPECT_EQ(detail.size(), 401);
  EXPECT_TRUE(detail.endsWith(QChar(0x2026)));
  EXPECT_TRUE(report.proxyEnabled);
  EXPECT_TRUE(report.toPlainText().contains(QStringLiteral("Proxy:    on")));
}

TEST(BinarySetupControllerTest, TheSupportReportKeepsTheKnownToolsWhenTheRefreshHangs) {
  SetupRun run;
  run.fake->missingAnswers = {{BinaryType::ytDlp}};
  run.fake->streams = {{failedWith(QStringLiteral("HTTP 500"), 3, 4)}};
  run.configure = [](BinarySetupEnvironment& environment) {
    environment.supportRefreshLimit = std::chrono::milliseconds(20);
  };
  run.start();
  run.attempt();

  // The question after the failure's own one gets no answer within the limit.
  run.fake->holdMissingFrom = 2;
  const SupportReport report = awaitTask(run.controller->buildSupportReport(), testing::kWaitLimit);
  EXPECT_EQ(report.toolVersions, (QList<QPair<QString, QString>>{{QStringLiteral("yt-dlp"), QStringLiteral("MISSING")}}));
  EXPECT_TRUE(report.recentFailures.first().startsWith(QStringLiteral("setup · httpError · proxy none · HTTP 500")));
  run.fake->missingGate.complete(true);
  app::testing::runFor(std::chrono::milliseconds(20));
}

TEST(BinarySetupControllerTest, TheSupportDialogOpensOnceWithTheFailedTitle) {
  SetupRun run;
  core::OneShot<bool> closeDialog;
  QStringList subjects;
  run.configure = [&subjects, closeDialog](BinarySetupEnvironment& environment) {
    environment.supportDialog = [&subjects, closeDialog](const SupportReport&, l10n::LiveText subject) -> QCoro::Task<void> {
      subjects.append(subject());
      return closeDialog.wait().then([](bool) {});
    };
  };
  run.start();
  QCoro::Task<void> first = run.controller->contactSupport();
  QCoro::Task<void> second = run.controller->contactSupport();
  ASSERT_TRUE(runUntil([&subjects] { return !subjects.isEmpty(); }, testing::kWaitLimit));
  EXPECT_TRUE(run.controller->state().supportDialogOpen);
  closeDialog.complete(true);
  awaitTask(std::move(first), testing::kWaitLimit);
  awaitTask(std::move(second), testing::kWaitLimit);
  EXPECT_EQ(subjects, QStringList{l10n::translate(QStringLiteral("firstRunSetup.failed"))});
  EXPECT_FALSE(run.controller->state().supportDialogOpen);
}

}  // namespace
}  // namespace app::setup
