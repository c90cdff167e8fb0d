#pragma once

#include "core/credentials/secure_storage.h"

#include <QtCore/QHash>

namespace app::core {

// Secrets held in memory only, for tests and for containers without a keychain. It can be told
// to fail every call, as a keychain does when no Secret Service is reachable.
class InMemorySecureStorage final : public SecureStorage {
 public:
  QCoro::Task<Result<std::optional<QString>>> read(QString key) override;
  QCoro::Task<Result<void>> write(QString key, QString value) override;
  QCoro::Task<Result<void>> remove(QString key) override;

  void setFailing(bool failing) { failing_ = failing; }
  const QHash<QString, QString>& entries() const { return entries_; }

 private:
  QHash<QString, QString> entries_;
  bool failing_ = false;
};

}  // namespace app::core
