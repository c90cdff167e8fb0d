/*
 * Reduces exceptions of several families to a VaultException that holds a short code. The pointer
 * overload and scrubCurrentVaultError both end in the reference overload, which tests the concrete
 * type step by step and copies over a code or an errno but no message text. Both exception classes
 * here set their what() text while being constructed, from the code they were given.
 */
#include "features/vault/public/domain/vault_error.h"

#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QHash>

#include <cerrno>

namespace app::vault {

VaultException::VaultException(QString code) : code_(std::move(code)) { setWhat(toString()); }

QString VaultException::toString() const { return QStringLiteral("VaultException(") + code_ + QLatin1Char(')'); }

bool VaultException::equals(const core::Exception& other) const {
  // The cast keeps the two classes apart: a VaultResetException with the same code is not equal to
  // this one, even though both hash to the same value.
  const auto* vault = dynamic_cast<const VaultException*>(&other);
  return vault && vault->code_ == code_;
}

std::size_t VaultException::hash() const { return qHash(code_); }

core::ExceptionPtr VaultException::clone() const { return std::make_shared<VaultException>(*this); }

VaultResetException::VaultResetException(QString code) : code_(std::move(code)) { setWhat(toString()); }

QString VaultResetException::toString() const { return QStringLiteral("VaultResetException(") + code_ + QLatin1Char(')'); }

bool VaultResetException::equals(const core::Exception& other) const {
  const auto* reset = dynamic_cast<const VaultResetException*>(&other);
  return reset && reset->code_ == code_;
}

std::size_t VaultResetException::hash() const { return qHash(code_); }

core::ExceptionPtr VaultResetException::clone() const { return std::make_shared<VaultResetException>(*this); }

VaultException scrubVaultError(const core::Exception& error) {
  if (const auto* vault = dynamic_cast<const VaultException*>(&error)) return *vault;
  if (const auto* reset = dynamic_cast<const VaultResetException*>(&error)) return VaultException(reset->code());
  if (const auto* files = dynamic_cast<const core::FileSystemException*>(&error)) {
    // ENOENT must be tested before the general case, or a missing file would come out as
    // "io_error_2" on Linux. An errno of 13 gives "io_error_13"; zero or a negative value carries
    // no errno and gives plain "io_error".
    if (files->errorCode() == ENOENT) return VaultException(QStringLiteral("not_found"));
    if (files->errorCode() > 0) return VaultException(QStringLiteral("io_error_%1").arg(files->errorCode()));
    return VaultException(QStringLiteral("io_error"));
  }
  if (dynamic_cast<const database::ArgumentError*>(&error) || dynamic_cast<const database::StateError*>(&error) ||
      dynamic_cast<const database::FormatException*>(&error)) {
    return VaultException(QStringLiteral("internal_error"));
  }
  return VaultException(QStringLiteral("unknown_error"));
}

VaultException scrubVaultError(const core::ExceptionPtr& error) {
  if (!error) return VaultException(QStringLiteral("unknown_error"));
  return scrubVaultError(*error);
}

VaultException scrubCurrentVaultError() {
  // An exception thrown while the current one is being converted or scrubbed is caught here too,
  // so the caller still gets a code.
  try {
    return scrubVaultError(core::exceptionFromCurrent());
  } catch (...) {
    return VaultException(QStringLiteral("unknown_error"));
  }
}

}  // namespace app::vault
