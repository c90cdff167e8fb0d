// Speed of the database engine on a stand-in for the downloads table: bulk inserts in batches,
// one page of 50 rows by status and time, and how soon a watched query re-emits after a commit
// while 20 watched queries on other tables stay quiet.

#include "core/database/database_base.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/watched_query.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using app::core::Result;
using namespace app::database;

// Measures bulk inserts, keyset paging and the re-emission of watched queries, on database files
// in temporary directories. BenchDatabase supplies the schema, insertRows fills it, and await
// turns each coroutine into a blocking call by running an event loop. Writes report this table
// name as changed, and the measured watch is registered on the same name, which is how a commit
// reaches it. The SQL texts spell the name out again, so a rename has to touch both.
const QString kTable = QStringLiteral("transfers");
// Row n takes entry n % 4, so 100,000 rows hold 25,000 of each status, and the completed ones are
// n = 2, 6, 10 and so on.
const QStringList kStatuses{QStringLiteral("queued"), QStringLiteral("downloading"), QStringLiteral("completed"),
                            QStringLiteral("failed")};

template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<T> value;
  QEventLoop loop;
  // The task is passed as a parameter and so lives in the coroutine's own frame.
  auto runner = [&value, &loop](QCoro::Task<T> inner) -> QCoro::Task<> {
    value.emplace(co_await std::move(inner));
    loop.quit();
  };
  auto running = runner(std::move(task));
  // A task that finishes without suspending has already set the value, and its quit() came before
  // the loop ran; entering the loop then would wait forever.
  if (!value) loop.exec();
  return std::move(*value);
}

template <typename T>
void require(const Result<T>& result, const char* what) {
  if (result.isFailure()) {
    // qFatal ends the process, so a failed step can't pass for a fast one.
    qFatal("%s failed: %s", what, qPrintable(result.exceptionOrNull()->toString()));
  }
}

// A table shaped like the downloads list: status and creation time with the index the list uses.
class BenchDatabase final : public DatabaseBase {
public:
  explicit BenchDatabase(const QString& path) : DatabaseBase(LazyExecutor::forFile(path, holdWalIndexInProcess)) {}

  int schemaVersion() const override { return 1; }
  MigrationStrategy migration() override {
    MigrationStrategy strategy;
    strategy.onCreate = [this](QueryScope scope) -> QCoro::Task<Result<void>> {
      // The index lists status first and then the two sort columns in the page query's order, so
      // SQLite can walk it from the starting point without sorting. The scope is handed on so that
      // the statements run as part of the opening.
      co_return co_await customStatement(
          QStringLiteral("CREATE TABLE transfers (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, "
                         "filename TEXT NOT NULL, status TEXT NOT NULL, downloaded_bytes INTEGER NOT NULL DEFAULT 0, "
                         "created_at INTEGER NOT NULL, title TEXT NULL);"
                         "CREATE INDEX transfers_status_created ON transfers (status, created_at DESC, id DESC);"
                         "CREATE TABLE side_a (id INTEGER PRIMARY KEY, v TEXT);"
                         "CREATE TABLE side_b (id INTEGER PRIMARY KEY, v TEXT)"),
          {}, {}, scope);
    };
    strategy.beforeOpen = [this](QueryScope scope, OpeningDetails) -> QCoro::Task<Result<void>> {
      co_return co_await applyOpenPragmas(*this, scope);
    };
    return strategy;
  }
};

// Inserts `total` rows in batches of `batchSize`, one transaction each.
void insertRows(BenchDatabase& db, int total, int batchSize, qint64 firstId = 0) {
  for (int start = 0; start < total; start += batchSize) {
    std::vector<SqlValues> rows;
    rows.reserve(static_cast<std::size_t>(batchSize));
    // The last batch may be short: a total of 10 with batches of 4 gives 4, 4 and 2 rows.
    for (int i = start; i < std::min(total, start + batchSize); ++i) {
      // n shapes the row's values only; the id comes from the table, so in a new file n = 0 gets
      // id 1.
      const qint64 n = firstId + i;
      rows.push_back(sqlArgs(QStringLiteral("https://example.invalid/v/%1").arg(n), QStringLiteral("file-%1.mp4").arg(n),
                             kStatuses[static_cast<int>(n % kStatuses.size())], static_cast<qint64>(1'700'000'000 + n),
                             QStringLiteral("Title %1").arg(n)));
    }
    std::vector<BatchedStatement> statements{BatchedStatement(
        QStringLiteral("INSERT INTO transfers (url, filename, status, created_at, title) VALUES (?1, ?2, ?3, ?4, ?5)"),
        std::move(rows))};
    require(await(db.runBatch(std::move(statements), tableUpdates(TableUpdate::inserted(kTable)))), "insert batch");
  }
}

void BM_Insert100kRowsInBatches(benchmark::State& state) {
  const int batchSize = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Creating and opening the file stay outside the measured time, as does the close below.
    state.PauseTiming();
    QTemporaryDir dir;
    auto db = std::make_unique<BenchDatabase>(dir.filePath(QStringLiteral("bench.db")));
    require(await(db->ensureOpen()), "open");
    state.ResumeTiming();

    insertRows(*db, 100'000, batchSize);

    state.PauseTiming();
    require(await(db->close()), "close");
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
// A batch of 500 means 200 transactions per iteration, one of 5,000 means 20.
BENCHMARK(BM_Insert100kRowsInBatches)->Arg(500)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadPageOf50ByStatusAndTime(benchmark::State& state) {
  QTemporaryDir dir;
  BenchDatabase db(dir.filePath(QStringLiteral("bench.db")));
  insertRows(db, 100'000, 5'000);
  // The bounds repeat the sort order: strictly older rows, or rows of the same time with a smaller
  // id. The bench passes the time for ?3 too; it is far above any id here, so rows at exactly that
  // time are included.
  const QString page = QStringLiteral(
      "SELECT id, url, filename, status, downloaded_bytes, created_at, title FROM transfers "
      "WHERE status = ?1 AND (created_at < ?2 OR (created_at = ?2 AND id < ?3)) "
      "ORDER BY created_at DESC, id DESC LIMIT 50");
  // One past the newest row, whose n is 99,999. The first page therefore holds n = 99,998 down to
  // 99,802 in steps of 4.
  qint64 before = 1'700'000'000 + 100'000;
  qint64 rows = 0;
  for (auto _ : state) {
    // Keyset paging from a point that moves through the table.
    auto result = await(db.customSelect(page, sqlArgs(QStringLiteral("completed"), before, before)));
    require(result, "page");
    rows += static_cast<qint64>(result.dataOrThrow().rows.size());
    before -= 997;
    // Starting over here leaves at least 1,000 older rows, 250 of them completed, so each page is
    // full. Steps of 997 give 100 different starting points before the first one returns.
    if (before < 1'700'000'000 + 1'000) before = 1'700'000'000 + 100'000;
  }
  state.counters["rows_per_page"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
  require(await(db.close()), "close");
}
BENCHMARK(BM_ReadPageOf50ByStatusAndTime)->Unit(benchmark::kMicrosecond);

void BM_WatchedQueryReEmitAfterCommit(benchmark::State& state) {
  QTemporaryDir dir;
  BenchDatabase db(dir.filePath(QStringLiteral("bench.db")));
  insertRows(db, 10'000, 5'000);

  auto watched = db.watch(SqlStatement(QStringLiteral("SELECT count(*) FROM transfers WHERE status = 'queued'")), {kTable});
  int emissions = 0;
  // Connected before start(), so the first result can't be missed.
  QObject::connect(watched.get(), &WatchedQuery::emitted, [&emissions](const Result<QueryResult>&) { ++emissions; });
  std::vector<std::unique_ptr<WatchedQuery>> quiet;
  int quietEmissions = 0;
  for (int i = 0; i < 20; ++i) {
    const QString table = i % 2 == 0 ? QStringLiteral("side_a") : QStringLiteral("side_b");
    quiet.push_back(db.watch(SqlStatement(QStringLiteral("SELECT count(*) FROM ") + table), {table}));
    QObject::connect(quiet.back().get(), &WatchedQuery::emitted,
                     [&quietEmissions](const Result<QueryResult>&) { ++quietEmissions; });
    quiet.back()->start();
  }
  watched->start();
  // The first results of all the watches have to arrive before measuring, or they would be counted
  // as re-emissions.
  QEventLoop settle;
  while (emissions == 0 || quietEmissions < 20) settle.processEvents(QEventLoop::WaitForMoreEvents);
  // The counter reports only what the quiet watches emit beyond this point, which is 0 if commits
  // to transfers leave them alone.
  const int quietBaseline = quietEmissions;

  qint64 next = 10'000;
  for (auto _ : state) {
    // Read before the insert, because the emission may already arrive while await runs its loop;
    // the wait below is then skipped. Each inserted row is queued, so the watched count changes
    // every time.
    const int seen = emissions;
    require(await(db.runInsert(SqlStatement(QStringLiteral("INSERT INTO transfers (url, filename, status, created_at) "
                                                           "VALUES ('u', 'f', 'queued', ?1)"),
                                            sqlArgs(next++)),
                               tableUpdates(TableUpdate::inserted(kTable)))),
            "insert");
    QEventLoop loop;
    while (emissions == seen) loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
  state.counters["quiet_emissions"] = benchmark::Counter(static_cast<double>(quietEmissions - quietBaseline));
  // The slots write to counters declared after these watches, which would be destroyed before
  // them, so the watches are released by hand, ahead of the close.
  watched.reset();
  quiet.clear();
  require(await(db.close()), "close");
}
BENCHMARK(BM_WatchedQueryReEmitAfterCommit)->Unit(benchmark::kMicrosecond);

}  // namespace
