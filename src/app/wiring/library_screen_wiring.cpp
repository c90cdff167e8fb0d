/*
 * Connects the library to the shell: a node selection that is set for every brand, and page
 * factories for two destinations, registered only where the brand's traits ask for them. Choosing
 * a destination selects a library node, while a factory builds the screen together with its folder
 * watch, root gate and command ports. The closures reach the container by reference or raw
 * pointer, so it has to outlive the scaffold and the pages made here.
 */
#include "app/wiring/library_screen_wiring.h"

#include "app/di/app_container.h"
#include "app/wiring/library_download_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "features/download_views/dialogs/add_downloads_to_playlist_dialog.h"
#include "features/downloads/public/ui/add_to_playlist_dialog.h"
#include "features/download_views/public/list/download_opening.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/library/ui/library_command_ports.h"
#include "features/player/playback_services.h"
#include "features/player/public/playback_session.h"
#include "widgets/navigation/navigation_notifier.h"
#include "features/downloads/queue/download_file_checks.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_screen.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_constants.h"

#include <QCoro/QCoroTask>

namespace app::home {

namespace {

// The library commands' reach outside the library: the user playlists, their dialogs, the
// playback queue and the player as the download list opens it.
std::shared_ptr<const library::LibraryCommandPorts> libraryCommandPorts(core::AppContainer& container) {
  // Each screen gets its own set of ports. They are handed out as pointer to const, so every port
  // has to be filled in before the return.
  downloads::DownloadsQueueServices& road = container.downloads().road();
  auto ports = std::make_shared<library::LibraryCommandPorts>();
  ports->database = &container.database();
  ports->playlists.downloads = road.repository()->rows();
  // This struct and the additions below are locals, while the dialogs open long after the function
  // has returned; the closures therefore capture them by copy.
  downloads::AddToPlaylistServices playlists;
  playlists.repository = ports->playlists.downloads;
  // Not owned: the container outlives every screen.
  playlists.database = std::shared_ptr<database::AppDatabase>(std::shared_ptr<void>(), &container.database());
  playlists.playlists = road.lists().userPlaylistsProvider();
  ports->playlists.addToPlaylist = [playlists](QWidget* context, QStringList mediaItemIds) {
    return downloads::showAddToPlaylistDialog(context, {}, std::move(mediaItemIds), playlists);
  };
  download_views::AddDownloadsToPlaylistServices additions;
  additions.repository = ports->playlists.downloads;
  additions.playlists = road.lists().userPlaylistsProvider();
  additions.memberships = road.lists().userPlaylistMembershipsProvider();
  // The closure shares ownership of the notifier, which thus stays alive as long as the ports do.
  std::shared_ptr<downloads::DownloadsNotifier> notifier = road.notifier();
  ports->playlists.addDownloadsToPlaylist = [additions, notifier](QWidget* context, QString playlistId, QString title) {
    return download_views::showAddDownloadsToPlaylistDialog(context, std::move(playlistId), std::move(title), notifier,
                                                       additions);
  };
  player::PlaybackQueueNotifier* queue = &container.player().playback().queue();
  // The list and the index go through unchanged, so startIndex counts within the items passed
  // here.
  ports->player.setQueue = [queue](const QList<downloads::DownloadEntity>& items, int startIndex) {
    if (queue) queue->setQueue(items, startIndex);
  };
  core::AppContainer* owner = &container;
  // Seeding is switched off, which leaves the queue to the setQueue port above. The action
  // services are made at each call for the widget the command came from.
  ports->player.openPlayer = [owner](QWidget* context, downloads::DownloadEntity download) -> QCoro::Task<void> {
    download_views::OpenPlayerOptions options;
    options.seedQueue = false;
    options.preferRightPanelPlayback = true;
    co_await download_views::openPlayerForDownload({context, downloads::containerActionServices(*owner)}, std::move(download),
                                              options);
  };
  std::shared_ptr<navigation::NavigationNotifier> shell = container.shell().navigation();
  // The navigation notifier is fetched once, when the ports are made; if there is none at that
  // time, the command stays without effect.
  ports->playlists.showPlaylists = [shell] {
    if (shell) shell->navigateToTab(navigation::AppDestination::libraryPlaylists);
  };
  return ports;
}

}  // namespace

// The order matters: the node selection is installed before the brand check, so it also works on a
// brand that gets no library pages. The factories run later, when the shell asks for a page.
void addLibraryDestinations(core::AppContainer& container, core::Brand brand,
                            navigation::AppScaffoldDependencies& dependencies) {
  library::LibraryProviders* providers = &container.library().providers();
  // Every id other than libraryPlaylists falls back to the all-files selection, including ids that
  // have nothing to do with the library.
  dependencies.selectLibraryNode = [providers](int id) {
    providers->setSelectedNode(id == navigation::AppDestination::libraryPlaylists
                                   ? std::make_shared<library::LibrarySystemSelection>(library::LibrarySystemNode::playlists)
                                   : library::libraryAllFilesSelection());
  };
  if (!core::brandTraits(brand).navigation.libraryDestinations) return;
  for (const int id : {navigation::AppDestination::libraryFolders, navigation::AppDestination::libraryPlaylists}) {
    // One closure body serves both ids and tells them apart by the id it is called with:
    // libraryPlaylists gives the playlists mode, anything else the folders mode.
    dependencies.destinations[id] = [&container, providers](int shown, QWidget* page) -> QWidget* {
      // The root gate needs the screen for its dialogs, yet the gate is part of the state the
      // screen is constructed from. The empty holder breaks that circle: it is filled right after
      // construction, and until then the gate answers false.
      auto holder = std::make_shared<QPointer<QWidget>>();
      library::LibraryScreenState::Dependencies state;
      state.providers = providers;
      state.preferences = container.sharedPreferencesHandle();
      state.createWatch = [] { return std::make_unique<library::LibraryFolderWatch>(); };
      std::shared_ptr<downloads::DownloadsNotifier> notifier = container.downloads().road().notifier();
      // Without a notifier this completes at once, so a caller awaiting it simply goes on.
      state.revalidateDownloads = [notifier]() -> QCoro::Task<void> {
        if (notifier) co_await notifier->fileChecks().revalidateCompletedFiles();
      };
      state.ensureRootConfirmed = libraryRootGateFor(container, holder);
      state.commandPorts = libraryCommandPorts(container);
      const library::LibraryScreenMode mode = shown == navigation::AppDestination::libraryPlaylists
                                                  ? library::LibraryScreenMode::playlists
                                                  : library::LibraryScreenMode::folders;
      // The state is moved into the screen, so all of it, the gate and the command ports included,
      // has to be set before this line.
      auto* screen = new library::LibraryScreen(mode, std::move(state), page);
      *holder = screen;
      return screen;
    };
  }
}

}  // namespace app::home
