#pragma once

#include "core/database/database_base.h"
#include "core/database/database_errors.h"
#include "core/database/sqlite_connection.h"
#include "core/errors/result.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

namespace app::testing {

// Runs the event loop until the task has finished (see awaitTask).
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return awaitTask(std::move(task), timeout);
}

inline void await(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  awaitTask(std::move(task), timeout);
}

// Lets queued events (watched-query re-runs, worker replies) run for a moment.
inline void pumpEvents(std::chrono::milliseconds duration = std::chrono::milliseconds(50)) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, [&loop] { loop.quit(); });
  loop.exec();
}

// Runs the event loop until `condition` holds or the time is up; answers the condition.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pumpEvents(std::chrono::milliseconds(5));
  }
  return true;
}

// The extended SQLite code of a failure; -1 when it is no SQLite failure.
template <typename T>
int sqliteCodeOf(const core::Result<T>& result) {
  const auto* sqlite = database::asSqliteException(result.exceptionOrNull());
  return sqlite != nullptr ? sqlite->extendedCode() : -1;
}

template <typename T>
QString failureText(const core::Result<T>& result) {
  const auto error = result.exceptionOrNull();
  return error ? error->toString() : QStringLiteral("(success)");
}

// A small schema of our own in the shape the application's schema will have: hooks that create
// or upgrade, the open pragmas, a fixed list of table names and propagation rules.
class TestDatabase final : public database::DatabaseBase {
public:
  explicit TestDatabase(std::shared_ptr<database::QueryExecutor> executor, int version = 3)
      : DatabaseBase(std::move(executor)), version_(version) {
    strategy_.onCreate = [this](database::QueryScope scope) -> QCoro::Task<core::Result<void>> {
      co_return co_await customStatement(QStringLiteral(
                                             "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                                             "NULL UNIQUE, status TEXT NOT NULL DEFAULT 'new', created_at INTEGER "
                                             "NOT NULL DEFAULT 0);"
                                             "CREATE TABLE notes (id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL "
                                             "REFERENCES items (id) ON DELETE CASCADE, body TEXT NOT NULL);"
                                             "CREATE TABLE other (id INTEGER PRIMARY KEY, value TEXT)"),
                                         {}, {}, scope);
    };
    strategy_.beforeOpen = [this](database::QueryScope scope, database::OpeningDetails) -> QCoro::Task<core::Result<void>> {
      co_return co_await database::applyOpenPragmas(*this, scope);
    };
    propagation_ = database::ChangePropagation(
        {database::ChangePropagationRule{QStringLiteral("items"), database::UpdateKind::deletion,
                                         {database::TableUpdate::deleted(QStringLiteral("notes"))}}});
  }
  ~TestDatabase() override = default;

  int schemaVersion() const override { return version_; }
  database::MigrationStrategy migration() override { return strategy_; }
  database::ChangePropagation changePropagation() const override { return propagation_; }
  QSet<QString> knownTables() const override {
    return {QStringLiteral("items"), QStringLiteral("notes"), QStringLiteral("other"), QStringLiteral("legacy")};
  }

  database::MigrationStrategy& strategy() { return strategy_; }
  // Statement texts the open compiles ahead.
  void compileAtOpen(QStringList statements) { ahead_ = std::move(statements); }
  // Statement texts compileWritesAhead() compiles.
  void compileOnRequest(QStringList statements) { onRequest_ = std::move(statements); }

protected:
  QStringList statementsCompiledAtOpen() const override { return ahead_; }
  QStringList statementsCompiledOnRequest() const override { return onRequest_; }

private:
  int version_;
  QStringList ahead_;
  QStringList onRequest_;
  database::MigrationStrategy strategy_;
  database::ChangePropagation propagation_;
};

// A raw connection for preparing and inspecting files outside the engine.
inline std::unique_ptr<database::SqliteConnection> rawConnection(
    const QString& path, database::SqliteConnection::Mode mode = database::SqliteConnection::Mode::readWriteCreate) {
  auto opened = database::SqliteConnection::open(path, mode);
  EXPECT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
  if (opened.isFailure()) return nullptr;
  return std::move(opened).dataOrThrow();
}

inline QByteArray fileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace app::testing
