// The fatal-signal handler, each run in a child process of its own.
// BM_FatalSignalToReport: from the faulting write of a thread 64 frames deep to the parent seeing
// the child dead by SIGSEGV, its report written and closed (goal: at most 50 ms).
// BM_FatalSignalArming / BM_FatalSignalBareChild: a child that arms the handler and ends, against
// one that only ends, in the same run (goal: arming costs at most 5 ms more).

#include "core/reporting/fatal_signal_handler.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <csignal>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

volatile int* volatile benchNowhere = nullptr;

// Writes the time into `pipe` at the bottom of a 64-frame chain, then faults. Each frame hands
// its own local on, so the calls stay real calls.
[[gnu::noinline]] int faultAtDepth(int depth, int pipe, volatile int* caller) {
  volatile int mine = depth + (caller != nullptr ? *caller : 0);
  if (depth > 0) return faultAtDepth(depth - 1, pipe, &mine) + 1;
  const long long at = monotonicNanos();
  if (::write(pipe, &at, sizeof(at)) != sizeof(at)) ::_exit(3);
  *benchNowhere = 1;
  return 0;
}

// The child's fault time, or -1 when it did not die by SIGSEGV.
long long runFaultingChild(const std::string& folder) {
  int times[2];
  if (::pipe(times) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(times[0]);
    if (app::reporting::armFatalSignalHandler(folder, 1).empty()) ::_exit(2);
    ::_exit(faultAtDepth(app::reporting::kMaxSignalFrames, times[1], nullptr));
  }
  ::close(times[1]);
  long long faulted = -1;
  const bool told = ::read(times[0], &faulted, sizeof(faulted)) == sizeof(faulted);
  int status = 0;
  ::waitpid(child, &status, 0);
  const long long ended = monotonicNanos();
  ::close(times[0]);
  if (!told || !WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV) return -1;
  return ended - faulted;
}

void BM_FatalSignalToReport(benchmark::State& state) {
  QTemporaryDir dir;
  std::size_t lastReportBytes = 0;
  for (auto _ : state) {
    const QString folder = dir.filePath(QStringLiteral("crashes-%1").arg(state.iterations()));
    const long long nanos = runFaultingChild(folder.toStdString());
    if (nanos < 0) {
      state.SkipWithError("the child did not die by SIGSEGV");
      return;
    }
    state.SetIterationTime(static_cast<double>(nanos) / 1e9);
    const QStringList reports = QDir(folder).entryList({QStringLiteral("*.crash")}, QDir::Files);
    QFile report(reports.isEmpty() ? QString() : QDir(folder).filePath(reports.front()));
    if (!report.open(QIODevice::ReadOnly) || !report.readAll().endsWith("end\n")) {
      state.SkipWithError("the report was not closed");
      return;
    }
    lastReportBytes = static_cast<std::size_t>(report.size());
  }
  state.counters["report_bytes"] = static_cast<double>(lastReportBytes);
}
BENCHMARK(BM_FatalSignalToReport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// From the fork to the parent seeing the child's end.
long long runEndingChild(const std::string& folder) {
  const long long started = monotonicNanos();
  const pid_t child = ::fork();
  if (child == 0) {
    if (!folder.empty() && app::reporting::armFatalSignalHandler(folder, 1).empty()) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return monotonicNanos() - started;
}

void timeEndingChildren(benchmark::State& state, bool arm) {
  QTemporaryDir dir;
  for (auto _ : state) {
    const std::string folder = arm ? dir.filePath(QStringLiteral("crashes-%1").arg(state.iterations())).toStdString() : std::string();
    const long long nanos = runEndingChild(folder);
    if (nanos < 0) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(static_cast<double>(nanos) / 1e9);
  }
}

void BM_FatalSignalBareChild(benchmark::State& state) { timeEndingChildren(state, false); }
BENCHMARK(BM_FatalSignalBareChild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void BM_FatalSignalArming(benchmark::State& state) { timeEndingChildren(state, true); }
BENCHMARK(BM_FatalSignalArming)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

}  // namespace
