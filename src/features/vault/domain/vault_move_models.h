#pragma once

// What a move into the vault decides before it starts and what it answers.

#include "features/vault/domain/vault_item_models.h"

#include <QtCore/QString>

#include <variant>
#include <vector>

namespace app::vault {

enum class VaultBlockerReason { primaryFileMissing, galleryMultiOutput, conversionHistory, unrecognizedCompanion, daemonOwned };
QString vaultBlockerReasonName(VaultBlockerReason reason);

struct VaultCandidateFile {
  QString path;
  VaultObjectRole role = VaultObjectRole::primary;
  bool operator==(const VaultCandidateFile&) const = default;
};

struct VaultBlocker {
  VaultBlockerReason reason = VaultBlockerReason::primaryFileMissing;
  bool operator==(const VaultBlocker&) const = default;
};

struct VaultResolution {
  std::vector<VaultCandidateFile> files;  // primary first
  std::vector<VaultBlocker> blockers;
  bool operator==(const VaultResolution&) const = default;
};

struct VaultMoveSuccess {
  bool operator==(const VaultMoveSuccess&) const = default;
};
struct VaultMoveBlocked {
  std::vector<VaultBlocker> blockers;
  bool operator==(const VaultMoveBlocked&) const = default;
};
struct VaultMoveFailed {
  QString code;
  bool operator==(const VaultMoveFailed&) const = default;
};
using VaultMoveOutcome = std::variant<VaultMoveSuccess, VaultMoveBlocked, VaultMoveFailed>;

// Empty for a success, "blocked" for a blocked move, the failure's code otherwise.
QString vaultMoveOutcomeCode(const VaultMoveOutcome& outcome);

}  // namespace app::vault
