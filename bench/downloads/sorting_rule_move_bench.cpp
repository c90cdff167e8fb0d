// A sorting rule moving a 1 GiB finished download from the work disk to another file system
// (/dev/shm), against `cp` then `rm` of the same file in the same run (goal: within 10 %).
// Each round writes a fresh source, so both moves read a file of the same age from the page
// cache. With less than 1 GiB free on /dev/shm the size is scaled down and the bench says so.

#include "bench_await.h"
#include "features/downloads/public/domain/services/sorting_rule_service.h"

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdio>

#include <sys/statvfs.h>

namespace {

using namespace app;

constexpr qint64 kSortingBenchFullSize = qint64(1) << 30;

qint64 sortingBenchSize() {
  struct statvfs info {};
  if (::statvfs("/dev/shm", &info) != 0) return 0;
  const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
  // Room for the copy and its staging file never both exist, but keep a margin for other users.
  const qint64 usable = free - (qint64(256) << 20);
  if (usable >= kSortingBenchFullSize) return kSortingBenchFullSize;
  return std::max<qint64>(0, usable / 2) & ~((qint64(1) << 20) - 1);
}

void sortingBenchWrite(const QString& path, qint64 size) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  QByteArray block(4 << 20, '\0');
  quint32 seed = 12345;
  for (char& c : block) {
    seed = seed * 1664525u + 1013904223u;
    c = char(seed >> 24);
  }
  for (qint64 written = 0; written < size; written += block.size()) {
    file.write(block.constData(), std::min<qint64>(block.size(), size - written));
  }
  file.close();
}

void BM_SortingRuleMoveAcrossFileSystems(benchmark::State& state) {
  const qint64 size = sortingBenchSize();
  if (size <= 0) {
    state.SkipWithError("/dev/shm has no room");
    return;
  }
  // The work disk: next to the bench's own folder, not /tmp, which may be memory too.
  QTemporaryDir disk(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sorting-bench-XXXXXX")));
  QTemporaryDir shm(QStringLiteral("/dev/shm/sorting-bench-XXXXXX"));
  if (!disk.isValid() || !shm.isValid()) {
    state.SkipWithError("no folders");
    return;
  }
  const downloads::SortingRuleService service;
  downloads::SortingRule rule;
  rule.id = QStringLiteral("1");
  rule.name = QStringLiteral("bench");
  rule.destFolder = shm.path();
  downloads::DownloadEntity row;
  row.filename = QStringLiteral("clip.mp4");
  row.savePath = disk.path();
  const QString source = disk.filePath(QStringLiteral("clip.mp4"));

  double sortingSeconds = 0;
  double copySeconds = 0;
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sortingBenchWrite(source, size);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cp \"$0\" \"$1\" && rm \"$0\""), source,
                                             shm.filePath(QStringLiteral("cp.mp4"))});
    copySeconds += timer.nsecsElapsed() / 1e9;
    QFile::remove(shm.filePath(QStringLiteral("cp.mp4")));
    sortingBenchWrite(source, size);
    state.ResumeTiming();

    timer.restart();
    const QString placed = bench::awaitInLoop(service.applyRule(row, rule));
    sortingSeconds += timer.nsecsElapsed() / 1e9;
    state.PauseTiming();
    if (placed == source) state.SkipWithError("the rule did not move the file");
    QFile::remove(placed);
    state.ResumeTiming();
    ++rounds;
  }
  if (rounds == 0) return;
  state.counters["bytes"] = double(size);
  state.counters["sorting_s"] = sortingSeconds / rounds;
  state.counters["cp_rm_s"] = copySeconds / rounds;
  state.counters["ratio"] = sortingSeconds / copySeconds;
  std::printf("sorting rule move of %lld bytes%s: %.3f s; cp + rm: %.3f s; ratio %.3f\n",
              static_cast<long long>(size), size < kSortingBenchFullSize ? " (scaled down: /dev/shm is small)" : "",
              sortingSeconds / rounds, copySeconds / rounds, sortingSeconds / copySeconds);
}
BENCHMARK(BM_SortingRuleMoveAcrossFileSystems)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
