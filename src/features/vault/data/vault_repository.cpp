#include "features/vault/data/vault_repository.h"

#include "core/database/queries/vault_queries.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/domain/vault_error.h"

#include <QtCore/QUuid>

namespace app::vault {

using core::Result;
using database::QueryScope;

namespace {

Result<void> ownershipMismatch() { return Result<void>::failure(VaultException(QStringLiteral("vault_commit_ownership_mismatch"))); }

}  // namespace

QCoro::Task<Result<void>> VaultRepositoryImpl::createItem(VaultItemEntity item, MasterKey masterKey, VaultMetadata metadata,
                                                          QString operationId, QString reservationId) {
  if (!masterKey || masterKey->isZero()) co_return Result<void>::failure(VaultException(QStringLiteral("vault_locked")));
  // Sealed before the transaction: a failure here writes nothing.
  auto sealed = encryptMetadata(*masterKey, vaultMetadataJson(metadata));
  if (sealed.isFailure()) co_return Result<void>::failure(sealed.exceptionOrNull());
  const QByteArray blob = sealed.dataOrThrow();

  co_return co_await db_.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    database::VaultQueries queries(db_);
    if (auto locked = co_await database::acquireVaultCapacityWriteLock(db_, tx); locked.isFailure()) co_return locked;
    auto reservation = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (reservation.isFailure()) co_return Result<void>::failure(reservation.exceptionOrNull());
    auto operation = co_await queries.getVaultOperationById(operationId, tx);
    if (operation.isFailure()) co_return Result<void>::failure(operation.exceptionOrNull());
    const auto& r = reservation.dataOrThrow();
    const auto& o = operation.dataOrThrow();
    if (!r || r->downloadId != item.downloadId || r->vaultItemId != item.id || r->phase != QStringLiteral("committing") || !o ||
        o->vaultItemId != item.id || o->phase != vaultOperationPhaseName(VaultOperationPhase::objectsVerified) ||
        o->commitStarted) {
      co_return ownershipMismatch();
    }
    if (auto advanced = co_await queries.updateVaultOperationPhase(
            operationId, vaultOperationPhaseName(VaultOperationPhase::commitStarted), true, tx);
        advanced.isFailure()) {
      co_return advanced;
    }
    database::VaultItemsCompanion others;
    others.downloadId = item.downloadId;
    others.totalSizeBytes = item.totalSizeBytes;
    others.objectCount = item.objectCount;
    others.status = vaultItemStatusName(VaultItemStatus::active);
    if (auto inserted = co_await queries.insertVaultItem(database::VaultItemsCompanion::insert(item.id, blob, others), tx);
        inserted.isFailure()) {
      co_return inserted;
    }
    for (const auto& entry : metadata.objects) {
      database::VaultObjectsCompanion object;
      object.role = vaultObjectRoleName(entry.role);
      if (auto inserted = co_await queries.insertVaultObject(database::VaultObjectsCompanion::insert(entry.objectId, item.id, object), tx);
          inserted.isFailure()) {
        co_return inserted;
      }
    }
    if (auto stripped = co_await queries.stripDownloadRowForVault(item.downloadId, item.id, tx); stripped.isFailure()) co_return stripped;
    auto deleted = co_await queries.deleteVaultCapacityReservation(reservationId, tx);
    if (deleted.isFailure()) co_return Result<void>::failure(deleted.exceptionOrNull());
    if (deleted.dataOrThrow() != 1) {
      co_return Result<void>::failure(VaultException(QStringLiteral("vault_commit_reservation_missing")));
    }
    co_return Result<void>::success();
  });
}

QCoro::Task<Result<QString>> VaultRepositoryImpl::beginOperation(std::optional<QString> detailJson,
                                                                 std::optional<QString> vaultItemId) {
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  database::VaultOperationsCompanion others;
  others.commitStarted = false;
  if (detailJson) others.detailJson = *detailJson;
  if (vaultItemId) others.vaultItemId = *vaultItemId;
  auto inserted = co_await database::VaultQueries(db_).insertVaultOperation(
      database::VaultOperationsCompanion::insert(id, QStringLiteral("moveToVault"),
                                                 vaultOperationPhaseName(VaultOperationPhase::prepared), others));
  if (inserted.isFailure()) co_return Result<QString>::failure(inserted.exceptionOrNull());
  co_return Result<QString>::success(id);
}

QCoro::Task<Result<void>> VaultRepositoryImpl::advanceOperation(QString operationId, VaultOperationPhase phase) {
  co_return co_await database::VaultQueries(db_).updateVaultOperationPhase(operationId, vaultOperationPhaseName(phase));
}

QCoro::Task<Result<void>> VaultRepositoryImpl::updateItemStatus(QString itemId, VaultItemStatus status) {
  co_return co_await database::VaultQueries(db_).updateVaultItemStatus(itemId, vaultItemStatusName(status));
}

QCoro::Task<Result<std::vector<database::VaultOperation>>> VaultRepositoryImpl::pendingOperationRows() {
  co_return co_await database::VaultQueries(db_).getPendingVaultOperations();
}

}  // namespace app::vault
