/*
 * Assembles the home screen: it fills one large dependency struct with services and callbacks from
 * the container, builds the screen from it and returns it. Much of what the callbacks need does
 * not exist while they are written, so two shared cells are used: one for the screen, filled right
 * after construction, and one for the download manager's region, filled when the lower half is
 * built. Callbacks read a cell when they run, not when they are made. Structs are copied into one
 * another along the way, so a field has to be set before its struct is copied or moved.
 */
#include "app/wiring/home_screen_wiring.h"

#include "app/di/app_container.h"
#include "core/database/app_database.h"
#include "app/wiring/accepted_clipboard_links.h"
#include "app/wiring/browser_open_wiring.h"
#include "app/wiring/header_library_destination.h"
#include "app/wiring/image_viewer_wiring.h"
#include "app/wiring/download_starter_ports.h"
#include "app/wiring/explore_screen_wiring.h"
#include "app/wiring/explore_wiring.h"
#include "app/wiring/library_download_wiring.h"
#include "app/wiring/playlist_execution_home_wiring.h"
#include "app/wiring/studio_screen_wiring.h"
#include "app/wiring/mini_player_wiring.h"
#include "app/wiring/mixed_batch_import_wiring.h"
#include "app/wiring/playback_queue_wiring.h"
#include "app/wiring/send_to_device_wiring.h"
#include "app/wiring/source_execution_home_wiring.h"
#include "app/wiring/support_wiring.h"
#include "app/wiring/video_player_wiring.h"
#include "core/config/brand_config.h"
#include "core/desktop/notification_center_service.h"
#include "core/logging/app_logger.h"
#include "core/network/tool_proxy.h"
#include "core/platform/platform_detector.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"
#include "core/constants/app_constants.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_install_ack.h"
#include "core/utils/detached_task.h"
#include "features/browser/browser_open_coordinator.h"
#include "features/clipboard/public/clipboard_preview_coordinator.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/downloads/public/ui/add_to_playlist_dialog.h"
#include "features/download_views/dialogs/batch_url_import_dialog.h"
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/download_views/manager/download_manager_region.h"
#include "features/download_views/manager/manager_widgets.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/download_views/options/quick_download_sheet.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/home/banners/announcement_banner.h"
#include "features/home/banners/session_end_banner.h"
#include "features/home/banners/update_banner.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/ui/clear_downloads_dialogs.h"
#include "features/home/handoffs/failed_download_metadata.h"
#include "features/home/handoffs/link_list_batch.h"
#include "app/wiring/tiktok_wiring.h"
#include "features/home/ui/home_questions.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "features/home/header/automation_row.h"
#include "features/home/header/header_suggestions.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/ui/home_screen.h"
#include "features/intake/download_starter.h"
#include "features/intake/download_list_view.h"
#include "features/intake/link_routes.h"
#include "features/home/road/playlist_executions.h"
#include "features/home/ui/advanced_download_defaults_dialog.h"
#include "features/home/ui/duplicate_link_dialog.h"
#include "features/library/ui/library_root_gate.h"
#include "features/player/playback_services.h"
#include "features/settings/public/presets/preset_providers.h"
#include "app/wiring/capture_runtime.h"
#include "features/settings/ui/platform_preferences_notifier.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

#include <memory>

namespace app::home {

namespace {

// The starts' snack bars and toasts, shown over the home screen once it exists.
// The home screen's downloads as the notifier lists them, shown by the download manager of the
// screen's lower half once that is built.
class HomeManagerList final : public intake::DownloadListView {
 public:
  using Region = std::shared_ptr<QPointer<download_views::manager::DownloadManagerRegion>>;

  // The region arrives as a shared cell because this object is made before the manager's widget.
  // createHomeScreen hands the same cell to the function that builds the widget, and the QPointer
  // inside turns null when the widget is destroyed.
  HomeManagerList(std::weak_ptr<downloads::DownloadsNotifier> rows, Region region)
      : rows_(std::move(rows)), region_(std::move(region)) {}

  QList<downloads::DownloadEntity> downloads() const override {
    const std::shared_ptr<downloads::DownloadsNotifier> notifier = rows_.lock();
    // Without a notifier there are no rows to report, so the caller gets an empty list.
    return notifier ? notifier->state().downloads : QList<downloads::DownloadEntity>{};
  }
  void revealForRequest() override {
    if (*region_) (*region_)->revealForRequest();
  }
  QCoro::Task<void> handOff(QString link, QSet<qint64> before) override {
    // A local copy of the pointer, tested again after the wait because the region may be destroyed
    // during it. The region is synchronized first, so that a row added a moment ago can be found
    // when it is revealed.
    const QPointer<download_views::manager::DownloadManagerRegion> region = *region_;
    if (!region) co_return;
    co_await region->synchronizeForHandoff();
    if (region) region->revealStartedDownload(link, before);
  }
  QCoro::Task<void> revealDownload(qint64 id) override {
    const QPointer<download_views::manager::DownloadManagerRegion> region = *region_;
    // The same order as in handOff, for a row whose id is already known.
    if (!region) co_return;
    co_await region->synchronizeForHandoff();
    if (region) region->revealDownload(id);
  }

 private:
  std::weak_ptr<downloads::DownloadsNotifier> rows_;
  Region region_;
};

// The routes of the home field that open dialogs of other screens: the source dialog and the
// search sheet.
class HomeDialogRoutes final : public intake::LinkRoutes {
 public:
  using SourcePicker = std::function<QCoro::Task<bool>(QString link)>;
  using SearchSheet = std::function<QCoro::Task<std::optional<QString>>(QString words)>;

  HomeDialogRoutes(SourcePicker sourcePicker, SearchSheet searchSheet)
      : sourcePicker_(std::move(sourcePicker)), searchSheet_(std::move(searchSheet)) {}

  // A route is taken only when its opener was given. This has to be asked before the open methods,
  // which call their opener untested: calling an empty std::function throws
  // std::bad_function_call. Batch import and YouTube playlists are declined here whatever was
  // given.
  bool takes(Route route) const override {
    switch (route) {
      case Route::sourcePicker: return static_cast<bool>(sourcePicker_);
      case Route::searchSheet: return static_cast<bool>(searchSheet_);
      case Route::batchImport:
      case Route::youtubePlaylist: return false;
    }
    return false;
  }
  QCoro::Task<bool> openSourcePicker(QString link) override { co_return co_await sourcePicker_(std::move(link)); }
  QCoro::Task<std::optional<QString>> openSearchSheet(QString words) override {
    co_return co_await searchSheet_(std::move(words));
  }

 private:
  SourcePicker sourcePicker_;
  SearchSheet searchSheet_;
};

// Shows the starter's messages over the home screen. Snacks and toasts look the same here: both
// become a snack bar, and the tone alone decides which kind.
class HomeScreenWiringFeedback final : public intake::StartFeedback {
 public:
  void showSnack(Tone tone, l10n::LiveText message) override { show(tone, std::move(message)); }
  void showToast(Tone tone, l10n::LiveText message) override { show(tone, std::move(message)); }

  // Set at the end of createHomeScreen. A message that comes earlier, or after the screen is
  // destroyed, is dropped.
  QPointer<QWidget> screen;

 private:
  void show(Tone tone, l10n::LiveText message) const {
    if (!screen) return;
    switch (tone) {
      case Tone::success: controls::AppSnackBar::success(screen, message); break;
      case Tone::error: controls::AppSnackBar::error(screen, message); break;
      case Tone::warning: controls::AppSnackBar::warning(screen, message); break;
      case Tone::info: controls::AppSnackBar::info(screen, message); break;
    }
  }
};

// Parameters by value: the coroutine may outlive the screen that holds the callback.
QCoro::Task<void> runBatchImport(std::shared_ptr<download_views::BatchUrlDraft> draft,
                                 QPointer<settings::SettingsNotifier> settings, QPointer<QWidget> screen,
                                 QString initialText) {
  // Text from the caller replaces the remembered draft. An empty text leaves the draft alone, so
  // the dialog reopens with what was typed last.
  if (!initialText.isEmpty()) draft->setText(initialText);
  const std::optional<QStringList> links = co_await download_views::showBatchUrlImportDialog(
      screen, draft->text(), [draft](const QString& text) { draft->setText(text); }, settings);
  // The screen is looked up again after the dialog, since it may have been destroyed in the
  // meantime. No answer and an empty list both end here without starting a batch.
  QPointer<HomeScreen> home = qobject_cast<HomeScreen*>(screen.data());
  if (!home || !links || links->isEmpty()) co_return;
  core::appLogger.info(QStringLiteral("[Batch] Starting imported batch for %1 URLs").arg(links->size()));
  co_await home->handleBatchDownload(*links);
}

// The batch's folder: the settings' download folder, else the system's downloads folder, else the
// documents folder.
QString homeBatchBasePath(const settings::SettingsState& state) {
  // With /home/user as home, "~" gives /home/user and "~/Videos" gives /home/user/Videos, as
  // mid(1) keeps the slash. A setting of blanks alone counts as no folder. "~other/x" is not
  // expanded and is returned as written.
  QString folder = state.downloadPath.trimmed();
  if (folder == QLatin1String("~")) folder = QDir::homePath();
  if (folder.startsWith(QLatin1String("~/"))) folder = QDir::homePath() + folder.mid(1);
  if (!folder.isEmpty()) return folder;
  folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!folder.isEmpty()) return folder;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// What the list's rows can do from home: the queue, the shared selection, the right panel, the
// playlists, the playback queue, the studio, support and the desktop.
std::shared_ptr<const download_views::DownloadActionServices> homeRowActions(core::AppContainer& container,
                                                                       downloads::DownloadsQueueServices& road) {
  download_views::DownloadActionServices services;
  services.downloads = road.notifier();
  services.lists.selection = &road.lists().batchSelectionProvider();
  // The staged deletions live as long as the notifier, shared by every list of the container.
  downloads::DownloadsNotifier* notifier = road.notifier().get();
  // Searched by type among the notifier's direct children, so a later call finds the object that
  // the first one made instead of adding a second. The notifier is dereferenced here and has to
  // exist already.
  auto* pending = notifier->findChild<download_views::PendingDownloadDeletionIdsProvider*>(QString(), Qt::FindDirectChildrenOnly);
  if (!pending) pending = new download_views::PendingDownloadDeletionIdsProvider(notifier);
  services.lists.pendingDeletions = pending;
  services.shell.navigation = container.shell().navigation();
  services.shell.rightPanel = &container.shell().rightPanel();
  services.lists.playlistLibrary = road.lists().playlistLibraryProvider();
  services.lists.activePlaylistContext = road.lists().activePlaylistContextProvider();
  // The offer functions add their callbacks to services in place, so they have to run before the
  // final copy is made at the end.
  player::offerPlaybackQueue(services, container.player().playback().queue());
  player::offerVideoPlayerPage(services, container);
  player::offerRouteToActiveOverlay(services, container);
  player::offerImageViewerPage(services);
  library::offerSendToDevice(services, container.library().lanTransfer());
  services.handOffs.openInBrowser = browser::openInBuiltInBrowser(container);
  services.handOffs.recoverYouTubeInBrowser = browser::youtubeBrowserRecoveryLauncher(container);
  services.handOffs.launchStudio = studio::studioLauncher(container);
  // Support is opened with the download's link alone; the rest of the row is not passed on.
  services.handOffs.reportError = [owner = &container](QWidget* context, downloads::DownloadEntity download) {
    shell::openContactSupport(*owner, context, download.url);
  };
  // A link copied from a row is previewed by the clipboard radar at once.
  services.desktop.previewCopiedUrl = [radar = std::weak_ptr(container.capture().clipboardRadar())](QString url) {
    if (const auto held = radar.lock()) held->previewUrl(url);
  };
  downloads::AddToPlaylistServices playlists;
  playlists.repository = road.repository()->rows();
  playlists.playlists = road.lists().userPlaylistsProvider();
  // Answers with the number of rows added and the playlist's title: three rows added to Trips give
  // {3, Trips}. A dialog that ends without a result gives nullopt.
  services.dialogs.addToPlaylist =
      [playlists](QWidget* context, QList<qint64> ids) -> QCoro::Task<std::optional<std::pair<qint64, QString>>> {
    const std::optional<downloads::AddToPlaylistResult> added =
        co_await downloads::showAddToPlaylistDialog(context, std::move(ids), {}, playlists);
    if (!added) co_return std::nullopt;
    co_return std::pair{added->addedCount, added->title};
  };
  // The actions become const here and are shared by the list, the batch bar, the post view, the
  // clear dialogs and the execution dialog, so no one of them can change them for the others.
  // withDefaults is applied last, over the callbacks set above.
  return std::make_shared<const download_views::DownloadActionServices>(services.withDefaults());
}

// The dialog takes its controller, settings reader and folder chooser from the chip, so both act
// on the same working preset. Those three chip fields have to be filled before this is called.
AdvancedDefaultsServices advancedDefaultsServices(core::AppContainer& container, const PresetChipServices& chip) {
  AdvancedDefaultsServices advanced;
  advanced.controller = chip.controller;
  advanced.preferences = container.sharedPreferencesHandle();
  advanced.settings = chip.settings;
  advanced.tools = &container.tools().binaryManager();
  advanced.folderChooser = chip.folderChooser;
  return advanced;
}

// The placeholder row of a link being read takes the radar's preview, else a light preview of its
// own, shared with the radar's lookups.
class HomeLinkPreviews final : public intake::LinkPreviews {
 public:
  // lookups is a plain pointer and has to outlive this object, while the radar is held weakly and
  // may go first.
  HomeLinkPreviews(std::weak_ptr<ClipboardRadarNotifier> radar, clipboard::ClipboardPreviewCoordinator* lookups)
      : radar_(std::move(radar)), lookups_(lookups) {}

  std::optional<downloads::VideoPreview> clipboardPreview() const override {
    const auto held = radar_.lock();
    return held ? held->state().preview : std::nullopt;
  }
  QCoro::Task<std::optional<downloads::VideoPreview>> lightPreview(QString link) override {
    // The pointer is copied into the coroutine's frame, so nothing of this object is needed once
    // the lookup runs.
    clipboard::ClipboardPreviewCoordinator* lookups = lookups_;
    co_return co_await lookups->resolve(std::move(link));
  }

 private:
  std::weak_ptr<ClipboardRadarNotifier> radar_;
  clipboard::ClipboardPreviewCoordinator* lookups_;
};

// The analysis's cookies over the queue's lease store, and its failures as failed rows of the
// history.
class HomeAnalysisHooks final : public intake::LinkAnalysisHooks {
 public:
  HomeAnalysisHooks(std::shared_ptr<intake::StartCookies> cookies, FailureRecordDependencies failures)
      : cookies_(std::move(cookies)), failures_(std::move(failures)) {}

  QCoro::Task<std::optional<QString>> cookiesFileForUrl(QString link) override {
    // Passes on the cookie object's own task without a coroutine of its own. A path obtained here
    // goes back through releaseCookiesFile.
    return cookies_->fileForUrl(std::move(link));
  }
  void releaseCookiesFile(const QString& path) override { cookies_->release(path, std::nullopt); }
  bool recordsFailures() const override { return true; }
  QCoro::Task<void> recordFailure(QString link, QString error) override {
    // A copy for this call, as the recording takes its dependencies by move; the member stays
    // whole for the next failure. The result of the recording is not used.
    FailureRecordDependencies failures = failures_;
    (void)co_await recordDownloadExtractionFailure(std::move(failures), std::move(link), std::move(error));
  }

 private:
  std::shared_ptr<intake::StartCookies> cookies_;
  FailureRecordDependencies failures_;
};

}  // namespace

// Filled in steps that depend on each other: first the controller, the settings and the chooser,
// then the opener of the advanced dialog that copies them, and last the library destination, in
// brands that file into a library. In other brands libraryDestination keeps its default.
PresetChipServices commandBarPresetChipServices(core::AppContainer& container) {
  QPointer<settings::ActivePresetProvider> presets = &container.settings().activePreset();
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  PresetChipServices chip;
  chip.controller = presets ? &presets->controller() : nullptr;
  chip.settings = [settingsNotifier] {
    return settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
  };
  chip.folderChooser = std::make_shared<controls::SystemFolderChooser>();
  chip.openAdvancedDefaults = advancedDefaultsOpener(advancedDefaultsServices(container, chip));
  if (core::brandTraits(chip.brand).libraryFiling) {
    // The destination gets a copy of the chip as it stands now, with the advanced opener but
    // before libraryDestination is set, so it does not carry a further destination inside it.
    library::HeaderLibraryDestinationInputs destination{&container.library().providers(), chip};
    // The popover asks the Library Root gate first, in the window of the chip.
    core::AppContainer* owner = &container;
    // Takes the place of the check-only gate that the destination would otherwise fall back to:
    // this one can ask the user to confirm the root.
    destination.ensureRootConfirmed = [owner](QWidget* context) -> QCoro::Task<bool> {
      co_return co_await library::ensureLibraryRootConfirmed(libraryRootGate(*owner, context));
    };
    chip.libraryDestination = library::makeHeaderLibraryDestination(std::move(destination));
  }
  return chip;
}

// The container is captured by plain pointer in many of the callbacks and has to outlive the
// screen. The queue's notifier must exist before the call, because the row actions dereference it.
// questions may be null, and then the screen's own dialogs answer.
QWidget* createHomeScreen(core::AppContainer& container, const navigation::HomeScreenHooks& hooks,
                             QWidget* parent, std::shared_ptr<PlatformSignIn> signIn,
                             HomeEngineUpdates engineUpdates, std::shared_ptr<intake::IntakeQuestions> questions) {
  downloads::DownloadsQueueServices& road = container.downloads().road();
  QPointer<settings::SettingsNotifier> settingsNotifier = &container.settings().notifier();
  QPointer<settings::ActivePresetProvider> presets = &container.settings().activePreset();
  QPointer<settings::PlatformPreferencesNotifier> choices = &container.settings().platformPreferences();
  QPointer<core::BinaryManager> tools = &container.tools().binaryManager();

  // Collected piece by piece and moved into the starter further down, so feedback, analytics,
  // presence and questions have to be in place by then.
  intake::FrontDoorStarts door;
  // Kept in a variable of its own because its screen is set at the very end, when the starter
  // already holds the object.
  auto feedback = std::make_shared<HomeScreenWiringFeedback>();
  door.screen.feedback = feedback;
  std::shared_ptr<intake::StartAnalyticsSink> analytics = intake::startAnalyticsFor(container);
  door.screen.analytics = analytics;
  const std::shared_ptr<intake::StartCookies> cookies = intake::starterCookiesFor(container);
  // Set once the screen exists; the starter asks it before every visible step.
  auto screenHolder = std::make_shared<QPointer<QWidget>>();
  door.screen.presence = intake::screenPresence(screenHolder);

  HomeScreenDependencies deps;
  deps.start.heroAutoStart = heroAutoStartFor(container, screenHolder);
  deps.road.analysis.extraction = road.analyses().extractionProvider();
  deps.road.analysis.history = road.analyses().extractionHistoryProvider();
  // A link to a media file that the preset and the settings decide starts from its one run.
  deps.road.startsFromTheLinkAlone = true;
  // The rows as they stand when a decision ends: a download that already finished by then
  // completes the analysis's hand-off at once, since no later change would.
  std::weak_ptr<downloads::DownloadsNotifier> rows = road.notifier();
  deps.road.analytics = analytics;
  // Read at each call, so a changed setting counts for the next link. Once the notifier is gone,
  // default settings are returned.
  deps.road.decision.settings = [settingsNotifier] {
    return settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
  };
  deps.road.decision.activePreset = [presets] {
    return presets ? presets->controller().state() : settings::ActivePresetState{};
  };
  deps.road.decision.proxyResolver = container.settings().proxySnapshotResolver();
  // The capture popup hears of the requests it handed over.
  deps.road.decision.popup = container.capture().runtime().homePopup();
  deps.road.decision.savedPreference = [choices](core::VideoPlatform platform) {
    return choices ? choices->getPreference(platform) : std::nullopt;
  };
  // Without the notifier the choice is not stored, and no error is raised.
  deps.road.decision.savePreference = [choices](settings::PlatformQualityPreference choice) -> QCoro::Task<void> {
    if (choices) co_await choices->savePreference(std::move(choice));
  };
  // TikTok posts follow the saved profile; in manual mode the post dialog chooses their outputs.
  const tiktok::TikTokProfileDialogServices tiktokDialog = shell::tiktokDialogServices(container);
  // Gives the profile as it is at the moment of the decision, not a copy from wiring time.
  deps.road.decision.tiktokProfile = [profile = tiktokDialog.profile] { return profile->state(); };
  // Left unset when the dialog services are not for the library brand.
  if (tiktokDialog.libraryBrand) deps.road.decision.tiktokDestination = tiktokDialog.loadDestination;
  core::AppContainer* owner = &container;
  // Opens the quick sheet for one video and returns the chosen configuration, or nullopt. The
  // captured pointers are read before the first wait; afterwards the coroutine works with its
  // parameters and locals, which live in its own frame.
  deps.start.quickSheet = [settingsNotifier, presets, tools, owner](
                              QWidget* context, downloads::VideoInfo info, core::VideoPlatform platform,
                              std::optional<settings::FormatPresetExtended> presetOverride,
                              int remainingCount) -> QCoro::Task<std::optional<downloads::DownloadConfig>> {
    download_views::QuickDownloadSheetServices services;
    services.settings = settingsNotifier ? settingsNotifier->state() : settings::SettingsState{};
    services.presets = presets ? &presets->controller() : nullptr;
    services.destinationFirst = core::BrandConfig::current().traits().destinationFirstDownload;
    // The shared pointer stays in this frame until the sheet has ended, because the services carry
    // just the raw pointer taken from it on the next line.
    std::shared_ptr<download_views::SharedDownloadDestination> destination = quickSheetDestination(*owner);
    services.destination = destination.get();
    // Waited for before the sheet opens, so that the sheet starts with the answer. Without a tool
    // manager the default of the struct stands.
    if (tools) services.ffmpegAvailable = co_await tools->isAvailable(core::BinaryType::ffmpeg);
    if (!context) co_return std::nullopt;
    download_views::QuickDownloadSheetRequest request;
    request.info = std::move(info);
    request.platform = platform;
    request.presetOverride = std::move(presetOverride);
    request.remainingCount = remainingCount;
    co_return co_await download_views::QuickDownloadSheet::show(context, std::move(request), std::move(services));
  };
  // The screen's questions: its duplicate-link dialog, the quick sheet, the TikTok post dialog, the
  // Library Root gate and the popup's sign-in row, for the field's road, its starts and its batches alike.
  HomeQuestionDialogs dialogs;
  // A copy of the function assigned above, so the sheet opened by a question and the one opened by
  // a start behave alike. Assigned any earlier, it would be empty.
  dialogs.quickSheet = deps.start.quickSheet;
  dialogs.tiktokOutputs = [tiktokDialog](QWidget* context, QString link, executions::TikTokDownloadOptions initial)
      -> QCoro::Task<std::optional<executions::TikTokDownloadOptions>> {
    co_return co_await tiktok::showTikTokPostDownloadDialog(context, tiktokDialog, std::move(link), std::move(initial));
  };
  dialogs.libraryRoot = libraryRootGateFor(container, screenHolder);
  dialogs.duplicates = true;
  dialogs.popup = deps.road.decision.popup;
  // Questions given by the caller take the place of the dialogs gathered above, which are then not
  // used. Either way the one object serves the decision and the starter.
  if (!questions) questions = std::make_shared<HomeQuestions>(screenHolder, std::move(dialogs));
  deps.road.decision.questions = questions;
  door.questions = questions;
  // door is used up by this call. The starter made here goes into the road's decision and, further
  // down, into the batch plans, so single links and batches start their downloads through the same
  // object.
  deps.road.decision.starts = intake::downloadStarterFor(container, std::move(door));
  deps.downloads = road.notifier();
  deps.failures.repairJavaScriptRuntime = [tools]() -> QCoro::Task<bool> {
    if (!tools) co_return false;
    co_return co_await tools->installer().triggerRepair(core::BinaryType::deno);
  };
  // The system's own yt-dlp is never replaced: an urgent check verifies it again and reports.
  // The application's own copy goes to the window's engine watch for an urgent update.
  const auto urgentEngineCheck = [tools](std::function<void()> watch) {
    // Called twice below, once for a blocked and once for an outdated engine; the returned closure
    // carries the watch that belongs to its case.
    return [tools, watch = std::move(watch)] {
      if (!tools) return;
      // Whatever the cache does not give as the system's copy goes to the watch; without a watch
      // nothing happens.
      if (tools->cachedLocation(core::BinaryType::ytDlp) != core::BinaryLocationKind::system) {
        if (watch) watch();
        return;
      }
      // The lambda is called at once and takes the manager as a parameter. A capture would live in
      // the temporary closure, which is gone after this statement while the coroutine may still be
      // waiting.
      core::runDetached(
          [](QPointer<core::BinaryManager> manager) -> QCoro::Task<void> {
            if (!manager) co_return;
            // The outcome goes to the log and nowhere else; the failed download is not started
            // again from here.
            const bool usable = co_await manager->installer().triggerRepair(core::BinaryType::ytDlp);
            core::appLogger.info(QStringLiteral("[Repair] System yt-dlp verified again after a failed download: ") +
                                 (usable ? QStringLiteral("usable") : QStringLiteral("not usable")));
          }(tools),
          QStringLiteral("[Repair]"));
    };
  };
  deps.failures.engineBlocked = urgentEngineCheck(std::move(engineUpdates.blocked));
  deps.failures.engineOutdated = urgentEngineCheck(std::move(engineUpdates.outdated));

  // A failed analysis becomes a failed row of the history, for the field and for batches alike.
  FailureRecordDependencies failures;
  // These dependencies are copied into the analysis hooks and into the batch's recorder, so they
  // have to be complete before either is made.
  failures.downloads = road.notifier();
  failures.history = road.analyses().extractionHistoryProvider();
  failures.extraction = road.analyses().extractionProvider();
  // The radar's preview as it is when asked for, not at wiring; nullopt once the radar is gone.
  failures.currentPreview =
      [radar = std::weak_ptr(container.capture().clipboardRadar())]() -> std::optional<downloads::VideoPreview> {
    const auto held = radar.lock();
    return held ? held->state().preview : std::nullopt;
  };
  // One hooks object serves the field and the batches, so a cookies file is handed out and taken
  // back through the same cookie object.
  const auto analysisHooks = std::make_shared<HomeAnalysisHooks>(cookies, failures);
  deps.road.analysis.hooks = analysisHooks;
  {
    // Takes over the settings, proxy, preset, starts and questions that were put into deps above.
    // They are copied, so a callback replaced in deps after this block would not reach the batch.
    auto batch = std::make_shared<LinkListBatchDependencies>();
    batch->downloads = road.notifier();
    batch->holder = road.repository()->playlistContextHolder();
    batch->analysis.analyse = downloads::ExtractionNotifier::over(road.analysisUseCase());
    batch->analysis.breaker = road.extractionCircuitBreaker();
    batch->analysis.cookiesFileForUrl = [analysisHooks](QString link) {
      return analysisHooks->cookiesFileForUrl(std::move(link));
    };
    batch->analysis.releaseCookiesFile = [analysisHooks](const QString& path) { analysisHooks->releaseCookiesFile(path); };
    batch->settings = deps.road.decision.settings;
    batch->analysis.proxyResolver = deps.road.decision.proxyResolver;
    batch->plans.activePreset = deps.road.decision.activePreset;
    batch->plans.starts = deps.road.decision.starts;
    batch->qualities.savedPreference = deps.road.decision.savedPreference;
    batch->plans.tiktokProfile = deps.road.decision.tiktokProfile;
    batch->plans.questions = deps.road.decision.questions;
    // Worked out when a batch asks for it, so a new download folder counts without building the
    // screen again. If no settings reader was set, default settings are used.
    batch->filing.basePath = [settings = deps.road.decision.settings] {
      return homeBatchBasePath(settings ? settings() : settings::SettingsState{});
    };
    if (core::BrandConfig::current().traits().libraryFiling) {
      fileLinkListBatchIntoLibrary(*batch, container, screenHolder);
    }
    batch->recordFailure = [failures](QString link, QString message)
        -> QCoro::Task<std::optional<downloads::DownloadEntity>> {
      // Copied again for each link, because the captured struct is const inside this lambda and is
      // needed whole for the next failure.
      FailureRecordDependencies batchFailures = failures;
      co_return co_await recordDownloadExtractionFailure(std::move(batchFailures), std::move(link), std::move(message));
    };
    std::weak_ptr<downloads::ExtractionHistoryNotifier> history = road.analyses().extractionHistoryProvider();
    batch->analysis.rememberAnalysis = [history](QString link, downloads::VideoInfo info) {
      if (const auto held = history.lock()) {
        // The analysis is remembered in the background, so the batch does not wait for the
        // history. The shared pointer is passed as a parameter and keeps the notifier alive until
        // the write ends.
        core::runDetached(
            [](std::shared_ptr<downloads::ExtractionHistoryNotifier> keep, QString url,
               downloads::VideoInfo analysed) -> QCoro::Task<void> {
              co_await keep->addExtraction(std::move(url), std::move(analysed));
            }(held, std::move(link), std::move(info)),
            QStringLiteral("[Home]"));
      }
    };
    std::shared_ptr<preferences::PreferenceStore> store = container.sharedPreferencesHandle();
    // On unless a stored false says otherwise: without a store, after a failed read and for a key
    // that was never written the answer is true.
    batch->qualities.qualityFallbackEnabled = [store] {
      if (!store) return true;
      const core::Result<std::optional<bool>> stored = store->getBool(QStringLiteral("quality_fallback_enabled"));
      return stored.isFailure() || stored.dataOrThrow().value_or(true);
    };
    desktop::NotificationCenterService* center = &container.shell().notificationCenter();
    batch->qualities.notifyQualityFallback = [center](const QString& title, const QString& body) {
      center->add(desktop::AppNotificationType::qualityFallbackApplied, title, body);
    };
    // Passed on while this variable still holds the batch; the move into deps below leaves it
    // empty.
    deps.playlists.executions = playlistExecutionsFor(container, batch, deps.start.quickSheet);
    deps.playlists.youtubePlaylist = container.sources().youtubePlaylist();
    deps.playlists.linkOrigin = container.sources().playlistLinkOrigin();
    deps.batch.linkList = std::move(batch);
  }
  {
    // Counted again only when the history changes or the downloads' links do (a download's step
    // keeps them).
    struct PendingCount {
      downloads::DownloadUrlIdentityIndex links;
      bool stale = true;
      int count = 0;
    };
    // Shared by the counting callback and the change handlers, so the cached count lives as long
    // as the last of them.
    auto pending = std::make_shared<PendingCount>();
    if (const std::shared_ptr<downloads::ExtractionHistoryNotifier> history =
            road.analyses().extractionHistoryProvider()) {
      // A change merely marks the count as stale, which costs nothing when changes come in bursts;
      // the recount waits until the number is asked for.
      QObject::connect(history.get(), &downloads::ExtractionHistoryNotifier::changed, history.get(),
                       [pending] { pending->stale = true; });
    }
    home::AcceptedClipboardLinks* accepted = &container.capture().acceptedClipboardLinks();
    QObject::connect(accepted, &home::AcceptedClipboardLinks::changed, accepted, [pending] { pending->stale = true; });
    downloads::DownloadsQueueServices* queue = &road;
    std::weak_ptr<downloads::DownloadsNotifier> listed = road.notifier();
    deps.clipboard.pendingHistoryCount = [queue, listed, pending, accepted] {
      // Without a copied link in the history nothing is pending, whatever the downloads: the index
      // of their links (a few hundred bytes a download) waits for the first copied link.
      const std::shared_ptr<downloads::ExtractionHistoryNotifier> history =
          queue->analyses().extractionHistoryProvider();
      // The cache goes back to zero and stale here, so the first link that is copied later forces
      // a real count.
      if (!history || downloads::clipboardExtractionHistoryEntries(history->state()).isEmpty()) {
        pending->stale = true;
        pending->count = 0;
        return 0;
      }
      const std::shared_ptr<downloads::DownloadsNotifier> notifier = listed.lock();
      downloads::DownloadUrlIdentityIndex links =
          notifier ? queue->analyses().downloadUrlIdentityIndexProvider() : downloads::DownloadUrlIdentityIndex{};
      // Say the count is 2. A progress step leaves the links equal, and 2 is returned without a
      // recount. A download started for one of the two links changes the index, and the recount
      // gives 1. The new index is then kept for the next comparison.
      if (pending->stale || !(links == pending->links)) {
        pending->count = static_cast<int>(queue->analyses().pendingExtractionHistoryProvider(accepted->urls()).size());
        pending->links = std::move(links);
        pending->stale = false;
      }
      return pending->count;
    };
  }
  download_views::DownloadsList::Sources list;
  list.downloads = road.notifier();
  list.progress = road.progressRegistry();
  list.extraction = road.analyses().extractionProvider();
  list.actions = homeRowActions(container, road);
  list.selection = &road.lists().batchSelectionProvider();
  list.focusedItem = &road.lists().focusedDownloadItemProvider();
  list.focusedIndex = &road.lists().focusedDownloadIndexProvider();
  // The list's execution rows in every brand; made on first use, not at start-up.
  list.watchExecutions = [owner = &container] { return owner->sources().playlistExecutions().watchSessions(); };
  list.watchExecutionSummaries = [owner = &container] {
    return owner->sources().playlistExecutions().watchHistorySummaries();
  };
  // The download manager under the header.
  download_views::manager::DownloadManagerSources manager;
  // A copy of the finished list sources: a field of list that is set after this line would not
  // reach the manager.
  manager.list = list;
  manager.filtering.filter = &container.downloads().filter();
  manager.filtering.filtered = &container.downloads().filtered();
  manager.playlists.library = road.lists().playlistLibraryProvider();
  manager.playlists.userPlaylists = road.lists().userPlaylistsProvider();
  manager.playlists.memberships = road.lists().userPlaylistMembershipsProvider();
  manager.playlists.activePlaylist = road.lists().activePlaylistContextProvider();
  manager.playlists.repository = road.repository()->rows();
  // In brands without a paged history the controller is not even asked for, and the field keeps
  // its default.
  if (core::BrandConfig::current().traits().manager.pagedHistory)
    manager.history = container.downloads().historyController();
  manager.filtering.watchProgress = &container.player().watchProgress();
  manager.playlists.playbackQueue = &container.player().playback().queue();
  manager.display.settings = settingsNotifier.data();
  // Opens the browser without a link. The hand-over is held weakly and locked at the click, so
  // this callback does not keep it alive.
  manager.host.openBrowser = [handOff = std::weak_ptr(container.browser().navigationHandOff()),
                              shell = std::weak_ptr(container.shell().navigation())] {
    static_cast<void>(browser::BrowserOpenCoordinator(handOff.lock(), shell).open(std::nullopt));
  };
  // The batch operations bar over the shared selection, in the toolbar while rows are selected.
  manager.parts.batchBar = [actions = list.actions](const QList<downloads::DownloadEntity>& selectable, bool embedded,
                                                    QWidget* parent) -> QWidget* {
    // The bar gets the same actions object as the rows, so it works on the same queue and the same
    // shared selection.
    download_views::BatchOperationsBarServices batch;
    batch.actions = actions;
    download_views::BatchOperationsBarOptions options;
    options.inlineBar = embedded;
    auto* bar = new download_views::BatchOperationsBar(std::move(batch), std::move(options), parent);
    bar->setDownloads(selectable);
    return bar;
  };
  // Clear completed and clear failed ask first.
  manager.host.clearCompleted = [actions = list.actions](QWidget* context) {
    // Runs detached because the callback returns nothing that could be awaited; the question and
    // the clearing go on after it has returned.
    core::runDetached(showClearDownloadsDialog({context, actions}, ClearDownloadsKind::completed),
                      QStringLiteral("[Home]"));
  };
  manager.host.clearFailed = [actions = list.actions](QWidget* context) {
    core::runDetached(showClearDownloadsDialog({context, actions}, ClearDownloadsKind::failed),
                      QStringLiteral("[Home]"));
  };
  {
    download_views::TikTokPostDetailDependencies post;
    post.downloads = list.downloads;
    post.progress = list.progress;
    post.actions = list.actions;
    post.thumbnails = road.thumbnailService();
    // The post view's callback has two parameters and the toolbar's has three. Passing false for
    // embedded gives the post view the same bar in its form that is not inline.
    post.batchBar = [bar = manager.parts.batchBar](QList<downloads::DownloadEntity> selectable, QWidget* parent) {
      return bar(selectable, false, parent);
    };
    // Has to be set before the closure that builds the region copies manager, further down.
    manager.parts.postView = download_views::manager::tikTokPostViewFactory(post);
  }
  // The execution detail dialog opens over the home screen with a selection of its own.
  deps.playlists.executionDetail.services.providers = &container.sources().playlistExecutions();
  deps.playlists.executionDetail.services.actions = list.actions;
  deps.playlists.executionDetail.services.progress = list.progress;
  deps.playlists.executionDetail.services.thumbnails = road.thumbnailService();
  deps.playlists.executionDetail.listSelection = &road.lists().batchSelectionProvider();
  deps.playlists.executionDetail.pending = &container.sources().playlistExecutions().pendingOpen();
  {
    std::weak_ptr<browser::BrowserNavigationHandOff> handOff = container.browser().navigationHandOff();
    std::weak_ptr<navigation::NavigationNotifier> shell = container.shell().navigation();
    deps.playlists.executionDetail.openBrowser = [handOff, shell](std::optional<QString> link) {
      static_cast<void>(browser::BrowserOpenCoordinator(handOff.lock(), shell).open(link));
    };
  }
  // A deletion in the dialog refreshes the paged history only while its controller exists; the
  // dialog never makes one.
  deps.playlists.executionDetail.deletionRefresh = [owner = &container]() -> std::function<QCoro::Task<void>()> {
    std::function<QCoro::Task<core::Result<void>>()> refresh = owner->downloads().historyRefreshAfterDeletion();
    if (!refresh) return {};
    // The result of the refresh is dropped, so a refresh that returns a failure is not passed on
    // to the dialog.
    return [refresh]() -> QCoro::Task<void> { static_cast<void>(co_await refresh()); };
  };
  // Execution rows and cards open and act through the home screen.
  manager.host.executions.onOpenExecution = [screenHolder](const executions::PlaylistExecutionSession& session) {
    // Null before the screen exists and after it is gone; the click then has no effect.
    if (auto* home = qobject_cast<HomeScreen*>(screenHolder->data())) {
      core::runDetached(home->executionDetail().openExecution(session), QStringLiteral("[Playlist execution]"));
    }
  };
  manager.host.executions.onExecutionAction = [screenHolder](const executions::PlaylistExecutionSession& session,
                                                             executions::PlaylistExecutionAction action) {
    if (auto* home = qobject_cast<HomeScreen*>(screenHolder->data())) {
      core::runDetached(home->executionDetail().handleAction(session, action), QStringLiteral("[Playlist execution]"));
    }
  };
  manager.host.executions.onRetryExecutionFailedItems =
      [screenHolder](const executions::PlaylistExecutionSession& session) -> QCoro::Task<void> {
    // Unlike the two callbacks above, this one returns a task, so the caller can wait for the
    // retry to end. Without a screen, or without its playlist executions, it ends at once.
    const QPointer<HomeScreen> home = qobject_cast<HomeScreen*>(screenHolder->data());
    if (home && home->playlistExecutions())
      co_await home->playlistExecutions()->retryPlaylistExecutionFailedItems(session.id);
  };
  auto shownRegion = std::make_shared<QPointer<download_views::manager::DownloadManagerRegion>>();
  // manager is copied into the closure here, so its fields have to be complete by now. The new
  // widget is written into the shared cell, and from then on the two callbacks below and
  // HomeManagerList have a region to work on.
  deps.lower.create = [manager, shownRegion](QWidget* region) -> QWidget* {
    auto* shown = new download_views::manager::DownloadManagerRegion(manager, core::BrandConfig::current(), region);
    *shownRegion = shown;
    return shown;
  };
  deps.lower.reset = [shownRegion] {
    // Before the lower half is built there is no navigation to reset, and the call does nothing.
    if (*shownRegion) (*shownRegion)->resetDownloadManagerNavigation();
  };
  deps.lower.focusSearch = [shownRegion] {
    if (*shownRegion) (*shownRegion)->openSearch();
  };
  // A started link's row is never left hidden behind the manager's tab, filters or search.
  deps.road.list = std::make_shared<HomeManagerList>(rows, shownRegion);
  deps.hooks = hooks;
  {
    // signIn is passed to both openers before it is moved into deps below, and the search sheet is
    // given the source picker before the picker is moved into the routes. In another order one of
    // them would receive an empty value.
    auto sourcePicker = sourcePickerOpenerFor(container, screenHolder, signIn);
    auto searchSheet = shell::searchSheetOpenerFor(container, screenHolder, sourcePicker, signIn);
    deps.road.routes = std::make_shared<HomeDialogRoutes>(std::move(sourcePicker), std::move(searchSheet));
  }
  // The last use of signIn itself; code further down reads it from deps.failures instead.
  deps.failures.platformSignIn = std::move(signIn);
  // A coordinator of its own for every open, over the container's hand-over to the browser.
  std::weak_ptr<browser::BrowserNavigationHandOff> browserHandOff = container.browser().navigationHandOff();
  std::weak_ptr<navigation::NavigationNotifier> navigation = container.shell().navigation();
  // The hand-over is locked anew at each open, so the screen does not keep it alive between two
  // opens.
  deps.start.openBrowser = [browserHandOff, navigation](std::optional<QString> link) {
    static_cast<void>(browser::BrowserOpenCoordinator(browserHandOff.lock(), navigation).open(link));
  };

  PresetChipServices chip = commandBarPresetChipServices(container);
  // Copies what the dialog needs out of chip, which is moved into the header's services a few
  // lines down. The caller's preset is handed to the dialog, and the dialog's answer is returned
  // as it comes.
  deps.playlists.advancedDownloadOptions = [advanced = advancedDefaultsServices(container, chip)](
                                               QWidget* context, settings::FormatPresetExtended preset) {
    return showB1AdvancedDownloadDefaults(context, advanced, std::move(preset));
  };
  HeaderAutomationServices automation;
  // The last use of chip, which is left moved-from.
  automation.preset = std::move(chip);
  // A TikTok link in the field: its contextual advanced options are the saved TikTok profile.
  automation.openTikTokProfile = [tiktokDialog](QWidget* context, QString link) -> QCoro::Task<> {
    (void)co_await tiktok::showTikTokDownloadProfileDialog(context, tiktokDialog, std::move(link));
  };
  deps.upper.header.automation = std::move(automation);
  deps.upper.header.fieldError = &container.capture().urlFieldError();
  deps.clipboard.radar = container.capture().clipboardRadar();
  // Reads deps.clipboard.radar, which therefore has to be set first. The light previews go through
  // the clipboard's coordinator, so a placeholder row and the radar share their lookups.
  deps.road.previews =
      std::make_shared<HomeLinkPreviews>(deps.clipboard.radar, &container.capture().clipboard().coordinator());
  deps.failures.fetchLightPreview = [previews = container.capture().clipboard().previews()](QString link) {
    return previews->fetchPreview(std::move(link));
  };
  deps.upper.header.standardThumbnailHost = container.capture().clipboard().previews()->endpoints().youtubeImages;
  deps.upper.suggest = [suggest = container.capture().youtubeSuggest()](QString query) {
    return suggest->getSuggestions(std::move(query));
  };
  // The panel's recent searches are the explore area's; their view goes with the screen.
  home::HeaderRecentSearches* recentSearches = shell::makeHeaderRecentSearches(container, nullptr);
  // Still without a parent at this point, as the screen does not exist yet; the screen takes it
  // over right after construction.
  deps.upper.header.recentSearches = recentSearches;

  // The batch import remembers its text for the life of the window's home screen (never on disk).
  auto batchDraft = std::make_shared<download_views::BatchUrlDraft>();
  // The brand is checked and the screen read from its cell when the import is opened, not at
  // wiring. Both imports work on the same draft object. The sign-in is taken from deps because the
  // parameter was moved away above.
  deps.batch.importDialog = [batchDraft, settingsNotifier, screenHolder, app = &container,
                             signIn = deps.failures.platformSignIn](QString initialText) {
    if (core::BrandConfig::current().traits().libraryFiling) {
      return runMixedBatchImport(*app, screenHolder, batchDraft, signIn, std::move(initialText));
    }
    return runBatchImport(batchDraft, settingsNotifier, *screenHolder, std::move(initialText));
  };

  // These handles are collected now because the banners are built later, when the screen calls the
  // function below. The notifiers are held by QPointer and the downloads weakly, while the
  // preferences are kept alive by a shared pointer.
  QPointer<core::AppUpdateNotifier> offers = &container.shell().appUpdate();
  QPointer<core::AutoUpdateNotifier> updates = &container.shell().autoUpdate();
  QPointer<backend::AnnouncementsNotifier> announcements = &container.shell().announcements();
  std::shared_ptr<preferences::PreferenceStore> preferences = container.sharedPreferencesHandle();
  QPointer<crash_signals::CrashSignalsController> crashSignals = &container.backend().crashSignals();
  std::weak_ptr<downloads::DownloadsNotifier> downloadsState = container.downloads().road().notifier();
  deps.upper.banners = [offers, updates, announcements, preferences, crashSignals, downloadsState](QWidget* parent) {
    UpdateBannerServices update;
    update.offers = offers;
    update.updates = updates;
    update.crashSignals = crashSignals;
    update.readNotApplied = [preferences](std::function<void(std::optional<QString>, bool)> answer) {
      // The record is read in the background and the banner hears of it through answer. The store
      // and the callback are parameters of the coroutine, because the closure is gone before the
      // read ends.
      core::runDetached(
          [](std::shared_ptr<preferences::PreferenceStore> store,
             std::function<void(std::optional<QString>, bool)> answered) -> QCoro::Task<void> {
            const std::optional<core::UpdateNotAppliedRecord> record =
                co_await core::UpdateInstallAckService::readNotApplied(store, core::AppConstants::appVersion());
            if (record) {
              // With a record the banner learns the target version and whether the applications
              // folder is needed. Without one it gets nullopt and false, so it is told in both
              // cases and need not wait for a sign that nothing was found.
              answered(record->targetVersion, record->needsApplicationsFolder());
            } else {
              answered(std::nullopt, false);
            }
          }(preferences, std::move(answer)),
          QStringLiteral("[Updates] not applied"));
    };
    AnnouncementBannerServices announcement;
    announcement.announcements = announcements;
    announcement.preferences = preferences;
    SessionEndBannerServices sessionEnd;
    sessionEnd.signals = crashSignals;
    sessionEnd.downloads = downloadsState;
    // The parent owns the widgets; the list gives their order: update, announcement, session end.
    return QList<QWidget*>{new UpdateBanner(std::move(update), parent),
                           new AnnouncementBanner(std::move(announcement), parent),
                           new SessionEndBanner(std::move(sessionEnd), parent)};
  };

  // deps is moved away here, so whatever the screen is to use has to be set above. The cell is
  // filled on the next line, which means that a callback run inside the constructor would still
  // find no screen.
  auto* screen = new HomeScreen(std::move(deps), parent);
  *screenHolder = screen;
  // From here Qt deletes the recent searches together with the screen.
  recentSearches->setParent(screen);
  // A link being typed has yt-dlp started for its analysis, the writes that store its download
  // compiled and the system proxy settings read while the user still types (else the first
  // download does it).
  QObject::connect(&screen->linkField(), &LinkFieldController::textChanged, screen,
                   [engine = std::weak_ptr<engines::YtDlpDataSource>(container.downloads().road().ytDlpDataSource()),
                    owner = &container, proxyAsked = false](const QString& text) mutable {
                     const QString typed = text.trimmed();
                     if (!typed.startsWith(QLatin1String("http://")) && !typed.startsWith(QLatin1String("https://")))
                       return;
                     if (const std::shared_ptr<engines::YtDlpDataSource> source = engine.lock())
                       source->prepareForAnalysis();
                     // The desktop's proxy settings, read once per process off this thread, are
                     // known by Enter: the download's first request would otherwise read them.
                     if (!std::exchange(proxyAsked, true))
                       core::runDetached(core::ToolProxy::systemSettingsRead(), QStringLiteral("[Home] proxy settings"));
                     // Asked now, not at wiring: the database the container holds when the user types.
                     owner->database().compileWritesAhead();
                   });
  // The automation row shows the watched settings (save folder, defaults).
  if (auto* row = qobject_cast<HeaderAutomationRow*>(screen->header().automationRow()); row && settingsNotifier) {
    // row is the context of the connection, so the refreshes stop when the row is destroyed.
    QObject::connect(settingsNotifier, &settings::SettingsNotifier::changed, row, &HeaderAutomationRow::refresh);
  }
  // From here on the starter's messages are shown; until now they were dropped.
  feedback->screen = screen;
  return screen;
}

}  // namespace app::home
