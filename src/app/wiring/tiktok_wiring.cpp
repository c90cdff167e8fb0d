#include "app/wiring/tiktok_wiring.h"

#include "app/di/app_container.h"
#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "core/network/tool_http_client.h"
#include "features/library/ui/download_destination.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/presets/active_preset_controller.h"
#include "features/tiktok/tiktok_providers.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::shell {

std::shared_ptr<tiktok::TikTokProviders> makeTikTokProviders(core::AppContainer& container) {
  tiktok::TikTokProviders::Dependencies deps;
  deps.preferences = container.sharedPreferencesHandle();
  deps.network = &core::ToolHttpClient::shared()->network();
  const bool library = core::BrandConfig::current().brand() == core::Brand::pelmor;
  deps.saveLocationFollowsDestination = library;
  if (library) {
    core::AppContainer* owner = &container;
    deps.downloadDestination = [owner]() -> QCoro::Task<core::Result<QString>> {
      const settings::ActivePresetState preset = owner->activePreset().controller().state();
      co_return co_await library::downloadDestinationProvider(owner->library(), preset);
    };
  }
  auto providers = std::make_shared<tiktok::TikTokProviders>(std::move(deps));
  if (library) {
    library::LibraryProviders& libraryProviders = container.library();
    tiktok::TikTokProviders* raw = providers.get();
    const auto changed = [raw] { raw->downloadDestinationChanged(); };
    QObject::connect(&libraryProviders, &library::LibraryProviders::downloadCollectionDestinationChanged, raw, changed);
    QObject::connect(&libraryProviders, &library::LibraryProviders::libraryRootChangedSignal, raw, changed);
    settings::ActivePresetProvider& presets = container.activePreset();
    // The controller is replaced on a settings import; the profile follows the current one.
    auto presetWatch = std::make_shared<QMetaObject::Connection>();
    const auto followPreset = [raw, &presets, presetWatch] {
      QObject::disconnect(*presetWatch);
      *presetWatch = QObject::connect(&presets.controller(), &settings::ActivePresetController::changed, raw,
                                      [raw] { raw->downloadDestinationChanged(); });
    };
    followPreset();
    QObject::connect(&presets, &settings::ActivePresetProvider::replaced, raw, [raw, followPreset] {
      followPreset();
      raw->downloadDestinationChanged();
    });
  }
  return providers;
}

}  // namespace app::shell
