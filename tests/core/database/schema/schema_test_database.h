/*
 * Gives database tests a generated database over a file path and a way to print a failed result.
 * The constructor hands an executor for the path to the generated base, and the strategy from
 * migration() then supplies the create and before-open steps.
 */
#pragma once

#include "core/database/database_base.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/database/sqlite_connection.h"
#include "database/generated_app_database.h"
#include "support/await_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace app::testing {

template <typename T>
std::string failureOf(const core::Result<T>& result) {
  const auto error = result.exceptionOrNull();
  return error ? error->toString().toStdString() : std::string("(success)");
}

// The generated database over a real file: a new file gets every table, and each open runs the
// application's pragmas, as the application's database class does.
class SchemaTestDatabase final : public database::GeneratedAppDatabase {
public:
  explicit SchemaTestDatabase(const QString& path)
      : GeneratedAppDatabase(database::LazyExecutor::forFile(path, database::holdWalIndexInProcess)) {}
  ~SchemaTestDatabase() override = default;

  int schemaVersion() const override { return 1; }
  database::MigrationStrategy migration() override {
    database::MigrationStrategy strategy;
    // Both callbacks capture this, so the strategy must not be run after the database object is
    // destroyed. Each takes its scope by value and moves it on.
    strategy.onCreate = [this](database::QueryScope scope) { return createAllTables(std::move(scope)); };
    strategy.beforeOpen = [this](database::QueryScope scope, database::OpeningDetails) {
      return database::applyOpenPragmas(*this, std::move(scope));
    };
    return strategy;
  }
};

}  // namespace app::testing
