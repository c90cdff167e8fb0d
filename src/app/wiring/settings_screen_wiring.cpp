#include "app/wiring/settings_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/about_screen_wiring.h"
#include "app/wiring/capture_runtime.h"
#include "app/wiring/settings_browser_page_wiring.h"
#include "app/wiring/studio_screen_wiring.h"
#include "app/wiring/library_download_wiring.h"
#include "core/config/brand_config.h"
#include "core/desktop/notification_service.h"
#include "core/files/file_utils.h"
#include "core/utils/detached_task.h"
#include "features/capture/domain/auto_launch.h"
#include "features/capture/domain/capture_lifecycle.h"
#include "core/constants/app_constants.h"
#include "features/capture/ui/floating_capture_settings_card.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_save_feedback.h"
#include "features/settings/ui/settings_screen.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/ui/vault_contents_dialog.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QFileDialog>

namespace app::settings {

namespace {

// Pelmor's playlist organisation suggestions, owned by the library.
class PlaylistSuggestionsSwitch final : public ExternalSwitch {
 public:
  explicit PlaylistSuggestionsSwitch(library::LibraryProviders* library) : library_(library) {
    if (library) {
      connect(library, &library::LibraryProviders::playlistOrganizationSuggestionsChanged, this,
              [this] { Q_EMIT changed(); });
    }
  }
  bool value() const override { return library_ && library_->playlistOrganizationSuggestions(); }
  QCoro::Task<bool> set(bool value) override {
    const QPointer<library::LibraryProviders> library = library_;
    if (!library) co_return false;
    co_await library->setPlaylistOrganizationSuggestions(value);
    co_return true;
  }

 private:
  QPointer<library::LibraryProviders> library_;
};

// The container's launch-at-login controller as the general page sees it.
class AutoLaunchControl final : public LaunchAtLoginControl {
 public:
  explicit AutoLaunchControl(capture::AutoLaunchController* controller) : controller_(controller) {
    connect(controller, &capture::AutoLaunchController::changed, this, [this] { Q_EMIT changed(); });
  }
  LaunchAtLoginState state() const override {
    LaunchAtLoginState shown;
    if (!controller_) {
      shown.status = LaunchAtLoginState::Status::unavailable;
      return shown;
    }
    const capture::AutoLaunchState& now = controller_->state();
    shown.isChanging = now.isChanging;
    switch (now.status) {
      case capture::AutoLaunchStatus::enabled: shown.status = LaunchAtLoginState::Status::enabled; break;
      case capture::AutoLaunchStatus::disabled: shown.status = LaunchAtLoginState::Status::disabled; break;
      case capture::AutoLaunchStatus::loading: shown.status = LaunchAtLoginState::Status::loading; break;
      case capture::AutoLaunchStatus::unavailable: shown.status = LaunchAtLoginState::Status::unavailable; break;
    }
    return shown;
  }
  void refresh() override {
    core::runDetached(
        [](QPointer<capture::AutoLaunchController> controller) -> QCoro::Task<void> {
          if (controller) (void)co_await controller->refresh();
        }(controller_),
        QStringLiteral("[Settings]"));
  }
  QCoro::Task<bool> setEnabled(bool enabled) override {
    const QPointer<capture::AutoLaunchController> controller = controller_;
    if (!controller) co_return false;
    co_return co_await controller->setEnabled(enabled);
  }

 private:
  QPointer<capture::AutoLaunchController> controller_;
};

// The player's hardware decoding.
class HardwareDecodeSwitch final : public ExternalSwitch {
 public:
  explicit HardwareDecodeSwitch(player::HardwareDecodeNotifier* notifier) : notifier_(notifier) {
    connect(notifier, &player::HardwareDecodeNotifier::changed, this, [this] { Q_EMIT changed(); });
  }
  bool value() const override { return notifier_ && notifier_->state(); }
  QCoro::Task<bool> set(bool value) override {
    const QPointer<player::HardwareDecodeNotifier> notifier = notifier_;
    if (!notifier) co_return false;
    co_return co_await notifier->set(value);
  }

 private:
  QPointer<player::HardwareDecodeNotifier> notifier_;
};

// The analysis cache the extraction history writes.
class AnalysisCache final : public AnalysisCacheControl {
 public:
  explicit AnalysisCache(std::shared_ptr<downloads::ExtractionCacheService> service) : service_(std::move(service)) {}
  QCoro::Task<core::Result<qint64>> size() override { return service_->getCacheSize(); }
  QCoro::Task<core::Result<int>> entryCount() override { return service_->getEntryCount(); }
  QCoro::Task<core::Result<void>> clear() override { return service_->clear(); }
  QString formatSize(qint64 bytes) const override { return downloads::ExtractionCacheService::formatSize(bytes); }

 private:
  std::shared_ptr<downloads::ExtractionCacheService> service_;
};

// The long-lived helpers the per-visit screens share.
struct SettingsScreenShared {
  std::unique_ptr<AutoLaunchControl> launchAtLogin;
  std::unique_ptr<QualityFallbackSwitch> qualityFallback;
  std::unique_ptr<HardwareDecodeSwitch> hardwareDecode;
  std::shared_ptr<BrowserCookieImportService> cookieImport;
  std::shared_ptr<AnalysisCache> analysisCache;
  bool madeOwners = false;
  std::unique_ptr<PlaylistSuggestionsSwitch> suggestions;
  std::unique_ptr<StudioOutputFolder> studio;
  std::unique_ptr<BrowserPageAdapters> browserAdapters;
  std::shared_ptr<const SettingsBrowserServices> browser;
  std::shared_ptr<SettingsDataServices> data;
};

std::shared_ptr<SettingsDataServices> dataBlockServices(core::AppContainer& container, core::Brand brand) {
  auto services = std::make_shared<SettingsDataServices>();
  const core::BrandConfig& config = core::BrandConfig::resolve(brand);
  services->preferences = container.sharedPreferencesHandle();
  services->appName = config.displayName();
  services->version = core::AppConstants::appVersion();
  services->brandWord = config.brandWord();
  services->pickSaveFile = [](QWidget* context, QString title, QString fileName) -> QCoro::Task<core::Result<QString>> {
    // The chooser runs its own event loop; the context may be gone when it returns.
    const QPointer<QWidget> owner(context);
    co_return core::Result<QString>::success(QFileDialog::getSaveFileName(
        owner, title, QDir::home().filePath(fileName), QStringLiteral("JSON (*.json)")));
  };
  services->pickOpenFile = [](QWidget* context, QString title) -> QCoro::Task<core::Result<QString>> {
    const QPointer<QWidget> owner(context);
    co_return core::Result<QString>::success(
        QFileDialog::getOpenFileName(owner, title, QDir::homePath(), QStringLiteral("JSON (*.json)")));
  };
  core::AppContainer* owner = &container;
  services->invalidatePresets = [owner] {
    invalidatePresetProviders(owner->settings().formatPresets(), owner->settings().availablePresets(),
                              owner->settings().activePreset());
  };
  services->resetHardwareDecoding = [owner]() -> QCoro::Task<core::Result<void>> {
    co_return co_await owner->player().playback().hardwareDecode().reset();
  };
  if (core::brandTraits(brand).libraryFiling) {
    services->resetPlaylistSuggestions = [owner]() -> QCoro::Task<core::Result<void>> {
      co_return co_await owner->library().providers().resetPlaylistOrganizationSuggestions();
    };
  }
  return services;
}

}  // namespace

void addSettingsDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies) {
  auto shared = std::make_shared<SettingsScreenShared>();
  const core::Brand brand = core::BrandConfig::current().brand();
  shared->qualityFallback = std::make_unique<QualityFallbackSwitch>(container.sharedPreferencesHandle());
  shared->studio = studio::studioOutputFolderForSettings(container);
  if (core::brandTraits(brand).libraryFiling)
    shared->suggestions = std::make_unique<PlaylistSuggestionsSwitch>(&container.library().providers());
  shared->browserAdapters = std::make_unique<BrowserPageAdapters>(
      container.browser().preferences(), [owner = &container] { return owner->browser().history(); },
      [owner = &container] { return owner->browser().bookmarks(); });
  shared->browser = shared->browserAdapters->services();
  shared->data = dataBlockServices(container, brand);
  shared->cookieImport = std::make_shared<BrowserCookieImportService>(container.sharedPreferencesHandle());
  core::AppContainer* owner = &container;
  dependencies.destinations[kSettingsDestination] = [owner, shared, brand](int, QWidget* page) -> QWidget* {
    // Made at the first visit, not at start-up.
    if (!shared->madeOwners) {
      shared->madeOwners = true;
      if (capture::AutoLaunchController* launch = owner->capture().autoLaunch()) {
        shared->launchAtLogin = std::make_unique<AutoLaunchControl>(launch);
      }
      shared->hardwareDecode = std::make_unique<HardwareDecodeSwitch>(&owner->player().playback().hardwareDecode());
      if (std::shared_ptr<downloads::ExtractionCacheService> cache =
              owner->downloads().road().extractionCacheService()) {
        shared->analysisCache = std::make_shared<AnalysisCache>(std::move(cache));
      }
    }
    SettingsScreenDependencies deps;
    SettingsPageServices& services = deps.services;
    services.settings = &owner->settings().notifier();
    services.telemetry = &owner->settings().telemetrySwitches();
    services.brand = brand;
    services.general.checkNotificationPermission = [] {
      return desktop::NotificationService::instance().checkPermission();
    };
    services.general.openNotificationSettings = [] {
      return desktop::NotificationService::instance().openSystemNotificationSettings();
    };
    services.media.qualityFallback = shared->qualityFallback.get();
    services.general.launchAtLogin = shared->launchAtLogin.get();
    services.general.createCaptureCard = [owner](QWidget* parent, QPointer<SettingsSaveFeedback> feedback) -> QWidget* {
      capture::CaptureRuntime& runtime = owner->capture().runtime();
      capture::FloatingCaptureSettingsCard::Inputs inputs;
      inputs.preferences = &runtime.preferences();
      inputs.lifecycle = &runtime.lifecycle();
      inputs.service = &runtime.service();
      inputs.snoozeStream = &runtime.snoozeStream();
      inputs.feedback = feedback;
      return new capture::FloatingCaptureSettingsCard(std::move(inputs), parent);
    };
    services.media.playlistSuggestions = shared->suggestions.get();
    services.media.hardwareDecode = shared->hardwareDecode.get();
    services.media.cookieImport = shared->cookieImport;
    services.media.analysisCache = shared->analysisCache;
    services.files.studioFolder = shared->studio.get();
    // The vault is built at the first tap, as from the tray.
    services.files.openVaultContents = [owner](QWidget* context) {
      vault::startOpenVaultContents(context, owner->vault().notifier().get(), owner->vault().contents());
    };
    services.browser = shared->browser;
    services.data = shared->data;
    services.files.pickFolder = [](QWidget* context, QString title,
                                   QString start) -> QCoro::Task<core::Result<QString>> {
      const QPointer<QWidget> shown(context);
      co_return co_await home::SaveFolderPicker::openAtExistingFolder(
          std::move(start), [shown, title](QString initial) -> QCoro::Task<core::Result<QString>> {
            controls::SystemFolderChooser chooser;
            co_return co_await chooser.chooseFolder(shown, title, std::move(initial));
          });
    };
    services.files.canWriteToDirectory = [](QString folder) { return core::FileUtils::canWriteToDirectory(folder); };
    services.files.brandFolder = downloads::DownloadPathSuggestionService::brandFolder();
    services.files.ensureLibraryRootConfirmed = [owner](QWidget* context, QString candidate) -> QCoro::Task<bool> {
      co_return co_await library::ensureLibraryRootConfirmed(home::libraryRootGate(*owner, context), std::move(candidate));
    };
    if (const std::shared_ptr<navigation::NavigationNotifier> navigation = owner->shell().navigation()) {
      deps.initialSection = &SettingsInitialSectionProvider::of(*navigation);
    }
    return new SettingsScreen(std::move(deps), page);
  };
  addAboutDestination(container, dependencies);
}

}  // namespace app::settings
