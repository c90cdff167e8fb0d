#pragma once

// The neighbours a played download brings into the player's queue, so that next and previous
// move through the same playlist: first the user's playlist library (the open playlist first),
// then the downloads of the same source-execution group. Pure choices over values.

#include "features/downloads/public/queue/playlist_library.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::download_views::history {

struct PlaylistQueueSeed {
  // In queue order.
  QList<downloads::DownloadEntity> downloads;
  // Position of the chosen download in `downloads`.
  int startIndex = 0;

  bool isEmpty() const { return downloads.isEmpty(); }
  bool operator==(const PlaylistQueueSeed&) const = default;

  static const PlaylistQueueSeed& empty();
};

// The first library playlist (the active one first, then the others in library order) that holds
// more than one download and this one.
PlaylistQueueSeed selectPlaylistLibraryQueueSeed(const std::optional<QString>& activePlaylistKey,
                                                 const downloads::DownloadEntity& download,
                                                 const QList<downloads::PlaylistLibraryItem>& playlists);
// The download's source-execution group among `downloads`, by playlist index (absent last), then
// file name.
PlaylistQueueSeed selectPlaylistQueueSeed(const QList<downloads::DownloadEntity>& downloads, const downloads::DownloadEntity& download);

}  // namespace app::download_views::history
