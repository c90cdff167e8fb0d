/*
 * Exercises live queries, which run once when started and again after writes that declare one of
 * their tables. The counting tests wait for the first emission, then write, so a count of 2 means
 * one re-run. The declaration made with a write, not its SQL text, wakes a query, and inside a
 * transaction it takes effect at the outermost commit. The last part adds a SQL function to the
 * connection, so a test can see which statement is running and end one that would go on without
 * end.
 */
#include "core/database/watched_query.h"

#include "core/database/database_base.h"
#include "core/database/database_file.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QSet>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace app::database {
namespace {

using core::Result;
using testing::await;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::TestDatabase;

const QString kWatchedItems = QStringLiteral("items");
const QString kNotes = QStringLiteral("notes");
const QString kOther = QStringLiteral("other");

// Counts the emissions of one watched query and remembers the last value of its first column.
struct Listener {
  std::unique_ptr<WatchedQuery> watch;
  int emissions = 0;
  std::optional<SqlValue> last;

  // Connects before starting, so the first emission is counted too. The handler holds this
  // listener's address, so an attached listener must stay where it is.
  void attach(std::unique_ptr<WatchedQuery> w) {
    watch = std::move(w);
    QObject::connect(watch.get(), &WatchedQuery::emitted, [this](const Result<QueryResult>& result) {
      ++emissions;
      // A failed or empty result is counted but leaves the previous value in place.
      if (result.isSuccess() && !result.dataOrThrow().isEmpty()) last = result.dataOrThrow().rows.front().at(0);
    });
    watch->start();
  }
};

class WatchedQueryTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<TestDatabase>(
        LazyExecutor::forFile(tempDir().filePath(QStringLiteral("watch.db")), holdWalIndexInProcess));
  }
  void TearDown() override {
    if (!db_->isClosed()) {
      EXPECT_TRUE(await(db_->close()).isSuccess());
    }
  }

  // Returns after the first emission, so what is counted later comes from the test's own writes.
  // count(*) gives a row even for an empty table, so last is set from the start.
  void watchCount(Listener& listener, const QString& table) {
    listener.attach(db_->watch(SqlStatement{QStringLiteral("SELECT count(*) FROM ") + table}, {table}));
    ASSERT_TRUE(pumpUntil([&] { return listener.emissions == 1; }));
  }

  Result<qint64> insertItem(const QString& name, QueryScope scope = {}) {
    return await(db_->runInsert(SqlStatement{QStringLiteral("INSERT INTO items (name) VALUES (?1)"), {name}},
                                {TableUpdate::inserted(kWatchedItems)}, std::move(scope)));
  }

  std::unique_ptr<TestDatabase> db_;
};

// Each quiet write lacks one condition for a re-run: a declared table, a changed row, a table that
// this query reads, or success.
TEST_F(WatchedQueryTest, ReRunsOnlyAfterWritesThatDeclareOneOfItsTables) {
  Listener items;
  watchCount(items, kWatchedItems);
  EXPECT_EQ(items.last, SqlValue(0));

  ASSERT_TRUE(insertItem(QStringLiteral("a")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return items.emissions == 2; }));
  EXPECT_EQ(items.last, SqlValue(1));

  // write returns true when the write went as its case intends, which for the failed write means
  // that it failed.
  struct Quiet {
    const char* what;
    std::function<bool()> write;
  };
  const std::vector<Quiet> quiet{
      // The progress checkpoint's kind of write: a raw statement that declares no table.
      {"undeclared raw statement",
       [&] {
         return await(db_->customStatement(QStringLiteral("UPDATE items SET status = 'running' WHERE id = 1")))
             .isSuccess();
       }},
      {"typed update that changed no row",
       [&] {
         return await(db_->runUpdate(SqlStatement{QStringLiteral("UPDATE items SET status = 'x' WHERE id = 99")},
                                     {TableUpdate::updated(kWatchedItems)}))
             .isSuccess();
       }},
      {"write declared on another table",
       [&] {
         return await(db_->customStatement(QStringLiteral("INSERT INTO other (value) VALUES ('v')"), {},
                                           {TableUpdate::inserted(kOther)}))
             .isSuccess();
       }},
      {"failed write", [&] { return insertItem(QStringLiteral("a")).isFailure(); }},
  };
  for (const Quiet& q : quiet) {
    SCOPED_TRACE(q.what);
    ASSERT_TRUE(q.write());
    pumpEvents();
    EXPECT_EQ(items.emissions, 2);
  }
}

// A reader that keeps its own records lets the rows go: every change still reaches it in full,
// and between emissions the watch holds no rows, where a kept watch holds the last ones.
TEST_F(WatchedQueryTest, AWatchThatKeepsNoRowsStillEmitsEveryChangeAndHoldsNothingBetween) {
  Listener kept;
  watchCount(kept, kWatchedItems);
  Listener released;
  // Newest first, so the value the listener picks up is the name just inserted.
  std::unique_ptr<WatchedQuery> names =
      db_->watch(SqlStatement{QStringLiteral("SELECT name FROM items ORDER BY id DESC")}, {kWatchedItems});
  // Set before attach starts the watch, so that it already holds for the first emission.
  names->setKeepsLatest(false);
  released.attach(std::move(names));
  ASSERT_TRUE(pumpUntil([&] { return released.emissions == 1; }));
  EXPECT_FALSE(released.last.has_value());

  for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
    const int before = released.emissions;
    ASSERT_TRUE(insertItem(name).isSuccess());
    ASSERT_TRUE(pumpUntil([&] { return released.emissions == before + 1; }));
    EXPECT_EQ(released.last, SqlValue(name));
    EXPECT_FALSE(released.watch->latest().has_value());
  }
  ASSERT_TRUE(pumpUntil([&] { return kept.last == SqlValue(2); }));
  ASSERT_TRUE(kept.watch->latest().has_value());
  EXPECT_EQ(kept.watch->latest()->dataOrThrow().rows.front().at(0), SqlValue(2));
}

// Three inserts and a nested one are announced by a single emission, which takes the count from 1
// to 2 and the value from 0 to 4. The two rollbacks that follow must leave the count at 2.
TEST_F(WatchedQueryTest, TransactionPublishesOnceAfterCommitAndNothingAfterRollback) {
  Listener items;
  watchCount(items, kWatchedItems);

  auto committed = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    for (const QString& name : names) {
      SqlStatement insert{QStringLiteral("INSERT INTO items (name) VALUES (?1)"), SqlValues{SqlValue(name)}};
      TableUpdates updates{TableUpdate::inserted(kWatchedItems)};
      (void)co_await db_->runInsert(std::move(insert), std::move(updates), tx);
    }
    // Nested writes count once the outermost transaction commits.
    (void)co_await db_->transaction(
        [&](QueryScope nested) -> QCoro::Task<Result<void>> {
          co_return co_await db_->customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('d')"), {},
                                                  tableUpdates(TableUpdate::inserted(kWatchedItems)), nested);
        },
        tx);
    // Gives a re-run started too early time to show itself while the transaction is still open.
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    // EXPECT and not ASSERT, because ASSERT leaves with a plain return, which a coroutine does not
    // allow.
    EXPECT_EQ(items.emissions, 1);
    co_return Result<void>::success();
  }));
  ASSERT_TRUE(committed.isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return items.emissions == 2; }));
  EXPECT_EQ(items.last, SqlValue(4));

  auto rolledBack = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await db_->customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('e')"), {},
                                        tableUpdates(TableUpdate::inserted(kWatchedItems)), tx);
    co_return Result<void>::failure(StateError(QStringLiteral("undo")));
  }));
  ASSERT_TRUE(rolledBack.isFailure());
  // A savepoint that rolls back takes its declared changes with it.
  auto innerUndone = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await db_->transaction(
        [&](QueryScope nested) -> QCoro::Task<Result<void>> {
          (void)co_await db_->customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('f')"), {},
                                              tableUpdates(TableUpdate::inserted(kWatchedItems)), nested);
          // Undoes the inner savepoint; the outer body drops this result and still commits, with
          // nothing left to announce.
          co_return Result<void>::failure(StateError(QStringLiteral("undo")));
        },
        tx);
    co_return Result<void>::success();
  }));
  ASSERT_TRUE(innerUndone.isSuccess());
  pumpEvents();
  EXPECT_EQ(items.emissions, 2);
}

// The delete declares items alone, yet the notes watch re-runs: deletions in items spread to
// notes, updates do not. The row inserted first matters, since an update that changes no row would
// be silent for that reason.
TEST_F(WatchedQueryTest, DeclaredPropagationWakesDependentTables) {
  ASSERT_TRUE(insertItem(QStringLiteral("a")).isSuccess());
  Listener notes;
  watchCount(notes, kNotes);

  ASSERT_TRUE(await(db_->runUpdate(SqlStatement{QStringLiteral("UPDATE items SET status = 'x'")},
                                   {TableUpdate::updated(kWatchedItems)}))
                  .isSuccess());
  pumpEvents();
  EXPECT_EQ(notes.emissions, 1) << "an update of items does not count for notes";

  ASSERT_TRUE(await(db_->runDelete(SqlStatement{QStringLiteral("DELETE FROM items")}, {TableUpdate::deleted(kWatchedItems)}))
                  .isSuccess());
  EXPECT_TRUE(pumpUntil([&] { return notes.emissions == 2; }));
}

TEST_F(WatchedQueryTest, WatchersOfOtherTablesStayQuiet) {
  Listener items;
  watchCount(items, kWatchedItems);
  // Held by pointer, since a vector moves its elements as it grows and the signal handlers keep
  // the listeners' addresses.
  std::vector<std::unique_ptr<Listener>> others;
  for (int i = 0; i < 20; ++i) {
    others.push_back(std::make_unique<Listener>());
    watchCount(*others.back(), kOther);
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(insertItem(QStringLiteral("n%1").arg(i)).isSuccess());
  // Waits for the value and not for a number of emissions, as several inserts may be served by one
  // re-run.
  ASSERT_TRUE(pumpUntil([&] { return items.last == SqlValue(5); }));
  for (const auto& other : others) EXPECT_EQ(other->emissions, 1);
}

TEST_F(WatchedQueryTest, BurstOfChangesEndsWithTheFinalState) {
  Listener items;
  watchCount(items, kWatchedItems);
  std::vector<QCoro::Task<Result<qint64>>> writes;
  // QCoro tasks begin when they are created, so the inserts are all under way before the first is
  // awaited.
  for (int i = 0; i < 25; ++i) {
    writes.push_back(db_->runInsert(SqlStatement{QStringLiteral("INSERT INTO items (name) VALUES (?1)"),
                                                 {QStringLiteral("b%1").arg(i)}},
                                    {TableUpdate::inserted(kWatchedItems)}));
  }
  for (auto& write : writes) ASSERT_TRUE(await(std::move(write)).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return items.last == SqlValue(25); }));
  pumpEvents();
  EXPECT_EQ(items.last, SqlValue(25));
  // At most the first emission and one for each of the 25 inserts; merged re-runs make it fewer.
  EXPECT_LE(items.emissions, 26);
}

TEST_F(WatchedQueryTest, ClosingTheDatabaseDetachesWatchesAndDestroyingOneMidRunIsSafe) {
  Listener items;
  watchCount(items, kWatchedItems);
  Listener gone;
  watchCount(gone, kWatchedItems);

  ASSERT_TRUE(insertItem(QStringLiteral("a")).isSuccess());
  // Destroyed while its re-run is on its way to the worker.
  gone.watch.reset();
  ASSERT_TRUE(pumpUntil([&] { return items.emissions == 2; }));

  ASSERT_TRUE(await(db_->close()).isSuccess());
  // The listener still owns the watch after the close, so the object stays usable for this
  // question.
  EXPECT_FALSE(items.watch->isAttached());
  pumpEvents();
  EXPECT_EQ(items.emissions, 2);
}

// ---- closing a watch stops its statement, and only its own ----

// mark(tag) notes that a statement passed a row and answers 1; once `giveUp` is set it fails the
// statement instead, so that a test that failed does not wait out a statement without end.
struct Marks {
  // Guards seen, which the SQL function fills while a test polls it through saw. giveUp is atomic
  // and needs no lock.
  std::mutex mutex;
  QSet<QString> seen;
  std::atomic<bool> giveUp{false};

  bool saw(const QString& tag) {
    std::lock_guard lock(mutex);
    return seen.contains(tag);
  }
};
// One instance for the process, because the SQL function is registered as a plain function pointer
// without user data to find its marks by. SetUp has to reset it for each test.
Marks& marks() {
  static Marks shared;
  return shared;
}

void markFunction(sqlite3_context* context, int, sqlite3_value** values) {
  Marks& all = marks();
  if (all.giveUp) {
    sqlite3_result_error(context, "given up", -1);
    return;
  }
  const QString tag = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(values[0])));
  {
    std::lock_guard lock(all.mutex);
    all.seen.insert(tag);
  }
  sqlite3_result_int(context, 1);
}

// Counts `limit` rows (none: without end), each passing mark(tag).
SqlStatement countedRows(const QString& tag, std::optional<qint64> limit) {
  // With a limit of 3 the recursion yields 1, 2 and 3, as a row adds its successor while it is
  // below the bound, and the count is 3. Without a limit the bound is too far away to be reached
  // in a test. count(*) gives its one row at the end, so until then the marks show the progress.
  const QString bound = limit ? QString::number(*limit) : QStringLiteral("9000000000000000");
  return SqlStatement{QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") +
                          bound + QStringLiteral(") SELECT count(*) FROM n WHERE mark(?1) = 1"),
                      {tag}};
}

class WatchedQueryInterruptTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The previous TearDown left giveUp set, which would make a marked statement fail at its first
    // row.
    marks().giveUp = false;
    {
      std::lock_guard lock(marks().mutex);
      marks().seen.clear();
    }
    const ConnectionSetup setup = [](SqliteConnection& connection) -> Result<void> {
      const Result<void> held = holdWalIndexInProcess(connection);
      if (held.isFailure()) return held;
      // Registered without SQLITE_DETERMINISTIC: SQLite may move a deterministic call with
      // constant arguments out of the loop, and mark has to run for each row.
      sqlite3_create_function_v2(connection.handle(), "mark", 1, SQLITE_UTF8, nullptr, &markFunction, nullptr,
                                 nullptr, nullptr);
      return Result<void>::success();
    };
    db_ = std::make_unique<TestDatabase>(LazyExecutor::forFile(tempDir().filePath(QStringLiteral("stop.db")), setup));
  }
  void TearDown() override {
    // Whatever still runs ends now.
    marks().giveUp = true;
    if (!db_->isClosed()) EXPECT_TRUE(await(db_->close()).isSuccess());
  }

  // The statement's answer, or none when it is not back within the wait.
  std::optional<Result<QueryResult>> answerOf(QCoro::Task<Result<QueryResult>> task) {
    // Shared with the coroutine, so a late answer still has somewhere to go after this function
    // has returned.
    auto answer = std::make_shared<std::optional<Result<QueryResult>>>();
    // The lambda takes its data as parameters, not captures: parameters live in the coroutine's
    // frame, while the closure is a temporary that is gone after this statement.
    auto runner = [](QCoro::Task<Result<QueryResult>> inner,
                     std::shared_ptr<std::optional<Result<QueryResult>>> into) -> QCoro::Task<> {
      *into = co_await std::move(inner);
    }(std::move(task), answer);
    if (!pumpUntil([&] { return answer->has_value(); })) {
      // Makes a stuck marked statement fail, then waits once more for it to end. An answer that
      // comes now is still dropped as late, and giveUp stays set for the rest of the test.
      marks().giveUp = true;
      pumpUntil([&] { return answer->has_value(); });
      return std::nullopt;
    }
    return *answer;
  }

  std::unique_ptr<TestDatabase> db_;
};

// Statements run one after another on the connection, so a stop must hit the right one. The first
// part closes a watch whose statement is running, the second a watch whose statement still waits.
TEST_F(WatchedQueryInterruptTest, ClosingAWatchStopsItsRunningStatementButNoOtherOne) {
  // Opened, with its tables, before anything is timed against it.
  ASSERT_TRUE(await(db_->customSelect(QStringLiteral("SELECT count(*) FROM items"))).isSuccess());

  // Its own statement runs when the watch goes: it stops, and the next statement runs.
  {
    std::unique_ptr<WatchedQuery> watch = db_->watch(countedRows(QStringLiteral("endless"), std::nullopt), {kWatchedItems});
    watch->start();
    // The mark proves that the statement has begun; closing earlier could meet one that is still
    // queued.
    ASSERT_TRUE(pumpUntil([] { return marks().saw(QStringLiteral("endless")); }));
    watch.reset();
    // This can answer only once the endless statement is off the connection. Its success also
    // shows that the stop did not spill over to the statement after it.
    const auto next = answerOf(db_->customSelect(QStringLiteral("SELECT count(*) FROM items")));
    ASSERT_TRUE(next) << "the closed watch's statement kept the connection";
    ASSERT_TRUE(next->isSuccess()) << next->toString().toStdString();
    EXPECT_EQ(next->dataOrThrow().rows.front().at(0), SqlValue(0));
  }

  // Another reader's statement runs when the watch goes: it ends whole, and the watch's own
  // statement, queued behind it, never starts.
  {
    auto other = std::make_shared<std::optional<Result<QueryResult>>>();
    auto reading = [](TestDatabase* db, std::shared_ptr<std::optional<Result<QueryResult>>> into) -> QCoro::Task<> {
      *into = co_await db->runSelect(countedRows(QStringLiteral("other"), 3000000));
    }(db_.get(), other);
    ASSERT_TRUE(pumpUntil([] { return marks().saw(QStringLiteral("other")); }));
    std::unique_ptr<WatchedQuery> watch = db_->watch(countedRows(QStringLiteral("queued"), std::nullopt), {kWatchedItems});
    watch->start();
    watch.reset();
    // Three million rows, each passing through mark, may need far longer than the usual wait.
    ASSERT_TRUE(pumpUntil([&] { return other->has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE((*other)->isSuccess()) << (*other)->toString().toStdString();
    EXPECT_EQ((*other)->dataOrThrow().rows.front().at(0), SqlValue(3000000));
    // Queued behind the watch's statement, so once this has answered, that statement's turn is
    // past and the missing mark means that it did not run.
    const auto next = answerOf(db_->customSelect(QStringLiteral("SELECT count(*) FROM items")));
    ASSERT_TRUE(next && next->isSuccess());
    EXPECT_FALSE(marks().saw(QStringLiteral("queued")));
  }
}

}  // namespace
}  // namespace app::database
