#include "features/settings/data/settings_repository_impl.h"

#include "core/config/brand_config.h"
#include "features/settings/data/settings_table.h"

namespace app::settings {

namespace {

struct DefaultSelection {
  DownloadFileType fileType;
  DownloadQualityIntent intent;
  std::optional<PortableQualityTarget> target;
};

// The default download selection that the older single quality choice stands for.
DefaultSelection selectionFor(QualityPreference preferred) {
  switch (preferred) {
    case QualityPreference::auto_:
      return {DownloadFileType::video, DownloadQualityIntent::recommended, std::nullopt};
    case QualityPreference::best:
      return {DownloadFileType::video, DownloadQualityIntent::bestAvailable, std::nullopt};
    case QualityPreference::p1080:
      return {DownloadFileType::video, DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(1080)};
    case QualityPreference::p720:
      return {DownloadFileType::video, DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(720)};
    case QualityPreference::p480:
      return {DownloadFileType::video, DownloadQualityIntent::specific, PortableQualityTarget::videoOfHeight(480)};
    case QualityPreference::audioOnly:
      return {DownloadFileType::audio, DownloadQualityIntent::recommended, std::nullopt};
  }
  return {DownloadFileType::video, DownloadQualityIntent::recommended, std::nullopt};
}

}  // namespace

SettingsRepositoryImpl::SettingsRepositoryImpl(std::shared_ptr<SettingsLocalDatasource> datasource, core::Brand brand)
    : datasource_(std::move(datasource)), brand_(brand) {}

QCoro::Task<core::Result<std::optional<SettingsState>>> SettingsRepositoryImpl::loadSettings() {
  using R = core::Result<std::optional<SettingsState>>;
  const std::shared_ptr<SettingsLocalDatasource> ds = datasource_;
  const core::Brand brand = brand_;

  // The only wait before the reads: everything below reads one snapshot of the store.
  QCoro::Task<core::Result<void>> reloading = ds->reload();
  const core::Result<void> reloaded = co_await reloading;
  if (reloaded.isFailure()) co_return R::failure(reloaded.exceptionOrNull());

  SettingsState state;
  // Every setting that maps straight onto a field; the rest is derived below.
  forEachSetting([&state, &ds](const auto& setting) {
    if (setting.field) setting.field.in(state) = ds->value(setting);
  });
  const std::optional<DownloadFileType> fileType = ds->getDefaultDownloadFileType();
  const std::optional<DownloadQualityIntent> intent = ds->getDefaultDownloadQualityIntent();
  const bool targetStored = ds->preferences().containsKey(table::defaultDownloadQualityTarget.name());
  const std::optional<PortableQualityTarget> target = ds->getDefaultDownloadQualityTarget();
  state.downloadEngine = ds->getDownloadEngine();
  state.extras.subtitlesLanguages = ds->getSubtitlesLanguages();
  state.proxyUrl = ds->getProxyUrl();
  state.proxyList = ds->getProxyList();
  if (core::brandTraits(brand).geoBypass) {
    state.geoBypass = ds->getGeoBypass();
    state.geoBypassCountry = ds->getGeoBypassCountry();
  }
  state.systemPipEnabled = ds->getSystemPipEnabled();
  state.quietHoursStart = ds->getQuietHoursStart();
  state.quietHoursEnd = ds->getQuietHoursEnd();

  // Each part of the default selection is derived only when its own key is missing.
  const DefaultSelection derived = selectionFor(state.preferredQuality);
  state.defaultDownloadFileType = fileType.value_or(derived.fileType);
  state.defaultDownloadQualityIntent = intent.value_or(derived.intent);
  state.defaultDownloadQualityTarget = targetStored ? target : derived.target;

  if (!ds->hasStoredSettings()) co_return R::success(std::nullopt);

  // The passwords of the proxies come from the keychain.
  if (state.proxyUrl) {
    QCoro::Task<std::optional<QString>> loadingUrl = ds->loadProxyUrl();
    state.proxyUrl = co_await loadingUrl;
  }
  if (!state.proxyList.isEmpty()) {
    QCoro::Task<QStringList> loadingList = ds->loadProxyList();
    state.proxyList = co_await loadingList;
  }
  co_return R::success(std::move(state));
}

QCoro::Task<bool> SettingsRepositoryImpl::saveDownloadPath(QString value) {
  return datasource_->saveDownloadPath(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMaxConcurrentDownloads(qint64 value) {
  return datasource_->saveMaxConcurrentDownloads(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveThemeMode(ThemeMode value) {
  return datasource_->saveThemeMode(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAutoStartDownloads(bool value) {
  return datasource_->saveAutoStartDownloads(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAutoClipboardDetection(bool value) {
  return datasource_->saveAutoClipboardDetection(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveUsePlatformSubfolders(bool value) {
  return datasource_->saveUsePlatformSubfolders(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveNotificationsEnabled(bool value) {
  return datasource_->saveNotificationsEnabled(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMinimizeToTray(bool value) {
  return datasource_->saveMinimizeToTray(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadFileType(DownloadFileType value) {
  return datasource_->saveDefaultDownloadFileType(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadQualityIntent(DownloadQualityIntent value) {
  return datasource_->saveDefaultDownloadQualityIntent(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) {
  return datasource_->saveDefaultDownloadQualityTarget(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveVideoCodecPreference(VideoCodecPreference value) {
  return datasource_->saveVideoCodecPreference(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAudioCodecPreference(AudioCodecPreference value) {
  return datasource_->saveAudioCodecPreference(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveContainerFormatPreference(ContainerFormatPreference value) {
  return datasource_->saveContainerFormatPreference(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveFpsPreference(FpsPreference value) {
  return datasource_->saveFpsPreference(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMaxResolution(qint64 value) {
  return datasource_->saveMaxResolution(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSubtitlesEnabled(bool value) {
  return datasource_->saveSubtitlesEnabled(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSubtitlesLanguages(QStringList value) {
  return datasource_->saveSubtitlesLanguages(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSubtitlesFormat(QString value) {
  return datasource_->saveSubtitlesFormat(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedSubtitles(bool value) {
  return datasource_->saveEmbedSubtitles(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveIncludeAutoSubs(bool value) {
  return datasource_->saveIncludeAutoSubs(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveWriteThumbnail(bool value) {
  return datasource_->saveWriteThumbnail(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedThumbnail(bool value) {
  return datasource_->saveEmbedThumbnail(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedMetadata(bool value) {
  return datasource_->saveEmbedMetadata(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedChapters(bool value) {
  return datasource_->saveEmbedChapters(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSponsorBlockEnabled(bool value) {
  return datasource_->saveSponsorBlockEnabled(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSponsorBlockAction(QString value) {
  return datasource_->saveSponsorBlockAction(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSponsorBlockCategories(QStringList value) {
  return datasource_->saveSponsorBlockCategories(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveForceRemux(bool value) {
  return datasource_->saveForceRemux(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveTiktokRemoveWatermark(bool value) {
  return datasource_->saveTiktokRemoveWatermark(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveProxyUrl(std::optional<QString> value) {
  return datasource_->saveProxyUrl(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveProxyList(QStringList value) {
  return datasource_->saveProxyList(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGeoBypass(bool value) {
  return datasource_->saveGeoBypass(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGeoBypassCountry(std::optional<QString> value) {
  return datasource_->saveGeoBypassCountry(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSocketTimeout(qint64 value) {
  return datasource_->saveSocketTimeout(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMaxRetries(qint64 value) {
  return datasource_->saveMaxRetries(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveHttpChunkSizeMb(qint64 value) {
  return datasource_->saveHttpChunkSizeMb(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDownloadsViewMode(QString value) {
  return datasource_->saveDownloadsViewMode(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::savePostDownloadAction(PostDownloadAction value) {
  return datasource_->savePostDownloadAction(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveBackgroundAudioEnabled(bool value) {
  return datasource_->saveBackgroundAudioEnabled(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGlobalBandwidthLimit(qint64 value) {
  return datasource_->saveGlobalBandwidthLimit(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveWifiOnlyMode(bool value) {
  return datasource_->saveWifiOnlyMode(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAdaptiveSegments(bool value) {
  return datasource_->saveAdaptiveSegments(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursEnabled(bool value) {
  return datasource_->saveQuietHoursEnabled(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursStart(qint64 value) {
  return datasource_->saveQuietHoursStart(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursEnd(qint64 value) {
  return datasource_->saveQuietHoursEnd(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursBandwidthKbps(qint64 value) {
  return datasource_->saveQuietHoursBandwidthKbps(std::move(value));
}

QCoro::Task<bool> SettingsRepositoryImpl::clearSettings() { return datasource_->clearAll(); }

}  // namespace app::settings
