#pragma once

// The settings notifier the screen tests run over: a real repository over the test's preference
// file and secrets, no network layer to hand a proxy to, and a given first-launch folder. It starts
// loading at once; the caller waits for `isLoaded()`.

#include "core/credentials/secure_storage.h"
#include "core/network/app_proxy_sink.h"
#include "features/settings/data/settings_local_datasource.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QtCore/QString>

#include <memory>

namespace app::settings::testing {

inline std::unique_ptr<SettingsNotifier> openSettingsNotifier(std::shared_ptr<preferences::PreferenceStore> store,
                                                              std::shared_ptr<core::SecureStorage> secrets,
                                                              const QString& downloadsFolder) {
  struct NoProxySink final : core::AppProxySink {
    void useAppProxy(const std::optional<QString>&) override {}
  };
  auto repository = std::make_shared<SettingsRepositoryImpl>(
      SettingsLocalDatasource::create(std::move(store), std::move(secrets)), core::Brand::tarnu);
  return std::make_unique<SettingsNotifier>(repository, std::make_shared<NoProxySink>(), [downloadsFolder] {
    return core::Result<QString>::success(downloadsFolder);
  });
}

}  // namespace app::settings::testing
