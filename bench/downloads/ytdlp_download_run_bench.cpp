// Ten new downloads at once through the yt-dlp start run and its progress monitor, against
// Debian's yt-dlp and a loopback server, each held to 2 MB/s so that the transfer takes a few
// seconds. Goals: the app's own CPU time under 5 % of the tools' ("cpu_ratio" = app_cpu_ms /
// tool_cpu_ms, measured alongside), and progress written at most once a second per download
// plus the writes at the end ("max_writes_per_second", over the transfer of the busiest one).

#include "bridge/native_bridge.h"
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/domain/usecases/engine_start_branches.h"
#include "features/downloads/domain/usecases/start_run_support.h"
#include "features/downloads/domain/usecases/ytdlp_run_engine.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

namespace {

using namespace app;

// The starts are awaited one after another, but each returns with the created record and not with
// the finished file, so the transfers overlap.
constexpr int kRunBenchDownloads = 10;

// Sleeps in the event loop (the monitors run meanwhile) without spinning.
void runBenchWait(int ms) {
  // The timer is armed before exec(), which then blocks until quit() arrives. With the loop as its
  // context object, the timer cannot fire into a loop that is already gone.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Constant answers, so the vault checks add next to nothing to the app's CPU time.
class RunBenchVault final : public downloads::ports::VaultDirectDownloadAdmission {
 public:
  QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
  QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
  bool looksLikeInboxPath(const QString&) const override { return false; }
};

void BM_TenConcurrentDownloadsThroughTheStartRun(benchmark::State& state) {
  QTemporaryDir dir;
  const QString media = dir.filePath(QStringLiteral("media"));
  const QString save = dir.filePath(QStringLiteral("save"));
  QDir().mkpath(media);
  QDir().mkpath(save);
  QProcess ffmpeg;
  // The constant 6000 kbit/s over 8 s makes about 6 MB of video, so at 2 MB/s a transfer takes
  // roughly three seconds. The filler option pads the stream, since the simple test picture could
  // otherwise fall below the set rate and shorten the transfer.
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=30"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"), QStringLiteral("-t"),
                QStringLiteral("8"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-b:v"), QStringLiteral("6000k"), QStringLiteral("-minrate"),
                QStringLiteral("6000k"), QStringLiteral("-maxrate"), QStringLiteral("6000k"), QStringLiteral("-bufsize"),
                QStringLiteral("2M"), QStringLiteral("-x264-params"), QStringLiteral("nal-hrd=cbr:filler=1"),
                QStringLiteral("-c:a"), QStringLiteral("aac"), media + QStringLiteral("/clip.mp4")});
  // waitForFinished is also false when ffmpeg could not be started, so a machine without it skips
  // the bench.
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  // Declared after dir and so destroyed before it: on an early return the server is stopped before
  // the folder it serves is removed.
  QProcess server;
  const int port = bench::startFolderServer(server, media);
  if (bridge::NativeBridge::initialize().isFailure()) {
    state.SkipWithError("the native core did not load");
    return;
  }
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = dir.filePath(QStringLiteral("appdata"));
  auto* tools = new core::BinaryManager(std::move(toolOptions));
  engines::YtDlpDataSource::Options options;
  options.binaryManager = tools;
  options.workspaceRoot = dir.filePath(QStringLiteral("engine"));
  auto ytDlp = std::make_shared<engines::YtDlpDataSource>(std::move(options));
  app::bench::awaitInLoop(ytDlp->initialize());
  // The path can only be asked for after initialize() has run; an empty one means that no tool was
  // found.
  if (!ytDlp->tools().ytDlpPath()) {
    state.SkipWithError("yt-dlp is not installed");
    return;
  }

  // The trigger logs each update that sets downloaded_bytes, even to the same value, so it counts
  // writes and not changes. The time is the Julian day less that of the Unix epoch, times the
  // milliseconds in a day, so two writes a second apart differ by about 1000. Both statements must
  // run before the first download starts.
  database::AppDatabase db(database::LazyExecutor::forFile(dir.filePath(QStringLiteral("tarnu.db")),
                                                           database::holdWalIndexInProcess));
  (void)app::bench::awaitInLoop(db.customStatement(QStringLiteral("CREATE TABLE progress_writes (id INTEGER, at INTEGER, downloaded INTEGER, total INTEGER)")));
  (void)app::bench::awaitInLoop(db.customStatement(QStringLiteral(
      "CREATE TRIGGER count_progress_writes AFTER UPDATE OF downloaded_bytes ON downloads "
      "BEGIN INSERT INTO progress_writes VALUES (NEW.id, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER), "
      "NEW.downloaded_bytes, NEW.total_bytes); END")));
  downloads::DownloadRepositoryDependencies deps;
  deps.localDataSource = std::make_shared<downloads::DownloadLocalDataSource>(db);
  // The run engine below gets this same data source, so the repository and the engine share its
  // tools and workspace.
  deps.ytDlpDataSource = ytDlp;
  deps.playlistContextHolder = std::make_shared<downloads::PlaylistContextHolder>();
  deps.vaultAdmission = std::make_shared<RunBenchVault>();
  auto repository = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));
  downloads::StartRunServices services;
  services.repository = repository;
  services.engine = downloads::YtDlpRunEngine::over(ytDlp);
  services.refererHolder = std::make_shared<downloads::DownloadRefererHolder>();
  downloads::EngineStartBranches branches(std::move(services));

  double maxWritesPerSecond = 0;
  for (auto _ : state) {
    QElapsedTimer wall;
    wall.start();
    const double app0 = app::bench::cpuMs(RUSAGE_SELF);
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. ffmpeg is already
    // in this first reading and drops out of the difference; the server is still running at both
    // readings and is not counted.
    const double tools0 = app::bench::cpuMs(RUSAGE_CHILDREN);
    QList<qint64> ids;
    for (int n = 0; n < kRunBenchDownloads; ++n) {
      downloads::DecidedDownloadStart start;
      start.branch = downloads::StartBranch::ytdlp;
      downloads::RetryDownloadPlan plan;
      plan.videoFormat = QStringLiteral("mp4");
      plan.speedLimitBytes = 2'000'000;
      plan.requireProcessTreeContainment = true;
      start.plan = plan;
      start.record.savePath = save;
      // All ten fetch the same URL into the same folder; the title, "clip 0" to "clip 9", is what
      // differs.
      start.record.title = QStringLiteral("clip %1").arg(n);
      start.record.url = QStringLiteral("http://127.0.0.1:%1/clip.mp4").arg(port);
      const auto created = app::bench::awaitInLoop(branches.start(std::move(start)));
      if (created.isFailure()) qFatal("start failed: %s", qPrintable(created.exceptionOrNull()->toString()));
      ids.append(created.dataOrThrow().id);
    }
    for (;;) {
      const auto open = app::bench::awaitInLoop(db.customSelect(QStringLiteral(
          "SELECT COUNT(*) FROM downloads WHERE status NOT IN ('completed', 'failed', 'cancelled')")));
      // COUNT(*) gives one row even for an empty table, so front() is valid after a success. A
      // value that cannot be read counts as 1, so the wait goes on.
      if (open.isFailure() || open.dataOrThrow().rows.front().at(0).toInteger().value_or(1) == 0) break;
      if (wall.elapsed() > 180000) qFatal("the downloads did not finish");
      runBenchWait(100);
    }
    // The monitors' last steps (workspace clean-up) settle after the terminal write.
    runBenchWait(300);
    // Read after the pause, so that the tools have ended and their time has reached the children's
    // total.
    const double appMs = app::bench::cpuMs(RUSAGE_SELF) - app0;
    const double toolMs = app::bench::cpuMs(RUSAGE_CHILDREN) - tools0;
    state.counters["app_cpu_ms"] = appMs;
    state.counters["tool_cpu_ms"] = toolMs;
    // For example, 40 ms against 1000 ms gives 0.04, within the goal of 0.05. Zero tool time gives
    // 0 instead of a division by zero.
    state.counters["cpu_ratio"] = toolMs > 0 ? appMs / toolMs : 0;
    // In SQL, joining text with NULL gives NULL, so without IFNULL a row lacking a message would
    // lose its status as well.
    const auto failed = app::bench::awaitInLoop(db.customSelect(
        QStringLiteral("SELECT status || ' ' || IFNULL(error_message, '') FROM downloads WHERE status != 'completed'")));
    if (failed.isSuccess() && !failed.dataOrThrow().rows.empty()) {
      for (const auto& row : failed.dataOrThrow().rows) std::fprintf(stderr, "not completed: %s\n", qPrintable(row.at(0).toString()));
      // This marks the run as failed but does not leave the loop body, so the clean-up below still
      // runs.
      state.SkipWithError("a download did not complete");
    }
    // Counts the gaps between writes per second: four writes over 3000 ms give 1000 * 3 / 3000 =
    // 1. Spans under a second count as one, so two writes 200 ms apart give 1 and not 5. Rows
    // without a known total are left out, as is the last half percent, from 5,970,000 of 6,000,000
    // bytes on, which keeps the closing writes out of the rate.
    const auto rates = app::bench::awaitInLoop(db.customSelect(QStringLiteral(
        "SELECT 1000.0 * (COUNT(*) - 1) / MAX(MAX(at) - MIN(at), 1000) FROM progress_writes "
        "WHERE total > 0 AND downloaded * 1000 < total * 995 GROUP BY id")));
    if (rates.isSuccess() && !rates.dataOrThrow().rows.empty()) {
      for (const auto& row : rates.dataOrThrow().rows) {
        maxWritesPerSecond = std::max(maxWritesPerSecond, row.at(0).toReal().value_or(0));
      }
    }
    (void)app::bench::awaitInLoop(db.customStatement(QStringLiteral("DELETE FROM progress_writes")));
    // With the log emptied and the folder made anew, a further round would measure only its own
    // writes and files.
    QDir(save).removeRecursively();
    QDir().mkpath(save);
  }
  state.counters["max_writes_per_second"] = maxWritesPerSecond;
  repository.reset();
  (void)app::bench::awaitInLoop(db.close());
  // Stopped only after the last CPU reading, because waiting for the server adds its time to the
  // children's total.
  server.kill();
  server.waitForFinished(5000);
}

// One round: ten downloads of a few seconds each.
BENCHMARK(BM_TenConcurrentDownloadsThroughTheStartRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
