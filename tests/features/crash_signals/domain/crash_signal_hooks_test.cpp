/*
 * Checks how download changes and the session's activity feed the crash signals. The first two
 * tests are tables: one steps a tracker through timed looks at a download list, the other derives
 * one activity from downloads, conversions and the player surface. The fixture tests then join a
 * real notifier, controller and session marker through the hooks, so a status written to the
 * database travels to the notifier, from there to the hooks, and on to the card, the support line
 * and the marker's file. Those tests create the notifier before attaching the hooks, because the
 * hooks take its pointer, and they wait for results by running the event loop.
 */
#include "features/crash_signals/domain/crash_signal_hooks.h"

#include "app/startup/session_marker.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/crash_outbox.h"
#include "core/support/support_local_store.h"
#include "features/conversion/public/domain/conversion_job.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/downloads/queue/downloads_notifier_test_support.h"
#include "features/player/public/playback_session.h"
#include "support/await_task.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;
using downloads::DownloadStatus;

// A fixed instant, so that the looks fall at exact distances from the session start whatever the
// machine's clock says.
const SignalTime kStart{std::chrono::seconds(1'800'000'000)};

// The creation time is cut to milliseconds, which is what QDateTime holds. It decides whether a
// row counts as left over from before the session or as new in it.
downloads::DownloadEntity row(qint64 id, DownloadStatus status, SignalTime created) {
  downloads::DownloadEntity download;
  download.id = id;
  download.status = status;
  download.createdAt = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count(), Qt::UTC);
  return download;
}

// One look at the list: when it is taken and the status of each download in it.
struct Look {
  std::chrono::seconds sinceStart;
  QList<std::pair<qint64, DownloadStatus>> statuses;
};

// The expected result of a run: `reported` holds one inner list for each call of the failure
// callback, so {{1}, {2}} means two calls and {{1, 2}} means one call with both ids.
struct TrackerCase {
  const char* name;
  QList<Look> looks;
  QList<QList<qint64>> reported;
  // The two counts default to zero, so the rows that are about failures only can leave them out.
  int completions = 0;
  int newDownloads = 0;
};

// Downloads 1 to 3 were created before the session, 10 and 11 after its start.
TEST(StartupInterruptionTrackerTest, ReportsTheFirstChangeToFailedInsideTheWindowAndCountsCompletionsAlways) {
  // The rows set the limits of the failure window: failures at 40 s and 70 s are reported, one at
  // 360 s is not, and neither is a download first seen at 301 s. A detour through queued, pending
  // or waitingForNetwork keeps a download watched, while a pause ends the watch. In the
  // completions row, 3 is already completed when first seen and does not count, 1 counts at 400 s
  // and 10 at 600 s, which makes 2 although both lie outside the window.
  const QList<TrackerCase> cases{
      {"two resumed downloads fail one after the other",
       {{10s, {{1, DownloadStatus::downloading}, {2, DownloadStatus::merging}}},
        {40s, {{1, DownloadStatus::failed}, {2, DownloadStatus::merging}}},
        {70s, {{1, DownloadStatus::failed}, {2, DownloadStatus::failed}}}},
       {{1}, {2}}},
      {"both fail in the same look, in list order",
       {{10s, {{2, DownloadStatus::downloading}, {1, DownloadStatus::converting}}},
        {20s, {{2, DownloadStatus::failed}, {1, DownloadStatus::failed}}}},
       {{2, 1}}},
      {"a failure six minutes after the start",
       {{10s, {{1, DownloadStatus::downloading}}}, {360s, {{1, DownloadStatus::failed}}}},
       {}},
      {"first seen after the window",
       {{301s, {{1, DownloadStatus::downloading}}}, {302s, {{1, DownloadStatus::failed}}}},
       {}},
      {"queued again by the start's recovery, run again, then failed",
       {{5s, {{1, DownloadStatus::downloading}, {2, DownloadStatus::merging}}},
        {6s, {{1, DownloadStatus::queued}, {2, DownloadStatus::pending}}},
        {8s, {{1, DownloadStatus::downloading}, {2, DownloadStatus::waitingForNetwork}}},
        {30s, {{1, DownloadStatus::failed}, {2, DownloadStatus::failed}}}},
       {{1, 2}}},
      {"queued again, then paused before it failed",
       {{5s, {{1, DownloadStatus::downloading}}},
        {6s, {{1, DownloadStatus::queued}}},
        {20s, {{1, DownloadStatus::paused}}},
        {30s, {{1, DownloadStatus::failed}}}},
       {}},
      {"paused before it failed",
       {{10s, {{1, DownloadStatus::downloading}}},
        {20s, {{1, DownloadStatus::paused}}},
        {30s, {{1, DownloadStatus::failed}}}},
       {}},
      {"not active when first seen", {{10s, {{1, DownloadStatus::queued}}}, {20s, {{1, DownloadStatus::failed}}}}, {}},
      {"completions count from a status seen before, once each",
       {{10s, {{3, DownloadStatus::completed}, {1, DownloadStatus::downloading}}},
        {400s, {{3, DownloadStatus::completed}, {1, DownloadStatus::completed}}},
        {500s, {{3, DownloadStatus::completed}, {1, DownloadStatus::completed}, {10, DownloadStatus::downloading}}},
        {600s, {{1, DownloadStatus::completed}, {10, DownloadStatus::completed}}}},
       {},
       2,
       1},
      {"the first new download is told once",
       {{10s, {{10, DownloadStatus::queued}}}, {20s, {{11, DownloadStatus::queued}, {10, DownloadStatus::queued}}}},
       {},
       0,
       1},
  };
  for (const TrackerCase& one : cases) {
    SCOPED_TRACE(one.name);
    // The tracker's clock reads this variable by reference, so moving it is all it takes to let
    // time pass.
    SignalTime now = kStart;
    QList<QList<qint64>> reported;
    int completions = 0;
    int newDownloads = 0;
    // The callbacks write to the locals above, which are declared before the tracker and so
    // outlive it.
    StartupInterruptionTracker tracker(
        kStart, [&] { ++completions; }, [&] { ++newDownloads; }, [&](QList<qint64> ids) { reported.append(ids); },
        [&] { return now; });
    for (const Look& look : one.looks) {
      // The time has to be set before observe is called, since the tracker asks its clock for the
      // time and is not given it with the list.
      now = kStart + look.sinceStart;
      QList<downloads::DownloadEntity> downloads;
      // Ids below 10 get a creation time one hour before the start, the others one second after
      // it. That is how 10 and 11 become new downloads.
      for (const auto& [id, status] : look.statuses) downloads.append(row(id, status, id < 10 ? kStart - 1h : kStart + 1s));
      tracker.observe(downloads);
    }
    // Comparing the nested lists checks the grouping into calls and the order of the ids inside a
    // call, not just which ids were reported.
    EXPECT_EQ(reported, one.reported);
    EXPECT_EQ(completions, one.completions);
    EXPECT_EQ(newDownloads, one.newDownloads);
  }
}

TEST(SessionActivityTest, PostProcessingThenConversionThenBytesThenPlayback) {
  using player::PlaybackSurfaceKind;
  const auto job = [](conversion::ConversionStatus status) {
    conversion::ConversionJob one;
    one.status = status;
    return one;
  };
  struct Case {
    QList<DownloadStatus> downloads;
    QList<conversion::ConversionStatus> jobs;
    PlaybackSurfaceKind surface;
    core::SessionActivity expected;
  };
  // The rows overlap on purpose to show the order of precedence. In the third, a download, a
  // remux, a conversion and an expanded player run together and the remux wins, although it is not
  // first in the list. Probing already counts as converting. Queued, paused, failed and completed
  // work counts for nothing, so the last row falls through to the picture-in-picture player.
  const QList<Case> cases{
      {{}, {}, PlaybackSurfaceKind::none, core::SessionActivity::idle},
      {{DownloadStatus::queued, DownloadStatus::paused, DownloadStatus::failed},
       {conversion::ConversionStatus::queued, conversion::ConversionStatus::paused},
       PlaybackSurfaceKind::none,
       core::SessionActivity::idle},
      {{DownloadStatus::downloading, DownloadStatus::remuxing},
       {conversion::ConversionStatus::converting},
       PlaybackSurfaceKind::expanded,
       core::SessionActivity::postProcessing},
      {{DownloadStatus::merging}, {}, PlaybackSurfaceKind::none, core::SessionActivity::postProcessing},
      {{DownloadStatus::downloading}, {conversion::ConversionStatus::probing}, PlaybackSurfaceKind::none,
       core::SessionActivity::converting},
      {{DownloadStatus::downloading}, {}, PlaybackSurfaceKind::miniPlayer, core::SessionActivity::downloading},
      {{DownloadStatus::completed}, {conversion::ConversionStatus::completed}, PlaybackSurfaceKind::pictureInPicture,
       core::SessionActivity::playing},
  };
  for (const Case& one : cases) {
    QList<downloads::DownloadEntity> downloads;
    for (const DownloadStatus status : one.downloads) downloads.append(row(downloads.size() + 1, status, kStart));
    QList<conversion::ConversionJob> jobs;
    for (const conversion::ConversionStatus status : one.jobs) jobs.append(job(status));
    // The wire name is printed on a mismatch, so that a failing row can be recognised without a
    // trace name.
    EXPECT_EQ(deriveSessionActivity(downloads, jobs, one.surface), one.expected)
        << core::sessionActivityWire(one.expected).toStdString();
  }
}

// The hooks on the real download road: the notifier over a real database file, the controller over
// a real preference file and the real local support store, the real session marker's file.
class CrashSignalHooksTest : public downloads::DownloadsNotifierTest {
 protected:
  void SetUp() override {
    DownloadsNotifierTest::SetUp();
    // The session began one minute ago and now_ stays there for the whole test. Failures are
    // therefore seen 60 s after the start, inside the window, however long the waits really take.
    start_ = reporting::crashTimeNow() - 60s;
    now_ = start_ + 60s;
    auto opened = testing::awaitTask(preferences::PreferenceStore::open({tempDir().filePath(QStringLiteral("preferences.json"))}));
    ASSERT_TRUE(opened.isSuccess());
    preferences_ = opened.dataOrThrow();
    outbox_.configure([] { return true; }, tempDir().filePath(QStringLiteral("pending_crashes")));
    lines_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_),
                                                             std::make_shared<support::ConversationDeletedHooks>(),
                                                             [this] { return now_; });
    CrashSignalsController::Dependencies deps;
    deps.appVersion = [] { return QStringLiteral("1.2.0"); };
    deps.appBuild = [] { return QStringLiteral("7"); };
    deps.crashReportsEnabled = [] { return true; };
    // The pointer is looked up at the time of each call, so the controller shares the fixture's
    // notifier without owning it.
    deps.lines = [this] { return lines_.get(); };
    deps.store = std::make_shared<CrashSignalsStore>(preferences_);
    deps.outbox = &outbox_;
    deps.clock = [this] { return now_; };
    // With no delays there are no later searches for a report, and an outcome is final once judge
    // returns.
    deps.rescanDelays = {};
    controller_ = std::make_unique<CrashSignalsController>(std::move(deps));
    marker_ = std::make_unique<core::SessionMarker>([] { return qint64(77); },
                                                    [this] { return QDateTime::fromMSecsSinceEpoch(msOf(now_), Qt::UTC); });
    marker_->start(QStringLiteral("7"), tempDir().filePath(QStringLiteral("session")), QStringLiteral("1.2.0"));
  }

  void TearDown() override {
    // The hooks go first because their sources reach the notifier, the marker and the controller,
    // which are taken down after them. Deleting a null pointer is fine for a test that attached
    // nothing.
    delete hooks_;
    controller_.reset();
    DownloadsNotifierTest::TearDown();
  }

  static qint64 msOf(SignalTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  }

  // A row the previous session left in `status`.
  qint64 earlierRow(const char* status) {
    // The row is inserted as queued and then rewritten with its status and an age of one hour
    // before the session. The created_at column takes whole seconds, hence the division by 1000.
    // Tests call this before createNotifier, so the notifier's first load already has the final
    // row.
    const qint64 id = insertRow(DownloadStatus::queued);
    exec(QStringLiteral("UPDATE downloads SET status = ?1, created_at = ?2 WHERE id = ?3"),
         database::sqlArgs(QString::fromLatin1(status), msOf(start_ - 1h) / 1000, id));
    return id;
  }

  // Unlike earlierRow this goes through execWatched, because a notifier is already running and has
  // to learn of the change. The effect arrives later, so callers wait for it with runUntil.
  void setStatus(qint64 id, const char* status) {
    execWatched(QStringLiteral("UPDATE downloads SET status = ?1 WHERE id = ?2"), database::sqlArgs(QString::fromLatin1(status), id));
  }

  // Requires createNotifier to have run, since the notifier's pointer is taken here. The
  // controller is fetched through a function instead. With a null parent the fixture owns the
  // returned object and deletes it itself.
  void attach() {
    CrashSignalHookSources sources;
    sources.downloads = notifier_.get();
    sources.setActivity = [this](core::SessionActivity activity) { marker_->setActivity(activity); };
    sources.sessionStart = [this] { return std::optional(start_); };
    sources.controller = [this] { return controller_.get(); };
    sources.clock = [this] { return now_; };
    hooks_ = attachCrashSignalHooks(std::move(sources), nullptr);
  }

  // The previous launch: crashed when a proof is found, else ended cleanly.
  std::optional<SessionOutcome> judge(bool crashed) {
    LaunchRecord record;
    record.state = crashed ? QStringLiteral("running") : QStringLiteral("ended");
    record.pid = 41;
    record.version = QStringLiteral("1.2.0");
    record.build = QStringLiteral("7");
    record.startedAt = start_ - 2h;
    // The finder has a proof to give for whatever it is asked, so `crashed` works only through the
    // record's state: an ended launch stays a clean one even so. The crash lies one hour after the
    // launch, that is at start_ - 1h.
    ProofFinder finder = [](SignalTime, qint64, SignalTime since, const reporting::CrashProofRelease&) {
      reporting::NativeCrashProof proof;
      proof.source = QStringLiteral("linux_signal");
      proof.crashedAt = since + 1h;
      proof.exceptionLabel = QStringLiteral("SIGSEGV(SEGV_MAPERR)");
      proof.topImages = {QStringLiteral("libapp.so")};
      return std::optional(proof);
    };
    // Pid 77 is the running launch, the same one the session marker uses. Acknowledgements are
    // dropped, as these tests pass their records in directly.
    LaunchMarker launch{[this] { return std::optional(LaunchRecord{"running", 77, "1.2.0", "7", start_}); },
                        [](const LaunchRecord&) {}};
    return testing::awaitTask(controller_->evaluateLaunch(finder, launch, {record}));
  }

  // Gives an empty list both without a card and for a card without interrupted downloads. Tests
  // that need to tell the two apart look at the card itself.
  QList<qint64> interrupted() const {
    return controller_->state().card ? controller_->state().card->interruptedIds : QList<qint64>{};
  }
  QList<support::LocalLine> interruptedLines() const {
    QList<support::LocalLine> found;
    for (const support::LocalLine& line : lines_->state().lines) {
      if (line.kind == support::LocalLineKind::downloadsInterrupted) found.append(line);
    }
    return found;
  }
  // Reads the record back from the marker's file rather than from memory, so it shows what a later
  // launch would find. The marker must have been started, because the path is dereferenced
  // unchecked.
  QString recordedActivity() const {
    const std::optional<core::SessionRecord> record = core::SessionMarker::readRecord(*marker_->sessionFilePath());
    return record ? core::sessionActivityWire(record->activity) : QStringLiteral("<none>");
  }

  SignalTime start_{};
  SignalTime now_{};
  // The support lines and the controller's store share this one object, so both end up in the same
  // preferences.json.
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  reporting::CrashOutbox outbox_;
  std::unique_ptr<support::SupportLocalNotifier> lines_;
  std::unique_ptr<CrashSignalsController> controller_;
  std::unique_ptr<core::SessionMarker> marker_;
  // Owned by the fixture as a plain pointer. Whoever deletes it before TearDown has to set it back
  // to null.
  QObject* hooks_ = nullptr;
};

TEST_F(CrashSignalHooksTest, DownloadsACrashInterruptedJoinTheCardAsTheyFailAndLeaveItAsTheyAreRetried) {
  const qint64 first = earlierRow("downloading");
  const qint64 second = earlierRow("merging");
  // Completed before the notifier's first look, so it must not add to the completion count checked
  // near the end.
  const qint64 done = earlierRow("completed");
  createNotifier();
  ASSERT_TRUE(settle());
  // The time comes back in whole seconds: 1234567 ms would be stored as 1234 and read as 1234000
  // ms. The division and multiplication cut the expected value in the same way.
  ASSERT_EQ(notifier_->state().downloads.back().createdAt.toMSecsSinceEpoch(), msOf(start_ - 1h) / 1000 * 1000);
  // The launch is judged before the hooks are attached, so the card is already there when the
  // first failure arrives.
  ASSERT_EQ(judge(true), SessionOutcome::crashed);
  attach();
  // One row is downloading and the other merging, and merging takes precedence. Attaching alone
  // records this, before a status has changed.
  EXPECT_EQ(recordedActivity(), QStringLiteral("post_processing"));

  setStatus(first, "failed");
  ASSERT_TRUE(testing::runUntil([&] { return interrupted() == QList<qint64>{first}; }, 10s)) << interrupted().size();
  ASSERT_TRUE(testing::runUntil([&] { return interruptedLines().size() == 1; }, 10s));
  // The line's id is built from the time the card was shown, which stays the same while downloads
  // join or leave. The later updates therefore rewrite this line and add no other.
  const QString lineId = QStringLiteral("sig-interrupted-%1").arg(controller_->state().card->shownAt.time_since_epoch().count());
  EXPECT_EQ(interruptedLines().front().id, lineId);
  EXPECT_EQ(interruptedLines().front().args.value(QStringLiteral("n")), QStringLiteral("1"));
  EXPECT_TRUE(controller_->visibleCard().has_value());

  setStatus(second, "failed");
  // The second failure comes in a separate look and is added behind the first, so the card keeps
  // the order in which they failed.
  ASSERT_TRUE(testing::runUntil([&] { return interrupted() == (QList<qint64>{first, second}); }, 10s));
  ASSERT_TRUE(testing::runUntil([&] { return interruptedLines().front().args.value(QStringLiteral("n")) == QLatin1String("2"); }, 10s));
  EXPECT_EQ(interruptedLines().size(), 1);
  EXPECT_EQ(recordedActivity(), QStringLiteral("idle"));

  // Retried by other means: the card keeps only what is still failed.
  setStatus(first, "downloading");
  ASSERT_TRUE(testing::runUntil([&] { return interrupted() == QList<qint64>{second}; }, 10s));
  ASSERT_TRUE(testing::runUntil([&] { return interruptedLines().front().args.value(QStringLiteral("n")) == QLatin1String("1"); }, 10s));
  EXPECT_EQ(recordedActivity(), QStringLiteral("downloading"));
  // Starting a failed download again takes it off the card but is not yet a completion.
  EXPECT_TRUE(controller_->state().completions.isEmpty());

  setStatus(first, "completed");
  ASSERT_TRUE(testing::runUntil([&] { return !controller_->state().completions.isEmpty(); }, 10s));
  // Completions are counted by app version. The count is 1 and not 2 because only `first` was seen
  // changing to completed.
  EXPECT_EQ(controller_->state().completions, (QList<std::pair<QString, int>>{{"1.2.0", 1}}));
  static_cast<void>(done);

  // The first download of this session puts the card away.
  insertRow(DownloadStatus::paused);
  // This update changes only a title and goes through execWatched to bring the notifier to the
  // table again. It is the plainly inserted row that puts the card away, not the update.
  execWatched(QStringLiteral("UPDATE downloads SET title = 'new' WHERE id = ?1"), database::sqlArgs(second));
  ASSERT_TRUE(testing::runUntil([&] { return !controller_->visibleCard().has_value(); }, 10s));
  // The card stays in the state with a flag, and only visibleCard stops returning it.
  EXPECT_TRUE(controller_->state().card->dismissed);
  // What was saved is what the next launch reads.
  EXPECT_EQ(CrashSignalsStore(preferences_).load(), controller_->state());
}

TEST_F(CrashSignalHooksTest, FailuresBeforeTheLaunchIsJudgedWaitForItsOutcome) {
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "crashed" : "ended cleanly");
    // Both passes run in one fixture, so the second must take down what the first built. On the
    // first pass there is no notifier yet.
    if (notifier_) notifier_->dispose();
    delete hooks_;
    // An ASSERT between here and attach leaves the test early, and TearDown would then delete the
    // same object a second time.
    hooks_ = nullptr;
    controller_.reset();
    // No store is given, so what one pass concludes cannot reach the next through saved state.
    CrashSignalsController::Dependencies deps;
    deps.appVersion = [] { return QStringLiteral("1.2.0"); };
    deps.appBuild = [] { return QStringLiteral("7"); };
    deps.lines = [this] { return lines_.get(); };
    deps.clock = [this] { return now_; };
    deps.rescanDelays = {};
    controller_ = std::make_unique<CrashSignalsController>(std::move(deps));
    // On the second pass the row of the first is still in the table, but it is already failed when
    // first seen. That is why only the new id is expected on the card.
    const qint64 id = earlierRow("downloading");
    createNotifier();
    ASSERT_TRUE(settle());
    attach();
    setStatus(id, "failed");
    // Waits until the notifier itself shows the failure, so that the failure really comes before
    // the judgement. Judging earlier would test the ordinary order instead.
    ASSERT_TRUE(testing::runUntil(
        [&] {
          const QList<downloads::DownloadEntity>& rows = notifier_->state().downloads;
          return std::any_of(rows.begin(), rows.end(), [&](const auto& one) { return one.id == id && one.status == DownloadStatus::failed; });
        },
        10s));
    EXPECT_FALSE(controller_->state().card.has_value());
    judge(crashed);
    // Checked without waiting: the failures held back must be on the card by the time the
    // judgement returns. After a clean end they are dropped.
    EXPECT_EQ(interrupted(), crashed ? QList<qint64>{id} : QList<qint64>{});
  }
}

}  // namespace
}  // namespace app::crash_signals
