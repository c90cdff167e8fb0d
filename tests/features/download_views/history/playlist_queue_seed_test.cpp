/*
 * Checks how a play queue is chosen around the download being played, using values built in
 * memory. One function looks through library playlists, the other gathers the downloads that share
 * the played one's group. Both return the downloads in play order with the position of the played
 * one, or an empty seed when there is nothing to queue. Most checks reduce a seed to its ids, so
 * they compare membership and order only.
 */
#include "features/download_views/history/playlist_queue_seed.h"

#include <gtest/gtest.h>

namespace app::download_views::history {
namespace {

// The shape the group queue accepts: a playlist id, __sel_ and sixteen lower-case hex digits. The
// last test changes the digits to capitals and gets no queue.
const QString kQueueSeedGroup = QStringLiteral("PLx__sel_0123456789abcdef");

downloads::DownloadEntity queueSeedDownload(qint64 id, std::optional<qint64> index = std::nullopt,
                                 const QString& group = kQueueSeedGroup) {
  downloads::DownloadEntity d;
  d.id = id;
  d.filename = QStringLiteral("f%1.mp4").arg(id);
  d.playlistId = group;
  d.playlistIndex = index;
  return d;
}

downloads::PlaylistLibraryItem queueSeedPlaylist(const QString& id, downloads::PlaylistLibraryKind kind, QList<downloads::DownloadEntity> downloads) {
  downloads::PlaylistLibraryItem item;
  item.id = id;
  item.kind = kind;
  item.downloads = std::move(downloads);
  return item;
}

QList<qint64> queueSeedIds(const PlaylistQueueSeed& seed) {
  QList<qint64> ids;
  for (const downloads::DownloadEntity& d : seed.downloads) ids << d.id;
  return ids;
}

TEST(PlaylistQueueSeedTest, LibraryPrefersTheOpenPlaylistAndSkipsSinglesAndStrangers) {
  const downloads::DownloadEntity played = queueSeedDownload(5);
  const QList<downloads::PlaylistLibraryItem> library{
      queueSeedPlaylist(QStringLiteral("single"), downloads::PlaylistLibraryKind::user, {played}),
      queueSeedPlaylist(QStringLiteral("strangers"), downloads::PlaylistLibraryKind::user,
                        {queueSeedDownload(1), queueSeedDownload(2)}),
      queueSeedPlaylist(QStringLiteral("first"), downloads::PlaylistLibraryKind::source, {queueSeedDownload(9), played}),
      queueSeedPlaylist(QStringLiteral("open"), downloads::PlaylistLibraryKind::user,
                        {queueSeedDownload(7), queueSeedDownload(8), played})};

  // No playlist is called nothing, so the library is searched in order: single holds one download,
  // strangers lacks download 5, and first is the earliest that has it with company. There it
  // stands second, hence index 1.
  const PlaylistQueueSeed byOrder = selectPlaylistLibraryQueueSeed(QStringLiteral("user:nothing"), played, library);
  EXPECT_EQ(queueSeedIds(byOrder), (QList<qint64>{9, 5}));
  EXPECT_EQ(byOrder.startIndex, 1);

  // The key is the playlist's kind, a colon and its id. The playlist first also holds download 5
  // and comes earlier, but the open one wins.
  const PlaylistQueueSeed open = selectPlaylistLibraryQueueSeed(QStringLiteral("user:open"), played, library);
  EXPECT_EQ(queueSeedIds(open), (QList<qint64>{7, 8, 5}));
  EXPECT_EQ(open.startIndex, 2);

  EXPECT_TRUE(selectPlaylistLibraryQueueSeed(std::nullopt, played, {}).isEmpty());
}

TEST(PlaylistQueueSeedTest, GroupQueuesByIndexWithAbsentIndexesLast) {
  const downloads::DownloadEntity played = queueSeedDownload(2);
  // Download 4 belongs to another group and is left out. Of the rest, index 1 is download 3 and
  // index 3 is download 1; the played one has no index and goes last, at position 2.
  const QList<downloads::DownloadEntity> all{queueSeedDownload(1, 3), played, queueSeedDownload(3, 1),
                                  queueSeedDownload(4, 1, QStringLiteral("batch_other"))};
  const PlaylistQueueSeed seed = selectPlaylistQueueSeed(all, played);
  EXPECT_EQ(queueSeedIds(seed), (QList<qint64>{3, 1, 2}));
  EXPECT_EQ(seed.startIndex, 2);

  // A library single does not stop the group from queueing the download.
  const QList<downloads::PlaylistLibraryItem> library{queueSeedPlaylist(QStringLiteral("one"), downloads::PlaylistLibraryKind::user, {played})};
  EXPECT_TRUE(selectPlaylistLibraryQueueSeed(std::nullopt, played, library).isEmpty());
}

TEST(PlaylistQueueSeedTest, OnlySourceExecutionGroupsQueue) {
  const QString groups[] = {QStringLiteral("batch_abc"), QStringLiteral("PLx__sel_0123456789ABCDEF"), QString()};
  for (const QString& group : groups) {
    const downloads::DownloadEntity played = queueSeedDownload(1, 0, group);
    // Each group has two members with indexes, so only the form of the group id can leave the
    // queue empty.
    EXPECT_TRUE(selectPlaylistQueueSeed({played, queueSeedDownload(2, 1, group)}, played).isEmpty())
        << group.toStdString();
  }
  const downloads::DownloadEntity alone = queueSeedDownload(1, 0);
  // A valid group with a single member gives no queue either.
  EXPECT_TRUE(selectPlaylistQueueSeed({alone}, alone).isEmpty());
}

}  // namespace
}  // namespace app::download_views::history
