// The subtitle tool's jobs next to the bare commands they run, on a 10-minute film of speech:
// - a transcription with the tests' stand-in engine against its bare 16 kHz extraction (goal: at
//   most 1.1x) and its bare engine run on the same audio: the app's own work per transcription is
//   the whole run less those two (goal: at most 50 ms). "to_engine_start" runs from the
//   "Preparing audio" event to the moment the stand-in writes its process id: the extraction and
//   the engine's contained start (the host executable launching it); the stand-in prints its first
//   progress line only once it has read the audio, later still ("to_first_line"). The app's own
//   work is also read directly, each a median over the rounds: "before_ms" from the call to the
//   "Preparing audio" event, "launch_ms" from the extraction's last write of the audio to the
//   engine's first instruction (the extraction's exit noticed, the contained start through the
//   host executable), "after_ms" from the engine's last instruction to the "Done" event;
//   "own_direct_ms" is their sum less what the bare commands spend there too (ffmpeg's exit after
//   its last write, the engine's loading and exit), timed the same way in the bare runs (goal: at
//   most 50 ms), without the noise of two whole runs subtracted;
// - burning a 300-cue track into the picture against the bare ffmpeg command the job builds (goal:
//   at most 1.1x), on the first minute of the film.
// Clips are made once under the temporary folder.

#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/public/data/whisper_service.h"
#include "features/conversion/public/domain/ffmpeg_command_builder.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/studio/domain/studio_subtitles.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <time.h>
#include <vector>

namespace {

using namespace app::conversion;
using namespace std::chrono_literals;

const QString kTbFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

QCoreApplication& tbApplication() {
  static int argc = 1;
  static char name[] = "studio_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return app ? *app : *QCoreApplication::instance();
}

template <typename T>
T tbAwait(QCoro::Task<T> task) {
  tbApplication();
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> t, std::optional<T>* out, QEventLoop* l) -> QCoro::Task<void> {
    out->emplace(co_await std::move(t));
    l->quit();
  }(std::move(task), &value, &loop);
  if (!value) loop.exec();
  return *std::move(value);
}

void tbAwaitVoid(QCoro::Task<void> task) {
  tbAwait([](QCoro::Task<void> t) -> QCoro::Task<bool> {
    co_await std::move(t);
    co_return true;
  }(std::move(task)));
}

QString tbFolder() {
  const QString folder = QDir::tempPath() + QStringLiteral("/studio-transcribe-bench");
  QDir().mkpath(folder);
  return folder;
}

double tbSeconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

long long tbWallNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

double tbMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double tbRun(const QString& program, const QStringList& arguments) {
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(-1);
  return tbSeconds(timer);
}

bool tbFfmpeg(const QStringList& arguments) {
  QProcess ffmpeg;
  ffmpeg.start(kTbFfmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                              arguments);
  ffmpeg.waitForFinished(-1);
  return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Two spoken sentences and 2 s of quiet, looped to 10 minutes under a small moving picture.
QString tbFilm() {
  const QString path = tbFolder() + QStringLiteral("/speech10.mp4");
  if (QFileInfo(path).size() > 0) return path;
  const QString raw = tbFolder() + QStringLiteral("/sentences.wav");
  QProcess speak;
  speak.start(QStringLiteral("espeak-ng"),
              {QStringLiteral("-w"), raw, QStringLiteral("The quick brown fox jumps over the lazy dog. Subtitles are written by the speech engine.")});
  speak.waitForFinished(-1);
  if (speak.exitCode() != 0) return {};
  const QString unit = tbFolder() + QStringLiteral("/unit.wav");
  const bool made = tbFfmpeg({"-i", raw, "-af", "aresample=48000,apad=pad_dur=2", "-c:a", "pcm_s16le", unit}) &&
                    tbFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=600", "-stream_loop", "-1", "-i", unit, "-map", "0:v",
                              "-map", "1:a", "-t", "600", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k",
                              path});
  return made ? path : QString();
}

QString tbMinute() {
  const QString path = tbFolder() + QStringLiteral("/speech1.mp4");
  if (QFileInfo(path).size() > 0) return path;
  const QString film = tbFilm();
  return !film.isEmpty() && tbFfmpeg({"-i", film, "-t", "60", "-c", "copy", path}) ? path : QString();
}

// The stand-in engine in the service's own folder and a model-shaped file with its digest pinned.
WhisperSettings tbSettings() {
  WhisperSettings s;
  s.root = tbFolder() + QStringLiteral("/whisper");
  s.systemSearch = app::core::SystemToolSearch::none();
  s.launcherPath = QStringLiteral(APP_HOST_EXECUTABLE);
  QDir().mkpath(s.root + QStringLiteral("/bin"));
  QDir().mkpath(s.root + QStringLiteral("/models"));
  const QString engine = s.root + QStringLiteral("/bin/whisper-cli");
  QFile::remove(engine);
  QFile::copy(QStringLiteral(APP_STT_STAND_IN), engine);
  QFile(engine).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QByteArray model(21 * 1024 * 1024, '\x5a');
  model.replace(0, 4, "lmgg");
  QFile file(s.root + QStringLiteral("/models/ggml-small-q5_1.bin"));
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(model);
  file.close();
  s.modelSha256.insert(WhisperQuality::balanced,
                       QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()));
  return s;
}

void BM_TranscribeWithTheStandInEngine(benchmark::State& state) {
  tbApplication();
  const QString film = tbFilm();
  if (film.isEmpty()) return state.SkipWithError("no clip");
  WhisperService service(tbSettings());
  if (!tbAwait(service.hasModel(WhisperQuality::balanced)) || !service.enginePath())
    return state.SkipWithError("the stand-in engine or model is not set up");
  WhisperRequest request;
  request.ffmpegPath = kTbFfmpeg;
  request.inputPath = film;
  const QString bareWav = tbFolder() + QStringLiteral("/bare16k.wav");
  // The stand-in writes its process id first thing: the moment the file appears is the engine's
  // start, so the run before it is the extraction (and the contained start of the engine).
  const QString pidFolder = tbFolder() + QStringLiteral("/pid");
  QDir().mkpath(pidFolder);
  const QString pidFile = pidFolder + QStringLiteral("/engine.pid");
  qputenv("STT_STAND_IN_PID_FILE", pidFile.toLocal8Bit());
  const QString timesFile = pidFolder + QStringLiteral("/engine.times");
  qputenv("STT_STAND_IN_TIMES_FILE", timesFile.toLocal8Bit());
  QFileSystemWatcher watcher({pidFolder});
  double whole = 0, extraction = 0, toEngine = 0, bareExtraction = 0, bareEngine = 0;
  std::vector<double> before, launch, after, ownDirect;
  for (auto _ : state) {
    QFile::remove(pidFile);
    QFile::remove(timesFile);
    QElapsedTimer timer;
    const long long calledAt = tbWallNanoseconds();
    long long preparedAt = 0, doneAt = 0;
    timer.start();
    double prepared = -1, listening = -1, engineStarted = -1;
    const QMetaObject::Connection seen = QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&] {
      if (engineStarted < 0 && QFileInfo::exists(pidFile)) engineStarted = tbSeconds(timer);
    });
    bool done = false;
    tbAwaitVoid(service.transcribe(request, [&](const WhisperProgress& event) {
      if (prepared < 0 && event.status == QStringLiteral("Preparing audio")) {
        prepared = tbSeconds(timer);
        preparedAt = tbWallNanoseconds();
      }
      if (listening < 0 && event.status == QStringLiteral("Listening")) listening = tbSeconds(timer);
      done = event.status == QStringLiteral("Done");
      if (done) doneAt = tbWallNanoseconds();
    }));
    whole += tbSeconds(timer);
    QObject::disconnect(seen);
    if (!done || prepared < 0 || listening < 0 || engineStarted < 0) return state.SkipWithError("the transcription failed");
    long long audioChangedAt = 0, engineStartAt = 0, engineEndAt = 0;
    std::ifstream(timesFile.toStdString()) >> audioChangedAt >> engineStartAt >> engineEndAt;
    if (engineEndAt == 0) return state.SkipWithError("the stand-in wrote no times");
    before.push_back(double(preparedAt - calledAt) / 1e6);
    launch.push_back(double(engineStartAt - audioChangedAt) / 1e6);
    after.push_back(double(doneAt - engineEndAt) / 1e6);
    extraction += listening - prepared;
    toEngine += engineStarted - prepared;
    const double bareExtractionRun =
        tbRun(kTbFfmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                          QStringLiteral("-i"), film, QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"),
                          QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-c:a"),
                          QStringLiteral("pcm_s16le"), bareWav});
    const long long bareExtractionEndedAt = tbWallNanoseconds();
    bareExtraction += bareExtractionRun;
    QFile::remove(pidFile);
    QFile::remove(timesFile);
    const double bareEngineRun =
        tbRun(*service.enginePath(), service.engineArguments(service.modelPath(WhisperQuality::balanced), bareWav,
                                                             tbFolder() + QStringLiteral("/bare-out"), QStringLiteral("auto"), false));
    bareEngine += bareEngineRun;
    // What the bare commands spend outside their own work is theirs in the app's run too: ffmpeg's
    // exit after its last write of the audio, and the engine's loading and exit around its
    // instructions.
    long long bareAudioChangedAt = 0, bareStartAt = 0, bareEndAt = 0;
    std::ifstream(timesFile.toStdString()) >> bareAudioChangedAt >> bareStartAt >> bareEndAt;
    if (bareEndAt == 0) return state.SkipWithError("the bare stand-in wrote no times");
    const double ffmpegTail = double(bareExtractionEndedAt - bareAudioChangedAt) / 1e6;
    const double engineOutside = bareEngineRun * 1000.0 - double(bareEndAt - bareStartAt) / 1e6;
    ownDirect.push_back(before.back() + launch.back() + after.back() - ffmpegTail - engineOutside);
    if (std::getenv("STUDIO_BENCH_SHOW_ROUNDS"))
      std::fprintf(stderr, "round: before %.2f launch %.2f after %.2f, bare ffmpeg tail %.2f, bare engine outside %.2f: own %.2f ms\n",
                   before.back(), launch.back(), after.back(), ffmpegTail, engineOutside, ownDirect.back());
  }
  const double n = double(state.iterations());
  state.counters["whole_s"] = whole / n;
  state.counters["to_first_line_s"] = extraction / n;
  state.counters["to_engine_start_s"] = toEngine / n;
  state.counters["extract_ratio"] = toEngine / bareExtraction;
  qunsetenv("STT_STAND_IN_PID_FILE");
  qunsetenv("STT_STAND_IN_TIMES_FILE");
  state.counters["before_ms"] = tbMedian(before);
  state.counters["launch_ms"] = tbMedian(launch);
  state.counters["after_ms"] = tbMedian(after);
  state.counters["own_direct_ms"] = tbMedian(ownDirect);
  state.counters["extract_bare_s"] = bareExtraction / n;
  state.counters["engine_bare_s"] = bareEngine / n;
  state.counters["whole_ratio"] = whole / (bareExtraction + bareEngine);
  state.counters["own_ms"] = (whole - bareExtraction - bareEngine) / n * 1000.0;
}
BENCHMARK(BM_TranscribeWithTheStandInEngine)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

QCoro::Task<bool> tbDrain(QCoro::AsyncGenerator<ConversionProgress> events) {
  bool complete = false;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) complete = (*it).isComplete;
  co_return complete;
}

// A subtitle job of the studio through the app's conversion against the bare ffmpeg command it
// builds, on the minute clip with a loaded track of 300 cues: burned in, or put into a copy.
void tbSubtitleJobAgainstBare(benchmark::State& state, bool burnIn) {
  tbApplication();
  const QString clip = tbMinute();
  if (clip.isEmpty()) return state.SkipWithError("no clip");
  QList<SubtitleLine> lines;
  for (int i = 0; i < 300; ++i) lines.append({i * 200LL, i * 200LL + 150, QStringLiteral("Cue %1 of the track").arg(i)});
  app::studio::SubtitleToolState tool;
  tool.addLoadedTrack(QStringLiteral("eng"), lines);
  const QString scratch = tbFolder() + QStringLiteral("/scratch");
  QDir().mkpath(scratch);
  const app::studio::SubtitleJobPlan plan = burnIn ? app::studio::planSubtitleBurn(tool.tracks[0], clip, scratch)
                                                   : app::studio::planSubtitleMux(tool.tracks, clip, scratch);
  if (!plan.config) return state.SkipWithError("no job plan");
  auto ds = ConversionDatasource::create([]() -> QCoro::Task<std::optional<QString>> { co_return kTbFfmpeg; }, {});
  const QString key = burnIn ? QStringLiteral("bench-burn") : QStringLiteral("bench-apply");
  const QString output = tbFolder() + (burnIn ? QStringLiteral("/burned.") : QStringLiteral("/applied.")) +
                         extension(plan.config->outputFormat);
  double job = 0, bare = 0;
  for (auto _ : state) {
    QFile::remove(output);
    QElapsedTimer timer;
    timer.start();
    const bool complete = tbAwait(tbDrain(burnIn ? ds->convert(*plan.config, 60s, clip, key, output)
                                                 : ds->muxSubtitleTracks(*plan.config, 60s, clip, key, output)));
    job += tbSeconds(timer);
    if (!complete) return state.SkipWithError("the subtitle job failed");
    const QString logged = ds->getJobLog(key).value_or(QString()).section(u'\n', 0, 0);
    if (std::getenv("STUDIO_BENCH_SHOW_COMMANDS")) std::fprintf(stderr, "%s\n", qPrintable(logged));
    QStringList arguments;
    if (burnIn) {
      arguments = FFmpegCommandBuilder().buildArgs(*plan.config, 60s, clip, output).dataOrThrow();
    } else {
      // The mux builds its command as it runs: the bare run is the command it logged ("$ ffmpeg
      // arguments…", none of them holding a space here), without its progress report.
      arguments = logged.split(u' ', Qt::SkipEmptyParts).mid(2);
      for (const QString& option : {QStringLiteral("-progress"), QStringLiteral("-nostats")}) {
        const qsizetype at = arguments.indexOf(option);
        if (at >= 0) arguments.remove(at, option == QStringLiteral("-progress") ? 2 : 1);
      }
      if (arguments.isEmpty()) return state.SkipWithError("no logged command");
    }
    QFile::remove(output);
    bare += tbRun(kTbFfmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")} + arguments);
  }
  state.counters["job_s"] = job / double(state.iterations());
  state.counters["bare_s"] = bare / double(state.iterations());
  state.counters["ratio"] = job / bare;
}

void BM_SubtitleBurnIn(benchmark::State& state) { tbSubtitleJobAgainstBare(state, true); }
BENCHMARK(BM_SubtitleBurnIn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The track put into a copy of the video: its streams copied, the track written from its cues.
void BM_SubtitleApplyCopy(benchmark::State& state) { tbSubtitleJobAgainstBare(state, false); }
BENCHMARK(BM_SubtitleApplyCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
