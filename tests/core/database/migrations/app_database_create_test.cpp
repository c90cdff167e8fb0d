// A new database file: every table, index and trigger of the current schema, the seed rows, the
// open pragmas, and the history counters that the triggers keep.

#include "core/database/app_database.h"
#include "core/database/migrations/schema_indexes.h"

#include "core/database/migrations/migration_fixtures.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <QtCore/QFile>

namespace app::database {
namespace {

using testing::await;
using testing::failureText;
using testing::rowsOf;
using testing::valueOf;

// The checked-in schema of a new database. APP_UPDATE_GOLDEN=1 rewrites it; review the
// difference before committing it.
QString goldenPath() {
  // The file name carries the schema version, so it changes together with the 46 expected in the
  // tests below.
  return testing::sourcePath(QStringLiteral("tests/core/database/migrations/schema_v46.sql"));
}

// Writes the schema as SQL text, one object after another. The order is that of sqlite_master's
// rows, so creating the same objects in another order can also change the dump.
QString schemaDump(const QString& path) {
  QStringList lines;
  for (const QStringList& object : rowsOf(path, QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY "
                                                               "rowid"))) {
    // SQLite stores no SQL for the indexes it makes itself for UNIQUE and PRIMARY KEY, and rowsOf
    // shows that NULL as the word null. Such objects are listed as an SQL comment, so that a lost
    // constraint still shows up in the dump.
    lines << (object.at(2) == QLatin1String("null") ? QStringLiteral("-- %1 %2").arg(object.at(0), object.at(1))
                                                    : object.at(2) + QLatin1Char(';'));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Each test starts with a new database, already open. Queries through db_ use the app's own
// connection, while valueOf and rowsOf take the path, and the tests close db_ before they use
// those.
class AppDatabaseCreateTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = tempDir().filePath(QStringLiteral("tarnu.db"));
    db_ = testing::openAppDatabase(path_);
    auto opened = await(db_->ensureOpen());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can count on an
    // open database.
    ASSERT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
  }

  void TearDown() override {
    // Several tests end with the database closed by themselves, and db_ is null if it was never
    // created; neither must be closed here.
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(await(db_->close()).isSuccess());
    }
  }

  // One or more statements separated by ';'.
  void exec(const QString& script) {
    // Splits at each semicolon without reading the SQL, so a script must not have one inside a
    // string or a trigger body.
    for (const QString& part : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString sql = part.trimmed();
      // The piece after a last semicolon may be just blanks, which is no statement to run.
      if (sql.isEmpty()) continue;
      auto done = await(db_->customStatement(sql));
      // A failure ends exec() but not the test that called it: the remaining statements are left
      // out and the caller goes on, with the failure recorded.
      ASSERT_TRUE(done.isSuccess()) << failureText(done).toStdString() << " for " << sql.toStdString();
    }
  }

  // membership, lifecycle, metadata
  QString counters() {
    // Joins the three counters into one text such as '1,0,0', so that a single comparison covers
    // them all and a failure shows them together.
    auto rows = await(db_->customSelect(
        QStringLiteral("SELECT membership || ',' || lifecycle || ',' || metadata FROM download_history_revisions")));
    EXPECT_TRUE(rows.isSuccess()) << failureText(rows).toStdString();
    // On a failed query or an empty table the result is an empty string, which matches no expected
    // value, and front() is not called on an empty list.
    return rows.isSuccess() && !rows.dataOrThrow().isEmpty() ? rows.dataOrThrow().rows.front().at(0).toString()
                                                             : QString();
  }

  QString path_;
  // Replaced by a new object in the tests that reopen the file; they close the old one first.
  std::unique_ptr<AppDatabase> db_;
};

TEST_F(AppDatabaseCreateTest, NewFileMatchesTheGoldenSchema) {
  ASSERT_TRUE(await(db_->close()).isSuccess());
  const QString dump = schemaDump(path_);
  // After a rewrite the test still goes on to the comparison, which then reads back what was just
  // written.
  if (qEnvironmentVariableIntValue("APP_UPDATE_GOLDEN") == 1) {
    QFile out(goldenPath());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file object ends with this block, which flushes and closes it before the same path is
    // opened for reading.
    out.write(dump.toUtf8());
  }
  QFile golden(goldenPath());
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << "missing " << goldenPath().toStdString();
  // Compared as std::string because GoogleTest prints a line by line difference for those, which
  // helps with a dump this long.
  EXPECT_EQ(dump.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());
}

// Counts and lists objects by kind, so a missing table or trigger is reported as such and not just
// as a difference in the dump. The expected numbers have to be changed by hand when an object is
// added.
TEST_F(AppDatabaseCreateTest, NewFileHoldsEveryObjectAndTheSeedRows) {
  ASSERT_TRUE(await(db_->close()).isSuccess());
  EXPECT_EQ(valueOf(path_, QStringLiteral("PRAGMA user_version")), QStringLiteral("46"));
  // WAL mode is stored in the file itself, so it can still be read after the app has closed its
  // connection.
  EXPECT_EQ(valueOf(path_, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
  EXPECT_EQ(valueOf(path_, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                          "'sqlite_%'")),
            QStringLiteral("27"));
  // 38 indexes less the upgrade-only unique index of media_item_id, and the 7 history lookup,
  // 6 library listing and 1 execution link indexes every open ensures.
  EXPECT_EQ(valueOf(path_, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                          "'sqlite_%'")),
            QStringLiteral("51"));
  // Both sides are sorted by name, so the order in which the triggers were created doesn't matter
  // here.
  EXPECT_EQ(valueOf(path_, QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type "
                                          "= 'trigger' ORDER BY name)")),
            [] {
              QStringList names = downloadHistoryTriggerNames() + downloadHistoryGroupNameTriggerNames();
              names.sort();
              return names.join(QLatin1Char(','));
            }());
  // The counters live in a single row that starts at zero; the triggers update that row later.
  EXPECT_EQ(rowsOf(path_, QStringLiteral("SELECT id, membership, lifecycle, metadata FROM download_history_revisions")),
            (std::vector<QStringList>{{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}}));
  EXPECT_EQ(rowsOf(path_, QStringLiteral("SELECT id, revision FROM vault_capacity_locks")),
            (std::vector<QStringList>{{QStringLiteral("1"), QStringLiteral("0")}}));
}

TEST_F(AppDatabaseCreateTest, ReopeningAtTheCurrentVersionRunsNoStep) {
  // Leaves two marks that a create or upgrade step would be likely to undo: a counter that is no
  // longer 0 and a missing seed row. If both are unchanged after reopening, the open has not
  // seeded the file again.
  exec(QStringLiteral("UPDATE download_history_revisions SET membership = 5"));
  exec(QStringLiteral("DELETE FROM vault_capacity_locks"));
  ASSERT_TRUE(await(db_->close()).isSuccess());
  db_ = testing::openAppDatabase(path_);
  ASSERT_TRUE(await(db_->ensureOpen()).isSuccess());
  // No create hook: the lock row stays gone; the counters are kept.
  EXPECT_EQ(counters(), QStringLiteral("5,0,0"));
  auto locks = await(db_->customSelect(QStringLiteral("SELECT count(*) FROM vault_capacity_locks")));
  ASSERT_TRUE(locks.isSuccess());
  EXPECT_EQ(locks.dataOrThrow().rows.front().at(0).toInteger(), 0);
  // SQLite keeps this setting per connection and not in the file, so it must be asked through db_;
  // a query by path would show the state of another connection.
  auto keys = await(db_->customSelect(QStringLiteral("PRAGMA foreign_keys")));
  ASSERT_TRUE(keys.isSuccess());
  EXPECT_EQ(keys.dataOrThrow().rows.front().at(0).toInteger(), 1);
}

// A file written at the current version before the history lookup and library listing indexes
// existed gets them at its next open, without a schema step; a file that has them keeps them as
// they are.
TEST_F(AppDatabaseCreateTest, OpeningAtTheCurrentVersionEnsuresTheLookupIndexes) {
  // The 7 history lookup, 6 library listing and 1 execution link indexes, 14 in all. An index
  // added to those that every open ensures belongs in this list too.
  const QStringList names{QStringLiteral("idx_downloads_playlist_visibility"),
                          QStringLiteral("idx_downloads_history_ordinary_unfinished"),
                          QStringLiteral("idx_downloads_history_group_unfinished"),
                          QStringLiteral("idx_downloads_history_group_created"),
                          QStringLiteral("idx_downloads_history_rows"),
                          QStringLiteral("idx_downloads_history_ordinary_name"),
                          QStringLiteral("idx_downloads_history_group_name"),
                          QStringLiteral("idx_media_items_updated"),
                          QStringLiteral("idx_physical_assets_size"),
                          QStringLiteral("idx_physical_assets_listing"),
                          QStringLiteral("idx_physical_assets_name"),
                          QStringLiteral("idx_downloads_library_listing"),
                          QStringLiteral("idx_downloads_library_name"),
                          QStringLiteral("idx_playlist_execution_items_links")};
  // Joining with quotes and commas turns the names into 'a', 'b', 'c' inside the IN list. The text
  // starts with FROM, so it can serve both the definitions and the count.
  const QString ours = QStringLiteral(" FROM sqlite_master WHERE type = 'index' AND name IN ('%1')")
                           .arg(names.join(QStringLiteral("', '")));
  const QString definitions = QStringLiteral("SELECT group_concat(sql, ';')") + ours;
  ASSERT_TRUE(await(db_->close()).isSuccess());
  // Remembers the definitions from the new file, to compare them with what the later open creates
  // again.
  const QString created = valueOf(path_, definitions);
  db_ = testing::openAppDatabase(path_);
  // The indexes are dropped through the app's own connection, and the file is then closed without
  // another open in between, which would bring them back.
  for (const QString& name : names) exec(QStringLiteral("DROP INDEX ") + name);
  ASSERT_TRUE(await(db_->close()).isSuccess());
  // Shows that the drop worked. Without this the comparison at the end would also pass if the
  // indexes had never gone away.
  EXPECT_EQ(valueOf(path_, QStringLiteral("SELECT count(*)") + ours), QStringLiteral("0"));
  db_ = testing::openAppDatabase(path_);
  ASSERT_TRUE(await(db_->ensureOpen()).isSuccess());
  ASSERT_TRUE(await(db_->close()).isSuccess());
  // The version is still 46, so the indexes came back through the open itself and not through a
  // schema step.
  EXPECT_EQ(valueOf(path_, QStringLiteral("PRAGMA user_version")), QStringLiteral("46"));
  EXPECT_EQ(valueOf(path_, definitions), created);
  // Guards the comparison above, which two equally incomplete texts would pass: all 14 definitions
  // must be there.
  EXPECT_EQ(created.count(QStringLiteral("CREATE INDEX")), names.size());
}

// Covers the kinds of history entry: a plain download gets a key of its own id, a gallery download
// one of its URL, and a download with a playlist id one of that id, with its letter case and
// selection suffix kept.
TEST_F(AppDatabaseCreateTest, HistoryKeyGroupsAsTheHistoryShowsIt) {
  exec(QStringLiteral(
      "INSERT INTO downloads (id, url, filename, save_path, status, playlist_id, download_method) VALUES "
      "(42, 'u1', 'a.mp4', '/d', 'completed', NULL, 'api'), "
      "(43, 'u2', 'b.mp4', '/d', 'completed', 'yt_PLx', 'api'), "
      "(44, 'u3', 'c.mp4', '/d', 'completed', 'YTxPL', 'api'), "
      "(45, 'u4', 'd.mp4', '/d', 'completed', 'abc__sel_0123456789abcdef', 'api'), "
      "(46, 'https://g/1', 'pic.JPG', '/d', 'completed', NULL, 'gallerydl'), "
      "(47, 'u6', 'e.mp4', '/d', 'completed', 'x__sel_0123456789abcdef', 'api')"));
  // Both SQL fragments are used as plain expressions over downloads, so each row shows its key
  // next to the flag that says whether it is grouped.
  QString sql = QStringLiteral("SELECT id, ") + downloadHistoryKeySql() + QStringLiteral(", ") +
                downloadHistoryGroupedSql() + QStringLiteral(" FROM downloads ORDER BY id");
  auto rows = await(db_->customSelect(sql));
  ASSERT_TRUE(rows.isSuccess()) << failureText(rows).toStdString();
  std::vector<QString> seen;
  // Gives texts like 'source:yt_PLx|1'. The id of an ordinary download is padded to 20 digits, so
  // 42 becomes 00000000000000000042 and keys sort as text in the order of their ids.
  for (const SqlRow& row : rows.dataOrThrow().rows) seen.push_back(row.at(1).toString() + QLatin1Char('|') + row.at(2).toString());
  EXPECT_EQ(seen, (std::vector<QString>{
                      QStringLiteral("download:00000000000000000042|0"), QStringLiteral("source:yt_PLx|1"),
                      QStringLiteral("source:YTxPL|1"), QStringLiteral("source:abc__sel_0123456789abcdef|1"),
                      QStringLiteral("gallery:https://g/1|1"),
                      // 23 characters: the selection marker sits 22 from the end.
                      QStringLiteral("source:x__sel_0123456789abcdef|1")}));
  // The history indexes serve the grouped and ordinary pages.
  auto plan = await(db_->customSelect(QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM downloads WHERE is_vaulted = 0 "
                                                     "AND history_visible = 1 AND ") +
                                      downloadHistoryGroupedSql() + QStringLiteral(" = 0 ORDER BY created_at DESC, id DESC")));
  ASSERT_TRUE(plan.isSuccess());
  // SQLite names the index it picked in the plan's text. The query must repeat the index's own
  // conditions, such as history_visible = 1, since a partial index is used just where the WHERE
  // clause implies its condition.
  EXPECT_TRUE(plan.dataOrThrow().rows.front().toString().contains(QLatin1String("idx_downloads_history_ordinary_created")))
      << plan.dataOrThrow().rows.front().toString().toStdString();
}

// One write and the counters it must leave (membership, lifecycle, metadata), from "0,0,0" after
// the table's setup rows.
struct CounterCase {
  const char* name;
  // A single statement without a semicolon in its text, because exec() would cut it there.
  const char* write;
  const char* expected;
};

TEST_F(AppDatabaseCreateTest, HistoryTriggersRaiseTheRightCounters) {
  // Download 1 is visible and download 2 is vaulted, so writes to 2 must leave all counters at 0.
  // A new file name raises membership and metadata, as it can move an entry as well as rename it,
  // while byte progress raises nothing. A session shown per item counts when it enters failed, but
  // not from running to paused. A position counts for the group session alone.
  const CounterCase cases[] = {
      {"visible insert", "INSERT INTO downloads (url, filename, save_path, status) VALUES ('n', 'n', '/d', 'pending')", "1,0,0"},
      {"vaulted insert", "INSERT INTO downloads (url, filename, save_path, status, is_vaulted) VALUES ('n', 'n', '/d', 'pending', 1)", "0,0,0"},
      {"status only", "UPDATE downloads SET status = 'completed' WHERE id = 1", "0,1,0"},
      {"file name", "UPDATE downloads SET filename = 'z.mp4' WHERE id = 1", "1,0,1"},
      {"hidden from history", "UPDATE downloads SET history_visible = 0 WHERE id = 1", "1,0,0"},
      {"progress", "UPDATE downloads SET downloaded_bytes = 10, speed = 3 WHERE id = 1", "0,0,0"},
      {"hidden row changes", "UPDATE downloads SET status = 'failed', title = 't' WHERE id = 2", "0,0,0"},
      {"visible delete", "DELETE FROM downloads WHERE id = 1", "1,0,0"},
      {"tag on visible", "INSERT INTO download_tags (download_id, tag) VALUES (1, 'x')", "0,0,1"},
      {"tag on vaulted", "INSERT INTO download_tags (download_id, tag) VALUES (2, 'x')", "0,0,0"},
      {"item session state, both outside failed", "UPDATE playlist_execution_sessions SET state = 'paused' WHERE id = 'item'", "0,0,0"},
      {"item session fails", "UPDATE playlist_execution_sessions SET state = 'failed' WHERE id = 'item'", "1,1,0"},
      {"group session title", "UPDATE playlist_execution_sessions SET title = 'new' WHERE id = 'group'", "0,0,1"},
      {"projected item position", "UPDATE playlist_execution_items SET position = 9 WHERE execution_id = 'group'", "0,0,1"},
      {"unprojected item position", "UPDATE playlist_execution_items SET position = 9 WHERE execution_id = 'item'", "0,0,0"},
      {"item download", "UPDATE playlist_execution_items SET download_id = 1, state = 'done' WHERE execution_id = 'group'", "1,1,0"},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Dependent rows go first, items before sessions and tags before downloads, because foreign
    // keys are enforced on this connection.
    exec(QStringLiteral("DELETE FROM playlist_execution_items; DELETE FROM playlist_execution_sessions; "
                        "DELETE FROM download_tags; DELETE FROM downloads"));
    // The deletes and inserts fire the triggers too; inserting the visible download 1 already
    // raises membership. The update that zeroes the counters must therefore stay last, or each
    // case would start from leftover values.
    exec(QStringLiteral(
        "INSERT INTO downloads (id, url, filename, save_path, status) VALUES (1, 'u', 'a.mp4', '/d', 'downloading'); "
        "INSERT INTO downloads (id, url, filename, save_path, status, is_vaulted) VALUES (2, 'vault://v', 'vaulted', '', "
        "'completed', 1); "
        "INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, default_preset_json, "
        "history_projection) VALUES ('item', 's', 't', 'running', 'all', '{}', 'item'), ('group', 's', 't', 'running', "
        "'all', '{}', 'group'); "
        "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state) VALUES "
        "('item', 'v1', 'c', 0, 'queued'), ('group', 'v1', 'c', 0, 'queued'); "
        "UPDATE download_history_revisions SET membership = 0, lifecycle = 0, metadata = 0, updated_at = 0"));
    exec(QString::fromLatin1(c.write));
    // Not fatal, since the next case sets up its rows and counters anew; one run can report all
    // the cases that fail, each under its name.
    EXPECT_EQ(counters(), QString::fromLatin1(c.expected));
  }
}

}  // namespace
}  // namespace app::database
