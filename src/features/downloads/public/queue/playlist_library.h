#pragma once

// The download manager's playlist view as one list: groups of downloads taken from a source
// playlist or selection, batch download groups, the playlist run going on right now, and the
// user's own playlists. Built afresh from its inputs whenever one of them changes.

#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::downloads {

// The name is part of an item's key. Declared in the order the list shows the kinds.
enum class PlaylistLibraryKind { source, batch, user };

QString playlistLibraryKindName(PlaylistLibraryKind kind);

struct PlaylistLibraryItem {
  // The group id (source or batch), the running session's group id, or the user playlist id.
  QString id;
  QString title;
  PlaylistLibraryKind kind = PlaylistLibraryKind::source;
  // In display order.
  QList<DownloadEntity> downloads;

  bool operator==(const PlaylistLibraryItem&) const = default;

  // "<kind>:<id>", e.g. "user:" and a user playlist id; screens identify items by it.
  QString key() const;
  // The latest change of its downloads (the later of each one's updatedAt and createdAt); the
  // epoch when it has none.
  QDateTime updatedAt() const;
};

QList<PlaylistLibraryItem> buildPlaylistLibraryItems(const std::optional<PlaylistSession>& session,
                                                     const QList<DownloadEntity>& downloads,
                                                     const QList<UserPlaylistMembership>& memberships,
                                                     const QList<UserPlaylistSummary>& userPlaylists);

}  // namespace app::downloads
