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
  const QualityChoiceStore& choices = *ds->qualityChoices();
  const std::optional<DownloadFileType> fileType = choices.getDefaultDownloadFileType();
  const std::optional<DownloadQualityIntent> intent = choices.getDefaultDownloadQualityIntent();
  const bool targetStored = ds->preferences().containsKey(table::defaultDownloadQualityTarget.name());
  const std::optional<PortableQualityTarget> target = choices.getDefaultDownloadQualityTarget();
  state.downloadEngine = ds->getDownloadEngine();
  state.extras.subtitlesLanguages = ds->getSubtitlesLanguages();
  state.proxyUrl = ds->proxies()->getProxyUrl();
  state.proxyList = ds->proxies()->getProxyList();
  if (core::brandTraits(brand).geoBypass) {
    state.geoBypass = ds->value(table::geoBypass);
    state.geoBypassCountry = ds->value(table::geoBypassCountry);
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
    QCoro::Task<std::optional<QString>> loadingUrl = ds->proxies()->loadProxyUrl();
    state.proxyUrl = co_await loadingUrl;
  }
  if (!state.proxyList.isEmpty()) {
    QCoro::Task<QStringList> loadingList = ds->proxies()->loadProxyList();
    state.proxyList = co_await loadingList;
  }
  co_return R::success(std::move(state));
}

QCoro::Task<bool> SettingsRepositoryImpl::saveDownloadPath(QString value) {
  return datasource_->save(table::downloadPath, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMaxConcurrentDownloads(qint64 value) {
  return datasource_->save(table::maxConcurrentDownloads, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveThemeMode(ThemeMode value) {
  return datasource_->save(table::themeMode, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAutoStartDownloads(bool value) {
  return datasource_->save(table::autoStartDownloads, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAutoClipboardDetection(bool value) {
  return datasource_->save(table::autoClipboardDetection, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveUsePlatformSubfolders(bool value) {
  return datasource_->save(table::usePlatformSubfolders, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveNotificationsEnabled(bool value) {
  return datasource_->save(table::notificationsEnabled, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMinimizeToTray(bool value) {
  return datasource_->save(table::minimizeToTray, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadFileType(DownloadFileType value) {
  return datasource_->save(table::defaultDownloadFileType, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadQualityIntent(DownloadQualityIntent value) {
  return datasource_->save(table::defaultDownloadQualityIntent, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) {
  return datasource_->qualityChoices()->saveDefaultDownloadQualityTarget(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveVideoCodecPreference(VideoCodecPreference value) {
  return datasource_->save(table::videoCodecPreference, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAudioCodecPreference(AudioCodecPreference value) {
  return datasource_->save(table::audioCodecPreference, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveContainerFormatPreference(ContainerFormatPreference value) {
  return datasource_->save(table::containerFormatPreference, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveFpsPreference(FpsPreference value) {
  return datasource_->save(table::fpsPreference, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMaxResolution(qint64 value) {
  return datasource_->save(table::maxResolution, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSubtitlesEnabled(bool value) {
  return datasource_->save(table::subtitlesEnabled, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSubtitlesLanguages(QStringList value) {
  return datasource_->save(table::subtitlesLanguages, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSubtitlesFormat(QString value) {
  return datasource_->save(table::subtitlesFormat, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedSubtitles(bool value) {
  return datasource_->save(table::embedSubtitles, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveIncludeAutoSubs(bool value) {
  return datasource_->save(table::includeAutoSubs, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveWriteThumbnail(bool value) {
  return datasource_->save(table::writeThumbnail, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedThumbnail(bool value) {
  return datasource_->save(table::embedThumbnail, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedMetadata(bool value) {
  return datasource_->save(table::embedMetadata, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveEmbedChapters(bool value) {
  return datasource_->save(table::embedChapters, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSponsorBlockEnabled(bool value) {
  return datasource_->save(table::sponsorBlockEnabled, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSponsorBlockAction(QString value) {
  return datasource_->save(table::sponsorBlockAction, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSponsorBlockCategories(QStringList value) {
  return datasource_->save(table::sponsorBlockCategories, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveForceRemux(bool value) {
  return datasource_->save(table::forceRemux, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveTiktokRemoveWatermark(bool value) {
  return datasource_->save(table::tiktokRemoveWatermark, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveProxyUrl(std::optional<QString> value) {
  return datasource_->proxies()->saveProxyUrl(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveProxyList(QStringList value) {
  return datasource_->proxies()->saveProxyList(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGeoBypass(bool value) {
  return datasource_->save(table::geoBypass, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGeoBypassCountry(std::optional<QString> value) {
  return datasource_->saveGeoBypassCountry(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveSocketTimeout(qint64 value) {
  return datasource_->save(table::socketTimeout, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveMaxRetries(qint64 value) {
  return datasource_->save(table::maxRetries, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveHttpChunkSizeMb(qint64 value) {
  return datasource_->save(table::httpChunkSizeMb, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDownloadsViewMode(QString value) {
  return datasource_->save(table::downloadsViewMode, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::savePostDownloadAction(PostDownloadAction value) {
  return datasource_->save(table::postDownloadAction, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveBackgroundAudioEnabled(bool value) {
  return datasource_->save(table::backgroundAudioEnabled, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGlobalBandwidthLimit(qint64 value) {
  return datasource_->save(table::globalBandwidthLimit, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveWifiOnlyMode(bool value) {
  return datasource_->save(table::wifiOnlyMode, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveAdaptiveSegments(bool value) {
  return datasource_->save(table::adaptiveSegments, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursEnabled(bool value) {
  return datasource_->save(table::quietHoursEnabled, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursStart(qint64 value) {
  return datasource_->saveQuietHoursStart(value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursEnd(qint64 value) {
  return datasource_->saveQuietHoursEnd(value);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveQuietHoursBandwidthKbps(qint64 value) {
  return datasource_->save(table::quietHoursBandwidthKbps, value);
}

QCoro::Task<bool> SettingsRepositoryImpl::clearSettings() { return datasource_->clearAll(); }

}  // namespace app::settings
