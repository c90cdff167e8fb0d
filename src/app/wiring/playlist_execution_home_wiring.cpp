/*
 * Produces a factory that, given a screen, assembles the dependencies of a playlist execution
 * object and returns a new one. The callbacks reach three kinds of state: the container through a
 * raw pointer, download services through weak pointers, and the screen through a guarded pointer.
 * Settings, library root and destination are read when a callback runs, whereas the permits,
 * preview service and weak handles are taken when the factory runs. Callbacks whose service or
 * screen has gone answer with an empty value, false or a failure, or do nothing.
 */
#include "app/wiring/playlist_execution_home_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "core/config/brand_config.h"
#include "core/database/app_database.h"
#include "core/database/queries/user_playlist_queries.h"
#include "core/errors/exception.h"
#include "core/platform/platform_detector.h"
#include "core/work/work_interfaces.h"
#include "features/clipboard/public/clipboard_services.h"
#include "features/clipboard/lightweight_preview_service.h"
#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/downloads/records/video_info.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/domain/playlist_execution_enumerator.h"
#include "features/home/handoffs/link_list_batch.h"
#include "features/home/road/playlist_executions.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_root_gate.h"
#include "features/library/ui/library_providers.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

namespace app::home {

// Calling this builds no executions yet; the returned function does so once per call and keeps no
// record of them. The container must outlive both that function and the objects it makes.
std::function<PlaylistExecutions*(QWidget* screen)> playlistExecutionsFor(core::AppContainer& container,
                                                                         std::shared_ptr<LinkListBatchDependencies> road,
                                                                         HomeQuickSheet quickSheet) {
  core::AppContainer* app = &container;
  return [app, road, quickSheet](QWidget* screen) -> PlaylistExecutions* {
    // Becomes null when the screen is destroyed. Callbacks that show something test it on entry,
    // so a late call after the page has closed is harmless to the widget.
    QPointer<QWidget> context(screen);
    PlaylistExecutionDependencies deps;
    deps.repository = std::make_shared<executions::PlaylistExecutionRepository>(app->database());
    deps.sources = std::make_shared<executions::SourceExecutionRepository>(app->database());
    // The gate is the container's own, passed by address, so these runs are admitted by the same
    // gate as other users of it.
    deps.preparation.gate = &app->tools().workAdmissionGate();
    // The shell's pool: playlist and source preparation and the live watch share its two steps.
    deps.preparation.permits = app->sources().sourceExecutions().preparationPermits;
    auto userPlaylists = std::make_shared<database::UserPlaylistQueries>(app->database());
    const std::shared_ptr<clipboard::LightweightPreviewService> previews = app->capture().clipboard().previews();
    // Keeps the default origin that the dependencies came with when there is no preview service.
    deps.preparation.thumbnailOrigin =
        previews ? previews->endpoints().youtubeImages : deps.preparation.thumbnailOrigin;
    // The container's enumerator: the shared reader after its wait for yt-dlp, with the link origin
    // and the signed-in probe.
    executions::PlaylistExecutionProviders* providers = &app->sources().playlistExecutions();
    // The enumerator is awaited for each run, not fetched once. A failure to obtain it is passed
    // on with its original exception, so the caller sees the cause and reading never starts.
    deps.preparation.enumerate = [providers](executions::PlaylistExecutionSession session)
        -> QCoro::Task<core::Result<executions::PlaylistEnumerationResult>> {
      core::Result<executions::PlaylistExecutionEnumerator> enumerator = co_await providers->enumerator();
      if (enumerator.isFailure()) {
        co_return core::Result<executions::PlaylistEnumerationResult>::failure(enumerator.exceptionOrNull());
      }
      // A local copy in the coroutine's frame, so the object stays alive while the enumeration is
      // being awaited.
      const executions::PlaylistExecutionEnumerator reading = enumerator.dataOrThrow();
      co_return co_await reading.enumerate(std::move(session));
    };
    // A missing service gives a failure result rather than an exception. The fetch itself runs
    // through `runCatching`, whose result is what the caller gets back, so both cases can be
    // handled in one way.
    deps.preparation.fetchPreview = [previews](QString link) -> QCoro::Task<core::Result<downloads::VideoPreview>> {
      if (!previews) {
        co_return core::Result<downloads::VideoPreview>::failure(
            std::make_shared<core::PlainException>(QStringLiteral("no previews")));
      }
      co_return co_await core::runCatching([previews, link] { return previews->fetchPreview(link); });
    };
    deps.downloads.notifier = road ? road->downloads : nullptr;
    // Held weakly so that an execution object does not keep the repository alive. The callback
    // takes a strong reference on entry and holds it across the wait, so the repository cannot
    // vanish in the middle of a read.
    const std::weak_ptr<downloads::DownloadRepositoryImpl> rows = app->downloads().road().repository();
    deps.downloads.readDownload = [rows](qint64 id) -> QCoro::Task<std::optional<downloads::DownloadEntity>> {
      const std::shared_ptr<downloads::DownloadRepositoryImpl> held = rows.lock();
      if (!held) co_return std::nullopt;
      const auto row = co_await held->rows()->getDownloadById(id);
      // A failed read gives the same empty answer as a repository that is gone; the caller cannot
      // tell the two apart.
      if (row.isFailure()) co_return std::nullopt;
      co_return row.dataOrThrow();
    };
    // Same weak scheme as the repository above, but here a vanished catalog is reported as a
    // failure with a message, since the caller expects a result and not an optional.
    const std::weak_ptr<engines::TikTokCatalogDataSource> catalog = app->downloads().road().tiktokCatalog();
    deps.downloads.refreshTikTokInfo =
        [catalog](QString url, std::optional<QString> proxyUrl) -> QCoro::Task<core::Result<engines::GalleryDlInfo>> {
      const std::shared_ptr<engines::TikTokCatalogDataSource> held = catalog.lock();
      if (!held) {
        co_return core::Result<engines::GalleryDlInfo>::failure(
            std::make_shared<core::PlainException>(QStringLiteral("The TikTok catalog is unavailable")));
      }
      co_return co_await held->refreshInfo(std::move(url), std::move(proxyUrl));
    };
    const std::weak_ptr<engines::GalleryDlDataSource> gallery = app->downloads().road().galleryDlDataSource();
    // Hands resolved information to the gallery source together with the link and proxy it was
    // obtained with. If that source has gone the information is dropped silently, and nothing is
    // reported to the caller.
    deps.downloads.rememberTikTokInfo = [gallery](QString url, engines::GalleryDlInfo info,
                                                  std::optional<QString> proxyUrl) {
      if (const std::shared_ptr<engines::GalleryDlDataSource> held = gallery.lock()) {
        held->rememberResolvedInfo(url, info, proxyUrl);
      }
    };
    deps.downloads.road = road;
    // Looks the repository up on each call and returns its address, which stays the container's
    // property; callers must not delete it.
    deps.library.repository = [app]() -> library::LibraryRepository* {
      return &app->library().providers().repository();
    };
    deps.library.root = [app] { return app->library().providers().libraryRoot(); };
    deps.library.downloadCollectionDestination = [app] {
      return app->library().providers().downloadCollectionDestination();
    };
    deps.library.libraryBrand = [] { return core::BrandConfig::current().traits().libraryFiling; };
    // A check that fails counts as "not confirmed", so an error reading the confirmation never
    // passes for consent.
    deps.library.isLibraryRootConfirmed = [app](QString root) -> QCoro::Task<bool> {
      const auto confirmed = co_await app->library().providers().rootService().isConfirmed(std::move(root));
      co_return confirmed.isSuccess() && confirmed.dataOrThrow();
    };
    // Without a screen there is nowhere to ask, so the answer is false. The test above merely
    // reads the state, while this one may open the gate.
    deps.library.ensureLibraryRootConfirmed = [app, context]() -> QCoro::Task<bool> {
      if (!context) co_return false;
      co_return co_await library::ensureLibraryRootConfirmed(libraryRootGate(*app, context));
    };
    // The folder popover without the computer-folder choice: an execution's folder stays in the library.
    deps.library.chooseDestination =
        [app,
         context](std::optional<QString> initial) -> QCoro::Task<std::optional<PlaylistExecutionDestinationChoice>> {
      if (!context) co_return std::nullopt;
      library::LibraryDestinationServices services;
      services.repository = [app]() -> library::LibraryRepository& { return app->library().providers().repository(); };
      services.libraryRoot = [app] { return app->library().providers().libraryRoot(); };
      // The gate is built for the widget the dialog passes in, not for the captured screen.
      services.ensureRootConfirmed = [app](QWidget* at) -> QCoro::Task<bool> {
        co_return co_await library::ensureLibraryRootConfirmed(libraryRootGate(*app, at));
      };
      const std::optional<library::LibraryDestinationChoice> chosen =
          co_await library::showLibraryDestinationDialog(context, std::move(services), false, std::move(initial), false);
      // No choice stays empty, which keeps it distinct from choosing the library root: that
      // returns a choice whose kind is `root`.
      if (!chosen) co_return std::nullopt;
      PlaylistExecutionDestinationChoice choice;
      // Translates the library's choice into the execution's own type. The collection id is copied
      // for a collection alone; for the other kinds it keeps its default and should not be read.
      switch (chosen->type) {
        case library::LibraryDestinationChoiceType::root:
          choice.kind = PlaylistExecutionDestinationChoice::Kind::root;
          break;
        case library::LibraryDestinationChoiceType::collection:
          choice.kind = PlaylistExecutionDestinationChoice::Kind::collection;
          choice.collectionId = chosen->collectionId;
          break;
        case library::LibraryDestinationChoiceType::computerFolder:
          choice.kind = PlaylistExecutionDestinationChoice::Kind::computerFolder;
          break;
      }
      co_return choice;
    };
    // The four playlist callbacks share one query object, which lives until the last of them is
    // destroyed.
    deps.playerPlaylists.userPlaylistExists = [userPlaylists](QString id) {
      return userPlaylists->userPlaylistExists(std::move(id));
    };
    deps.playerPlaylists.upsertUserPlaylist = [userPlaylists](QString id, QString name) {
      return userPlaylists->upsertUserPlaylist(std::move(id), std::move(name));
    };
    deps.playerPlaylists.deleteUserPlaylistIfEmpty = [userPlaylists](QString id) {
      return userPlaylists->deleteUserPlaylistIfEmpty(std::move(id));
    };
    // The queries take a standard vector, so the list is copied element by element with order and
    // duplicates kept: 7, 9, 7 arrives as 7, 9, 7.
    deps.playerPlaylists.addDownloadsToUserPlaylist = [userPlaylists](QList<qint64> ids, QString id) {
      return userPlaylists->addDownloadsToUserPlaylist(std::vector<qint64>(ids.cbegin(), ids.cend()), std::move(id));
    };
    // Messages for a screen that has closed are dropped, not queued for the next one.
    deps.screen.showWarning = [context](QString message) {
      if (context) controls::AppSnackBar::warning(context, message);
    };
    deps.screen.showInfo = [context](QString message) {
      if (context) controls::AppSnackBar::info(context, message);
    };
    deps.screen.showError = [context](QString message) {
      if (context) controls::AppSnackBar::error(context, message);
    };
    // With no quick sheet supplied the callback stays unset, so its user has to test it before
    // calling.
    if (quickSheet) {
      // The platform is read from the execution's link: the analysed one may be a media file's.
      deps.screen.showHeroChoiceSheet =
          [quickSheet, context](
              downloads::VideoInfo info, QString sourceLink,
              settings::FormatPresetExtended preset) -> QCoro::Task<std::optional<downloads::DownloadConfig>> {
        if (!context) co_return std::nullopt;
        const core::VideoPlatform platform = core::PlatformDetector::detectPlatform(sourceLink);
        co_return co_await quickSheet(context.data(), std::move(info), platform, std::move(preset), 0);
      };
    }
    // The notices of executions that ended go out after each run, as the shell's passes do.
    deps.screen.publishNotifications =
        [notifications = std::weak_ptr(app->sources().sourceExecutions().notifications)]() -> QCoro::Task<void> {
      if (const std::shared_ptr<work::SourceExecutionNotificationDelivery> held = notifications.lock()) {
        static_cast<void>(co_await held->publishPending());
      }
    };
    // Read from the settings on each call, so a limit changed during a run applies from the next
    // time it is asked for.
    deps.preparation.maxConcurrentDownloads = [app] {
      return static_cast<int>(app->settings().notifier().state().maxConcurrentDownloads);
    };
    // Each call creates a new object and this function keeps no pointer to it. Dependencies are
    // moved in, so they have to be complete before this line.
    return new PlaylistExecutions(std::move(deps), screen);
  };
}

}  // namespace app::home
