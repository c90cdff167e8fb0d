// The studio's recipes as jobs, from the press to the verified output (the recipe building the
// command, the queue admitting it, the run and the output's check), next to the bare ffmpeg
// commands each job ran, read from the job's log and run alone, alternating, medians of the
// rounds (goal: each job at most 1.1x its bare commands). Inputs are made by ffmpeg under a temporary folder
// removed at exit: a 1080p clip (testsrc2 with a sine) of the benchmark's length, a minute of
// sound, and two large files for the merge by copy. The whole process (and so every ffmpeg it
// starts) keeps to 4 processors; STUDIO_RECIPES_CPUS changes that, STUDIO_RECIPES_BIG_MB the size
// of each merged file. Also: building and queueing a batch of 100 files, per file, with probes
// that answer at once.

#include "core/database/app_database.h"
#include "core/errors/result.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/domain/conversion_repository.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_batch_driver.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_convert_recipe.h"
#include "features/studio/domain/studio_media_probe.h"
#include "features/studio/domain/studio_merge_recipe.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/domain/studio_process_driver.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTime>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace app;
using conversion::ConversionJob;
using conversion::ConversionStatus;
using studio::StudioState;

const QString kRbFfmpeg = QStringLiteral("/usr/bin/ffmpeg");

// Every thread and child made after this keeps to the first few processors the bench may use.
void rbPinProcessors() {
  const char* asked = std::getenv("STUDIO_RECIPES_CPUS");
  const int wanted = asked ? std::atoi(asked) : 4;
  if (wanted <= 0) return;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < wanted; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &kept);
      ++count;
    }
  }
  sched_setaffinity(0, sizeof(kept), &kept);
}

QCoreApplication& rbApplication() {
  static int argc = 1;
  static char name[] = "studio_recipes_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = [] {
    rbPinProcessors();
    return QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  }();
  return *application;
}

template <typename T>
T rbAwait(QCoro::Task<T> task) {
  rbApplication();
  std::optional<T> value;
  QEventLoop loop;
  auto runner = [](QCoro::Task<T> inner, std::optional<T>* out, QEventLoop* done) -> QCoro::Task<void> {
    out->emplace(co_await std::move(inner));
    done->quit();
  }(std::move(task), &value, &loop);
  if (!value) loop.exec();
  return *std::move(value);
}

void rbAwait(QCoro::Task<void> task) {
  bool finished = false;
  QEventLoop loop;
  auto runner = [](QCoro::Task<void> inner, bool* out, QEventLoop* done) -> QCoro::Task<void> {
    co_await std::move(inner);
    *out = true;
    done->quit();
  }(std::move(task), &finished, &loop);
  if (!finished) loop.exec();
}

// The folder every input and output lives in; removed when the bench ends.
QTemporaryDir& rbFolder() {
  static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/studio-recipes-bench-XXXXXX"));
  return folder;
}

QString rbPath(const QString& name) { return rbFolder().filePath(name); }

bool rbMake(const QStringList& arguments) {
  QProcess ffmpeg;
  ffmpeg.setStandardOutputFile(QProcess::nullDevice());
  ffmpeg.start(kRbFfmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                              arguments);
  ffmpeg.waitForFinished(-1);
  return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// A 1080p clip at 30 fps with a sine, as a camera file of that length might hold.
QString rbClip(int seconds) {
  const QString path = rbPath(QStringLiteral("clip%1.mp4").arg(seconds));
  if (QFileInfo(path).size() > 0) return path;
  const QString d = QString::number(seconds);
  return rbMake({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=" + d, "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + d,
                 "-c:v", "libx264", "-preset", "ultrafast", "-crf", "20", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-b:a", "128k", "-shortest", path})
             ? path
             : QString();
}

QString rbSound() {
  const QString path = rbPath(QStringLiteral("song.m4a"));
  if (QFileInfo(path).size() > 0) return path;
  return rbMake({"-f", "lavfi", "-i", "sine=f=330:r=48000:d=60", "-f", "lavfi", "-i", "anoisesrc=c=pink:r=48000:a=0.1:d=60",
                 "-filter_complex", "[0:a][1:a]amix=inputs=2[m]", "-map", "[m]", "-ac", "2", "-c:a", "aac", "-b:a", "192k", path})
             ? path
             : QString();
}

// The minute's clip looped by stream copy to about `megabytes`, and a second copy of it.
QStringList rbBigPair() {
  const char* asked = std::getenv("STUDIO_RECIPES_BIG_MB");
  const qint64 megabytes = asked ? std::atoll(asked) : 1024;
  const QString first = rbPath(QStringLiteral("big_a.mp4"));
  const QString second = rbPath(QStringLiteral("big_b.mp4"));
  if (QFileInfo(first).size() > 0 && QFileInfo(second).size() > 0) return {first, second};
  const QString clip = rbClip(60);
  if (clip.isEmpty()) return {};
  const qint64 clipBytes = QFileInfo(clip).size();
  const qint64 loops = std::max<qint64>(1, (megabytes * 1024 * 1024 + clipBytes - 1) / clipBytes);
  if (!rbMake({"-stream_loop", QString::number(loops - 1), "-i", clip, "-c", "copy", first})) return {};
  if (!QFile::copy(first, second)) return {};
  return {first, second};
}

double rbMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void rbRemove(const QString& path) {
  if (QFileInfo(path).isDir()) {
    QDir(path).removeRecursively();
  } else {
    QFile::remove(path);
  }
}

// The real queue over a real database and Debian's ffmpeg, as the app builds it, with the
// engine's probe for the studio.
struct RbQueue {
  core::ProcessWorkAdmissionGate gate;
  std::unique_ptr<database::AppDatabase> db;
  std::unique_ptr<conversion::ConversionRepositoryImpl> repository;
  std::unique_ptr<conversion::ConversionQueueNotifier> queue;
  conversion::ConversionRepositoryImpl probeRepository{conversion::ConversionDatasource::create(
      []() -> QCoro::Task<std::optional<QString>> { co_return kRbFfmpeg; }, nullptr)};
  conversion::ProbeMediaUseCase probeUseCase{probeRepository};
  core::OneShot<std::optional<QString>> never;

  // `runs`: false for a queue whose ffmpeg lookup never answers, so its jobs stay in preparation.
  RbQueue(const QString& dbFile, bool runs) {
    rbApplication();
    db = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(dbFile, database::holdWalIndexInProcess));
    repository = std::make_unique<conversion::ConversionRepositoryImpl>(conversion::ConversionDatasource::create(
        []() -> QCoro::Task<std::optional<QString>> { co_return kRbFfmpeg; }, QPointer<core::ProcessWorkAdmissionGate>(&gate)));
    conversion::ConversionToolAccess access;
    if (runs) {
      access.ffmpegPath = []() -> QCoro::Task<std::optional<QString>> { co_return kRbFfmpeg; };
    } else {
      core::OneShot<std::optional<QString>> wait = never;
      access.ffmpegPath = [wait]() -> QCoro::Task<std::optional<QString>> { co_return co_await wait.wait(); };
    }
    access.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    conversion::ConversionQueueOptions options;
    options.processorCount = [] { return 4; };
    queue = std::make_unique<conversion::ConversionQueueNotifier>(*repository, *db, std::move(access), gate, [] { return false; },
                                                                  [] {}, options);
    rbAwait(queue->waitUntilLoaded());
  }

  studio::StudioProbe probe() { return studio::studioProbeOf(probeUseCase); }

  // When the last job waited for reached each status, in ms from `sincePress`.
  QElapsedTimer sincePress;
  ConversionStatus lastStatus = ConversionStatus::queued;
  QList<std::pair<ConversionStatus, double>> statusTimes;

  // Until the job completes (verified) or fails.
  ConversionJob waitFor(const QString& id) {
    const auto settled = [&] {
      const std::optional<ConversionJob> job = queue->job(id);
      return job && (job->status == ConversionStatus::completed || job->status == ConversionStatus::failed ||
                     job->status == ConversionStatus::cancelled);
    };
    if (!settled()) {
      QEventLoop loop;
      const QMetaObject::Connection watch =
          QObject::connect(queue.get(), &conversion::ConversionQueueNotifier::jobChanged, &loop, [&](const QString& changed) {
            if (changed != id) return;
            const std::optional<ConversionJob> now = queue->job(id);
            if (now && now->status != lastStatus) {
              lastStatus = now->status;
              statusTimes.append({now->status, double(sincePress.nsecsElapsed()) / 1e6});
            }
            if (settled()) loop.quit();
          });
      if (!settled()) loop.exec();
      QObject::disconnect(watch);
    }
    return queue->job(id).value_or(ConversionJob{});
  }
};

RbQueue& rbRunningQueue() {
  static RbQueue* queue = new RbQueue(rbPath(QStringLiteral("app.db")), true);
  return *queue;
}

// The ffmpeg commands of a job's log ("$ <ffmpeg> <arguments>"), as lists of arguments.
QList<QStringList> rbLoggedCommands(const QString& log) {
  QList<QStringList> commands;
  const QString lead = QStringLiteral("$ ") + kRbFfmpeg + QLatin1Char(' ');
  for (const QString& line : log.split(QLatin1Char('\n'))) {
    if (line.startsWith(lead)) commands.append(line.mid(lead.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts));
  }
  return commands;
}

// One bare ffmpeg after the other; false when one failed.
bool rbRunBare(const QList<QStringList>& commands, double* seconds) {
  QElapsedTimer timer;
  timer.start();
  for (const QStringList& arguments : commands) {
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(kRbFfmpeg, arguments);
    ffmpeg.waitForFinished(-1);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) return false;
  }
  *seconds = double(timer.nsecsElapsed()) / 1e9;
  return true;
}

// Where a logged command writes (its last argument), and the folders its pass log goes to, which
// the job removed when it ended.
void rbPrepareBare(const QList<QStringList>& commands) {
  for (const QStringList& arguments : commands) {
    if (!arguments.isEmpty()) QDir().mkpath(QFileInfo(arguments.last()).absolutePath());
    const qsizetype at = arguments.indexOf(QStringLiteral("-passlogfile"));
    if (at >= 0 && at + 1 < arguments.size()) QDir().mkpath(QFileInfo(arguments[at + 1]).absolutePath());
    // A join's list, which the job removed, holds the parts the bench listed.
    const qsizetype input = arguments.indexOf(QStringLiteral("-i"));
    if (arguments.contains(QStringLiteral("concat")) && input >= 0 && input + 1 < arguments.size() &&
        !QFileInfo::exists(arguments[input + 1])) {
      QFile::copy(rbPath(QStringLiteral("parts.txt")), arguments[input + 1]);
    }
  }
}

using RbPress = std::function<QCoro::Task<studio::StudioProcessOutcome>(RbQueue& queue, studio::StudioProcessTarget target)>;

// The press and its bare commands, alternating; `bareOverride` replaces the logged commands.
void rbCompare(benchmark::State& bench, const RbPress& press, double inputSeconds,
               const std::function<QList<QStringList>(const QString& output)>& bareOverride = {}) {
  RbQueue& queue = rbRunningQueue();
  const QString outDir = rbPath(QStringLiteral("out"));
  std::vector<double> jobs;
  std::vector<double> bares;
  std::vector<double> loggedBares;
  qint64 outputBytes = 0;
  int commandCount = 0;
  for (auto _ : bench) {
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir);
    QElapsedTimer timer;
    timer.start();
    queue.sincePress.start();
    if (std::getenv("STUDIO_RECIPES_LOG")) {
      std::fprintf(stderr, "press at %s\n", qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))));
    }
    queue.statusTimes.clear();
    queue.lastStatus = ConversionStatus::queued;
    const studio::StudioProcessOutcome outcome = rbAwait(press(queue, studio::StudioProcessTarget{outDir, {}}));
    const double queuedMs = double(timer.nsecsElapsed()) / 1e6;
    if (!outcome.jobId) return bench.SkipWithError(("not queued: " + outcome.key).toStdString().c_str());
    const ConversionJob job = queue.waitFor(*outcome.jobId);
    jobs.push_back(double(timer.nsecsElapsed()) / 1e9);
    if (job.status != ConversionStatus::completed) {
      return bench.SkipWithError(("the job failed: " + job.errorMessage.value_or(QString())).toStdString().c_str());
    }
    outputBytes = job.outputSize.value_or(QFileInfo(job.outputPath).size());
    const QString log = queue.repository->getJobLog(job.id).value_or(QString());
    // STUDIO_RECIPES_LOG=1 prints each job's log, to see what the job ran beside ffmpeg.
    if (std::getenv("STUDIO_RECIPES_LOG")) {
      std::fprintf(stderr, "%s\nqueued at %.1f ms\n", qPrintable(log), queuedMs);
      for (const auto& [status, ms] : queue.statusTimes) std::fprintf(stderr, "status %d at %.1f ms\n", int(status), ms);
    }
    const QList<QStringList> logged = rbLoggedCommands(log);
    const QList<QStringList> commands = bareOverride ? bareOverride(job.outputPath) : logged;
    if (commands.isEmpty()) return bench.SkipWithError("no ffmpeg command in the job's log");
    commandCount = int(logged.size());
    rbRemove(job.outputPath);
    rbPrepareBare(commands);
    double bare = 0;
    if (!rbRunBare(commands, &bare)) return bench.SkipWithError("a bare command failed");
    bares.push_back(bare);
    rbRemove(job.outputPath);
    // STUDIO_RECIPES_ROUNDS=1 prints each round's pair, to tell noise from a steady gap.
    if (std::getenv("STUDIO_RECIPES_ROUNDS")) std::fprintf(stderr, "round: job %.3f s, bare %.3f s\n", jobs.back(), bare);
    // Where the bare command is given, the logged ones are timed as well.
    if (bareOverride && !logged.isEmpty()) {
      rbPrepareBare(logged);
      double again = 0;
      if (!rbRunBare(logged, &again)) return bench.SkipWithError("a logged command failed");
      loggedBares.push_back(again);
      rbRemove(job.outputPath);
    }
  }
  if (!loggedBares.empty()) {
    bench.counters["logged_bare_s"] = rbMedian(loggedBares);
    bench.counters["ratio_to_logged"] = rbMedian(jobs) / rbMedian(loggedBares);
  }
  QDir(outDir).removeRecursively();
  const double job = rbMedian(jobs);
  const double bare = rbMedian(bares);
  bench.counters["job_s"] = job;
  bench.counters["bare_s"] = bare;
  bench.counters["ratio"] = bare > 0 ? job / bare : 0;
  bench.counters["bare_x_realtime"] = bare > 0 ? inputSeconds / bare : 0;
  bench.counters["commands"] = commandCount;
  bench.counters["output_MB"] = double(outputBytes) / (1024.0 * 1024.0);
}

// The state the studio holds after the input was picked and probed.
std::optional<StudioState> rbPicked(RbQueue& queue, const QString& input, const QString& tool) {
  if (input.isEmpty()) return std::nullopt;
  const core::Result<conversion::MediaInfo> probed = rbAwait(queue.probe()(input));
  if (probed.isFailure()) return std::nullopt;
  StudioState state;
  state.toolId = tool;
  state.filePath = input;
  state.fileBytes = QFileInfo(input).size();
  state.info = probed.dataOrThrow();
  return state;
}

// A press of the process button for the tool with the picked input, changed by `adjust`.
void rbSingle(benchmark::State& bench, const QString& input, const QString& tool, double inputSeconds,
              const std::function<void(StudioState&)>& adjust) {
  std::optional<StudioState> picked = rbPicked(rbRunningQueue(), input, tool);
  if (!picked) return bench.SkipWithError("no input");
  StudioState state = *picked;
  adjust(state);
  rbCompare(
      bench,
      [state](RbQueue& queue, studio::StudioProcessTarget target) {
        return studio::processStudioInput(state, *queue.queue, std::move(target));
      },
      inputSeconds);
}

void BM_CompressByQuality(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("compress"), 60, [](StudioState&) {});
}
BENCHMARK(BM_CompressByQuality)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_CompressToTargetSizeBothPasses(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("compress"), 60, [](StudioState& state) {
    studio::setCompressMode(state, studio::CompressMode::targetSize);
    state.targetMB = 20;
  });
}
BENCHMARK(BM_CompressToTargetSizeBothPasses)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The argument is the clip's length in seconds: VP9 at its default speed encodes 1080p far below
// real time (about 4 fps on 4 processors here), so the minute's clip would take most of an hour
// for the six runs.
void BM_ConvertToWebm(benchmark::State& bench) {
  const int seconds = int(bench.range(0));
  rbSingle(bench, rbClip(seconds), QStringLiteral("convert"), seconds,
           [](StudioState& state) { state.convertFormat = conversion::OutputFormat::webm; });
}
BENCHMARK(BM_ConvertToWebm)->Arg(4)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_ConvertToGif(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("convert"), 5, [](StudioState& state) {
    state.convertFormat = conversion::OutputFormat::gif;
    studio::setGifStart(state, 20000);
    studio::setGifLength(state, 5000);
  });
}
BENCHMARK(BM_ConvertToGif)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_FrameSeries(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("frames"), 60, [](StudioState& state) {
    state.framesEvery = true;
    state.framesInterval = 2;
    state.framesExt = QStringLiteral("jpg");
  });
}
BENCHMARK(BM_FrameSeries)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_WaveformVideo(benchmark::State& bench) {
  rbSingle(bench, rbSound(), QStringLiteral("tovideo"), 60, [](StudioState& state) {
    state.audioVidMode = studio::AudioVidMode::waveform;
    state.waveColor = QStringLiteral("cyan");
  });
}
BENCHMARK(BM_WaveformVideo)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// A logo as a user picks one: a still of ffmpeg's colour pattern with an alpha plane.
QString rbLogo() {
  const QString path = rbPath(QStringLiteral("logo.png"));
  if (QFileInfo(path).size() > 0) return path;
  return rbMake({"-f", "lavfi", "-i", "testsrc=s=480x240:r=1", "-frames:v", "1", "-pix_fmt", "rgba", path}) ? path : QString();
}

// The picture tools on the minute's clip. Each encodes the whole clip as its recipe asks, so the
// job's own cost beside ffmpeg is small next to the encode; five rounds for the medians.
void BM_BlurFixedArea(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("blur"), 60, [](StudioState& state) {
    state.blurRects = {QRectF(0.1, 0.1, 0.2, 0.15)};
    state.selBlurIndex = 0;
    state.blurStrength = 12;
  });
}
BENCHMARK(BM_BlurFixedArea)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

// An area following 13 tracking points, one every 5 s, across and down the frame.
void BM_BlurTrackedArea(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("blur"), 60, [](StudioState& state) {
    state.blurRects = {QRectF(0.4, 0.4, 0.15, 0.15)};
    state.selBlurIndex = 0;
    state.blurTracking = true;
    for (int i = 0; i <= 12; ++i) state.blurKeys.append({i * 5000LL, 0.15 + 0.7 * i / 12.0, 0.3 + 0.4 * ((i % 3) / 2.0)});
  });
}
BENCHMARK(BM_BlurTrackedArea)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

// Six timed captions with an outline, two of them on a bar. The bare run is the logged command,
// read back by splitting at spaces, so no caption holds one.
void BM_OverlayCaptions(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("overlay"), 60, [](StudioState& state) {
    state.overlayMode = studio::OverlayMode::text;
    for (int i = 0; i < 6; ++i) {
      studio::Caption caption;
      caption.text = QStringLiteral("It's_%1%_done:ok").arg((i + 1) * 15);
      caption.startMs = i * 10000LL + 1000;
      caption.endMs = i * 10000LL + 8000;
      caption.y = i % 2 == 0 ? 0.85 : 0.15;
      caption.bgBar = i % 3 == 0;
      state.captions.append(caption);
    }
  });
}
BENCHMARK(BM_OverlayCaptions)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

void BM_OverlayLogo(benchmark::State& bench) {
  const QString logo = rbLogo();
  if (logo.isEmpty()) return bench.SkipWithError("no logo");
  rbSingle(bench, rbClip(60), QStringLiteral("overlay"), 60, [logo](StudioState& state) {
    state.overlayMode = studio::OverlayMode::logo;
    state.logoPath = logo;
    state.logoScale = 0.2;
  });
}
BENCHMARK(BM_OverlayLogo)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

// The reshaping tools on the minute's clip, as their panels leave them by default unless set here.
void BM_SpeedUp(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("speed"), 60, [](StudioState& state) { state.speed = 1.5; });
}
BENCHMARK(BM_SpeedUp)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

void BM_LoopTwice(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("loop"), 60, [](StudioState& state) {
    state.loopMode = studio::LoopReverseMode::loop;
    state.loopCount = 2;
  });
}
BENCHMARK(BM_LoopTwice)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

void BM_CropAndTurn(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("transform"), 60, [](StudioState& state) {
    state.cropRect = QRectF(0.1, 0.1, 0.8, 0.8);
    state.quarterTurns = 1;
  });
}
BENCHMARK(BM_CropAndTurn)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

void BM_ResizeToVertical(benchmark::State& bench) {
  rbSingle(bench, rbClip(60), QStringLiteral("resize"), 60, [](StudioState& state) {
    state.socialTarget = studio::SocialTarget::vertical;
    state.resizeFill = studio::ResizeFill::blur;
  });
}
BENCHMARK(BM_ResizeToVertical)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

// Keeping 40 s of the minute: a stream copy, against a bare `ffmpeg -ss ... -c copy` of the same range.
void BM_TrimKeepByCopy(benchmark::State& bench) {
  const QString input = rbClip(60);
  std::optional<StudioState> picked = rbPicked(rbRunningQueue(), input, QStringLiteral("trim"));
  if (!picked) return bench.SkipWithError("no input");
  StudioState state = *picked;
  state.trimMode = studio::TrimMode::keep;
  state.trimStartMs = 10000;
  state.trimEndMs = 50000;
  rbCompare(
      bench,
      [state](RbQueue& queue, studio::StudioProcessTarget target) {
        return studio::processStudioInput(state, *queue.queue, std::move(target));
      },
      40, [input](const QString& output) {
        return QList<QStringList>{{"-nostdin", "-y", "-ss", "10", "-i", input, "-t", "40", "-map", "0", "-c", "copy", output}};
      });
}
BENCHMARK(BM_TrimKeepByCopy)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// Two large files of the same codecs joined by copy, against a bare concat-demuxer copy.
void BM_MergeByCopy(benchmark::State& bench) {
  const QStringList parts = rbBigPair();
  if (parts.size() != 2) return bench.SkipWithError("no inputs");
  StudioState state;
  state.toolId = QStringLiteral("merge");
  state.mergePaths = parts;
  const QString list = rbPath(QStringLiteral("parts.txt"));
  {
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return bench.SkipWithError("no list");
    for (const QString& part : parts) file.write(("file '" + part + "'\n").toUtf8());
  }
  double partSeconds = 0;
  if (const auto probed = rbAwait(rbRunningQueue().probe()(parts.first())); probed.isSuccess() && probed.dataOrThrow().duration) {
    partSeconds = double(probed.dataOrThrow().duration->count()) / 1000.0;
  }
  rbCompare(
      bench,
      [state](RbQueue& queue, studio::StudioProcessTarget target) {
        studio::StudioMergePorts ports;
        ports.probe = queue.probe();
        return studio::processStudioMerge(state, *queue.queue, std::move(target), std::move(ports));
      },
      2 * partSeconds, [list](const QString& output) {
        return QList<QStringList>{{"-nostdin", "-y", "-f", "concat", "-safe", "0", "-i", list, "-map", "0", "-c", "copy", output}};
      });
  bench.counters["part_MB"] = double(QFileInfo(parts.first()).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_MergeByCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Building and queueing 100 files of a compress batch, per file; the probes answer at once with
// a 1080p minute, so the time is the driver's and the queue's alone. The queue's ffmpeg lookup
// never answers: the jobs stay queued and nothing runs meanwhile.
void BM_Batch100FilesBuildAndQueue(benchmark::State& bench) {
  rbApplication();
  QStringList files;
  for (int i = 0; i < 100; ++i) {
    const QString path = rbPath(QStringLiteral("batch/file_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return bench.SkipWithError("no batch file");
    file.write(QByteArray(4096, '\0'));
    files.append(path);
  }
  conversion::MediaInfo info;
  info.width = 1920;
  info.height = 1080;
  info.videoPresent = true;
  info.audioPresent = true;
  info.channels = 2;
  info.duration = std::chrono::milliseconds(60000);
  int round = 0;
  double worstPerFile = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto queue = std::make_unique<RbQueue>(rbPath(QStringLiteral("batch%1.db").arg(round++)), false);
    StudioState state;
    state.toolId = QStringLiteral("compress");
    state.batchMode = true;
    state.batchPaths = files;
    studio::StudioBatchPorts ports;
    ports.probe = [info](QString) -> QCoro::Task<core::Result<conversion::MediaInfo>> {
      co_return core::Result<conversion::MediaInfo>::success(info);
    };
    ports.queue = queue->queue.get();
    ports.outputDir = rbPath(QStringLiteral("batch-out"));
    bench.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    const studio::StudioBatchOutcome outcome = rbAwait(studio::processStudioBatch(state, ports));
    const double perFile = double(timer.nsecsElapsed()) / 1e6 / 100.0;
    bench.PauseTiming();
    if (outcome.queued != 100) return bench.SkipWithError("not every file was queued");
    worstPerFile = std::max(worstPerFile, perFile);
    queue.reset();
    QCoreApplication::processEvents();
    bench.ResumeTiming();
  }
  bench.counters["worst_ms_per_file"] = worstPerFile;
}
BENCHMARK(BM_Batch100FilesBuildAndQueue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
