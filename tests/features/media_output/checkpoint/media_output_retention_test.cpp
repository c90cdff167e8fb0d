/*
 * Checks how disk space is won back from workspaces, first for one workspace through its lease and
 * then for a sweep over a list of jobs. Each workspace is built by taking a real journal through
 * its stages, so cleanup meets the same records as in use. What may go depends on that stage, on
 * whether retirement is asked for and on whether files still match their records. Byte counts tell
 * which files were freed, and checks on disk confirm it. The sweep tests replace the job list, the
 * eligibility check and the clock with their own, and collect the reports in the fixture.
 */
#include "features/media_output/public/checkpoint/media_output_retention.h"

#include "features/media_output/checkpoint/checkpoint_test_support.h"

#include <QtCore/QDateTime>

#include <functional>

#include <sys/time.h>
#include <unistd.h>

namespace app::media_output::checkpoint_testing {
namespace {

// The three sizes are chosen so that every combination has a different sum, such as 1700 for all,
// 1500 without scratch and 1200 without the output. A byte count therefore shows which files it
// covers.
constexpr qint64 kClipBytes = 1000;
constexpr qint64 kOutBytes = 500;
constexpr qint64 kScratchBytes = 200;

class MediaOutputRetentionTest : public app::testing::TempDirTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess()); }

  QString pathOf(const QString& name) const { return tempDir().filePath(name); }

  // A workspace with a clip, a scratch file and (from "outputVerified" on) a verified output,
  // its journal moved on to `stage`.
  QString prepare(const QString& name, const char* stage, const QString& destination = {}, qint64 id = 7) {
    const QString ws = pathOf(name);
    tempDir().writeFile(name + QStringLiteral("/clip.mp4"), QByteArray(kClipBytes, 'c'));
    HeldLease lease(ws, id);
    EXPECT_EQ(refusalOf(await(lease->create(bundleOf(ws, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
    EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
    QDir().mkpath(ws + QStringLiteral("/.media-output-1"));
    EXPECT_EQ(refusalOf(await(lease->registerScratch(ws + QStringLiteral("/.media-output-1")))), "accepted");
    // Written after the folder was registered, so its 200 bytes can only be found by looking into
    // the folder at cleanup.
    tempDir().writeFile(name + QStringLiteral("/.media-output-1/pass.log"), QByteArray(kScratchBytes, 's'));
    if (std::string(stage) == "processing") return ws;
    tempDir().writeFile(name + QStringLiteral("/out.mp4"), QByteArray(kOutBytes, 'o'));
    EXPECT_EQ(refusalOf(await(lease->recordVerifiedOutputs({QStringLiteral("out.mp4")}, outcomeOf(QStringLiteral("out.mp4"))))), "accepted");
    if (std::string(stage) == "outputVerified") return ws;
    // By default the library lies beside the workspace, not in it, because a delivery inside the
    // workspace keeps it from being cleaned.
    const QString target = destination.isEmpty() ? pathOf(name + QStringLiteral("-library")) : destination;
    QDir().mkpath(target);
    EXPECT_EQ(refusalOf(await(lease->beginDelivery(target, {QStringLiteral("Final.mp4")}))), "accepted");
    // The test does the copying itself, between announcing the delivery and confirming it. With
    // deliveryPending the file is thus already in place but not yet confirmed.
    EXPECT_TRUE(QFile::copy(ws + QStringLiteral("/out.mp4"), target + QStringLiteral("/Final.mp4")));
    if (std::string(stage) == "deliveryPending") return ws;
    EXPECT_EQ(refusalOf(await(lease->confirmDelivered(target))), "accepted");
    return ws;
  }

  // Takes its own lease, so callers must have ended theirs. The result holds the bytes freed, the
  // bytes left, and a flag that is true when files the call was meant to free had to stay.
  MediaCleanupResult cleanup(const QString& ws, bool retire, std::string* refusal = nullptr) {
    HeldLease lease(ws);
    const core::Result<MediaCleanupResult> result = await(lease->cleanupRetention(retire));
    if (refusal) *refusal = refusalOf(result);
    // On a refusal the byte counts become -1, which no real cleanup reports, so a failed call
    // cannot pass for one that found nothing.
    return result.dataOrNull().value_or(MediaCleanupResult{-1, -1, true});
  }
};

TEST_F(MediaOutputRetentionTest, ADeliveredWorkspaceIsFreedAndItsDeliveredFilesAreLeftAlone) {
  const QString ws = prepare(QStringLiteral("done"), "delivered");
  {
    // The block ends this lease before cleanup asks for its own.
    HeldLease lease(ws);
    const core::Result<MediaRetentionState> state = await(lease->retentionState());
    ASSERT_TRUE(state.isSuccess());
    EXPECT_EQ(*state.dataOrNull(), (MediaRetentionState{kClipBytes + kOutBytes + kScratchBytes, true, true, false}));
  }
  // All 1700 bytes go although retirement was not asked for: delivery is reason enough, and the
  // journal is marked as retired all the same.
  EXPECT_EQ(cleanup(ws, false), (MediaCleanupResult{kClipBytes + kOutBytes + kScratchBytes, 0, false}));
  EXPECT_FALSE(QFile::exists(ws + QStringLiteral("/clip.mp4")));
  EXPECT_FALSE(QDir(ws + QStringLiteral("/.media-output-1")).exists());
  EXPECT_TRUE(QFile::exists(pathOf(QStringLiteral("done-library/Final.mp4"))));
  HeldLease lease(ws);
  EXPECT_EQ(lease.document()["retired"], true);
  // The journal outlives the files it describes, so recovery can still tell that this download was
  // delivered.
  EXPECT_EQ(*await(lease->recover(pathOf(QStringLiteral("done-library")))).dataOrNull(), MediaRecovery::delivered);
}

TEST_F(MediaOutputRetentionTest, WorkspacesThatMayStillBeWrittenOrHoldTheDeliveryAreNotCleaned) {
  // The library is a folder within the workspace. Final.mp4 adds 500 bytes there that are not part
  // of the 1700 reported as left.
  const QString inside = prepare(QStringLiteral("inside"), "delivered", pathOf(QStringLiteral("inside/final")));
  EXPECT_EQ(cleanup(inside, true), (MediaCleanupResult{0, kClipBytes + kOutBytes + kScratchBytes, true}));
  const QString pending = prepare(QStringLiteral("pending"), "deliveryPending");
  EXPECT_EQ(cleanup(pending, true), (MediaCleanupResult{0, kClipBytes + kOutBytes + kScratchBytes, true}));
  // No output exists at this stage, so only the clip and the scratch file, 1200 bytes, are
  // counted.
  const QString running = prepare(QStringLiteral("running"), "processing");
  EXPECT_EQ(cleanup(running, true), (MediaCleanupResult{0, kClipBytes + kScratchBytes, true}));
  for (const QString& ws : {inside, pending, running}) EXPECT_TRUE(QFile::exists(ws + QStringLiteral("/clip.mp4")));
}

TEST_F(MediaOutputRetentionTest, OnlyFilesWithTheirRecordedContentAreDeleted) {
  const QString ws = prepare(QStringLiteral("changed"), "outputVerified");
  QFile::remove(ws + QStringLiteral("/out.mp4"));
  // Same name and same 500 bytes, but other content. A check of the size alone would take it for
  // the recorded output and delete it.
  tempDir().writeFile(QStringLiteral("changed/out.mp4"), QByteArray(kOutBytes, 'X'));
  // Without retirement only scratch files go.
  EXPECT_EQ(cleanup(ws, false), (MediaCleanupResult{kScratchBytes, kClipBytes + kOutBytes, false}));
  // The scratch file went with the first call, so this one frees just the 1000 bytes of the clip.
  // The changed output stays, and the flag turns true because of it.
  EXPECT_EQ(cleanup(ws, true), (MediaCleanupResult{kClipBytes, kOutBytes, true}));
  EXPECT_TRUE(QFile::exists(ws + QStringLiteral("/out.mp4")));
  HeldLease lease(ws);
  EXPECT_TRUE(await(lease->recordsRetiredSources()));
  // With the clip deleted there is nothing left to process, so recovery asks for the sources again
  // and the journal refuses to start over.
  EXPECT_EQ(*await(lease->recover(tempDir().path())).dataOrNull(), MediaRecovery::reacquireSources);
  EXPECT_EQ(refusalOf(await(lease->beginProcessing())), "Invalid checkpoint transition");
}

TEST_F(MediaOutputRetentionTest, LinksStopTheCleanupAndNothingOutsideIsTouched) {
  const QString outside = tempDir().writeFile(QStringLiteral("outside.bin"), "precious");
  const QString scratchLink = prepare(QStringLiteral("scratch-link"), "outputVerified");
  // The link sits inside the registered scratch folder, where a cleanup that followed it would
  // delete the file outside the workspace.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(scratchLink + QStringLiteral("/.media-output-1/link")).constData()),
            0);
  std::string refusal;
  cleanup(scratchLink, true, &refusal);
  EXPECT_EQ(refusal, "Scratch inventory is unsafe or too large");
  // Both files are still there, so the scratch folder is looked through before the first deletion
  // and a refusal leaves nothing half done.
  EXPECT_TRUE(QFile::exists(scratchLink + QStringLiteral("/clip.mp4")));
  EXPECT_TRUE(QFile::exists(scratchLink + QStringLiteral("/.media-output-1/pass.log")));

  const QString assetLink = prepare(QStringLiteral("asset-link"), "outputVerified");
  // Here a recorded source is replaced by a link, which gets past the look through the scratch
  // folder and has to be caught at the file itself.
  QFile::remove(assetLink + QStringLiteral("/clip.mp4"));
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(assetLink + QStringLiteral("/clip.mp4")).constData()), 0);
  cleanup(assetLink, true, &refusal);
  EXPECT_EQ(refusal, "Cleanup does not follow links");
  QFile kept(outside);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("precious"));

  const QString crowded = prepare(QStringLiteral("crowded"), "outputVerified");
  // Together with pass.log this makes 257 files in the scratch folder. That is too many even
  // without retirement, since the folder is looked through in either case.
  for (int i = 0; i < 256; ++i) tempDir().writeFile(QStringLiteral("crowded/.media-output-1/f%1").arg(i), "x");
  cleanup(crowded, false, &refusal);
  EXPECT_EQ(refusal, "Scratch inventory is unsafe or too large");
}

TEST_F(MediaOutputRetentionTest, AVerifiedOutputInsideAScratchFolderSurvivesUntilRetirement) {
  const QString ws = pathOf(QStringLiteral("nested"));
  tempDir().writeFile(QStringLiteral("nested/clip.mp4"), QByteArray(kClipBytes, 'c'));
  // A single lease is held from creation to retirement, so cleanupRetention is called on it
  // directly; the cleanup helper would fail to get a second one.
  HeldLease lease(ws);
  ASSERT_EQ(refusalOf(await(lease->create(bundleOf(ws, {.assets = {{QStringLiteral("clip.mp4")}}})))), "accepted");
  ASSERT_EQ(refusalOf(await(lease->beginProcessing())), "accepted");
  QDir().mkpath(ws + QStringLiteral("/.media-output-x"));
  ASSERT_EQ(refusalOf(await(lease->registerScratch(ws + QStringLiteral("/.media-output-x")))), "accepted");
  tempDir().writeFile(QStringLiteral("nested/.media-output-x/out.mp4"), QByteArray(kOutBytes, 'o'));
  tempDir().writeFile(QStringLiteral("nested/.media-output-x/junk"), QByteArray(kScratchBytes, 'j'));
  // The output is recorded by its path relative to the workspace, and that path leads into a
  // folder registered as scratch.
  const QString output = QStringLiteral(".media-output-x/out.mp4");
  ASSERT_EQ(refusalOf(await(lease->recordVerifiedOutputs({output}, outcomeOf(output)))), "accepted");
  const core::Result<MediaCleanupResult> kept = await(lease->cleanupRetention(false));
  // The record outweighs the folder: junk with its 200 bytes goes, while the 500 bytes of the
  // output count as kept along with the clip's 1000.
  EXPECT_EQ(kept.dataOrNull(), std::optional<MediaCleanupResult>(MediaCleanupResult{kScratchBytes, kClipBytes + kOutBytes, false}));
  EXPECT_TRUE(QFile::exists(ws + "/" + output));
  const core::Result<MediaCleanupResult> retired = await(lease->cleanupRetention(true));
  EXPECT_EQ(retired.dataOrNull(), std::optional<MediaCleanupResult>(MediaCleanupResult{kClipBytes + kOutBytes, 0, false}));
  EXPECT_FALSE(QDir(ws + QStringLiteral("/.media-output-x")).exists()) << "the emptied scratch folder goes too";
}

class MediaOutputSweepTest : public MediaOutputRetentionTest {
 protected:
  // The time is taken once per test. Job ages and the sweeper's clock both use it, so a slow run
  // cannot push a job over an age limit.
  void SetUp() override {
    MediaOutputRetentionTest::SetUp();
    now_ = QDateTime::currentDateTime();
  }

  // Turns an age into a time of last change: jobFor(1, ws, 3600) was last changed an hour before
  // the fixed time.
  MediaRetentionJob jobFor(qint64 id, const QString& ws, qint64 ageSeconds, bool active = false) {
    return {id, ws, now_.addSecs(-ageSeconds), active, std::nullopt};
  }

  // A sweeper over `jobs` that reports into `reports_`.
  std::unique_ptr<MediaOutputRetention> sweeper(QList<MediaRetentionJob> jobs, qint64 budget,
                                                std::function<bool(const MediaRetentionJob&)> eligible = {}) {
    return std::make_unique<MediaOutputRetention>(
        [jobs]() -> QCoro::Task<QList<MediaRetentionJob>> { co_return jobs; },
        [eligible](MediaRetentionJob job) -> QCoro::Task<bool> { co_return !eligible || eligible(job); }, budget,
        [this](const MediaRetentionReport& report) { reports_.append(report); }, [this] { return now_; });
  }

  QDateTime now_;
  // Holds what sweepers report through the callback, in order. Sweepers of the same test share it,
  // so it has to be cleared before a new count.
  QList<MediaRetentionReport> reports_;
};

TEST_F(MediaOutputSweepTest, ASweepFreesDeliveredAndIdleWorkspacesOldestFirstWithinTheBudget) {
  const QString delivered = prepare(QStringLiteral("delivered"), "delivered", {}, 1);
  const QString idle = prepare(QStringLiteral("idle"), "outputVerified", {}, 2);
  const QString older = prepare(QStringLiteral("older"), "outputVerified", {}, 3);
  const QString younger = prepare(QStringLiteral("younger"), "outputVerified", {}, 4);
  const QString leased = prepare(QStringLiteral("leased"), "outputVerified", {}, 5);
  const QString unsafe = prepare(QStringLiteral("unsafe"), "outputVerified", {}, 6);
  const QString active = prepare(QStringLiteral("active"), "outputVerified", {}, 7);
  // Makes this workspace refuse its cleanup, as the link test above shows, so the sweep has to
  // carry on past a failing job.
  ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(unsafe + QStringLiteral("/.media-output-1/link")).constData()), 0);

  // The idle one was last changed two days ago, as its folder's time says.
  const qint64 twoDaysAgo = now_.addSecs(-2 * 86'400).toSecsSinceEpoch();
  const timeval times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
  // Done after the workspace is complete, because each file created in the folder would set its
  // modification time back to the present.
  ASSERT_EQ(::utimes(QFile::encodeName(idle).constData(), times), 0);
  // The age is read back from the folder instead of being assumed, so job and folder agree
  // whatever precision the file system keeps.
  const qint64 idleAge = QFileInfo(idle).lastModified().secsTo(now_);

  // Held throughout the sweep, so the sweeper cannot lease this workspace and must count it as
  // unresolved.
  HeldLease held(leased, 5);
  ASSERT_TRUE(held.held());
  // The budget of 1600 bytes has room for one workspace of 1500 but not for two. After the first
  // pass idle, older and younger hold 4500; freeing idle leaves 3000, freeing older leaves 1500,
  // and younger may stay.
  auto retention = sweeper({jobFor(1, delivered, 3 * 3600), jobFor(2, idle, idleAge), jobFor(3, older, 2 * 3600),
                            jobFor(4, younger, 3600), jobFor(5, leased, 3600), jobFor(6, unsafe, 3600),
                            jobFor(7, active, 3600, true)},
                           kClipBytes + kOutBytes + 100);
  const MediaRetentionReport report = await(retention->run());

  // First pass: every scratch file, and the delivered workspace whole. Second pass: the idle one,
  // then the older young one while the total is over the budget.
  const qint64 freedWhole = kClipBytes + kOutBytes;
  // In numbers this is 1700 for the delivered workspace, 600 for three scratch files and 3000 for
  // two whole workspaces, 5300 in all.
  EXPECT_EQ(report.reclaimedBytes, (freedWhole + kScratchBytes) + 3 * kScratchBytes + 2 * freedWhole);
  EXPECT_EQ(report.retainedBytes, freedWhole);
  // The active job is not among them: it is passed over on purpose, while these two were tried and
  // could not be cleaned.
  EXPECT_EQ(report.unresolvedJobs, 2) << "the leased and the unsafe workspace";
  EXPECT_FALSE(report.complete);
  ASSERT_EQ(reports_.size(), 1);
  EXPECT_EQ(reports_.first(), report);

  EXPECT_TRUE(QFile::exists(pathOf(QStringLiteral("delivered-library/Final.mp4"))));
  EXPECT_FALSE(QFile::exists(idle + QStringLiteral("/clip.mp4")));
  EXPECT_FALSE(QFile::exists(older + QStringLiteral("/clip.mp4")));
  EXPECT_TRUE(QFile::exists(younger + QStringLiteral("/clip.mp4")));
  EXPECT_TRUE(QFile::exists(younger + QStringLiteral("/out.mp4")));
  // The scratch file is checked too, as it is the first thing a cleanup would take from a
  // workspace at this stage.
  for (const QString& untouched : {leased, unsafe, active}) {
    EXPECT_TRUE(QFile::exists(untouched + QStringLiteral("/clip.mp4")));
    EXPECT_TRUE(QFile::exists(untouched + QStringLiteral("/.media-output-1/pass.log")));
  }
}

TEST_F(MediaOutputSweepTest, DuplicatesIneligibleJobsAndDisposalLeaveTheSweepIncomplete) {
  const QString ws = prepare(QStringLiteral("one"), "outputVerified");
  const QString alias = pathOf(QStringLiteral("alias"));
  ASSERT_EQ(::symlink(QFile::encodeName(ws).constData(), QFile::encodeName(alias).constData()), 0);
  // Two jobs with the same id reach one folder by different paths. Its 200 scratch bytes are freed
  // and counted once, and the double entry makes the sweep incomplete.
  auto twice = sweeper({jobFor(7, ws, 60), jobFor(7, alias, 60)}, MediaOutputRetention::kDefaultRetainedBytesBudget);
  MediaRetentionReport report = await(twice->run());
  EXPECT_EQ(report.reclaimedBytes, kScratchBytes);
  EXPECT_FALSE(report.complete);

  auto refusing = sweeper({jobFor(7, ws, 2 * 86'400)}, MediaOutputRetention::kDefaultRetainedBytesBudget,
                          [](const MediaRetentionJob&) { return false; });
  report = await(refusing->run());
  // At two days the job is old enough to be freed, but the refusal keeps its files. A refused job
  // counts neither as retained nor as unresolved, and the sweep still reports itself complete.
  EXPECT_EQ(report, (MediaRetentionReport{0, 0, 0, true}));
  EXPECT_TRUE(QFile::exists(ws + QStringLiteral("/clip.mp4")));

  // The two sweeps above have reported into the same list, so it is emptied before the reports of
  // start are counted.
  reports_.clear();
  auto started = sweeper({jobFor(7, ws, 60)}, MediaOutputRetention::kDefaultRetainedBytesBudget);
  started->start();
  // A second start must not begin a second sweep. The 200 ms of waiting further down give one the
  // time to show up.
  started->start();
  // start returns before the sweep is done, so the event loop has to run until the report arrives.
  ASSERT_TRUE(app::testing::runUntil([this] { return !reports_.isEmpty(); }, std::chrono::seconds(30)));
  app::testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(reports_.size(), 1) << "one sweep at start, the next only after 900 s";
  started->dispose();
  // run may still be called after dispose and returns a report, but an incomplete one, and the
  // callback is not called again.
  report = await(started->run());
  EXPECT_FALSE(report.complete);
  EXPECT_EQ(reports_.size(), 1) << "a disposed sweeper reports nothing";
}

}  // namespace
}  // namespace app::media_output::checkpoint_testing
