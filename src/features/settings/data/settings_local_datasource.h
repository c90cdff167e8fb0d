#pragma once

// Every setting of the settings record as one key of the preference store, read back with a fixed
// value for a missing key. A key that holds a value of the wrong type reads like a missing key on
// its own (and is logged), so one damaged key never costs the other settings.
//
// Proxy passwords never reach the preference file: the address is stored without its password,
// and the password goes to the keychain. An address that an older version stored with its
// password is moved over once, when the proxy settings are loaded.

#include "core/credentials/secure_storage.h"
#include "features/settings/data/refusal_safe_preferences.h"
#include "features/settings/domain/platform_quality_preference.h"
#include "features/settings/domain/preference_enums.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::settings {

struct SettingKey;
template <typename T>
struct SettingValue;

class SettingsLocalDatasource final : public std::enable_shared_from_this<SettingsLocalDatasource> {
 public:
  SettingsLocalDatasource(std::shared_ptr<RefusalSafePreferences> preferences,
                          std::shared_ptr<core::SecureStorage> secrets);
  // Over a fresh refusal-safe wrapper of the store.
  static std::shared_ptr<SettingsLocalDatasource> create(std::shared_ptr<PreferenceStore> store,
                                                         std::shared_ptr<core::SecureStorage> secrets);
  Q_DISABLE_COPY_MOVE(SettingsLocalDatasource)

  const RefusalSafePreferences& preferences() const { return *preferences_; }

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

  // Writes a setting: true when the store persisted it.
  QCoro::Task<bool> save(const SettingKey& setting, bool value);
  QCoro::Task<bool> save(const SettingKey& setting, qint64 value);
  QCoro::Task<bool> save(const SettingKey& setting, const QString& value);
  QCoro::Task<bool> save(const SettingKey& setting, const QStringList& value);
  template <SettingsEnum E>
  QCoro::Task<bool> save(const SettingValue<E>& setting, E value) {
    return save(setting, name(value));
  }

  // Reads: synchronous, from the store's in-memory view.
  bool getMinimizeToTray() const;
  std::optional<QString> getDownloadPath() const;
  std::optional<qint64> getMaxConcurrentDownloads() const;
  ThemeMode getThemeMode() const;
  bool getAutoStartDownloads() const;
  bool getAutoClipboardDetection() const;
  bool getUsePlatformSubfolders() const;
  bool getNotificationsEnabled() const;
  QualityPreference getPreferredQuality() const;
  std::optional<DownloadFileType> getDefaultDownloadFileType() const;
  std::optional<DownloadQualityIntent> getDefaultDownloadQualityIntent() const;
  std::optional<PortableQualityTarget> getDefaultDownloadQualityTarget() const;
  // A member that cannot be read is skipped; the others are kept.
  PlatformPreferenceMap getPlatformPreferences() const;
  DownloadEngine getDownloadEngine() const;
  bool getEnableApiFallback() const;
  bool getAutoUpdateYtdlp() const;
  qint64 getYtdlpTimeout() const;
  bool getShowDownloadMethodBadge() const;
  VideoCodecPreference getVideoCodecPreference() const;
  AudioCodecPreference getAudioCodecPreference() const;
  ContainerFormatPreference getContainerFormatPreference() const;
  FpsPreference getFpsPreference() const;
  qint64 getMaxResolution() const;
  bool getSubtitlesEnabled() const;
  QStringList getSubtitlesLanguages() const;
  QString getSubtitlesFormat() const;
  bool getEmbedSubtitles() const;
  bool getIncludeAutoSubs() const;
  bool getWriteThumbnail() const;
  bool getEmbedThumbnail() const;
  bool getEmbedMetadata() const;
  bool getEmbedChapters() const;
  bool getSponsorBlockEnabled() const;
  QString getSponsorBlockAction() const;
  QStringList getSponsorBlockCategories() const;
  bool getForceRemux() const;
  bool getTiktokRemoveWatermark() const;
  // The stored address, without the password that the keychain holds (see loadProxyUrl).
  std::optional<QString> getProxyUrl() const;
  bool getGeoBypass() const;
  std::optional<QString> getGeoBypassCountry() const;
  bool getArchiveEnabled() const;
  std::optional<QString> getDateAfter() const;
  std::optional<QString> getDateBefore() const;
  std::optional<qint64> getMinDuration() const;
  std::optional<qint64> getMaxDuration() const;
  qint64 getSocketTimeout() const;
  qint64 getMaxRetries() const;
  qint64 getHttpChunkSizeMb() const;
  QString getFilenameTemplate() const;
  QString getDownloadsViewMode() const;
  // The stored addresses, without the passwords that the keychain holds (see loadProxyList).
  QStringList getProxyList() const;
  bool getAutoRetryEnabled() const;
  qint64 getMaxSegments() const;
  bool getBackgroundAudioEnabled() const;
  bool getSystemPipEnabled() const;
  qint64 getGlobalBandwidthLimit() const;
  bool getWifiOnlyMode() const;
  bool getAutoThrottle() const;
  bool getAdaptiveSegments() const;
  bool getNetworkAwareQueueReorder() const;
  bool getQuietHoursEnabled() const;
  qint64 getQuietHoursStart() const;
  qint64 getQuietHoursEnd() const;
  qint64 getQuietHoursBandwidthKbps() const;
  PostDownloadAction getPostDownloadAction() const;
  QString getPostDownloadTargetFolder() const;

  // The proxy addresses with their passwords from the keychain; a password still stored in the
  // preference file is moved to the keychain first. A keychain that cannot be asked leaves the
  // addresses without passwords (logged).
  QCoro::Task<std::optional<QString>> loadProxyUrl();
  QCoro::Task<QStringList> loadProxyList();

  // Writes: true when the store persisted the change, false when it refused or the value was
  // rejected.
  QCoro::Task<bool> saveMinimizeToTray(bool value);
  QCoro::Task<bool> saveDownloadPath(QString value);
  QCoro::Task<bool> saveMaxConcurrentDownloads(qint64 value);
  QCoro::Task<bool> saveThemeMode(ThemeMode value);
  QCoro::Task<bool> saveAutoStartDownloads(bool value);
  QCoro::Task<bool> saveAutoClipboardDetection(bool value);
  QCoro::Task<bool> saveUsePlatformSubfolders(bool value);
  QCoro::Task<bool> saveNotificationsEnabled(bool value);
  QCoro::Task<bool> saveDefaultDownloadFileType(DownloadFileType value);
  QCoro::Task<bool> saveDefaultDownloadQualityIntent(DownloadQualityIntent value);
  // Nothing removes the key.
  QCoro::Task<bool> saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value);
  QCoro::Task<bool> saveVideoCodecPreference(VideoCodecPreference value);
  QCoro::Task<bool> saveAudioCodecPreference(AudioCodecPreference value);
  QCoro::Task<bool> saveContainerFormatPreference(ContainerFormatPreference value);
  QCoro::Task<bool> saveFpsPreference(FpsPreference value);
  QCoro::Task<bool> saveMaxResolution(qint64 value);
  QCoro::Task<bool> saveSubtitlesEnabled(bool value);
  QCoro::Task<bool> saveSubtitlesLanguages(QStringList value);
  QCoro::Task<bool> saveSubtitlesFormat(QString value);
  QCoro::Task<bool> saveEmbedSubtitles(bool value);
  QCoro::Task<bool> saveIncludeAutoSubs(bool value);
  QCoro::Task<bool> saveWriteThumbnail(bool value);
  QCoro::Task<bool> saveEmbedThumbnail(bool value);
  QCoro::Task<bool> saveEmbedMetadata(bool value);
  QCoro::Task<bool> saveEmbedChapters(bool value);
  QCoro::Task<bool> saveSponsorBlockEnabled(bool value);
  QCoro::Task<bool> saveSponsorBlockAction(QString value);
  QCoro::Task<bool> saveSponsorBlockCategories(QStringList value);
  QCoro::Task<bool> saveForceRemux(bool value);
  QCoro::Task<bool> saveTiktokRemoveWatermark(bool value);
  // Nothing or blank removes the key; an address the normaliser rejects is refused (false).
  QCoro::Task<bool> saveProxyUrl(std::optional<QString> value);
  // Blank entries are skipped; one rejected entry refuses the whole list.
  QCoro::Task<bool> saveProxyList(QStringList value);
  QCoro::Task<bool> saveGeoBypass(bool value);
  // Nothing or an empty text removes the key.
  QCoro::Task<bool> saveGeoBypassCountry(std::optional<QString> value);
  QCoro::Task<bool> saveSocketTimeout(qint64 value);
  QCoro::Task<bool> saveMaxRetries(qint64 value);
  QCoro::Task<bool> saveHttpChunkSizeMb(qint64 value);
  QCoro::Task<bool> saveDownloadsViewMode(QString value);
  QCoro::Task<bool> savePostDownloadAction(PostDownloadAction value);
  QCoro::Task<bool> saveBackgroundAudioEnabled(bool value);
  QCoro::Task<bool> saveGlobalBandwidthLimit(qint64 value);
  QCoro::Task<bool> saveWifiOnlyMode(bool value);
  QCoro::Task<bool> saveAdaptiveSegments(bool value);
  QCoro::Task<bool> saveQuietHoursEnabled(bool value);
  // Clamped to 0-1439.
  QCoro::Task<bool> saveQuietHoursStart(qint64 minute);
  QCoro::Task<bool> saveQuietHoursEnd(qint64 minute);
  QCoro::Task<bool> saveQuietHoursBandwidthKbps(qint64 value);

  // Stores one site's choice and keeps the others.
  QCoro::Task<bool> savePlatformPreference(core::VideoPlatform platform, PlatformQualityPreference preference);

  // True when at least one of the settings keys is stored.
  bool hasStoredSettings() const;
  QCoro::Task<core::Result<void>> reload();
  // Removes every settings key (and the proxy passwords); true only if every removal persisted.
  QCoro::Task<bool> clearAll();

 private:
  template <typename T>
  std::optional<T> read(const char* key) const;
  std::optional<QString> readText(const char* key) const;
  qint64 quietHoursMinute(const SettingValue<qint64>& minutes, const SettingValue<qint64>& hours) const;

  QCoro::Task<bool> writeValue(const char* key, PreferenceJson value);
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
