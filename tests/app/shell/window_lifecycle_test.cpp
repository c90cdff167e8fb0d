/*
 * Drives a WindowLifecycle through window closes, host messages and quit requests, and checks
 * whether it hides, minimizes or ends the app. The fixture's dependencies() builds callbacks over
 * the fixture's own fields; a test sets the fields, builds a lifecycle, runs it with awaitTask or
 * runUntil, and compares what the recorders noted. The callbacks read the fields when they are
 * called, so a change made after construction still takes effect. The flush tests add a real
 * database file, and the channel tests play the host over a MethodChannel. Measurements are
 * written conversions first: {1, 2} is one conversion and two tasks.
 */
#include "app/shell/window_lifecycle.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/desktop/host_channel.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/records/download_entity.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/quit_end_recorder.h"
#include "support/temp_dir.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace app::shell {
namespace {

using core::ActiveWorkActivity;
using core::QuitWorkMeasurement;
using core::Result;
using desktop::WindowCloseAction;
using downloads::DownloadStatus;
using testing::awaitTask;
using namespace std::chrono_literals;

// Sets only the id, the URL and the status; the other fields keep their defaults, so a test that
// depends on another field has to set it itself.
downloads::DownloadEntity lifecycleDownload(qint64 id, DownloadStatus status) {
  downloads::DownloadEntity download;
  download.id = id;
  download.url = QStringLiteral("https://example.test/%1").arg(id);
  download.status = status;
  return download;
}

// The lifecycle over recorders: the window, tray and notification actions, the questions, the
// stamp and the exit are noted instead of done. The listed and stored downloads are plain lists.
class WindowLifecycleTest : public testing::TempDirTest {
 protected:
  // Leaves the flush steps, the native count, the stored conversions and the execution snapshot
  // unset; a test that needs one fills it in before moving the result into the lifecycle. The
  // callbacks hold `this`, so the fixture has to outlive each lifecycle built from them.
  WindowLifecycle::Dependencies dependencies() {
    WindowLifecycle::Dependencies d;
    d.work.listedDownloads = [this] { return QList<downloads::DownloadEntity>(listed_.begin(), listed_.end()); };
    // Reads stored_ or fails by storedFails_ at the time of the call, so one lifecycle can be
    // measured first with a working store and then with a broken one.
    d.work.storedDownloads = [this]() -> QCoro::Task<Result<std::vector<downloads::DownloadEntity>>> {
      if (storedFails_) co_return Result<std::vector<downloads::DownloadEntity>>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("disk gone")));
      co_return Result<std::vector<downloads::DownloadEntity>>::success(stored_);
    };
    d.work.runningConversions = [this] { return runningConversions_; };
    // Both conversion counts come from the same field. With the field at 1 the quick reading below
    // expects one conversion, not two, so the two counts must not be added together.
    d.work.queuedConversions = [this] { return runningConversions_; };
    d.gate = [this] { return &gate_; };
    d.minimizeToTray = [this] { return minimizeToTray_; };
    // Counts the questions as well as answering them, because the close table also checks that a
    // plain quit decides without asking for the tray.
    d.window.canHideWindow = [this]() -> QCoro::Task<bool> {
      ++trayAsked_;
      co_return trayUsable_;
    };
    // The callback gets tasks first, while the measurement holds conversions first, so the two are
    // swapped here. A call with (2, 1) is noted as {1, 2}.
    d.window.updateTrayStatus = [this](int tasks, int conversions) { trayStatus_.append({conversions, tasks}); };
    d.window.showWindow = [this]() -> QCoro::Task<void> {
      actions_.append(QStringLiteral("show"));
      co_return;
    };
    d.window.hideWindow = [this] { actions_.append(QStringLiteral("hide")); };
    d.window.minimizeWindow = [this] { actions_.append(QStringLiteral("minimize")); };
    d.window.saveWindowState = [this]() -> QCoro::Task<void> {
      actions_.append(QStringLiteral("save"));
      co_return;
    };
    d.window.saveWindowStateDebounced = [this] { actions_.append(QStringLiteral("save later")); };
    d.window.notify = [this](QString title, QString body) { notices_.append(title + QLatin1Char('|') + body); };
    // With pendingAnswer_ set the question stays open until the test completes it; otherwise
    // answer_ is returned at once. The wait runs on a copy of the OneShot, which shares its
    // completion with the member, so completing pendingAnswer_ wakes it.
    d.confirm = [this](QuitWorkMeasurement current, QuitWorkMeasurement acknowledged) -> QCoro::Task<bool> {
      asked_.append(current);
      Q_UNUSED(acknowledged);
      if (!pendingAnswer_) co_return answer_;
      const core::OneShot<bool> waiting = *pendingAnswer_;
      const bool yes = co_await waiting.wait();
      co_return yes;
    };
    // The recorders note the stamp and the exit code instead of ending the process, which is why a
    // test can go on after a quit and compare both lists.
    d.stamp = ends_.stamp();
    d.exit = ends_.exit();
    return d;
  }

  QStringList stamps() const { return ends_.stamps(); }
  QList<int> exits() const { return ends_.exits(); }

  std::vector<downloads::DownloadEntity> listed_;
  std::vector<downloads::DownloadEntity> stored_;
  bool storedFails_ = false;
  int runningConversions_ = 0;
  // A real gate, not a recorder: tests read isQuitting() from it to tell a quit that went through
  // from one that was declined.
  core::ProcessWorkAdmissionGate gate_;
  bool minimizeToTray_ = false;
  bool trayUsable_ = true;
  int trayAsked_ = 0;
  QList<QuitWorkMeasurement> trayStatus_;
  QStringList actions_;
  QStringList notices_;
  QList<QuitWorkMeasurement> asked_;
  bool answer_ = true;
  // Empty means that questions are answered at once with answer_. A test fills it to hold a
  // question open and resets it to go back to immediate answers.
  std::optional<core::OneShot<bool>> pendingAnswer_;
  testing::QuitEndRecorder ends_;
};

// Each row gives the number of live downloads, the setting and the tray's answer, then the
// expected action, the recorded steps and how often the tray was asked. A busy app hides even with
// minimise-to-tray off, since quitting would end its downloads.
TEST_F(WindowLifecycleTest, TheCloseHidesMinimizesOrQuitsByWorkSettingAndTray) {
  struct Case {
    const char* name;
    int liveDownloads;
    bool minimizeToTray;
    bool trayUsable;
    WindowCloseAction action;
    QStringList actions;
    int trayAsked;
  };
  const QList<Case> cases{
      // Idle with minimise-to-tray off: the tray is not even asked.
      {"idle", 0, false, true, WindowCloseAction::quit, {QStringLiteral("save")}, 0},
      {"idle to tray", 0, true, true, WindowCloseAction::hide, {QStringLiteral("save"), QStringLiteral("hide")}, 1},
      {"busy, tray", 2, false, true, WindowCloseAction::hide, {QStringLiteral("save"), QStringLiteral("hide")}, 1},
      // No tray host: hiding would lose the window.
      {"busy, no tray", 2, false, false, WindowCloseAction::minimize, {QStringLiteral("save"), QStringLiteral("minimize")}, 1},
      {"idle to tray, no tray", 0, true, false, WindowCloseAction::minimize, {QStringLiteral("save"), QStringLiteral("minimize")}, 1},
  };
  for (const Case& c : cases) {
    listed_.clear();
    for (int i = 0; i < c.liveDownloads; ++i) listed_.push_back(lifecycleDownload(i + 1, DownloadStatus::downloading));
    // A queued download is listed in each case and must not count as running work: with it alone
    // in the list, the "idle" row still quits without a question.
    listed_.push_back(lifecycleDownload(99, DownloadStatus::queued));
    minimizeToTray_ = c.minimizeToTray;
    trayUsable_ = c.trayUsable;
    // The cases share one fixture, so the counters and recorders are emptied before each;
    // otherwise the "save" of one row would show up in the next. The lifecycle itself is built
    // anew per row.
    trayAsked_ = 0;
    actions_.clear();
    notices_.clear();
    ends_.clear();
    WindowLifecycle lifecycle(dependencies());
    EXPECT_EQ(awaitTask(lifecycle.onWindowClose()), c.action) << c.name;
    EXPECT_EQ(trayAsked_, c.trayAsked) << c.name;
    if (c.action == WindowCloseAction::quit) {
      // The flush saves the window state; the idle quit asks nothing.
      EXPECT_EQ(actions_, c.actions) << c.name;
      EXPECT_TRUE(asked_.isEmpty()) << c.name;
      // The close has to be stamped as a window quit, and exit code 0 has to be recorded exactly
      // once.
      EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:window")}) << c.name;
      EXPECT_EQ(exits(), QList<int>{0}) << c.name;
    } else {
      EXPECT_EQ(actions_, c.actions) << c.name;
      EXPECT_TRUE(exits().isEmpty()) << c.name;
    }
  }
}

// Downloading and merging both count as tasks, so with the one conversion the tray gets {1, 2}.
// The tray status is sent again at each of the three closes, while the notice comes only at the
// first; its body names the 2 tasks and not the conversion.
TEST_F(WindowLifecycleTest, HidingWithTasksSetsTheTooltipAndGivesTheNoticeOnce) {
  listed_ = {lifecycleDownload(1, DownloadStatus::downloading), lifecycleDownload(2, DownloadStatus::merging)};
  runningConversions_ = 1;
  WindowLifecycle lifecycle(dependencies());
  for (int close = 0; close < 3; ++close) EXPECT_EQ(awaitTask(lifecycle.onWindowClose()), WindowCloseAction::hide);
  EXPECT_EQ(trayStatus_, (QList<QuitWorkMeasurement>(3, QuitWorkMeasurement{1, 2})));
  ASSERT_EQ(notices_.size(), 1);
  EXPECT_EQ(notices_.front(), l10n::AppLocalizations::trayBackgroundTitle() + QLatin1Char('|') +
                                  l10n::AppLocalizations::trayBackgroundBodyMac(2));
  EXPECT_TRUE(lifecycle.trayHintShown());

  // Hiding with nothing running tells nothing.
  WindowLifecycle idle(dependencies());
  // The second lifecycle already exists here, but its callbacks read the emptied list and the zero
  // count at the close.
  listed_.clear();
  runningConversions_ = 0;
  // Without this setting an idle close would quit instead of hiding, and the missing notice would
  // prove nothing.
  minimizeToTray_ = true;
  EXPECT_EQ(awaitTask(idle.onWindowClose()), WindowCloseAction::hide);
  EXPECT_FALSE(idle.trayHintShown());
  // The count is still the one notice of the first lifecycle, since the recorder is shared by
  // both.
  EXPECT_EQ(notices_.size(), 1);
}

// One lifecycle is read both ways over lists that differ on purpose, so that a reading taken from
// the wrong source gives other numbers. The expected values hold executions, downloads,
// conversions, unpausable downloads and, last, waiting conversions.
TEST_F(WindowLifecycleTest, WorkIsMeasuredQuickFromTheListAndAuthoritativelyFromTheStore) {
  auto unpausable = lifecycleDownload(3, DownloadStatus::postProcessing);
  listed_ = {lifecycleDownload(1, DownloadStatus::downloading), lifecycleDownload(2, DownloadStatus::paused), unpausable};
  stored_ = {lifecycleDownload(1, DownloadStatus::downloading), lifecycleDownload(4, DownloadStatus::remuxing),
             lifecycleDownload(5, DownloadStatus::converting), lifecycleDownload(6, DownloadStatus::failed)};
  WindowLifecycle::Dependencies d = dependencies();
  int native = 3;
  // Three native downloads against two live listed ones leave one that the list does not know. The
  // quick reading adds it to the downloads and to the unpausable ones: 1 + 1 = 2 for each.
  d.work.nativeActiveDownloads = [&native]() -> QCoro::Task<Result<int>> { co_return Result<int>::success(native); };
  // The quick reading must ignore this count and report the one running conversion. The
  // authoritative one takes the 4, of which 4 - 1 = 3 are waiting.
  d.work.storedUnfinishedConversions = []() -> QCoro::Task<Result<int>> { co_return Result<int>::success(4); };
  // Download 1 belongs to a running playlist execution.
  d.work.executionSnapshot = [](QSet<qint64> live) -> QCoro::Task<Result<ExecutionActivitySnapshot>> {
    co_return Result<ExecutionActivitySnapshot>::success({1, 0, live.contains(1) ? QSet<qint64>{1} : QSet<qint64>{}});
  };
  runningConversions_ = 1;
  WindowLifecycle lifecycle(std::move(d));

  const Result<ActiveWorkActivity> quick = awaitTask(lifecycle.activeWorkActivity(false));
  ASSERT_TRUE(quick.isSuccess());
  // Live 1 and 3; 1 counts with its execution; native 3 is one more than listed.
  EXPECT_EQ(quick.dataOrThrow(), (ActiveWorkActivity{1, 2, 1, 2}));
  // The quick reading also stores its execution count, which later serves as the fallback when a
  // snapshot cannot be read.
  EXPECT_EQ(lifecycle.lastExecutionActivityCount(), 1);

  // Here the native count of 3 equals the three live stored rows, so nothing is added. Download 1
  // is covered by its execution, which leaves rows 4 and 5 as two downloads, neither of them
  // pausable.
  const Result<ActiveWorkActivity> authoritative = awaitTask(lifecycle.activeWorkActivity(true));
  ASSERT_TRUE(authoritative.isSuccess());
  // Live 1, 4 and 5 (all unpausable but the download); the stored conversions win, and the three
  // of them the queue does not run wait.
  EXPECT_EQ(authoritative.dataOrThrow(), (ActiveWorkActivity{1, 2, 4, 2, 3}));

  // Measured quickly: one execution plus two downloads make 3 tasks.
  const Result<QuitWorkMeasurement> forQuit = awaitTask(lifecycle.measureQuitWork(false));
  ASSERT_TRUE(forQuit.isSuccess());
  // Tasks are executions and downloads; conversions only the running ones.
  EXPECT_EQ(forQuit.dataOrThrow(), (QuitWorkMeasurement{1, 3}));

  // A store that fails fails the authoritative reading, and so the closed measurement.
  storedFails_ = true;
  EXPECT_TRUE(awaitTask(lifecycle.activeWorkActivity(true)).isFailure());
  EXPECT_TRUE(awaitTask(lifecycle.measureQuitWork(true)).isFailure());
  // The quick reading does not depend on the store, so it still succeeds while the store fails.
  EXPECT_TRUE(awaitTask(lifecycle.activeWorkActivity(false)).isSuccess());
}

// Covers both ways a quick probe can go wrong: the native count never answers and the snapshot
// answers with a failure. Neither may fail or hold up the quick reading.
TEST_F(WindowLifecycleTest, QuickProbesThatFailOrHangFallBackToWhatIsKnown) {
  listed_ = {lifecycleDownload(1, DownloadStatus::downloading), lifecycleDownload(2, DownloadStatus::downloading)};
  WindowLifecycle::Dependencies d = dependencies();
  core::OneShot<int> never;
  // The lambda keeps its own copy of the OneShot; the copies share one completion, so
  // never.complete() at the end of the test still reaches this probe.
  d.work.nativeActiveDownloads = [never]() -> QCoro::Task<Result<int>> {
    const int count = co_await never.wait();
    co_return Result<int>::success(count);
  };
  d.work.executionSnapshot = [](QSet<qint64>) -> QCoro::Task<Result<ExecutionActivitySnapshot>> {
    co_return Result<ExecutionActivitySnapshot>::failure(
        std::make_shared<const core::PlainException>(QStringLiteral("snapshot unreadable")));
  };
  d.timeScale = 100;  // the 2 s probe limit becomes 20 ms
  WindowLifecycle lifecycle(std::move(d));
  // Seeds the count that a failed snapshot falls back to. Without the snapshot no download is
  // known to belong to an execution, so both live downloads are counted beside the 3.
  lifecycle.setLastExecutionActivityCount(3);

  const Result<ActiveWorkActivity> quick = awaitTask(lifecycle.activeWorkActivity(false));
  ASSERT_TRUE(quick.isSuccess());
  // The native count falls back to the live downloads, the executions to the last known count.
  EXPECT_EQ(quick.dataOrThrow(), (ActiveWorkActivity{3, 2, 0, 0}));
  // Authoritative probes are not bounded and their failures count: the snapshot fails it.
  stored_ = listed_;
  // Starts from fresh dependencies, without the hanging native probe: an unbounded authoritative
  // reading would wait for it and the test would not get to the snapshot's failure.
  WindowLifecycle::Dependencies strict = dependencies();
  strict.work.executionSnapshot = [](QSet<qint64>) -> QCoro::Task<Result<ExecutionActivitySnapshot>> {
    co_return Result<ExecutionActivitySnapshot>::failure(
        std::make_shared<const core::PlainException>(QStringLiteral("snapshot unreadable")));
  };
  WindowLifecycle authoritative(std::move(strict));
  EXPECT_TRUE(awaitTask(authoritative.activeWorkActivity(true)).isFailure());
  // The hung probe ends with the test.
  never.complete(0);
  // Completing the OneShot only makes the probe ready to go on; the event loop gets a moment here
  // so that its coroutine can finish before the test's locals are gone.
  testing::runFor(20ms);
}

// The steps write to one list, so their order can be compared across callbacks. Two of them throw
// and one answers false, and the quit still has to reach the database close, the stamp and the
// exit.
TEST_F(WindowLifecycleTest, TheFlushRunsInOrderClosesTheDatabaseStampsAndExits) {
  database::AppDatabase db(database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("tarnu.db")),
                                                           database::holdWalIndexInProcess));
  // Shows that the database works before the quit, so that isClosed() afterwards is the result of
  // the flush.
  ASSERT_TRUE(awaitTask(db.customStatement(QStringLiteral("SELECT 1"))).isSuccess());
  QStringList order;
  WindowLifecycle::Dependencies d = dependencies();
  d.flush.stopNativeEngine = [&order]() -> QCoro::Task<bool> {
    order.append(QStringLiteral("native"));
    co_return false;
  };
  d.flush.closePictureInPicture = [&order]() -> QCoro::Task<void> {
    order.append(QStringLiteral("pip"));
    // The co_return after the throw is unreachable but needed: it makes the lambda a coroutine, so
    // the exception is carried by the task instead of leaving the call directly.
    throw std::runtime_error("no picture-in-picture window");
    co_return;
  };
  // Replaces the fixture's recorder, which would note the save in actions_ and lose its place
  // among the other steps.
  d.window.saveWindowState = [&order]() -> QCoro::Task<void> {
    order.append(QStringLiteral("window"));
    co_return;
  };
  d.flush.flushAnalytics = [&order, &db]() -> QCoro::Task<void> {
    // Notes a different word when the database is already closed, so the comparison below also
    // proves that analytics were flushed before the close.
    order.append(db.isClosed() ? QStringLiteral("analytics after close") : QStringLiteral("analytics"));
    throw std::runtime_error("analytics endpoint down");
    co_return;
  };
  d.flush.database = [&db]() -> database::DatabaseBase* { return &db; };
  WindowLifecycle lifecycle(std::move(d));

  awaitTask(lifecycle.quitNow(core::QuitSources::trayMenu()));
  // A failing or slow step does not stop the later ones.
  EXPECT_EQ(order, (QStringList{QStringLiteral("native"), QStringLiteral("pip"), QStringLiteral("window"),
                                QStringLiteral("analytics")}));
  EXPECT_TRUE(db.isClosed());
  EXPECT_TRUE(gate_.isQuitting());
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:tray")});
  EXPECT_EQ(exits(), QList<int>{0});
}

// Checks that the quit's time limit holds when the close cannot get through, and that the late end
// of the flush does not stamp or exit a second time.
TEST_F(WindowLifecycleTest, AQuitWhileALongStatementHoldsTheDatabaseStampsAndExitsAtTheLimit) {
  database::AppDatabase db(database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("tarnu.db")),
                                                           database::holdWalIndexInProcess));
  ASSERT_TRUE(awaitTask(db.customStatement(QStringLiteral("SELECT 1"))).isSuccess());
  WindowLifecycle::Dependencies d = dependencies();
  d.flush.database = [&db]() -> database::DatabaseBase* { return &db; };
  d.timeScale = 30;  // the 3 s flush limit becomes 100 ms
  WindowLifecycle lifecycle(std::move(d));

  // Seconds of work on the database thread: the close queues behind it.
  auto counting = db.customSelect(QStringLiteral(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) SELECT count(*) FROM c"));
  QCoro::Task<void> quitting = lifecycle.quitNow(core::QuitSources::terminateSignal(), true);
  // Waits for the recorded exit and not for the quit task: that task finishes only after the
  // blocked close, while the exit has to come at the limit.
  ASSERT_TRUE(testing::runUntil([this] { return !exits().isEmpty(); }, 30s));
  EXPECT_FALSE(db.isClosed()) << "the statement ended before the limit: the close did not hang";
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:sigterm")});
  EXPECT_EQ(exits(), QList<int>{0});
  EXPECT_TRUE(lifecycle.isQuitting());
  // Further requests do nothing; once the statement ends the flush finishes without a second end.
  awaitTask(lifecycle.quitNow(core::QuitSources::windowClose()));
  // Both tasks use the database and the lifecycle, so they are awaited to their end before those
  // locals are destroyed. The long limits leave room for the counting statement on a slow machine.
  awaitTask(std::move(quitting), 120s);
  static_cast<void>(awaitTask(std::move(counting), 120s));
  // The close that was queued behind the statement still goes through after the exit was recorded.
  EXPECT_TRUE(db.isClosed());
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:sigterm")});
  EXPECT_EQ(exits(), QList<int>{0});
}

// The host's side of the lifecycle channel: what the library sent it.
class LifecycleHostRecorder {
 public:
  explicit LifecycleHostRecorder(desktop::MethodChannel& channel) {
    // Answers each call with success, so the library side gets a reply; only the method names are
    // kept, as the tests look for single calls and count them.
    channel.setHostHandler([this](const QString& method, const QVariant&, const desktop::MethodResult& result) {
      calls.append(method);
      result(desktop::MethodReply::success());
    });
  }
  QStringList calls;
};

// Follows one host request through a decline and a later one through a yes. The host is told of a
// decline by its own call, because it is still waiting to know whether the process will end.
TEST_F(WindowLifecycleTest, ADeclinedHostRequestCancelsOnceAndAJoiningTrayQuitAsksNothingMore) {
  listed_ = {lifecycleDownload(1, DownloadStatus::downloading)};
  pendingAnswer_ = core::OneShot<bool>();
  desktop::MethodChannel channel(QStringLiteral("com.tarnu.app/app_lifecycle"));
  LifecycleHostRecorder hostSide(channel);
  WindowLifecycle lifecycle(dependencies());
  lifecycle.attachLifecycleChannel(&channel);
  // Attaching the channel makes the library send "ready"; the test waits for it before it speaks
  // as the host.
  ASSERT_TRUE(testing::runUntil([&] { return hostSide.calls.contains(QStringLiteral("ready")); }, 10s));

  std::optional<desktop::MethodReply> reply;
  channel.invokeOnLibrary(QStringLiteral("requestQuit"), QStringLiteral("SIGTERM"),
                          [&reply](const desktop::MethodReply& answered) { reply = answered; });
  ASSERT_TRUE(testing::runUntil([&] { return asked_.size() == 1; }, 10s));
  EXPECT_TRUE(lifecycle.hostTerminationPending());
  // The tray's quit while the question is open joins it.
  QCoro::Task<void> fromTray = lifecycle.quitNow(core::QuitSources::trayMenu());
  // One answer settles both requests: the tray's task ends as well, and asked_ still holds a
  // single question.
  pendingAnswer_->complete(false);
  awaitTask(std::move(fromTray));
  ASSERT_TRUE(testing::runUntil([&] { return reply.has_value(); }, 10s));
  // The reply says only that the request was handled, so it is a success even though the quit was
  // declined. The decline itself arrives as "cancelTermination".
  EXPECT_TRUE(reply->isSuccess());
  EXPECT_EQ(asked_.size(), 1);
  EXPECT_EQ(hostSide.calls.count(QStringLiteral("cancelTermination")), 1);
  EXPECT_FALSE(lifecycle.hostTerminationPending());
  EXPECT_FALSE(gate_.isQuitting());
  EXPECT_TRUE(exits().isEmpty());

  // A declined quit of the window or the tray tells the host nothing.
  pendingAnswer_.reset();
  answer_ = false;
  awaitTask(lifecycle.quitNow(core::QuitSources::windowClose()));
  // Leaves time for a wrongly sent second "cancelTermination" to arrive; checked at once, the
  // unchanged count would prove little.
  testing::runFor(50ms);
  EXPECT_EQ(hostSide.calls.count(QStringLiteral("cancelTermination")), 1);

  // Confirmed, the host's request ends the process once, stamped with its source.
  answer_ = true;
  reply.reset();
  // No reply callback is passed, as the recorded exit is what the test waits for. The argument
  // names the source and comes back in the stamp: "session manager" becomes
  // "quit:session_manager".
  channel.invokeOnLibrary(QStringLiteral("requestQuit"), QStringLiteral("session manager"), {});
  ASSERT_TRUE(testing::runUntil([this] { return !exits().isEmpty(); }, 10s));
  EXPECT_EQ(stamps(), QStringList{QStringLiteral("quit:session_manager")});
}

// A known call reaches its callback and gets a success; an unknown one gets a notImplemented reply
// whose message names the method, so that the caller is not left without an answer.
TEST_F(WindowLifecycleTest, TheChannelOpensSettingsAndRefusesOtherCalls) {
  desktop::MethodChannel channel(QStringLiteral("com.tarnu.app/app_lifecycle"));
  LifecycleHostRecorder hostSide(channel);
  int settingsOpened = 0;
  WindowLifecycle::Dependencies d = dependencies();
  d.followers.openSettings = [&settingsOpened] { ++settingsOpened; };
  WindowLifecycle lifecycle(std::move(d));
  lifecycle.attachLifecycleChannel(&channel);

  std::optional<desktop::MethodReply> settings;
  std::optional<desktop::MethodReply> other;
  channel.invokeOnLibrary(QStringLiteral("openSettings"), {}, [&](const desktop::MethodReply& r) { settings = r; });
  channel.invokeOnLibrary(QStringLiteral("hideAll"), {}, [&](const desktop::MethodReply& r) { other = r; });
  ASSERT_TRUE(testing::runUntil([&] { return settings && other; }, 10s));
  EXPECT_TRUE(settings->isSuccess());
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(other->kind, desktop::MethodReply::Kind::notImplemented);
  EXPECT_EQ(other->message, QStringLiteral("Unsupported app lifecycle call: hideAll"));

  // Once the shell is gone the channel has no handler of ours.
  lifecycle.unmount();
  EXPECT_FALSE(channel.hasLibraryHandler());
}

TEST_F(WindowLifecycleTest, TheWindowNeverClosesByItselfAndItsChangesAreSaved) {
  QWidget window;
  window.resize(400, 300);
  minimizeToTray_ = true;
  WindowLifecycle lifecycle(dependencies());
  lifecycle.watchWindow(&window);
  window.show();
  ASSERT_TRUE(testing::runUntil([&] { return window.isVisible(); }, 10s));
  // Showing the window may already have recorded a change to save, so the list is emptied to keep
  // only what the close causes.
  actions_.clear();

  // close() returns false because the event was ignored. The decision runs afterwards as a task,
  // which is why "hide" is waited for and not expected at once.
  EXPECT_FALSE(window.close());
  ASSERT_TRUE(testing::runUntil([&] { return actions_.contains(QStringLiteral("hide")); }, 10s));
  // The hide callback only notes its name, so a hidden window here could come only from Qt
  // accepting the close.
  EXPECT_TRUE(window.isVisible()) << "the close event was not ignored";

  actions_.clear();
  // The size has to differ from the earlier 400 by 300, or Qt would send no resize event and
  // nothing would be saved.
  window.resize(500, 320);
  ASSERT_TRUE(testing::runUntil([&] { return actions_.contains(QStringLiteral("save later")); }, 10s));
}

}  // namespace
}  // namespace app::shell
