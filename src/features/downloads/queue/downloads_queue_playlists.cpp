// The download road's playlist entries: the user playlists, their memberships, the playlist
// library over them and the notifier, and the key of the open library item.

#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/queue/downloads_notifier.h"
#include "features/downloads/queue/downloads_queue_entries.h"
#include "features/downloads/queue/playlist_library_providers.h"

namespace app::downloads {

std::shared_ptr<UserPlaylistsProvider> DownloadListEntries::userPlaylistsProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.userPlaylists) return e.userPlaylists;
  std::shared_ptr<DownloadsNotifier> downloads = road_.notifier();
  e.userPlaylists = std::make_shared<UserPlaylistsProvider>(road_.repository()->rows(), downloads);
  e.userPlaylists->start();
  e.teardown.push_back([&e] { e.userPlaylists.reset(); });
  return e.userPlaylists;
}

std::shared_ptr<UserPlaylistMembershipsProvider> DownloadListEntries::userPlaylistMembershipsProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.userPlaylistMemberships) return e.userPlaylistMemberships;
  e.userPlaylistMemberships = std::make_shared<UserPlaylistMembershipsProvider>(road_.repository()->rows());
  e.userPlaylistMemberships->start();
  e.teardown.push_back([&e] { e.userPlaylistMemberships.reset(); });
  return e.userPlaylistMemberships;
}

std::shared_ptr<PlaylistLibraryProvider> DownloadListEntries::playlistLibraryProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.playlistLibrary) return e.playlistLibrary;
  std::shared_ptr<DownloadsNotifier> downloads = road_.notifier();
  std::shared_ptr<UserPlaylistMembershipsProvider> memberships = userPlaylistMembershipsProvider();
  std::shared_ptr<UserPlaylistsProvider> playlists = userPlaylistsProvider();
  e.playlistLibrary = std::make_shared<PlaylistLibraryProvider>(downloads, memberships, playlists);
  e.teardown.push_back([&e] { e.playlistLibrary.reset(); });
  return e.playlistLibrary;
}

std::shared_ptr<ActivePlaylistContextProvider> DownloadListEntries::activePlaylistContextProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.activePlaylistContext) return e.activePlaylistContext;
  e.activePlaylistContext = std::make_shared<ActivePlaylistContextProvider>();
  e.teardown.push_back([&e] { e.activePlaylistContext.reset(); });
  return e.activePlaylistContext;
}

}  // namespace app::downloads
