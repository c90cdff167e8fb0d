// Pause, resume and cancel of an execution, and the stored refusals of its linked downloads.

#include "features/executions/public/data/playlist_execution_repository.h"

#include "features/downloads/records/download_status.h"
#include "features/executions/data/playlist_execution_store.h"

#include <QCoro/QCoroTask>

namespace app::executions {

using database::QueryScope;
using store::unixSeconds;

namespace {

// The given ids that the execution links, each once, in the given order.
QList<qint64> controlCandidates(const QList<qint64>& given, const QList<qint64>& linked) {
  // A hash set makes each lookup cheap while the order comes from the given list. With 5, 9, 5, 3
  // given and 9, 5, 2 linked, the result is 5, 9. Ids that belong to other executions drop out
  // here, so their downloads cannot influence this session.
  const QSet<qint64> links(linked.begin(), linked.end());
  QList<qint64> out;
  for (qint64 id : distinctPositiveIds(given)) {
    if (links.contains(id)) out.append(id);
  }
  return out;
}

}  // namespace

// Turns the intent from run to pause with a single conditional UPDATE, so the check and the change
// need no transaction around them. The result is true only for the call that made the change; a
// second pause, an unknown id, a cancelled session or an ended one gives false. State and items
// stay untouched, but claimNextForPreparation reads the intent and stops handing out items.
PlaylistExecutionControl::Task<bool> PlaylistExecutionControl::pauseExecution(QString executionId) {
  using R = core::Result<bool>;
  auto changed = co_await store::update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET control_intent = 'pause', updated_at = ? "
                     "WHERE id = ? AND control_intent = 'run' AND state IN (") +
          store::sqlTextList(nonTerminalSessionStateTexts()) + QLatin1Char(')'),
      database::sqlArgs(unixSeconds(now()), executionId), store::sessionsUpdated(), {});
  if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
  co_return R::success(changed.dataOrThrow() == 1);
}

// The mirror of pauseExecution, with the same meaning of true and false. It requires the intent
// 'pause', so a cancelled execution cannot be brought back this way. A stored error summary is
// left in place; recordControlOutcome is what takes a control failure out of it.
PlaylistExecutionControl::Task<bool> PlaylistExecutionControl::resumeExecution(QString executionId) {
  using R = core::Result<bool>;
  auto changed = co_await store::update(
      db_,
      QStringLiteral("UPDATE playlist_execution_sessions SET control_intent = 'run', updated_at = ? "
                     "WHERE id = ? AND control_intent = 'pause' AND state IN (") +
          store::sqlTextList(nonTerminalSessionStateTexts()) + QLatin1Char(')'),
      database::sqlArgs(unixSeconds(now()), executionId), store::sessionsUpdated(), {});
  if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
  co_return R::success(changed.dataOrThrow() == 1);
}

// Cancels the unfinished items that have no download and the session itself, in one transaction.
// An id without a session changes no session row and still succeeds. If linked downloads turn out
// to refuse the cancellation, retainRefusedCancellation is the step that follows.
PlaylistExecutionControl::Task<void> PlaylistExecutionControl::cancelExecution(QString executionId) {
  using R = core::Result<void>;
  const qint64 stamp = unixSeconds(now());
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    // Items with a download follow it through reconciliation.
    auto items = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_items SET state = 'cancelled', updated_at = ? "
                       "WHERE execution_id = ? AND download_id IS NULL AND state IN (") +
            store::sqlTextList(nonTerminalItemStateTexts()) + QLatin1Char(')'),
        database::sqlArgs(stamp, executionId), store::itemsUpdated(), tx);
    if (items.isFailure()) co_return R::failure(items.exceptionOrNull());
    // State and intent are written together because retainRefusedCancellation recognises a
    // cancelled execution by exactly this pair. Changing one of the two texts here means changing
    // its checks as well.
    auto session = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET state = 'cancelled', control_intent = 'cancel', "
                       "updated_at = ?, terminal_at = ? WHERE id = ?"),
        database::sqlArgs(stamp, stamp, executionId), store::sessionsUpdated(), tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    co_return R::success();
  };
  co_return co_await db_.transaction(body);
}

// Stores or removes the note about downloads that did not follow a pause or resume. With at least
// one failure the note is written over the summary, and with none an earlier note is taken away
// again. The intent and the state are not changed here.
PlaylistExecutionControl::Task<void> PlaylistExecutionControl::recordControlOutcome(QString executionId,
                                                                                    qint64 failedCount,
                                                                                    qint64 succeededCount) {
  using R = core::Result<void>;
  const qint64 stamp = unixSeconds(now());
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    if (!session.dataOrThrow()) co_return R::success();
    const database::PlaylistExecutionSessionRow& row = *session.dataOrThrow();
    std::optional<QString> summary;
    // Zero and negative counts both mean that nothing failed.
    if (failedCount < 1) {
      // A value comes back only if the stored summary is a control failure note. Any other error
      // text gives none and must stay, so the method returns without a write. Otherwise the
      // summary kept inside the note is put back in its place.
      const std::optional<PlaylistExecutionControlFailure> previous =
          PlaylistExecutionControlFailure::fromStoredSummary(row.errorSummary);
      if (!previous) co_return R::success();
      summary = previous->previousErrorSummary;
    } else {
      // A failure is worth noting only while the execution is still meant to be paused. If it has
      // been resumed, cancelled or ended in the meantime, the late report is dropped. The clearing
      // branch above has no such condition, so an old note can be removed in any state.
      if (isTerminal(PlaylistExecutionStates::fromWire(row.state)) ||
          PlaylistExecutionControlIntents::fromWire(row.controlIntent) != PlaylistExecutionControlIntent::pause) {
        co_return R::success();
      }
      // The count of successes is raised to at least zero, so -2 is stored as 0. The count of
      // failures needs no such limit, being 1 or more in this branch.
      summary = store::controlFailureSummary(row.errorSummary, std::max<qint64>(succeededCount, 0), failedCount);
    }
    auto written = co_await store::update(
        db_, QStringLiteral("UPDATE playlist_execution_sessions SET error_summary = ?, updated_at = ? WHERE id = ?"),
        database::sqlArgs(summary, stamp, executionId), store::sessionsUpdated(), tx);
    if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
    co_return R::success();
  };
  co_return co_await db_.transaction(body);
}

// Checks reported refusals of a pause or resume against the stored download statuses and, if any
// hold, leaves the session paused with a failure note. The caller's list is only a suggestion: an
// id counts if the execution links it and its current status refuses the intent. True means that
// the note was written.
PlaylistExecutionControl::Task<bool> PlaylistExecutionControl::recordLinkedControlRefusals(
    QString executionId, PlaylistExecutionControlIntent intent, QList<qint64> downloadIds, qint64 succeededCount) {
  using R = core::Result<bool>;
  // Cancellation is turned away because it ends the session, which the check below would reject.
  // Its refusals go through retainRefusedCancellation, which reopens the session.
  if (intent == PlaylistExecutionControlIntent::cancel || downloadIds.isEmpty()) co_return R::success(false);
  const qint64 stamp = unixSeconds(now());
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    if (!session.dataOrThrow()) co_return R::success(false);
    const database::PlaylistExecutionSessionRow row = *session.dataOrThrow();
    // The stored intent must still be the one that was refused. If the user has since chosen
    // another, the refusals belong to an earlier request and are ignored.
    if (isTerminal(PlaylistExecutionStates::fromWire(row.state)) ||
        PlaylistExecutionControlIntents::fromWire(row.controlIntent) != intent) {
      co_return R::success(false);
    }
    auto linked = co_await store::linkedIds(db_, executionId, tx);
    if (linked.isFailure()) co_return R::failure(linked.exceptionOrNull());
    const QList<qint64> candidates = controlCandidates(downloadIds, linked.dataOrThrow());
    // None of the ids is linked to this execution, so there is nothing to hold against it.
    if (candidates.isEmpty()) co_return R::success(false);
    auto statuses = co_await store::downloadStatuses(db_, candidates, tx);
    if (statuses.isFailure()) co_return R::failure(statuses.exceptionOrNull());
    qint64 refused = 0;
    // Iterating the map yields its values, the status texts. If 4, 5 and 6 are reported, 6 is not
    // linked, 4 refuses and 5 has already followed, then refused ends at 1.
    for (const QString& status : statuses.dataOrThrow()) {
      if (downloadRefusesControl(downloads::DownloadStatuses::fromDbString(status), intent)) ++refused;
    }
    if (refused == 0) co_return R::success(false);
    // The intent becomes 'pause' whichever of the two was refused. For a refused pause that
    // changes nothing; for a refused resume it takes the session back to paused, so that the user
    // can try again.
    auto written = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET control_intent = 'pause', error_summary = ?, "
                       "updated_at = ? WHERE id = ?"),
        database::sqlArgs(store::controlFailureSummary(row.errorSummary, std::max<qint64>(succeededCount, 0), refused),
                          stamp, executionId),
        store::sessionsUpdated(), tx);
    if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
    co_return R::success(true);
  };
  co_return co_await db_.transaction(body);
}

// Reopens a cancelled execution when some of its downloads did not accept the cancellation. It
// must run after cancelExecution, whose state and intent it looks for. The session becomes active
// but paused, and the items that were cancelled stay cancelled, since only the session row is
// written.
PlaylistExecutionControl::Task<bool> PlaylistExecutionControl::retainRefusedCancellation(
    QString executionId, QList<qint64> refusedDownloadIds, qint64 succeededCount) {
  using R = core::Result<bool>;
  if (refusedDownloadIds.isEmpty()) co_return R::success(false);
  const qint64 stamp = unixSeconds(now());
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto session = co_await store::sessionRow(db_, executionId, tx);
    if (session.isFailure()) co_return R::failure(session.exceptionOrNull());
    if (!session.dataOrThrow()) co_return R::success(false);
    const database::PlaylistExecutionSessionRow row = *session.dataOrThrow();
    // Both texts are compared as stored, matching the condition of the update below. An execution
    // that was cancelled and already reopened fails this test, so a second report has no effect.
    if (row.state != QLatin1String("cancelled") || row.controlIntent != QLatin1String("cancel")) {
      co_return R::success(false);
    }
    auto linked = co_await store::linkedIds(db_, executionId, tx);
    if (linked.isFailure()) co_return R::failure(linked.exceptionOrNull());
    const QList<qint64> candidates = controlCandidates(refusedDownloadIds, linked.dataOrThrow());
    if (candidates.isEmpty()) co_return R::success(false);
    auto statuses = co_await store::downloadStatuses(db_, candidates, tx);
    if (statuses.isFailure()) co_return R::failure(statuses.exceptionOrNull());
    qint64 alive = 0;
    for (const QString& status : statuses.dataOrThrow()) {
      // The present status decides, not the report. A download that has stopped since it refused
      // is not counted, and if none is left the cancellation stands.
      if (downloadRefusesControl(downloads::DownloadStatuses::fromDbString(status),
                                 PlaylistExecutionControlIntent::cancel)) {
        ++alive;
      }
    }
    if (alive == 0) co_return R::success(false);
    // The end time is removed because an active session has none. The WHERE clause repeats the
    // state and intent read above, and the result is true only if a row still matched.
    auto changed = co_await store::update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET state = 'active', control_intent = 'pause', "
                       "error_summary = ?, updated_at = ?, terminal_at = NULL "
                       "WHERE id = ? AND state = 'cancelled' AND control_intent = 'cancel'"),
        database::sqlArgs(store::controlFailureSummary(row.errorSummary, std::max<qint64>(succeededCount, 0), alive),
                          stamp, executionId),
        store::sessionsUpdated(), tx);
    if (changed.isFailure()) co_return R::failure(changed.exceptionOrNull());
    co_return R::success(changed.dataOrThrow() == 1);
  };
  co_return co_await db_.transaction(body);
}

// Gathers the three counts in one pass over the items. For items that are completed, failed,
// queued and skeleton it gives 4 in total, 1 completed and 2 cancellable.
PlaylistExecutionControl::Task<PlaylistExecutionCancellationSummary> PlaylistExecutionControl::getCancellationSummary(
    QString executionId) {
  using R = core::Result<PlaylistExecutionCancellationSummary>;
  // SUM over no rows is NULL in SQL, hence the COALESCE; an execution without items reports three
  // zeros. Cancellable is defined by exclusion, so a new item state counts as cancellable until it
  // is added to this list.
  auto result = co_await db_.runSelect(database::SqlStatement(
      QStringLiteral("SELECT COUNT(*) AS item_count, COALESCE(SUM(CASE WHEN state = 'completed' THEN 1 ELSE 0 END), 0) "
                     "AS completed_count, COALESCE(SUM(CASE WHEN state NOT IN ('completed', 'failed', "
                     "'needs_attention', 'missed', 'skipped', 'cancelled') THEN 1 ELSE 0 END), 0) AS cancellable_count "
                     "FROM playlist_execution_items WHERE execution_id = ?"),
      database::sqlArgs(executionId)));
  if (result.isFailure()) co_return R::failure(result.exceptionOrNull());
  PlaylistExecutionCancellationSummary summary;
  if (!result.dataOrThrow().rows.empty()) {
    const database::SqlRow& row = result.dataOrThrow().rows.front();
    summary.itemCount = row.value(QStringLiteral("item_count")).toInteger().value_or(0);
    summary.completedCount = row.value(QStringLiteral("completed_count")).toInteger().value_or(0);
    summary.cancellableCount = row.value(QStringLiteral("cancellable_count")).toInteger().value_or(0);
  }
  co_return R::success(summary);
}

}  // namespace app::executions
