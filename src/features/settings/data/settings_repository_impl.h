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

  using SettingsRepository::save;
  QCoro::Task<bool> save(const SettingValue<bool>& setting, bool value) override;
  QCoro::Task<bool> save(const SettingValue<qint64>& setting, qint64 value) override;
  QCoro::Task<bool> save(const SettingValue<QString>& setting, QString value) override;
  QCoro::Task<bool> save(const SettingValue<QStringList>& setting, QStringList value) override;
  QCoro::Task<bool> saveDefaultDownloadQualityTarget(std::optional<PortableQualityTarget> value) override;
  QCoro::Task<bool> saveProxyUrl(std::optional<QString> value) override;
  QCoro::Task<bool> saveProxyList(QStringList value) override;
  QCoro::Task<bool> saveGeoBypassCountry(std::optional<QString> value) override;

  QCoro::Task<bool> clearSettings() override;

 protected:
  QCoro::Task<bool> saveName(const SettingKey& setting, QString name) override;

 private:
  std::shared_ptr<SettingsLocalDatasource> datasource_;
  core::Brand brand_;
};

}  // namespace app::settings
