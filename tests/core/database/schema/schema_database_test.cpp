/*
 * Runs the schema against a real SQLite file in a temporary directory, to check what the database
 * itself does with the statements the table classes produce. The fixture opens a new database for
 * each test, and its helpers wait for the asynchronous calls so that the tests read top to bottom.
 * Typed calls such as insertInto, updateTable and selectFrom are checked against plain SQL, so an
 * error in one path is not hidden by the same error in the other. The later tests cover
 * constraints, cascades, change signals, and transactions that join or follow one another.
 */
#include "core/database/database_errors.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/database/schema/invalid_data_exception.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "support/temp_dir.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace app::database {
namespace {

using core::Result;
using testing::awaitTask;
using testing::failureOf;

// The checked-in schema of a new database. APP_UPDATE_GOLDEN=1 rewrites it from the current
// classes; review the difference before committing it.
QString freshSchemaPath() {
  return testing::sourcePath(QStringLiteral("tests/core/database/schema/fresh_schema.sql"));
}

class SchemaDatabaseTest : public app::testing::TempDirTest {
protected:
  // The base set-up runs first, because the database path is taken from the temporary directory.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("schema.db")));
  }

  // Closing is asynchronous, so it is awaited here, before the fixture is destroyed. The null
  // check covers a set-up that ended before the database was created.
  void TearDown() override {
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  // A failed query is recorded as a test failure and yields an empty result, so the test goes on.
  // Callers that index into the rows rely on the query having succeeded.
  QueryResult select(const QString& sql, SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << failureOf(rows) << " for " << sql.toStdString();
    return rows.isSuccess() ? rows.dataOrThrow() : QueryResult();
  }

  // Returns the first column of the first row. No row at all also gives NULL, so a test that must
  // tell a missing row from a stored NULL needs select or a COUNT.
  SqlValue single(const QString& sql, SqlValues args = {}) {
    const QueryResult rows = select(sql, std::move(args));
    if (rows.rows.empty()) return SqlValue::null();
    return rows.rows.front().at(0);
  }

  // A fatal assertion leaves just this function, so the calling test continues after a failed
  // statement, though it is already marked as failed.
  void exec(const QString& sql) {
    auto done = awaitTask(db_->customStatement(sql));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done) << " for " << sql.toStdString();
  }

  // Whole seconds, the same resolution as stored times, so the two can be compared directly.
  qint64 now() const { return QDateTime::currentSecsSinceEpoch(); }

  std::unique_ptr<testing::SchemaTestDatabase> db_;
};

TEST_F(SchemaDatabaseTest, FreshDatabaseMatchesTheGoldenSchema) {
  // Ordering by rowid lists the objects in the order they were created, which makes that order
  // part of the golden file.
  const QueryResult objects =
      select(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"));
  QString dump;
  for (const SqlRow& row : objects.rows) {
    // SQLite keeps no SQL text for the indexes it creates itself for key and unique constraints.
    // They are written as comment lines, so that the dump still shows them.
    if (row.at(3).isNull()) {
      dump += QStringLiteral("-- %1 %2 on %3\n").arg(*row.at(0).text(), *row.at(1).text(), *row.at(2).text());
    } else {
      dump += *row.at(3).text() + QStringLiteral(";\n");
    }
  }

  // QSaveFile replaces the old file at commit, so a failed write leaves the previous golden schema
  // in place. The comparison below then runs against the file just written.
  if (qEnvironmentVariableIsSet("APP_UPDATE_GOLDEN")) {
    QSaveFile file(freshSchemaPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dump.toUtf8());
    ASSERT_TRUE(file.commit());
  }
  QFile golden(freshSchemaPath());
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << freshSchemaPath().toStdString();
  const QStringList expected = QString::fromUtf8(golden.readAll()).split(QLatin1Char('\n'));
  const QStringList actual = dump.split(QLatin1Char('\n'));
  // Runs to the end of the longer list; past the end of the shorter one value() supplies "<end>",
  // so a surplus line on either side fails. It stops at the first difference, because one inserted
  // line would shift every line after it.
  for (qsizetype i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const QString want = expected.value(i, QStringLiteral("<end>"));
    const QString got = actual.value(i, QStringLiteral("<end>"));
    ASSERT_EQ(got.toStdString(), want.toStdString())
        << "line " << i + 1 << "\n  golden: " << want.toStdString() << "\n  actual: " << got.toStdString();
  }

  // What sqlite_master keeps is the statement each table class writes.
  const auto entities = db_->allSchemaEntities();
  // SQLite stores a table's statement without IF NOT EXISTS and without the closing semicolon, so
  // both are removed from the generated text before it is compared.
  for (const TableInfo* table : entities) {
    QString statement = table->createStatement();
    statement.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS "), QStringLiteral("CREATE TABLE "));
    statement.chop(1);
    EXPECT_EQ(single(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1"),
                     {SqlValue(table->actualTableName())}),
              SqlValue(statement));
  }
}

TEST_F(SchemaDatabaseTest, DownloadInsertOfTheRequiredColumnsTakesEveryDefault) {
  // The two clock readings enclose the insert, so the default creation time must fall between
  // them. Both ends are inclusive, as all three can lie in the same second.
  const qint64 before = now();
  auto id =
      awaitTask(insertInto(db_->downloads(), DownloadsCompanion::insert("https://e.com/v", "v.mp4", "/tmp", "queued")));
  ASSERT_TRUE(id.isSuccess()) << failureOf(id);
  const qint64 after = now();

  auto rows = awaitTask(selectFrom(db_->downloads()));
  ASSERT_TRUE(rows.isSuccess()) << failureOf(rows);
  ASSERT_EQ(rows.dataOrThrow().size(), 1u);
  const Download& row = rows.dataOrThrow().front();
  // The insert returns the generated id, which has to be the one the row is read back with.
  EXPECT_EQ(row.id, id.dataOrThrow());
  EXPECT_EQ(row.totalBytes + row.downloadedBytes + row.speed + row.retryCount + row.priority, 0);
  EXPECT_EQ(row.platform, QStringLiteral("unknown"));
  EXPECT_EQ(row.downloadMethod, QStringLiteral("unknown"));
  EXPECT_EQ(row.userNote, QString());
  EXPECT_EQ(row.sourceUrl, QString());
  EXPECT_FALSE(row.isWatched);
  EXPECT_FALSE(row.isVaulted);
  EXPECT_TRUE(row.historyVisible);
  EXPECT_GE(row.createdAt.toSecsSinceEpoch(), before);
  EXPECT_LE(row.createdAt.toSecsSinceEpoch(), after);
  EXPECT_TRUE(fieldEquals(row.createdAt, row.updatedAt));

  // Every nullable column is NULL.
  const nlohmann::ordered_json json = row.toJson();
  int nulls = 0;
  // Goes through the column descriptions and not a handwritten list, so a new nullable column is
  // checked without further work. The final count shows that the loop really met the nullable
  // columns; it has to change when one is added or removed.
  for (const GeneratedColumn* column : db_->downloads().columns()) {
    if (column->isNullable()) {
      EXPECT_TRUE(json.at(column->fieldName().toStdString()).is_null()) << column->name().toStdString();
      ++nulls;
    }
  }
  EXPECT_EQ(nulls, 27);
}

TEST_F(SchemaDatabaseTest, RefusedWritesReachNothing) {
  // The status is missing, so the insert is refused by validation. The exception type shows that:
  // an error raised by SQLite would not be an InvalidDataException.
  auto refused =
      awaitTask(insertInto(db_->downloads(), DownloadsCompanion{.url = "u", .filename = "f", .savePath = "p"}));
  ASSERT_TRUE(refused.isFailure());
  const auto* invalid = dynamic_cast<const InvalidDataException*>(refused.exceptionOrNull().get());
  ASSERT_NE(invalid, nullptr) << failureOf(refused);
  // Messages are looked up by field name. For status that is the same word as the column name, but
  // for others, such as savePath, it is not.
  EXPECT_EQ(invalid->results().messageFor(QStringLiteral("status")), QString::fromLatin1(kRequiredMessage));
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM downloads")), SqlValue(0));

  ASSERT_TRUE(
      awaitTask(insertInto(db_->downloads(), DownloadsCompanion::insert("u", "f", "p", "pending"))).isSuccess());
  // The empty where clause would reach every row, so the url still being "u" afterwards shows that
  // the statement never ran.
  auto nullUrl = awaitTask(updateTable(db_->downloads(), DownloadsCompanion{.url = std::nullopt}, {}));
  ASSERT_TRUE(nullUrl.isFailure());
  EXPECT_NE(dynamic_cast<const InvalidDataException*>(nullUrl.exceptionOrNull().get()), nullptr);
  EXPECT_EQ(single(QStringLiteral("SELECT url FROM downloads")), SqlValue("u"));
}

TEST_F(SchemaDatabaseTest, UpdatesWritePresentColumnsOnly) {
  auto id = awaitTask(insertInto(
      db_->downloads(), DownloadsCompanion::insert("u", "f", "p", "pending", {.title = "Clip", .uploader = "Me"})));
  ASSERT_TRUE(id.isSuccess()) << failureOf(id);
  const SqlWhere byId{QStringLiteral("\"id\" = ?"), {SqlValue(id.dataOrThrow())}};

  // The title is present as null and is written as NULL; the uploader is absent and keeps "Me".
  // The result is the number of rows changed.
  auto changed = awaitTask(updateTable(db_->downloads(), DownloadsCompanion{.title = std::nullopt}, byId));
  ASSERT_TRUE(changed.isSuccess()) << failureOf(changed);
  EXPECT_EQ(changed.dataOrThrow(), 1);
  const QueryResult rows = select(QStringLiteral("SELECT title, uploader FROM downloads"));
  EXPECT_TRUE(rows.rows.at(0).at(0).isNull());
  EXPECT_EQ(rows.rows.at(0).at(1), SqlValue("Me"));

  // Matching no row is a success with a count of 0, so callers that need the row to exist have to
  // look at the count.
  auto none = awaitTask(updateTable(db_->downloads(), DownloadsCompanion{.title = "x"},
                                    SqlWhere{QStringLiteral("\"id\" = ?"), {SqlValue(999)}}));
  ASSERT_TRUE(none.isSuccess());
  EXPECT_EQ(none.dataOrThrow(), 0);
}

TEST_F(SchemaDatabaseTest, ExecutionInsertsOfTheRequiredColumnsTakeTheirDefaults) {
  // The item refers to its session through the execution id e1, so the session is inserted first.
  auto session = awaitTask(
      insertInto(db_->playlistExecutionSessions(),
                 PlaylistExecutionSessionsCompanion::insert("e1", "https://s", "List", "preparing", "explicit", "{}")));
  ASSERT_TRUE(session.isSuccess()) << failureOf(session);
  auto item = awaitTask(insertInto(db_->playlistExecutionItems(),
                                   PlaylistExecutionItemsCompanion::insert("e1", "v1", "https://w", 0, "skeleton")));
  ASSERT_TRUE(item.isSuccess()) << failureOf(item);

  auto sessions = awaitTask(selectFrom(db_->playlistExecutionSessions()));
  ASSERT_TRUE(sessions.isSuccess()) << failureOf(sessions);
  // The reference points into the list held by sessions, which therefore has to outlive it; the
  // same holds for the item below.
  const PlaylistExecutionSessionRow& s = sessions.dataOrThrow().at(0);
  EXPECT_EQ(s.sourceKind, QStringLiteral("fixed_collection"));
  EXPECT_EQ(s.sourcePlatform, QStringLiteral("youtube"));
  EXPECT_FALSE(s.createFolder);
  EXPECT_FALSE(s.createPlayerPlaylist);
  EXPECT_EQ(s.acceptedItemLimit, std::nullopt);
  EXPECT_EQ(s.acceptedItemCount + s.enumerationWarningCount, 0);
  EXPECT_EQ(s.historyProjection, QStringLiteral("group"));
  EXPECT_EQ(s.requestedAction, QStringLiteral("run"));
  EXPECT_EQ(s.controlIntent, QStringLiteral("run"));
  EXPECT_EQ(s.organizationState, QStringLiteral("pending"));
  EXPECT_EQ(s.terminalAt, std::nullopt);

  auto items = awaitTask(selectFrom(db_->playlistExecutionItems()));
  ASSERT_TRUE(items.isSuccess()) << failureOf(items);
  const PlaylistExecutionItemRow& i = items.dataOrThrow().at(0);
  EXPECT_EQ(i.sourcePlatform, QStringLiteral("youtube"));
  EXPECT_EQ(i.attemptCount + i.abnormalDeathCount + i.consecutiveProbeFailures + i.consecutiveUnchangedProbeCount, 0);
  EXPECT_EQ(i.downloadId, std::nullopt);

  // Built from named members, not through insert(). The validation is the same, so the three
  // required columns are enough and the rest take their defaults.
  auto channel = awaitTask(
      insertInto(db_->subscribedChannels(),
                 SubscribedChannelsCompanion{.channelId = "UC1", .channelName = "C", .webpageUrl = "https://c"}));
  ASSERT_TRUE(channel.isSuccess()) << failureOf(channel);
  auto channels = awaitTask(selectFrom(db_->subscribedChannels()));
  ASSERT_TRUE(channels.isSuccess()) << failureOf(channels);
  EXPECT_EQ(channels.dataOrThrow().at(0).watchMode, QStringLiteral("notifyOnly"));
  EXPECT_EQ(channels.dataOrThrow().at(0).autoDownloadLookbackHours, 24);
}

TEST_F(SchemaDatabaseTest, DateTimesRoundTripAsWholeLocalSeconds) {
  // The fraction is lost on the way into the database: 12:00:00.999 goes in and 12:00:00 comes
  // back, in local time.
  const QDateTime almostNoon(QDate(2024, 6, 1), QTime(12, 0, 0, 999), Qt::LocalTime);
  auto inserted = awaitTask(insertInto(
      db_->conversionJobs(), ConversionJobsCompanion::insert("j", "/i", "/o", "i", "o", "queued", "{}", almostNoon)));
  ASSERT_TRUE(inserted.isSuccess()) << failureOf(inserted);
  auto jobs = awaitTask(selectFrom(db_->conversionJobs()));
  ASSERT_TRUE(jobs.isSuccess()) << failureOf(jobs);
  const ConversionJobRow& job = jobs.dataOrThrow().at(0);
  EXPECT_TRUE(fieldEquals(job.createdAt, QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0), Qt::LocalTime)));
  EXPECT_EQ(job.toJson().at("createdAt").get<std::int64_t>() % 1000, 0);
  EXPECT_EQ(job.progress, 0.0);
  EXPECT_EQ(job.inputSize, 0);
  EXPECT_EQ(job.startedAt, std::nullopt);
}

TEST_F(SchemaDatabaseTest, JoinedRowsAreReadUnderTheirPrefix) {
  // The download names a media item that does not exist yet and is still accepted, so no enforced
  // reference runs from downloads to media_items. The join below matches the two by value.
  ASSERT_TRUE(awaitTask(insertInto(db_->downloads(), DownloadsCompanion::insert("u", "f", "p", "completed",
                                                                                {.mediaItemId = "media_download_1"})))
                  .isSuccess());
  ASSERT_TRUE(awaitTask(insertInto(db_->mediaItems(), MediaItemsCompanion::insert("media_download_1"))).isSuccess());

  QStringList selected;
  // Both tables have an id column, so each column is selected under an alias such as "d.id" or
  // "m.id". The dot is part of the alias, which is why it is quoted, and it matches the way map
  // builds a name from its prefix.
  for (const GeneratedColumn* column : db_->downloads().columns()) {
    selected << QStringLiteral("d.%1 AS \"d.%2\"").arg(column->escapedName(), column->name());
  }
  for (const GeneratedColumn* column : db_->mediaItems().columns()) {
    selected << QStringLiteral("m.%1 AS \"m.%2\"").arg(column->escapedName(), column->name());
  }
  const QueryResult joined = select(QStringLiteral("SELECT ") + selected.join(QStringLiteral(", ")) +
                                    QStringLiteral(" FROM downloads d JOIN media_items m ON m.id = d.media_item_id"));
  ASSERT_EQ(joined.rows.size(), 1u);
  auto download = db_->downloads().map(joined.rows.front(), QStringLiteral("d"));
  auto media = db_->mediaItems().map(joined.rows.front(), QStringLiteral("m"));
  ASSERT_TRUE(download.isSuccess()) << failureOf(download);
  ASSERT_TRUE(media.isSuccess()) << failureOf(media);
  EXPECT_EQ(download.dataOrThrow().status, QStringLiteral("completed"));
  EXPECT_EQ(media.dataOrThrow().id, QStringLiteral("media_download_1"));
  // Without a prefix map looks for plain column names. The result has none, so it fails and does
  // not pick a column from either table.
  EXPECT_TRUE(db_->downloads().map(joined.rows.front()).isFailure());
}

// Runs `statements` in a transaction that is always rolled back; the outcome of the last one.
Result<void> inRolledBackTransaction(testing::SchemaTestDatabase& db, QStringList statements) {
  // Empty until a statement has run, so an empty list of statements counts as success.
  std::optional<Result<void>> last;
  // The lambda captures by reference, which works because awaitTask does not return before the
  // transaction has ended.
  auto rolledBack = awaitTask(db.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    for (const QString& sql : statements) {
      // Passing tx makes the statement part of this transaction, so that the rollback covers it.
      last.emplace(co_await db.customStatement(sql, {}, {}, tx));
      if (last->isFailure()) break;
    }
    // Returning a failure is what makes the transaction roll back. It is returned even when every
    // statement succeeded, so the outcome is kept in last and not taken from the transaction.
    co_return Result<void>::failure(std::make_shared<StateError>(QStringLiteral("roll_back")));
  }));
  EXPECT_TRUE(rolledBack.isFailure());
  return last.value_or(Result<void>::success());
}

TEST_F(SchemaDatabaseTest, TheSchemaEnforcesItsKeysChecksAndReferences) {
  struct Case {
    const char* name;
    QStringList statements;
    bool fails;
  };
  // The placeholder takes an SQL literal, so the caller supplies the quotes: 'm' for text, NULL
  // without any.
  const QString download = QStringLiteral(
      "INSERT INTO downloads (url, filename, save_path, status, media_item_id) VALUES ('u', 'f', 'p', 's', %1)");
  // Every case starts from empty tables, because the one before was rolled back. That is why
  // literal ids work: the first download or channel inserted gets id 1 and the second 2. SQLite
  // treats NULLs as distinct in a unique index, so two downloads without a media item and two
  // links without a job id are accepted. A case stops at its first failing statement, so the
  // statements that prepare it must be valid.
  const std::vector<Case> cases = {
      {"history row with id 2", {"INSERT INTO download_history_revisions (id) VALUES (2)"}, true},
      {"second history row with id 1",
       {"INSERT INTO download_history_revisions (id) VALUES (1)",
        "INSERT INTO download_history_revisions (id) VALUES (1)"},
       true},
      {"file operation with both targets",
       {"INSERT INTO library_file_operations (id, kind, phase, download_id, collection_id) VALUES ('o', 'k', "
        "'prepared', 1, 'col_1')"},
       true},
      {"file operation without a target",
       {"INSERT INTO library_file_operations (id, kind, phase) VALUES ('o', 'k', 'prepared')"},
       true},
      {"file operation with one target",
       {"INSERT INTO library_file_operations (id, kind, phase, collection_id) VALUES ('o', 'k', 'prepared', 'col_1')"},
       false},
      {"boolean outside 0 and 1",
       {"INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, default_preset_json, "
        "create_folder) VALUES ('e', 's', 't', 'x', 'explicit', '{}', 2)"},
       true},
      {"two downloads with one media item",
       {download.arg(QStringLiteral("'m'")), download.arg(QStringLiteral("'m'"))},
       true},
      {"two downloads without media item",
       {download.arg(QStringLiteral("NULL")), download.arg(QStringLiteral("NULL"))},
       false},
      {"asset of a missing media item",
       {"INSERT INTO physical_assets (id, media_item_id, path, filename) VALUES ('a', 'nope', '/', 'f')"},
       true},
      {"second asset of one media item",
       {"INSERT INTO media_items (id) VALUES ('m')",
        "INSERT INTO physical_assets (id, media_item_id, path, filename) VALUES ('a1', 'm', '/', 'f')",
        "INSERT INTO physical_assets (id, media_item_id, path, filename) VALUES ('a2', 'm', '/', 'f')"},
       true},
      {"deleting a collection that has children",
       {"INSERT INTO library_collections (id, name, name_key) VALUES ('col_p', 'P', 'p')",
        "INSERT INTO library_collections (id, parent_id, name, name_key) VALUES ('col_c', 'col_p', 'C', 'c')",
        "DELETE FROM library_collections WHERE id = 'col_p'"},
       true},
      {"two execution items at one position",
       {"INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, default_preset_json) "
        "VALUES ('e', 's', 't', 'x', 'explicit', '{}')",
        "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state) VALUES ('e', "
        "'a', 'u', 0, 's')",
        "INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state) VALUES ('e', "
        "'b', 'u', 0, 's')"},
       true},
      {"two discovered items of one source and media id",
       {"INSERT INTO subscribed_channels (channel_id, channel_name, webpage_url) VALUES ('c', 'n', 'w')",
        "INSERT INTO subscription_discovered_items (subscription_id, remote_media_id, source_url, title) VALUES (1, "
        "'x', 'u', 't')",
        "INSERT INTO subscription_discovered_items (subscription_id, remote_media_id, source_url, title) VALUES (1, "
        "'x', 'u', 't')"},
       true},
      {"two engine links without a job id",
       {download.arg(QStringLiteral("NULL")), download.arg(QStringLiteral("NULL")),
        "INSERT INTO download_engine_links (download_id, command_id) VALUES (1, 'c1')",
        "INSERT INTO download_engine_links (download_id, command_id) VALUES (2, 'c2')"},
       false},
      {"two reservations with one command id",
       {"INSERT INTO vault_capacity_reservations (id, command_id, vault_item_id, kind) VALUES ('r1', 'c', 'v1', "
        "'existingMove')",
        "INSERT INTO vault_capacity_reservations (id, command_id, vault_item_id, kind) VALUES ('r2', 'c', 'v2', "
        "'existingMove')"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<void> outcome = inRolledBackTransaction(*db_, c.statements);
    EXPECT_EQ(outcome.isFailure(), c.fails) << failureOf(outcome);
    if (c.fails) {
      // Asking for the constraint code tells a refused row from a statement that fails for another
      // reason, such as a misspelled column.
      EXPECT_TRUE(hasSqliteCode(outcome.exceptionOrNull(), sqlite_code::constraint)) << failureOf(outcome);
    }
  }
}

TEST_F(SchemaDatabaseTest, DeletesCascadeOrClearAndWakeTheTablesTheyReach) {
  exec(QStringLiteral("INSERT INTO media_items (id) VALUES ('m')"));
  exec(QStringLiteral(
      "INSERT INTO downloads (url, filename, save_path, status, media_item_id) VALUES ('u', 'f', 'p', 's', 'm')"));
  exec(QStringLiteral("INSERT INTO physical_assets (id, media_item_id, path, filename) VALUES ('a', 'm', '/', 'f')"));
  // The download above is the first row of a new table, so its id is 1; the tag, the playlist item
  // and the later delete depend on that.
  exec(QStringLiteral("INSERT INTO download_tags (download_id, tag) VALUES (1, 'x')"));
  exec(QStringLiteral("INSERT INTO user_playlists (id, title) VALUES ('user_1', 'P')"));
  exec(
      QStringLiteral("INSERT INTO user_playlist_items (playlist_id, media_item_id, download_id, position) VALUES "
                     "('user_1', 'm', 1, 0)"));

  QList<QSet<QString>> changes;
  // Connected after the rows are in place, so the list holds just the signals caused by the
  // deletes.
  QObject::connect(db_.get(), &DatabaseBase::tablesChanged, [&](const QSet<QString>& tables) { changes << tables; });

  // One delete has two effects: the tag goes with its download, while the playlist item stays and
  // merely loses its download_id. Both tables appear in a single signal, although the statement
  // names neither, so a watcher of either learns of the change.
  auto deleted = awaitTask(deleteFrom(db_->downloads(), SqlWhere{QStringLiteral("\"id\" = ?"), {SqlValue(1)}}));
  ASSERT_TRUE(deleted.isSuccess()) << failureOf(deleted);
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM download_tags")), SqlValue(0));
  EXPECT_TRUE(single(QStringLiteral("SELECT download_id FROM user_playlist_items")).isNull());
  ASSERT_EQ(changes.size(), 1);
  EXPECT_TRUE(changes.at(0).contains(QStringLiteral("download_tags")));
  EXPECT_TRUE(changes.at(0).contains(QStringLiteral("user_playlist_items")));

  // An empty where clause deletes every row. This time the playlist item goes too, because its
  // media item is gone.
  ASSERT_TRUE(awaitTask(deleteFrom(db_->mediaItems(), SqlWhere{})).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM physical_assets")), SqlValue(0));
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM user_playlist_items")), SqlValue(0));
  ASSERT_EQ(changes.size(), 2);
  EXPECT_TRUE(changes.at(1).contains(QStringLiteral("physical_assets")));
  // No reference leads from downloads to media_items, so the delete must not wake those who watch
  // downloads.
  EXPECT_FALSE(changes.at(1).contains(QStringLiteral("downloads")));
}

TEST_F(SchemaDatabaseTest, SettingsAreKeyValueRecords) {
  GeneratedAppDatabase& db = *db_;
  const QString key = QStringLiteral("pelmor_library_root_operation_v1");
  EXPECT_EQ(awaitTask(getSetting(db, key)).dataOrThrow(), std::nullopt);

  ASSERT_TRUE(awaitTask(setSetting(db, key, QStringLiteral("{\"phase\":\"copying\"}"))).isSuccess());
  // Writing the same key again replaces the value, so the count below stays at 1.
  ASSERT_TRUE(awaitTask(setSetting(db, key, QString())).isSuccess());
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM app_settings")), SqlValue(1));
  // The empty text is a stored value, not an absent one.
  EXPECT_EQ(awaitTask(getSetting(db, key)).dataOrThrow(), QString());

  // The result is the number of rows removed, so deleting a key that was never set is a success
  // with 0.
  EXPECT_EQ(awaitTask(deleteSetting(db, QStringLiteral("never_set"))).dataOrThrow(), 0);
  EXPECT_EQ(awaitTask(deleteSetting(db, key)).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(getSetting(db, key)).dataOrThrow(), std::nullopt);

  // Inside a transaction the calls join it and go with its rollback.
  auto rolledBack = awaitTask(db_->transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto set = co_await setSetting(db, key, QStringLiteral("x"), tx);
    if (set.isFailure()) co_return set;
    auto seen = co_await getSetting(db, key, tx);
    // A fatal gtest assertion expands to a plain return, which a coroutine does not allow, so the
    // checks inside use EXPECT. The read sees "x" because it is given the same tx as the write.
    EXPECT_EQ(seen.dataOrNull(), std::optional<QString>(QStringLiteral("x")));
    co_return Result<void>::failure(std::make_shared<StateError>(QStringLiteral("roll_back")));
  }));
  EXPECT_TRUE(rolledBack.isFailure());
  EXPECT_EQ(awaitTask(getSetting(db, key)).dataOrThrow(), std::nullopt);
}

TEST_F(SchemaDatabaseTest, TheCapacityLockRowCountsAcquisitions) {
  auto revision = [this] { return single(QStringLiteral("SELECT revision FROM vault_capacity_locks WHERE id = 1")); };
  // Each call opens its own transaction and takes the lock inside it, so every acquisition is
  // committed before the next one begins.
  auto acquire = [this] {
    return awaitTask(db_->transaction([this](QueryScope tx) -> QCoro::Task<Result<void>> {
      co_return co_await acquireVaultCapacityWriteLock(*db_, tx);
    }));
  };
  QList<QSet<QString>> changes;
  QObject::connect(db_.get(), &DatabaseBase::tablesChanged, [&](const QSet<QString>& tables) { changes << tables; });

  // The table starts without a row. The first acquisition creates it at 0 and raises it to 1, the
  // second raises the same row to 2, and the count stays at one row.
  ASSERT_TRUE(acquire().isSuccess());
  EXPECT_EQ(revision(), SqlValue(1));
  ASSERT_TRUE(acquire().isSuccess());
  EXPECT_EQ(revision(), SqlValue(2));
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_locks")), SqlValue(1));
  // There is one signal per transaction, even for the first, which both creates and updates the
  // row.
  EXPECT_EQ(changes.size(), 2);
  EXPECT_TRUE(changes.last().contains(QStringLiteral("vault_capacity_locks")));

  // Ensuring the row leaves an existing revision alone; a removed row comes back from 0.
  exec(QStringLiteral("UPDATE vault_capacity_locks SET revision = 7"));
  ASSERT_TRUE(awaitTask(ensureVaultCapacityLockRow(*db_, {})).isSuccess());
  EXPECT_EQ(revision(), SqlValue(7));
  exec(QStringLiteral("DELETE FROM vault_capacity_locks"));
  ASSERT_TRUE(acquire().isSuccess());
  EXPECT_EQ(revision(), SqlValue(1));
}

TEST_F(SchemaDatabaseTest, CapacityTransactionsRunOneAfterTheOther) {
  // Each counts the reservations under the lock, then adds one named after what it saw.
  auto reserve = [this](QString command) -> QCoro::Task<Result<qint64>> {
    co_return co_await db_->transaction([this, command](QueryScope tx) -> QCoro::Task<Result<qint64>> {
      auto locked = co_await acquireVaultCapacityWriteLock(*db_, tx);
      // The lock and the count have other result types than this coroutine, so just their
      // exception is passed on in a new failure. The insert already returns Result<qint64> and can
      // be returned as it is.
      if (locked.isFailure()) co_return Result<qint64>::failure(locked.exceptionOrNull());
      auto seen =
          co_await db_->customSelect(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations"), {}, tx);
      if (seen.isFailure()) co_return Result<qint64>::failure(seen.exceptionOrNull());
      // COUNT(*) gives exactly one row with an integer, even for an empty table, so the row and
      // the value can be used without a check.
      const qint64 count = *seen.dataOrThrow().rows.at(0).at(0).integer();
      auto inserted = co_await insertInto(db_->vaultCapacityReservations(),
                                          VaultCapacityReservationsCompanion::insert(
                                              command, command, QStringLiteral("item-") + command, "existingMove"),
                                          {}, tx);
      if (inserted.isFailure()) co_return inserted;
      co_return Result<qint64>::success(count);
    });
  };
  // Both tasks are created before either is awaited. A QCoro::Task starts running at once, so the
  // second transaction is requested without waiting for the first to finish.
  auto both = [&]() -> QCoro::Task<std::pair<Result<qint64>, Result<qint64>>> {
    auto first = reserve(QStringLiteral("a"));
    auto second = reserve(QStringLiteral("b"));
    auto a = co_await std::move(first);
    auto b = co_await std::move(second);
    co_return std::pair{a, b};
  };
  const auto [first, second] = awaitTask(both());
  ASSERT_TRUE(first.isSuccess()) << failureOf(first);
  ASSERT_TRUE(second.isSuccess()) << failureOf(second);
  // The second transaction sees the row the first one added, so the counts are 0 and 1. Had the
  // two overlapped, both could have counted 0.
  EXPECT_EQ(first.dataOrThrow(), 0);
  EXPECT_EQ(second.dataOrThrow(), 1);
  EXPECT_EQ(single(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), SqlValue(2));
  // One acquisition for each of the two transactions, starting from no row, gives revision 2.
  EXPECT_EQ(single(QStringLiteral("SELECT revision FROM vault_capacity_locks")), SqlValue(2));
}

}  // namespace
}  // namespace app::database
