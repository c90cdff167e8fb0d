#include "features/vault/data/vault_reset_coordinator.h"

#include "core/credentials/secure_storage.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
#include "features/vault/data/vault_direct_download_cleanup.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_key_service.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_reconciliation_service.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/domain/vault_capacity_models.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <cerrno>
#include <unistd.h>

namespace app::vault {

using core::Result;

namespace {

// Ids in the order they were first added.
class OrderedIds {
 public:
  void add(qint64 id) {
    if (!seen_.contains(id)) {
      seen_.insert(id);
      order_.append(id);
    }
  }
  bool contains(qint64 id) const { return seen_.contains(id); }
  const QList<qint64>& ids() const { return order_; }
  const QSet<qint64>& set() const { return seen_; }

 private:
  QSet<qint64> seen_;
  QList<qint64> order_;
};

Result<void> fail(const QString& code) { return Result<void>::failure(VaultResetException(code)); }

bool countsAsStopped(const QString& status) {
  // Neither can be cancelled any more, and no engine runs for either.
  return status == QLatin1String("completed") || status == QLatin1String("failed");
}

// Removes the download's own temp folder. A folder that is not its own is left alone and logged:
// a stored path pointing elsewhere must neither be deleted nor block the reset for good.
Result<void> deleteTempDir(const database::Download& download, const QString& ownedRoot, const QString& inbox) {
  if (!download.tempDirPath || download.tempDirPath->isEmpty()) return Result<void>::success();
  if (!isOwnedDownloadTempDir(*download.tempDirPath, download.id, ownedRoot, inbox)) {
    core::appLogger.warning(QStringLiteral("Vault reset left download %1's temp folder alone: vault_reset_temp_ownership_invalid").arg(download.id));
    return Result<void>::success();
  }
  const QString path = normalizedAbsolutePath(*download.tempDirPath);
  const QFileInfo info(path);
  if (info.isSymLink()) {
    // The link itself goes; where it points is never followed.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) return fail(QStringLiteral("vault_reset_temp_cleanup_failed"));
  } else if (info.exists()) {
    QDir(path).removeRecursively();
  }
  if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) return fail(QStringLiteral("vault_reset_temp_cleanup_failed"));
  return Result<void>::success();
}

}  // namespace

VaultResetCoordinator::VaultResetCoordinator(database::GeneratedAppDatabase& db, VaultPathResolver paths, std::shared_ptr<VaultKeyServiceImpl> keys,
                                             VaultMoveService& moves, VaultReconciliationService& reconciliation, Callbacks callbacks,
                                             Options options)
    : db_(db),
      paths_(std::move(paths)),
      keys_(std::move(keys)),
      moves_(moves),
      reconciliation_(reconciliation),
      callbacks_(std::move(callbacks)),
      options_(std::move(options)) {}

QCoro::Task<Result<void>> VaultResetCoordinator::reset() {
  const auto step = [this](int done) {
    if (options_.onStep) options_.onStep(done);
  };
  if (auto marked = paths_.markResetPending(); marked.isFailure()) co_return marked;
  step(1);
  co_await moves_.quiesceForReset();
  step(2);
  if (keys_) keys_->lock();
  step(3);
  Result<void> outcome = Result<void>::failure(VaultResetException(QStringLiteral("vault_reset_interrupted")));
  try {
    outcome = co_await guardedSteps();
  } catch (...) {
    outcome = Result<void>::failure(core::exceptionFromCurrent());
  }
  moves_.resumeAfterReset();
  if (outcome.isSuccess()) step(14);
  co_return outcome;
}

QCoro::Task<Result<void>> VaultResetCoordinator::guardedSteps() {
  const auto step = [this](int done) {
    if (options_.onStep) options_.onStep(done);
  };
  step(4);

  // 5: the three sets, from the rows as they are now.
  database::VaultQueries queries(db_);
  auto reservations = co_await queries.getVaultCapacityReservations();
  if (reservations.isFailure()) co_return Result<void>::failure(reservations.exceptionOrNull());
  auto downloads = co_await queries.getDownloadsForVaultReset();
  if (downloads.isFailure()) co_return Result<void>::failure(downloads.exceptionOrNull());
  const std::vector<database::Download>& records = downloads.dataOrThrow();
  OrderedIds direct;
  for (const auto& reservation : reservations.dataOrThrow()) {
    if (reservation.kind == vaultReservationKindName(VaultReservationKind::directDownload) && reservation.downloadId) {
      direct.add(*reservation.downloadId);
    }
  }
  const QString inbox = paths_.inboxDir();
  for (const auto& record : records) {
    if (!record.isVaulted && VaultDownloadDestination::isInboxPath(record.savePath, inbox)) direct.add(record.id);
  }
  OrderedIds vaultSet = direct;
  for (const auto& record : records) {
    if (record.isVaulted) vaultSet.add(record.id);
  }
  QHash<qint64, QString> statusOf;
  for (const auto& record : records) statusOf.insert(record.id, record.status);
  step(5);

  // 6: nothing may write into the inbox or a temp folder once files start to go.
  for (const qint64 id : direct.ids()) {
    const auto status = statusOf.constFind(id);
    if (status != statusOf.constEnd() && countsAsStopped(*status)) continue;
    const bool stopped = callbacks_.stopEngine ? co_await callbacks_.stopEngine(id) : false;
    if (!stopped) co_return fail(QStringLiteral("vault_reset_engine_stop_failed"));
  }
  step(6);

  // 7
  for (const auto& record : records) {
    if (!vaultSet.contains(record.id)) continue;
    const bool direct = callbacks_.deleteDirectRequestEntry ? co_await callbacks_.deleteDirectRequestEntry(record.id) : false;
    if (!direct) co_return fail(QStringLiteral("vault_reset_browser_secret_cleanup_failed"));
    if (record.browserIntentId && !record.browserIntentId->isEmpty()) {
      const bool cookie = callbacks_.deleteCookieEntry ? co_await callbacks_.deleteCookieEntry(*record.browserIntentId) : false;
      if (!cookie) co_return fail(QStringLiteral("vault_reset_browser_secret_cleanup_failed"));
    }
  }
  step(7);

  // 8
  auto reconciled = co_await reconciliation_.runStartupReconciliation();
  if (reconciled.isFailure()) co_return Result<void>::failure(reconciled.exceptionOrNull());
  step(8);

  // 9
  for (const auto& record : records) {
    if (!vaultSet.contains(record.id)) continue;
    if (auto gone = deleteTempDir(record, options_.ownedTempRoot, paths_.inboxDir()); gone.isFailure()) co_return gone;
  }
  step(9);

  // 10: the payload, then the index that lists it (sealed with a key that is about to go).
  if (auto emptied = paths_.deletePayloadForReset(); emptied.isFailure()) co_return emptied;
  if (::unlink(QFile::encodeName(paths_.indexFile()).constData()) != 0 && errno != ENOENT) {
    co_return Result<void>::failure(core::FileSystemException(QStringLiteral("vault_reset_cleanup_incomplete"), QString()));
  }
  step(10);

  // 11
  if (auto rows = co_await queries.resetVaultState(vaultSet.set()); rows.isFailure()) co_return rows;
  auto generation = co_await database::deleteSetting(db_, QString::fromLatin1(kVaultIndexGenerationSetting));
  if (generation.isFailure()) co_return Result<void>::failure(generation.exceptionOrNull());
  step(11);

  // 12. A generation copy left in the keychain would make the next vault's index look rolled
  // back; a keychain that does not answer must not keep the vault from going, as with the device
  // secret, so that is only logged.
  if (keys_) {
    if (auto keys = co_await keys_->reset(); keys.isFailure()) co_return keys;
  }
  if (options_.keychain) {
    auto removed = co_await options_.keychain->remove(QString::fromLatin1(VaultRepositoryImpl::kIndexGenerationItem));
    if (removed.isFailure()) core::appLogger.warning(QStringLiteral("Vault reset could not remove the index generation's keychain copy"));
  }
  step(12);

  if (auto cleared = paths_.clearResetPending(); cleared.isFailure()) co_return cleared;
  step(13);
  co_return Result<void>::success();
}

}  // namespace app::vault
