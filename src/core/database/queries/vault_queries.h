#pragma once

// The private vault's bookkeeping: items, their encrypted objects, the operation journal, the
// capacity reservations of downloads on their way in, and the two writes on download rows made on
// the vault's behalf (the privacy strip of a vaulted download, the reset). Nothing here encrypts:
// the metadata blob is stored as handed over.
//
// Unless noted, an operation runs in the scope it is given, so the vault can combine several into
// one atomic step. Capacity decisions (the bound insert, the reset) take the capacity write lock
// first, inside their own (nested) transaction.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/errors/result.h"
#include "database/generated_app_database.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace app::database {

// Reads the local clock; replaced in tests.
using QueryClock = std::function<QDateTime()>;

class VaultQueries final {
public:
  // The refusal of insertDownloadAndBindVaultReservation.
  static constexpr QLatin1String kBindRejected{"vault_reservation_bind_rejected"};

  explicit VaultQueries(GeneratedAppDatabase& db, QueryClock clock = {});

  // ---- items and objects ----
  QCoro::Task<core::Result<void>> insertVaultItem(VaultItemsCompanion item, QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<VaultItem>>> getVaultItemById(QString id, QueryScope scope = {});
  QCoro::Task<core::Result<void>> updateVaultItemStatus(QString id, QString status, QueryScope scope = {});
  // Every item, the most recently vaulted first.
  QCoro::Task<core::Result<std::vector<VaultItem>>> getVaultItems(QueryScope scope = {});
  QCoro::Task<core::Result<void>> updateVaultItemLastOpenedAt(QString id, QDateTime at, QueryScope scope = {});
  // Items that occupy capacity: every status but "restored" and "deleted".
  QCoro::Task<core::Result<qint64>> countCapacityVaultItems(QueryScope scope = {});
  QCoro::Task<core::Result<void>> insertVaultObject(VaultObjectsCompanion object, QueryScope scope = {});

  // ---- operation journal ----
  QCoro::Task<core::Result<void>> insertVaultOperation(VaultOperationsCompanion operation, QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<VaultOperation>>> getVaultOperationById(QString id, QueryScope scope = {});
  // Sets the phase (any phase may follow any other) and, when given, the commit-started flag.
  QCoro::Task<core::Result<void>> updateVaultOperationPhase(QString id, QString phase,
                                                            std::optional<bool> commitStarted = std::nullopt,
                                                            QueryScope scope = {});
  // Operations not "committed" and not "failedBeforeCommit".
  QCoro::Task<core::Result<std::vector<VaultOperation>>> getPendingVaultOperations(QueryScope scope = {});

  // ---- capacity reservations ----
  QCoro::Task<core::Result<void>> insertVaultCapacityReservation(VaultCapacityReservationsCompanion reservation,
                                                                 QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<VaultCapacityReservation>>> getVaultCapacityReservationById(
      QString id, QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<VaultCapacityReservation>>> getVaultCapacityReservationByDownloadId(
      qint64 downloadId, QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<VaultCapacityReservation>>> getVaultCapacityReservationByVaultItemId(
      QString vaultItemId, QueryScope scope = {});
  // An empty list of commands answers an empty list without a statement.
  QCoro::Task<core::Result<std::vector<VaultCapacityReservation>>> getVaultCapacityReservationsByCommands(
      QStringList commandIds, QueryScope scope = {});
  QCoro::Task<core::Result<std::vector<VaultCapacityReservation>>> getVaultCapacityReservations(
      QueryScope scope = {});
  // Reservations in every phase but "released".
  QCoro::Task<core::Result<qint64>> countActiveVaultCapacityReservations(QueryScope scope = {});
  // Rows changed (0 or 1); with `expectedPhase`, only while the stored phase equals it.
  QCoro::Task<core::Result<qint64>> updateVaultCapacityReservationPhase(
      QString id, QString phase, std::optional<QString> expectedPhase = std::nullopt, QueryScope scope = {});
  // Rows changed (0 or 1); only an unbound reservation in phase "reserved" is bound.
  QCoro::Task<core::Result<qint64>> bindVaultCapacityReservation(QString id, qint64 downloadId,
                                                                 QueryScope scope = {});
  QCoro::Task<core::Result<qint64>> deleteVaultCapacityReservation(QString id, QueryScope scope = {});

  // ---- download rows ----
  // In one transaction under the capacity lock: inserts the download with its media identity and
  // binds the reservation to it. Refused with StateError "vault_reservation_bind_rejected" (and
  // nothing left behind) unless the reservation is an unbound "directDownload" in "reserved".
  QCoro::Task<core::Result<qint64>> insertDownloadAndBindVaultReservation(DownloadsCompanion download,
                                                                          QString reservationId,
                                                                          QueryScope scope = {});
  // Strips the vaulted download to a placeholder and removes its media identity, tags, playlist
  // entries and intent journal rows. Meant for the vault's commit transaction.
  QCoro::Task<core::Result<void>> stripDownloadRowForVault(qint64 downloadId, QString vaultItemId,
                                                           QueryScope scope = {});
  // Every download row, unfiltered.
  QCoro::Task<core::Result<std::vector<Download>>> getDownloadsForVaultReset(QueryScope scope = {});
  // In one transaction under the capacity lock: empties the vault's bookkeeping (the lock row
  // stays) and deletes the given downloads with their intent journal rows.
  QCoro::Task<core::Result<void>> resetVaultState(QSet<qint64> downloadIds, QueryScope scope = {});

private:
  QDateTime now() const;

  GeneratedAppDatabase& db_;
  QueryClock clock_;
};

}  // namespace app::database
