// Retrying stored downloads over a real database file, Debian's yt-dlp and loopback servers: the
// budget and its back-off, stops during the back-off, the disk preflight of a full restart, the
// restart of a stalled download and the settlement of runs that end badly.
#include "features/downloads/data/download_repository_impl.h"

#include "bridge/native_calls.h"
#include "core/desktop/disk_space_service.h"
#include "core/errors/app_exception.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/data/services/remote_media_size.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/namespace_root_run.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::failureOf;
using testing::messageOf;


// The browser hand-off of a download: a fixed restore, or the refusal of an unreadable one.
class RetryTestRecipes final : public ports::BrowserRecipeRestorer {
public:
  // The call is recorded before the refusal is decided, so a refused restore shows up in asked and
  // fallbacks too. The throw happens inside a coroutine, so it is kept in the task and comes out
  // where the caller awaits it.
  QCoro::Task<BrowserRecipeRestore> restore(qint64 downloadId, std::optional<RetryDownloadPlan> plan, bool,
                                            bool fallback) override {
    asked.append(downloadId);
    fallbacks.append(fallback);
    if (!answer) throw core::AppException::download(QStringLiteral("The saved browser download recipe is invalid."));
    BrowserRecipeRestore restored = *answer;
    // Of the caller's plan only the socket timeout survives. Everything else, the source URL
    // included, comes from the prepared answer, so a run that fetches the override proves that the
    // restored plan was used.
    if (plan) restored.plan.socketTimeout = plan->socketTimeout;
    co_return restored;
  }
  // Empty means that the restore refuses. A test can empty it between two retries to switch the
  // same restorer from success to refusal.
  std::optional<BrowserRecipeRestore> answer;
  // Grows in step with fallbacks: entry i of both lists belongs to the same call.
  QList<qint64> asked;
  QList<bool> fallbacks;
};

// One admission gate, one loopback server and one yt-dlp engine serve a whole test, while the
// repository on top may be replaced by build(). A retry call reports only the start of a run, so a
// test that looks at the outcome first calls settle(), or pumps the event loop until the row shows
// it.
class DownloadRepositoryRetryTest : public testing::EngineDataTest {
protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be looked at here
    // before anything that needs the skipped setup is built.
    if (IsSkipped()) return;
    server_ = std::make_unique<testing::LoopbackHttpServer>();
    ASSERT_TRUE(server_->isRunning());
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    // The engine gets a plain pointer. The fixture's shared pointer keeps the gate alive, and
    // gate_ is declared before ytDlp_, so it is also destroyed after it.
    options.processGate = gate_.get();
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    // The tool path is asked for only once initialization has finished. A missing yt-dlp then
    // stops the setup here with a clear message instead of failing each test later in its own way.
    testing::awaitDone(ytDlp_->initialize());
    ASSERT_TRUE(ytDlp_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
    // Comes last, because the repository copies the engine pointer and the tests expect the save
    // folder to exist.
    build();
  }

  // Creates the repository, or replaces it when a test needs other dependencies. The adjustment
  // runs after the defaults are set, so it can override each of them, and calling build() without
  // one goes back to the defaults.
  void build(const std::function<void(DownloadRepositoryDependencies&)>& adjust = {}) {
    // The assignment below destroys the old repository, so the monitors of its runs are waited for
    // first.
    if (repository_) settle();
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
    deps.workAdmissionGate = gate_;
    // Waits that go through this hook finish at once. The back-off of a counted retry is not
    // shortened by it: the budget test still measures whole seconds.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    if (adjust) adjust(deps);
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  // Every run the retries started has ended and been settled.
  void settle() {
    // Pumps the event loop until no retry monitor is left, for at most 120 seconds. Being an
    // EXPECT, a timeout marks the test as failed but lets it go on, so the checks after it still
    // report the state of the row.
    EXPECT_TRUE(pumpUntilTrue([this] { return repository_->engineRuns().runningYtdlpRetryMonitorCount() == 0; }, 120s));
  }

  // Runs are interrupted first, so settling does not have to wait for slow transfers to finish.
  // The repository goes before the engine it uses, and the server stops when neither can send
  // requests any more. The null checks cover a SetUp that returned early.
  void TearDown() override {
    if (ytDlp_) testing::awaitDone(ytDlp_->interruptAll());
    if (repository_) settle();
    repository_.reset();
    ytDlp_.reset();
    if (server_) server_->stop();
    DownloadDataTest::TearDown();
  }

  // Inserts a row whose URL points at the loopback server and returns its id. The adjustment runs
  // after the default file name and save folder are set, so a test can replace either of them.
  qint64 row(DownloadStatus status, const QString& path, std::function<void(NewDownloadRow&)> adjust = {}) {
    return insertRow(status, server_->url(path), [&](NewDownloadRow& r) {
      r.filename = QStringLiteral("clip.mp4");
      r.savePath = saveFolder_;
      if (adjust) adjust(r);
    });
  }

  // With no retries inside yt-dlp itself, one failing request ends the run. What retry_count shows
  // then comes from the repository's own counting.
  static RetryDownloadPlan quickPlan() {
    RetryDownloadPlan plan;
    plan.socketTimeout = 5;
    plan.maxRetries = 0;
    return plan;
  }

  // The two flags say whether the call waits the back-off and whether it uses up one attempt of
  // the budget. The result tells only whether a run was started or skipped, or why it was refused;
  // how the transfer ended has to be read from the row after settle(). Rows of the native engine
  // pass no plan.
  core::Result<RetryStart> retry(qint64 id, bool backoff, bool consume, std::optional<RetryDownloadPlan> plan = quickPlan(),
                           RetryDownloadOptions options = {}) {
    return testing::awaitResult(repository_->retryDownload(id, backoff, consume, std::move(plan), options));
  }

  // Reads the database anew on each call, so it can serve as the condition of a pumping wait.
  QString status(qint64 id) { return column(id, QStringLiteral("status")); }

  // Shared by the engine and by each repository that build() creates, so raising the update flag
  // or counting leases here covers them together.
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::unique_ptr<DownloadRepositoryImpl> repository_;
  QString saveFolder_;
};

// The server answers 503 throughout, so each run fails and the row is ready for the next retry.
// Three counted attempts use up the budget, the fourth is refused, and a manual retry opens a new
// one.
TEST_F(DownloadRepositoryRetryTest, CountedRetriesBackOffUntilTheBudgetEndsAndAManualRetryStartsItOver) {
  const QString path = QStringLiteral("/busy.mp4");
  server_->setStatus(path, 503);
  const qint64 id = row(DownloadStatus::failed, path);

  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // The server's count grows over the whole test, so each round compares with its own starting
    // value.
    const int before = server_->requestCount(path);
    QElapsedTimer sinceCall;
    sinceCall.start();
    const core::Result<RetryStart> started = retry(id, true, true);
    ASSERT_TRUE(started.isSuccess()) << failureOf(started);
    EXPECT_EQ(started.dataOrThrow(), RetryStart::started);
    // The clock is read only after the first request has arrived. Back-off, jitter and the start
    // of yt-dlp all lie before that, which is why only a lower bound can be checked: 1000, 2000
    // and 4000 ms for attempts 0, 1 and 2.
    ASSERT_TRUE(pumpUntilTrue([&] { return server_->requestCount(path) > before; }, 60s));
    // 2^n seconds (n counted attempts before this one) and up to a second of jitter.
    EXPECT_GE(sinceCall.elapsed(), 1000 << attempt);
    // The failure has to be written before the next round, which retries a failed row and expects
    // the count this run left behind.
    settle();
    EXPECT_EQ(status(id), QStringLiteral("failed"));
    EXPECT_EQ(column(id, QStringLiteral("retry_count")).toInt(), attempt + 1);
    EXPECT_TRUE(column(id, QStringLiteral("error_message")).contains(QStringLiteral("503")))
        << column(id, QStringLiteral("error_message")).toStdString();
  }

  // Once the budget is spent the refusal repeats the stored error of the last run, so the reason
  // the download failed stays visible and is not replaced by a message about the budget.
  const QString previous = column(id, QStringLiteral("error_message"));
  const int requests = server_->requestCount(path);
  const core::Result<RetryStart> exhausted = retry(id, true, true);
  EXPECT_EQ(messageOf(exhausted), previous);
  EXPECT_EQ(status(id), QStringLiteral("failed"));
  EXPECT_EQ(column(id, QStringLiteral("error_message")), previous);
  EXPECT_EQ(server_->requestCount(path), requests) << "nothing ran";

  RetryDownloadOptions manual;
  manual.manualRetry = true;
  QElapsedTimer sinceManual;
  sinceManual.start();
  const core::Result<RetryStart> again = retry(id, true, true, quickPlan(), manual);
  ASSERT_TRUE(again.isSuccess()) << failureOf(again);
  // 1000 ms is the shortest back-off a counted retry can have, so returning sooner shows that none
  // was waited.
  EXPECT_LT(sinceManual.elapsed(), 1000) << "a manual retry waits no back-off";
  ASSERT_TRUE(pumpUntilTrue([&] { return server_->requestCount(path) > requests; }, 60s));
  settle();
  // The manual retry set the spent count of 3 back to zero and then counted itself, because it was
  // asked to consume an attempt. Without the reset the row would show 4.
  EXPECT_EQ(column(id, QStringLiteral("retry_count")).toInt(), 1);
}

// The retry is left running in the background while the row is stopped under it. It has to notice
// the change once its wait is over, and report skipped, not a start or an error.
TEST_F(DownloadRepositoryRetryTest, AStopDuringTheBackOffStartsNothing) {
  const QString path = QStringLiteral("/clip.mp4");
  server_->addBody(path, testing::noisyMp4Bytes(4096), "video/mp4");
  struct Case {
    const char* name;
    std::function<void(qint64)> stop;
    QString expected;  // "gone": the row was deleted
  };
  // Pausing and cancelling are written straight to the row, past the lifecycle service, so the
  // retry can learn of them only from the database. The deletion takes the ordinary path through
  // the lifecycle service.
  const Case cases[] = {
      {"paused",
       [this](qint64 id) { ASSERT_TRUE(testing::awaitTask(source_->updateDownloadStatus(id, DownloadStatus::paused)).isSuccess()); },
       QStringLiteral("paused")},
      {"cancelled",
       [this](qint64 id) { ASSERT_TRUE(testing::awaitTask(source_->updateDownloadStatus(id, DownloadStatus::cancelled)).isSuccess()); },
       QStringLiteral("cancelled")},
      {"deleted", [this](qint64 id) { ASSERT_TRUE(testing::awaitTask(repository_->lifecycle()->deleteDownload(id, true)).isSuccess()); },
       QStringLiteral("gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 id = row(DownloadStatus::waitingForNetwork, path);
    // One earlier attempt makes the back-off at least 2 seconds (1000 ms shifted left by 1), which
    // leaves room to stop the row 300 ms into it.
    exec(QStringLiteral("UPDATE downloads SET retry_count = 1 WHERE id = ?1"), database::sqlArgs(id));
    // Shared with the coroutine, so the place the result is written to still exists if a failed
    // assertion leaves the loop before the retry ends.
    auto result = std::make_shared<std::optional<core::Result<RetryStart>>>();
    // The lambda captures nothing and takes all it needs as parameters. Captures would live in the
    // temporary lambda object, which is gone after this statement, while parameters are copied
    // into the coroutine's frame. A QCoro task starts running at once, so it need not be awaited
    // here.
    [](DownloadRepositoryImpl* repository, qint64 downloadId, RetryDownloadPlan plan,
       std::shared_ptr<std::optional<core::Result<RetryStart>>> out) -> QCoro::Task<> {
      *out = co_await repository->retryDownload(downloadId, true, true, plan);
    }(repository_.get(), id, quickPlan(), result);
    // The condition is never true on purpose: this runs the event loop for 300 ms so that the
    // retry can get into its back-off.
    pumpUntilTrue([] { return false; }, 300ms);
    ASSERT_FALSE(result->has_value()) << "the back-off of 2 s is still running";
    c.stop(id);
    ASSERT_TRUE(pumpUntilTrue([&] { return result->has_value(); }, 30s));
    ASSERT_TRUE((*result)->isSuccess()) << failureOf(**result);
    // A skip counts as a success of the call, so the caller has to look at the value to tell it
    // from a real start.
    EXPECT_EQ((*result)->dataOrThrow(), RetryStart::skipped) << "a stopped retry is no start";
    if (c.expected == QLatin1String("gone")) {
      EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE id = ?1"), database::sqlArgs(id)), 0);
    } else {
      EXPECT_EQ(status(id), c.expected);
      // Still the 1 set above: an attempt stopped during its wait is not charged to the budget.
      EXPECT_EQ(column(id, QStringLiteral("retry_count")).toInt(), 1);
    }
    // Neither the engine nor the repository may hold on to the download after a skipped start.
    EXPECT_FALSE(ytDlp_->ownsDownloadWork(id));
    EXPECT_EQ(repository_->engineRuns().runningYtdlpRetryMonitorCount(), 0);
  }
  // The three cases share one path, so a single zero at the end covers them all.
  EXPECT_EQ(server_->requestCount(path), 0) << "no yt-dlp run started";
}

// Follows one download through a stop in mid-transfer, a resume and a second retry, and proves
// from the Range headers that the second run continues the partial file.
TEST_F(DownloadRepositoryRetryTest, AStalledDownloadRestartsWithoutLosingItsBytes) {
  const QString path = QStringLiteral("/big.mp4");
  const QByteArray body = testing::noisyMp4Bytes(1200 * 1024);
  server_->addBody(path, body, "video/mp4");
  const qint64 id = row(DownloadStatus::queued, path);
  RetryDownloadPlan slow = quickPlan();
  // About 1200 KiB at 100 KiB/s takes some twelve seconds, enough to stop the run after its first
  // 100 KiB and well before its end.
  slow.speedLimitBytes = 100 * 1024;
  ASSERT_TRUE(retry(id, false, false, slow).isSuccess());
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        const QString folder = column(id, QStringLiteral("temp_dir_path"));
        // A database NULL is read back by column() as the text null, so that value means that no
        // work folder has been recorded yet.
        return folder != QLatin1String("null") && engines::partialBytesInDirectory(folder) > 100 * 1024;
      },
      60s));

  EXPECT_TRUE(testing::awaitTask(repository_->canRestartStalledDownload(id)));
  const core::Result<void> stopped = testing::awaitResult(repository_->stopStalledDownloadForRestart(id));
  ASSERT_TRUE(stopped.isSuccess()) << failureOf(stopped);
  settle();
  EXPECT_EQ(status(id), QStringLiteral("paused"));
  const QString folder = column(id, QStringLiteral("temp_dir_path"));
  // Measured only after the run has settled, when the partial no longer grows. The check of the
  // Range header below needs the exact number.
  const qint64 kept = engines::partialBytesInDirectory(folder);
  EXPECT_GT(kept, 0) << folder.toStdString();
  EXPECT_FALSE(testing::awaitTask(repository_->canRestartStalledDownload(id))) << "a paused row is not running";

  // The stop ended the process, so resuming only puts the row back to queued and the next retry
  // starts a new run. A row paused with its process still there goes straight back to downloading,
  // as the monitor test shows.
  ASSERT_TRUE(testing::awaitResult(repository_->lifecycle()->resumeDownload(id)).isSuccess());
  EXPECT_EQ(status(id), QStringLiteral("queued"));
  // Splits the recorded requests: those below this index belong to the first run and must not
  // count as proof for the second.
  const int before = server_->requestCount(path);
  // This plan has no speed limit, so the rest of the file comes at full speed.
  ASSERT_TRUE(retry(id, false, false).isSuccess());
  settle();
  EXPECT_EQ(status(id), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();
  QFile saved(QDir(saveFolder_).filePath(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, over a megabyte each,
  // when they differ.
  EXPECT_TRUE(saved.readAll() == body) << "the file is not byte-identical";
  // The transfer goes on where the kept partial ends (the extractor's own look at the link first).
  const QList<testing::RecordedRequest> requests = server_->requestsFor(path);
  QList<QByteArray> ranges;
  for (qsizetype i = before; i < requests.size(); ++i) ranges << requests.at(i).header("Range");
  // With 204800 bytes kept, for example, one request has to start with bytes=204800-. One match is
  // enough, since other requests of the run may carry no Range or another one.
  EXPECT_TRUE(std::any_of(ranges.cbegin(), ranges.cend(), [kept](const QByteArray& range) {
    return range.startsWith("bytes=" + QByteArray::number(kept) + '-');
  })) << kept << " " << ranges.join(' ').toStdString();
  // An open range from zero would mean that the kept bytes were fetched again.
  EXPECT_FALSE(std::any_of(ranges.cbegin(), ranges.cend(), [](const QByteArray& range) {
    return range.startsWith("bytes=0-");
  })) << ranges.join(' ').toStdString();
}

// A retry's monitor follows its own process: a pause suspends it and the resume goes on with the
// same monitor; a retry right after a cancel is not touched by the cancelled run's monitor; and the
// quit stops the runs and waits for their monitors, after which nothing touches the database,
// which may then close under a repository that lives on.
TEST_F(DownloadRepositoryRetryTest, RetryMonitorsEndWithTheirRunAndNoneOutlivesTheDatabase) {
  const QString path = QStringLiteral("/monitored.mp4");
  server_->addBody(path, testing::noisyMp4Bytes(600 * 1024), "video/mp4");
  RetryDownloadPlan slow = quickPlan();
  // Some 600 KiB at 60 KiB/s last about ten seconds, so the pause, the resume and the cancel all
  // meet a transfer that is still going.
  slow.speedLimitBytes = 60 * 1024;
  // Both conditions are needed: the status alone can change before a byte has arrived, and the
  // tests below want a run that is really moving data.
  const auto transferring = [&](qint64 id) {
    return pumpUntilTrue(
        [&] { return status(id) == QLatin1String("downloading") && column(id, QStringLiteral("downloaded_bytes")).toLongLong() > 0; },
        60s);
  };
  const qint64 id = row(DownloadStatus::queued, path);
  ASSERT_TRUE(retry(id, false, false, slow).isSuccess());
  ASSERT_TRUE(transferring(id));
  EXPECT_EQ(repository_->engineRuns().runningYtdlpRetryMonitorCount(), 1);

  ASSERT_TRUE(testing::awaitResult(repository_->lifecycle()->pauseDownload(id)).isSuccess());
  EXPECT_EQ(status(id), QStringLiteral("paused"));
  ASSERT_TRUE(testing::awaitResult(repository_->lifecycle()->resumeDownload(id)).isSuccess());
  // The suspended process simply continues, so the row skips queued and no new retry is needed.
  EXPECT_EQ(status(id), QStringLiteral("downloading"));
  EXPECT_EQ(repository_->engineRuns().runningYtdlpRetryMonitorCount(), 1) << "the resume started a second monitor";

  const core::Result<void> cancelled = testing::awaitResult(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  EXPECT_EQ(status(id), QStringLiteral("cancelled"));
  // At once, while the cancelled run may still be settling; this one runs at full speed.
  RetryDownloadOptions manual;
  // The row is cancelled, and an automatic retry would skip it.
  manual.manualRetry = true;
  ASSERT_TRUE(retry(id, false, false, quickPlan(), manual).isSuccess());
  // Waits for the cancelled run's monitor as well as the new one. Had the old monitor written its
  // own end over the row, the status below would not be completed.
  settle();
  EXPECT_EQ(status(id), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();

  // A file name of its own, because the completed download above already delivered clip.mp4 into
  // the same folder.
  const qint64 closing = row(DownloadStatus::queued, path, [](NewDownloadRow& r) { r.filename = QStringLiteral("closing.mp4"); });
  ASSERT_TRUE(retry(closing, false, false, slow).isSuccess());
  ASSERT_TRUE(transferring(closing));
  // A run of the same engine that no retry started (a new download's) is not the retries' to stop.
  engines::YtDlpDownloadRequest other;
  // No row has this id and no retry monitor belongs to it, so the engine alone knows this run.
  other.downloadId = 9'999;
  other.url = server_->url(path);
  other.saveFolder = saveFolder_;
  other.outputTemplate = QStringLiteral("other.%(ext)s");
  other.speedLimitBytes = 60 * 1024;
  const std::shared_ptr<testing::RunEvents> otherRun = testing::collect(ytDlp_->downloadWithProgress(other));
  // The other run must be transferring before the monitors are stopped; otherwise its survival
  // would prove nothing.
  ASSERT_TRUE(pumpUntilTrue([&] { return otherRun->hasProgress(); }, 60s));
  testing::awaitTask(repository_->engineRuns().stopYtdlpRetryMonitors());
  EXPECT_EQ(repository_->engineRuns().runningYtdlpRetryMonitorCount(), 0);
  // Stopping the retry monitors goes by the runs the repository itself started and does not clear
  // the whole engine.
  EXPECT_TRUE(ytDlp_->ownsDownloadWork(other.downloadId)) << "the other download's run was stopped too";
  EXPECT_FALSE(otherRun->ended);
  // Now the engine is told to end everything, so the other run is over too before the database
  // closes.
  testing::awaitDone(ytDlp_->interruptAll());
  ASSERT_TRUE(pumpUntilTrue([&] { return otherRun->ended; }, 60s));
  close();
  // Keeps the event loop running with the database closed. Anything still left of a monitor would
  // have its chance to touch it now.
  testing::runFor(600ms);
  open();
  // Stopping for a quit writes no final status, so the row still reads as downloading.
  EXPECT_EQ(status(closing), QStringLiteral("downloading")) << "the row is left to the next start";
}

// The check and the stop have to agree for each row: whatever the check answers false for, the
// stop refuses with one fixed message and without changing the status.
TEST_F(DownloadRepositoryRetryTest, TheRestartCheckAnswersFalseForRowsItCannotRestart) {
  struct Case {
    const char* name;
    DownloadStatus status;
    QString method;
    std::optional<QString> plan;
  };
  RetryDownloadPlan live;
  live.isLiveStream = true;
  const Case cases[] = {
      {"paused", DownloadStatus::paused, QStringLiteral("ytdlp"), std::nullopt},
      {"native", DownloadStatus::downloading, QStringLiteral("native"), std::nullopt},
      {"subtitle", DownloadStatus::downloading, QStringLiteral("ytdlp_subtitle"), std::nullopt},
      {"one-shot", DownloadStatus::downloading, QStringLiteral("ytdlp_post_once"), std::nullopt},
      {"no process", DownloadStatus::downloading, QStringLiteral("ytdlp"), std::nullopt},
      {"live", DownloadStatus::downloading, QStringLiteral("ytdlp"), live.toJsonString()},
      {"unreadable gallery plan", DownloadStatus::downloading, QStringLiteral("gallerydl"), QStringLiteral("{\"kind\":1}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 id = row(c.status, QStringLiteral("/x.mp4"), [&](NewDownloadRow& r) {
      r.downloadMethod = c.method;
      r.executionPlanJson = c.plan;
    });
    EXPECT_FALSE(testing::awaitTask(repository_->canRestartStalledDownload(id)));
    EXPECT_EQ(messageOf(testing::awaitTask(repository_->stopStalledDownloadForRestart(id))),
              QStringLiteral("This download cannot be restarted without losing what it already downloaded."));
    EXPECT_EQ(status(id), QString(name(c.status)));
  }
  // An id without a row is answered with false and does not raise an error.
  EXPECT_FALSE(testing::awaitTask(repository_->canRestartStalledDownload(424242)));
}

// Claiming the row comes before the start of the engine, so a refused start has to undo the claim
// by failing the row. Otherwise it would look like a running download with nothing behind it.
TEST_F(DownloadRepositoryRetryTest, ARefusedNativeStartFailsTheRowInsteadOfLeavingItDownloading) {
  // No native engine: the start is refused after the retry claimed the row.
  const qint64 id = row(DownloadStatus::failed, QStringLiteral("/clip.mp4"),
                        [](NewDownloadRow& r) { r.downloadMethod = QStringLiteral("native"); });
  // The repository that SetUp builds has no native data source, which is what makes this start
  // fail.
  const core::Result<RetryStart> retried = retry(id, false, true, std::nullopt);
  EXPECT_TRUE(retried.isFailure());
  EXPECT_EQ(status(id), QStringLiteral("failed"));
  // Contains, not equals: the stored message may carry a code in front of the text, as in
  // unknown:Not enough disk space to retry this download.
  EXPECT_TRUE(column(id, QStringLiteral("error_message")).contains(messageOf(retried)))
      << column(id, QStringLiteral("error_message")).toStdString() << " / " << messageOf(retried).toStdString();
}

TEST_F(DownloadRepositoryRetryTest, AProcessGroupKilledFromOutsideEndsTheRowWithItsClassifiedCode) {
  const QString path = QStringLiteral("/killed.mp4");
  server_->addBody(path, testing::noisyMp4Bytes(2 * 1024 * 1024), "video/mp4");
  const qint64 id = row(DownloadStatus::queued, path);
  RetryDownloadPlan slow = quickPlan();
  // 2 MiB at 50 KiB/s need about 40 seconds, so the kill hits a transfer that is far from done.
  slow.speedLimitBytes = 50 * 1024;
  ASSERT_TRUE(retry(id, false, false, slow).isSuccess());
  // The served URL is particular to this download, so it picks out the processes of this run, and
  // at the end it shows that none is left.
  const QByteArray needle = server_->url(path).toUtf8();
  QList<qint64> pids;
  ASSERT_TRUE(pumpUntilTrue(
      [&] {
        pids = testing::processesWith(needle);
        const QString folder = column(id, QStringLiteral("temp_dir_path"));
        // Waits for bytes on disk as well as for the process, so the kill does not land in the
        // start-up of the tool.
        return !pids.isEmpty() && folder != QLatin1String("null") &&
               engines::partialBytesInDirectory(folder) > 0;
      },
      60s));
  // The tool's own group, as a user's kill of the tree would reach it.
  const pid_t group = ::getpgid(static_cast<pid_t>(pids.last()));
  // getpgid returns -1 on failure, and a group of zero would mean the caller's own group in
  // killpg.
  ASSERT_GT(group, 0);
  // If the tool shared the group of the test, the signal below would kill the test program itself.
  ASSERT_NE(group, ::getpgrp());
  ASSERT_EQ(::killpg(group, SIGKILL), 0);

  settle();
  const QString settled = status(id);
  // Either status is accepted. What matters is that the row is no longer shown as running and that
  // its message can be read back as an error code.
  EXPECT_TRUE(settled == QLatin1String("failed") || settled == QLatin1String("waitingForNetwork")) << settled.toStdString();
  EXPECT_TRUE(DownloadErrorCodeX::fromStoredMessage(column(id, QStringLiteral("error_message"))).has_value())
      << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_FALSE(ytDlp_->ownsDownloadWork(id));
  EXPECT_TRUE(testing::processesWith(needle).isEmpty());
}

// A restart from the beginning needs room for the whole file and is refused up front when the temp
// folder is too small, while the same row may go on from a partial file.
TEST_F(DownloadRepositoryRetryTest, AFullRestartThatCannotFitInTheTempFolderIsRefused) {
  const QString smallTemp = tempDir().filePath(QStringLiteral("small-temp"));
  QDir().mkpath(smallTemp);
  // The mount needs privileges the test may not have. The result is kept so that the probe below
  // can stand in for the small volume and the cleanup unmounts only what was mounted.
  const bool mounted = ::mount("tmpfs", QFile::encodeName(smallTemp).constData(), "tmpfs", 0, "size=1m") == 0;
  struct Unmount {
    bool active;
    QByteArray path;
    ~Unmount() {
      // A lazy unmount also works while something still uses the folder. That matters here, as the
      // repository lives on until TearDown, after this object is gone.
      if (active) ::umount2(path.constData(), MNT_DETACH);
    }
  } unmount{mounted, QFile::encodeName(smallTemp)};
  build([&](DownloadRepositoryDependencies& deps) {
    deps.systemTempFolder = smallTemp;
    deps.diskSpaceProbe = [mounted, smallTemp](QString path, qint64 bytes) -> QCoro::Task<std::optional<bool>> {
      // Where the test may not mount, the small folder answers as a 1 MiB volume would.
      if (!mounted && path == smallTemp) co_return bytes <= 1024 * 1024;
      // Everything else, the small folder included when it is really mounted, is measured on the
      // actual disk.
      co_return co_await desktop::DiskSpaceService::hasEnoughSpace(path, bytes);
    };
  });
  const qint64 id = row(DownloadStatus::failed, QStringLiteral("/gone.mp4"));
  // 2 MiB for the file against 1 MiB in the temp folder: the stored size alone is enough to
  // decide.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = ?1 WHERE id = ?2"), database::sqlArgs(qint64{2 * 1024 * 1024}, id));

  RetryDownloadOptions fromStart;
  fromStart.restartFromBeginning = true;
  const core::Result<RetryStart> refused = retry(id, false, true, quickPlan(), fromStart);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(messageOf(refused), QStringLiteral("Not enough disk space to retry this download"));
  // The message is meant for reading; the code in the data lets a caller recognise the full disk
  // without comparing text.
  const auto* error = dynamic_cast<const core::DownloadException*>(refused.exceptionOrNull().get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->data().asString() ? *error->data().asString() : QString(), QStringLiteral("insufficient_disk_space"));
  // The refusal also replaces the stored error, so the row tells why its latest retry did not
  // start.
  EXPECT_EQ(status(id), QStringLiteral("failed"));
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("unknown:Not enough disk space to retry this download"));

  // Bytes kept from the last run are reused, so the same retry without a restart goes ahead.
  const QString workspace = ytDlp_->workspace().durableWorkspaceFor(id);
  QDir().mkpath(workspace);
  // 1 KiB of a partial is enough: its presence in the recorded work folder makes this a
  // continuation and not a fresh start.
  QFile part(QDir(workspace).filePath(QStringLiteral("clip.mp4.part")));
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write(testing::noisyMp4Bytes(1024));
  part.close();
  exec(QStringLiteral("UPDATE downloads SET temp_dir_path = ?1 WHERE id = ?2"), database::sqlArgs(workspace, id));
  const core::Result<RetryStart> allowed = retry(id, false, true);
  // Only the start is checked. The server was given no body for this path, so how the run ends is
  // of no interest here.
  EXPECT_TRUE(allowed.isSuccess()) << failureOf(allowed);
  settle();
}

// A transfer of unknown size fills the small disk of its save folder and fails. Freeing space
// removes the work folder it filled, and nothing else: not the user's files beside it, not the
// target of a link inside it, not another download's folder. The row stays failed and retryable,
// and once the disk has room a retry downloads the file whole.
TEST_F(DownloadRepositoryRetryTest, AFullDiskFailureFreesItsOwnPartialsAndARetryStartsAfresh) {
  // Without root the test runs itself again in a namespace where it may mount. This process then
  // has nothing more to do: it reports a skip when that run was not possible, and returns
  // otherwise.
  if (::geteuid() != 0) {
    // Run again as the root of a mount namespace of its own, which may mount without privileges.
    if (const std::optional<std::string> why = testing::runTestAsNamespaceRoot(QProcessEnvironment::systemEnvironment()))
      GTEST_SKIP() << *why;
    return;
  }
  const QString volume = tempDir().filePath(QStringLiteral("small"));
  ASSERT_TRUE(QDir().mkpath(volume));
  const QByteArray volumePath = QFile::encodeName(volume);
  // 256 KiB against a file of about 1 MiB, so the disk is certain to fill in the middle of the
  // transfer.
  if (::mount("tmpfs", volumePath.constData(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{volumePath};
  // The save folder lies on the small volume, and the assertion on the work folder below confirms
  // that the partial is written there too.
  const QString folder = volume + QStringLiteral("/Videos");
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto writeFile = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  };
  const QString userFile = QDir(folder).filePath(QStringLiteral("holiday.mp4"));
  writeFile(userFile, QByteArray(4096, 'u'));

  const QByteArray media = testing::noisyMp4Bytes(1024 * 1024);
  ASSERT_FALSE(media.isEmpty());
  server_->addBody(QStringLiteral("/big.mp4"), media, "video/mp4");
  const qint64 id = row(DownloadStatus::failed, QStringLiteral("/big.mp4"), [&](NewDownloadRow& r) {
    r.savePath = folder;
    r.filename = QStringLiteral("big.mp4");
  });
  // The row never learnt its size, so nothing checks the disk before the transfer.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 0, downloaded_bytes = 0 WHERE id = ?1"), database::sqlArgs(id));
  // The call succeeds because the run starts. The full disk shows only later, as the end of that
  // run.
  const core::Result<RetryStart> first = retry(id, false, true);
  ASSERT_TRUE(first.isSuccess()) << failureOf(first);
  settle();
  // An ASSERT, as everything after it needs a row that failed with the full-disk code.
  ASSERT_EQ(status(id), QStringLiteral("failed"));
  const QString stored = column(id, QStringLiteral("error_message"));
  ASSERT_EQ(DownloadErrorCodeX::fromStoredMessage(stored), DownloadErrorCode::diskFull) << stored.toStdString();
  const QString workFolder = column(id, QStringLiteral("temp_dir_path"));
  ASSERT_FALSE(workFolder.isEmpty());
  // Guards the meaning of the test: a work folder on another volume would not have been filled by
  // the small one.
  ASSERT_TRUE(workFolder.startsWith(volume + QLatin1Char('/'))) << workFolder.toStdString();
  ASSERT_TRUE(QFileInfo(workFolder).isDir());

  // What lies beside it: another download's folder in the same hidden root, and a link inside
  // the work folder to the user's file.
  const QString otherWork = QDir(QFileInfo(workFolder).absolutePath()).filePath(QStringLiteral("%1_work").arg(id + 1));
  // A sibling of the work folder, named with the following id, that a removal reaching one level
  // too high would take along.
  ASSERT_TRUE(QDir().mkpath(otherWork));
  writeFile(QDir(otherWork).filePath(QStringLiteral("other.part")), QByteArray(100, 'o'));
  ASSERT_TRUE(QFile::link(userFile, QDir(workFolder).filePath(QStringLiteral("link.mp4"))));
  // Adds up the plain files only. The link is left out, so the 4096 bytes of the user's file must
  // not appear in the freed amount either.
  qint64 partial = 0;
  for (const QFileInfo& entry : QDir(workFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    partial += entry.size();
  }
  ASSERT_GT(partial, 0) << "the transfer left its partial in the work folder";

  const core::Result<qint64> freed = testing::awaitResult(repository_->freeDiskFullPartials(id));
  ASSERT_TRUE(freed.isSuccess()) << failureOf(freed);
  EXPECT_EQ(freed.dataOrThrow(), partial);
  EXPECT_FALSE(QFileInfo::exists(workFolder));
  // The link inside the work folder went with it, but the file it pointed to keeps its full size.
  EXPECT_EQ(QFileInfo(userFile).size(), 4096);
  EXPECT_TRUE(QFileInfo::exists(QDir(otherWork).filePath(QStringLiteral("other.part"))));
  EXPECT_EQ(status(id), QStringLiteral("failed"));
  // With status and message unchanged, the row still explains its failure and can still be
  // retried.
  EXPECT_EQ(column(id, QStringLiteral("error_message")), stored);
  // Asked in SQL, because column() would return a NULL as text and could not prove that the path
  // was really cleared.
  EXPECT_EQ(single(QStringLiteral("SELECT temp_dir_path IS NULL FROM downloads WHERE id = ?1"), database::sqlArgs(id))
                .toInteger(),
            1);
  // Nothing is left to free now.
  EXPECT_TRUE(testing::awaitResult(repository_->freeDiskFullPartials(id)).isFailure());

  // The user made room on the disk; the retry starts over and delivers the whole file.
  ASSERT_EQ(::mount("tmpfs", volumePath.constData(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  // The remount above enlarges the volume to 16 MiB and keeps its contents, so the user's file is
  // still there for the last check.
  const int asked = server_->requestCount(QStringLiteral("/big.mp4"));
  const core::Result<RetryStart> again = retry(id, false, true);
  ASSERT_TRUE(again.isSuccess()) << failureOf(again);
  settle();
  EXPECT_GT(server_->requestCount(QStringLiteral("/big.mp4")), asked);
  ASSERT_EQ(status(id), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();
  // The name is read back from the row and not assumed, as the row is what records where the file
  // was delivered.
  const QString delivered = QDir(folder).filePath(column(id, QStringLiteral("filename")));
  EXPECT_EQ(QFileInfo(delivered).size(), media.size()) << delivered.toStdString();
  EXPECT_EQ(QFileInfo(userFile).size(), 4096);
}

// Only a full-disk failure gives anything up, and only the download's own work folders: a stored
// path that names another folder is kept, with the user's files in it.
TEST_F(DownloadRepositoryRetryTest, FreeingSpaceTakesOnlyTheDownloadsOwnWorkFolders) {
  const QString userFile = QDir(saveFolder_).filePath(QStringLiteral("mine.mp4"));
  {
    QFile file(userFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(64, 'm'));
  }
  const QString diskFull = DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::diskFull, "No space left on device");
  const QString timeout = DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::networkTimeout, "timed out");
  struct Case {
    const char* what;
    DownloadStatus status;
    QString error;
    // Relative to the test folder; "<own>" is the download's own work folder.
    QString storedPath;
    // Whether the call is expected to succeed. Even with a foreign stored path it does, since the
    // download's own work folder is there to be freed.
    bool freed;
  };
  const Case cases[] = {
      {"its own work folder", DownloadStatus::failed, diskFull, QStringLiteral("<own>"), true},
      {"another failure", DownloadStatus::failed, timeout, QStringLiteral("<own>"), false},
      {"not failed", DownloadStatus::paused, diskFull, QStringLiteral("<own>"), false},
      {"the save folder itself", DownloadStatus::failed, diskFull, QStringLiteral("save"), true},
      {"a climb out of the root", DownloadStatus::failed, diskFull, QStringLiteral("<own>/../../save"), true},
      {"a link to the save folder", DownloadStatus::failed, diskFull, QStringLiteral("<link>"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qint64 id = row(c.status, QStringLiteral("/gone.mp4"));
    // The durable folder follows from the download's id alone, so it is found whatever path the
    // row stores.
    const QString own = ytDlp_->workspace().durableWorkspaceFor(id);
    ASSERT_TRUE(QDir().mkpath(own));
    {
      QFile part(QDir(own).filePath(QStringLiteral("clip.mp4.part")));
      ASSERT_TRUE(part.open(QIODevice::WriteOnly));
      part.write(QByteArray(300, 'p'));
    }
    QString stored = tempDir().filePath(c.storedPath);
    // The placeholder is five characters long; cutting it off turns <own>/../../save into the real
    // folder followed by /../../save.
    if (c.storedPath.startsWith(QLatin1String("<own>"))) stored = own + c.storedPath.mid(5);
    if (c.storedPath == QLatin1String("<link>")) {
      // Named as the download's next work folder would be, but a link out of the root.
      stored = QFileInfo(own).absolutePath() + QStringLiteral("/%1_linked").arg(id);
      // The link's name fits the download, so a check by name would let it pass. Only resolving it
      // shows that it leads to the user's folder.
      ASSERT_TRUE(QFile::link(saveFolder_, stored));
    }
    exec(QStringLiteral("UPDATE downloads SET error_message = ?1, temp_dir_path = ?2 WHERE id = ?3"),
         database::sqlArgs(c.error, stored, id));
    const core::Result<qint64> freed = testing::awaitResult(repository_->freeDiskFullPartials(id));
    ASSERT_EQ(freed.isSuccess(), c.freed) << failureOf(freed);
    // The engine's durable folder of the download goes; nothing the stored path names otherwise.
    if (c.freed) EXPECT_EQ(freed.dataOrThrow(), 300);
    // Gone exactly when the call succeeded: a refused call must leave the 300 bytes where they
    // are.
    EXPECT_EQ(QFileInfo::exists(own), !c.freed);
    EXPECT_EQ(column(id, QStringLiteral("status")), name(c.status));
    // Checked in each round, because all cases share this save folder and three of them point the
    // stored path at it.
    EXPECT_EQ(QFileInfo(userFile).size(), 64);
    EXPECT_TRUE(QFileInfo(saveFolder_).isDir());
  }
}

// A row that never learnt its size (a direct file, a playlist) asks the server before a full
// restart, as the first start does, and a file that cannot fit is refused before any transfer.
TEST_F(DownloadRepositoryRetryTest, AFullRestartOfARowWithoutASizeAsksTheServerFirst) {
  const QString smallTemp = tempDir().filePath(QStringLiteral("small-temp"));
  QDir().mkpath(smallTemp);
  build([&](DownloadRepositoryDependencies& deps) {
    deps.systemTempFolder = smallTemp;
    // The small folder answers as a 1 MiB volume would.
    deps.diskSpaceProbe = [smallTemp](QString path, qint64 bytes) -> QCoro::Task<std::optional<bool>> {
      if (path == smallTemp) co_return bytes <= 1024 * 1024;
      co_return co_await desktop::DiskSpaceService::hasEnoughSpace(path, bytes);
    };
    // The real size probe is used, with a limit of five seconds, so the question actually reaches
    // the loopback server and can be counted there.
    deps.remoteMediaBytes = [](QString url, RemoteMediaSize::RequestContext context) {
      return RemoteMediaSize::probe(std::move(url), std::nullopt, std::chrono::seconds(5), std::move(context));
    };
  });
  // 2 MiB, twice what the probe above admits for the temp folder.
  server_->addBody(QStringLiteral("/big.mp4"), QByteArray(2 * 1024 * 1024, 'b'), "video/mp4");
  const qint64 id = row(DownloadStatus::failed, QStringLiteral("/big.mp4"));
  // Zero stands for a size that was never learnt, which is what makes the repository ask for it.
  exec(QStringLiteral("UPDATE downloads SET total_bytes = 0, downloaded_bytes = 0 WHERE id = ?1"), database::sqlArgs(id));
  const int before = server_->requestCount(QStringLiteral("/big.mp4"));

  RetryDownloadOptions fromStart;
  fromStart.restartFromBeginning = true;
  const core::Result<RetryStart> refused = retry(id, false, true, quickPlan(), fromStart);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(messageOf(refused), QStringLiteral("Not enough disk space to retry this download"));
  // Exactly one more request: a second would mean that yt-dlp had started or that the size was
  // asked for twice.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/big.mp4")), before + 1) << "one question for the size, no transfer";
  EXPECT_EQ(status(id), QStringLiteral("failed"));
}

// Goes through the answers a retry can give before any engine is started, and checks on the gate
// that none of them leaves a lease behind.
TEST_F(DownloadRepositoryRetryTest, RefusalsBeforeTheDispatchLeaveTheRowAsItWas) {
  server_->addBody(QStringLiteral("/clip.mp4"), testing::noisyMp4Bytes(4096), "video/mp4");
  const qint64 cancelled = row(DownloadStatus::cancelled, QStringLiteral("/clip.mp4"));
  const core::Result<RetryStart> skipped = retry(cancelled, false, true);
  ASSERT_TRUE(skipped.isSuccess()) << failureOf(skipped);
  EXPECT_EQ(skipped.dataOrThrow(), RetryStart::skipped);
  EXPECT_EQ(status(cancelled), QStringLiteral("cancelled")) << "an automatic retry leaves a cancelled row alone";

  const qint64 completed = row(DownloadStatus::completed, QStringLiteral("/clip.mp4"));
  EXPECT_EQ(messageOf(retry(completed, false, true)), QStringLiteral("This download is already complete."));
  const qint64 oneShot = row(DownloadStatus::failed, QStringLiteral("/clip.mp4"),
                             [](NewDownloadRow& r) { r.downloadMethod = QStringLiteral("ytdlp_post_once"); });
  EXPECT_EQ(messageOf(retry(oneShot, false, true)), QStringLiteral("A one-shot browser POST cannot be retried."));
  EXPECT_EQ(messageOf(retry(987654, false, true)), QStringLiteral("Download not found"));
  const qint64 gallery = row(DownloadStatus::failed, QStringLiteral("/clip.mp4"),
                             [](NewDownloadRow& r) { r.downloadMethod = QStringLiteral("gallerydl"); });
  // A gallery download can be repeated only from its stored plan, and this row has none.
  EXPECT_TRUE(messageOf(retry(gallery, false, true)).contains(QStringLiteral("no saved retry data")));
  EXPECT_EQ(status(gallery), QStringLiteral("failed"));

  gate_->setUpdateRequired(true);
  const qint64 held = row(DownloadStatus::failed, QStringLiteral("/clip.mp4"));
  const core::Result<RetryStart> refused = retry(held, false, true);
  // Being held for an update is recognised by the type of the failure, so callers can tell it from
  // a failed download.
  EXPECT_TRUE(core::isHeldForUpdate(refused.exceptionOrNull()));
  EXPECT_EQ(status(held), QStringLiteral("failed"));
  // The retry was to consume an attempt, yet the count stays at 0: the gate is asked before
  // anything is charged.
  EXPECT_EQ(column(held, QStringLiteral("retry_count")).toInt(), 0);
  // Has to be opened again, or the manual retry at the end would be held back as well.
  gate_->setUpdateRequired(false);
  EXPECT_EQ(gate_->runningWorkCount(), 0) << "every lease went back";

  // The same cancelled row retried by the user runs.
  RetryDownloadOptions manual;
  manual.manualRetry = true;
  const core::Result<RetryStart> ran = retry(cancelled, false, true, quickPlan(), manual);
  ASSERT_TRUE(ran.isSuccess()) << failureOf(ran);
  EXPECT_EQ(ran.dataOrThrow(), RetryStart::started);
  settle();
  EXPECT_EQ(status(cancelled), QStringLiteral("completed")) << column(cancelled, QStringLiteral("error_message")).toStdString();
}

// Follows a row that the daemon owns through its failure and its retry, then covers two owned rows
// the repository has to refuse: one in the vault, and one for which no daemon service is
// available.
TEST_F(DownloadRepositoryRetryTest, RowsTheDaemonOwnsAreRetriedByTheDaemon) {
  const core::Result<void> daemonUp = testing::awaitTask(bridge::downloadManagerInit(10));
  // The daemon belongs to the whole process, so an earlier test may have started it already. That
  // answer is accepted as success.
  ASSERT_TRUE(daemonUp.isSuccess() || failureOf(daemonUp).find("already initialized") != std::string::npos)
      << failureOf(daemonUp);
  auto native = std::make_shared<engines::DownloadNativeDataSource>();
  auto daemon = std::make_shared<DaemonDownloadOwnershipService>(
      *db_, *native, DaemonDownloadOwnershipService::Timings{200ms, 10s, 100ms});
  build([&](DownloadRepositoryDependencies& deps) {
    deps.nativeDataSource = native;
    deps.daemonOwnership = daemon;
    deps.daemonDirectEngineEnabled = true;
  });
  // The daemon's job fails first: only a failed job is retried by it.
  const QString path = QStringLiteral("/owned.bin");
  server_->setStatus(path, 404);
  const qint64 id = row(DownloadStatus::queued, path, [](NewDownloadRow& r) { r.downloadMethod = QStringLiteral("native"); });
  ASSERT_TRUE(testing::awaitTask(repository_->startDownload(id)).isSuccess());
  // Without this the failure and the retry below could have gone through the direct native engine
  // and would say nothing about the daemon.
  ASSERT_TRUE(testing::awaitTask(repository_->isDaemonOwned(id)).dataOrThrow());
  ASSERT_TRUE(pumpUntilTrue([&] { return status(id) == QLatin1String("failed"); }, 30s)) << status(id).toStdString();
  server_->setStatus(path, 503);

  const core::Result<RetryStart> retried = retry(id, false, true, std::nullopt);
  ASSERT_TRUE(retried.isSuccess()) << failureOf(retried);
  // Read right after the call returned: the retry hands the row back to the daemon as queued, with
  // the attempt already counted.
  EXPECT_EQ(status(id), QStringLiteral("queued"));
  EXPECT_EQ(column(id, QStringLiteral("retry_count")).toInt(), 1);

  // A vault download never goes through the daemon, and without the service nothing is sent.
  const qint64 inbox = row(DownloadStatus::failed, QStringLiteral("/inbox.bin"), [&](NewDownloadRow& r) {
    r.downloadMethod = QStringLiteral("native");
    r.savePath = tempDir().filePath(QStringLiteral("vault/inbox/x"));
  });
  // Gives the row an ownership record without starting a job, which is enough to send its retry
  // down the daemon's path.
  ASSERT_TRUE(testing::awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-create-inbox"), inbox)).isSuccess());
  EXPECT_EQ(messageOf(retry(inbox, false, true, std::nullopt)), QStringLiteral("Vault downloads cannot be retried by the daemon."));
  // Ends the daemon's job before the next line drops the repository that follows it.
  ASSERT_TRUE(testing::awaitTask(repository_->lifecycle()->cancelDownload(id)).isSuccess());
  // Back to the defaults, which include no daemon service.
  build();
  const qint64 orphan = row(DownloadStatus::failed, QStringLiteral("/orphan.bin"),
                            [](NewDownloadRow& r) { r.downloadMethod = QStringLiteral("native"); });
  ASSERT_TRUE(testing::awaitTask(source_->links().prepareDaemonOwnership(QStringLiteral("vrx-create-orphan"), orphan)).isSuccess());
  EXPECT_EQ(messageOf(retry(orphan, false, true, std::nullopt)), QStringLiteral("ZU Davodizu Ravariv service is unavailable"));
  // The refusal changes nothing, so the row can be retried once the service is there again.
  EXPECT_EQ(status(orphan), QStringLiteral("failed"));
  EXPECT_EQ(status(inbox), QStringLiteral("failed"));
  // The service is passed as a parameter, which the coroutine's frame keeps alive across the wait.
  // Awaiting the disposal here ends its work before TearDown takes the database away.
  testing::awaitTask([](std::shared_ptr<DaemonDownloadOwnershipService> service) -> QCoro::Task<bool> {
    co_await service->dispose();
    co_return true;
  }(daemon));
}

TEST_F(DownloadRepositoryRetryTest, ABrowserHandOffIsRestoredBeforeTheRunAndAnUnreadableOneRefusesIt) {
  const QString page = QStringLiteral("/page-retry.mp4");
  server_->addBody(page, testing::noisyMp4Bytes(8192), "video/mp4");
  auto recipes = std::make_shared<RetryTestRecipes>();
  BrowserRecipeRestore restored;
  restored.plan = quickPlan();
  // The row's own link is /stale.mp4, so the two request counts below show which of the two
  // addresses the run used.
  restored.plan.sourceUrlOverride = server_->url(page);
  recipes->answer = restored;
  build([&](DownloadRepositoryDependencies& deps) { deps.browserRecipeRestorer = recipes; });
  const QString intent = QStringLiteral("intent_0123456789abcdef01234567");
  const qint64 id = row(DownloadStatus::failed, QStringLiteral("/stale.mp4"),
                        [&](NewDownloadRow& r) { r.browserIntentId = intent; });
  RetryDownloadOptions fallback;
  fallback.browserRecipeFallback = true;
  ASSERT_TRUE(retry(id, false, true, quickPlan(), fallback).isSuccess());
  settle();
  EXPECT_EQ(status(id), QStringLiteral("completed")) << column(id, QStringLiteral("error_message")).toStdString();
  EXPECT_GT(server_->requestCount(page), 0) << "the run fetched the page the recipe names";
  EXPECT_EQ(server_->requestCount(QStringLiteral("/stale.mp4")), 0);
  EXPECT_EQ(recipes->asked, QList<qint64>{id});
  // The caller's choice of the fallback reaches the restorer unchanged.
  EXPECT_EQ(recipes->fallbacks, QList<bool>{true});

  // From here on the restorer refuses, while the repository and the rest of the setup stay the
  // same.
  recipes->answer.reset();
  const qint64 broken = row(DownloadStatus::failed, QStringLiteral("/stale.mp4"), [](NewDownloadRow& r) {
    r.browserIntentId = QStringLiteral("intent_fedcba9876543210fedcba98");
  });
  EXPECT_EQ(messageOf(retry(broken, false, true)), QStringLiteral("The saved browser download recipe is invalid."));
  EXPECT_EQ(status(broken), QStringLiteral("failed"));
  // The recipe is restored before the attempt is counted, so an unreadable one costs nothing from
  // the budget.
  EXPECT_EQ(column(broken, QStringLiteral("retry_count")).toInt(), 0);
}

}  // namespace
}  // namespace app::downloads
