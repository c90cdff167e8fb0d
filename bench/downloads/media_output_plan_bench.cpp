// Planning an output must cost next to nothing beside the probe that feeds it. Goal: reading
// ffprobe's answer for a four-stream file, planning it for a playback target and writing its
// argument list together take under 2 % of the ffprobe run of that file.
// BM_FfprobeRun: ffprobe on the file, as the output pipeline runs it.
// BM_PlanProbedSource: the answer decoded, planned for macos and turned into arguments; its counter
// "ffprobe_share_percent" is its time as a share of the ffprobe run measured beforehand.

#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace {

using app::media_output::MediaOutputPlan;
using app::media_output::MediaOutputSource;

class PlanBenchSetup {
 public:
  static PlanBenchSetup& instance() {
    static PlanBenchSetup setup;
    return setup;
  }

  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  const QString& path() const { return path_; }
  const QString& answer() const { return answer_; }
  double ffprobeSeconds() const { return ffprobeSeconds_; }

  static QStringList probeArguments(const QString& path) {
    return {QStringLiteral("-v"),          QStringLiteral("error"),       QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file"),        QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
            QStringLiteral("-show_chapters"), QStringLiteral("-of"),      QStringLiteral("json"),
            path};
  }

  static QString runFfprobe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), probeArguments(path));
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return {};
    return QString::fromUtf8(ffprobe.readAllStandardOutput());
  }

 private:
  PlanBenchSetup() {
    path_ = dir_.filePath(QStringLiteral("four.mp4"));
    const QString captions = dir_.filePath(QStringLiteral("captions.srt"));
    QFile srt(captions);
    if (!srt.open(QIODevice::WriteOnly) || srt.write("1\n00:00:00,500 --> 00:00:02,000\nHello\n") < 0) {
      error_ = QStringLiteral("could not write the captions");
      return;
    }
    srt.close();
    // Video, two audio tracks and a caption track.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:d=10", "-f", "lavfi", "-i",
                  "sine=frequency=440:d=10", "-f", "lavfi", "-i", "sine=frequency=660:d=10", "-i", captions, "-map", "0",
                  "-map", "1", "-map", "2", "-map", "3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2",
                  "-c:s", "mov_text", path_});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
      error_ = QStringLiteral("ffmpeg could not make the file");
      return;
    }
    answer_ = runFfprobe(path_);
    if (answer_.isEmpty()) {
      error_ = QStringLiteral("ffprobe could not read the file");
      return;
    }
    constexpr int kRuns = 10;
    QElapsedTimer timer;
    timer.start();
    for (int run = 0; run < kRuns; ++run) runFfprobe(path_);
    ffprobeSeconds_ = static_cast<double>(timer.nsecsElapsed()) / 1e9 / kRuns;
  }

  QTemporaryDir dir_;
  QString path_;
  QString answer_;
  QString error_;
  double ffprobeSeconds_ = 0;
};

void BM_FfprobeRun(benchmark::State& state) {
  PlanBenchSetup& setup = PlanBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PlanBenchSetup::runFfprobe(setup.path()));
}
BENCHMARK(BM_FfprobeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlanProbedSource(benchmark::State& state) {
  PlanBenchSetup& setup = PlanBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  const QString output = setup.path() + QStringLiteral(".out.mp4");
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) {
    const MediaOutputSource source = app::media_output::decodeMediaProbe(setup.path(), setup.answer()).dataOrThrow();
    const MediaOutputPlan plan =
        MediaOutputPlan::build({source}, QStringLiteral("auto"), true,
                               {.playbackTarget = app::settings::PlaybackPlatformTarget::macos})
            .dataOrThrow();
    benchmark::DoNotOptimize(plan.playbackTuple);
    benchmark::DoNotOptimize(plan.arguments(output).dataOrThrow());
  }
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9 / static_cast<double>(state.iterations());
  state.counters["ffprobe_share_percent"] = 100.0 * seconds / setup.ffprobeSeconds();
}
BENCHMARK(BM_PlanProbedSource)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
