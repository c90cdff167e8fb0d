#pragma once

// Errors of vault-bound work carry nothing but a short code: no path, title or raw tool text may
// leave a vault-mode run, so every error such a run logs or stores goes through scrubVaultError.

#include "core/errors/exception.h"

#include <QtCore/QString>

namespace app::vault {

class VaultException final : public core::Exception {
 public:
  explicit VaultException(QString code);

  const QString& code() const { return code_; }

  QString typeName() const override { return QStringLiteral("VaultException"); }
  // "VaultException(<code>)"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
};

// A step of the vault reset that could not be done; its code says which.
class VaultResetException final : public core::Exception {
 public:
  explicit VaultResetException(QString code);

  const QString& code() const { return code_; }

  QString typeName() const override { return QStringLiteral("VaultResetException"); }
  // "VaultResetException(<code>)"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
};

// The code of any error, first match wins: a vault or reset error's own code; "not_found" for a missing
// path; "io_error_<errno>" (or "io_error") for other file-system errors; "internal_error" for
// argument, state and format errors; "unknown_error" for anything else. Never fails.
VaultException scrubVaultError(const core::Exception& error);
VaultException scrubVaultError(const core::ExceptionPtr& error);
// The error being handled in a catch block.
VaultException scrubCurrentVaultError();

}  // namespace app::vault
