/*
 * Commits moves to the database and keeps the encrypted index in step with them. createItem writes
 * the item, its objects, the download and the reservation in one transaction, which also raises a
 * generation number; the index is rewritten and the number copied to the keychain only after that.
 * verify and repairIndex use the larger of the two numbers as the generation the index should
 * have. A move starts with beginOperation and must be advanced to objectsVerified before
 * createItem accepts it.
 */
#include "features/vault/data/vault_repository.h"

#include "core/credentials/secure_storage.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/database/schema/typed_statements.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "core/logging/app_logger.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>

namespace app::vault {

using core::Result;
using database::QueryScope;

namespace {

Result<void> ownershipMismatch() { return Result<void>::failure(VaultException(QStringLiteral("vault_commit_ownership_mismatch"))); }

QString generationItem() { return QString::fromLatin1(VaultRepositoryImpl::kIndexGenerationItem); }

// Items that still hold objects: restored and deleted ones have none left to list.
QCoro::Task<Result<std::vector<VaultSealedItem>>> sealedItems(database::GeneratedAppDatabase& db) {
  database::SqlWhere holding{QStringLiteral("\"status\" NOT IN ('restored', 'deleted')"), {}};
  // The id settles the order of items vaulted at the same time, so repeated reads list them alike.
  auto rows = co_await database::selectFrom(db.vaultItems(), std::move(holding), QStringLiteral("\"vaulted_at\", \"id\""));
  if (rows.isFailure()) co_return Result<std::vector<VaultSealedItem>>::failure(rows.exceptionOrNull());
  std::vector<VaultSealedItem> items;
  for (const auto& row : rows.dataOrThrow()) items.push_back(VaultSealedItem{row.id, row.encryptedMetadata});
  co_return Result<std::vector<VaultSealedItem>>::success(std::move(items));
}

}  // namespace

// Paths and keychain are optional. Without paths createItem stops after the database commit, while
// verify and repairIndex fail with "internal_error". Without a keychain the number in the database
// is the only generation.
VaultRepositoryImpl::VaultRepositoryImpl(database::GeneratedAppDatabase& db, std::optional<VaultPathResolver> paths,
                                         std::shared_ptr<core::SecureStorage> keychain)
    : db_(db), paths_(std::move(paths)), keychain_(std::move(keychain)) {}

// Needs a reservation in phase committing and an operation in phase objectsVerified, both naming
// this item, with the reservation also naming its download. The result speaks for the database
// commit alone: trouble with the index or the keychain afterwards is logged and does not turn it
// into a failure.
QCoro::Task<Result<void>> VaultRepositoryImpl::createItem(VaultItemEntity item, MasterKey masterKey, VaultMetadata metadata,
                                                          QString operationId, QString reservationId,
                                                          std::vector<VaultIndexObject> indexObjects) {
  // A missing or all-zero key is treated as a locked vault, before anything is sealed or written.
  if (!masterKey || masterKey->isZero()) co_return Result<void>::failure(VaultException(QStringLiteral("vault_locked")));
  // Sealed before the transaction: a failure here writes nothing.
  auto sealed = encryptMetadata(*masterKey, vaultMetadataJson(metadata));
  if (sealed.isFailure()) co_return Result<void>::failure(sealed.exceptionOrNull());
  const QByteArray blob = sealed.dataOrThrow();

  // Set by the transaction through the captured reference and read only after it has succeeded.
  qint64 generation = 0;
  auto committed = co_await db_.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    database::VaultQueries queries(db_);
    // Taken before the rows are read, so that the checks below and the writes after them act on
    // the same state. Every query in here is given tx and so belongs to this transaction.
    if (auto locked = co_await database::acquireVaultCapacityWriteLock(db_, tx); locked.isFailure()) co_return locked;
    auto reservation = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (reservation.isFailure()) co_return Result<void>::failure(reservation.exceptionOrNull());
    auto operation = co_await queries.getVaultOperationById(operationId, tx);
    if (operation.isFailure()) co_return Result<void>::failure(operation.exceptionOrNull());
    const auto& r = reservation.dataOrThrow();
    const auto& o = operation.dataOrThrow();
    // Ties the three ids together, so one move cannot use up another's reservation or operation.
    // It also stops a second commit: after the first, the reservation is gone and commitStarted is
    // set, and a repeated call ends in the mismatch failure.
    if (!r || r->downloadId != item.downloadId || r->vaultItemId != item.id || r->phase != QStringLiteral("committing") || !o ||
        o->vaultItemId != item.id || o->phase != vaultOperationPhaseName(VaultOperationPhase::objectsVerified) ||
        o->commitStarted) {
      co_return ownershipMismatch();
    }
    // Written together with the item row. At startup, settleOperations takes this flag plus an
    // existing item as proof that the move was committed and its objects must stay.
    if (auto advanced = co_await queries.updateVaultOperationPhase(
            operationId, vaultOperationPhaseName(VaultOperationPhase::commitStarted), true, tx);
        advanced.isFailure()) {
      co_return advanced;
    }
    database::VaultItemsCompanion others;
    others.downloadId = item.downloadId;
    others.totalSizeBytes = item.totalSizeBytes;
    others.objectCount = item.objectCount;
    // A new item starts as active, whatever status the passed entity carries.
    others.status = vaultItemStatusName(VaultItemStatus::active);
    if (auto inserted = co_await queries.insertVaultItem(database::VaultItemsCompanion::insert(item.id, blob, others), tx);
        inserted.isFailure()) {
      co_return inserted;
    }
    // Object rows come from the same metadata that was sealed into the item, so both name the same
    // object ids and roles.
    for (const auto& entry : metadata.objects) {
      database::VaultObjectsCompanion object;
      object.role = vaultObjectRoleName(entry.role);
      if (auto inserted = co_await queries.insertVaultObject(database::VaultObjectsCompanion::insert(entry.objectId, item.id, object), tx);
          inserted.isFailure()) {
        co_return inserted;
      }
    }
    // Changed in the same transaction as the item insert, so the download row and the item go
    // together.
    if (auto stripped = co_await queries.stripDownloadRowForVault(item.downloadId, item.id, tx); stripped.isFailure()) co_return stripped;
    auto deleted = co_await queries.deleteVaultCapacityReservation(reservationId, tx);
    if (deleted.isFailure()) co_return Result<void>::failure(deleted.exceptionOrNull());
    // Exactly one row must go. Any other count means the reservation checked above is not what was
    // deleted, and the commit is given up.
    if (deleted.dataOrThrow() != 1) {
      co_return Result<void>::failure(VaultException(QStringLiteral("vault_commit_reservation_missing")));
    }
    // The generation the index must reach, raised with the commit so an older index shows.
    auto stored = co_await database::getSetting(db_, QString::fromLatin1(kVaultIndexGenerationSetting), tx);
    if (stored.isFailure()) co_return Result<void>::failure(stored.exceptionOrNull());
    // A stored "7" becomes 8. A missing value, or one that is not a number, counts as 0 and
    // becomes 1.
    generation = stored.dataOrThrow().value_or(QStringLiteral("0")).toLongLong() + 1;
    co_return co_await database::setSetting(db_, QString::fromLatin1(kVaultIndexGenerationSetting), QString::number(generation), tx);
  });
  // Up to here a failure is returned to the caller. Past this line the item is committed, and what
  // follows can only log a warning.
  if (committed.isFailure() || !paths_) co_return committed;

  // The commit stands whatever happens to the index: verify reports an index left behind, and the
  // next commit or a repair lists the item once its objects verify.
  auto items = co_await sealedItems(db_);
  // A failed read of the items is turned into a failed repair, so the single warning below covers
  // both. The new item's id and objects are passed along besides the list of sealed items.
  const auto repaired = items.isFailure() ? Result<VaultIndexRepair>::failure(items.exceptionOrNull())
                                          : co_await repairVaultIndexInWorker(*paths_, masterKey, items.dataOrThrow(), generation,
                                                                              item.id, metadata.objects, std::move(indexObjects));
  if (repaired.isFailure()) core::appLogger.warning(QStringLiteral("The vault index was not rewritten after a commit"));
  if (keychain_) {
    // Only ever raised: a database copied back must not lower the copy that exposes it.
    const auto held = co_await keychain_->read(generationItem());
    const qint64 copy = held.isSuccess() ? held.dataOrThrow().value_or(QStringLiteral("0")).toLongLong() : 0;
    // With a generation of 8, a kept copy of 5 is replaced by 8, while a copy of 9 is left alone.
    if (held.isFailure() || copy < generation) {
      if ((co_await keychain_->write(generationItem(), QString::number(std::max(copy, generation)))).isFailure()) {
        core::appLogger.warning(QStringLiteral("The keychain did not keep the vault index generation"));
      }
    }
  }
  co_return committed;
}

// If an older database is put back with generation 5 while the keychain holds 9, the answer is 9,
// and an index still at 5 shows as behind. A keychain value that is missing or cannot be read
// counts as 0, so the database number decides. A failed database read is returned as it is.
QCoro::Task<Result<qint64>> VaultRepositoryImpl::expectedIndexGeneration() {
  auto stored = co_await indexGeneration();
  if (stored.isFailure() || !keychain_) co_return stored;
  const auto held = co_await keychain_->read(generationItem());
  const qint64 copy = held.isSuccess() ? held.dataOrThrow().value_or(QStringLiteral("0")).toLongLong() : 0;
  co_return Result<qint64>::success(std::max(stored.dataOrThrow(), copy));
}

// Gathers the expected generation and the ids of items that should still hold objects, then leaves
// the checking to a worker. The key and the paths are tested first, so a locked vault costs no
// query.
QCoro::Task<Result<VaultVerifyReport>> VaultRepositoryImpl::verify(MasterKey masterKey, bool full) {
  if (!masterKey || masterKey->isZero()) co_return Result<VaultVerifyReport>::failure(VaultException(QStringLiteral("vault_locked")));
  if (!paths_) co_return Result<VaultVerifyReport>::failure(VaultException(QStringLiteral("internal_error")));
  auto expected = co_await expectedIndexGeneration();
  if (expected.isFailure()) co_return Result<VaultVerifyReport>::failure(expected.exceptionOrNull());
  auto items = co_await sealedItems(db_);
  if (items.isFailure()) co_return Result<VaultVerifyReport>::failure(items.exceptionOrNull());
  QStringList ids;
  for (const auto& item : items.dataOrThrow()) ids.append(item.itemId);
  co_return co_await verifyVaultInWorker(*paths_, std::move(masterKey), expected.dataOrThrow(), full, ids);
}

// Takes the same inputs as verify, but hands over the items with their encrypted metadata, from
// which the index is rebuilt. It aims at the expected generation and does not raise it; only
// createItem does that.
QCoro::Task<Result<VaultIndexRepair>> VaultRepositoryImpl::repairIndex(MasterKey masterKey) {
  if (!masterKey || masterKey->isZero()) co_return Result<VaultIndexRepair>::failure(VaultException(QStringLiteral("vault_locked")));
  if (!paths_) co_return Result<VaultIndexRepair>::failure(VaultException(QStringLiteral("internal_error")));
  auto expected = co_await expectedIndexGeneration();
  if (expected.isFailure()) co_return Result<VaultIndexRepair>::failure(expected.exceptionOrNull());
  auto items = co_await sealedItems(db_);
  if (items.isFailure()) co_return Result<VaultIndexRepair>::failure(items.exceptionOrNull());
  co_return co_await repairVaultIndexInWorker(*paths_, std::move(masterKey), items.dataOrThrow(), expected.dataOrThrow());
}

// The database's own number, 0 before the first commit. Callers that judge the index should use
// expectedIndexGeneration, which also asks the keychain.
QCoro::Task<Result<qint64>> VaultRepositoryImpl::indexGeneration() {
  auto stored = co_await database::getSetting(db_, QString::fromLatin1(kVaultIndexGenerationSetting));
  if (stored.isFailure()) co_return Result<qint64>::failure(stored.exceptionOrNull());
  co_return Result<qint64>::success(stored.dataOrThrow().value_or(QStringLiteral("0")).toLongLong());
}

// Records a move and returns the id that advanceOperation and createItem need. The item id should
// be given, since createItem refuses an operation without a matching one. The detail matters after
// an interruption: startup reads the object ids to discard from it, and takes an operation without
// a detail as having written none.
QCoro::Task<Result<QString>> VaultRepositoryImpl::beginOperation(std::optional<QString> detailJson,
                                                                 std::optional<QString> vaultItemId) {
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  database::VaultOperationsCompanion others;
  others.commitStarted = false;
  // Set only when given; otherwise the insert leaves the column out.
  if (detailJson) others.detailJson = *detailJson;
  if (vaultItemId) others.vaultItemId = *vaultItemId;
  auto inserted = co_await database::VaultQueries(db_).insertVaultOperation(
      database::VaultOperationsCompanion::insert(id, QStringLiteral("moveToVault"),
                                                 vaultOperationPhaseName(VaultOperationPhase::prepared), others));
  if (inserted.isFailure()) co_return Result<QString>::failure(inserted.exceptionOrNull());
  co_return Result<QString>::success(id);
}

// Changes the phase and passes no value for commitStarted. createItem sets that flag itself,
// inside its transaction.
QCoro::Task<Result<void>> VaultRepositoryImpl::advanceOperation(QString operationId, VaultOperationPhase phase) {
  co_return co_await database::VaultQueries(db_).updateVaultOperationPhase(operationId, vaultOperationPhaseName(phase));
}

QCoro::Task<Result<void>> VaultRepositoryImpl::updateItemStatus(QString itemId, VaultItemStatus status) {
  co_return co_await database::VaultQueries(db_).updateVaultItemStatus(itemId, vaultItemStatusName(status));
}

// Startup calls this twice: once to settle the operations, and again to see which of them still
// own a reservation.
QCoro::Task<Result<std::vector<database::VaultOperation>>> VaultRepositoryImpl::pendingOperationRows() {
  co_return co_await database::VaultQueries(db_).getPendingVaultOperations();
}

}  // namespace app::vault
