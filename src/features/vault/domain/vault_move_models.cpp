/*
 * Maps blocker reasons and move outcomes to short strings.
 */
#include "features/vault/domain/vault_move_models.h"

namespace app::vault {

QString vaultBlockerReasonName(VaultBlockerReason reason) {
  switch (reason) {
    case VaultBlockerReason::primaryFileMissing: return QStringLiteral("primaryFileMissing");
    case VaultBlockerReason::galleryMultiOutput: return QStringLiteral("galleryMultiOutput");
    case VaultBlockerReason::conversionHistory: return QStringLiteral("conversionHistory");
    case VaultBlockerReason::unrecognizedCompanion: return QStringLiteral("unrecognizedCompanion");
    case VaultBlockerReason::daemonOwned: return QStringLiteral("daemonOwned");
  }
  // Reached just for a value outside the enum, since the switch covers each enumerator.
  return QStringLiteral("primaryFileMissing");
}

QString vaultMoveOutcomeCode(const VaultMoveOutcome& outcome) {
  if (std::holds_alternative<VaultMoveSuccess>(outcome)) return {};
  if (std::holds_alternative<VaultMoveBlocked>(outcome)) return QStringLiteral("blocked");
  // Failure is the one alternative left here. If the variant gains a fourth type, std::get throws
  // std::bad_variant_access for it until a branch is added above.
  return std::get<VaultMoveFailed>(outcome).code;
}

}  // namespace app::vault
