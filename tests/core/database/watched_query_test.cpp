#include "core/database/watched_query.h"

#include "core/database/database_base.h"
#include "core/database/database_file.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>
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

  void attach(std::unique_ptr<WatchedQuery> w) {
    watch = std::move(w);
    QObject::connect(watch.get(), &WatchedQuery::emitted, [this](const Result<QueryResult>& result) {
      ++emissions;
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

TEST_F(WatchedQueryTest, ReRunsOnlyAfterWritesThatDeclareOneOfItsTables) {
  Listener items;
  watchCount(items, kWatchedItems);
  EXPECT_EQ(items.last, SqlValue(0));

  ASSERT_TRUE(insertItem(QStringLiteral("a")).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return items.emissions == 2; }));
  EXPECT_EQ(items.last, SqlValue(1));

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
  std::unique_ptr<WatchedQuery> names =
      db_->watch(SqlStatement{QStringLiteral("SELECT name FROM items ORDER BY id DESC")}, {kWatchedItems});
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
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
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
          co_return Result<void>::failure(StateError(QStringLiteral("undo")));
        },
        tx);
    co_return Result<void>::success();
  }));
  ASSERT_TRUE(innerUndone.isSuccess());
  pumpEvents();
  EXPECT_EQ(items.emissions, 2);
}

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
  std::vector<std::unique_ptr<Listener>> others;
  for (int i = 0; i < 20; ++i) {
    others.push_back(std::make_unique<Listener>());
    watchCount(*others.back(), kOther);
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(insertItem(QStringLiteral("n%1").arg(i)).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return items.last == SqlValue(5); }));
  for (const auto& other : others) EXPECT_EQ(other->emissions, 1);
}

TEST_F(WatchedQueryTest, BurstOfChangesEndsWithTheFinalState) {
  Listener items;
  watchCount(items, kWatchedItems);
  std::vector<QCoro::Task<Result<qint64>>> writes;
  for (int i = 0; i < 25; ++i) {
    writes.push_back(db_->runInsert(SqlStatement{QStringLiteral("INSERT INTO items (name) VALUES (?1)"),
                                                 {QStringLiteral("b%1").arg(i)}},
                                    {TableUpdate::inserted(kWatchedItems)}));
  }
  for (auto& write : writes) ASSERT_TRUE(await(std::move(write)).isSuccess());
  ASSERT_TRUE(pumpUntil([&] { return items.last == SqlValue(25); }));
  pumpEvents();
  EXPECT_EQ(items.last, SqlValue(25));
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
  EXPECT_FALSE(items.watch->isAttached());
  pumpEvents();
  EXPECT_EQ(items.emissions, 2);
}

}  // namespace
}  // namespace app::database
