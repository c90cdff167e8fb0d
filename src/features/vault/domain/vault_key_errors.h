/*
 * Coded exceptions share a base that stores the code and builds the text, while each final class
 * adds its type name and clone. The throttled exception stands apart because it carries a number
 * instead of a code.
 */
#pragma once

// What setup and unlock answer besides success: a short code, or the wait after wrong secrets.

#include "core/errors/exception.h"

#include <QtCore/QString>

namespace app::vault {

// A derived class must call finish() in its own constructor, as the two below do, or what() is not
// set from the code.
class VaultCodedException : public core::Exception {
 public:
  const QString& code() const { return code_; }
  // "<TypeName>(<code>)"
  QString toString() const override { return typeName() + QLatin1Char('(') + code_ + QLatin1Char(')'); }
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;

 protected:
  explicit VaultCodedException(QString code) : code_(std::move(code)) {}
  // Not called from the base constructor, because a virtual call made there does not reach the
  // derived typeName() that toString() needs.
  void finish() { setWhat(toString()); }

 private:
  QString code_;
};

// "already_configured", "secret_too_short", "secure_storage_unavailable", "not_unlocked".
class VaultSetupException final : public VaultCodedException {
 public:
  explicit VaultSetupException(QString code) : VaultCodedException(std::move(code)) { finish(); }
  QString typeName() const override { return QStringLiteral("VaultSetupException"); }
  core::ExceptionPtr clone() const override { return std::make_shared<VaultSetupException>(*this); }
};

// "wrong_secret", "device_secret_missing".
class VaultAuthException final : public VaultCodedException {
 public:
  explicit VaultAuthException(QString code) : VaultCodedException(std::move(code)) { finish(); }
  QString typeName() const override { return QStringLiteral("VaultAuthException"); }
  core::ExceptionPtr clone() const override { return std::make_shared<VaultAuthException>(*this); }
};

// Two of these are equal when their waits match; a wait of 30 reads
// "VaultThrottledException(30s)".
class VaultThrottledException final : public core::Exception {
 public:
  explicit VaultThrottledException(int retryAfterSeconds);
  int retryAfterSeconds() const { return retryAfterSeconds_; }
  QString typeName() const override { return QStringLiteral("VaultThrottledException"); }
  // "VaultThrottledException(<seconds>s)"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override { return std::make_shared<VaultThrottledException>(*this); }

 private:
  int retryAfterSeconds_;
};

}  // namespace app::vault
