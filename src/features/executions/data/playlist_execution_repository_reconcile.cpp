// Reconciliation of items with their downloads, and the removal of items whose downloads were
// deleted.

#include "features/executions/public/data/playlist_execution_repository.h"

#include "core/database/queries/download_queries.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/records/download_status.h"
#include "features/executions/data/playlist_execution_store.h"

#include <QCoro/QCoroTask>

namespace app::executions {

using database::QueryScope;
using store::unixSeconds;

namespace {

// Addresses a row by rowid, as the reconcile plan does. The placeholders match the order of the
// values in ReconcilePlan::changes.
QString itemRowStateUpdate() {
  return QStringLiteral("UPDATE playlist_execution_items SET state = ?, updated_at = ? WHERE rowid = ?");
}
// For item removal, which works with full item rows and addresses them by execution and video. The
// values must be bound in this order.
QString itemStateUpdate() {
  return QStringLiteral(
      "UPDATE playlist_execution_items SET state = ?, updated_at = ? WHERE execution_id = ? AND video_id = ?");
}

// The execution's state once every item is terminal. An organisation that needs attention keeps
// the execution there, as item removal does.
PlaylistExecutionState reconcileEndState(const QString& organizationState,
                                         const QList<PlaylistExecutionItemState>& states) {
  // This test comes first, so an execution whose items are all completed still ends as
  // needsAttention while its organisation is unresolved.
  if (organizationState == QLatin1String("needs_attention")) return PlaylistExecutionState::needsAttention;
  return terminalExecutionState(states);
}

// Reads the states that occur among the execution's items. reconcileDownloadStates calls it after
// its batch of item writes and in the same transaction, so the new states are already visible. The
// list is empty for an execution without items.
QCoro::Task<core::Result<QList<PlaylistExecutionItemState>>> reconcileItemStates(database::AppDatabase& db,
                                                                                QString executionId,
                                                                                QueryScope scope) {
  using R = core::Result<QList<PlaylistExecutionItemState>>;
  auto states = co_await db.runSelect(
      // One row per distinct state: the end state depends on which states occur.
      database::SqlStatement(QStringLiteral("SELECT state FROM playlist_execution_items WHERE execution_id = ? "
                                            "GROUP BY state"),
                             database::sqlArgs(executionId)),
      std::move(scope));
  if (states.isFailure()) co_return R::failure(states.exceptionOrNull());
  QList<PlaylistExecutionItemState> out;
  for (const database::SqlRow& row : states.dataOrThrow().rows) {
    out.append(PlaylistExecutionItemStates::fromWire(row.at(0).toText().value_or(QString())));
  }
  co_return R::success(std::move(out));
}

}  // namespace

namespace {

// The item changes worked out by reconcilePlan, before any of them is written. Both lists grow
// together, one entry for each changed item; the row ids are kept apart because the executions to
// check afterwards are looked up from them.
struct ReconcilePlan {
  // (state, updated_at, rowid) of each item to change, in the order the items were read.
  std::vector<database::SqlValues> changes;
  QList<qint64> changedRows;
};

// The stored state as its place among the item states, so that rows carry no text; a text that
// is no state reads as NULL.
const QString& reconcilePlanSql() {
  // Built once, on first use, and then shared by later calls. The number given to a state is its
  // index in PlaylistExecutionItemStates::values(), and reconcilePlan turns it back with the same
  // list, so both sides have to use that one order.
  static const QString sql = [] {
    QString code = QStringLiteral("CASE state");
    const QList<PlaylistExecutionItemState>& all = PlaylistExecutionItemStates::values();
    for (qsizetype i = 0; i < all.size(); ++i) {
      code += QStringLiteral(" WHEN '%1' THEN %2").arg(wireValue(all.at(i))).arg(i);
    }
    code += QStringLiteral(" END");
    // A list that only repeats download_id (the common "[id]") is left out: it links nothing more.
    return QStringLiteral(
               "SELECT rowid, %1, state = 'skeleton' AND trigger_kind = 'liveWatch', download_id, "
               "CASE WHEN download_ids_json = '[' || download_id || ']' THEN NULL ELSE download_ids_json END "
               "FROM playlist_execution_items WHERE download_id IS NOT NULL OR download_ids_json IS NOT NULL")
        .arg(code);
  }();
  return sql;
}

// Every linked item is read (a full pass either way: almost every linked item has its id list),
// by row id and only the columns the decision needs; the map is looked up here rather than bound.
QCoro::Task<core::Result<ReconcilePlan>> reconcilePlan(database::AppDatabase& db,
                                                       const QHash<qint64, PlaylistExecutionItemState>& states,
                                                       qint64 stamp, QueryScope scope) {
  using R = core::Result<ReconcilePlan>;
  auto read = co_await db.runSelect(database::SqlStatement(reconcilePlanSql()), std::move(scope));
  if (read.isFailure()) co_return R::failure(read.exceptionOrNull());
  const QList<PlaylistExecutionItemState>& all = PlaylistExecutionItemStates::values();
  ReconcilePlan plan;
  QList<PlaylistExecutionItemState> known;
  QList<qint64> ids;
  // Columns are read by position: 0 is the rowid, 1 the state's index, 2 the waiting live watch
  // flag, 3 download_id and 4 the id list. The flag is NULL when a skeleton item has no trigger
  // kind, and that reads as 0, not waiting.
  for (const database::SqlRow& row : read.dataOrThrow().rows) {
    const std::optional<qint64> downloadId = row.at(3).integer();
    const std::optional<QString> list = row.at(4).text();
    // The usual item with one download needs no JSON parsing. With download_id 7 and the list
    // "[7]" the query returns NULL for the list, and the ids are just 7. If download_id is NULL
    // the comparison in the query is not true, so the list arrives whole and is parsed below.
    if (!list && downloadId && *downloadId > 0) {
      ids = {*downloadId};
    } else {
      ids = linkedDownloadIds(downloadId, list);
    }
    known.clear();
    for (qint64 id : ids) {
      // Ids missing from the map are passed over, not treated as failed: the caller may report on
      // a few downloads only.
      const auto found = states.constFind(id);
      if (found != states.constEnd()) known.append(*found);
    }
    // None of the item's downloads was reported, so this call has nothing to say about it.
    if (known.isEmpty()) continue;
    // A live watch still waiting for its stream is the live watch's to move.
    if (row.at(2).toInteger().value_or(0) != 0) continue;
    const std::optional<qint64> code = row.at(1).toInteger();
    // NULL, from a text that is no state, fails this test. The range check keeps the index within
    // the list before it is used.
    const bool storedKnown = code && *code >= 0 && *code < all.size();
    // Unknown stored text reads as failed and never equals a target.
    const PlaylistExecutionItemState stored = storedKnown ? all.at(*code) : PlaylistExecutionItemState::failed;
    // When only some of the downloads were reported, the stored state stands in for the rest. With
    // ids 7 and 9, a map that has just 7 as completed and a stored state of downloading, the
    // aggregate is taken over completed and downloading, so one finished download does not decide
    // for both.
    if (known.size() < ids.size()) known.append(stored);
    const PlaylistExecutionItemState target = deriveAggregateDownloadState(known);
    // Items already in the target state produce no change, which is what keeps the plan empty on
    // most progress reports. An unknown stored text is replaced even if the target is failed,
    // because storedKnown is false.
    if (storedKnown && stored == target) continue;
    const qint64 rowId = row.at(0).toInteger().value_or(0);
    plan.changes.push_back(database::sqlArgs(wireValue(target), stamp, rowId));
    plan.changedRows.append(rowId);
  }
  co_return R::success(std::move(plan));
}

// What this connection has written since it opened and what other connections have committed:
// two equal marks mean that nothing was written between them.
QCoro::Task<core::Result<std::pair<qint64, qint64>>> reconcileChangeMark(database::AppDatabase& db, QueryScope scope) {
  using R = core::Result<std::pair<qint64, qint64>>;
  // total_changes() counts the writes of this connection and data_version moves when another
  // connection commits, so both are needed. If the mark was 120, 4 and is now 120, 5, this
  // connection wrote nothing but another one did.
  auto read = co_await db.runSelect(
      database::SqlStatement(QStringLiteral("SELECT total_changes(), (SELECT data_version FROM pragma_data_version())")),
      std::move(scope));
  if (read.isFailure()) co_return R::failure(read.exceptionOrNull());
  // The value -1 says that the mark could not be read. Two such marks are equal, so the caller
  // also requires the first number to be at least 0 before it relies on them.
  if (read.dataOrThrow().rows.empty()) co_return R::success({-1, -1});
  const database::SqlRow& row = read.dataOrThrow().rows.front();
  co_return R::success({row.at(0).toInteger().value_or(-1), row.at(1).toInteger().value_or(-1)});
}

// The executions of the changed items, in the order their first changed item was read.
QCoro::Task<core::Result<QStringList>> reconcileTouchedExecutions(database::AppDatabase& db, QList<qint64> rows,
                                                                 QueryScope scope) {
  using R = core::Result<QStringList>;
  // The row ids travel as one JSON array, so the statement has a single placeholder however many
  // items changed.
  auto read = co_await db.runSelect(
      database::SqlStatement(QStringLiteral("SELECT rowid, execution_id FROM playlist_execution_items "
                                            "WHERE rowid IN (SELECT value FROM json_each(?))"),
                             database::sqlArgs(jsonIdArray(rows))),
      std::move(scope));
  if (read.isFailure()) co_return R::failure(read.exceptionOrNull());
  QHash<qint64, QString> executionOf;
  for (const database::SqlRow& row : read.dataOrThrow().rows) {
    executionOf.insert(row.at(0).toInteger().value_or(0), row.at(1).toText().value_or(QString()));
  }
  QStringList out;
  // The query promises no order, so the result is arranged by going through the given rows. With
  // rows 3, 8, 5 of executions A, B, A the list is A, B.
  for (qint64 rowId : rows) {
    const QString id = executionOf.value(rowId);
    if (!out.contains(id)) out.append(id);
  }
  co_return R::success(std::move(out));
}

}  // namespace

// Carries the states of downloads over to the items that link them, then ends those executions
// whose items have all finished. The map may cover any part of the downloads. Planning happens
// outside a transaction first, and the transaction reuses that plan or makes a new one before it
// writes.
PlaylistExecutionReconciliation::Task<void> PlaylistExecutionReconciliation::reconcileDownloadStates(
    QHash<qint64, PlaylistExecutionItemState> itemStateByDownloadId) {
  using R = core::Result<void>;
  if (itemStateByDownloadId.isEmpty()) co_return R::success();
  const qint64 stamp = unixSeconds(now());
  // A first look outside any transaction: when no item would change (the common call, after a
  // progress tick, or ids no item links), no transaction is opened at all.
  auto before = co_await reconcileChangeMark(db_, {});
  if (before.isFailure()) co_return R::failure(before.exceptionOrNull());
  // The mark has to be taken before this plan is read. A write that falls between the two then
  // shows up as a changed mark and causes a new plan; in the opposite order it would go unnoticed.
  auto preview = co_await reconcilePlan(db_, itemStateByDownloadId, stamp, {});
  if (preview.isFailure()) co_return R::failure(preview.exceptionOrNull());
  if (preview.dataOrThrow().changes.empty()) co_return R::success();
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    // The first look stands unless something was written since it began.
    auto inside = co_await reconcileChangeMark(db_, tx);
    if (inside.isFailure()) co_return R::failure(inside.exceptionOrNull());
    ReconcilePlan plan;
    // Equal marks allow the plan from outside to be used without a second pass over the items. The
    // test for 0 rules out marks that could not be read.
    if (inside.dataOrThrow() == before.dataOrThrow() && before.dataOrThrow().first >= 0) {
      plan = std::move(preview).dataOrThrow();
    } else {
      auto planned = co_await reconcilePlan(db_, itemStateByDownloadId, stamp, tx);
      if (planned.isFailure()) co_return R::failure(planned.exceptionOrNull());
      plan = std::move(planned).dataOrThrow();
    }
    // A new plan can be empty although the first was not, for instance when another connection has
    // already brought the items up to date.
    if (plan.changes.empty()) co_return R::success();
    auto touchedRead = co_await reconcileTouchedExecutions(db_, plan.changedRows, tx);
    if (touchedRead.isFailure()) co_return R::failure(touchedRead.exceptionOrNull());
    const QStringList touched = touchedRead.dataOrThrow();
    std::vector<database::SqlValues> changes = std::move(plan.changes);
    std::vector<database::BatchedStatement> batch;
    // One statement with many sets of values; each set changes one row.
    batch.emplace_back(itemRowStateUpdate(), std::move(changes));
    auto written = co_await db_.runBatch(std::move(batch), store::itemsUpdated(), tx);
    if (written.isFailure()) co_return R::failure(written.exceptionOrNull());

    // Only executions with a changed item are looked at. The item states must be written before
    // this loop, because the decision reads them back from the table.
    for (const QString& executionId : touched) {
      auto session = co_await store::sessionRow(db_, executionId, tx);
      if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
      // A cancelled session stays cancelled even when its remaining downloads finish. Their items
      // have been updated by the batch above all the same.
      if (!session.dataOrThrow() || session.dataOrThrow()->state == QLatin1String("cancelled")) continue;
      const database::PlaylistExecutionSessionRow row = *session.dataOrThrow();
      auto states = co_await reconcileItemStates(db_, executionId, tx);
      if (states.isFailure()) co_return R::failure(states.exceptionOrNull());
      const QList<PlaylistExecutionItemState>& decoded = states.dataOrThrow();
      // Without this an empty list would pass the next test, since allTerminal starts as true.
      if (decoded.isEmpty()) continue;
      bool allTerminal = true;
      for (PlaylistExecutionItemState state : decoded) allTerminal = allTerminal && isTerminal(state);
      // One unfinished item leaves the session row as it is. This loop ends executions and does
      // not move them to active.
      if (!allTerminal) continue;
      const QString target = wireValue(reconcileEndState(row.organizationState, decoded));
      // Already ended this way: its end time stays the one it ended at.
      if (row.state == target) continue;
      auto ended = co_await store::update(
          db_,
          QStringLiteral("UPDATE playlist_execution_sessions SET state = ?, updated_at = ?, terminal_at = ? WHERE id = ?"),
          database::sqlArgs(target, stamp, stamp, executionId), store::sessionsUpdated(), tx);
      if (ended.isFailure()) co_return R::failure(ended.exceptionOrNull());
    }
    co_return R::success();
  };
  co_return co_await db_.transaction(body);
}

// Finds the downloads that may be deleted along with the chosen items, as a read without any
// change. A download is returned if one of the items links it, the caller allows it, it is not
// vaulted and it reports that it can be deleted. removeItemsAfterDownloadDeletion is meant for the
// time after those deletions.
PlaylistExecutionReconciliation::Task<QList<downloads::DownloadEntity>>
PlaylistExecutionReconciliation::getItemDeletionDownloads(QString executionId, QStringList videoIds,
                                                          QSet<qint64> allowedDownloadIds) {
  using R = core::Result<QList<downloads::DownloadEntity>>;
  videoIds.removeDuplicates();
  // An empty set of allowed ids means that nothing is allowed, not that there is no limit.
  if (videoIds.isEmpty() || allowedDownloadIds.isEmpty()) co_return R::success({});
  auto rows = co_await store::itemRows(
      db_, QStringLiteral("execution_id = ? AND video_id IN (SELECT value FROM json_each(?))"),
      database::sqlArgs(executionId, jsonTextArray(videoIds)), QStringLiteral("position ASC"), {});
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QList<qint64> linked;
  for (const database::PlaylistExecutionItemRow& row : rows.dataOrThrow()) {
    for (qint64 id : linkedDownloadIds(row.downloadId, row.downloadIdsJson)) {
      if (allowedDownloadIds.contains(id)) linked.append(id);
    }
  }
  // Two chosen items can link the same download; it should be offered for deletion once.
  linked = distinctPositiveIds(linked);
  if (linked.isEmpty()) co_return R::success({});
  QStringList every;
  // The query wants a list of statuses, so all of them are passed and the ids alone narrow the
  // result. Whether a status permits deletion is left to canDelete() below.
  for (downloads::DownloadStatus status : downloads::DownloadStatuses::values()) every.append(downloads::name(status));
  database::DownloadQueries queries(db_);
  auto found = co_await queries.getDownloadsByIdsAndStatuses(std::vector<qint64>(linked.begin(), linked.end()), every);
  if (found.isFailure()) co_return R::failure(found.exceptionOrNull());
  QList<downloads::DownloadEntity> out;
  for (const database::Download& download : found.dataOrThrow()) {
    if (download.isVaulted) continue;
    downloads::DownloadEntity entity = downloads::DownloadMapper::toDomain(download);
    if (entity.canDelete()) out.append(std::move(entity));
  }
  co_return R::success(std::move(out));
}

// Call it once the downloads are deleted. Chosen items lose their links to them, and an item with
// no download left is removed. The states of the remaining items and the session are then worked
// out anew, or the session is removed with its last item. The result names the videos that were
// retained and removed.
PlaylistExecutionReconciliation::Task<PlaylistExecutionItemRemovalResult>
PlaylistExecutionReconciliation::removeItemsAfterDownloadDeletion(QString executionId, QStringList videoIds,
                                                                  QSet<qint64> deletedDownloadIds) {
  using R = core::Result<PlaylistExecutionItemRemovalResult>;
  // Ids are trimmed, blanks dropped and repeats removed, so " a", "a" and "" become just "a".
  // Otherwise one item could be listed twice.
  QStringList chosen;
  for (const QString& id : videoIds) {
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty() && !chosen.contains(trimmed)) chosen.append(trimmed);
  }
  if (chosen.isEmpty()) co_return R::success({});
  // Ids of no item open no transaction.
  auto chosenRows = co_await store::scalar(
      db_,
      QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE execution_id = ? "
                     "AND video_id IN (SELECT value FROM json_each(?))"),
      database::sqlArgs(executionId, jsonTextArray(chosen)), {});
  if (chosenRows.isFailure()) co_return R::failure(chosenRows.exceptionOrNull());
  if (chosenRows.dataOrThrow() == 0) co_return R::success({});
  const QDateTime at = now();
  const qint64 stamp = unixSeconds(at);
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    PlaylistExecutionItemRemovalResult result;
    // The count above was taken outside the transaction, so the session and the items are read
    // again here and may be gone by now. In that case the result is empty and nothing is written.
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    if (!session.dataOrThrow()) co_return R::success(result);
    const database::PlaylistExecutionSessionRow sessionRow = *session.dataOrThrow();
    auto read = co_await store::itemRows(
        db_, QStringLiteral("execution_id = ? AND video_id IN (SELECT value FROM json_each(?))"),
        database::sqlArgs(executionId, jsonTextArray(chosen)), QStringLiteral("position ASC"), tx);
    if (read.isFailure()) co_return R::failure(read.exceptionOrNull());
    if (read.dataOrThrow().empty()) co_return R::success(result);

    // The links of all chosen items are collected first, so their statuses take one query instead
    // of one for each item.
    QList<qint64> allLinked;
    for (const database::PlaylistExecutionItemRow& row : read.dataOrThrow()) {
      allLinked.append(linkedDownloadIds(row.downloadId, row.downloadIdsJson));
    }
    auto existingRead = co_await store::downloadStatuses(db_, distinctPositiveIds(allLinked), tx);
    if (existingRead.isFailure()) co_return R::failure(existingRead.exceptionOrNull());
    const QHash<qint64, QString>& existing = existingRead.dataOrThrow();
    for (const database::PlaylistExecutionItemRow& row : read.dataOrThrow()) {
      const QList<qint64> ids = linkedDownloadIds(row.downloadId, row.downloadIdsJson);
      QList<qint64> surviving;
      for (qint64 id : ids) {
        // A link survives if its download was not reported as deleted and still has a row. With
        // links 3, 4, 5, of which 3 was deleted and 4 no longer exists, 5 is left: the item is
        // kept with download_id 5 and a list of that one id.
        if (!deletedDownloadIds.contains(id) && existing.contains(id)) surviving.append(id);
      }
      if (!surviving.isEmpty()) {
        auto kept = co_await store::update(
            db_,
            QStringLiteral("UPDATE playlist_execution_items SET download_id = ?, download_ids_json = ?, updated_at = ? "
                           "WHERE execution_id = ? AND video_id = ?"),
            database::sqlArgs(surviving.first(), jsonIdArray(surviving), stamp, executionId, row.videoId),
            store::itemsUpdated(), tx);
        if (kept.isFailure()) co_return R::failure(kept.exceptionOrNull());
        result.retainedVideoIds.append(row.videoId);
      } else {
        // Also reached by items that never had a download, for they have no surviving link either.
        auto removed = co_await db_.runDelete(
            database::SqlStatement(
                QStringLiteral("DELETE FROM playlist_execution_items WHERE execution_id = ? AND video_id = ?"),
                database::sqlArgs(executionId, row.videoId)),
            database::tableUpdates(database::TableUpdate::deleted(QString::fromLatin1(store::kItems))), tx);
        if (removed.isFailure()) co_return R::failure(removed.exceptionOrNull());
        result.removedVideoIds.append(row.videoId);
      }
    }

    // Reads all items that are left, not just the chosen ones, and after the updates above, so the
    // rows carry the shortened link lists.
    auto leftRead = co_await store::itemRows(db_, QStringLiteral("execution_id = ?"), database::sqlArgs(executionId),
                                             QStringLiteral("position ASC"), tx);
    if (leftRead.isFailure()) co_return R::failure(leftRead.exceptionOrNull());
    const store::ItemRows& left = leftRead.dataOrThrow();
    // The session goes with its last item. Returning here also means that the state logic below
    // works with at least one item.
    if (left.empty()) {
      auto gone = co_await db_.runDelete(
          database::SqlStatement(QStringLiteral("DELETE FROM playlist_execution_sessions WHERE id = ?"),
                                 database::sqlArgs(executionId)),
          database::tableUpdates(database::TableUpdate::deleted(QString::fromLatin1(store::kSessions))), tx);
      if (gone.isFailure()) co_return R::failure(gone.exceptionOrNull());
      co_return R::success(result);
    }

    QList<qint64> leftLinked;
    for (const database::PlaylistExecutionItemRow& row : left) {
      leftLinked.append(linkedDownloadIds(row.downloadId, row.downloadIdsJson));
    }
    auto statusRead = co_await store::downloadStatuses(db_, distinctPositiveIds(leftLinked), tx);
    if (statusRead.isFailure()) co_return R::failure(statusRead.exceptionOrNull());
    const QHash<qint64, QString>& statuses = statusRead.dataOrThrow();
    std::vector<database::SqlValues> changes;
    QList<PlaylistExecutionItemState> states;
    // Each remaining item adds one state to the list that decides about the session: a freshly
    // derived one if its downloads are all known, its stored one otherwise.
    for (const database::PlaylistExecutionItemRow& row : left) {
      const PlaylistExecutionItemState stored = PlaylistExecutionItemStates::fromWire(row.state);
      const QList<qint64> ids = linkedDownloadIds(row.downloadId, row.downloadIdsJson);
      const bool waitingLive = row.triggerKind == QLatin1String("liveWatch") && row.state == QLatin1String("skeleton");
      // An item without links must not count as known, because there would be no download state to
      // derive anything from.
      bool allKnown = !ids.isEmpty();
      QList<PlaylistExecutionItemState> own;
      for (qint64 id : ids) {
        const auto found = statuses.constFind(id);
        if (found == statuses.constEnd()) {
          allKnown = false;
          break;
        }
        own.append(itemStateForDownloadStatus(*found));
      }
      // A live watch that still waits, or a link whose download has no row, keeps the stored
      // state. It still enters the list, so a waiting item prevents the execution from being seen
      // as finished.
      if (waitingLive || !allKnown) {
        states.append(stored);
        continue;
      }
      const PlaylistExecutionItemState next = deriveAggregateDownloadState(own);
      states.append(next);
      // The stored text itself is compared, so a text that is no valid state is replaced by the
      // derived one, while unchanged items are not written.
      if (wireValue(next) != row.state) {
        changes.push_back(database::sqlArgs(wireValue(next), stamp, executionId, row.videoId));
      }
    }
    if (!changes.empty()) {
      std::vector<database::BatchedStatement> batch;
      batch.emplace_back(itemStateUpdate(), std::move(changes));
      auto written = co_await db_.runBatch(std::move(batch), store::itemsUpdated(), tx);
      if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
    }

    bool allTerminal = true;
    for (PlaylistExecutionItemState state : states) allTerminal = allTerminal && isTerminal(state);
    PlaylistExecutionState next = PlaylistExecutionState::active;
    // The order of these tests sets the priority. Unresolved organisation comes before
    // cancellation, and a cancelled execution stays cancelled even if its remaining items are all
    // completed. Otherwise the items decide, and the session is active while one of them is
    // unfinished.
    if (sessionRow.organizationState == QLatin1String("needs_attention")) {
      next = PlaylistExecutionState::needsAttention;
    } else if (PlaylistExecutionStates::fromWire(sessionRow.state) == PlaylistExecutionState::cancelled) {
      next = PlaylistExecutionState::cancelled;
    } else if (allTerminal) {
      next = terminalExecutionState(states);
    }
    std::optional<QString> summary = sessionRow.errorSummary;
    // Removing the failed items can turn an execution into a completed one, and its old error text
    // would then no longer apply. In the other states the summary is kept.
    if (next == PlaylistExecutionState::completed) summary = std::nullopt;
    std::optional<qint64> terminalAt;
    if (isTerminal(next)) terminalAt = stamp;
    // The total follows the items that are left: with three of ten removed it becomes 7. The
    // stored notification state is cleared in the same write, and terminal_at is empty when the
    // session is active again.
    auto ended = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET resolved_total = ?, state = ?, "
                       "notification_state_json = NULL, error_summary = ?, updated_at = ?, terminal_at = ? WHERE id = ?"),
        database::sqlArgs(static_cast<qint64>(left.size()), wireValue(next), summary, stamp, terminalAt, executionId),
        store::sessionsUpdated(), tx);
    if (ended.isFailure()) co_return R::failure(ended.exceptionOrNull());
    co_return R::success(result);
  };
  co_return co_await db_.transaction(body);
}

}  // namespace app::executions
