#pragma once

#include "core/config/brand_config.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/domain/settings_repository.h"

#include <memory>

namespace app::settings {

// The settings repository over the preference storage. Besides forwarding each write, it decides
// whether anything is stored at all, derives the default download selection from the older
// quality choice, and applies the brand rule for geo bypass.
class SettingsRepositoryImpl final : public SettingsRepository {
 public:
  explicit SettingsRepositoryImpl(std::shared_ptr<SettingsLocalDatasource> datasource,
                                  core::Brand brand = core::BrandConfig::current().brand());

  QCoro::Task<core::Result<std::optional<SettingsState>>> loadSettings() override;

  QCoro::Task<bool> saveDownloadPath(QString value) override;
  QCoro::Task<bool> saveMaxConcurrentDownloads(qint64 value) override;
  QCoro::Task<bool> saveThemeMode(ThemeMode value) override;
  QCoro::Task<bool> saveAutoStartDownloads(bool value) override;
  QCoro::Task<bool> saveAutoClipboardDetection(bool value) override;
  QCoro::Task<bool> saveUsePlatformSubfolders(bool value) override;
  QCoro::Task<bool> saveNotificationsEnabled(bool value) override;
  QCoro::Task<bool> saveMinimizeToTray(bool value) override;
  QCoro::Task<bool> saveDefaultDownloadFileType(DownloadFileType value) override;
  QCoro::Task<bool> saveDefaultDownloadQualityIntent(DownloadQualityIntent value) override;
  QCoro::Task<bool> saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) override;
  QCoro::Task<bool> saveVideoCodecPreference(VideoCodecPreference value) override;
  QCoro::Task<bool> saveAudioCodecPreference(AudioCodecPreference value) override;
  QCoro::Task<bool> saveContainerFormatPreference(ContainerFormatPreference value) override;
  QCoro::Task<bool> saveFpsPreference(FpsPreference value) override;
  QCoro::Task<bool> saveMaxResolution(qint64 value) override;
  QCoro::Task<bool> saveSubtitlesEnabled(bool value) override;
  QCoro::Task<bool> saveSubtitlesLanguages(QStringList value) override;
  QCoro::Task<bool> saveSubtitlesFormat(QString value) override;
  QCoro::Task<bool> saveEmbedSubtitles(bool value) override;
  QCoro::Task<bool> saveIncludeAutoSubs(bool value) override;
  QCoro::Task<bool> saveWriteThumbnail(bool value) override;
  QCoro::Task<bool> saveEmbedThumbnail(bool value) override;
  QCoro::Task<bool> saveEmbedMetadata(bool value) override;
  QCoro::Task<bool> saveEmbedChapters(bool value) override;
  QCoro::Task<bool> saveSponsorBlockEnabled(bool value) override;
  QCoro::Task<bool> saveSponsorBlockAction(QString value) override;
  QCoro::Task<bool> saveSponsorBlockCategories(QStringList value) override;
  QCoro::Task<bool> saveForceRemux(bool value) override;
  QCoro::Task<bool> saveTiktokRemoveWatermark(bool value) override;
  QCoro::Task<bool> saveProxyUrl(std::optional<QString> value) override;
  QCoro::Task<bool> saveProxyList(QStringList value) override;
  QCoro::Task<bool> saveGeoBypass(bool value) override;
  QCoro::Task<bool> saveGeoBypassCountry(std::optional<QString> value) override;
  QCoro::Task<bool> saveSocketTimeout(qint64 value) override;
  QCoro::Task<bool> saveMaxRetries(qint64 value) override;
  QCoro::Task<bool> saveHttpChunkSizeMb(qint64 value) override;
  QCoro::Task<bool> saveDownloadsViewMode(QString value) override;
  QCoro::Task<bool> savePostDownloadAction(PostDownloadAction value) override;
  QCoro::Task<bool> saveBackgroundAudioEnabled(bool value) override;
  QCoro::Task<bool> saveGlobalBandwidthLimit(qint64 value) override;
  QCoro::Task<bool> saveWifiOnlyMode(bool value) override;
  QCoro::Task<bool> saveAdaptiveSegments(bool value) override;
  QCoro::Task<bool> saveQuietHoursEnabled(bool value) override;
  QCoro::Task<bool> saveQuietHoursStart(qint64 value) override;
  QCoro::Task<bool> saveQuietHoursEnd(qint64 value) override;
  QCoro::Task<bool> saveQuietHoursBandwidthKbps(qint64 value) override;

  QCoro::Task<bool> clearSettings() override;

 private:
  std::shared_ptr<SettingsLocalDatasource> datasource_;
  core::Brand brand_;
};

}  // namespace app::settings
