// Importing a 1 GiB file from the disk into a Library Root on /dev/shm (another file system), as a
// copy, beside cp of the same file in the same run (counter "cp_ms", and "ratio" of ours to it).
// Target: <= 1.1x cp.

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/library/data/library_import_service.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using ImportClock = std::chrono::steady_clock;

// Fractional milliseconds on a monotonic clock, so a change of the system time can't bend a
// figure.
double importMsSince(ImportClock::time_point start) {
  return std::chrono::duration<double, std::milli>(ImportClock::now() - start).count();
}

// Runs a tool to its end, waiting at most 600,000 ms (ten minutes). A timeout or a nonzero exit
// ends the whole bench, so a failed copy can't enter the reference as a short time.
void importRun(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  if (!tool.waitForFinished(600'000) || tool.exitCode() != 0) qFatal("%s failed", qPrintable(program));
}

void BM_LibraryImportAcrossFileSystems(benchmark::State& state) {
  // The argument is in MiB and the shift makes it bytes: 1024 << 20 is 1,073,741,824.
  const qint64 bytes = state.range(0) << 20;
  QTemporaryDir disk;
  QTemporaryDir shm(QStringLiteral("/dev/shm/library-import-bench-XXXXXX"));
  if (!disk.isValid() || !shm.isValid()) qFatal("no folders for the import bench");
  const QString source = disk.filePath(QStringLiteral("clip.mp4"));
  {
    // The block closes the file, and so flushes it, before the import or cp reads it.
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(source));
    const QByteArray chunk(8 << 20, 'x');
    // Takes off a whole 8 MiB chunk each turn and cuts the last write to what is left, so `left`
    // may end below zero. 1 GiB takes 128 full chunks.
    for (qint64 left = bytes; left > 0; left -= chunk.size())
      file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
  }
  const QString root = shm.filePath(QStringLiteral("Library"));
  QDir().mkpath(root);
  app::database::AppDatabase db(app::database::LazyExecutor::forFile(disk.filePath(QStringLiteral("import.db"))));
  app::library::LibraryLocalDatasource datasource(db);
  app::library::LibraryRepositoryImpl repository(datasource);
  app::library::LibraryImportService imports(repository);
  const QString imported = root + QStringLiteral("/clip.mp4");
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = ImportClock::now();
    auto report = app::bench::awaitInLoop(
        imports.importFiles(std::nullopt, root, app::library::LibraryImportMode::copy, {source}));
    ours += importMsSince(start);
    // A successful report may still count no imported file, so the count is checked too.
    if (report.isFailure() || report.dataOrThrow().importedCount != 1) qFatal("import failed");
    state.PauseTiming();
    // Clears the name so that cp creates a new file just as the import did; the second removal
    // does the same for the next import.
    QFile::remove(imported);
    start = ImportClock::now();
    importRun(QStringLiteral("cp"), {source, imported});
    reference += importMsSince(start);
    QFile::remove(imported);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["cp_ms"] = reference / n;
  // Both totals cover the same iterations, so their quotient equals that of the means.
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(state.iterations() * bytes);
  (void)app::bench::awaitInLoop(db.close());
}
BENCHMARK(BM_LibraryImportAcrossFileSystems)
    ->ArgName("MiB")
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
