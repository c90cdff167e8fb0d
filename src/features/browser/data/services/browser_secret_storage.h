#pragma once

// Where the browser vaults keep their entries: text values by item name in the desktop keychain.
// Besides read, write and delete, the vaults list the items of their own name prefix, so that a
// lost index never keeps credentials alive, and start-up asks whether the keychain can hold any
// item at all before it says anything to it.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
class SecureStorage;
class InMemorySecureStorage;
}  // namespace app::core

namespace app::browser {

class BrowserSecretStorage {
 public:
  virtual ~BrowserSecretStorage() = default;

  // Nothing when the item is absent; a failure when the keychain could not be asked (none
  // running, locked, refused).
  virtual QCoro::Task<core::Result<std::optional<QString>>> read(QString key) = 0;
  virtual QCoro::Task<core::Result<void>> write(QString key, QString value) = 0;
  // Deleting an absent item succeeds.
  virtual QCoro::Task<core::Result<void>> remove(QString key) = 0;
  // The names of the stored items that begin with `prefix`.
  virtual QCoro::Task<core::Result<QStringList>> keysWithPrefix(QString prefix) = 0;
  // Whether an item of ours can be stored at all without the desktop asking the user anything:
  // a keychain without a collection, or with every collection locked, holds nothing readable.
  virtual QCoro::Task<bool> mayHoldItems() = 0;

  // The keychain of the running brand through the Secret Service.
  static std::shared_ptr<BrowserSecretStorage> keychain();
  // The keychain items filed under `serviceName`.
  static std::shared_ptr<BrowserSecretStorage> keychain(QString serviceName, std::chrono::milliseconds timeout);
  // Over secrets held in memory (tests, and containers without a keychain).
  static std::shared_ptr<BrowserSecretStorage> inMemory(std::shared_ptr<core::InMemorySecureStorage> secrets);
};

// "<brand word>_browser_": the start of every item name of the browser vaults.
QString browserVaultItemPrefix();

}  // namespace app::browser
