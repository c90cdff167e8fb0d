#pragma once

// The proxy settings (one address, and a list of one address a line). Passwords never reach the
// preference file: an address is stored without its password, and the password goes to the
// keychain. An address that an older version stored with its password is moved over once, when
// the proxies are loaded.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::core {
class SecureStorage;
}  // namespace app::core

namespace app::settings {

class RefusalSafePreferences;

class ProxySettingsStore final : public std::enable_shared_from_this<ProxySettingsStore> {
 public:
  // The stored addresses that carry a user name, taken before the proxy keys are removed so that
  // their passwords can follow.
  struct PasswordHolders {
    QStringList url;
    QStringList list;
  };

  ProxySettingsStore(std::shared_ptr<RefusalSafePreferences> preferences,
                     std::shared_ptr<core::SecureStorage> secrets);
  Q_DISABLE_COPY_MOVE(ProxySettingsStore)

  // The stored addresses, without the passwords that the keychain holds (see loadProxyUrl).
  std::optional<QString> getProxyUrl() const;
  QStringList getProxyList() const;

  // The proxy addresses with their passwords from the keychain; a password still stored in the
  // preference file is moved to the keychain first. A keychain that cannot be asked leaves the
  // addresses without passwords (logged).
  QCoro::Task<std::optional<QString>> loadProxyUrl();
  QCoro::Task<QStringList> loadProxyList();

  // Nothing or blank removes the key; an address the normaliser rejects is refused (false).
  QCoro::Task<bool> saveProxyUrl(std::optional<QString> value);
  // Blank entries are skipped; one rejected entry refuses the whole list.
  QCoro::Task<bool> saveProxyList(QStringList value);

  PasswordHolders passwordHolders() const;
  // Drops the passwords of the holders whose key is gone from the store.
  QCoro::Task<void> forgetPasswordsOfRemovedKeys(PasswordHolders holders);

 private:
  QCoro::Task<bool> storeProxyEntries(QString key, QStringList entries, bool asList);
  QCoro::Task<QStringList> loadProxyEntries(QString key, QStringList entries, bool asList);
  QCoro::Task<void> forgetProxyPasswords(QString key, QStringList addresses);
  // Puts keychain items back to what they held before (nothing removes the item).
  QCoro::Task<void> restoreProxyPasswords(std::vector<std::pair<QString, std::optional<QString>>> previous);
  // The stored addresses of a proxy key without passwords, and with a user name.
  QStringList storedProxyUsers(bool asList) const;

  std::shared_ptr<RefusalSafePreferences> preferences_;
  std::shared_ptr<core::SecureStorage> secrets_;
};

}  // namespace app::settings
