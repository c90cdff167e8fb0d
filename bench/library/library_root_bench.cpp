// Moving the Library Root: 2 GiB in 1,000 files (in 10 folders, each a finished download) from the
// disk onto /dev/shm, the whole change timed (copy, three tree listings, the flush and the rewrite
// of 1,000 downloads and their assets), beside `cp -a` of the same tree plus one `find` of the
// source and one of the copy, in the same run (counter "cp_find_ms", and "ratio" of ours to it).
// Target: <= 1.15x. Each iteration's copy is removed, and the rows put back, untimed.

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/database/table_updates.h"
#include "features/library/data/library_root_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using app::core::Result;
using namespace app::database;
using Clock = std::chrono::steady_clock;

// Takes the task by value and hands it on, so a coroutine created in the call itself can be passed
// straight in.
template <typename T>
T awaitRoot(QCoro::Task<T> task) {
  return app::bench::awaitInLoop(std::move(task));
}

// Ends the bench on a failed step, with `what` naming the step in the message.
template <typename T>
void requireRoot(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

double msSinceRoot(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Leaves the exit code to the caller and ends the bench only when the tool doesn't finish within
// ten minutes. The output goes to the null device, so the lists printed by find cost no time in a
// pipe.
int runRootTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.setStandardOutputFile(QProcess::nullDevice());
  tool.start(program, arguments);
  if (!tool.waitForFinished(600'000)) qFatal("%s did not finish", qPrintable(program));
  return tool.exitCode();
}

void BM_LibraryRootChange(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  // The total is divided evenly and the remainder dropped: 2048 MiB over 1,000 files gives
  // 2,147,483 bytes each, 648 bytes less than 2 GiB in all.
  const qint64 bytes = (state.range(1) << 20) / files;
  QTemporaryDir dir;
  QTemporaryDir shm(QStringLiteral("/dev/shm/library-root-bench-XXXXXX"));
  if (!shm.isValid()) {
    // Reports the benchmark as skipped and lets others run, where qFatal would end the process.
    // SkipWithError doesn't leave the function, so the return is needed.
    state.SkipWithError("/dev/shm is not writable");
    return;
  }
  AppDatabase db(LazyExecutor::forFile(dir.filePath(QStringLiteral("root.db"))));
  const QString root = dir.filePath(QStringLiteral("Library"));
  MediaQueries media(db);
  const QByteArray chunk(static_cast<qsizetype>(bytes), 'x');
  for (int i = 0; i < files; ++i) {
    // Spreads the files in turn: file 123 goes to "Folder 3", and 1,000 files make 100 in each
    // folder.
    const QString folder = root + QStringLiteral("/Folder %1").arg(i % 10);
    const QString name = QStringLiteral("file %1.mp4").arg(i);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(chunk) != chunk.size()) qFatal("cannot write %s", qPrintable(name));
    auto id = awaitRoot(db.runInsert(
        SqlStatement(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, download_method, platform) "
                                    "VALUES ('https://media.test/v', ?, ?, 'completed', 'native', 'generic')"),
                     sqlArgs(name, folder)),
        tableUpdates(TableUpdate::inserted(QStringLiteral("downloads")))));
    requireRoot(id, "download");
    requireRoot(awaitRoot(media.mediaItemIdForDownload(id.dataOrThrow())), "media identity");
  }
  app::library::LibraryRootService service(db);
  // changeRoot is given only the target, so the current root has to be confirmed first.
  requireRoot(awaitRoot(service.confirm(root)), "confirm");

  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    const QString target = shm.filePath(QStringLiteral("Library"));
    auto start = Clock::now();
    requireRoot(awaitRoot(service.changeRoot(true, target)), "change");
    ours += msSinceRoot(start);

    state.PauseTiming();
    // Removed before cp runs, so that /dev/shm holds one 2 GiB copy at a time and the next change
    // finds the target free.
    QDir(target).removeRecursively();
    // Must not exist when cp starts: given an existing folder, cp would put the tree inside it as
    // Copy/Library. The removal after the timing sees to that for the next iteration.
    const QString copy = shm.filePath(QStringLiteral("Copy"));
    start = Clock::now();
    // The change leaves the source tree on the disk, which is why `root` can be copied here and
    // moved again in the next iteration.
    if (runRootTool(QStringLiteral("cp"), {QStringLiteral("-a"), root, copy}) != 0) qFatal("cp failed");
    if (runRootTool(QStringLiteral("find"), {root}) != 0) qFatal("find failed");
    if (runRootTool(QStringLiteral("find"), {copy}) != 0) qFatal("find failed");
    reference += msSinceRoot(start);
    QDir(copy).removeRecursively();
    // Bound in the order replace() takes them, the text to find and then its replacement, so
    // <target>/Folder 3 becomes <root>/Folder 3 again. Both updates share the pair.
    const SqlValues back = sqlArgs(target, root);
    requireRoot(awaitRoot(db.customStatement(QStringLiteral("UPDATE downloads SET save_path = replace(save_path, ?, ?)"),
                                             back)),
                "rows back");
    requireRoot(awaitRoot(db.customStatement(QStringLiteral("UPDATE physical_assets SET path = replace(path, ?, ?)"),
                                             back)),
                "assets back");
    // The setting has to go back with the rows, or the next change would start from the target
    // folder, which has just been deleted.
    requireRoot(awaitRoot(setSetting(db, QString::fromUtf8(app::library::library_root_key::confirmedRoot), root)),
                "root back");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["cp_find_ms"] = reference / n;
  state.counters["ratio"] = ours / reference;
  // Multiplies the rounded size of one file, so the rate counts the bytes really written and not
  // the nominal 2 GiB.
  state.SetBytesProcessed(state.iterations() * bytes * files);
  requireRoot(awaitRoot(db.close()), "close");
}
BENCHMARK(BM_LibraryRootChange)
    ->ArgNames({"files", "MiB"})
    ->Args({1000, 2048})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
