#include "app/wiring/settings_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "core/config/brand_config.h"
#include "core/desktop/notification_service.h"
#include "core/files/file_utils.h"
#include "features/downloads/domain/services/download_path_suggestion_service.h"
#include "features/home/domain/save_folder_picker.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/settings/ui/settings_screen.h"
#include "features/settings/ui/settings_section.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroTask>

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

// The long-lived helpers the per-visit screens share.
struct SettingsScreenShared {
  std::unique_ptr<QualityFallbackSwitch> qualityFallback;
  std::unique_ptr<PlaylistSuggestionsSwitch> suggestions;
  std::unique_ptr<StudioOutputFolder> studio = std::make_unique<StudioOutputFolder>();
};

}  // namespace

void addSettingsDestination(core::AppContainer& container, navigation::AppScaffoldDependencies& dependencies) {
  auto shared = std::make_shared<SettingsScreenShared>();
  const core::Brand brand = core::BrandConfig::current().brand();
  shared->qualityFallback = std::make_unique<QualityFallbackSwitch>(container.sharedPreferencesHandle());
  if (brand == core::Brand::pelmor) shared->suggestions = std::make_unique<PlaylistSuggestionsSwitch>(&container.library());
  core::AppContainer* owner = &container;
  dependencies.destinations[kSettingsDestination] = [owner, shared, brand](int, QWidget* page) -> QWidget* {
    SettingsScreenDependencies deps;
    SettingsPageServices& services = deps.services;
    services.settings = &owner->settings();
    services.telemetry = &owner->telemetrySwitches();
    services.brand = brand;
    services.checkNotificationPermission = [] { return desktop::NotificationService::instance().checkPermission(); };
    services.openNotificationSettings = [] {
      return desktop::NotificationService::instance().openSystemNotificationSettings();
    };
    services.qualityFallback = shared->qualityFallback.get();
    services.playlistSuggestions = shared->suggestions.get();
    services.studioFolder = shared->studio.get();
    services.pickFolder = [](QWidget* context, QString title, QString start) -> QCoro::Task<core::Result<QString>> {
      const QPointer<QWidget> shown(context);
      co_return co_await home::SaveFolderPicker::openAtExistingFolder(
          std::move(start), [shown, title](QString initial) -> QCoro::Task<core::Result<QString>> {
            home::SystemFolderChooser chooser;
            co_return co_await chooser.chooseFolder(shown, title, std::move(initial));
          });
    };
    services.canWriteToDirectory = [](QString folder) { return core::FileUtils::canWriteToDirectory(folder); };
    services.brandFolder = downloads::DownloadPathSuggestionService::brandFolder();
    services.ensureLibraryRootConfirmed = [owner](QWidget* context, QString candidate) -> QCoro::Task<bool> {
      co_return co_await library::ensureLibraryRootConfirmed(home::libraryRootGate(*owner, context), std::move(candidate));
    };
    if (const std::shared_ptr<navigation::NavigationNotifier> navigation = owner->navigation()) {
      deps.initialSection = &SettingsInitialSectionProvider::of(*navigation);
    }
    return new SettingsScreen(std::move(deps), page);
  };
}

}  // namespace app::settings
