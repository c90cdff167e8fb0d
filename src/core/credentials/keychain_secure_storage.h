#pragma once

#include "core/credentials/secure_storage.h"

#include <chrono>

namespace app::core {

// Secrets in the desktop keychain through the Secret Service (QtKeychain). Items are filed under
// one service name, the brand's bundle identifier by default. There is never a plain-text
// fallback: when no keychain answers, every call fails.
class KeychainSecureStorage final : public SecureStorage {
 public:
  explicit KeychainSecureStorage(QString serviceName = defaultServiceName(),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The running brand's bundle identifier ("com.tarnu.app").
  static QString defaultServiceName();

  const QString& serviceName() const { return serviceName_; }

  QCoro::Task<Result<std::optional<QString>>> read(QString key) override;
  QCoro::Task<Result<void>> write(QString key, QString value) override;
  QCoro::Task<Result<void>> remove(QString key) override;

 private:
  QString serviceName_;
  // A keychain that waits for an unlock prompt nobody answers must not hold a caller forever.
  std::chrono::milliseconds timeout_;
};

}  // namespace app::core
