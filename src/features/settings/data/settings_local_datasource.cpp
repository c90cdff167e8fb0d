#include "features/settings/data/settings_local_datasource.h"
#include "core/utils/outside_json.h"

#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"
#include "features/settings/data/proxy_credentials.h"
#include "features/settings/data/settings_keys.h"
#include "features/settings/domain/json_fields.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <type_traits>

namespace app::settings {

namespace {

using core::appLogger;

QString keyName(const char* key) { return QString::fromLatin1(key); }

void warnUnreadable(const QString& key) {
  appLogger.warning(QStringLiteral("[Settings] Ignoring the unreadable value of \"%1\"; its default applies").arg(key));
}

// The subtitle languages offered by default when the interface uses one of them.
const QStringList& supportedSubtitleLanguages() {
  static const QStringList languages = {
      QStringLiteral("en"), QStringLiteral("vi"), QStringLiteral("es"), QStringLiteral("pt"), QStringLiteral("ja"),
      QStringLiteral("ar"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("hi"), QStringLiteral("id"),
      QStringLiteral("ko"), QStringLiteral("ru"), QStringLiteral("th"), QStringLiteral("tr"), QStringLiteral("zh")};
  return languages;
}

qint64 clampMinute(qint64 minute) { return std::clamp<qint64>(minute, 0, 1439); }

PreferenceJson text(const QString& value) { return PreferenceJson(value.toStdString()); }

PreferenceJson textList(const QStringList& values) { return json::textList(values); }

template <SettingsEnum E>
PreferenceJson nameOf(E value) {
  return text(name(value));
}

}  // namespace

SettingsLocalDatasource::SettingsLocalDatasource(std::shared_ptr<RefusalSafePreferences> preferences,
                                                 std::shared_ptr<core::SecureStorage> secrets)
    : preferences_(std::move(preferences)), secrets_(std::move(secrets)) {}

std::shared_ptr<SettingsLocalDatasource> SettingsLocalDatasource::create(std::shared_ptr<PreferenceStore> store,
                                                                         std::shared_ptr<core::SecureStorage> secrets) {
  return std::make_shared<SettingsLocalDatasource>(std::make_shared<RefusalSafePreferences>(std::move(store)),
                                                   std::move(secrets));
}

// ---------------------------------------------------------------------------------------------
// Reads

template <typename T>
std::optional<T> SettingsLocalDatasource::read(const char* key) const {
  const QString name = keyName(key);
  const core::Result<std::optional<T>> value = [&] {
    if constexpr (std::is_same_v<T, bool>) {
      return preferences_->getBool(name);
    } else if constexpr (std::is_same_v<T, qint64>) {
      return preferences_->getInt(name);
    } else if constexpr (std::is_same_v<T, QString>) {
      return preferences_->getString(name);
    } else {
      static_assert(std::is_same_v<T, QStringList>);
      return preferences_->getStringList(name);
    }
  }();
  if (value.isFailure()) {
    warnUnreadable(name);
    return std::nullopt;
  }
  return value.dataOrThrow();
}

std::optional<QString> SettingsLocalDatasource::readText(const char* key) const { return read<QString>(key); }

bool SettingsLocalDatasource::getMinimizeToTray() const { return read<bool>(keys::minimizeToTray).value_or(true); }
std::optional<QString> SettingsLocalDatasource::getDownloadPath() const { return readText(keys::downloadPath); }
std::optional<qint64> SettingsLocalDatasource::getMaxConcurrentDownloads() const {
  return read<qint64>(keys::maxConcurrentDownloads);
}

ThemeMode SettingsLocalDatasource::getThemeMode() const {
  const QString stored = readText(keys::themeMode).value_or(QString());
  if (stored == QLatin1String("light")) return ThemeMode::light;
  if (stored == QLatin1String("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

bool SettingsLocalDatasource::getAutoStartDownloads() const { return read<bool>(keys::autoStartDownloads).value_or(true); }
bool SettingsLocalDatasource::getAutoClipboardDetection() const {
  return read<bool>(keys::autoClipboardDetection).value_or(true);
}
bool SettingsLocalDatasource::getUsePlatformSubfolders() const {
  return read<bool>(keys::usePlatformSubfolders).value_or(true);
}
bool SettingsLocalDatasource::getNotificationsEnabled() const {
  return read<bool>(keys::notificationsEnabled).value_or(true);
}
QualityPreference SettingsLocalDatasource::getPreferredQuality() const {
  return fromDbString<QualityPreference>(readText(keys::preferredQuality).value_or(QString()));
}

std::optional<DownloadFileType> SettingsLocalDatasource::getDefaultDownloadFileType() const {
  const auto stored = readText(keys::defaultDownloadFileType);
  if (!stored) return std::nullopt;
  return fromDbString<DownloadFileType>(*stored);
}

std::optional<DownloadQualityIntent> SettingsLocalDatasource::getDefaultDownloadQualityIntent() const {
  const auto stored = readText(keys::defaultDownloadQualityIntent);
  if (!stored) return std::nullopt;
  return fromDbString<DownloadQualityIntent>(*stored);
}

std::optional<PortableQualityTarget> SettingsLocalDatasource::getDefaultDownloadQualityTarget() const {
  const auto stored = readText(keys::defaultDownloadQualityTarget);
  if (!stored || stored->isEmpty()) return std::nullopt;
  const PreferenceJson parsed = core::readOutsideOrderedJson(stored->toStdString());
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return PortableQualityTarget::fromJson(parsed).dataOrNull();
}

PlatformPreferenceMap SettingsLocalDatasource::getPlatformPreferences() const {
  PlatformPreferenceMap map;
  const auto stored = readText(keys::platformPreferences);
  if (!stored || stored->isEmpty()) return map;
  const PreferenceJson parsed = core::readOutsideOrderedJson(stored->toStdString());
  if (parsed.is_discarded() || !parsed.is_object()) {
    appLogger.warning(QStringLiteral("[Settings] The stored platform preferences are not a JSON object"));
    return map;
  }
  for (const auto& member : parsed.items()) {
    const QString site = QString::fromStdString(member.key());
    auto preference = PlatformQualityPreference::fromJson(member.value());
    if (preference.isFailure()) {
      // One damaged record must not cost the choices of the other sites.
      appLogger.warning(QStringLiteral("[Settings] Skipping the unreadable platform preference of \"%1\"").arg(site),
                        preference.exceptionOrNull());
      continue;
    }
    map.put(core::VideoPlatforms::fromDbString(site), std::move(preference).dataOrThrow());
  }
  return map;
}

DownloadEngine SettingsLocalDatasource::getDownloadEngine() const {
  // Read for the type check's log line only: the engine is always yt-dlp.
  (void)readText(keys::downloadEngine);
  return DownloadEngine::ytdlpOnly;
}

bool SettingsLocalDatasource::getEnableApiFallback() const { return read<bool>(keys::enableApiFallback).value_or(false); }
bool SettingsLocalDatasource::getAutoUpdateYtdlp() const { return read<bool>(keys::autoUpdateYtdlp).value_or(true); }
qint64 SettingsLocalDatasource::getYtdlpTimeout() const { return read<qint64>(keys::ytdlpTimeout).value_or(30); }
bool SettingsLocalDatasource::getShowDownloadMethodBadge() const {
  return read<bool>(keys::showDownloadMethodBadge).value_or(true);
}
VideoCodecPreference SettingsLocalDatasource::getVideoCodecPreference() const {
  return fromDbString<VideoCodecPreference>(readText(keys::videoCodecPreference).value_or(QString()));
}
AudioCodecPreference SettingsLocalDatasource::getAudioCodecPreference() const {
  return fromDbString<AudioCodecPreference>(readText(keys::audioCodecPreference).value_or(QString()));
}
ContainerFormatPreference SettingsLocalDatasource::getContainerFormatPreference() const {
  return fromDbString<ContainerFormatPreference>(readText(keys::containerFormatPreference).value_or(QString()));
}
FpsPreference SettingsLocalDatasource::getFpsPreference() const {
  return fromDbString<FpsPreference>(readText(keys::fpsPreference).value_or(QString()));
}
qint64 SettingsLocalDatasource::getMaxResolution() const { return read<qint64>(keys::maxResolution).value_or(0); }
bool SettingsLocalDatasource::getSubtitlesEnabled() const { return read<bool>(keys::subtitlesEnabled).value_or(false); }

QStringList SettingsLocalDatasource::getSubtitlesLanguages() const {
  if (const auto stored = read<QStringList>(keys::subtitlesLanguages)) return *stored;
  const QString locale = readText(keys::locale).value_or(QString());
  if (!locale.isEmpty()) {
    static const QRegularExpression separator(QStringLiteral("[_-]"));
    const QString code = locale.split(separator).constFirst().trimmed().toLower();
    if (supportedSubtitleLanguages().contains(code)) return {code};
  }
  return {QStringLiteral("en")};
}

QString SettingsLocalDatasource::getSubtitlesFormat() const {
  return readText(keys::subtitlesFormat).value_or(QStringLiteral("srt"));
}
bool SettingsLocalDatasource::getEmbedSubtitles() const { return read<bool>(keys::embedSubtitles).value_or(true); }
bool SettingsLocalDatasource::getIncludeAutoSubs() const { return read<bool>(keys::includeAutoSubs).value_or(false); }
bool SettingsLocalDatasource::getWriteThumbnail() const { return read<bool>(keys::writeThumbnail).value_or(false); }
bool SettingsLocalDatasource::getEmbedThumbnail() const { return read<bool>(keys::embedThumbnail).value_or(true); }
bool SettingsLocalDatasource::getEmbedMetadata() const { return read<bool>(keys::embedMetadata).value_or(true); }
bool SettingsLocalDatasource::getEmbedChapters() const { return read<bool>(keys::embedChapters).value_or(true); }
bool SettingsLocalDatasource::getSponsorBlockEnabled() const {
  return read<bool>(keys::sponsorBlockEnabled).value_or(false);
}
QString SettingsLocalDatasource::getSponsorBlockAction() const {
  return readText(keys::sponsorBlockAction).value_or(QStringLiteral("skip"));
}
QStringList SettingsLocalDatasource::getSponsorBlockCategories() const {
  return read<QStringList>(keys::sponsorBlockCategories).value_or(QStringList{QStringLiteral("sponsor")});
}
bool SettingsLocalDatasource::getForceRemux() const { return read<bool>(keys::forceRemux).value_or(false); }
bool SettingsLocalDatasource::getTiktokRemoveWatermark() const {
  return read<bool>(keys::tiktokRemoveWatermark).value_or(true);
}

std::optional<QString> SettingsLocalDatasource::getProxyUrl() const {
  const auto stored = readText(keys::proxyUrl);
  if (!stored) return std::nullopt;
  return core::normalizeProxyUrl(*stored);
}

bool SettingsLocalDatasource::getGeoBypass() const { return read<bool>(keys::geoBypass).value_or(false); }
std::optional<QString> SettingsLocalDatasource::getGeoBypassCountry() const { return readText(keys::geoBypassCountry); }
bool SettingsLocalDatasource::getArchiveEnabled() const { return read<bool>(keys::archiveEnabled).value_or(false); }
std::optional<QString> SettingsLocalDatasource::getDateAfter() const { return readText(keys::dateAfter); }
std::optional<QString> SettingsLocalDatasource::getDateBefore() const { return readText(keys::dateBefore); }
std::optional<qint64> SettingsLocalDatasource::getMinDuration() const { return read<qint64>(keys::minDuration); }
std::optional<qint64> SettingsLocalDatasource::getMaxDuration() const { return read<qint64>(keys::maxDuration); }
qint64 SettingsLocalDatasource::getSocketTimeout() const { return read<qint64>(keys::socketTimeout).value_or(30); }
qint64 SettingsLocalDatasource::getMaxRetries() const { return read<qint64>(keys::maxRetries).value_or(5); }
qint64 SettingsLocalDatasource::getHttpChunkSizeMb() const { return read<qint64>(keys::httpChunkSizeMb).value_or(10); }
QString SettingsLocalDatasource::getFilenameTemplate() const {
  return readText(keys::filenameTemplate).value_or(QStringLiteral("%(title)s.%(ext)s"));
}

QString SettingsLocalDatasource::getDownloadsViewMode() const {
  const QString stored = readText(keys::downloadsViewMode).value_or(QString());
  if (stored == QLatin1String("list") || stored == QLatin1String("compact") || stored == QLatin1String("grid")) {
    return stored;
  }
  return QStringLiteral("list");
}

QStringList SettingsLocalDatasource::getProxyList() const {
  QStringList entries;
  const QString stored = readText(keys::proxyList).value_or(QString());
  for (const QString& piece : stored.split(QLatin1Char('\n'))) {
    if (const auto normalized = core::normalizeProxyUrl(piece)) entries.append(*normalized);
  }
  return entries;
}

bool SettingsLocalDatasource::getAutoRetryEnabled() const { return read<bool>(keys::autoRetryEnabled).value_or(true); }
qint64 SettingsLocalDatasource::getMaxSegments() const { return read<qint64>(keys::maxSegments).value_or(4); }
bool SettingsLocalDatasource::getBackgroundAudioEnabled() const {
  return read<bool>(keys::backgroundAudioEnabled).value_or(true);
}
bool SettingsLocalDatasource::getSystemPipEnabled() const {
  if (const auto current = read<bool>(keys::systemPipEnabled)) return *current;
  return read<bool>(keys::legacySystemPipEnabled).value_or(true);
}
qint64 SettingsLocalDatasource::getGlobalBandwidthLimit() const {
  return read<qint64>(keys::globalBandwidthLimit).value_or(0);
}
bool SettingsLocalDatasource::getWifiOnlyMode() const { return read<bool>(keys::wifiOnlyMode).value_or(false); }
bool SettingsLocalDatasource::getAutoThrottle() const { return read<bool>(keys::autoThrottle).value_or(true); }
bool SettingsLocalDatasource::getAdaptiveSegments() const { return read<bool>(keys::adaptiveSegments).value_or(true); }
bool SettingsLocalDatasource::getNetworkAwareQueueReorder() const {
  return read<bool>(keys::networkAwareQueueReorder).value_or(false);
}
bool SettingsLocalDatasource::getQuietHoursEnabled() const {
  return read<bool>(keys::quietHoursEnabled).value_or(false);
}

qint64 SettingsLocalDatasource::quietHoursMinute(const char* minutesKey, const char* hourKey, qint64 defaultHour) const {
  if (const auto minute = read<qint64>(minutesKey)) return clampMinute(*minute);
  // Older releases stored whole hours.
  const qint64 hour = std::clamp<qint64>(read<qint64>(hourKey).value_or(defaultHour), 0, 23);
  return clampMinute(hour * 60);
}

qint64 SettingsLocalDatasource::getQuietHoursStart() const {
  return quietHoursMinute(keys::quietHoursStartMinutes, keys::legacyQuietHoursStart, 22);
}
qint64 SettingsLocalDatasource::getQuietHoursEnd() const {
  return quietHoursMinute(keys::quietHoursEndMinutes, keys::legacyQuietHoursEnd, 7);
}
qint64 SettingsLocalDatasource::getQuietHoursBandwidthKbps() const {
  return read<qint64>(keys::quietHoursBandwidthKbps).value_or(1024);
}
PostDownloadAction SettingsLocalDatasource::getPostDownloadAction() const {
  return fromDbString<PostDownloadAction>(readText(keys::postDownloadAction).value_or(QString()));
}
QString SettingsLocalDatasource::getPostDownloadTargetFolder() const {
  return readText(keys::postDownloadTargetFolder).value_or(QString());
}

bool SettingsLocalDatasource::hasStoredSettings() const {
  const QStringList& all = keys::allSettingsKeys();
  return std::any_of(all.begin(), all.end(), [this](const QString& key) { return preferences_->containsKey(key); });
}

QCoro::Task<core::Result<void>> SettingsLocalDatasource::reload() { return preferences_->reload(); }

// ---------------------------------------------------------------------------------------------
// Writes

QCoro::Task<bool> SettingsLocalDatasource::writeValue(const char* key, PreferenceJson value) {
  return preferences_->write(keyName(key), std::move(value));
}

QCoro::Task<bool> SettingsLocalDatasource::saveMinimizeToTray(bool v) { return writeValue(keys::minimizeToTray, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveDownloadPath(QString v) { return writeValue(keys::downloadPath, text(v)); }
QCoro::Task<bool> SettingsLocalDatasource::saveMaxConcurrentDownloads(qint64 v) {
  return writeValue(keys::maxConcurrentDownloads, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveThemeMode(ThemeMode v) { return writeValue(keys::themeMode, nameOf(v)); }
QCoro::Task<bool> SettingsLocalDatasource::saveAutoStartDownloads(bool v) {
  return writeValue(keys::autoStartDownloads, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveAutoClipboardDetection(bool v) {
  return writeValue(keys::autoClipboardDetection, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveUsePlatformSubfolders(bool v) {
  return writeValue(keys::usePlatformSubfolders, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveNotificationsEnabled(bool v) {
  return writeValue(keys::notificationsEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveDefaultDownloadFileType(DownloadFileType v) {
  return writeValue(keys::defaultDownloadFileType, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveDefaultDownloadQualityIntent(DownloadQualityIntent v) {
  return writeValue(keys::defaultDownloadQualityIntent, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> v) {
  if (!v) return preferences_->remove(keyName(keys::defaultDownloadQualityTarget));
  return writeValue(keys::defaultDownloadQualityTarget, PreferenceJson(v->toJson().dump()));
}
QCoro::Task<bool> SettingsLocalDatasource::saveVideoCodecPreference(VideoCodecPreference v) {
  return writeValue(keys::videoCodecPreference, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveAudioCodecPreference(AudioCodecPreference v) {
  return writeValue(keys::audioCodecPreference, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveContainerFormatPreference(ContainerFormatPreference v) {
  return writeValue(keys::containerFormatPreference, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveFpsPreference(FpsPreference v) {
  return writeValue(keys::fpsPreference, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveMaxResolution(qint64 v) { return writeValue(keys::maxResolution, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveSubtitlesEnabled(bool v) { return writeValue(keys::subtitlesEnabled, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveSubtitlesLanguages(QStringList v) {
  return writeValue(keys::subtitlesLanguages, textList(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveSubtitlesFormat(QString v) {
  return writeValue(keys::subtitlesFormat, text(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedSubtitles(bool v) { return writeValue(keys::embedSubtitles, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveIncludeAutoSubs(bool v) { return writeValue(keys::includeAutoSubs, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveWriteThumbnail(bool v) { return writeValue(keys::writeThumbnail, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedThumbnail(bool v) { return writeValue(keys::embedThumbnail, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedMetadata(bool v) { return writeValue(keys::embedMetadata, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedChapters(bool v) { return writeValue(keys::embedChapters, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveSponsorBlockEnabled(bool v) {
  return writeValue(keys::sponsorBlockEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveSponsorBlockAction(QString v) {
  return writeValue(keys::sponsorBlockAction, text(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveSponsorBlockCategories(QStringList v) {
  return writeValue(keys::sponsorBlockCategories, textList(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveForceRemux(bool v) { return writeValue(keys::forceRemux, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveTiktokRemoveWatermark(bool v) {
  return writeValue(keys::tiktokRemoveWatermark, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveGeoBypass(bool v) { return writeValue(keys::geoBypass, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveGeoBypassCountry(std::optional<QString> v) {
  if (!v || v->isEmpty()) return preferences_->remove(keyName(keys::geoBypassCountry));
  return writeValue(keys::geoBypassCountry, text(*v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveSocketTimeout(qint64 v) { return writeValue(keys::socketTimeout, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveMaxRetries(qint64 v) { return writeValue(keys::maxRetries, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveHttpChunkSizeMb(qint64 v) { return writeValue(keys::httpChunkSizeMb, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveDownloadsViewMode(QString v) {
  return writeValue(keys::downloadsViewMode, text(v));
}
QCoro::Task<bool> SettingsLocalDatasource::savePostDownloadAction(PostDownloadAction v) {
  return writeValue(keys::postDownloadAction, nameOf(v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveBackgroundAudioEnabled(bool v) {
  return writeValue(keys::backgroundAudioEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveGlobalBandwidthLimit(qint64 v) {
  return writeValue(keys::globalBandwidthLimit, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveWifiOnlyMode(bool v) { return writeValue(keys::wifiOnlyMode, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveAdaptiveSegments(bool v) { return writeValue(keys::adaptiveSegments, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursEnabled(bool v) {
  return writeValue(keys::quietHoursEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursStart(qint64 minute) {
  return writeValue(keys::quietHoursStartMinutes, clampMinute(minute));
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursEnd(qint64 minute) {
  return writeValue(keys::quietHoursEndMinutes, clampMinute(minute));
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursBandwidthKbps(qint64 v) {
  return writeValue(keys::quietHoursBandwidthKbps, v);
}

QCoro::Task<bool> SettingsLocalDatasource::savePlatformPreference(core::VideoPlatform platform,
                                                                  PlatformQualityPreference preference) {
  // Starts from what is readable now, so the write keeps every other site's choice.
  PlatformPreferenceMap map = getPlatformPreferences();
  map.put(platform, std::move(preference));
  PreferenceJson object = PreferenceJson::object();
  for (const auto& [site, record] : map) object[core::name(site).toStdString()] = record.toJson();
  return writeValue(keys::platformPreferences,
                    PreferenceJson(object.dump(-1, ' ', false, PreferenceJson::error_handler_t::replace)));
}

// ---------------------------------------------------------------------------------------------
// Proxies and their passwords

QStringList SettingsLocalDatasource::storedProxyUsers(bool asList) const {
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

QCoro::Task<bool> SettingsLocalDatasource::saveProxyUrl(std::optional<QString> value) {
  if (!value || value->trimmed().isEmpty()) return storeProxyEntries(keyName(keys::proxyUrl), {}, false);
  const auto normalized = core::normalizeProxyUrl(*value);
  if (!normalized) return []() -> QCoro::Task<bool> { co_return false; }();
  return storeProxyEntries(keyName(keys::proxyUrl), {*normalized}, false);
}

QCoro::Task<bool> SettingsLocalDatasource::saveProxyList(QStringList value) {
  QStringList entries;
  for (const QString& entry : value) {
    if (entry.trimmed().isEmpty()) continue;
    const auto normalized = core::normalizeProxyUrl(entry);
    if (!normalized) return []() -> QCoro::Task<bool> { co_return false; }();
    entries.append(*normalized);
  }
  return storeProxyEntries(keyName(keys::proxyList), entries, true);
}

QCoro::Task<bool> SettingsLocalDatasource::storeProxyEntries(QString key, QStringList entries, bool asList) {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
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
  QCoro::Task<bool> writing = stored.isEmpty() ? preferences_->remove(key) : preferences_->write(key, text(stored));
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

QCoro::Task<void> SettingsLocalDatasource::restoreProxyPasswords(
    std::vector<std::pair<QString, std::optional<QString>>> previous) {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
  for (const std::pair<QString, std::optional<QString>>& item : previous) {
    QCoro::Task<core::Result<void>> restoring =
        item.second ? secrets_->write(item.first, *item.second) : secrets_->remove(item.first);
    const core::Result<void> restored = co_await restoring;
    (void)restored;
  }
}

QCoro::Task<void> SettingsLocalDatasource::forgetProxyPasswords(QString key, QStringList addresses) {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
  for (const QString& address : addresses) {
    QCoro::Task<core::Result<void>> removing = secrets_->remove(proxyPasswordKey(key, address));
    const core::Result<void> removed = co_await removing;
    if (removed.isFailure()) {
      appLogger.warning(QStringLiteral("[Settings] A stale proxy password could not be removed from the keychain"),
                        removed.exceptionOrNull());
    }
  }
}

QCoro::Task<std::optional<QString>> SettingsLocalDatasource::loadProxyUrl() {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
  const std::optional<QString> stored = getProxyUrl();
  if (!stored) co_return std::nullopt;
  QCoro::Task<QStringList> loading = loadProxyEntries(keyName(keys::proxyUrl), {*stored}, false);
  const QStringList loaded = co_await loading;
  co_return loaded.value(0);
}

QCoro::Task<QStringList> SettingsLocalDatasource::loadProxyList() {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
  const QStringList stored = getProxyList();
  if (stored.isEmpty()) co_return stored;
  QCoro::Task<QStringList> loading = loadProxyEntries(keyName(keys::proxyList), stored, true);
  const QStringList loaded = co_await loading;
  co_return loaded;
}

QCoro::Task<QStringList> SettingsLocalDatasource::loadProxyEntries(QString key, QStringList entries, bool asList) {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();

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
      QCoro::Task<bool> writing = preferences_->write(key, text(stored));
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

QCoro::Task<bool> SettingsLocalDatasource::clearAll() {
  const std::shared_ptr<SettingsLocalDatasource> self = shared_from_this();
  const QStringList urlUsers = storedProxyUsers(false);
  const QStringList listUsers = storedProxyUsers(true);

  bool result = true;
  for (const QString& key : keys::allSettingsKeys()) {
    QCoro::Task<bool> removing = preferences_->remove(key);
    const bool removed = co_await removing;
    if (!removed) result = false;
  }
  if (!preferences_->containsKey(keyName(keys::proxyUrl))) {
    QCoro::Task<void> forgetting = forgetProxyPasswords(keyName(keys::proxyUrl), urlUsers);
    co_await forgetting;
  }
  if (!preferences_->containsKey(keyName(keys::proxyList))) {
    QCoro::Task<void> forgetting = forgetProxyPasswords(keyName(keys::proxyList), listUsers);
    co_await forgetting;
  }
  QCoro::Task<core::Result<void>> reloading = preferences_->reload();
  const core::Result<void> reloaded = co_await reloading;
  (void)reloaded;
  co_return result;
}

}  // namespace app::settings
