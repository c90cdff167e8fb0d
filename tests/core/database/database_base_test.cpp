/*
 * Drives a lazily opened SQLite database through its coroutine API against files in a temporary
 * directory, checking open hooks, ordering, transactions, batches, closing, statement compilation
 * and separate read connections. The tests issue tasks on db_ and block on them with await; some
 * leave a task pending on purpose to see what happens beside it. DatabaseBaseTest opens the file
 * so that no other connection can read it, while ReadConnectionTest swaps in a hold mode that
 * allows extra readers within the process. Compile tests share a process-wide list filled by an
 * observer, which has to be cleared before listening and detached afterwards.
 */
#include "core/database/database_base.h"
#include "core/database/database_errors.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace app::database {
namespace {

using core::Result;
using testing::await;
using testing::TestDatabase;

// Table name attached to the writes as their update notice; it has to agree with the table in the
// SQL text, since the two are given separately.
const QString kItems = QStringLiteral("items");

// The texts compiled on any connection while a test listens.
std::mutex compiledTextsLock;
// Shared by the whole process and guarded by compiledTextsLock. It keeps its contents between
// tests, so a listening test clears it before installing the observer.
QStringList compiledTexts;

// Repeats are kept, so the count of a text is the number of times it was reported as compiled. It
// takes the lock itself: a test that held the lock while awaiting a statement that compiles would
// never get its answer.
void noteCompiledText(const QString& sql) {
  const std::lock_guard<std::mutex> held(compiledTextsLock);
  compiledTexts.append(sql);
}

// Gives a test its own file path and an unopened database over it. Tests may close, replace or
// destroy db_, and they may open further databases over path_ once the first has let go of it.
class DatabaseBaseTest : public app::testing::TempDirTest {
protected:
  // The base part runs first because path_ is built from tempDir().
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = tempDir().filePath(QStringLiteral("engine.db"));
    db_ = makeDatabase();
  }

  void TearDown() override {
    // Covers both a test that destroyed db_ and one that closed it itself. Otherwise the close is
    // part of the check: a database that cannot close cleanly fails its test.
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(await(db_->close()).isSuccess());
    }
  }

  // Builds over the same path_ on each call, so calling it again after a close means reopening the
  // same file. The version is the schema version the build claims, which lets a test play a newer
  // or older build.
  std::unique_ptr<TestDatabase> makeDatabase(int version = 3) {
    return std::make_unique<TestDatabase>(LazyExecutor::forFile(path_, holdWalIndexInProcess), version);
  }

  // The name and scope are taken by value because tests start this task and await it later, when
  // the caller's arguments may be gone. With the default scope the insert is a top-level
  // statement; with a transaction's scope it runs inside that transaction.
  QCoro::Task<Result<qint64>> insertItem(QString name, QueryScope scope = {}) {
    // The compile tests count this exact SQL text, so it must stay identical to their insert
    // constants. Nothing after the co_await uses db_, which matters to the test that destroys the
    // database while this is suspended.
    co_return co_await db_->runInsert(SqlStatement{QStringLiteral("INSERT INTO items (name) VALUES (?1)"), sqlArgs(name)},
                                      tableUpdates(TableUpdate::inserted(kItems)), std::move(scope));
  }

  // Ordering by id makes the list show insertion order. A failed select is reported as a test
  // failure and gives an empty list, so a caller that expects no rows still cannot pass by
  // accident.
  QStringList itemNames(TestDatabase& db) {
    auto rows = await(db.customSelect(QStringLiteral("SELECT name FROM items ORDER BY id")));
    EXPECT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
    QStringList names;
    if (rows.isSuccess()) {
      for (const SqlRow& row : rows.dataOrThrow().rows) names << *row.at(0).text();
    }
    return names;
  }
  QStringList itemNames() { return itemNames(*db_); }

  QString path_;
  std::unique_ptr<TestDatabase> db_;
};

// The file must be absent after the fixture has built db_, and present once a statement has run.
TEST_F(DatabaseBaseTest, ConstructionTouchesNothingAndTheFirstStatementOpens) {
  EXPECT_FALSE(QFileInfo::exists(path_));
  auto inserted = await(insertItem(QStringLiteral("first")));
  ASSERT_TRUE(inserted.isSuccess()) << testing::failureText(inserted).toStdString();
  // A row id of 1 shows that the insert went into a newly created table.
  EXPECT_EQ(inserted.dataOrThrow(), 1);
  EXPECT_TRUE(QFileInfo::exists(path_));

  auto pragmas = await(db_->customSelect(
      QStringLiteral("SELECT (SELECT user_version FROM pragma_user_version), (SELECT journal_mode FROM "
                     "pragma_journal_mode), (SELECT foreign_keys FROM pragma_foreign_keys)")));
  ASSERT_TRUE(pragmas.isSuccess()) << testing::failureText(pragmas).toStdString();
  const SqlRow& row = pragmas.dataOrThrow().rows.at(0);
  EXPECT_EQ(row.at(0), SqlValue(3));
  EXPECT_EQ(row.at(1), SqlValue("wal"));
  EXPECT_EQ(row.at(2), SqlValue(1));
}

// The cases depend on their order, as each one starts from the version the one before left in the
// file. In the last, build 4 meets a file stamped 5: no create or upgrade runs, beforeOpen is told
// 5->4, and user_version stays 5.
TEST_F(DatabaseBaseTest, OpenRunsCreateOrUpgradeThenBeforeOpenAndNeverLowersTheVersion) {
  struct Case {
    int buildVersion;
    QStringList expectedHooks;
    int storedAfter;
  };
  // The same file opened by successive builds: new file, an upgrade, then an older build.
  const std::vector<Case> cases{
      {3, {QStringLiteral("create"), QStringLiteral("beforeOpen 0->3")}, 3},
      {5, {QStringLiteral("upgrade 3->5"), QStringLiteral("beforeOpen 3->5")}, 5},
      {5, {QStringLiteral("beforeOpen 5->5")}, 5},
      {4, {QStringLiteral("beforeOpen 5->4")}, 5},
  };
  // This database has not run a statement, so closing it leaves no schema behind and the first
  // case still sees a new file, reported as version 0.
  ASSERT_TRUE(await(db_->close()).isSuccess());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buildVersion);
    auto db = makeDatabase(c.buildVersion);
    QStringList hooks;
    // The original hook is copied out before it is replaced, so that the wrapper can note the call
    // and still have the real tables created. Calling it through the strategy would call the
    // wrapper again.
    auto create = db->strategy().onCreate;
    db->strategy().onCreate = [&hooks, create](QueryScope scope) -> QCoro::Task<Result<void>> {
      hooks << QStringLiteral("create");
      co_return co_await create(scope);
    };
    // Replaced outright rather than wrapped: it only records the step and reports success, which
    // is enough for the new version to be stamped.
    db->strategy().onUpgrade = [&hooks](QueryScope, int from, int to) -> QCoro::Task<Result<void>> {
      hooks << QStringLiteral("upgrade %1->%2").arg(from).arg(to);
      co_return Result<void>::success();
    };
    // Wrapped like onCreate, so the original preparation still runs after the note is taken.
    auto beforeOpen = db->strategy().beforeOpen;
    db->strategy().beforeOpen = [&hooks, beforeOpen](QueryScope scope,
                                                     OpeningDetails details) -> QCoro::Task<Result<void>> {
      hooks << QStringLiteral("beforeOpen %1->%2").arg(details.versionBefore).arg(details.versionNow);
      co_return co_await beforeOpen(scope, details);
    };
    // The first statement on this database, so it is what triggers the open and the hooks. The
    // hooks must therefore be in place before it, and the value it reads is the one left after the
    // open.
    auto version = await(db->customSelect(QStringLiteral("PRAGMA user_version")));
    ASSERT_TRUE(version.isSuccess()) << testing::failureText(version).toStdString();
    EXPECT_EQ(version.dataOrThrow().rows.at(0).at(0), SqlValue(c.storedAfter));
    EXPECT_EQ(hooks, c.expectedHooks);
    // The next case opens the same file, which it could not do while this connection held it.
    EXPECT_TRUE(await(db->close()).isSuccess());
  }
}

// The hook's own error must reach the callers, and the open must not be tried again for the second
// request.
TEST_F(DatabaseBaseTest, FailedOpenFailsEveryRequestAndLeavesTheVersionUnwritten) {
  int createCalls = 0;
  // Counts its runs: two failed requests with one call show that the outcome of the open is
  // remembered.
  db_->strategy().onCreate = [&createCalls](QueryScope) -> QCoro::Task<Result<void>> {
    ++createCalls;
    co_return Result<void>::failure(StateError(QStringLiteral("create_failed")));
  };
  auto first = await(insertItem(QStringLiteral("a")));
  // This statement needs no table, so it can only fail because the open did.
  auto second = await(db_->customSelect(QStringLiteral("SELECT 1")));
  ASSERT_TRUE(first.isFailure());
  ASSERT_TRUE(second.isFailure());
  EXPECT_EQ(*first.exceptionOrNull(), StateError(QStringLiteral("create_failed"))) << testing::failureText(first).toStdString();
  EXPECT_EQ(*second.exceptionOrNull(), StateError(QStringLiteral("create_failed"))) << testing::failureText(second).toStdString();
  EXPECT_EQ(createCalls, 1);

  // The failed open let go of the file: another connection can read it, and nothing was stamped.
  auto raw = testing::rawConnection(path_);
  ASSERT_TRUE(raw);
  auto version = raw->select(SqlStatement{QStringLiteral("PRAGMA user_version")});
  ASSERT_TRUE(version.isSuccess());
  // Zero is what SQLite reports for a file whose user_version was never set; a 3 here would make
  // the next open skip the creation of the tables.
  EXPECT_EQ(version.dataOrThrow().rows.at(0).at(0), SqlValue(0));
}

// Forty inserts are outstanding at once, and the order of the rows must be the order of the calls.
TEST_F(DatabaseBaseTest, StatementsRunInTheOrderTheyWereIssued) {
  std::vector<QCoro::Task<Result<qint64>>> pending;
  QStringList expected;
  for (int i = 0; i < 40; ++i) {
    expected << QStringLiteral("item-%1").arg(i);
    // A QCoro task starts running when it is called, so the statement is issued here and not at
    // the await further down.
    pending.push_back(insertItem(expected.back()));
  }
  // Awaiting only collects the results. The order was settled when the tasks were started.
  for (auto& task : pending) {
    auto inserted = await(std::move(task));
    ASSERT_TRUE(inserted.isSuccess()) << testing::failureText(inserted).toStdString();
  }
  EXPECT_EQ(itemNames(), expected);
}

TEST_F(DatabaseBaseTest, TransactionCommitsEverythingOrNothing) {
  struct Case {
    const char* name;
    int outcome;  // 0 success, 1 failure result, 2 exception
    QStringList expected;
  };
  // Success comes last because its rows stay in the table. The two failing cases must each leave
  // the table empty for the next one.
  const std::vector<Case> cases{{"failure", 1, {}}, {"exception", 2, {}}, {"success", 0, {"a", "b"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body runs both inserts to success before it picks an outcome, so there is something to
    // roll back in the failing cases.
    auto result = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<int>> {
      EXPECT_TRUE(tx.inTransaction());
      auto a = co_await insertItem(QStringLiteral("a"), tx);
      auto b = co_await insertItem(QStringLiteral("b"), tx);
      EXPECT_TRUE(a.isSuccess() && b.isSuccess());
      if (c.outcome == 1) co_return Result<int>::failure(StateError(QStringLiteral("body_failed")));
      // The exception must come back as a failed Result with the transaction rolled back, and not
      // escape through await.
      if (c.outcome == 2) throw std::runtime_error("body threw");
      co_return Result<int>::success(7);
    }));
    EXPECT_EQ(result.isSuccess(), c.outcome == 0) << testing::failureText(result).toStdString();
    EXPECT_EQ(itemNames(), c.expected);
  }
}

// Two halves: a failing inner transaction loses only its own work, and a successful inner one is
// still undone when the outer one fails.
TEST_F(DatabaseBaseTest, InnerTransactionJoinsTheOuterOneThroughASavepoint) {
  // The inner transaction fails: only its own row goes.
  auto outer = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await insertItem(QStringLiteral("outer"), tx);
    // Handing tx over as the last argument is what makes this one nested. Without it the call
    // would be a top-level transaction, waiting for the outer one that in turn awaits it.
    auto inner = co_await db_->transaction(
        [&](QueryScope nested) -> QCoro::Task<Result<void>> {
          // The outer transaction counts as the first level, so the nested scope reports 2.
          EXPECT_EQ(nested.depth(), 2);
          (void)co_await insertItem(QStringLiteral("inner"), nested);
          co_return Result<void>::failure(StateError(QStringLiteral("inner_failed")));
        },
        tx);
    EXPECT_TRUE(inner.isFailure());
    // The inner failure is a plain result here, and the outer body is free to carry on and commit
    // its own row.
    co_return Result<void>::success();
  }));
  ASSERT_TRUE(outer.isSuccess()) << testing::failureText(outer).toStdString();
  EXPECT_EQ(itemNames(), QStringList{QStringLiteral("outer")});

  // The inner one succeeds but the outer one fails: both go.
  auto failed = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto inner = co_await db_->transaction(
        [&](QueryScope nested) -> QCoro::Task<Result<void>> {
          (void)co_await insertItem(QStringLiteral("joined"), nested);
          co_return Result<void>::success();
        },
        tx);
    // Success of the inner transaction is not yet a commit: its row lasts only if the outer one
    // commits as well.
    EXPECT_TRUE(inner.isSuccess());
    co_return Result<void>::failure(StateError(QStringLiteral("outer_failed")));
  }));
  EXPECT_TRUE(failed.isFailure());
  // Still the single row from the first half, so "joined" went with the outer rollback.
  EXPECT_EQ(itemNames(), QStringList{QStringLiteral("outer")});
}

TEST_F(DatabaseBaseTest, TopLevelStatementsWaitUntilTheTransactionEnds) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("seed"))).isSuccess());
  bool bodyFinished = false;
  // Started but not awaited, so that the select below is issued while the body is still between
  // its two inserts.
  auto transaction = db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await insertItem(QStringLiteral("in-transaction"), tx);
    // Keeps the transaction open with no statement running, which is when a queue that only
    // ordered single statements would let the outside select in.
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    (void)co_await insertItem(QStringLiteral("still-in-transaction"), tx);
    bodyFinished = true;
    co_return Result<void>::success();
  });
  // Issued while the transaction is open: runs after it, and sees all of it.
  auto count = await(db_->customSelect(QStringLiteral("SELECT count(*) FROM items")));
  EXPECT_TRUE(bodyFinished);
  ASSERT_TRUE(count.isSuccess());
  // The seed row plus both rows of the transaction. A 1 or a 2 would mean that the select got in
  // early.
  EXPECT_EQ(count.dataOrThrow().rows.at(0).at(0), SqlValue(3));
  EXPECT_TRUE(await(std::move(transaction)).isSuccess());
}

// A scope is only good for its own database and only while its transaction lasts.
TEST_F(DatabaseBaseTest, ScopesAreCheckedBeforeUse) {
  QueryScope leaked;
  ASSERT_TRUE(await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
                leaked = tx;
                co_return Result<void>::success();
              }))
                  .isSuccess());
  // The transaction behind the scope has ended. The insert must be refused and not quietly run as
  // a top-level statement.
  auto afterEnd = await(insertItem(QStringLiteral("late"), leaked));
  ASSERT_TRUE(afterEnd.isFailure());
  EXPECT_EQ(*afterEnd.exceptionOrNull(), StateError(QStringLiteral("transaction_closed")));

  TestDatabase other(LazyExecutor::forFile(tempDir().filePath(QStringLiteral("other.db")), holdWalIndexInProcess));
  auto foreign = await(other.transaction([&](QueryScope tx) -> QCoro::Task<Result<qint64>> {
    // insertItem works on db_, but the scope belongs to the other database. Returning the refusal
    // as the body's result makes it the outcome of the other transaction, where it is checked.
    co_return co_await insertItem(QStringLiteral("foreign"), tx);
  }));
  ASSERT_TRUE(foreign.isFailure());
  // Only the kind of error is checked, not its wording.
  EXPECT_NE(dynamic_cast<const ArgumentError*>(foreign.exceptionOrNull().get()), nullptr)
      << testing::failureText(foreign).toStdString();
  EXPECT_TRUE(await(other.close()).isSuccess());
}

// The failed insert undoes itself alone, so the rows before and after it are committed together.
TEST_F(DatabaseBaseTest, FailuresCarryTheSqliteCodeAndAStatementFailureKeepsTheTransaction) {
  auto committed = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await insertItem(QStringLiteral("same"), tx);
    auto duplicate = co_await insertItem(QStringLiteral("same"), tx);
    EXPECT_EQ(testing::sqliteCodeOf(duplicate), 2067);  // SQLITE_CONSTRAINT_UNIQUE
    // The extended code must also match its primary code: the low byte of 2067 is 19, the general
    // constraint error.
    EXPECT_TRUE(hasSqliteCode(duplicate.exceptionOrNull(), sqlite_code::constraint));
    (void)co_await insertItem(QStringLiteral("after"), tx);
    co_return Result<void>::success();
  }));
  ASSERT_TRUE(committed.isSuccess()) << testing::failureText(committed).toStdString();
  EXPECT_EQ(itemNames(), (QStringList{QStringLiteral("same"), QStringLiteral("after")}));
}

TEST_F(DatabaseBaseTest, BatchAppliesAllStatementsOrNone) {
  const QString insert = QStringLiteral("INSERT INTO items (name) VALUES (?1)");
  // One statement text with two rows of arguments, applied as two inserts.
  auto good = await(db_->runBatch({BatchedStatement{insert, {{QStringLiteral("x")}, {QStringLiteral("y")}}}},
                                  {TableUpdate::inserted(kItems)}));
  ASSERT_TRUE(good.isSuccess()) << testing::failureText(good).toStdString();
  // The first row, "z", would fit, but "x" is already stored and breaks the unique rule. "z" must
  // then be absent from the final list too.
  auto bad = await(db_->runBatch({BatchedStatement{insert, {{QStringLiteral("z")}, {QStringLiteral("x")}}}},
                                 {TableUpdate::inserted(kItems)}));
  EXPECT_EQ(testing::sqliteCodeOf(bad), 2067);

  // Inside a transaction the failed batch takes only its own rows with it.
  auto inside = await(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await insertItem(QStringLiteral("kept"), tx);
    // "w" is new and "y" a duplicate, so this batch fails halfway, after work that has to be
    // undone inside the open transaction.
    std::vector<BatchedStatement> statements{BatchedStatement{insert, {{QStringLiteral("w")}, {QStringLiteral("y")}}}};
    auto batch = co_await db_->runBatch(std::move(statements), tableUpdates(TableUpdate::inserted(kItems)), tx);
    EXPECT_TRUE(batch.isFailure());
    // The body succeeds in spite of the failed batch, so "kept" is committed.
    co_return Result<void>::success();
  }));
  ASSERT_TRUE(inside.isSuccess()) << testing::failureText(inside).toStdString();
  EXPECT_EQ(itemNames(), (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("kept")}));
}

TEST_F(DatabaseBaseTest, ForeignKeysAreEnforcedAfterTheOpen) {
  auto id = await(insertItem(QStringLiteral("parent")));
  ASSERT_TRUE(id.isSuccess());
  // No item has the id 99, so this insert goes through only if the foreign key is not enforced.
  auto orphanNote = await(db_->customStatement(QStringLiteral("INSERT INTO notes (item_id, body) VALUES (99, 'x')")));
  EXPECT_EQ(testing::sqliteCodeOf(orphanNote), 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
  ASSERT_TRUE(await(db_->customStatement(QStringLiteral("INSERT INTO notes (item_id, body) VALUES (?1, 'x')"),
                                         {id.dataOrThrow()}))
                  .isSuccess());
  // No statement deletes the note itself. The count of zero below shows that it went along with
  // its item.
  ASSERT_TRUE(await(db_->customStatement(QStringLiteral("DELETE FROM items"))).isSuccess());
  auto notes = await(db_->customSelect(QStringLiteral("SELECT count(*) FROM notes")));
  EXPECT_EQ(notes.dataOrThrow().rows.at(0).at(0), SqlValue(0));
}

// Follows one outside connection from being locked out while db_ is open to reading the file once
// it has closed.
TEST_F(DatabaseBaseTest, ClosedDatabaseRefusesStatementsAndReleasesTheFile) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  // While open, the connection holds the file exclusively.
  auto raw = testing::rawConnection(path_);
  ASSERT_TRUE(raw);
  // Without waiting, the locked select fails at once instead of retrying for the length of a
  // timeout.
  ASSERT_TRUE(raw->executeScript(QStringLiteral("PRAGMA busy_timeout = 0")).isSuccess());
  // The mask keeps the low byte, the primary code, so any extended form of busy is accepted too.
  EXPECT_EQ(testing::sqliteCodeOf(raw->select(SqlStatement{QStringLiteral("SELECT count(*) FROM items")})) & 0xff,
            sqlite_code::busy);

  ASSERT_TRUE(await(db_->close()).isSuccess());
  // Closing twice is allowed, and the second call succeeds as well.
  EXPECT_TRUE(await(db_->close()).isSuccess());
  auto refused = await(insertItem(QStringLiteral("b")));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(*refused.exceptionOrNull(), StateError(QStringLiteral("database_closed")));

  // The connection that was refused before can read now. A single row also shows that the insert
  // made after the close left nothing behind.
  auto rows = raw->select(SqlStatement{QStringLiteral("SELECT name FROM items")});
  ASSERT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
  EXPECT_EQ(rows.dataOrThrow().rows.size(), 1u);
}


TEST_F(DatabaseBaseTest, StatementsUnderWayWhenTheDatabaseGoesEndClosedWithoutTouchingIt) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("first"))).isSuccess());
  // One statement on the connection, one waiting in line behind it; then the object goes.
  auto running = insertItem(QStringLiteral("second"));
  auto waiting = db_->customSelect(QStringLiteral("SELECT count(*) FROM items"));
  db_.reset();
  const auto ran = await(std::move(running));
  const auto queued = await(std::move(waiting));
  // Neither task may hang or report success: both have to finish, and with the same error a closed
  // database gives.
  for (const core::ExceptionPtr& error : {ran.exceptionOrNull(), queued.exceptionOrNull()}) {
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, StateError(QStringLiteral("database_closed")));
  }
}

// A writer with no job for the idle time gives back its cached pages; its statements stay compiled
// and later statements read and write as before.
TEST_F(DatabaseBaseTest, AnIdleWorkerGivesBackItsCachedPagesAndGoesOnAsBefore) {
  DatabaseWorker::setIdleRelease(std::chrono::milliseconds(20));
  // Serves as a scope guard. The pointer is only there to be non-null so that the deleter runs;
  // the fixture is not deleted. It puts the setting, shared by the process, back even when an
  // ASSERT leaves the test early.
  const std::unique_ptr<void, void (*)(void*)> restore(
      this, [](void*) { DatabaseWorker::setIdleRelease(std::chrono::milliseconds(3000)); });
  const QString insert = QStringLiteral("INSERT INTO items (name) VALUES (?1)");
  {
    const std::lock_guard<std::mutex> held(compiledTextsLock);
    compiledTexts.clear();
  }
  SqliteConnection::setCompileObserver(&noteCompiledText);
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  // The counter is shared by the process, so the test waits for it to pass this reading and not
  // for a fixed number.
  const int before = DatabaseWorker::idleReleases();
  EXPECT_TRUE(testing::pumpUntil([&] { return DatabaseWorker::idleReleases() > before; }));
  ASSERT_TRUE(await(insertItem(QStringLiteral("b"))).isSuccess());
  EXPECT_EQ(itemNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  SqliteConnection::setCompileObserver(nullptr);
  const std::lock_guard<std::mutex> held(compiledTextsLock);
  // The text was run twice but compiled once, so the release of the pages did not drop the
  // compiled statement.
  EXPECT_EQ(compiledTexts.count(insert), 1);
}

// Writes compiled on request: nothing at the open, once on the first request while open, and a
// database opened again over the file compiles them again and runs them right the first time.
TEST_F(DatabaseBaseTest, TheWritesNamedForARequestCompileOnlyWhenAskedOnceAndAgainAfterAReopen) {
  const QString insert = QStringLiteral("INSERT INTO items (name) VALUES (?1)");
  const QString missing = QStringLiteral("UPDATE missing SET value = 1");
  // Returns a copy made under the lock, which is free again by the time the caller looks at it or
  // awaits the next statement.
  const auto compiledSoFar = [] {
    const std::lock_guard<std::mutex> held(compiledTextsLock);
    return compiledTexts;
  };
  {
    const std::lock_guard<std::mutex> held(compiledTextsLock);
    compiledTexts.clear();
  }
  SqliteConnection::setCompileObserver(&noteCompiledText);
  // The list is not cleared between rounds, so the counts add up: the insert stands at 1 after the
  // first round and at 2 after the second.
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round);
    // The text that cannot compile comes first, so the test also shows that its failure does not
    // keep the next one from being compiled. The list is given again each round because db_ is a
    // new object.
    db_->compileOnRequest({missing, insert});
    // The second time asked before the open: compiled as soon as the open has finished.
    if (round == 2) db_->compileWritesAhead();
    ASSERT_TRUE(await(db_->ensureOpen()).isSuccess());
    // A statement on the writer after the open: whatever the open queued there has run.
    ASSERT_TRUE(await(db_->customStatement(QStringLiteral("PRAGMA user_version"))).isSuccess());
    // In the first round nothing has been asked yet, so the count is 0. In the second the request
    // came before the open, giving 2: one from round one and one from this open.
    const qsizetype atOpen = compiledSoFar().count(insert);
    db_->compileWritesAhead();
    // The repeated request must add nothing, as the check on onRequest shows.
    db_->compileWritesAhead();
    ASSERT_TRUE(await(db_->customStatement(QStringLiteral("PRAGMA user_version"))).isSuccess());
    const qsizetype onRequest = compiledSoFar().count(insert);
    const Result<qint64> inserted = await(insertItem(QString::number(round)));
    ASSERT_TRUE(inserted.isSuccess()) << testing::failureText(inserted).toStdString();
    EXPECT_EQ(atOpen, round == 1 ? 0 : 2) << (round == 1 ? "compiled at the open unasked" : "asked before the open, not compiled once it had opened");
    EXPECT_EQ(onRequest, round) << "not compiled on the request, or compiled twice";
    // The insert found it ready.
    EXPECT_EQ(compiledSoFar().count(insert), round);
    // A text that fails to compile is not reported to the observer.
    EXPECT_FALSE(compiledSoFar().contains(missing));
    EXPECT_EQ(itemNames().size(), round);
    ASSERT_TRUE(await(db_->close()).isSuccess());
    // A fresh database over the same file. The one made after the last round is left for TearDown
    // to close.
    db_ = makeDatabase();
  }
  SqliteConnection::setCompileObserver(nullptr);
}

// The application's setup: reads on a connection of their own beside the writer.
TEST_F(DatabaseBaseTest, TheStatementsNamedForTheOpenCompileRightAfterItAndOneThatCannotChangesNothing) {
  const QString insert = QStringLiteral("INSERT INTO items (name) VALUES (?1)");
  const QString missing = QStringLiteral("UPDATE missing SET value = 1");
  // Puts a text that cannot compile ahead of the good one and a text holding two statements after
  // it. The open must succeed all the same.
  db_->compileAtOpen({missing, insert, QStringLiteral("SELECT 1; SELECT 2")});
  {
    const std::lock_guard<std::mutex> held(compiledTextsLock);
    compiledTexts.clear();
  }
  SqliteConnection::setCompileObserver(&noteCompiledText);
  ASSERT_TRUE(await(db_->ensureOpen()).isSuccess());
  // A statement on the writer after the open: whatever the open queued there has run.
  ASSERT_TRUE(await(db_->customStatement(QStringLiteral("PRAGMA user_version"))).isSuccess());
  QStringList beforeTheInsert;
  {
    const std::lock_guard<std::mutex> held(compiledTextsLock);
    // Copied before the insert runs, to tell a compilation done at the open from one the insert
    // would cause itself.
    beforeTheInsert = compiledTexts;
  }
  const Result<qint64> inserted = await(insertItem(QStringLiteral("a")));
  const Result<void> refused = await(db_->customStatement(missing));
  SqliteConnection::setCompileObserver(nullptr);

  ASSERT_TRUE(inserted.isSuccess()) << testing::failureText(inserted).toStdString();
  EXPECT_EQ(itemNames(), QStringList{QStringLiteral("a")});
  // The statement that cannot compile fails where it runs, as it would have without the open's try.
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(testing::failureText(refused).contains(QStringLiteral("no such table"))) << testing::failureText(refused).toStdString();
  EXPECT_TRUE(beforeTheInsert.contains(insert)) << beforeTheInsert.join(QLatin1Char('\n')).toStdString();
  const std::lock_guard<std::mutex> held(compiledTextsLock);
  // Compiled once, at the open: the insert found it ready.
  EXPECT_EQ(compiledTexts.count(insert), 1) << compiledTexts.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(compiledTexts.contains(missing));
}

// The same fixture under the other hold mode, in which reads outside a transaction can use
// connections beside the writer's.
class ReadConnectionTest : public DatabaseBaseTest {
protected:
  void SetUp() override {
    DatabaseBaseTest::SetUp();
    // Replaces the database the base made, which has not been opened yet and so holds nothing on
    // the file.
    db_ = std::make_unique<TestDatabase>(LazyExecutor::forFile(path_, holdDatabaseForThisProcess), 3);
  }

  // Counts the items through runRead. Without a scope the read may go beside the writer; with a
  // transaction's scope it sees that transaction's own rows.
  QCoro::Task<Result<qint64>> countRead(QueryScope scope = {}) {
    auto rows = co_await db_->runRead(SqlStatement{QStringLiteral("SELECT count(*) FROM items")}, std::move(scope));
    if (rows.isFailure()) co_return Result<qint64>::failure(rows.exceptionOrNull());
    // A value that is not an integer becomes -1, which no real count can be mistaken for.
    co_return Result<qint64>::success(rows.dataOrThrow().rows.at(0).at(0).toInteger().value_or(-1));
  }

  // The result and the flag are written through references, so the caller has to keep both alive
  // until the task ends. The result is stored before the flag is set, so a set flag means the
  // result is there.
  static QCoro::Task<void> readInto(TestDatabase& db, SqlStatement statement,
                                    std::optional<Result<QueryResult>>& result, bool& done) {
    result = co_await db.runRead(std::move(statement));
    done = true;
  }
  // Samples the other read's flag at the moment the short read has answered. It is written last,
  // so once it has a value the result is filled as well.
  QCoro::Task<void> countInto(const bool& longDone, std::optional<bool>& longDoneThen,
                              std::optional<Result<qint64>>& result) {
    result = co_await countRead();
    longDoneThen = longDone;
  }
};

TEST_F(ReadConnectionTest, AReadAnswersBesideAnOpenTransactionWithTheCommittedRows) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("seed"))).isSuccess());
  // Doubles as a signal: once it has a value, the uncommitted row has been inserted and read
  // inside the transaction.
  std::optional<Result<qint64>> readInside;
  bool bodyFinished = false;
  auto transaction = db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    (void)co_await insertItem(QStringLiteral("uncommitted"), tx);
    // The transaction's own read sees its row.
    readInside = co_await countRead(tx);
    // Holds the transaction open long enough for the read outside to be issued and answered.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    bodyFinished = true;
    co_return Result<void>::success();
  });
  ASSERT_TRUE(testing::pumpUntil([&] { return readInside.has_value(); }));
  // Issued while the transaction is open: answers before it ends, without its row.
  const auto beside = await(countRead());
  EXPECT_FALSE(bodyFinished);
  ASSERT_TRUE(beside.isSuccess()) << testing::failureText(beside).toStdString();
  // Only the seed row. The read neither waits for the transaction nor sees its uncommitted row,
  // while the read inside counts 2.
  EXPECT_EQ(beside.dataOrThrow(), 1);
  ASSERT_TRUE(readInside->isSuccess());
  EXPECT_EQ(readInside->dataOrThrow(), 2);
  EXPECT_TRUE(await(std::move(transaction)).isSuccess());
  // Once committed, a read sees it.
  EXPECT_EQ(await(countRead()).dataOrThrow(), 2);
}

// Descriptors this process holds open on the file itself (the WAL and index files aside).
int openDescriptorsOf(const QString& path) {
  const QString target = QFileInfo(path).canonicalFilePath();
  int count = 0;
  const QDir descriptors(QStringLiteral("/proc/self/fd"));
  for (const QString& entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    if (QFile::symLinkTarget(descriptors.filePath(entry)) == target) ++count;
  }
  return count;
}

TEST_F(ReadConnectionTest, TheReadConnectionOpensWithTheStoreAheadOfTheFirstRead) {
  ASSERT_TRUE(await(db_->ensureOpen()).isSuccess());
  // No read has been asked for: the writer's connection and the read connection, opened in the
  // background, hold the file.
  EXPECT_TRUE(testing::pumpUntil([&] { return openDescriptorsOf(path_) == 2; })) << openDescriptorsOf(path_);
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  EXPECT_EQ(await(countRead()).dataOrThrow(), 1);
  // The first read ran on that connection; no other opened for it.
  EXPECT_EQ(openDescriptorsOf(path_), 2);
}

// A read connection with no read for the idle time closes; the next read opens it again and sees
// what was committed meanwhile.
TEST_F(ReadConnectionTest, AnIdleReadConnectionClosesAndTheNextReadOpensItAgain) {
  // Shortened so that the wait is brief. The guard below restores the value shared by the process,
  // however the test ends.
  WorkerExecutor::setReadIdleClose(std::chrono::milliseconds(50));
  const std::unique_ptr<void, void (*)(void*)> restore(
      this, [](void*) { WorkerExecutor::setReadIdleClose(std::chrono::milliseconds(3000)); });
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  EXPECT_EQ(await(countRead()).dataOrThrow(), 1);
  // Taken right after a read, so it includes the read connection. The later checks compare with it
  // because the count covers the whole process.
  const int withReader = SqliteConnection::openConnections();
  // Idle: only the writer's connection is left.
  EXPECT_TRUE(testing::pumpUntil([&] { return SqliteConnection::openConnections() == withReader - 1; }))
      << SqliteConnection::openConnections();
  ASSERT_TRUE(await(insertItem(QStringLiteral("b"))).isSuccess());
  EXPECT_EQ(await(countRead()).dataOrThrow(), 2);
  // Back to the earlier number, so the read reopened one connection and no more.
  EXPECT_EQ(SqliteConnection::openConnections(), withReader);
}

TEST_F(ReadConnectionTest, AnotherDatabaseOverTheFileIsRefusedUntilTheFirstCloses) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  EXPECT_EQ(await(countRead()).dataOrThrow(), 1);
  auto other = std::make_unique<TestDatabase>(LazyExecutor::forFile(path_, holdDatabaseForThisProcess), 3);
  auto refused = await(other->customSelect(QStringLiteral("SELECT count(*) FROM items")));
  // Being in the same process does not help: the second database has its own connection and gets
  // the busy error.
  EXPECT_EQ(testing::sqliteCodeOf(refused) & 0xff, sqlite_code::busy) << testing::failureText(refused).toStdString();

  // Both connections close, the reader first: the writer takes the WAL files with it.
  ASSERT_TRUE(await(db_->close()).isSuccess());
  // SQLite removes these files when the last connection closes cleanly, so a leftover would point
  // to a reader that was still open.
  EXPECT_FALSE(QFileInfo::exists(path_ + QLatin1String("-wal")));
  EXPECT_FALSE(QFileInfo::exists(path_ + QLatin1String("-shm")));
  auto later = std::make_unique<TestDatabase>(LazyExecutor::forFile(path_, holdDatabaseForThisProcess), 3);
  // The row is read back without the WAL files, so the close moved it into the main file.
  EXPECT_EQ(itemNames(*later), QStringList{QStringLiteral("a")});
  EXPECT_TRUE(await(later->close()).isSuccess());
}

TEST_F(ReadConnectionTest, AShortReadAnswersWhileALongReadRuns) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  // A first read brings the read connection up and confirms the row before the two reads are set
  // against each other.
  EXPECT_EQ(await(countRead()).dataOrThrow(), 1);
  // A scan of many millions of rows on the long-read connection, then a short read: the short one
  // does not wait in line behind it, and both see the committed row.
  SqlStatement scan(
      QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) "
                     "SELECT count(*) + (SELECT count(*) FROM items) FROM n"));
  // Marks the scan for the connection kept for long reads. Without the mark it would share a line
  // with the short read.
  scan.longRead = true;
  bool longDone = false;
  std::optional<Result<QueryResult>> longResult;
  std::optional<bool> longDoneWhenShortAnswered;
  std::optional<Result<qint64>> shortResult;
  // Coroutines of their own, not lambdas: their frames outlive this statement.
  auto longRead = readInto(*db_, scan, longResult, longDone);
  // Issued second, so it could only finish first by not queuing behind the scan.
  auto shortRead = countInto(longDone, longDoneWhenShortAnswered, shortResult);
  ASSERT_TRUE(
      testing::pumpUntil([&] { return longDone && longDoneWhenShortAnswered.has_value(); }, std::chrono::seconds(120)));
  EXPECT_FALSE(*longDoneWhenShortAnswered);
  EXPECT_EQ(shortResult->dataOrNull().value_or(-1), 1);
  ASSERT_TRUE(longResult->isSuccess()) << testing::failureText(*longResult).toStdString();
  // The 3000000 generated numbers plus the one item.
  EXPECT_EQ(longResult->dataOrThrow().rows.at(0).at(0).toInteger(), 3000001);
  // Both readers close before the writer, which takes the WAL files with it.
  ASSERT_TRUE(await(db_->close()).isSuccess());
  EXPECT_FALSE(QFileInfo::exists(path_ + QLatin1String("-wal")));
}

// In this mode no second connection can read the file, so runRead has to answer on the writer's
// own connection instead of failing with busy.
TEST_F(DatabaseBaseTest, AReadOverAnExclusiveConnectionRunsInTheWritersLine) {
  ASSERT_TRUE(await(insertItem(QStringLiteral("a"))).isSuccess());
  auto rows = await(db_->runRead(SqlStatement{QStringLiteral("SELECT name FROM items")}));
  ASSERT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
  EXPECT_EQ(rows.dataOrThrow().rows.size(), 1u);
}

}  // namespace
}  // namespace app::database
