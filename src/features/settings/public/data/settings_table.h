#pragma once

// Every setting of the settings record declared once: its key in the preference file, the value a
// missing or unreadable key reads as, the range a value must lie in, whether a settings backup
// carries it, and the field of the settings state it fills. The local data source reads and
// writes through these entries, the repository fills the state from them, and the backup takes
// its rules from them.

#include "features/settings/public/data/settings_keys.h"
#include "features/settings/public/domain/preference_enums.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

namespace app::settings {

enum class SettingKind { boolean, integer, text, textList };

// Integers: the lowest and highest value; texts: the longest length (lowest unused).
struct SettingBounds {
  qint64 lowest = 0;
  qint64 highest = 0;
};

// Sizes no real setting comes near; a larger value is junk.
inline constexpr qint64 kLongestShortText = 256;
inline constexpr qint64 kLongestPath = 4096;
inline constexpr qint64 kLongestProxyList = 64 * 1024;
// One proxy address: a host name has 253 characters at most, so a longer text is pasted junk.
inline constexpr qint64 kLongestProxyAddress = 2048;
inline constexpr qint64 kLongestDocument = 1024 * 1024;  // preset list, site choices

enum class Backup { portable, local };

// What every entry has, whatever its type.
struct SettingKey {
  const char* key = nullptr;
  SettingKind kind = SettingKind::text;
  SettingBounds bounds;
  Backup backup = Backup::portable;
  // A text that must name one of these; empty: any text within the bounds.
  std::span<const char* const> choices;

  QString name() const { return QString::fromLatin1(key); }
  bool portable() const { return backup == Backup::portable; }
  // Integers: whether the value lies within the bounds, and the nearest value that does.
  bool allows(qint64 value) const { return value >= bounds.lowest && value <= bounds.highest; }
  qint64 clamped(qint64 value) const { return std::clamp(value, bounds.lowest, bounds.highest); }
};

namespace detail {

template <typename T>
struct Unwrapped {
  using type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

template <typename T>
constexpr SettingKind kindOf() {
  using V = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<V, bool>) return SettingKind::boolean;
  else if constexpr (std::is_same_v<V, qint64>) return SettingKind::integer;
  else if constexpr (std::is_same_v<V, QStringList>) return SettingKind::textList;
  else return SettingKind::text;
}

template <typename T>
constexpr SettingBounds defaultBounds() {
  if constexpr (kindOf<T>() == SettingKind::integer) return {0, std::numeric_limits<qint32>::max()};
  else return {0, kLongestShortText};
}

template <typename T>
constexpr std::span<const char* const> choicesOf() {
  if constexpr (SettingsEnum<T>) return EnumInfo<T>::names;
  else return {};
}

}  // namespace detail

// One setting of type T (bool, qint64, QString, QStringList, a settings enumeration, or an
// optional of those that a missing key leaves empty). Built at compile time, so the entries are
// constants of the library rather than start-up code in every unit that includes this table.
// A text a missing key reads as, kept as literal data and made a QString only when read; the
// default is the null text.
struct TextFallback {
  const char* latin1 = nullptr;

  constexpr TextFallback() = default;
  constexpr TextFallback(const char* text) : latin1(text) {}

  operator QString() const { return latin1 ? QString::fromLatin1(latin1) : QString(); }
};

// A text list a missing key reads as, kept as literal data.
struct TextListFallback {
  std::span<const char* const> latin1;

  constexpr TextListFallback() = default;
  template <std::size_t N>
  constexpr TextListFallback(const char* const (&texts)[N]) : latin1(texts) {}

  operator QStringList() const {
    QStringList list;
    list.reserve(qsizetype(latin1.size()));
    for (const char* text : latin1) list.append(QString::fromLatin1(text));
    return list;
  }
};

namespace detail {

// What an entry keeps as its fallback: the value itself, or literal data for the text types,
// so that every entry is a constant of the library.
template <typename T>
struct FallbackStorage {
  using type = T;
};
template <>
struct FallbackStorage<QString> {
  using type = TextFallback;
};
template <>
struct FallbackStorage<QStringList> {
  using type = TextListFallback;
};
template <>
struct FallbackStorage<std::optional<QString>> {
  using type = std::optional<TextFallback>;
};

}  // namespace detail

template <typename T>
using FallbackOf = typename detail::FallbackStorage<T>::type;

template <typename T>
struct SettingValue : SettingKey {
  // Reads as T (the text types convert on reading).
  FallbackOf<T> fallback;
  // The field of the settings state that shows the setting; none: the state has no field of its
  // type for it.
  SettingsField<T> field = nullptr;
  // The repository fills the field itself instead of from the stored value alone.
  bool derived = false;

  constexpr SettingValue(const char* key, FallbackOf<T> fallbackValue, SettingsField<T> stateField,
                         Backup backupRule = Backup::portable, SettingBounds valueBounds = detail::defaultBounds<T>(),
                         std::span<const char* const> textChoices = {})
      : SettingKey{key, detail::kindOf<T>(), valueBounds, backupRule,
                   textChoices.empty() ? detail::choicesOf<T>() : textChoices},
        fallback(std::move(fallbackValue)),
        field(stateField) {}
};

// An entry whose field the repository derives (from older keys, the language or the brand).
template <typename T>
constexpr SettingValue<T> derivedSetting(SettingValue<T> setting) {
  setting.derived = true;
  return setting;
}

namespace table {

using S = SettingsState;
using E = MediaExtrasOptions;
using OptionalText = std::optional<QString>;
using OptionalInteger = std::optional<qint64>;
inline constexpr const char* kViewModes[] = {"list", "compact", "grid"};
inline constexpr const char* kSubtitlesLanguagesFallback[] = {"en"};
inline constexpr const char* kSponsorBlockCategoriesFallback[] = {"sponsor"};

// clang-format off
inline constexpr SettingValue<bool> minimizeToTray{keys::minimizeToTray, true, &S::minimizeToTray, Backup::local};
inline constexpr SettingValue<QString> downloadPath{keys::downloadPath, kDownloadsPlaceholder, &S::downloadPath, Backup::portable, {0, kLongestPath}};
// The ranges the settings screens and the notifier allow.
inline constexpr SettingValue<qint64> maxConcurrentDownloads{keys::maxConcurrentDownloads, 3, &S::maxConcurrentDownloads, Backup::portable, {1, 10}};
inline constexpr SettingValue<ThemeMode> themeMode{keys::themeMode, ThemeMode::system, &S::themeMode};
inline constexpr SettingValue<bool> autoStartDownloads{keys::autoStartDownloads, true, &S::autoStartDownloads};
inline constexpr SettingValue<bool> autoClipboardDetection{keys::autoClipboardDetection, true, &S::autoClipboardDetection};
inline constexpr SettingValue<bool> usePlatformSubfolders{keys::usePlatformSubfolders, true, &S::usePlatformSubfolders};
inline constexpr SettingValue<bool> notificationsEnabled{keys::notificationsEnabled, true, &S::notificationsEnabled};
inline constexpr SettingValue<QualityPreference> preferredQuality{keys::preferredQuality, QualityPreference::auto_, &S::preferredQuality};
// A missing key is derived from the older quality choice.
inline constexpr SettingValue<DownloadFileType> defaultDownloadFileType{keys::defaultDownloadFileType, DownloadFileType::video, nullptr};
inline constexpr SettingValue<DownloadQualityIntent> defaultDownloadQualityIntent{keys::defaultDownloadQualityIntent, DownloadQualityIntent::recommended, nullptr};
inline constexpr SettingValue<OptionalText> defaultDownloadQualityTarget{keys::defaultDownloadQualityTarget, std::nullopt, nullptr, Backup::portable, {0, kLongestDocument}};
inline constexpr SettingValue<OptionalText> platformPreferences{keys::platformPreferences, std::nullopt, nullptr, Backup::portable, {0, kLongestDocument}};
// Read only for its type check: the engine is always yt-dlp.
inline constexpr SettingValue<DownloadEngine> downloadEngine{keys::downloadEngine, DownloadEngine::ytdlpOnly, nullptr};
inline constexpr SettingValue<bool> enableApiFallback{keys::enableApiFallback, false, &S::enableApiFallback};
inline constexpr SettingValue<bool> autoUpdateYtdlp{keys::autoUpdateYtdlp, true, &S::autoUpdateYtdlp};
inline constexpr SettingValue<qint64> ytdlpTimeout{keys::ytdlpTimeout, 30, &S::ytdlpTimeout, Backup::portable, {1, 86400}};
inline constexpr SettingValue<bool> showDownloadMethodBadge{keys::showDownloadMethodBadge, true, &S::showDownloadMethodBadge};
inline constexpr SettingValue<VideoCodecPreference> videoCodecPreference{keys::videoCodecPreference, VideoCodecPreference::auto_, &S::videoCodecPreference};
inline constexpr SettingValue<AudioCodecPreference> audioCodecPreference{keys::audioCodecPreference, AudioCodecPreference::auto_, &S::audioCodecPreference};
inline constexpr SettingValue<ContainerFormatPreference> containerFormatPreference{keys::containerFormatPreference, ContainerFormatPreference::mp4, &S::containerFormatPreference};
inline constexpr SettingValue<FpsPreference> fpsPreference{keys::fpsPreference, FpsPreference::auto_, &S::fpsPreference};
// 0 is unlimited.
inline constexpr SettingValue<qint64> maxResolution{keys::maxResolution, 0, &S::maxResolution, Backup::portable, {0, 16384}};
inline constexpr SettingValue<bool> subtitlesEnabled{keys::subtitlesEnabled, false, &E::subtitlesEnabled};
// A missing list follows the interface language.
inline constexpr SettingValue<QStringList> subtitlesLanguages = derivedSetting(SettingValue<QStringList>{keys::subtitlesLanguages, kSubtitlesLanguagesFallback, &E::subtitlesLanguages});
inline constexpr SettingValue<QString> subtitlesFormat{keys::subtitlesFormat, "srt", &E::subtitlesFormat};
inline constexpr SettingValue<bool> embedSubtitles{keys::embedSubtitles, true, &E::embedSubtitles};
inline constexpr SettingValue<bool> includeAutoSubs{keys::includeAutoSubs, false, &E::includeAutoSubs};
inline constexpr SettingValue<bool> writeThumbnail{keys::writeThumbnail, false, &E::writeThumbnail};
inline constexpr SettingValue<bool> embedThumbnail{keys::embedThumbnail, true, &E::embedThumbnail};
inline constexpr SettingValue<bool> embedMetadata{keys::embedMetadata, true, &E::embedMetadata};
inline constexpr SettingValue<bool> embedChapters{keys::embedChapters, true, &E::embedChapters};
inline constexpr SettingValue<bool> sponsorBlockEnabled{keys::sponsorBlockEnabled, false, &E::sponsorBlockEnabled};
inline constexpr SettingValue<QString> sponsorBlockAction{keys::sponsorBlockAction, "skip", &E::sponsorBlockAction};
inline constexpr SettingValue<QStringList> sponsorBlockCategories{keys::sponsorBlockCategories, kSponsorBlockCategoriesFallback, &E::sponsorBlockCategories};
inline constexpr SettingValue<bool> forceRemux{keys::forceRemux, false, &E::forceRemux};
inline constexpr SettingValue<bool> tiktokRemoveWatermark{keys::tiktokRemoveWatermark, true, &S::tiktokRemoveWatermark};
// The proxies are normalised and take their passwords from the keychain.
inline constexpr SettingValue<OptionalText> proxyUrl{keys::proxyUrl, std::nullopt, nullptr, Backup::portable, {0, kLongestPath}};
// Geo bypass follows the brand rule.
inline constexpr SettingValue<bool> geoBypass = derivedSetting(SettingValue<bool>{keys::geoBypass, false, &S::geoBypass});
inline constexpr SettingValue<OptionalText> geoBypassCountry{keys::geoBypassCountry, std::nullopt, nullptr};
inline constexpr SettingValue<bool> archiveEnabled{keys::archiveEnabled, false, &E::archiveEnabled};
inline constexpr SettingValue<OptionalText> dateAfter{keys::dateAfter, std::nullopt, &E::dateAfter};
inline constexpr SettingValue<OptionalText> dateBefore{keys::dateBefore, std::nullopt, &E::dateBefore};
inline constexpr SettingValue<OptionalInteger> minDuration{keys::minDuration, std::nullopt, &E::minDuration};
inline constexpr SettingValue<OptionalInteger> maxDuration{keys::maxDuration, std::nullopt, &E::maxDuration};
inline constexpr SettingValue<qint64> socketTimeout{keys::socketTimeout, 30, &S::socketTimeout, Backup::portable, {10, 120}};
inline constexpr SettingValue<qint64> maxRetries{keys::maxRetries, 5, &S::maxRetries, Backup::portable, {1, 10}};
inline constexpr SettingValue<qint64> httpChunkSizeMb{keys::httpChunkSizeMb, 10, &S::httpChunkSizeMb, Backup::portable, {1, 50}};
inline constexpr SettingValue<QString> filenameTemplate{keys::filenameTemplate, "%(title)s.%(ext)s", &S::filenameTemplate, Backup::portable, {0, kLongestPath}};
// Never read back: post-processor arguments are not taken from the preference file.
inline constexpr SettingValue<QString> customPostprocessorArgs{keys::customPostprocessorArgs, {}, nullptr, Backup::local};
inline constexpr SettingValue<QString> downloadsViewMode{keys::downloadsViewMode, "list", &S::downloadsViewMode, Backup::portable, {0, kLongestShortText}, kViewModes};
// One address a line.
inline constexpr SettingValue<QString> proxyList{keys::proxyList, {}, nullptr, Backup::portable, {0, kLongestProxyList}};
inline constexpr SettingValue<bool> autoRetryEnabled{keys::autoRetryEnabled, true, &S::autoRetryEnabled};
inline constexpr SettingValue<qint64> maxSegments{keys::maxSegments, 4, &S::maxSegments, Backup::local};
inline constexpr SettingValue<bool> backgroundAudioEnabled{keys::backgroundAudioEnabled, true, &S::backgroundAudioEnabled, Backup::local};
// Falls back on the key of older releases.
inline constexpr SettingValue<bool> systemPipEnabled{keys::systemPipEnabled, true, nullptr, Backup::local};
inline constexpr SettingValue<bool> legacySystemPipEnabled{keys::legacySystemPipEnabled, true, nullptr, Backup::local};
inline constexpr SettingValue<qint64> globalBandwidthLimit{keys::globalBandwidthLimit, 0, &S::globalBandwidthLimit, Backup::local};
inline constexpr SettingValue<bool> wifiOnlyMode{keys::wifiOnlyMode, false, &S::wifiOnlyMode, Backup::local};
inline constexpr SettingValue<bool> autoThrottle{keys::autoThrottle, true, &S::autoThrottle, Backup::local};
inline constexpr SettingValue<bool> adaptiveSegments{keys::adaptiveSegments, true, &S::adaptiveSegments, Backup::local};
inline constexpr SettingValue<bool> networkAwareQueueReorder{keys::networkAwareQueueReorder, false, &S::networkAwareQueueReorder, Backup::local};
inline constexpr SettingValue<bool> quietHoursEnabled{keys::quietHoursEnabled, false, &S::quietHoursEnabled, Backup::local};
// Minutes of the day (0-1439); older releases stored whole hours under the legacy keys.
inline constexpr SettingValue<qint64> legacyQuietHoursStart{keys::legacyQuietHoursStart, 22, nullptr, Backup::local, {0, 23}};
inline constexpr SettingValue<qint64> legacyQuietHoursEnd{keys::legacyQuietHoursEnd, 7, nullptr, Backup::local, {0, 23}};
inline constexpr SettingValue<qint64> quietHoursStart = derivedSetting(SettingValue<qint64>{keys::quietHoursStartMinutes, 1320, &S::quietHoursStart, Backup::local, {0, 1439}});
inline constexpr SettingValue<qint64> quietHoursEnd = derivedSetting(SettingValue<qint64>{keys::quietHoursEndMinutes, 420, &S::quietHoursEnd, Backup::local, {0, 1439}});
inline constexpr SettingValue<qint64> quietHoursBandwidthKbps{keys::quietHoursBandwidthKbps, 1024, &S::quietHoursBandwidthKbps, Backup::local, {64, 102400}};
inline constexpr SettingValue<PostDownloadAction> postDownloadAction{keys::postDownloadAction, PostDownloadAction::none, &S::postDownloadAction, Backup::local};
inline constexpr SettingValue<QString> postDownloadTargetFolder{keys::postDownloadTargetFolder, {}, &S::postDownloadTargetFolder, Backup::local};
// clang-format on

}  // namespace table

// Calls `visit` with every entry, in the fixed order of the settings keys.
template <typename Visit>
void forEachSetting(Visit&& visit) {
  using namespace table;
  const auto all = [&visit](const auto&... entry) { (visit(entry), ...); };
  all(minimizeToTray, downloadPath, maxConcurrentDownloads, themeMode, autoStartDownloads, autoClipboardDetection,
      usePlatformSubfolders, notificationsEnabled, preferredQuality, defaultDownloadFileType,
      defaultDownloadQualityIntent, defaultDownloadQualityTarget, platformPreferences, downloadEngine,
      enableApiFallback, autoUpdateYtdlp, ytdlpTimeout, showDownloadMethodBadge, videoCodecPreference,
      audioCodecPreference, containerFormatPreference, fpsPreference, maxResolution, subtitlesEnabled,
      subtitlesLanguages, subtitlesFormat, embedSubtitles, includeAutoSubs, writeThumbnail, embedThumbnail,
      embedMetadata, embedChapters, sponsorBlockEnabled, sponsorBlockAction, sponsorBlockCategories, forceRemux,
      tiktokRemoveWatermark, proxyUrl, geoBypass, geoBypassCountry, archiveEnabled, dateAfter, dateBefore,
      minDuration, maxDuration, socketTimeout, maxRetries, httpChunkSizeMb, filenameTemplate,
      customPostprocessorArgs, downloadsViewMode, proxyList, autoRetryEnabled, maxSegments, backgroundAudioEnabled,
      systemPipEnabled, legacySystemPipEnabled, globalBandwidthLimit, wifiOnlyMode, autoThrottle, adaptiveSegments,
      networkAwareQueueReorder, quietHoursEnabled, legacyQuietHoursStart, legacyQuietHoursEnd, quietHoursStart,
      quietHoursEnd, quietHoursBandwidthKbps, postDownloadAction, postDownloadTargetFolder);
}

// The entry of a settings key, or none.
const SettingKey* findSetting(const QString& key);

}  // namespace app::settings
