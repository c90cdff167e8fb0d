#pragma once

// Admission records of work on its way into the vault. Every decision that reads the table before
// it writes runs in one transaction whose first statement takes the capacity write lock, so
// decisions never interleave, whichever instance makes them; the repository holds no state.

#include "core/errors/result.h"
#include "features/vault/domain/vault_capacity_models.h"

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::database {
class GeneratedAppDatabase;
struct VaultCapacityReservation;
}  // namespace app::database

namespace app::vault {

// StateError "invalid_vault_capacity_reservation" for a row whose kind or phase names no value.
core::Result<VaultCapacityToken> vaultCapacityTokenFromRow(const database::VaultCapacityReservation& row);

class VaultCapacityRepository final {
 public:
  static constexpr QLatin1String kInvalidReservation{"invalid_vault_capacity_reservation"};

  // Makes a new lower-case UUID version 4 on every call.
  using IdGenerator = std::function<QString()>;

  explicit VaultCapacityRepository(database::GeneratedAppDatabase& db, IdGenerator newId = {});

  // The admitting operations answer a refusal or a storage failure as a value, never a failure.
  QCoro::Task<VaultCapacityResult> tryReserveDirect(std::vector<VaultCapacityReservationRequest> requests);
  QCoro::Task<VaultCapacityResult> tryReserveExistingMoves(std::vector<VaultExistingMoveReservationRequest> requests);
  QCoro::Task<VaultCapacityResult> reacquireDirectDownload(qint64 downloadId);
  QCoro::Task<VaultCapacityResult> adoptLegacyDirectDownload(qint64 downloadId, bool hasRecurringSchedule, QString reservationId);

  // False for a row that is missing or does not match; database errors are passed on.
  QCoro::Task<core::Result<bool>> markCommitting(qint64 downloadId, QString reservationId, QString vaultItemId);
  QCoro::Task<core::Result<bool>> rollbackCommitting(QString reservationId);
  QCoro::Task<core::Result<bool>> markDirectReleasedAfterCleanup(qint64 downloadId, QString reservationId);
  QCoro::Task<core::Result<bool>> markDirectCleanupRequired(qint64 downloadId, QString reservationId);
  // True when the row is gone already; the caller removed the reservation's inbox folder first.
  QCoro::Task<core::Result<bool>> releaseUnboundDirectReservation(QString reservationId);
  QCoro::Task<core::Result<void>> deleteReservation(QString reservationId);

  QCoro::Task<core::Result<std::optional<VaultCapacityToken>>> tokenById(QString reservationId);
  QCoro::Task<core::Result<std::optional<VaultCapacityToken>>> tokenForDownload(qint64 downloadId);

 private:
  database::GeneratedAppDatabase& db_;
  IdGenerator newId_;
};

}  // namespace app::vault
