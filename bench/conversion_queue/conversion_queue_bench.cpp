// What the conversion queue adds to the tools it runs: 200 stream copies of a 2 s clip through the
// real queue (goal: at most 20 ms of queue work per job: admission, plus the time from the pick to
// the completion less the wall time of the job's ffmpeg and ffprobe runs), next to the same copies
// run by `xargs -P 4`; and the start-up load of 10,000 stored jobs (goal: at most 200 ms, no
// stretch of the event loop over 16 ms); and the app's work for one progress event (goal: at most
// 0.5 ms).

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/queries/conversion_job_queries.h"
#include "core/database/query_executor.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace app;
using namespace app::conversion;
using namespace std::chrono_literals;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "conversion_queue_bench";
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

// Runs the event loop as the app does, sleeping only until the next event: the condition can only
// change with one.
void pumpUntil(const std::function<bool()>& condition) {
  while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

qint64 nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A tool that logs its start, end (in ns) and arguments around a run of the real one. The clock is
// the shell's own, so no process of the wrapper's runs outside the logged span.
void writeTimedTool(const QString& path, const QString& real, const QString& log) {
  QFile script(path);
  script.open(QIODevice::WriteOnly);
  script.write("#!/bin/bash\ns=${EPOCHREALTIME/./}000\n" + real.toUtf8() +
               " \"$@\"\nrc=$?\ne=${EPOCHREALTIME/./}000\necho \"$s $e $*\" >> '" + log.toUtf8() + "'\nexit $rc\n");
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<database::AppDatabase> db;
  core::ProcessWorkAdmissionGate gate;
  std::unique_ptr<ConversionRepositoryImpl> repository;
  std::unique_ptr<ConversionQueueNotifier> queue;

  explicit Fixture(const QString& ffmpeg) {
    db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess));
    ConversionDatasourceOptions options;
    options.thumbnailCacheFolder = dir.filePath(QStringLiteral("thumbs"));
    repository = std::make_unique<ConversionRepositoryImpl>(ConversionDatasource::create(
        [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; },
        QPointer<core::ProcessWorkAdmissionGate>(&gate), options));
  }

  void makeQueue(const QString& ffmpeg) {
    ConversionToolAccess tools;
    tools.ffmpegPath = [ffmpeg]() -> QCoro::Task<std::optional<QString>> { co_return ffmpeg; };
    tools.repairFfmpeg = []() -> QCoro::Task<bool> { co_return false; };
    ConversionQueueOptions options;
    options.processorCount = [] { return 4; };
    queue = std::make_unique<ConversionQueueNotifier>(*repository, *db, std::move(tools), gate, [] { return false; },
                                                      [] {}, options);
  }

  ~Fixture() {
    queue.reset();
    (void)await(db->close());
  }
};

void BM_StreamCopyJobsThroughTheQueue(benchmark::State& state) {
  application();
  constexpr int kJobs = 200;
  for (auto _ : state) {
    QTemporaryDir work;
    const QString tools = work.filePath(QStringLiteral("tools"));
    QDir().mkpath(tools);
    const QString log = work.filePath(QStringLiteral("runs.log"));
    writeTimedTool(tools + QStringLiteral("/ffmpeg"), QStringLiteral("/usr/bin/ffmpeg"), log);
    writeTimedTool(tools + QStringLiteral("/ffprobe"), QStringLiteral("/usr/bin/ffprobe"), log);
    const QString clip = work.filePath(QStringLiteral("clip.mp4"));
    QProcess::execute(QStringLiteral("/usr/bin/ffmpeg"),
                      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi",
                       "-i", "sine=d=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip});
    const QString inputs = work.filePath(QStringLiteral("in"));
    QDir().mkpath(inputs);
    QStringList inputPaths;
    for (int n = 0; n < kJobs; ++n) {
      inputPaths.append(QDir(inputs).filePath(QStringLiteral("in_%1.mp4").arg(n, 3, 10, QLatin1Char('0'))));
      QFile::copy(clip, inputPaths.last());
    }

    // The anchor: the same copies, four at a time.
    const QString anchorOut = work.filePath(QStringLiteral("anchor"));
    QDir().mkpath(anchorOut);
    QElapsedTimer anchorTimer;
    anchorTimer.start();
    QProcess xargs;
    xargs.start(QStringLiteral("/usr/bin/xargs"),
                {"-P", "4", "-I", "{}", "/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "{}", "-c", "copy",
                 "{}.copy.mp4"});
    xargs.waitForStarted();
    xargs.write(inputPaths.join(QLatin1Char('\n')).toUtf8() + '\n');
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    const double anchorMs = double(anchorTimer.nsecsElapsed()) / 1e6;
    for (const QString& path : inputPaths) QFile::remove(path + QStringLiteral(".copy.mp4"));

    // What the timing wrapper itself adds outside its logged span (the shell's start and exit), so
    // the overhead below can be read against it: the median of 20 runs of it around `true`.
    double wrapperMs = 0.0;
    {
      const QString wrapperLog = work.filePath(QStringLiteral("wrapper.log"));
      writeTimedTool(tools + QStringLiteral("/true"), QStringLiteral("/bin/true"), wrapperLog);
      std::vector<double> outside;
      for (int n = 0; n < 20; ++n) {
        QFile::remove(wrapperLog);
        const qint64 before = nowNs();
        QProcess::execute(tools + QStringLiteral("/true"), {});
        const qint64 after = nowNs();
        QFile logged(wrapperLog);
        logged.open(QIODevice::ReadOnly);
        const QList<QByteArray> span = logged.readAll().split(' ');
        if (span.size() >= 2) outside.push_back(double((after - before) - (span[1].toLongLong() - span[0].toLongLong())) / 1e6);
      }
      std::sort(outside.begin(), outside.end());
      if (!outside.empty()) wrapperMs = outside[outside.size() / 2];
    }

    Fixture fixture(tools + QStringLiteral("/ffmpeg"));
    fixture.makeQueue(tools + QStringLiteral("/ffmpeg"));
    pumpUntil([&] { return fixture.queue->isLoaded(); });
    QHash<QString, qint64> picked;
    QHash<QString, qint64> completed;
    QObject::connect(fixture.queue.get(), &ConversionQueueNotifier::jobChanged, [&](const QString& id) {
      const std::optional<ConversionJob> job = fixture.queue->job(id);
      if (!job) return;
      if (job->status == ConversionStatus::probing && !picked.contains(id)) picked.insert(id, nowNs());
      if ((job->status == ConversionStatus::completed || job->status == ConversionStatus::failed) &&
          !completed.contains(id)) {
        completed.insert(id, nowNs());
      }
    });
    ConversionConfig copy;
    copy.videoCodec = VideoCodecOption::copy;
    copy.audioCodec = AudioCodecOption::copy;
    QElapsedTimer queueTimer;
    queueTimer.start();
    QHash<QString, qint64> admissionNs;
    QHash<QString, QString> inputOf;
    for (const QString& path : inputPaths) {
      const qint64 before = nowNs();
      const core::Result<ConversionJob> admitted = await(fixture.queue->addToQueue(copy, path, std::nullopt));
      if (admitted.isFailure()) {
        state.SkipWithError("admission failed");
        return;
      }
      admissionNs.insert(admitted.dataOrThrow().id, nowNs() - before);
      inputOf.insert(admitted.dataOrThrow().id, path);
    }
    pumpUntil([&] { return completed.size() == kJobs; });
    const double queueMs = double(queueTimer.nsecsElapsed()) / 1e6;

    // Each logged run, given to the job whose input or output it names.
    QFile runs(log);
    runs.open(QIODevice::ReadOnly);
    const QStringList lines = QString::fromUtf8(runs.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    std::vector<double> overheadMs;
    // Where the overhead lies: admission, from the pick to the first tool, between tools, and from
    // the last tool to the completion.
    std::vector<double> admissionMs;
    std::vector<double> beforeToolsMs;
    std::vector<double> betweenToolsMs;
    std::vector<double> afterToolsMs;
    std::vector<double> toolRuns;
    int failed = 0;
    for (auto it = inputOf.cbegin(); it != inputOf.cend(); ++it) {
      const ConversionJob job = *fixture.queue->job(it.key());
      if (job.status != ConversionStatus::completed) ++failed;
      qint64 toolNs = 0;
      std::vector<std::pair<qint64, qint64>> spans;
      for (const QString& line : lines) {
        if (!line.contains(QFileInfo(it.value()).fileName()) && !line.contains(job.outputFilename)) continue;
        const QStringList parts = line.split(QLatin1Char(' '));
        spans.emplace_back(parts.value(0).toLongLong(), parts.value(1).toLongLong());
        toolNs += spans.back().second - spans.back().first;
      }
      std::sort(spans.begin(), spans.end());
      const qint64 pickNs = picked.value(it.key());
      const qint64 doneNs = completed.value(it.key());
      const qint64 runNs = doneNs - pickNs;
      overheadMs.push_back(double(admissionNs.value(it.key()) + runNs - toolNs) / 1e6);
      admissionMs.push_back(double(admissionNs.value(it.key())) / 1e6);
      toolRuns.push_back(double(spans.size()));
      if (spans.empty()) continue;
      beforeToolsMs.push_back(double(spans.front().first - pickNs) / 1e6);
      afterToolsMs.push_back(double(doneNs - spans.back().second) / 1e6);
      qint64 gaps = 0;
      for (std::size_t n = 1; n < spans.size(); ++n) gaps += spans[n].first - spans[n - 1].second;
      betweenToolsMs.push_back(double(gaps) / 1e6);
    }
    const auto median = [](std::vector<double> values) {
      if (values.empty()) return 0.0;
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    std::sort(overheadMs.begin(), overheadMs.end());
    state.counters["overhead_p50_ms"] = overheadMs[overheadMs.size() / 2];
    state.counters["overhead_p95_ms"] = overheadMs[overheadMs.size() * 95 / 100];
    std::sort(admissionMs.begin(), admissionMs.end());
    state.counters["admission_p95_ms"] = admissionMs[admissionMs.size() * 95 / 100];
    state.counters["admission_p50_ms"] = median(admissionMs);
    state.counters["wrapper_outside_span_ms"] = wrapperMs;
    state.counters["pick_to_tool_p50_ms"] = median(beforeToolsMs);
    state.counters["between_tools_p50_ms"] = median(betweenToolsMs);
    state.counters["tool_to_done_p50_ms"] = median(afterToolsMs);
    state.counters["tool_runs_p50"] = median(toolRuns);
    state.counters["queue_wall_ms"] = queueMs;
    state.counters["xargs_wall_ms"] = anchorMs;
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_StreamCopyJobsThroughTheQueue)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LoadTenThousandStoredJobs(benchmark::State& state) {
  application();
  for (auto _ : state) {
    Fixture fixture(QStringLiteral("/usr/bin/ffmpeg"));
    const QString input = fixture.dir.filePath(QStringLiteral("in.mp4"));
    QFile(input).open(QIODevice::WriteOnly);
    {
      database::ConversionJobQueries queries(*fixture.db);
      const QDateTime base = QDateTime::currentDateTime().addDays(-1);
      for (int n = 0; n < 10000; ++n) {
        const QString output = fixture.dir.filePath(QStringLiteral("out_%1.mp4").arg(n));
        database::ConversionJobsCompanion others;
        others.progress = 0.0;
        (void)await(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
            QStringLiteral("job-%1").arg(n), input, output, QStringLiteral("in.mp4"), QFileInfo(output).fileName(),
            n % 3 == 0 ? QStringLiteral("completed") : QStringLiteral("queued"), QStringLiteral("{}"), base.addSecs(n),
            std::move(others))));
      }
    }
    // Held by an install, so the load is measured without starting anything.
    const core::ProcessAdmissionLeasePtr install = fixture.gate.tryAcquireInstall();
    qint64 longestStretchNs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestStretchNs = std::max(longestStretchNs, sinceTick.nsecsElapsed());
      sinceTick.restart();
    });
    QElapsedTimer loadTimer;
    loadTimer.start();
    sinceTick.start();
    ticker.start();
    fixture.makeQueue(QStringLiteral("/usr/bin/ffmpeg"));
    pumpUntil([&] { return fixture.queue->isLoaded(); });
    const double loadMs = double(loadTimer.nsecsElapsed()) / 1e6;
    ticker.stop();
    state.counters["load_ms"] = loadMs;
    state.counters["longest_loop_stretch_ms"] = double(longestStretchNs) / 1e6;
    state.counters["jobs"] = double(fixture.queue->jobs().size());
  }
}
BENCHMARK(BM_LoadTenThousandStoredJobs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The app's work for one progress event of a real encode (goal: at most 0.5 ms): the CPU time of the
// window's thread while the job converts, over the progress events the list saw, with 2,000
// finished jobs in the history the event's row is found among. The clip is a minute long so that
// ffmpeg's half-second progress reports give enough events for a steady figure.
void BM_ProgressEventsOfOneEncode(benchmark::State& state) {
  application();
  for (auto _ : state) {
    Fixture fixture(QStringLiteral("/usr/bin/ffmpeg"));
    const QString clip = fixture.dir.filePath(QStringLiteral("hd.mp4"));
    QProcess::execute(QStringLiteral("/usr/bin/ffmpeg"),
                      {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=60", "-f", "lavfi",
                       "-i", "sine=d=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip});
    {
      database::ConversionJobQueries queries(*fixture.db);
      const QDateTime base = QDateTime::currentDateTime().addDays(-1);
      for (int n = 0; n < 2000; ++n) {
        const QString output = fixture.dir.filePath(QStringLiteral("old_%1.mp4").arg(n));
        database::ConversionJobsCompanion others;
        others.progress = 1.0;
        (void)await(queries.insertConversionJob(database::ConversionJobsCompanion::insert(
            QStringLiteral("old-%1").arg(n), clip, output, QStringLiteral("hd.mp4"), QFileInfo(output).fileName(),
            QStringLiteral("completed"), QStringLiteral("{}"), base.addSecs(n), std::move(others))));
      }
    }
    fixture.makeQueue(QStringLiteral("/usr/bin/ffmpeg"));
    pumpUntil([&] { return fixture.queue->isLoaded(); });
    int events = 0;
    double lastProgress = -1;
    bool converting = false;
    bool finished = false;
    qint64 cpuAtStartNs = 0;
    qint64 cpuAtEndNs = 0;
    // Between the first and the last progress event only: the start and the verification of the
    // output are the job's fixed work, not a progress event's.
    qint64 cpuAtFirstEventNs = 0;
    qint64 cpuAtLastEventNs = 0;
    const auto threadCpuNs = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    QString id;
    QObject::connect(fixture.queue.get(), &ConversionQueueNotifier::jobChanged, [&](const QString& changed) {
      if (changed != id) return;
      const std::optional<ConversionJob> job = fixture.queue->job(changed);
      if (!job) return;
      if (job->status == ConversionStatus::converting) {
        if (!converting) {
          converting = true;
          cpuAtStartNs = threadCpuNs();
        } else if (job->progress != lastProgress) {
          ++events;
          if (events == 1) cpuAtFirstEventNs = threadCpuNs();
          cpuAtLastEventNs = threadCpuNs();
        }
        lastProgress = job->progress;
      } else if (converting && !finished) {
        finished = true;
        cpuAtEndNs = threadCpuNs();
      }
    });
    ConversionConfig config;
    const core::Result<ConversionJob> admitted = await(fixture.queue->addToQueue(config, clip, std::nullopt));
    if (admitted.isFailure()) {
      state.SkipWithError("admission failed");
      return;
    }
    id = admitted.dataOrThrow().id;
    pumpUntil([&] { return finished; });
    state.counters["progress_events"] = events;
    state.counters["cpu_per_event_ms"] = events > 0 ? double(cpuAtEndNs - cpuAtStartNs) / 1e6 / events : 0.0;
    state.counters["cpu_between_events_ms"] =
        events > 1 ? double(cpuAtLastEventNs - cpuAtFirstEventNs) / 1e6 / (events - 1) : 0.0;
    state.counters["completed"] = fixture.queue->job(id)->status == ConversionStatus::completed ? 1 : 0;
  }
}
BENCHMARK(BM_ProgressEventsOfOneEncode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
