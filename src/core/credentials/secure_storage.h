#pragma once

// Small secret texts (API keys, proxy passwords) kept outside every file the application writes
// itself. The desktop implementation is the Secret Service keychain; tests use the in-memory one.

#include "core/errors/result.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <optional>

namespace app::core {

class SecureStorage {
 public:
  virtual ~SecureStorage() = default;

  // The secret stored under the key; nothing when there is none. A failure means the keychain
  // could not be asked (no Secret Service, locked, refused).
  virtual QCoro::Task<Result<std::optional<QString>>> read(QString key) = 0;
  virtual QCoro::Task<Result<void>> write(QString key, QString value) = 0;
  // Removing a key that holds nothing succeeds.
  virtual QCoro::Task<Result<void>> remove(QString key) = 0;
};

}  // namespace app::core
