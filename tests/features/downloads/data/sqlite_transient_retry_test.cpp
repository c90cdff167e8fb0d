/*
 * Checks which SQLite failures count as passing ones and how an action that meets them is run
 * again. `RetryRun` scripts an action that fails a set number of times and records the waits
 * between runs, so the schedule is checked without sleeping. One test uses the real wait instead,
 * and the last pins the text of the warning.
 */
#include "features/downloads/data/sqlite_transient_retry.h"

#include "core/database/database_errors.h"
#include "core/database/schema/schema_test_database.h"

#include <gtest/gtest.h>

#include <vector>

namespace app::downloads {
namespace {

using core::Result;
using testing::awaitTask;

core::ExceptionPtr sqliteFailure(int code, const QString& message) {
  return std::make_shared<const database::SqliteException>(code, message, QStringLiteral("insert"));
}

TEST(SqliteTransientRetryTest, TellsTransientFailuresFromOthers) {
  struct Case {
    core::ExceptionPtr error;
    bool transient;
  };
  // 517 is an extended code: 2 * 256 + 5, so its low byte is the plain busy code 5. An exception
  // without a code is judged by its text, whatever the letter case. A full disk and a broken
  // constraint would fail again, so they are not transient, and neither is a null error.
  const std::vector<Case> cases{
      {sqliteFailure(5, QStringLiteral("database is locked")), true},
      {sqliteFailure(517, QStringLiteral("busy snapshot")), true},
      {sqliteFailure(6, QStringLiteral("database table is locked")), true},
      {sqliteFailure(14, QStringLiteral("cannot open")), true},
      {sqliteFailure(19, QStringLiteral("UNIQUE constraint failed")), false},
      {sqliteFailure(13, QStringLiteral("database or disk is full")), false},
      {std::make_shared<const core::PlainException>(QStringLiteral("SqliteException(5): Database Is Locked")), true},
      {std::make_shared<const core::PlainException>(QStringLiteral("unable to open database file")), true},
      {std::make_shared<const core::PlainException>(QStringLiteral("no such table: downloads")), false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    // The null case has no object to call `toString` on, so it gets a fixed name.
    SCOPED_TRACE(c.error ? c.error->toString().toStdString() : std::string("null"));
    EXPECT_EQ(isTransientSqliteFailure(c.error), c.transient);
  }
}

// Use one object per scenario: `runs` and `waits` are not reset, so a second `run` would go on
// from the first one's count.
class RetryRun {
public:
  // Fails with `failures[i]` on run i, then succeeds with the run number.
  explicit RetryRun(std::vector<core::ExceptionPtr> failures) : failures_(std::move(failures)) {}

  Result<int> run(RetryWait wait = {}) {
    std::function<QCoro::Task<Result<int>>()> action = [this]() -> QCoro::Task<Result<int>> {
      // `run` is the zero-based index and `runs` already counts this call. After two failures the
      // third call has index 2, finds no failure left and succeeds with 3.
      const std::size_t run = runs++;
      if (run < failures_.size()) co_return Result<int>::failure(failures_[run]);
      co_return Result<int>::success(static_cast<int>(runs));
    };
    // The default wait notes the delay and returns at once. With a wait passed in, `waits` stays
    // empty.
    if (!wait) {
      wait = [this](std::chrono::milliseconds delay) -> QCoro::Task<> {
        waits.push_back(delay.count());
        co_return;
      };
    }
    return awaitTask(withTransientSqliteRetry<int>(QStringLiteral("insert download row"), std::move(action),
                                                   std::move(wait)));
  }

  std::size_t runs = 0;
  std::vector<qint64> waits;

private:
  std::vector<core::ExceptionPtr> failures_;
};

TEST(SqliteTransientRetryTest, RetriesBusyFailuresWithGrowingWaits) {
  const core::ExceptionPtr busy = sqliteFailure(5, QStringLiteral("database is locked"));

  RetryRun twice({busy, busy});
  auto succeeded = twice.run();
  ASSERT_TRUE(succeeded.isSuccess());
  EXPECT_EQ(succeeded.dataOrThrow(), 3);
  EXPECT_EQ(twice.waits, (std::vector<qint64>{150, 300}));

  // Five busy runs: the fifth failure is the answer, no sixth run.
  RetryRun always({busy, busy, busy, busy, busy, busy});
  // Six failures are queued, so a sixth run would fail too and show up in the count.
  auto exhausted = always.run();
  ASSERT_TRUE(exhausted.isFailure());
  EXPECT_EQ(exhausted.exceptionOrNull(), busy);
  EXPECT_EQ(always.runs, 5u);
  // Four waits lie between five runs, and none follows the last. The delay doubles up to 600, then
  // stops at 1000 where doubling would give 1200.
  EXPECT_EQ(always.waits, (std::vector<qint64>{150, 300, 600, 1000}));

  // Anything else is answered at once.
  const core::ExceptionPtr constraint = sqliteFailure(19, QStringLiteral("UNIQUE constraint failed"));
  RetryRun other({constraint});
  EXPECT_EQ(other.run().exceptionOrNull(), constraint);
  EXPECT_EQ(other.runs, 1u);
  EXPECT_TRUE(other.waits.empty());
}

TEST(SqliteTransientRetryTest, RealWaitsPass) {
  RetryRun once({sqliteFailure(5, QStringLiteral("database is locked"))});
  // One failure costs one real wait, the first and shortest of the schedule, which keeps the test
  // quick.
  auto done = once.run(RetryWait(&waitFor));
  ASSERT_TRUE(done.isSuccess());
  EXPECT_EQ(once.runs, 2u);
}

TEST(SqliteTransientRetryTest, WarningNamesLabelWaitAndAttempt) {
  // Delay and attempt are handed in, not worked out: 300ms is the second wait. The total of 4
  // counts retries, one fewer than the five runs.
  EXPECT_EQ(transientSqliteRetryWarning(QStringLiteral("insert download row"), std::chrono::milliseconds(300), 2,
                                        std::make_shared<const core::PlainException>(QStringLiteral("locked"))),
            QStringLiteral("SQLite transient failure during insert download row; retrying in 300ms (attempt 2/4). "
                           "Error: Exception: locked"));
}

}  // namespace
}  // namespace app::downloads
