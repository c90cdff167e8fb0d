// Preparation claims and the item writes under them.

#include "features/executions/public/data/playlist_execution_repository.h"

#include "core/database/database_errors.h"
#include "features/executions/data/playlist_execution_store.h"

#include <QCoro/QCoroTask>

namespace app::executions {

using database::QueryScope;
using store::unixSeconds;

namespace {

// Used twice in the claim statement, once to pick the row and once on the row being updated, so
// both places must agree on what can be claimed. It binds no values, which means adding it to the
// SQL does not shift the order of the placeholders around it. An item with a trigger kind other
// than 'immediate', such as 'liveWatch', is not picked here.
QString claimableFilter() {
  return QStringLiteral(
      "state = 'skeleton' AND (trigger_kind IS NULL OR trigger_kind = 'immediate') AND runtime_owner_id IS NULL");
}

}  // namespace

// Claims the claimable item with the lowest position and returns it as it reads after the claim.
// An empty optional is a normal success: either no item was claimable or the session does not
// currently admit work, and the caller cannot tell the two apart. A claim raises attempt_count and
// clears the previous error message.
PlaylistExecutionItemWrites::Task<std::optional<PlaylistExecutionItem>>
PlaylistExecutionItemWrites::claimNextForPreparation(QString executionId, QString runtimeAttemptId,
                                                     QString runtimeOwnerId) {
  using R = core::Result<std::optional<PlaylistExecutionItem>>;
  // The trimmed forms are what gets stored and what the read-back below compares with, so padding
  // in the arguments does not reach the row.
  const QString attempt = runtimeAttemptId.trimmed();
  const QString owner = runtimeOwnerId.trimmed();
  // A blank owner or attempt fails before a transaction is opened. Storing a blank owner would
  // leave a row that is no longer NULL in runtime_owner_id, and so not claimable, yet belongs to
  // nobody.
  if (attempt.isEmpty() || owner.isEmpty()) {
    co_return R::failure(database::ArgumentError(QStringLiteral("runtimeOwnerId"),
                                                 QStringLiteral("runtimeOwnerId and runtimeAttemptId must be supplied together")));
  }
  // One clock reading serves both runtime_claimed_at and updated_at, so the two are equal right
  // after a claim.
  const qint64 stamp = unixSeconds(now());
  // The session's gate and the pick of the item are part of the one update: its write lock is taken
  // before anything is read, so workers on other connections wait for each other instead of
  // deciding on a snapshot another one is about to change.
  const QString claim =
      QStringLiteral(
          "UPDATE playlist_execution_items SET state = 'enriching', attempt_count = attempt_count + 1, "
          "runtime_owner_id = ?, runtime_attempt_id = ?, runtime_claimed_at = ?, error_message = NULL, "
          "updated_at = ? WHERE rowid = (SELECT rowid FROM playlist_execution_items WHERE execution_id = ? AND ") +
      claimableFilter() + QStringLiteral(" ORDER BY position ASC LIMIT 1) AND ") + claimableFilter() +
      QStringLiteral(
          " AND EXISTS (SELECT 1 FROM playlist_execution_sessions s WHERE s.id = ? "
          "AND s.control_intent NOT IN ('pause', 'cancel') AND s.organization_state <> 'needs_attention' "
          "AND s.state IN (") +
      store::sqlTextList(nonTerminalSessionStateTexts()) + QStringLiteral("))");
  // The lambda captures the locals and parameters by reference. That holds because the transaction
  // is awaited in this same coroutine, whose frame stays alive until the body has finished; the
  // body must not be kept beyond it.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    // The arguments follow the placeholders in textual order: owner, attempt, claim time, update
    // time, the execution of the subquery, then the session id in the EXISTS test. That is why
    // executionId appears twice.
    auto changed = co_await store::update(db_, claim,
                                          database::sqlArgs(owner, attempt, stamp, stamp, executionId, executionId),
                                          store::itemsUpdated(), tx);
    if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
    // The outer WHERE compares rowid with a single value, so the count is 0 or 1. Zero covers an
    // empty queue as well as a session that is paused, cancelled, ended or in need of attention.
    if (changed.dataOrThrow() != 1) co_return R::success(std::nullopt);
    // The update reports a count and not the row, so the claimed item is found again by its owner
    // and attempt within the same transaction. A pair should therefore hold no more than one
    // enriching item of an execution at a time, because the lowest position is returned.
    auto rows = co_await store::itemRows(
        db_, QStringLiteral("execution_id = ? AND runtime_owner_id = ? AND runtime_attempt_id = ? AND state = 'enriching'"),
        database::sqlArgs(executionId, owner, attempt), QStringLiteral("position ASC LIMIT 1"), tx);
    if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
    if (rows.dataOrThrow().empty()) co_return R::success(std::nullopt);
    co_return R::success(PlaylistExecutionItem::fromRow(rows.dataOrThrow().front()));
  };
  co_return co_await db_.transaction(body);
}

// Moves the item to 'extracting' and assigns title, author and thumbnail together. The SQL has no
// fallback to the stored values, so a caller that wants to keep an earlier title has to pass it
// again. The owner and attempt travel apart from the assigned values, as input to the guarded
// write.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::updatePreview(
    QString executionId, QString videoId, std::optional<QString> runtimeOwnerId,
    std::optional<QString> runtimeAttemptId, std::optional<QString> title, std::optional<QString> author,
    std::optional<QString> thumbnail) {
  co_return co_await store::guardedItemWrite(
      db_, QStringLiteral("state = 'extracting', title = ?, author = ?, thumbnail = ?, updated_at = ?"),
      database::sqlArgs(title, author, thumbnail, unixSeconds(now())), std::move(executionId), std::move(videoId),
      std::move(runtimeOwnerId), std::move(runtimeAttemptId), {});
}

// Shares its write with deferPausedPreparation. The difference is the scope: here the empty scope
// joins no transaction of this class, while the deferral passes its own so that its session check
// and the write belong together.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::updateItemState(
    QString executionId, QString videoId, std::optional<QString> runtimeOwnerId,
    std::optional<QString> runtimeAttemptId, std::optional<PlaylistExecutionItemState> state,
    std::optional<QString> errorMessage) {
  co_return co_await store::writeItemState(db_, std::move(executionId), std::move(videoId), std::move(runtimeOwnerId),
                                           std::move(runtimeAttemptId), state, std::move(errorMessage), now(), {});
}

// Records the downloads created for an item and queues it. The first kept id becomes download_id
// and the full list goes to download_ids_json. For example, 7, 0, 7, 9 is reduced to 7, 9, so
// download_id is 7 and the list holds both.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::linkDownloads(
    QList<qint64> downloadIds, QString executionId, QString videoId, std::optional<QString> runtimeOwnerId,
    std::optional<QString> runtimeAttemptId, bool releaseRuntimeOwnership) {
  const QList<qint64> kept = distinctPositiveIds(downloadIds);
  // Without a usable id nothing is written, and the item keeps its state and its owner. The result
  // is false, not a failure.
  if (kept.isEmpty()) co_return core::Result<bool>::success(false);
  QString assignments = QStringLiteral(
      "download_id = ?, download_ids_json = ?, state = 'queued', error_message = NULL, updated_at = ?");
  // The ownership columns are cleared in the same UPDATE that queues the item, so no reader finds
  // it queued with the release still to come. The added text has no placeholders, which keeps the
  // argument list below the same in both cases.
  if (releaseRuntimeOwnership) {
    assignments += QStringLiteral(", runtime_owner_id = NULL, runtime_attempt_id = NULL, runtime_claimed_at = NULL");
  }
  co_return co_await store::guardedItemWrite(db_, std::move(assignments),
                                             database::sqlArgs(kept.first(), jsonIdArray(kept), unixSeconds(now())),
                                             std::move(executionId), std::move(videoId), std::move(runtimeOwnerId),
                                             std::move(runtimeAttemptId), {});
}

PlaylistExecutionItemWrites::Task<QList<qint64>> PlaylistExecutionItemWrites::getLinkedDownloadIds(
    QString executionId) {
  co_return co_await store::linkedIds(db_, std::move(executionId), {});
}

// Puts an item whose preparation was interrupted by a pause back to 'skeleton', the state that
// claimNextForPreparation looks for. The pause itself is not checked here; the caller decides when
// to defer. The owner and attempt of the given item are passed on to the write.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::deferPausedPreparation(
    PlaylistExecutionItem item) {
  using R = core::Result<bool>;
  const QDateTime at = now();
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto session = co_await store::sessionRow(db_, item.executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    // A session that is gone or has ended gives false and leaves the item alone, so work returned
    // late does not reopen an item of a finished execution.
    if (!session.dataOrThrow() || isTerminal(PlaylistExecutionStates::fromWire(session.dataOrThrow()->state))) {
      co_return R::success(false);
    }
    co_return co_await store::writeItemState(db_, item.executionId, item.videoId, item.runtimeOwnerId,
                                             item.runtimeAttemptId, PlaylistExecutionItemState::skeleton, std::nullopt,
                                             at, tx);
  };
  co_return co_await db_.transaction(body);
}

// Sends the items that wait for a choice back to 'skeleton' and the session back to preparing, in
// one transaction. Afterwards claimNextForPreparation can consider those items again, subject to
// its other conditions.
PlaylistExecutionItemWrites::Task<bool> PlaylistExecutionItemWrites::resumeAwaitingChoice(QString executionId) {
  using R = core::Result<bool>;
  const QDateTime at = now();
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    const std::optional<database::PlaylistExecutionSessionRow>& row = session.dataOrThrow();
    // A paused session is refused even if it awaits a choice, since its items could not be claimed
    // anyway. The caller has to resume the execution first and then call this again.
    if (!row || PlaylistExecutionStates::fromWire(row->state) != PlaylistExecutionState::awaitingChoice ||
        PlaylistExecutionControlIntents::fromWire(row->controlIntent) != PlaylistExecutionControlIntent::run) {
      co_return R::success(false);
    }
    auto released = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_items SET state = 'skeleton', updated_at = ? "
                       "WHERE execution_id = ? AND state = 'awaitingChoice'"),
        database::sqlArgs(unixSeconds(at), executionId), store::itemsUpdated(), tx);
    if (released.isFailure()) co_return R::failure(released.exceptionOrNull());
    // With no waiting item the session is left as it is. Moving it to preparing here would
    // announce work although no item had been released for it.
    if (released.dataOrThrow() == 0) co_return R::success(false);
    auto reopened = co_await store::writeSessionState(db_, executionId, PlaylistExecutionState::preparing, at, tx);
    if (reopened.isFailure()) co_return R::failure(reopened.exceptionOrNull());
    co_return R::success(true);
  };
  co_return co_await db_.transaction(body);
}

// The caller chooses the state; this method makes no check of its own against the present one. The
// time is read before the transaction starts, so waiting for the database does not move it.
PlaylistExecutionItemWrites::Task<void> PlaylistExecutionItemWrites::updateSessionState(QString executionId,
                                                                                        PlaylistExecutionState state) {
  const QDateTime at = now();
  auto body = [&](QueryScope tx) -> QCoro::Task<core::Result<void>> {
    co_return co_await store::writeSessionState(db_, executionId, state, at, tx);
  };
  co_return co_await db_.transaction(body);
}

// Counts items, not downloads: an item that links three downloads adds one. The download_id
// condition leaves out items that carry one of these states without a linked download.
PlaylistExecutionItemWrites::Task<qint64> PlaylistExecutionItemWrites::countMaterializedInFlight(QString executionId) {
  co_return co_await store::scalar(
      db_,
      QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE execution_id = ? AND download_id IS NOT NULL "
                     "AND state IN ('queued', 'downloading', 'post_processing')"),
      database::sqlArgs(executionId), {});
}

// Decides the session's state once its items have been prepared. No items at all means failed, any
// item awaiting a choice means awaitingChoice, all items terminal means an end state, and anything
// else means active. With the states queued and awaitingChoice the result is awaitingChoice; with
// completed and queued it is active.
PlaylistExecutionItemWrites::Task<void> PlaylistExecutionItemWrites::finalizePreparation(QString executionId) {
  using R = core::Result<void>;
  const QDateTime at = now();
  const qint64 stamp = unixSeconds(at);
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    // A missing or ended session counts as success and is not written, so a cancellation that
    // arrived during preparation is not overwritten by the outcome of that preparation.
    if (!session.dataOrThrow() || isTerminal(PlaylistExecutionStates::fromWire(session.dataOrThrow()->state))) {
      co_return R::success();
    }
    auto states = co_await db_.runSelect(
        // One row per distinct state: the decision needs which states occur, not each item.
        database::SqlStatement(QStringLiteral("SELECT state FROM playlist_execution_items WHERE execution_id = ? "
                                              "GROUP BY state"),
                               database::sqlArgs(executionId)),
        tx);
    if (states.isFailure()) co_return R::failure(states.exceptionOrNull());
    QList<PlaylistExecutionItemState> decoded;
    for (const database::SqlRow& row : states.dataOrThrow().rows) {
      decoded.append(PlaylistExecutionItemStates::fromWire(row.at(0).toText().value_or(QString())));
    }
    // The empty case has to be settled before the loop below. There allTerminal starts as true and
    // would stay true with no states to look at, which would treat an empty playlist as a finished
    // one.
    if (decoded.isEmpty()) {
      auto failed = co_await store::update(
          db_,
          QStringLiteral("UPDATE playlist_execution_sessions SET state = 'failed', "
                         "error_summary = 'playlist_contains_no_downloadable_items', updated_at = ?, terminal_at = ? "
                         "WHERE id = ?"),
          database::sqlArgs(stamp, stamp, executionId), store::sessionsUpdated(), tx);
      if (failed.isFailure()) co_return R::failure(failed.exceptionOrNull());
      co_return R::success();
    }
    bool waiting = false;
    bool allTerminal = true;
    for (PlaylistExecutionItemState state : decoded) {
      waiting = waiting || state == PlaylistExecutionItemState::awaitingChoice;
      allTerminal = allTerminal && isTerminal(state);
    }
    PlaylistExecutionState next = PlaylistExecutionState::active;
    // Waiting is tested first because one open choice must hold the session even when other items
    // have ended or are still downloading.
    if (waiting) {
      next = PlaylistExecutionState::awaitingChoice;
    } else if (allTerminal) {
      // The list holds each state once, so the end state can depend on which states occur but not
      // on how often. One failed item among fifty gives the same input as forty-nine.
      next = terminalExecutionState(decoded);
    }
    // Stays empty unless the chosen state is terminal. The update below assigns terminal_at in
    // either case, so a session that goes on does not keep an earlier end time.
    std::optional<qint64> terminalAt;
    if (isTerminal(next)) terminalAt = stamp;
    auto written = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET state = ?, updated_at = ?, terminal_at = ? WHERE id = ?"),
        database::sqlArgs(wireValue(next), stamp, terminalAt, executionId), store::sessionsUpdated(), tx);
    if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
    co_return R::success();
  };
  co_return co_await db_.transaction(body);
}

}  // namespace app::executions
