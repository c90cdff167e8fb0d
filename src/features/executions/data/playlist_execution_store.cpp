/*
 * Reads and writes executions and their items in SQL, and looks up the status of linked downloads.
 * Writes go through update, which hands the statement to the database together with the tables it
 * changes; writeItemState adds a claim check on the way by calling guardedItemWrite. Queries take
 * a QueryScope and pass it on, so a caller can place several calls in one transaction; none is
 * opened here. A database failure comes back as a failed Result, while a missing row is not a
 * failure.
 */
#include "features/executions/data/playlist_execution_store.h"

#include "core/database/database_errors.h"

#include <QCoro/QCoroTask>

namespace app::executions::store {

using database::SqlStatement;
using database::TableUpdate;

TableUpdates sessionsUpdated() { return database::tableUpdates(TableUpdate::updated(QString::fromLatin1(kSessions))); }

TableUpdates itemsUpdated() { return database::tableUpdates(TableUpdate::updated(QString::fromLatin1(kItems))); }

TableUpdates sessionsAndItemsUpdated() {
  return database::tableUpdates(TableUpdate::updated(QString::fromLatin1(kSessions)),
                                TableUpdate::updated(QString::fromLatin1(kItems)));
}

// Gives one row per execution with a submission_id. The join is an inner one, so an execution
// without items gives no row at all. The first_ columns are NULL when no item is at position 0,
// and next_start_at is the earliest start among liveWatch items, because MIN skips the NULLs of
// the others.
const QString& historySummarySql() {
  // The counters overlap and must not be added up. A 'downloading' item counts as both active and
  // transferring, and a liveWatch item in 'skeleton' moves from waiting to checking while a probe
  // lease is set.
  static const QString sql = QStringLiteral(
    "SELECT s.id AS execution_id, COUNT(*) AS item_count, "
    "COALESCE(SUM(CASE WHEN i.state = 'completed' THEN 1 ELSE 0 END), 0) AS completed_count, "
    "COALESCE(SUM(CASE WHEN i.state IN ('failed', 'needs_attention') THEN 1 ELSE 0 END), 0) AS failed_count, "
    "COALESCE(SUM(CASE WHEN i.state = 'cancelled' THEN 1 ELSE 0 END), 0) AS cancelled_count, "
    "COALESCE(SUM(CASE WHEN i.state IN ('enriching', 'extracting', 'queued', 'downloading', 'post_processing') "
    "THEN 1 ELSE 0 END), 0) AS active_count, "
    "COALESCE(SUM(CASE WHEN i.state IN ('downloading', 'post_processing') THEN 1 ELSE 0 END), 0) AS transferring_count, "
    "COALESCE(SUM(CASE WHEN i.trigger_kind = 'liveWatch' AND i.state = 'skeleton' AND i.probe_lease_owner_id IS NULL "
    "AND COALESCE(i.archive_fallback_state, '') <> 'startup_grace_retry' THEN 1 ELSE 0 END), 0) AS waiting_live_count, "
    "COALESCE(SUM(CASE WHEN i.trigger_kind = 'liveWatch' AND i.probe_lease_owner_id IS NOT NULL THEN 1 ELSE 0 END), 0) "
    "AS checking_live_count, "
    "COALESCE(SUM(CASE WHEN i.trigger_kind = 'liveWatch' AND i.archive_fallback_state = 'startup_grace_retry' "
    "THEN 1 ELSE 0 END), 0) AS recovering_count, "
    "COALESCE(SUM(CASE WHEN i.state = 'missed' THEN 1 ELSE 0 END), 0) AS missed_count, "
    // The item at position 0 through the (execution_id, position) key, once a group.
    "(SELECT f.title FROM playlist_execution_items f WHERE f.execution_id = s.id AND f.position = 0) AS first_title, "
    "(SELECT f.author FROM playlist_execution_items f WHERE f.execution_id = s.id AND f.position = 0) AS first_author, "
    "(SELECT f.thumbnail FROM playlist_execution_items f WHERE f.execution_id = s.id AND f.position = 0) "
    "AS first_thumbnail, "
    "(SELECT f.canonical_url FROM playlist_execution_items f WHERE f.execution_id = s.id AND f.position = 0) "
    "AS first_url, "
    "(SELECT f.source_platform FROM playlist_execution_items f WHERE f.execution_id = s.id AND f.position = 0) "
    "AS first_platform, "
    "(SELECT f.error_message FROM playlist_execution_items f WHERE f.execution_id = s.id AND f.position = 0 "
    "AND f.state IN ('failed', 'needs_attention')) AS first_failure_message, "
    "MIN(CASE WHEN i.trigger_kind = 'liveWatch' THEN i.scheduled_start_at END) AS next_start_at "
    "FROM playlist_execution_sessions s JOIN playlist_execution_items i ON i.execution_id = s.id "
    "WHERE s.submission_id IS NOT NULL GROUP BY s.id");
  return sql;
}

// The texts failed and cancelled become 'failed', 'cancelled', ready to stand inside IN (...).
// They are put between the quotes as they are, so this is for fixed words such as state names;
// other values belong in bound arguments.
QString sqlTextList(const QStringList& texts) {
  QStringList quoted;
  quoted.reserve(texts.size());
  for (const QString& text : texts) quoted.append(QLatin1Char('\'') + text + QLatin1Char('\''));
  return quoted.join(QStringLiteral(", "));
}

qint64 unixSeconds(const QDateTime& at) { return at.toSecsSinceEpoch(); }

Task<std::optional<PlaylistExecutionSessionRow>> sessionRow(AppDatabase& db, QString executionId, QueryScope scope) {
  using R = core::Result<std::optional<PlaylistExecutionSessionRow>>;
  auto rows = co_await database::selectFrom(db.playlistExecutionSessions(),
                                            {QStringLiteral("\"id\" = ?"), database::sqlArgs(executionId)}, {},
                                            std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  if (rows.dataOrThrow().empty()) co_return R::success(std::nullopt);
  co_return R::success(rows.dataOrThrow().front());
}

Task<ItemRows> itemRows(AppDatabase& db, QString where, SqlValues args, QString orderBy, QueryScope scope) {
  co_return co_await database::selectFrom(db.playlistExecutionItems(), {std::move(where), std::move(args)},
                                          std::move(orderBy), std::move(scope));
}

// Reads the first column of the first row. No row and a value without an integer both give 0, so
// this suits counts, not queries where absence has to be told from zero.
Task<qint64> scalar(AppDatabase& db, QString sql, SqlValues args, QueryScope scope) {
  using R = core::Result<qint64>;
  auto result = co_await db.runSelect(SqlStatement(std::move(sql), std::move(args)), std::move(scope));
  if (result.isFailure()) co_return R::failure(result.exceptionOrNull());
  const database::QueryResult& rows = result.dataOrThrow();
  if (rows.rows.empty() || rows.rows.front().size() == 0) co_return R::success(0);
  co_return R::success(rows.rows.front().at(0).toInteger().value_or(0));
}

Task<qint64> itemCount(AppDatabase& db, QString executionId, QueryScope scope) {
  co_return co_await scalar(
      db, QStringLiteral("SELECT COUNT(video_id) FROM playlist_execution_items WHERE execution_id = ?"),
      database::sqlArgs(std::move(executionId)), std::move(scope));
}

// Succeeds even when the WHERE clause matches nothing. A caller that depends on a row being
// changed has to check the returned number, as guardedItemWrite does.
Task<qint64> update(AppDatabase& db, QString sql, SqlValues args, TableUpdates updates, QueryScope scope) {
  co_return co_await db.runUpdate(SqlStatement(std::move(sql), std::move(args)), std::move(updates),
                                  std::move(scope));
}

// The ids are made distinct over the whole list at the end, because doing it row by row would keep
// a download shared by two items twice.
Task<QList<qint64>> linkedIds(AppDatabase& db, QString executionId, QueryScope scope) {
  using R = core::Result<QList<qint64>>;
  auto result = co_await db.runSelect(
      SqlStatement(QStringLiteral("SELECT download_id, download_ids_json FROM playlist_execution_items "
                                  "WHERE execution_id = ?"),
                   database::sqlArgs(executionId)),
      std::move(scope));
  if (result.isFailure()) co_return R::failure(result.exceptionOrNull());
  QList<qint64> all;
  for (const database::SqlRow& row : result.dataOrThrow().rows) {
    all.append(linkedDownloadIds(row.at(0).integer(), row.at(1).text()));
  }
  co_return R::success(distinctPositiveIds(all));
}

// An id without a row in downloads is missing from the map, and retryDownloadsWith relies on that
// to find links whose download is gone. For ids 4 and 7 with 7 deleted, the map holds 4 alone.
Task<QHash<qint64, QString>> downloadStatuses(AppDatabase& db, QList<qint64> ids, QueryScope scope) {
  using R = core::Result<QHash<qint64, QString>>;
  QHash<qint64, QString> out;
  if (ids.isEmpty()) co_return R::success(std::move(out));
  auto result = co_await db.runSelect(
      SqlStatement(QStringLiteral("SELECT id, status FROM downloads WHERE id IN (SELECT value FROM json_each(?))"),
                   database::sqlArgs(jsonIdArray(ids))),
      std::move(scope));
  if (result.isFailure()) co_return R::failure(result.exceptionOrNull());
  for (const database::SqlRow& row : result.dataOrThrow().rows) {
    out.insert(row.at(0).toInteger().value_or(0), row.at(1).toText().value_or(QString()));
  }
  co_return R::success(std::move(out));
}

// Writes one item on condition that it still belongs to the given owner and attempt. If another
// has claimed it since, no row matches and the result is false, not a failure. Leaving out the
// owner or the attempt drops that condition. The assignments must not end in a comma.
Task<bool> guardedItemWrite(AppDatabase& db, QString assignments, SqlValues assignmentArgs, QString executionId,
                            QString videoId, std::optional<QString> runtimeOwnerId,
                            std::optional<QString> runtimeAttemptId, QueryScope scope) {
  using R = core::Result<bool>;
  QString sql = QStringLiteral("UPDATE playlist_execution_items SET ") + assignments +
                QStringLiteral(" WHERE execution_id = ? AND video_id = ?");
  SqlValues args = std::move(assignmentArgs);
  args.emplace_back(std::move(executionId));
  args.emplace_back(std::move(videoId));
  if (runtimeOwnerId) {
    sql += QStringLiteral(" AND runtime_owner_id = ?");
    args.emplace_back(*runtimeOwnerId);
  }
  if (runtimeAttemptId) {
    sql += QStringLiteral(" AND runtime_attempt_id = ?");
    args.emplace_back(*runtimeAttemptId);
  }
  auto changed = co_await update(db, std::move(sql), std::move(args), itemsUpdated(), std::move(scope));
  if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
  co_return R::success(changed.dataOrThrow() == 1);
}

// The guard works although SET clears the owner, as WHERE is tested against the old row; a second
// call with the same owner finds NULL and returns false. Without a state only the claim is
// released and errorMessage is ignored; with one, an absent errorMessage clears the old text.
Task<bool> writeItemState(AppDatabase& db, QString executionId, QString videoId,
                          std::optional<QString> runtimeOwnerId, std::optional<QString> runtimeAttemptId,
                          std::optional<PlaylistExecutionItemState> state, std::optional<QString> errorMessage,
                          QDateTime at, QueryScope scope) {
  QString assignments;
  SqlValues args;
  if (state) {
    assignments = QStringLiteral("state = ?, error_message = ?, ");
    args.emplace_back(wireValue(*state));
    args.emplace_back(errorMessage);
  }
  assignments += QStringLiteral(
      "runtime_owner_id = NULL, runtime_attempt_id = NULL, runtime_claimed_at = NULL, updated_at = ?");
  args.emplace_back(unixSeconds(at));
  co_return co_await guardedItemWrite(db, std::move(assignments), std::move(args), std::move(executionId),
                                      std::move(videoId), std::move(runtimeOwnerId), std::move(runtimeAttemptId),
                                      std::move(scope));
}

// A stored control failure is kept while the state is not terminal; on reaching a terminal one it
// gives way to the summary that was there before it. Other stored text yields no control failure
// and is written as NULL. The read gets a copy of the scope, so read and write can share the
// caller's transaction.
Task<void> writeSessionState(AppDatabase& db, QString executionId, PlaylistExecutionState state, QDateTime at,
                             QueryScope scope) {
  using R = core::Result<void>;
  auto row = co_await sessionRow(db, executionId, scope);
  if (row.isFailure()) co_return R::failure(row.exceptionOrNull());
  std::optional<QString> stored;
  if (row.dataOrThrow()) stored = row.dataOrThrow()->errorSummary;
  const std::optional<PlaylistExecutionControlFailure> failure =
      PlaylistExecutionControlFailure::fromStoredSummary(stored);
  std::optional<QString> summary;
  if (failure) summary = isTerminal(state) ? failure->previousErrorSummary : failure->toStoredSummary();
  std::optional<qint64> terminalAt;
  if (isTerminal(state)) terminalAt = unixSeconds(at);
  auto written = co_await update(
      db,
      QStringLiteral("UPDATE playlist_execution_sessions SET state = ?, error_summary = ?, updated_at = ?, "
                     "terminal_at = ? WHERE id = ?"),
      database::sqlArgs(wireValue(state), summary, unixSeconds(at), terminalAt, executionId), sessionsUpdated(),
      std::move(scope));
  if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
  co_return R::success();
}

// Wraps the earlier summary without nesting: if the stored text is already a control failure, its
// previous summary is carried over and its counts are replaced, not added. Starting from plain
// text x, calls with (2, 1) and then (0, 3) leave the counts 0 and 3 with x still as the previous
// summary.
QString controlFailureSummary(const std::optional<QString>& stored, qint64 succeeded, qint64 failed) {
  const std::optional<PlaylistExecutionControlFailure> previous =
      PlaylistExecutionControlFailure::fromStoredSummary(stored);
  PlaylistExecutionControlFailure failure;
  failure.succeeded = succeeded;
  failure.failed = failed;
  failure.previousErrorSummary = previous ? previous->previousErrorSummary : stored;
  return failure.toStoredSummary();
}

}  // namespace app::executions::store
