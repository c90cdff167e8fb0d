// Stop and save of a live recording's capture through the yt-dlp engine against the bare ffmpeg
// stream copy of the same capture. The capture is what yt-dlp records from a live HLS stream: an
// MPEG-TS of 720p H.264 with AAC, one minute long by default (APP_BENCH_LIVE_MINUTES=30 for the
// half-hour capture; making it takes a few minutes). Goals: "wall_ratio" (save / bare copy) at most
// 1.2, and the event loop never held up during the save: "ui_max_stall_ms", the longest gap
// between its 10 ms ticks, stays far below a frame's worth of waiting (50 ms).

#include "bench_await.h"
#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace {

using namespace app;

// Minutes of capture to make. A value that is unset, not a number, zero or negative gives 1, while
// "30" gives 30. The ffmpeg length and the "capture_minutes" counter both come from here, so they
// agree.
int liveSaveMinutes() {
  bool ok = false;
  const int minutes = qEnvironmentVariableIntValue("APP_BENCH_LIVE_MINUTES", &ok);
  return ok && minutes > 0 ? minutes : 1;
}

// Holds what every run shares: the capture, the engine and their temporary folder. The constructor
// stops at its first failure and leaves the reason in error_, so source_ may still be null. Check
// ok() before calling source().
class LiveSaveSetup {
 public:
  static LiveSaveSetup& instance() {
    // Built on the first call and reused after that, so the capture is encoded once however often
    // the benchmark function is entered.
    static LiveSaveSetup* setup = new LiveSaveSetup();
    return *setup;
  }
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString capture() const { return dir_.filePath(QStringLiteral("capture.ts")); }
  QString root() const { return dir_.filePath(QStringLiteral("engine")); }
  QString saveFolder() const { return dir_.filePath(QStringLiteral("save")); }
  QString bareOutput() const { return dir_.filePath(QStringLiteral("bare.mp4")); }
  engines::YtDlpDataSource& source() { return *source_; }

 private:
  LiveSaveSetup() {
    QDir().mkpath(saveFolder());
    QProcess ffmpeg;
    // A test picture and a tone stand in for the stream. At 30 frames a second, "-g 60" puts key
    // frames at most two seconds apart, and one minute at 4 Mbit/s comes to about 30 MB of video.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1280x720:rate=30"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                  QStringLiteral("-t"), QString::number(liveSaveMinutes() * 60), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-b:v"),
                  QStringLiteral("4M"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-c:a"),
                  QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("mpegts"), capture()});
    // Waits without a time limit, as a long capture takes minutes. The wait also returns false
    // when ffmpeg could not be started, so a missing program ends here too.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
      error_ = QStringLiteral("ffmpeg could not make the capture");
      return;
    }
    if (bridge::NativeBridge::initialize().isFailure()) {
      error_ = QStringLiteral("the native core did not load");
      return;
    }
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("appdata"));
    tools_ = new core::BinaryManager(std::move(toolOptions));
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = root();
    source_ = new engines::YtDlpDataSource(std::move(options));
    // The pointer goes in as a parameter, so it is copied into the coroutine's own frame and does
    // not hang on the lambda object. The returned true only gives the wait a value, and nobody
    // reads it.
    app::bench::awaitInLoop([](engines::YtDlpDataSource* source) -> QCoro::Task<bool> {
      co_await source->initialize();
      co_return true;
    }(source_));
    // Asked only after initialize() has run. This is the ffmpeg the engine itself found, which
    // need not be the one started by name above.
    if (!source_->tools().ffmpegPath()) error_ = QStringLiteral("ffmpeg is not installed");
  }

  QTemporaryDir dir_;
  core::BinaryManager* tools_ = nullptr;
  engines::YtDlpDataSource* source_ = nullptr;
  QString error_;
};

// The capture placed in a download's workspace as yt-dlp leaves it: a ".part" and its identity.
QString liveSaveStage(LiveSaveSetup& setup, qint64 id) {
  // One folder per id: 501 gives "501_work" under the engine's workspace root.
  const QString folder = QDir(setup.root()).filePath(QStringLiteral("%1_work").arg(id));
  QDir().mkpath(folder);
  const QString part = QDir(folder).filePath(QStringLiteral("live.mp4.part"));
  // A hard link costs no copying, whatever the length of the capture. Where linking fails, as
  // across file systems, the bytes are copied instead. Removing the link later leaves the capture
  // in place.
  if (::link(QFile::encodeName(setup.capture()).constData(), QFile::encodeName(part).constData()) != 0) {
    QFile::copy(setup.capture(), part);
  }
  QFile receipt(QDir(folder).filePath(QString::fromLatin1(engines::kYtDlpIdentitySidecarName)));
  if (receipt.open(QIODevice::WriteOnly)) receipt.write("{\"protocol\": \"m3u8\", \"format_id\": \"hls\", \"ext\": \"mp4\"}\n");
  return folder;
}

void BM_LiveSaveOverBareCopy(benchmark::State& state) {
  // Fetched before the loop, so encoding the capture and starting the engine are not timed.
  LiveSaveSetup& setup = LiveSaveSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  // Raised before each use, so the two iterations work with 501 and 502.
  qint64 id = 500;
  double saveMs = 0;
  double bareMs = 0;
  // The worst gap over all iterations, not an average.
  qint64 longestStall = 0;
  media_output::MediaOutputRequest request;
  request.container = QStringLiteral("mp4");
  for (auto _ : state) {
    state.PauseTiming();
    const QString folder = liveSaveStage(setup, ++id);
    state.ResumeTiming();

    // The save, with the event loop's ticks watched all along.
    QElapsedTimer sinceTick;
    // Started before the ticker, so the wait for the first tick counts as well. A free loop gives
    // gaps of about 10 ms; a gap of 35 ms means that something held the loop for about 25 ms.
    sinceTick.start();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestStall = std::max(longestStall, sinceTick.restart());
    });
    ticker.start();
    QElapsedTimer save;
    save.start();
    // The wait runs the event loop until the task ends, which is what lets the ticker fire during
    // the save.
    const core::Result<QString> saved = app::bench::awaitInLoop(
        setup.source().stopAndFinalizeLiveHls(QStringLiteral("live.mp4"), id, {}, setup.saveFolder(), request, folder));
    saveMs += save.elapsed();
    ticker.stop();
    if (saved.isFailure()) {
      state.SkipWithError(saved.toString().toStdString().c_str());
      return;
    }

    // The bare copy also runs inside the timed part, so the benchmark's own time covers both. The
    // two stopwatches keep them apart for the counters.
    QElapsedTimer bare;
    bare.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                            QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-i"), setup.capture(), QStringLiteral("-c"),
                                            QStringLiteral("copy"), setup.bareOutput()});
    ffmpeg.waitForFinished(-1);
    bareMs += bare.elapsed();

    state.PauseTiming();
    // Each round starts from the same state: both results and the whole workspace root go. The
    // capture and the save folder lie outside that root and stay.
    QFile::remove(saved.dataOrThrow());
    QFile::remove(setup.bareOutput());
    QDir(setup.root()).removeRecursively();
    state.ResumeTiming();
  }
  // kAvgIterations divides the sums by the iteration count. The ratio takes the undivided sums:
  // saves of 300 and 340 ms against copies of 300 and 300 ms give 640 / 600, about 1.07.
  state.counters["save_ms"] = benchmark::Counter(saveMs, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareMs, benchmark::Counter::kAvgIterations);
  state.counters["wall_ratio"] = bareMs > 0 ? saveMs / bareMs : 0;
  state.counters["ui_max_stall_ms"] = static_cast<double>(longestStall);
  state.counters["capture_minutes"] = liveSaveMinutes();
}
// Real time is used because much of the work happens in child processes, which this thread's CPU
// time would not show.
BENCHMARK(BM_LiveSaveOverBareCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
