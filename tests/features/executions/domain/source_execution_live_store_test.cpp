// The live watch's store operations and the outbox's edge cases over a real database file.

#include "features/executions/domain/live_watch_cadence_policy.h"
#include "features/executions/domain/source_execution_notification_delivery.h"
#include "features/executions/source_execution_test_support.h"

namespace app::executions::sourcetest {
namespace {

// Drives the store through claiming and completing live probes, returning a started download to
// the watch, and delivering notices. Tests accept executions through the store, then use direct
// SQL to put rows into states that would otherwise take a long run to reach. Time is the fixture's
// now_, moved by hand, so leases and due times can be checked to the second. The helpers wrap the
// three recurring steps: accepting watched items, claiming the next due one and publishing
// notices. State carries over between steps within a test, so their order matters.
class SourceExecutionLiveStoreTest : public SourceExecutionStoreTest {
 protected:
  // Starts from an acceptance with no items and appends watched ones named after it, such as
  // first-l0 and first-l1. Later SQL and expectations rely on these names.
  void acceptLive(const QString& id, int items) {
    SourceExecutionAcceptance acceptance = sourceTestAcceptance(id, 0);
    for (int at = 0; at < items; ++at) {
      acceptance.items.append(
          sourceTestItem(id + QStringLiteral("-l") + QString::number(at), at, SourceExecutionTriggerKind::liveWatch));
    }
    accept(acceptance);
  }
  // An empty result means that nothing is due or that the call failed; the expectation inside
  // reports the second case.
  std::optional<SourceLiveProbeClaim> claim(const QString& attempt = QStringLiteral("a1")) {
    auto claimed = awaitTask(store_->claimDueLiveProbe(now_, QStringLiteral("app-me"), attempt));
    EXPECT_TRUE(claimed.isSuccess()) << claimed.toString().toStdString();
    return claimed.isSuccess() ? claimed.dataOrThrow() : std::nullopt;
  }
  // Builds a new delivery service on each call, so whatever is remembered between two calls must
  // come from the database. Each shown notice is recorded as the execution id, a space and the
  // body; the return value is the service's own count.
  int publish(const QString& owner, QStringList* shown, bool enabled = true) {
    SourceExecutionNotificationDeliveryService::Dependencies deps;
    deps.repository = store_;
    deps.deliveryOwnerId = owner;
    deps.enabled = [enabled] { return enabled; };
    deps.show = [shown](SourceExecutionAggregateNotification notice, QString body,
                        std::function<void()>) -> QCoro::Task<void> {
      shown->append(notice.executionId + QLatin1Char(' ') + body);
      co_return;
    };
    SourceExecutionNotificationDeliveryService delivery(deps);
    return awaitTask(delivery.publishPending());
  }
};

TEST_F(SourceExecutionLiveStoreTest, ClaimsFollowTheOrderAndTheLease) {
  EXPECT_EQ(acceptanceConflictCode(
                awaitTask(store_->claimDueLiveProbe(now_, QStringLiteral(" "), QStringLiteral("a"))).exceptionOrNull()),
            QStringLiteral("runtime_owner_and_attempt_ids_are_required"));
  acceptLive(QStringLiteral("first"), 2);
  now_ = now_.addSecs(10);
  acceptLive(QStringLiteral("second"), 1);
  // Giving all three items the same due time leaves the order to the execution and the position in
  // it: first-l0, first-l1, then second-l0.
  exec(QStringLiteral("UPDATE playlist_execution_items SET next_probe_at = ?1"), database::sqlArgs(now_.toSecsSinceEpoch()));
  // With no canonical media id on the row, the claim must still name first-l0, which is the row's
  // video id.
  exec(QStringLiteral("UPDATE playlist_execution_items SET canonical_media_id = NULL WHERE video_id = 'first-l0'"));
  const auto first = claim();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mediaId, QStringLiteral("first-l0"));
  EXPECT_EQ(claim(QStringLiteral("a2"))->mediaId, QStringLiteral("first-l1"));
  EXPECT_EQ(claim(QStringLiteral("a3"))->mediaId, QStringLiteral("second-l0"));
  // The three items are still due, but each is under a lease, so a fourth claim finds nothing.
  EXPECT_FALSE(claim(QStringLiteral("a4")));
  // Leases held until now + 120 s: the earliest moment is their end; at the end exactly they are free.
  EXPECT_EQ(awaitTask(store_->earliestNextLiveProbeAt(now_)).dataOrThrow(), now_.addSecs(120));
  now_ = now_.addSecs(120);
  EXPECT_EQ(claim(QStringLiteral("a5"))->mediaId, QStringLiteral("first-l0"));

  // A rate-limited look after two failures stores three failures; the completion of the first
  // claim, whose lease was taken over, is stale.
  exec(QStringLiteral("UPDATE playlist_execution_items SET consecutive_probe_failures = 2 WHERE video_id = 'first-l0'"));
  // Rebuilds the claim that now holds the lease: same item as the first one, but with attempt a5
  // and the failure count just written to the row.
  SourceLiveProbeClaim current = *first;
  current.attemptId = QStringLiteral("a5");
  current.consecutiveProbeFailures = 2;
  const LiveProbeObservation limited{LiveProbeObservationKind::rateLimited, std::nullopt, std::chrono::seconds(30)};
  const LiveWatchDecision later = LiveWatchDecision::scheduleAt(now_.addSecs(240));
  // The first claim still carries attempt a1 while the row belongs to a5, so its completion
  // returns false and changes nothing. Without this check, a slow earlier probe could overwrite
  // the result of the later one.
  EXPECT_FALSE(awaitTask(store_->completeLiveProbe(*first, later, now_, limited)).dataOrThrow());
  EXPECT_TRUE(awaitTask(store_->completeLiveProbe(current, later, now_, limited)).dataOrThrow());
  // Two earlier failures plus this one give 3, and the lease owner is cleared, shown as "-". The
  // due time is the decision's 240 seconds, not the observation's 30. IFNULL is needed because
  // joining text with NULL in SQLite makes the whole result NULL.
  EXPECT_EQ(text(QStringLiteral("SELECT consecutive_probe_failures || ' ' || consecutive_unchanged_probe_count || ' ' "
                                "|| live_status || ' ' || (next_probe_at - ?1) || ' ' || IFNULL(probe_lease_owner_id, "
                                "'-') FROM playlist_execution_items WHERE video_id = 'first-l0'"),
                 database::sqlArgs(now_.toSecsSinceEpoch())),
            QStringLiteral("3 0 rate_limited 240 -"));
}

TEST_F(SourceExecutionLiveStoreTest, LiveStartsRequeuesAndSessionStates) {
  acceptLive(QStringLiteral("e"), 3);
  addDownload(5, QStringLiteral("downloading"), 1000);
  // Makes the first item look like a live download in progress. The trigger is set to immediate so
  // that its return to liveWatch can be seen afterwards.
  exec(QStringLiteral("UPDATE playlist_execution_items SET download_id = 5, live_status = 'is_live', state = "
                      "'downloading', trigger_kind = 'immediate' WHERE position = 0"));
  ASSERT_TRUE(awaitTask(store_->setControlIntent(QStringLiteral("e"), work::SourceExecutionControlIntent::pause))
                  .isSuccess());
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'queueing'"));
  EXPECT_TRUE(awaitTask(store_->requeueLiveStartupDeferred(5, now_)).dataOrThrow());
  // The item goes back to waiting, due after 30 seconds plus a bucket derived from its id, so the
  // expected delay can be computed here. The download ends up paused with its 1000 bytes reset to
  // 0. The join gives one row, as the other two items have no download.
  EXPECT_EQ(text(QStringLiteral("SELECT i.state || ' ' || i.trigger_kind || ' ' || (i.next_probe_at - ?1) || ' ' || "
                                "i.archive_fallback_state || ' ' || s.state || ' ' || d.status || ' ' || "
                                "d.downloaded_bytes FROM playlist_execution_items i JOIN playlist_execution_sessions s ON "
                                "s.id = i.execution_id JOIN downloads d ON d.id = i.download_id"),
                 database::sqlArgs(now_.toSecsSinceEpoch())),
            QStringLiteral("skeleton liveWatch %1 startup_grace_retry queueing paused 0")
                .arg(30 + LiveWatchCadencePolicy::stableBucket(QStringLiteral("e-l0"))));
  EXPECT_FALSE(awaitTask(store_->requeueLiveStartupDeferred(99, now_)).dataOrThrow());

  // The session follows its items after a probe.
  const std::vector<std::pair<QStringList, QString>> cases{
      {{QStringLiteral("completed"), QStringLiteral("skipped"), QStringLiteral("missed")},
       QStringLiteral("completed_with_errors 1")},
      {{QStringLiteral("failed"), QStringLiteral("cancelled"), QStringLiteral("cancelled")}, QStringLiteral("failed 1")},
      {{QStringLiteral("completed"), QStringLiteral("needs_attention"), QStringLiteral("failed")},
       QStringLiteral("needs_attention 1")},
      {{QStringLiteral("completed"), QStringLiteral("queued"), QStringLiteral("failed")}, QStringLiteral("active 0")},
  };
  for (const auto& [states, expected] : cases) {
    // Clears the state and end time left by the previous case, so that each result comes from its
    // own three items.
    exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'active', terminal_at = NULL"));
    for (int at = 0; at < 3; ++at) {
      exec(QStringLiteral("UPDATE playlist_execution_items SET state = ?1 WHERE position = ?2"),
           database::sqlArgs(states[at], qint64(at)));
    }
    // The refresh runs inside a transaction opened by the caller and is handed its scope.
    const auto refreshed = awaitTask(db_->transaction([&](database::QueryScope tx) -> QCoro::Task<core::Result<void>> {
      co_return co_await store_->refreshSessionAfterLiveProbe(QStringLiteral("e"), std::nullopt, now_, tx);
    }));
    ASSERT_TRUE(refreshed.isSuccess());
    EXPECT_EQ(text(QStringLiteral("SELECT state || ' ' || (terminal_at IS NOT NULL) FROM playlist_execution_sessions")),
              expected);
  }
}

TEST_F(SourceExecutionLiveStoreTest, TheOutboxShowsEachNoticeOnceAndSkipsWhatItMustNot) {
  // A grouped execution that ended: one notice, then none.
  accept(sourceTestAcceptance(QStringLiteral("done"), 10));
  // Eight items are completed and two skipped, yet the expected notice reads 10 of 10: skipped
  // items count as done.
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = CASE WHEN position < 8 THEN 'completed' ELSE "
                      "'skipped' END WHERE execution_id = 'done'"));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'completed' WHERE id = 'done'"));
  // Cancelled, single-item, legacy and unreadable states.
  accept(sourceTestAcceptance(QStringLiteral("cancelled"), 2));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'cancelled' WHERE id = 'cancelled'"));
  accept(sourceTestAcceptance(QStringLiteral("single"), 1));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'failed' WHERE id = 'single'"));
  accept(sourceTestAcceptance(QStringLiteral("legacy"), 2));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'failed', notification_state_json = "
                      "'{\"legacyBaseline\":true,\"delivery\":\"pending\"}' WHERE id = 'legacy'"));
  QStringList shown;
  // Four executions have ended but only "done" qualifies. The legacy one stays silent although its
  // stored delivery says pending, because the baseline mark takes precedence.
  EXPECT_EQ(publish(QStringLiteral("app-1"), &shown), 1);
  EXPECT_EQ(shown, QStringList{QStringLiteral("done 10 of 10 downloads completed")});
  EXPECT_EQ(publish(QStringLiteral("app-1"), &shown), 0);
  // Another owner finds nothing either, so the delivered mark holds for every owner, not just the
  // one that showed the notice.
  EXPECT_EQ(publish(QStringLiteral("app-2"), &shown), 0);

  // Retried (state cleared) and ended with other counts: notified again. Disabled: consumed unseen.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET notification_state_json = NULL, state = 'failed' WHERE "
                      "id = 'done'"));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'failed' WHERE execution_id = 'done'"));
  // The count is 1 although nothing was shown: with notices disabled, the pending one is still
  // used up, so it will not appear later when they are enabled again.
  EXPECT_EQ(publish(QStringLiteral("app-2"), &shown, false), 1);
  EXPECT_EQ(shown.size(), 1);

  // A state that is deeper than 8 levels, or not an object, reads as empty and is written compactly.
  QString deep = QStringLiteral("1");
  // Ten nested arrays inside the object go past the limit of eight levels. The second text has a
  // key inside an array, which is not valid JSON at all.
  for (int at = 0; at < 10; ++at) deep = QStringLiteral("[") + deep + QStringLiteral("]");
  for (const QString& bad : {QStringLiteral("{\"delivery\":\"pending\",\"x\":") + deep + QStringLiteral("}"),
                             QStringLiteral("[\"delivery\":\"pending\"]")}) {
    exec(QStringLiteral("UPDATE playlist_execution_sessions SET notification_state_json = ?1 WHERE id = 'done'"),
         database::sqlArgs(bad));
    // Reading the state as empty also loses the record of the earlier delivery, so the notice goes
    // out once more. The rewritten text holds only the fingerprint and the delivery, without the
    // stray "x".
    EXPECT_EQ(publish(QStringLiteral("app-3"), &shown), 1);
    EXPECT_EQ(text(QStringLiteral("SELECT notification_state_json FROM playlist_execution_sessions WHERE id = 'done'")),
              QStringLiteral(R"({"fingerprint":"v1:failed:10:0:10:0:0:false","delivery":"delivered"})"));
  }

  // A live start recorded, then the session ends first: superseded, and only the completion shows.
  SourceExecutionAcceptance live = sourceTestAcceptance(QStringLiteral("live"), 2);
  accept(live);
  addDownload(8, QStringLiteral("downloading"));
  exec(QStringLiteral("UPDATE playlist_execution_items SET download_id = 8, live_status = 'is_live' WHERE execution_id = "
                      "'live' AND position = 0"));
  EXPECT_TRUE(awaitTask(store_->markLiveDownloadStarted(8, now_)).dataOrThrow());
  // Both items and the session end before anything is published, so the recorded live start is out
  // of date when the outbox is next read.
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed' WHERE execution_id = 'live'"));
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'completed' WHERE id = 'live'"));
  shown.clear();
  EXPECT_EQ(publish(QStringLiteral("app-4"), &shown), 1);
  EXPECT_EQ(shown, QStringList{QStringLiteral("live 2 of 2 downloads completed")});
  EXPECT_TRUE(text(QStringLiteral("SELECT notification_state_json FROM playlist_execution_sessions WHERE id = 'live'"))
                  .contains(QStringLiteral("\"delivery\":\"superseded\"")));
  EXPECT_TRUE(awaitTask(store_->suppressIndividualNotificationForDownload(8)).dataOrThrow());
  // Leaves download 8 only in the JSON list. The call now returns false, so the match is made on
  // the download_id column alone.
  exec(QStringLiteral("UPDATE playlist_execution_items SET download_id = NULL, download_ids_json = '[8]'"));
  EXPECT_FALSE(awaitTask(store_->suppressIndividualNotificationForDownload(8)).dataOrThrow());
}

}  // namespace
}  // namespace app::executions::sourcetest
