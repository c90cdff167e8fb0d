/*
 * Brings execution items and sessions that an earlier run left in flight back to a state from
 * which work can go on, and reports which executions and downloads are active. Recovery runs as
 * one transaction: it releases, reschedules or settles items, notes each execution it touches, and
 * at the end derives those sessions from their items. The refresh after a live probe uses the same
 * derivation and the same guarded UPDATE, so both paths give a session the same state for the same
 * items. The activity queries write nothing and share the SQL for active ids and the helper that
 * merges an item's single download id with its JSON list.
 */
#include "core/database/app_database.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/data/source_execution_store_support.h"
#include "features/executions/domain/live_watch_cadence_policy.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>

#include <map>

#include <nlohmann/json.hpp>

namespace app::executions {

using namespace store;

namespace store {

// Folds item states into one session state. One unfinished item outweighs the rest; then
// needs_attention wins over the good and bad mix. Completed plus failed gives
// completed_with_errors, failed plus missed gives failed, completed plus skipped gives completed.
// An empty list would come out as a terminal "completed", so both callers leave executions without
// items alone before they get here.
SessionRefresh refreshFromItems(const std::vector<ItemOutcome>& items, const std::optional<QString>& fallbackError) {
  SessionRefresh out;
  bool allTerminal = true;
  bool attention = false;
  bool good = false;
  bool bad = false;
  for (const ItemOutcome& item : items) {
    if (!isTerminalItemState(item.state)) allTerminal = false;
    if (item.state == QLatin1String("needs_attention")) attention = true;
    if (item.state == QLatin1String("completed") || item.state == QLatin1String("skipped")) good = true;
    if (item.state == QLatin1String("failed") || item.state == QLatin1String("missed") ||
        item.state == QLatin1String("cancelled")) {
      bad = true;
    }
  }
  // Returns before any error text is looked up, so an active session carries no summary even if
  // some of its items have already failed.
  if (!allTerminal) {
    out.state = QStringLiteral("active");
    return out;
  }
  out.terminal = true;
  if (attention) {
    out.state = QStringLiteral("needs_attention");
  } else if (bad && !good) {
    // From here on, bad also implies good, because the branch above took the purely bad case. What
    // is left to tell apart is a clean finish from a mixed one.
    out.state = QStringLiteral("failed");
  } else if (!bad) {
    out.state = QStringLiteral("completed");
  } else {
    out.state = QStringLiteral("completed_with_errors");
  }
  // The outer loop goes by severity and the inner one by item order, so the gravest message wins
  // over the earliest. With a failed item at position 1 and a needs_attention item at position 2,
  // both with text, the summary is the text of position 2. Blank messages are passed over, and
  // messages of cancelled items are not considered.
  for (const char* state : {"needs_attention", "failed", "missed"}) {
    for (const ItemOutcome& item : items) {
      if (item.state != QLatin1String(state) || !item.errorMessage) continue;
      const QString message = item.errorMessage->trimmed();
      if (message.isEmpty()) continue;
      out.errorSummary = message;
      return out;
    }
  }
  // The fallback is used for any terminal outcome, also a plain "completed", so a caller that
  // wants no summary on success must pass none.
  out.errorSummary = fallbackError;
  return out;
}

// The WHERE clause is the guard that keeps a refresh from reviving a session: one being cancelled
// or already in a terminal state matches no row. Callers check only for a failed statement, so a
// refresh that changes nothing counts as success. The placeholders must stay in step with
// sessionRefreshArgs.
QString sessionRefreshSql() {
  return QStringLiteral("UPDATE playlist_execution_sessions SET state = ?2, error_summary = ?3, terminal_at = ?4, "
                        "updated_at = ?5 WHERE id = ?1 AND control_intent <> 'cancel' AND state NOT IN (") +
         terminalSessionStatesSql() + QStringLiteral(")");
}

// Binds ?1 to ?5 of sessionRefreshSql in that order. The terminal time is bound as an empty value
// while the session is active, so a time stored earlier does not survive the refresh.
SqlValues sessionRefreshArgs(const QString& executionId, const SessionRefresh& refresh, qint64 nowSeconds) {
  return database::sqlArgs(executionId, refresh.state, textValue(refresh.errorSummary),
                           refresh.terminal ? SqlValue(nowSeconds) : SqlValue(), nowSeconds);
}

}  // namespace store

namespace {

// Keeps the order in which executions were first touched.
struct TouchedExecutions {
  QStringList order;
  QSet<QString> seen;
  // Several recovery steps can touch the same execution; the set makes sure it is refreshed and
  // counted once.
  void add(const QString& id) {
    if (!seen.contains(id)) {
      seen.insert(id);
      order.append(id);
    }
  }
};

}  // namespace

// Both the read and the write run in the caller's scope, so they see item changes made earlier in
// the same transaction. The parameters are taken by value because the coroutine suspends, and
// references to a caller's temporaries might not outlive that.
SourceExecutionLiveWatchStore::Task<void> SourceExecutionLiveWatchStore::refreshSessionAfterLiveProbe(
    QString executionId, std::optional<QString> fallbackError, QDateTime at, QueryScope scope) {
  auto rows = co_await select(db_,
                              QStringLiteral("SELECT state, error_message FROM playlist_execution_items WHERE "
                                             "execution_id = ?1 ORDER BY position ASC"),
                              database::sqlArgs(executionId), scope);
  if (rows.isFailure()) co_return failureOf<void>(rows);
  // Without items there is nothing to derive, and folding an empty list would mark the session
  // completed.
  if (rows.dataOrThrow().empty()) co_return core::Result<void>::success();
  std::vector<ItemOutcome> items;
  for (const SqlRow& row : rows.dataOrThrow()) items.push_back({textOr(row, "state"), textOf(row, "error_message")});
  const SessionRefresh refresh = refreshFromItems(items, fallbackError);
  auto written = co_await update(db_, sessionRefreshSql(), sessionRefreshArgs(executionId, refresh, at.toSecsSinceEpoch()),
                                 database::tableUpdates(database::TableUpdate::updated(kSessions)), scope);
  if (written.isFailure()) co_return failureOf<void>(written);
  co_return core::Result<void>::success();
}

// The order of the steps matters: what was left behind is read first, items are changed next, and
// sessions are derived last, from the final item states. The queries test whether a runtime owner
// is set, not which run it belongs to. Call this before the present run claims any item or
// session, or those claims would be cleared as well.
SourceExecutionRepository::Task<work::SourceExecutionRecoveryResult>
SourceExecutionRepository::recoverAbandonedPreparation() {
  using R = core::Result<work::SourceExecutionRecoveryResult>;
  // One timestamp serves the whole recovery, so every row it changes carries the same updated_at
  // and retry times start from the same moment.
  const QDateTime at = now();
  const qint64 nowSeconds = at.toSecsSinceEpoch();
  // The lambda captures locals by reference. That holds because the transaction is awaited right
  // here, which keeps this coroutine's frame alive until the lambda has finished.
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<work::SourceExecutionRecoveryResult> {
    TouchedExecutions touched;
    int recoveredItems = 0;
    const database::TableUpdates itemUpdates = database::tableUpdates(database::TableUpdate::updated(kItems));
    const database::TableUpdates sessionUpdates = database::tableUpdates(database::TableUpdate::updated(kSessions));

    // 1-3: what the earlier run left claimed or running.
    auto abandoned = co_await select(
        db_,
        QStringLiteral("SELECT execution_id FROM "
                       "playlist_execution_items WHERE runtime_owner_id IS NOT NULL AND download_id IS NULL AND state "
                       "IN ('enriching', 'extracting') ORDER BY execution_id, position"),
        {}, tx);
    if (abandoned.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(abandoned);
    // Asks just whether such a claim exists, so that step 5 can be skipped when there is none.
    auto claimedLive = co_await select(
        db_,
        QStringLiteral("SELECT 1 FROM playlist_execution_items WHERE trigger_kind = 'liveWatch' AND runtime_owner_id IS "
                       "NOT NULL LIMIT 1"),
        {}, tx);
    if (claimedLive.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(claimedLive);
    // The LEFT JOINs keep items whose session or download row is gone. The loop below recognises
    // them by their empty columns and passes over them.
    auto liveDownloads = co_await select(
        db_,
        QStringLiteral("SELECT i.execution_id, i.video_id, i.canonical_media_id, i.download_id, i.abnormal_death_count, "
                       "s.state AS session_state, s.control_intent, d.id AS found_download, d.status AS download_status, "
                       "d.downloaded_bytes FROM playlist_execution_items i LEFT JOIN playlist_execution_sessions s ON "
                       "s.id = i.execution_id LEFT JOIN downloads d ON d.id = i.download_id WHERE i.download_id IS NOT "
                       "NULL AND i.live_status = 'is_live' AND i.state IN ('queued', 'downloading') ORDER BY "
                       "i.execution_id, i.position"),
        {}, tx);
    if (liveDownloads.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(liveDownloads);

    for (const SqlRow& row : liveDownloads.dataOrThrow()) {
      const std::optional<QString> sessionState = textOf(row, "session_state");
      if (!sessionState || textOf(row, "control_intent") == QStringLiteral("cancel") ||
          isTerminalSessionState(*sessionState)) {
        continue;
      }
      // A download that has received bytes is not treated as a startup kill. It stays as it is
      // here, and step 6 looks at it again, as it does at an item whose download row no longer
      // exists.
      if (!intOf(row, "found_download") || intOf(row, "downloaded_bytes").value_or(0) > 0) continue;
      const QString status = textOr(row, "download_status");
      if (status != QLatin1String("pending") && status != QLatin1String("queued") &&
          status != QLatin1String("downloading")) {
        continue;
      }
      const QString executionId = textOr(row, "execution_id");
      const QString videoId = textOr(row, "video_id");
      const qint64 downloadId = intOf(row, "download_id").value_or(0);
      // Counts this death on top of the stored ones, with an empty count read as 0. A stored 1
      // becomes 2 and the item gets another try; a stored 2 becomes 3 and the item stops at
      // needs_attention.
      const qint64 deaths = intOf(row, "abnormal_death_count").value_or(0) + 1;
      const bool repeated = deaths >= 3;
      const QString key = textOf(row, "canonical_media_id").value_or(videoId);
      // An item that has reached the limit gets no next probe, so no retry time is set for it.
      // Otherwise the time is worked out from the media key and the common timestamp, with the
      // video id as key when there is no canonical media id.
      const std::optional<QDateTime> nextProbe =
          repeated ? std::nullopt : std::optional<QDateTime>(LiveWatchCadencePolicy::startupGraceRetryAt(key, at));
      // A retried item becomes a skeleton with the liveWatch trigger and a probe time, which is
      // just what activitySnapshot counts as waiting for a live probe. Leaving the queued and
      // downloading states also keeps it out of step 6. The download link stays in place.
      auto item = co_await update(
          db_,
          QStringLiteral("UPDATE playlist_execution_items SET state = ?4, runtime_owner_id = NULL, runtime_attempt_id = "
                         "NULL, runtime_claimed_at = NULL, abnormal_death_count = ?5, trigger_kind = 'liveWatch', "
                         "next_probe_at = ?6, probe_lease_owner_id = NULL, probe_lease_expires_at = NULL, "
                         "archive_fallback_state = ?7, error_message = ?8, updated_at = ?9 WHERE execution_id = ?1 AND "
                         "video_id = ?2 AND download_id = ?3 AND state IN ('queued', 'downloading')"),
          database::sqlArgs(executionId, videoId, downloadId,
                            repeated ? QStringLiteral("needs_attention") : QStringLiteral("skeleton"), deaths,
                            secondsValue(nextProbe),
                            repeated ? QStringLiteral("startup_kill_needs_attention")
                                     : QStringLiteral("startup_kill_recovery"),
                            repeated ? SqlValue(QStringLiteral("repeated_abnormal_termination")) : SqlValue(), nowSeconds),
          itemUpdates, tx);
      if (item.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(item);
      // No row changed means the item no longer matched the id and state conditions, so its
      // download and session must be left alone and nothing is counted.
      if (item.dataOrThrow() != 1) continue;
      ++recoveredItems;
      touched.add(executionId);
      // The item has gone back to probing or has stopped, so its download must not go on looking
      // as if it were pending or running. The temporary directory and speed are reset with it, and
      // the error text is filled in only at the death limit.
      auto download = co_await update(
          db_,
          QStringLiteral("UPDATE downloads SET status = 'paused', speed = 0, temp_dir_path = NULL, error_message = ?2, "
                         "updated_at = ?3 WHERE id = ?1"),
          database::sqlArgs(downloadId,
                            repeated ? SqlValue(QStringLiteral("unknown:repeated_abnormal_termination")) : SqlValue(),
                            nowSeconds),
          database::tableUpdates(database::TableUpdate::updated(kDownloads)), tx);
      if (download.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(download);
      // A stopped item does not reopen its session; step 8 works out the session's state from all
      // its items.
      if (repeated) continue;
      // The notification state has to be cleared here, because the general refresh in step 8 does
      // not write that column.
      auto session = co_await update(
          db_,
          QStringLiteral("UPDATE playlist_execution_sessions SET state = CASE WHEN control_intent = 'pause' THEN state "
                         "ELSE 'active' END, notification_state_json = NULL, terminal_at = NULL, updated_at = ?2 WHERE "
                         "id = ?1"),
          database::sqlArgs(executionId, nowSeconds), sessionUpdates, tx);
      if (session.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(session);
    }

    // A kill between the start of an item's downloads and their link to it leaves downloads that
    // name the execution's group and the item's position but no item that names them. The item
    // takes them over instead of being prepared (and downloaded) again; one made before the claim
    // belongs to an earlier attempt and stays out.
    if (!abandoned.dataOrThrow().empty()) {
      // Group and position alone could match downloads of an earlier attempt, hence the comparison
      // with the claim time; an item without a claim time matches nothing. The first NOT EXISTS
      // rules out downloads that any item has as its main link, the second those listed in the
      // JSON ids of an item in the same execution. The type check keeps non-integer list entries
      // from being compared. Sorting by d.id last puts an item's lowest download id first.
      auto orphans = co_await select(
          db_,
          QStringLiteral("SELECT i.execution_id, i.video_id, d.id AS download_id FROM playlist_execution_items i JOIN "
                         "playlist_execution_sessions s ON s.id = i.execution_id JOIN downloads d ON d.playlist_id = "
                         "app_execution_group_id(s.source_kind, s.id, s.source_playlist_id) AND d.playlist_index = "
                         "i.position AND d.created_at >= i.runtime_claimed_at WHERE i.runtime_owner_id IS NOT NULL AND "
                         "i.download_id IS NULL AND i.state IN ('enriching', 'extracting') AND NOT EXISTS (SELECT 1 "
                         "FROM playlist_execution_items o WHERE o.download_id = d.id) AND NOT EXISTS (SELECT 1 FROM "
                         "playlist_execution_items o, json_each(") +
              jsonArrayOrEmpty(QStringLiteral("o.download_ids_json")) +
              QStringLiteral(") j WHERE o.execution_id = i.execution_id AND j.type = 'integer' AND j.value = d.id) "
                             "ORDER BY i.execution_id, i.position, d.id"),
          {}, tx);
      if (orphans.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(orphans);
      // A QHash has no dependable order, so this list keeps the items in query order while the
      // hash gathers their ids.
      std::vector<std::pair<QString, QString>> order;
      QHash<QString, QList<qint64>> idsByItem;
      for (const SqlRow& row : orphans.dataOrThrow()) {
        const QString executionId = textOr(row, "execution_id");
        const QString videoId = textOr(row, "video_id");
        // The null character separates the two ids, so that "a" with "bc" and "ab" with "c" do not
        // end up as the same key.
        const QString key = executionId + QChar(0) + videoId;
        if (!idsByItem.contains(key)) order.emplace_back(executionId, videoId);
        idsByItem[key].append(intOf(row, "download_id").value_or(0));
      }
      if (!order.empty()) {
        std::vector<SqlValues> adoptArgs;
        for (const auto& [executionId, videoId] : order) {
          // Each key in the list got at least one id in the loop above, so first() has an element.
          // For ids 7 and 9, download 7 becomes the main link and both go into the JSON list. The
          // const reference prolongs the life of the copy that value() returns.
          const QList<qint64>& ids = idsByItem.value(executionId + QChar(0) + videoId);
          adoptArgs.push_back(database::sqlArgs(executionId, videoId, ids.first(), jsonIdArray(ids), nowSeconds));
        }
        std::vector<database::BatchedStatement> batch;
        // The item moves on to queued and its claim is cleared without raising the death count.
        // Having a download now takes it out of step 4's update, while the queued state brings it
        // into step 6, which settles it at once if its downloads have all ended.
        batch.emplace_back(
            QStringLiteral("UPDATE playlist_execution_items SET download_id = ?3, download_ids_json = ?4, state = "
                           "'queued', error_message = NULL, runtime_owner_id = NULL, runtime_attempt_id = NULL, "
                           "runtime_claimed_at = NULL, updated_at = ?5 WHERE execution_id = ?1 AND video_id = ?2 AND "
                           "download_id IS NULL AND runtime_owner_id IS NOT NULL"),
            std::move(adoptArgs));
        auto written = co_await db_.runBatch(std::move(batch), itemUpdates, tx);
        if (written.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(written);
      }
    }

    // 4: preparation caught half-way goes back to skeleton, or stops at its third death. One
    // statement over the rows read in step 1: nothing else writes inside this transaction
    // (an item that took over its downloads above has a download now and is left out).
    for (const SqlRow& row : abandoned.dataOrThrow()) {
      touched.add(textOr(row, "execution_id"));
      ++recoveredItems;
    }
    if (!abandoned.dataOrThrow().empty()) {
      // In an SQL UPDATE all right-hand sides see the old row, so each "abnormal_death_count + 1"
      // means the same number. An old count of 2 stores 3 and selects needs_attention; an old
      // count of 1 stores 2 and selects skeleton.
      auto written = co_await update(
          db_,
          QStringLiteral("UPDATE playlist_execution_items SET state = CASE WHEN abnormal_death_count + 1 >= 3 THEN "
                         "'needs_attention' ELSE 'skeleton' END, error_message = CASE WHEN abnormal_death_count + 1 >= 3 "
                         "THEN 'repeated_abnormal_termination' ELSE NULL END, abnormal_death_count = "
                         "abnormal_death_count + 1, runtime_owner_id = NULL, runtime_attempt_id = NULL, "
                         "runtime_claimed_at = NULL, updated_at = ?1 WHERE runtime_owner_id IS NOT NULL AND download_id "
                         "IS NULL AND state IN ('enriching', 'extracting')"),
          database::sqlArgs(nowSeconds), itemUpdates, tx);
      if (written.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(written);
    }

    // 5: live probes of the earlier run lose their claim and lease, nothing else.
    if (!claimedLive.dataOrThrow().empty()) {
      // The planned probe time and the item state are kept, so the watch goes on as scheduled.
      // These items are neither counted as recovered nor do they cause a session refresh.
      auto written = co_await update(
          db_,
          QStringLiteral("UPDATE playlist_execution_items SET runtime_owner_id = NULL, runtime_attempt_id = NULL, "
                         "runtime_claimed_at = NULL, probe_lease_owner_id = NULL, probe_lease_expires_at = NULL, "
                         "updated_at = ?1 WHERE trigger_kind = 'liveWatch' AND runtime_owner_id IS NOT NULL"),
          database::sqlArgs(nowSeconds), itemUpdates, tx);
      if (written.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(written);
    }

    // 6: items whose downloads all ended take the downloads' outcome.
    auto running = co_await select(
        db_,
        QStringLiteral("SELECT i.execution_id, i.video_id, i.download_id, i.download_ids_json, s.state AS session_state "
                       "FROM playlist_execution_items i LEFT JOIN playlist_execution_sessions s ON s.id = "
                       "i.execution_id WHERE i.state IN ('queued', 'downloading', 'post_processing') ORDER BY "
                       "i.execution_id, i.position"),
        {}, tx);
    if (running.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(running);
    // Fetches the status of every linked download in one query instead of one per item. UNION
    // drops ids that appear both as the main link and in a list.
    auto statuses = co_await select(
        db_,
        QStringLiteral("SELECT d.id, d.status FROM downloads d WHERE d.id IN (SELECT download_id FROM "
                       "playlist_execution_items WHERE state IN ('queued', 'downloading', 'post_processing') AND "
                       "download_id IS NOT NULL UNION SELECT j.value FROM playlist_execution_items i, json_each(") +
            jsonArrayOrEmpty(QStringLiteral("i.download_ids_json")) +
            QStringLiteral(") j WHERE i.state IN ('queued', 'downloading', 'post_processing') AND j.type = 'integer')"),
        {}, tx);
    if (statuses.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(statuses);
    QHash<qint64, QString> statusById;
    for (const SqlRow& row : statuses.dataOrThrow()) statusById.insert(intOf(row, "id").value_or(0), textOr(row, "status"));

    std::vector<SqlValues> settledArgs;
    for (const SqlRow& row : running.dataOrThrow()) {
      const std::optional<QString> sessionState = textOf(row, "session_state");
      // Items of a finished or absent session keep their state. Items of a session being cancelled
      // are still settled, although the guard in sessionRefreshSql later leaves that session
      // itself unchanged.
      if (!sessionState || isTerminalSessionState(*sessionState)) continue;
      const QList<qint64> linked = linkedDownloadIds(intOf(row, "download_id"), textOf(row, "download_ids_json"));
      bool missing = false;
      bool unfinished = false;
      bool failed = false;
      bool cancelled = false;
      int completed = 0;
      // A linked id without a row counts as missing, and any status other than the three final
      // ones, such as paused, counts as unfinished.
      for (const qint64 id : linked) {
        const auto found = statusById.constFind(id);
        if (found == statusById.constEnd()) {
          missing = true;
          continue;
        }
        if (*found == QLatin1String("failed")) {
          failed = true;
        } else if (*found == QLatin1String("cancelled")) {
          cancelled = true;
        } else if (*found == QLatin1String("completed")) {
          ++completed;
        } else {
          unfinished = true;
        }
      }
      // One unfinished download keeps the item as it is, even if another has already failed,
      // because the outcome is not settled yet.
      if (unfinished) continue;
      QString state;
      // Failure outranks cancellation, which outranks completion. Failed plus cancelled gives
      // failed, completed plus cancelled gives cancelled, and an item with no linked download at
      // all gives failed, since nothing remains that could finish it.
      if (missing || failed || linked.isEmpty()) {
        state = QStringLiteral("failed");
      } else if (cancelled) {
        state = QStringLiteral("cancelled");
      } else {
        state = QStringLiteral("completed");
      }
      const QString executionId = textOr(row, "execution_id");
      settledArgs.push_back(database::sqlArgs(executionId, textOr(row, "video_id"), state,
                                              state == QLatin1String("failed"), nowSeconds));
      touched.add(executionId);
      ++recoveredItems;
    }
    if (!settledArgs.empty()) {
      std::vector<database::BatchedStatement> batch;
      // The flag in ?4 is true for failed items only. They get 'interrupted_before_completion' in
      // place of any earlier message, and step 8 may then pick that text as the session's summary;
      // other items keep the message they had.
      batch.emplace_back(
          QStringLiteral("UPDATE playlist_execution_items SET state = ?3, runtime_owner_id = NULL, runtime_attempt_id = "
                         "NULL, runtime_claimed_at = NULL, error_message = CASE WHEN ?4 THEN "
                         "'interrupted_before_completion' ELSE error_message END, updated_at = ?5 WHERE execution_id = "
                         "?1 AND video_id = ?2"),
          std::move(settledArgs));
      auto written = co_await db_.runBatch(std::move(batch), itemUpdates, tx);
      if (written.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(written);
    }

    // 7: no session keeps a runtime owner of the earlier run.
    auto owners = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET runtime_owner_id = NULL, runtime_claimed_at = NULL, "
                       "updated_at = ?1 WHERE runtime_owner_id IS NOT NULL"),
        database::sqlArgs(nowSeconds), sessionUpdates, tx);
    if (owners.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(owners);

    // 8: each touched session is derived again from its items.
    if (!touched.order.isEmpty()) {
      // Reads the items again after all item updates, for all touched executions at once. The ids
      // travel as one JSON parameter, so the statement text does not depend on how many there are.
      auto items = co_await select(
          db_,
          QStringLiteral("SELECT execution_id, state, error_message FROM playlist_execution_items WHERE execution_id IN "
                         "(SELECT value FROM json_each(?1)) ORDER BY execution_id, position"),
          database::sqlArgs(jsonTextArray(touched.order)), tx);
      if (items.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(items);
      QHash<QString, std::vector<ItemOutcome>> byExecution;
      for (const SqlRow& row : items.dataOrThrow()) {
        byExecution[textOr(row, "execution_id")].push_back({textOr(row, "state"), textOf(row, "error_message")});
      }
      std::vector<SqlValues> refreshArgs;
      for (const QString& executionId : touched.order) {
        const auto found = byExecution.constFind(executionId);
        // An execution without items is skipped, since the fold would call it completed.
        if (found == byExecution.constEnd() || found->empty()) continue;
        bool broken = false;
        for (const ItemOutcome& item : *found) {
          if (item.state == QLatin1String("failed") || item.state == QLatin1String("missed") ||
              item.state == QLatin1String("cancelled") || item.state == QLatin1String("needs_attention")) {
            broken = true;
          }
        }
        // refreshFromItems would put a fallback on a fully completed session too, so one is
        // offered only when some item ended badly. It takes effect when none of the messages the
        // fold considers has text.
        const std::optional<QString> fallback =
            broken ? std::optional<QString>(QStringLiteral("repeated_abnormal_termination")) : std::nullopt;
        refreshArgs.push_back(sessionRefreshArgs(executionId, refreshFromItems(*found, fallback), nowSeconds));
      }
      if (!refreshArgs.empty()) {
        std::vector<database::BatchedStatement> batch;
        batch.emplace_back(sessionRefreshSql(), std::move(refreshArgs));
        auto written = co_await db_.runBatch(std::move(batch), sessionUpdates, tx);
        if (written.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(written);
      }
    }

    // 9: organisation claims of running executions can be taken again.
    auto organizations = co_await update(
        db_,
        QStringLiteral("UPDATE playlist_execution_sessions SET organization_state = 'pending', updated_at = ?1 WHERE "
                       "control_intent = 'run' AND organization_state = 'preparing' AND state NOT IN (") +
            terminalSessionStatesSql() + QStringLiteral(")"),
        database::sqlArgs(nowSeconds), sessionUpdates, tx);
    if (organizations.isFailure()) co_return failureOf<work::SourceExecutionRecoveryResult>(organizations);

    work::SourceExecutionRecoveryResult result;
    // Counts distinct executions whose items were recovered; sessions changed only by steps 7 or 9
    // are not included.
    result.recoveredExecutions = static_cast<int>(touched.order.size());
    result.recoveredItems = recoveredItems;
    co_return R::success(result);
  });
}

// ---- activity ----

namespace {

QString sourceIdsJson(const QSet<qint64>& ids) {
  // The explicit array matters for an empty set: it gives "[]", which json_each expands to no
  // rows, whereas a default Json value would be dumped as null. The set's order is arbitrary,
  // which does no harm as the result is used for membership tests only.
  Json list = Json::array();
  for (const qint64 id : ids) list.push_back(id);
  return QString::fromStdString(list.dump());
}

}  // namespace

// The scope lets a caller read the ids inside its own transaction; activeExecutionIds passes an
// empty one.
SourceExecutionRepository::Task<QSet<QString>> SourceExecutionRepository::activeIds(QueryScope scope) {
  auto rows = co_await select(db_, activeExecutionIdsSql(), {}, std::move(scope));
  if (rows.isFailure()) co_return failureOf<QSet<QString>>(rows);
  QSet<QString> ids;
  for (const SqlRow& row : rows.dataOrThrow()) ids.insert(textOr(row, "id"));
  co_return core::Result<QSet<QString>>::success(std::move(ids));
}

SourceExecutionRepository::Task<QSet<QString>> SourceExecutionRepository::activeExecutionIds() {
  co_return co_await activeIds({});
}

// The three kinds of row share one column layout: 'a' is one row per active execution, 'w' a
// single row with a count, 'd' one row per item linked to a requested download. MATERIALIZED has
// the active ids computed once, although all three parts use them. With an empty request no 'd'
// rows come back, but both counts are still filled in.
SourceExecutionRepository::Task<SourceExecutionActivity> SourceExecutionRepository::activitySnapshot(
    QSet<qint64> activeDownloadIds) {
  using R = core::Result<SourceExecutionActivity>;
  // One statement reads one consistent state: the active ids, how many of them wait for a live
  // probe, and (when asked) the downloads linked to their items.
  auto rows = co_await select(
      db_,
      QStringLiteral("WITH active(id) AS MATERIALIZED (") + activeExecutionIdsSql() +
          QStringLiteral(") SELECT 'a' AS kind, id AS execution_id, NULL AS download_id, NULL AS download_ids_json FROM "
                         "active UNION ALL SELECT 'w', COUNT(DISTINCT execution_id), NULL, NULL FROM "
                         "playlist_execution_items WHERE execution_id IN active AND trigger_kind = 'liveWatch' AND state = "
                         "'skeleton' AND next_probe_at IS NOT NULL UNION ALL SELECT 'd', NULL, download_id, "
                         "download_ids_json FROM playlist_execution_items i WHERE execution_id IN active AND (download_id IN "
                         "(SELECT value FROM json_each(?1)) OR (download_ids_json IS NOT NULL AND EXISTS (SELECT 1 FROM "
                         "json_each(") + jsonArrayOrEmpty(QStringLiteral("i.download_ids_json")) +
          QStringLiteral(") j WHERE j.type = 'integer' AND j.value IN (SELECT value FROM json_each(?1)))))"),
      database::sqlArgs(sourceIdsJson(activeDownloadIds)), {});
  if (rows.isFailure()) co_return failureOf<SourceExecutionActivity>(rows);
  SourceExecutionActivity activity;
  for (const SqlRow& row : rows.dataOrThrow()) {
    const QString kind = textOr(row, "kind");
    if (kind == QLatin1String("a")) {
      ++activity.activeExecutionCount;
    } else if (kind == QLatin1String("w")) {
      // In the 'w' row the execution_id column holds the number of waiting executions, not an id.
      // DISTINCT counts an execution with several waiting items once.
      activity.liveWaitingExecutionCount = static_cast<int>(intOf(row, "execution_id").value_or(0));
    } else {
      for (const qint64 id : linkedDownloadIds(intOf(row, "download_id"), textOf(row, "download_ids_json"))) {
        // A row is returned as soon as one of its downloads was asked for, but it lists all of
        // them. If 5 was asked for and the item links 5 and 6, only 5 may go into the result.
        if (activeDownloadIds.contains(id)) activity.executionOwnedActiveDownloadIds.insert(id);
      }
    }
  }
  co_return R::success(std::move(activity));
}

SourceExecutionRepository::Task<work::SourceExecutionActivitySnapshot> SourceExecutionRepository::getActivitySnapshot(
    QSet<qint64> activeDownloadIds) {
  using R = core::Result<work::SourceExecutionActivitySnapshot>;
  auto activity = co_await activitySnapshot(std::move(activeDownloadIds));
  if (activity.isFailure()) co_return failureOf<work::SourceExecutionActivitySnapshot>(activity);
  // The reference points into the local result, which outlives the copying below.
  const SourceExecutionActivity& value = activity.dataOrThrow();
  work::SourceExecutionActivitySnapshot snapshot;
  snapshot.activeExecutions = value.activeExecutionCount;
  snapshot.liveWatchExecutions = value.liveWaitingExecutionCount;
  snapshot.executionDownloadIds = value.executionOwnedActiveDownloadIds;
  co_return R::success(std::move(snapshot));
}

// Goes by the pause intent rather than the session's state, and leaves out sessions that have
// already ended. The status of the downloads is not looked at, so finished ones are in the set as
// well. An id linked by several items appears once.
SourceExecutionRepository::Task<QSet<qint64>> SourceExecutionRepository::downloadIdsHeldByPausedExecutions() {
  auto rows = co_await select(
      db_,
      QStringLiteral("SELECT i.download_id, i.download_ids_json FROM playlist_execution_items i JOIN "
                     "playlist_execution_sessions s ON s.id = i.execution_id WHERE s.control_intent = 'pause' AND "
                     "s.state NOT IN (") +
          terminalSessionStatesSql() +
          QStringLiteral(") AND (i.download_id IS NOT NULL OR i.download_ids_json IS NOT NULL)"),
      {}, {});
  if (rows.isFailure()) co_return failureOf<QSet<qint64>>(rows);
  QSet<qint64> ids;
  for (const SqlRow& row : rows.dataOrThrow()) {
    for (const qint64 id : linkedDownloadIds(intOf(row, "download_id"), textOf(row, "download_ids_json"))) ids.insert(id);
  }
  co_return core::Result<QSet<qint64>>::success(std::move(ids));
}

}  // namespace app::executions
