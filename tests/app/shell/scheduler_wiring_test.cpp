// The window's scheduler wiring over the real downloads notifier, scheduler timer and database:
// every tick waits for the start-up recovery and runs under a work lease, the live watch shares the
// timer, followed-channel items go through the home screen, and an update install is admitted only
// when the running work allows it.

#include "app/shell/scheduler_wiring.h"
#include "app/shell/conversion_queue_tray_activity.h"
#include "core/database/queries/conversion_job_queries.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/domain/source_live_watch_processor.h"
#include "features/downloads/queue/network_connectivity.h"
#include "features/downloads/records/recurrence_rule.h"
#include "shell_work_test_support.h"
#include "support/media_clips.h"
#include "widgets/navigation/home_screen_state_stand_in.h"

#include <gtest/gtest.h>

#include <deque>

namespace app::shell {
namespace {

using downloads::DownloadStatus;
using testing::awaitTask;
using namespace std::chrono_literals;

// A live watch with scripted answers: outcomes are handed out front to back, one a pass, and an
// empty script means noWork. A test therefore lists just the passes that should find something.
class WiringTestLiveWatch final : public work::SourceLiveWatchProcessor {
public:
  QCoro::Task<work::SourceLiveWatchOutcome> processOneDue() override {
    // Counted before the script is looked at, so a pass that finds nothing counts too. That lets
    // passes == 0 prove that a tick did not reach the live watch.
    ++passes;
    if (outcomes.empty()) co_return work::SourceLiveWatchOutcome::noWork;
    // Copied out first, because pop_front destroys the element that front refers to.
    const work::SourceLiveWatchOutcome next = outcomes.front();
    outcomes.pop_front();
    co_return next;
  }
  std::deque<work::SourceLiveWatchOutcome> outcomes;
  int passes = 0;
};

// Counts the publications asked for and reports zero sent. The tests compare the count to learn
// after which steps the wiring publishes: once for the recovery and once for a processed probe.
class WiringTestDelivery final : public work::SourceExecutionNotificationDelivery {
public:
  QCoro::Task<int> publishPending() override {
    ++published;
    co_return 0;
  }
  int published = 0;
};

// The home screen as far as the wiring reaches it.
class WiringTestHome final : public navigation::HomeScreenStateStandIn {
public:
  void resumePlaylistExecutions() override { ++executionRecoveries; }
  QCoro::Task<void> runPlaylistExecution(QString executionId) override {
    ran.append(executionId);
    co_return;
  }
  // The two admission calls answer different ids, 41 here and 42 for the automatic one, so the
  // value that comes back tells which of them the wiring used.
  QCoro::Task<std::optional<qint64>> admitFollowingDownload(QString url) override {
    admitted.append(url);
    co_return std::optional<qint64>(41);
  }
  QCoro::Task<std::optional<qint64>> admitFollowingDownloadAutomatically(
      QString url, const work::SubscriptionAutoDownloadConfig& config) override {
    // Recorded before the config is checked, so a url that is refused still shows in the list that
    // the call got as far as home.
    admitted.append(url);
    if (!config.isValid()) co_return std::nullopt;
    co_return std::optional<qint64>(42);
  }

  int executionRecoveries = 0;
  QStringList ran;
  QStringList admitted;
};

class SchedulerWiringTest : public ShellWorkTest {
protected:
  // The wiring goes before the hand-off because it was given a raw pointer to it, and both go
  // before the base fixture, whose gate and update notifier the wiring also points at.
  void TearDown() override {
    wiring_.reset();
    handoff_.reset();
    ShellWorkTest::TearDown();
  }

  // Builds a window's wiring from what the fixture holds at that moment. conversionActivity_ and
  // clock_ are copied in here, so a test has to set them before this call; setting them later
  // changes nothing in the wiring.
  void build() {
    handoff_ = std::make_unique<UpdateInstallHandoff>(handoffDependencies());
    SchedulerWiringDependencies deps;
    // This and the gate and home lambdas read the fixture when they are called, not when the
    // wiring is built, so a test can flip mounted_ or homeBuilt_ on a wiring that already exists.
    deps.mounted = [this] { return mounted_; };
    deps.executions.repository = executions_;
    deps.executions.notifications = delivery_;
    // The inputs are kept for tests to inspect, such as owner id, permits and the resume callback.
    // The processor returned is the fixture's shared one, so its pass counter stays readable while
    // the wiring uses it.
    deps.executions.createLiveWatchProcessor = [this](work::SourceLiveWatchInputs inputs) {
      liveWatchInputs_ = inputs;
      return std::static_pointer_cast<work::SourceLiveWatchProcessor>(liveWatch_);
    };
    deps.gate = [this] { return gate_.get(); };
    deps.home = [this]() -> navigation::HomeScreenState* { return homeBuilt_ ? &home_ : nullptr; };
    // Does not wait in spite of its role: it answers at once with home or null, depending on
    // homeBuilt_ at the time of the call.
    deps.waitForHome = [this]() -> QCoro::Task<navigation::HomeScreenState*> {
      co_return homeBuilt_ ? &home_ : nullptr;
    };
    deps.followingAdmission = &following_;
    deps.updates = updates_.get();
    deps.handoff = handoff_.get();
    deps.measure = handoffDependencies().measure;
    deps.conversions = conversionActivity_;
    deps.clock = clock_;
    wiring_ = std::make_unique<SchedulerWiring>(std::move(deps));
  }

  // Running downloads, the window's update hooks in place.
  QList<qint64> runningWithUpdateHooks(int count) {
    QList<qint64> ids;
    for (int i = 0; i < count; ++i) ids.append(row(DownloadStatus::downloading));
    createNotifier();
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
    // function that returns a list.
    EXPECT_TRUE(settle());
    build();
    wiring_->installUpdateHooks();
    return ids;
  }

  // Leaves the two optional arguments null. The third is the network connectivity; the test about
  // coming back online passes its own instead of using this helper.
  downloads::DownloadSchedulerService* startScheduler() {
    return wiring_->startDownloadScheduler(notifier_, gate_.get(), nullptr, nullptr);
  }

  // A pending row due at `at`.
  qint64 scheduledRow(const QDateTime& at) {
    // Inserted as pending and given its time in a second step. A time in the past makes the row
    // due at the first tick that is let through.
    const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::pending);
    EXPECT_TRUE(awaitTask(repository_->rows()->updateScheduledAt(id, at)).isSuccess());
    return id;
  }

  // Declared before wiring_, so that even without TearDown the members are destroyed in reverse
  // order and the wiring goes before the hand-off it points at.
  std::unique_ptr<UpdateInstallHandoff> handoff_;
  std::unique_ptr<SchedulerWiring> wiring_;
  std::shared_ptr<WiringTestLiveWatch> liveWatch_ = std::make_shared<WiringTestLiveWatch>();
  std::shared_ptr<WiringTestDelivery> delivery_ = std::make_shared<WiringTestDelivery>();
  std::optional<work::SourceLiveWatchInputs> liveWatchInputs_;
  work::FollowingAutoAdmissionProvider following_;
  WiringTestHome home_;
  bool homeBuilt_ = true;
  // Empty unless a test sets it before build(). The install lease test does so to hold the time
  // still.
  std::function<QDateTime()> clock_;
  std::shared_ptr<ConversionQueueActivity> conversionActivity_;
};

// The real conversion queue over the test's database and admission gate, one job at a time. Its
// ffmpeg is the system's behind a script that waits for a file named "release" beside it, so a
// job holds its output permit until the test lets it go on.
class SchedulerWiringConversionTest : public SchedulerWiringTest {
 protected:
  // The ASSERTs end the set-up at the first missing tool or file. TearDown still runs then, which
  // is why it checks queue_ before using it.
  void SetUp() override {
    SchedulerWiringTest::SetUp();
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    tools_ = tempDir().filePath(QStringLiteral("conversion_tools"));
    ASSERT_TRUE(QDir().mkpath(tools_));
    // ffprobe is linked as it is, so probing an input runs straight through and a job is held at
    // its ffmpeg step.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/ffprobe"), QDir(tools_).filePath(QStringLiteral("ffprobe"))));
    QFile script(ffmpeg());
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The loop looks for the release file every 0.02 s. exec then replaces the shell, so the
    // process the queue started becomes ffmpeg itself with the same process id, and the quoted
    // argument list keeps paths with spaces whole.
    script.write("#!/bin/bash\nwhile [ ! -e '" + releaseFile().toUtf8() +
                 "' ]; do sleep 0.02; done\nexec /usr/bin/ffmpeg \"$@\"\n");
    // Closing flushes the text and drops the write handle. Linux refuses to execute a file that is
    // still open for writing.
    script.close();
    // A file made by QFile has no execute permission, so it has to be added before the queue can
    // run the script.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Three jobs need three inputs: one to run and two to stay queued behind it. Separate copies
    // keep the jobs from sharing a source file.
    for (int i = 0; i < 3; ++i) {
      inputs_.append(tempDir().filePath(QStringLiteral("clip%1.mp4").arg(i)));
      ASSERT_TRUE(QFile::copy(clips.mp4, inputs_.last()));
    }
  }

  void TearDown() override {
    // Nothing of the stand-in may be left waiting.
    release();
    // Null when the set-up stopped early or when the test has already put its queue away.
    if (queue_) {
      for (const conversion::ConversionJob& job : queue_->jobs()) awaitTask(queue_->cancelJob(job.id));
    }
    // From user to used: the wiring holds the conversion activity, the activity was made over the
    // queue, and the queue was made over the repository. Any other order would leave a reference
    // to something already destroyed.
    wiring_.reset();
    conversionActivity_.reset();
    queue_.reset();
    repository_.reset();
    // The predicate is never true, so this simply runs the event loop for 50 ms and lets work left
    // by the destroyed objects finish before the base fixture closes down.
    pumpUntilTrue([] { return false; }, std::chrono::milliseconds(50));
    SchedulerWiringTest::TearDown();
  }

  QString ffmpeg() const { return QDir(tools_).filePath(QStringLiteral("ffmpeg")); }
  QString releaseFile() const { return QDir(tools_).filePath(QStringLiteral("release")); }
  // Opening for writing creates the empty file, and its existence is the whole signal. A second
  // call finds it there and does nothing, so TearDown can call this after a test that has released
  // already.
  void release() {
    QFile file(releaseFile());
    if (!file.exists()) EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // A queue as a start of the app makes it; `ffmpegLookup` answers where ffmpeg is.
  void openQueue(core::ProcessWorkAdmissionGate& gate,
                 std::function<QCoro::Task<std::optional<QString>>()> ffmpegLookup) {
    // The same gate goes to the datasource here and to the queue below, so the permits for running
    // jobs and the queue's own view of the gate agree. The lookup is shared between them in the
    // same way.
    repository_ = std::make_unique<conversion::ConversionRepositoryImpl>(
        conversion::ConversionDatasource::create(ffmpegLookup, QPointer<core::ProcessWorkAdmissionGate>(&gate)));
    conversion::ConversionToolAccess access;
    access.ffmpegPath = ffmpegLookup;
    // A repair that fails, so a lookup that finds no ffmpeg stays without one and nothing is
    // fetched.
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    // One processor gives one job at a time. With more, the second clip could start as well and
    // the test would have no queued jobs to leave behind.
    options.processorCount = [] { return 1; };
    queue_ = std::make_unique<conversion::ConversionQueueNotifier>(*repository_, *db_, std::move(access), gate,
                                                                   [] { return false; }, [] {}, options);
    // The queue reads its stored jobs asynchronously. Waiting here means a reopened queue already
    // knows the jobs of the one before it when a test asks for their status.
    awaitTask(queue_->waitUntilLoaded());
  }

  // A job the queue does not know reads as cancelled. No test expects that status, so a job that
  // got lost fails the comparison and does not pass unnoticed.
  conversion::ConversionStatus statusOfJob(const QString& id) const {
    const std::optional<conversion::ConversionJob> found = queue_->job(id);
    return found ? found->status : conversion::ConversionStatus::cancelled;
  }

  // Reads the table and not the queue's memory, since the next start sees just what was stored. A
  // failed read and a missing row both give an empty string, which matches no expected status.
  QString storedStatusOf(const QString& id) {
    database::ConversionJobQueries queries(*db_);
    const auto rows = awaitTask(queries.getAllConversionJobs());
    if (rows.isFailure()) return {};
    for (const database::ConversionJobRow& row : rows.dataOrThrow()) {
      if (row.id == id) return row.status;
    }
    return {};
  }

  QString tools_;
  QStringList inputs_;
  // Declared before queue_, which holds a reference to it, so the queue is destroyed first.
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository_;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue_;
};

TEST_F(SchedulerWiringTest, EveryTickWaitsForTheStartUpRecoveryFirst) {
  // Due a minute ago, so nothing but the recovery can be what keeps it from starting.
  const qint64 due = scheduledRow(QDateTime::currentDateTime().addSecs(-60));
  createNotifier();
  ASSERT_TRUE(settle());
  // Set before build() so that the recovery is already held when the scheduler starts. It stays
  // pending until complete() is called further down.
  executions_->holdRecovery = std::make_shared<core::OneShot<bool>>();
  build();
  downloads::DownloadSchedulerService* scheduler = startScheduler();
  drain();
  // The run count stays at zero too: a tick that waits for the recovery has not begun as a run, so
  // neither the downloads nor the live watch were looked at.
  EXPECT_EQ(scheduler->runCount(), 0);
  EXPECT_EQ(liveWatch_->passes, 0);
  EXPECT_FALSE(started_.contains(due)) << "a scheduled download started before the recovery";

  executions_->holdRecovery->complete(true);
  ASSERT_TRUE(pumpUntilTrue([&] { return started_.contains(due); }));
  EXPECT_EQ(home_.executionRecoveries, 1) << "recovered executions go to home to run";
  // Awaiting the recovery again after it has ended hands back the result it had, here the 1 and 2
  // that the fixture's repository reports.
  EXPECT_EQ(awaitTask(wiring_->startupRecovery()), (work::SourceExecutionRecoveryResult{1, 2}));
  ASSERT_TRUE(pumpUntilTrue([&] { return liveWatch_->passes >= 1; }));
  ASSERT_TRUE(liveWatchInputs_.has_value());
  EXPECT_TRUE(liveWatchInputs_->ownerId.startsWith(QStringLiteral("app-")));
  // Four characters of prefix and 36 more.
  EXPECT_EQ(liveWatchInputs_->ownerId.size(), 40);
  // Two preparations may run side by side but just one live probe. The gate handed over is the
  // window's own, so probes answer to the same install lease as downloads.
  EXPECT_EQ(liveWatchInputs_->preparationPermits->permits(), 2);
  EXPECT_EQ(liveWatchInputs_->liveProbePermits->permits(), 1);
  EXPECT_EQ(liveWatchInputs_->gate, gate_.get());
}

TEST_F(SchedulerWiringTest, AFailedRecoveryIsLoggedAndTheTicksGoOn) {
  const qint64 due = scheduledRow(QDateTime::currentDateTime().addSecs(-60));
  createNotifier();
  ASSERT_TRUE(settle());
  // The failure has to become an empty result. If it escaped from the recovery, the ticks waiting
  // on it would not go on and the due row would stay pending.
  executions_->recoveryFails = true;
  build();
  startScheduler();
  ASSERT_TRUE(pumpUntilTrue([&] { return started_.contains(due); }));
  EXPECT_EQ(awaitTask(wiring_->startupRecovery()), work::SourceExecutionRecoveryResult{});
  EXPECT_EQ(home_.executionRecoveries, 0);
}

TEST_F(SchedulerWiringTest, WhileAnInstallLeaseIsHeldTicksBackOffThirtySecondsAndStartNothing) {
  // The clock stands still at 08:00:00 and the row is due at 07:59:55, so it is due at every tick
  // here however long the test takes.
  const QDateTime fixed = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
  clock_ = [fixed] { return fixed; };
  const qint64 due = scheduledRow(fixed.addSecs(-5));
  createNotifier();
  ASSERT_TRUE(settle());
  build();
  // Taken before the scheduler starts, so that the very first tick is refused its work lease.
  core::ProcessAdmissionLeasePtr install = gate_->tryAcquireInstall();
  ASSERT_TRUE(install);
  downloads::DownloadSchedulerService* scheduler = startScheduler();
  // Both halves are needed: the count may rise while the run is still going, and the armed delay
  // is settled only when the run has ended.
  ASSERT_TRUE(pumpUntilTrue([&] { return scheduler->runCount() >= 1 && !scheduler->isRunning(); }));
  // A wake does not get past the lease: the second run is refused as the first was and arms the
  // same 30 s again.
  scheduler->wake();
  ASSERT_TRUE(pumpUntilTrue([&] { return scheduler->runCount() >= 2 && !scheduler->isRunning(); }));
  ASSERT_TRUE(scheduler->armedDelay().has_value());
  EXPECT_EQ(*scheduler->armedDelay(), 30s);
  EXPECT_TRUE(started_.isEmpty());
  EXPECT_EQ(liveWatch_->passes, 0);
  EXPECT_EQ(statusOf(due), DownloadStatus::pending);

  // The back-off is still armed after the release, so the test wakes the scheduler itself and need
  // not wait out the 30 s.
  install->release();
  scheduler->wake();
  // The tick gives its lease back once it has ended, which is after the start it makes.
  ASSERT_TRUE(pumpUntilTrue([&] { return started_.contains(due) && !scheduler->isRunning(); }));
  EXPECT_EQ(gate_->runningWorkCount(), 0) << "the tick kept its work lease";
}

TEST_F(SchedulerWiringTest, ADownloadScheduledTwoSecondsAheadStartsOnTime) {
  const qint64 id = queuedRow(0, std::nullopt, 1000, DownloadStatus::pending);
  createNotifier();
  ASSERT_TRUE(settle());
  build();
  downloads::DownloadSchedulerService* scheduler = startScheduler();
  // Lets the first run finish before the schedule is set, so that the start below can only come
  // from the timer armed for it.
  ASSERT_TRUE(pumpUntilTrue([&] { return scheduler->runCount() >= 1 && !scheduler->isRunning(); }));
  EXPECT_FALSE(scheduler->armedDelay().has_value()) << "nothing is due: the timer sleeps until woken";

  // Whole seconds: the table keeps times to the second.
  const QDateTime at = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 3);
  // Set through the notifier with no wake from the test: the scheduler has to hear of the new time
  // by itself and arm its timer.
  awaitTask(notifier_->schedules().scheduleFor(id, at, downloads::RecurrenceRule{}));
  ASSERT_TRUE(pumpUntilTrue([&] { return scheduler->armedDelay().has_value(); }));
  // The start of the current second plus 3 lies between 2 and 3 s ahead: at 10.4 s it gives 13,
  // which is 2.6 s away. The upper bound is therefore 3 s, and the lower one leaves a second for
  // the test's own delays.
  EXPECT_LE(*scheduler->armedDelay(), 3s);
  EXPECT_GT(*scheduler->armedDelay(), 1s);
  bool startedEarly = false;
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        // The time is compared at the moment the start is first seen. A check after the wait could
        // come when the due time has passed and would miss a start that was slightly early.
        const bool started = started_.contains(id);
        if (started && QDateTime::currentDateTime() < at) startedEarly = true;
        return started;
      },
      10s));
  EXPECT_FALSE(startedEarly);
  EXPECT_GE(QDateTime::currentDateTime(), at);
}

TEST_F(SchedulerWiringTest, OnlyTheWayBackOnlineWakesTheScheduler) {
  createNotifier();
  ASSERT_TRUE(settle());
  build();
  downloads::NetworkConnectivity connectivity;
  downloads::DownloadSchedulerService* scheduler =
      wiring_->startDownloadScheduler(notifier_, gate_.get(), &connectivity, nullptr);
  // Handles whatever is pending, checks that no run is left going and returns the count. The tests
  // below compare counts, so it does not matter how many runs the start itself caused.
  const auto settledRuns = [&] {
    drain();
    EXPECT_FALSE(scheduler->isRunning());
    return scheduler->runCount();
  };
  // Reports offline first to have a known state to come back from; the count after it is the
  // baseline.
  Q_EMIT connectivity.kindsChanged({QStringLiteral("none")});
  const int offline = settledRuns();
  Q_EMIT connectivity.kindsChanged({QStringLiteral("wifi")});
  EXPECT_EQ(settledRuns(), offline + 1);
  // wifi becomes ethernet with wifi, then ethernet alone. The kinds change twice but no report
  // says none in between, so the count has to stay at one above the baseline.
  Q_EMIT connectivity.kindsChanged({QStringLiteral("ethernet"), QStringLiteral("wifi")});
  Q_EMIT connectivity.kindsChanged({QStringLiteral("ethernet")});
  EXPECT_EQ(settledRuns(), offline + 1) << "a connection that stayed up woke the scheduler";
}

TEST_F(SchedulerWiringTest, TheLiveWatchSharesTheTimerAndRunsAgainWhileProbesAreDue) {
  createNotifier();
  ASSERT_TRUE(settle());
  // One probe processed with the next one already due, then nothing due for ten minutes.
  liveWatch_->outcomes = {work::SourceLiveWatchOutcome::probed};
  // A second in the past, so when the probed pass ends the next probe is already due and the live
  // watch has to run again at once.
  executions_->nextProbe = QDateTime::currentDateTime().addSecs(-1);
  build();
  downloads::DownloadSchedulerService* scheduler = startScheduler();
  // The first pass takes the one scripted outcome and the second finds the script empty and
  // answers noWork. The due time has not moved, but a pass without work ends the round.
  ASSERT_TRUE(pumpUntilTrue([&] { return liveWatch_->passes >= 2 && !scheduler->isRunning(); }));
  // The recovery's publication and the one after the processed probe.
  EXPECT_EQ(delivery_->published, 2);
  executions_->nextProbe = QDateTime::currentDateTime().addSecs(600);
  // The store's change signal is what wakes the scheduler here; the test does not call wake().
  Q_EMIT executions_->liveWorkRevisionChanged(1);
  ASSERT_TRUE(pumpUntilTrue([&] { return liveWatch_->passes >= 3 && !scheduler->isRunning(); }));
  drain();
  EXPECT_EQ(liveWatch_->passes, 3) << "a pass without work that is due asked for another";
  ASSERT_TRUE(scheduler->armedDelay().has_value());
  // The probe was set 600 s ahead; the bound leaves ten seconds for the test to get here.
  EXPECT_GT(*scheduler->armedDelay(), 590s);
  EXPECT_EQ(delivery_->published, 2);
}

TEST_F(SchedulerWiringTest, AnUpdateWithNothingRunningIsAdmittedWithTheInstallLease) {
  createNotifier();
  ASSERT_TRUE(settle());
  build();
  // The argument says whether the update is mandatory. With nothing running, an optional one is
  // let through as well.
  offerReadyUpdate(false);
  core::ProcessAdmissionLeasePtr lease = awaitTask(wiring_->updateInstallAdmission());
  ASSERT_TRUE(lease);
  EXPECT_TRUE(gate_->isInstallHeld());
  // Given back so that the second question is decided by the offer alone and not by a lease still
  // held from the first.
  lease->release();

  // The offer changes after the update was made ready, so the admission has to ask again and not
  // rely on the ready build. A refusal gives a null lease and must leave the gate free.
  offers_.setAnswer(core::UpdateCheckResponse{true, false, QStringLiteral("2.1"), QStringLiteral("c0ffee")});
  EXPECT_FALSE(awaitTask(wiring_->updateInstallAdmission())) << "admitted a build that is no longer offered";
  EXPECT_FALSE(gate_->isInstallHeld());
}

TEST_F(SchedulerWiringTest, AMandatoryUpdatePausesTheDownloadsRecordsThemAndInstalls) {
  const QList<qint64> ids = runningWithUpdateHooks(2);
  const qint64 first = ids.at(0);
  const qint64 second = ids.at(1);

  offerReadyUpdate(false);
  // A refusal has to come before anything is paused: the download is still running afterwards.
  EXPECT_FALSE(awaitTask(wiring_->updateInstallAdmission())) << "an optional update stopped running work";
  EXPECT_EQ(statusOf(first), DownloadStatus::downloading);

  offerReadyUpdate(true);
  // Goes through the update notifier, so the hooks installed by the wiring do the pausing, the
  // record and the lease in one call.
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(installs_, 1);
  EXPECT_TRUE(gate_->isInstallHeld());
  EXPECT_EQ(statusOf(first), DownloadStatus::paused);
  EXPECT_EQ(statusOf(second), DownloadStatus::paused);
  // Compared as exact text: the ids stand in row order and the execution list is present though
  // empty, because the next start reads this record back.
  EXPECT_EQ(storedJournal(), QStringLiteral(R"({"execution_ids":[],"download_ids":[%1,%2]})").arg(first).arg(second));
  // Checked in the file itself. The install ends the process, so a record that was still just in
  // memory would be lost and the downloads would stay paused.
  EXPECT_TRUE(preferencesFile().contains("app_update_install_paused_work_tarnu_v1"));
}

TEST_F(SchedulerWiringTest, ARequiredInstallRefusedWhileAStartHeldTheGateIsAskedAgainOnceTheStartReturns) {
  const qint64 running = runningWithUpdateHooks(1).at(0);
  // A start that began before the required offer came holds its work lease until it returns.
  core::ProcessAdmissionLeasePtr start = gate_->tryAcquireWork();
  ASSERT_TRUE(start);
  offerReadyUpdate(true);
  // New work is refused from here on, but the lease taken above stays valid until it is released.
  // That is the state in which an install finds the gate busy.
  gate_->setUpdateRequired(true);

  awaitTask(updates_->installAndRestart());
  // The gate is asked before the downloads are paused, so a refusal leaves them running and the
  // user sees the waiting message.
  EXPECT_EQ(installs_, 0);
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(core::AutoUpdateNotifier::kWaitingForIdleError));
  EXPECT_EQ(statusOf(running), DownloadStatus::downloading) << "a refused install paused work";

  // The dialog says the update installs once the work has finished: it does, without another press.
  start->release();
  ASSERT_TRUE(pumpUntilTrue([&] { return installs_ == 1; })) << "the refused install was not asked again";
  EXPECT_TRUE(gate_->isInstallHeld());
  EXPECT_EQ(statusOf(running), DownloadStatus::paused);
  // The retry writes the same record as an install that went through at once, so the download
  // comes back after the restart.
  EXPECT_EQ(storedJournal(), QStringLiteral(R"({"execution_ids":[],"download_ids":[%1]})").arg(running));
}

TEST_F(SchedulerWiringConversionTest, ARequiredInstallWaitsForTheRunningConversionAndLeavesTheQueuedOnesToTheNextStart) {
  const QString path = ffmpeg();
  openQueue(*gate_, [path]() -> QCoro::Task<std::optional<QString>> { co_return path; });
  // Both lambdas ask the queue at each measurement, so the counts follow the jobs. The queued and
  // running numbers are separate because the install has to wait for the one and not for the
  // other.
  queuedConversions_ = [this] { return queue_->queuedCount(); };
  runningConversions_ = [this] { return queue_->activeCount(); };
  // Made before runningWithUpdateHooks, whose build() copies it into the wiring. Made later, the
  // wiring would hold a null activity.
  conversionActivity_ = std::make_shared<ConversionQueueTrayActivity>(*queue_);
  runningWithUpdateHooks(0);

  QStringList ids;
  for (const QString& input : inputs_) {
    const auto admitted = awaitTask(queue_->addToQueue({}, input, std::nullopt));
    ASSERT_TRUE(admitted.isSuccess()) << admitted.exceptionOrNull()->toString().toStdString();
    ids.append(admitted.dataOrThrow().id);
  }
  // The first job's ffmpeg runs and holds its output permit; the other two wait for their turn.
  ASSERT_TRUE(pumpUntilTrue([&] { return gate_->runningWorkCount() == 1; })) << "the first job never started";
  // These states cannot race with the test: the script holds the first job until release(), and
  // one job at a time keeps the other two back.
  EXPECT_EQ(statusOfJob(ids.at(0)), conversion::ConversionStatus::converting);
  EXPECT_EQ(statusOfJob(ids.at(1)), conversion::ConversionStatus::queued);
  EXPECT_EQ(statusOfJob(ids.at(2)), conversion::ConversionStatus::queued);

  offerReadyUpdate(true);
  gate_->setUpdateRequired(true);
  awaitTask(updates_->installAndRestart());
  // The converting job holds a work permit at the gate, so the install is refused although no
  // download is running.
  EXPECT_EQ(installs_, 0) << "a required install cut a running conversion short";
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(core::AutoUpdateNotifier::kWaitingForIdleError));

  // The running job finishes (its output is checked after its writer is gone); the install goes
  // ahead without another press, and the jobs that never started are not waited for.
  release();
  // The limit is a full minute because a real ffmpeg conversion has to run to its end first. No
  // second installAndRestart is made.
  ASSERT_TRUE(pumpUntilTrue([&] { return installs_ == 1; }, std::chrono::seconds(60)))
      << "the install waited for conversions that cannot start while it waits";
  EXPECT_EQ(statusOfJob(ids.at(0)), conversion::ConversionStatus::completed);
  EXPECT_TRUE(gate_->isInstallHeld());
  EXPECT_EQ(statusOfJob(ids.at(1)), conversion::ConversionStatus::queued);
  EXPECT_EQ(statusOfJob(ids.at(2)), conversion::ConversionStatus::queued);
  // Polled, as the stored status may follow the one in memory a little later.
  ASSERT_TRUE(pumpUntilTrue([&] { return storedStatusOf(ids.at(0)) == QStringLiteral("completed"); }));
  EXPECT_EQ(storedStatusOf(ids.at(1)), QStringLiteral("queued"));
  EXPECT_EQ(storedStatusOf(ids.at(2)), QStringLiteral("queued"));

  // The process ends in the hand-off; the next start's queue finds both jobs queued and runs the
  // first of them (its ffmpeg lookup is held here, so it stays at its start).
  wiring_.reset();
  conversionActivity_.reset();
  queue_.reset();
  repository_.reset();
  // A new gate, as a new process would have. The old one still holds the install lease, and a
  // queue opened on it could not start a job.
  core::ProcessWorkAdmissionGate nextStart;
  core::OneShot<std::optional<QString>> held;
  // The lambda keeps a copy of the one-shot, and completing the original further down still ends
  // the wait, since copies share one state. Until then the job stays at its ffmpeg lookup.
  openQueue(nextStart, [held]() -> QCoro::Task<std::optional<QString>> { co_return co_await held.wait(); });
  EXPECT_EQ(statusOfJob(ids.at(0)), conversion::ConversionStatus::completed);
  ASSERT_TRUE(pumpUntilTrue([&] { return statusOfJob(ids.at(1)) == conversion::ConversionStatus::probing; }))
      << "the next start did not run a job the install left queued";
  EXPECT_EQ(statusOfJob(ids.at(2)), conversion::ConversionStatus::queued);
  // Cancelled before the lookup is answered, so the job does not go on with the answer. Completing
  // with no path then lets the waiting coroutine end.
  awaitTask(queue_->cancelJob(ids.at(1)));
  held.complete(std::nullopt);
  // The queue refers to nextStart, a local that ends with this function. Leaving the queue to
  // TearDown would be too late.
  queue_.reset();
  repository_.reset();
}

TEST_F(SchedulerWiringTest, AJournalTheFullDiskRefusesReleasesTheLeaseAndResumesTheWork) {
  const QList<qint64> ids = runningWithUpdateHooks(2);
  const qint64 first = ids.at(0);
  const qint64 second = ids.at(1);
  offerReadyUpdate(true);
  *diskFull_ = true;
  // The downloads are paused, then the record cannot be written. Installing now would lose track
  // of them, so the steps are undone: the lease is released and the downloads are resumed.
  awaitTask(updates_->installAndRestart());
  EXPECT_EQ(installs_, 0);
  EXPECT_FALSE(gate_->isInstallHeld());
  EXPECT_EQ(updates_->state().error, QString::fromLatin1(core::AutoUpdateNotifier::kWaitingForIdleError));
  // Exactly one resume for each download: none was forgotten and none was started twice.
  EXPECT_EQ(counting_->resumes, (QHash<qint64, int>{{first, 1}, {second, 1}}));
  // Not compared with one fixed status, because a resumed download may be waiting or already
  // running by now.
  EXPECT_NE(statusOf(first), DownloadStatus::paused);
  EXPECT_FALSE(preferencesFile().contains("app_update_install_paused_work_tarnu_v1"));
}

TEST_F(SchedulerWiringTest, AFailedInstallBringsThePausedWorkBack) {
  const qint64 first = runningWithUpdateHooks(1).at(0);
  offerReadyUpdate(true);
  // The update stays required: new work is refused, the paused download is let through.
  gate_->setUpdateRequired(true);
  // Paused like the recorded download but not part of the record, so it shows whether the gate
  // lets through just what the install itself had stopped.
  const qint64 refused = row(DownloadStatus::paused);
  // The install returns without restarting the app, which is how a failed one looks from here.
  installRestarts_ = false;
  awaitTask(updates_->installAndRestart());
  // Waits for both the record to be gone and the resuming to be over; either alone could be true
  // while the work is still coming back.
  ASSERT_TRUE(pumpUntilTrue([&] { return !storedJournal().has_value() && !handoff_->isResuming(); }));
  EXPECT_EQ(counting_->resumes, (QHash<qint64, int>{{first, 1}}));
  EXPECT_FALSE(gate_->isInstallHeld());
  EXPECT_NE(statusOf(first), DownloadStatus::paused);
  // An ordinary resume is still refused, since the update remains required after the failed
  // install.
  EXPECT_FALSE(awaitTask(notifier_->retries().resumeDownload(refused)))
      << "work outside the record started during the update";

  wiring_.reset();
  EXPECT_EQ(updates_->hooksOwner(), nullptr) << "a gone window's hooks stayed on the update notifier";
}

TEST_F(SchedulerWiringTest, FollowedItemsAreAdmittedThroughHomeAndTheNewestWindowKeepsItsAdmission) {
  build();
  // The plain admission goes straight through the wiring, and 41 shows that it took home's
  // non-automatic call.
  EXPECT_EQ(awaitTask(wiring_->admitFollowingDownload(QStringLiteral("https://example.test/a"))), 41);
  const work::SubscriptionAutoDownloadConfig config{QStringLiteral("best"), QStringLiteral("/tmp/follow"), std::nullopt};
  wiring_->publishFollowingAdmission();
  ASSERT_TRUE(following_.value());
  EXPECT_EQ(awaitTask((*following_.value())(QStringLiteral("https://example.test/b"), config)), 42);
  // A default config is not valid, so home answers with no id and the wiring passes that on
  // unchanged. The url still appears in the list below.
  EXPECT_EQ(awaitTask((*following_.value())(QStringLiteral("https://example.test/c"), {})), std::nullopt);
  EXPECT_EQ(home_.admitted, (QStringList{QStringLiteral("https://example.test/a"), QStringLiteral("https://example.test/b"),
                                         QStringLiteral("https://example.test/c")}));

  homeBuilt_ = false;
  EXPECT_EQ(awaitTask(wiring_->admitFollowingDownload(QStringLiteral("https://example.test/d"))), std::nullopt);
  homeBuilt_ = true;

  // A new window replaces the old one: the old one's withdrawal leaves the new admission.
  std::unique_ptr<SchedulerWiring> older = std::move(wiring_);
  build();
  wiring_->publishFollowingAdmission();
  // Kept to compare identity: the test has to see that the very same admission is in place after
  // the older window is gone, and not just that there is one.
  const work::FollowingAutoAdmissionProvider::Value newer = following_.value();
  older.reset();
  // Lets a withdrawal that was put off run before the check, so that it cannot strike after the
  // test has looked.
  drain();
  EXPECT_EQ(following_.value(), newer);
  wiring_.reset();
  drain();
  EXPECT_FALSE(following_.value());
}

TEST_F(SchedulerWiringTest, AnAdmittedExecutionRunsOnHomeOnceHomeIsThere) {
  homeBuilt_ = false;
  build();
  // Present before any scheduler is started: the live watch processor is created while the wiring
  // is being built.
  ASSERT_TRUE(liveWatchInputs_.has_value());
  // The live watch calls this when it has admitted an execution. Home is missing at the call and
  // appears right after it, so the wiring has to hold the id and not drop it.
  liveWatchInputs_->resumeAdmittedExecution(QStringLiteral("run-1"));
  homeBuilt_ = true;
  ASSERT_TRUE(pumpUntilTrue([&] { return home_.ran == QStringList{QStringLiteral("run-1")}; }));
}

// The real store and live watch over the test's database: after the recovery a pass finds
// nothing and no timer is armed; a live item accepted later wakes the scheduler through the store's
// change stream, is probed, and the timer then sleeps until its next look.
TEST_F(SchedulerWiringTest, TheRealLiveWatchSleepsUntilTheNextProbeAndArmsNothingWhileNothingIsDue) {
  createNotifier();
  ASSERT_TRUE(settle());
  auto store = std::make_shared<executions::SourceExecutionRepository>(*db_);
  store->watchChanges();
  int probes = 0;
  handoff_ = std::make_unique<UpdateInstallHandoff>(handoffDependencies());
  SchedulerWiringDependencies deps;
  deps.mounted = [this] { return mounted_; };
  deps.executions.repository = store;
  deps.executions.notifications = delivery_;
  deps.executions.createLiveWatchProcessor = [&probes](work::SourceLiveWatchInputs inputs) {
    executions::SourceLiveWatchProcessor::Dependencies watch;
    // The inputs carry the repository by its interface, while the real processor needs the
    // concrete type. The cast succeeds because the store handed in above is one.
    watch.repository = std::dynamic_pointer_cast<executions::SourceExecutionRepository>(inputs.repository);
    watch.probe = std::make_shared<executions::YtDlpLiveMetadataProbe>(
        [&probes](QString, std::chrono::seconds) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
          ++probes;
          downloads::VideoInfo info;
          info.mediaId = QStringLiteral("live1");
          // An upcoming stream is not ready to download, so the item stays on watch and the
          // processor has to choose a later time to look again.
          info.liveStatus = QStringLiteral("is_upcoming");
          co_return core::Result<downloads::VideoInfo>::success(info);
        });
    watch.runtimeOwnerId = inputs.ownerId;
    // The permits and the gate come from the wiring and are not made here, so the real watch keeps
    // to the window's limits.
    watch.preparationPermits = inputs.preparationPermits;
    watch.liveProbePermits = inputs.liveProbePermits;
    watch.gate = inputs.gate;
    return std::static_pointer_cast<work::SourceLiveWatchProcessor>(
        std::make_shared<executions::SourceLiveWatchProcessor>(std::move(watch)));
  };
  deps.gate = [this] { return gate_.get(); };
  deps.home = [this]() -> navigation::HomeScreenState* { return &home_; };
  deps.handoff = handoff_.get();
  deps.measure = handoffDependencies().measure;
  wiring_ = std::make_unique<SchedulerWiring>(std::move(deps));
  downloads::DownloadSchedulerService* scheduler = startScheduler();
  ASSERT_TRUE(pumpUntilTrue([&] { return wiring_->startupRecoveryDone() && scheduler->runCount() >= 1 &&
                                         !scheduler->isRunning(); }));
  drain();
  EXPECT_FALSE(scheduler->armedDelay().has_value()) << "nothing is due: no timer";
  EXPECT_EQ(probes, 0);

  executions::SourceExecutionAcceptance acceptance;
  acceptance.executionId = QStringLiteral("e1");
  acceptance.submissionId = QStringLiteral("s1");
  acceptance.sourceKind = executions::SourceKind::singleMedia;
  acceptance.sourcePlatform = core::VideoPlatform::youtube;
  acceptance.sourceUrl = QStringLiteral("https://www.youtube.com/watch?v=live1");
  acceptance.title = QStringLiteral("Premiere");
  acceptance.defaultPresetJson = QStringLiteral("{}");
  executions::SourceExecutionAcceptedItem item;
  item.platform = core::VideoPlatform::youtube;
  // The same id the probe reports, so the answer belongs to the item that was asked about.
  item.mediaId = QStringLiteral("live1");
  item.rawUrl = acceptance.sourceUrl;
  item.triggerKind = executions::SourceExecutionTriggerKind::liveWatch;
  acceptance.items.append(item);
  // Nothing but the store's own change tells the scheduler of the new item; the test does not wake
  // it.
  ASSERT_TRUE(awaitTask(store->acceptExplicit(acceptance)).isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return probes == 1 && !scheduler->isRunning() && scheduler->armedDelay(); }));
  drain();
  EXPECT_EQ(probes, 1);
  ASSERT_TRUE(scheduler->armedDelay().has_value());
  // The next look comes 900 s after the probe. The timer may show a little less by the time it is
  // read, so the test accepts more than 880 and at most 900.
  EXPECT_GT(*scheduler->armedDelay(), 880s);
  EXPECT_LE(*scheduler->armedDelay(), 900s);
}

}  // namespace
}  // namespace app::shell
