// Retry: items back into the pipeline in the cheapest way that still works, and the reopening of
// the execution that preparation then picks up.

#include "features/executions/public/data/playlist_execution_repository.h"

#include "features/executions/data/playlist_execution_store.h"

#include <QCoro/QCoroTask>

namespace app::executions {

using database::QueryScope;
using store::unixSeconds;

namespace {

const QStringList& retryFailureStates() {
  static const QStringList states{QStringLiteral("failed"), QStringLiteral("needs_attention"), QStringLiteral("missed")};
  return states;
}

const QStringList& retryCancelledStates() {
  static const QStringList states{QStringLiteral("cancelled")};
  return states;
}

// prepareItemsForRetry sorts rows with this test, and its bulk updates exclude the same rows in
// SQL through trigger_kind. The two must agree, or a watched item could take the path of an
// ordinary one.
bool retryIsLiveWatch(const database::PlaylistExecutionItemRow& row) {
  return row.triggerKind == QLatin1String("liveWatch");
}

// Without a status this is a pure existence test, since downloadStatuses leaves out ids that have
// no row. With ids 4, 7 and 9, where 4 is failed, 7 is gone and 9 is completed, no status gives
// {4, 9} and 'failed' gives {4}.
QCoro::Task<core::Result<QSet<qint64>>> retryDownloadsWith(database::AppDatabase& db, QList<qint64> ids,
                                                           std::optional<QString> status, QueryScope scope) {
  using R = core::Result<QSet<qint64>>;
  QSet<qint64> out;
  if (ids.isEmpty()) co_return R::success(std::move(out));
  auto statuses = co_await store::downloadStatuses(db, std::move(ids), std::move(scope));
  if (statuses.isFailure()) co_return R::failure(statuses.exceptionOrNull());
  for (auto it = statuses.dataOrThrow().cbegin(); it != statuses.dataOrThrow().cend(); ++it) {
    if (!status || it.value() == *status) out.insert(it.key());
  }
  co_return R::success(std::move(out));
}

// The state is tested in the WHERE clause of the write itself, so only a terminal session is
// reopened. One that is still running matches no row and keeps its state, and that counts as
// success, because the number of changed rows is not looked at.
QCoro::Task<core::Result<void>> reopenSessionForRetry(database::AppDatabase& db, QString executionId, qint64 stamp,
                                                      QueryScope scope) {
  auto reopened = co_await store::update(
      db,
      QStringLiteral("UPDATE playlist_execution_sessions SET state = 'preparing', control_intent = 'run', "
                     "notification_state_json = NULL, error_summary = NULL, updated_at = ?, terminal_at = NULL "
                     "WHERE id = ? AND state IN (") +
          store::sqlTextList(terminalSessionStateTexts()) + QLatin1Char(')'),
      database::sqlArgs(stamp, executionId), store::sessionsUpdated(), std::move(scope));
  if (reopened.isFailure()) co_return core::Result<void>::failure(reopened.exceptionOrNull());
  co_return core::Result<void>::success();
}

// Clears the runtime claim and the probe lease, starts the probe counters at zero and sets
// next_probe_at to the retry time, so that the item is due at once. Only one deadline goes through
// renewal, chosen by liveStatus; the other is written back as it was read.
QCoro::Task<core::Result<void>> rearmLiveWatchItem(database::AppDatabase& db, database::PlaylistExecutionItemRow row,
                                                   QDateTime at, bool resetAbnormalDeathCount, QueryScope scope) {
  std::optional<QDateTime> watchDeadline = row.watchDeadlineAt;
  std::optional<QDateTime> archiveDeadline = row.archiveDeadlineAt;
  if (row.liveStatus == QLatin1String("post_live")) {
    archiveDeadline = renewExpiredDeadline(archiveDeadline, at, kArchiveDeadlineRenewalSeconds);
  } else {
    watchDeadline = renewExpiredDeadline(watchDeadline, at, kLiveWatchDeadlineRenewalSeconds);
  }
  // An absent or invalid time must reach the database as NULL; converting an invalid QDateTime
  // would store a number that stands for no real deadline.
  const auto seconds = [](const std::optional<QDateTime>& value) -> std::optional<qint64> {
    if (!value || !value->isValid()) return std::nullopt;
    return value->toSecsSinceEpoch();
  };
  const qint64 stamp = unixSeconds(at);
  QString sql = QStringLiteral(
      "UPDATE playlist_execution_items SET state = 'skeleton', runtime_owner_id = NULL, runtime_attempt_id = NULL, "
      "runtime_claimed_at = NULL, next_probe_at = ?, probe_lease_owner_id = NULL, probe_lease_expires_at = NULL, "
      "consecutive_probe_failures = 0, consecutive_unchanged_probe_count = 0, watch_deadline_at = ?, "
      "archive_deadline_at = ?, archive_fallback_state = NULL, error_message = NULL, updated_at = ?");
  if (resetAbnormalDeathCount) sql += QStringLiteral(", abnormal_death_count = 0");
  sql += QStringLiteral(" WHERE execution_id = ? AND video_id = ?");
  auto written = co_await store::update(
      db, std::move(sql),
      database::sqlArgs(stamp, seconds(watchDeadline), seconds(archiveDeadline), stamp, row.executionId, row.videoId),
      store::itemsUpdated(), std::move(scope));
  if (written.isFailure()) co_return core::Result<void>::failure(written.exceptionOrNull());
  co_return core::Result<void>::success();
}

}  // namespace

namespace store {

// Sorts the matching items into three ways back: watched items are rearmed, ordinary ones with a
// retryable download are queued with their links kept, and ordinary ones with no surviving
// download return to 'skeleton'. The downloads themselves are not written here; their ids go back
// in the batch. For a failed item linked to 4 and 7, where 4 is failed and 7 is gone, the links
// shrink to 4, the item is queued and the batch holds 4.
Task<PlaylistExecutionRetryBatch> prepareItemsForRetry(AppDatabase& db, QString executionId, QStringList states,
                                                       std::optional<QString> videoId, bool resetAbnormalDeathCount,
                                                       QDateTime at, QueryScope scope) {
  using R = core::Result<PlaylistExecutionRetryBatch>;
  const qint64 stamp = unixSeconds(at);
  // This coroutine captures by reference, which holds because the outer one keeps its parameters
  // alive while it awaits db.transaction below. Starting the body without awaiting it would leave
  // the references dangling.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    QString where = QStringLiteral("execution_id = ? AND state IN (SELECT value FROM json_each(?))");
    database::SqlValues args = database::sqlArgs(executionId, jsonTextArray(states));
    if (videoId) {
      where += QStringLiteral(" AND video_id = ?");
      args.emplace_back(*videoId);
    }
    auto read = co_await itemRows(db, where, args, {}, tx);
    if (read.isFailure()) co_return R::failure(read.exceptionOrNull());
    const ItemRows& rows = read.dataOrThrow();
    if (rows.empty()) co_return R::success(PlaylistExecutionRetryBatch{});

    ItemRows liveWatch;
    std::vector<std::pair<QString, QList<qint64>>> ordinary;
    QList<qint64> allLinked;
    for (const PlaylistExecutionItemRow& row : rows) {
      if (retryIsLiveWatch(row)) {
        liveWatch.push_back(row);
        continue;
      }
      QList<qint64> ids = linkedDownloadIds(row.downloadId, row.downloadIdsJson);
      allLinked.append(ids);
      ordinary.emplace_back(row.videoId, std::move(ids));
    }
    const QList<qint64> linked = distinctPositiveIds(allLinked);
    // A cancelled item is matched with cancelled downloads; a retry of 'missed' or
    // 'needs_attention' items looks for failed ones.
    const std::optional<QString> retryableStatus =
        states.contains(QStringLiteral("cancelled")) ? QStringLiteral("cancelled") : QStringLiteral("failed");
    // Both reads use the same ids in the same transaction, so retryable is a subset of existing,
    // and no item can land in both requeue and reset.
    auto existingRead = co_await retryDownloadsWith(db, linked, std::nullopt, tx);
    if (existingRead.isFailure()) co_return R::failure(existingRead.exceptionOrNull());
    const QSet<qint64>& existing = existingRead.dataOrThrow();
    auto retryableRead = co_await retryDownloadsWith(db, linked, retryableStatus, tx);
    if (retryableRead.isFailure()) co_return R::failure(retryableRead.exceptionOrNull());
    const QSet<qint64>& retryable = retryableRead.dataOrThrow();

    PlaylistExecutionRetryBatch batch;
    for (qint64 id : linked) {
      if (retryable.contains(id)) batch.downloadIds.append(id);
    }
    QStringList reset;
    QStringList requeue;
    for (const auto& [video, ids] : ordinary) {
      QList<qint64> kept;
      bool anyRetryable = false;
      for (qint64 id : ids) {
        if (existing.contains(id)) kept.append(id);
        anyRetryable = anyRetryable || retryable.contains(id);
      }
      if (anyRetryable) requeue.append(video);
      // Also true for an item without links, since ids is then empty. An item whose downloads all
      // exist but lack the wanted status, for example one completed download, enters neither list
      // and keeps its state.
      if (kept.isEmpty()) {
        reset.append(video);
      } else if (kept.size() < ids.size()) {
        // Links to downloads that have gone are dropped; the state is decided below.
        auto pruned = co_await update(
            db,
            QStringLiteral("UPDATE playlist_execution_items SET download_id = ?, download_ids_json = ? "
                           "WHERE execution_id = ? AND video_id = ?"),
            database::sqlArgs(kept.first(), jsonIdArray(kept), executionId, video), itemsUpdated(), tx);
        if (pruned.isFailure()) co_return R::failure(pruned.exceptionOrNull());
      }
    }
    // Shuts out watched items, which are rearmed one by one further down. Its three placeholders
    // follow the one for updated_at, which fixes the argument order as stamp, execution, states,
    // videos.
    const QString restrictions =
        QStringLiteral(" WHERE execution_id = ? AND state IN (SELECT value FROM json_each(?)) "
                       "AND video_id IN (SELECT value FROM json_each(?)) "
                       "AND (trigger_kind IS NULL OR trigger_kind <> 'liveWatch')");
    const QString deathReset = resetAbnormalDeathCount ? QStringLiteral(", abnormal_death_count = 0") : QString();
    if (!batch.downloadIds.isEmpty() && !requeue.isEmpty()) {
      auto queued = co_await update(
          db,
          QStringLiteral("UPDATE playlist_execution_items SET state = 'queued', error_message = NULL, updated_at = ?") +
              deathReset + restrictions,
          database::sqlArgs(stamp, executionId, jsonTextArray(states), jsonTextArray(requeue)), itemsUpdated(), tx);
      if (queued.isFailure()) co_return R::failure(queued.exceptionOrNull());
    }
    // The old links and the runtime claim have to go, because the item starts over and none of the
    // downloads it pointed to exists any more.
    if (!reset.isEmpty()) {
      auto reopened = co_await update(
          db,
          QStringLiteral("UPDATE playlist_execution_items SET state = 'skeleton', download_id = NULL, "
                         "download_ids_json = NULL, runtime_owner_id = NULL, runtime_attempt_id = NULL, "
                         "runtime_claimed_at = NULL, error_message = NULL, updated_at = ?") +
              deathReset + restrictions,
          database::sqlArgs(stamp, executionId, jsonTextArray(states), jsonTextArray(reset)), itemsUpdated(), tx);
      if (reopened.isFailure()) co_return R::failure(reopened.exceptionOrNull());
    }
    for (const PlaylistExecutionItemRow& row : liveWatch) {
      auto rearmed = co_await rearmLiveWatchItem(db, row, at, resetAbnormalDeathCount, tx);
      if (rearmed.isFailure()) co_return R::failure(rearmed.exceptionOrNull());
    }
    // Rows matched but none could be brought back, so the session must not be reopened: it would
    // go to 'preparing' with nothing revived by this call.
    if (batch.downloadIds.isEmpty() && reset.isEmpty() && liveWatch.empty()) {
      co_return R::success(PlaylistExecutionRetryBatch{});
    }
    auto reopened = co_await reopenSessionForRetry(db, executionId, stamp, tx);
    if (reopened.isFailure()) co_return R::failure(reopened.exceptionOrNull());
    // Counts the items reset to 'skeleton'. Requeued items show up through downloadIds instead,
    // where one item can contribute several ids.
    batch.reopenedItemCount = reset.size();
    batch.rearmedLiveWatchCount = static_cast<qint64>(liveWatch.size());
    co_return R::success(std::move(batch));
  };
  co_return co_await db.transaction(body, std::move(scope));
}

}  // namespace store

// Reopens the session without touching an item row. The item count picks the target: 'preparing'
// with items, 'enumerating' with none. A session in a state outside the WHERE list is left alone
// and the call still succeeds.
PlaylistExecutionControl::Task<void> PlaylistExecutionControl::retryExecution(QString executionId) {
  using R = core::Result<void>;
  auto counted = co_await store::itemCount(db_, executionId, {});
  if (counted.isFailure()) co_return R::failure(counted.exceptionOrNull());
  const bool hasItems = counted.dataOrThrow() > 0;
  const qint64 stamp = unixSeconds(now());
  // Without items the execution is listed again, which a cancelled one may be too.
  const QString sql =
      hasItems ? QStringLiteral("UPDATE playlist_execution_sessions SET state = 'preparing', "
                                "notification_state_json = NULL, error_summary = NULL, updated_at = ?, terminal_at = NULL "
                                "WHERE id = ? AND state IN ('failed', 'needs_attention')")
               : QStringLiteral("UPDATE playlist_execution_sessions SET state = 'enumerating', control_intent = 'run', "
                                "notification_state_json = NULL, error_summary = NULL, updated_at = ?, terminal_at = NULL "
                                "WHERE id = ? AND state IN ('failed', 'needs_attention', 'cancelled')");
  auto changed = co_await store::update(db_, sql, database::sqlArgs(stamp, executionId), store::sessionsUpdated(), {});
  if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
  co_return R::success();
}

// Falls back to cancelled items only when the failed ones gave an empty batch. With two retryable
// failed items and three cancelled ones, this call brings back the two. Both passes share one
// transaction and one time, and the fallback leaves abnormal_death_count as it was.
PlaylistExecutionControl::Task<PlaylistExecutionRetryBatch> PlaylistExecutionControl::retryFailedItems(
    QString executionId) {
  using R = core::Result<PlaylistExecutionRetryBatch>;
  const QDateTime at = now();
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto failures = co_await store::prepareItemsForRetry(db_, executionId, retryFailureStates(), std::nullopt, true, at, tx);
    if (failures.isFailure() || failures.dataOrThrow().size() > 0) co_return failures;
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    // The fallback needs an execution that has ended; for one that still runs, or does not exist,
    // the empty batch is the answer.
    if (!session.dataOrThrow() || !isTerminal(PlaylistExecutionStates::fromWire(session.dataOrThrow()->state))) {
      co_return failures;
    }
    co_return co_await store::prepareItemsForRetry(db_, executionId, retryCancelledStates(), std::nullopt, false, at, tx);
  };
  co_return co_await db_.transaction(body);
}

PlaylistExecutionControl::Task<PlaylistExecutionRetryBatch> PlaylistExecutionControl::retryCancelledItems(
    QString executionId) {
  co_return co_await store::prepareItemsForRetry(db_, std::move(executionId), retryCancelledStates(), std::nullopt,
                                                 false, now(), {});
}

// A cancelled item matches none of the failure states and gives an empty batch. If the item can be
// retried, a terminal session is reopened for it while the other items stay as they are.
PlaylistExecutionControl::Task<PlaylistExecutionRetryBatch> PlaylistExecutionControl::retryItem(QString executionId,
                                                                                                QString videoId) {
  co_return co_await store::prepareItemsForRetry(db_, std::move(executionId), retryFailureStates(), std::move(videoId),
                                                 true, now(), {});
}

}  // namespace app::executions
