#pragma once

// The one database object of the application: the generated tables plus the schema's life cycle.
// A new file is created at the current schema version with every index, the download-history
// triggers and the seed rows; a file of an older version is upgraded step by step when it opens;
// every open then switches on foreign keys and WAL. Nothing is opened before the first statement.
//
//   auto db = std::make_unique<AppDatabase>(openAppDatabaseConnection());
//   auto rows = co_await db->customSelect(QStringLiteral("SELECT ..."));  // opens, creates or upgrades

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/schema_version.h"
#include "database/generated_app_database.h"
#endif

#include <memory>
#include <optional>

namespace app::database {

class AppDatabase final : public GeneratedAppDatabase {
public:
  explicit AppDatabase(std::shared_ptr<QueryExecutor> executor, QObject* parent = nullptr);
  ~AppDatabase() override;

  // 45.
  int schemaVersion() const override;
  // The create, upgrade and before-open hooks; built on first use and kept.
  MigrationStrategy migration() override;

protected:
  // The writes of a download's first run, whose history triggers make them slow to compile: they
  // compile when the first download is stored, not at the open, as a run may never store one.
  QStringList statementsCompiledOnRequest() const override;

private:
  std::optional<MigrationStrategy> migration_;
};

}  // namespace app::database
