#include "core/database/app_database.h"

#include "core/database/migrations/schema_indexes.h"
#include "core/database/migrations/schema_upgrade.h"
#include "core/database/queries/download_queries.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "core/logging/app_logger.h"

namespace app::database {

using core::Result;

AppDatabase::AppDatabase(std::shared_ptr<QueryExecutor> executor, QObject* parent)
    : GeneratedAppDatabase(std::move(executor), parent) {}

AppDatabase::~AppDatabase() = default;

int AppDatabase::schemaVersion() const { return kAppSchemaVersion; }

QStringList AppDatabase::statementsCompiledOnRequest() const {
  return DownloadQueries::firstDownloadWriteStatements() + MediaQueries::downloadIdentityWriteStatements() +
         vaultCapacityLockStatements();
}

MigrationStrategy AppDatabase::migration() {
  // The kept hooks capture this, so a copy of the strategy must not be used after the database
  // object is gone.
  if (migration_) return *migration_;
  MigrationStrategy strategy;
  strategy.onCreate = [this](QueryScope scope) { return createSchema(*this, std::move(scope)); };
  strategy.onUpgrade = [this](QueryScope scope, int from, int to) -> QCoro::Task<Result<void>> {
    auto upgraded = co_await upgradeSchema(*this, scope, from, to);
    if (upgraded.isFailure()) {
      core::appLogger.error(QStringLiteral("[AppDatabase] upgrade from schema version %1 to %2 failed").arg(from).arg(to),
                            upgraded.exceptionOrNull());
    }
    co_return upgraded;
  };
  // Runs after a create or upgrade too, and for files already at the current version. The first
  // failure ends the chain and is returned, which makes the open fail.
  strategy.beforeOpen = [this](QueryScope scope, OpeningDetails) -> QCoro::Task<Result<void>> {
    auto pragmas = co_await applyOpenPragmas(*this, scope);
    if (pragmas.isFailure()) co_return pragmas;
    auto history = co_await ensureDownloadHistoryLookupIndexes(*this, scope);
    if (history.isFailure()) co_return history;
    auto library = co_await ensureLibraryListingIndexes(*this, scope);
    if (library.isFailure()) co_return library;
    co_return co_await ensurePlaylistExecutionLinkIndex(*this, std::move(scope));
  };
  migration_ = strategy;
  return strategy;
}

}  // namespace app::database
