// The media library over 100,000 items on a real database file with the application's schema:
// the first page of 200 in each sort, a search over titles and file names, the counts and a page
// deep at offset 99,800, each beside the same statement run by the sqlite3 shell on the same file
// (counter "cli_ms", and "ratio" of ours to it); then the file moves: a 1 GiB download onto another
// file system beside cp and rm, 1,000 small files within one volume beside one bare mv (counter
// "extra_ms_per_file"), and the replay of 1,000 journal rows; through the container's entries, a
// new search text typed at the Library Root until its first page arrives, beside the shell, and
// the start-up recovery step over an empty journal.
// Targets: pages and counts <= 1.2x the shell and <= 30 ms, the deep page <= 100 ms, the big move
// <= 1.1x cp + rm, <= 2 ms a file beyond mv, the replay <= 1 s; a first page holds <= 2 KiB a row;
// a new search's first page <= 1.2x the shell; the recovery step <= 5 ms.

#include "downloads/bench_await.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/queries/media_queries.h"
#include "core/database/table_updates.h"
#include "features/library/data/library_file_operation_recovery_service.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_startup_recovery.h"
#include "support/library_seed.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using app::core::Result;
using namespace app::database;
using namespace app::library;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 100'000;
constexpr int kPage = 200;
constexpr int kShellRepeats = 20;

template <typename T>
T await(QCoro::Task<T> task) {
  return app::bench::awaitInLoop(std::move(task));
}

template <typename T>
void require(const Result<T>& result, const char* what) {
  if (result.isFailure()) qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The statement with its arguments written out, as the shell is given it.
QString inlined(const SqlStatement& statement) {
  QString sql;
  std::size_t next = 0;
  bool quoted = false;
  for (const QChar c : statement.sql) {
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (c != QLatin1Char('?') || quoted) {
      sql += c;
      continue;
    }
    const SqlValue& value = statement.args.at(next++);
    if (value.isNull()) {
      sql += QStringLiteral("NULL");
    } else if (value.integer()) {
      sql += QString::number(*value.integer());
    } else {
      sql += QLatin1Char('\'') + value.toText().value_or(QString()).replace(QLatin1Char('\''), QStringLiteral("''")) +
             QLatin1Char('\'');
    }
  }
  return sql;
}

// The mean time the sqlite3 shell reports for the statement, in ms (its rows go to /dev/null).
double shellMs(const QString& file, const SqlStatement& statement) {
  QString script = QStringLiteral(".output /dev/null\n.timer on\n");
  const QString sql = inlined(statement) + QStringLiteral(";\n");
  for (int i = 0; i < kShellRepeats; ++i) script += sql;
  QProcess shell;
  shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-readonly"), file});
  shell.write(script.toUtf8());
  shell.closeWriteChannel();
  if (!shell.waitForFinished(120'000)) qFatal("sqlite3 did not finish");
  static const QRegularExpression runTime(QStringLiteral("Run Time: real ([0-9.]+)"));
  double total = 0;
  int seen = 0;
  auto matches = runTime.globalMatch(QString::fromUtf8(shell.readAllStandardOutput()));
  while (matches.hasNext()) {
    total += matches.next().captured(1).toDouble();
    ++seen;
  }
  if (seen != kShellRepeats) qFatal("sqlite3 reported %d times: %s", seen, shell.readAllStandardError().constData());
  return total * 1000.0 / seen;
}

// --- Listings --------------------------------------------------------------------------------

QTemporaryDir& benchDir() {
  static QTemporaryDir dir;
  return dir;
}

// The 100,000-item file, seeded once per process.
const QString& seededFile() {
  static const QString path = [] {
    const QString file = benchDir().filePath(QStringLiteral("library.db"));
    AppDatabase db(LazyExecutor::forFile(file));
    app::testing::LibrarySeedOptions options;
    options.items = kItems;
    require(await(app::testing::writeLibrarySeed(db, app::testing::planLibrarySeed(options))), "seed");
    require(await(db.customStatement(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))), "checkpoint");
    require(await(db.customStatement(QStringLiteral("ANALYZE"))), "analyze");
    require(await(db.close()), "close");
    return file;
  }();
  return path;
}

struct OpenLibrary {
  explicit OpenLibrary(const QString& path) : db(LazyExecutor::forFile(path)), source(db) {}
  AppDatabase db;
  LibraryLocalDatasource source;
};
std::unique_ptr<OpenLibrary> library;

void openLibrary(const benchmark::State&) {
  library = std::make_unique<OpenLibrary>(seededFile());
  require(await(library->db.ensureOpen()), "open");
}

void closeLibrary(const benchmark::State&) {
  require(await(library->db.close()), "close");
  library.reset();
}

// Times `run` and sets the shell's figure for `statement` beside it.
template <typename Run>
void againstShell(benchmark::State& state, const SqlStatement& statement, Run run) {
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    run();
    ours += msSince(start);
  }
  const double mine = ours / static_cast<double>(state.iterations());
  const double shell = shellMs(seededFile(), statement);
  state.counters["ms"] = mine;
  state.counters["cli_ms"] = shell;
  state.counters["ratio"] = shell > 0 ? mine / shell : 0;
}

LibraryMediaQuery pageQuery(const benchmark::State& state) {
  LibraryMediaQuery query;
  query.limit = kPage;
  query.sort = static_cast<LibrarySort>(state.range(0));
  return query;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// The heap a listing holds once its page is read, per row: "held_bytes_per_row" for the rows the
// repository gets (with their downloads), "result_bytes_per_row" for the raw result they are made
// from; the counter "heap_growth_bytes" is what stays in use after both are gone. "select_ms" is
// the raw statement through the database's executor, without making rows of it.
void measurePageMemory(const LibraryMediaQuery& query, benchmark::State& state) {
  const SqlStatement statement = library->source.mediaStatement(query);
  constexpr int kSelects = 20;
  const auto selectStart = Clock::now();
  for (int i = 0; i < kSelects; ++i) require(await(library->db.customSelect(statement.sql, statement.args)), "select");
  state.counters["select_ms"] = msSince(selectStart) / kSelects;
  const std::size_t start = heapInUse();
  {
    auto result = await(library->db.customSelect(statement.sql, statement.args));
    require(result, "page result");
    const auto rows = static_cast<double>(std::max<std::size_t>(1, result.dataOrThrow().rows.size()));
    state.counters["result_bytes_per_row"] = static_cast<double>(heapInUse() - start) / rows;
  }
  const std::size_t before = heapInUse();
  {
    auto rows = await(library->source.getMedia(query));
    require(rows, "page");
    const auto count = static_cast<double>(std::max<qsizetype>(1, rows.dataOrThrow().size()));
    state.counters["held_bytes_per_row"] = static_cast<double>(heapInUse() - before) / count;
  }
  state.counters["heap_growth_bytes"] = static_cast<double>(heapInUse()) - static_cast<double>(start);
}

void listPage(const LibraryMediaQuery& query, benchmark::State& state) {
  againstShell(state, library->source.mediaStatement(query), [&] {
    auto rows = await(library->source.getMedia(query));
    require(rows, "page");
    if (rows.dataOrThrow().size() != kPage) qFatal("short page");
    benchmark::DoNotOptimize(rows);
  });
  measurePageMemory(query, state);
}

void BM_LibraryFirstPage(benchmark::State& state) { listPage(pageQuery(state), state); }
BENCHMARK(BM_LibraryFirstPage)
    ->ArgName("sort")
    ->DenseRange(0, 2)
    ->Setup(openLibrary)
    ->Teardown(closeLibrary)
    ->Unit(benchmark::kMillisecond);

void BM_LibrarySearchPage(benchmark::State& state) {
  LibraryMediaQuery query = pageQuery(state);
  // Matches titles and names alike, about one item in seven.
  query.search = QStringLiteral("apple");
  againstShell(state, library->source.mediaStatement(query), [&] {
    auto rows = await(library->source.getMedia(query));
    require(rows, "search");
    benchmark::DoNotOptimize(rows);
  });
}
BENCHMARK(BM_LibrarySearchPage)
    ->ArgName("sort")
    ->DenseRange(0, 2)
    ->Setup(openLibrary)
    ->Teardown(closeLibrary)
    ->Unit(benchmark::kMillisecond);

void BM_LibraryDeepPage(benchmark::State& state) {
  LibraryMediaQuery query = pageQuery(state);
  query.offset = 99'800;
  againstShell(state, library->source.mediaStatement(query), [&] {
    auto rows = await(library->source.getMedia(query));
    require(rows, "deep page");
    benchmark::DoNotOptimize(rows);
  });
}
BENCHMARK(BM_LibraryDeepPage)
    ->ArgName("sort")
    ->Arg(0)
    ->Setup(openLibrary)
    ->Teardown(closeLibrary)
    ->Unit(benchmark::kMillisecond);

// 0: everything, 1: unsorted, 2: recent, 3: a search.
void BM_LibraryCount(benchmark::State& state) {
  LibraryMediaQuery query;
  if (state.range(0) == 1) query.unsorted = true;
  if (state.range(0) == 2) query.recent = true;
  if (state.range(0) == 3) query.search = QStringLiteral("apple");
  const SqlStatement statement = LibraryLocalDatasource::mediaCountStatement(query);
  againstShell(state, statement, [&] {
    auto counted = await(library->db.customSelect(statement.sql, statement.args));
    require(LibraryLocalDatasource::countOf(counted), "count");
    benchmark::DoNotOptimize(counted);
  });
}
BENCHMARK(BM_LibraryCount)
    ->ArgName("scope")
    ->DenseRange(0, 3)
    ->Setup(openLibrary)
    ->Teardown(closeLibrary)
    ->Unit(benchmark::kMillisecond);

// --- Moves and replay --------------------------------------------------------------------------

// A Library Root on the disk under a fresh database, with a collection "Other" whose folder is a
// link onto /dev/shm (another file system) and a collection "Near" on the same disk.
struct MoveLibrary {
  MoveLibrary() : db(LazyExecutor::forFile(dir.filePath(QStringLiteral("moves.db")))), source(db), repository(source) {
    root = dir.filePath(QStringLiteral("Library"));
    QDir().mkpath(root);
    other = value(await(repository.createCollection(root, QStringLiteral("Other"), std::nullopt)));
    near = value(await(repository.createCollection(root, QStringLiteral("Near"), std::nullopt)));
    QDir().rmdir(root + QStringLiteral("/Other"));
    if (!shm.isValid() || !QFile::link(shm.path(), root + QStringLiteral("/Other"))) qFatal("no /dev/shm");
  }
  ~MoveLibrary() { require(await(db.close()), "close"); }

  template <typename T>
  static T value(Result<T> result) {
    require(result, "setup");
    return std::move(result).dataOrThrow();
  }

  // Completed downloads with files of `bytes` bytes in the root.
  QList<qint64> downloads(int count, qint64 bytes) {
    QList<qint64> ids;
    MediaQueries media(db);
    for (int i = 0; i < count; ++i) {
      const QString name = QStringLiteral("file %1.mp4").arg(i);
      writeFile(root + QLatin1Char('/') + name, bytes);
      auto id = await(db.runInsert(
          SqlStatement(QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, download_method, "
                                      "platform, title) VALUES ('https://media.test/v', ?, ?, 'completed', 'native', "
                                      "'generic', ?)"),
                       sqlArgs(name, root, name)),
          tableUpdates(TableUpdate::inserted(QStringLiteral("downloads")))));
      require(id, "download");
      require(await(media.mediaItemIdForDownload(id.dataOrThrow())), "media identity");
      ids << id.dataOrThrow();
    }
    return ids;
  }

  static void writeFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    const QByteArray chunk(static_cast<qsizetype>(std::min<qint64>(bytes, 8 << 20)), 'x');
    for (qint64 left = bytes; left > 0; left -= chunk.size())
      file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
  }

  void move(const std::optional<QString>& collectionId, const QList<qint64>& ids) {
    require(await(repository.moveCompletedDownloads(collectionId, ids, root)), "move");
  }

  QTemporaryDir dir;
  QTemporaryDir shm{QStringLiteral("/dev/shm/library-bench-XXXXXX")};
  AppDatabase db;
  LibraryLocalDatasource source;
  LibraryRepositoryImpl repository;
  QString root;
  LibraryCollection other;
  LibraryCollection near;
};

int runTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  if (!tool.waitForFinished(600'000)) qFatal("%s did not finish", qPrintable(program));
  return tool.exitCode();
}

// One iteration moves the download onto /dev/shm (timed) and back (not timed); the counter "cp_rm_ms"
// is cp onto /dev/shm followed by rm, in the same run.
void BM_LibraryMoveAcrossFileSystems(benchmark::State& state) {
  const qint64 bytes = state.range(0) << 20;
  MoveLibrary library;
  const QList<qint64> ids = library.downloads(1, bytes);
  const QString source = library.root + QStringLiteral("/file 0.mp4");
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    library.move(library.other.id, ids);
    ours += msSince(start);
    state.PauseTiming();
    library.move(std::nullopt, ids);
    start = Clock::now();
    if (runTool(QStringLiteral("cp"), {source, library.shm.path()}) != 0) qFatal("cp failed");
    if (runTool(QStringLiteral("rm"), {source}) != 0) qFatal("rm failed");
    reference += msSince(start);
    if (runTool(QStringLiteral("mv"), {library.shm.filePath(QStringLiteral("file 0.mp4")), source}) != 0)
      qFatal("mv failed");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["cp_rm_ms"] = reference / n;
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_LibraryMoveAcrossFileSystems)
    ->ArgName("MiB")
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One iteration moves the files into "Near" (timed) and back; the counter is the cost per file
// beyond one `mv` of the same files into the same folder.
void BM_LibrarySmallMovesWithinOneVolume(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  MoveLibrary library;
  const QList<qint64> ids = library.downloads(files, 4096);
  const QString near = library.root + QStringLiteral("/Near");
  QStringList names;
  for (int i = 0; i < files; ++i) names << library.root + QStringLiteral("/file %1.mp4").arg(i);
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    library.move(library.near.id, ids);
    ours += msSince(start);
    state.PauseTiming();
    library.move(std::nullopt, ids);
    start = Clock::now();
    if (runTool(QStringLiteral("mv"), QStringList(names) << near) != 0) qFatal("mv failed");
    reference += msSince(start);
    QStringList back;
    for (int i = 0; i < files; ++i) back << near + QStringLiteral("/file %1.mp4").arg(i);
    if (runTool(QStringLiteral("mv"), back << library.root) != 0) qFatal("mv back failed");
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n;
  state.counters["mv_ms"] = reference / n;
  state.counters["extra_ms_per_file"] = (ours - reference) / n / files;
}
BENCHMARK(BM_LibrarySmallMovesWithinOneVolume)
    ->ArgName("files")
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Rows left by moves into "Near" cut off after the files had moved: each replay completes them all.
void BM_LibraryReplayJournal(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  MoveLibrary library;
  const QList<qint64> ids = library.downloads(rows, 16);
  const QString near = library.root + QStringLiteral("/Near");
  for (int i = 0; i < rows; ++i) {
    QFile::rename(library.root + QStringLiteral("/file %1.mp4").arg(i), near + QStringLiteral("/file %1.mp4").arg(i));
  }
  LibraryFileOperationRecoveryService recovery(library.db);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<SqlValues> journal;
    for (int i = 0; i < rows; ++i) {
      const QString name = QStringLiteral("/file %1.mp4").arg(i);
      journal.push_back({SqlValue(QUuid::createUuid().toString(QUuid::WithoutBraces)), SqlValue(ids[i]),
                         SqlValue(library.root + name), SqlValue(near + name)});
    }
    std::vector<BatchedStatement> statements;
    statements.emplace_back(QStringLiteral("UPDATE downloads SET save_path = ?"),
                            std::vector<SqlValues>{{SqlValue(library.root)}});
    statements.emplace_back(
        QStringLiteral("INSERT INTO library_file_operations (id, kind, download_id, old_path, "
                       "new_path, phase) VALUES (?, 'download_move', ?, ?, ?, 'filesystem_applied')"),
        std::move(journal));
    require(await(library.db.runBatch(std::move(statements), {})), "journal");
    state.ResumeTiming();
    auto report = await(recovery.recover(library.root));
    require(report, "recover");
    if (report.dataOrThrow().recovered != rows) qFatal("only %d rows recovered", report.dataOrThrow().recovered);
  }
}
BENCHMARK(BM_LibraryReplayJournal)
    ->ArgName("rows")
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Through the container's entries ---------------------------------------------------------

// The search texts typed in turn; each is a new input, so each reopens the page and the count.
const QStringList& searchTexts() {
  static const QStringList texts{QStringLiteral("apple"), QStringLiteral("zebra")};
  return texts;
}

// From the view state's new search text to the reopened listing's first page, at the Library
// Root; the shell runs the statement that page is read with.
void BM_LibraryNewSearchFirstPage(benchmark::State& state) {
  LibraryProviders::Dependencies dependencies;
  dependencies.database = &library->db;
  dependencies.downloadPath = [] { return QStringLiteral("/library-seed"); };
  LibraryProviders providers(std::move(dependencies));
  LibraryListingProviders& listing = providers.listing();
  const auto settled = [&] { return listing.collections() && listing.items() && listing.itemCount(); };
  app::bench::waitInLoopUntil(settled, Clock::now() + std::chrono::seconds(30));
  if (!settled()) qFatal("the listing did not open");
  app::bench::waitInLoopUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(50));

  bool counted = false;
  QObject::connect(&listing, &LibraryListingProviders::itemCountChanged, [&counted] { counted = true; });
  int turn = 0;
  double ours = 0;
  for (auto _ : state) {
    counted = false;
    const QString& text = searchTexts().at(turn++ % searchTexts().size());
    QEventLoop loop;
    bool arrived = false;
    const QMetaObject::Connection listener =
        QObject::connect(&listing, &LibraryListingProviders::itemsChanged, &loop, [&] {
          arrived = true;
          loop.quit();
        });
    const auto start = Clock::now();
    providers.setSearch(text);
    if (!arrived) loop.exec();
    ours += msSince(start);
    QObject::disconnect(listener);
    const LibraryItemsState& page = listing.items();
    if (!page || page->isFailure() || page->dataOrThrow().size() != kPage)
      qFatal("no full page for %s", qPrintable(text));
    // The count of the same text settles before the next text is typed: the database runs one
    // statement at a time, and a page queued behind the last text's count is not what is timed.
    state.PauseTiming();
    app::bench::waitInLoopUntil([&counted] { return counted; }, Clock::now() + std::chrono::seconds(10));
    if (!counted) qFatal("no count for %s", qPrintable(text));
    state.ResumeTiming();
  }
  double shell = 0;
  for (const QString& text : searchTexts()) {
    LibraryMediaQuery query;
    query.limit = kPage;
    query.search = text;
    shell += shellMs(seededFile(), library->source.mediaStatement(query));
  }
  shell /= static_cast<double>(searchTexts().size());
  const double mine = ours / static_cast<double>(state.iterations());
  state.counters["ms"] = mine;
  state.counters["cli_ms"] = shell;
  state.counters["ratio"] = shell > 0 ? mine / shell : 0;
}
BENCHMARK(BM_LibraryNewSearchFirstPage)
    ->Setup(openLibrary)
    ->Teardown(closeLibrary)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The start-up recovery step of a fresh container over a confirmed root whose journal is empty.
void BM_LibraryStartupRecoveryEmptyJournal(benchmark::State& state) {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("Library"));
  QDir().mkpath(root);
  AppDatabase db(LazyExecutor::forFile(dir.filePath(QStringLiteral("recovery.db"))));
  LibraryProviders::Dependencies dependencies;
  dependencies.database = &db;
  dependencies.downloadPath = [root] { return root; };
  dependencies.homeDirectory = dir.filePath(QStringLiteral("home"));
  {
    LibraryProviders confirming(dependencies);
    require(await(confirming.rootService().confirm(root)), "confirm");
  }
  LibraryStartupRecoveryLog log;
  int logged = 0;
  log.info = [&logged](const QString&) { ++logged; };
  log.error = [](const QString& line) { qFatal("recovery failed: %s", qPrintable(line)); };
  for (auto _ : state) {
    LibraryProviders providers(dependencies);
    const auto start = Clock::now();
    const bool answered = await(runLibraryStartupRecovery(providers, log));
    state.SetIterationTime(msSince(start) / 1000.0);
    if (!answered) qFatal("recovery did not answer");
  }
  if (logged != 0) qFatal("an empty journal logged counts");
  require(await(db.close()), "close");
}
BENCHMARK(BM_LibraryStartupRecoveryEmptyJournal)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The destination popover's benches draw real widgets, off screen unless a display is given.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
