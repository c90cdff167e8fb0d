// The sound tools' jobs next to the bare ffmpeg commands they build, on 10 minutes of 48 kHz
// stereo speech with pink noise under it (goal: each job at most 1.1x its bare commands): noise
// removal Balanced (afftdn) and Voice (arnndn), normalising (both passes), the silence scan and
// the removal it allows (at the aggressive level, which finds the pauses under noise at -30 dBFS),
// vocals, and music under a video of the same length. The scan also reports the longest stretch
// the main thread went without running its timer (goal: under 16 ms). The neural route's three
// steps (the 48 kHz WAV taken out, the engine, the mix back) run with the tests' stand-in engine
// and are compared step by step with the same three commands run bare. Clips are made once under
// the temporary folder.

#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/deep_filter_service.h"
#include "features/conversion/public/domain/ffmpeg_command_builder.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/studio/domain/studio_audio_analysis.h"
#include "features/studio/domain/studio_audio_recipes.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace app::conversion;
using app::studio::StudioState;
using namespace std::chrono_literals;

constexpr qint64 kSaDurationMs = 600'000;
const QString kSaFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

QCoreApplication& saApplication() {
  static int argc = 1;
  static char name[] = "studio_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

template <typename T>
T saAwait(QCoro::Task<T> task) {
  saApplication();
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> t, std::optional<T>* out, QEventLoop* l) -> QCoro::Task<void> {
    out->emplace(co_await std::move(t));
    l->quit();
  }(std::move(task), &value, &loop);
  if (!value) loop.exec();
  return *std::move(value);
}

QString saFolder() {
  const QString folder = QDir::tempPath() + QStringLiteral("/studio-audio-bench");
  QDir().mkpath(folder);
  return folder;
}

bool saFfmpeg(const QStringList& arguments) {
  QProcess ffmpeg;
  ffmpeg.start(kSaFfmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                              arguments);
  ffmpeg.waitForFinished(-1);
  return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Two spoken sentences and 2 s of quiet, looped to 10 minutes at 48 kHz stereo with pink noise
// at -30 dBFS under them.
QString saSpeech() {
  const QString path = saFolder() + QStringLiteral("/speech10.wav");
  if (QFileInfo(path).size() > 0) return path;
  const QString raw = saFolder() + QStringLiteral("/sentences.wav");
  QProcess speak;
  speak.start(QStringLiteral("espeak-ng"),
              {QStringLiteral("-w"), raw, QStringLiteral("The quick brown fox jumps over the lazy dog. Every good idea deserves a careful second look.")});
  speak.waitForFinished(-1);
  if (speak.exitCode() != 0) return {};
  const QString unit = saFolder() + QStringLiteral("/unit.wav");
  const bool made =
      saFfmpeg({"-i", raw, "-af", "aresample=48000,pan=stereo|c0=c0|c1=c0,apad=pad_dur=2", "-c:a", "pcm_s16le", unit}) &&
      saFfmpeg({"-stream_loop", "-1", "-i", unit, "-f", "lavfi", "-i", "anoisesrc=c=pink:r=48000:a=0.03:seed=3", "-filter_complex",
                "[1:a]pan=stereo|c0=c0|c1=c0[n];[0:a][n]amix=inputs=2:duration=first:normalize=0[m]", "-map", "[m]", "-t", "600",
                "-c:a", "pcm_s16le", path});
  return made ? path : QString();
}

// The speech under a small picture of the same length, for the music tool.
QString saFilm() {
  const QString path = saFolder() + QStringLiteral("/film10.mp4");
  if (QFileInfo(path).size() > 0) return path;
  const QString speech = saSpeech();
  if (speech.isEmpty()) return {};
  return saFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=600", "-i", speech, "-c:v", "libx264", "-preset", "ultrafast",
                   "-c:a", "aac", "-b:a", "128k", "-shortest", path})
             ? path
             : QString();
}

QString saMusic() {
  const QString path = saFolder() + QStringLiteral("/music.m4a");
  if (QFileInfo(path).size() > 0) return path;
  return saFfmpeg({"-f", "lavfi", "-i", "sine=f=330:r=48000:d=40", "-ac", "2", "-c:a", "aac", path}) ? path : QString();
}

// An rnnoise model in ffmpeg's text form with every weight zero: it costs arnndn what any model does.
QString saZeroModel() {
  const QString path = saFolder() + QStringLiteral("/zero.rnnn");
  QString text = QStringLiteral("rnnoise-nu model file version 1\n");
  const auto zeros = [](int n) { return QStringLiteral("0 ").repeated(n).trimmed() + QLatin1Char('\n'); };
  const auto dense = [&](int in, int out, int act) { return QStringLiteral("%1 %2 %3\n").arg(in).arg(out).arg(act) + zeros(in * out) + zeros(out); };
  const auto gru = [&](int in, int out) {
    return QStringLiteral("%1 %2 1\n").arg(in).arg(out) + zeros(in * out * 3) + zeros(out * out * 3) + zeros(out * 3);
  };
  text += dense(42, 1, 0) + gru(1, 1) + gru(44, 1) + gru(44, 1) + dense(1, 22, 0) + dense(1, 1, 1);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(text.toUtf8());
  return path;
}

StudioState saStateOf(const QString& input, bool video) {
  StudioState state;
  state.filePath = input;
  MediaInfo info;
  info.duration = std::chrono::milliseconds(kSaDurationMs);
  info.audioPresent = true;
  info.videoPresent = video;
  info.channels = 2;
  if (video) {
    info.width = 320;
    info.height = 180;
  }
  state.info = info;
  return state;
}

std::shared_ptr<ConversionDatasource> saDatasource() {
  saApplication();
  return ConversionDatasource::create([]() -> QCoro::Task<std::optional<QString>> { co_return kSaFfmpeg; }, {});
}

QCoro::Task<bool> saDrain(QCoro::AsyncGenerator<ConversionProgress> events) {
  bool complete = false;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) complete = (*it).isComplete;
  co_return complete;
}

double saSeconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

double saBare(const QStringList& arguments) {
  QElapsedTimer timer;
  timer.start();
  QProcess ffmpeg;
  ffmpeg.start(kSaFfmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")} + arguments);
  ffmpeg.waitForFinished(-1);
  return saSeconds(timer);
}

// A job through the engine and its bare command, alternating; `before` runs ahead of both (a
// measuring pass: the app's own for the job, the bare command for ffmpeg alone).
struct SaJob {
  ConversionConfig config;
  QString input;
  std::function<bool()> appBefore;
  QStringList bareBefore;
};

void saCompare(benchmark::State& state, const std::function<SaJob()>& make) {
  auto ds = saDatasource();
  double engine = 0;
  double plain = 0;
  for (auto _ : state) {
    SaJob job = make();
    if (job.input.isEmpty()) return state.SkipWithError("no clip");
    const QString output = saFolder() + QStringLiteral("/out.") + extension(job.config.outputFormat);
    QElapsedTimer timer;
    timer.start();
    if (job.appBefore && !job.appBefore()) return state.SkipWithError("the measuring pass failed");
    const bool complete =
        saAwait(saDrain(ds->convert(job.config, std::chrono::milliseconds(kSaDurationMs), job.input, QStringLiteral("bench-audio"), output)));
    engine += saSeconds(timer);
    if (!complete) return state.SkipWithError("the job failed");
    FFmpegCommandBuilder builder;
    const QStringList bare = builder.buildArgs(job.config, std::chrono::milliseconds(kSaDurationMs), job.input, output).dataOrThrow();
    if (!job.bareBefore.isEmpty()) plain += saBare(job.bareBefore);
    plain += saBare(bare);
  }
  state.counters["job_s"] = engine / double(state.iterations());
  state.counters["bare_s"] = plain / double(state.iterations());
  state.counters["ratio"] = engine / plain;
  state.counters["x_realtime"] = double(kSaDurationMs) / 1000.0 / (engine / double(state.iterations()));
}

void BM_NoiseBalanced(benchmark::State& state) {
  saCompare(state, [] {
    StudioState s = saStateOf(saSpeech(), false);
    s.noiseMethod = app::studio::NoiseMethod::balanced;
    s.noiseStrength = app::studio::NoiseStrength::medium;
    return SaJob{app::studio::buildNoiseConfig(s, std::nullopt), saSpeech(), {}, {}};
  });
}
BENCHMARK(BM_NoiseBalanced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_NoiseVoice(benchmark::State& state) {
  saCompare(state, [] {
    StudioState s = saStateOf(saSpeech(), false);
    s.noiseMethod = app::studio::NoiseMethod::voice;
    s.noiseStrength = app::studio::NoiseStrength::medium;
    return SaJob{app::studio::buildNoiseConfig(s, saZeroModel()), saSpeech(), {}, {}};
  });
}
BENCHMARK(BM_NoiseVoice)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_NormaliseBothPasses(benchmark::State& state) {
  saCompare(state, [] {
    const QString input = saSpeech();
    StudioState s = saStateOf(input, false);
    s.volumeMode = app::studio::VolumeMode::normalize;
    s.normTarget = -16;
    // The plan needs the measurement: made once here for the config, and again inside the timing.
    const auto measured = saAwait(app::studio::measureLoudness(kSaFfmpeg, input, -16, kSaDurationMs, {}));
    if (measured.isFailure()) return SaJob{};
    const app::studio::LoudnessPlan plan = app::studio::planLoudness(measured.dataOrThrow(), -16);
    SaJob job{app::studio::buildVolumeConfig(s, plan), input, {}, app::studio::loudnessMeasureArguments(input, -16)};
    job.appBefore = [input] { return saAwait(app::studio::measureLoudness(kSaFfmpeg, input, -16, kSaDurationMs, {})).isSuccess(); };
    return job;
  });
}
BENCHMARK(BM_NormaliseBothPasses)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The scan alone, with a 1 ms timer on the main thread: the longest gap between its ticks.
void BM_SilenceScan(benchmark::State& state) {
  saApplication();
  const QString input = saSpeech();
  if (input.isEmpty()) return state.SkipWithError("no clip");
  double app = 0;
  double plain = 0;
  qint64 longestGapNs = 0;
  qsizetype found = 0;
  for (auto _ : state) {
    QElapsedTimer since;
    since.start();
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] { longestGapNs = std::max(longestGapNs, since.nsecsElapsed()); since.restart(); });
    ticks.start();
    QElapsedTimer timer;
    timer.start();
    const auto silences = saAwait(app::studio::detectSilence(kSaFfmpeg, input, app::studio::SilenceLevel::aggressive, kSaDurationMs, {}));
    app += saSeconds(timer);
    ticks.stop();
    if (silences.isFailure()) return state.SkipWithError("the scan failed");
    found = silences.dataOrThrow().size();
    plain += saBare(app::studio::silenceDetectArguments(input, app::studio::SilenceLevel::aggressive));
  }
  state.counters["job_s"] = app / double(state.iterations());
  state.counters["bare_s"] = plain / double(state.iterations());
  state.counters["ratio"] = app / plain;
  state.counters["silences"] = double(found);
  state.counters["max_main_gap_ms"] = double(longestGapNs) / 1e6;
}
BENCHMARK(BM_SilenceScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SilenceRemoval(benchmark::State& state) {
  saCompare(state, [] {
    const QString input = saSpeech();
    StudioState s = saStateOf(input, false);
    const auto silences = saAwait(app::studio::detectSilence(kSaFfmpeg, input, app::studio::SilenceLevel::aggressive, kSaDurationMs, {}));
    if (silences.isFailure()) return SaJob{};
    return SaJob{app::studio::buildDesilenceConfig(s, app::studio::keptFromSilences(silences.dataOrThrow(), kSaDurationMs)), input, {}, {}};
  });
}
BENCHMARK(BM_SilenceRemoval)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Vocals(benchmark::State& state) {
  saCompare(state, [] {
    StudioState s = saStateOf(saSpeech(), false);
    s.keepBass = true;
    return SaJob{app::studio::buildVocalConfig(s), saSpeech(), {}, {}};
  });
}
BENCHMARK(BM_Vocals)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MusicMix(benchmark::State& state) {
  saCompare(state, [] {
    StudioState s = saStateOf(saFilm(), true);
    s.musicPath = saMusic();
    s.musicVolume = 0.3;
    s.musicFadeSeconds = 1.5;
    return SaJob{app::studio::buildMusicConfig(s), saFilm(), {}, {}};
  });
}
BENCHMARK(BM_MusicMix)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

namespace {

// The stand-in engine grown past the installer's size floor and placed where it installs, with its
// digest pinned: the job's engine check is the installer's own.
std::shared_ptr<DeepFilterService> saInstalledEngine() {
  QFile program(QStringLiteral(APP_DF_STAND_IN));
  if (!program.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = program.readAll();
  bytes.append(QByteArray(3 * 1024 * 1024 + 4096, '\0'));
  DeepFilterSettings settings;
  settings.binFolder = saFolder() + QStringLiteral("/engine");
  settings.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  auto service = std::make_shared<DeepFilterService>(settings);
  QDir().mkpath(settings.binFolder);
  QFile file(service->installPath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(bytes);
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return saAwait(service->existingPath()) ? service : nullptr;
}

// The job's events with the moments its steps ended: the engine starts at 0.32 and is done at 0.65.
struct SaSteps {
  bool complete = false;
  double extraction = 0;
  double engine = 0;
  double mix = 0;
};

QCoro::Task<SaSteps> saTimedSteps(QCoro::AsyncGenerator<ConversionProgress> events) {
  SaSteps steps;
  QElapsedTimer timer;
  timer.start();
  double engineStart = -1;
  double engineEnd = -1;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
    const ConversionProgress& event = *it;
    if (engineStart < 0 && event.progress >= 0.32) engineStart = saSeconds(timer);
    if (engineEnd < 0 && event.progress >= 0.65) engineEnd = saSeconds(timer);
    steps.complete = event.isComplete;
  }
  if (engineStart < 0 || engineEnd < 0) co_return SaSteps{};
  steps.extraction = engineStart;
  steps.engine = engineEnd - engineStart;
  steps.mix = saSeconds(timer) - engineEnd;
  co_return steps;
}

double saBareProgram(const QString& program, const QStringList& arguments) {
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(-1);
  return saSeconds(timer);
}

double saMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each round runs the job and the bare commands, the one first in even rounds and the other in odd
// ones, so a slow stretch of the machine weighs on both alike. The stand-in engine's own run time
// swings under load by more than the app adds around it: the figures are the rounds' medians, and
// each ratio the median of the rounds' own app-to-bare ratios.
void BM_NoiseMaxEngineSteps(benchmark::State& state) {
  saApplication();
  const QString input = saSpeech();
  if (input.isEmpty()) return state.SkipWithError("no clip");
  const std::shared_ptr<DeepFilterService> service = saInstalledEngine();
  if (!service) return state.SkipWithError("the stand-in engine did not install");
  ConversionDatasourceOptions options;
  options.launcherPath = QStringLiteral(APP_HOST_EXECUTABLE);
  options.engineCheck = [service](QString path) -> QCoro::Task<bool> { co_return co_await service->vouchFor(path); };
  auto ds = ConversionDatasource::create([]() -> QCoro::Task<std::optional<QString>> { co_return kSaFfmpeg; }, {},
                                         std::move(options));
  ConversionConfig config(OutputFormat::m4a);
  config.videoCodec.reset();
  config.audioCodec.reset();
  config.deepFilterPath = service->installPath();
  config.deepFilterMix = 0.85;
  const QString output = saFolder() + QStringLiteral("/max.m4a");
  const QString bareFolder = saFolder() + QStringLiteral("/bare-df");
  // The studio probed the file when it opened it, through the same source as the job.
  if (saAwait(ds->probeMediaInfo(input)).isFailure()) return state.SkipWithError("the clip could not be probed");
  const auto runApp = [&]() -> std::optional<SaSteps> {
    const SaSteps steps = saAwait(saTimedSteps(
        ds->denoiseWithDeepFilter(config, std::chrono::milliseconds(kSaDurationMs), input, QStringLiteral("bench-df"), output)));
    return steps.complete ? std::optional<SaSteps>(steps) : std::nullopt;
  };
  const auto runBare = [&] {
    SaSteps bare;
    QDir(bareFolder).removeRecursively();
    QDir().mkpath(bareFolder + QStringLiteral("/out"));
    const QString wav = bareFolder + QStringLiteral("/in.wav");
    bare.extraction = saBare({"-y", "-i", input, "-vn", "-ac", "2", "-ar", "48000", "-c:a", "pcm_s16le", wav});
    bare.engine = saBareProgram(service->installPath(), {QStringLiteral("-D"), QStringLiteral("-o"), bareFolder + QStringLiteral("/out"), wav});
    bare.mix = saBare(ConversionDatasource::deepFilterMixArguments(input, bareFolder + QStringLiteral("/out/in.wav"), 0.85, false, false,
                                                                   OutputFormat::m4a, output));
    return bare;
  };
  struct Step {
    std::vector<double> app, bare, ratio;
    void add(double a, double b) {
      app.push_back(a);
      bare.push_back(b);
      ratio.push_back(a / b);
    }
  };
  Step extraction, engine, mix, whole;
  int round = 0;
  for (auto _ : state) {
    std::optional<SaSteps> app;
    SaSteps bare;
    if (round++ % 2 == 0) {
      app = runApp();
      bare = runBare();
    } else {
      bare = runBare();
      app = runApp();
    }
    if (!app) return state.SkipWithError("the job failed");
    extraction.add(app->extraction, bare.extraction);
    engine.add(app->engine, bare.engine);
    mix.add(app->mix, bare.mix);
    whole.add(app->extraction + app->engine + app->mix, bare.extraction + bare.engine + bare.mix);
  }
  const auto report = [&](const std::string& name, const Step& step) {
    state.counters[name + "_s"] = saMedian(step.app);
    state.counters[name + "_bare_s"] = saMedian(step.bare);
    state.counters[name + "_ratio"] = saMedian(step.ratio);
  };
  report("extract", extraction);
  report("engine", engine);
  report("mix", mix);
  report("route", whole);
  state.counters["ratio"] = saMedian(whole.ratio);
  // What the app adds to the engine step, in milliseconds.
  state.counters["engine_added_ms"] = (saMedian(engine.app) - saMedian(engine.bare)) * 1000;
}
BENCHMARK(BM_NoiseMaxEngineSteps)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
