// The output step of yt-dlp downloads at size. A separate video and audio pair of about 512 MiB,
// served over loopback, through the engine and the media output pipeline against bare
// `yt-dlp -f bv+ba --merge-output-format mp4` on the same analysis (goal: "wall_ratio" at most
// 1.3); the delivery of a verified 512 MiB output on one file system (goal: 50 ms at most, no
// bytes copied); and the integrity check of a 1 GiB MP4 (goal: 1 s at most).

#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/ytdlp/ytdlp_output_delivery.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"
#include "features/media_output/public/run/engine_step_stats.h"
#include "features/media_output/public/run/file_integrity_service.h"

#include "bench_await.h"
#include "bench_folder_server.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <chrono>

namespace {

using namespace app;

// Output goes to the null device, so a talkative child neither waits on a reader nor fills this
// process's memory. A program that can't start, one that outlives the limit (ten minutes by
// default, counted for each call) and a non-zero exit code all come back as false.
bool outputBenchRun(const QString& program, const QStringList& arguments, int timeoutMs = 600'000) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, arguments);
  return process.waitForFinished(timeoutMs) && process.exitCode() == 0;
}

// Fixture shared by the three benchmarks. The constructor does the slow work in order: media,
// native core, server, analysis, engine. An early return leaves the later members unset, so a
// benchmark must test ok() before it touches source().
class OutputBenchSetup {
 public:
  static OutputBenchSetup& instance() {
    // The first caller pays for making the media; later calls only hand back the same object. The
    // object is never deleted, so the server process and the engine last as long as the benchmarks
    // do.
    static OutputBenchSetup* setup = new OutputBenchSetup();
    return *setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString media(const QString& name) const { return dir_.filePath(QStringLiteral("media/") + name); }
  QString folder(const QString& name) const { return dir_.filePath(name); }
  engines::YtDlpDataSource& source() { return *source_; }
  const QString& infoJson() const { return infoJson_; }

 private:
  OutputBenchSetup() {
    // ffmpeg does not create missing parent folders, so this one has to exist before the first
    // command writes into it.
    QDir().mkpath(media(QString()));
    // About 500 MiB of video at a constant rate and its audio, as separate files.
    const bool made =
        outputBenchRun(QStringLiteral("ffmpeg"),
                       {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "42", "-c:v",
                        "libx264", "-preset", "ultrafast", "-b:v", "100M", "-minrate", "100M", "-maxrate", "100M", "-bufsize",
                        "8M", "-x264-params", "nal-hrd=cbr:filler=1", "-an", media("video.mp4")}) &&
        outputBenchRun(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "42",
                                                  "-c:a", "aac", "-b:a", "192k", media("audio.m4a")}) &&
        // 1 GiB: the video twice over.
        outputBenchRun(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-stream_loop", "1", "-i", media("video.mp4"), "-c",
                                                  "copy", dir_.filePath("big.mp4")});
    // The && chain stops at the first failed command, and the third needs the first one's
    // video.mp4. Sizes: 100 Mbit/s for 42 s is 525,000,000 bytes, about 500 MiB, with filler
    // padding the simple test picture up to that rate. One extra loop doubles it to about 1,000
    // MiB.
    if (!made) {
      error_ = QStringLiteral("ffmpeg could not make the media");
      return;
    }
    // File identities and digests come from the native core, as in the application.
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    // The media folder is the server's root, which is why the format addresses below are just
    // /video.mp4 and /audio.m4a. The port is known only now, so the analysis can't be built
    // earlier.
    const int port = app::bench::startFolderServer(server_, media(QString()));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The "none" codecs matter: yt-dlp's bv takes a format without audio and ba one without video,
    // so bv+ba can only pair v1 with a1 and must merge them.
    const QJsonObject video{{"format_id", "v1"}, {"url", base + "/video.mp4"}, {"ext", "mp4"}, {"vcodec", "avc1.640028"},
                            {"acodec", "none"}, {"protocol", "http"}, {"height", 720}};
    const QJsonObject audio{{"format_id", "a1"}, {"url", base + "/audio.m4a"}, {"ext", "m4a"}, {"vcodec", "none"},
                            {"acodec", "mp4a.40.2"}, {"protocol", "http"}};
    const QJsonObject info{{"id", "pair"},       {"title", "Pair"},           {"extractor", "generic"},
                           {"extractor_key", "Generic"}, {"webpage_url", base + "/page"}, {"duration", 42},
                           {"formats", QJsonArray{video, audio}}};
    infoJson_ = QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    // The bare yt-dlp run reads the analysis from this file, while the engine gets the same text
    // through infoJson(). Both sides therefore start from identical formats.
    QFile infoFile(dir_.filePath(QStringLiteral("info.json")));
    if (!infoFile.open(QIODevice::WriteOnly) || infoFile.write(infoJson_.toUtf8()) <= 0) error_ = QStringLiteral("no info file");
    infoFile.close();

    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    // The engine's options hold this object by plain pointer, so it is created first and must stay
    // alive as long as source_.
    tools_ = new core::BinaryManager(std::move(toolOptions));
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = dir_.filePath(QStringLiteral("engine"));
    source_ = new engines::YtDlpDataSource(std::move(options));
    // The engine is passed as a parameter because parameters are copied into the coroutine's
    // frame, while captures would stay in the lambda object.
    app::bench::awaitInLoop([](engines::YtDlpDataSource* engine) -> QCoro::Task<bool> {
      co_await engine->initialize();
      co_return true;
    }(source_));
    // This can be asked only after initialize() has finished. The bare run dereferences the path
    // without a test of its own and relies on this check.
    if (!source_->tools().ytDlpPath()) error_ = QStringLiteral("yt-dlp is not installed");
  }

  QTemporaryDir dir_;
  QProcess server_;
  QString infoJson_;
  core::BinaryManager* tools_ = nullptr;
  engines::YtDlpDataSource* source_ = nullptr;
  QString error_;
};

// Leaves an existing, empty folder, so that yt-dlp can't find an earlier Pair.mp4 and skip the
// download. The path must not be empty, since QDir takes an empty path as the current directory.
void outputBenchClear(const QString& folder) {
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
}

// One engine download of the pair into `save`, its workspace retired as the repository does.
bool outputBenchEngine(OutputBenchSetup& setup, qint64 id, const QString& save) {
  engines::YtDlpDownloadRequest request;
  request.url = QStringLiteral("http://127.0.0.1/page");
  request.downloadId = id;
  request.saveFolder = save;
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  request.format = QStringLiteral("bv+ba");
  request.videoFormat = QStringLiteral("mp4");
  request.resolvedMediaInfoJson = setup.infoJson();
  QString workspace;
  // The callback writes into a local variable by reference, so the stream has to be drained before
  // this function returns. The name stays empty if no workspace is ever reported.
  auto stream = setup.source().downloadWithProgress(request, [&workspace](const QString& folder) { workspace = folder; });
  const bool completed = app::bench::awaitInLoop([](QCoro::AsyncGenerator<engines::YtDlpProgressEvent> events) -> QCoro::Task<bool> {
    bool ok = false;
    auto it = co_await events.begin();
    while (it != events.end()) {
      // Each event overwrites the flag, so only the last one decides: progress, progress, complete
      // gives true, while a complete followed by another event, or an empty stream, gives false.
      ok = std::holds_alternative<engines::YtDlpDownloadComplete>(*it);
      co_await ++it;
    }
    co_return ok;
  }(std::move(stream)));
  // Runs after the stream has ended, whether or not the download completed. The caller stops its
  // clock after this function returns, so retiring the workspace counts towards the engine's time.
  if (!workspace.isEmpty()) app::bench::awaitInLoop(setup.source().workspace().discardFinishedCheckpoint(id, workspace));
  return completed;
}

void BM_PipelinePairOverBareMerge(benchmark::State& state) {
  OutputBenchSetup& setup = OutputBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  const QString save = setup.folder(QStringLiteral("save"));
  const QString bare = setup.folder(QStringLiteral("bare"));
  // Incremented before use, so the three iterations download as 7001, 7002 and 7003 and don't
  // share an id.
  qint64 id = 7000;
  double engineMs = 0;
  double bareMs = 0;
  for (auto _ : state) {
    outputBenchClear(save);
    const Clock::time_point engineStart = Clock::now();
    const bool engineOk = outputBenchEngine(setup, ++id, save);
    const Clock::time_point engineEnd = Clock::now();
    // Keeps the bare run out of the benchmark's own time. The two runs are compared through the
    // separate clock readings, which also leave out clearing the folders.
    state.PauseTiming();
    outputBenchClear(bare);
    const Clock::time_point bareStart = Clock::now();
    // --ignore-config keeps the user's own yt-dlp settings from changing the comparison.
    const bool bareOk = outputBenchRun(*setup.source().tools().ytDlpPath(),
                                       {"--ignore-config", "--load-info-json", setup.folder("info.json"), "-f", "bv+ba",
                                        "--merge-output-format", "mp4", "-o", bare + "/%(title)s.%(ext)s"});
    const Clock::time_point bareEnd = Clock::now();
    if (!engineOk || !bareOk) {
      state.SkipWithError(engineOk ? "bare yt-dlp failed" : "the engine did not complete the download");
      return;
    }
    engineMs += std::chrono::duration<double, std::milli>(engineEnd - engineStart).count();
    bareMs += std::chrono::duration<double, std::milli>(bareEnd - bareStart).count();
    state.ResumeTiming();
  }
  state.counters["engine_ms"] = benchmark::Counter(engineMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  // A ratio of the sums, not a mean of ratios: engine runs of 1200, 1300 and 1100 ms against three
  // bare runs of 1000 ms give 3600 / 3000 = 1.2.
  state.counters["wall_ratio"] = bareMs > 0 ? engineMs / bareMs : 0;
}
// Wall time is used because much of the work happens in child processes, which this process's CPU
// time would miss.
BENCHMARK(BM_PipelinePairOverBareMerge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A verified 512 MiB output in a journal, delivered into a folder of the same file system.
void BM_DeliveryOfAVerifiedOutput(benchmark::State& state) {
  OutputBenchSetup& setup = OutputBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  qint64 id = 8000;
  for (auto _ : state) {
    state.PauseTiming();
    // A new workspace for each iteration, such as delivery/8001_work, so each journal starts from
    // nothing. It sits beside the save folder under one temporary directory.
    const QString workspace = setup.folder(QStringLiteral("delivery/%1_work").arg(++id));
    const QString save = setup.folder(QStringLiteral("delivery/save"));
    outputBenchClear(workspace);
    outputBenchClear(save);
    QFile::copy(setup.media("video.mp4"), workspace + "/out.mp4");
    auto asset = media_output::MediaSourceAsset::create("out.mp4", media_output::MediaAssetRole::media,
                                                     QFileInfo(workspace + "/out.mp4").size());
    media_output::MediaSourceBundleFields fields;
    fields.assets = {asset.dataOrThrow()};
    fields.tracks = {{"out.mp4", 0, media_output::MediaTrackType::video, "v", std::nullopt}};
    fields.request.container = QStringLiteral("mp4");
    const media_output::MediaSourceBundle bundle = media_output::MediaSourceBundle::build(fields).dataOrThrow();
    // Stays empty if a step before the delivery fails, so a missing time is treated as a failure
    // below.
    std::optional<std::chrono::steady_clock::duration> took;
    QString way;
    // The lambda refers to locals of this iteration, which is sound because awaitInLoop returns
    // only when the task has its result.
    const core::Result<void> done = app::bench::awaitInLoop(media_output::MediaOutputCheckpoint::withLease(
        workspace, id, [&](media_output::MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          // The journal has to pass through these steps in order before it can be delivered. Each
          // runs only if the one before succeeded, and none of them is timed.
          core::Result<void> step = co_await checkpoint.create(bundle);
          if (step.isSuccess()) step = co_await checkpoint.beginProcessing();
          if (step.isSuccess()) {
            step = co_await checkpoint.recordVerifiedOutputs({"out.mp4"}, {"out.mp4", "mp4", std::nullopt, std::nullopt});
          }
          if (step.isFailure()) co_return step;
          const auto start = std::chrono::steady_clock::now();
          core::Result<engines::YtDlpDeliveredFiles> delivered =
              co_await engines::deliverCheckpointOutputs(checkpoint, save, {"Out.mp4"});
          took = std::chrono::steady_clock::now() - start;
          if (delivered.isFailure()) co_return core::Result<void>::failure(delivered.exceptionOrNull());
          way = delivered.dataOrThrow().way;
          co_return core::Result<void>::success();
        }));
    if (done.isFailure() || !took) {
      state.SkipWithError(done.toString().toStdString().c_str());
      return;
    }
    // With manual time only this value is reported, so copying 500 MiB into the workspace does not
    // count against the delivery.
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
    state.SetLabel(way.toStdString());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeliveryOfAVerifiedOutput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_IntegrityOf1GiBMp4(benchmark::State& state) {
  OutputBenchSetup& setup = OutputBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  media_output::FileIntegrityService integrity([ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; });
  const QString big = setup.folder(QStringLiteral("big.mp4"));
  for (auto _ : state) {
    // An empty result and a result that is not valid both end the benchmark, so a time is reported
    // only for checks that passed.
    const std::optional<media_output::ports::FileIntegrityResult> result = app::bench::awaitInLoop(integrity.verifyFile(big, false));
    if (!result || !result->valid) {
      state.SkipWithError("the 1 GiB file did not verify");
      return;
    }
  }
  // The real size, about 1,050,000,000 bytes, lets a reader turn the time into a rate.
  state.counters["bytes"] = static_cast<double>(QFileInfo(big).size());
}
BENCHMARK(BM_IntegrityOf1GiBMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
