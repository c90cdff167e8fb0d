/*
 * Looks up a settings table entry by the name of its key, in a hash built from the table on first
 * use. The constants and assertions above the lookup do no work at run time: they stop the build
 * when an entry kind can no longer be a compile-time constant or when one of the checked fallbacks
 * changes.
 */
#include "features/settings/public/data/settings_table.h"

#include <QtCore/QHash>

#include <string_view>

namespace app::settings {

namespace {

// The entries are compile-time constants (the table declares them constexpr); these keep the
// entry types literal for each kind, with the text kinds keeping their fallbacks as literal data.
[[maybe_unused]] constexpr SettingValue<bool> kConstantFlagSetting{keys::minimizeToTray, true,
                                                                   &SettingsState::minimizeToTray};
[[maybe_unused]] constexpr SettingValue<qint64> kConstantNumberSetting =
    derivedSetting(SettingValue<qint64>{keys::maxSegments, 4, &SettingsState::maxSegments, Backup::local, {1, 10}});
[[maybe_unused]] constexpr SettingValue<ThemeMode> kConstantChoiceSetting{keys::themeMode, ThemeMode::system,
                                                                          &SettingsState::themeMode};
[[maybe_unused]] constexpr SettingValue<std::optional<qint64>> kConstantOptionalSetting{
    keys::minDuration, std::nullopt, &MediaExtrasOptions::minDuration};
[[maybe_unused]] constexpr SettingValue<QString> kConstantTextSetting{keys::subtitlesFormat, "srt",
                                                                     &MediaExtrasOptions::subtitlesFormat};
[[maybe_unused]] constexpr SettingValue<QStringList> kConstantTextListSetting = derivedSetting(
    SettingValue<QStringList>{keys::subtitlesLanguages, table::kSubtitlesLanguagesFallback,
                              &MediaExtrasOptions::subtitlesLanguages});
[[maybe_unused]] constexpr SettingValue<std::optional<QString>> kConstantOptionalTextSetting{
    keys::dateAfter, std::nullopt, &MediaExtrasOptions::dateAfter};
// A change to one of these fallbacks in the table must be repeated here: the download path starts
// as the placeholder, the sponsor block categories as a single item, and both proxy settings as
// nothing.
static_assert(std::string_view(table::downloadPath.fallback.latin1) == kDownloadsPlaceholder);
static_assert(table::sponsorBlockCategories.fallback.latin1.size() == 1);
static_assert(table::proxyList.fallback.latin1 == nullptr && !table::proxyUrl.fallback);

}  // namespace

const SettingKey* findSetting(const QString& key) {
  static const QHash<QString, const SettingKey*> entries = [] {
    QHash<QString, const SettingKey*> byKey;
    // Stores the address of the entry itself, so forEachSetting has to pass references to objects
    // that outlive the hash. If two entries shared a name, the later one would replace the
    // earlier.
    forEachSetting([&byKey](const SettingKey& entry) { byKey.insert(entry.name(), &entry); });
    return byKey;
  }();
  // An unknown key gives a null pointer, which callers must check for.
  return entries.value(key, nullptr);
}

}  // namespace app::settings
