// The download queue. BM_QueueOverXargs: twenty downloads through the downloads notifier at limit
// 3, with the yt-dlp engine, against the same twenty yt-dlp commands run three at a time by
// `xargs -P 3`, on the same loopback server (sending about 512 KiB/s per download) in the same run. Goals: "wall_ratio" (queue / xargs)
// at most 1.10, and "app_cpu_ms" under 5 % of "tool_cpu_ms". The queue's start of a stored yt-dlp
// row is the repository's retry; here it runs the engine directly, as that retry does.
// BM_ProgressOnlyEmission: what the UI thread spends on an emission of a 10,000-row list whose
// rows changed only in progress (the registry's sync and the structural comparison); goal under
// 5 ms.

#include "bridge/native_bridge.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>

namespace {

using namespace app;

// Holds two independent measurements. For the first, QueueBenchSetup serves equal clips from a
// slow local server; queueRun stores them as rows and lets the notifier start them through a
// callback that drives the engine, while xargsRun turns the same requests into shell commands.
// BM_QueueOverXargs runs one after the other and divides their times. The second,
// BM_ProgressOnlyEmission, needs no server or database: it feeds successive in-memory lists to the
// progress registry and compares each with the one before.
constexpr int kQueueBenchDownloads = 20;

// Like startFolderServer, but every response trickles out at about `bytesPerSecond`, as a remote
// host would send it; the server runs in its own process.
int startSlowFolderServer(QProcess& server, const QString& folder, int bytesPerSecond) {
  // Listening without naming a port makes the system choose a free one. The probe has to be closed
  // again before python can bind that number.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const int port = probe.serverPort();
  probe.close();
  // The sleep after each chunk sets the pace: 16384 bytes at 524288 bytes per second give 0.03125
  // s. The threading server handles each connection in its own thread, so the rate holds per
  // download and parallel downloads do not slow each other down.
  const QString script = QStringLiteral(
      "import functools, http.server, sys, time\n"
      "rate = int(sys.argv[3])\n"
      "class Slow(http.server.SimpleHTTPRequestHandler):\n"
      "    def copyfile(self, source, target):\n"
      "        while True:\n"
      "            chunk = source.read(16384)\n"
      "            if not chunk:\n"
      "                break\n"
      "            target.write(chunk)\n"
      "            target.flush()\n"
      "            time.sleep(len(chunk) / rate)\n"
      "    def log_message(self, *args):\n"
      "        pass\n"
      "http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])),\n"
      "    functools.partial(Slow, directory=sys.argv[2])).serve_forever()\n");
  server.setProgram(QStringLiteral("python3"));
  server.setArguments({QStringLiteral("-c"), script, QString::number(port), folder, QString::number(bytesPerSecond)});
  server.setStandardOutputFile(QProcess::nullDevice());
  server.setStandardErrorFile(QProcess::nullDevice());
  // Runs in the child between fork and exec, and the setting survives the exec. It is what ends
  // the server when the bench exits, because the setup object that owns the QProcess is not
  // destroyed.
  server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  server.start();
  // start() returns before python has bound the port, so without this wait the first download
  // could be refused.
  app::bench::waitUntilAccepting(port);
  return port;
}

// Twenty copies of a short clip made by ffmpeg, served by a separate process, and a yt-dlp engine.
class QueueBenchSetup {
 public:
  static QueueBenchSetup& instance() {
    // Allocated once and not deleted, so the engine and the server stay usable until the process
    // ends, whichever benchmark asks first.
    static QueueBenchSetup* setup = new QueueBenchSetup();
    return *setup;
  }
  // Check this before using anything else: the constructor returns at the first failure, which can
  // leave port_ at 0 and engine_ null.
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString url(int i) const { return QStringLiteral("http://127.0.0.1:%1/clip%2.mp4").arg(port_).arg(i); }
  QString folder(const QString& name) const { return dir_.filePath(name); }
  engines::YtDlpDataSource& engine() { return *engine_; }
  std::shared_ptr<engines::YtDlpDataSource> engineShared() { return engine_; }

 private:
  QueueBenchSetup() {
    const QString media = dir_.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=25"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine"),
                  QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-b:v"), QStringLiteral("1400k"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), media + QStringLiteral("/clip0.mp4")});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
      error_ = QStringLiteral("ffmpeg could not make the clip");
      return;
    }
    // Starts at 1 because clip0 is the source. Equal contents make each download cost the same
    // transfer, so the order in which slots free up does not skew the comparison.
    for (int i = 1; i < kQueueBenchDownloads; ++i) {
      QFile::copy(media + QStringLiteral("/clip0.mp4"), media + QStringLiteral("/clip%1.mp4").arg(i));
    }
    // About 1.5 s of transfer per download at this rate.
    port_ = startSlowFolderServer(server_, media, 512 * 1024);
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(toolOptions));
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = dir_.filePath(QStringLiteral("engine"));
    engine_ = std::make_shared<engines::YtDlpDataSource>(std::move(options));
    app::bench::awaitInLoop(engine_->initialize());
    // xargsRun dereferences this path without testing it, so a missing yt-dlp has to be caught
    // here.
    if (!engine_->tools().ytDlpPath()) error_ = QStringLiteral("yt-dlp is not installed");
  }

  QTemporaryDir dir_;
  QProcess server_;
  int port_ = 0;
  core::BinaryManager* tools_ = nullptr;
  std::shared_ptr<engines::YtDlpDataSource> engine_;
  QString error_;
};

// Both sides build their requests here, so the queue and xargs ask yt-dlp for the same thing apart
// from id and folder. Change an option here and both change together.
engines::YtDlpDownloadRequest queueBenchRequest(qint64 id, const QString& url, const QString& folder) {
  engines::YtDlpDownloadRequest request;
  request.url = url;
  request.downloadId = id;
  request.saveFolder = folder;
  request.outputTemplate = QStringLiteral("%(title)s_%(id)s.%(ext)s");
  return request;
}

// The queue run: rows in a fresh database, the notifier admits them, the engine downloads.
double queueRun(QueueBenchSetup& setup, const QString& saveFolder, double& appCpu) {
  // A new database per run makes the row ids start at 1, and the start callback relies on that to
  // find the clip again: id 1 is clip0, id 20 is clip19. Reusing a database would break this
  // mapping.
  QTemporaryDir dbDir;
  auto db = std::make_shared<database::AppDatabase>(
      database::LazyExecutor::forFile(dbDir.filePath(QStringLiteral("tarnu.db")), database::holdWalIndexInProcess));
  auto local = std::make_shared<downloads::DownloadLocalDataSource>(*db);
  for (int i = 0; i < kQueueBenchDownloads; ++i) {
    downloads::NewDownloadRow row;
    row.url = setup.url(i);
    row.filename = QStringLiteral("clip%1.mp4").arg(i);
    row.savePath = saveFolder;
    row.initialStatus = downloads::DownloadStatus::queued;
    row.platform = QStringLiteral("generic");
    row.downloadMethod = QStringLiteral("ytdlp");
    // Awaited one at a time, so ids follow the loop index. A failed insert aborts the program,
    // since with a row missing the count could not reach twenty.
    if (app::bench::awaitInLoop(local->insertDownload(std::move(row))).isFailure()) qFatal("insert failed");
  }
  downloads::DownloadRepositoryDependencies deps;
  deps.localDataSource = local;
  deps.ytDlpDataSource = setup.engineShared();
  deps.playlistContextHolder = std::make_shared<downloads::PlaylistContextHolder>();
  // Stands in for the vault: it accepts both validations and reports no direct binding and no
  // inbox path, so the rows take the ordinary route.
  class OpenVault final : public downloads::ports::VaultDirectDownloadAdmission {
   public:
    QCoro::Task<core::Result<void>> validate(std::optional<QString>, QString) override {
      co_return core::Result<void>::success();
    }
    QCoro::Task<core::Result<void>> validateBound(qint64, QString) override { co_return core::Result<void>::success(); }
    QCoro::Task<core::Result<bool>> hasDirectBinding(qint64) override { co_return core::Result<bool>::success(false); }
    bool looksLikeInboxPath(const QString&) const override { return false; }
  };
  deps.vaultAdmission = std::make_shared<OpenVault>();
  auto repository = std::make_shared<downloads::DownloadRepositoryImpl>(std::move(deps));

  int completed = 0;
  QEventLoop allDone;
  // The callbacks below capture this object by reference, so it is declared before the notifier
  // and outlives it.
  settings::SettingsState settings;
  // Has to equal the -P value in xargsRun, or the ratio compares different degrees of parallelism.
  settings.maxConcurrentDownloads = 3;
  downloads::DownloadsNotifier::Dependencies notifierDeps;
  notifierDeps.queue.repository = repository;
  notifierDeps.queue.workAdmissionGate = std::make_shared<core::ProcessWorkAdmissionGate>();
  notifierDeps.queue.progressRegistry = std::make_shared<downloads::DownloadProgressRegistry>();
  notifierDeps.queue.slotAdmission = std::make_shared<downloads::DownloadSlotAdmissionService>(repository->rows(), nullptr);
  downloads::RetryPlanBuilder::Sources sources;
  sources.settings = [&settings] { return settings; };
  notifierDeps.queue.planBuilder = std::make_shared<downloads::RetryPlanBuilder>(std::move(sources));
  notifierDeps.queue.settings = [&settings] { return settings; };
  // Success here means that the download has started, not that it has finished. The status change
  // is awaited first, so the engine is not launched if writing it fails.
  notifierDeps.queue.retryQueued =
      [&, local](qint64 id,
                 std::optional<downloads::RetryDownloadPlan>) -> QCoro::Task<core::Result<downloads::RetryStart>> {
    core::Result<bool> moved = co_await local->transitionDownloadStatusIfCurrent(
        {downloads::DownloadStatus::queued}, id, downloads::DownloadStatus::downloading);
    if (moved.isFailure()) co_return core::Result<downloads::RetryStart>::failure(moved.exceptionOrNull());
    const QString url = setup.url(static_cast<int>(id - 1));
    // Captures nothing on purpose of lifetime: the closure is gone once the callback returns,
    // while the download goes on. Parameters are kept in the coroutine's own frame, so the request
    // and the data source stay alive across each co_await.
    auto run = [](QueueBenchSetup* s, engines::YtDlpDownloadRequest request,
                  std::shared_ptr<downloads::DownloadLocalDataSource> data, int* done, QEventLoop* loop) -> QCoro::Task<> {
      const qint64 downloadId = request.downloadId;
      auto events = s->engine().downloadWithProgress(std::move(request));
      bool ok = false;
      // The events arrive asynchronously, so both begin() and the increment have to be awaited,
      // which a plain range-for cannot do.
      auto it = co_await events.begin();
      while (it != events.end()) {
        // Overwritten by each event, so the last one decides: progress followed by complete gives
        // true, while a stream ending in an error, or one with no events, gives false.
        ok = std::holds_alternative<engines::YtDlpDownloadComplete>(*it);
        if (const auto* error = std::get_if<engines::YtDlpDownloadError>(&*it)) {
          std::fprintf(stderr, "bench download %lld failed: %s\n", static_cast<long long>(downloadId),
                       qPrintable(error->error.message));
        }
        co_await ++it;
      }
      if (ok) {
        (void)co_await data->completeDownloadIfActive(downloadId, 1, 1);
      } else {
        (void)co_await data->failDownload(QStringLiteral("unknown:bench download failed"), downloadId);
      }
      // Counted after the row's outcome has been written. Failed downloads count too, so the loop
      // ends at the twentieth finish and need not wait for the time limit.
      if (++*done == kQueueBenchDownloads) loop->quit();
    };
    // A QCoro task starts at once and carries on after its handle is dropped, so this runs up to
    // the first suspension and then proceeds beside the other downloads.
    run(&setup, queueBenchRequest(id, url, saveFolder), local, &completed, &allDone);
    co_return core::Result<downloads::RetryStart>::success(downloads::RetryStart::started);
  };

  // Both readings come before create(), so starting the notifier is part of the measurement while
  // filling the database is not.
  const double cpuBefore = app::bench::cpuMs(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  auto notifier = downloads::DownloadsNotifier::create(std::move(notifierDeps));
  // Upper limit for a stalled run: the loop quits with fewer than twenty finished and the function
  // returns -1. With allDone as context, the timer is dropped if the run ends sooner.
  QTimer::singleShot(std::chrono::minutes(5), &allDone, &QEventLoop::quit);
  allDone.exec();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Added, not assigned, because the caller sums over its iterations. RUSAGE_SELF leaves out the
  // yt-dlp processes, which the caller reads separately.
  appCpu += app::bench::cpuMs(RUSAGE_SELF) - cpuBefore;
  notifier->dispose();
  if (completed != kQueueBenchDownloads) return -1;
  return seconds;
}

// Makes one literal word for sh. A single quote cannot stand inside single quotes, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Without
// quoting, the parentheses in the output template would be shell syntax.
QString queueBenchQuote(const QString& argument) {
  QString quoted = argument;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The engine's twenty argument lists, three at a time under xargs.
double xargsRun(QueueBenchSetup& setup, const QString& folder) {
  QString lines;
  for (int i = 0; i < kQueueBenchDownloads; ++i) {
    // Ids 5000 to 5019 stay apart from the queue's 1 to 20. The capabilities and the ffmpeg path
    // come from the same engine the queue uses.
    const engines::YtDlpCommand command = engines::buildDownloadCommand(
        queueBenchRequest(5000 + i, setup.url(i), folder), setup.engine().tools().capabilities(),
        folder, setup.engine().tools().ffmpegPath());
    QStringList words{queueBenchQuote(*setup.engine().tools().ytDlpPath())};
    for (const QString& argument : command.arguments) words.append(queueBenchQuote(argument));
    // One line is one complete command, since the newline is the separator xargs is given below.
    lines += words.join(QLatin1Char(' ')) + QStringLiteral(" >/dev/null 2>&1\n");
  }
  const QString listFile = setup.folder(QStringLiteral("commands.txt"));
  QFile file(listFile);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(lines.toUtf8());
  file.close();
  // Started after the list is written, so building the commands is not charged to xargs.
  const auto start = std::chrono::steady_clock::now();
  QProcess xargs;
  xargs.setStandardInputFile(listFile);
  // With -d set to a newline, xargs takes each line whole and leaves its quotes alone; -n 1 then
  // passes that line to its own `sh -c`, which does the unquoting.
  xargs.start(QStringLiteral("xargs"), {QStringLiteral("-P"), QStringLiteral("3"), QStringLiteral("-d"),
                                        QStringLiteral("\n"), QStringLiteral("-n"), QStringLiteral("1"),
                                        QStringLiteral("sh"), QStringLiteral("-c")});
  // xargs exits non-zero when one of its commands fails, so a single failed download turns the
  // whole run into -1.
  if (!xargs.waitForFinished(300000) || xargs.exitCode() != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_QueueOverXargs(benchmark::State& state) {
  QueueBenchSetup& setup = QueueBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  double appCpu = 0;
  double toolCpu = 0;
  double queueSeconds = 0;
  double xargsSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    // A new folder per round matters because yt-dlp skips a file that already exists, which would
    // make later rounds look fast.
    const QString queueFolder = setup.folder(QStringLiteral("queue%1").arg(round));
    const QString bareFolder = setup.folder(QStringLiteral("bare%1").arg(round));
    QDir().mkpath(queueFolder);
    QDir().mkpath(bareFolder);
    const double childrenBefore = app::bench::cpuMs(RUSAGE_CHILDREN);
    const double queue = queueRun(setup, queueFolder, appCpu);
    // Read before xargsRun starts, so that only the tools launched by the queue are counted.
    toolCpu += app::bench::cpuMs(RUSAGE_CHILDREN) - childrenBefore;
    const double bare = xargsRun(setup, bareFolder);
    if (queue < 0 || bare < 0) {
      state.SkipWithError("a run did not complete");
      return;
    }
    queueSeconds += queue;
    xargsSeconds += bare;
    QDir(queueFolder).removeRecursively();
    QDir(bareFolder).removeRecursively();
  }
  state.counters["queue_s"] = benchmark::Counter(queueSeconds, benchmark::Counter::kAvgIterations);
  state.counters["xargs_s"] = benchmark::Counter(xargsSeconds, benchmark::Counter::kAvgIterations);
  // Both sums cover the same rounds, so their quotient needs no averaging: 33 s against 30 s gives
  // 1.1.
  state.counters["wall_ratio"] = xargsSeconds > 0 ? queueSeconds / xargsSeconds : 0;
  state.counters["app_cpu_ms"] = benchmark::Counter(appCpu, benchmark::Counter::kAvgIterations);
  state.counters["tool_cpu_ms"] = benchmark::Counter(toolCpu, benchmark::Counter::kAvgIterations);
}
// The time reported by the benchmark itself spans both runs and the folder work; the counters
// carry the comparison.
BENCHMARK(BM_QueueOverXargs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ProgressOnlyEmission(benchmark::State& state) {
  QList<downloads::DownloadEntity> previous;
  previous.reserve(10000);
  const QDateTime created = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
  for (int i = 0; i < 10000; ++i) {
    downloads::DownloadEntity row;
    row.id = i + 1;
    row.url = QStringLiteral("https://example.test/v/%1").arg(i);
    row.filename = QStringLiteral("video %1.mp4").arg(i);
    row.savePath = QStringLiteral("/home/user/Downloads");
    // The first ten rows are the active ones, and the loop below changes only these; the other
    // 9,990 stay as they are.
    row.status = i < 10 ? downloads::DownloadStatus::downloading : downloads::DownloadStatus::completed;
    row.totalBytes = 1000000;
    row.downloadedBytes = i < 10 ? 1000 : 1000000;
    row.createdAt = created.addSecs(i);
    row.updatedAt = row.createdAt;
    row.title = QStringLiteral("Video %1").arg(i);
    previous.append(row);
  }
  downloads::DownloadProgressRegistry registry;
  // Gives the registry its starting state outside the clock, so the first timed sync meets a known
  // list instead of 10,000 new rows.
  registry.syncPersisted(previous);
  qint64 tick = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QList<downloads::DownloadEntity> next = previous;  // the watch delivers a fresh list each time
    ++tick;
    for (int i = 0; i < 10; ++i) {
      // The tick makes the values differ in each round: 1100 bytes in the first, 6000 in the
      // fiftieth, well below the total of 1000000. The first write also detaches the shared list,
      // so the full copy is made while the clock is paused.
      next[i].downloadedBytes = 1000 + tick * 100;
      next[i].speed = 5000 + tick;
      next[i].updatedAt = created.addSecs(100000 + tick);
    }
    state.ResumeTiming();
    registry.syncPersisted(next);
    const bool same = downloads::downloadLibrariesStructurallyEqual(previous, next);
    // Keeps the comparison from being optimised away, as its result is not used otherwise.
    benchmark::DoNotOptimize(same);
    state.PauseTiming();
    // The next round compares against this list, so each step differs by one emission's progress
    // only.
    previous = std::move(next);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProgressOnlyEmission)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
