/*
 * Compares and hashes the exceptions by type and by the code or wait they carry.
 */
#include "features/vault/domain/vault_key_errors.h"

#include <QtCore/QHash>

namespace app::vault {

bool VaultCodedException::equals(const core::Exception& other) const {
  // The name test must come first, since it is what justifies the unchecked cast. It relies on
  // type names being distinct among exception classes.
  return other.typeName() == typeName() && static_cast<const VaultCodedException&>(other).code_ == code_;
}

std::size_t VaultCodedException::hash() const { return qHash(typeName()) ^ qHash(code_); }

VaultThrottledException::VaultThrottledException(int retryAfterSeconds) : retryAfterSeconds_(retryAfterSeconds) {
  setWhat(toString());
}

QString VaultThrottledException::toString() const {
  return QStringLiteral("VaultThrottledException(%1s)").arg(retryAfterSeconds_);
}

bool VaultThrottledException::equals(const core::Exception& other) const {
  const auto* throttled = dynamic_cast<const VaultThrottledException*>(&other);
  return throttled && throttled->retryAfterSeconds_ == retryAfterSeconds_;
}

std::size_t VaultThrottledException::hash() const { return qHash(retryAfterSeconds_); }

}  // namespace app::vault
