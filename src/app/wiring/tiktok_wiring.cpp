/*
 * Builds the TikTok feature's services from the container: its providers, the saved profile for
 * captures, the functions behind the profile dialog, the ports of a post download and the library
 * organizer for its outputs. The brand trait libraryFiling decides whether the library's
 * destination is wired in. Settings, preset and destination are read when a callback runs, so a
 * change made after the wiring counts. Many callbacks hold the container by raw pointer, and it
 * has to outlive them. The post ports reuse the dialog services, so both work on the same profile
 * notifier.
 */
#include "app/wiring/tiktok_wiring.h"

#include "app/di/app_container.h"
#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "core/network/tool_http_client.h"
#include "features/library/public/ui/download_destination.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "core/network/proxy_rotation_service.h"
#include "features/capture/domain/capture_output_summary.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/library/public/domain/library_organization_scope.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/tiktok/domain/tiktok_post_library_organizer.h"
#include "features/tiktok/tiktok_providers.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::shell {

std::shared_ptr<tiktok::TikTokProviders> makeTikTokProviders(core::AppContainer& container) {
  tiktok::TikTokProviders::Dependencies deps;
  deps.preferences = container.sharedPreferencesHandle();
  deps.network = &core::ToolHttpClient::shared()->network();
  const bool library = core::BrandConfig::current().traits().libraryFiling;
  deps.saveLocationFollowsDestination = library;
  if (library) {
    core::AppContainer* owner = &container;
    // The preset is copied when the function runs, not when it is wired, so each call resolves the
    // destination for the preset active at that time.
    deps.downloadDestination = [owner]() -> QCoro::Task<core::Result<QString>> {
      const settings::ActivePresetState preset = owner->settings().activePreset().controller().state();
      co_return co_await library::downloadDestinationProvider(owner->library().providers(), preset);
    };
  }
  auto providers = std::make_shared<tiktok::TikTokProviders>(std::move(deps));
  if (library) {
    library::LibraryProviders& libraryProviders = container.library().providers();
    // A raw pointer, because a shared one captured in the connections below could keep the
    // providers alive as long as the senders. As the context object it also ends the connections
    // when the providers are deleted.
    tiktok::TikTokProviders* raw = providers.get();
    const auto changed = [raw] { raw->downloadDestinationChanged(); };
    QObject::connect(&libraryProviders, &library::LibraryProviders::downloadCollectionDestinationChanged, raw, changed);
    QObject::connect(&libraryProviders, &library::LibraryProviders::libraryRootChangedSignal, raw, changed);
    settings::ActivePresetProvider& presets = container.settings().activePreset();
    // The controller is replaced on a settings import; the profile follows the current one.
    auto presetWatch = std::make_shared<QMetaObject::Connection>();
    // Moves the watch to the current controller. The old connection is dropped first, or a
    // replaced controller that still lived could go on reporting; on the first run it is empty and
    // the disconnect does nothing. The connection is shared, so the copy of this lambda in the
    // replaced handler drops the one made by the latest run.
    const auto followPreset = [raw, &presets, presetWatch] {
      QObject::disconnect(*presetWatch);
      *presetWatch = QObject::connect(&presets.controller(), &settings::ActivePresetController::changed, raw,
                                      [raw] { raw->downloadDestinationChanged(); });
    };
    followPreset();
    // A new controller may bring another preset, so besides moving the watch the destination is
    // reported as changed, without waiting for a signal from the new controller.
    QObject::connect(&presets, &settings::ActivePresetProvider::replaced, raw, [raw, followPreset] {
      followPreset();
      raw->downloadDestinationChanged();
    });
  }
  return providers;
}

namespace {

class SavedTikTokProfile final : public capture::TikTokDownloadProfileSource {
 public:
  explicit SavedTikTokProfile(std::shared_ptr<tiktok::TikTokDownloadProfileNotifier> profile) : profile_(std::move(profile)) {}
  // Two option types with the same name in different namespaces are copied field by field; a field
  // added to both has to be copied here too, or it keeps its default. The state is read on each
  // call, so the answer follows later edits of the profile and is never empty.
  std::optional<capture::TikTokDownloadOptions> profile() const override {
    const executions::TikTokDownloadOptions& saved = profile_->state();
    capture::TikTokDownloadOptions options;
    options.hdVideo = saved.hdVideo;
    options.sdVideo = saved.sdVideo;
    options.watermarkedVideo = saved.watermarkedVideo;
    options.mp3Audio = saved.mp3Audio;
    options.photos = saved.photos;
    options.saveLocation = saved.saveLocation;
    return options;
  }

 private:
  std::shared_ptr<tiktok::TikTokDownloadProfileNotifier> profile_;
};

}  // namespace

std::unique_ptr<capture::TikTokDownloadProfileSource> captureTikTokProfileSource(core::AppContainer& container) {
  return std::make_unique<SavedTikTokProfile>(container.sources().tiktok().tiktokDownloadProfileProvider());
}

tiktok::TikTokProfileDialogServices tiktokDialogServices(core::AppContainer& container) {
  core::AppContainer* owner = &container;
  tiktok::TikTokProfileDialogServices services;
  services.profile = container.sources().tiktok().tiktokDownloadProfileProvider();
  services.resolveCatalog = [owner](QString url) -> QCoro::Task<core::Result<engines::TikTokPostCatalog>> {
    // The route is captured before the request, so the catalog lookup gets the one proxy chosen
    // here.
    const core::ProxyRouteSnapshot route = core::captureProxyRoute(owner->settings().proxySnapshotResolver());
    const std::shared_ptr<engines::TikTokCatalogDataSource> catalog = owner->downloads().road().tiktokCatalog();
    co_return co_await catalog->extractCatalog(std::move(url), route.proxyUrl);
  };
  services.downloadPath = [owner] { return owner->settings().notifier().state().downloadPath; };
  services.collectionDestinationLabel = [owner] {
    const core::Result<QString> label = owner->library().providers().listing().downloadCollectionDestinationLabel();
    // A failed lookup shows the text for a missing save location instead of passing the error on.
    return label.isSuccess() ? label.dataOrThrow() : l10n::AppLocalizations::homeSaveLocationMissing();
  };
  services.libraryBrand = core::BrandConfig::current().traits().libraryFiling;
  if (services.libraryBrand) {
    services.loadDestination = [owner]() -> QCoro::Task<core::Result<QString>> {
      const settings::ActivePresetState preset = owner->settings().activePreset().controller().state();
      co_return co_await library::downloadDestinationProvider(owner->library().providers(), preset);
    };
    services.commitDestination = [owner](QString folder) -> QCoro::Task<core::Result<void>> {
      co_return co_await library::downloadDestinationCommitProvider(
          owner->library().providers(), owner->settings().activePreset().controller(), std::move(folder));
    };
  }
  return services;
}

tiktok::TikTokPostDownloadPorts tiktokPostDownloadPorts(core::AppContainer& container, QPointer<QWidget> screen) {
  const tiktok::TikTokProfileDialogServices dialog = tiktokDialogServices(container);
  const QPointer<settings::ActivePresetProvider> presets = &container.settings().activePreset();
  tiktok::TikTokPostDownloadPorts ports;
  ports.manualMode = [presets] { return presets && presets->controller().state().useManualMode; };
  ports.profile = [profile = dialog.profile] { return profile->state(); };
  // The services are captured by value, so the port shares ownership of the profile notifier. An
  // empty optional is the answer when the screen is gone before the dialog can open.
  ports.choosePostOutputs = [dialog, screen](QString link, executions::TikTokDownloadOptions initial)
      -> QCoro::Task<std::optional<executions::TikTokDownloadOptions>> {
    if (!screen) co_return std::nullopt;
    co_return co_await tiktok::showTikTokPostDownloadDialog(screen.data(), dialog, std::move(link), std::move(initial));
  };
  ports.canContinue = [screen] { return !screen.isNull(); };
  return ports;
}

std::function<QCoro::Task<core::Result<bool>>(
    downloads::VideoInfo, int, executions::TikTokDownloadOptions,
    std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope>)>)>
tiktokPostOrganizerFor(core::AppContainer& container) {
  core::AppContainer* owner = &container;
  return [owner](downloads::VideoInfo info, int outputCount, executions::TikTokDownloadOptions options,
                 std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope>)> start)
             -> QCoro::Task<core::Result<bool>> {
    tiktok::TikTokPostLibraryOrganizer::Request request;
    // The request points at the parameters info and options, which live in this coroutine's frame.
    // Awaiting the run here keeps that frame until the organizer is done; returning its task
    // directly would leave the pointers dangling.
    request.info = &info;
    request.libraryRepository = &owner->library().providers().repository();
    request.parentCollectionId = owner->library().providers().downloadCollectionDestination();
    request.outputCount = outputCount;
    request.options = &options;
    request.libraryRoot = owner->library().providers().libraryRoot();
    // Without library filing the organizer still runs, with enabled set to false.
    request.enabled = core::BrandConfig::current().traits().libraryFiling;
    co_return co_await tiktok::TikTokPostLibraryOrganizer::run(std::move(request), std::move(start));
  };
}

}  // namespace app::shell
