/*
 * Connects the mixed batch import dialog to the container by filling one bundle of callbacks and
 * handing it to the dialog along with the draft text and an accept handler. Most callbacks hold a
 * plain pointer to the container and look up the preset, library root or provider when they run,
 * so a setting changed while the window is open is seen by the next call. A few values are fixed
 * while the bundle is built, among them the link classifier and the folder choosers. Accepting a
 * submission takes a separate path, through a home execution object created for that one
 * submission.
 */
#include "app/wiring/mixed_batch_import_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "app/wiring/source_execution_home_wiring.h"
#include "app/wiring/tiktok_wiring.h"
#include "core/config/brand_config.h"
#include "features/browse/browse_providers.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/download_views/dialogs/batch_url_import_dialog.h"
#include "features/downloads/records/video_preview.h"
#include "features/home/batch/home_source_executions.h"
#include "features/home/batch_import/mixed_batch_import_dialog.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/home/source_dialog/source_download_dialog.h"
#include "features/home/ui/advanced_download_defaults_dialog.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/tiktok/ui/tiktok_download_profile_dialog.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/folder_chooser.h"

#include <QCoro/QCoroTask>

namespace app::home {

namespace {

// Builds the bundle by value, in an order that matters in one place: the advanced options callback
// has to be set before the picker screens copy it further down. The container is kept as a raw
// pointer in the callbacks, so it must outlive the dialog and any task the dialog started.
MixedBatchImportServices mixedBatchServices(core::AppContainer& container, std::shared_ptr<PlatformSignIn> signIn) {
  core::AppContainer* app = &container;
  MixedBatchImportServices services;
  services.analysis.probeCoordinatorFactory = [app] {
    return app->sources().sourceBrowse().sourceProbeCoordinatorFactoryProvider();
  };
  // The choice between the two classifiers is made once, here. The lambda below keeps its own
  // copy, so detection that becomes available later is not picked up by a window that is already
  // open.
  const intake::UrlClassifierService classifier = app->capture().linkPlatformDetection()
                                              ? intake::UrlClassifierService(app->capture().linkPlatformDetection())
                                              : intake::UrlClassifierService();
  services.analysis.classify = [classifier](const QString& input) { return classifier.classifySource(input); };
  // The awaited preview is wrapped as a success, so no failure result is built here; an exception
  // from the fetch travels on to whoever awaits the task. The preview service is captured when the
  // bundle is built, not looked up per link.
  services.analysis.fetchPreview = [previews = app->capture().clipboard().previews()](
                                       QString url) -> QCoro::Task<core::Result<downloads::VideoPreview>> {
    co_return core::Result<downloads::VideoPreview>::success(co_await previews->fetchPreview(std::move(url)));
  };
  // Reads the working preset at call time, so an edit made through the advanced dialog's
  // controller shows up on the next read.
  services.options.workingPreset = [app] { return app->settings().activePreset().controller().state().currentConfig; };
  services.options.preferences = app->sharedPreferencesHandle();
  // Controller and tools are addresses of objects in the container, while settings is a callback
  // that reads the current state. The whole struct is copied into the lambda below, which lets
  // this local go out of scope.
  AdvancedDefaultsServices advanced;
  advanced.controller = &app->settings().activePreset().controller();
  advanced.preferences = app->sharedPreferencesHandle();
  advanced.settings = [app] { return app->settings().notifier().state(); };
  advanced.tools = &app->tools().binaryManager();
  advanced.folderChooser = std::make_shared<controls::SystemFolderChooser>();
  services.options.advancedOptions =
      [advanced](QWidget* owner,
                 settings::FormatPresetExtended initial) -> QCoro::Task<std::optional<settings::FormatPresetExtended>> {
    co_return co_await showB1AdvancedDownloadDefaults(owner, advanced, std::move(initial));
  };

  services.destination.downloadCollection = [app] {
    return app->library().providers().downloadCollectionDestination();
  };
  // A failed lookup becomes the localized "location missing" text, so the dialog gets a label to
  // show in either case and no error to handle.
  services.destination.destinationLabel = [app] {
    const core::Result<QString> label = app->library().providers().listing().downloadCollectionDestinationLabel();
    return label.isSuccess() ? label.dataOrThrow() : l10n::AppLocalizations::homeSaveLocationMissing();
  };
  services.destination.libraryRoot = [app] { return app->library().providers().libraryRoot(); };
  // The root is read at the moment of the call and passed with the id, so a collection resolves
  // against the library root in force then, not the one from when the window opened.
  services.destination.resolveCollectionPath = [app](QString collectionId) -> QCoro::Task<core::Result<QString>> {
    co_return co_await app->library().providers().repository().resolveCollectionPath(
        collectionId, app->library().providers().libraryRoot());
  };
  // Whether a folder on the computer may be chosen is the caller's decision and is passed straight
  // through. The nested services are built anew for each opening of the destination dialog.
  services.destination.chooseDestination =
      [app](QWidget* context, std::optional<QString> collectionId,
            bool computerFolder) -> QCoro::Task<std::optional<library::LibraryDestinationChoice>> {
    library::LibraryDestinationServices destination;
    destination.repository = [app]() -> library::LibraryRepository& { return app->library().providers().repository(); };
    destination.libraryRoot = [app] { return app->library().providers().libraryRoot(); };
    // The gate is built over the widget the destination dialog passes in, not over the outer
    // context.
    destination.ensureRootConfirmed = [app](QWidget* owner) -> QCoro::Task<bool> {
      co_return co_await library::ensureLibraryRootConfirmed(libraryRootGate(*app, owner));
    };
    co_return co_await library::showLibraryDestinationDialog(context, std::move(destination), computerFolder,
                                                             std::move(collectionId));
  };
  services.destination.commitDestination =
      [app](std::optional<QString> collectionId) -> QCoro::Task<core::Result<void>> {
    co_return co_await app->library().providers().commitDownloadCollectionDestination(std::move(collectionId));
  };
  // The chooser is created in the capture and shared by copies of this function, so it lives as
  // long as one of them does. It is a separate object from the chooser in the advanced options.
  services.destination.pickFolder = [chooser = std::make_shared<controls::SystemFolderChooser>()](QWidget* context, QString title,
                                                                                        QString start) {
    return chooser->chooseFolder(context, std::move(title), std::move(start));
  };

  // The source pickers in their batch form: the same services as the header's.
  SourceDialogServices picker;
  picker.probeCoordinatorFactory = [app] {
    return app->sources().sourceBrowse().sourceProbeCoordinatorFactoryProvider();
  };
  // The factory callback above asks the provider on each call, so the picker holds no factory of
  // its own that would survive this invalidation.
  picker.invalidateProbeCoordinatorFactory = [app] { app->sources().sourceBrowse().invalidate(); };
  picker.workingPreset = [app] { return app->settings().activePreset().controller().state().currentConfig; };
  picker.availablePresets = [app] { return app->settings().availablePresets().presets(); };
  SourceDialogScreens screens;
  screens.advancedOptions = services.options.advancedOptions;
  // Both browser callbacks share this one service, so detection and the stored selection go
  // through the same instance, which lives until the last copy of the callbacks is gone.
  auto cookieImport = std::make_shared<settings::BrowserCookieImportService>(app->sharedPreferencesHandle());
  screens.installedBrowsers = [cookieImport] { return cookieImport->detectInstalled(); };
  screens.selectBrowser = [cookieImport](settings::BrowserType browser) -> QCoro::Task<bool> {
    co_return co_await cookieImport->setSelectedBrowser(browser);
  };
  // The sign-in handle is moved here and is empty in this function afterwards; any new use of it
  // belongs above this line.
  screens.platformSignIn = std::move(signIn);
  const tiktok::TikTokProfileDialogServices tiktokDialog = shell::tiktokDialogServices(*app);
  screens.tiktokProfile = [tiktokDialog](QWidget* context, QString url, executions::TikTokDownloadOptions initial)
      -> QCoro::Task<std::optional<executions::TikTokDownloadOptions>> {
    // At a TikTok author the library folder is where the posts go.
    co_return co_await tiktok::showTikTokDownloadProfileDialog(context, tiktokDialog, std::move(url),
                                                               std::move(initial), true);
  };
  // Captures just the profile, not all the dialog services. Without a profile the answer is empty;
  // otherwise it is the state at the time of the call.
  services.sources.tiktokProfile = [profile =
                                        tiktokDialog.profile]() -> std::optional<executions::TikTokDownloadOptions> {
    if (!profile) return std::nullopt;
    return profile->state();
  };
  // Channel and author have their own dialogs, and any other kind opens the search dialog,
  // including a kind added to the enum later. The request is moved inside the branches, which is
  // sound because a single branch runs.
  services.sources.showSourcePicker = [picker, screens](QWidget* context, browse::SourceKind kind,
                                                        SourceDialogRequest request) -> QCoro::Task<void> {
    switch (kind) {
      case browse::SourceKind::channel:
        co_await SourceChannelDownloadDialog::show(context, std::move(request), picker, screens);
        break;
      case browse::SourceKind::author:
        co_await SourceAuthorDownloadDialog::show(context, std::move(request), picker, screens);
        break;
      default: co_await SourceSearchDownloadDialog::show(context, std::move(request), picker, screens); break;
    }
  };
  services.appName = [] { return core::BrandConfig::current().displayName(); };
  return services;
}

}  // namespace

// Returns at once when the screen is already gone, before the draft is touched. `screen` and
// `draft` themselves must not be null, as both are dereferenced without a test. The container is
// held by reference across the wait, so it has to live until the task ends.
QCoro::Task<void> runMixedBatchImport(core::AppContainer& container, std::shared_ptr<QPointer<QWidget>> screen,
                                      std::shared_ptr<download_views::BatchUrlDraft> draft,
                                      std::shared_ptr<PlatformSignIn> signIn, QString initialText) {
  const QPointer<QWidget> context = *screen;
  if (!context) co_return;
  // Empty text means "keep what was remembered". With "A" in the draft, an empty `initialText`
  // opens the window with "A", while "B" replaces the draft and opens with "B". This must come
  // before the draft is read for the dialog.
  if (!initialText.isEmpty()) draft->setText(initialText);
  core::AppContainer* app = &container;
  // The execution object lives in the coroutine's frame, so it stays alive until the acceptance
  // has finished, and each submission gets its own. It receives the shared screen pointer rather
  // than the local copy, so it sees the pointer as it is at acceptance.
  MixedBatchImportDialog::OnAccept accept =
      [app, screen](MixedBatchDownloadSubmission submission) -> QCoro::Task<MixedBatchAcceptanceResult> {
    HomeSourceExecutions executions(homeSourceExecutionDependencies(*app, screen));
    co_return co_await executions.acceptMixedBatchDraft(std::move(submission));
  };
  co_await showMixedBatchImportDialog(
      context, draft->text(), std::move(accept), [draft](QString text) { draft->setText(std::move(text)); },
      mixedBatchServices(container, std::move(signIn)));
}

}  // namespace app::home
