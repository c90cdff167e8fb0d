/*
 * Keeps the watch on live streams that have not been downloaded yet: it hands out due probes one
 * at a time, records what each probe found and moves the item on to a download, another probe or
 * an end state. The shared state lies in the item and session rows, and every change runs inside a
 * transaction. A claim writes an owner, an attempt and a timed lease, and the completion must
 * bring back the same ids. Once a download runs, its start is noted in the session's notification
 * JSON for the outbox to claim, or the item is put back under watch when startup is deferred.
 */
#include "core/database/app_database.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/data/source_execution_store_support.h"
#include "features/executions/domain/live_watch_cadence_policy.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace app::executions {

using namespace store;

namespace {

// How long a claim keeps an item to itself. A claim at second 1000 holds until 1120, and at 1120
// the item can be claimed again because freeLease compares with <=.
constexpr qint64 kLiveProbeLeaseSeconds = 120;
// Counted from the first post-live observation: one made at second 1000000 gives an archive
// deadline of 1086400.
constexpr qint64 kArchiveWindowSeconds = 86400;

// Items under watch of sessions meant to run (i: items, s: sessions).
QString liveWorkCondition() {
  // A paused or cancelled session does not match, so its items keep their next_probe_at but are
  // neither claimed nor counted for the next wake-up. The text needs both aliases in the query;
  // the claim's UPDATE has no sessions table and so cannot reuse it.
  return QStringLiteral("i.trigger_kind = 'liveWatch' AND i.state = 'skeleton' AND s.control_intent = 'run' AND "
                        "s.state NOT IN (") +
         terminalSessionStatesSql() + QStringLiteral(")");
}

// The lease is free at ?1.
QString freeLease() {
  // Every query that embeds this must bind the current time in seconds as ?1 and call the items
  // table i. A lease without an expiry counts as free, so a half-written lease cannot block an
  // item for good.
  return QStringLiteral(
      "(i.probe_lease_owner_id IS NULL OR i.probe_lease_expires_at IS NULL OR i.probe_lease_expires_at <= ?1)");
}

}  // namespace

// Picks the single most overdue item and leases it in the same transaction. An empty result is a
// success and means that nothing is due or that the item could not be taken; the ids returned in
// the claim are what completeLiveProbe later checks against the row.
SourceExecutionLiveWatchStore::Task<std::optional<SourceLiveProbeClaim>>
SourceExecutionLiveWatchStore::claimDueLiveProbe(QDateTime at, QString runtimeOwnerId, QString attemptId) {
  using R = core::Result<std::optional<SourceLiveProbeClaim>>;
  // Both ids guard the completion, so a blank one is refused before the database is touched.
  // Trimming is only for this test; the ids are stored as given.
  if (runtimeOwnerId.trimmed().isEmpty() || attemptId.trimmed().isEmpty()) {
    co_return R::failure(std::make_shared<const SourceExecutionAcceptanceConflict>(
        QStringLiteral("runtime_owner_and_attempt_ids_are_required")));
  }
  const qint64 nowSeconds = at.toSecsSinceEpoch();
  // The body captures the parameters and locals by reference. That holds because the transaction
  // is awaited here, while this coroutine's frame still owns them.
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<std::optional<SourceLiveProbeClaim>> {
    // The longest overdue probe comes first. Session age, execution id and position break ties, so
    // the choice among items due at the same second is the same on each run.
    auto due = co_await select(
        db_,
        QStringLiteral("SELECT i.execution_id, i.video_id, i.source_platform, i.canonical_media_id, i.canonical_url, "
                       "i.consecutive_probe_failures, i.consecutive_unchanged_probe_count, i.scheduled_start_at, "
                       "i.watch_deadline_at, i.archive_deadline_at FROM playlist_execution_items i JOIN "
                       "playlist_execution_sessions s ON s.id = i.execution_id WHERE ") +
            liveWorkCondition() + QStringLiteral(" AND i.next_probe_at IS NOT NULL AND i.next_probe_at <= ?1 AND ") +
            freeLease() +
            QStringLiteral(
                " ORDER BY i.next_probe_at ASC, s.created_at ASC, i.execution_id ASC, i.position ASC LIMIT 1"),
        database::sqlArgs(nowSeconds), tx);
    if (due.isFailure()) co_return failureOf<std::optional<SourceLiveProbeClaim>>(due);
    if (due.dataOrThrow().empty()) co_return R::success(std::nullopt);
    const SqlRow row = due.dataOrThrow().front();
    // Repeats the due and lease tests in the write itself, so the row is taken only if it is still
    // claimable. next_probe_at is left in place on purpose of recovery: if the prober never
    // reports back, the item is still due once the lease runs out.
    auto claimed = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_items AS i SET runtime_owner_id = ?4, runtime_attempt_id = ?5, "
                       "runtime_claimed_at = ?1, last_probe_at = ?1, probe_lease_owner_id = ?4, probe_lease_expires_at "
                       "= ?6, updated_at = ?1 WHERE i.execution_id = ?2 AND i.video_id = ?3 AND i.trigger_kind = "
                       "'liveWatch' AND i.next_probe_at IS NOT NULL AND i.next_probe_at <= ?1 AND ") +
            freeLease(),
        database::sqlArgs(nowSeconds, textOr(row, "execution_id"), textOr(row, "video_id"), runtimeOwnerId, attemptId,
                          nowSeconds + kLiveProbeLeaseSeconds),
        database::tableUpdates(database::TableUpdate::updated(kItems)), tx);
    if (claimed.isFailure()) co_return failureOf<std::optional<SourceLiveProbeClaim>>(claimed);
    // No second candidate is tried here; the caller gets an empty claim and may ask again.
    if (claimed.dataOrThrow() != 1) co_return R::success(std::nullopt);
    SourceLiveProbeClaim claim;
    claim.executionId = textOr(row, "execution_id");
    claim.platform = platformFromStoredName(textOr(row, "source_platform"));
    // Must fall back in the same way as the COALESCE in completeLiveProbe, or the completion would
    // not find the row.
    claim.mediaId = textOf(row, "canonical_media_id").value_or(textOr(row, "video_id"));
    claim.canonicalUrl = textOr(row, "canonical_url");
    claim.runtimeOwnerId = runtimeOwnerId;
    claim.attemptId = attemptId;
    claim.consecutiveProbeFailures = static_cast<int>(intOf(row, "consecutive_probe_failures").value_or(0));
    claim.consecutiveUnchangedProbeCount = static_cast<int>(intOf(row, "consecutive_unchanged_probe_count").value_or(0));
    claim.scheduledStart = timeOf(row, "scheduled_start_at");
    claim.watchDeadline = timeOf(row, "watch_deadline_at");
    claim.archiveDeadline = timeOf(row, "archive_deadline_at");
    co_return R::success(std::move(claim));
  });
}

// Stores the outcome of a claimed probe. The counters and the new state are worked out from the
// claim and the observation before the transaction, then written only if the session still runs
// and the row still carries the claim's ids. False means that the result was dropped, not that the
// database failed.
SourceExecutionLiveWatchStore::Task<bool> SourceExecutionLiveWatchStore::completeLiveProbe(
    SourceLiveProbeClaim claim, LiveWatchDecision decision, QDateTime at, LiveProbeObservation observation) {
  using R = core::Result<bool>;
  const bool failed = observation.isFailure();
  // A start that was not observed never counts as moved. Both sides go through storedSeconds, so
  // they are compared in the precision the column keeps.
  const bool moved = observation.scheduledStart &&
                     (!claim.scheduledStart || storedSeconds(observation.scheduledStart) != storedSeconds(claim.scheduledStart));
  // Counts failures in a row: after 2 failed probes a third gives 3, and one probe that gets
  // through sets it back to 0.
  const int failures = failed ? claim.consecutiveProbeFailures + 1 : 0;
  // Counts successful probes in a row that left the schedule alone. With 4 so far, the same start
  // gives 5, while a moved start or a failed probe gives 0.
  const int unchanged = failed || moved ? 0 : claim.consecutiveUnchangedProbeCount + 1;
  // Another probe and an admitted download both stay 'skeleton'; the trigger tells them apart.
  // With 'immediate' the item no longer matches liveWorkCondition, so the watch lets go of it.
  QString state = QStringLiteral("skeleton");
  if (decision.kind == LiveWatchDecisionKind::needsAttention) state = QStringLiteral("needs_attention");
  if (decision.kind == LiveWatchDecisionKind::missed) state = QStringLiteral("missed");
  const QString trigger = decision.kind == LiveWatchDecisionKind::admitDownload ? QStringLiteral("immediate")
                                                                                 : QStringLiteral("liveWatch");
  // The deadline is set once. Later post-live probes keep the first one, otherwise each probe
  // would push the end of the window further away.
  std::optional<QDateTime> archiveDeadline = claim.archiveDeadline;
  if (observation.kind == LiveProbeObservationKind::postLive && !archiveDeadline) {
    archiveDeadline = at.addSecs(kArchiveWindowSeconds);
  }
  // Any decision other than scheduleProbe clears next_probe_at, which takes the item out of both
  // the claim and the wake-up query.
  const std::optional<QDateTime> nextProbe =
      decision.kind == LiveWatchDecisionKind::scheduleProbe ? decision.nextProbeAt : std::nullopt;
  // A probe that reports no start, such as a failed one, must not wipe the start already known.
  const std::optional<QDateTime> scheduledStart = observation.scheduledStart ? observation.scheduledStart : claim.scheduledStart;
  const qint64 nowSeconds = at.toSecsSinceEpoch();
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<bool> {
    auto session = co_await select(
        db_, QStringLiteral("SELECT state, control_intent FROM playlist_execution_sessions WHERE id = ?1"),
        database::sqlArgs(claim.executionId), tx);
    if (session.isFailure()) co_return failureOf<bool>(session);
    if (session.dataOrThrow().empty()) co_return R::success(false);
    const SqlRow& found = session.dataOrThrow().front();
    // A session cancelled or finished during the probe wins over its result. The item is not
    // touched here, so its lease columns stay as the claim left them.
    if (textOf(found, "control_intent") == QStringLiteral("cancel") || isTerminalSessionState(textOr(found, "state"))) {
      co_return R::success(false);
    }
    // Matches on owner and attempt but not on the lease expiry: a probe that takes longer than 120
    // seconds still counts, as long as no other claim has overwritten the ids. Claim and lease
    // columns are cleared together, so the item is free for its next step at once.
    auto changed = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_items SET state = ?5, trigger_kind = ?6, live_status = ?7, "
                       "scheduled_start_at = ?8, next_probe_at = ?9, consecutive_probe_failures = ?10, "
                       "consecutive_unchanged_probe_count = ?11, archive_deadline_at = ?12, error_message = ?13, "
                       "updated_at = ?14, runtime_owner_id = NULL, runtime_attempt_id = NULL, runtime_claimed_at = NULL, "
                       "probe_lease_owner_id = NULL, probe_lease_expires_at = NULL WHERE execution_id = ?1 AND "
                       "COALESCE(canonical_media_id, video_id) = ?2 AND probe_lease_owner_id = ?3 AND "
                       "runtime_attempt_id = ?4"),
        database::sqlArgs(claim.executionId, claim.mediaId, claim.runtimeOwnerId, claim.attemptId, state, trigger,
                          storedName(observation.kind), secondsValue(scheduledStart), secondsValue(nextProbe),
                          qint64(failures), qint64(unchanged), secondsValue(archiveDeadline),
                          textValue(decision.reasonCode), nowSeconds),
        database::tableUpdates(database::TableUpdate::updated(kItems)), tx);
    if (changed.isFailure()) co_return failureOf<bool>(changed);
    // The ids no longer match, so this is a late result and the session must not be refreshed from
    // it.
    if (changed.dataOrThrow() != 1) co_return R::success(false);
    // Runs in the same transaction, after the item write, so the session is refreshed against the
    // item's new state.
    auto refreshed = co_await refreshSessionAfterLiveProbe(claim.executionId, decision.reasonCode, at, tx);
    if (refreshed.isFailure()) co_return failureOf<bool>(refreshed);
    co_return R::success(true);
  });
}

// Queues one "live started" notice for the session that owns the download. Nothing is sent here:
// the notice waits in notification_state_json until claimPendingLiveStartedNotifications hands it
// out. False covers an unknown download, an ended or cancelled session and a notice already
// queued.
SourceExecutionLiveWatchStore::Task<bool> SourceExecutionLiveWatchStore::markLiveDownloadStarted(qint64 downloadId,
                                                                                                 QDateTime startedAt) {
  using R = core::Result<bool>;
  const QDateTime at = toStoredInstant(startedAt);
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<bool> {
    auto found = co_await select(
        db_,
        QStringLiteral("SELECT i.execution_id, i.video_id, i.canonical_media_id, s.state, s.control_intent, "
                       "s.notification_state_json FROM playlist_execution_items i JOIN playlist_execution_sessions s "
                       "ON s.id = i.execution_id WHERE i.download_id = ?1 AND i.live_status IN ('is_live', 'was_live') "
                       "LIMIT 1"),
        database::sqlArgs(downloadId), tx);
    if (found.isFailure()) co_return failureOf<bool>(found);
    if (found.dataOrThrow().empty()) co_return R::success(false);
    const SqlRow row = found.dataOrThrow().front();
    if (textOf(row, "control_intent") == QStringLiteral("cancel") || isTerminalSessionState(textOr(row, "state"))) {
      co_return R::success(false);
    }
    // Built from the media and not from the download, so a second download of the same stream in
    // this session is not announced again.
    const std::string fingerprint =
        "v1:liveStarted:" + textOf(row, "canonical_media_id").value_or(textOr(row, "video_id")).toStdString();
    Json state = readNotificationState(textOf(row, "notification_state_json"));
    const Json entry = objectMember(state, "liveStarted");
    const std::optional<std::string> delivery = stringMember(entry, "delivery");
    // A 'superseded' entry does not stop a new notice, nor does an entry for other media; the
    // latter is replaced, as the session holds one liveStarted entry.
    if (stringMember(entry, "fingerprint") == fingerprint && (delivery == "pending" || delivery == "delivered")) {
      co_return R::success(false);
    }
    // Starts from an empty object so that no ownerId is carried over. The outbox gives a notice
    // only to an owner that differs from the stored one, and an old id would hide the new notice
    // from that owner.
    Json started = Json::object();
    started["fingerprint"] = fingerprint;
    started["delivery"] = "pending";
    started["startedAt"] = at.toUTC().toString(Qt::ISODate).toStdString();
    state["liveStarted"] = std::move(started);
    state["liveStartedPending"] = true;
    // Once the JSON is no longer NULL, the outbox finds a session for its final notice only by the
    // text "delivery":"pending". Without this the final notice would be lost after the live one is
    // delivered.
    if (!state.contains("delivery")) state["delivery"] = "pending";
    auto written = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET notification_state_json = ?2, updated_at = ?3 WHERE id = ?1"),
        database::sqlArgs(textOr(row, "execution_id"), writeNotificationState(state), at.toSecsSinceEpoch()),
        database::tableUpdates(database::TableUpdate::updated(kSessions)), tx);
    if (written.isFailure()) co_return failureOf<bool>(written);
    co_return R::success(true);
  });
}

// Turns a live download that could not start yet back into a watched item. Item, download and
// session change in one transaction, as each alone would leave a state the others contradict. The
// item keeps its download_id, so the same download row stays linked.
SourceExecutionLiveWatchStore::Task<bool> SourceExecutionLiveWatchStore::requeueLiveStartupDeferred(qint64 downloadId,
                                                                                                    QDateTime when) {
  using R = core::Result<bool>;
  const QDateTime at = toStoredInstant(when);
  const qint64 nowSeconds = at.toSecsSinceEpoch();
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<bool> {
    auto found = co_await select(
        db_,
        QStringLiteral("SELECT i.execution_id, i.video_id, i.canonical_media_id, s.state, s.control_intent, d.id AS "
                       "found_download FROM playlist_execution_items i JOIN playlist_execution_sessions s ON s.id = "
                       "i.execution_id LEFT JOIN downloads d ON d.id = i.download_id WHERE i.download_id = ?1 AND "
                       "i.live_status = 'is_live' LIMIT 1"),
        database::sqlArgs(downloadId), tx);
    if (found.isFailure()) co_return failureOf<bool>(found);
    if (found.dataOrThrow().empty()) co_return R::success(false);
    const SqlRow row = found.dataOrThrow().front();
    // The left join gives a NULL found_download when the item names a download whose row is gone;
    // there is nothing to reset then.
    if (!intOf(row, "found_download") || textOf(row, "control_intent") == QStringLiteral("cancel") ||
        isTerminalSessionState(textOr(row, "state"))) {
      co_return R::success(false);
    }
    const QString executionId = textOr(row, "execution_id");
    const QString key = textOf(row, "canonical_media_id").value_or(textOr(row, "video_id"));
    // The retry time depends on the same media key used elsewhere for the item, and on the stored
    // form of the given instant.
    const QDateTime next = LiveWatchCadencePolicy::startupGraceRetryAt(key, at);
    // Restores what liveWorkCondition and freeLease look for: 'skeleton', 'liveWatch', a probe
    // time and no lease. A leftover lease would hold the item back until it expired.
    auto item = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_items SET state = 'skeleton', trigger_kind = 'liveWatch', "
                       "next_probe_at = ?4, archive_fallback_state = 'startup_grace_retry', updated_at = ?5, "
                       "runtime_owner_id = NULL, runtime_attempt_id = NULL, runtime_claimed_at = NULL, "
                       "probe_lease_owner_id = NULL, probe_lease_expires_at = NULL, error_message = NULL WHERE "
                       "execution_id = ?1 AND video_id = ?2 AND download_id = ?3"),
        database::sqlArgs(executionId, textOr(row, "video_id"), downloadId, next.toSecsSinceEpoch(), nowSeconds),
        database::tableUpdates(database::TableUpdate::updated(kItems)), tx);
    if (item.isFailure()) co_return failureOf<bool>(item);
    if (item.dataOrThrow() != 1) co_return R::success(false);
    // Progress and the temporary directory are dropped together, so the next start counts from
    // zero and does not look for earlier partial data.
    auto download = co_await update(
        db_,
        QStringLiteral("UPDATE downloads SET status = 'paused', downloaded_bytes = 0, speed = 0, error_message = NULL, "
                       "temp_dir_path = NULL, updated_at = ?2 WHERE id = ?1"),
        database::sqlArgs(downloadId, nowSeconds), database::tableUpdates(database::TableUpdate::updated(kDownloads)), tx);
    if (download.isFailure()) co_return failureOf<bool>(download);
    // A paused session keeps its state, any other becomes 'active' again. Clearing the
    // notification JSON also removes the liveStarted fingerprint, without which
    // markLiveDownloadStarted would treat the next start as already announced.
    auto session = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET state = CASE WHEN control_intent = 'pause' THEN state ELSE "
                       "'active' END, notification_state_json = NULL, terminal_at = NULL, updated_at = ?2 WHERE id = ?1"),
        database::sqlArgs(executionId, nowSeconds), database::tableUpdates(database::TableUpdate::updated(kSessions)), tx);
    if (session.isFailure()) co_return failureOf<bool>(session);
    co_return R::success(true);
  });
}

// The qualified name reaches the base overload that takes a time; this one only supplies the
// current time.
SourceExecutionRepository::Task<std::optional<QDateTime>> SourceExecutionRepository::earliestNextLiveProbeAt() {
  co_return co_await SourceExecutionLiveWatchStore::earliestNextLiveProbeAt(now());
}

// Tells a scheduler when to look again. It takes the earlier of two times: the next probe among
// free items and the next expiry among held leases. The result may lie in the past, which means a
// probe is due now; it is empty when nothing is under watch.
SourceExecutionLiveWatchStore::Task<std::optional<QDateTime>> SourceExecutionLiveWatchStore::earliestNextLiveProbeAt(
    QDateTime at) {
  using R = core::Result<std::optional<QDateTime>>;
  const qint64 nowSeconds = at.toSecsSinceEpoch();
  // The two subqueries split the items at ?1: a lease ending exactly now is free, a later one is
  // held. For a held item the expiry counts and not its next_probe_at, since it cannot be claimed
  // before then.
  auto rows = co_await select(
      db_,
      QStringLiteral(
          "SELECT (SELECT i.next_probe_at FROM playlist_execution_items i JOIN playlist_execution_sessions s "
          "ON s.id = i.execution_id WHERE ") +
          liveWorkCondition() + QStringLiteral(" AND i.next_probe_at IS NOT NULL AND ") + freeLease() +
          QStringLiteral(
              " ORDER BY i.next_probe_at ASC LIMIT 1) AS due, (SELECT i.probe_lease_expires_at FROM "
              "playlist_execution_items i JOIN playlist_execution_sessions s ON s.id = i.execution_id WHERE ") +
          liveWorkCondition() +
          QStringLiteral(" AND i.next_probe_at IS NOT NULL AND i.probe_lease_owner_id IS NOT NULL AND "
                         "i.probe_lease_expires_at > ?1 ORDER BY i.probe_lease_expires_at ASC LIMIT 1) AS held"),
      database::sqlArgs(nowSeconds), {});
  if (rows.isFailure()) co_return failureOf<std::optional<QDateTime>>(rows);
  if (rows.dataOrThrow().empty()) co_return R::success(std::nullopt);
  const SqlRow& row = rows.dataOrThrow().front();
  const std::optional<qint64> due = intOf(row, "due");
  const std::optional<qint64> held = intOf(row, "held");
  if (!due && !held) co_return R::success(std::nullopt);
  if (!held) co_return R::success(fromStoredSeconds(due));
  if (!due) co_return R::success(fromStoredSeconds(held));
  // With a free item due at 1300 and a lease ending at 1120 the answer is 1120, so an abandoned
  // probe is picked up in time.
  co_return R::success(fromStoredSeconds(*held <= *due ? held : due));
}

}  // namespace app::executions
