// The downloads notifier's missing-file flags and its start-up pass, over a real database file and
// real files in the test's folder.

#include "features/downloads/public/queue/downloads_notifier.h"

#include "../queue/queue_test_support.h"
#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/queue/completed_file_scan.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/engines/public/native/download_native_data_source.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace app::downloads {
namespace {

using std::chrono::milliseconds;

// Holds file checks until the test lets each one go; the check itself is the real one on disk,
// made when it is let go.
struct NotifierFilesGate {
  // Read once, as a check begins. Setting it back to false lets later checks through but leaves
  // those already parked in `held` waiting.
  bool closed = false;
  // Holds only checks of more than one row: list scans, not the re-check of a rewritten row.
  bool holdListScans = false;
  // In the order the checks began, so index 0 is the oldest one parked. Tests address overlapping
  // scans by this position.
  std::vector<std::shared_ptr<core::OneShot<bool>>> held;
  // Counted before the gate is consulted, so held checks are included and a value of zero proves
  // that no check even began.
  int checks = 0;

  // The entry stays in `held`, so the other indices do not shift: after release(0), the second
  // check is still release(1). An index beyond the end throws from at().
  void release(std::size_t index) { held.at(index)->complete(true); }
  // Both flags are cleared before the first completion. A check started by a coroutine that
  // resumes here then passes straight through instead of appending to `held` while the loop is
  // walking it. Entries already let go through release() are still listed and are completed once
  // more.
  void releaseAll() {
    closed = false;
    holdListScans = false;
    for (const std::shared_ptr<core::OneShot<bool>>& one : held) one->complete(true);
    held.clear();
  }
};

// Runs the notifier on real rows and real files, but with three things under the test's control:
// the clock, the moment a file check may look at the disk, and the start of a download, which here
// just moves the row to downloading. Each `changed` signal passes through observe(), so a state
// that lasts for one signal is recorded even if it is gone by the time the test looks.
class DownloadsNotifierFilesTest : public testing::QueueRepositoryTest {
protected:
  // The fixture's clock starts at the real time because new rows are stamped with real time. From
  // then on it stands still until a test moves it.
  void SetUp() override {
    QueueRepositoryTest::SetUp();
    settings_.maxConcurrentDownloads = 3;
    files_ = tempDir().filePath(QStringLiteral("files"));
    ASSERT_TRUE(QDir().mkpath(files_));
    now_ = QDateTime::currentDateTime();
  }

  // The order matters. Disposal comes first so that the checks released next report to a notifier
  // that has already stopped, and the base class is torn down last because the notifier uses its
  // repository.
  void TearDown() override {
    if (notifier_) notifier_->dispose();
    // A check still held (a scan that started while the gate was closed) ends now, after the
    // disposal, instead of leaking its coroutine.
    gate_->releaseAll();
    // One turn of the event loop while the notifier object still exists, for whatever the released
    // checks have posted.
    QCoreApplication::processEvents();
    notifier_.reset();
    QueueRepositoryTest::TearDown();
  }

  // Returns a fresh set by value, which a test may alter before handing it to createNotifier().
  // Several of the callbacks capture the fixture itself, so the notifier has to be gone before the
  // fixture is.
  DownloadsNotifier::Dependencies dependencies() {
    DownloadsNotifier::Dependencies deps;
    deps.queue.repository = repository_;
    deps.queue.workAdmissionGate = std::make_shared<core::ProcessWorkAdmissionGate>();
    deps.queue.progressRegistry = std::make_shared<DownloadProgressRegistry>();
    deps.queue.slotAdmission =
        std::make_shared<DownloadSlotAdmissionService>(repository_->rows(), [](qint64) { return false; });
    RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings_; };
    deps.queue.planBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    deps.queue.settings = [this] { return settings_; };
    deps.followUp.queueKickDelay = milliseconds(10);
    // Stands in for a real start: it logs the id, then moves the row to downloading with no
    // transfer behind it. The plan is ignored. Logging comes first, so the order in `events_` is
    // the order in which the starts were asked for.
    deps.queue.retryQueued = [this](qint64 id, std::optional<RetryDownloadPlan>) {
      events_.append(QStringLiteral("start %1").arg(id));
      return testing::retryStarted(moveToDownloading(id));
    };
    // Two time scales meet here. The quiet period, longest wait and kick delay are a few
    // milliseconds of real waiting, while the 30 s settle period is compared with this clock, so a
    // test crosses it by moving `now_` and not by sleeping.
    deps.fileChecks.clock = [this] { return now_; };
    deps.fileChecks.fileScanQuietPeriod = milliseconds(40);
    deps.fileChecks.fileScanMaxWait = milliseconds(200);
    deps.fileChecks.fileScanSettlePeriod = std::chrono::seconds(30);
    deps.fileChecks.startupQueueKickDelay = milliseconds(50);
    // A shared copy, so the callback does not depend on the fixture's member. The coroutine
    // touches the gate only before it suspends; after that it needs just `release` and `rows`,
    // which live in its own frame and not in the lambda object.
    std::shared_ptr<NotifierFilesGate> gate = gate_;
    deps.fileChecks.findMissingFiles = [gate](QList<DownloadEntity> rows) -> QCoro::Task<QSet<qint64>> {
      ++gate->checks;
      // With `holdListScans` alone, a check of exactly one row still passes. That is how a test
      // tells the re-check of one rewritten row from a scan of the list.
      if (gate->closed || (gate->holdListScans && rows.size() > 1)) {
        auto release = std::make_shared<core::OneShot<bool>>();
        gate->held.push_back(release);
        co_await release->wait();
      }
      // The disk is read after the wait, so a held scan reports the files as they are when it is
      // let go, while its rows are those from when it began. Tests use this gap to change files or
      // rows in between.
      co_return co_await findMissingCompletedDownloadFiles(std::move(rows));
    };
    return deps;
  }

  // The `changed` connection has no context object and therefore lasts as long as the notifier.
  // Since it calls into the fixture, the notifier must be destroyed first, as TearDown() does.
  void createNotifier(DownloadsNotifier::Dependencies deps) {
    notifier_ = DownloadsNotifier::create(std::move(deps));
    QObject::connect(notifier_.get(), &DownloadsNotifier::changed, [this] { observe(); });
    notifier_->fileChecks().onStartupRecovered(notifier_.get(),
                                               [this] { events_.append(QStringLiteral("recovered")); });
  }
  void createNotifier() { createNotifier(dependencies()); }

  // Every published state must keep the invariant: a flagged id is a completed row of the list.
  void observe() {
    // Checks each flagged id against the list published in the same state. Offending ids are
    // collected instead of asserted on the spot, so a test can go on and check `invariantBroken_`
    // at its end.
    for (const qint64 id : notifier_->state().fileMissingIds) {
      const auto row = std::find_if(notifier_->state().downloads.cbegin(), notifier_->state().downloads.cend(),
                                    [id](const DownloadEntity& entity) { return entity.id == id; });
      if (row == notifier_->state().downloads.cend() || row->status != DownloadStatus::completed) {
        invariantBroken_.append(id);
      }
    }
    // This set grows with every signal and shrinks only when a test clears it, so a flag that was
    // raised and withdrawn between two assertions still shows.
    everFlagged_.unite(notifier_->state().fileMissingIds);
  }

  // A completed row, settled long ago, whose file exists when `withFile`.
  qint64 completedRow(const QString& name, bool withFile = true) {
    if (withFile) writeFile(name);
    const qint64 id = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/") + name,
                                [&](NewDownloadRow& row) {
                                  row.filename = name;
                                  row.savePath = files_;
                                });
    // A row just inserted lies within the 30 s settle period and a scan would pass over it. The
    // settle-period test inserts its row directly for that very reason.
    ageRow(id);
    return id;
  }
  QString pathOf(const QString& name) const { return QDir(files_).filePath(name); }
  // Opening for write truncates, so this both creates a file and replaces one. A failed ASSERT
  // returns from this helper only; the calling test carries on with the failure recorded.
  void writeFile(const QString& name) {
    QFile file(pathOf(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("media");
  }
  // Lets the watch deliver and pending timers run out.
  void drain() {
    // The condition can't become true, so this pumps for the whole 300 ms. That outlasts the
    // default 200 ms cap on the debounce and the 50 ms start-up delay, which gives an unwanted
    // scan or start time to show itself.
    pumpUntilTrue([] { return false; }, milliseconds(300));
  }
  void removeFile(const QString& name) { ASSERT_TRUE(QFile::remove(pathOf(name))); }
  // Changes nothing but the row's stamp: not a structural change of the list.
  void touch(qint64 id) {
    // Adding one instead of writing the current time leaves the row practically as old as before
    // while still making it differ from the copy the notifier holds.
    execWatched(QStringLiteral("UPDATE downloads SET updated_at = updated_at + 1 WHERE id = ?1"), database::sqlArgs(id));
  }
  // A structural change elsewhere in the list, which arms the debounced scan.
  void changeListShape() { insertRow(DownloadStatus::failed, QStringLiteral("https://example.test/other")); }

  QSet<qint64> flagged() const { return notifier_->state().fileMissingIds; }
  bool listHas(qint64 id) const {
    return std::any_of(notifier_->state().downloads.cbegin(), notifier_->state().downloads.cend(),
                       [id](const DownloadEntity& row) { return row.id == id; });
  }
  // Waits for an exact match, so an extra flag fails just as a missing one does. A set that
  // matches already is accepted at once; a test that wants to see a change has to establish a
  // different set first.
  bool flaggedBecomes(const QSet<qint64>& expected, milliseconds limit = std::chrono::seconds(20)) {
    return pumpUntilTrue([&] { return flagged() == expected; }, limit);
  }
  // The start-up scan has been applied (or found nothing to apply).
  bool startupDone() {
    // Two separate conditions: recovery can be finished while the first scan is still running. The
    // scan counter belongs to the current notifier, so this holds anew for each notifier a test
    // creates.
    return pumpUntilTrue([&] {
      return notifier_->fileChecks().isStartupRecovered() && notifier_->fileChecks().finishedFileScans() >= 1;
    });
  }

  QString files_;
  QDateTime now_;
  settings::SettingsState settings_;
  // Shared with the findMissingFiles callback, so a test can open or close it after the notifier
  // has taken its dependencies.
  std::shared_ptr<NotifierFilesGate> gate_ = std::make_shared<NotifierFilesGate>();
  std::shared_ptr<DownloadsNotifier> notifier_;
  QStringList events_;
  QList<qint64> invariantBroken_;
  QSet<qint64> everFlagged_;
};

// Covers the whole start-up order with one row of each kind: a completed row with its file, one
// without, and one left downloading by the previous run.
TEST_F(DownloadsNotifierFilesTest, StartupPassRecoversReleasesTheSignalKicksTheQueueAndScansTheFirstList) {
  const qint64 present = completedRow(QStringLiteral("present.mp4"));
  const qint64 gone = completedRow(QStringLiteral("gone.mp4"), false);
  const qint64 interrupted = queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  QList<QList<DownloadEntity>> reported;
  DownloadsNotifier::Dependencies deps = dependencies();
  // The log entry is written before the throw, so its place in `events_` shows when the report
  // ran, and the steps after it show that the exception did not stop the pass.
  deps.fileChecks.reportStartupInterruptions = [&](QList<DownloadEntity> first) -> QCoro::Task<> {
    reported.append(first);
    events_.append(QStringLiteral("reported"));
    throw std::runtime_error("telemetry is down");
    // Not reached, but it is what makes the lambda a coroutine. Without it the exception would
    // leave the call itself instead of travelling inside the returned task.
    co_return;
  };
  createNotifier(std::move(deps));

  testing::awaitTask(notifier_->startupRecovered());
  ASSERT_TRUE(startupDone());
  EXPECT_TRUE(flaggedBecomes({gone}));
  ASSERT_TRUE(pumpUntilTrue([&] { return events_.contains(QStringLiteral("start %1").arg(interrupted)); }));
  // Only the first three events are compared, so anything logged later cannot disturb the check of
  // their order.
  EXPECT_EQ(events_.mid(0, 3), (QStringList{QStringLiteral("reported"), QStringLiteral("recovered"),
                                            QStringLiteral("start %1").arg(interrupted)}))
      << "the interrupted row is restarted only after recovery, and a failing report stops nothing";
  ASSERT_EQ(reported.size(), 1);
  const auto interruptedInFirst = std::find_if(reported.front().cbegin(), reported.front().cend(),
                                               [&](const DownloadEntity& row) { return row.id == interrupted; });
  ASSERT_NE(interruptedInFirst, reported.front().cend());
  EXPECT_EQ(interruptedInFirst->status, DownloadStatus::downloading) << "the report sees the list as the last run left it";
  EXPECT_FALSE(flagged().contains(present));
  EXPECT_TRUE(invariantBroken_.isEmpty());
}

TEST_F(DownloadsNotifierFilesTest, EmptyFirstListStillRecoversAndItsScanFindsNothing) {
  int reports = 0;
  DownloadsNotifier::Dependencies deps = dependencies();
  deps.fileChecks.reportStartupInterruptions = [&](QList<DownloadEntity> first) -> QCoro::Task<> {
    // ADD_FAILURE and not an ASSERT, because ASSERT macros contain a plain `return`, which a
    // coroutine does not allow.
    if (!first.isEmpty()) ADD_FAILURE() << "the first list was not empty";
    ++reports;
    co_return;
  };
  bool recoveryRan = false;
  // Replaces the recovery step with one that reports success for zero rows, so the test can see
  // that it is called even when there is nothing to recover.
  deps.fileChecks.recoverOnStartup = [&]() -> QCoro::Task<core::Result<qint64>> {
    recoveryRan = true;
    co_return core::Result<qint64>::success(0);
  };
  createNotifier(std::move(deps));
  // Depends on a scan with no rows being counted as finished; otherwise this wait would run to its
  // limit.
  ASSERT_TRUE(startupDone());
  EXPECT_TRUE(recoveryRan);
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(flagged().isEmpty());
}

TEST_F(DownloadsNotifierFilesTest, DisposedBeforeTheToolsAreReadyReleasesTheSignalAndDoesNothingElse) {
  const qint64 gone = completedRow(QStringLiteral("gone.mp4"), false);
  const qint64 interrupted = queuedRow(0, std::nullopt, 1000, DownloadStatus::downloading);
  // Completed by hand further down, which fixes the order: the notifier is disposed first and the
  // tools become ready afterwards.
  auto tools = std::make_shared<core::OneShot<bool>>();
  DownloadsNotifier::Dependencies deps = dependencies();
  // Only the start-up pass could scan here.
  deps.fileChecks.fileScanQuietPeriod = std::chrono::hours(1);
  // With the debounce an hour away, a nonzero check count at the end can only come from the
  // start-up pass.
  deps.fileChecks.fileScanMaxWait = std::chrono::hours(1);
  deps.fileChecks.toolsReady = [tools]() -> QCoro::Task<> { co_await tools->wait(); };
  createNotifier(std::move(deps));
  // The list has to be loaded first. Otherwise the absence of a scan could simply mean that the
  // notifier had no rows yet.
  ASSERT_TRUE(pumpUntilTrue([&] { return listHas(gone); }));
  drain();
  EXPECT_FALSE(notifier_->fileChecks().isStartupRecovered()) << "recovery waits for the tools";
  EXPECT_EQ(statusOf(interrupted), DownloadStatus::downloading);

  notifier_->dispose();
  tools->complete(true);
  // The signal must complete even though recovery did not run, or whoever waits for it would hang
  // after a disposal.
  testing::awaitTask(notifier_->startupRecovered());
  drain();
  EXPECT_EQ(statusOf(interrupted), DownloadStatus::downloading) << "no recovery after disposal";
  EXPECT_EQ(gate_->checks, 0) << "no scan after disposal";
  EXPECT_TRUE(flagged().isEmpty());
}

TEST_F(DownloadsNotifierFilesTest, RecentlyChangedRowWaitsForTheSettlePeriodWhileTheDebounceRearms) {
  createNotifier();
  ASSERT_TRUE(startupDone());
  // Completed 10 s ago by the notifier's clock.
  now_ = QDateTime::currentDateTime().addSecs(10);
  // Inserted without ageRow(), so its stamp is about the real present while the notifier's clock
  // is 10 s ahead of it. The file does not exist, and the settle period is thus the one thing that
  // keeps the row from being flagged.
  const qint64 fresh = insertRow(DownloadStatus::completed, QStringLiteral("https://example.test/fresh"),
                                 [&](NewDownloadRow& row) {
                                   row.filename = QStringLiteral("fresh.mp4");
                                   row.savePath = files_;
                                 });
  ASSERT_TRUE(pumpUntilTrue([&] { return listHas(fresh); }));
  const int before = notifier_->fileChecks().finishedFileScans();
  // One scan would follow from the insertion alone. Three in a row, with no further change to the
  // list, show that a skipped row keeps the debounce going.
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->fileChecks().finishedFileScans() >= before + 3; }))
      << "each scan that skips the row arms the next";
  EXPECT_TRUE(flagged().isEmpty());

  // The row is now 10 + 15 = 25 s old, still under 30. Two more scans are awaited because the
  // first to finish may have read the clock before it was moved.
  now_ = now_.addSecs(15);
  const int settling = notifier_->fileChecks().finishedFileScans();
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->fileChecks().finishedFileScans() >= settling + 2; }));
  EXPECT_TRUE(flagged().isEmpty()) << "25 s after its change the row has not settled yet";

  // 25 + 10 = 35 s, past the settle period. Nothing in the list is touched, so the flag has to
  // come from a scan that was already re-armed.
  now_ = now_.addSecs(10);
  EXPECT_TRUE(flaggedBecomes({fresh})) << "settled: the re-armed scan flags it";
  EXPECT_TRUE(invariantBroken_.isEmpty());
}

// A flag is cleared by whichever check sees the file first: the single-file check at once, the
// re-check of a rewritten row, the full re-check and the debounced scan.
TEST_F(DownloadsNotifierFilesTest, AReappearingFileIsClearedByEveryPath) {
  // Four rows start out flagged, and each section puts one file back and uses one path. As the
  // other files are still missing, the exact sets checked after each section show that the path
  // cleared its own row and nothing else.
  const qint64 bySingleCheck = completedRow(QStringLiteral("a.mp4"), false);
  const qint64 byRewrite = completedRow(QStringLiteral("b.mp4"), false);
  const qint64 byFullCheck = completedRow(QStringLiteral("c.mp4"), false);
  const qint64 byDebounce = completedRow(QStringLiteral("d.mp4"), false);
  createNotifier();
  ASSERT_TRUE(startupDone());
  ASSERT_TRUE(flaggedBecomes({bySingleCheck, byRewrite, byFullCheck, byDebounce}));

  writeFile(QStringLiteral("a.mp4"));
  notifier_->fileChecks().revalidateFile(bySingleCheck, files_, QStringLiteral("a.mp4"));
  // Compared with no pumping in between, so a check that finished later through the event loop
  // would fail here.
  EXPECT_EQ(flagged(), (QSet<qint64>{byRewrite, byFullCheck, byDebounce})) << "the single-file check is synchronous";

  writeFile(QStringLiteral("b.mp4"));
  // List scans still follow the fresh rows on their own; held here, they cannot clear the flag.
  gate_->holdListScans = true;
  touch(byRewrite);
  EXPECT_TRUE(flaggedBecomes({byFullCheck, byDebounce})) << "a rewritten row is re-checked without a list scan";
  // The held list scans look at the disk only now. They find b.mp4 present and the other two still
  // missing, so the flags expected next are unchanged.
  gate_->releaseAll();

  writeFile(QStringLiteral("c.mp4"));
  testing::awaitTask(notifier_->fileChecks().revalidateCompletedFiles());
  EXPECT_EQ(flagged(), (QSet<qint64>{byDebounce}));

  writeFile(QStringLiteral("d.mp4"));
  // Writing the file does not bring a scan by itself. The new row arms one, and being a failed row
  // it cannot add a flag of its own.
  changeListShape();
  EXPECT_TRUE(flaggedBecomes({}));
  EXPECT_TRUE(invariantBroken_.isEmpty());
}

TEST_F(DownloadsNotifierFilesTest, AFlaggedRowThatLeavesCompletedLosesItsFlagWithTheListAlone) {
  const qint64 failedLater = completedRow(QStringLiteral("a.mp4"), false);
  const qint64 deletedLater = completedRow(QStringLiteral("b.mp4"), false);
  const qint64 stays = completedRow(QStringLiteral("c.mp4"), false);
  createNotifier();
  ASSERT_TRUE(startupDone());
  ASSERT_TRUE(flaggedBecomes({failedLater, deletedLater, stays}));
  // Any scan from here on would be held: flags can only change through the list.
  gate_->closed = true;

  execWatched(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = ?1"), database::sqlArgs(failedLater));
  execWatched(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), database::sqlArgs(deletedLater));
  // The deletion was written second, so a list without that row also contains the earlier status
  // change. The flags can then be compared without further waiting.
  ASSERT_TRUE(pumpUntilTrue([&] { return !listHas(deletedLater); }));
  EXPECT_EQ(flagged(), (QSet<qint64>{stays}));
  EXPECT_TRUE(invariantBroken_.isEmpty()) << "no published state kept a flag for a row that left completed";
}

// Two full scans started one after the other: only the second counts, whichever ends first.
TEST_F(DownloadsNotifierFilesTest, OnlyTheNewestOfOverlappingScansIsApplied) {
  for (const bool olderEndsFirst : {true, false}) {
    SCOPED_TRACE(olderEndsFirst ? "older ends first" : "newer ends first");
    // The flag becomes 1 or 0 in the name, giving clip1.mp4 in the first round and clip0.mp4 in
    // the second. The first round leaves its file in place, so its row stays unflagged when the
    // second notifier scans the whole list.
    const QString name = QStringLiteral("clip%1.mp4").arg(olderEndsFirst);
    const qint64 id = completedRow(name);
    createNotifier();
    ASSERT_TRUE(startupDone());
    ASSERT_TRUE(flagged().isEmpty());
    // Forgets what earlier signals showed, so that the check at the end of the round concerns the
    // two overlapping scans alone.
    everFlagged_.clear();
    gate_->closed = true;
    // release() leaves its entries behind. Without this the second round would find the first
    // round's two at indices 0 and 1 and let go of the wrong scans.
    gate_->held.clear();

    // QCoro tasks begin running when called, so both scans are parked at the gate, oldest first,
    // before the event loop turns. The size check below relies on that.
    QCoro::Task<> older = notifier_->fileChecks().revalidateCompletedFiles();
    QCoro::Task<> newer = notifier_->fileChecks().revalidateCompletedFiles();
    ASSERT_EQ(gate_->held.size(), 2u);
    // The older scan sees the file gone, the newer one sees it back.
    if (olderEndsFirst) {
      // The older scan reads the disk while the file is gone and would report it missing. The file
      // is back before the newer one looks.
      removeFile(name);
      gate_->release(0);
      testing::awaitTask(std::move(older));
      writeFile(name);
      gate_->release(1);
      testing::awaitTask(std::move(newer));
    } else {
      // The reverse case: the newer scan sees the file and finishes, then the file goes and the
      // older scan reports it missing. Applying that late answer would raise a flag after the
      // current one had been given.
      gate_->release(1);
      testing::awaitTask(std::move(newer));
      removeFile(name);
      gate_->release(0);
      testing::awaitTask(std::move(older));
    }
    // Looks at the history and not at the present flags: in the first round the newer scan would
    // remove a wrongly raised flag, and the final state would look right.
    EXPECT_FALSE(everFlagged_.contains(id)) << "the older scan's answer was applied";

    notifier_->dispose();
    notifier_.reset();
    // Has to be open before the next round, whose start-up scan would otherwise be parked and
    // leave startupDone() waiting.
    gate_->closed = false;
  }
}

// A row that changes while its file is being checked is not judged by that check.
TEST_F(DownloadsNotifierFilesTest, ARowThatChangesDuringItsCheckKeepsItsFlagState) {
  const qint64 wasFlagged = completedRow(QStringLiteral("a.mp4"), false);
  const qint64 wasPresent = completedRow(QStringLiteral("b.mp4"));
  DownloadsNotifier::Dependencies deps = dependencies();
  // No debounced scan during this test: only the scans it starts itself.
  deps.fileChecks.fileScanQuietPeriod = std::chrono::hours(1);
  deps.fileChecks.fileScanMaxWait = std::chrono::hours(1);
  createNotifier(std::move(deps));
  ASSERT_TRUE(startupDone());
  ASSERT_TRUE(flaggedBecomes({wasFlagged}));
  gate_->closed = true;

  // Starts with both rows as they were. The files and then the rows change under it, so its
  // eventual answer is about rows that no longer match the list.
  QCoro::Task<> scan = notifier_->fileChecks().revalidateCompletedFiles();
  ASSERT_EQ(gate_->held.size(), 1u);
  writeFile(QStringLiteral("a.mp4"));
  removeFile(QStringLiteral("b.mp4"));
  touch(wasFlagged);
  execWatched(QStringLiteral("UPDATE downloads SET title = 'renamed' WHERE id = ?1"), database::sqlArgs(wasPresent));
  // The rename is written after touch(), so once the title shows, the notifier has seen both
  // changes.
  ASSERT_TRUE(pumpUntilTrue([&] {
    return std::any_of(notifier_->state().downloads.cbegin(), notifier_->state().downloads.cend(),
                       [&](const DownloadEntity& row) { return row.id == wasPresent && row.title; });
  }));
  // Exactly two: the scan and the re-check of the flagged row. The other row was changed as well
  // but carries no flag, and its change starts no check.
  ASSERT_EQ(gate_->held.size(), 2u) << "the rewritten flagged row is re-checked";

  // The scan now finds a.mp4 present and b.mp4 missing. Applied as it stands, that would swap the
  // two flags; keeping the set unchanged shows that both answers were dropped.
  gate_->release(0);
  testing::awaitTask(std::move(scan));
  EXPECT_EQ(flagged(), (QSet<qint64>{wasFlagged})) << "both rows changed during the scan: neither was judged";

  // This check began after the row was rewritten, so its answer counts. b.mp4 is missing too, but
  // its row stays unflagged because no further scan is due for an hour.
  gate_->release(1);
  EXPECT_TRUE(flaggedBecomes({})) << "the re-check of the rewritten row sees its file";
}

TEST_F(DownloadsNotifierFilesTest, TheSingleFileCheckFlagsOnlyCompletedRows) {
  const qint64 completed = completedRow(QStringLiteral("done.mp4"));
  QList<qint64> others;
  for (const DownloadStatus status : {DownloadStatus::failed, DownloadStatus::paused, DownloadStatus::cancelled,
                                      DownloadStatus::downloading}) {
    others.append(insertRow(status, QStringLiteral("https://example.test/x"), [&](NewDownloadRow& row) {
      row.filename = QStringLiteral("absent.mp4");
      row.savePath = files_;
    }));
  }
  DownloadsNotifier::Dependencies deps = dependencies();
  // Recovery is replaced by a step that changes nothing, so the downloading row keeps its status
  // and is tested in it instead of being put back in the queue and restarted.
  deps.fileChecks.recoverOnStartup = []() -> QCoro::Task<core::Result<qint64>> {
    co_return core::Result<qint64>::success(0);
  };
  createNotifier(std::move(deps));
  ASSERT_TRUE(startupDone());
  // The rows were inserted in order, so the list that holds the last one holds the others too.
  // Otherwise an unflagged row might just be one the notifier did not know.
  ASSERT_TRUE(pumpUntilTrue([&] { return listHas(others.last()); }));

  for (const qint64 id : others) notifier_->fileChecks().revalidateFile(id, files_, QStringLiteral("absent.mp4"));
  // An id that is not in the list must be ignored in the same way as a row that is not completed.
  notifier_->fileChecks().revalidateFile(4242, files_, QStringLiteral("absent.mp4"));
  EXPECT_TRUE(flagged().isEmpty()) << "only a completed row of the list can be flagged";

  removeFile(QStringLiteral("done.mp4"));
  notifier_->fileChecks().revalidateFile(completed, files_, QStringLiteral("done.mp4"));
  EXPECT_EQ(flagged(), (QSet<qint64>{completed}));
  writeFile(QStringLiteral("done.mp4"));
  notifier_->fileChecks().revalidateFile(completed, files_, QStringLiteral("done.mp4"));
  EXPECT_TRUE(flagged().isEmpty());
}

// A large library: the debounced scan flags exactly the rows whose files were deleted, and a file
// put back is cleared by the next one.
TEST_F(DownloadsNotifierFilesTest, TenThousandCompletedRowsFlagExactlyTheDeletedFiles) {
  constexpr int kRows = 10'000;
  for (int i = 0; i < kRows; ++i) {
    // The files are left empty, since what counts is that they exist. Each is closed as the QFile
    // goes out of scope, which keeps 10,000 handles from being open together.
    QFile file(pathOf(QStringLiteral("f%1.bin").arg(i)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // One statement builds all the rows. The recursion stops while i + 1 is still below the row
  // count, so i runs from 0 to 9999 and matches f0.bin to f9999.bin. The old, fixed stamp puts
  // every row well past the settle period.
  exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                      "INSERT INTO downloads (url, filename, save_path, status, platform, download_method, updated_at, "
                      "created_at) SELECT 'https://example.test/' || i, 'f' || i || '.bin', ?2, 'completed', 'generic', "
                      "'native', 1000, 1000 FROM n"),
       database::sqlArgs(kRows, files_));
  DownloadsNotifier::Dependencies deps = dependencies();
  deps.fileChecks.fileScanQuietPeriod = milliseconds(100);
  deps.fileChecks.fileScanMaxWait = milliseconds(500);
  createNotifier(std::move(deps));
  ASSERT_TRUE(startupDone());
  ASSERT_TRUE(pumpUntilTrue([&] { return notifier_->state().downloads.size() == kRows; }));
  ASSERT_TRUE(flagged().isEmpty());

  QSet<qint64> deleted;
  // Takes one row in a hundred: ids 7, 107, 207 and so on. In 10,000 consecutive ids that makes
  // exactly 100, which the next line confirms.
  const database::QueryResult rows =
      select(QStringLiteral("SELECT id, filename FROM downloads WHERE id % 100 = 7 ORDER BY id"));
  ASSERT_EQ(rows.rows.size(), 100u);
  for (const auto& row : rows.rows) {
    deleted.insert(row.at(0).toInteger().value_or(-1));
    removeFile(row.at(1).toString());
  }
  // Deleting files does not change the list, so a row is added to arm the debounced scan.
  changeListShape();
  EXPECT_TRUE(flaggedBecomes(deleted, std::chrono::seconds(60)));

  // The first of the deleted files is put back. The next scan must clear that one flag and keep
  // the other 99.
  const qint64 restored = rows.rows.front().at(0).toInteger().value_or(-1);
  writeFile(rows.rows.front().at(1).toString());
  changeListShape();
  deleted.remove(restored);
  EXPECT_TRUE(flaggedBecomes(deleted, std::chrono::seconds(60)));
  EXPECT_TRUE(invariantBroken_.isEmpty());
}

// ---- the application killed mid-queue ----

constexpr char kNotifierRestartDbEnv[] = "APP_NOTIFIER_RESTART_DB";
// Also used as the number of slots, so all the rows can be downloading at once, which is the state
// the child waits for.
constexpr int kNotifierRestartRows = 3;
// Four times the 64 KiB the server sends before it stalls, so a row stopped there is clearly in
// the middle of its transfer.
constexpr qsizetype kNotifierRestartBytes = 256 * 1024;

// A repeatable pattern that the server sends and the test later compares with the files. It
// depends on the index: clip 0 begins 0, 31, 62 and clip 1 begins 7, 38, 69, so swapped files
// would be noticed. Each byte is written, which is why the array may start uninitialized.
QByteArray notifierRestartBody(int index) {
  QByteArray body(kNotifierRestartBytes, Qt::Uninitialized);
  for (qsizetype i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + index * 7) & 0xff);
  return body;
}

// The queue over the native engine, built the way the application builds it for these rows.
struct NotifierRestartQueue {
  std::shared_ptr<DownloadRepositoryImpl> repository;
  std::shared_ptr<DownloadsNotifier> notifier;
  settings::SettingsState settings;

  explicit NotifierRestartQueue(std::shared_ptr<DownloadLocalDataSource> source,
                                std::function<void(qint64)> onStart = {}) {
    settings.maxConcurrentDownloads = kNotifierRestartRows;
    // The gate and the progress registry are each created once and given to both the repository
    // and the notifier, so the two see the same admissions and the same progress.
    auto gate = std::make_shared<core::ProcessWorkAdmissionGate>();
    auto registry = std::make_shared<DownloadProgressRegistry>();
    DownloadRepositoryDependencies repositoryDeps;
    repositoryDeps.localDataSource = std::move(source);
    repositoryDeps.nativeDataSource = std::make_shared<engines::DownloadNativeDataSource>();
    repositoryDeps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    repositoryDeps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    repositoryDeps.workAdmissionGate = gate;
    repositoryDeps.progressRegistry = registry;
    repository = std::make_shared<DownloadRepositoryImpl>(std::move(repositoryDeps));

    DownloadsNotifier::Dependencies deps;
    deps.queue.repository = repository;
    deps.queue.workAdmissionGate = gate;
    deps.queue.progressRegistry = registry;
    deps.queue.slotAdmission = std::make_shared<DownloadSlotAdmissionService>(repository->rows(), [](qint64) { return false; });
    RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings; };
    deps.queue.planBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    deps.queue.settings = [this] { return settings; };
    // The callback holds its own reference to the repository, so it does not reach it through this
    // struct.
    std::shared_ptr<DownloadRepositoryImpl> owner = repository;
    deps.queue.retryQueued = [owner, onStart](qint64 id, std::optional<RetryDownloadPlan>) {
      // Reported before the download starts, so the caller's log has the start ahead of anything
      // the transfer causes.
      if (onStart) onStart(id);
      return testing::retryStarted(owner->startDownload(id));
    };
    notifier = DownloadsNotifier::create(std::move(deps));
  }
};

// The parent reads this through a pipe, where stdout is normally buffered in blocks. Without the
// flush the line could sit in the buffer, and be lost when the process is killed.
void notifierRestartSay(const QByteArray& line) {
  std::fputs((line + '\n').constData(), stdout);
  std::fflush(stdout);
}

// The application, run only inside the child process: it starts the queued rows and keeps running
// until it is killed.
TEST(DownloadsNotifierRestartChild, RunsTheQueue) {
  // The variable is set by the parent for the child alone. In an ordinary run of the whole suite
  // it is empty and this test skips itself.
  const QString dbPath = qEnvironmentVariable(kNotifierRestartDbEnv);
  if (dbPath.isEmpty()) GTEST_SKIP() << "runs only as the child of DownloadsNotifierRestartTest";
  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  ASSERT_TRUE(testing::awaitTask(bridge::downloadManagerInit(10)).isSuccess());
  database::AppDatabase db(database::LazyExecutor::forFile(dbPath, database::holdWalIndexInProcess));
  NotifierRestartQueue queue(std::make_shared<DownloadLocalDataSource>(db));
  auto allDownloading = [&] {
    const QList<DownloadEntity>& rows = queue.notifier->state().downloads;
    return rows.size() == kNotifierRestartRows &&
           std::all_of(rows.cbegin(), rows.cend(),
                       [](const DownloadEntity& row) { return row.status == DownloadStatus::downloading; });
  };
  ASSERT_TRUE(testing::runUntil(allDownloading, std::chrono::seconds(60)));
  notifierRestartSay("downloading");
  // The parent normally kills the process long before this. The limit keeps a child whose parent
  // is gone from running for ever.
  testing::runFor(std::chrono::minutes(5));
}

class DownloadsNotifierRestartTest : public testing::DownloadDataTest {
protected:
  void SetUp() override {
    DownloadDataTest::SetUp();
    const core::Result<void> loaded = bridge::NativeBridge::initialize();
    // Without the native bridge there is no engine to test, so the test is skipped and not failed.
    // `queue_` then stays null, which TearDown() allows for.
    if (loaded.isFailure()) GTEST_SKIP() << "native bridge: " << loaded.toString().toStdString();
    const core::Result<void> started = testing::awaitTask(bridge::downloadManagerInit(10));
    // The download manager belongs to the process, so an earlier test may have started it. That
    // one error counts as success; others fail the set-up.
    const bool already = started.isFailure() && started.toString().contains(QLatin1String("already initialized"));
    ASSERT_TRUE(started.isSuccess() || already) << started.toString().toStdString();
    save_ = tempDir().filePath(QStringLiteral("save"));
  }

  void TearDown() override {
    if (queue_) {
      queue_->notifier->dispose();
      // Disposing the notifier does not by itself show that the native transfers have ended. The
      // monitors are waited for while the repository is still there, and only then is it released.
      EXPECT_TRUE(pumpUntilTrue([&] { return queue_->repository->engineRuns().runningNativeMonitorCount() == 0; },
                                std::chrono::seconds(30)));
      queue_.reset();
    }
    DownloadDataTest::TearDown();
  }

  QString save_;
  std::unique_ptr<NotifierRestartQueue> queue_;
};

// Goes through a real crash: a child process starts the rows and is killed while they transfer,
// then this process opens the same database and must finish them. The server lives here, so it
// outlasts the child.
TEST_F(DownloadsNotifierRestartTest, KilledMidQueueTheNextStartRecoversRestartsAndCompletesTheRows) {
  testing::LoopbackHttpServer server;
  QList<qint64> ids;
  for (int i = 0; i < kNotifierRestartRows; ++i) {
    const QString path = QStringLiteral("/clip%1.bin").arg(i);
    server.addBody(path, notifierRestartBody(i), "application/octet-stream");
    // The first run's request gets part of the body and then hangs, so the row is mid-transfer
    // when the application dies.
    testing::HttpBehavior hang;
    hang.body = notifierRestartBody(i);
    hang.contentType = "application/octet-stream";
    hang.stall = testing::HttpStall{64 * 1024, std::chrono::seconds(20)};
    // Queued for one request, on top of the full body registered above: the child's request
    // stalls, and the one made after the restart can be served in full.
    server.queueBehavior(path, hang);
    ids.append(insertRow(DownloadStatus::queued, server.url(path), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = QStringLiteral("clip%1.bin").arg(i);
      row.savePath = save_;
    }));
  }
  // The database file is held by one process at a time.
  close();

  {
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kNotifierRestartDbEnv), dbPath_);
    child.setProcessEnvironment(environment);
    // Runs this same test program again, with a filter that selects just the child's part.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DownloadsNotifierRestartChild.RunsTheQueue")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    // Also ends when the child exits early, so a child that fails does not hang the test. The
    // output is gathered across reads because the line may arrive in pieces.
    while (!output.contains("downloading\n") && child.state() == QProcess::Running) {
      child.waitForReadyRead(100);
      output += child.readAllStandardOutput();
    }
    // The child's word says that the rows are marked as downloading; the request counts show that
    // the server was really reached for each of them. Both are needed before the kill counts as
    // mid-transfer.
    const bool midQueue = output.contains("downloading\n") && pumpUntilTrue([&] {
      for (int i = 0; i < kNotifierRestartRows; ++i) {
        if (server.requestCount(QStringLiteral("/clip%1.bin").arg(i)) < 1) return false;
      }
      return true;
    });
    child.kill();  // SIGKILL: no chance to clean up
    ASSERT_TRUE(child.waitForFinished(10000));
    // Checked only after the child has been killed and waited for, so a failure here does not
    // leave a process holding the database file.
    ASSERT_TRUE(midQueue) << output.toStdString() << child.readAllStandardError().toStdString();
  }

  open();
  // The rows still say downloading though nothing is running them. Had the child managed to tidy
  // up, there would be nothing left to recover.
  for (const qint64 id : ids) ASSERT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading")) << id;

  QStringList events;
  QSet<qint64> seenQueued;
  queue_ = std::make_unique<NotifierRestartQueue>(source_, [&](qint64 id) { events.append(QStringLiteral("start %1").arg(id)); });
  DownloadsNotifier& notifier = *queue_->notifier;
  notifier.fileChecks().onStartupRecovered(&notifier, [&] { events.append(QStringLiteral("recovered")); });
  // Recovery puts the rows back to queued, but they may stay so only briefly before they restart.
  // Collecting from each published state catches that, where a look at the end would find them
  // completed.
  QObject::connect(&notifier, &DownloadsNotifier::changed, [&] {
    for (const DownloadEntity& row : notifier.state().downloads) {
      if (row.status == DownloadStatus::queued) seenQueued.insert(row.id);
    }
  });
  const auto completed = [&] {
    return count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'completed'")) == kNotifierRestartRows;
  };
  ASSERT_TRUE(pumpUntilTrue(completed, std::chrono::seconds(90)))
      << "events: " << events.join(QStringLiteral(", ")).toStdString();

  ASSERT_FALSE(events.isEmpty());
  EXPECT_EQ(events.front(), QStringLiteral("recovered")) << "nothing restarts before recovery";
  for (const qint64 id : ids) {
    EXPECT_TRUE(seenQueued.contains(id)) << "recovery put row " << id << " back in line";
    // Exactly one start per row: none would mean the row was left behind, and two that the queue
    // picked it up twice.
    EXPECT_EQ(events.count(QStringLiteral("start %1").arg(id)), 1) << "restarted once: " << id;
  }
  for (int i = 0; i < kNotifierRestartRows; ++i) {
    // A completed status alone would not show that the data is right. The comparison covers the
    // whole file, so a part left by the killed run and joined on wrongly would be found.
    QFile file(QDir(save_).filePath(QStringLiteral("clip%1.bin").arg(i)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
    EXPECT_TRUE(file.readAll() == notifierRestartBody(i)) << "clip " << i << " is not byte-identical";
  }
}

}  // namespace
}  // namespace app::downloads
