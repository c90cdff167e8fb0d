#pragma once

// The application's database over a real file in a fresh folder, with raw SQL helpers to set up
// and inspect the rows behind the library code under test.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/errors/app_exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace app::testing {

class LibraryDatabaseTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dbPath_ = tempDir().filePath(QStringLiteral("tarnu.db"));
    db_ = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(dbPath_, database::holdDatabaseForThisProcess));
  }

  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  database::QueryResult select(const QString& sql, database::SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << rows.toString().toStdString() << " for " << sql.toStdString();
    return rows.isSuccess() ? rows.dataOrThrow() : database::QueryResult();
  }

  database::SqlValue single(const QString& sql, database::SqlValues args = {}) {
    const database::QueryResult rows = select(sql, std::move(args));
    if (rows.rows.empty()) return database::SqlValue::null();
    return rows.rows.front().at(0);
  }

  qint64 count(const QString& sql, database::SqlValues args = {}) {
    return single(sql, std::move(args)).toInteger().value_or(-1);
  }

  QString text(const QString& sql, database::SqlValues args = {}) {
    return single(sql, std::move(args)).toText().value_or(QStringLiteral("<null>"));
  }

  void exec(const QString& sql, database::SqlValues args = {}) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args)));
    ASSERT_TRUE(done.isSuccess()) << done.toString().toStdString() << " for " << sql.toStdString();
  }

  QString dbPath_;
  std::unique_ptr<database::AppDatabase> db_;
};

// The message of an application or name exception held by a failure, else its text; "" for a success.
template <typename T>
QString messageOf(const core::Result<T>& result) {
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (!error) return {};
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  return error->toString();
}

}  // namespace app::testing
