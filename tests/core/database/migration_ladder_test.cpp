// Files left by older versions, upgraded to the current schema when they open: the schema ends up
// as a new file's, and the data steps rewrite the rows as they should.

#include "core/database/app_database.h"

#include "core/database/migrations/migration_fixtures.h"
#include "support/temp_dir.h"

#include <QtCore/QDateTime>

#include <functional>

namespace app::database {
namespace {

using testing::await;
using testing::failureText;
using testing::rowsOf;
using testing::valueOf;
using Rows = std::vector<QStringList>;

// Builds one expected result row. The results are compared as text, so numbers are written as
// strings and an SQL NULL as the word null. An integer 5 and a text '5' therefore look alike here,
// which is why some queries below also select typeof().
QStringList row(std::initializer_list<const char*> values) {
  QStringList list;
  for (const char* value : values) list << QString::fromUtf8(value);
  return list;
}

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// One rung of the ladder: a file written at an old version with a few rows, and the function that
// judges those rows after the upgrade. The test body does the rest in the same way for each rung,
// so a new rung needs an entry in kLadder and a check function.
struct LadderCase {
  // Becomes the last part of the test's name, so it must be unique and hold nothing but letters,
  // digits and underscores, as GoogleTest asks.
  const char* name;
  int version;
  // SQL run against the old version's tables, so it may use just the columns which that version
  // had.
  const char* rows;
  // Gets the path and not a database object, because it runs after the upgraded database was
  // closed.
  std::function<void(const QString& path)> check;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of LadderCase.
// Without it a failing test would print the struct as raw bytes.
void PrintTo(const LadderCase& ladder, std::ostream* out) { *out << ladder.name; }

void checkV1(const QString& path) {
  // v4 marks older downloads as made through the api; the pre-step gave every download a media
  // item, and the completed one an asset of its known size.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, download_method, media_item_id, history_visible, platform, user_note "
                                        "FROM downloads ORDER BY id")),
            (Rows{row({"1", "api", "media_download_1", "1", "unknown", ""}),
                  row({"2", "api", "media_download_2", "1", "unknown", ""})}));
  // Download 1 is completed with 3000 bytes and gets an asset; download 2 is still downloading
  // with 0 bytes and gets none, so one row is the whole table.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, media_item_id, path, filename, size_bytes, availability FROM "
                                        "physical_assets")),
            (Rows{row({"asset_download_1", "media_download_1", "/music", "one.mp3", "3000", "available"})}));
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT key, value FROM app_settings")), (Rows{row({"theme", "dark"})}));
}

// Starts at v4, so the method written by the fixture has to survive: 'ytdlp' stays 'ytdlp', where
// the v1 rows end up as 'api'.
void checkV4(const QString& path) {
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, title, download_method FROM downloads")),
            (Rows{row({"1", "Song", "ytdlp"})}));
  // The fixture adds no channels, so no rows come back. The query is still useful, as SQLite can't
  // prepare it unless each named column exists after the upgrade.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT channel_id, is_paused, watch_mode, auto_download_lookback_hours FROM "
                                        "subscribed_channels")),
            (Rows{}));
}

// Traces how playlist_id is split. 'yt_PL1__sel_' plus 16 hex digits gives source yt_PL1 and keeps
// the whole text as the selection. Row 2 has 15 digits, row 3 ends in g, and row 4 starts with a
// capital YT, so they get no source. 'batch_42' is a batch with a selection but no source id,
// while 'Batch_1' fails on its capital.
void checkV26(const QString& path) {
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, source_kind, source_id, source_selection_id, media_item_id FROM "
                                        "downloads ORDER BY id")),
            (Rows{row({"1", "youtube_playlist", "yt_PL1", "yt_PL1__sel_0123456789ABCDEF", "media_download_1"}),
                  row({"2", "null", "null", "null", "media_download_2"}),
                  row({"3", "null", "null", "null", "media_download_3"}),
                  row({"4", "null", "null", "null", "media_download_4"}),
                  row({"5", "batch", "null", "batch_42", "media_download_5"}),
                  row({"6", "null", "null", "null", "media_download_6"}),
                  // vaulted: no media identity, no source identity
                  row({"7", "null", "null", "null", "null"}),
                  row({"8", "null", "null", "null", "media_download_8"}),
                  row({"9", "null", "null", "null", "media_download_9"})}));
  // The null media_item_id of download 7 would not show an item that was created and left
  // unlinked, so the item table is checked as well.
  EXPECT_EQ(valueOf(path, QStringLiteral("SELECT count(*) FROM media_items WHERE id = 'media_download_7'")),
            QStringLiteral("0"));
  // Completed, not vaulted: assets. Pending 8 has none.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, size_bytes, availability FROM physical_assets ORDER BY id")),
            (Rows{row({"asset_download_1", "10", "available"}), row({"asset_download_9", "90", "available"})}));
  // Notes of blanks only are not copied; tags trimmed and lower-cased once.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT media_item_id, note FROM media_annotations")),
            (Rows{row({"media_download_9", "hello"})}));
  // Download 9 had ' Music ', 'music', 'MUSIC ' and a blank tag: three become one 'music' and the
  // blank one vanishes. The tag 'private' of the vaulted download 7 must not appear.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT media_item_id, tag FROM media_tags ORDER BY tag")),
            (Rows{row({"media_download_9", "music"})}));
  // Items re-keyed by media item; the vaulted and the missing download's items are gone.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT playlist_id, media_item_id, download_id, position FROM "
                                        "user_playlist_items")),
            (Rows{row({"p1", "media_download_9", "9", "0"})}));
  // The playlist lost two of its three items in the upgrade, yet its revision still reads 0.
  EXPECT_EQ(valueOf(path, QStringLiteral("SELECT revision FROM user_playlists")), QStringLiteral("0"));
  // No object whose name ends in _v27 may remain in the schema after the tables were rebuilt.
  EXPECT_EQ(valueOf(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE '%_v27'")),
            QStringLiteral("0"));
}

// Text times become whole seconds in UTC: '2024-01-02 03:04:05' gives 1704164645, and the digits
// '1700000000' are taken as seconds already. The second assignment belongs to a vaulted download
// and is dropped.
void checkV27(const QString& path) {
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT media_item_id, download_id, collection_id, assigned_at, updated_at "
                                        "FROM library_collection_assignments")),
            (Rows{row({"media_download_1", "1", "c1", "1704164645", "1700000000"})}));
  // The value alone would read the same as text or as a number, so typeof() proves that the column
  // now holds an integer.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, created_at, typeof(updated_at) FROM library_collections")),
            (Rows{row({"c1", "1704164645", "integer"})}));
}

void checkV33(const QString& path) {
  const auto times = rowsOf(path, QStringLiteral("SELECT id, created_at, typeof(created_at) FROM media_items ORDER BY id"));
  // Must be fatal: the lines below index up to times[4], which would read past the end of a
  // shorter result.
  ASSERT_EQ(times.size(), 5u);
  EXPECT_EQ(times[0], row({"m1", "1700000000", "integer"}));
  // The form with a T between date and time gives the same second as the form with a space in the
  // v27 rows.
  EXPECT_EQ(times[1], row({"m2", "1704164645", "integer"}));
  for (int i : {2, 3}) {
    // Not a date, or blank: the current time, never 1970.
    SCOPED_TRACE(times[i].front().toStdString());
    EXPECT_EQ(times[i][2], QStringLiteral("integer"));
    // The upgrade took its time a little before this line runs, so up to 120 seconds of difference
    // are allowed. A fallback to 0 would miss by far more.
    EXPECT_NEAR(times[i][1].toLongLong(), now(), 120);
  }
  // A value that is an integer already is kept, however small: 5 is not mistaken for a missing
  // time.
  EXPECT_EQ(times[4], row({"m5", "5", "integer"}));

  // The accepted count has several sources. s1 counts its three selected ids; s2 has limit 10
  // below a resolved total of 25, so 10; s3 has just the limit, 10; s4 falls back to the reported
  // total, 7; s5 has nothing, so 0. The failed and completed sessions get the delivered baseline,
  // while running and paused ones keep NULL, shown as '-'.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, accepted_item_count, canonical_source_id, canonical_source_url, "
                                        "COALESCE(notification_state_json, '-') FROM playlist_execution_sessions ORDER "
                                        "BY id")),
            (Rows{row({"s1", "3", "PL1", "https://s/1", R"({"legacyBaseline":true,"delivery":"delivered"})"}),
                  row({"s2", "10", "null", "https://s/2", "-"}),
                  row({"s3", "10", "null", "https://s/3", "-"}),
                  row({"s4", "7", "null", "https://s/4", "-"}),
                  row({"s5", "0", "null", "https://s/5", R"({"legacyBaseline":true,"delivery":"delivered"})"})}));
  // The fixture gives the item a video id and a canonical URL; the upgrade fills the media id and
  // raw URL from them and the platform as youtube.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT video_id, canonical_media_id, raw_url, source_platform FROM "
                                        "playlist_execution_items")),
            (Rows{row({"v1", "v1", "https://v/1", "youtube"})}));
}

// Declared ahead because checkV42 calls it before its definition.
void checkGroupNames(const QString& path);

void checkV42(const QString& path) {
  // Counters are kept; the old-shaped history index is replaced.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT membership, lifecycle, metadata FROM download_history_revisions")),
            (Rows{row({"3", "2", "1"})}));
  // The index has the same name in both shapes, so its stored SQL is what tells them apart.
  EXPECT_TRUE(valueOf(path, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = "
                                           "'idx_downloads_history_ordinary_created'"))
                  .contains(QLatin1String("history_visible = 1")));
  checkGroupNames(path);
}

// For yt_PL1 the larger of 'Zed list' and 'Alpha list' wins. batch_1 has no playlist title and
// takes 'Beta' over 'Gamma'; the vaulted 'AAA' would sort first but doesn't count. batch_3 has no
// titles at all and falls back to 'F.mp4'. batch_2 has no visible member and so no row.
void checkGroupNames(const QString& path) {
  // Each grouped entry with a visible member is named as the name order names it: the largest
  // playlist title, else the smallest title, else the smallest file name, lower-cased.
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT entry_key, sort_name FROM download_history_group_names ORDER BY 1")),
            (Rows{row({"source:batch_1", "beta"}), row({"source:batch_3", "f.mp4"}), row({"source:yt_PL1", "zed list"})}));
}

// The downloads that the checks look up have fixed ids, since expected keys such as
// media_download_9 are built from them. In the v42 script the counters are set last, after the
// inserts, so that 3, 2 and 1 are what the upgrade finds.
const LadderCase kLadder[] = {
    {"v1", 1,
     "INSERT INTO downloads (id, url, filename, save_path, status, total_bytes, created_at, updated_at) VALUES "
     "(1, 'https://a/1', 'one.mp3', '/music', 'completed', 3000, 1600000000, 1600000000), "
     "(2, 'https://a/2', 'two.mp3', '/music', 'downloading', 0, 1600000001, 1600000001);"
     "INSERT INTO app_settings (key, value) VALUES ('theme', 'dark');",
     checkV1},
    {"v4", 4,
     "INSERT INTO downloads (id, url, filename, save_path, status, title, download_method) VALUES "
     "(1, 'https://a/1', 'one.mp3', '/music', 'completed', 'Song', 'ytdlp');",
     checkV4},
    {"v26", 26,
     "INSERT INTO downloads (id, url, filename, save_path, status, total_bytes, playlist_id, is_vaulted, user_note) VALUES "
     "(1, 'u1', 'f1', '/d', 'completed', 10, 'yt_PL1__sel_0123456789ABCDEF', 0, ''), "
     "(2, 'u2', 'f2', '/d', 'failed', 20, 'yt_PL1__sel_0123456789abcde', 0, ''), "
     "(3, 'u3', 'f3', '/d', 'failed', 30, 'yt_PL1__sel_0123456789abcdeg', 0, ''), "
     "(4, 'u4', 'f4', '/d', 'failed', 40, 'YT_PL__sel_0123456789abcdef', 0, ''), "
     "(5, 'u5', 'f5', '/d', 'failed', 50, 'batch_42', 0, ''), "
     "(6, 'u6', 'f6', '/d', 'failed', 60, 'Batch_1', 0, ''), "
     "(7, 'vault://x', 'vaulted', '', 'completed', 70, 'batch_7', 1, 'secret'), "
     "(8, 'u8', 'f8', '/d', 'pending', 80, NULL, 0, '   '), "
     "(9, 'u9', 'f9', '/d', 'completed', 90, NULL, 0, 'hello');"
     "INSERT INTO download_tags (download_id, tag) VALUES (9, ' Music '), (9, 'music'), (9, 'MUSIC '), (9, '  '), "
     "(7, 'private');"
     "INSERT INTO user_playlists (id, title) VALUES ('p1', 'Mine');"
     "INSERT INTO user_playlist_items (playlist_id, download_id, position) VALUES ('p1', 9, 0), ('p1', 7, 1), "
     "('p1', 99, 2);",
     checkV26},
    {"v27", 27,
     "INSERT INTO downloads (id, url, filename, save_path, status, is_vaulted) VALUES "
     "(1, 'u1', 'f1', '/d', 'completed', 0), (2, 'vault://y', 'vaulted', '', 'completed', 1);"
     "INSERT INTO library_collections (id, parent_id, name, name_key, created_at, updated_at) VALUES "
     "('c1', NULL, 'Films', 'films', '2024-01-02 03:04:05', '1700000000');"
     "INSERT INTO library_collection_assignments (download_id, collection_id, assigned_at, updated_at) VALUES "
     "(1, 'c1', '2024-01-02 03:04:05', '1700000000'), (2, 'c1', 1, 1);",
     checkV27},
    {"v33", 33,
     "INSERT INTO media_items (id, created_at, updated_at) VALUES ('m1', '1700000000', 1), "
     "('m2', '2024-01-02T03:04:05', 1), ('m3', 'not a date', 1), ('m4', '   ', 1), ('m5', 5, 1);"
     "INSERT INTO playlist_execution_sessions (id, source_playlist_id, source_url, title, state, selection_mode, "
     "selected_video_ids_json, default_preset_json, accepted_item_limit, resolved_total, reported_total) VALUES "
     "('s1', 'PL1', 'https://s/1', 't', 'failed', 'explicit', '[\"a\",\"b\",\"c\"]', '{}', NULL, NULL, NULL), "
     "('s2', NULL, 'https://s/2', 't', 'running', 'all', NULL, '{}', 10, 25, NULL), "
     "('s3', NULL, 'https://s/3', 't', 'running', 'all', NULL, '{}', 10, NULL, NULL), "
     "('s4', NULL, 'https://s/4', 't', 'paused', 'all', NULL, '{}', NULL, NULL, 7), "
     "('s5', NULL, 'https://s/5', 't', 'completed', 'all', NULL, '{}', NULL, NULL, NULL);"
     "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state) VALUES "
     "('s1', 'v1', 'https://v/1', 0, 'done');",
     checkV33},
    {"v42", 42,
     "INSERT INTO downloads (url, filename, save_path, status) VALUES ('u', 'f', '/d', 'completed');"
     "INSERT INTO downloads (id, url, filename, save_path, status, playlist_id, playlist_title, title, is_vaulted, "
     "history_visible) VALUES "
     "(11, 'u1', 'a.mp4', '/d', 'completed', 'yt_PL1', 'Zed list', 'one', 0, 1), "
     "(12, 'u2', 'b.mp4', '/d', 'completed', 'yt_PL1', 'Alpha list', 'two', 0, 1), "
     "(3, 'u3', 'c.mp4', '/d', 'completed', 'batch_1', NULL, 'Beta', 0, 1), "
     "(4, 'u4', 'd.mp4', '/d', 'failed', 'batch_1', NULL, 'Gamma', 0, 1), "
     "(5, 'u5', 'e.mp4', '/d', 'completed', 'batch_2', NULL, 'Hidden', 0, 0), "
     "(6, 'u6', 'F.mp4', '/d', 'completed', 'batch_3', NULL, NULL, 0, 1), "
     "(7, 'vault://z', 'g.mp4', '', 'completed', 'batch_1', NULL, 'AAA', 1, 1), "
     "(8, 'u8', 'h.mp4', '/d', 'completed', NULL, NULL, 'Ordinary', 0, 1);"
     "UPDATE download_history_revisions SET membership = 3, lifecycle = 2, metadata = 1;",
     checkV42},
};

class MigrationLadderTest : public app::testing::TempDirTest, public ::testing::WithParamInterface<LadderCase> {};

// Creates a new file for reference, writes the old file, opens it once to upgrade it, closes it,
// and then compares schema and rows from the outside. The checks common to all versions come first
// and the rung's own check last.
TEST_P(MigrationLadderTest, UpgradesToTheCurrentSchemaAndRewritesTheRows) {
  const LadderCase& ladder = GetParam();
  // The expected schema comes from a database that the same code creates, so it follows the
  // current schema without a list kept here.
  const QString fresh = tempDir().filePath(QStringLiteral("fresh.db"));
  {
    auto db = testing::openAppDatabase(fresh);
    ASSERT_TRUE(await(db->ensureOpen()).isSuccess());
    ASSERT_TRUE(await(db->close()).isSuccess());
  }
  const QString path = tempDir().filePath(QStringLiteral("old.db"));
  testing::writeFixture(path, ladder.version, QString::fromUtf8(ladder.rows));
  // A failed ASSERT inside writeFixture leaves just that helper, so the test has to stop here
  // itself or it would upgrade a half-written file.
  if (::testing::Test::HasFatalFailure()) return;
  // Proves that the file really starts at the old version; otherwise the open could skip the steps
  // this rung is meant to run.
  ASSERT_EQ(valueOf(path, QStringLiteral("PRAGMA user_version")), QString::number(ladder.version));

  auto db = testing::openAppDatabase(path);
  auto opened = await(db->ensureOpen());
  ASSERT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
  ASSERT_TRUE(await(db->close()).isSuccess());

  // Written out by hand, so it has to be raised together with the schema version.
  EXPECT_EQ(valueOf(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("46"));
  auto upgraded = testing::schemaShape(path);
  auto expected = testing::schemaShape(fresh);
  // Only upgraded files carry the unique index of media_item_id; a new table declares it inline.
  if (ladder.version <= 27 || upgraded.count(QStringLiteral("index downloads_media_item_id_uq"))) {
    // Up to v27 the index must be there, and an erase that removes nothing fails the test. Files
    // from later versions may or may not have it. Either way it is taken out so that the
    // comparison below doesn't report it.
    EXPECT_EQ(upgraded.erase(QStringLiteral("index downloads_media_item_id_uq")), 1u);
  }
  EXPECT_EQ(testing::schemaDifferences(upgraded, expected), "");
  EXPECT_EQ(rowsOf(path, QStringLiteral("SELECT id, revision FROM vault_capacity_locks")), (Rows{row({"1", "0"})}));
  // SQLite returns one row for each broken reference, so an empty result means that no rewritten
  // row points at a missing one, such as the v26 playlist item of download 99.
  EXPECT_EQ(rowsOf(path, QStringLiteral("PRAGMA foreign_key_check")), Rows{});
  ladder.check(path);
}

// The lambda names each test after its rung, such as v26, in place of a bare index, so one version
// can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Versions, MigrationLadderTest, ::testing::ValuesIn(kLadder),
                         [](const ::testing::TestParamInfo<LadderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app::database
