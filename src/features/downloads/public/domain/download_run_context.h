#pragma once

// What a start hands down to the rows it creates: the source a download was picked from, where the
// library files it and the playlist context of its link for this run. Passed along the call as a
// value, never held globally, so that concurrent starts cannot see each other's scopes.

#include <QtCore/QHash>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::downloads {

// The source a download was picked from (a TikTok post inside a profile, ...).
struct DownloadSourceIdentityScope {
  QString sourceKind;
  std::optional<QString> sourceId;
  std::optional<QString> sourceSelectionId;
  std::optional<QString> sourceCollectionUrl;

  bool operator==(const DownloadSourceIdentityScope&) const = default;
};

// Where the library files a new download: a collection and a user playlist.
struct LibraryOrganizationScope {
  std::optional<QString> collectionId;
  std::optional<QString> destinationPath;
  bool newCollectionRequested = false;
  std::optional<QString> userPlaylistId;
  std::optional<QString> newUserPlaylistId;
  std::optional<QString> newUserPlaylistTitle;

  bool operator==(const LibraryOrganizationScope&) const = default;
};

// The playlist (or batch, or execution) a link was queued under, recorded before its row exists.
struct PlaylistContextEntry {
  QString playlistId;
  std::optional<QString> playlistTitle;
  std::optional<qint64> playlistIndex;

  bool operator==(const PlaylistContextEntry&) const = default;
};

// Playlist contexts of one run by link. They win over the shared ones of the holder, and the first
// row created for a link consumes its entry, so the run shares one map among its steps.
using ScopedPlaylistContexts = QHash<QString, PlaylistContextEntry>;

struct DownloadCreationContext {
  std::optional<DownloadSourceIdentityScope> sourceIdentity;
  std::optional<LibraryOrganizationScope> libraryOrganization;
  std::shared_ptr<ScopedPlaylistContexts> playlistContexts;

  bool operator==(const DownloadCreationContext&) const = default;
};

}  // namespace app::downloads
