#include "features/settings/public/data/settings_table.h"

#include <QtCore/QHash>

namespace app::settings {

namespace {

// The entries of flags, numbers and choices stay compile-time constants.
[[maybe_unused]] constexpr SettingValue<bool> kConstantFlagSetting{keys::minimizeToTray, true,
                                                                   &SettingsState::minimizeToTray};
[[maybe_unused]] constexpr SettingValue<qint64> kConstantNumberSetting =
    derivedSetting(SettingValue<qint64>{keys::maxSegments, 4, &SettingsState::maxSegments, Backup::local, {1, 10}});
[[maybe_unused]] constexpr SettingValue<ThemeMode> kConstantChoiceSetting{keys::themeMode, ThemeMode::system,
                                                                          &SettingsState::themeMode};
[[maybe_unused]] constexpr SettingValue<std::optional<qint64>> kConstantOptionalSetting{
    keys::minDuration, std::nullopt, &MediaExtrasOptions::minDuration};

}  // namespace

const SettingKey* findSetting(const QString& key) {
  static const QHash<QString, const SettingKey*> entries = [] {
    QHash<QString, const SettingKey*> byKey;
    forEachSetting([&byKey](const SettingKey& entry) { byKey.insert(entry.name(), &entry); });
    return byKey;
  }();
  return entries.value(key, nullptr);
}

}  // namespace app::settings
