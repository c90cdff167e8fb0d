/*
 * Picks which downloads form a player queue and where it starts. Both selectors work on plain
 * lists and return a seed with its own list, so it stays valid when the inputs change. Each wants
 * at least two downloads and otherwise gives the empty seed, which a caller can test with
 * isEmpty().
 */
#include "features/download_views/history/playlist_queue_seed.h"

#include "features/downloads/public/domain/usecases/playlist_download_service.h"

#include <algorithm>

namespace app::download_views::history {

namespace {

// Stands in for a missing playlist index, so such entries sort behind lower numbers: 3, none, 1
// becomes 1, 3, none.
constexpr qint64 kQueueSeedNoIndex = 999999;

int queueSeedIndexOf(const QList<downloads::DownloadEntity>& downloads, qint64 id) {
  for (qsizetype i = 0; i < downloads.size(); ++i) {
    if (downloads[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

const PlaylistQueueSeed& PlaylistQueueSeed::empty() {
  static const PlaylistQueueSeed none;
  return none;
}

PlaylistQueueSeed selectPlaylistLibraryQueueSeed(const std::optional<QString>& activePlaylistKey,
                                                 const downloads::DownloadEntity& download,
                                                 const QList<downloads::PlaylistLibraryItem>& playlists) {
  // Pointers into `playlists`, good only during this call. With keys A, B, C and B active the
  // order is B, A, C.
  QList<const downloads::PlaylistLibraryItem*> candidates;
  for (const downloads::PlaylistLibraryItem& item : playlists) {
    if (activePlaylistKey && item.key() == *activePlaylistKey) candidates.append(&item);
  }
  for (const downloads::PlaylistLibraryItem& item : playlists) {
    if (!activePlaylistKey || item.key() != *activePlaylistKey) candidates.append(&item);
  }
  for (const downloads::PlaylistLibraryItem* item : candidates) {
    // One download gives next and previous nowhere to go, so a later playlist may still win.
    if (item->downloads.size() < 2) continue;
    const int at = queueSeedIndexOf(item->downloads, download.id);
    if (at >= 0) return {item->downloads, at};
  }
  return PlaylistQueueSeed::empty();
}

PlaylistQueueSeed selectPlaylistQueueSeed(const QList<downloads::DownloadEntity>& downloads, const downloads::DownloadEntity& download) {
  const QString group = download.playlistId.value_or(QString());
  if (group.isEmpty() || !downloads::isSourceExecutionGroupId(group)) return PlaylistQueueSeed::empty();
  QList<downloads::DownloadEntity> members;
  for (const downloads::DownloadEntity& candidate : downloads) {
    if (candidate.playlistId == group) members.append(candidate);
  }
  if (members.size() < 2) return PlaylistQueueSeed::empty();
  std::stable_sort(members.begin(), members.end(), [](const downloads::DownloadEntity& a, const downloads::DownloadEntity& b) {
    const qint64 ia = a.playlistIndex.value_or(kQueueSeedNoIndex);
    const qint64 ib = b.playlistIndex.value_or(kQueueSeedNoIndex);
    if (ia != ib) return ia < ib;
    return a.filename < b.filename;  // code-unit order
  });
  // A download missing from the members starts the queue at 0, not at -1.
  return {members, std::max(0, queueSeedIndexOf(members, download.id))};
}

}  // namespace app::download_views::history
