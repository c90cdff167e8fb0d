// A direct download whose application is killed mid-transfer: the next launch recovers the row and
// the transfer goes on from the bytes already on disk to a byte-identical file. The application is
// this test executable run again as a child process on the same database file.
#include "features/downloads/data/download_repository_impl.h"

#include "bridge/native_bridge.h"
#include "bridge/native_calls.h"
#include "features/downloads/data/download_data_test_support.h"
#include "support/loopback_http_server.h"
#include "support/child_runs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>


namespace app::downloads {
namespace {

using testing::awaitTask;
using testing::failureOf;

// These three variables are the only input the child gets: the database path, the row id and the
// phase. launch() sets them and RunsTheRepository reads them back.
constexpr char kChildDbEnv[] = "APP_DOWNLOAD_RESTART_DB";
constexpr char kChildIdEnv[] = "APP_DOWNLOAD_RESTART_ID";
constexpr char kChildPhaseEnv[] = "APP_DOWNLOAD_RESTART_PHASE";
// At 8 MiB per second, 64 MiB takes about 8 seconds, which leaves the parent a wide window for a
// kill between the first bytes and the last. Raising the speed or shrinking the body narrows that
// window.
constexpr qint64 kBodyBytes = 64 * 1024 * 1024;
constexpr qint64 kFirstRunSpeedLimit = 8 * 1024 * 1024;

// A xorshift generator keeps the low byte of each state, so every run builds the same bytes
// without a short repeating pattern. A resume that wrote at a wrong offset would therefore show up
// in the final comparison. The seed must not be zero, because a zero state stays zero.
QByteArray restartPatternBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  quint32 state = 2463534242u;
  for (qsizetype i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state & 0xff);
  }
  return bytes;
}

// Tests the condition before the deadline, so one that already holds returns true without waiting,
// even with a zero timeout. Between checks a nested event loop runs for about 20 ms, so that Qt
// events are still delivered while the caller waits.
bool restartPumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, [&loop] { loop.quit(); });
    loop.exec();
  }
  return true;
}

// The application side, run only inside the child process: "first" starts the download slowly
// and keeps running until it is killed; "restart" recovers like a fresh launch, starts the
// re-queued row as the queue would, and waits for the outcome.
TEST(DownloadRestartChild, RunsTheRepository) {
  const QString dbPath = qEnvironmentVariable(kChildDbEnv);
  // An ordinary run of the whole executable reaches this test too. With no database path set it
  // skips instead of touching anything.
  if (dbPath.isEmpty()) GTEST_SKIP() << "runs only as the child of DownloadRestartTest";
  const qint64 id = qEnvironmentVariable(kChildIdEnv).toLongLong();
  const bool restart = qEnvironmentVariable(kChildPhaseEnv) == QLatin1String("restart");

  ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess());
  ASSERT_TRUE(awaitTask(bridge::downloadManagerInit(10)).isSuccess());
  database::AppDatabase db(database::LazyExecutor::forFile(dbPath, database::holdWalIndexInProcess));
  auto source = std::make_shared<DownloadLocalDataSource>(db);
  DownloadRepositoryDependencies deps;
  deps.localDataSource = source;
  deps.nativeDataSource = std::make_shared<engines::DownloadNativeDataSource>();
  deps.playlistContextHolder = std::make_shared<testing::NoPlaylistContexts>();
  deps.vaultAdmission = std::make_shared<testing::OpenVaultAdmission>();
  DownloadRepositoryImpl repository(std::move(deps));

  DownloadRepository::StartDownloadOptions options;
  if (restart) {
    const core::Result<qint64> recovered = awaitTask(repository.recoverDownloadsOnStartup());
    ASSERT_TRUE(recovered.isSuccess()) << failureOf(recovered);
    testing::sayToParent("recovered " + QByteArray::number(recovered.dataOrThrow()));
  } else {
    // Only the first run is slowed. The restart keeps the default options, so the remainder isn't
    // held to this limit.
    options.maxSpeedBytes = kFirstRunSpeedLimit;
  }
  const core::Result<void> started = awaitTask(repository.startDownload(id, options));
  ASSERT_TRUE(started.isSuccess()) << failureOf(started);
  // launch() blocks until it reads this word, so it is printed only after the start has succeeded.
  testing::sayToParent("started");

  const auto statusOf = [&]() {
    const core::Result<DownloadEntity> row = awaitTask(repository.rows()->getDownloadById(id));
    // A row that can't be read counts as failed, which ends the wait below at once instead of
    // using up the limit.
    return row.isSuccess() ? row.dataOrThrow().status : DownloadStatus::failed;
  };
  const std::chrono::seconds limit = restart ? std::chrono::seconds(120) : std::chrono::seconds(300);
  // The result is not checked here: after a timeout, the status printed below is not "completed",
  // and the parent's check catches that.
  restartPumpUntil(
      [&] {
        const DownloadStatus status = statusOf();
        return status == DownloadStatus::completed || status == DownloadStatus::failed;
      },
      limit);
  // A final status in the row doesn't prove that the monitors have ended, so their count must
  // reach zero before the database is closed.
  ASSERT_TRUE(restartPumpUntil([&] { return repository.engineRuns().runningNativeMonitorCount() == 0; }, std::chrono::seconds(30)));
  testing::sayToParent("done " + name(statusOf()).toUtf8());
  ASSERT_TRUE(awaitTask(db.close()).isSuccess());
}

class DownloadRestartTest : public testing::DownloadDataTest {
protected:
  // Starts the child; answers once it printed "started" (or ended).
  void launch(QProcess& child, qint64 id, const char* phase) {
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kChildDbEnv), dbPath_);
    environment.insert(QString::fromLatin1(kChildIdEnv), QString::number(id));
    environment.insert(QString::fromLatin1(kChildPhaseEnv), QString::fromLatin1(phase));
    child.setProcessEnvironment(environment);
    // Keeps stderr text out of the stdout stream that is searched for whole marker lines.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DownloadRestartChild.RunsTheRepository")});
    ASSERT_TRUE(child.waitForStarted(10000));
    while (!output_.contains("started\n") && child.state() == QProcess::Running) {
      child.waitForReadyRead(100);
      output_ += child.readAllStandardOutput();
    }
    ASSERT_TRUE(output_.contains("started\n")) << output_.toStdString() << child.readAllStandardError().toStdString();
  }

  // Finds the partial file through its hidden workspace directory. The dash after the id keeps row
  // 7 from matching a directory of row 70. No match, or more than one, gives an empty path.
  QString workspaceTransferFile(qint64 id) const {
    const QStringList found = QDir(save_).entryList({QStringLiteral(".tarnu-direct-%1-*").arg(id)},
                                                    QDir::Dirs | QDir::Hidden);
    if (found.size() != 1) return {};
    return QDir(QDir(save_).filePath(found.front())).filePath(QStringLiteral("transfer.bin"));
  }

  QString save_;
  // Collects the child's stdout across reads. It must be emptied before a second launch, or the
  // old "started" would end that wait immediately.
  QByteArray output_;
};

TEST_F(DownloadRestartTest, KilledMidTransferRecoversAndResumesToAnIdenticalFile) {
  const QByteArray body = restartPatternBytes(kBodyBytes);
  testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/big.bin"), body, "application/octet-stream");
  save_ = tempDir().filePath(QStringLiteral("save"));
  const qint64 id = insertRow(DownloadStatus::queued, server.url(QStringLiteral("/big.bin")), [&](NewDownloadRow& row) {
    row.downloadMethod = QStringLiteral("native");
    row.filename = QStringLiteral("big.bin");
    row.savePath = save_;
  });
  // The database file is held by one process at a time.
  close();

  // First launch: killed with no chance to clean up, part-way through the transfer.
  qint64 partial = 0;
  {
    QProcess child;
    launch(child, id, "first");
    // A fatal assertion inside launch() returns only from launch(), so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Past the first progress writes, well before the end.
    const bool midway = pumpUntilTrue(
        [&] {
          const QString file = workspaceTransferFile(id);
          // Both conditions must hold: at the full 8 MiB per second, 2.5 seconds gives about 20
          // MiB, past the 12 MiB mark and far from 64.
          return !file.isEmpty() && QFileInfo(file).size() >= 12 * 1024 * 1024 && sinceStart.elapsed() >= 2500;
        },
        std::chrono::seconds(60));
    child.kill();  // SIGKILL
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_TRUE(midway) << "the transfer never got going";
    // Measured after the process has exited, so the size can no longer grow. The Range check below
    // relies on this exact number.
    partial = QFileInfo(workspaceTransferFile(id)).size();
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, kBodyBytes) << "the transfer ended before the kill";
  }

  open();
  // The killed child had no chance to change its status, so the row still claims an active
  // download. This is the state recovery has to handle.
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("downloading"));
  EXPECT_EQ(QFileInfo(column(id, QStringLiteral("temp_dir_path"))).absoluteFilePath(),
            QFileInfo(QFileInfo(workspaceTransferFile(id)).absolutePath()).absoluteFilePath());
  EXPECT_GT(column(id, QStringLiteral("downloaded_bytes")).toLongLong(), 0) << "no progress was stored";
  close();
  // Drops the first launch's requests, so the count below covers the restart alone.
  server.clearRequests();

  // Second launch: recovery, then the start the queue makes.
  {
    QProcess child;
    output_.clear();
    launch(child, id, "restart");
    if (HasFatalFailure()) return;
    // Longer than the child's own waits of 120 and 30 seconds together, so a stalled transfer is
    // reported by the child before this gives up.
    ASSERT_TRUE(child.waitForFinished(180000));
    output_ += child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output_.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_TRUE(output_.contains("recovered 1\n")) << output_.toStdString();
    EXPECT_TRUE(output_.contains("done completed\n")) << output_.toStdString();
  }

  const QList<testing::RecordedRequest> requests = server.requestsFor(QStringLiteral("/big.bin"));
  ASSERT_EQ(requests.size(), 1);
  // The resume offset must equal the file size on disk: with 20971520 bytes present, the header is
  // "bytes=20971520-". The single request also rules out a second fetch from the beginning.
  EXPECT_EQ(requests.front().header("Range"), QByteArray("bytes=") + QByteArray::number(partial) + "-");

  open();
  EXPECT_EQ(column(id, QStringLiteral("status")), QStringLiteral("completed"));
  EXPECT_EQ(column(id, QStringLiteral("filename")), QStringLiteral("big.bin"));
  EXPECT_EQ(column(id, QStringLiteral("downloaded_bytes")), QString::number(kBodyBytes));
  EXPECT_EQ(column(id, QStringLiteral("temp_dir_path")), QStringLiteral("null"));
  QFile result(QDir(save_).filePath(QStringLiteral("big.bin")));
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 64 MiB arrays.
  EXPECT_TRUE(result.readAll() == body) << "the resumed file differs from the served one";
  EXPECT_TRUE(QDir(save_).entryList({QStringLiteral(".tarnu-direct-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace app::downloads
