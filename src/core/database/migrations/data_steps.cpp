/*
 * Moves existing rows into new shapes during schema upgrades: downloads gain a source identity and
 * a media item, playlists, collections, notes and tags are re-keyed to that item, vaulted
 * downloads lose theirs, and timestamps and execution sessions are normalised. Each step first
 * asks which tables and columns exist, then runs plain SQL in the caller's scope and stops at the
 * first failure, which it returns. The media item id on downloads links the steps: version 28
 * fills it, and versions 30 and 31 read it. Conditions such as IS NULL, COALESCE and INSERT OR
 * IGNORE let a repeated run keep values that are already there.
 */
#include "core/database/migrations/data_steps.h"

#include "core/database/migrations/schema_steps.h"
#include "database/generated_app_database.h"

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

namespace app::database {

using core::Result;

namespace {

// Whole seconds since 1970. strftime returns text, so without the cast a column with no numeric
// affinity would store a string.
constexpr QLatin1String kNow{"CAST(strftime('%s', 'now') AS INTEGER)"};

QCoro::Task<Result<bool>> hasColumn(GeneratedAppDatabase& db, QueryScope scope, const char* table, const char* column) {
  co_return co_await db.hasColumn(QString::fromLatin1(table), QString::fromLatin1(column), std::move(scope));
}

QCoro::Task<Result<bool>> tableExists(GeneratedAppDatabase& db, QueryScope scope, const char* table) {
  co_return co_await db.tableExists(QString::fromLatin1(table), std::move(scope));
}

// Rename an old-shaped table (still without media_item_id) out of the way, then copy its rows
// that map to a media item into the new table and drop the old one. The rename is guarded by the
// missing column and the copy by the presence of the old table, so an interruption anywhere is
// completed by the next run.
QCoro::Task<Result<void>> rekeyByMediaItem(GeneratedAppDatabase& db, QueryScope scope, QString table, QString copySql) {
  // The copy statements in migrateV28 spell out this "_v27" suffix themselves, so the two have to
  // change together.
  const QString oldTable = table + QStringLiteral("_v27");
  auto exists = co_await db.tableExists(table, scope);
  if (exists.isFailure()) co_return Result<void>::failure(exists.exceptionOrNull());
  if (exists.dataOrThrow()) {
    auto keyed = co_await db.hasColumn(table, QStringLiteral("media_item_id"), scope);
    if (keyed.isFailure()) co_return Result<void>::failure(keyed.exceptionOrNull());
    if (!keyed.dataOrThrow()) {
      auto renamed =
          co_await runSchemaStatement(db, scope, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(table, oldTable));
      if (renamed.isFailure()) co_return renamed;
    }
  }
  // Asked whether or not a rename happened just now: an old table left by an interrupted run is
  // picked up here, while a table that was already keyed, or never existed, ends the work.
  auto pending = co_await db.tableExists(oldTable, scope);
  if (pending.isFailure()) co_return Result<void>::failure(pending.exceptionOrNull());
  if (!pending.dataOrThrow()) co_return Result<void>::success();

  // The new table is built from the generated definition with the same name, so its columns come
  // from there and not from the old table.
  const TableInfo* info = nullptr;
  for (const TableInfo* candidate : db.allSchemaEntities()) {
    if (candidate->actualTableName() == table) info = candidate;
  }
  auto created = co_await db.createTable(*info, scope);
  if (created.isFailure()) co_return created;
  auto copied = co_await runSchemaStatement(db, scope, std::move(copySql));
  if (copied.isFailure()) co_return copied;
  // Dropped only after the copy succeeded, since until then the old table holds the only full set
  // of rows. It also marks the work as pending for the next run.
  co_return co_await runSchemaStatement(db, scope, QStringLiteral("DROP TABLE ") + oldTable);
}

}  // namespace

// Derives the source of a download from the form of its playlist_id. Only rows without a
// source_kind are touched, so identities already recorded stay, and ids of neither form keep a
// NULL kind.
QCoro::Task<Result<void>> backfillV27SourceIdentity(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList needed{QStringLiteral("playlist_id"), QStringLiteral("source_kind"), QStringLiteral("source_id"),
                     QStringLiteral("source_selection_id")};
  auto ready = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(needed));
  if (ready.isFailure()) co_return Result<void>::failure(ready.exceptionOrNull());
  if (!ready.dataOrThrow()) co_return Result<void>::success();

  // The marker and 16 hexadecimal digits at the end; the pattern's "?"s are built, not written,
  // so that no compiler reads them as a trigraph.
  const QString selectionPattern = QStringLiteral("yt_*__sel_") + QString(16, QLatin1Char('?'));
  // The suffix is 22 characters long: "__sel_" (6) and 16 digits. For
  // 'yt_PL12__sel_0123456789abcdef', 29 characters, the marker is read from position 8 and
  // source_id becomes the first 7, 'yt_PL12'. A length above 25 demands at least one character
  // between "yt_" and the suffix. GLOB's "?" accepts any character, so the last condition rejects
  // endings that are not hexadecimal, in either case.
  auto playlists = co_await runSchemaStatement(
      db, scope,
      QStringLiteral("UPDATE downloads SET source_kind = 'youtube_playlist', source_selection_id = playlist_id, "
                     "source_id = substr(playlist_id, 1, length(playlist_id) - 22) WHERE source_kind IS NULL AND "
                     "playlist_id GLOB '") +
          selectionPattern +
          QStringLiteral("' AND length(playlist_id) > 25 AND substr(playlist_id, length(playlist_id) - 21, 6) = "
                         "'__sel_' AND lower(substr(playlist_id, -16)) NOT GLOB '*[^0-9a-f]*'"));
  if (playlists.isFailure()) co_return playlists;
  // A batch has no source outside its own selection, so only the selection id is filled and
  // source_id is left alone.
  co_return co_await runSchemaStatement(
      db, scope,
      QStringLiteral("UPDATE downloads SET source_kind = 'batch', source_selection_id = playlist_id WHERE source_kind "
                     "IS NULL AND playlist_id GLOB 'batch_*'"));
}

// Gives each visible download a media item and moves the tables that pointed at downloads over to
// it. The order matters: items are created before downloads link to them, and the links must be in
// place before the assets and both re-keyed tables are filled, because these read media_item_id
// from downloads.
QCoro::Task<Result<void>> migrateV28(GeneratedAppDatabase& db, QueryScope scope) {
  auto downloads = co_await tableExists(db, scope, "downloads");
  if (downloads.isFailure()) co_return Result<void>::failure(downloads.exceptionOrNull());
  if (!downloads.dataOrThrow()) co_return Result<void>::success();

  // A schema without is_vaulted has nothing to hide, so the condition becomes "1 = 1", which still
  // fits after both WHERE and AND.
  auto vaultAware = co_await hasColumn(db, scope, "downloads", "is_vaulted");
  if (vaultAware.isFailure()) co_return Result<void>::failure(vaultAware.exceptionOrNull());
  // Vaulted downloads never get a media identity.
  const QString visible = vaultAware.dataOrThrow() ? QStringLiteral("is_vaulted = 0") : QStringLiteral("1 = 1");

  // Ids are built from the download's own id, so download 7 gives 'media_download_7' on every run,
  // and OR IGNORE passes over an item that is already there.
  auto items = co_await runSchemaStatement(
      db, scope,
      QStringLiteral("INSERT OR IGNORE INTO media_items (id, created_at, updated_at) SELECT 'media_download_' || id, ") +
          kNow + QStringLiteral(", ") + kNow + QStringLiteral(" FROM downloads WHERE ") + visible);
  if (items.isFailure()) co_return items;
  // A link that is already set is kept; only missing ones are filled.
  auto linked = co_await runSchemaStatement(
      db, scope,
      QStringLiteral("UPDATE downloads SET media_item_id = 'media_download_' || id WHERE media_item_id IS NULL AND ") +
          visible);
  if (linked.isFailure()) co_return linked;
  // At most one download per media item. SQLite treats NULLs as distinct in a unique index, so any
  // number of vaulted downloads without an item can coexist.
  auto unique = co_await runSchemaStatement(
      db, scope, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS downloads_media_item_id_uq ON downloads(media_item_id)"));
  if (unique.isFailure()) co_return unique;

  // Assets need a path, a name and a status. If one of these columns is missing, only the asset
  // copy is skipped; the re-keying below still runs.
  bool withFiles = true;
  static const std::array<const char*, 3> fileColumns{"save_path", "filename", "status"};
  for (const char* column : fileColumns) {
    auto present = co_await hasColumn(db, scope, "downloads", column);
    if (present.isFailure()) co_return Result<void>::failure(present.exceptionOrNull());
    if (!present.dataOrThrow()) {
      withFiles = false;
      break;
    }
  }
  if (withFiles) {
    auto sized = co_await hasColumn(db, scope, "downloads", "total_bytes");
    if (sized.isFailure()) co_return Result<void>::failure(sized.exceptionOrNull());
    // The file's known size rather than 0, as a newly completed download records it.
    const QString size = sized.dataOrThrow() ? QStringLiteral("total_bytes") : QStringLiteral("0");
    // Only completed downloads have a finished file to record. Download 7 becomes
    // 'asset_download_7', attached to the item linked above.
    auto assets = co_await runSchemaStatement(
        db, scope,
        QStringLiteral("INSERT OR IGNORE INTO physical_assets (id, media_item_id, path, filename, size_bytes, "
                       "availability, created_at, updated_at) SELECT 'asset_download_' || id, media_item_id, save_path, "
                       "filename, ") +
            size + QStringLiteral(", 'available', ") + kNow + QStringLiteral(", ") + kNow +
            QStringLiteral(" FROM downloads WHERE status = 'completed' AND ") + visible);
    if (assets.isFailure()) co_return assets;
  }

  // The join turns each download_id into its media item. Entries whose download is gone or has no
  // item, as with vaulted ones, are not copied and disappear with the old table.
  auto playlistItems = co_await rekeyByMediaItem(
      db, scope, QStringLiteral("user_playlist_items"),
      QStringLiteral("INSERT OR IGNORE INTO user_playlist_items (playlist_id, media_item_id, download_id, position, "
                     "added_at) SELECT o.playlist_id, d.media_item_id, o.download_id, o.position, o.added_at FROM "
                     "user_playlist_items_v27 o JOIN downloads d ON d.id = o.download_id WHERE d.media_item_id IS NOT "
                     "NULL"));
  if (playlistItems.isFailure()) co_return playlistItems;
  // The same translation for collections; the original assignment times are carried over, not
  // reset to the time of the upgrade.
  auto assignments = co_await rekeyByMediaItem(
      db, scope, QStringLiteral("library_collection_assignments"),
      QStringLiteral("INSERT OR IGNORE INTO library_collection_assignments (media_item_id, download_id, collection_id, "
                     "assigned_at, updated_at) SELECT d.media_item_id, o.download_id, o.collection_id, o.assigned_at, "
                     "o.updated_at FROM library_collection_assignments_v27 o JOIN downloads d ON d.id = o.download_id "
                     "WHERE d.media_item_id IS NOT NULL"));
  if (assignments.isFailure()) co_return assignments;
  // The old table took its version-27 index along when it was renamed and dropped.
  co_return co_await runSchemaStatement(
      db, scope,
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_library_assignments_collection ON "
                     "library_collection_assignments(collection_id, updated_at DESC)"));
}

// Removes what the library still knows about vaulted downloads: playlist entries, collection
// assignments, assets, the media items themselves and the recorded source. The download rows
// remain.
QCoro::Task<Result<void>> migrateV30VaultPrivacy(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList needed{QStringLiteral("is_vaulted"), QStringLiteral("media_item_id")};
  auto ready = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(needed));
  if (ready.isFailure()) co_return Result<void>::failure(ready.exceptionOrNull());
  if (!ready.dataOrThrow()) co_return Result<void>::success();

  // Explicit deletes: foreign keys are not enforced while the schema changes.
  const QString vaultedItems =
      QStringLiteral("(SELECT media_item_id FROM downloads WHERE is_vaulted = 1 AND media_item_id IS NOT NULL)");
  static const std::array<const char*, 3> linkedTables{"user_playlist_items", "library_collection_assignments",
                                                       "physical_assets"};
  for (const char* table : linkedTables) {
    auto exists = co_await tableExists(db, scope, table);
    if (exists.isFailure()) co_return Result<void>::failure(exists.exceptionOrNull());
    if (!exists.dataOrThrow()) continue;
    auto deleted = co_await runSchemaStatement(
        db, scope,
        QStringLiteral("DELETE FROM %1 WHERE media_item_id IN %2").arg(QString::fromLatin1(table), vaultedItems));
    if (deleted.isFailure()) co_return deleted;
  }
  // The items go after the rows that refer to them, so stopping in between leaves no reference to
  // a deleted item in those tables.
  auto items = co_await tableExists(db, scope, "media_items");
  if (items.isFailure()) co_return Result<void>::failure(items.exceptionOrNull());
  if (items.dataOrThrow()) {
    auto deleted =
        co_await runSchemaStatement(db, scope, QStringLiteral("DELETE FROM media_items WHERE id IN ") + vaultedItems);
    if (deleted.isFailure()) co_return deleted;
  }

  QStringList source{QStringLiteral("source_kind"), QStringLiteral("source_id"), QStringLiteral("source_selection_id"),
                     QStringLiteral("source_collection_url")};
  auto sourced = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(source));
  if (sourced.isFailure()) co_return Result<void>::failure(sourced.exceptionOrNull());
  if (!sourced.dataOrThrow()) co_return Result<void>::success();
  // Clearing media_item_id has to come last: the deletes above find their rows through it, and a
  // run that stopped earlier can find them again.
  co_return co_await runSchemaStatement(
      db, scope,
      QStringLiteral("UPDATE downloads SET media_item_id = NULL, source_kind = NULL, source_id = NULL, "
                     "source_selection_id = NULL, source_collection_url = NULL WHERE is_vaulted = 1"));
}

// Copies notes and tags from downloads to their media items. The originals are left in place, and
// the two halves are checked separately, so a missing note column does not hold back the tags.
QCoro::Task<Result<void>> migrateV31MediaAnnotations(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList noteColumns{QStringLiteral("media_item_id"), QStringLiteral("user_note"), QStringLiteral("updated_at")};
  auto notes = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(noteColumns));
  if (notes.isFailure()) co_return Result<void>::failure(notes.exceptionOrNull());
  if (notes.dataOrThrow()) {
    // An empty, blank or NULL note gives no annotation, since the comparison is not true for any
    // of them. OR IGNORE keeps a conflicting annotation that is already stored.
    auto copied = co_await runSchemaStatement(
        db, scope,
        QStringLiteral("INSERT OR IGNORE INTO media_annotations (media_item_id, note, updated_at) SELECT media_item_id, "
                       "user_note, updated_at FROM downloads WHERE media_item_id IS NOT NULL AND trim(user_note) <> ''"));
    if (copied.isFailure()) co_return copied;
  }

  auto tags = co_await tableExists(db, scope, "download_tags");
  if (tags.isFailure()) co_return Result<void>::failure(tags.exceptionOrNull());
  if (!tags.dataOrThrow()) co_return Result<void>::success();
  QStringList tagColumns{QStringLiteral("media_item_id")};
  // Asked again for this column alone, because the check for notes may have failed merely for want
  // of user_note or updated_at.
  auto keyed = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(tagColumns));
  if (keyed.isFailure()) co_return Result<void>::failure(keyed.exceptionOrNull());
  if (!keyed.dataOrThrow()) co_return Result<void>::success();
  // Tags are trimmed and lower-cased, so ' Rock ' arrives as 'rock'; tags that are blank after
  // trimming are left out.
  co_return co_await runSchemaStatement(
      db, scope,
      QStringLiteral("INSERT OR IGNORE INTO media_tags (media_item_id, tag, created_at) SELECT d.media_item_id, "
                     "lower(trim(t.tag)), t.created_at FROM download_tags t JOIN downloads d ON d.id = t.download_id "
                     "WHERE d.media_item_id IS NOT NULL AND trim(t.tag) <> ''"));
}

// Turns timestamps stored as text into whole seconds since 1970, column by column. Tables and
// columns that do not exist are passed over, so the list may name more than a given database has.
QCoro::Task<Result<void>> migrateV34LibraryTimestampStorage(GeneratedAppDatabase& db, QueryScope scope) {
  struct TimestampColumns {
    const char* table;
    std::vector<const char*> columns;
  };
  // Table and column names are pasted into the SQL as they stand, so this list must hold plain
  // identifiers only.
  const std::vector<TimestampColumns> tables{
      {"media_items", {"created_at", "updated_at"}},
      {"physical_assets", {"created_at", "updated_at"}},
      {"media_annotations", {"updated_at"}},
      {"media_tags", {"created_at"}},
      {"library_media_metadata", {"probed_at"}},
      {"library_collections", {"created_at", "updated_at"}},
      {"library_collection_assignments", {"assigned_at", "updated_at"}},
      {"library_file_operations", {"created_at", "updated_at"}},
  };
  for (const TimestampColumns& entry : tables) {
    auto exists = co_await tableExists(db, scope, entry.table);
    if (exists.isFailure()) co_return Result<void>::failure(exists.exceptionOrNull());
    if (!exists.dataOrThrow()) continue;
    for (const char* column : entry.columns) {
      auto present = co_await hasColumn(db, scope, entry.table, column);
      if (present.isFailure()) co_return Result<void>::failure(present.exceptionOrNull());
      if (!present.dataOrThrow()) continue;
      // A blank text is no number: it becomes the current time, never 0 (1970).
      QString sql = QStringLiteral(
                        "UPDATE {table} SET {column} = COALESCE(CASE WHEN trim({column}) <> '' AND trim({column}) NOT "
                        "GLOB '*[^0-9]*' THEN CAST({column} AS INTEGER) END, CAST(strftime('%s', {column}) AS "
                        "INTEGER), CAST(strftime('%s', 'now') AS INTEGER)) WHERE typeof({column}) = 'text'")
                        .replace(QStringLiteral("{table}"), QString::fromLatin1(entry.table))
                        .replace(QStringLiteral("{column}"), QString::fromLatin1(column));
      // COALESCE takes the first reading that works. '1700000000' is all digits and is cast;
      // '2024-01-01 00:00:00' is not, so strftime reads it as 1704067200; 'abc' fails both and
      // becomes the current time. The digits must be tried first, because strftime would take a
      // bare number for a Julian day. Values that are already integers, and NULLs, fall outside
      // the typeof condition.
      auto converted = co_await runSchemaStatement(db, scope, std::move(sql));
      if (converted.isFailure()) co_return converted;
    }
  }
  co_return Result<void>::success();
}

// Adds the columns for source executions to sessions and items, then fills the new ones from older
// columns. The updates name the new columns, so all additions must come first.
QCoro::Task<Result<void>> migrateV35SourceExecutions(GeneratedAppDatabase& db, QueryScope scope) {
  struct AddedColumns {
    const char* table;
    const char* labelPrefix;
    std::vector<const char*> names;
  };
  // Names are written in camel case because the label uses them that way; the column name is
  // derived from the same word, so canonicalSourceId is stored as canonical_source_id.
  const std::vector<AddedColumns> added{
      {"playlist_execution_sessions",
       "v35.playlistExecutionSessions.",
       {"sourceKind", "sourcePlatform", "canonicalSourceId", "canonicalSourceUrl", "submissionId", "acceptedItemCount",
        "historyProjection", "requestedAction", "controlIntent", "destinationPath", "requestedCollectionName",
        "requestedPlayerPlaylistName", "organizationState", "runtimeOwnerId", "runtimeClaimedAt",
        "notificationStateJson"}},
      {"playlist_execution_items",
       "v35.playlistExecutionItems.",
       {"sourcePlatform", "canonicalMediaId", "rawUrl", "requestedPresetJson", "runtimeOwnerId", "runtimeAttemptId",
        "runtimeClaimedAt", "abnormalDeathCount", "triggerKind", "liveStatus", "scheduledStartAt", "nextProbeAt",
        "lastProbeAt", "probeLeaseOwnerId", "probeLeaseExpiresAt", "consecutiveProbeFailures",
        "consecutiveUnchangedProbeCount", "watchDeadlineAt", "archiveDeadlineAt", "archiveFallbackState"}},
  };
  for (const AddedColumns& entry : added) {
    const QString table = QString::fromLatin1(entry.table);
    for (const char* name : entry.names) {
      const QString column = camelToSnake(QString::fromLatin1(name));
      auto present = co_await db.hasColumn(table, column, scope);
      if (present.isFailure()) co_return Result<void>::failure(present.exceptionOrNull());
      // Skipping columns that exist lets an upgrade that stopped halfway carry on, as SQLite
      // rejects adding the same column twice.
      if (present.dataOrThrow()) continue;
      QString label = QString::fromLatin1(entry.labelPrefix) + QString::fromLatin1(name);
      auto addedColumn = co_await addColumnFromDefinition(db, scope, std::move(label), table, column);
      if (addedColumn.isFailure()) co_return addedColumn;
    }
  }

  // The count takes the first case that applies. A positive count stays. An explicit selection of
  // '["a","b","c"]' gives 3; json_valid comes first because json_array_length raises an error on
  // malformed text. A limit of 50 with 30 resolved gives 30, and with no known total 50, since the
  // limit stands in for the NULL that would make MIN return NULL. Without a limit the resolved or
  // reported total counts, else 0.
  auto sessions = co_await runSchemaStatement(
      db, scope,
      QStringLiteral("UPDATE playlist_execution_sessions SET canonical_source_id = COALESCE(canonical_source_id, "
                     "source_playlist_id), canonical_source_url = COALESCE(canonical_source_url, source_url), "
                     "accepted_item_count = CASE WHEN accepted_item_count > 0 THEN accepted_item_count WHEN "
                     "selection_mode = 'explicit' AND json_valid(selected_video_ids_json) = 1 THEN "
                     "json_array_length(selected_video_ids_json) WHEN accepted_item_limit IS NOT NULL THEN "
                     "MIN(accepted_item_limit, COALESCE(resolved_total, reported_total, accepted_item_limit)) ELSE "
                     "COALESCE(resolved_total, reported_total, 0) END"));
  if (sessions.isFailure()) co_return sessions;
  // Items take their identity and raw address from the older columns, but only where the new ones
  // are still NULL.
  co_return co_await runSchemaStatement(
      db, scope,
      QStringLiteral("UPDATE playlist_execution_items SET canonical_media_id = COALESCE(canonical_media_id, video_id), "
                     "raw_url = COALESCE(raw_url, canonical_url)"));
}

// Marks sessions that had already reached one of the listed states as notified, so their stored
// state reads as delivered. Sessions in other states keep NULL, and a notification state that is
// already recorded is never overwritten.
QCoro::Task<Result<void>> baselineV37SourceExecutionNotifications(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList needed{QStringLiteral("notification_state_json")};
  auto ready = co_await hasColumns(db, scope, QStringLiteral("playlist_execution_sessions"), std::move(needed));
  if (ready.isFailure()) co_return Result<void>::failure(ready.exceptionOrNull());
  if (!ready.dataOrThrow()) co_return Result<void>::success();

  // The ordered variant writes keys in the order they are added, so the stored text is
  // {"legacyBaseline":true,"delivery":"delivered"}.
  nlohmann::ordered_json baseline;
  baseline["legacyBaseline"] = true;
  baseline["delivery"] = "delivered";
  SqlValues args{SqlValue(QString::fromStdString(baseline.dump()))};
  QString sql = QStringLiteral(
      "UPDATE playlist_execution_sessions SET notification_state_json = ?1 WHERE notification_state_json IS NULL AND "
      "state IN ('completed', 'completed_with_errors', 'needs_attention', 'cancelled', 'failed')");
  // Uses customStatement because the JSON is bound as ?1 instead of being quoted into the SQL
  // text.
  co_return co_await db.customStatement(std::move(sql), std::move(args), TableUpdates(), std::move(scope));
}

}  // namespace app::database
