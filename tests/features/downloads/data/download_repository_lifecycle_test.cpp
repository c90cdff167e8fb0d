// Pause, resume, cancel, completion, failure and deletion over a real database file, Debian's
// yt-dlp and the native transfer engine against loopback servers.
#include "features/downloads/data/download_repository_impl.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "core/errors/app_exception.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStorageInfo>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using database::sqlArgs;
using testing::awaitTask;
using testing::failureOf;
using testing::messageOf;

// The reachability probe's time limit in these tests: short, so the slow-probe case ends soon.
constexpr auto kProbeLimit = 800ms;

// Admits everything; the ids in `bound` hold a vault reservation; the inbox is ".../vault/inbox/...".
class TestVault final : public ports::VaultDirectDownloadAdmission {
public:
  // Both admission checks succeed whatever they are given, so no vault rule stands between a test
  // and the step it looks at.
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
    co_return core::Result<void>::success();
  }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64 id) override {
    // A test puts a row's id into `bound` to send its delete through the vault release; all other
    // rows count as unbound.
    co_return core::Result<bool>::success(bound.contains(id));
  }
  bool looksLikeInboxPath(const QString& path) const override {
    // The match is a plain substring without regard to case, so ".../vault/inbox/r1" and
    // ".../Vault/Inbox/r1" both count. The failure table uses such a path to get its error text
    // hidden.
    return path.contains(QStringLiteral("/vault/inbox"), Qt::CaseInsensitive);
  }
  QSet<qint64> bound;
};

// Request contexts held in memory. A removal is noted in `removed` even for an id that was not in
// `stored`, so a test can check that a cancel asked for the clean-up without storing a context
// first.
class TestRequestVault final : public ports::BrowserDirectRequestVault {
public:
  QCoro::Task<std::optional<ports::DirectRequestContext>> read(qint64 id, QString) override {
    // An id that is not stored gives an empty optional rather than a default context; the second
    // argument plays no part.
    co_return stored.contains(id) ? std::optional(stored.value(id)) : std::nullopt;
  }
  QCoro::Task<> remove(qint64 id) override {
    removed.insert(id);
    stored.remove(id);
    co_return;
  }
  QHash<qint64, ports::DirectRequestContext> stored;
  QSet<qint64> removed;
};

// Keeps the intent ids it was asked to remove, so a test can see that ending a download also
// cleared the browser session tied to it.
class TestCookieVault final : public ports::BrowserSessionCookieVault {
public:
  QCoro::Task<> remove(QString intentId) override {
    removed.insert(intentId);
    co_return;
  }
  QSet<QString> removed;
};

// Answers after `delay`; the answer may act on the row first.
class TestReachability final : public ports::NetworkReachabilityService {
public:
  QCoro::Task<bool> isInternetReachable() override {
    // The timer lives in the coroutine's frame and so outlasts the suspension. It is started
    // before the await, and even a delay of 0 goes through the event loop, so the caller is
    // suspended as it would be by a real probe.
    QTimer wait;
    wait.start(delay);
    co_await qCoro(wait).waitForTimeout();
    // Runs while the caller still waits for the answer, which gives a test a fixed point at which
    // to change the row in the middle of a probe.
    if (duringProbe) co_await duringProbe();
    // Counted after the delay and the hook, so an unchanged count means that no probe has finished
    // yet, even if one was started.
    ++answered;
    co_return reachable;
  }
  bool reachable = false;
  std::chrono::milliseconds delay{0};
  std::function<QCoro::Task<>()> duringProbe;
  int answered = 0;
};

// Joins a real repository to the test database, a real yt-dlp data source and the native data
// source; the vaults and the reachability probe are doubles. A test inserts a row, calls the
// lifecycle on it and reads the row back. The dependencies are handed over in build(), so a test
// that replaces `gate_` or `reachability_` must call build() again.
class DownloadRepositoryLifecycleTest : public testing::EngineDataTest {
protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    // A skip in the base class only returns from the base's SetUp(), so without this check the
    // set-up would go on with tools that may be missing.
    if (IsSkipped()) return;
    // A failure whose text holds "already initialized" counts as a start, because several tests
    // can run in one process and only the first has to start the manager.
    const core::Result<void> started = awaitTask(bridge::downloadManagerInit(10));
    ASSERT_TRUE(started.isSuccess() || failureOf(started).find("already initialized") != std::string::npos)
        << failureOf(started);
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    // The server hands out files from the clip folder, which is why the clips must have been
    // checked first.
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    ASSERT_TRUE(server_->isRunning());

    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    // The engine works in a folder beside the save folder, not inside it, so a listing of the save
    // folder shows output files and no checkpoints.
    options.workspaceRoot = tempDir().filePath(QStringLiteral("engine"));
    ytDlp_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    testing::awaitDone(ytDlp_->initialize());
    saveFolder_ = tempDir().filePath(QStringLiteral("save"));
    QDir().mkpath(saveFolder_);
    // Comes last, since the repository takes the data sources as they are at this moment.
    build();
  }

  // Creates the repository from the current fields and replaces the one before it. The rows stay
  // in the database, so a rebuilt repository goes on with rows inserted earlier in the same test.
  void build() {
    DownloadRepositoryDependencies deps;
    deps.localDataSource = source_;
    deps.ytDlpDataSource = ytDlp_;
    deps.nativeDataSource = native_;
    deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
    deps.vaultAdmission = vault_;
    deps.directRequestVault = requests_;
    deps.cookieVault = cookies_;
    // Null unless the test has set a probe. An offline failure then counts as offline without
    // being asked about, as the "offline, no probe" case shows.
    deps.networkReachability = reachability_;
    deps.reachabilityProbeLimit = kProbeLimit;
    deps.workAdmissionGate = gate_;
    // Stands in for the vault release. The answer is read on each call, so a test can switch
    // `releaseAnswer_` between two deletes without a rebuild.
    deps.releaseVaultAfterFinalStop = [this](qint64 id) -> QCoro::Task<bool> {
      released_.insert(id);
      co_return releaseAnswer_;
    };
    // Returns at once, so retries follow each other without the real waiting time.
    deps.transientRetryWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
    repository_ = std::make_unique<DownloadRepositoryImpl>(std::move(deps));
  }

  // The order goes from user to used: the repository first, then the yt-dlp runs it could control,
  // then the server those runs download from, and the database fixture at the end. The null checks
  // cover a set-up that stopped early.
  void TearDown() override {
    repository_.reset();
    if (ytDlp_) testing::awaitDone(ytDlp_->interruptAll());
    ytDlp_.reset();
    if (server_) server_->stop();
    DownloadDataTest::TearDown();
  }

  // Inserts a row that saves into the test's save folder. `adjust` runs after the defaults are
  // set, so it can override them, as the tests with an odd save path do.
  qint64 row(DownloadStatus status, const QString& method, const QString& url = QStringLiteral("https://example.test/v"),
             std::function<void(NewDownloadRow&)> adjust = {}) {
    return insertRow(status, url, [&](NewDownloadRow& r) {
      r.downloadMethod = method;
      r.savePath = saveFolder_;
      if (adjust) adjust(r);
    });
  }

  // Gives the status as the text stored in the database, which is why the tests compare it with
  // strings and not with the enum.
  QString status(qint64 id) { return column(id, QStringLiteral("status")); }

  // Blocks until the lifecycle coroutine has ended and hands its result on, failures included, so
  // the caller decides which outcome is expected.
  template <typename T>
  core::Result<T> run(QCoro::Task<core::Result<T>> task) {
    return testing::awaitResult(std::move(task));
  }


  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::shared_ptr<engines::YtDlpDataSource> ytDlp_;
  std::shared_ptr<engines::DownloadNativeDataSource> native_ = std::make_shared<engines::DownloadNativeDataSource>();
  std::shared_ptr<TestVault> vault_ = std::make_shared<TestVault>();
  std::shared_ptr<TestRequestVault> requests_ = std::make_shared<TestRequestVault>();
  std::shared_ptr<TestCookieVault> cookies_ = std::make_shared<TestCookieVault>();
  std::shared_ptr<TestReachability> reachability_;
  // Null by default, which leaves the repository without admission control; the update tests
  // create a gate and rebuild.
  std::shared_ptr<core::ProcessWorkAdmissionGate> gate_;
  // A yt-dlp download of `url` into the save folder, slow enough to be paused midway.
  engines::YtDlpDownloadRequest slowRequest(qint64 id, const QString& url) const {
    engines::YtDlpDownloadRequest request;
    request.url = url;
    // Ties the engine run to the row. pauseByDownloadId() and resumeByDownloadId() look the
    // process up by this number, so it must equal the row's id.
    request.downloadId = id;
    request.saveFolder = saveFolder_;
    request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
    request.socketTimeout = 5;
    request.maxRetries = 0;
    // At 20000 bytes a second the 10000 bytes the tests wait for pass after about half a second,
    // which leaves the rest of the clip to be paused and cancelled in.
    request.speedLimitBytes = 20000;
    return request;
  }

  QSet<qint64> released_;
  // What the vault release answers; false makes the delete of a bound row stop with its row kept.
  bool releaseAnswer_ = true;
  std::unique_ptr<DownloadRepositoryImpl> repository_;
  QString saveFolder_;
};

// The run is started on the data source and not through the repository, so the lifecycle has to
// find the process by the row's id alone. Each step is checked twice, once in the row and once in
// the engine, because a row can change without the process following.
TEST_F(DownloadRepositoryLifecycleTest, PausesResumesAndCancelsARealYtDlpRun) {
  const QString url = server_->url(QStringLiteral("/clip.mp4?lifecycle"));
  const qint64 id = row(DownloadStatus::downloading, QStringLiteral("ytdlp"), url);
  const engines::YtDlpDownloadRequest request = slowRequest(id, url);
  QString workspace;
  // The engine names its workspace through this callback. Storing it in temp_dir_path lets the row
  // lead to the folder that the cancel has to remove.
  auto events = testing::collect(ytDlp_->downloadWithProgress(request, [&](const QString& folder) {
    workspace = folder;
    (void)awaitTask(source_->fields().updateTempDirPath(id, folder));
  }));
  // The second condition ends the wait early if the run stops by itself; the next assertion then
  // tells the two cases apart.
  ASSERT_TRUE(testing::runUntil([&] { return events->highestDownloaded() > 10000 || events->ended; }, 30s));
  ASSERT_FALSE(events->ended) << "finished before it could be paused";

  const core::Result<void> paused = run(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  EXPECT_EQ(status(id), QStringLiteral("paused"));
  // A second suspend answers false, which shows that the pause reached the process and did not
  // just rewrite the row.
  EXPECT_FALSE(testing::awaitResult(ytDlp_->pauseByDownloadId(id))) << "the process group is already suspended";

  const core::Result<void> resumed = run(repository_->lifecycle()->resumeDownload(id));
  ASSERT_TRUE(resumed.isSuccess()) << failureOf(resumed);
  EXPECT_EQ(status(id), QStringLiteral("downloading"));
  // True means that there was a running process to suspend. This check really stops it, so the
  // next line has to let it run on before the cancel.
  EXPECT_TRUE(testing::awaitResult(ytDlp_->pauseByDownloadId(id))) << "the run goes on after the resume";
  EXPECT_TRUE(testing::awaitResult(ytDlp_->resumeByDownloadId(id)));

  const core::Result<void> cancelled = run(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  EXPECT_EQ(status(id), QStringLiteral("cancelled"));
  // The last event travels through the event loop, so it can arrive after cancelDownload() has
  // returned; hence a wait and not a direct check.
  EXPECT_TRUE(testing::runUntil([&] { return events->ended; }, 10s));
  EXPECT_NE(events->lastAs<engines::YtDlpDownloadCancelled>(), nullptr);
  EXPECT_FALSE(workspace.isEmpty());
  // The folder name was captured from the callback, because by now the row no longer holds it.
  EXPECT_FALSE(QFileInfo::exists(workspace)) << "the checkpoint outlived the cancel";
  // column() gives a database NULL as the text "null".
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  EXPECT_TRUE(QDir(saveFolder_).entryList(QDir::Files).isEmpty());
  // No request context was stored for this row, so this shows that the cancel asks for the removal
  // without first finding out whether there is one.
  EXPECT_TRUE(requests_->removed.contains(id));

  // Cancelling again repeats the engine clean-up and succeeds.
  EXPECT_TRUE(run(repository_->lifecycle()->cancelDownload(id)).isSuccess());
  EXPECT_EQ(status(id), QStringLiteral("cancelled"));
}

// Covers a pause that loses against a change of status. The row may refuse the pause, but the
// process must not stay suspended, or the download would hang with a status that promises
// progress.
TEST_F(DownloadRepositoryLifecycleTest, APauseRefusedAfterTheProcessStoppedLetsTheProcessRunOn) {
  const QString url = server_->url(QStringLiteral("/clip.mp4?refused-pause"));
  const qint64 id = row(DownloadStatus::downloading, QStringLiteral("ytdlp"), url);
  const engines::YtDlpDownloadRequest request = slowRequest(id, url);
  auto events = testing::collect(ytDlp_->downloadWithProgress(request, [&](const QString& folder) {
    (void)awaitTask(source_->fields().updateTempDirPath(id, folder));
  }));
  ASSERT_TRUE(testing::runUntil([&] { return events->highestDownloaded() > 10000 || events->ended; }, 30s));
  ASSERT_FALSE(events->ended) << "finished before it could be paused";

  // The row moved on to merging while the pause stopped the process: the pause is refused.
  exec(QStringLiteral("UPDATE downloads SET status = 'merging' WHERE id = ?1"), sqlArgs(id));
  // The engine run is still alive and only the row says merging, so the refusal comes from the
  // status and not from a missing process.
  EXPECT_EQ(messageOf(run(repository_->lifecycle()->pauseDownload(id))), QStringLiteral("This download can no longer be paused."));
  EXPECT_EQ(status(id), QStringLiteral("merging"));
  // Read after the refused pause has returned, so any growth beyond this value must come from a
  // process that is running now.
  const qint64 before = events->highestDownloaded();
  EXPECT_TRUE(testing::runUntil([&] { return events->highestDownloaded() > before || events->ended; }, 20s))
      << "the process group stayed stopped";
  // The check works by suspending the process: true means it was not suspended before. The
  // following resume takes that back.
  EXPECT_TRUE(testing::awaitResult(ytDlp_->pauseByDownloadId(id))) << "the process group was left suspended";
  EXPECT_TRUE(testing::awaitResult(ytDlp_->resumeByDownloadId(id)));

  // Brings the row in line with the engine, which is still downloading, so that the cancel can end
  // both.
  exec(QStringLiteral("UPDATE downloads SET status = 'downloading' WHERE id = ?1"), sqlArgs(id));
  ASSERT_TRUE(run(repository_->lifecycle()->cancelDownload(id)).isSuccess());
  EXPECT_TRUE(testing::runUntil([&] { return events->ended; }, 10s));
}

// The same path as the yt-dlp test, but here the repository starts the transfer itself and follows
// it with a monitor that writes its progress to the row.
TEST_F(DownloadRepositoryLifecycleTest, PausesResumesAndCancelsARealNativeTransfer) {
  const QByteArray body(1024 * 1024, 'n');
  server_->addBody(QStringLiteral("/direct.bin"), body);
  testing::HttpBehavior held;
  held.body = body;
  // The first answer stalls for 20 s once 200000 of the 1048576 bytes are out, so the transfer is
  // still open when the pause comes.
  held.stall = testing::HttpStall{200000, 20s};
  server_->queueBehavior(QStringLiteral("/direct.bin"), held);
  const QString url = server_->url(QStringLiteral("/direct.bin"));
  const qint64 id = row(DownloadStatus::queued, QStringLiteral("native"), url,
                        [](NewDownloadRow& r) { r.filename = QStringLiteral("direct.bin"); });
  // Resuming a queued native row starts it.
  const core::Result<void> started = run(repository_->lifecycle()->resumeDownload(id));
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  // The native id is derived from the URL and the file name. The test can work it out because it
  // uses the same two values as the row.
  const QString transferId = engines::DownloadNativeDataSource::generateNativeId(url, QStringLiteral("direct.bin"));
  // The body is 1024 * 1024 = 1048576 bytes, so this text in total_bytes shows that the monitor
  // has passed on the size. Leaving "downloading" ends the wait early, and the next check then
  // reports it.
  ASSERT_TRUE(testing::runUntil(
      [&] { return column(id, QStringLiteral("total_bytes")) == QLatin1String("1048576") || status(id) != "downloading"; },
      20s));
  EXPECT_EQ(status(id), QStringLiteral("downloading"));

  const core::Result<void> paused = run(repository_->lifecycle()->pauseDownload(id));
  ASSERT_TRUE(paused.isSuccess()) << failureOf(paused);
  EXPECT_EQ(status(id), QStringLiteral("paused"));
  // The native side can report the pause a little later than the row does, so its state is polled.
  EXPECT_TRUE(testing::runUntil(
      [&] { return awaitTask(native_->getProgress(transferId)).dataOrThrow().status == QLatin1String("paused"); }, 10s));

  const core::Result<void> resumed = run(repository_->lifecycle()->resumeDownload(id));
  ASSERT_TRUE(resumed.isSuccess()) << failureOf(resumed);
  EXPECT_EQ(status(id), QStringLiteral("downloading"));

  const core::Result<void> cancelled = run(repository_->lifecycle()->cancelDownload(id));
  ASSERT_TRUE(cancelled.isSuccess()) << failureOf(cancelled);
  EXPECT_EQ(status(id), QStringLiteral("cancelled"));
  EXPECT_FALSE(QFileInfo::exists(QDir(saveFolder_).filePath(QStringLiteral("direct.bin"))));
  // A monitor still running would go on using the repository and the database that the tear-down
  // is about to take away.
  ASSERT_TRUE(testing::runUntil([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, 20s));
}

// Each transfer has a monitor of its own: a pause, a cancel or a new start stops the old one at
// once, the count says how many still run, and once it reads 0 nothing touches the database, so
// the database may close under a repository that lives on.
TEST_F(DownloadRepositoryLifecycleTest, NativeMonitorsEndWithTheirTransferAndNoneOutlivesTheDatabase) {
  // Sent in pieces of 16 KiB with 60 ms between them, the 1 MiB body takes 64 pieces or about 3.8
  // s, long enough to pause or cancel it on the way.
  testing::HttpBehavior slow;
  slow.body = QByteArray(1024 * 1024, 'm');
  slow.contentType = "application/octet-stream";
  slow.throttleBytes = 16 * 1024;
  slow.throttlePause = 60ms;
  server_->setBehavior(QStringLiteral("/monitored.bin"), slow);
  server_->setBehavior(QStringLiteral("/closing.bin"), slow);
  const qint64 id = row(DownloadStatus::queued, QStringLiteral("native"), server_->url(QStringLiteral("/monitored.bin")),
                        [](NewDownloadRow& r) { r.filename = QStringLiteral("monitored.bin"); });
  // A byte count other than "0" proves that a monitor has polled the transfer and written to the
  // row, which the status alone would not show.
  const auto downloadingWithBytes = [&](qint64 which) {
    return testing::runUntil(
        [&] { return status(which) == "downloading" && column(which, QStringLiteral("downloaded_bytes")) != "0"; }, 20s);
  };
  ASSERT_TRUE(run(repository_->lifecycle()->resumeDownload(id)).isSuccess());
  ASSERT_TRUE(downloadingWithBytes(id));
  EXPECT_EQ(repository_->engineRuns().runningNativeMonitorCount(), 1);

  ASSERT_TRUE(run(repository_->lifecycle()->pauseDownload(id)).isSuccess());
  // Checked without a wait: the monitor must have ended by the time pauseDownload() returns, not
  // at its next poll.
  EXPECT_EQ(repository_->engineRuns().runningNativeMonitorCount(), 0) << "a paused transfer is still polled";
  ASSERT_TRUE(run(repository_->lifecycle()->resumeDownload(id)).isSuccess());
  EXPECT_EQ(status(id), QStringLiteral("downloading"));
  // Exactly 1: a resume that left the old monitor in place would show 2.
  EXPECT_EQ(repository_->engineRuns().runningNativeMonitorCount(), 1);
  ASSERT_TRUE(downloadingWithBytes(id));

  ASSERT_TRUE(run(repository_->lifecycle()->cancelDownload(id)).isSuccess());
  EXPECT_EQ(repository_->engineRuns().runningNativeMonitorCount(), 0) << "the cancelled transfer is still polled";
  // Started again at once, while a monitor of the cancelled transfer would still wait for its
  // next poll; then the transfer finishes quickly.
  ASSERT_TRUE(awaitTask(source_->transitionDownloadStatusIfCurrent({DownloadStatus::cancelled}, id, DownloadStatus::queued))
                  .dataOrThrow());
  // 256 KiB without a throttle, so the second start ends soon after it begins.
  server_->setBehavior(QStringLiteral("/monitored.bin"),
                       testing::HttpBehavior{QByteArray(256 * 1024, 'f'), "application/octet-stream"});
  // URL and file name are unchanged, so the new transfer gets the same native id as the cancelled
  // one. A leftover monitor would therefore read the new transfer's progress as its own.
  ASSERT_TRUE(run(repository_->lifecycle()->resumeDownload(id)).isSuccess());
  EXPECT_EQ(repository_->engineRuns().runningNativeMonitorCount(), 1);
  ASSERT_TRUE(testing::runUntil([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, 20s));
  // Read as soon as the count reaches 0, so the final status has to be in the database before a
  // monitor stops being counted.
  EXPECT_EQ(status(id), QStringLiteral("completed"));

  // A transfer still running when the database closes: its monitor is stopped first.
  const qint64 closing = row(DownloadStatus::queued, QStringLiteral("native"), server_->url(QStringLiteral("/closing.bin")),
                             [](NewDownloadRow& r) { r.filename = QStringLiteral("closing.bin"); });
  ASSERT_TRUE(run(repository_->lifecycle()->resumeDownload(closing)).isSuccess());
  ASSERT_TRUE(downloadingWithBytes(closing));
  // Ends the monitors only. The native transfer itself goes on, and its row keeps the status it
  // had.
  testing::awaitDone(repository_->engineRuns().stopNativeMonitors());
  EXPECT_EQ(repository_->engineRuns().runningNativeMonitorCount(), 0);

  // The repository lives on while the database goes: any monitor left would poll into it.
  close();
  // Runs the event loop while the database is closed, to give a forgotten monitor time to poll and
  // show itself.
  testing::runFor(1200ms);
  open();
  EXPECT_EQ(status(id), QStringLiteral("completed"));
  // Still "downloading", because nobody was left to write the end of the transfer into the row.
  EXPECT_EQ(status(closing), QStringLiteral("downloading"));
  // The transfer outlived its monitor, so it is cancelled here directly by its native id, before
  // the server goes away.
  const core::Result<void> stopped = awaitTask(native_->cancelDownload(engines::DownloadNativeDataSource::generateNativeId(
      server_->url(QStringLiteral("/closing.bin")), QStringLiteral("closing.bin"))));
  EXPECT_TRUE(stopped.isSuccess()) << failureOf(stopped);
}

TEST_F(DownloadRepositoryLifecycleTest, AFailedNativeRestartIsReportedAndNeverLeftDownloading) {
  // The native core never knew this transfer, and the save folder cannot be created.
  QFile blocker(tempDir().filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const qint64 id = row(DownloadStatus::paused, QStringLiteral("native"), server_->url(QStringLiteral("/x.bin")),
                        [&](NewDownloadRow& r) { r.savePath = blocker.fileName() + QStringLiteral("/sub"); });
  const core::Result<void> resumed = run(repository_->lifecycle()->resumeDownload(id));
  EXPECT_TRUE(resumed.isFailure());
  EXPECT_NE(status(id), QStringLiteral("downloading"));
  // The failure must show in the row as well as in the result: a row left at "downloading" would
  // promise a transfer that no engine is running.
  EXPECT_EQ(status(id), QStringLiteral("failed"));
}

// Runs pauses against rows that have no engine work behind them. A refusal must give its own
// message and leave the status alone, while a success may change it.
TEST_F(DownloadRepositoryLifecycleTest, PauseRefusalsLeaveTheRowAsItWas) {
  struct Case {
    const char* label;
    DownloadStatus status;
    QString method;
    QString message;  // empty: success
    QString after;
  };
  // The completed row counts as a success, since the download simply finished before the pause.
  // The last two yt-dlp kinds differ: a plain download without a process is refused, while a
  // subtitle download is paused in its row alone.
  const std::vector<Case> cases{
      {"completed first", DownloadStatus::completed, QStringLiteral("ytdlp"), {}, QStringLiteral("completed")},
      {"no yt-dlp process", DownloadStatus::downloading, QStringLiteral("ytdlp"),
       QStringLiteral("The active yt-dlp process could not be found."), QStringLiteral("downloading")},
      {"queued subtitle", DownloadStatus::queued, QStringLiteral("ytdlp_subtitle"),
       QStringLiteral("This download can no longer be paused."), QStringLiteral("queued")},
      {"one-shot POST", DownloadStatus::downloading, QStringLiteral("native_post_once"),
       QStringLiteral("A one-shot browser POST cannot be paused or resumed."), QStringLiteral("downloading")},
      {"subtitle downloading", DownloadStatus::downloading, QStringLiteral("ytdlp_subtitle"), {},
       QStringLiteral("paused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qint64 id = row(c.status, c.method);
    const core::Result<void> paused = run(repository_->lifecycle()->pauseDownload(id));
    // messageOf() gives an empty text for a success, so this one comparison covers both kinds of
    // case.
    EXPECT_EQ(messageOf(paused), c.message);
    EXPECT_EQ(status(id), c.after);
  }
  // No row has this id. A pause reports that as a failure, whereas cancelDownload() succeeds for
  // the same id.
  EXPECT_EQ(messageOf(run(repository_->lifecycle()->pauseDownload(987654))), QStringLiteral("Download not found"));
}

TEST_F(DownloadRepositoryLifecycleTest, ResumeWithoutAProcessRequeuesWithAFreshBudget) {
  const qint64 gone = row(DownloadStatus::paused, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/g"),
                          [](NewDownloadRow& r) { r.errorMessage = QStringLiteral("networkTimeout:slow"); });
  // Five used retries and an old error text give the resume something to clear, so the checks
  // below cannot pass on default values.
  exec(QStringLiteral("UPDATE downloads SET retry_count = 5 WHERE id = ?1"), sqlArgs(gone));
  // No suspended process belongs to this row, so there is nothing to wake. The row goes back to
  // the queue as if new: retry_count from 5 to 0, error_message to NULL.
  ASSERT_TRUE(run(repository_->lifecycle()->resumeDownload(gone)).isSuccess());
  EXPECT_EQ(status(gone), QStringLiteral("queued"));
  EXPECT_EQ(column(gone, QStringLiteral("retry_count")), QStringLiteral("0"));
  EXPECT_EQ(column(gone, QStringLiteral("error_message")), QStringLiteral("null"));

  // One-shot POSTs are never replayed by a resume.
  const qint64 post = row(DownloadStatus::paused, QStringLiteral("native_post_once"));
  EXPECT_EQ(messageOf(run(repository_->lifecycle()->resumeDownload(post))),
            QStringLiteral("A one-shot browser POST cannot be paused or resumed."));
  EXPECT_EQ(status(post), QStringLiteral("paused"));
  // Queued rather than paused, and meant for the other engine: the refusal follows from the
  // one-shot method and not from the status.
  const qint64 ytPost = row(DownloadStatus::queued, QStringLiteral("ytdlp_post_once"));
  EXPECT_EQ(messageOf(run(repository_->lifecycle()->resumeDownload(ytPost))),
            QStringLiteral("A one-shot browser POST cannot be paused or resumed."));

  // While an update is required, no resume is admitted.
  gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  gate_->setUpdateRequired(true);
  // The repository built in SetUp() has no gate, so it must be replaced before the update flag can
  // have an effect.
  build();
  const core::Result<void> held = run(repository_->lifecycle()->resumeDownload(gone));
  ASSERT_TRUE(held.isFailure());
  // A held resume is recognised by its kind of exception, so callers can tell "wait for the
  // update" from a download that went wrong.
  EXPECT_TRUE(core::isHeldForUpdate(held.exceptionOrNull()));
}

// A resume counts as running work while it lasts, and running work keeps an update from being
// installed. A lease lost on one of the failure paths would block updates for as long as the
// process lives.
TEST_F(DownloadRepositoryLifecycleTest, AResumeGivesItsWorkLeaseBackWhateverItsOutcome) {
  gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  build();
  // Four ways for a resume to end. The last one fails because Linux lets nobody create a folder
  // directly under /proc, so the native restart has nowhere to save.
  const struct {
    const char* label;
    qint64 id;
    bool succeeds;
  } cases[] = {
      {"re-queued", row(DownloadStatus::paused, QStringLiteral("ytdlp")), true},
      {"refused one-shot", row(DownloadStatus::paused, QStringLiteral("native_post_once")), false},
      {"missing row", 987654, false},
      {"native restart that fails", row(DownloadStatus::paused, QStringLiteral("native"), QStringLiteral("https://example.test/n"),
                                        [](NewDownloadRow& r) { r.savePath = QStringLiteral("/proc/not-a-folder"); }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run(repository_->lifecycle()->resumeDownload(c.id)).isSuccess(), c.succeeds);
    EXPECT_EQ(gate_->runningWorkCount(), 0);
    // Taking the install lease checks the same thing from the updater's side, beyond the counter.
    // It is released at once, or the next case would meet an install in progress.
    const core::ProcessAdmissionLeasePtr install = gate_->tryAcquireInstall();
    EXPECT_TRUE(install) << "an update install can start after the resume";
    if (install) install->release();
  }
}

// During a required update a recovery may restart the downloads it was given and no others. The
// right to do so needs three things together: a listed id, the scope object and a recovery that is
// still running.
TEST_F(DownloadRepositoryLifecycleTest, ARecoveryAdmitsItsOwnDownloadsWhileAnUpdateIsRequired) {
  gate_ = std::make_shared<core::ProcessWorkAdmissionGate>();
  gate_->setUpdateRequired(true);
  build();
  server_->addBody(QStringLiteral("/recovered.bin"), QByteArray(4096, 'r'));
  // Paused, and unknown to the native core: the resume restarts it through the start path.
  const qint64 recovered = row(DownloadStatus::paused, QStringLiteral("native"),
                               server_->url(QStringLiteral("/recovered.bin")),
                               [](NewDownloadRow& r) { r.filename = QStringLiteral("recovered.bin"); });
  // Listed in the recovery together with `recovered`; the two rows after it are not, and each is
  // used to try a different way in.
  const qint64 requeued = row(DownloadStatus::paused, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/r"));
  const qint64 outside = row(DownloadStatus::paused, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/o"));
  const qint64 queuedNative = row(DownloadStatus::queued, QStringLiteral("native"), QStringLiteral("https://example.test/s"));

  // Holds a copy of the scope beyond the callback, so it can be tried again after the recovery has
  // ended.
  core::ProcessRecoveryScope kept;
  const core::Result<void> done = testing::awaitResult(gate_->recoverDownloads<void>(
      {recovered, requeued}, [&](core::ProcessRecoveryScope scope) -> QCoro::Task<core::Result<void>> {
        kept = scope;
        const core::Result<void> restarted = co_await repository_->lifecycle()->resumeDownload(recovered, scope);
        // EXPECT and not ASSERT, because a failing ASSERT uses a plain return, which a coroutine
        // may not contain.
        EXPECT_TRUE(restarted.isSuccess()) << failureOf(restarted);
        const core::Result<void> back = co_await repository_->lifecycle()->resumeDownload(requeued, scope);
        EXPECT_TRUE(back.isSuccess()) << failureOf(back);
        EXPECT_TRUE(core::isHeldForUpdate((co_await repository_->lifecycle()->resumeDownload(outside, scope)).exceptionOrNull()))
            << "an id outside the recovery is held";
        // This is a listed id, tried while the recovery is running, so the missing scope is the
        // one reason for the hold.
        EXPECT_TRUE(core::isHeldForUpdate((co_await repository_->lifecycle()->resumeDownload(requeued)).exceptionOrNull()))
            << "a resume without the scope is not part of the recovery";
        // startDownload() keeps to the same rule as a resume: having the scope does not help an id
        // that was not listed.
        EXPECT_TRUE(core::isHeldForUpdate((co_await repository_->startDownload(queuedNative, {}, scope)).exceptionOrNull()));
        co_return core::Result<void>::success();
      }));
  ASSERT_TRUE(done.isSuccess());
  // The transfer may still be running when the recovery is over. Work admitted by the scope is
  // allowed to finish; only new work is refused.
  EXPECT_TRUE(testing::runUntil([&] { return status(recovered) == QLatin1String("completed"); }, 20s)) << status(recovered).toStdString();
  EXPECT_EQ(status(requeued), QStringLiteral("queued"));
  EXPECT_EQ(status(outside), QStringLiteral("paused"));
  EXPECT_EQ(status(queuedNative), QStringLiteral("queued"));
  EXPECT_TRUE(core::isHeldForUpdate(run(repository_->lifecycle()->resumeDownload(requeued, kept)).exceptionOrNull()))
      << "the scope admits nothing once the recovery ended";
  // Waits for the transfer's monitor before the count of running work is read, so a transfer still
  // closing down is not taken for a lost lease.
  ASSERT_TRUE(testing::runUntil([&] { return repository_->engineRuns().runningNativeMonitorCount() == 0; }, 20s));
  EXPECT_EQ(gate_->runningWorkCount(), 0);
}

TEST_F(DownloadRepositoryLifecycleTest, CancelOnlyMovesCancellableRows) {
  // Both are final states. A cancel must not rewrite how the download ended, so the status has to
  // read the same afterwards.
  for (DownloadStatus done : {DownloadStatus::failed, DownloadStatus::completed}) {
    const qint64 id = row(done, QStringLiteral("ytdlp"));
    EXPECT_EQ(messageOf(run(repository_->lifecycle()->cancelDownload(id))), QStringLiteral("This download can no longer be cancelled."));
    EXPECT_EQ(status(id), name(done));
  }
  // An unknown id counts as a success: there is nothing left to stop.
  EXPECT_TRUE(run(repository_->lifecycle()->cancelDownload(987654)).isSuccess());
  const qint64 queued = row(DownloadStatus::queued, QStringLiteral("native"), QStringLiteral("https://example.test/q"),
                            [](NewDownloadRow& r) { r.browserIntentId = QStringLiteral("intent-1"); });
  ASSERT_TRUE(run(repository_->lifecycle()->cancelDownload(queued)).isSuccess());
  EXPECT_EQ(status(queued), QStringLiteral("cancelled"));
  // The row carries the intent id, which the cancel uses to drop the browser cookies kept for it.
  EXPECT_TRUE(cookies_->removed.contains(QStringLiteral("intent-1")));
}

// A failed download waits for the network only if its code names a network problem and the probe,
// where there is one, does not find the network up. The stored text has the form code, colon,
// message, such as "networkTimeout:timed out".
TEST_F(DownloadRepositoryLifecycleTest, FailuresWaitForTheNetworkOnlyWhenItIsDown) {
  struct Case {
    const char* label;
    bool withProbe;
    bool reachable;
    QString message;
    // Empty means that the code has to be read from the front of the message:
    // "networkOffline:lost" keeps its code and is stored unchanged, without a second prefix.
    std::optional<DownloadErrorCode> code;
    QString savePath;  // empty: the test's save folder
    QString status;
    QString stored;
  };
  // Contains "/vault/inbox", which is what TestVault looks for. The message for this row holds a
  // file name, and the stored text must not.
  const QString inbox = tempDir().filePath(QStringLiteral("vault/inbox/r1"));
  const std::vector<Case> cases{
      {"offline, no probe", false, false, QStringLiteral("no route"), DownloadErrorCode::networkOffline, {},
       QStringLiteral("waitingForNetwork"), QStringLiteral("networkOffline:no route")},
      {"stored text keeps its code", false, false, QStringLiteral("networkOffline:lost"), std::nullopt, {},
       QStringLiteral("waitingForNetwork"), QStringLiteral("networkOffline:lost")},
      {"timeout, network down", true, false, QStringLiteral("timed out"), DownloadErrorCode::networkTimeout, {},
       QStringLiteral("waitingForNetwork"), QStringLiteral("networkTimeout:timed out")},
      {"timeout, network up", true, true, QStringLiteral("timed out"), DownloadErrorCode::networkTimeout, {},
       QStringLiteral("failed"), QStringLiteral("networkTimeout:timed out")},
      // A full disk names the volume of the save folder.
      {"not a network failure", true, false, QStringLiteral("disk"), DownloadErrorCode::diskFull, {},
       QStringLiteral("failed"),
       QStringLiteral("diskFull:") + withDiskFullVolume(QStringLiteral("disk"), QStorageInfo(tempDir().path()).rootPath())},
      {"vault target hides the detail", false, false, QStringLiteral("/secret/name.mp4 failed"),
       DownloadErrorCode::unknown, inbox, QStringLiteral("failed"), QStringLiteral("unknown:vault_download_failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case without a probe, so that one made for an earlier row does not answer for
    // this one.
    reachability_.reset();
    if (c.withProbe) {
      reachability_ = std::make_shared<TestReachability>();
      reachability_->reachable = c.reachable;
    }
    build();
    const qint64 id = row(DownloadStatus::downloading, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/f"),
                          [&](NewDownloadRow& r) {
                            if (!c.savePath.isEmpty()) r.savePath = c.savePath;
                          });
    // Succeeds for rows that end up waiting as well as for those that fail: the result says that
    // the failure was recorded, not which status it led to.
    ASSERT_TRUE(run(repository_->lifecycle()->failDownload(id, c.message, c.code)).isSuccess());
    EXPECT_EQ(status(id), c.status);
    EXPECT_EQ(column(id, QStringLiteral("error_message")), c.stored);
  }
}

TEST_F(DownloadRepositoryLifecycleTest, APauseDuringTheNetworkProbeWinsAndASilentProbeCountsAsReachable) {
  // Set before build(), so the repository shares this object. Later changes to its fields take
  // effect without another rebuild.
  reachability_ = std::make_shared<TestReachability>();
  build();
  const qint64 id = row(DownloadStatus::downloading, QStringLiteral("native"));
  // Pauses the row after failDownload() has begun but before it knows the answer. The failure may
  // then be written only if the row has not moved on meanwhile.
  reachability_->duringProbe = [this, id]() -> QCoro::Task<> {
    (void)co_await source_->updateDownloadStatus(id, DownloadStatus::paused);
  };
  ASSERT_TRUE(run(repository_->lifecycle()->failDownload(id, QStringLiteral("offline"), DownloadErrorCode::networkOffline)).isSuccess());
  EXPECT_EQ(status(id), QStringLiteral("paused"));
  // The failure is dropped as a whole: an error text on a paused row would show a problem that the
  // user's pause has overtaken.
  EXPECT_EQ(column(id, QStringLiteral("error_message")), QStringLiteral("null"));

  // A probe that answers "unreachable" well after the limit is not waited for.
  reachability_->duringProbe = nullptr;
  // 800 ms + 700 ms = 1500 ms, well past the limit, so the repository must decide before the probe
  // answers.
  reachability_->delay = kProbeLimit + 700ms;
  const int answeredBefore = reachability_->answered;
  const qint64 silent = row(DownloadStatus::downloading, QStringLiteral("native"));
  ASSERT_TRUE(run(repository_->lifecycle()->failDownload(silent, QStringLiteral("slow"), DownloadErrorCode::networkTimeout)).isSuccess());
  // The probe would answer "unreachable", which would give "waitingForNetwork". "failed" therefore
  // shows that running out of time counted as reachable.
  EXPECT_EQ(status(silent), QStringLiteral("failed"));
  // Still the old count, so failDownload() returned without waiting for the late answer.
  EXPECT_EQ(reachability_->answered, answeredBefore);
  // Lets the abandoned probe run to its end, since its coroutine still uses the probe object and
  // the event loop.
  ASSERT_TRUE(testing::runUntil([&] { return reachability_->answered > answeredBefore; }, 5s));
}

// An engine can report completion after the user has cancelled. The row then stays cancelled and
// the new file is removed, but only if it is newer than the download and lies inside the save
// folder.
TEST_F(DownloadRepositoryLifecycleTest, ACompletionAfterCancelRemovesOnlyTheNewOutput) {
  const qint64 id = row(DownloadStatus::downloading, QStringLiteral("ytdlp"));
  ASSERT_TRUE(run(repository_->lifecycle()->cancelDownload(id)).isSuccess());
  const QString late = QDir(saveFolder_).filePath(QStringLiteral("late.mp4"));
  QFile file(late);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("late");
  file.close();
  // The file was written after the row was created, so it passes for this download's own output
  // and may be removed.
  ASSERT_TRUE(run(repository_->lifecycle()->completeDownload(id, 4, 4, QStringLiteral("late.mp4"))).isSuccess());
  EXPECT_EQ(status(id), QStringLiteral("cancelled"));
  EXPECT_FALSE(QFileInfo::exists(late));

  // A file older than the download is never touched; neither is anything outside the save folder.
  const qint64 old = row(DownloadStatus::downloading, QStringLiteral("ytdlp"));
  ASSERT_TRUE(run(repository_->lifecycle()->cancelDownload(old)).isSuccess());
  const QString before = QDir(saveFolder_).filePath(QStringLiteral("before.mp4"));
  QFile earlier(before);
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  earlier.write("old");
  // The buffered bytes must reach the file before its time is set back. Otherwise close() would
  // write them afterwards and the modification time would jump to now.
  earlier.flush();
  earlier.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
  earlier.close();
  const core::Result<void> preserved = run(repository_->lifecycle()->completeDownload(old, 3, 3, QStringLiteral("before.mp4")));
  ASSERT_TRUE(preserved.isSuccess()) << failureOf(preserved);
  EXPECT_TRUE(QFileInfo::exists(before));
  const QString outside = tempDir().filePath(QStringLiteral("outside.mp4"));
  QFile escaped(outside);
  ASSERT_TRUE(escaped.open(QIODevice::WriteOnly));
  escaped.close();
  // From the save folder this name leads to the file just created in the folder above. That file
  // is new enough to be removed, so its location is all that protects it.
  ASSERT_TRUE(run(repository_->lifecycle()->completeDownload(old, 3, 3, QStringLiteral("../outside.mp4"))).isSuccess());
  EXPECT_TRUE(QFileInfo::exists(outside));

  // An active row completes.
  const qint64 active = row(DownloadStatus::merging, QStringLiteral("ytdlp"));
  ASSERT_TRUE(run(repository_->lifecycle()->completeDownload(active, 10, 20, QStringLiteral("done.mp4"))).isSuccess());
  EXPECT_EQ(status(active), QStringLiteral("completed"));
  EXPECT_EQ(column(active, QStringLiteral("filename")), QStringLiteral("done.mp4"));
  // Of the two byte counts, 10 and 20, the second is the one stored as the total.
  EXPECT_EQ(column(active, QStringLiteral("total_bytes")), QStringLiteral("20"));
}

TEST_F(DownloadRepositoryLifecycleTest, DeletesHideOrRemoveRowsAndOnlyTheirOwnFiles) {
  const qint64 queued = row(DownloadStatus::queued, QStringLiteral("ytdlp"));
  // Without the request to delete files the row is not erased: a queued download is cancelled and
  // then hidden from the history.
  ASSERT_TRUE(run(repository_->lifecycle()->deleteDownload(queued)).isSuccess());
  EXPECT_EQ(status(queued), QStringLiteral("cancelled"));
  EXPECT_EQ(column(queued, QStringLiteral("history_visible")), QStringLiteral("0"));

  const QString output = QDir(saveFolder_).filePath(QStringLiteral("kept.mp4"));
  QFile file(output);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const qint64 completed = row(DownloadStatus::completed, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/c"),
                               [](NewDownloadRow& r) { r.filename = QStringLiteral("kept.mp4"); });
  // With files requested, the output goes first and the row itself follows, so nothing is left to
  // count.
  ASSERT_TRUE(run(repository_->lifecycle()->deleteDownload(completed, true)).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads WHERE id = ?1"), sqlArgs(completed)), 0);

  const qint64 escaping = row(DownloadStatus::completed, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/e"),
                              [](NewDownloadRow& r) { r.filename = QStringLiteral("../escape.mp4"); });
  // The name points out of the save folder, so the file is refused and the row is kept. Removing
  // the row anyway would lose the record of a file that was not deleted.
  EXPECT_EQ(messageOf(run(repository_->lifecycle()->deleteDownload(escaping, true))), QStringLiteral("download_file_not_deleted"));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads WHERE id = ?1"), sqlArgs(escaping)), 1);

  // A vault-bound row is cancelled and released first; a refused release keeps it.
  const qint64 bound = row(DownloadStatus::queued, QStringLiteral("native"), QStringLiteral("https://example.test/b"));
  // Makes hasDirectBinding() answer true for this row, which adds the vault release to its delete.
  vault_->bound.insert(bound);
  releaseAnswer_ = false;
  EXPECT_EQ(messageOf(run(repository_->lifecycle()->deleteDownload(bound))), QStringLiteral("vault_cleanup_required"));
  // The cancel came before the release and is not taken back when the release is refused, so the
  // row waits in a stopped state for another try.
  EXPECT_EQ(status(bound), QStringLiteral("cancelled"));
  EXPECT_TRUE(released_.contains(bound));
  releaseAnswer_ = true;
  // The second delete starts from a row that is already cancelled, so the steps done the first
  // time must bear being repeated.
  EXPECT_TRUE(run(repository_->lifecycle()->deleteDownload(bound)).isSuccess());
}

// temp_dir_path is only a stored text and may point anywhere. A delete may remove the folder only
// if its name and place match this very download and it is a real folder, not a link.
TEST_F(DownloadRepositoryLifecycleTest, DeleteRemovesOnlyTheDownloadsOwnWorkspace) {
  // Each folder gets a file named part.bin, whose presence later tells whether the content
  // survived. The path is returned so that a case can pass it straight on.
  const auto folderWithFile = [](const QString& path) {
    EXPECT_TRUE(QDir().mkpath(path));
    QFile file(QDir(path).filePath(QStringLiteral("part.bin")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partial");
    return path;
  };
  const QString foreign = folderWithFile(tempDir().filePath(QStringLiteral("user/photos")));
  const QString engineRoot = ytDlp_->workspace().rootPath();
  struct Case {
    const char* label;
    QString method;
    std::function<QString(qint64 id)> tempFolder;  // made before the delete
    bool removed;
  };
  // The cases with id + 1000 use well-formed workspaces that belong to another id, so a check of
  // the name's pattern alone would wrongly accept them.
  const std::vector<Case> cases{
      {"yt-dlp workspace", QStringLiteral("ytdlp"),
       [&](qint64 id) { return folderWithFile(ytDlp_->workspace().durableWorkspaceFor(id)); }, true},
      {"direct workspace", QStringLiteral("native"),
       [&](qint64 id) {
         return folderWithFile(QDir(saveFolder_).filePath(engines::DirectDownloadWorkspace::folderPrefix(id) + QStringLiteral("abc")));
       },
       true},
      {"unrelated folder", QStringLiteral("ytdlp"), [&](qint64) { return foreign; }, false},
      {"another download's workspace", QStringLiteral("ytdlp"),
       [&](qint64 id) { return folderWithFile(ytDlp_->workspace().durableWorkspaceFor(id + 1000)); }, false},
      {"another download's direct workspace", QStringLiteral("native"),
       [&](qint64 id) {
         return folderWithFile(QDir(saveFolder_).filePath(engines::DirectDownloadWorkspace::folderPrefix(id + 1000) + QStringLiteral("abc")));
       },
       false},
      {"link named as the yt-dlp workspace", QStringLiteral("ytdlp"),
       [&](qint64 id) {
         const QString link = ytDlp_->workspace().durableWorkspaceFor(id);
         // The folder that holds the link must exist, since creating a link does not create its
         // parents.
         QDir().mkpath(engineRoot);
         EXPECT_TRUE(QFile::link(foreign, link));
         return link;
       },
       false},
      {"link named as the direct workspace", QStringLiteral("native"),
       [&](qint64 id) {
         const QString link = QDir(saveFolder_).filePath(engines::DirectDownloadWorkspace::folderPrefix(id) + QStringLiteral("lnk"));
         EXPECT_TRUE(QFile::link(foreign, link));
         return link;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qint64 id = row(DownloadStatus::failed, c.method, QStringLiteral("https://example.test/t"));
    // Made after the row, because the folder names contain the row's id.
    const QString folder = c.tempFolder(id);
    ASSERT_TRUE(awaitTask(source_->fields().updateTempDirPath(id, folder)).isSuccess());
    // For a link the content of the folder behind it is checked: a delete that followed the link
    // would empty that folder even if the link itself stayed.
    const QString target = QFileInfo(folder).isSymLink() ? foreign : folder;
    ASSERT_TRUE(run(repository_->lifecycle()->deleteDownload(id)).isSuccess());
    EXPECT_EQ(QFileInfo::exists(QDir(target).filePath(QStringLiteral("part.bin"))), !c.removed);
    EXPECT_EQ(column(id, QStringLiteral("history_visible")), QStringLiteral("0"));
  }
  // Three cases pointed at this folder, one directly and two through links, and its file must have
  // outlived them all.
  EXPECT_TRUE(QFileInfo::exists(QDir(foreign).filePath(QStringLiteral("part.bin"))));
}

// The number returned has to match what really went: rows on the keep list and rows whose file
// could not be deleted are left out of it.
TEST_F(DownloadRepositoryLifecycleTest, BulkDeletesCountWhatTheyRemoved) {
  const qint64 keep = row(DownloadStatus::failed, QStringLiteral("ytdlp"));
  const qint64 a = row(DownloadStatus::failed, QStringLiteral("ytdlp"));
  const qint64 b = row(DownloadStatus::failed, QStringLiteral("ytdlp"));
  const auto deleted = run(repository_->lifecycle()->deleteFailedDownloads(false, {keep}));
  ASSERT_TRUE(deleted.isSuccess()) << failureOf(deleted);
  // Three failed rows less the one on the keep list gives 2.
  EXPECT_EQ(deleted.dataOrThrow(), 2);
  EXPECT_EQ(column(keep, QStringLiteral("history_visible")), QStringLiteral("1"));
  for (qint64 id : {a, b}) EXPECT_EQ(column(id, QStringLiteral("history_visible")), QStringLiteral("0"));

  // With files: a row whose file cannot be deleted stays and is not counted.
  const qint64 gone = row(DownloadStatus::completed, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/1"),
                          [](NewDownloadRow& r) { r.filename = QStringLiteral("absent.mp4"); });
  const qint64 stuck = row(DownloadStatus::completed, QStringLiteral("ytdlp"), QStringLiteral("https://example.test/2"),
                           [](NewDownloadRow& r) { r.filename = QStringLiteral("../stuck.mp4"); });
  // A file that is already missing does not hold a row back, but one outside the save folder does,
  // so 1 of the 2 completed rows is removed and counted.
  const auto removed = run(repository_->lifecycle()->deleteCompletedDownloads(true));
  ASSERT_TRUE(removed.isSuccess()) << failureOf(removed);
  EXPECT_EQ(removed.dataOrThrow(), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads WHERE id = ?1"), sqlArgs(gone)), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads WHERE id = ?1"), sqlArgs(stuck)), 1);
}

}  // namespace
}  // namespace app::downloads
