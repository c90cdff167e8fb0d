// A reservation of two paths (volume identity and free space of each, off the UI thread) against
// what it replaces: a `df -k` and a `stat` child process per path. Goal: at most 1/20 of their time.

#include "core/desktop/disk_space_service.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace {

// Compares a ledger reservation for two paths, awaited in a local event loop, with blocking `stat`
// and `df` child processes run one after another. Both benchmarks first make sure that the process
// has a QCoreApplication, then use one shared temporary directory that is created on first use.
// The ledger lives through all iterations, so a successful reservation is released within its
// iteration and does not count against the next.
QCoreApplication& benchApplication() {
  // QCoreApplication keeps referring to argc and argv for as long as it exists, so they must not
  // be locals.
  static int argc = 1;
  static char name[] = "desktop_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}

struct BenchPaths {
  QTemporaryDir dir;
  QString first;
  QString second;
  BenchPaths() {
    // Creates only the folder; neither file is written, so the reservation is asked for paths that
    // do not exist yet.
    QDir(dir.path()).mkpath(QStringLiteral("work"));
    first = dir.filePath(QStringLiteral("out.mkv"));
    second = dir.filePath(QStringLiteral("work/part.tmp"));
  }
};

BenchPaths& benchPaths() {
  static BenchPaths paths;
  return paths;
}

void BM_ReserveTwoPaths(benchmark::State& state) {
  benchApplication();
  const auto ledger = std::make_shared<app::desktop::DiskSpaceReservationLedger>();
  const BenchPaths& paths = benchPaths();
  for (auto _ : state) {
    bool reserved = false;
    QEventLoop loop;
    // Captures nothing: the pointer and the strings are parameters, so the coroutine frame holds
    // its own copies across the co_await. `out` and `done` refer to locals of the iteration.
    auto run = [](std::shared_ptr<app::desktop::DiskSpaceReservationLedger> l, QString a, QString b, bool& out,
                  QEventLoop& done) -> QCoro::Task<> {
      auto result = co_await l->reserve({{a, 1024}, {b, 1024}}, 0, {b});
      if (result.isSuccess()) {
        result.dataOrThrow()->release();
        out = true;
      }
      done.quit();
    };
    QCoro::Task<> task = run(ledger, paths.first, paths.second, reserved, loop);
    // A QCoro task starts running when called, so the reservation may already be done here. A
    // quit() sent before exec() has no effect, and entering the loop then would wait for a second
    // one.
    if (!reserved) loop.exec();
    if (!reserved) state.SkipWithError("reserve failed");
  }
}
BENCHMARK(BM_ReserveTwoPaths)->Unit(benchmark::kMicrosecond);

void BM_DfAndStatChildProcessesForTwoPaths(benchmark::State& state) {
  benchApplication();
  const BenchPaths& paths = benchPaths();
  for (auto _ : state) {
    // Asks about the two parent folders, as both commands need a path that exists. That makes four
    // child processes per iteration, none overlapping.
    for (const QString& path : {paths.dir.path(), paths.dir.filePath(QStringLiteral("work"))}) {
      QProcess stat;
      stat.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%d"), path});
      stat.waitForFinished();
      QProcess df;
      df.start(QStringLiteral("df"), {QStringLiteral("-k"), path});
      df.waitForFinished();
      benchmark::DoNotOptimize(df.readAllStandardOutput());
    }
  }
}
BENCHMARK(BM_DfAndStatChildProcessesForTwoPaths)->Unit(benchmark::kMicrosecond);

}  // namespace
