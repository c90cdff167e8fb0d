#include "features/vault/domain/vault_capacity_models.h"

#include <array>
#include <utility>

namespace app::vault {

namespace {

constexpr std::array<std::pair<VaultReservationKind, const char*>, 2> kReservationKindNames{{
    {VaultReservationKind::existingMove, "existingMove"},
    {VaultReservationKind::directDownload, "directDownload"},
}};
constexpr std::array<std::pair<VaultReservationPhase, const char*>, 5> kReservationPhaseNames{{
    {VaultReservationPhase::reserved, "reserved"},
    {VaultReservationPhase::committing, "committing"},
    {VaultReservationPhase::policyBlocked, "policyBlocked"},
    {VaultReservationPhase::cleanupRequired, "cleanupRequired"},
    {VaultReservationPhase::released, "released"},
}};

template <typename E, std::size_t N>
QString reservationNameOf(const std::array<std::pair<E, const char*>, N>& names, E value) {
  for (const auto& [v, name] : names) {
    if (v == value) return QString::fromLatin1(name);
  }
  return {};
}

template <typename E, std::size_t N>
std::optional<E> reservationValueOf(const std::array<std::pair<E, const char*>, N>& names, const QString& text) {
  for (const auto& [v, name] : names) {
    if (text == QLatin1String(name)) return v;
  }
  return std::nullopt;
}

}  // namespace

QString vaultReservationKindName(VaultReservationKind kind) { return reservationNameOf(kReservationKindNames, kind); }
QString vaultReservationPhaseName(VaultReservationPhase phase) { return reservationNameOf(kReservationPhaseNames, phase); }
std::optional<VaultReservationKind> vaultReservationKindFromName(const QString& name) { return reservationValueOf(kReservationKindNames, name); }
std::optional<VaultReservationPhase> vaultReservationPhaseFromName(const QString& name) { return reservationValueOf(kReservationPhaseNames, name); }

QString vaultCapacityRefusalCode(const VaultCapacityResult& result) {
  if (const auto* conflict = std::get_if<VaultCapacityOwnershipConflict>(&result)) return conflict->code;
  if (const auto* unavailable = std::get_if<VaultCapacityStorageUnavailable>(&result)) return unavailable->code;
  return {};
}

}  // namespace app::vault
