/*
 * Runs the schema probes and the tolerant migration steps against a file-backed database. The
 * fixture adds a table with a mixed-case column, a view and an index to the schema's own tables,
 * so the probes can be asked about names of different kinds. Later tests provoke real SQLite
 * failures and check which ones count as a change that is already there, first through the
 * classifier alone, then through the steps that tolerate such failures and log them.
 */
#include "core/database/database_base.h"
#include "core/database/database_errors.h"
#include "core/database/database_file.h"
#include "core/logging/app_log_output.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace app::database {
namespace {

using core::Result;
using testing::await;

class SchemaProbesTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::TestDatabase>(
        LazyExecutor::forFile(tempDir().filePath(QStringLiteral("probes.db")), holdWalIndexInProcess));
    ASSERT_TRUE(await(db_->customStatement(QStringLiteral(
                          "CREATE TABLE legacy (\"Mixed_Case\" TEXT, plain TEXT);"
                          "CREATE VIEW a_view AS SELECT 1;"
                          "CREATE INDEX an_index ON items (status);")))
                    .isSuccess());
  }
  void TearDown() override { EXPECT_TRUE(await(db_->close()).isSuccess()); }

  // Wraps one SQL text as a migration step. The coroutine reads sql and this through the closure,
  // not from its own frame, so the closure must stay alive until the task has finished.
  SchemaAction statement(const QString& sql) {
    return [this, sql]() -> QCoro::Task<Result<void>> { co_return co_await db_->customStatement(sql); };
  }

  // What the logger wrote to today's file in this process.
  static QString logText() {
    // The logger is a shared instance, so the text may hold lines from other tests; the checks
    // look for step labels and not for the whole contents.
    auto& output = core::AppLogOutput::instance();
    output.waitForInitialisation();
    return output.readRecentLogs(400);
  }

  std::unique_ptr<testing::TestDatabase> db_;
};

// SQL resolves table names without regard to case, so a statement on ITEMS would reach items, but
// the probe compares the name exactly and answers false.
TEST_F(SchemaProbesTest, TableExistsCountsTablesOnly) {
  struct Case {
    const char* name;
    bool exists;
  };
  for (const Case& c : std::vector<Case>{{"items", true}, {"legacy", true}, {"a_view", false}, {"an_index", false},
                                         {"missing", false}, {"ITEMS", false}}) {
    SCOPED_TRACE(c.name);
    auto found = await(db_->tableExists(QString::fromLatin1(c.name)));
    ASSERT_TRUE(found.isSuccess());
    EXPECT_EQ(found.dataOrThrow(), c.exists);
  }
}

TEST_F(SchemaProbesTest, HasColumnIsCaseSensitiveAndOnlyTakesKnownTables) {
  struct Case {
    const char* table;
    const char* column;
    bool has;
  };
  for (const Case& c : std::vector<Case>{{"legacy", "Mixed_Case", true},
                                         {"legacy", "mixed_case", false},
                                         {"items", "status", true},
                                         {"notes", "status", false}}) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    auto has = await(db_->hasColumn(QString::fromLatin1(c.table), QString::fromLatin1(c.column)));
    ASSERT_TRUE(has.isSuccess()) << testing::failureText(has).toStdString();
    EXPECT_EQ(has.dataOrThrow(), c.has);
  }
  // A known name whose table is not there (yet) is simply without columns.
  ASSERT_TRUE(await(db_->customStatement(QStringLiteral("DROP TABLE other"))).isSuccess());
  // Comparing with false also rules out a failed call, which would have no value to compare.
  EXPECT_EQ(await(db_->hasColumn(QStringLiteral("other"), QStringLiteral("id"))).dataOrNull(), false);
  // Names outside the schema's fixed list never reach the statement.
  auto injected = await(db_->hasColumn(QStringLiteral("items); DROP TABLE items; --"), QStringLiteral("id")));
  ASSERT_TRUE(injected.isFailure());
  EXPECT_NE(dynamic_cast<const ArgumentError*>(injected.exceptionOrNull().get()), nullptr);
  EXPECT_EQ(await(db_->tableExists(QStringLiteral("items"))).dataOrNull(), true);
}

// SQLite reports a duplicate column, an existing table and a missing table with the same general
// code, 1, so the message has to separate them. The first case fails with "duplicate column name:
// status" and counts as applied; the fourth fails with "no such table: nowhere" and does not.
TEST_F(SchemaProbesTest, AlreadyAppliedFailuresAreRecognisedFromSqliteErrors) {
  struct Case {
    const char* sql;
    bool alreadyApplied;
  };
  // The third case indexes another column than the fixture's an_index does: a clash of names is
  // enough, the definitions are not compared.
  const std::vector<Case> cases{
      {"ALTER TABLE items ADD COLUMN status TEXT", true},
      {"CREATE TABLE items (id INTEGER)", true},
      {"CREATE INDEX an_index ON items (name)", true},
      {"ALTER TABLE nowhere ADD COLUMN x TEXT", false},
      {"INSERT INTO items (name) VALUES (NULL)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto failed = await(db_->customStatement(QString::fromLatin1(c.sql)));
    ASSERT_TRUE(failed.isFailure());
    EXPECT_EQ(DatabaseBase::isAlreadyAppliedDdlError(failed.exceptionOrNull()), c.alreadyApplied);
  }
  // The text alone is not enough: it has to be SQLite's failure.
  const core::ExceptionPtr lookalike = std::make_shared<core::PlainException>(QStringLiteral("duplicate column name: x"));
  EXPECT_FALSE(DatabaseBase::isAlreadyAppliedDdlError(lookalike));
  const core::ExceptionPtr upperCase =
      std::make_shared<SqliteException>(1, QStringLiteral("TABLE \"items\" ALREADY EXISTS"));
  // The wording is matched without regard to case.
  EXPECT_TRUE(DatabaseBase::isAlreadyAppliedDdlError(upperCase));
}

// The first two steps meet a column and a table that the schema already has, and SQLite's failure
// becomes success. The third really adds a column, and the fourth fails for another reason and
// hands that failure back.
TEST_F(SchemaProbesTest, SafeChangesContinueOverWhatIsAlreadyThereAndPassOtherFailuresOn) {
  auto added = await(db_->safeAddColumn(QStringLiteral("v9.itemsStatus"),
                                        statement(QStringLiteral("ALTER TABLE items ADD COLUMN status TEXT"))));
  EXPECT_TRUE(added.isSuccess());
  auto created = await(db_->safeCreateTable(QStringLiteral("v9.notes"),
                                            statement(QStringLiteral("CREATE TABLE notes (id INTEGER)"))));
  EXPECT_TRUE(created.isSuccess());
  auto fresh = await(db_->safeAddColumn(QStringLiteral("v9.itemsExtra"),
                                        statement(QStringLiteral("ALTER TABLE items ADD COLUMN extra TEXT NULL"))));
  EXPECT_TRUE(fresh.isSuccess());
  // Shows that success meant an added column here, not a tolerated failure.
  EXPECT_EQ(await(db_->hasColumn(QStringLiteral("items"), QStringLiteral("extra"))).dataOrNull(), true);

  auto broken = await(db_->safeAddColumn(QStringLiteral("v9.nowhere"),
                                         statement(QStringLiteral("ALTER TABLE nowhere ADD COLUMN x TEXT"))));
  ASSERT_TRUE(broken.isFailure());
  EXPECT_EQ(testing::sqliteCodeOf(broken), sqlite_code::error);

  // Read after all four steps, because one check is for absence: a step that simply succeeded
  // leaves nothing under its label.
  const QString log = logText();
  EXPECT_TRUE(log.contains(QStringLiteral("DB migration v9.itemsStatus: addColumn already applied; continuing safely")));
  EXPECT_TRUE(log.contains(QStringLiteral("DB migration v9.notes: createTable already applied; continuing safely")));
  EXPECT_TRUE(log.contains(QStringLiteral("DB migration v9.nowhere: addColumn failed")));
  EXPECT_FALSE(log.contains(QStringLiteral("v9.itemsExtra")));
}

}  // namespace
}  // namespace app::database
