#pragma once

// Once at every start, before the vault can be opened: brings interrupted moves, restores and
// reservations back to a consistent state. Uncommitted work is undone, committed work stays and
// is flagged where its cleanup may not have run, and reservations no work owns any more are
// released. One row that cannot be settled is logged with its code and left for the next start;
// it never keeps the others, or the vault, waiting.

#include "core/errors/result.h"
#include "features/vault/data/vault_path_resolver.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::database {
class GeneratedAppDatabase;
struct VaultOperation;
struct VaultCapacityReservation;
}  // namespace app::database

namespace app::vault {

class VaultCapacityRepository;
class VaultRepositoryImpl;

// The rows left for attention, each as "<what> <id>: <code>".
struct VaultReconciliationReport {
  QStringList leftForAttention;
  bool operator==(const VaultReconciliationReport&) const = default;
};

class VaultReconciliationService final {
 public:
  VaultReconciliationService(database::GeneratedAppDatabase& db, VaultRepositoryImpl& repository, VaultCapacityRepository& capacity,
                             VaultPathResolver paths, QString ownedTempRoot);

  // Fails on database errors and when the tmp folder cannot be listed.
  QCoro::Task<core::Result<VaultReconciliationReport>> runStartupReconciliation();
  // The rows the last run that finished left for attention; none before a run.
  QStringList lastLeftForAttention() const { return lastLeftForAttention_; }

  // The object ids a move's detail lists; none for a detail that is not JSON, not an object, or
  // whose "objects" is not a list. Elements that are not valid ids set `malformed`.
  static std::optional<QStringList> objectIdsOfDetail(const QString& detail, bool& malformed);

 private:
  QCoro::Task<core::Result<void>> adoptLegacyDownloads(VaultReconciliationReport& report);
  QCoro::Task<core::Result<void>> settleOperations(VaultReconciliationReport& report);
  QCoro::Task<core::Result<void>> settleReservations(VaultReconciliationReport& report);
  bool discardOperationObjects(const database::VaultOperation& operation) const;
  QCoro::Task<core::Result<void>> releasePreCommitReservation(std::optional<QString> vaultItemId);

  database::GeneratedAppDatabase& db_;
  VaultRepositoryImpl& repository_;
  VaultCapacityRepository& capacity_;
  VaultPathResolver paths_;
  QString ownedTempRoot_;
  QStringList lastLeftForAttention_;
};

}  // namespace app::vault
