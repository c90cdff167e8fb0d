// What running a conversion through the engine costs next to running the same ffmpeg bare: a
// stream-copy remux of a 60 s 1080p clip (goal: at most 1.1x bare), an x264 veryfast CRF 23 encode
// with 4 threads (goal: at most 1.03x bare) with the app's own CPU time next to ffmpeg's (goal:
// under 2 %), how late a progress block reaches the listener (goal: at most 5 ms), and the trim
// probe of a 2-hour file (goal: at most 200 ms). Clips are made once under the temporary folder.

#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/public/domain/output_format.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <vector>

namespace {

using namespace app::conversion;
using namespace std::chrono_literals;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "conversion_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

template <typename T>
T await(QCoro::Task<T> task) {
  application();
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> t, std::optional<T>* out, QEventLoop* l) -> QCoro::Task<void> {
    out->emplace(co_await std::move(t));
    l->quit();
  }(std::move(task), &value, &loop);
  if (!value) loop.exec();
  return *std::move(value);
}

QString benchFolder() {
  const QString folder = QDir::tempPath() + QStringLiteral("/conversion-run-bench");
  QDir().mkpath(folder);
  return folder;
}

// ffmpeg's synthetic sources, made once.
QString madeClip(const QString& name, const QStringList& arguments) {
  const QString path = benchFolder() + QLatin1Char('/') + name;
  if (QFileInfo(path).size() > 0) return path;
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-y")} + arguments + QStringList{path});
  ffmpeg.waitForFinished(-1);
  return ffmpeg.exitCode() == 0 ? path : QString();
}

QString clip1080p(int seconds) {
  return madeClip(QStringLiteral("hd%1.mp4").arg(seconds),
                  {"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=1920x1080:r=30:d=%1").arg(seconds), "-f", "lavfi", "-i",
                   QStringLiteral("sine=d=%1").arg(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-c:a", "aac",
                   "-shortest"});
}

std::shared_ptr<ConversionDatasource> datasource(QString ffmpeg = QStringLiteral("/usr/bin/ffmpeg")) {
  application();
  return ConversionDatasource::create([ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; }, {});
}

struct Converted {
  bool complete = false;
  int events = 0;
};

QCoro::Task<Converted> drain(QCoro::AsyncGenerator<ConversionProgress> events) {
  Converted result;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
    ++result.events;
    result.complete = (*it).isComplete;
  }
  co_return result;
}

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double bareSeconds(const QStringList& arguments) {
  QElapsedTimer timer;
  timer.start();
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")} + arguments);
  ffmpeg.waitForFinished(-1);
  return double(timer.nsecsElapsed()) / 1e9;
}

// One run through the engine and one bare, alternating; the counters give the ratio of the sums.
// `duration` as the queue passes it: known from the job's probe, or none (then a single pass reads it
// from ffmpeg's header).
void compareWithBare(benchmark::State& state, const ConversionConfig& config, const QString& input,
                     std::optional<std::chrono::milliseconds> duration) {
  auto ds = datasource();
  const QString output = benchFolder() + QStringLiteral("/out.") + extension(config.outputFormat);
  FFmpegCommandBuilder builder;
  const QStringList bare = builder.buildArgs(config, std::nullopt, input, output).dataOrThrow();
  double engine = 0;
  double plain = 0;
  double appCpu = 0;
  double childCpu = 0;
  for (auto _ : state) {
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    const Converted converted = await(drain(ds->convert(config, duration, input, QStringLiteral("bench-job"), output)));
    engine += double(timer.nsecsElapsed()) / 1e9;
    appCpu += cpuSeconds(RUSAGE_SELF) - selfBefore;
    childCpu += cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    if (!converted.complete) state.SkipWithError("the conversion failed");
    plain += bareSeconds(bare);
  }
  state.counters["engine_s"] = engine / double(state.iterations());
  state.counters["bare_s"] = plain / double(state.iterations());
  state.counters["ratio"] = engine / plain;
  // The app's CPU includes any duration probe's wait; ffprobe and ffmpeg are the children.
  state.counters["app_cpu_pct"] = 100.0 * appCpu / std::max(1e-9, childCpu);
}

void BM_StreamCopyRemux60s1080p(benchmark::State& state) {
  const QString input = clip1080p(60);
  if (input.isEmpty()) return state.SkipWithError("no clip");
  ConversionConfig config(OutputFormat::mkv);
  config.videoCodec = VideoCodecOption::copy;
  config.audioCodec = AudioCodecOption::copy;
  compareWithBare(state, config, input, state.range(0) ? std::optional(60000ms) : std::nullopt);
}
// Arg 1: the duration is known, as the queue passes it; arg 0: unknown, read from ffmpeg's header.
BENCHMARK(BM_StreamCopyRemux60s1080p)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_X264VeryfastCrf23FourThreads(benchmark::State& state) {
  const QString input = clip1080p(20);
  if (input.isEmpty()) return state.SkipWithError("no clip");
  ConversionConfig config(OutputFormat::mp4);
  config.videoCodec = VideoCodecOption::h264;
  config.audioCodec = AudioCodecOption::aac;
  config.crf = 23;
  config.encoderPreset = QStringLiteral("veryfast");
  config.extraArgs = QStringList{QStringLiteral("-threads"), QStringLiteral("4")};
  compareWithBare(state, config, input, 20000ms);
}
BENCHMARK(BM_X264VeryfastCrf23FourThreads)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A stand-in writes progress blocks whose time is the wall clock in microseconds; the listener
// reads it back from the event (progress times a known duration) and compares with its own clock.
void BM_ProgressEventLatency(benchmark::State& state) {
  const QString tool = benchFolder() + QStringLiteral("/clock-ffmpeg");
  QFile script(tool);
  script.open(QIODevice::WriteOnly | QIODevice::Truncate);
  script.write("#!/bin/bash\nfor i in $(/usr/bin/seq 1 200); do\n  /usr/bin/sleep 0.01\n"
               "  printf 'out_time_us=%s\\nprogress=continue\\n' \"$(/usr/bin/date +%s%6N)\"\ndone\n");
  script.close();
  ::chmod(QFile::encodeName(tool).constData(), 0700);
  const QString input = clip1080p(20);
  constexpr qint64 kDurationMs = 4'000'000'000'000;
  auto ds = datasource(tool);
  std::vector<double> delays;
  for (auto _ : state) {
    auto reading = [](QCoro::AsyncGenerator<ConversionProgress> events, std::vector<double>* out) -> QCoro::Task<bool> {
      for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
        if ((*it).isFailure() || (*it).progress <= 0) continue;
        const double nowMs = double(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()) /
                             1000.0;
        out->push_back(nowMs - (*it).progress * double(kDurationMs));
      }
      co_return true;
    };
    await(reading(ds->convert(ConversionConfig(), std::chrono::milliseconds(kDurationMs), input, QStringLiteral("bench-clock"),
                              benchFolder() + QStringLiteral("/none.mp4")),
                  &delays));
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) return state.SkipWithError("no events");
  // Times are whole milliseconds on the tool's side: half a millisecond of the figure is rounding.
  state.counters["median_ms"] = delays[delays.size() / 2];
  state.counters["p95_ms"] = delays[delays.size() * 95 / 100];
  state.counters["events"] = double(delays.size());
}
BENCHMARK(BM_ProgressEventLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TrimProbeOfTwoHourFile(benchmark::State& state) {
  const QString piece = madeClip(QStringLiteral("piece.mp4"), {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=10", "-c:v", "libx264",
                                                                "-preset", "ultrafast", "-g", "60"});
  const QString longFile = madeClip(QStringLiteral("two-hours.mp4"), {"-stream_loop", "719", "-i", piece, "-c", "copy"});
  if (longFile.isEmpty()) return state.SkipWithError("no clip");
  auto ds = datasource();
  for (auto _ : state) {
    auto run = await(ds->runTextProcess(TrimSourceFacts::ffprobeArgs(longFile, 3600500), QStringLiteral("/usr/bin/ffprobe"),
                                        QStringLiteral("ffprobe trim source"), 20s));
    if (run.isFailure() || run.dataOrThrow().exitCode != 0) state.SkipWithError("the probe failed");
  }
}
BENCHMARK(BM_TrimProbeOfTwoHourFile)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
