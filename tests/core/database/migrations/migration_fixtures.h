/*
 * Builds database files at an old schema version and compares schemas, so that a migrated file can
 * be held against a freshly created one. The old schema is derived from the present generated one:
 * the version lookups decide which tables and columns survive, and a few fixed statements cover
 * tables whose keys have changed since. The fixture database writes that schema and is closed
 * before a raw connection adds rows, after which the application's database class can open the
 * same path. The reading helpers at the end go through raw read-only connections, so looking at a
 * file runs no migration.
 */
#pragma once

// Database files as older versions of the application left them: the tables that existed at a
// stored version, each with the columns it had then, the indexes of the sets up to that version,
// the stored user_version, and whatever rows a test adds through a raw connection.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/migrations/schema_indexes.h"
#include "core/database/query_executor.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "core/database/sqlite_connection.h"
#include "database/generated_app_database.h"

#include "core/database/database_test_support.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace app::testing {

// The version that added a column; columns not listed existed from the table's first version.
inline int columnAddedAt(const QString& table, const QString& column) {
  // A column absent from this map counts as version 1. A column newly added to downloads must
  // therefore be entered here, or fixtures of all versions would already contain it and its
  // migration would meet an existing column. For example, quality_label is 6, so a fixture at 5
  // lacks it and one at 6 has it.
  static const QHash<QString, int> downloads{
      {QStringLiteral("thumbnail"), 2},          {QStringLiteral("platform"), 3},
      {QStringLiteral("title"), 4},              {QStringLiteral("description"), 4},
      {QStringLiteral("uploader"), 4},           {QStringLiteral("duration"), 4},
      {QStringLiteral("view_count"), 4},         {QStringLiteral("upload_date"), 4},
      {QStringLiteral("download_method"), 4},    {QStringLiteral("quality_label"), 6},
      {QStringLiteral("chapters_json"), 7},      {QStringLiteral("user_note"), 8},
      {QStringLiteral("is_watched"), 10},        {QStringLiteral("scheduled_at"), 11},
      {QStringLiteral("queue_position"), 12},    {QStringLiteral("source_url"), 13},
      {QStringLiteral("priority"), 14},          {QStringLiteral("recurrence_rule_json"), 15},
      {QStringLiteral("temp_dir_path"), 16},     {QStringLiteral("playlist_id"), 19},
      {QStringLiteral("playlist_title"), 19},    {QStringLiteral("playlist_index"), 19},
      {QStringLiteral("section_start_ms"), 21},  {QStringLiteral("section_end_ms"), 21},
      {QStringLiteral("browser_intent_id"), 22}, {QStringLiteral("is_vaulted"), 23},
      {QStringLiteral("execution_plan_json"), 25}, {QStringLiteral("source_kind"), 27},
      {QStringLiteral("source_id"), 27},         {QStringLiteral("source_selection_id"), 27},
      {QStringLiteral("source_collection_url"), 27}, {QStringLiteral("media_item_id"), 28},
      {QStringLiteral("history_visible"), 28},   {QStringLiteral("local_thumbnail_path"), 39}};
  // These joined subscribed_channels at version 40. Its other columns are as old as the table
  // itself, which dates from 5.
  static const QStringList channels{
      QStringLiteral("is_paused"), QStringLiteral("watch_mode"), QStringLiteral("auto_download_lookback_hours"),
      QStringLiteral("auto_download_options_json"), QStringLiteral("auto_download_enabled_at"),
      QStringLiteral("last_successful_check"), QStringLiteral("next_check_at"),
      QStringLiteral("consecutive_failure_count"), QStringLiteral("last_check_error_code")};
  // The tables for sessions and items both date from 33 and were widened at 35, so fixtures at 33
  // and 34 hold the narrow form without the columns of this list and the next.
  static const QStringList sessions35{
      QStringLiteral("source_kind"), QStringLiteral("source_platform"), QStringLiteral("canonical_source_id"),
      QStringLiteral("canonical_source_url"), QStringLiteral("submission_id"), QStringLiteral("accepted_item_count"),
      QStringLiteral("history_projection"), QStringLiteral("requested_action"), QStringLiteral("control_intent"),
      QStringLiteral("destination_path"), QStringLiteral("requested_collection_name"),
      QStringLiteral("requested_player_playlist_name"), QStringLiteral("organization_state"),
      QStringLiteral("runtime_owner_id"), QStringLiteral("runtime_claimed_at"), QStringLiteral("notification_state_json")};
  static const QStringList items35{
      QStringLiteral("source_platform"), QStringLiteral("canonical_media_id"), QStringLiteral("raw_url"),
      QStringLiteral("requested_preset_json"), QStringLiteral("runtime_owner_id"), QStringLiteral("runtime_attempt_id"),
      QStringLiteral("runtime_claimed_at"), QStringLiteral("abnormal_death_count"), QStringLiteral("trigger_kind"),
      QStringLiteral("live_status"), QStringLiteral("scheduled_start_at"), QStringLiteral("next_probe_at"),
      QStringLiteral("last_probe_at"), QStringLiteral("probe_lease_owner_id"), QStringLiteral("probe_lease_expires_at"),
      QStringLiteral("consecutive_probe_failures"), QStringLiteral("consecutive_unchanged_probe_count"),
      QStringLiteral("watch_deadline_at"), QStringLiteral("archive_deadline_at"), QStringLiteral("archive_fallback_state")};
  if (table == QLatin1String("downloads")) return downloads.value(column, 1);
  if (table == QLatin1String("subscribed_channels")) return channels.contains(column) ? 40 : 5;
  if (table == QLatin1String("user_playlists")) return column == QLatin1String("revision") ? 29 : 20;
  if (table == QLatin1String("playlist_execution_sessions")) {
    // Columns that came after 35 are tested before the list, because a name found in no test falls
    // through to 33 and would appear too early.
    if (column == QLatin1String("batch_submission_id")) return 36;
    return sessions35.contains(column) ? 35 : 33;
  }
  if (table == QLatin1String("playlist_execution_items")) {
    if (column == QLatin1String("download_ids_json")) return 38;
    return items35.contains(column) ? 35 : 33;
  }
  // Zero lies below any real version, so a table without a branch above keeps its present columns
  // in whichever fixture it appears. Once a column is added to such a table, it needs a branch
  // here.
  return 0;
}

// The version that created a table.
inline int tableCreatedAt(const QString& table) {
  // These numbers must agree with columnAddedAt and with the version checks in onCreate: an index
  // or seed row for a table that is not created yet would make the creation fail.
  static const QHash<QString, int> versions{
      {QStringLiteral("downloads"), 1},  {QStringLiteral("app_settings"), 1},
      {QStringLiteral("subscribed_channels"), 5}, {QStringLiteral("download_tags"), 9},
      {QStringLiteral("conversion_jobs"), 18}, {QStringLiteral("user_playlists"), 20},
      {QStringLiteral("user_playlist_items"), 20}, {QStringLiteral("browser_intent_journal_entries"), 22},
      {QStringLiteral("vault_items"), 23}, {QStringLiteral("vault_objects"), 23},
      {QStringLiteral("vault_operations"), 23}, {QStringLiteral("download_engine_links"), 24},
      {QStringLiteral("vault_capacity_reservations"), 26}, {QStringLiteral("vault_capacity_locks"), 26},
      {QStringLiteral("library_collections"), 27}, {QStringLiteral("library_collection_assignments"), 27},
      {QStringLiteral("library_file_operations"), 27}, {QStringLiteral("media_items"), 28},
      {QStringLiteral("physical_assets"), 28}, {QStringLiteral("media_annotations"), 31},
      {QStringLiteral("media_tags"), 31}, {QStringLiteral("library_media_metadata"), 32},
      {QStringLiteral("playlist_execution_sessions"), 33}, {QStringLiteral("playlist_execution_items"), 33},
      {QStringLiteral("subscription_discovered_items"), 40}, {QStringLiteral("download_history_revisions"), 42},
      {QStringLiteral("download_history_group_names"), 46}};
  // An unlisted table gets 99, which is above the versions in use here, so onCreate leaves it out.
  // A new table therefore stays out of old fixtures even before it is listed.
  return versions.value(table, 99);
}

// The CREATE statement of a table as it stood at `version`.
inline QString tableDdlAt(const database::TableInfo& table, int version) {
  const QString name = table.actualTableName();
  // Before the media identity, playlist items and collection assignments were keyed by download.
  if (version < 28 && name == QLatin1String("user_playlist_items")) {
    // Dropping columns from the present table cannot give this form, because the key itself was
    // different. The whole statement is written out, and the return skips the derivation below.
    return QStringLiteral(
        "CREATE TABLE user_playlist_items (playlist_id TEXT NOT NULL REFERENCES user_playlists (id) ON DELETE CASCADE, "
        "download_id INTEGER NOT NULL REFERENCES downloads (id) ON DELETE CASCADE, position INTEGER NOT NULL, "
        "added_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
        "PRIMARY KEY (playlist_id, download_id))");
  }
  if (version < 28 && name == QLatin1String("library_collection_assignments")) {
    // With download_id alone as the key, a download could belong to at most one collection.
    return QStringLiteral(
        "CREATE TABLE library_collection_assignments (download_id INTEGER NOT NULL PRIMARY KEY REFERENCES downloads "
        "(id) ON DELETE CASCADE, collection_id TEXT NOT NULL REFERENCES library_collections (id) ON DELETE CASCADE, "
        "assigned_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
  }
  QStringList parts;
  const auto& spec = table.spec();
  for (const auto& column : spec.columns) {
    // The bound is inclusive: playlist_id has version 19, so it is skipped at 18 and present at
    // 19.
    if (columnAddedAt(name, column.name) > version) continue;
    // The plain column is paired with downloads_media_item_id_uq, which onCreate adds from version
    // 28 on. SQLite cannot add a UNIQUE column with ALTER TABLE, so a migrated file has a separate
    // index, and the fixture must look the same.
    if (name == QLatin1String("downloads") && column.name == QLatin1String("media_item_id")) {
      parts << QStringLiteral("media_item_id TEXT NULL");  // added plainly; the index keeps it unique
      continue;
    }
    // Only the presence of a column depends on the version. Its type, default and constraints are
    // taken from the present schema.
    parts << database::GeneratedColumn(column, name).definition();
  }
  // Turns column positions into names. Positions refer to the full present column list, not to the
  // filtered parts, so leaving out newer columns does not shift them.
  auto names = [&spec](const std::vector<std::size_t>& indexes) {
    QStringList list;
    for (std::size_t index : indexes) list << spec.columns.at(index).name;
    return list.join(QStringLiteral(", "));
  };
  // SQLite accepts AUTOINCREMENT only on a column that declares PRIMARY KEY itself. A table-level
  // key as well would be a second primary key, which SQLite refuses.
  if (!spec.primaryKey.empty() && !spec.hasAutoIncrement()) parts << QStringLiteral("PRIMARY KEY (%1)").arg(names(spec.primaryKey));
  // Keys and custom constraints are not filtered by version. One that names a column newer than
  // the fixture makes CREATE TABLE fail, and such a table then needs a fixed statement like the
  // two above.
  for (const auto& key : spec.uniqueKeys) parts << QStringLiteral("UNIQUE (%1)").arg(names(key));
  for (const QString& constraint : spec.customConstraints) parts << constraint;
  return QStringLiteral("CREATE TABLE %1 (%2)").arg(name, parts.join(QStringLiteral(", ")));
}

// Writes the schema of `version` into a new file through the engine, so that the file also gets
// the stored user_version and the open pragmas of that time.
class FixtureDatabase final : public database::GeneratedAppDatabase {
public:
  FixtureDatabase(const QString& path, int version)
      : GeneratedAppDatabase(database::LazyExecutor::forFile(path, database::holdWalIndexInProcess)), version_(version) {}

  // The same number selects the tables, columns and indexes in migration(), so the version
  // reported to the engine and the schema written cannot drift apart.
  int schemaVersion() const override { return version_; }
  database::MigrationStrategy migration() override {
    database::MigrationStrategy strategy;
    // This lambda is a coroutine, and its captured pointer lives in the closure rather than in the
    // coroutine frame. The strategy and the fixture must both stay alive until the task has
    // finished.
    strategy.onCreate = [this](database::QueryScope scope) -> QCoro::Task<core::Result<void>> {
      // The tables need no particular order among themselves, since SQLite does not check at
      // CREATE TABLE that a referenced table exists. The indexes further down do need their
      // tables, so this loop has to finish first.
      for (const database::TableInfo* table : allSchemaEntities()) {
        if (tableCreatedAt(table->actualTableName()) > version_) continue;
        QString ddl = tableDdlAt(*table, version_);
        auto created = co_await customStatement(std::move(ddl), database::SqlValues(), database::TableUpdates(), scope);
        if (created.isFailure()) co_return created;
      }
      using Set = QCoro::Task<core::Result<void>> (*)(database::GeneratedAppDatabase&, database::QueryScope);
      // The sets add up: a fixture at 26 runs those of 17, 22, 23 and 26 and skips the later ones.
      // The first failure ends the creation.
      const std::vector<std::pair<int, Set>> sets{
          {17, database::createV17Indexes}, {22, database::createV22Indexes}, {23, database::createV23Indexes},
          {26, database::createV26Indexes}, {27, database::createV27Indexes}, {33, database::createV33Indexes},
          {35, database::createV35Indexes}, {36, database::createV36Indexes}, {40, database::createV40Indexes}};
      for (const auto& [since, set] : sets) {
        if (since > version_) continue;
        auto done = co_await set(*this, scope);
        if (done.isFailure()) co_return done;
      }
      // This is the version at which columnAddedAt lets media_item_id in. Below it the column does
      // not exist and the index could not be created.
      if (version_ >= 28) {
        QString unique = QStringLiteral("CREATE UNIQUE INDEX downloads_media_item_id_uq ON downloads(media_item_id)");
        auto done = co_await customStatement(std::move(unique), database::SqlValues(), database::TableUpdates(), scope);
        if (done.isFailure()) co_return done;
      }
      if (version_ >= 41) {
        // The history index of an older shape, replaced at version 44.
        QString old = QStringLiteral(
            "CREATE INDEX idx_downloads_history_ordinary_created ON downloads(created_at DESC) WHERE is_vaulted = 0");
        auto done = co_await customStatement(std::move(old), database::SqlValues(), database::TableUpdates(), scope);
        if (done.isFailure()) co_return done;
      }
      if (version_ >= 42) {
        auto done = co_await database::ensureV42DownloadHistoryRevisionInfrastructure(*this, scope);
        if (done.isFailure()) co_return done;
      }
      // From 26 on the lock table exists and gets its row, as the last step of the creation. Older
      // fixtures have no such table and end with plain success.
      if (version_ >= 26) co_return co_await database::ensureVaultCapacityLockRow(*this, scope);
      co_return core::Result<void>::success();
    };
    strategy.beforeOpen = [this](database::QueryScope scope, database::OpeningDetails) {
      return database::applyOpenPragmas(*this, std::move(scope));
    };
    return strategy;
  }

private:
  int version_;
};

// A file at `version` holding the rows of `script` (run through a raw connection afterwards).
inline void writeFixture(const QString& path, int version, const QString& script) {
  {
    // The inner block closes and destroys the fixture before the raw connection opens the same
    // file. The ASSERT macros leave only this function, so a test carries on after a failure here
    // unless it checks for one.
    FixtureDatabase fixture(path, version);
    auto opened = await(fixture.ensureOpen());
    ASSERT_TRUE(opened.isSuccess()) << failureText(opened).toStdString();
    ASSERT_TRUE(await(fixture.close()).isSuccess());
  }
  if (script.isEmpty()) return;
  auto raw = rawConnection(path);
  ASSERT_TRUE(raw);
  auto done = raw->executeScript(script);
  ASSERT_TRUE(done.isSuccess()) << failureText(done).toStdString();
  ASSERT_TRUE(raw->close().isSuccess());
}

// Takes the same kind of executor as the fixture, but the version and the migrations are those of
// AppDatabase. The caller owns the result.
inline std::unique_ptr<database::AppDatabase> openAppDatabase(const QString& path) {
  return std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(path, database::holdWalIndexInProcess));
}

// Rows of a query through a raw connection, each row's values as text ("null" for NULL).
inline std::vector<QStringList> rowsOf(const QString& path, const QString& sql) {
  auto raw = rawConnection(path, database::SqliteConnection::Mode::readOnly);
  std::vector<QStringList> rows;
  // A connection that could not be opened gives an empty list without a test failure from this
  // function, so no rows can also mean no file.
  if (!raw) return rows;
  auto selected = raw->select(database::SqlStatement{sql});
  // EXPECT rather than ASSERT, because the function returns a value and the connection should
  // still be closed after a failed query.
  EXPECT_TRUE(selected.isSuccess()) << failureText(selected).toStdString() << " for " << sql.toStdString();
  if (selected.isSuccess()) {
    for (const database::SqlRow& row : selected.dataOrThrow().rows) {
      QStringList values;
      for (const database::SqlValue& value : row.values()) values << value.toString();
      rows.push_back(values);
    }
  }
  EXPECT_TRUE(raw->close().isSuccess());
  return rows;
}

// Only the first column of the first row counts, so the query should select one row or order its
// rows. "(no row)" keeps a missing row apart from a NULL, which reads "null".
inline QString valueOf(const QString& path, const QString& sql) {
  const auto rows = rowsOf(path, sql);
  return rows.empty() || rows.front().isEmpty() ? QStringLiteral("(no row)") : rows.front().front();
}

// What the schema holds, in a form that does not depend on the order in which columns were added:
// per table its columns with type, nullability, default and key position; every index and
// trigger by name with its statement.
inline std::map<QString, QString> schemaShape(const QString& path) {
  // A table's UNIQUE, CHECK and foreign key clauses do not appear in its entry, so two tables that
  // differ only there count as equal. The name filter also drops SQLite's own objects, such as the
  // automatic indexes behind those keys.
  std::map<QString, QString> shape;
  for (const QStringList& object :
       rowsOf(path, QStringLiteral("SELECT type, name, COALESCE(sql, '') FROM sqlite_master WHERE name NOT LIKE "
                                   "'sqlite_%' ORDER BY type, name"))) {
    const QString& type = object.at(0);
    const QString& name = object.at(1);
    if (type == QLatin1String("table")) {
      // Each column becomes one text of name, type, notnull, default and key position. In the old
      // user_playlist_items above, download_id gives "download_id INTEGER 1 none 2", as it is the
      // second column of the key. Sorting by name removes the effect of ALTER TABLE appending
      // columns at the end.
      QStringList columns;
      for (const QStringList& column :
           rowsOf(path, QStringLiteral("SELECT name, type, \"notnull\", COALESCE(dflt_value, 'none'), pk FROM "
                                       "pragma_table_info('%1') ORDER BY name")
                            .arg(name))) {
        columns << column.join(QLatin1Char(' '));
      }
      shape[QStringLiteral("table ") + name] = columns.join(QStringLiteral("; "));
    } else {
      // The statement is compared as text, so even different spacing in a CREATE INDEX counts as a
      // difference.
      shape[type + QLatin1Char(' ') + name] = object.at(2);
    }
  }
  return shape;
}

// What differs between two schema shapes, one line per object; empty when they agree.
inline std::string schemaDifferences(const std::map<QString, QString>& actual, const std::map<QString, QString>& expected) {
  // Two passes are needed: the first finds extra and changed objects, the second those that only
  // the expected side has. An actual "table a" against an expected "table b" gives "unexpected
  // table a" and "missing table b".
  QStringList lines;
  for (const auto& [name, definition] : actual) {
    auto other = expected.find(name);
    if (other == expected.end()) {
      lines << QStringLiteral("unexpected ") + name;
    } else if (other->second != definition) {
      // Passing all three texts in one arg call replaces the markers in a single pass, so a
      // percent marker inside a definition is not taken for a place to fill.
      lines << QStringLiteral("differs %1:\n  got:  %2\n  want: %3").arg(name, definition, other->second);
    }
  }
  for (const auto& [name, definition] : expected) {
    if (!actual.count(name)) lines << QStringLiteral("missing ") + name;
  }
  return lines.join(QLatin1Char('\n')).toStdString();
}

}  // namespace app::testing
