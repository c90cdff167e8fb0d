// Discovery and media metadata on real files and a real database file.
// - An unchanged library of 10,000 recorded files in 100 folders, beside `find <root> -printf
//   '%s %T@\n'` over the same tree (counter "find_ms"), with the longest stretch the main thread's
//   event loop went without a turn ("max_stall_ms"). Target: <= 2x find, no stretch over 16 ms.
// - The first pass over 10,000 new files, beside the same rows inserted by the sqlite3 shell in one
//   transaction plus that find ("reference_ms"). Target: <= 3x.
// - A metadata read answered from the cache (target <= 1 ms) and one that probes, beside a bare
//   ffprobe with the same arguments ("ffprobe_ms"; target <= 1.1x).

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/process/contained_process_runner.h"
#include "features/library/data/library_discovery_service.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_media_metadata_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <memory>

// Named, so that it shares a unity unit with the other library benches.
namespace library_discovery_bench {

using app::core::Result;
using namespace app::database;
using namespace app::library;
using Clock = std::chrono::steady_clock;

// Multiplied, these give 10,000 files, the count that both discovery benchmarks check
// importedFiles against after a first pass. A change here changes the tree, the SQL script and
// those checks together.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

template <typename T>
T await(QCoro::Task<T> task) {
  return app::bench::awaitInLoop(std::move(task));
}

// Takes the result by value so that its content can be moved out. On failure qFatal ends the
// process, so no benchmark goes on to time a failed step.
template <typename T>
T valueOf(Result<T> result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
  return std::move(result).dataOrThrow();
}

// Result<void> has no value to hand back, so it gets its own check instead of going through
// valueOf.
void require(const Result<void>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The longest time the main thread's event loop went without running a 1 ms timer.
class StallWatch {
 public:
  // The connection has no context object, but its sender is a member, so it ends together with the
  // watch that the lambda points to.
  StallWatch() {
    // With a precise timer the gaps between ticks reflect delays of the event loop rather than the
    // coarser rounding of other timer types.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    // Set before the timer runs, so the first gap counts from here. A default time point would
    // make the first tick report a huge stall.
    last_ = Clock::now();
    timer_.start();
  }
  void stop() {
    // The last stretch has no timeout to end it, so it is measured by hand. If the timer last ran
    // at 3 ms and the loop was then blocked until a stop at 25 ms, this tick records 22 ms.
    tick();
    timer_.stop();
  }
  // Includes the timer's own 1 ms interval, so an idle loop reads about 1 rather than 0. The value
  // is not reset by start(), so it covers the life of the object.
  double worstMs() const { return worst_; }

 private:
  void tick() {
    const auto now = Clock::now();
    worst_ = std::max(worst_, std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }
  QTimer timer_;
  Clock::time_point last_;
  double worst_ = 0;
};

// Wall time from launch to exit in milliseconds, including process start-up and the feeding of
// `input`. It blocks the calling thread, so no timers run meanwhile.
double timedRun(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  // Output goes to the null device, so the time holds no reading of a pipe on this side.
  process.setStandardOutputFile(QProcess::nullDevice());
  const auto start = Clock::now();
  process.start(program, arguments);
  if (!input.isEmpty()) {
    // The channel closes once the data is written. A program that reads standard input to its end,
    // as the sqlite3 shell does here, would otherwise wait for more.
    process.write(input);
    process.closeWriteChannel();
  }
  // The limit is ten minutes. waitForFinished also returns false when the program could not be
  // started, so a missing tool stops the run here.
  if (!process.waitForFinished(600'000) || process.exitCode() != 0) {
    qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
  }
  return msSince(start);
}

double findMs(const QString& root) {
  // No shell is involved, so find itself receives the backslash and the n and turns them into a
  // line break. Size and modification time make it look up the metadata of each entry, not just
  // the names.
  return timedRun(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});
}

// 100 folders of 100 small media files each.
void makeTree(const QString& root) {
  for (int folder = 0; folder < kFolders; ++folder) {
    const QString path = root + QStringLiteral("/Folder %1").arg(folder);
    QDir().mkpath(path);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      QFile file(path + QStringLiteral("/clip %1.mp4").arg(i));
      if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the tree");
      // The content is the file's running number, so sizes run from 1 to 4 bytes: folder 0, clip 7
      // holds "7", and folder 99, clip 99 holds "9999". Only the names make these media files;
      // nothing in them can be probed.
      file.write(QByteArray::number(folder * kFilesPerFolder + i));
    }
  }
}

// A fresh database file with the application's schema.
struct Library {
  // The initializers rely on the declaration order of the members: source is built from db, and
  // discovery from source.
  explicit Library(const QString& file) : db(LazyExecutor::forFile(file)), source(db), discovery(source) {
    require(await(db.ensureOpen()), "open");
  }
  // Runs before the members are destroyed, so the database is closed while source and discovery
  // still exist.
  ~Library() { require(await(db.close()), "close"); }
  AppDatabase db;
  LibraryLocalDatasource source;
  LibraryDiscoveryService discovery;
};

void BM_LibraryDiscoveryUnchanged(benchmark::State& state) {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("Library"));
  makeTree(root);
  Library library(dir.filePath(QStringLiteral("library.db")));
  // This pass stays outside the loop. It records the whole tree, so that the passes timed below
  // meet files that are already known.
  const LibraryDiscoveryReport first = valueOf(await(library.discovery.reconcile(root)), "first pass");
  if (first.importedFiles != kFolders * kFilesPerFolder) qFatal("first pass recorded %d files", first.importedFiles);
  double ours = 0;
  double reference = 0;
  double worst = 0;
  for (auto _ : state) {
    StallWatch watch;
    watch.start();
    const auto start = Clock::now();
    const LibraryDiscoveryReport report = valueOf(await(library.discovery.reconcile(root)), "pass");
    ours += msSince(start);
    // Stopped after the elapsed time is taken, so the watch's last tick is not part of `ours`.
    watch.stop();
    worst = std::max(worst, watch.worstMs());
    // A pass that wrote rows would be timing imports, and its numbers would not describe an
    // unchanged library.
    if (report.importedFiles != 0 || report.createdCollections != 0) qFatal("an unchanged pass recorded something");
    // Keeps the find run out of the time the framework reports; `ours` has its own clock and is
    // unaffected.
    state.PauseTiming();
    reference += findMs(root);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["find_ms"] = reference / n;
  // A ratio of the sums, not a mean of ratios per pass. With 300 ms against 200 ms over ten
  // passes, the counters show 30, 20 and 1.5.
  state.counters["ratio"] = ours / reference;
  state.counters["max_stall_ms"] = worst;
}
BENCHMARK(BM_LibraryDiscoveryUnchanged)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows a first pass writes, as one transaction for the sqlite3 shell.
QByteArray insertScript(const QString& root) {
  // One transaction spares a commit per statement. The script holds 30,100 inserts: 100
  // collections, and three rows for each of the 10,000 files.
  QByteArray script = "BEGIN;\n";
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (int folder = 0; folder < kFolders; ++folder) {
    // Fresh ids on each call, joined to the item and assignment rows below through the same
    // variable.
    const QByteArray collection = "col_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray name = "Folder " + QByteArray::number(folder);
    script += "INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position, created_at, "
              "updated_at) VALUES ('" + collection + "', NULL, '" + name + "', '" + name.toLower() + "', " +
              QByteArray::number(folder) + ", " + QByteArray::number(now) + ", " + QByteArray::number(now) + ");\n";
    const QByteArray path = QFile::encodeName(root) + "/" + name;
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const QByteArray item = "media_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
      const QByteArray asset = "asset_" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
      const QByteArray stamp = QByteArray::number(now);
      script += "INSERT INTO media_items (id, created_at, updated_at) VALUES ('" + item + "', " + stamp + ", " +
                stamp + ");\n";
      script += "INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes, availability, "
                "created_at, updated_at) VALUES ('" + asset + "', '" + item + "', '" + path + "', 'clip " +
                QByteArray::number(i) + ".mp4', 4, 'available', " + stamp + ", " + stamp + ");\n";
      script += "INSERT INTO library_collection_assignments (media_item_id, collection_id, assigned_at, updated_at) "
                "VALUES ('" + item + "', '" + collection + "', " + stamp + ", " + stamp + ");\n";
    }
  }
  return script + "COMMIT;\n";
}

void BM_LibraryDiscoveryFirstPass(benchmark::State& state) {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("Library"));
  makeTree(root);
  double ours = 0;
  double reference = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString ourFile = dir.filePath(QStringLiteral("ours-%1.db").arg(run));
    // The increment sits in the second name, so both files of a round share a number: ours-0 and
    // shell-0, then ours-1 and shell-1. The block that follows opens and closes the shell's file
    // once, which leaves it with the schema but no rows.
    const QString shellFile = dir.filePath(QStringLiteral("shell-%1.db").arg(run++));
    { Library schemaOnly(shellFile); }
    // Built while timing is paused, so creating the schema is not charged to the pass. The shell's
    // file gets its schema ahead of time too.
    auto library = std::make_unique<Library>(ourFile);
    state.ResumeTiming();
    const auto start = Clock::now();
    const LibraryDiscoveryReport report = valueOf(await(library->discovery.reconcile(root)), "first pass");
    ours += msSince(start);
    state.PauseTiming();
    if (report.importedFiles != kFolders * kFilesPerFolder) qFatal("first pass recorded %d files", report.importedFiles);
    // Closes the database while timing is still paused and before the reference runs. Left to the
    // end of the loop body, the close would fall into the timed part.
    library.reset();
    // The script is an argument, so it is complete before timedRun starts its clock; building the
    // text does not count towards the reference.
    reference += timedRun(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), shellFile}, insertScript(root)) +
                 findMs(root);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["reference_ms"] = reference / n;
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_LibraryDiscoveryFirstPass)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Metadata ------------------------------------------------------------------------------------

struct MetadataLibrary {
  MetadataLibrary() : db(LazyExecutor::forFile(dir.filePath(QStringLiteral("metadata.db")))) {
    require(await(db.ensureOpen()), "open");
    // The row for the id that read() passes to the service.
    require(await(db.customStatement(QStringLiteral("INSERT INTO media_items (id) VALUES ('media_bench')"))), "item");
    clip = dir.filePath(QStringLiteral("clip.mp4"));
    // Makes a real two-second clip with a video and an audio stream. Both generated sources are
    // endless, so "-t 2" is what ends the run. timedRun serves for its failure check here, and its
    // time is dropped.
    timedRun(QStringLiteral("ffmpeg"),
             {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi", "-i", "sine", "-t",
              "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip});
    LibraryMediaMetadataOptions options;
    options.ffmpegPath = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/usr/bin/ffmpeg"); };
    options.runner = containedMediaProbeRunner(app::core::ContainedProcessSettings{});
    service = std::make_unique<LibraryMediaMetadataService>(db, std::move(options));
  }
  ~MetadataLibrary() {
    // The service was built on db, so it goes before the database is closed.
    service.reset();
    require(await(db.close()), "close");
  }

  LibraryMediaMetadata read() {
    LibraryMediaMetadata result = valueOf(await(service->read(QStringLiteral("media_bench"), clip)), "read");
    // A failed probe arrives inside a successful result, where valueOf cannot see it. Without this
    // check the benchmarks could time failures as reads.
    if (result.probeError) qFatal("probe failed: %s", qPrintable(*result.probeError));
    return result;
  }
  // A new modification time, so that the next read probes.
  void touch(qint64 seconds) const {
    // Sets access and modification time in whole seconds, so stamps must differ by at least one to
    // count as a change.
    const struct utimbuf times {seconds, seconds};
    if (::utime(QFile::encodeName(clip).constData(), &times) != 0) qFatal("cannot touch the clip");
  }

  // Declared before db, whose initializer asks it for a path, and therefore destroyed after it,
  // when the database is already closed.
  QTemporaryDir dir;
  AppDatabase db;
  QString clip;
  std::unique_ptr<LibraryMediaMetadataService> service;
};

void BM_LibraryMetadataCacheHit(benchmark::State& state) {
  MetadataLibrary library;
  // Probes once and fills the cache. The clip is not touched afterwards, so the reads in the loop
  // find the same modification time.
  library.read();
  for (auto _ : state) benchmark::DoNotOptimize(library.read());
}
BENCHMARK(BM_LibraryMetadataCacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryMetadataProbe(benchmark::State& state) {
  MetadataLibrary library;
  library.read();  // the first contained run starts the gateway
  double ours = 0;
  double reference = 0;
  qint64 stamp = 1'000'000'000;
  for (auto _ : state) {
    // Incremented before use, so each round sets a stamp not used before: 1,000,000,001 first,
    // then 1,000,000,002. A repeated stamp could be answered from the cache.
    library.touch(++stamp);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(library.read());
    ours += msSince(start);
    state.PauseTiming();
    // The argument list comes from the service itself, so the bare run follows when its probe
    // arguments change.
    reference += timedRun(QStringLiteral("/usr/bin/ffprobe"), LibraryMediaMetadataService::probeArguments(library.clip));
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["ffprobe_ms"] = reference / n;
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_LibraryMetadataProbe)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace library_discovery_bench
