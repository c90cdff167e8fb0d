#pragma once

// The vault's rows: items, their objects and the journal of moves. createItem is the commit point
// of a move: one transaction under the capacity write lock that checks the move still owns its
// reservation and operation, records the item and its objects, strips the download row and
// drops the reservation.

#include "core/errors/result.h"
#include "features/vault/data/vault_index.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_item_models.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::core {
class SecureStorage;
}

namespace app::database {
class GeneratedAppDatabase;
struct VaultOperation;
}

namespace app::vault {

struct VaultIndexRepair;
struct VaultVerifyReport;

class VaultRepositoryImpl final {
 public:
  static constexpr char kIndexGenerationItem[] = "tarnu_vault_index_generation";

  // With `paths`, every commit raises the index generation in its transaction and rewrites the
  // authenticated index right after it. With a `keychain`, the keychain keeps a copy of the
  // generation too, so a database copied back together with the index still shows.
  explicit VaultRepositoryImpl(database::GeneratedAppDatabase& db, std::optional<VaultPathResolver> paths = std::nullopt,
                               std::shared_ptr<core::SecureStorage> keychain = nullptr);
  Q_DISABLE_COPY_MOVE(VaultRepositoryImpl)

  // Fails with VaultException "vault_commit_ownership_mismatch" or
  // "vault_commit_reservation_missing"; after any failure nothing of it remains. `indexObjects`,
  // when it names every object of the manifest, is what the index lists for the item (hashed
  // while the objects were written); otherwise the object files are hashed again for it.
  QCoro::Task<core::Result<void>> createItem(VaultItemEntity item, MasterKey masterKey, VaultMetadata metadata,
                                             QString operationId, QString reservationId,
                                             std::vector<VaultIndexObject> indexObjects = {});
  // A new "moveToVault" operation in phase "prepared"; answers its id.
  QCoro::Task<core::Result<QString>> beginOperation(std::optional<QString> detailJson, std::optional<QString> vaultItemId);
  QCoro::Task<core::Result<void>> advanceOperation(QString operationId, VaultOperationPhase phase);
  QCoro::Task<core::Result<void>> updateItemStatus(QString itemId, VaultItemStatus status);
  QCoro::Task<core::Result<std::vector<database::VaultOperation>>> pendingOperationRows();
  // The generation the database holds for the index; 0 before the first commit.
  QCoro::Task<core::Result<qint64>> indexGeneration();
  // The higher of the database's and the keychain's (when it answers) generation.
  QCoro::Task<core::Result<qint64>> expectedIndexGeneration();
  // The items the database holds checked against the index (see verifyVault).
  QCoro::Task<core::Result<VaultVerifyReport>> verify(MasterKey masterKey, bool full);
  // Lists every item the index lacks whose objects verify (see repairVaultIndex).
  QCoro::Task<core::Result<VaultIndexRepair>> repairIndex(MasterKey masterKey);

 private:
  database::GeneratedAppDatabase& db_;
  std::optional<VaultPathResolver> paths_;
  std::shared_ptr<core::SecureStorage> keychain_;
};

}  // namespace app::vault
