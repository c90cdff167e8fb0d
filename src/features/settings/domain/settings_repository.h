#pragma once

// The settings store as the settings notifier sees it: the whole record at once, one setting per
// write, and a reset.

#include "core/errors/result.h"
#include "features/settings/domain/settings_state.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace app::settings {

class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;

  // The stored settings as one consistent snapshot; nothing when no setting is stored. A failure
  // means the store could not be read, which callers must not mistake for a fresh install.
  virtual QCoro::Task<core::Result<std::optional<SettingsState>>> loadSettings() = 0;

  // One write per user-changeable field: true when the store persisted it, false when it refused
  // the write or rejected the value.
  virtual QCoro::Task<bool> saveDownloadPath(QString value) = 0;
  virtual QCoro::Task<bool> saveMaxConcurrentDownloads(qint64 value) = 0;
  virtual QCoro::Task<bool> saveThemeMode(ThemeMode value) = 0;
  virtual QCoro::Task<bool> saveAutoStartDownloads(bool value) = 0;
  virtual QCoro::Task<bool> saveAutoClipboardDetection(bool value) = 0;
  virtual QCoro::Task<bool> saveUsePlatformSubfolders(bool value) = 0;
  virtual QCoro::Task<bool> saveNotificationsEnabled(bool value) = 0;
  virtual QCoro::Task<bool> saveMinimizeToTray(bool value) = 0;
  virtual QCoro::Task<bool> saveDefaultDownloadFileType(DownloadFileType value) = 0;
  virtual QCoro::Task<bool> saveDefaultDownloadQualityIntent(DownloadQualityIntent value) = 0;
  virtual QCoro::Task<bool> saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) = 0;
  virtual QCoro::Task<bool> saveVideoCodecPreference(VideoCodecPreference value) = 0;
  virtual QCoro::Task<bool> saveAudioCodecPreference(AudioCodecPreference value) = 0;
  virtual QCoro::Task<bool> saveContainerFormatPreference(ContainerFormatPreference value) = 0;
  virtual QCoro::Task<bool> saveFpsPreference(FpsPreference value) = 0;
  virtual QCoro::Task<bool> saveMaxResolution(qint64 value) = 0;
  virtual QCoro::Task<bool> saveSubtitlesEnabled(bool value) = 0;
  virtual QCoro::Task<bool> saveSubtitlesLanguages(QStringList value) = 0;
  virtual QCoro::Task<bool> saveSubtitlesFormat(QString value) = 0;
  virtual QCoro::Task<bool> saveEmbedSubtitles(bool value) = 0;
  virtual QCoro::Task<bool> saveIncludeAutoSubs(bool value) = 0;
  virtual QCoro::Task<bool> saveWriteThumbnail(bool value) = 0;
  virtual QCoro::Task<bool> saveEmbedThumbnail(bool value) = 0;
  virtual QCoro::Task<bool> saveEmbedMetadata(bool value) = 0;
  virtual QCoro::Task<bool> saveEmbedChapters(bool value) = 0;
  virtual QCoro::Task<bool> saveSponsorBlockEnabled(bool value) = 0;
  virtual QCoro::Task<bool> saveSponsorBlockAction(QString value) = 0;
  virtual QCoro::Task<bool> saveSponsorBlockCategories(QStringList value) = 0;
  virtual QCoro::Task<bool> saveForceRemux(bool value) = 0;
  virtual QCoro::Task<bool> saveTiktokRemoveWatermark(bool value) = 0;
  virtual QCoro::Task<bool> saveProxyUrl(std::optional<QString> value) = 0;
  virtual QCoro::Task<bool> saveProxyList(QStringList value) = 0;
  virtual QCoro::Task<bool> saveGeoBypass(bool value) = 0;
  virtual QCoro::Task<bool> saveGeoBypassCountry(std::optional<QString> value) = 0;
  virtual QCoro::Task<bool> saveSocketTimeout(qint64 value) = 0;
  virtual QCoro::Task<bool> saveMaxRetries(qint64 value) = 0;
  virtual QCoro::Task<bool> saveHttpChunkSizeMb(qint64 value) = 0;
  virtual QCoro::Task<bool> saveDownloadsViewMode(QString value) = 0;
  virtual QCoro::Task<bool> savePostDownloadAction(PostDownloadAction value) = 0;
  virtual QCoro::Task<bool> saveBackgroundAudioEnabled(bool value) = 0;
  virtual QCoro::Task<bool> saveGlobalBandwidthLimit(qint64 value) = 0;
  virtual QCoro::Task<bool> saveWifiOnlyMode(bool value) = 0;
  virtual QCoro::Task<bool> saveAdaptiveSegments(bool value) = 0;
  virtual QCoro::Task<bool> saveQuietHoursEnabled(bool value) = 0;
  virtual QCoro::Task<bool> saveQuietHoursStart(qint64 value) = 0;
  virtual QCoro::Task<bool> saveQuietHoursEnd(qint64 value) = 0;
  virtual QCoro::Task<bool> saveQuietHoursBandwidthKbps(qint64 value) = 0;

  // Removes every stored setting; true when every removal persisted.
  virtual QCoro::Task<bool> clearSettings() = 0;
};

}  // namespace app::settings
