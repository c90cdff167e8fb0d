#pragma once

// The application's database connection: an executor that opens lazily, at the first statement,
// by resolving (and where needed restoring) the database file and starting the database worker on
// it, wrapped in the open observer. Nothing touches the disk before that first statement.

#include "core/database/database_open_diagnostics.h"
#include "core/database/query_executor.h"
#include "core/errors/result.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::database {

class SqliteFaultSignal;

// The platform folders the open needs. Each lookup may fail; a failure fails the open.
struct DatabaseLocations {
  using Lookup = std::function<core::Result<QString>()>;

  // Where SQLite puts its temporary files; created when missing.
  Lookup temporaryDirectory;
  // The user's documents folder: home of the older database files.
  Lookup documentsDirectory;
  // The per-user application support folder: home of the database.
  Lookup applicationSupportDirectory;

  // The cache folder's "<brand>/tmp", the XDG documents folder and the brand's application support folder.
  static DatabaseLocations platform();
};

struct DatabaseConnection {
  // The executor to construct the database object with.
  std::shared_ptr<QueryExecutor> executor;
  // The open observer inside it.
  std::shared_ptr<DatabaseOpenObserver> observer;
};

// The intercepted lazy executor for "<baseName>.db". Returns at once; nothing is opened.
// `faults` defaults to the process's fault signal, `writeProbe` to probeWriteAccess.
DatabaseConnection openDatabaseConnection(const QString& baseName,
                                          DatabaseLocations locations = DatabaseLocations::platform(),
                                          SqliteFaultSignal* faults = nullptr,
                                          DatabaseOpenObserver::WriteProbe writeProbe = probeWriteAccess);

// The connection of the running brand's database (AppConstants::databaseName()).
std::shared_ptr<QueryExecutor> openAppDatabaseConnection();

}  // namespace app::database
