/*
 * Decides which session notices are still to be shown and makes sure that each goes to one owner
 * at a time. Its whole memory is the session's notification_state_json: the final notice uses the
 * top-level keys, the live-start notice its own liveStarted object beside a liveStartedPending
 * flag. A claim stores a fingerprint, the pending mark and the owner and returns the notices;
 * after showing one, the owner hands it back to have it marked delivered. A notice that is never
 * confirmed stays pending, and another owner id can claim it.
 */
#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/data/source_execution_store_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>

#include <nlohmann/json.hpp>

namespace app::executions {

using namespace store;

namespace {

using Notices = QList<SourceExecutionAggregateNotification>;

// Shared by both claim methods, which compare owners to tell a repeated call from a takeover and
// so need a real id.
core::ExceptionPtr outboxBlankOwner() {
  return std::make_shared<const database::ArgumentError>(QStringLiteral("deliveryOwnerId"),
                                                         QStringLiteral("must not be blank"));
}

// These names become part of the stored fingerprint. Changing one makes stored fingerprints
// differ, so a pending notice its owner already holds would be handed out again.
QString outboxKindName(SourceExecutionAggregateNotificationKind kind) {
  switch (kind) {
    case SourceExecutionAggregateNotificationKind::liveStarted: return QStringLiteral("liveStarted");
    case SourceExecutionAggregateNotificationKind::completed: return QStringLiteral("completed");
    case SourceExecutionAggregateNotificationKind::completedWithErrors: return QStringLiteral("completedWithErrors");
    case SourceExecutionAggregateNotificationKind::failed: return QStringLiteral("failed");
    case SourceExecutionAggregateNotificationKind::needsAttention: return QStringLiteral("needsAttention");
  }
  return QStringLiteral("completed");
}

// The prefix is the mark of a full disk in stored error texts. The downloads query below tests the
// same 9 characters, so the two must change together.
bool outboxDiskFullText(const std::optional<QString>& message) {
  return message && message->startsWith(QLatin1String("diskFull:"));
}

// Item states that count as failed in the notice. Skipped and cancelled items have counters of
// their own, and an item in any other state adds only to the total.
bool outboxFailedState(const QString& state) {
  return state == QLatin1String("failed") || state == QLatin1String("needs_attention") ||
         state == QLatin1String("missed");
}

}  // namespace

// Claims the final notice of every finished group session that still owes one. For each session it
// counts the items, looks for a full disk, builds a fingerprint from the result and stores it with
// the owner. Any database failure ends the whole claim, so the caller gets either all notices or
// an error.
SourceExecutionOutbox::Task<Notices> SourceExecutionOutbox::claimPendingAggregateNotifications(
    QString deliveryOwnerId) {
  using R = core::Result<Notices>;
  if (deliveryOwnerId.trimmed().isEmpty()) co_return R::failure(outboxBlankOwner());
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<Notices> {
    // The test is on text, so it relies on the JSON having no space after the colon. It also
    // matches the delivery mark nested in liveStarted, which is why a selected session may have a
    // final notice that is already delivered; the fingerprint check below sorts that out.
    auto sessions = co_await select(
        db_,
        QStringLiteral("SELECT id, title, state, notification_state_json FROM playlist_execution_sessions WHERE "
                       "history_projection = 'group' AND state IN ('completed', 'completed_with_errors', "
                       "'needs_attention', 'failed') AND (notification_state_json IS NULL OR "
                       "instr(notification_state_json, '\"delivery\":\"pending\"') > 0) ORDER BY created_at, id"),
        {}, tx);
    if (sessions.isFailure()) co_return failureOf<Notices>(sessions);
    Notices claimed;
    for (const SqlRow& session : sessions.dataOrThrow()) {
      Json state = readNotificationState(textOf(session, "notification_state_json"));
      const auto baseline = state.find("legacyBaseline");
      // Such a session is passed over without a write, so it stays unannounced on later calls too.
      if (baseline != state.end() && baseline->is_boolean() && baseline->get<bool>()) continue;
      const QString executionId = textOr(session, "id");
      auto items = co_await select(
          db_,
          QStringLiteral("SELECT state, error_message, download_id, download_ids_json FROM playlist_execution_items "
                         "WHERE execution_id = ?1 ORDER BY position"),
          database::sqlArgs(executionId), tx);
      if (items.isFailure()) co_return failureOf<Notices>(items);
      SourceExecutionAggregateNotification notice;
      notice.executionId = executionId;
      notice.title = textOr(session, "title");
      notice.ownerId = deliveryOwnerId;
      const QString sessionState = textOr(session, "state");
      // The SELECT lets four session states through, so the last branch stands for
      // 'needs_attention'.
      notice.kind = sessionState == QLatin1String("completed")               ? SourceExecutionAggregateNotificationKind::completed
                    : sessionState == QLatin1String("completed_with_errors") ? SourceExecutionAggregateNotificationKind::completedWithErrors
                    : sessionState == QLatin1String("failed")                ? SourceExecutionAggregateNotificationKind::failed
                                                                              : SourceExecutionAggregateNotificationKind::needsAttention;
      int failed = 0;
      int cancelled = 0;
      QList<qint64> failedDownloads;
      for (const SqlRow& item : items.dataOrThrow()) {
        const QString itemState = textOr(item, "state");
        ++notice.total;
        if (itemState == QLatin1String("completed")) ++notice.completed;
        if (itemState == QLatin1String("skipped")) ++notice.skipped;
        if (itemState == QLatin1String("cancelled")) ++cancelled;
        if (!outboxFailedState(itemState)) continue;
        ++failed;
        if (outboxDiskFullText(textOf(item, "error_message"))) notice.diskFull = true;
        // An item can name several downloads, in download_id and in the JSON list; a full disk on
        // any of them counts.
        failedDownloads.append(linkedDownloadIds(intOf(item, "download_id"), textOf(item, "download_ids_json")));
      }
      // A session without items has nothing to sum up. Its JSON stays as it is, so it is looked at
      // again on the next call.
      if (notice.total == 0) continue;
      if (failed == 0) notice.diskFull = false;
      // Asks the downloads only when no failed item carries the mark itself. The ids go in as one
      // JSON array, which keeps the statement the same for any number of them.
      if (failed > 0 && !notice.diskFull && !failedDownloads.isEmpty()) {
        Json ids = Json::array();
        for (const qint64 id : failedDownloads) ids.push_back(id);
        auto downloads = co_await select(
            db_,
            QStringLiteral("SELECT 1 FROM downloads WHERE id IN (SELECT value FROM json_each(?1)) AND status = 'failed' "
                           "AND substr(error_message, 1, 9) = 'diskFull:' LIMIT 1"),
            database::sqlArgs(QString::fromStdString(ids.dump())), tx);
        if (downloads.isFailure()) co_return failureOf<Notices>(downloads);
        notice.diskFull = !downloads.dataOrThrow().empty();
      }
      // Everything the notice reports, in a fixed order. Ten items with 7 completed, 2 failed, 1
      // skipped and none cancelled give "v1:completedWithErrors:10:7:2:1:0:false". If a retry
      // changes a count, the text changes and the notice counts as new.
      notice.fingerprint = QStringList{QStringLiteral("v1"), outboxKindName(notice.kind), QString::number(notice.total),
                                       QString::number(notice.completed), QString::number(failed),
                                       QString::number(notice.skipped), QString::number(cancelled),
                                       notice.diskFull ? QStringLiteral("true") : QStringLiteral("false")}
                               .join(QLatin1Char(':'));
      const std::string fingerprint = notice.fingerprint.toStdString();
      const std::optional<std::string> storedFingerprint = stringMember(state, "fingerprint");
      const std::optional<std::string> delivery = stringMember(state, "delivery");
      // Skips what was delivered and what this owner already holds, so calling twice returns a
      // notice once. The same fingerprint pending under another owner falls through and is taken
      // over, which is how notices left by an earlier owner get shown.
      if (storedFingerprint == fingerprint &&
          (delivery == "delivered" ||
           (delivery == "pending" && stringMember(state, "ownerId") == deliveryOwnerId.toStdString()))) {
        continue;
      }
      // Only the top-level keys are replaced; a liveStarted entry in the same JSON is written back
      // as it was.
      state.erase("legacyBaseline");
      state["fingerprint"] = fingerprint;
      state["delivery"] = "pending";
      state["ownerId"] = deliveryOwnerId.toStdString();
      auto written = co_await update(
          db_, QStringLiteral("UPDATE playlist_execution_sessions SET notification_state_json = ?2 WHERE id = ?1"),
          database::sqlArgs(executionId, writeNotificationState(state)),
          database::tableUpdates(database::TableUpdate::updated(kSessions)), tx);
      if (written.isFailure()) co_return failureOf<Notices>(written);
      claimed.append(notice);
    }
    co_return R::success(std::move(claimed));
  });
}

// Claims the live-start notices queued by markLiveDownloadStarted and tidies the entries it reads.
// Each selected session ends in one of these ways: claimed for this owner, superseded because the
// session is over, taken off the pending list, or left as it is. A write can therefore happen
// without a notice being returned.
SourceExecutionOutbox::Task<Notices> SourceExecutionOutbox::claimPendingLiveStartedNotifications(
    QString deliveryOwnerId) {
  using R = core::Result<Notices>;
  if (deliveryOwnerId.trimmed().isEmpty()) co_return R::failure(outboxBlankOwner());
  const std::string owner = deliveryOwnerId.toStdString();
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<Notices> {
    // The flag makes pending sessions easy to find. The second condition picks up JSON that has an
    // entry but no flag yet; the closing quote in the search text keeps "liveStartedPending" from
    // matching as "liveStarted". A NULL JSON matches neither.
    auto sessions = co_await select(
        db_,
        QStringLiteral("SELECT id, title, state, accepted_item_count, notification_state_json FROM "
                       "playlist_execution_sessions WHERE instr(notification_state_json, '\"liveStartedPending\":true') > "
                       "0 OR (instr(notification_state_json, '\"liveStarted\"') > 0 AND "
                       "instr(notification_state_json, '\"liveStartedPending\"') = 0) ORDER BY created_at, id"),
        {}, tx);
    if (sessions.isFailure()) co_return failureOf<Notices>(sessions);
    Notices claimed;
    for (const SqlRow& session : sessions.dataOrThrow()) {
      const QString executionId = textOr(session, "id");
      Json state = readNotificationState(textOf(session, "notification_state_json"));
      Json entry = objectMember(state, "liveStarted");
      const auto pendingFlag = state.find("liveStartedPending");
      // Both values are read before the code below changes the flag. A missing or non-boolean flag
      // is neither pending nor false.
      const bool wasPending = pendingFlag != state.end() && pendingFlag->is_boolean() && pendingFlag->get<bool>();
      const bool flagFalse = pendingFlag != state.end() && pendingFlag->is_boolean() && !pendingFlag->get<bool>();
      bool write = false;
      std::optional<SourceExecutionAggregateNotification> notice;
      if (stringMember(entry, "delivery") == "pending") {
        state["liveStartedPending"] = true;
        const std::optional<std::string> fingerprint = stringMember(entry, "fingerprint");
        // News of a start is stale once the session has ended. The entry is kept as 'superseded',
        // so it is no longer claimed, and the flag is lowered with it.
        if (isTerminalSessionState(textOr(session, "state"))) {
          entry["delivery"] = "superseded";
          state["liveStarted"] = entry;
          state["liveStartedPending"] = false;
          // Also covers an entry without an owner, the form in which markLiveDownloadStarted
          // leaves it. The flag was raised above and is saved with the new owner, so the session
          // stays selectable until delivery is confirmed.
          write = true;
        } else if (stringMember(entry, "ownerId") != owner && fingerprint && !fingerprint->empty()) {
          entry["ownerId"] = owner;
          state["liveStarted"] = entry;
          write = true;
          SourceExecutionAggregateNotification live;
          live.executionId = executionId;
          live.title = textOr(session, "title");
          live.kind = SourceExecutionAggregateNotificationKind::liveStarted;
          live.total = static_cast<int>(intOf(session, "accepted_item_count").value_or(0));
          live.fingerprint = QString::fromStdString(*fingerprint);
          live.ownerId = deliveryOwnerId;
          notice = live;
        } else if (stringMember(entry, "ownerId") != owner) {
          state["liveStartedPending"] = false;
          write = true;
        } else {
          // This owner already holds the notice and does not get it twice. A write is needed only
          // to add a flag that was missing.
          write = !wasPending;
        }
      } else if (!flagFalse) {
        state["liveStartedPending"] = false;
        write = true;
      }
      // Skips the write when nothing changed, so a repeated claim does not report the sessions
      // table as updated.
      if (write) {
        auto written = co_await update(
            db_, QStringLiteral("UPDATE playlist_execution_sessions SET notification_state_json = ?2 WHERE id = ?1"),
            database::sqlArgs(executionId, writeNotificationState(state)),
            database::tableUpdates(database::TableUpdate::updated(kSessions)), tx);
        if (written.isFailure()) co_return failureOf<Notices>(written);
      }
      if (notice) claimed.append(*notice);
    }
    co_return R::success(std::move(claimed));
  });
}

// Confirms a notice that its owner has shown. Fingerprint, pending mark and owner must all still
// match; false means that the notice was replaced, taken over or confirmed before, and nothing is
// written. The kind decides which part of the JSON is checked and changed.
SourceExecutionOutbox::Task<bool> SourceExecutionOutbox::markAggregateNotificationDelivered(
    SourceExecutionAggregateNotification notification) {
  using R = core::Result<bool>;
  const std::string fingerprint = notification.fingerprint.toStdString();
  const std::string owner = notification.ownerId.toStdString();
  co_return co_await db_.transaction([&](QueryScope tx) -> Task<bool> {
    auto session = co_await select(
        db_, QStringLiteral("SELECT notification_state_json FROM playlist_execution_sessions WHERE id = ?1"),
        database::sqlArgs(notification.executionId), tx);
    if (session.isFailure()) co_return failureOf<bool>(session);
    if (session.dataOrThrow().empty()) co_return R::success(false);
    Json state = readNotificationState(textOf(session.dataOrThrow().front(), "notification_state_json"));
    if (notification.kind == SourceExecutionAggregateNotificationKind::liveStarted) {
      const Json entry = objectMember(state, "liveStarted");
      if (stringMember(entry, "fingerprint") != fingerprint || stringMember(entry, "delivery") != "pending" ||
          stringMember(entry, "ownerId") != owner) {
        co_return R::success(false);
      }
      // The new object drops ownerId and startedAt but keeps the fingerprint, by which
      // markLiveDownloadStarted knows that this stream was announced.
      Json delivered = Json::object();
      delivered["fingerprint"] = fingerprint;
      delivered["delivery"] = "delivered";
      state["liveStarted"] = std::move(delivered);
      state["liveStartedPending"] = false;
    } else {
      if (stringMember(state, "fingerprint") != fingerprint || stringMember(state, "delivery") != "pending" ||
          stringMember(state, "ownerId") != owner) {
        co_return R::success(false);
      }
      // The fingerprint stays, so the next claim can tell that this same result was delivered; the
      // owner is of no more use.
      state["delivery"] = "delivered";
      state.erase("ownerId");
    }
    auto written = co_await update(
        db_, QStringLiteral("UPDATE playlist_execution_sessions SET notification_state_json = ?2 WHERE id = ?1"),
        database::sqlArgs(notification.executionId, writeNotificationState(state)),
        database::tableUpdates(database::TableUpdate::updated(kSessions)), tx);
    if (written.isFailure()) co_return failureOf<bool>(written);
    co_return R::success(written.dataOrThrow() == 1);
  });
}

// True when the download belongs to a group session, which is announced as a whole through the
// claims above. Only the item's download_id is compared, not the ids in download_ids_json.
SourceExecutionOutbox::Task<bool> SourceExecutionOutbox::suppressIndividualNotificationForDownload(qint64 downloadId) {
  auto rows = co_await select(
      db_,
      QStringLiteral("SELECT 1 FROM playlist_execution_items i JOIN playlist_execution_sessions s ON s.id = "
                     "i.execution_id WHERE i.download_id = ?1 AND s.history_projection = 'group' LIMIT 1"),
      database::sqlArgs(downloadId), {});
  if (rows.isFailure()) co_return failureOf<bool>(rows);
  co_return core::Result<bool>::success(!rows.dataOrThrow().empty());
}

}  // namespace app::executions
