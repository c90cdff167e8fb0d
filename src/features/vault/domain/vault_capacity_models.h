#pragma once

// The admission records of work on its way into the vault: a reservation per item to come, and
// the three answers an admission can give.

#include <QtCore/QString>

#include <optional>
#include <variant>
#include <vector>

namespace app::vault {

enum class VaultReservationKind { existingMove, directDownload };
enum class VaultReservationPhase { reserved, committing, policyBlocked, cleanupRequired, released };

QString vaultReservationKindName(VaultReservationKind kind);
QString vaultReservationPhaseName(VaultReservationPhase phase);
// Nothing for a text that names no value.
std::optional<VaultReservationKind> vaultReservationKindFromName(const QString& name);
std::optional<VaultReservationPhase> vaultReservationPhaseFromName(const QString& name);

// A copy of one reservation row.
struct VaultCapacityToken {
  QString reservationId;
  QString vaultItemId;
  std::optional<qint64> downloadId;
  VaultReservationKind kind = VaultReservationKind::directDownload;
  VaultReservationPhase phase = VaultReservationPhase::reserved;
  bool operator==(const VaultCapacityToken&) const = default;
};

struct VaultCapacityReservationRequest {
  QString commandId;
  std::optional<QString> leaseId;
};

struct VaultExistingMoveReservationRequest {
  QString commandId;
  qint64 downloadId = 0;
};

struct VaultCapacityGranted {
  std::vector<VaultCapacityToken> tokens;
  bool operator==(const VaultCapacityGranted&) const = default;
};
struct VaultCapacityOwnershipConflict {
  QString code;
  bool operator==(const VaultCapacityOwnershipConflict&) const = default;
};
struct VaultCapacityStorageUnavailable {
  static constexpr QLatin1String kCode{"vault_capacity_storage_unavailable"};
  QString code = kCode;
  bool operator==(const VaultCapacityStorageUnavailable&) const = default;
};
using VaultCapacityResult = std::variant<VaultCapacityGranted, VaultCapacityOwnershipConflict, VaultCapacityStorageUnavailable>;

// The refusal code of a result, empty when granted.
QString vaultCapacityRefusalCode(const VaultCapacityResult& result);

}  // namespace app::vault
