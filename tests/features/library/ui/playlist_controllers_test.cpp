/*
 * Checks the two controllers behind the playlist screens against a real database: an overview that
 * shows one page of 50 at a time, and a detail list that grows by 100 items per request. Rows are
 * written with plain SQL, then a controller's task is awaited and its state read. Row counts sit
 * at or just past a page's end, where a wrong "more follows" flag would show. Some tasks are
 * started without being awaited, to look at the state during a load.
 */
#include "features/library/ui/playlist_controllers.h"

#include "features/library/library_test_support.h"

#include <QCoro/QCoroTask>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::library {
namespace {

using testing::awaitTask;

// The helpers number their rows with leading zeros, so that sorting ids as text gives the same
// order as sorting by number.
class PlaylistControllersTest : public testing::LibraryDatabaseTest {
 protected:
  // `count` playlists "Mix 0000"…, all changed at the same second unless `spread`.
  void playlists(int count, bool spread = false, const QString& title = QStringLiteral("Mix")) {
    // Counts from 0 to count - 1. The first row doesn't depend on the count, so a count of 0 would
    // still insert one playlist. With `spread`, row i is changed i seconds later: "Road" 2 becomes
    // user_Road_0002, changed at 1700000002.
    exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                        "INSERT INTO user_playlists (id, title, revision, created_at, updated_at) "
                        "SELECT printf('user_%s_%04d', ?2, i), printf('%s %04d', ?2, i), 0, 1700000000, "
                        "1700000000 + CASE WHEN ?3 THEN i ELSE 0 END FROM n"),
         database::sqlArgs(count, title, spread ? 1 : 0));
  }

  // A playlist with `count` library items at positions 0…, every third one missing on disk.
  void playlistWithItems(const QString& id, int count) {
    exec(QStringLiteral("INSERT INTO user_playlists (id, title) VALUES (?1, 'Long')"), database::sqlArgs(id));
    // The id ends in exactly five digits, and the statements below read the number back from them:
    // media_user_a_00099 gives 99.
    exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                        "INSERT INTO media_items (id) SELECT printf('media_%s_%05d', ?2, i) FROM n"),
         database::sqlArgs(count, id));
    // Numbers 0, 3, 6 and so on are missing. The file name is just the digits, such as 00099.mp4,
    // which is what the search test looks for.
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, availability) "
                        "SELECT 'asset_' || id, id, '/lib', substr(id, -5) || '.mp4', "
                        "CASE WHEN CAST(substr(id, -5) AS INTEGER) % 3 = 0 THEN 'missing' ELSE 'available' END "
                        "FROM media_items WHERE id LIKE ?1"),
         database::sqlArgs(QStringLiteral("media_") + id + QStringLiteral("_%")));
    // Items are found by the start of their id, so one playlist's id must not begin another's:
    // "user_a" would also collect the items of "user_a_b".
    exec(QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, position) "
                        "SELECT ?1, id, CAST(substr(id, -5) AS INTEGER) FROM media_items WHERE id LIKE ?2"),
         database::sqlArgs(id, QStringLiteral("media_") + id + QStringLiteral("_%")));
  }

  // Keeps the order of the state, so comparing two lists checks the sorting as well as the
  // content.
  static QStringList idsOf(const PlaylistOverviewState& state) {
    QStringList ids;
    for (const PlaylistOverviewItem& item : state.items) ids.append(item.playlistId);
    return ids;
  }
};

TEST_F(PlaylistControllersTest, OverviewPagesByKeysetAndBreaksTiesById) {
  PlaylistOverviewController overview(*db_);
  // An empty table is a valid first page, not an error.
  awaitTask(overview.loadFirst());
  EXPECT_TRUE(overview.state().items.isEmpty());
  EXPECT_EQ(overview.state().page, 0);
  EXPECT_FALSE(overview.state().hasNext);
  EXPECT_FALSE(overview.state().error);

  // 51 playlists changed in the same second: the tie at the page break is settled by id.
  playlists(51);
  awaitTask(overview.loadFirst());
  ASSERT_EQ(overview.state().items.size(), 50);
  EXPECT_TRUE(overview.state().hasNext);
  const QStringList first = idsOf(overview.state());
  awaitTask(overview.next());
  EXPECT_EQ(overview.state().page, 1);
  ASSERT_EQ(overview.state().items.size(), 1);
  EXPECT_FALSE(overview.state().hasNext);
  EXPECT_FALSE(first.contains(overview.state().items.first().playlistId));
  // Ties run upwards by id: 0000 to 0049 fill page 0 and 0050 is left for page 1. A cursor holding
  // just the time would skip it or repeat rows.
  EXPECT_EQ(overview.state().items.first().playlistId, QStringLiteral("user_Mix_0050"));
  // No further page: next does nothing; previous shows page 0 again from the top.
  awaitTask(overview.next());
  EXPECT_EQ(overview.state().page, 1);
  awaitTask(overview.previous());
  EXPECT_EQ(overview.state().page, 0);
  EXPECT_EQ(idsOf(overview.state()), first);
  // Going back from page 0 stays there.
  awaitTask(overview.previous());
  EXPECT_EQ(overview.state().page, 0);

  // A later next builds page 1's cursor again from the (changed) end of page 0.
  exec(QStringLiteral("DELETE FROM user_playlists WHERE id = 'user_Mix_0010'"));
  // Without 0010, page 0 takes in 0050 as its 50th row, and two new rows follow it. A cursor kept
  // from before would still point behind 0049 and show 0050 a second time on page 1.
  exec(QStringLiteral("INSERT INTO user_playlists (id, title, created_at, updated_at) VALUES "
                      "('user_Mix_0051', 'Mix 0051', 1700000000, 1700000000), "
                      "('user_Mix_0052', 'Mix 0052', 1700000000, 1700000000)"));
  awaitTask(overview.refresh());
  EXPECT_EQ(overview.state().items.last().playlistId, QStringLiteral("user_Mix_0050"));
  awaitTask(overview.next());
  EXPECT_EQ(idsOf(overview.state()), (QStringList{QStringLiteral("user_Mix_0051"), QStringLiteral("user_Mix_0052")}));
  EXPECT_FALSE(overview.state().hasNext);

  // Filters are trimmed and start again at page 0; blank shows everything.
  playlists(3, true, QStringLiteral("Road"));
  // The stored titles say "Road", so the match ignores case.
  awaitTask(overview.setSearch(QStringLiteral("  road ")));
  EXPECT_EQ(overview.state().search, QStringLiteral("road"));
  EXPECT_EQ(overview.state().page, 0);
  // Most recently changed first.
  EXPECT_EQ(idsOf(overview.state()),
            (QStringList{QStringLiteral("user_Road_0002"), QStringLiteral("user_Road_0001"), QStringLiteral("user_Road_0000")}));
  awaitTask(overview.setSearch(QStringLiteral("   ")));
  // 52 "Mix" playlists and 3 "Road" ones are left, 55 in all, so a second page follows.
  EXPECT_EQ(overview.state().items.size(), 50);
  EXPECT_TRUE(overview.state().hasNext);
}

TEST_F(PlaylistControllersTest, OverviewWithExactlyOnePageAndOverlappingLoads) {
  // A full page with nothing behind it must not promise a next one.
  playlists(50);
  PlaylistOverviewController overview(*db_);
  awaitTask(overview.loadFirst());
  EXPECT_EQ(overview.state().items.size(), 50);
  EXPECT_FALSE(overview.state().hasNext);

  // Two filters typed quickly: the state ends with the later one, whatever finishes first.
  playlists(2, false, QStringLiteral("Late"));
  // A QCoro task starts running when it is called, so both searches are under way before either is
  // awaited. The older one fits ten titles, 0010 to 0019, and the newer one two, so the size tells
  // whose result was kept.
  QCoro::Task<void> older = overview.setSearch(QStringLiteral("mix 001"));
  QCoro::Task<void> newer = overview.setSearch(QStringLiteral("late"));
  awaitTask(std::move(newer));
  // The older task is awaited last, so a late result of its own has had its chance to overwrite
  // the state before the checks.
  awaitTask(std::move(older));
  EXPECT_EQ(overview.state().search, QStringLiteral("late"));
  EXPECT_EQ(overview.state().items.size(), 2);
  EXPECT_FALSE(overview.state().loading);
}

TEST_F(PlaylistControllersTest, DetailLoadsHundredsAndAppendsOnRequest) {
  // One item more than a page of 100, so the append brings exactly one.
  playlistWithItems(QStringLiteral("user_a"), 101);
  PlaylistDetailController detail(*db_, QStringLiteral("user_a"));
  awaitTask(detail.reload());
  ASSERT_EQ(detail.state().items.size(), 100);
  EXPECT_TRUE(detail.state().hasMore);
  EXPECT_EQ(detail.state().items.first().position, 0);
  // Item 0 is missing on disk, as 0 is divisible by 3. It stays in the list but can't be played.
  EXPECT_FALSE(detail.state().items.first().playable());
  EXPECT_EQ(detail.state().items.first().availability, QStringLiteral("missing"));
  awaitTask(detail.loadMore());
  ASSERT_EQ(detail.state().items.size(), 101);
  EXPECT_EQ(detail.state().items.last().position, 100);
  EXPECT_FALSE(detail.state().hasMore);

  // reload empties the list and shows loading before the query runs.
  QCoro::Task<void> again = detail.reload();
  // Nothing has been awaited yet: the task runs up to its first suspension within the call, so the
  // reset is already visible.
  EXPECT_TRUE(detail.state().items.isEmpty());
  EXPECT_TRUE(detail.state().loading);
  // loadMore while loading does nothing.
  QCoro::Task<void> ignored = detail.loadMore();
  EXPECT_FALSE(detail.state().loadingMore);
  awaitTask(std::move(again));
  // Both tasks are finished before the count, which would show 101 if the ignored request had
  // appended after all.
  awaitTask(std::move(ignored));
  EXPECT_EQ(detail.state().items.size(), 100);

  // The filter keeps the item numbers of the whole playlist.
  awaitTask(detail.setSearch(QStringLiteral(" 00099 ")));
  ASSERT_EQ(detail.state().items.size(), 1);
  // The single hit keeps position 99 rather than being numbered 0 as the first row shown.
  EXPECT_EQ(detail.state().items.first().position, 99);
  EXPECT_EQ(detail.state().search, QStringLiteral("00099"));

  // A failed append keeps what was loaded and reports; a reload starts from the first item.
  awaitTask(detail.setSearch(QString()));
  // With the table renamed the next query fails, while the rows survive for the reload further
  // down.
  exec(QStringLiteral("ALTER TABLE user_playlist_items RENAME TO user_playlist_items_away"));
  awaitTask(detail.loadMore());
  EXPECT_EQ(detail.state().items.size(), 100);
  // The error stands beside the 100 loaded items, and the loading flag must drop even though the
  // append failed.
  EXPECT_TRUE(detail.state().error);
  EXPECT_FALSE(detail.state().loadingMore);
  exec(QStringLiteral("ALTER TABLE user_playlist_items_away RENAME TO user_playlist_items"));
  awaitTask(detail.reload());
  EXPECT_FALSE(detail.state().error);
  EXPECT_EQ(detail.state().items.first().position, 0);
}

// The large list shows that pages join up; the even one, that exactly 100 items leave nothing more
// to load.
TEST_F(PlaylistControllersTest, DetailOfTenThousandItemsPagesAndAHundredFitsOnePage) {
  playlistWithItems(QStringLiteral("user_big"), 10000);
  playlistWithItems(QStringLiteral("user_even"), 100);
  PlaylistDetailController big(*db_, QStringLiteral("user_big"));
  awaitTask(big.reload());
  EXPECT_EQ(big.state().items.size(), 100);
  EXPECT_TRUE(big.state().hasMore);
  // The first 100 and three appends of 100 make 400.
  for (int i = 0; i < 3; ++i) awaitTask(big.loadMore());
  ASSERT_EQ(big.state().items.size(), 400);
  // Position i at index i rules out gaps, repeats and a wrong order where two pages meet.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(big.state().items[i].position, i);
  PlaylistDetailController even(*db_, QStringLiteral("user_even"));
  awaitTask(even.reload());
  EXPECT_EQ(even.state().items.size(), 100);
  EXPECT_FALSE(even.state().hasMore);
}

}  // namespace
}  // namespace app::library
