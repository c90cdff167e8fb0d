// The live watch end to end over a real database file: a stand-in yt-dlp answering from a fixture
// sequence (upcoming, then live), the processor's passes under the permits and the admission gate,
// the live start and completion notices through the outbox to a stand-in notification server on the
// session bus, and a notice shown again after a crash between showing and marking.

#include "app/host/desktop/stand_in_notification_server.h"
#include "core/desktop/notification_service.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/domain/live_watch_cadence_policy.h"
#include "features/executions/domain/source_execution_notification_delivery.h"
#include "features/executions/domain/source_live_watch_processor.h"
#include "features/executions/source_execution_test_support.h"
#include "support/child_runs.h"

#include "core/process/process_helper.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <csignal>

namespace app::executions::sourcetest {
namespace {

using Outcome = SourceLiveWatchProcessOutcome;

// A yt-dlp stand-in: the n-th run prints answer<n>.json (the last one once they run out).
QString writeSequencedYtDlp(const QString& folder, const QList<QByteArray>& answers) {
  // The files are numbered from 0 to match the run counter in the script, which also starts at 0.
  for (qsizetype at = 0; at < answers.size(); ++at) {
    QFile answer(folder + QStringLiteral("/answer%1.json").arg(at));
    EXPECT_TRUE(answer.open(QIODevice::WriteOnly));
    answer.write(answers[at]);
  }
  const QString path = folder + QStringLiteral("/yt-dlp");
  QFile script(path);
  EXPECT_TRUE(script.open(QIODevice::WriteOnly));
  // Each run reads its number from the runs file, stores the next one, logs its arguments and
  // prints the matching answer. With two answers last is 1, so a third run has n = 2, is set back
  // to 1 and prints answer1.json again. The counter lives in a file because every run is a new
  // process.
  script.write("#!/bin/bash\n"
               "dir=\"$(dirname \"$0\")\"\n"
               "n=$(cat \"$dir/runs\" 2>/dev/null || echo 0)\n"
               "echo $((n + 1)) > \"$dir/runs\"\n"
               "echo \"$@\" >> \"$dir/arguments\"\n"
               "last=" + QByteArray::number(answers.size() - 1) + "\n"
               "if [ \"$n\" -gt \"$last\" ]; then n=$last; fi\n"
               "cat \"$dir/answer$n.json\"\n");
  // Closing writes out the buffered text and drops the write handle, both needed before the file
  // can be started as a program.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The analysis as the engine makes it: the tool as a child process, its JSON read by the engine's reader.
YtDlpLiveMetadataProbe::Fetch fetchThrough(QString tool) {
  // The tool path is captured by value, but a capture lives in the function object and not in the
  // coroutine, so that object must outlive any call still running. The url and limit are
  // parameters and are kept by the coroutine itself.
  return [tool](QString url, std::chrono::seconds limit) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    auto ran = co_await core::ProcessHelper::runDirectWithTimeout(tool, {QStringLiteral("-J"), url}, limit);
    // A tool that fails or runs out of time is passed on as a failure with its original exception,
    // which the probe can then classify. Only the output of a successful run reaches the reader.
    if (ran.isFailure()) co_return core::Result<downloads::VideoInfo>::failure(ran.exceptionOrNull());
    co_return engines::YtDlpInfoReader::read(ran.dataOrThrow().standardOutput.toUtf8(), url);
  };
}

class LiveWatchProcessorTest : public SourceExecutionStoreTest {
 protected:
  // Builds execution e1 with one ordinary item and the live item live1. Any name but "youtube"
  // makes the live item a vimeo one.
  void acceptLive(const QString& platform = QStringLiteral("youtube")) {
    SourceExecutionAcceptance acceptance = sourceTestAcceptance(QStringLiteral("e1"), 1);
    SourceExecutionAcceptedItem live = sourceTestItem(QStringLiteral("live1"), 1, SourceExecutionTriggerKind::liveWatch);
    if (platform != QLatin1String("youtube")) live.platform = core::VideoPlatform::vimeo;
    acceptance.items.append(live);
    acceptance.requestedAction = SourceExecutionRequestedAction::watchLive;
    accept(acceptance);
    // The ordinary item is finished straight away, so the live item alone decides what becomes of
    // the execution.
    exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed' WHERE position = 0"));
  }

  // The callbacks capture the fixture, so the processor must not outlive it. The clock reads now_
  // at each call, which lets a test move time forward by assigning to it. Without a gate argument
  // the processor gets a null gate.
  std::unique_ptr<SourceLiveWatchProcessor> processor(YtDlpLiveMetadataProbe::Fetch fetch,
                                                      core::ProcessWorkAdmissionGate* gate = nullptr) {
    SourceLiveWatchProcessor::Dependencies deps;
    deps.repository = store_;
    deps.probe = std::make_shared<YtDlpLiveMetadataProbe>(std::move(fetch));
    deps.runtimeOwnerId = QStringLiteral("app-test");
    deps.onAdmitted = [this](const QString& id) { admitted_.append(id); };
    deps.clock = [this] { return now_; };
    deps.preparationPermits = preparation_;
    deps.gate = gate;
    return std::make_unique<SourceLiveWatchProcessor>(std::move(deps));
  }

  // A failed pass is recorded with its text and yields a default result, so the test goes on to
  // its other checks instead of stopping on an exception.
  SourceLiveWatchProcessResult pass(SourceLiveWatchProcessor& watch) {
    auto done = awaitTask(watch.processOne());
    EXPECT_TRUE(done.isSuccess()) << done.toString().toStdString();
    return done.isSuccess() ? done.dataOrThrow() : SourceLiveWatchProcessResult{};
  }

  // Seconds from the test clock to the stored next look, so the expected value is the wait itself
  // and not an absolute time.
  qint64 nextProbeIn() {
    return count(QStringLiteral("SELECT next_probe_at - ?1 FROM playlist_execution_items WHERE video_id = 'live1'"),
                 database::sqlArgs(now_.toSecsSinceEpoch()));
  }

  // Shared with the processor, so a test can take both permits itself and make a probe wait.
  std::shared_ptr<work::SourcePreparationPermitPool> preparation_ = std::make_shared<work::SourcePreparationPermitPool>(2);
  QStringList admitted_;
};

// The text is joined without escaping, so id and status must not contain quotes or backslashes.
// Without a release time the key is left out altogether.
QByteArray analysis(const char* id, const char* status, std::optional<qint64> release = std::nullopt) {
  QByteArray json = QByteArray("{\"id\":\"") + id + "\",\"title\":\"Premiere\",\"live_status\":\"" + status + "\"";
  if (release) json += ",\"release_timestamp\":" + QByteArray::number(*release);
  return json + "}";
}

TEST_F(LiveWatchProcessorTest, AnUpcomingStreamIsProbedByTheCadenceThenAdmittedAndAnnouncedOnce) {
  desktop::NotificationService notifications;
  app::testing::StandInNotificationServer server;
  ASSERT_TRUE(server.registered());
  awaitTask(notifications.initialize(nullptr));
  ASSERT_TRUE(notifications.initialized());

  acceptLive();
  // The first answer announces a start 40 seconds ahead and the second says the stream is live, so
  // the two runs of the tool drive the watch from waiting to admission.
  const QString tool = writeSequencedYtDlp(
      tempDir().path(), {analysis("live1", "is_upcoming", now_.toSecsSinceEpoch() + 40), analysis("live1", "is_live")});
  auto watch = processor(fetchThrough(tool));

  EXPECT_EQ(pass(*watch), (SourceLiveWatchProcessResult{Outcome::scheduled, QStringLiteral("e1")}));
  // A start 40 seconds ahead is within the 900-second limit of the cadence, so the wait is 30
  // seconds plus the bucket of the video id.
  EXPECT_EQ(nextProbeIn(), 30 + LiveWatchCadencePolicy::stableBucket(QStringLiteral("live1")));
  EXPECT_EQ(text(QStringLiteral("SELECT live_status || ' ' || (scheduled_start_at - ?1) || ' ' || "
                                "consecutive_unchanged_probe_count FROM playlist_execution_items WHERE video_id = 'live1'"),
                 database::sqlArgs(now_.toSecsSinceEpoch())),
            QStringLiteral("is_upcoming 40 0"));
  // Nothing due before the next look; the earliest time is that look.
  EXPECT_EQ(pass(*watch).outcome, Outcome::noWork);
  const auto earliest = awaitTask(store_->earliestNextLiveProbeAt(now_)).dataOrThrow();
  ASSERT_TRUE(earliest);
  // The clock is set to exactly the due time, not past it, so an item has to count as due at that
  // very second.
  now_ = *earliest;
  EXPECT_EQ(pass(*watch), (SourceLiveWatchProcessResult{Outcome::admitted, QStringLiteral("e1")}));
  EXPECT_EQ(admitted_, QStringList{QStringLiteral("e1")});
  // Admission turns the watched item into an ordinary one: the trigger becomes immediate, and the
  // next look and the probe lease are cleared. A leftover time would keep the item in the
  // schedule, which the check on the earliest look below rules out.
  EXPECT_EQ(text(QStringLiteral("SELECT state || ' ' || trigger_kind || ' ' || IFNULL(next_probe_at, '-') || ' ' || "
                                "IFNULL(probe_lease_owner_id, '-') FROM playlist_execution_items WHERE video_id = 'live1'")),
            QStringLiteral("skeleton immediate - -"));
  EXPECT_EQ(preparation_->inUse(), 0);
  EXPECT_FALSE(awaitTask(store_->earliestNextLiveProbeAt(now_)).dataOrThrow());

  // The download layer records the live start; one notice goes out, and only one.
  addDownload(7, QStringLiteral("downloading"));
  // The item is written directly as the download layer would leave it, linked to download 7 and
  // live, before the start is marked.
  exec(QStringLiteral("UPDATE playlist_execution_items SET download_id = 7, state = 'downloading', live_status = "
                      "'is_live' WHERE video_id = 'live1'"));
  // The result tells whether this call recorded the start. The repeat returns false, so calling it
  // twice for one download cannot produce a second notice.
  EXPECT_TRUE(awaitTask(store_->markLiveDownloadStarted(7, now_)).dataOrThrow());
  EXPECT_FALSE(awaitTask(store_->markLiveDownloadStarted(7, now_)).dataOrThrow());
  SourceExecutionNotificationDeliveryService::Dependencies deps;
  deps.repository = store_;
  deps.deliveryOwnerId = QStringLiteral("app-run-1");
  // The delivery waits for this callback, which hands the notice's own id to the desktop service
  // along with the title, body and open action.
  deps.show = [&notifications](SourceExecutionAggregateNotification notice, QString body,
                               std::function<void()> open) -> QCoro::Task<void> {
    co_await notifications.showIdentified(notice.notificationId(), notice.title, body, std::move(open));
  };
  SourceExecutionNotificationDeliveryService delivery(deps);
  // The return value is the number of notices sent in this pass. The second pass finds nothing
  // pending, because the first one marked its notice as delivered.
  EXPECT_EQ(awaitTask(delivery.publishPending()), 1);
  EXPECT_EQ(awaitTask(delivery.publishPending()), 0);
  // The notice travels over the session bus, so it can reach the server after publishPending has
  // returned, and the test has to keep the event loop running until it does.
  ASSERT_TRUE(app::testing::runUntil([&] { return server.notices().size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(server.notices().front(), qMakePair(QStringLiteral("Source e1"), QStringLiteral("Download started")));

  // The download ends, the execution with it: the completion notice follows, once.
  exec(QStringLiteral("UPDATE downloads SET status = 'completed'"));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed'"));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'completed'"));
  EXPECT_EQ(awaitTask(delivery.publishPending()), 1);
  EXPECT_EQ(awaitTask(delivery.publishPending()), 0);
  ASSERT_TRUE(app::testing::runUntil([&] { return server.notices().size() == 2; }, std::chrono::seconds(5)));
  // The count covers the whole execution: the item completed in acceptLive and the live one make 2
  // of 2.
  EXPECT_EQ(server.notices().back().second, QStringLiteral("2 of 2 downloads completed"));
  // Waits a little longer so that a late duplicate would still be counted.
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(server.notices().size(), 2);
  // A counter file with content proves that the tool really ran as a child process.
  EXPECT_EQ(QFile(tempDir().filePath(QStringLiteral("runs"))).size() > 0, true);
}

TEST_F(LiveWatchProcessorTest, PassesWithoutWorkOrForOtherSitesAndStaleCompletions) {
  core::ProcessWorkAdmissionGate gate;
  int fetches = 0;
  // The fetch would report a live stream. If the site check let the vimeo item through, it would
  // be admitted and the counter would no longer be 0.
  auto counting = [&fetches](QString, std::chrono::seconds) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    ++fetches;
    downloads::VideoInfo info;
    info.mediaId = QStringLiteral("live1");
    info.liveStatus = QStringLiteral("is_live");
    co_return core::Result<downloads::VideoInfo>::success(info);
  };
  acceptLive(QStringLiteral("vimeo"));
  auto watch = processor(counting, &gate);
  // While the gate is closed a pass has to leave the item alone. No probe time may be written, or
  // the item would look probed although nothing was asked.
  gate.setUpdateRequired(true);
  EXPECT_EQ(pass(*watch).outcome, Outcome::noWork);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE last_probe_at IS NOT NULL")), 0);
  gate.setUpdateRequired(false);
  // Another site than YouTube needs attention at once, without running the tool.
  EXPECT_EQ(pass(*watch).outcome, Outcome::terminal);
  EXPECT_EQ(fetches, 0);
  // The execution follows its item into needs_attention, since its other item is already completed
  // and nothing is left to run.
  EXPECT_EQ(text(QStringLiteral("SELECT i.state || ' ' || i.error_message || ' ' || s.state FROM playlist_execution_items "
                                "i JOIN playlist_execution_sessions s ON s.id = i.execution_id WHERE video_id = 'live1'")),
            QStringLiteral("needs_attention source_unavailable needs_attention"));
  EXPECT_EQ(pass(*watch).outcome, Outcome::noWork);
  // Each pass has to sign off at the gate, including the one that ended early without a fetch. A
  // leftover count would make the gate report work that is no longer running.
  EXPECT_EQ(gate.runningWorkCount(), 0);
}

TEST_F(LiveWatchProcessorTest, AProbeWaitsWhileTwoPreparationStepsHoldThePoolAndACancelledClaimIsStale) {
  acceptLive();
  std::vector<work::SourcePreparationPermitPool::Permit> held;
  // The test takes both permits of the pool, so the processor's own request has to queue.
  held.push_back(awaitTask(preparation_->acquire()));
  held.push_back(awaitTask(preparation_->acquire()));
  bool probed = false;
  auto watch = processor([&](QString, std::chrono::seconds) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    probed = true;
    // The execution is cancelled while the probe runs.
    const auto cancelled =
        co_await db_->customStatement(QStringLiteral("UPDATE playlist_execution_sessions SET control_intent = 'cancel'"));
    // An EXPECT is needed here: the ASSERT macros leave the function with a plain return, which a
    // coroutine does not allow.
    EXPECT_TRUE(cancelled.isSuccess());
    downloads::VideoInfo info;
    info.mediaId = QStringLiteral("live1");
    info.liveStatus = QStringLiteral("is_live");
    co_return core::Result<downloads::VideoInfo>::success(info);
  });
  std::optional<core::Result<SourceLiveWatchProcessResult>> result;
  // The lambda captures nothing and takes its objects as parameters, because the closure is gone
  // at the end of this statement while the coroutine is still suspended. Captures would then
  // dangle. The task is kept in a variable, and result, still empty, doubles as the sign that the
  // pass has not finished.
  auto running = [](SourceLiveWatchProcessor& w, std::optional<core::Result<SourceLiveWatchProcessResult>>& out)
      -> QCoro::Task<void> { out.emplace(co_await w.processOne()); }(*watch, result);
  app::testing::runFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(probed);
  EXPECT_EQ(preparation_->waiting(), 1);
  // Destroying one permit frees one place, which is enough for the waiting probe to start.
  held.erase(held.begin());
  ASSERT_TRUE(app::testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
  // The live answer came back for a cancelled execution, so it is not applied: nothing is
  // admitted, the item keeps its liveWatch trigger, and the lease of app-test is still on it.
  EXPECT_EQ(result->dataOrThrow(), (SourceLiveWatchProcessResult{Outcome::stale, QStringLiteral("e1")}));
  EXPECT_TRUE(admitted_.isEmpty());
  EXPECT_EQ(text(QStringLiteral("SELECT state || ' ' || trigger_kind || ' ' || probe_lease_owner_id FROM "
                                "playlist_execution_items WHERE video_id = 'live1'")),
            QStringLiteral("skeleton liveWatch app-test"));
  // The test's last permit goes back here, so a count of 0 shows that the processor returned its
  // own as well.
  held.clear();
  EXPECT_EQ(preparation_->inUse(), 0);
}

// ---- shown, then killed before the mark ----

constexpr char kOutboxChildDatabase[] = "SOURCE_EXECUTION_OUTBOX_CHILD_DB";

// In an ordinary run the variable is not set and the test skips itself. It does its work only when
// the crash test below starts this program again with a database path.
TEST(SourceExecutionOutboxChild, ShowsThenDies) {
  const QString path = qEnvironmentVariable(kOutboxChildDatabase);
  if (path.isEmpty()) GTEST_SKIP() << "only as a child";
  database::AppDatabase db(database::LazyExecutor::forFile(path));
  auto store = std::make_shared<SourceExecutionRepository>(db);
  SourceExecutionNotificationDeliveryService::Dependencies deps;
  deps.repository = store;
  deps.deliveryOwnerId = QStringLiteral("app-crashing");
  // The parent is told first, then the process kills itself before the callback returns, so the
  // delivery cannot get to marking the notice as delivered. SIGKILL cannot be caught and runs no
  // destructors, which leaves the database as a real crash would.
  deps.show = [](SourceExecutionAggregateNotification notice, QString, std::function<void()>) -> QCoro::Task<void> {
    app::testing::sayToParent("shown " + notice.executionId.toUtf8());
    ::raise(SIGKILL);
    // Not reached, but it is what makes the lambda a coroutine with the required return type.
    co_return;
  };
  SourceExecutionNotificationDeliveryService delivery(deps);
  awaitTask(delivery.publishPending());
}

TEST_F(LiveWatchProcessorTest, ANoticeShownBeforeACrashIsShownAgainByTheNextRunOnly) {
  SourceExecutionAcceptance acceptance = sourceTestAcceptance(QStringLiteral("g1"), 3);
  accept(acceptance);
  // The error text matters: the diskFull part leads to the advice about free space that the
  // expected body starts with.
  addDownload(9, QStringLiteral("failed"), 0, QStringLiteral("diskFull:no space left"));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed'"));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'failed', download_id = 9 WHERE position = 2"));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'completed_with_errors'"));
  // The fixture lets go of the database before the child opens the same file, and opens it again
  // only after the child has ended.
  close();

  QProcess child;
  QProcessEnvironment environment = app::testing::childTestEnvironment();
  environment.insert(QString::fromLatin1(kOutboxChildDatabase), dbPath());
  child.setProcessEnvironment(environment);
  // Runs this same test program with a filter that selects just the child test, which finds its
  // database through the environment.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=SourceExecutionOutboxChild.ShowsThenDies")});
  ASSERT_TRUE(child.waitForFinished(60000));
  // Both checks are needed: the line proves that the notice was shown, and the crash exit proves
  // that the process died by a signal and did not finish normally.
  EXPECT_TRUE(child.readAllStandardOutput().contains("shown g1"));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  open();
  QStringList shown;
  SourceExecutionNotificationDeliveryService::Dependencies deps;
  deps.repository = store_;
  // A different owner from the killed run, so this run has to take over a delivery that another
  // owner began and never finished.
  deps.deliveryOwnerId = QStringLiteral("app-next-run");
  deps.show = [&shown](SourceExecutionAggregateNotification notice, QString body,
                       std::function<void()>) -> QCoro::Task<void> {
    shown.append(notice.fingerprint + QLatin1Char('|') + body);
    co_return;
  };
  SourceExecutionNotificationDeliveryService delivery(deps);
  // The unmarked notice is sent again once, so a crash may repeat a notice but does not lose it.
  // The next pass sends nothing, because this time the mark was written.
  EXPECT_EQ(awaitTask(delivery.publishPending()), 1);
  EXPECT_EQ(awaitTask(delivery.publishPending()), 0);
  ASSERT_EQ(shown.size(), 1);
  // In the fingerprint, 3:2:1 matches the three items, two completed and one failed. The body puts
  // the advice for the failure first and the count after it.
  EXPECT_EQ(shown.front().toStdString(),
            QStringLiteral("v1:completedWithErrors:3:2:1:0:0:true|Free up some space or choose another folder, then "
                           "try again.\n2 of 3 downloads completed, 1 did not")
                .toStdString());
  // The stored state holds the fingerprint of the notice that was shown together with its
  // delivered mark, the step the killed run never reached.
  EXPECT_EQ(text(QStringLiteral("SELECT notification_state_json FROM playlist_execution_sessions")),
            QStringLiteral(R"({"fingerprint":"v1:completedWithErrors:3:2:1:0:0:true","delivery":"delivered"})"));
}

}  // namespace
}  // namespace app::executions::sourcetest
