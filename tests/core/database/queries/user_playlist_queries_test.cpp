/*
 * Runs UserPlaylistQueries on the database of testing::QueryTest and checks how playlists, their
 * entries, positions, revisions and paged reads behave. MediaQueries supplies the media identities
 * that entries point at, while raw SQL creates ties, gaps and old times that the operations
 * wouldn't produce. Time comes from now_, which the tests move by hand, so change times can be
 * compared exactly. Most write tests follow one pattern: change, then compare entries, revision
 * and updated_at. The overview pages are also compared with a second, plainly written statement
 * kept in the fixture.
 */
#include "core/database/queries/user_playlist_queries.h"

#include "core/database/database_errors.h"
#include "core/database/queries/download_queries_test_support.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace app::database {
namespace {

using core::Result;
using testing::awaitTask;
using testing::failureOf;
using testing::stateCodeOf;

// The starting value of the test clock, in Unix seconds. Tests write later times as offsets from
// it, such as kPlaylistNow + 60.
constexpr qint64 kPlaylistNow = 1'800'000'000;

// The argument error of a failure, or null.
template <typename T>
const ArgumentError* argumentErrorOf(const Result<T>& result) {
  // The pointer is borrowed from the exception inside the result, so callers keep the result in a
  // named variable for as long as they use it. An exception of another type gives null through
  // dynamic_cast.
  return dynamic_cast<const ArgumentError*>(result.exceptionOrNull().get());
}

template <typename T>
bool isConflict(const Result<T>& result) {
  // The failure check comes first, so the exception is only inspected when there is one.
  return result.isFailure() && isPlaylistRevisionConflict(result.exceptionOrNull());
}

using Entries = std::vector<std::pair<QString, qint64>>;

// Combines the operations under test with raw helpers for states they can't create themselves. The
// reading helpers turn rows into plain values that can be compared in one expression.
class UserPlaylistQueriesTest : public testing::QueryTest {
protected:
  void SetUp() override {
    QueryTest::SetUp();
    media_ = std::make_unique<MediaQueries>(*db_);
    // The lambda reads now_ at the time of the call, so assigning now_ in a test is enough to date
    // the next write.
    playlists_ = std::make_unique<UserPlaylistQueries>(*db_, [this] { return QDateTime::fromSecsSinceEpoch(now_); });
  }

  void playlist(const QString& id, const QString& title = QStringLiteral("Mix")) {
    // This is an upsert, so a second call with the same id changes the title. The ASSERT leaves
    // only this helper; the calling test goes on.
    ASSERT_TRUE(awaitTask(playlists_->upsertUserPlaylist(id, title)).isSuccess());
  }

  // A download with its media identity ("media_download_<id>").
  qint64 download(const QString& status = QStringLiteral("completed")) {
    // The identity is made from the row as it is now. Tests that change the download afterwards
    // leave the asset with the earlier values, which some of them use to tell the two sources
    // apart.
    const qint64 id = rawDownload(status);
    EXPECT_TRUE(awaitTask(media_->materializeMediaIdentity(id)).isSuccess());
    return id;
  }

  // Computes the id from the number alone, so it also works for a download whose identity doesn't
  // exist yet or whose row has been deleted.
  static QString itemOf(qint64 downloadId) { return MediaQueries::mediaItemIdOfDownload(downloadId); }

  // Media found on disk without a download; no asset when `availability` is empty.
  void libraryItem(const QString& id, const QString& filename = QStringLiteral("found.mkv"),
                   const QString& availability = QStringLiteral("available")) {
    // The media item is inserted in every case; an empty availability only skips the asset. That
    // yields an item which can be an entry but has no file behind it.
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?1)"), sqlArgs(id));
    if (availability.isEmpty()) return;
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, availability) "
                        "VALUES (?1, ?2, '/lib', ?3, ?4)"),
         sqlArgs(QStringLiteral("asset_") + id, id, filename, availability));
  }

  // An entry written directly, for orders the operations would not produce.
  void rawEntry(const QString& playlistId, const QString& mediaItemId, qint64 position, qint64 addedAt = kPlaylistNow,
                std::optional<qint64> downloadId = std::nullopt) {
    // Writes the position exactly as given, without looking for the highest one. A missing
    // download id is stored as NULL, as for media found on disk.
    exec(QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, download_id, position, added_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)"),
         sqlArgs(playlistId, mediaItemId, downloadId, position, addedAt));
  }

  // (media item, position) by position, then media item.
  Entries entries(const QString& playlistId) {
    Entries found;
    // Sorting by media item within a position gives tied entries one fixed order, so whole lists
    // can be compared.
    for (const SqlRow& row : select(QStringLiteral("SELECT media_item_id, position FROM user_playlist_items WHERE "
                                                   "playlist_id = ?1 ORDER BY position, media_item_id"),
                                    sqlArgs(playlistId))
                                 .rows) {
      // An unreadable position becomes -1, which no expected list contains, so it shows up as a
      // mismatch.
      found.emplace_back(row.at(0).toText().value_or(QString()), row.at(1).toInteger().value_or(-1));
    }
    return found;
  }

  qint64 revisionOf(const QString& playlistId) {
    // count() serves here as a reader for a single integer cell; the statement selects the
    // revision and counts nothing.
    return count(QStringLiteral("SELECT revision FROM user_playlists WHERE id = ?1"), sqlArgs(playlistId));
  }
  qint64 updatedAtOf(const QString& playlistId) {
    return count(QStringLiteral("SELECT updated_at FROM user_playlists WHERE id = ?1"), sqlArgs(playlistId));
  }

  // Returns the number of entries written, not the number of ids given. A failure is recorded and
  // returned as -1, which can't be mistaken for "nothing new", that is 0.
  qint64 addDownloads(std::vector<qint64> ids, const QString& playlistId = QStringLiteral("user_a")) {
    auto added = awaitTask(playlists_->addDownloadsToUserPlaylist(std::move(ids), playlistId));
    EXPECT_TRUE(added.isSuccess()) << failureOf(added);
    return added.isSuccess() ? added.dataOrThrow() : -1;
  }

  // For reads that are meant to succeed: a failure is recorded and becomes an empty page. Tests
  // that expect a refusal call playlists_ directly to get at the error.
  std::vector<UserPlaylistEntryRow> detailPage(const QString& playlistId, int limit,
                                               std::optional<qint64> afterPosition = std::nullopt,
                                               std::optional<QString> afterMediaItemId = std::nullopt,
                                               std::optional<QString> search = std::nullopt) {
    auto page = awaitTask(playlists_->getUserPlaylistDetailPage(playlistId, limit, afterPosition, afterMediaItemId,
                                                                std::move(search)));
    EXPECT_TRUE(page.isSuccess()) << failureOf(page);
    return page.isSuccess() ? page.dataOrThrow() : std::vector<UserPlaylistEntryRow>();
  }

  // Works like detailPage: a failure is recorded and returned as no rows, so callers that index
  // into the page assert its size first.
  std::vector<UserPlaylistSummaryRow> summaryPage(int limit, std::optional<QString> playlistId = std::nullopt,
                                                  std::optional<QString> search = std::nullopt,
                                                  std::optional<QDateTime> afterUpdatedAt = std::nullopt,
                                                  std::optional<QString> afterPlaylistId = std::nullopt) {
    auto page = awaitTask(playlists_->getUserPlaylistSummaryPage(limit, std::move(playlistId), std::move(search),
                                                                 std::move(afterUpdatedAt), std::move(afterPlaylistId)));
    EXPECT_TRUE(page.isSuccess()) << failureOf(page);
    return page.isSuccess() ? page.dataOrThrow() : std::vector<UserPlaylistSummaryRow>();
  }

  // The overview in its plain form: every playlist grouped with all its entries, then ordered and
  // cut. The paged statement must give exactly these rows.
  std::vector<UserPlaylistSummaryRow> plainOverview(int limit, const std::optional<QString>& playlistId,
                                                    const std::optional<QString>& search,
                                                    const std::optional<QDateTime>& afterUpdatedAt,
                                                    const std::optional<QString>& afterPlaylistId) {
    // Conditions and arguments grow together. The placeholders are plain question marks bound in
    // order of appearance, so each condition has to append its arguments in the same order as its
    // marks.
    QStringList conditions;
    SqlValues args;
    if (playlistId) {
      conditions.append(QStringLiteral("p.id = ?"));
      args.emplace_back(*playlistId);
    }
    // A search of blanks alone adds no condition and so returns every playlist, just like no
    // search.
    if (search && !search->trimmed().isEmpty()) {
      conditions.append(QStringLiteral("LOWER(p.title) LIKE ?"));
      // Percent and underscore in the search text aren't escaped and keep their LIKE meaning. The
      // comparison test uses both "%" and "o_e" to make sure that the paged statement treats them
      // the same way.
      args.emplace_back(QLatin1Char('%') + search->trimmed().toLower() + QLatin1Char('%'));
    }
    if (afterUpdatedAt) {
      // Continues after the last row of the previous page under the order "newest first, then id
      // ascending". Rows with an older time follow, and so do rows of the same second with a
      // greater id. The time is needed twice, hence the two equal arguments before the id.
      conditions.append(QStringLiteral("(p.updated_at < ? OR (p.updated_at = ? AND p.id > ?))"));
      args.push_back(toSqlValue(*afterUpdatedAt));
      args.push_back(toSqlValue(*afterUpdatedAt));
      // Dereferenced without a check, so callers must pass the id whenever they pass the time.
      args.emplace_back(*afterPlaylistId);
    }
    // Added last because LIMIT is the last placeholder of the statement, after those of the
    // conditions.
    args.emplace_back(limit);
    // The trailing blank separates the conditions from GROUP BY, which follows directly in the
    // text.
    const QString where = conditions.isEmpty()
                              ? QString()
                              : QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(' ');
    // LEFT JOIN keeps playlists without entries; COUNT over i.media_item_id then gives 0 and the
    // sums fall back to 0. The two thumbnail subqueries take the first and second non-null
    // thumbnail in entry order. An entry counts as unavailable when no asset of its item is
    // 'available', which covers pending and missing assets as well as items without any asset.
    const QString sql =
        QStringLiteral(
            "SELECT p.id AS pid, p.title AS ptitle, p.revision AS prev, p.updated_at AS pupdated, "
            "COUNT(i.media_item_id) AS item_count, COALESCE(SUM(COALESCE(d.duration, 0)), 0) AS total_duration, "
            "(SELECT d1.thumbnail FROM user_playlist_items i1 JOIN downloads d1 ON d1.media_item_id = "
            "i1.media_item_id WHERE i1.playlist_id = p.id AND d1.thumbnail IS NOT NULL ORDER BY i1.position, "
            "i1.media_item_id LIMIT 1) AS thumb_primary, (SELECT d2.thumbnail FROM user_playlist_items i2 JOIN "
            "downloads d2 ON d2.media_item_id = i2.media_item_id WHERE i2.playlist_id = p.id AND d2.thumbnail IS NOT "
            "NULL ORDER BY i2.position, i2.media_item_id LIMIT 1 OFFSET 1) AS thumb_secondary, "
            "COALESCE(SUM(CASE WHEN i.media_item_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM physical_assets a "
            "WHERE a.media_item_id = i.media_item_id AND a.availability = 'available') THEN 1 ELSE 0 END), 0) AS "
            "unavailable_count FROM user_playlists p LEFT JOIN user_playlist_items i ON i.playlist_id = p.id LEFT "
            "JOIN downloads d ON d.media_item_id = i.media_item_id ") +
        where +
        QStringLiteral(
            "GROUP BY p.id, p.title, p.revision, p.updated_at ORDER BY p.updated_at DESC, p.id ASC LIMIT ?");
    std::vector<UserPlaylistSummaryRow> rows;
    for (const SqlRow& row : select(sql, std::move(args)).rows) {
      UserPlaylistSummaryRow mapped;
      mapped.playlistId = row.value(QStringLiteral("pid")).toText().value_or(QString());
      mapped.title = row.value(QStringLiteral("ptitle")).toText().value_or(QString());
      mapped.revision = row.value(QStringLiteral("prev")).toInteger().value_or(0);
      mapped.updatedAt = dateTimeFromUnixSeconds(row.value(QStringLiteral("pupdated")).toInteger().value_or(0));
      mapped.itemCount = row.value(QStringLiteral("item_count")).toInteger().value_or(0);
      mapped.totalDurationSeconds = row.value(QStringLiteral("total_duration")).toInteger().value_or(0);
      // Both thumbnails stay optional, so "no cover" remains different from an empty name when
      // rows are compared.
      mapped.primaryThumbnail = row.value(QStringLiteral("thumb_primary")).toText();
      mapped.secondaryThumbnail = row.value(QStringLiteral("thumb_secondary")).toText();
      mapped.unavailableCount = row.value(QStringLiteral("unavailable_count")).toInteger().value_or(0);
      rows.push_back(std::move(mapped));
    }
    return rows;
  }

  // Seconds returned by the clock given to playlists_. Changing it affects later writes only.
  qint64 now_ = kPlaylistNow;
  std::unique_ptr<MediaQueries> media_;
  std::unique_ptr<UserPlaylistQueries> playlists_;
};

// ---- playlists ----

TEST_F(UserPlaylistQueriesTest, UpsertKeepsRevisionAndCreationWhileRenameLeavesTheRevision) {
  playlist(QStringLiteral("user_a"), QStringLiteral("First"));
  // A new playlist starts at revision 0, with the clock's time as its change time.
  EXPECT_EQ(select(QStringLiteral("SELECT title, revision, updated_at FROM user_playlists")).rows[0].values(),
            sqlArgs("First", qint64{0}, kPlaylistNow));
  EXPECT_TRUE(awaitTask(playlists_->userPlaylistExists(QStringLiteral("user_a"))).dataOrThrow());
  EXPECT_FALSE(awaitTask(playlists_->userPlaylistExists(QStringLiteral("user_b"))).dataOrThrow());

  // Both values are markers that a new row wouldn't have. If the upsert replaced the row instead
  // of updating it, revision 3 and creation time 5 would be lost.
  exec(QStringLiteral("UPDATE user_playlists SET revision = 3, created_at = 5"));
  now_ = kPlaylistNow + 10;
  playlist(QStringLiteral("user_a"), QStringLiteral("Second"));
  EXPECT_EQ(select(QStringLiteral("SELECT title, revision, created_at, updated_at FROM user_playlists")).rows[0].values(),
            sqlArgs("Second", qint64{3}, qint64{5}, kPlaylistNow + 10));

  now_ = kPlaylistNow + 20;
  // The result is the number of renamed rows, so an unknown playlist gives 0 and isn't a failure.
  EXPECT_EQ(awaitTask(playlists_->renameUserPlaylist(QStringLiteral("user_a"), QStringLiteral("Third"))).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(playlists_->renameUserPlaylist(QStringLiteral("user_x"), QStringLiteral("T"))).dataOrThrow(), 0);
  // Renaming moves the change time to +20 but leaves the revision at 3, so a rename can't
  // invalidate a revision that a client already holds.
  EXPECT_EQ(select(QStringLiteral("SELECT title, revision, updated_at FROM user_playlists")).rows[0].values(),
            sqlArgs("Third", qint64{3}, kPlaylistNow + 20));
}

TEST_F(UserPlaylistQueriesTest, DeletingAPlaylistTakesItsEntriesAndOnlyItsOwn) {
  playlist(QStringLiteral("user_a"));
  playlist(QStringLiteral("user_b"));
  const qint64 d = download();
  // The same download goes into both playlists, so that a deletion which matched by media item
  // instead of playlist would show.
  addDownloads({d}, QStringLiteral("user_a"));
  addDownloads({d}, QStringLiteral("user_b"));

  EXPECT_EQ(awaitTask(playlists_->deleteUserPlaylist(QStringLiteral("user_a"))).dataOrThrow(), 1);
  // Deleting again finds no row and reports 0 without failing.
  EXPECT_EQ(awaitTask(playlists_->deleteUserPlaylist(QStringLiteral("user_a"))).dataOrThrow(), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM user_playlist_items WHERE playlist_id = 'user_a'")), 0);
  EXPECT_EQ(entries(QStringLiteral("user_b")), (Entries{{itemOf(d), 0}}));
  // The media stays: entries only point at it.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 1);
}

TEST_F(UserPlaylistQueriesTest, DeleteIfEmptyDeletesOnlyEmptyPlaylists) {
  playlist(QStringLiteral("user_full"));
  playlist(QStringLiteral("user_empty"));
  addDownloads({download()}, QStringLiteral("user_full"));

  // False means that nothing was deleted; the next line confirms that the filled playlist is still
  // there.
  EXPECT_FALSE(awaitTask(playlists_->deleteUserPlaylistIfEmpty(QStringLiteral("user_full"))).dataOrThrow());
  EXPECT_TRUE(awaitTask(playlists_->userPlaylistExists(QStringLiteral("user_full"))).dataOrThrow());
  EXPECT_TRUE(awaitTask(playlists_->deleteUserPlaylistIfEmpty(QStringLiteral("user_empty"))).dataOrThrow());
  EXPECT_FALSE(awaitTask(playlists_->userPlaylistExists(QStringLiteral("user_empty"))).dataOrThrow());
  // A missing playlist gives the same false as a filled one, so the result doesn't tell the two
  // apart.
  EXPECT_FALSE(awaitTask(playlists_->deleteUserPlaylistIfEmpty(QStringLiteral("user_missing"))).dataOrThrow());
}

// ---- appending ----

TEST_F(UserPlaylistQueriesTest, AppendSkipsEntriesAndRepeatsAndContinuesAfterTheHighestPosition) {
  playlist(QStringLiteral("user_a"));
  const qint64 five = download();
  const qint64 seven = download();
  // The first entry of an empty playlist gets position 0 and takes the revision from 0 to 1.
  EXPECT_EQ(addDownloads({seven}), 1);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(seven), 0}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 1);

  now_ = kPlaylistNow + 60;
  // Of the three ids, the repeated five counts once and seven is already an entry, so one entry is
  // added. It takes position 1, after seven at 0.
  EXPECT_EQ(addDownloads({five, five, seven}), 1);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(seven), 0}, {itemOf(five), 1}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);
  EXPECT_EQ(updatedAtOf(QStringLiteral("user_a")), kPlaylistNow + 60);
  EXPECT_EQ(single(QStringLiteral("SELECT download_id FROM user_playlist_items WHERE media_item_id = ?1"),
                   sqlArgs(itemOf(five))),
            SqlValue(five));

  // Nothing new: nothing written, the playlist is not touched.
  now_ = kPlaylistNow + 120;
  // Both ids are entries already. The clock has moved to +120, so a needless write would show in
  // the change time as well as in the revision.
  EXPECT_EQ(addDownloads({seven, five}), 0);
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);
  EXPECT_EQ(updatedAtOf(QStringLiteral("user_a")), kPlaylistNow + 60);

  // After a gap the next entry follows the highest position; the given order decides.
  exec(QStringLiteral("UPDATE user_playlist_items SET position = 6 WHERE media_item_id = ?1"), sqlArgs(itemOf(five)));
  const qint64 x = download();
  const qint64 y = download();
  // y was created after x but is named first. Position 6 is the highest, so y gets 7 and x gets 8;
  // the gap between 0 and 6 stays open.
  EXPECT_EQ(addDownloads({y, x}), 2);
  EXPECT_EQ(entries(QStringLiteral("user_a")),
            (Entries{{itemOf(seven), 0}, {itemOf(five), 6}, {itemOf(y), 7}, {itemOf(x), 8}}));
  // Two entries in one call advance the revision by one: it counts changes to the playlist, not
  // entries.
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 3);
}

TEST_F(UserPlaylistQueriesTest, AppendGivesADownloadWithoutIdentityItsIdentity) {
  playlist(QStringLiteral("user_a"));
  const qint64 bare = rawDownload(QStringLiteral("queued"));
  // The raw download has no media item yet. Appending creates one, links the row to it and stores
  // the entry under the derived id.
  EXPECT_EQ(addDownloads({bare}), 1);
  EXPECT_EQ(single(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?1"), sqlArgs(bare)),
            SqlValue(itemOf(bare)));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items WHERE id = ?1"), sqlArgs(itemOf(bare))), 1);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(bare), 0}}));
}

TEST_F(UserPlaylistQueriesTest, AHiddenDownloadCanStillBeAnEntry) {
  playlist(QStringLiteral("user_a"));
  const qint64 hidden = download();
  // Hiding a download from the history must not affect playlists: the entry can be added, its
  // title is still read from the row, and the membership is listed.
  exec(QStringLiteral("UPDATE downloads SET history_visible = 0, title = 'Kept' WHERE id = ?1"), sqlArgs(hidden));
  EXPECT_EQ(addDownloads({hidden}), 1);
  const auto page = detailPage(QStringLiteral("user_a"), 10);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].title, QStringLiteral("Kept"));
  EXPECT_EQ(awaitTask(playlists_->getUserPlaylistMemberships()).dataOrThrow().size(), 1u);
}

TEST_F(UserPlaylistQueriesTest, AFailedAppendLeavesNothingBehind) {
  playlist(QStringLiteral("user_a"));
  // Made without an identity on purpose. The append has to create one for it before it meets the
  // bad id, which gives the rollback something to undo.
  const qint64 good = rawDownload(QStringLiteral("completed"));
  const qint64 vaulted = rawDownload(QStringLiteral("completed"));
  exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1, filename = 'vaulted', save_path = '' WHERE id = ?1"),
       sqlArgs(vaulted));

  // One refused append: the ids to add, the target playlist and the failure that must come back.
  struct Case {
    const char* name;
    std::vector<qint64> ids;
    QString playlistId;
    QString stateCode;  // empty: a foreign-key refusal
  };
  // In the first two cases the good download comes first, so work has been done when the second id
  // fails. In the third the ids are fine and the missing playlist is what the foreign key refuses.
  const std::vector<Case> cases{
      {"missing download", {good, 999}, QStringLiteral("user_a"), QStringLiteral("download_media_identity_missing")},
      // A vaulted row lost its identity on purpose; the playlist must not bring one back.
      {"vaulted download", {good, vaulted}, QStringLiteral("user_a"), QStringLiteral("download_media_identity_missing")},
      {"missing playlist", {good}, QStringLiteral("user_none"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and aren't reset in between, which works because a refused
    // append must leave the state as it found it.
    auto added = awaitTask(playlists_->addDownloadsToUserPlaylist(c.ids, c.playlistId));
    ASSERT_TRUE(added.isFailure());
    if (c.stateCode.isEmpty()) {
      // The foreign key reports this case through SQLite's constraint code, so there is no state
      // code to compare.
      EXPECT_TRUE(hasSqliteCode(added.exceptionOrNull(), sqlite_code::constraint)) << failureOf(added);
    } else {
      EXPECT_EQ(stateCodeOf(added), c.stateCode);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM user_playlist_items")), 0);
    // The identity made for `good` on the way went with the rollback.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
    // The existing playlist keeps revision 0 in all three cases, including those that had begun to
    // fill it.
    EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 0);
  }
}

TEST_F(UserPlaylistQueriesTest, CreateWithDownloadsNeedsIdsAndFillsAnExistingPlaylist) {
  // With no ids the call is refused outright, unlike addDownloadsToUserPlaylist, which returns 0
  // for an empty list.
  auto refused = awaitTask(playlists_->createUserPlaylistWithDownloads({}, QStringLiteral("user_a"), QStringLiteral("A")));
  const ArgumentError* error = argumentErrorOf(refused);
  ASSERT_NE(error, nullptr) << failureOf(refused);
  EXPECT_EQ(error->name(), QStringLiteral("downloadIds"));
  EXPECT_EQ(error->message(), QStringLiteral("must not be empty"));
  // The refusal comes before the upsert, so no empty playlist is left.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM user_playlists")), 0);

  const qint64 first = download();
  const qint64 second = download();
  auto created = awaitTask(
      playlists_->createUserPlaylistWithDownloads({first}, QStringLiteral("user_a"), QStringLiteral("Old")));
  EXPECT_EQ(created.dataOrThrow(), 1);
  // The playlist exists, so its title becomes "New" and the ids are appended. The first download
  // is already an entry; only the second is added, at position 1, although it was named first.
  auto again = awaitTask(
      playlists_->createUserPlaylistWithDownloads({second, first}, QStringLiteral("user_a"), QStringLiteral("New")));
  EXPECT_EQ(again.dataOrThrow(), 1);
  EXPECT_EQ(single(QStringLiteral("SELECT title FROM user_playlists WHERE id = 'user_a'")), SqlValue("New"));
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(first), 0}, {itemOf(second), 1}}));
  // Each of the two appends added one. The upserts in the same calls don't count towards the
  // revision.
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);

  // A failed append undoes the upsert of a new playlist as well.
  auto failed = awaitTask(
      playlists_->createUserPlaylistWithDownloads({first, 999}, QStringLiteral("user_b"), QStringLiteral("B")));
  // The first id could have been added, but 999 has no row. The next check shows that user_b
  // itself is gone as well, so upsert and append share one transaction.
  EXPECT_EQ(stateCodeOf(failed), QStringLiteral("download_media_identity_missing"));
  EXPECT_FALSE(awaitTask(playlists_->userPlaylistExists(QStringLiteral("user_b"))).dataOrThrow());
}

TEST_F(UserPlaylistQueriesTest, EmptyListsReturnZeroWithoutTouchingTheDatabase) {
  // Closing comes first and must succeed, as the rest of the test rests on it.
  ASSERT_TRUE(awaitTask(db_->close()).isSuccess());
  // A closed database fails every statement, so a success here ran none.
  auto downloads = awaitTask(playlists_->addDownloadsToUserPlaylist({}, QStringLiteral("user_a")));
  auto items = awaitTask(playlists_->addMediaItemsToUserPlaylist({}, QStringLiteral("user_a")));
  ASSERT_TRUE(downloads.isSuccess()) << failureOf(downloads);
  ASSERT_TRUE(items.isSuccess()) << failureOf(items);
  EXPECT_EQ(downloads.dataOrThrow(), 0);
  EXPECT_EQ(items.dataOrThrow(), 0);
}

TEST_F(UserPlaylistQueriesTest, AppendByMediaItemTakesTheDownloadNamingItOrNone) {
  playlist(QStringLiteral("user_a"));
  const qint64 d = download();
  libraryItem(QStringLiteral("lib_1"));
  libraryItem(QStringLiteral("lib_2"));

  // lib_2 is named twice and counts once, so two entries are written in the given order.
  auto added = awaitTask(playlists_->addMediaItemsToUserPlaylist(
      {QStringLiteral("lib_2"), itemOf(d), QStringLiteral("lib_2")}, QStringLiteral("user_a")));
  EXPECT_EQ(added.dataOrThrow(), 2);
  const QueryResult stored =
      select(QStringLiteral("SELECT media_item_id, download_id, position FROM user_playlist_items ORDER BY position"));
  ASSERT_EQ(stored.rows.size(), 2u);
  // A library item has no download, so its entry stores NULL as download id.
  EXPECT_EQ(stored.rows[0].values(), sqlArgs("lib_2", nullptr, qint64{0}));
  // Only the media item id was passed in; the download id was found through the row that names
  // this item.
  EXPECT_EQ(stored.rows[1].values(), sqlArgs(itemOf(d), d, qint64{1}));

  // The first id is already an entry and is skipped. lib_1 follows at position 2, and the revision
  // moves to 2.
  EXPECT_EQ(awaitTask(playlists_->addMediaItemsToUserPlaylist({itemOf(d), QStringLiteral("lib_1")},
                                                              QStringLiteral("user_a")))
                .dataOrThrow(),
            1);
  EXPECT_EQ(entries(QStringLiteral("user_a")).back(), std::make_pair(QStringLiteral("lib_1"), qint64{2}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);

  // An id without media item is refused by the foreign key; the whole append rolls back.
  libraryItem(QStringLiteral("lib_3"));
  // lib_3 is a valid item and comes first, so without a rollback it would remain as a fourth
  // entry.
  auto refused = awaitTask(playlists_->addMediaItemsToUserPlaylist({QStringLiteral("lib_3"), QStringLiteral("nope")},
                                                                   QStringLiteral("user_a")));
  EXPECT_TRUE(hasSqliteCode(refused.exceptionOrNull(), sqlite_code::constraint)) << failureOf(refused);
  EXPECT_EQ(entries(QStringLiteral("user_a")).size(), 3u);
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);
}

// ---- removing ----

TEST_F(UserPlaylistQueriesTest, RemovalClosesTheGapsAndAdvancesTheRevision) {
  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  const qint64 c = download();
  // Three entries in one call, hence positions 0 to 2 and revision 1.
  addDownloads({a, b, c});
  ASSERT_EQ(revisionOf(QStringLiteral("user_a")), 1);

  now_ = kPlaylistNow + 30;
  // Taking b out of position 1 leaves a at 0 and moves c from 2 to 1.
  EXPECT_EQ(awaitTask(playlists_->removeDownloadFromUserPlaylist(b, QStringLiteral("user_a"))).dataOrThrow(), 1);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(a), 0}, {itemOf(c), 1}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);
  EXPECT_EQ(updatedAtOf(QStringLiteral("user_a")), kPlaylistNow + 30);

  // Nothing removed: positions (gaps included) and revision stay.
  exec(QStringLiteral("UPDATE user_playlist_items SET position = 4 WHERE media_item_id = ?1"), sqlArgs(itemOf(c)));
  now_ = kPlaylistNow + 60;
  // Three ways of removing nothing: a download that is no longer an entry, the same by media item,
  // and a playlist that doesn't exist. Each reports 0 instead of failing.
  EXPECT_EQ(awaitTask(playlists_->removeDownloadFromUserPlaylist(b, QStringLiteral("user_a"))).dataOrThrow(), 0);
  EXPECT_EQ(awaitTask(playlists_->removeMediaItemFromUserPlaylist(itemOf(b), QStringLiteral("user_a"))).dataOrThrow(), 0);
  EXPECT_EQ(awaitTask(playlists_->removeDownloadFromUserPlaylist(a, QStringLiteral("user_x"))).dataOrThrow(), 0);
  // c stays at 4: renumbering runs only when an entry was really removed.
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(a), 0}, {itemOf(c), 4}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);
  EXPECT_EQ(updatedAtOf(QStringLiteral("user_a")), kPlaylistNow + 30);

  // Now a removal takes place, so c moves from 4 straight to 0 and the revision goes to 3.
  EXPECT_EQ(awaitTask(playlists_->removeMediaItemFromUserPlaylist(itemOf(a), QStringLiteral("user_a"))).dataOrThrow(), 1);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(c), 0}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 3);
}

TEST_F(UserPlaylistQueriesTest, RenumberingKeepsTiedEntriesInTheOrderTheyWereAdded) {
  playlist(QStringLiteral("user_a"));
  for (const char* id : {"m_a", "m_b", "m_c", "m_z"}) libraryItem(QString::fromLatin1(id));
  // m_z and m_a share position 1; m_z was added first.
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_c"), 0, kPlaylistNow);
  // Added 100 seconds before m_a, although its id sorts after it. Breaking the tie by id would
  // therefore give the opposite order.
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_z"), 1, kPlaylistNow - 100);
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_a"), 1, kPlaylistNow);
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_b"), 7, kPlaylistNow);

  // Removing m_c triggers the renumbering of the other three, whose positions 1, 1 and 7 become 0,
  // 1 and 2.
  EXPECT_EQ(awaitTask(playlists_->removeMediaItemFromUserPlaylist(QStringLiteral("m_c"), QStringLiteral("user_a")))
                .dataOrThrow(),
            1);
  EXPECT_EQ(entries(QStringLiteral("user_a")),
            (Entries{{QStringLiteral("m_z"), 0}, {QStringLiteral("m_a"), 1}, {QStringLiteral("m_b"), 2}}));
}

// ---- reordering ----

TEST_F(UserPlaylistQueriesTest, ReorderPutsTheNamedEntriesFirstAndKeepsTheRestInOrder) {
  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  const qint64 c = download();
  addDownloads({a, b, c});
  // Read before the reorder, as the call only goes through when the given revision equals the
  // stored one.
  const qint64 revision = revisionOf(QStringLiteral("user_a"));

  now_ = kPlaylistNow + 5;
  // The list names c twice and holds an id that isn't an entry. The first mention of c counts and
  // the rest is ignored; a and b follow in their former order, which gives c, a, b.
  auto moved = awaitTask(playlists_->reorderUserPlaylistByMediaAtRevision(
      revision, {itemOf(c), QStringLiteral("not_an_entry"), itemOf(c)}, QStringLiteral("user_a")));
  ASSERT_TRUE(moved.isSuccess()) << failureOf(moved);
  // The call returns the new revision, so a caller can reorder again without reading the playlist.
  EXPECT_EQ(moved.dataOrThrow(), revision + 1);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(c), 0}, {itemOf(a), 1}, {itemOf(b), 2}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), revision + 1);
  EXPECT_EQ(updatedAtOf(QStringLiteral("user_a")), kPlaylistNow + 5);

  // A rename between reading and reordering does not move the revision.
  ASSERT_EQ(awaitTask(playlists_->renameUserPlaylist(QStringLiteral("user_a"), QStringLiteral("R"))).dataOrThrow(), 1);
  // Uses the revision returned earlier, although a rename took place in between. The order c, a, b
  // becomes b, a, c, with the unnamed c moving to the end.
  auto again = awaitTask(playlists_->reorderUserPlaylistByMediaAtRevision(revision + 1, {itemOf(b), itemOf(a)},
                                                                          QStringLiteral("user_a")));
  EXPECT_EQ(again.dataOrThrow(), revision + 2);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(b), 0}, {itemOf(a), 1}, {itemOf(c), 2}}));
}

TEST_F(UserPlaylistQueriesTest, AStaleOrMissingRevisionIsAConflictThatChangesNothing) {
  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  // Two separate calls bring the revision to 2, so that both a lower and a higher wrong value can
  // be tried.
  addDownloads({a});
  addDownloads({b});
  const qint64 stored = revisionOf(QStringLiteral("user_a"));
  ASSERT_EQ(stored, 2);

  // Revisions 1 and 3 are tried against the stored 2. A revision from the future is refused like
  // an outdated one, so the comparison is for equality.
  for (qint64 expected : {stored - 1, stored + 1}) {
    SCOPED_TRACE(expected);
    auto refused = awaitTask(
        playlists_->reorderUserPlaylistByMediaAtRevision(expected, {itemOf(b)}, QStringLiteral("user_a")));
    EXPECT_TRUE(isConflict(refused)) << failureOf(refused);
    // The text of the error is part of the checked behaviour, next to its type.
    EXPECT_EQ(refused.exceptionOrNull()->toString(), QStringLiteral("playlist_revision_conflict"));
    // Reordering by download ids must apply the same revision check as reordering by media items.
    auto byDownload =
        awaitTask(playlists_->reorderUserPlaylistAtRevision(expected, {b}, QStringLiteral("user_a")));
    EXPECT_TRUE(isConflict(byDownload)) << failureOf(byDownload);
  }
  // A missing playlist is reported as a conflict here, even for revision 0, which a new playlist
  // would have. reorderUserPlaylist reports it as not found instead.
  EXPECT_TRUE(isConflict(
      awaitTask(playlists_->reorderUserPlaylistByMediaAtRevision(0, {itemOf(a)}, QStringLiteral("user_missing")))));
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(a), 0}, {itemOf(b), 1}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), stored);

  // Without entries a reorder still advances the revision.
  playlist(QStringLiteral("user_empty"));
  // The named item isn't an entry and the playlist is empty, so no position changes. The accepted
  // reorder still takes the revision from 0 to 1.
  EXPECT_EQ(awaitTask(playlists_->reorderUserPlaylistByMediaAtRevision(0, {itemOf(a)}, QStringLiteral("user_empty")))
                .dataOrThrow(),
            1);
  EXPECT_EQ(revisionOf(QStringLiteral("user_empty")), 1);
  EXPECT_TRUE(entries(QStringLiteral("user_empty")).empty());
}

TEST_F(UserPlaylistQueriesTest, ReorderByDownloadsDropsUnknownIdsAndKeepsEntriesWithoutDownloadBehind) {
  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  libraryItem(QStringLiteral("lib_1"));
  // Has a row and a media item but is never added to the playlist, so it must be dropped from the
  // order.
  const qint64 outsider = download();
  // Three separate appends give a, lib_1 and b the positions 0, 1 and 2 and bring the revision to
  // 3, the value passed below.
  addDownloads({a});
  ASSERT_EQ(awaitTask(playlists_->addMediaItemsToUserPlaylist({QStringLiteral("lib_1")}, QStringLiteral("user_a")))
                .dataOrThrow(),
            1);
  addDownloads({b});

  // The outsider isn't an entry and 12345 has no row; both drop out and leave b and a. lib_1 has
  // no download id by which it could be named, so it goes behind them.
  auto moved = awaitTask(playlists_->reorderUserPlaylistAtRevision(3, {outsider, b, 12345, a}, QStringLiteral("user_a")));
  EXPECT_EQ(moved.dataOrThrow(), 4);
  EXPECT_EQ(entries(QStringLiteral("user_a")),
            (Entries{{itemOf(b), 0}, {itemOf(a), 1}, {QStringLiteral("lib_1"), 2}}));
}

TEST_F(UserPlaylistQueriesTest, ReorderAtTheCurrentRevisionNeedsThePlaylist) {
  // This form takes no expected revision. Without a playlist there is no current one to use, hence
  // the separate state error.
  auto missing = awaitTask(playlists_->reorderUserPlaylist({1}, QStringLiteral("user_missing")));
  EXPECT_EQ(stateCodeOf(missing), QStringLiteral("user_playlist_not_found"));

  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  addDownloads({a, b});
  // Naming only b is enough: a isn't mentioned and follows behind it.
  auto moved = awaitTask(playlists_->reorderUserPlaylist({b}, QStringLiteral("user_a")));
  ASSERT_TRUE(moved.isSuccess()) << failureOf(moved);
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(b), 0}, {itemOf(a), 1}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 2);
}

TEST_F(UserPlaylistQueriesTest, AReorderInsideTheCallersTransactionRollsBackWithIt) {
  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  addDownloads({a, b});
  // The callback does a reorder that succeeds and then returns a failure of its own, which makes
  // the transaction roll back everything done in it.
  auto outcome = awaitTask(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    std::vector<qint64> order{b};
    // Passing tx makes the reorder run inside the caller's transaction, so its writes are undone
    // together with the caller's.
    auto moved = co_await playlists_->reorderUserPlaylistAtRevision(1, std::move(order), QStringLiteral("user_a"), tx);
    // A failed reorder would be passed on with its own error. Seeing caller_gave_up in the check
    // below therefore also shows that the reorder itself went through.
    if (moved.isFailure()) co_return Result<void>::failure(moved.exceptionOrNull());
    co_return Result<void>::failure(std::make_shared<const StateError>(QStringLiteral("caller_gave_up")));
  }));
  EXPECT_EQ(stateCodeOf(outcome), QStringLiteral("caller_gave_up"));
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(a), 0}, {itemOf(b), 1}}));
  EXPECT_EQ(revisionOf(QStringLiteral("user_a")), 1);
}

// ---- counts, memberships, change stream ----

TEST_F(UserPlaylistQueriesTest, SummariesAndMembershipsFollowTheMostRecentChange) {
  playlist(QStringLiteral("user_old"), QStringLiteral("Old"));
  playlist(QStringLiteral("user_new"), QStringLiteral("New"));
  playlist(QStringLiteral("user_empty"), QStringLiteral("Empty"));
  const qint64 a = download();
  const qint64 b = download();
  libraryItem(QStringLiteral("lib_1"));
  now_ = kPlaylistNow + 10;
  // Dated +10, and the appends to user_new are dated +20, which sets the expected order: the
  // playlist changed last comes first.
  addDownloads({a, b}, QStringLiteral("user_old"));
  now_ = kPlaylistNow + 20;
  addDownloads({b}, QStringLiteral("user_new"));
  ASSERT_EQ(awaitTask(playlists_->addMediaItemsToUserPlaylist({QStringLiteral("lib_1")}, QStringLiteral("user_new")))
                .dataOrThrow(),
            1);
  exec(QStringLiteral("UPDATE user_playlists SET updated_at = 1 WHERE id = 'user_empty'"));

  // The counts cover all entries, with or without a download: user_new has b and lib_1 and so
  // counts 2. The empty playlist is listed with 0.
  EXPECT_EQ(awaitTask(playlists_->getUserPlaylistSummaries()).dataOrThrow(),
            (std::vector<UserPlaylistCountRow>{{QStringLiteral("user_new"), QStringLiteral("New"), 2},
                                               {QStringLiteral("user_old"), QStringLiteral("Old"), 2},
                                               {QStringLiteral("user_empty"), QStringLiteral("Empty"), 0}}));
  // The library item has no download and is left out.
  EXPECT_EQ(awaitTask(playlists_->getUserPlaylistMemberships()).dataOrThrow(),
            (std::vector<UserPlaylistMembershipRow>{{b, QStringLiteral("user_new"), QStringLiteral("New"), 0},
                                                    {a, QStringLiteral("user_old"), QStringLiteral("Old"), 0},
                                                    {b, QStringLiteral("user_old"), QStringLiteral("Old"), 1}}));

  // A deleted download leaves its entries without download id; they are no memberships any more.
  exec(QStringLiteral("DELETE FROM downloads WHERE id = ?1"), sqlArgs(b));
  // Only a remains. The entries of b still exist but have lost the download id that a membership
  // needs.
  EXPECT_EQ(awaitTask(playlists_->getUserPlaylistMemberships()).dataOrThrow(),
            (std::vector<UserPlaylistMembershipRow>{{a, QStringLiteral("user_old"), QStringLiteral("Old"), 0}}));
}

TEST_F(UserPlaylistQueriesTest, TheChangeStreamWakesOnEveryChangeOfThePlaylists) {
  playlist(QStringLiteral("user_a"));
  const qint64 a = download();
  const qint64 b = download();
  const qint64 c = download();
  auto watch = startWatch(playlists_->watchUserPlaylistChanges());

  // The baseline counts what the stream has delivered so far, so that the first wait doesn't
  // mistake an earlier event for the append.
  std::size_t seen = watch.size();
  // Waits until the stream has delivered more than at the last check, then stores the new count as
  // the baseline for the next step. The ASSERT leaves only the lambda, so after a missing wake the
  // test still goes on to the later steps.
  auto expectWake = [&](const char* what) {
    EXPECT_TRUE(pumpUntilTrue([&] { return watch.size() > seen; })) << what;
    ASSERT_TRUE(watch.last().isSuccess()) << what;
    seen = watch.size();
  };
  addDownloads({a, b, c});
  expectWake("append");
  ASSERT_EQ(awaitTask(playlists_->removeDownloadFromUserPlaylist(c, QStringLiteral("user_a"))).dataOrThrow(), 1);
  expectWake("removal");
  ASSERT_TRUE(awaitTask(playlists_->reorderUserPlaylist({b}, QStringLiteral("user_a"))).isSuccess());
  expectWake("reorder");
  ASSERT_EQ(awaitTask(playlists_->renameUserPlaylist(QStringLiteral("user_a"), QStringLiteral("R"))).dataOrThrow(), 1);
  expectWake("rename");

  // A no-op append writes nothing and wakes nobody.
  EXPECT_EQ(addDownloads({a}), 0);
  // Absence can't be waited for, so the loop runs for 100 milliseconds to give an unwanted event
  // time to arrive.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(watch.size(), seen);

  // Cascades count: the media item of an entry deleted, a download row deleted.
  SqlWhere byItem = query_detail::whereColumn("id", itemOf(a));
  // Deletes the media item of a, which takes its playlist entry along. No playlist operation is
  // involved, yet the stream must wake.
  ASSERT_EQ(awaitTask(deleteFrom(db_->mediaItems(), std::move(byItem))).dataOrThrow(), 1);
  expectWake("media item deleted");
  SqlWhere byDownload = query_detail::whereColumn("id", b);
  // Deleting the download of b only clears the download id in its entry; the change still has to
  // reach the stream.
  ASSERT_EQ(awaitTask(deleteFrom(db_->downloads(), std::move(byDownload))).dataOrThrow(), 1);
  expectWake("download deleted");
  // b was put first by the reorder and stays at 0. Its entry hangs on the media item, which
  // outlives the download.
  EXPECT_EQ(entries(QStringLiteral("user_a")), (Entries{{itemOf(b), 0}}));
}

// ---- entry pages ----

TEST_F(UserPlaylistQueriesTest, EntryPagesCheckTheirArgumentsBeforeAnyStatement) {
  // One refused call and the argument error it must produce.
  struct Case {
    int limit;
    bool pairedAfter;  // false: afterPosition without afterMediaItemId
    const char* name;
    const char* message;
  };
  // The two limits lie just outside the accepted range of 1 to 500. In these cases both
  // continuation values are supplied, so the limit is the only thing wrong.
  const std::vector<Case> refused{{0, true, "limit", "must be between 1 and 500"},
                                  {501, true, "limit", "must be between 1 and 500"},
                                  {10, false, "afterPosition", "afterPosition and afterMediaItemId must be supplied together"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.limit);
    // The number of SELECTs before the call is compared again at the end, to prove that a refused
    // call never reached the database.
    const qsizetype before = counter_->selects.size();
    auto page = awaitTask(playlists_->getUserPlaylistDetailPage(
        QStringLiteral("user_a"), c.limit, qint64{1},
        c.pairedAfter ? std::optional<QString>(QStringLiteral("m")) : std::nullopt));
    const ArgumentError* error = argumentErrorOf(page);
    ASSERT_NE(error, nullptr) << failureOf(page);
    EXPECT_EQ(error->name(), QString::fromLatin1(c.name));
    EXPECT_EQ(error->message(), QString::fromLatin1(c.message));
    // The error's value is compared for the limit cases only, where it is the rejected number as
    // text.
    if (c.pairedAfter) {
      EXPECT_EQ(error->value(), QString::number(c.limit));
    }
    EXPECT_EQ(counter_->selects.size(), before);
  }
  // The other half of the pair alone, an item id without position, is refused as well.
  auto onlyId = awaitTask(playlists_->getUserPlaylistDetailPage(QStringLiteral("user_a"), 10, std::nullopt,
                                                                QStringLiteral("m")));
  EXPECT_NE(argumentErrorOf(onlyId), nullptr);
  // Both ends of the range are accepted, even though user_a doesn't exist here.
  for (int limit : {1, 500}) {
    EXPECT_TRUE(awaitTask(playlists_->getUserPlaylistDetailPage(QStringLiteral("user_a"), limit)).isSuccess());
  }
}

TEST_F(UserPlaylistQueriesTest, EntryPagesCarryTheDetailsOfTheirMedia) {
  playlist(QStringLiteral("user_a"));
  const qint64 d = download();
  // The filename is changed after the identity was made, so the asset still holds the old name.
  // Finding 'dl.mp4' on the page shows that the download's own name is used before the asset's.
  exec(QStringLiteral("UPDATE downloads SET title = 'Title', thumbnail = 't.jpg', platform = 'web', duration = 61, "
                      "filename = 'dl.mp4' WHERE id = ?1"),
       sqlArgs(d));
  const qint64 pending = download(QStringLiteral("queued"));
  libraryItem(QStringLiteral("lib_found"), QStringLiteral("found.mkv"));
  libraryItem(QStringLiteral("lib_gone"), QStringLiteral("gone.mkv"), QStringLiteral("missing"));
  libraryItem(QStringLiteral("lib_bare"), QString(), QString());
  // The downloads take positions 0 and 1 and the three library items 2 to 4, which is the order of
  // the checks below.
  addDownloads({d, pending});
  ASSERT_EQ(awaitTask(playlists_->addMediaItemsToUserPlaylist(
                          {QStringLiteral("lib_found"), QStringLiteral("lib_gone"), QStringLiteral("lib_bare")},
                          QStringLiteral("user_a")))
                .dataOrThrow(),
            3);

  const auto page = detailPage(QStringLiteral("user_a"), 10);
  ASSERT_EQ(page.size(), 5u);
  EXPECT_EQ(page[0], (UserPlaylistEntryRow{itemOf(d), d, 0, QStringLiteral("dl.mp4"), QStringLiteral("Title"),
                                           QStringLiteral("t.jpg"), QStringLiteral("web"), qint64{61},
                                           QStringLiteral("available")}));
  // The availability comes from the asset, which is 'pending' for a queued download.
  EXPECT_EQ(page[1].availability, QStringLiteral("pending"));
  EXPECT_EQ(page[1].durationSeconds, std::nullopt);
  // Without a download the title, thumbnail, platform and duration are null, and the file name
  // comes from the asset.
  EXPECT_EQ(page[2], (UserPlaylistEntryRow{QStringLiteral("lib_found"), std::nullopt, 2, QStringLiteral("found.mkv"),
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           QStringLiteral("available")}));
  EXPECT_EQ(page[3].availability, QStringLiteral("missing"));
  EXPECT_EQ(page[3].filename, QStringLiteral("gone.mkv"));
  // With neither download nor asset, the file name is empty and the item counts as "missing", so
  // the entry still appears on the page.
  EXPECT_EQ(page[4], (UserPlaylistEntryRow{QStringLiteral("lib_bare"), std::nullopt, 4, QString(), std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt, QStringLiteral("missing")}));
  // A playlist that doesn't exist gives an empty page, not an error.
  EXPECT_TRUE(detailPage(QStringLiteral("user_other"), 10).empty());
}

TEST_F(UserPlaylistQueriesTest, EntryPagesContinueExactlyAcrossTiedPositions) {
  playlist(QStringLiteral("user_a"));
  for (const char* id : {"m_a", "m_b", "m_c", "m_d", "m_e"}) libraryItem(QString::fromLatin1(id));
  // The entries are written out of id order, so that neither insertion order nor id order alone
  // gives the expected walk.
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_e"), 0);
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_c"), 1);
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_a"), 1);
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_b"), 1);
  rawEntry(QStringLiteral("user_a"), QStringLiteral("m_d"), 3);

  // Pages of two: the boundary falls between the tied entries at position 1.
  QStringList walked;
  // Position and item id form the continuation point together. Going on from position 1 alone
  // would either skip m_b and m_c or return m_a again.
  std::optional<qint64> afterPosition;
  std::optional<QString> afterItem;
  // The pages are m_e and m_a, then m_b and m_c, then m_d alone. The bound of ten ends the loop
  // even if the continuation point never moved on.
  for (int pages = 0; pages < 10; ++pages) {
    const auto page = detailPage(QStringLiteral("user_a"), 2, afterPosition, afterItem);
    for (const UserPlaylistEntryRow& row : page) walked.append(row.mediaItemId);
    // A page with fewer rows than asked for is the last one.
    if (page.size() < 2) break;
    afterPosition = page.back().position;
    afterItem = page.back().mediaItemId;
  }
  EXPECT_EQ(walked, (QStringList{QStringLiteral("m_e"), QStringLiteral("m_a"), QStringLiteral("m_b"),
                                 QStringLiteral("m_c"), QStringLiteral("m_d")}));
}

TEST_F(UserPlaylistQueriesTest, EntrySearchLooksAtTitlesAndFileNames) {
  playlist(QStringLiteral("user_a"));
  const qint64 loud = download();
  // "loud" is in the title only, in upper case.
  exec(QStringLiteral("UPDATE downloads SET title = 'LOUD Concert', filename = 'x.mp4' WHERE id = ?1"), sqlArgs(loud));
  const qint64 quiet = download();
  // Here the word is in the file name only, so it must be found although the title doesn't match.
  exec(QStringLiteral("UPDATE downloads SET title = 'Quiet', filename = 'loud_take.mp4' WHERE id = ?1"),
       sqlArgs(quiet));
  const qint64 other = download();
  // A null title must neither match a word nor drop the entry from an unfiltered page.
  exec(QStringLiteral("UPDATE downloads SET title = NULL, filename = 'other.mp4' WHERE id = ?1"), sqlArgs(other));
  // Has no download, so only the asset's file name can match.
  libraryItem(QStringLiteral("lib_1"), QStringLiteral("Loud Live.mkv"));
  addDownloads({loud, quiet, other});
  ASSERT_EQ(awaitTask(playlists_->addMediaItemsToUserPlaylist({QStringLiteral("lib_1")}, QStringLiteral("user_a")))
                .dataOrThrow(),
            1);

  // A search text and the media items it must find, in the order of their positions.
  struct Case {
    const char* search;
    QStringList expected;
  };
  // "  loud " is trimmed and matches regardless of case: by title, by file name and by the name of
  // the library file. Blanks alone don't filter and return all four entries, while "live.mkv" is
  // found only in the asset's name.
  const std::vector<Case> cases{
      {"  loud ", {itemOf(loud), itemOf(quiet), QStringLiteral("lib_1")}},
      {"   ", {itemOf(loud), itemOf(quiet), itemOf(other), QStringLiteral("lib_1")}},
      {"CONCERT", {itemOf(loud)}},
      {"live.mkv", {QStringLiteral("lib_1")}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    QStringList found;
    for (const auto& row : detailPage(QStringLiteral("user_a"), 10, std::nullopt, std::nullopt,
                                      QString::fromLatin1(c.search))) {
      found.append(row.mediaItemId);
    }
    EXPECT_EQ(found, c.expected);
  }
}

// ---- overview pages ----

TEST_F(UserPlaylistQueriesTest, OverviewPagesCheckTheirArgumentsBeforeAnyStatement) {
  // Just outside the accepted range of 1 to 200, which is smaller than the 500 allowed for entry
  // pages.
  for (int limit : {0, 201}) {
    const qsizetype before = counter_->selects.size();
    auto page = awaitTask(playlists_->getUserPlaylistSummaryPage(limit));
    const ArgumentError* error = argumentErrorOf(page);
    ASSERT_NE(error, nullptr) << failureOf(page);
    EXPECT_EQ(error->name(), QStringLiteral("limit"));
    EXPECT_EQ(error->message(), QStringLiteral("must be between 1 and 200"));
    EXPECT_EQ(error->value(), QString::number(limit));
    EXPECT_EQ(counter_->selects.size(), before);
  }
  const QDateTime at = QDateTime::fromSecsSinceEpoch(kPlaylistNow);
  // First the time without an id, then the id without a time. Either half alone is refused with
  // the same message.
  for (auto page : {awaitTask(playlists_->getUserPlaylistSummaryPage(10, std::nullopt, std::nullopt, at)),
                    awaitTask(playlists_->getUserPlaylistSummaryPage(10, std::nullopt, std::nullopt, std::nullopt,
                                                                     QStringLiteral("user_a")))}) {
    const ArgumentError* error = argumentErrorOf(page);
    ASSERT_NE(error, nullptr) << failureOf(page);
    EXPECT_EQ(error->message(), QStringLiteral("afterUpdatedAt and afterPlaylistId must be supplied together"));
  }
  // Both ends of the range are valid.
  for (int limit : {1, 200}) EXPECT_TRUE(awaitTask(playlists_->getUserPlaylistSummaryPage(limit)).isSuccess());
}

TEST_F(UserPlaylistQueriesTest, OverviewSumsUpEachPlaylist) {
  playlist(QStringLiteral("user_a"), QStringLiteral("Full"));
  playlist(QStringLiteral("user_empty"), QStringLiteral("Empty"));
  const qint64 noThumb = download();
  // Comes first in the playlist but has no thumbnail, so the cover has to be taken from a later
  // entry. Its duration still counts.
  exec(QStringLiteral("UPDATE downloads SET duration = 100, thumbnail = NULL WHERE id = ?1"), sqlArgs(noThumb));
  const qint64 first = download();
  // A missing duration must add 0 to the sum and not turn the whole sum into null.
  exec(QStringLiteral("UPDATE downloads SET duration = NULL, thumbnail = 'one.jpg' WHERE id = ?1"), sqlArgs(first));
  const qint64 second = download(QStringLiteral("queued"));  // asset still pending
  exec(QStringLiteral("UPDATE downloads SET duration = 20, thumbnail = 'two.jpg' WHERE id = ?1"), sqlArgs(second));
  const qint64 third = download();
  exec(QStringLiteral("UPDATE downloads SET duration = 3, thumbnail = 'three.jpg' WHERE id = ?1"), sqlArgs(third));
  libraryItem(QStringLiteral("lib_gone"), QStringLiteral("g.mkv"), QStringLiteral("missing"));
  libraryItem(QStringLiteral("lib_bare"), QString(), QString());
  // Moved on before the entries are added, so the filled playlist is dated +50 and sorts before
  // the empty one.
  now_ = kPlaylistNow + 50;
  addDownloads({noThumb, first, second, third});
  ASSERT_EQ(awaitTask(playlists_->addMediaItemsToUserPlaylist({QStringLiteral("lib_gone"), QStringLiteral("lib_bare")},
                                                              QStringLiteral("user_a")))
                .dataOrThrow(),
            2);

  const auto page = summaryPage(10);
  ASSERT_EQ(page.size(), 2u);
  // Revision 2 comes from two appends and 6 is the number of entries. The duration is 100 + 0 + 20
  // + 3 = 123. The covers are the first two thumbnails that exist. The 3 unavailable entries are
  // the queued download, the missing file and the item without asset.
  EXPECT_EQ(page[0], (UserPlaylistSummaryRow{QStringLiteral("user_a"), QStringLiteral("Full"), 2,
                                             QDateTime::fromSecsSinceEpoch(kPlaylistNow + 50), 6, 123,
                                             QStringLiteral("one.jpg"), QStringLiteral("two.jpg"), 3}));
  // The empty playlist still has a row, with zero sums, no covers and its creation time as change
  // time.
  EXPECT_EQ(page[1], (UserPlaylistSummaryRow{QStringLiteral("user_empty"), QStringLiteral("Empty"), 0,
                                             QDateTime::fromSecsSinceEpoch(kPlaylistNow), 0, 0, std::nullopt, std::nullopt,
                                             0}));

  // One playlist refreshed on its own; a missing one gives nothing.
  const auto single = summaryPage(1, QStringLiteral("user_empty"));
  // The title and entry checks rest on there being exactly one row for a playlist asked for by id.
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].playlistId, QStringLiteral("user_empty"));
  EXPECT_TRUE(summaryPage(1, QStringLiteral("user_missing")).empty());

  // The thumbnails follow the order: moving the third entry to the front makes it the cover.
  ASSERT_TRUE(awaitTask(playlists_->reorderUserPlaylist({third}, QStringLiteral("user_a"))).isSuccess());
  const auto reordered = summaryPage(1, QStringLiteral("user_a"));
  ASSERT_EQ(reordered.size(), 1u);
  // The order is now third, noThumb, first, second. The entry without thumbnail is passed over, so
  // the second cover is one.jpg.
  EXPECT_EQ(reordered[0].primaryThumbnail, QStringLiteral("three.jpg"));
  EXPECT_EQ(reordered[0].secondaryThumbnail, QStringLiteral("one.jpg"));
  // The two appends and the reorder each advanced the revision by one.
  EXPECT_EQ(reordered[0].revision, 3);
}

TEST_F(UserPlaylistQueriesTest, OverviewPagesContinueExactlyAcrossTiedChangeTimes) {
  // p1..p5: p2, p3 and p4 were changed in the same second.
  const std::vector<std::pair<const char*, qint64>> playlists{
      {"user_p4", kPlaylistNow}, {"user_p1", kPlaylistNow + 9}, {"user_p3", kPlaylistNow}, {"user_p5", kPlaylistNow - 9}, {"user_p2", kPlaylistNow}};
  // The playlists are created out of order, so the expected sequence can only come from sorting.
  // The time is set by SQL afterwards because the upsert uses the clock.
  for (const auto& [id, updatedAt] : playlists) {
    // The title ends in the last character of the id, for example "List 3" for user_p3, which the
    // search below relies on.
    playlist(QString::fromLatin1(id), QStringLiteral("List ") + QString::fromLatin1(id).right(1));
    exec(QStringLiteral("UPDATE user_playlists SET updated_at = ?1 WHERE id = ?2"),
         sqlArgs(updatedAt, QString::fromLatin1(id)));
  }
  QStringList walked;
  // The time alone can't mark the place: user_p2 ends the first page and shares its second with
  // user_p3 and user_p4. Together with the id, the next page starts exactly at user_p3.
  std::optional<QDateTime> afterUpdatedAt;
  std::optional<QString> afterId;
  for (int pages = 0; pages < 10; ++pages) {
    const auto page = summaryPage(2, std::nullopt, std::nullopt, afterUpdatedAt, afterId);
    for (const UserPlaylistSummaryRow& row : page) walked.append(row.playlistId);
    // The third page holds only user_p5, which is fewer than two rows and ends the walk.
    if (page.size() < 2) break;
    afterUpdatedAt = page.back().updatedAt;
    afterId = page.back().playlistId;
  }
  EXPECT_EQ(walked, (QStringList{QStringLiteral("user_p1"), QStringLiteral("user_p2"), QStringLiteral("user_p3"),
                                 QStringLiteral("user_p4"), QStringLiteral("user_p5")}));

  // The title search ignores case and surrounding blanks; blanks alone filter nothing.
  QStringList matched;
  for (const auto& row : summaryPage(10, std::nullopt, QStringLiteral(" list 3 "))) matched.append(row.playlistId);
  EXPECT_EQ(matched, QStringList{QStringLiteral("user_p3")});
  EXPECT_EQ(summaryPage(10, std::nullopt, QStringLiteral("  ")).size(), 5u);
}


TEST_F(UserPlaylistQueriesTest, OverviewPagesGiveTheRowsOfThePlainGroupedOverview) {
  // Twelve downloads: every third without thumbnail, every fourth without duration; the assets of
  // 5 and 10 missing, the asset of 7 gone, 11 still queued.
  std::vector<QString> media;
  // media[n - 1] belongs to download n, so the index in the fixtures below is one less than the
  // number used in the thumbnail name.
  for (int n = 1; n <= 12; ++n) {
    const qint64 id = download(n == 11 ? QStringLiteral("queued") : QStringLiteral("completed"));
    // n = 3, 6, 9 and 12 get a null thumbnail and n = 4, 8 and 12 a null duration. Otherwise n = 2
    // gives t2.jpg and 20 seconds.
    exec(QStringLiteral("UPDATE downloads SET thumbnail = ?1, duration = ?2 WHERE id = ?3"),
         sqlArgs(n % 3 == 0 ? std::optional<QString>() : std::optional<QString>(QStringLiteral("t%1.jpg").arg(n)),
                 n % 4 == 0 ? std::optional<qint64>() : std::optional<qint64>(n * 10), id));
    media.push_back(itemOf(id));
  }
  // Indexes 4 and 9 are the fifth and tenth downloads.
  exec(QStringLiteral("UPDATE physical_assets SET availability = 'missing' WHERE media_item_id IN (?1, ?2)"),
       sqlArgs(media[4], media[9]));
  // A deleted asset and one marked 'missing' are different states in the tables, and the overview
  // has to count both as unavailable.
  exec(QStringLiteral("DELETE FROM physical_assets WHERE media_item_id = ?1"), sqlArgs(media[6]));
  libraryItem(QStringLiteral("lib_here"), QStringLiteral("here.mkv"));
  libraryItem(QStringLiteral("lib_gone"), QStringLiteral("gone.mkv"), QStringLiteral("missing"));
  libraryItem(QStringLiteral("lib_bare"), QString(), QString());

  // Three playlists share one change time, two another; positions tie, leave gaps and start late.
  struct Fixture {
    const char* id;
    const char* title;
    qint64 updatedAt;
    std::vector<std::pair<QString, qint64>> entries;
  };
  // Among the cases are a playlist without entries, one with library items only, one without a
  // single cover and one with exactly one cover. Tied positions are ordered by media item id,
  // which compares as text: an id ending in 10 comes before one ending in 4.
  const std::vector<Fixture> fixtures{
      {"user_road", "Road Trip", kPlaylistNow + 5, {{media[2], 0}, {media[1], 0}, {media[0], 3}, {media[4], 3}, {media[6], 9}}},
      {"user_mix",
       "road mix",
       kPlaylistNow + 5,
       {{media[5], 2}, {QStringLiteral("lib_here"), 1}, {media[8], 2}, {media[10], 4}}},
      {"user_focus", "Focus", kPlaylistNow + 5, {{media[0], 7}, {media[11], 8}, {media[3], 8}, {media[9], 8}}},
      {"user_empty", "Empty", kPlaylistNow + 2, {}},
      {"user_library", "Only found files", kPlaylistNow + 2,
       {{QStringLiteral("lib_gone"), 0}, {QStringLiteral("lib_bare"), 1}, {QStringLiteral("lib_here"), 2}}},
      {"user_dark", "No covers 100%", kPlaylistNow + 9, {{media[2], 0}, {media[5], 1}, {media[8], 2}}},
      {"user_one", "One cover", kPlaylistNow - 4, {{media[6], 5}}},
      {"user_old", "Old road", kPlaylistNow - 9, {{media[7], 0}, {media[1], 1}, {media[3], 2}, {media[0], 3}}},
  };
  for (const Fixture& fixture : fixtures) {
    playlist(QString::fromLatin1(fixture.id), QString::fromLatin1(fixture.title));
    for (const auto& [mediaItemId, position] : fixture.entries) {
      rawEntry(QString::fromLatin1(fixture.id), mediaItemId, position);
    }
    // Set after the playlist was created, since the upsert stamps the clock's time. Using the
    // number of entries as the revision gives playlists of different sizes different revisions to
    // compare.
    exec(QStringLiteral("UPDATE user_playlists SET updated_at = ?1, revision = ?2 WHERE id = ?3"),
         sqlArgs(fixture.updatedAt, static_cast<qint64>(fixture.entries.size()), QString::fromLatin1(fixture.id)));
  }

  // Runs the same request through both statements and compares the full rows. The plain rows are
  // returned, so a walk keeps following the correct continuation point even when the paged
  // statement went wrong.
  auto expectSame = [this](int limit, std::optional<QString> playlistId, std::optional<QString> search,
                           std::optional<QDateTime> afterUpdatedAt, std::optional<QString> afterPlaylistId) {
    const auto plain = plainOverview(limit, playlistId, search, afterUpdatedAt, afterPlaylistId);
    EXPECT_EQ(summaryPage(limit, playlistId, search, afterUpdatedAt, afterPlaylistId), plain)
        << "limit " << limit << " playlist " << playlistId.value_or(QStringLiteral("-")).toStdString() << " search '"
        << search.value_or(QStringLiteral("-")).toStdString() << "' after "
        << afterPlaylistId.value_or(QStringLiteral("-")).toStdString();
    return plain;
  };

  // Every page of every walk, with and without a search, at several page sizes.
  const std::vector<std::optional<QString>> searches{std::nullopt, QStringLiteral("road"), QStringLiteral(" ROAD "),
                                                     QStringLiteral("%"), QStringLiteral("o_e"), QStringLiteral("  "),
                                                     QStringLiteral("nothing like it")};
  for (const std::optional<QString>& search : searches) {
    // Limit 1 puts a page boundary between every two playlists, ties included; 200 is the largest
    // allowed page and takes everything at once.
    for (int limit : {1, 2, 3, 200}) {
      std::optional<QDateTime> afterUpdatedAt;
      std::optional<QString> afterId;
      std::size_t walked = 0;
      // With limit 1 the eight playlists need nine pages, the last one empty, so twenty is enough
      // to finish and still bounds the loop.
      for (int pages = 0; pages < 20; ++pages) {
        const auto page = expectSame(limit, std::nullopt, search, afterUpdatedAt, afterId);
        walked += page.size();
        if (page.size() < static_cast<std::size_t>(limit)) break;
        afterUpdatedAt = page.back().updatedAt;
        afterId = page.back().playlistId;
      }
      // These searches leave nothing out, so the walk must meet each playlist. Equality between
      // the two statements wouldn't notice rows lost in the continuation rule they share.
      if (!search || search->trimmed().isEmpty() || *search == QStringLiteral("%")) {
        EXPECT_EQ(walked, fixtures.size()) << "limit " << limit;
      }
    }
  }

  // One playlist at a time, a missing one, and a continuation that starts between tied playlists.
  for (const Fixture& fixture : fixtures) {
    // Asking for one playlist by id must give the same sums as the plain grouping, including for
    // the empty one.
    const auto single = expectSame(1, QString::fromLatin1(fixture.id), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(single.size(), 1u) << fixture.id;
  }
  EXPECT_TRUE(expectSame(1, QStringLiteral("user_missing"), std::nullopt, std::nullopt, std::nullopt).empty());
  // Three playlists share the time +5: user_focus, user_mix and user_road. Continuing after
  // user_mix leaves user_road of these, followed by user_empty and user_library at +2, which fills
  // the page of three.
  EXPECT_EQ(expectSame(3, std::nullopt, std::nullopt, QDateTime::fromSecsSinceEpoch(kPlaylistNow + 5),
                       QStringLiteral("user_mix"))
                .size(),
            3u);

  // The fixture reaches the cases it is meant for.
  const auto all = summaryPage(200);
  const auto road = std::find_if(all.begin(), all.end(),
                                 [](const auto& row) { return row.playlistId == QStringLiteral("user_road"); });
  // Must hold before the iterator is dereferenced below.
  ASSERT_NE(road, all.end());
  // At position 0 the second and third downloads are tied and only the second has a thumbnail. The
  // next cover comes from position 3, where the first download precedes the fifth.
  EXPECT_EQ(road->primaryThumbnail, QStringLiteral("t2.jpg"));
  EXPECT_EQ(road->secondaryThumbnail, QStringLiteral("t1.jpg"));
  // The fifth download's asset is marked missing and the seventh has none, which makes two.
  EXPECT_EQ(road->unavailableCount, 2);
}

}  // namespace
}  // namespace app::database
