/*
 * Runs MediaQueries against the database that testing::QueryTest provides and checks how a
 * download row, its media item, asset, notes and tags stay in step. A test sets up its state with
 * raw SQL, calls one operation through awaitTask, which turns the coroutine into a Result, and
 * then reads the tables back. Writing around MediaQueries lets a test plant marker values, such as
 * a revision of 3, that must survive or disappear. Watch tests start the stream before the write
 * and pump until the expected value arrives. Refusals are told apart by state code or by SQLite
 * constraint code.
 */
#include "core/database/queries/media_queries.h"

#include "core/database/database_errors.h"
#include "core/database/queries/download_queries_test_support.h"

#include <gtest/gtest.h>

namespace app::database {
namespace {

using core::Result;
using testing::awaitTask;
using testing::failureOf;
using testing::stateCodeOf;

// Gives each test its own MediaQueries on the inherited db_, so the raw SQL helpers and the tested
// operations see the same data.
class MediaQueriesTest : public testing::QueryTest {
protected:
  // The base part runs first because the next lines dereference db_.
  void SetUp() override {
    QueryTest::SetUp();
    media_ = std::make_unique<MediaQueries>(*db_);
  }

  // A download with its media identity.
  qint64 downloadWithIdentity(const QString& status = QStringLiteral("completed")) {
    // The check below is an EXPECT because gtest's ASSERT macros return without a value and so
    // can't be used in a function that returns one. The id comes back even when materializing
    // failed, with the failure already recorded.
    const qint64 id = rawDownload(status);
    EXPECT_TRUE(awaitTask(media_->materializeMediaIdentity(id)).isSuccess());
    return id;
  }

  // A media item found on disk, without a download.
  void libraryItem(const QString& id) {
    // The media item goes in first, since the two rows after it refer to it by id.
    exec(QStringLiteral("INSERT INTO media_items (id) VALUES (?1)"), sqlArgs(id));
    exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename, size_bytes) "
                        "VALUES (?1, ?2, '/lib', 'old.mp4', 1)"),
         sqlArgs(QStringLiteral("asset_") + id, id));
    // Holds the same file as the asset, with path and filename joined to '/lib/old.mp4'. The
    // relink test expects this row to be gone afterwards.
    exec(QStringLiteral("INSERT INTO library_media_metadata (media_item_id, normalized_path, size_bytes, "
                        "modified_millis, media_type) VALUES (?1, '/lib/old.mp4', 1, 1, 'video')"),
         sqlArgs(id));
  }

  // Tests index the columns by number: 1 is path, 2 filename, 3 size, 4 availability. Adding a
  // column in the middle would shift those checks.
  QueryResult assetOf(const QString& mediaItemId) {
    return select(QStringLiteral("SELECT id, path, filename, size_bytes, availability, created_at, updated_at FROM "
                                 "physical_assets WHERE media_item_id = ?1"),
                  sqlArgs(mediaItemId));
  }

  // Reads through MediaQueries instead of raw SQL; the tests rely on the tags coming back sorted.
  QStringList downloadTags(qint64 id) { return awaitTask(media_->getTagsForDownload(id)).dataOrThrow(); }

  std::unique_ptr<MediaQueries> media_;
};

TEST_F(MediaQueriesTest, IdentityFollowsTheRowAndIsStableAcrossRuns) {
  // A queued row is used so that the asset starts as "pending" and can later be seen to change.
  const qint64 id = rawDownload(QStringLiteral("queued"));
  auto first = awaitTask(media_->materializeMediaIdentity(id));
  ASSERT_TRUE(first.isSuccess()) << failureOf(first);
  EXPECT_EQ(first.dataOrThrow(), QStringLiteral("media_download_%1").arg(id));
  // Both asset times equal the download row's 1'700'000'000, so they are taken from the row and
  // not from a clock.
  EXPECT_EQ(assetOf(first.dataOrThrow()).rows[0].values(),
            sqlArgs(QStringLiteral("asset_download_%1").arg(id), "/media/in", "clip.mp4", qint64{4096}, "pending",
                    qint64{1'700'000'000}, qint64{1'700'000'000}));
  EXPECT_EQ(select(QStringLiteral("SELECT created_at, updated_at FROM media_items")).rows[0].values(),
            sqlArgs(qint64{1'700'000'000}, qint64{1'700'000'000}));

  // Again after the row moved on: same ids, the asset takes the row's current values.
  exec(QStringLiteral("UPDATE downloads SET status = 'completed', save_path = '/media/out', total_bytes = 9, "
                      "updated_at = 1800000000 WHERE id = ?1"),
       sqlArgs(id));
  // With the status now completed, the asset goes from "pending" to "available". The size drops
  // from 4096 to 9 and updated_at follows the row to 1'800'000'000, while created_at keeps its
  // first value.
  auto second = awaitTask(media_->materializeMediaIdentity(id));
  EXPECT_EQ(second.dataOrThrow(), first.dataOrThrow());
  EXPECT_EQ(assetOf(first.dataOrThrow()).rows[0].values(),
            sqlArgs(QStringLiteral("asset_download_%1").arg(id), "/media/out", "clip.mp4", qint64{9}, "available",
                    qint64{1'700'000'000}, qint64{1'800'000'000}));
  // A second item here would mean that the repeated call inserted instead of reusing the first
  // identity.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 1);

  // A row that already names a media item keeps that name.
  const qint64 named = rawDownload(QStringLiteral("queued"));
  // Only the download row gets this name. The call must return it rather than derive
  // media_download_<id>.
  exec(QStringLiteral("UPDATE downloads SET media_item_id = 'media_custom' WHERE id = ?1"), sqlArgs(named));
  EXPECT_EQ(awaitTask(media_->materializeMediaIdentity(named)).dataOrThrow(), QStringLiteral("media_custom"));

  auto missing = awaitTask(media_->materializeMediaIdentity(777));
  EXPECT_TRUE(missing.isFailure());
}

TEST_F(MediaQueriesTest, LookupCreatesOnlyWhatIsMissing) {
  const qint64 id = downloadWithIdentity(QStringLiteral("queued"));
  const QString item = MediaQueries::mediaItemIdOfDownload(id);
  // 'missing' is a marker: materializing again would reset it to 'pending' for this queued row.
  // Still finding it after the lookup shows that an existing identity is returned without
  // refreshing the asset.
  exec(QStringLiteral("UPDATE physical_assets SET availability = 'missing' WHERE media_item_id = ?1"), sqlArgs(item));
  EXPECT_EQ(awaitTask(media_->mediaItemIdForDownload(id)).dataOrThrow(), item);
  EXPECT_EQ(assetOf(item).rows[0].at(4), SqlValue("missing"));

  const qint64 bare = rawDownload(QStringLiteral("queued"));
  // The read-only lookup must be checked before mediaItemIdForDownload, which gives the same row
  // an identity a few lines further down. It answers nullopt both for a row without identity and
  // for an id without row.
  EXPECT_EQ(awaitTask(media_->existingMediaItemIdForDownload(bare)).dataOrThrow(), std::nullopt);
  EXPECT_EQ(awaitTask(media_->existingMediaItemIdForDownload(999)).dataOrThrow(), std::nullopt);
  EXPECT_EQ(awaitTask(media_->existingMediaItemIdForDownload(id)).dataOrThrow(), item);
  EXPECT_EQ(awaitTask(media_->mediaItemIdForDownload(bare)).dataOrThrow(), MediaQueries::mediaItemIdOfDownload(bare));
  // Unlike the read-only lookup, the creating one fails when there is no row to build an identity
  // from.
  EXPECT_EQ(stateCodeOf(awaitTask(media_->mediaItemIdForDownload(999))), QStringLiteral("download_media_identity_missing"));
}

TEST_F(MediaQueriesTest, AVaultedRowGetsNoNewIdentity) {
  const qint64 id = rawDownload(QStringLiteral("completed"));
  exec(QStringLiteral("UPDATE downloads SET is_vaulted = 1, filename = 'vaulted', save_path = '' WHERE id = ?1"),
       sqlArgs(id));
  // Three operations that would otherwise create an identity are tried in turn, and the final
  // count shows that none of them left a media item behind.
  EXPECT_EQ(stateCodeOf(awaitTask(media_->mediaItemIdForDownload(id))), QStringLiteral("download_media_identity_missing"));
  EXPECT_EQ(stateCodeOf(awaitTask(media_->materializeMediaIdentity(id))), QStringLiteral("download_media_identity_missing"));
  EXPECT_EQ(stateCodeOf(awaitTask(media_->updateMediaAssetLocation(id, QStringLiteral("f"), QStringLiteral("/d")))),
            QStringLiteral("download_media_identity_missing"));
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
}

TEST_F(MediaQueriesTest, DeletingAnIdentityTakesEverythingHangingOffIt) {
  const qint64 id = downloadWithIdentity();
  const QString item = MediaQueries::mediaItemIdOfDownload(id);
  // Revision 3 is a marker, so that a change of the playlist during the deletion would show.
  exec(QStringLiteral("INSERT INTO user_playlists (id, title, revision) VALUES ('user_1', 'P', 3)"));
  exec(QStringLiteral("INSERT INTO media_items (id) VALUES ('other')"));
  // The deleted item sits at position 0 and 'other' at 1, so closing the gap would move 'other' to
  // 0.
  exec(QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, download_id, position) VALUES "
                      "('user_1', ?1, ?2, 0), ('user_1', 'other', NULL, 1)"),
       sqlArgs(item, id));
  ASSERT_TRUE(awaitTask(media_->saveMediaNote(item, QStringLiteral("n"))).isSuccess());
  ASSERT_TRUE(awaitTask(media_->insertMediaTag(item, QStringLiteral("t"))).isSuccess());

  ASSERT_TRUE(awaitTask(media_->deleteMediaIdentity(item)).isSuccess());
  // The table name is put into the text through %1 because SQL can't bind identifiers; arg()
  // leaves ?1 alone for the bound item id.
  for (const char* table : {"physical_assets", "media_annotations", "media_tags"}) {
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM %1 WHERE media_item_id = ?1").arg(QLatin1String(table)),
                    sqlArgs(item)),
              0)
        << table;
  }
  // The other entry keeps its position, the playlist its revision; the download row is the caller's.
  EXPECT_EQ(select(QStringLiteral("SELECT media_item_id, position FROM user_playlist_items")).rows[0].values(),
            sqlArgs("other", qint64{1}));
  // Removing a playlist entry by this route doesn't count as an edit of the playlist.
  EXPECT_EQ(single(QStringLiteral("SELECT revision FROM user_playlists")), SqlValue(qint64{3}));
  // The row still names the deleted item, and its mirrored tag remains too. Whoever calls
  // deleteMediaIdentity has to deal with both.
  EXPECT_EQ(single(QStringLiteral("SELECT media_item_id FROM downloads WHERE id = ?1"), sqlArgs(id)), SqlValue(item));
  EXPECT_EQ(downloadTags(id), QStringList{QStringLiteral("t")});
}

TEST_F(MediaQueriesTest, DeletingADownloadWithItsMedia) {
  const qint64 withIdentity = downloadWithIdentity();
  ASSERT_TRUE(awaitTask(media_->insertMediaTag(MediaQueries::mediaItemIdOfDownload(withIdentity), QStringLiteral("x")))
                  .isSuccess());
  const qint64 bare = rawDownload(QStringLiteral("completed"));
  // Two kinds of execution hold the same download: the 'item' one is to vanish with it, the
  // 'group' one is to stay.
  execution(QStringLiteral("single"), QStringLiteral("item"), {withIdentity});
  execution(QStringLiteral("group"), QStringLiteral("group"), {withIdentity, bare});

  ASSERT_TRUE(awaitTask(media_->deleteDurableMediaAndDownload(withIdentity, true)).isSuccess());
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_items")), 0);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM download_tags")), 0);
  // group_concat yields exactly "group" only when a single session is left, so this checks both
  // the removal and the survivor.
  EXPECT_EQ(single(QStringLiteral("SELECT group_concat(id) FROM playlist_execution_sessions")), SqlValue("group"));
  // The group keeps its entry for the deleted download, with download_id set to NULL.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM playlist_execution_items WHERE execution_id = 'group' AND "
                                 "download_id IS NULL")),
            1);

  ASSERT_TRUE(awaitTask(media_->deleteDurableMediaAndDownload(bare, false)).isSuccess());
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM downloads")), 0);
  // The second deletion empties the other group entry as well, which raises the count from 1 to 2.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM playlist_execution_items WHERE download_id IS NULL")), 2);
  // Deleting a download that doesn't exist counts as success.
  EXPECT_TRUE(awaitTask(media_->deleteDurableMediaAndDownload(12345, true)).isSuccess());
}

TEST_F(MediaQueriesTest, ItemProjectedExecutionsAreFoundInRunsOf400) {
  // An empty list succeeds without running a SELECT.
  EXPECT_TRUE(awaitTask(media_->deleteItemProjectedExecutionsForDownloadIds({})).isSuccess());
  EXPECT_TRUE(counter_->selects.isEmpty());

  const qint64 a = rawDownload(QStringLiteral("completed"));
  const qint64 b = rawDownload(QStringLiteral("completed"));
  execution(QStringLiteral("single-a"), QStringLiteral("item"), {a});
  execution(QStringLiteral("single-b"), QStringLiteral("item"), {b});
  execution(QStringLiteral("group"), QStringLiteral("group"), {a});
  // Cleared so that the count below covers only the call under test.
  counter_->selects.clear();

  // 401 distinct ids (a repeated) in two runs: 400 and 1.
  std::vector<qint64> ids{a, a};
  // The loop adds 399 ids, 1000 to 1398, which have no download. With a twice and b at the end
  // that makes 402 entries, 401 of them distinct.
  for (qint64 i = 1000; i < 1399; ++i) ids.push_back(i);
  // Being last, b falls into the second run, so the removal of 'single-b' proves that the second
  // run is carried out too.
  ids.push_back(b);
  ASSERT_TRUE(awaitTask(media_->deleteItemProjectedExecutionsForDownloadIds(ids)).isSuccess());
  EXPECT_EQ(counter_->countContaining(QStringLiteral("INNER JOIN playlist_execution_sessions")), 2);
  EXPECT_EQ(single(QStringLiteral("SELECT group_concat(id) FROM playlist_execution_sessions")), SqlValue("group"));
  // Only the entry of the group execution is left; those of both item executions went with their
  // sessions.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM playlist_execution_items")), 1);
}

TEST_F(MediaQueriesTest, MovingADownloadMovesItsAssetOrNothing) {
  const qint64 id = downloadWithIdentity();
  const QString item = MediaQueries::mediaItemIdOfDownload(id);
  ASSERT_TRUE(awaitTask(media_->updateDownloadAndMediaAssetLocation(id, QStringLiteral("new.mp4"), QStringLiteral("/new")))
                  .isSuccess());
  EXPECT_EQ(select(QStringLiteral("SELECT filename, save_path FROM downloads WHERE id = ?1"), sqlArgs(id)).rows[0].values(),
            sqlArgs("new.mp4", "/new"));
  EXPECT_EQ(assetOf(item).rows[0].at(1), SqlValue("/new"));
  EXPECT_EQ(assetOf(item).rows[0].at(2), SqlValue("new.mp4"));

  // No identity: the row moves alone.
  const qint64 bare = rawDownload(QStringLiteral("completed"));
  ASSERT_TRUE(
      awaitTask(media_->updateDownloadAndMediaAssetLocation(bare, QStringLiteral("b.mp4"), QStringLiteral("/b"))).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT save_path FROM downloads WHERE id = ?1"), sqlArgs(bare)), SqlValue("/b"));
  // The one asset belongs to the first download, so moving the bare row created none.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM physical_assets")), 1);

  // The identity names an item whose asset is gone: nothing moves.
  exec(QStringLiteral("DELETE FROM physical_assets"));
  // The download row still names its item, so the missing asset is treated as an error and not as
  // a row without identity.
  auto failed =
      awaitTask(media_->updateDownloadAndMediaAssetLocation(id, QStringLiteral("x.mp4"), QStringLiteral("/x")));
  EXPECT_EQ(stateCodeOf(failed), QStringLiteral("physical_asset_location_update_failed"));
  // The path is still the one from the earlier move, so the row isn't changed when the asset can't
  // be.
  EXPECT_EQ(single(QStringLiteral("SELECT save_path FROM downloads WHERE id = ?1"), sqlArgs(id)), SqlValue("/new"));

  EXPECT_EQ(stateCodeOf(awaitTask(media_->updateDownloadAndMediaAssetLocation(999, QStringLiteral("x"), QStringLiteral("/x")))),
            QStringLiteral("download_not_found"));
}

TEST_F(MediaQueriesTest, MovingOnlyTheAssetCreatesAMissingIdentity) {
  const qint64 bare = rawDownload(QStringLiteral("queued"));
  // In contrast to updateDownloadAndMediaAssetLocation, this call creates a missing identity and
  // leaves the download row where it was.
  ASSERT_TRUE(awaitTask(media_->updateMediaAssetLocation(bare, QStringLiteral("m.mp4"), QStringLiteral("/m"))).isSuccess());
  const QueryResult asset = assetOf(MediaQueries::mediaItemIdOfDownload(bare));
  // Guards the access to rows[0] below, which would be out of range without an asset.
  ASSERT_EQ(asset.rows.size(), 1u);
  EXPECT_EQ(asset.rows[0].at(1), SqlValue("/m"));
  EXPECT_EQ(asset.rows[0].at(2), SqlValue("m.mp4"));
  EXPECT_EQ(single(QStringLiteral("SELECT save_path FROM downloads WHERE id = ?1"), sqlArgs(bare)), SqlValue("/media/in"));
}

TEST_F(MediaQueriesTest, RelinkPointsTheItemAtAnotherFile) {
  libraryItem(QStringLiteral("media_lib"));
  // No WHERE is needed, as the library item's asset is the only one so far. Relinking has to turn
  // 'missing' back into 'available'.
  exec(QStringLiteral("UPDATE physical_assets SET availability = 'missing'"));
  // An old value of 5 makes the touch visible. The new time isn't set by the test, so the check
  // below only asks for a difference.
  exec(QStringLiteral("UPDATE media_items SET updated_at = 5"));
  ASSERT_TRUE(awaitTask(media_->relinkMediaAsset(QStringLiteral("found.mp4"), QStringLiteral("media_lib"),
                                                 QStringLiteral("/found"), 321))
                  .isSuccess());
  const QueryResult asset = assetOf(QStringLiteral("media_lib"));
  EXPECT_EQ(asset.rows[0].at(1), SqlValue("/found"));
  EXPECT_EQ(asset.rows[0].at(2), SqlValue("found.mp4"));
  EXPECT_EQ(asset.rows[0].at(3), SqlValue(qint64{321}));
  EXPECT_EQ(asset.rows[0].at(4), SqlValue("available"));
  EXPECT_NE(single(QStringLiteral("SELECT updated_at FROM media_items")), SqlValue(qint64{5}));
  // The metadata described the old file, so relinking drops it.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM library_media_metadata")), 0);

  // A download's item moves the download row along.
  const qint64 id = downloadWithIdentity();
  ASSERT_TRUE(awaitTask(media_->relinkMediaAsset(QStringLiteral("r.mp4"), MediaQueries::mediaItemIdOfDownload(id),
                                                 QStringLiteral("/r"), 1))
                  .isSuccess());
  EXPECT_EQ(select(QStringLiteral("SELECT filename, save_path FROM downloads WHERE id = ?1"), sqlArgs(id)).rows[0].values(),
            sqlArgs("r.mp4", "/r"));

  // An item without asset row has nothing to relink and gets a state error instead of a new asset.
  exec(QStringLiteral("INSERT INTO media_items (id) VALUES ('no_asset')"));
  EXPECT_EQ(stateCodeOf(awaitTask(media_->relinkMediaAsset(QStringLiteral("f"), QStringLiteral("no_asset"),
                                                           QStringLiteral("/f"), 1))),
            QStringLiteral("library_media_asset_not_found"));
}

TEST_F(MediaQueriesTest, NotesAreMirroredBetweenDownloadAndMedia) {
  // No row: nothing happens, and that is no failure.
  EXPECT_TRUE(awaitTask(media_->saveUserNote(999, QStringLiteral("n"))).isSuccess());

  const qint64 bare = rawDownload(QStringLiteral("queued"));
  // The blanks around the text must survive: notes are stored untrimmed, unlike tags.
  ASSERT_TRUE(awaitTask(media_->saveUserNote(bare, QStringLiteral(" kept as typed "))).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT user_note FROM downloads WHERE id = ?1"), sqlArgs(bare)),
            SqlValue(" kept as typed "));
  // Without a media identity the note stays on the download row and no annotation is written.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_annotations")), 0);

  const qint64 id = downloadWithIdentity();
  const QString item = MediaQueries::mediaItemIdOfDownload(id);
  auto note = startWatch(media_->watchMediaNote(item));
  // An item without annotation reads as an empty note, not as a failure.
  EXPECT_EQ(MediaQueries::mediaNoteOf(note.last()).dataOrThrow(), QString());

  ASSERT_TRUE(awaitTask(media_->saveUserNote(id, QStringLiteral("from list"))).isSuccess());
  // The watch delivers its update after the write has returned, so the test pumps until the text
  // arrives instead of checking once.
  EXPECT_TRUE(pumpUntilTrue([&] { return MediaQueries::mediaNoteOf(note.last()).dataOrThrow() == QStringLiteral("from list"); }));

  // The same pair is now written from the media side and must reach the download row.
  ASSERT_TRUE(awaitTask(media_->saveMediaNote(item, QStringLiteral("from library"))).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT user_note FROM downloads WHERE id = ?1"), sqlArgs(id)), SqlValue("from library"));
  EXPECT_TRUE(
      pumpUntilTrue([&] { return MediaQueries::mediaNoteOf(note.last()).dataOrThrow() == QStringLiteral("from library"); }));

  // A library item has no download: only the annotation is written. An unknown item is refused.
  libraryItem(QStringLiteral("media_lib"));
  ASSERT_TRUE(awaitTask(media_->saveMediaNote(QStringLiteral("media_lib"), QStringLiteral("lib"))).isSuccess());
  auto unknown = awaitTask(media_->saveMediaNote(QStringLiteral("nope"), QStringLiteral("x")));
  EXPECT_TRUE(hasSqliteCode(unknown.exceptionOrNull(), sqlite_code::constraint)) << failureOf(unknown);
  // One annotation belongs to the download's item and one to media_lib; the bare row, the unknown
  // download and the refused item added none.
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM media_annotations")), 2);
}

TEST_F(MediaQueriesTest, TagsAreNormalisedAndMirroredOnce) {
  const qint64 id = downloadWithIdentity();
  const QString item = MediaQueries::mediaItemIdOfDownload(id);
  auto all = startWatch(media_->watchAllTagsMap());
  EXPECT_TRUE(MediaQueries::tagsMapOf(all.last()).dataOrThrow().empty());
  auto mediaTags = startWatch(media_->watchMediaTags(item));

  // The first two spellings both become "travel", the blank ones succeed without writing, and
  // "alpha" is new, so five calls leave two rows.
  for (const char* tag : {"  Travel ", "travel", "   ", "", "alpha"}) {
    ASSERT_TRUE(awaitTask(media_->insertMediaTag(item, QString::fromUtf8(tag))).isSuccess()) << tag;
  }
  EXPECT_EQ(select(QStringLiteral("SELECT tag FROM media_tags ORDER BY tag")).rows.size(), 2u);
  EXPECT_EQ(downloadTags(id), (QStringList{QStringLiteral("alpha"), QStringLiteral("travel")}));
  EXPECT_TRUE(pumpUntilTrue([&] {
    return MediaQueries::tagsOf(mediaTags.last()).dataOrThrow() == QStringList{QStringLiteral("alpha"), QStringLiteral("travel")};
  }));
  EXPECT_TRUE(pumpUntilTrue([&] {
    auto map = MediaQueries::tagsMapOf(all.last()).dataOrThrow();
    // The size is tested first, since map[id] would insert an empty entry for an absent id.
    return map.size() == 1 && map[id].size() == 2;
  }));

  // A download tag written with other case or blanks is not the normalised tag and stays.
  exec(QStringLiteral("INSERT INTO download_tags (download_id, tag) VALUES (?1, ' Travel')"), sqlArgs(id));
  // The argument is normalised like a stored tag, so "TRAVEL" removes "travel" from the media item
  // and from the download.
  ASSERT_TRUE(awaitTask(media_->deleteMediaTag(item, QStringLiteral("TRAVEL"))).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT group_concat(tag) FROM media_tags")), SqlValue("alpha"));
  // " Travel" comes first because a blank sorts before letters.
  EXPECT_EQ(downloadTags(id), (QStringList{QStringLiteral(" Travel"), QStringLiteral("alpha")}));
  EXPECT_TRUE(pumpUntilTrue(
      [&] { return MediaQueries::tagsOf(mediaTags.last()).dataOrThrow() == QStringList{QStringLiteral("alpha")}; }));

  // A tag for an unknown item is refused and leaves nothing.
  auto unknown = awaitTask(media_->insertMediaTag(QStringLiteral("nope"), QStringLiteral("x")));
  EXPECT_TRUE(hasSqliteCode(unknown.exceptionOrNull(), sqlite_code::constraint)) << failureOf(unknown);
}

}  // namespace
}  // namespace app::database
