#pragma once

// Turns an accepted playlist execution into the items to store: the whole playlist read once and
// filtered (ids checked, repeats and exclusions dropped, gone or account-only entries recorded as
// skipped), or the stored explicit selection without any read.

#include "core/utils/task_forward.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/executions/public/domain/playlist_entries.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::executions {

struct PlaylistEnumerationResult {
  // In position order: runnable seeds, then skipped ones.
  QList<PlaylistExecutionItemSeed> seeds;
  // Entries that did not become runnable items.
  qint64 warningCount = 0;

  bool operator==(const PlaylistEnumerationResult&) const = default;
};

// Whether the user has a signed-in session yt-dlp can use for a link.
using PlaylistSignedInProbe = std::function<QCoro::Task<bool>(QString url)>;

// The most entries one execution reads.
inline constexpr qint64 kPlaylistEnumerationLimit = 1000;

// 1 to 128 ASCII letters, digits, "_" or "-" (of the trimmed id).
bool isValidPlaylistVideoId(const QString& trimmedId);
// {"title","author","thumbnail"} of the entry, members only when not blank, compact.
QString playlistFlatMetadataJson(const PlaylistVideo& entry);

class PlaylistExecutionEnumerator final {
 public:
  explicit PlaylistExecutionEnumerator(PlaylistFetch fetchPlaylist, PlaylistSignedInProbe signedInProbe = {},
                                       PlaylistLinkOrigin origin = {});

  // Reads through the repository's getPlaylistInfo; its origin builds the seeds' links.
  static PlaylistExecutionEnumerator fromRepository(std::shared_ptr<const YouTubePlaylistRepository> repository,
                                                    PlaylistSignedInProbe signedInProbe);

  // Fails with the read's error ("Playlist fetch failed: ...") when the playlist cannot be read.
  QCoro::Task<core::Result<PlaylistEnumerationResult>> enumerate(PlaylistExecutionSession session) const;

  // The entire-playlist filter over entries already read.
  PlaylistEnumerationResult enumerateEntries(const QList<PlaylistVideo>& entries,
                                             const PlaylistExecutionSession& session, bool signedIn) const;
  // The explicit selection; never fails.
  PlaylistEnumerationResult enumerateExplicit(const PlaylistExecutionSession& session) const;

 private:
  PlaylistFetch fetchPlaylist_;
  PlaylistSignedInProbe signedInProbe_;
  PlaylistLinkOrigin origin_;
};

}  // namespace app::executions
