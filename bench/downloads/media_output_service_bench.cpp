// A media output run against the bare ffmpeg command with the same arguments, on the same input of
// about 1 GiB (60 s of 720p H.264 4:4:4 at a constant 140 Mbit/s, with AAC). Goals: the remux run
// (probes and verification included) within 1.1 x the bare remux's wall time, the encoding run
// within 1.03 x the bare encode's, and the app's own CPU time under 5 % of ffmpeg's
// ("app_cpu_percent"). One iteration each; compare the pairs' real times.

#include "bench_await.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/run/media_output_service.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <sys/resource.h>

#include <optional>

namespace {

using app::media_output::MediaOutputPlan;
using app::media_output::MediaOutputRunInputs;
using app::media_output::MediaOutputService;
using app::media_output::MediaOutputSource;

// Times a media output run against plain ffmpeg in two pairs, one remuxing and one encoding. The
// setup object makes the shared input once, and the four benchmark functions differ only in the
// two flags they pass to mosBenchRun. With `bare` set, the probe and the plan are worked out while
// the clock is paused and only the ffmpeg process is timed; otherwise the clock covers the
// service's whole process() call. CPU readings taken around each iteration give the app's share.
class MosBenchSetup {
 public:
  static MosBenchSetup& instance() {
    static MosBenchSetup setup;
    return setup;
  }
  bool ok() const { return error_.isEmpty(); }
  const QString& error() const { return error_; }
  QString input() const { return dir_.filePath(QStringLiteral("source.mp4")); }
  QString folder() const { return dir_.path(); }

 private:
  MosBenchSetup() {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:d=60", "-f", "lavfi", "-i",
                  "sine=frequency=440:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-b:v",
                  "140M", "-minrate", "140M", "-maxrate", "140M", "-bufsize", "20M", "-x264-params", "nal-hrd=cbr:filler=1",
                  "-c:a", "aac", input()});
    // A failed start, a timeout after ten minutes and a non-zero exit all end up in error_, which
    // makes each benchmark skip instead of timing a missing input.
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) error_ = QStringLiteral("ffmpeg could not make the input");
  }

  QTemporaryDir dir_;
  QString error_;
};

// The service's run, then the bare command with the list the service ran.
void mosBenchRun(benchmark::State& state, bool encode, bool bare) {
  MosBenchSetup& setup = MosBenchSetup::instance();
  if (!setup.ok()) {
    state.SkipWithError(setup.error().toStdString().c_str());
    return;
  }
  MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {setup.input()};
  inputs.format.container = encode ? QStringLiteral("mp4") : QStringLiteral("mkv");
  // The flag changes container and profile together, and the bare branch hands the same two values
  // to the planner, so a pair stays comparable only while both branches read them from here.
  inputs.format.playbackProfile = encode;
  inputs.format.requiresAudio = true;
  for (auto _ : state) {
    state.PauseTiming();
    const double selfBefore = app::bench::cpuMs(RUSAGE_SELF) / 1000.0;
    // RUSAGE_CHILDREN counts a child only once it has ended and been waited for. The ffmpeg that
    // made the input is therefore already in this reading and drops out of the difference below.
    const double childrenBefore = app::bench::cpuMs(RUSAGE_CHILDREN) / 1000.0;
    if (bare) {
      app::media_output::MediaProbe prober(QStringLiteral("ffprobe"));
      const MediaOutputSource source = app::bench::awaitInLoop(prober.probe(setup.input())).dataOrThrow();
      const MediaOutputPlan plan =
          MediaOutputPlan::build({source}, inputs.format.container, true, {.playbackProfile = encode}).dataOrThrow();
      // The extension comes from the container the plan settled on, not from the one asked for.
      const QString output = QDir(setup.folder()).filePath(QStringLiteral("bare.") + plan.container);
      QFile::remove(output);
      const QStringList arguments = plan.arguments(output, std::nullopt, false).dataOrThrow();
      state.ResumeTiming();
      QProcess ffmpeg;
      ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
      ffmpeg.waitForFinished(-1);
      state.PauseTiming();
      QFile::remove(output);
    } else {
      MediaOutputService service(QStringLiteral("ffmpeg"), QStringLiteral("ffprobe"));
      state.ResumeTiming();
      const app::core::Result<QString> output = app::bench::awaitInLoop(service.process(inputs));
      state.PauseTiming();
      if (output.isFailure()) state.SkipWithError(output.toString().toStdString().c_str());
      // Removes the folder around the output, not just the file, while the clock is paused.
      if (output.isSuccess()) QDir(QFileInfo(output.dataOrThrow()).absolutePath()).removeRecursively();
    }
    const double self = app::bench::cpuMs(RUSAGE_SELF) / 1000.0 - selfBefore;
    const double children = app::bench::cpuMs(RUSAGE_CHILDREN) / 1000.0 - childrenBefore;
    // The children are the ffmpeg and ffprobe processes of this iteration: 2 s in the app against
    // 80 s in them gives 2.5. The test for zero keeps the division defined when no child time was
    // recorded.
    if (!bare && children > 0) state.counters["app_cpu_percent"] = 100.0 * self / children;
    // The benchmark loop stops the clock itself after the last iteration, so each pass has to
    // leave it running.
    state.ResumeTiming();
  }
}

void BM_RemuxByService(benchmark::State& state) { mosBenchRun(state, false, false); }
void BM_RemuxBareFfmpeg(benchmark::State& state) { mosBenchRun(state, false, true); }
void BM_EncodeByService(benchmark::State& state) { mosBenchRun(state, true, false); }
void BM_EncodeBareFfmpeg(benchmark::State& state) { mosBenchRun(state, true, true); }

// Real time is needed because the heavy work happens in child processes, which the benchmark's own
// CPU time leaves out.
BENCHMARK(BM_RemuxByService)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemuxBareFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeByService)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeBareFfmpeg)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
