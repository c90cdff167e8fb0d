#pragma once

// The settings record in the preference store: every entry of the settings table read and written
// by its type, the settings whose reads fall back on keys of older releases, and the operations
// over all settings keys at once. A key that holds a value of the wrong type reads like a missing
// key on its own (and is logged), so one damaged key never costs the other settings.
//
// The proxies (with their passwords in the keychain) and the quality choices have stores of their
// own, reached through this one.

#include "features/settings/data/proxy_settings_store.h"
#include "features/settings/data/quality_choice_store.h"
#include "features/settings/data/refusal_safe_preferences.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::core {
class SecureStorage;
}  // namespace app::core

namespace app::settings {

struct SettingKey;
template <typename T>
struct SettingValue;

class SettingsLocalDatasource final : public std::enable_shared_from_this<SettingsLocalDatasource> {
 public:
  SettingsLocalDatasource(std::shared_ptr<RefusalSafePreferences> preferences,
                          std::shared_ptr<core::SecureStorage> secrets);
  // Over a fresh refusal-safe wrapper of the store.
  static std::shared_ptr<SettingsLocalDatasource> create(std::shared_ptr<preferences::PreferenceStore> store,
                                                         std::shared_ptr<core::SecureStorage> secrets);
  Q_DISABLE_COPY_MOVE(SettingsLocalDatasource)

  const RefusalSafePreferences& preferences() const { return *preferences_; }
  const std::shared_ptr<ProxySettingsStore>& proxies() const { return proxies_; }
  const std::shared_ptr<QualityChoiceStore>& qualityChoices() const { return qualityChoices_; }

  // The stored value of a setting; its fallback when the key is missing, unreadable, or names
  // none of the setting's choices.
  bool value(const SettingValue<bool>& setting) const;
  qint64 value(const SettingValue<qint64>& setting) const;
  QString value(const SettingValue<QString>& setting) const;
  QStringList value(const SettingValue<QStringList>& setting) const;
  std::optional<QString> value(const SettingValue<std::optional<QString>>& setting) const;
  std::optional<qint64> value(const SettingValue<std::optional<qint64>>& setting) const;
  template <SettingsEnum E>
  E value(const SettingValue<E>& setting) const {
    return enumFromName<E>(readText(setting.key).value_or(QString())).value_or(setting.fallback);
  }

  // Writes a setting: true when the store persisted it, false when it refused.
  QCoro::Task<bool> save(const SettingKey& setting, bool value);
  QCoro::Task<bool> save(const SettingKey& setting, qint64 value);
  QCoro::Task<bool> save(const SettingKey& setting, const QString& value);
  QCoro::Task<bool> save(const SettingKey& setting, const QStringList& value);
  template <SettingsEnum E>
  QCoro::Task<bool> save(const SettingValue<E>& setting, E value) {
    return save(setting, name(value));
  }

  // Settings read with more than their own key. A missing language list follows the interface
  // language; picture-in-picture and the quiet hours fall back on the keys of older releases.
  QStringList getSubtitlesLanguages() const;
  bool getSystemPipEnabled() const;
  qint64 getQuietHoursStart() const;
  qint64 getQuietHoursEnd() const;
  // Clamped to 0-1439.
  QCoro::Task<bool> saveQuietHoursStart(qint64 minute);
  QCoro::Task<bool> saveQuietHoursEnd(qint64 minute);
  // Always yt-dlp; the stored key is read for its type check only.
  DownloadEngine getDownloadEngine() const;
  // Nothing or an empty text removes the key.
  QCoro::Task<bool> saveGeoBypassCountry(std::optional<QString> value);

  // True when at least one of the settings keys is stored.
  bool hasStoredSettings() const;
  QCoro::Task<core::Result<void>> reload();
  // Removes every settings key (and the proxy passwords); true only if every removal persisted.
  QCoro::Task<bool> clearAll();

 private:
  std::optional<QString> readText(const char* key) const;
  qint64 quietHoursMinute(const SettingValue<qint64>& minutes, const SettingValue<qint64>& hours) const;
  QCoro::Task<bool> writeValue(const char* key, preferences::PreferenceJson value);

  std::shared_ptr<RefusalSafePreferences> preferences_;
  std::shared_ptr<ProxySettingsStore> proxies_;
  std::shared_ptr<QualityChoiceStore> qualityChoices_;
};

}  // namespace app::settings
