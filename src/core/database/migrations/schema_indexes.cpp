/*
 * Builds the SQL for the database's indexes and triggers and runs it within the caller's query
 * scope. The texts for a history entry's key, grouping and name are defined once and pasted into
 * partial indexes, trigger bodies and the fill of the group-name table, so a change to one of them
 * reaches all of these. Two trigger sets follow writes: one raises counters in
 * download_history_revisions, the other keeps download_history_group_names current. Statement
 * lists go through runAll, which stops at the first failure, or runAllNonFatal, which logs it and
 * goes on.
 */
#include "core/database/migrations/schema_indexes.h"

#include "core/database/migrations/schema_steps.h"
#include "core/logging/app_logger.h"
#include "database/generated_app_database.h"

#include <QtCore/QRegularExpression>

namespace app::database {

using core::appLogger;
using core::Result;

namespace {

// Runs the statements in order and returns the first failure, leaving the rest unrun. Nothing is
// undone here, so statements that already succeeded stay unless the caller's transaction rolls
// back. The list is taken by value because the coroutine frame has to own it across each co_await.
QCoro::Task<Result<void>> runAll(GeneratedAppDatabase& db, QueryScope scope, QStringList statements) {
  for (const QString& sql : statements) {
    auto done = co_await runSchemaStatement(db, scope, sql);
    if (done.isFailure()) co_return done;
  }
  co_return Result<void>::success();
}

// Each statement by itself; a failure is logged with `prefix` and the set goes on.
QCoro::Task<Result<void>> runAllNonFatal(GeneratedAppDatabase& db, QueryScope scope, QStringList statements,
                                         QString prefix) {
  // The result is success even if every statement failed, so the log is the one place where a
  // skipped index shows. An empty list does nothing and logs nothing.
  for (const QString& sql : statements) {
    auto done = co_await runSchemaStatement(db, scope, sql);
    if (done.isFailure()) appLogger.warning(prefix + done.exceptionOrNull()->toString());
  }
  co_return Result<void>::success();
}

// Carries its own parentheses so that it can follow an AND. A NULL filename makes the whole test
// NULL, which the CASE of the key and the COALESCE of the grouping test both treat as not an
// image.
QString imageTest() {
  return QStringLiteral(
      "(LOWER(filename) LIKE '%.jpg' OR LOWER(filename) LIKE '%.jpeg' OR LOWER(filename) LIKE '%.png' OR "
      "LOWER(filename) LIKE '%.gif' OR LOWER(filename) LIKE '%.webp' OR LOWER(filename) LIKE '%.bmp' OR "
      "LOWER(filename) LIKE '%.avif')");
}

// True when the last 22 characters begin with the marker '__sel_', which leaves 16 after it. For a
// playlist_id of length 30, substr starts at 9 and reads characters 9 to 14, with 15 to 30
// remaining. The length must exceed 22, so at least one character stands before the marker.
QString selectionTest() {
  return QStringLiteral("(length(playlist_id) > 22 AND substr(playlist_id, length(playlist_id) - 21, 6) = '__sel_')");
}

// Bare terms without parentheses, meant to be joined with AND. SQLite uses a partial index only if
// the query's WHERE implies the index's own, so queries have to repeat these terms.
// visibleDownload is the same test for a named row and has to change with this one.
constexpr QLatin1String kHistoryVisibleRows{"is_vaulted = 0 AND history_visible = 1"};

// ---- triggers ----

constexpr QLatin1String kRaiseHead{"UPDATE download_history_revisions SET "};
// Ends the SET list that the counter raises leave open with a trailing comma, so it must follow
// them directly. The update touches row 1 only; without that row a trigger would run and count
// nothing.
constexpr QLatin1String kRaiseTail{"updated_at = CAST(strftime('%s', 'now') AS INTEGER) WHERE id = 1"};
// Session states that bring a session into the history even when its projection is 'item'. Both
// projectedSession and the session update trigger read this set, so they agree on which sessions
// show.
constexpr QLatin1String kFailedSet{"('failed', 'completed_with_errors', 'needs_attention')"};

// True when at least one column differs between OLD and NEW. IS NOT compares NULL as a value: NULL
// to NULL is no change and NULL to 'a' is one, where != would give NULL for both. The list must
// not be empty, since "()" is not valid SQL.
QString changed(const QStringList& columns) {
  QStringList terms;
  for (const QString& column : columns) terms << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(column);
  return QLatin1Char('(') + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// `row` is OLD, NEW or a table alias. A NULL in either flag makes the row count as not visible.
QString visibleDownload(const QString& row) {
  return QStringLiteral("(%1.is_vaulted = 0 AND %1.history_visible = 1)").arg(row);
}

// A session counts when its projection is something other than 'item', or when its state is in the
// failed set. An 'item' session in state 'failed' therefore counts, and the same session in a
// state outside the set does not.
QString projectedSession(const QString& row) {
  return QStringLiteral("(%1.history_projection != 'item' OR %1.state IN %2)").arg(row, kFailedSet);
}

// Looks up the session of an item row through execution_id when the trigger fires. If the session
// row is already gone, EXISTS is false and the item's change raises nothing.
QString itemOfProjectedSession(const QString& row) {
  return QStringLiteral(
             "EXISTS (SELECT 1 FROM playlist_execution_sessions history_session WHERE history_session.id = "
             "%1.execution_id AND %2)")
      .arg(row, projectedSession(QStringLiteral("history_session")));
}

// Looks up the tagged download when the trigger fires, so tag changes on a vaulted or hidden
// download, or on one already deleted, raise nothing.
QString tagOfVisibleDownload(const QString& row) {
  return QStringLiteral("EXISTS (SELECT 1 FROM downloads history_download WHERE history_download.id = %1.download_id AND %2)")
      .arg(row, visibleDownload(QStringLiteral("history_download")));
}

// One assignment of the SET list, closed with a comma so that several can be strung together
// before kRaiseTail. A condition that comes out NULL falls to ELSE and adds 0.
QString raiseWhen(const QString& counter, const QString& condition) {
  return QStringLiteral("%1 = %1 + CASE WHEN %2 THEN 1 ELSE 0 END, ").arg(counter, condition);
}

// Fills all markers in one arg() call. Chained calls would scan the SQL inserted by earlier ones
// for markers again. `raises` must be empty or end in a comma, because kRaiseTail follows it
// directly. IF NOT EXISTS compares names only, so an altered body takes effect only after the old
// trigger is dropped.
QString trigger(const QString& name, const QString& event, const QString& table, const QString& when,
                const QString& raises) {
  return QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER %2 ON %3 FOR EACH ROW WHEN %4 BEGIN %5%6%7; END")
      .arg(name, event, table, when, kRaiseHead, raises, kRaiseTail);
}

// For inserts, deletes and tag changes, where the trigger's WHEN clause has already decided that
// the write counts.
QString plainRaise(const QString& counter) { return QStringLiteral("%1 = %1 + 1, ").arg(counter); }

// One table with the triggers that follow its writes. The triggers are created as a set or, if a
// required column is absent, not at all.
struct WatchedTable {
  QString table;
  // Must hold every column of this table that its triggers read. SQLite accepts a trigger that
  // names an absent OLD or NEW column, and then the writes that fire it fail.
  QStringList requiredColumns;
  QStringList triggers;  // insert, delete, update
};

// Builds the trigger texts for the four tables behind the history. Inserts and deletes of
// projected rows raise one counter; an update raises each counter whose columns changed. A new
// column has to go into the list of the right counter and also into the table's required columns.
std::vector<WatchedTable> watchedTables() {
  // The columns that downloadHistoryKeySql reads besides id. A change in one of them can move a
  // download to another entry, so it raises membership.
  const QStringList groupingList{QStringLiteral("source_kind"), QStringLiteral("source_selection_id"),
                                 QStringLiteral("playlist_id"), QStringLiteral("download_method"),
                                 QStringLiteral("url"),         QStringLiteral("filename")};
  // Columns whose change raises metadata. filename and url are in the grouping list too, so a
  // changed filename raises both counters. downloaded_bytes is in none of the lists, so an update
  // that touches only that column does not fire the trigger's body.
  const QStringList detailList{
      QStringLiteral("filename"),       QStringLiteral("save_path"),   QStringLiteral("thumbnail"),
      QStringLiteral("local_thumbnail_path"), QStringLiteral("platform"), QStringLiteral("created_at"),
      QStringLiteral("title"),          QStringLiteral("uploader"),    QStringLiteral("quality_label"),
      QStringLiteral("url"),            QStringLiteral("source_url"),  QStringLiteral("total_bytes"),
      QStringLiteral("duration"),       QStringLiteral("view_count"),  QStringLiteral("playlist_title"),
      QStringLiteral("playlist_index"), QStringLiteral("is_watched")};
  // The union of the grouping columns, status and the detail columns, without repeats. It gates
  // the update trigger: when none of these changed and visibility is the same, the body does not
  // run and updated_at stays as it was.
  QStringList watchedList = groupingList;
  watchedList << QStringLiteral("status");
  for (const QString& column : detailList) {
    if (!watchedList.contains(column)) watchedList << column;
  }
  // Either side is enough, so that a row leaving the history counts as much as one entering it.
  const QString eitherVisible = QStringLiteral("(%1 OR %2)").arg(visibleDownload(QStringLiteral("OLD")),
                                                                 visibleDownload(QStringLiteral("NEW")));
  // Kept apart from the watched columns because it raises membership without asking whether any
  // other column changed.
  const QString visibilityChanged =
      QStringLiteral("(OLD.is_vaulted IS NOT NEW.is_vaulted OR OLD.history_visible IS NOT NEW.history_visible)");

  // A change in one of these raises lifecycle. state can raise membership as well, through the
  // rule for 'item' sessions in the update trigger.
  const QStringList sessionStateList{QStringLiteral("state"), QStringLiteral("control_intent"),
                                     QStringLiteral("requested_action"), QStringLiteral("organization_state")};
  const QStringList sessionDetailList{
      QStringLiteral("title"),          QStringLiteral("source_kind"),       QStringLiteral("source_platform"),
      QStringLiteral("canonical_source_url"), QStringLiteral("source_url"),  QStringLiteral("source_playlist_id"),
      QStringLiteral("thumbnail"),      QStringLiteral("uploader"),          QStringLiteral("reported_total"),
      QStringLiteral("resolved_total"), QStringLiteral("accepted_item_count"), QStringLiteral("destination_path"),
      QStringLiteral("created_at")};
  // projectedSession for OLD or NEW, written out so that the failed set is pasted into both state
  // tests. An 'item' session moving between two states outside the set fails all four terms and
  // raises nothing.
  const QString eitherProjected =
      QStringLiteral("(OLD.history_projection != 'item' OR NEW.history_projection != 'item' OR OLD.state IN %1 OR "
                     "NEW.state IN %1)")
          .arg(kFailedSet);
  const QString projectionChanged = QStringLiteral("OLD.history_projection IS NOT NEW.history_projection");

  // video_id and the download links count as membership along with execution_id, because they
  // settle which session and which downloads the item stands for.
  const QStringList itemMembershipList{QStringLiteral("execution_id"), QStringLiteral("video_id"),
                                       QStringLiteral("download_id"), QStringLiteral("download_ids_json")};
  const QStringList itemStateList{QStringLiteral("state"),        QStringLiteral("trigger_kind"),
                                  QStringLiteral("live_status"),  QStringLiteral("scheduled_start_at"),
                                  QStringLiteral("probe_lease_owner_id"), QStringLiteral("archive_fallback_state")};
  const QStringList itemDetailList{QStringLiteral("position"),  QStringLiteral("title"),
                                   QStringLiteral("author"),    QStringLiteral("thumbnail"),
                                   QStringLiteral("source_platform"), QStringLiteral("canonical_url")};
  // Two lookups, because an update can move an item to another execution. It counts if the session
  // it left or the one it joined is projected.
  const QString eitherItemProjected = QStringLiteral("(%1 OR %2)").arg(itemOfProjectedSession(QStringLiteral("OLD")),
                                                                       itemOfProjectedSession(QStringLiteral("NEW")));
  // Covers a tag row moved from one download to another: one visible end is enough.
  const QString eitherTagVisible = QStringLiteral("(%1 OR %2)").arg(tagOfVisibleDownload(QStringLiteral("OLD")),
                                                                    tagOfVisibleDownload(QStringLiteral("NEW")));

  // Taken by position below: three names per table, in the order insert, delete, update.
  // Reordering downloadHistoryTriggerNames would give a trigger another one's name.
  const QStringList names = downloadHistoryTriggerNames();
  std::vector<WatchedTable> tables;

  // In the update trigger, lifecycle and metadata test visibility again, since the WHEN clause
  // also passes on a changed flag alone. Example: status going from 'x' to 'failed' on a visible
  // row raises lifecycle by 1 and leaves membership and metadata as they are, because status is in
  // neither of their lists.
  tables.push_back(
      {QStringLiteral("downloads"),
       {QStringLiteral("id"),          QStringLiteral("url"),           QStringLiteral("filename"),
        QStringLiteral("save_path"),   QStringLiteral("status"),        QStringLiteral("thumbnail"),
        QStringLiteral("local_thumbnail_path"), QStringLiteral("platform"), QStringLiteral("created_at"),
        QStringLiteral("title"),       QStringLiteral("uploader"),      QStringLiteral("download_method"),
        QStringLiteral("quality_label"), QStringLiteral("source_url"),  QStringLiteral("playlist_id"),
        QStringLiteral("playlist_title"), QStringLiteral("playlist_index"), QStringLiteral("is_vaulted"),
        QStringLiteral("source_kind"), QStringLiteral("source_selection_id"), QStringLiteral("history_visible"),
        QStringLiteral("total_bytes"), QStringLiteral("duration"),      QStringLiteral("view_count"),
        QStringLiteral("is_watched")},
       {trigger(names[0], QStringLiteral("INSERT"), QStringLiteral("downloads"), visibleDownload(QStringLiteral("NEW")),
                plainRaise(QStringLiteral("membership"))),
        trigger(names[1], QStringLiteral("DELETE"), QStringLiteral("downloads"), visibleDownload(QStringLiteral("OLD")),
                plainRaise(QStringLiteral("membership"))),
        trigger(names[2], QStringLiteral("UPDATE"), QStringLiteral("downloads"),
                QStringLiteral("(%1 OR (%2 AND %3))").arg(visibilityChanged, eitherVisible, changed(watchedList)),
                raiseWhen(QStringLiteral("membership"),
                          QStringLiteral("(%1 OR (%2 AND %3))").arg(visibilityChanged, eitherVisible, changed(groupingList))) +
                    raiseWhen(QStringLiteral("lifecycle"),
                              QStringLiteral("(%1 AND %2)").arg(eitherVisible, changed({QStringLiteral("status")}))) +
                    raiseWhen(QStringLiteral("metadata"),
                              QStringLiteral("(%1 AND %2)").arg(eitherVisible, changed(detailList))))}});

  // The two lists share no column, so they are joined without the check for repeats that the
  // downloads list needs.
  QStringList sessionWatched = sessionStateList + sessionDetailList;
  // An 'item' session enters or leaves the history with its state, so for such a session a state
  // change raises membership as well as lifecycle. One that goes from a state outside the failed
  // set to 'failed' raises both by 1. For a session with another projection, the same change
  // raises lifecycle only.
  tables.push_back(
      {QStringLiteral("playlist_execution_sessions"),
       {QStringLiteral("id"),           QStringLiteral("source_kind"),     QStringLiteral("source_platform"),
        QStringLiteral("canonical_source_url"), QStringLiteral("source_playlist_id"), QStringLiteral("source_url"),
        QStringLiteral("title"),        QStringLiteral("thumbnail"),       QStringLiteral("uploader"),
        QStringLiteral("reported_total"), QStringLiteral("resolved_total"), QStringLiteral("state"),
        QStringLiteral("accepted_item_count"), QStringLiteral("history_projection"), QStringLiteral("requested_action"),
        QStringLiteral("control_intent"), QStringLiteral("destination_path"), QStringLiteral("organization_state"),
        QStringLiteral("created_at")},
       {trigger(names[3], QStringLiteral("INSERT"), QStringLiteral("playlist_execution_sessions"),
                projectedSession(QStringLiteral("NEW")), plainRaise(QStringLiteral("membership"))),
        trigger(names[4], QStringLiteral("DELETE"), QStringLiteral("playlist_execution_sessions"),
                projectedSession(QStringLiteral("OLD")), plainRaise(QStringLiteral("membership"))),
        trigger(names[5], QStringLiteral("UPDATE"), QStringLiteral("playlist_execution_sessions"),
                QStringLiteral("(%1 OR (%2 AND %3))").arg(projectionChanged, eitherProjected, changed(sessionWatched)),
                raiseWhen(QStringLiteral("membership"),
                          QStringLiteral("(%1 OR ((OLD.history_projection = 'item' OR NEW.history_projection = 'item') "
                                         "AND OLD.state IS NOT NEW.state))")
                              .arg(projectionChanged)) +
                    raiseWhen(QStringLiteral("lifecycle"),
                              QStringLiteral("(%1 AND %2)").arg(eitherProjected, changed(sessionStateList))) +
                    raiseWhen(QStringLiteral("metadata"),
                              QStringLiteral("(%1 AND %2)").arg(eitherProjected, changed(sessionDetailList))))}});

  QStringList itemWatched = itemMembershipList + itemStateList + itemDetailList;
  // The raises of the update trigger do not test the projection again: here the WHEN clause cannot
  // pass unless one side's session is projected. An update that changes both state and title
  // raises lifecycle and metadata, each by 1, in a single run.
  tables.push_back(
      {QStringLiteral("playlist_execution_items"),
       {QStringLiteral("execution_id"), QStringLiteral("video_id"), QStringLiteral("source_platform"),
        QStringLiteral("canonical_url"), QStringLiteral("position"), QStringLiteral("state"), QStringLiteral("title"),
        QStringLiteral("author"), QStringLiteral("thumbnail"), QStringLiteral("download_id"),
        QStringLiteral("download_ids_json"), QStringLiteral("trigger_kind"), QStringLiteral("live_status"),
        QStringLiteral("scheduled_start_at"), QStringLiteral("probe_lease_owner_id"),
        QStringLiteral("archive_fallback_state")},
       {trigger(names[6], QStringLiteral("INSERT"), QStringLiteral("playlist_execution_items"),
                itemOfProjectedSession(QStringLiteral("NEW")), plainRaise(QStringLiteral("membership"))),
        trigger(names[7], QStringLiteral("DELETE"), QStringLiteral("playlist_execution_items"),
                itemOfProjectedSession(QStringLiteral("OLD")), plainRaise(QStringLiteral("membership"))),
        trigger(names[8], QStringLiteral("UPDATE"), QStringLiteral("playlist_execution_items"),
                QStringLiteral("(%1 AND %2)").arg(eitherItemProjected, changed(itemWatched)),
                raiseWhen(QStringLiteral("membership"), changed(itemMembershipList)) +
                    raiseWhen(QStringLiteral("lifecycle"), changed(itemStateList)) +
                    raiseWhen(QStringLiteral("metadata"), changed(itemDetailList)))}});

  // Tags do not affect which entries exist, so insert, delete and update all raise metadata alone.
  tables.push_back(
      {QStringLiteral("download_tags"),
       {QStringLiteral("download_id"), QStringLiteral("tag")},
       {trigger(names[9], QStringLiteral("INSERT"), QStringLiteral("download_tags"),
                tagOfVisibleDownload(QStringLiteral("NEW")), plainRaise(QStringLiteral("metadata"))),
        trigger(names[10], QStringLiteral("DELETE"), QStringLiteral("download_tags"),
                tagOfVisibleDownload(QStringLiteral("OLD")), plainRaise(QStringLiteral("metadata"))),
        trigger(names[11], QStringLiteral("UPDATE"), QStringLiteral("download_tags"),
                QStringLiteral("(%1 AND %2)")
                    .arg(eitherTagVisible, changed({QStringLiteral("download_id"), QStringLiteral("tag")})),
                plainRaise(QStringLiteral("metadata")))}});
  return tables;
}

}  // namespace

// The entry a download belongs to, with the first matching branch deciding: a batch playlist_id
// wins over the gallery test, for instance. An ordinary row gets its id padded to 20 digits, so id
// 42 becomes 'download:' followed by eighteen zeros and 42. Text order then equals id order;
// unpadded, 'download:10' would sort before 'download:9'. Twenty digits leave room for any
// positive 64-bit id.
QString downloadHistoryKeySql() {
  // Concatenated rather than formatted: "%020d" would read as a place marker.
  return QStringLiteral("CASE WHEN playlist_id LIKE 'yt_%' OR playlist_id LIKE 'batch_%' OR ") + selectionTest() +
         QStringLiteral(" THEN 'source:' || playlist_id WHEN source_kind = 'tiktok_post' AND source_selection_id LIKE "
                        "'tiktok_post_%' THEN 'tiktok:' || source_selection_id WHEN download_method = 'gallerydl' AND ") +
         imageTest() + QStringLiteral(" THEN 'gallery:' || url ELSE 'download:' || printf('%020d', id) END");
}

// 1 exactly when the key takes a branch other than 'download:', so its tests must stay the same as
// those in downloadHistoryKeySql. COALESCE turns an undecided test into 0: with playlist_id,
// source_kind and download_method all NULL, the OR gives NULL. Without it such a row would satisfy
// neither "= 0" nor "= 1" and would be missing from both kinds of partial index.
QString downloadHistoryGroupedSql() {
  return QStringLiteral(
             "COALESCE((source_kind = 'tiktok_post' AND source_selection_id LIKE 'tiktok_post_%') OR playlist_id LIKE "
             "'yt_%' OR playlist_id LIKE 'batch_%' OR %1 OR (download_method = 'gallerydl' AND %2), 0)")
      .arg(selectionTest(), imageTest());
}

// ';' is the character right after ':' in ASCII, so this half-open range holds precisely the keys
// that begin with 'download:'. A range can be sought in an index on the key, where a test on the
// prefix through a function could not.
QString downloadHistoryOrdinaryKeyRangeSql() {
  return QStringLiteral("(%1) >= 'download:' AND (%1) < 'download;'").arg(downloadHistoryKeySql());
}

// 'gallery:', 'source:' and 'tiktok:' all sort after 'download;', so one lower bound selects the
// grouped entries. A new key prefix has to sort after it too, or its entries would drop out of
// this range.
QString downloadHistoryGroupedKeyRangeSql() {
  return QStringLiteral("(%1) > 'download;'").arg(downloadHistoryKeySql());
}

// Gives the same name as downloadHistoryGroupNameSql gives for a group of one, so ordinary and
// grouped entries sort by one rule. SQLite's built-in lower() folds ASCII letters only.
QString downloadHistoryOrdinaryNameSql() { return QStringLiteral("lower(COALESCE(playlist_title, title, filename))"); }

// One source for the name, so that SQL which refers to this index and the statement that creates
// it cannot drift apart.
QString downloadHistoryRowsIndexName() { return QStringLiteral("idx_downloads_history_rows"); }

// A status not listed here counts as unfinished, so a newly added final status has to be added to
// the list. A NULL status makes NOT IN yield NULL, and the row is then left out of the unfinished
// indexes.
QString downloadHistoryUnfinishedSql() {
  return QStringLiteral("status NOT IN ('completed', 'failed', 'cancelled')");
}

// In the order that watchedTables indexes by position. The same list drives the drops in
// ensureV42DownloadHistoryRevisionInfrastructure, so a name removed here would leave its trigger
// in existing databases.
QStringList downloadHistoryTriggerNames() {
  return {QStringLiteral("trg_history_downloads_insert"),
          QStringLiteral("trg_history_downloads_delete"),
          QStringLiteral("trg_history_downloads_update"),
          QStringLiteral("trg_history_execution_sessions_insert"),
          QStringLiteral("trg_history_execution_sessions_delete"),
          QStringLiteral("trg_history_execution_sessions_update"),
          QStringLiteral("trg_history_execution_items_insert"),
          QStringLiteral("trg_history_execution_items_delete"),
          QStringLiteral("trg_history_execution_items_update"),
          QStringLiteral("trg_history_download_tags_insert"),
          QStringLiteral("trg_history_download_tags_delete"),
          QStringLiteral("trg_history_download_tags_update")};
}

// These indexes only speed up lookups, so a missing table or column is logged and the upgrade goes
// on.
QCoro::Task<Result<void>> createV17Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_status ON downloads(status)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_url ON downloads(url)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_created_at ON downloads(created_at DESC)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_tags_download_id ON download_tags(download_id)")};
  QString prefix = QStringLiteral("[AppDatabase] index creation skipped (non-fatal): ");
  co_return co_await runAllNonFatal(db, std::move(scope), std::move(statements), std::move(prefix));
}

// A failure here is returned, since the index also enforces a rule: no two downloads share a
// browser_intent_id. Rows without one are outside the index and may repeat freely. Existing
// duplicates make the creation fail.
QCoro::Task<Result<void>> createV22Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{QStringLiteral(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_downloads_browser_intent_id ON downloads(browser_intent_id) WHERE "
      "browser_intent_id IS NOT NULL")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// The first index holds only rows with is_vaulted = 1, so it serves queries that ask for vaulted
// downloads and not those that ask for the others.
QCoro::Task<Result<void>> createV23Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_is_vaulted ON downloads(is_vaulted) WHERE is_vaulted = 1"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vault_objects_item_id ON vault_objects(vault_item_id)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vault_operations_phase ON vault_operations(phase)")};
  QString prefix = QStringLiteral("[AppDatabase] v23 index creation skipped (non-fatal): ");
  co_return co_await runAllNonFatal(db, std::move(scope), std::move(statements), std::move(prefix));
}

// The reservation indexes must all succeed; the one on vault_items may be skipped, but only when
// that table does not exist. The unique index allows one reservation per download and any number
// without a download.
QCoro::Task<Result<void>> createV26Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_vault_capacity_reservations_download_id ON "
                     "vault_capacity_reservations(download_id) WHERE download_id IS NOT NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vault_capacity_reservations_phase ON "
                     "vault_capacity_reservations(phase)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vault_capacity_reservations_lease_id ON "
                     "vault_capacity_reservations(lease_id)")};
  auto reservations = co_await runAll(db, scope, std::move(statements));
  if (reservations.isFailure()) co_return reservations;
  // Run on its own rather than in the list above, because its failure has to be looked at before
  // deciding whether it counts.
  auto items = co_await runSchemaStatement(
      db, scope, QStringLiteral("CREATE INDEX IF NOT EXISTS idx_vault_items_status ON vault_items(status)"));
  if (items.isSuccess()) co_return items;
  // The missing table is recognized by the error text, lowered first so that case does not matter.
  // Both parts are required: "no such column: status" or a missing table of another name is still
  // returned as a failure.
  const QString text = items.exceptionOrNull()->toString().toLower();
  if (text.contains(QLatin1String("no such table")) && text.contains(QLatin1String("vault_items"))) {
    appLogger.warning(QStringLiteral("[AppDatabase] v26 vault_items index skipped: table is not present"));
    co_return Result<void>::success();
  }
  appLogger.error(QStringLiteral("[AppDatabase] v26 vault_items index creation failed"), items.exceptionOrNull());
  co_return items;
}

// Sibling names need two unique indexes. SQLite treats NULLs in a unique index as distinct, so
// (parent_id, name_key) alone would admit two root collections with the same name; the root index
// therefore covers name_key by itself. The source identity index needs its three columns on
// downloads, so they must be added before this runs.
QCoro::Task<Result<void>> createV27Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_library_collections_parent_position ON "
                     "library_collections(parent_id, sibling_position)"),
      QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_library_collections_root_name ON "
                     "library_collections(name_key) WHERE parent_id IS NULL"),
      QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_library_collections_child_name ON "
                     "library_collections(parent_id, name_key) WHERE parent_id IS NOT NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_library_assignments_collection ON "
                     "library_collection_assignments(collection_id, updated_at DESC)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_library_operations_target_download ON "
                     "library_file_operations(download_id) WHERE download_id IS NOT NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_library_operations_target_collection ON "
                     "library_file_operations(collection_id) WHERE collection_id IS NOT NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_source_identity ON downloads(source_kind, source_id, "
                     "source_selection_id)")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// The two item indexes begin with execution_id and end in position, so the items of one execution,
// or those in one state, come out in order without a sort.
QCoro::Task<Result<void>> createV33Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlist_executions_state_updated ON "
                     "playlist_execution_sessions(state, updated_at DESC)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlist_execution_items_order ON "
                     "playlist_execution_items(execution_id, position)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlist_execution_items_state_order ON "
                     "playlist_execution_items(execution_id, state, position)")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// submission_id is unique among the sessions that have one, so a second session with the same id
// is refused. The two item indexes leave out rows without a probe time or a runtime owner, which
// keeps them as small as the set they serve.
QCoro::Task<Result<void>> createV35Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_playlist_executions_submission ON "
                     "playlist_execution_sessions(submission_id) WHERE submission_id IS NOT NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlist_execution_items_live_due ON "
                     "playlist_execution_items(next_probe_at, state) WHERE next_probe_at IS NOT NULL"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlist_execution_items_runtime_owner ON "
                     "playlist_execution_items(runtime_owner_id, runtime_claimed_at) WHERE runtime_owner_id IS NOT "
                     "NULL")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// Not unique, unlike the submission index of v35: several sessions may carry the same
// batch_submission_id.
QCoro::Task<Result<void>> createV36Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{QStringLiteral(
      "CREATE INDEX IF NOT EXISTS idx_playlist_executions_batch_submission ON "
      "playlist_execution_sessions(batch_submission_id) WHERE batch_submission_id IS NOT NULL")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// The two tables are checked separately, so a missing subscribed_channels does not keep the
// indexes of the discovered items from being created. Once a table is there, a failed index is
// returned as an error.
QCoro::Task<Result<void>> createV40Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  auto channels = co_await db.tableExists(QStringLiteral("subscribed_channels"), scope);
  if (channels.isFailure()) co_return Result<void>::failure(channels.exceptionOrNull());
  if (channels.dataOrThrow()) {
    auto due = co_await runSchemaStatement(db, scope,
                                           QStringLiteral("CREATE INDEX IF NOT EXISTS idx_subscribed_channels_due ON "
                                                          "subscribed_channels(is_paused, next_check_at)"));
    if (due.isFailure()) co_return due;
  }
  auto items = co_await db.tableExists(QStringLiteral("subscription_discovered_items"), scope);
  if (items.isFailure()) co_return Result<void>::failure(items.exceptionOrNull());
  if (!items.dataOrThrow()) co_return Result<void>::success();
  QStringList statements{
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_subscription_items_channel_feed ON "
                     "subscription_discovered_items(subscription_id, discovered_at DESC)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_subscription_items_unread ON "
                     "subscription_discovered_items(read_state, discovered_at DESC)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_subscription_items_admission ON "
                     "subscription_discovered_items(admission_state, discovered_at DESC)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_subscription_items_download ON "
                     "subscription_discovered_items(download_id) WHERE download_id IS NOT NULL")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// Downloads and execution items are handled one after the other, each only if its columns are
// present; lacking columns are a skip and not a failure. The result can thus be success with no
// index created.
QCoro::Task<Result<void>> createV41Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList downloadColumns{QStringLiteral("id"),          QStringLiteral("url"),
                              QStringLiteral("filename"),    QStringLiteral("created_at"),
                              QStringLiteral("source_kind"), QStringLiteral("source_selection_id"),
                              QStringLiteral("playlist_id"), QStringLiteral("download_method"),
                              QStringLiteral("is_vaulted"),  QStringLiteral("history_visible")};
  auto downloadsReady = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(downloadColumns));
  if (downloadsReady.isFailure()) co_return Result<void>::failure(downloadsReady.exceptionOrNull());
  if (downloadsReady.dataOrThrow()) {
    // SQLite matches an indexed expression to a query by its form, so queries must use this same
    // text for the key. It holds "%020d", which is why each statement below fills its markers in
    // one arg() call: a second call would take part of it for a marker.
    const QString key = downloadHistoryKeySql();
    const QString grouped = downloadHistoryGroupedSql();
    QStringList statements{
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_entry_summary ON downloads((%1), created_at, "
                       "id) WHERE %2")
            .arg(key, kHistoryVisibleRows),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_group_entry_created ON downloads((%1), "
                       "created_at, id) WHERE %2 AND %3 = 1")
            .arg(key, kHistoryVisibleRows, grouped),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_ordinary_created ON downloads(created_at "
                       "DESC, id DESC) WHERE %1 AND %2 = 0")
            .arg(kHistoryVisibleRows, grouped)};
    auto created = co_await runAll(db, scope, std::move(statements));
    if (created.isFailure()) co_return created;
  }
  // Includes trigger_kind, which the index does not store but its WHERE clause reads.
  QStringList itemColumns{QStringLiteral("execution_id"),         QStringLiteral("state"),
                          QStringLiteral("probe_lease_owner_id"), QStringLiteral("archive_fallback_state"),
                          QStringLiteral("scheduled_start_at"),   QStringLiteral("trigger_kind")};
  auto itemsReady = co_await hasColumns(db, scope, QStringLiteral("playlist_execution_items"), std::move(itemColumns));
  if (itemsReady.isFailure()) co_return Result<void>::failure(itemsReady.exceptionOrNull());
  if (!itemsReady.dataOrThrow()) co_return Result<void>::success();
  co_return co_await runSchemaStatement(
      db, scope,
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlist_execution_items_live_history ON "
                     "playlist_execution_items(execution_id, state, probe_lease_owner_id, archive_fallback_state, "
                     "scheduled_start_at) WHERE trigger_kind = 'liveWatch'"));
}

// Ends in media_item_id, so that reading a playlist in order needs nothing from the table but the
// index, and items at an equal position still have a fixed order.
QCoro::Task<Result<void>> createV45Indexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{QStringLiteral("CREATE INDEX IF NOT EXISTS idx_user_playlist_items_order ON "
                                        "user_playlist_items(playlist_id, position, media_item_id)")};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// The drop is needed because CREATE INDEX IF NOT EXISTS looks at the name alone and would keep an
// index built on an older key or grouping text. createV41Indexes then makes the same three again.
// If it finds a column missing it skips them, and they stay dropped.
QCoro::Task<Result<void>> rebuildDownloadHistoryIndexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList statements{
      QStringLiteral("DROP INDEX IF EXISTS idx_downloads_history_entry_summary"),
      QStringLiteral("DROP INDEX IF EXISTS idx_downloads_history_group_entry_created"),
      QStringLiteral("DROP INDEX IF EXISTS idx_downloads_history_ordinary_created")};
  auto dropped = co_await runAll(db, scope, std::move(statements));
  if (dropped.isFailure()) co_return dropped;
  co_return co_await createV41Indexes(db, std::move(scope));
}

// Can run repeatedly: existing indexes are kept as they are, and one that cannot be created is
// logged. A single missing column skips the whole set, although not every index needs all the
// columns. Only a failure of the column check itself is returned.
QCoro::Task<Result<void>> ensureDownloadHistoryLookupIndexes(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList columns{QStringLiteral("id"),          QStringLiteral("url"),
                      QStringLiteral("filename"),    QStringLiteral("status"),
                      QStringLiteral("created_at"),  QStringLiteral("source_kind"),
                      QStringLiteral("playlist_id"), QStringLiteral("source_selection_id"),
                      QStringLiteral("is_vaulted"),  QStringLiteral("download_method"),
                      QStringLiteral("history_visible"), QStringLiteral("title"),
                      QStringLiteral("uploader"),    QStringLiteral("source_url"),
                      QStringLiteral("playlist_title"), QStringLiteral("playlist_index"),
                      QStringLiteral("platform"),    QStringLiteral("is_watched"),
                      QStringLiteral("total_bytes"), QStringLiteral("downloaded_bytes")};
  auto ready = co_await hasColumns(db, scope, QStringLiteral("downloads"), std::move(columns));
  if (ready.isFailure()) co_return Result<void>::failure(ready.exceptionOrNull());
  if (!ready.dataOrThrow()) co_return Result<void>::success();
  // Shared by both unfinished indexes. A query has to carry the same status test for SQLite to see
  // that such an index covers it.
  const QString unfinished = downloadHistoryUnfinishedSql();
  const QString grouped = downloadHistoryGroupedSql();
  QStringList statements{
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_playlist_visibility ON downloads(playlist_id, "
                     "is_vaulted, history_visible)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_ordinary_unfinished ON downloads(created_at "
                     "DESC, id DESC) WHERE %1 AND %2 = 0 AND %3")
          .arg(kHistoryVisibleRows, grouped, unfinished),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_group_unfinished ON downloads((%1)) WHERE %2 AND "
                     "%3 = 1 AND %4")
          .arg(downloadHistoryKeySql(), kHistoryVisibleRows, grouped, unfinished),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_group_created ON downloads(created_at, id, (%1)) "
                     "WHERE %2 AND %3 = 1")
          .arg(downloadHistoryKeySql(), kHistoryVisibleRows, grouped),
      // The visible rows by entry key with every column that a search and an entry summary read: a
      // search scans this instead of the wide rows, and a large group is summed without visiting
      // its rows.
      QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON downloads((%2), status, playlist_index, total_bytes, "
                     "downloaded_bytes, download_method, filename, title, playlist_title, uploader, url, source_url, "
                     "playlist_id, source_kind, source_selection_id, platform, created_at, is_watched, is_vaulted, "
                     "history_visible) WHERE %3")
          .arg(downloadHistoryRowsIndexName(), downloadHistoryKeySql(), kHistoryVisibleRows),
      // The name order: ordinary rows by their own name (their key orders as their id does), and
      // grouped rows by entry key with the columns a group's name and date come from, so that a
      // page in name order is read from the front of the first and groups are named without
      // visiting their rows.
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_ordinary_name ON downloads((%1), id) WHERE %2 "
                     "AND %3 = 0")
          .arg(downloadHistoryOrdinaryNameSql(), kHistoryVisibleRows, grouped),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_history_group_name ON downloads((%1), playlist_title, "
                     "title, filename, created_at) WHERE %2 AND %3 = 1")
          .arg(downloadHistoryKeySql(), kHistoryVisibleRows, grouped)};
  co_return co_await runAllNonFatal(db, std::move(scope), std::move(statements),
                                    QStringLiteral("[AppDatabase] history lookup index skipped: "));
}

// All three column checks come before the first statement, so a failed check returns with nothing
// created. After that each table stands by itself, and one without its columns just adds no
// statements.
QCoro::Task<Result<void>> ensureLibraryListingIndexes(GeneratedAppDatabase& db, QueryScope scope) {
  auto items = co_await hasColumns(db, scope, QStringLiteral("media_items"), {QStringLiteral("id"), QStringLiteral("updated_at")});
  if (items.isFailure()) co_return Result<void>::failure(items.exceptionOrNull());
  auto assets = co_await hasColumns(db, scope, QStringLiteral("physical_assets"),
                                    {QStringLiteral("media_item_id"), QStringLiteral("size_bytes"),
                                     QStringLiteral("availability"), QStringLiteral("filename")});
  if (assets.isFailure()) co_return Result<void>::failure(assets.exceptionOrNull());
  auto downloads = co_await hasColumns(db, scope, QStringLiteral("downloads"),
                                       {QStringLiteral("media_item_id"), QStringLiteral("is_vaulted"),
                                        QStringLiteral("status"), QStringLiteral("title")});
  if (downloads.isFailure()) co_return Result<void>::failure(downloads.exceptionOrNull());
  // May stay empty when no table qualifies; runAllNonFatal then returns success at once.
  QStringList statements;
  if (items.dataOrThrow()) {
    statements << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_media_items_updated ON media_items(updated_at, id)");
  }
  if (assets.dataOrThrow()) {
    // The size order, every column the listing's conditions read by item, and the name order of
    // the items whose name is their file name.
    statements << QStringLiteral(
                      "CREATE INDEX IF NOT EXISTS idx_physical_assets_size ON physical_assets(size_bytes, media_item_id)")
               << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_physical_assets_listing ON "
                                 "physical_assets(media_item_id, availability, filename, size_bytes)")
               << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_physical_assets_name ON "
                                 "physical_assets(lower(filename), media_item_id, availability, filename)");
  }
  if (downloads.dataOrThrow()) {
    // The same for the download of an item, and the name order of the titled ones.
    statements << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_library_listing ON "
                                 "downloads(media_item_id, is_vaulted, status, title)")
               << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_downloads_library_name ON downloads(lower(title), "
                                 "media_item_id, is_vaulted, status, title) WHERE title IS NOT NULL");
  }
  co_return co_await runAllNonFatal(db, std::move(scope), std::move(statements),
                                    QStringLiteral("[AppDatabase] library listing index skipped: "));
}

// Rows with neither link column set are outside the index, so a query must ask for linked items in
// the same terms to use it. Missing columns mean success without an index.
QCoro::Task<Result<void>> ensurePlaylistExecutionLinkIndex(GeneratedAppDatabase& db, QueryScope scope) {
  QStringList columns{QStringLiteral("download_id"), QStringLiteral("download_ids_json"), QStringLiteral("state"),
                      QStringLiteral("trigger_kind")};
  auto items = co_await hasColumns(db, scope, QStringLiteral("playlist_execution_items"), std::move(columns));
  if (items.isFailure()) co_return Result<void>::failure(items.exceptionOrNull());
  if (!items.dataOrThrow()) co_return Result<void>::success();
  // Every column the reconciliation reads of the linked items, so that its pass over them reads
  // this index rather than the wide rows.
  QStringList statements{QStringLiteral(
      "CREATE INDEX IF NOT EXISTS idx_playlist_execution_items_links ON playlist_execution_items(download_id, "
      "download_ids_json, state, trigger_kind) WHERE download_id IS NOT NULL OR download_ids_json IS NOT NULL")};
  co_return co_await runAllNonFatal(db, std::move(scope), std::move(statements),
                                    QStringLiteral("[AppDatabase] execution link index skipped: "));
}

// Steps in a fixed order: the counter row, then the drop of all history triggers, then their
// creation per table. Without the revisions table nothing is done, since the triggers would update
// a table that does not exist and fail the writes that fire them. Failures are returned, as a
// missing trigger would leave changes uncounted.
QCoro::Task<Result<void>> ensureV42DownloadHistoryRevisionInfrastructure(GeneratedAppDatabase& db, QueryScope scope) {
  auto exists = co_await db.tableExists(QStringLiteral("download_history_revisions"), scope);
  if (exists.isFailure()) co_return Result<void>::failure(exists.exceptionOrNull());
  if (!exists.dataOrThrow()) co_return Result<void>::success();

  // The triggers only update row 1, so it has to exist before they count anything. With id as the
  // unique key, OR IGNORE keeps the counters already reached when this runs again; resetting them
  // to 0 could repeat a value a reader has already seen.
  auto seeded = co_await runSchemaStatement(
      db, scope,
      QStringLiteral("INSERT OR IGNORE INTO download_history_revisions (id, membership, lifecycle, metadata, updated_at) "
                     "VALUES (1, 0, 0, 0, CAST(strftime('%s', 'now') AS INTEGER))"));
  if (seeded.isFailure()) co_return seeded;

  // All names are dropped before any trigger is created, so current texts replace older ones. A
  // table that now fails its column check ends up with no triggers rather than with outdated ones.
  QStringList drops;
  for (const QString& name : downloadHistoryTriggerNames()) drops << QStringLiteral("DROP TRIGGER IF EXISTS ") + name;
  auto dropped = co_await runAll(db, scope, std::move(drops));
  if (dropped.isFailure()) co_return dropped;

  for (const WatchedTable& watched : watchedTables()) {
    auto ready = co_await hasColumns(db, scope, watched.table, watched.requiredColumns);
    if (ready.isFailure()) co_return Result<void>::failure(ready.exceptionOrNull());
    // Skips this table only. The others still get their triggers, and changes to this one go
    // uncounted.
    if (!ready.dataOrThrow()) continue;
    auto created = co_await runAll(db, scope, watched.triggers);
    if (created.isFailure()) co_return created;
  }
  co_return Result<void>::success();
}

namespace {

constexpr QLatin1String kGroupNamesTable{"download_history_group_names"};

// `sql` over the bare downloads columns, with the columns of the key, the grouping test and the
// name read from the trigger row `row` (OLD or NEW) instead. None of these names occurs in the
// texts' string literals.
QString onTriggerRow(const QString& sql, const QString& row) {
  // The word boundaries keep `id` from matching inside playlist_id, since an underscore counts as
  // a word character, and `url` from matching inside source_url. A column newly read by the key,
  // grouping or name text must be added here; left bare, it would not resolve in a trigger's WHEN
  // clause.
  static const QRegularExpression columns(QStringLiteral(
      "\\b(id|url|filename|playlist_id|playlist_title|title|source_kind|source_selection_id|download_method|"
      "is_vaulted|history_visible)\\b"));
  // Turns "playlist_id LIKE" into "NEW.playlist_id LIKE" for row NEW. The input must be
  // unqualified text: a second pass would yield "NEW.NEW.playlist_id".
  QString out = sql;
  return out.replace(columns, row + QStringLiteral(".\\1"));
}

// All terms are joined by AND, and the result has no outer parentheses, so callers wrap it or only
// add further AND terms.
QString groupedVisibleRows() {
  return kHistoryVisibleRows + QStringLiteral(" AND ") + downloadHistoryGroupedSql() + QStringLiteral(" = 1");
}

// Names the entry of the trigger row `row` again from its visible members: the row of a group
// that has none goes. Each part of the name is one probe of the group-name index, and the
// title and file name are read only when no member has a playlist title.
QStringList refreshGroupName(const QString& row) {
  // The key serves twice: qualified with `row` it gives the entry to refresh, and bare it finds
  // that entry's members in downloads. `k` exposes only entry_key, so the bare names inside the
  // subqueries can only mean downloads.
  const QString key = downloadHistoryKeySql();
  const QString members = QStringLiteral("FROM downloads WHERE %1 AND (%2) = k.entry_key").arg(groupedVisibleRows(), key);
  // Delete and insert together replace the name, and EXISTS leaves the entry absent if no member
  // remains. lower() is applied after MIN: with titles 'B' and 'a' and no playlist title, SQLite's
  // default byte order picks 'B', giving 'b'. This must match downloadHistoryGroupNameSql, or
  // refreshed names would differ from filled ones.
  return {QStringLiteral("DELETE FROM %1 WHERE entry_key = (%2);").arg(kGroupNamesTable, onTriggerRow(key, row)),
          QStringLiteral("INSERT INTO %1(entry_key, sort_name) SELECT k.entry_key, lower(COALESCE((SELECT "
                         "MAX(playlist_title) %3), (SELECT MIN(title) %3), (SELECT MIN(filename) %3))) FROM (SELECT (%2) "
                         "AS entry_key) k WHERE EXISTS (SELECT 1 %3);")
              .arg(kGroupNamesTable, onTriggerRow(key, row), members)};
}

// AFTER matters: the body reads downloads and has to see the table with the write already applied.
// There is no IF NOT EXISTS, so the old trigger must be dropped first or the creation fails. Each
// statement of the body brings its own semicolon, as SQLite requires before END.
QString groupNameTrigger(const QString& name, const QString& event, const QString& when, const QString& row) {
  return QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON downloads WHEN %3 BEGIN %4 END")
      .arg(name, event, when, refreshGroupName(row).join(QLatin1Char(' ')));
}

}  // namespace

// Read by position in ensureDownloadHistoryGroupNames: insert, delete, then the update trigger for
// the entry left and the one for the entry joined.
QStringList downloadHistoryGroupNameTriggerNames() {
  return {QStringLiteral("trg_history_group_names_insert"), QStringLiteral("trg_history_group_names_delete"),
          QStringLiteral("trg_history_group_names_update_old"), QStringLiteral("trg_history_group_names_update_new")};
}

// For use over the visible members of one entry. MAX and MIN skip NULLs, so one member with a
// playlist title is enough to name the group. With playlist titles NULL and 'Mix' the name is
// 'mix', whatever the titles and file names are.
QString downloadHistoryGroupNameSql() {
  return QStringLiteral("lower(COALESCE(MAX(playlist_title), MIN(title), MIN(filename)))");
}

// Installs the triggers that keep names current from now on; it does not name entries already in
// downloads, which is the work of fillDownloadHistoryGroupNames. Without the names table it
// succeeds and does nothing.
QCoro::Task<Result<void>> ensureDownloadHistoryGroupNames(GeneratedAppDatabase& db, QueryScope scope) {
  auto exists = co_await db.tableExists(kGroupNamesTable, scope);
  if (exists.isFailure()) co_return Result<void>::failure(exists.exceptionOrNull());
  if (!exists.dataOrThrow()) co_return Result<void>::success();

  // Dropping comes first in the same list, which lets this run again and bring the triggers up to
  // the current key and name texts.
  const QStringList names = downloadHistoryGroupNameTriggerNames();
  QStringList statements;
  for (const QString& name : names) statements << QStringLiteral("DROP TRIGGER IF EXISTS ") + name;
  statements << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_history_group_names_order ON %1(sort_name, "
                               "entry_key)")
                    .arg(kGroupNamesTable);

  // A row counts while it is visible and grouped; an update of a column the key, the grouping, the
  // visibility or the name reads renames the entry it left and the one it joined.
  const QStringList watched{QStringLiteral("id"),          QStringLiteral("url"),
                            QStringLiteral("filename"),    QStringLiteral("playlist_id"),
                            QStringLiteral("playlist_title"), QStringLiteral("title"),
                            QStringLiteral("source_kind"), QStringLiteral("source_selection_id"),
                            QStringLiteral("download_method"), QStringLiteral("is_vaulted"),
                            QStringLiteral("history_visible")};
  // Qualified with NEW or OLD below, so the triggers pass over downloads that are hidden, vaulted
  // or ordinary.
  const QString counts = groupedVisibleRows();
  // UPDATE OF fires when a column is named in SET, even if its value stays the same. The changed()
  // test in the WHEN clauses filters those writes out.
  const QString event = QStringLiteral("UPDATE OF ") + watched.join(QStringLiteral(", "));
  // An update needs two triggers because a row can change entries. Moving from entry A to B
  // refreshes A through OLD and B through NEW. Hiding a row fires only the OLD one, and showing it
  // only the NEW one. When just the title changes, both refresh the same entry and arrive at the
  // same name.
  statements << groupNameTrigger(names[0], QStringLiteral("INSERT"), onTriggerRow(counts, QStringLiteral("NEW")),
                                 QStringLiteral("NEW"))
             << groupNameTrigger(names[1], QStringLiteral("DELETE"), onTriggerRow(counts, QStringLiteral("OLD")),
                                 QStringLiteral("OLD"))
             << groupNameTrigger(names[2], event,
                                 QStringLiteral("(%1) AND %2").arg(onTriggerRow(counts, QStringLiteral("OLD")), changed(watched)),
                                 QStringLiteral("OLD"))
             << groupNameTrigger(names[3], event,
                                 QStringLiteral("(%1) AND %2").arg(onTriggerRow(counts, QStringLiteral("NEW")), changed(watched)),
                                 QStringLiteral("NEW"));
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

// Rebuilds all names from downloads, so it can be repeated with the same result. Unlike
// ensureDownloadHistoryGroupNames it does not check for the table, and a missing one is returned
// as a failure. If the insert fails after the delete, the table stays empty unless the caller's
// transaction rolls back.
QCoro::Task<Result<void>> fillDownloadHistoryGroupNames(GeneratedAppDatabase& db, QueryScope scope) {
  // GROUP BY 1 refers to the first selected column, the entry key, which saves repeating its long
  // text. The WHERE clause is the test the triggers use, so the fill and the later refreshes cover
  // the same entries.
  QStringList statements{
      QStringLiteral("DELETE FROM ") + kGroupNamesTable,
      QStringLiteral("INSERT INTO %1(entry_key, sort_name) SELECT (%2), %3 FROM downloads WHERE %4 GROUP BY 1")
          .arg(kGroupNamesTable, downloadHistoryKeySql(), downloadHistoryGroupNameSql(), groupedVisibleRows())};
  co_return co_await runAll(db, std::move(scope), std::move(statements));
}

}  // namespace app::database
