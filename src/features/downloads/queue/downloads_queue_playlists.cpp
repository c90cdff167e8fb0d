// The download road's playlist entries: the user playlists, their memberships, the playlist
// library over them and the notifier, and the key of the open library item.

#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/queue/downloads_queue_entries.h"
#include "features/downloads/public/queue/playlist_library_providers.h"

namespace app::downloads {

// Builds the playlist entries on first request and hands the same shared object to later callers.
// The library sits on top: asking for it also builds the memberships and the user playlists, both
// of which read the repository's rows, and it follows the notifier as well. Each newly built entry
// adds its own reset to the shared teardown list, and a request after that reset builds a fresh
// one.
std::shared_ptr<UserPlaylistsProvider> DownloadListEntries::userPlaylistsProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.lists.userPlaylists) return e.lists.userPlaylists;
  std::shared_ptr<DownloadsNotifier> downloads = road_.notifier();
  e.lists.userPlaylists = std::make_shared<UserPlaylistsProvider>(road_.repository()->rows(), downloads);
  e.lists.userPlaylists->start();
  e.teardown.push_back([&e] { e.lists.userPlaylists.reset(); });
  return e.lists.userPlaylists;
}

std::shared_ptr<UserPlaylistMembershipsProvider> DownloadListEntries::userPlaylistMembershipsProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.lists.userPlaylistMemberships) return e.lists.userPlaylistMemberships;
  e.lists.userPlaylistMemberships = std::make_shared<UserPlaylistMembershipsProvider>(road_.repository()->rows());
  // Started once, when it is built: later calls return above and never reach this line.
  e.lists.userPlaylistMemberships->start();
  e.teardown.push_back([&e] { e.lists.userPlaylistMemberships.reset(); });
  return e.lists.userPlaylistMemberships;
}

std::shared_ptr<PlaylistLibraryProvider> DownloadListEntries::playlistLibraryProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.lists.playlistLibrary) return e.lists.playlistLibrary;
  std::shared_ptr<DownloadsNotifier> downloads = road_.notifier();
  // Both calls register their resets before the library registers its own, so the teardown list
  // holds the parts ahead of what uses them.
  std::shared_ptr<UserPlaylistMembershipsProvider> memberships = userPlaylistMembershipsProvider();
  std::shared_ptr<UserPlaylistsProvider> playlists = userPlaylistsProvider();
  e.lists.playlistLibrary = std::make_shared<PlaylistLibraryProvider>(downloads, memberships, playlists);
  // The reset drops only the container's share; a caller that still holds the pointer keeps the
  // object alive.
  e.teardown.push_back([&e] { e.lists.playlistLibrary.reset(); });
  return e.lists.playlistLibrary;
}

// Needs neither the repository nor the notifier, so asking for it builds nothing else.
std::shared_ptr<ActivePlaylistContextProvider> DownloadListEntries::activePlaylistContextProvider() {
  DownloadsQueueServices::Entries& e = *road_.entries_;
  if (e.lists.activePlaylistContext) return e.lists.activePlaylistContext;
  e.lists.activePlaylistContext = std::make_shared<ActivePlaylistContextProvider>();
  e.teardown.push_back([&e] { e.lists.activePlaylistContext.reset(); });
  return e.lists.activePlaylistContext;
}

}  // namespace app::downloads
