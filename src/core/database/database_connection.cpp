/*
 * Builds a lazy, observed connection to the application's database. When the first statement
 * arrives, the opener sends the folder lookups and the file resolution to a new worker, then hands
 * that same worker over to open the file that was found. A failed lookup or disk step ends the
 * open with that failure before any connection to the chosen file is attempted. The observer is
 * shared with the returned struct, while the opener refers to it only weakly.
 */
#include "core/database/database_connection.h"

#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/database/database_errors.h"
#include "core/database/database_file.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace app::database {

using core::Result;

namespace {

// The returned closure asks the platform when it is called, not when the locations are built. Base
// "/a/cache" with suffix "b/tmp" gives "/a/cache/b/tmp"; an empty suffix gives the base folder
// itself.
DatabaseLocations::Lookup standardLocation(QStandardPaths::StandardLocation location, QString suffix, QString what) {
  return [location, suffix = std::move(suffix), what = std::move(what)]() -> Result<QString> {
    const QString base = QStandardPaths::writableLocation(location);
    // An empty base must fail here: QDir would take it as the current directory and the files
    // would land wherever the process was started.
    if (base.isEmpty()) {
      return Result<QString>::failure(std::make_shared<core::FileSystemException>(
          QStringLiteral("The platform has no %1 folder").arg(what)));
    }
    return Result<QString>::success(suffix.isEmpty() ? base : QDir(base).filePath(suffix));
  };
}

// The disk work of the open, on the worker thread: the SQLite temporary folder, the folder
// lookups and the file resolution (which may copy a whole database).
struct Resolution {
  QString applicationSupportDirectory;
  QString file;
};

// The temporary folder has to be set before resolveDatabaseFile, which may itself open SQLite
// connections to check and copy files. The first failure ends the sequence and is passed on
// unchanged.
Result<Resolution> resolveOnWorker(const QString& baseName, const DatabaseLocations& locations) {
  auto temporary = locations.temporaryDirectory();
  if (temporary.isFailure()) return Result<Resolution>::failure(temporary.exceptionOrNull());
  auto useTemporary = useSqliteTemporaryDirectory(temporary.dataOrThrow());
  if (useTemporary.isFailure()) return Result<Resolution>::failure(useTemporary.exceptionOrNull());
  auto documents = locations.documentsDirectory();
  if (documents.isFailure()) return Result<Resolution>::failure(documents.exceptionOrNull());
  auto support = locations.applicationSupportDirectory();
  if (support.isFailure()) return Result<Resolution>::failure(support.exceptionOrNull());
  auto file = resolveDatabaseFile(support.dataOrThrow(), baseName, documents.dataOrThrow());
  if (file.isFailure()) return Result<Resolution>::failure(file.exceptionOrNull());
  return Result<Resolution>::success(Resolution{support.dataOrThrow(), file.dataOrThrow()});
}

}  // namespace

DatabaseLocations DatabaseLocations::platform() {
  DatabaseLocations locations;
  const QString brand = core::BrandConfig::current().brandWord();
  // The generic cache folder is common to all applications of the user, so the suffix starts with
  // the brand to keep the temporary files apart.
  locations.temporaryDirectory =
      standardLocation(QStandardPaths::GenericCacheLocation, brand + QLatin1String("/tmp"), QStringLiteral("cache"));
  locations.documentsDirectory = standardLocation(QStandardPaths::DocumentsLocation, {}, QStringLiteral("documents"));
  locations.applicationSupportDirectory = []() -> Result<QString> {
    const QString folder = core::applicationSupportDirectory();
    if (folder.isEmpty()) {
      return Result<QString>::failure(
          std::make_shared<core::FileSystemException>(QStringLiteral("The platform has no application support folder")));
    }
    return Result<QString>::success(folder);
  };
  return locations;
}

DatabaseConnection openDatabaseConnection(const QString& baseName, DatabaseLocations locations,
                                          SqliteFaultSignal* faults, DatabaseOpenObserver::WriteProbe writeProbe) {
  auto observer = std::make_shared<DatabaseOpenObserver>(std::move(writeProbe), faults);
  // A lazy executor that outlives the observer does not keep it alive; the lock() in the opener
  // then yields null and the file is just not recorded.
  std::weak_ptr<DatabaseOpenObserver> weakObserver = observer;
  auto opener = [baseName, locations = std::move(locations),
                 weakObserver]() -> QCoro::Task<Result<std::shared_ptr<QueryExecutor>>> {
    using R = Result<std::shared_ptr<QueryExecutor>>;
    auto worker = std::make_shared<DatabaseWorker>();
    // Named before the co_await: GCC 12 destroys a capturing lambda temporary there twice.
    std::function<Result<Resolution>(WorkerContext&)> resolve = [baseName, locations](WorkerContext&) {
      return resolveOnWorker(baseName, locations);
    };
    auto resolved = co_await worker->call<Resolution>(std::move(resolve));
    if (resolved.isFailure()) co_return R::failure(resolved.exceptionOrNull());
    const Resolution resolution = resolved.dataOrThrow();
    // Recorded before the open starts, so the observer already knows the path if the open fails.
    if (auto observer = weakObserver.lock()) observer->setDatabaseFile(resolution.file);
    reportDatabaseLocation(resolution.applicationSupportDirectory, resolution.file);
    co_return co_await WorkerExecutor::open(std::move(worker), resolution.file, holdDatabaseForThisProcess);
  };
  auto lazy = std::make_shared<LazyExecutor>(std::move(opener));
  return DatabaseConnection{interceptWith(lazy, observer), observer};
}

// Only the executor is handed out; a caller that needs the observer has to use
// openDatabaseConnection.
std::shared_ptr<QueryExecutor> openAppDatabaseConnection() {
  return openDatabaseConnection(core::AppConstants::databaseName()).executor;
}

}  // namespace app::database
