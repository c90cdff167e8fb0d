/*
 * Builds the whole settings state from the datasource after one reload of the store, and forwards
 * each save to the datasource or to its proxy or quality store. Loading first copies the entries
 * that map straight onto a field and then fills the derived ones; the default selection comes
 * after the copy because it reads preferredQuality from the state. The keychain is asked last,
 * since that means waiting again. A failed reload comes back as a failure, while a store without
 * settings comes back as a success holding nothing.
 */
#include "features/settings/data/settings_repository_impl.h"

#include "core/config/brand_config.h"
#include "features/settings/public/data/settings_table.h"

namespace app::settings {

namespace {

// In the selections built below, the target is set only together with the specific intent.
struct DefaultSelection {
  DownloadFileType fileType;
  DownloadQualityIntent intent;
  std::optional<PortableQualityTarget> target;
};

// The default download selection that the older single quality choice stands for.
DefaultSelection selectionFor(QualityPreference preferred) {
  // The fixed heights become a specific intent with a target: p720 gives video, specific and a
  // target of height 720. The other choices need no target.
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
  // Reached by a value that none of the cases names; it gets the same selection as auto_.
  return {DownloadFileType::video, DownloadQualityIntent::recommended, std::nullopt};
}

}  // namespace

SettingsRepositoryImpl::SettingsRepositoryImpl(std::shared_ptr<SettingsLocalDatasource> datasource, core::Brand brand)
    : datasource_(std::move(datasource)), brand_(brand) {}

QCoro::Task<core::Result<std::optional<SettingsState>>> SettingsRepositoryImpl::loadSettings() {
  using R = core::Result<std::optional<SettingsState>>;
  // The datasource and the brand are copied before the first wait, so nothing after it touches
  // this object, which may be gone by then.
  const std::shared_ptr<SettingsLocalDatasource> ds = datasource_;
  const core::Brand brand = brand_;

  // The only wait before the reads: everything below reads one snapshot of the store.
  QCoro::Task<core::Result<void>> reloading = ds->reload();
  const core::Result<void> reloaded = co_await reloading;
  if (reloaded.isFailure()) co_return R::failure(reloaded.exceptionOrNull());

  SettingsState state;
  // Every setting that maps straight onto a field; the rest is derived below.
  forEachSetting([&state, &ds](const auto& setting) {
    // Entries without a field and entries marked as derived are skipped. The lambda is generic so
    // that each entry picks the value overload of its own type.
    if (setting.field && !setting.derived) setting.field.in(state) = ds->value(setting);
  });
  const QualityChoiceStore& choices = *ds->qualityChoices();
  const std::optional<DownloadFileType> fileType = choices.getDefaultDownloadFileType();
  const std::optional<DownloadQualityIntent> intent = choices.getDefaultDownloadQualityIntent();
  // Presence is asked separately, because an empty target below can mean either a missing key or
  // one that cannot be read.
  const bool targetStored = ds->preferences().containsKey(table::defaultDownloadQualityTarget.name());
  const std::optional<PortableQualityTarget> target = choices.getDefaultDownloadQualityTarget();
  state.downloadEngine = ds->getDownloadEngine();
  state.extras.subtitlesLanguages = ds->getSubtitlesLanguages();
  state.proxyUrl = ds->proxies()->getProxyUrl();
  state.proxyList = ds->proxies()->getProxyList();
  // For a brand without this trait the stored values are not read here, and they stay in the
  // preference file.
  if (core::brandTraits(brand).geoBypass) {
    state.geoBypass = ds->value(table::geoBypass);
    state.geoBypassCountry = ds->value(table::geoBypassCountry);
  }
  state.systemPipEnabled = ds->getSystemPipEnabled();
  state.quietHoursStart = ds->getQuietHoursStart();
  state.quietHoursEnd = ds->getQuietHoursEnd();

  // Each part of the default selection is derived only when its own key is missing.
  const DefaultSelection derived = selectionFor(state.preferredQuality);
  // The file type and the intent are also derived when the stored name matches no choice. With
  // preferredQuality at best and no readable intent, the intent becomes bestAvailable while a
  // stored file type is kept.
  state.defaultDownloadFileType = fileType.value_or(derived.fileType);
  state.defaultDownloadQualityIntent = intent.value_or(derived.intent);
  // A target that is stored but unreadable stays empty: with preferredQuality at p720 it does not
  // turn into height 720.
  state.defaultDownloadQualityTarget = targetStored ? target : derived.target;

  // Checked before the keychain waits, so the answer belongs to the same snapshot as the reads
  // above.
  if (!ds->hasStoredSettings()) co_return R::success(std::nullopt);

  // The passwords of the proxies come from the keychain.
  if (state.proxyUrl) {
    // Asked only when a proxy is stored, so a load without proxies does not wait for the keychain.
    // The result replaces the value read above.
    QCoro::Task<std::optional<QString>> loadingUrl = ds->proxies()->loadProxyUrl();
    state.proxyUrl = co_await loadingUrl;
  }
  if (!state.proxyList.isEmpty()) {
    QCoro::Task<QStringList> loadingList = ds->proxies()->loadProxyList();
    state.proxyList = co_await loadingList;
  }
  co_return R::success(std::move(state));
}

QCoro::Task<bool> SettingsRepositoryImpl::save(const SettingValue<bool>& setting, bool value) {
  return datasource_->save(setting, value);
}
// The entry is recognised by its address, so callers must pass the table's own object: 1500 for
// quietHoursStart is saved as 1439, but through a copy of the entry it would be saved as 1500.
QCoro::Task<bool> SettingsRepositoryImpl::save(const SettingValue<qint64>& setting, qint64 value) {
  // The quiet hours are minutes of the day whatever the caller passes.
  if (&setting == &table::quietHoursStart) return datasource_->saveQuietHoursStart(value);
  if (&setting == &table::quietHoursEnd) return datasource_->saveQuietHoursEnd(value);
  return datasource_->save(setting, value);
}
// The datasource turns the text into JSON before it returns the task, so this parameter may end
// with the call while the write is still running.
QCoro::Task<bool> SettingsRepositoryImpl::save(const SettingValue<QString>& setting, QString value) {
  return datasource_->save(setting, value);
}
QCoro::Task<bool> SettingsRepositoryImpl::save(const SettingValue<QStringList>& setting, QStringList value) {
  return datasource_->save(setting, value);
}
// The name is not checked against the setting's choices here; one that matches none of them reads
// back as the fallback.
QCoro::Task<bool> SettingsRepositoryImpl::saveName(const SettingKey& setting, QString name) {
  return datasource_->save(setting, name);
}
QCoro::Task<bool> SettingsRepositoryImpl::saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) {
  return datasource_->qualityChoices()->saveDefaultDownloadQualityTarget(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveProxyUrl(std::optional<QString> value) {
  return datasource_->proxies()->saveProxyUrl(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveProxyList(QStringList value) {
  return datasource_->proxies()->saveProxyList(std::move(value));
}
QCoro::Task<bool> SettingsRepositoryImpl::saveGeoBypassCountry(std::optional<QString> value) {
  return datasource_->saveGeoBypassCountry(std::move(value));
}

QCoro::Task<bool> SettingsRepositoryImpl::clearSettings() { return datasource_->clearAll(); }

}  // namespace app::settings
