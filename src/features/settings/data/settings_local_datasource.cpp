#include "features/settings/data/settings_local_datasource.h"
#include "core/utils/outside_json.h"

#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"
#include "features/settings/data/proxy_credentials.h"
#include "features/settings/data/settings_keys.h"
#include "features/settings/data/settings_table.h"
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

qint64 clampMinute(qint64 minute) { return table::quietHoursStart.clamped(minute); }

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

bool SettingsLocalDatasource::value(const SettingValue<bool>& setting) const {
  return read<bool>(setting.key).value_or(setting.fallback);
}
qint64 SettingsLocalDatasource::value(const SettingValue<qint64>& setting) const {
  return read<qint64>(setting.key).value_or(setting.fallback);
}
QString SettingsLocalDatasource::value(const SettingValue<QString>& setting) const {
  const std::optional<QString> stored = readText(setting.key);
  if (!stored) return setting.fallback;
  if (setting.choices.empty()) return *stored;
  const bool known = std::any_of(setting.choices.begin(), setting.choices.end(),
                                 [&stored](const char* choice) { return *stored == QLatin1String(choice); });
  return known ? *stored : setting.fallback;
}
QStringList SettingsLocalDatasource::value(const SettingValue<QStringList>& setting) const {
  return read<QStringList>(setting.key).value_or(setting.fallback);
}
std::optional<QString> SettingsLocalDatasource::value(const SettingValue<std::optional<QString>>& setting) const {
  if (const auto stored = readText(setting.key)) return stored;
  return setting.fallback;
}
std::optional<qint64> SettingsLocalDatasource::value(const SettingValue<std::optional<qint64>>& setting) const {
  if (const auto stored = read<qint64>(setting.key)) return stored;
  return setting.fallback;
}

bool SettingsLocalDatasource::getMinimizeToTray() const { return value(table::minimizeToTray); }
std::optional<QString> SettingsLocalDatasource::getDownloadPath() const { return readText(table::downloadPath.key); }
std::optional<qint64> SettingsLocalDatasource::getMaxConcurrentDownloads() const {
  return read<qint64>(table::maxConcurrentDownloads.key);
}

ThemeMode SettingsLocalDatasource::getThemeMode() const { return value(table::themeMode); }

bool SettingsLocalDatasource::getAutoStartDownloads() const { return value(table::autoStartDownloads); }
bool SettingsLocalDatasource::getAutoClipboardDetection() const {
  return value(table::autoClipboardDetection);
}
bool SettingsLocalDatasource::getUsePlatformSubfolders() const {
  return value(table::usePlatformSubfolders);
}
bool SettingsLocalDatasource::getNotificationsEnabled() const {
  return value(table::notificationsEnabled);
}
QualityPreference SettingsLocalDatasource::getPreferredQuality() const {
  return value(table::preferredQuality);
}

std::optional<DownloadFileType> SettingsLocalDatasource::getDefaultDownloadFileType() const {
  const auto stored = readText(table::defaultDownloadFileType.key);
  if (!stored) return std::nullopt;
  return fromDbString<DownloadFileType>(*stored);
}

std::optional<DownloadQualityIntent> SettingsLocalDatasource::getDefaultDownloadQualityIntent() const {
  const auto stored = readText(table::defaultDownloadQualityIntent.key);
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

bool SettingsLocalDatasource::getEnableApiFallback() const { return value(table::enableApiFallback); }
bool SettingsLocalDatasource::getAutoUpdateYtdlp() const { return value(table::autoUpdateYtdlp); }
qint64 SettingsLocalDatasource::getYtdlpTimeout() const { return value(table::ytdlpTimeout); }
bool SettingsLocalDatasource::getShowDownloadMethodBadge() const {
  return value(table::showDownloadMethodBadge);
}
VideoCodecPreference SettingsLocalDatasource::getVideoCodecPreference() const {
  return value(table::videoCodecPreference);
}
AudioCodecPreference SettingsLocalDatasource::getAudioCodecPreference() const {
  return value(table::audioCodecPreference);
}
ContainerFormatPreference SettingsLocalDatasource::getContainerFormatPreference() const {
  return value(table::containerFormatPreference);
}
FpsPreference SettingsLocalDatasource::getFpsPreference() const {
  return value(table::fpsPreference);
}
qint64 SettingsLocalDatasource::getMaxResolution() const { return value(table::maxResolution); }
bool SettingsLocalDatasource::getSubtitlesEnabled() const { return value(table::subtitlesEnabled); }

QStringList SettingsLocalDatasource::getSubtitlesLanguages() const {
  if (const auto stored = read<QStringList>(table::subtitlesLanguages.key)) return *stored;
  const QString locale = readText(keys::locale).value_or(QString());
  if (!locale.isEmpty()) {
    static const QRegularExpression separator(QStringLiteral("[_-]"));
    const QString code = locale.split(separator).constFirst().trimmed().toLower();
    if (supportedSubtitleLanguages().contains(code)) return {code};
  }
  return table::subtitlesLanguages.fallback;
}

QString SettingsLocalDatasource::getSubtitlesFormat() const {
  return value(table::subtitlesFormat);
}
bool SettingsLocalDatasource::getEmbedSubtitles() const { return value(table::embedSubtitles); }
bool SettingsLocalDatasource::getIncludeAutoSubs() const { return value(table::includeAutoSubs); }
bool SettingsLocalDatasource::getWriteThumbnail() const { return value(table::writeThumbnail); }
bool SettingsLocalDatasource::getEmbedThumbnail() const { return value(table::embedThumbnail); }
bool SettingsLocalDatasource::getEmbedMetadata() const { return value(table::embedMetadata); }
bool SettingsLocalDatasource::getEmbedChapters() const { return value(table::embedChapters); }
bool SettingsLocalDatasource::getSponsorBlockEnabled() const {
  return value(table::sponsorBlockEnabled);
}
QString SettingsLocalDatasource::getSponsorBlockAction() const {
  return value(table::sponsorBlockAction);
}
QStringList SettingsLocalDatasource::getSponsorBlockCategories() const {
  return value(table::sponsorBlockCategories);
}
bool SettingsLocalDatasource::getForceRemux() const { return value(table::forceRemux); }
bool SettingsLocalDatasource::getTiktokRemoveWatermark() const {
  return value(table::tiktokRemoveWatermark);
}

std::optional<QString> SettingsLocalDatasource::getProxyUrl() const {
  const auto stored = readText(keys::proxyUrl);
  if (!stored) return std::nullopt;
  return core::normalizeProxyUrl(*stored);
}

bool SettingsLocalDatasource::getGeoBypass() const { return value(table::geoBypass); }
std::optional<QString> SettingsLocalDatasource::getGeoBypassCountry() const { return value(table::geoBypassCountry); }
bool SettingsLocalDatasource::getArchiveEnabled() const { return value(table::archiveEnabled); }
std::optional<QString> SettingsLocalDatasource::getDateAfter() const { return value(table::dateAfter); }
std::optional<QString> SettingsLocalDatasource::getDateBefore() const { return value(table::dateBefore); }
std::optional<qint64> SettingsLocalDatasource::getMinDuration() const { return value(table::minDuration); }
std::optional<qint64> SettingsLocalDatasource::getMaxDuration() const { return value(table::maxDuration); }
qint64 SettingsLocalDatasource::getSocketTimeout() const { return value(table::socketTimeout); }
qint64 SettingsLocalDatasource::getMaxRetries() const { return value(table::maxRetries); }
qint64 SettingsLocalDatasource::getHttpChunkSizeMb() const { return value(table::httpChunkSizeMb); }
QString SettingsLocalDatasource::getFilenameTemplate() const {
  return value(table::filenameTemplate);
}

QString SettingsLocalDatasource::getDownloadsViewMode() const { return value(table::downloadsViewMode); }

QStringList SettingsLocalDatasource::getProxyList() const {
  QStringList entries;
  const QString stored = readText(keys::proxyList).value_or(QString());
  for (const QString& piece : stored.split(QLatin1Char('\n'))) {
    if (const auto normalized = core::normalizeProxyUrl(piece)) entries.append(*normalized);
  }
  return entries;
}

bool SettingsLocalDatasource::getAutoRetryEnabled() const { return value(table::autoRetryEnabled); }
qint64 SettingsLocalDatasource::getMaxSegments() const { return value(table::maxSegments); }
bool SettingsLocalDatasource::getBackgroundAudioEnabled() const {
  return value(table::backgroundAudioEnabled);
}
bool SettingsLocalDatasource::getSystemPipEnabled() const {
  if (const auto current = read<bool>(table::systemPipEnabled.key)) return *current;
  return value(table::legacySystemPipEnabled);
}
qint64 SettingsLocalDatasource::getGlobalBandwidthLimit() const {
  return value(table::globalBandwidthLimit);
}
bool SettingsLocalDatasource::getWifiOnlyMode() const { return value(table::wifiOnlyMode); }
bool SettingsLocalDatasource::getAutoThrottle() const { return value(table::autoThrottle); }
bool SettingsLocalDatasource::getAdaptiveSegments() const { return value(table::adaptiveSegments); }
bool SettingsLocalDatasource::getNetworkAwareQueueReorder() const {
  return value(table::networkAwareQueueReorder);
}
bool SettingsLocalDatasource::getQuietHoursEnabled() const {
  return value(table::quietHoursEnabled);
}

qint64 SettingsLocalDatasource::quietHoursMinute(const SettingValue<qint64>& minutes,
                                                const SettingValue<qint64>& hours) const {
  if (const auto minute = read<qint64>(minutes.key)) return clampMinute(*minute);
  // Older releases stored whole hours.
  const qint64 hour = hours.clamped(value(hours));
  return clampMinute(hour * 60);
}

qint64 SettingsLocalDatasource::getQuietHoursStart() const {
  return quietHoursMinute(table::quietHoursStart, table::legacyQuietHoursStart);
}
qint64 SettingsLocalDatasource::getQuietHoursEnd() const {
  return quietHoursMinute(table::quietHoursEnd, table::legacyQuietHoursEnd);
}
qint64 SettingsLocalDatasource::getQuietHoursBandwidthKbps() const {
  return value(table::quietHoursBandwidthKbps);
}
PostDownloadAction SettingsLocalDatasource::getPostDownloadAction() const {
  return value(table::postDownloadAction);
}
QString SettingsLocalDatasource::getPostDownloadTargetFolder() const {
  return value(table::postDownloadTargetFolder);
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

QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, bool v) { return writeValue(setting.key, v); }
QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, qint64 v) { return writeValue(setting.key, v); }
QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, const QString& v) {
  return writeValue(setting.key, text(v));
}
QCoro::Task<bool> SettingsLocalDatasource::save(const SettingKey& setting, const QStringList& v) {
  return writeValue(setting.key, textList(v));
}

QCoro::Task<bool> SettingsLocalDatasource::saveMinimizeToTray(bool v) { return save(table::minimizeToTray, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveDownloadPath(QString v) { return save(table::downloadPath, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveMaxConcurrentDownloads(qint64 v) {
  return save(table::maxConcurrentDownloads, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveThemeMode(ThemeMode v) { return save(table::themeMode, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveAutoStartDownloads(bool v) {
  return save(table::autoStartDownloads, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveAutoClipboardDetection(bool v) {
  return save(table::autoClipboardDetection, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveUsePlatformSubfolders(bool v) {
  return save(table::usePlatformSubfolders, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveNotificationsEnabled(bool v) {
  return save(table::notificationsEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveDefaultDownloadFileType(DownloadFileType v) {
  return save(table::defaultDownloadFileType, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveDefaultDownloadQualityIntent(DownloadQualityIntent v) {
  return save(table::defaultDownloadQualityIntent, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> v) {
  if (!v) return preferences_->remove(keyName(keys::defaultDownloadQualityTarget));
  return writeValue(keys::defaultDownloadQualityTarget, PreferenceJson(v->toJson().dump()));
}
QCoro::Task<bool> SettingsLocalDatasource::saveVideoCodecPreference(VideoCodecPreference v) {
  return save(table::videoCodecPreference, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveAudioCodecPreference(AudioCodecPreference v) {
  return save(table::audioCodecPreference, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveContainerFormatPreference(ContainerFormatPreference v) {
  return save(table::containerFormatPreference, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveFpsPreference(FpsPreference v) {
  return save(table::fpsPreference, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveMaxResolution(qint64 v) { return save(table::maxResolution, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveSubtitlesEnabled(bool v) { return save(table::subtitlesEnabled, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveSubtitlesLanguages(QStringList v) {
  return save(table::subtitlesLanguages, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveSubtitlesFormat(QString v) {
  return save(table::subtitlesFormat, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedSubtitles(bool v) { return save(table::embedSubtitles, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveIncludeAutoSubs(bool v) { return save(table::includeAutoSubs, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveWriteThumbnail(bool v) { return save(table::writeThumbnail, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedThumbnail(bool v) { return save(table::embedThumbnail, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedMetadata(bool v) { return save(table::embedMetadata, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveEmbedChapters(bool v) { return save(table::embedChapters, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveSponsorBlockEnabled(bool v) {
  return save(table::sponsorBlockEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveSponsorBlockAction(QString v) {
  return save(table::sponsorBlockAction, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveSponsorBlockCategories(QStringList v) {
  return save(table::sponsorBlockCategories, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveForceRemux(bool v) { return save(table::forceRemux, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveTiktokRemoveWatermark(bool v) {
  return save(table::tiktokRemoveWatermark, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveGeoBypass(bool v) { return save(table::geoBypass, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveGeoBypassCountry(std::optional<QString> v) {
  if (!v || v->isEmpty()) return preferences_->remove(keyName(keys::geoBypassCountry));
  return writeValue(keys::geoBypassCountry, text(*v));
}
QCoro::Task<bool> SettingsLocalDatasource::saveSocketTimeout(qint64 v) { return save(table::socketTimeout, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveMaxRetries(qint64 v) { return save(table::maxRetries, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveHttpChunkSizeMb(qint64 v) { return save(table::httpChunkSizeMb, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveDownloadsViewMode(QString v) {
  return save(table::downloadsViewMode, v);
}
QCoro::Task<bool> SettingsLocalDatasource::savePostDownloadAction(PostDownloadAction v) {
  return save(table::postDownloadAction, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveBackgroundAudioEnabled(bool v) {
  return save(table::backgroundAudioEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveGlobalBandwidthLimit(qint64 v) {
  return save(table::globalBandwidthLimit, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveWifiOnlyMode(bool v) { return save(table::wifiOnlyMode, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveAdaptiveSegments(bool v) { return save(table::adaptiveSegments, v); }
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursEnabled(bool v) {
  return save(table::quietHoursEnabled, v);
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursStart(qint64 minute) {
  return save(table::quietHoursStart, clampMinute(minute));
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursEnd(qint64 minute) {
  return save(table::quietHoursEnd, clampMinute(minute));
}
QCoro::Task<bool> SettingsLocalDatasource::saveQuietHoursBandwidthKbps(qint64 v) {
  return save(table::quietHoursBandwidthKbps, v);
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
