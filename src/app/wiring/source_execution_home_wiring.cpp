/*
 * Connects the home screen's ways of starting a source execution to the container: the one-link
 * start in the header and the source picker dialog. Both end in HomeSourceExecutions, which gets
 * its repository, folders, toasts and launch-at-login check from one shared dependency builder.
 * The screen is passed as a shared holder around a guarded pointer, so callbacks made early see a
 * screen that is set later and see null once it is destroyed. The callbacks also keep a plain
 * pointer to the container, which therefore has to outlive them.
 */
#include "app/wiring/source_execution_home_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "app/wiring/tiktok_wiring.h"
#include "core/config/brand_config.h"
#include "core/database/app_database.h"
#include "core/files/file_utils.h"
#include "features/browse/browse_providers.h"
#include "features/capture/domain/auto_launch.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/home/batch/hero_requests.h"
#include "features/home/batch/home_source_executions.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/home/handoffs/failed_download_sign_in.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/road/playlist_executions.h"
#include "features/home/source_dialog/source_picker_routing.h"
#include "features/home/ui/advanced_download_defaults_dialog.h"
#include "features/home/ui/home_screen.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/public/ui/settings_section.h"
#include "features/tiktok/ui/tiktok_download_profile_dialog.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/navigation/navigation_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

namespace app::home {

void openStartupSettings(core::AppContainer& container) {
  const std::shared_ptr<navigation::NavigationNotifier> navigation = container.shell().navigation();
  if (!navigation) return;
  // The section is set before the navigation, so the choice is already in place when the settings
  // screen is made for this visit.
  settings::SettingsInitialSectionProvider::of(*navigation).set(settings::SettingsSection::general);
  navigation->navigateToTab(settings::kSettingsDestination);
}

// Builds a new set at each call, and the callers change parts of it before use: the header start
// replaces downloadPath and clearUrlInput, the source picker replaces clearUrlInput. A change to
// one of those defaults here therefore doesn't reach both paths.
HomeSourceExecutionDependencies homeSourceExecutionDependencies(core::AppContainer& container,
                                                                std::shared_ptr<QPointer<QWidget>> screen) {
  core::AppContainer* app = &container;
  HomeSourceExecutionDependencies deps;
  deps.commands.repository = std::make_shared<executions::SourceExecutionRepository>(app->database());
  // The gate stays owned by the container and is only pointed to, while the repository above is a
  // new object over the container's database.
  deps.commands.gate = &app->tools().workAdmissionGate();
  deps.commands.runExecution = [screen](QString executionId) -> QCoro::Task<void> {
    // The cast gives null both for a destroyed screen and for a widget that is not a HomeScreen.
    // In either case, or when the screen has no playlist executions, the task ends without running
    // anything and reports no error.
    auto* home = qobject_cast<HomeScreen*>(screen->data());
    if (home && home->playlistExecutions()) co_await home->playlistExecutions()->runPlaylistExecution(executionId);
  };
  deps.commands.canWriteToDirectory = &core::FileUtils::canWriteToDirectory;
  deps.screen.mounted = [screen] { return !screen->isNull(); };
  deps.destination.presetNeedsLibraryRoot = [] { return core::BrandConfig::current().traits().libraryFiling; };
  deps.destination.ensureLibraryRootConfirmed = [app, screen]() -> QCoro::Task<bool> {
    // Copies the guarded pointer out of the shared holder, so the gate is built for the screen
    // that exists now. Without a screen there is nothing to show a question on, and the root
    // counts as not confirmed.
    const QPointer<QWidget> context = *screen;
    if (!context) co_return false;
    co_return co_await library::ensureLibraryRootConfirmed(libraryRootGate(*app, context));
  };
  deps.destination.libraryRoot = [app] { return app->library().providers().libraryRoot(); };
  deps.destination.downloadCollectionFolder = [app]() -> QCoro::Task<core::Result<std::optional<QString>>> {
    using R = core::Result<std::optional<QString>>;
    const std::optional<QString> collection = app->library().providers().downloadCollectionDestination();
    // No chosen collection is a success with an empty value, which is different from a failure.
    // The caller can thus tell "no collection folder wanted" from "the wanted collection could not
    // be resolved".
    if (!collection) co_return R::success(std::nullopt);
    const core::Result<QString> path = co_await app->library().providers().repository().resolveCollectionPath(
        *collection, app->library().providers().libraryRoot());
    if (path.isFailure()) co_return R::failure(path.exceptionOrNull());
    co_return R::success(path.dataOrThrow());
  };
  // Reads the path from the settings at the moment of the call. The header start replaces this
  // with a fixed value.
  deps.destination.downloadPath = [app] { return app->settings().notifier().state().downloadPath; };
  // Read afresh: the user may have changed it in the settings since the last acceptance.
  deps.liveWatch.refreshLaunchAtLoginDisabled = []() -> QCoro::Task<bool> {
    const capture::DesktopAutoLaunchPlatform platform = capture::currentDesktopAutoLaunchPlatform();
    // Leaves before a service is created for a platform that has none. The answer false means "not
    // known to be disabled", so it must not be read as "enabled".
    if (platform == capture::DesktopAutoLaunchPlatform::unsupported) co_return false;
    capture::AutoLaunchController::Inputs inputs;
    inputs.platform = platform;
    inputs.service = capture::createDesktopAutoLaunchService(platform);
    inputs.appId = capture::autoLaunchAppId();
    inputs.appName = core::BrandConfig::current().displayName();
    inputs.appPath = QCoreApplication::applicationFilePath();
    capture::AutoLaunchController controller(std::move(inputs));
    // The status is copied into a local before the controller is disposed, so the comparison below
    // doesn't depend on the controller any more.
    const capture::AutoLaunchStatus status = co_await controller.refresh();
    controller.dispose();
    // Only the exact status disabled gives true; any other status the refresh returns gives false.
    co_return status == capture::AutoLaunchStatus::disabled;
  };
  deps.liveWatch.appName = [] { return core::BrandConfig::current().displayName(); };
  deps.screen.showSuccess = [screen](QString message) {
    if (*screen) controls::AppSnackBar::success(screen->data(), message);
  };
  deps.screen.showError = [screen](QString message) {
    if (*screen) controls::AppSnackBar::error(screen->data(), message);
  };
  deps.screen.showPrompt = [screen](QString message, QString action, std::function<void()> run) {
    if (!*screen) return;
    // A prompt without an action falls back to a plain info toast, so the user never gets a button
    // that does nothing and an empty function is never wrapped in a ToastAction.
    if (!run) {
      controls::AppSnackBar::info(screen->data(), message);
      return;
    }
    controls::AppSnackBar::prompt(screen->data(), controls::ToastAction{l10n::fixedText(action), std::move(run)}, message);
  };
  deps.screen.clearUrlInput = [screen] {
    if (auto* home = qobject_cast<HomeScreen*>(screen->data())) home->linkField().clear();
  };
  deps.liveWatch.openStartupSettings = [app] { openStartupSettings(*app); };
  return deps;
}

std::function<QCoro::Task<bool>(QString input)> heroAutoStartFor(core::AppContainer& container,
                                                                 std::shared_ptr<QPointer<QWidget>> screen) {
  // Returns an empty function when the brand lacks this start. Calling an empty std::function
  // throws, so the receiver must test it first. The trait is read once here, not at each link.
  if (!core::BrandConfig::current().traits().header.quickAutoStart) return {};
  core::AppContainer* app = &container;
  return [app, screen](QString input) -> QCoro::Task<bool> {
    // Takes copies of the settings and the preset, so the submission is built from one consistent
    // state even if the user changes something while the acceptance below is waiting.
    const settings::SettingsState settingsNow = app->settings().notifier().state();
    const settings::ActivePresetState preset = app->settings().activePreset().controller().state();
    const std::optional<intake::UrlClassifierService> classifier =
        app->capture().linkPlatformDetection()
            ? std::optional(intake::UrlClassifierService(app->capture().linkPlatformDetection()))
            : std::nullopt;
    // The classifier goes in as a pointer into the local optional, or as null when the container
    // has no platform detection. The local stays in the coroutine frame, so the pointer is valid
    // throughout the call.
    const std::optional<SourceBrowseDownloadSubmission> submission = heroAutoStartSubmission(
        settingsNow.downloadPath, input, preset, std::nullopt, classifier ? &*classifier : nullptr);
    // An input that yields no submission ends here with false, before any dependencies are built
    // or anything is accepted.
    if (!submission) co_return false;
    HomeSourceExecutionDependencies deps = homeSourceExecutionDependencies(*app, screen);
    // Pins the folder to the one the submission was built with. If the setting is changed from
    // folder A to folder B while the acceptance waits, this execution still uses A; the default
    // callback would answer B.
    deps.destination.downloadPath = [path = settingsNow.downloadPath] { return path; };
    // The header clears its field itself, when it still shows the link.
    deps.screen.clearUrlInput = nullptr;
    // The object lives in the coroutine frame and so stays valid until the awaited acceptance has
    // finished. A temporary owned by a plain function would be gone at the first suspension.
    HomeSourceExecutions executions(std::move(deps));
    co_return co_await executions.acceptSourceBrowseExecution(*submission, false);
  };
}

std::function<QCoro::Task<bool>(QString link)> sourcePickerOpenerFor(core::AppContainer& container,
                                                                      std::shared_ptr<QPointer<QWidget>> screen,
                                                                      std::shared_ptr<PlatformSignIn> signIn) {
  core::AppContainer* app = &container;
  return [app, screen, signIn](QString link) -> QCoro::Task<bool> {
    const QPointer<QWidget> context = *screen;
    // Without a screen there is no parent for the dialog, so the link is reported as not taken.
    if (!context) co_return false;
    SourcePickerRoutingDependencies deps;
    // Asks the container at each call instead of keeping the factory. After the invalidate
    // callback below has run, the next request goes back to the container and doesn't reuse a
    // factory stored here.
    deps.services.probeCoordinatorFactory = [app] {
      return app->sources().sourceBrowse().sourceProbeCoordinatorFactoryProvider();
    };
    deps.services.invalidateProbeCoordinatorFactory = [app] { app->sources().sourceBrowse().invalidate(); };
    // Set only when the container has a classifier, so an empty one doesn't overwrite the default
    // of the dependencies.
    if (const browse::SourceInputClassifier& classify = app->sources().sourceBrowse().classifier()) {
      deps.services.classify = classify;
    }
    deps.services.workingPreset = [app] { return app->settings().activePreset().controller().state().currentConfig; };
    deps.services.availablePresets = [app] { return app->settings().availablePresets().presets(); };
    AdvancedDefaultsServices advanced;
    // Controller and binary manager are borrowed from the container. The callback below copies
    // this struct, which copies the pointers but not the objects behind them.
    advanced.controller = &app->settings().activePreset().controller();
    advanced.preferences = app->sharedPreferencesHandle();
    advanced.settings = [app] { return app->settings().notifier().state(); };
    advanced.tools = &app->tools().binaryManager();
    advanced.folderChooser = std::make_shared<controls::SystemFolderChooser>();
    deps.screens.advancedOptions = [advanced](QWidget* owner, settings::FormatPresetExtended initial)
        -> QCoro::Task<std::optional<settings::FormatPresetExtended>> {
      co_return co_await showB1AdvancedDownloadDefaults(owner, advanced, std::move(initial));
    };
    // One service is shared by the two browser callbacks and kept alive by them, so listing the
    // browsers and storing the choice go through the same object and the same preferences.
    auto cookieImport = std::make_shared<settings::BrowserCookieImportService>(app->sharedPreferencesHandle());
    deps.screens.installedBrowsers = [cookieImport] { return cookieImport->detectInstalled(); };
    deps.screens.selectBrowser = [cookieImport](settings::BrowserType browser) -> QCoro::Task<bool> {
      co_return co_await cookieImport->setSelectedBrowser(browser);
    };
    deps.screens.platformSignIn = signIn;
    // A TikTok author's outputs follow the saved profile, and its advanced button edits it.
    const tiktok::TikTokProfileDialogServices tiktokDialog = shell::tiktokDialogServices(*app);
    // Reads the state of the same profile that the dialog services carry, at the time of the call,
    // so a change saved there shows up at the next request. Without a profile the answer is empty
    // and the choice of defaults is left to the picker.
    deps.savedTikTokProfile = [profile = tiktokDialog.profile]() -> std::optional<executions::TikTokDownloadOptions> {
      if (!profile) return std::nullopt;
      return profile->state();
    };
    deps.screens.tiktokProfile = [tiktokDialog](QWidget* context, QString url, executions::TikTokDownloadOptions initial)
        -> QCoro::Task<std::optional<executions::TikTokDownloadOptions>> {
      // At a TikTok author the library folder is where the posts go.
      co_return co_await tiktok::showTikTokDownloadProfileDialog(context, tiktokDialog, std::move(url),
                                                                 std::move(initial), true);
    };
    deps.accept = [app, screen](SourceBrowseDownloadSubmission submission) -> QCoro::Task<bool> {
      // Dependencies are built per accepted submission, so one picker can accept more than once
      // without sharing a moved-from set.
      HomeSourceExecutionDependencies executionDeps = homeSourceExecutionDependencies(*app, screen);
      // Replaces the default callback, which calls clear() on the link field, with one that sets
      // an empty text. The guard for a missing screen stays the same.
      executionDeps.screen.clearUrlInput = [screen] {
        if (auto* home = qobject_cast<HomeScreen*>(screen->data())) home->linkField().setText(QString());
      };
      HomeSourceExecutions executions(std::move(executionDeps));
      co_return co_await executions.acceptSourceBrowseExecution(std::move(submission));
    };
    co_return co_await openSourcePickerFor(context, std::move(link), std::move(deps));
  };
}

}  // namespace app::home
