#include "features/settings/data/proxy_settings_store.h"

#include "core/credentials/secure_storage.h"
#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"
#include "features/settings/public/data/proxy_credentials.h"
#include "features/settings/data/refusal_safe_preferences.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/stored_setting_reads.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::settings {

namespace {

using core::appLogger;

QString proxyKey(const char* key) { return QString::fromLatin1(key); }

preferences::PreferenceJson proxyText(const QString& value) { return preferences::PreferenceJson(value.toStdString()); }

}  // namespace

ProxySettingsStore::ProxySettingsStore(std::shared_ptr<RefusalSafePreferences> preferences,
                                       std::shared_ptr<core::SecureStorage> secrets)
    : preferences_(std::move(preferences)), secrets_(std::move(secrets)) {}

std::optional<QString> ProxySettingsStore::getProxyUrl() const {
  const auto stored = readStoredSetting<QString>(*preferences_, keys::proxyUrl);
  if (!stored) return std::nullopt;
  return core::normalizeProxyUrl(*stored);
}

QStringList ProxySettingsStore::getProxyList() const {
  QStringList entries;
  const QString stored = readStoredSetting<QString>(*preferences_, keys::proxyList).value_or(QString());
  for (const QString& piece : stored.split(QLatin1Char('\n'))) {
    if (const auto normalized = core::normalizeProxyUrl(piece)) entries.append(*normalized);
  }
  return entries;
}

QStringList ProxySettingsStore::storedProxyUsers(bool asList) const {
  QStringList stored;
  if (asList) {
    stored = getProxyList();
  } else if (const auto url = getProxyUrl()) {
    stored.append(*url);
  }
  QStringList users;
  for (const QString& entry : stored) {
    const QString address = splitProxyPassword(entry).address;
    if (proxyHasUser(address) && !users.contains(address)) users.append(address);
  }
  return users;
}

ProxySettingsStore::PasswordHolders ProxySettingsStore::passwordHolders() const {
  return {storedProxyUsers(false), storedProxyUsers(true)};
}

QCoro::Task<void> ProxySettingsStore::forgetPasswordsOfRemovedKeys(PasswordHolders holders) {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();
  if (!preferences_->containsKey(proxyKey(keys::proxyUrl))) {
    QCoro::Task<void> forgetting = forgetProxyPasswords(proxyKey(keys::proxyUrl), holders.url);
    co_await forgetting;
  }
  if (!preferences_->containsKey(proxyKey(keys::proxyList))) {
    QCoro::Task<void> forgetting = forgetProxyPasswords(proxyKey(keys::proxyList), holders.list);
    co_await forgetting;
  }
}

QCoro::Task<bool> ProxySettingsStore::saveProxyUrl(std::optional<QString> value) {
  if (!value || value->trimmed().isEmpty()) return storeProxyEntries(proxyKey(keys::proxyUrl), {}, false);
  const auto normalized = core::normalizeProxyUrl(*value);
  if (!normalized) return []() -> QCoro::Task<bool> { co_return false; }();
  return storeProxyEntries(proxyKey(keys::proxyUrl), {*normalized}, false);
}

QCoro::Task<bool> ProxySettingsStore::saveProxyList(QStringList value) {
  QStringList entries;
  for (const QString& entry : value) {
    if (entry.trimmed().isEmpty()) continue;
    const auto normalized = core::normalizeProxyUrl(entry);
    if (!normalized) return []() -> QCoro::Task<bool> { co_return false; }();
    entries.append(*normalized);
  }
  return storeProxyEntries(proxyKey(keys::proxyList), entries, true);
}

QCoro::Task<bool> ProxySettingsStore::storeProxyEntries(QString key, QStringList entries, bool asList) {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();
  const QStringList before = storedProxyUsers(asList);

  QStringList addresses;
  std::vector<std::pair<QString, QString>> passwords;
  for (const QString& entry : entries) {
    const ProxyCredentialSplit split = splitProxyPassword(entry);
    addresses.append(split.address);
    if (split.password) passwords.emplace_back(proxyPasswordKey(key, split.address), *split.password);
  }

  // Passwords first: when the keychain refuses, the preference file is left as it was.
  std::vector<std::pair<QString, std::optional<QString>>> replaced;
  // Plain element access: names bound by structured bindings must not live across a suspension.
  for (const std::pair<QString, QString>& item : passwords) {
    const QString secretKey = item.first;
    const QString password = item.second;
    QCoro::Task<core::Result<std::optional<QString>>> reading = secrets_->read(secretKey);
    const core::Result<std::optional<QString>> previous = co_await reading;
    core::ExceptionPtr failure = previous.exceptionOrNull();
    if (!failure) {
      QCoro::Task<core::Result<void>> writing = secrets_->write(secretKey, password);
      const core::Result<void> written = co_await writing;
      failure = written.exceptionOrNull();
    }
    if (failure) {
      appLogger.warning(QStringLiteral("[Settings] The proxy password could not be kept in the keychain"), failure);
      QCoro::Task<void> restoring = restoreProxyPasswords(replaced);
      co_await restoring;
      co_return false;
    }
    replaced.emplace_back(secretKey, previous.dataOrThrow());
  }

  const QString stored = asList ? addresses.join(QLatin1Char('\n')) : addresses.value(0);
  QCoro::Task<bool> writing = stored.isEmpty() ? preferences_->remove(key) : preferences_->write(key, proxyText(stored));
  const bool persisted = co_await writing;
  if (!persisted) {
    QCoro::Task<void> restoring = restoreProxyPasswords(replaced);
    co_await restoring;
    co_return false;
  }

  // Passwords of addresses that are gone, or that lost their password, are dropped.
  QStringList stale;
  for (const QString& address : before) {
    const QString secretKey = proxyPasswordKey(key, address);
    const bool kept = std::any_of(passwords.begin(), passwords.end(),
                                  [&secretKey](const auto& password) { return password.first == secretKey; });
    if (!kept) stale.append(address);
  }
  QCoro::Task<void> forgetting = forgetProxyPasswords(key, stale);
  co_await forgetting;
  co_return true;
}

QCoro::Task<void> ProxySettingsStore::restoreProxyPasswords(
    std::vector<std::pair<QString, std::optional<QString>>> previous) {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();
  for (const std::pair<QString, std::optional<QString>>& item : previous) {
    QCoro::Task<core::Result<void>> restoring =
        item.second ? secrets_->write(item.first, *item.second) : secrets_->remove(item.first);
    const core::Result<void> restored = co_await restoring;
    (void)restored;
  }
}

QCoro::Task<void> ProxySettingsStore::forgetProxyPasswords(QString key, QStringList addresses) {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();
  for (const QString& address : addresses) {
    QCoro::Task<core::Result<void>> removing = secrets_->remove(proxyPasswordKey(key, address));
    const core::Result<void> removed = co_await removing;
    if (removed.isFailure()) {
      appLogger.warning(QStringLiteral("[Settings] A stale proxy password could not be removed from the keychain"),
                        removed.exceptionOrNull());
    }
  }
}

QCoro::Task<std::optional<QString>> ProxySettingsStore::loadProxyUrl() {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();
  const std::optional<QString> stored = getProxyUrl();
  if (!stored) co_return std::nullopt;
  QCoro::Task<QStringList> loading = loadProxyEntries(proxyKey(keys::proxyUrl), {*stored}, false);
  const QStringList loaded = co_await loading;
  co_return loaded.value(0);
}

QCoro::Task<QStringList> ProxySettingsStore::loadProxyList() {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();
  const QStringList stored = getProxyList();
  if (stored.isEmpty()) co_return stored;
  QCoro::Task<QStringList> loading = loadProxyEntries(proxyKey(keys::proxyList), stored, true);
  const QStringList loaded = co_await loading;
  co_return loaded;
}

QCoro::Task<QStringList> ProxySettingsStore::loadProxyEntries(QString key, QStringList entries, bool asList) {
  const std::shared_ptr<ProxySettingsStore> self = shared_from_this();

  const bool inlinePasswords = std::any_of(entries.begin(), entries.end(), [](const QString& entry) {
    return splitProxyPassword(entry).password.has_value();
  });
  if (inlinePasswords) {
    // Written by an older version: move the passwords to the keychain, then drop them from the
    // file. Until both steps succeed, the file keeps them (retried at the next load).
    QStringList addresses;
    bool moved = true;
    for (const QString& entry : entries) {
      const ProxyCredentialSplit split = splitProxyPassword(entry);
      addresses.append(split.address);
      if (!split.password || !moved) continue;
      QCoro::Task<core::Result<void>> writing = secrets_->write(proxyPasswordKey(key, split.address), *split.password);
      const core::Result<void> written = co_await writing;
      if (written.isFailure()) {
        moved = false;
        appLogger.warning(QStringLiteral("[Settings] A stored proxy password could not be moved to the keychain"),
                          written.exceptionOrNull());
      }
    }
    if (moved) {
      const QString stored = asList ? addresses.join(QLatin1Char('\n')) : addresses.value(0);
      QCoro::Task<bool> writing = preferences_->write(key, proxyText(stored));
      const bool persisted = co_await writing;
      if (!persisted) {
        appLogger.warning(QStringLiteral("[Settings] The proxy address could not be stored without its password"));
      }
    }
    co_return entries;
  }

  QStringList full;
  bool warned = false;
  for (const QString& entry : entries) {
    if (!proxyHasUser(entry)) {
      full.append(entry);
      continue;
    }
    QCoro::Task<core::Result<std::optional<QString>>> reading = secrets_->read(proxyPasswordKey(key, entry));
    const core::Result<std::optional<QString>> password = co_await reading;
    if (password.isFailure()) {
      if (!warned) {
        appLogger.warning(QStringLiteral("[Settings] The proxy password could not be read from the keychain"),
                          password.exceptionOrNull());
      }
      warned = true;
      full.append(entry);
      continue;
    }
    const std::optional<QString> value = password.dataOrThrow();
    full.append(value ? joinProxyPassword(entry, *value) : entry);
  }
  co_return full;
}

}  // namespace app::settings
