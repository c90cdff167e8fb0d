#pragma once

// The settings store as the settings notifier sees it: the whole record at once, one setting per
// write (an entry of the settings table and its value), and a reset.

#include "core/errors/result.h"
#include "features/settings/public/domain/settings_state.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace app::settings {

struct SettingKey;
template <typename T>
struct SettingValue;

class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;

  // The stored settings as one consistent snapshot; nothing when no setting is stored. A failure
  // means the store could not be read, which callers must not mistake for a fresh install.
  virtual QCoro::Task<core::Result<std::optional<SettingsState>>> loadSettings() = 0;

  // Writes one setting of the settings table: true when the store persisted it, false when it
  // refused the write.
  virtual QCoro::Task<bool> save(const SettingValue<bool>& setting, bool value) = 0;
  virtual QCoro::Task<bool> save(const SettingValue<qint64>& setting, qint64 value) = 0;
  virtual QCoro::Task<bool> save(const SettingValue<QString>& setting, QString value) = 0;
  virtual QCoro::Task<bool> save(const SettingValue<QStringList>& setting, QStringList value) = 0;
  // A settings enumeration is stored by its name.
  template <SettingsEnum E>
  QCoro::Task<bool> save(const SettingValue<E>& setting, E value) {
    return saveName(setting, name(value));
  }

  // The settings written with rules of their own: the quality target as its JSON, the proxies with
  // their passwords in the keychain, and a country that an empty value removes.
  virtual QCoro::Task<bool> saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) = 0;
  virtual QCoro::Task<bool> saveProxyUrl(std::optional<QString> value) = 0;
  virtual QCoro::Task<bool> saveProxyList(QStringList value) = 0;
  virtual QCoro::Task<bool> saveGeoBypassCountry(std::optional<QString> value) = 0;

  // Removes every stored setting; true when every removal persisted.
  virtual QCoro::Task<bool> clearSettings() = 0;

 protected:
  // Writes the name of a settings enumeration's value.
  virtual QCoro::Task<bool> saveName(const SettingKey& setting, QString name) = 0;
};

}  // namespace app::settings
