// The playlist library built from downloads, the running session and the user's playlists: how
// downloads are grouped, ordered and titled, when the session adds an item, and the order of the
// whole list.

#include "features/downloads/public/queue/playlist_library.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// A selection of the playlist yt_abc: its id followed by __sel_ and sixteen hexadecimal digits.
// Grouping has to drop that ending and arrive at yt_abc.
const QString kPlaylistLibraryTestSelection = QStringLiteral("yt_abc__sel_0123456789abcdef");

// Calls buildPlaylistLibraryItems directly with a session, downloads, memberships and playlists
// made by hand, so no database, notifier or event loop takes part. The helpers build these inputs
// and reduce the items to lists that are easy to compare.
class PlaylistLibraryTest : public ::testing::Test {
protected:
  // A download changed `secs` seconds after the epoch.
  DownloadEntity row(qint64 id, std::optional<QString> playlistId, qint64 secs = 100) {
    DownloadEntity download;
    download.id = id;
    download.playlistId = std::move(playlistId);
    // The name follows the id, so rows without an index come out in the order of their ids, as
    // long as the ids have one digit.
    download.filename = QStringLiteral("f%1.mp4").arg(id);
    download.createdAt = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    // Both times are equal here. A test that has to tell creation from change sets updatedAt
    // itself.
    download.updatedAt = download.createdAt;
    return download;
  }

  // Reduces the items to their keys in order, which shows the grouping, the kind and the order of
  // the list in one comparison.
  static QStringList keys(const QList<PlaylistLibraryItem>& items) {
    QStringList out;
    for (const PlaylistLibraryItem& item : items) out.append(item.key());
    return out;
  }
  // Leaves the order of the item's downloads as it is, so that a test can check the sorting and
  // not just the content.
  static QList<qint64> ids(const PlaylistLibraryItem& item) {
    QList<qint64> out;
    for (const DownloadEntity& download : item.downloads) out.append(download.id);
    return out;
  }
  // The run id is the same in every session, which lets a test recognise it when it takes the
  // place of a blank group id.
  static PlaylistSession session(const QString& groupId, const QString& title = {}, bool active = true) {
    PlaylistSession s;
    s.playlistId = QStringLiteral("run1");
    s.title = title;
    s.groupId = groupId;
    s.total = 4;
    s.isActive = active;
    return s;
  }
};

TEST_F(PlaylistLibraryTest, SelectionsOfOneYouTubePlaylistFormOneSourceItemAndOddIdsAreNotGrouped) {
  // The spaces around the id have to be trimmed before the selection ending is recognised. This
  // row is also the only one with a usable title, so the item takes its title from a selection.
  DownloadEntity titled = row(2, QStringLiteral(" ") + kPlaylistLibraryTestSelection + QStringLiteral(" "));
  titled.playlistTitle = QStringLiteral("  Road trip ");
  DownloadEntity untitled = row(3, QStringLiteral("yt_abc"));
  untitled.playlistTitle = QStringLiteral("   ");
  // Rows 4 to 7 have no id, a blank one, the bare prefix yt_ and a prefix that is not known. None
  // of them may open an item.
  const QList<DownloadEntity> downloads{row(1, QStringLiteral("yt_abc")), titled, untitled,
                                        row(4, std::nullopt),          row(5, QStringLiteral("  ")),
                                        row(6, QStringLiteral("yt_")), row(7, QStringLiteral("channel_x"))};

  const QList<PlaylistLibraryItem> items = buildPlaylistLibraryItems(std::nullopt, downloads, {}, {});
  ASSERT_EQ(keys(items), QStringList{QStringLiteral("source:yt_abc")});
  EXPECT_EQ(items[0].title, QStringLiteral("Road trip")) << "a blank title does not overwrite a recorded one";
  // With no indexes set, the file names f1.mp4, f2.mp4 and f3.mp4 decide the order.
  EXPECT_EQ(ids(items[0]), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(items[0].kind, PlaylistLibraryKind::source);
}

TEST_F(PlaylistLibraryTest, AGroupWithoutTitleIsNamedFromItsKeyThenItsUploader) {
  struct Case {
    QString playlistId;
    std::optional<QString> uploader;
    QString title;
    PlaylistLibraryKind kind;
  };
  // The prefix goes and runs of hyphens and underscores turn into single spaces, so
  // yt_my-list_2024 gives "my list 2024". Nothing is left of yt___, so the trimmed uploader is
  // used, and a fixed title when that is blank too. A batch has its fixed title even with an
  // uploader. The selection ending is cut off only after yt_: the feed id keeps it, in its title
  // as well.
  const QList<Case> cases{
      {QStringLiteral("yt_my-list_2024"), std::nullopt, QStringLiteral("my list 2024"), PlaylistLibraryKind::source},
      {QStringLiteral("yt_-_--a"), std::nullopt, QStringLiteral("a"), PlaylistLibraryKind::source},
      {QStringLiteral("yt___"), QStringLiteral("  Ann "), QStringLiteral("Ann"), PlaylistLibraryKind::source},
      {QStringLiteral("yt___"), QStringLiteral(" "), QStringLiteral("YouTube Playlist"), PlaylistLibraryKind::source},
      {QStringLiteral("batch_9"), QStringLiteral("Ann"), QStringLiteral("Batch download"), PlaylistLibraryKind::batch},
      {QStringLiteral("feed__sel_0123456789abcdef"), std::nullopt, QStringLiteral("feed sel 0123456789abcdef"),
       PlaylistLibraryKind::source},
  };
  for (const Case& c : cases) {
    DownloadEntity download = row(1, c.playlistId);
    download.uploader = c.uploader;
    const QList<PlaylistLibraryItem> items = buildPlaylistLibraryItems(std::nullopt, {download}, {}, {});
    ASSERT_EQ(items.size(), 1) << c.playlistId.toStdString();
    EXPECT_EQ(items[0].title, c.title) << c.playlistId.toStdString();
    EXPECT_EQ(items[0].kind, c.kind) << c.playlistId.toStdString();
    // The item keeps the id as it was stored; the tidying of hyphens and underscores is for the
    // title alone.
    EXPECT_EQ(items[0].id, c.playlistId);
  }
}

// The rows are passed in neither index nor name order, so the result cannot come from leaving the
// input as it was.
TEST_F(PlaylistLibraryTest, DownloadsAreOrderedByIndexWithUnindexedOnesLastByFileName) {
  DownloadEntity third = row(1, QStringLiteral("batch_a"));
  third.playlistIndex = 3;
  DownloadEntity noIndexB = row(2, QStringLiteral("batch_a"));
  noIndexB.filename = QStringLiteral("b.mp4");
  DownloadEntity first = row(3, QStringLiteral("batch_a"));
  first.playlistIndex = 1;
  DownloadEntity noIndexUpper = row(4, QStringLiteral("batch_a"));
  noIndexUpper.filename = QStringLiteral("Z.mp4");  // plain character order puts upper case first
  DownloadEntity noIndexA = row(5, QStringLiteral("batch_a"));
  noIndexA.filename = QStringLiteral("a.mp4");

  const QList<PlaylistLibraryItem> items =
      buildPlaylistLibraryItems(std::nullopt, {third, noIndexB, first, noIndexUpper, noIndexA}, {}, {});
  ASSERT_EQ(items.size(), 1);
  // Index 1 is row 3 and index 3 is row 1; the gap at 2 does not matter. The rows without an index
  // follow as Z.mp4, a.mp4 and b.mp4, which are 4, 5 and 2.
  EXPECT_EQ(ids(items[0]), (QList<qint64>{3, 1, 4, 5, 2}));
}

TEST_F(PlaylistLibraryTest, AnActiveSessionIsListedOnlyUntilItsGroupHasDownloads) {
  // The two groups changed at 500 and 50, so yt_abc stands before yt_old in each list below unless
  // the session interferes.
  const QList<DownloadEntity> downloads{row(1, QStringLiteral("yt_abc"), 500), row(2, QStringLiteral("yt_old"), 50)};

  // Its selection belongs to a listed playlist: no second item.
  EXPECT_EQ(keys(buildPlaylistLibraryItems(session(kPlaylistLibraryTestSelection), downloads, {}, {})),
            (QStringList{QStringLiteral("source:yt_abc"), QStringLiteral("source:yt_old")}));

  // Without downloads: an empty item, last among the sources, titled from the session.
  const QList<PlaylistLibraryItem> fresh =
      buildPlaylistLibraryItems(session(QStringLiteral(" yt_new__sel_0123456789abcdef "), QStringLiteral(" Mix ")),
                                downloads, {}, {});
  // The spaces and the selection ending are removed from the session's group id as they are from a
  // download's, so the key is plain yt_new.
  ASSERT_EQ(keys(fresh), (QStringList{QStringLiteral("source:yt_abc"), QStringLiteral("source:yt_old"),
                                      QStringLiteral("source:yt_new")}));
  EXPECT_EQ(fresh[2].title, QStringLiteral("Mix"));
  EXPECT_TRUE(fresh[2].downloads.isEmpty());
  // An item without downloads has no change of its own and reports the epoch, which is older than
  // any row here and puts it last.
  EXPECT_EQ(fresh[2].updatedAt(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));

  struct Case {
    PlaylistSession session;
    QString key;
    QString title;
  };
  // A session without a title gets a fixed one for its kind: yt_new becomes "Playlists", not a
  // name made from its key as it would for a download. A blank group id falls back to the run id,
  // run1, and counts as a source.
  const QList<Case> cases{
      {session(QStringLiteral("batch_run1")), QStringLiteral("batch:batch_run1"), QStringLiteral("Batch download")},
      {session(QStringLiteral("yt_new")), QStringLiteral("source:yt_new"), QStringLiteral("Playlists")},
      {session(QStringLiteral("  ")), QStringLiteral("source:run1"), QStringLiteral("Playlists")},
  };
  for (const Case& c : cases) {
    const QList<PlaylistLibraryItem> items = buildPlaylistLibraryItems(c.session, {}, {}, {});
    ASSERT_EQ(items.size(), 1) << c.key.toStdString();
    EXPECT_EQ(items[0].key(), c.key);
    EXPECT_EQ(items[0].title, c.title) << c.key.toStdString();
  }

  // The same session as the first case above except for isActive, so the flag alone keeps it out
  // of the list.
  EXPECT_TRUE(buildPlaylistLibraryItems(session(QStringLiteral("batch_run1"), {}, false), {}, {}, {}).isEmpty())
      << "an ended session is not listed";
}

TEST_F(PlaylistLibraryTest, UserPlaylistsFollowTheirMembershipsAndTheLatestChangeLeads) {
  const QList<DownloadEntity> downloads{row(1, std::nullopt, 100), row(2, std::nullopt, 300),
                                        row(3, std::nullopt, 200)};
  // The playlists are given in another order than the expected one, and one has a blank title to
  // bring out the substitute.
  const QList<UserPlaylistSummary> playlists{
      {QStringLiteral("p_old"), QStringLiteral("Old"), 2},
      {QStringLiteral("p_empty"), QString(), 0},
      {QStringLiteral("p_new"), QStringLiteral("New"), 1},
  };
  // The entries are out of position order on purpose, and download 99 does not exist. p_gone and
  // p_only have no summary, so their items can come from these entries alone.
  const QList<UserPlaylistMembership> memberships{
      {3, QStringLiteral("p_old"), QStringLiteral("Old"), 2},
      {1, QStringLiteral("p_old"), QStringLiteral("Old"), 1},
      {99, QStringLiteral("p_old"), QStringLiteral("Old"), 0},  // its download was deleted
      {2, QStringLiteral("p_new"), QStringLiteral("New"), 0},
      {99, QStringLiteral("p_gone"), QStringLiteral("Kept"), 0},
      {1, QStringLiteral("p_only"), QStringLiteral("First"), 5},
      {3, QStringLiteral("p_only"), QStringLiteral("Second"), 4},
  };

  const QList<PlaylistLibraryItem> items = buildPlaylistLibraryItems(std::nullopt, downloads, memberships, playlists);
  // p_new changed at 300. p_old and p_only both reach 200 through download 3, and p_empty and
  // p_gone have no downloads at all; in both ties the playlist with a summary is expected first.
  ASSERT_EQ(keys(items), (QStringList{QStringLiteral("user:p_new"), QStringLiteral("user:p_old"),
                                      QStringLiteral("user:p_only"), QStringLiteral("user:p_empty"),
                                      QStringLiteral("user:p_gone")}));
  // Position 0 belongs to the missing download 99 and is skipped, which leaves download 1 at
  // position 1 and download 3 at position 2.
  EXPECT_EQ(ids(items[1]), (QList<qint64>{1, 3})) << "by position, without the deleted download";
  EXPECT_EQ(items[2].title, QStringLiteral("First")) << "known only from memberships: its first one's title";
  // Position 4 comes before 5, so download 3 leads, although the title is taken from the entry
  // that was listed first.
  EXPECT_EQ(ids(items[2]), (QList<qint64>{3, 1}));
  EXPECT_EQ(items[3].title, QStringLiteral("Untitled playlist"));
  EXPECT_EQ(items[4].title, QStringLiteral("Kept"));
  EXPECT_TRUE(items[4].downloads.isEmpty());
}

TEST_F(PlaylistLibraryTest, KindsKeepTheirOrderWhateverTheirAge) {
  // The ages run against the order of the kinds: the source is the oldest at 10, the batch is at
  // 900 and the user playlist's download is the newest at 5000.
  const QList<DownloadEntity> downloads{row(1, QStringLiteral("batch_b"), 900), row(2, QStringLiteral("yt_s"), 10),
                                        row(3, std::nullopt, 5000)};
  DownloadEntity touched = row(4, QStringLiteral("batch_c"), 100);
  // By creation, batch_c at 100 would follow batch_b at 900. It leads only when its change at 950
  // is what counts.
  touched.updatedAt = QDateTime::fromSecsSinceEpoch(950, Qt::UTC);  // created earlier, changed later
  QList<DownloadEntity> all = downloads;
  all.append(touched);
  // No summaries are passed, so the user playlist is listed from its single membership.
  const QList<PlaylistLibraryItem> items = buildPlaylistLibraryItems(
      std::nullopt, all, {{3, QStringLiteral("p"), QStringLiteral("Mine"), 0}}, {});
  EXPECT_EQ(keys(items), (QStringList{QStringLiteral("source:yt_s"), QStringLiteral("batch:batch_c"),
                                      QStringLiteral("batch:batch_b"), QStringLiteral("user:p")}));
}

}  // namespace
}  // namespace app::downloads
