// The judgement of earlier launches at start-up and the crash signals' state save.
// BM_EvaluateLaunch: ten pending launch records over a crash folder of 100 reports (ten of them the
// records' own), through the real proof finder (goal: at most 50 ms, and no stretch of main-thread
// work over 16 ms: the counter "longest_main_ms", the most main-thread time one turn of the event
// loop took, over all iterations).
// BM_CrashSignalsStateSave: the state after that evaluation written to the preference store
// (goal: at most 2 ms).

#include "../dialogs/dialogs_bench_application.h"
#include "core/backend/backend_records.h"
#include "core/preferences/preference_store.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/crash_proof.h"
#include "core/support/support_local_store.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <sys/time.h>
#include <time.h>

namespace app::crash_signals {
namespace {

using namespace std::chrono_literals;

const SignalTime kBenchNow{std::chrono::seconds(1'800'000'000)};

// The benches' event loop: the controller's work runs on it and on Qt's thread pool. A widget
// application, since the card's paint bench shares the executable.
void ensureBenchApplication() { app::bench::configBenchApplication(); }

// The main thread's own CPU time: waiting for events costs none of it, so the time one turn of the
// event loop spends is the work that turn did without returning to handle input.
qint64 mainThreadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Runs the event loop until `task` ends; its result. `longestMs`, when given, takes the longest
// main-thread stretch of the wait: the call that starts the task, or one turn of the loop.
template <typename T>
T benchAwait(QCoro::Task<T> task, double* longestMs = nullptr) {
  std::optional<T> result;
  qint64 longest = 0;
  auto run = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
  qint64 from = mainThreadCpuNs();
  QCoro::Task<void> running = run();
  longest = mainThreadCpuNs() - from;
  while (!result) {
    from = mainThreadCpuNs();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    longest = std::max(longest, mainThreadCpuNs() - from);
  }
  if (longestMs != nullptr) *longestMs = std::max(*longestMs, static_cast<double>(longest) / 1e6);
  return std::move(*result);
}

constexpr qint64 kFirstRecordPid = 5000;

QByteArray benchReport(qint64 pid) {
  QByteArray text = "report 1\nsignal=11\ncode=1\naddress=0x10\npid=" + QByteArray::number(pid) + "\ntid=1\n";
  for (int i = 0; i < 64; ++i) text += "frame=0x7f00000" + QByteArray::number(0x1000 + i * 16, 16) + '\n';
  text += "maps\n"
          "00400000-00500000 r-xp 00000000 08:01 12 /opt/tarnu/bin/tarnu\n"
          "7f0000000000-7f0000100000 r-xp 00000000 08:01 13 /opt/tarnu/lib/libapp.so\n"
          "end\n";
  return text;
}

// Launch i (of ten) started i hours after the first, ten hours before now.
SignalTime launchStart(int i) { return kBenchNow - 10h + std::chrono::hours(std::min(i, 9)); }

// Report i belongs to pid 5000 + i, armed a second before the start of that pid's session; the
// ninety beyond the ten launches belong to sessions no record names.
void writeCrashFolder(const QString& folder) {
  QDir().mkpath(folder);
  for (int i = 0; i < 100; ++i) {
    const qint64 pid = kFirstRecordPid + i;
    const SignalTime sessionStart = launchStart(i);
    const SignalTime armed = sessionStart - 1s;
    const QString stem = QStringLiteral("%1-%2").arg(armed.time_since_epoch().count()).arg(pid);
    QFile report(QDir(folder).filePath(stem + QStringLiteral(".crash")));
    report.open(QIODevice::WriteOnly);
    report.write(benchReport(pid));
    report.close();
    QFile modules(QDir(folder).filePath(stem + QStringLiteral(".modules")));
    modules.open(QIODevice::WriteOnly);
    modules.write("release 1.2.0 7\n0x0 - [main]\n");
    modules.close();
    const qint64 secs = std::chrono::duration_cast<std::chrono::seconds>((sessionStart + 10min).time_since_epoch()).count();
    const struct timeval times[2] = {{secs, 0}, {secs, 0}};
    ::utimes(QFile::encodeName(report.fileName()).constData(), times);
  }
}

struct EvaluationBench {
  QTemporaryDir dir;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  reporting::CrashOutbox outbox;
  std::unique_ptr<support::SupportLocalNotifier> lines;
  std::shared_ptr<CrashSignalsStore> store;
  std::unique_ptr<CrashSignalsController> controller;

  EvaluationBench() {
    ensureBenchApplication();
    preferences = benchAwait(preferences::PreferenceStore::open({dir.filePath(QStringLiteral("preferences.json"))})).dataOrThrow();
    outbox.configure([] { return true; }, dir.filePath(QStringLiteral("pending_crashes")));
    lines = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences),
                                                            std::make_shared<support::ConversationDeletedHooks>(),
                                                            [] { return kBenchNow; });
    store = std::make_shared<CrashSignalsStore>(preferences);
    CrashSignalsController::Dependencies deps;
    deps.appVersion = [] { return QStringLiteral("1.2.0"); };
    deps.appBuild = [] { return QStringLiteral("7"); };
    deps.submit = [](reporting::CrashSubmission, bool) -> QCoro::Task<core::Result<backend::CrashResponse>> {
      co_return core::Result<backend::CrashResponse>::success(backend::CrashResponse{});
    };
    deps.track = [](const QString&, const QList<QPair<QString, QString>>&) {};
    deps.crashReportsEnabled = [] { return true; };
    deps.lines = [this] { return lines.get(); };
    deps.store = store;
    deps.outbox = &outbox;
    deps.clock = [] { return kBenchNow; };
    controller = std::make_unique<CrashSignalsController>(std::move(deps));
  }
};

std::vector<LaunchRecord> pendingRecords() {
  std::vector<LaunchRecord> records;
  for (int i = 0; i < 10; ++i) {
    LaunchRecord record;
    record.state = QStringLiteral("running");
    record.pid = kFirstRecordPid + i;
    record.version = QStringLiteral("1.2.0");
    record.build = QStringLiteral("7");
    record.startedAt = launchStart(i);
    record.activity = QStringLiteral("downloading");
    records.push_back(record);
  }
  return records;
}

void BM_EvaluateLaunch(benchmark::State& state) {
  double longestMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<EvaluationBench>();
    const QString folder = bench->dir.filePath(QStringLiteral("crashes"));
    writeCrashFolder(folder);
    const reporting::LinuxCrashProofFinder finder(folder, QStringLiteral("tarnu"));
    ProofFinder find = [finder](SignalTime until, qint64 pid, SignalTime since, const reporting::CrashProofRelease& release) {
      return finder.find(until, pid, since, release);
    };
    LaunchMarker marker{[] { return std::optional<LaunchRecord>(); }, [](const LaunchRecord&) {}};
    state.ResumeTiming();
    const std::optional<SessionOutcome> outcome =
        benchAwait(bench->controller->evaluateLaunch(std::move(find), std::move(marker), pendingRecords()), &longestMs);
    state.PauseTiming();
    if (outcome != SessionOutcome::crashed) state.SkipWithError("the last launch was not found crashed");
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["longest_main_ms"] = longestMs;
}
BENCHMARK(BM_EvaluateLaunch)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CrashSignalsStateSave(benchmark::State& state) {
  EvaluationBench bench;
  const QString folder = bench.dir.filePath(QStringLiteral("crashes"));
  writeCrashFolder(folder);
  const reporting::LinuxCrashProofFinder finder(folder, QStringLiteral("tarnu"));
  ProofFinder find = [finder](SignalTime until, qint64 pid, SignalTime since, const reporting::CrashProofRelease& release) {
    return finder.find(until, pid, since, release);
  };
  benchAwait(bench.controller->evaluateLaunch(find, LaunchMarker{[] { return std::optional<LaunchRecord>(); }, [](const LaunchRecord&) {}},
                                                  pendingRecords()));
  const CrashSignalsState saved = bench.controller->state();
  state.counters["sessions"] = static_cast<double>(saved.sessions.size());
  for (auto _ : state) {
    if (!benchAwait(bench.store->save(saved))) {
      state.SkipWithError("the state was not saved");
      return;
    }
  }
}
BENCHMARK(BM_CrashSignalsStateSave)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace app::crash_signals
