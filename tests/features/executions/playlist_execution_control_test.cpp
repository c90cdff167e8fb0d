// Control and retry of playlist executions on a real database file: the intent guards, the stored
// refusal summary and its near misses, the cancellation counts, item retries with their link
// pruning and live-watch re-arm, and whole-execution retry.

#include "features/executions/playlist_execution_store_fixture.h"

#include "features/downloads/records/download_status.h"

namespace app::executions {
namespace {

using Intent = PlaylistExecutionControlIntent;

// The tests seed rows directly, call the repository and read single columns back as text. A NULL
// column reads as "(null)", so a cleared value is checked against that word.
class PlaylistExecutionControlTest : public ExecutionStoreTest {};

// Each call answers whether it changed the row, so a repeated request gives false instead of an
// error.
TEST_F(PlaylistExecutionControlTest, IntentChangesAreGuardedUpdates) {
  seedSession(QStringLiteral("run"), QStringLiteral("active"));
  seedSession(QStringLiteral("ended"), QStringLiteral("completed"));
  // State names are matched by exact case. "Active" is not a known state, so this session cannot
  // be paused.
  seedSession(QStringLiteral("unknown"), QStringLiteral("Active"));
  EXPECT_TRUE(executionValue(awaitTask(repo().pauseExecution(QStringLiteral("run")))));
  EXPECT_FALSE(executionValue(awaitTask(repo().pauseExecution(QStringLiteral("run"))))) << "already paused";
  EXPECT_EQ(sessionText(QStringLiteral("run"), "control_intent"), QStringLiteral("pause"));
  EXPECT_TRUE(executionValue(awaitTask(repo().resumeExecution(QStringLiteral("run")))));
  EXPECT_FALSE(executionValue(awaitTask(repo().resumeExecution(QStringLiteral("run")))));
  // One id for each way to miss: a session that has ended, one whose state cannot be read, and one
  // without a row. All three are successful calls that answer false.
  for (const char* id : {"ended", "unknown", "missing"}) {
    EXPECT_FALSE(executionValue(awaitTask(repo().pauseExecution(QString::fromLatin1(id))))) << id;
  }
  // The refused pause left the seeded default intent in place.
  EXPECT_EQ(sessionText(QStringLiteral("ended"), "control_intent"), QStringLiteral("run"));
}

// Cancelling in the store ends the session and the open items that have no download. An item with
// a download keeps its state here.
TEST_F(PlaylistExecutionControlTest, CancelEndsTheSessionAndItsItemsWithoutDownloads) {
  seedSession(QStringLiteral("e1"), QStringLiteral("active"));
  seedDownload(1, QStringLiteral("downloading"));
  seedItem(QStringLiteral("e1"), QStringLiteral("linked"), 0, QStringLiteral("downloading"), QStringLiteral("download_id"),
           database::sqlArgs(1));
  seedItem(QStringLiteral("e1"), QStringLiteral("waiting"), 1, QStringLiteral("skeleton"));
  seedItem(QStringLiteral("e1"), QStringLiteral("choice"), 2, QStringLiteral("awaitingChoice"));
  seedItem(QStringLiteral("e1"), QStringLiteral("done"), 3, QStringLiteral("completed"));
  seedItem(QStringLiteral("e1"), QStringLiteral("odd"), 4, QStringLiteral("Queued"));

  const PlaylistExecutionCancellationSummary counts =
      executionValue(awaitTask(repo().getCancellationSummary(QStringLiteral("e1"))));
  // Five items were seeded, and the last two counts add up to the first, 1 + 4 = 5, so items that
  // have already ended are counted as well.
  EXPECT_EQ(counts, (PlaylistExecutionCancellationSummary{5, 1, 4}));
  // An unknown session gives zeros, not a failure.
  EXPECT_EQ(executionValue(awaitTask(repo().getCancellationSummary(QStringLiteral("none")))),
            (PlaylistExecutionCancellationSummary{0, 0, 0}));

  // Moving the clock between seeding and cancelling shows that terminal_at is the time of the
  // cancellation.
  clock_ += 3;
  executionDone(awaitTask(repo().cancelExecution(QStringLiteral("e1"))));
  // The item linked to download 1 is still downloading although its session is already cancelled.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("linked"), "state"), QStringLiteral("downloading"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("waiting"), "state"), QStringLiteral("cancelled"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("choice"), "state"), QStringLiteral("cancelled"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("done"), "state"), QStringLiteral("completed"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("odd"), "state"), QStringLiteral("Queued"))
      << "an unknown state reads as failed, which has ended";
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("cancelled"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "control_intent"), QStringLiteral("cancel"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "terminal_at"), QString::number(clock_));
}

TEST_F(PlaylistExecutionControlTest, ControlOutcomesStoreRefusalsWithoutNesting) {
  seedSession(QStringLiteral("e1"), QStringLiteral("active"), QStringLiteral("pause"), QStringLiteral("error_summary"),
              database::sqlArgs(QStringLiteral("network down")));
  // The arguments are failed, then succeeded, while the stored text names succeeded first: 2 and 3
  // become "succeeded":3,"failed":2. The plain summary that was there moves into
  // previousErrorSummary.
  executionDone(awaitTask(repo().recordControlOutcome(QStringLiteral("e1"), 2, 3)));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"),
            QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":3,"failed":2,"previousErrorSummary":"network down"})"));
  // A second refusal replaces the counts but carries the innermost summary over. Wrapping the
  // stored text again would bury "network down" one level deeper with each attempt.
  executionDone(awaitTask(repo().recordControlOutcome(QStringLiteral("e1"), 1, 4)));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"),
            QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":4,"failed":1,"previousErrorSummary":"network down"})"));
  // With no failures the refusal is unwrapped and the summary from before it comes back.
  executionDone(awaitTask(repo().recordControlOutcome(QStringLiteral("e1"), 0, 5)));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("network down"));
  // The summary is now plain text and not a stored refusal, so the same call must leave it alone.
  executionDone(awaitTask(repo().recordControlOutcome(QStringLiteral("e1"), 0, 5)));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("network down")) << "nothing to clear";

  // Not paused, or ended: a refusal is not stored.
  seedSession(QStringLiteral("running"), QStringLiteral("active"));
  // The intent is pause here, so it is the ended state that keeps the refusal out.
  seedSession(QStringLiteral("ended"), QStringLiteral("failed"), QStringLiteral("pause"));
  for (const char* id : {"running", "ended"}) {
    executionDone(awaitTask(repo().recordControlOutcome(QString::fromLatin1(id), 1, 0)));
    EXPECT_EQ(sessionText(QString::fromLatin1(id), "error_summary"), QStringLiteral("(null)")) << id;
  }

  // Texts that are not quite the stored form read as no failure and become the previous summary.
  const QStringList nearMisses = {
      QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":1,"failed":0})"),
      QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":-1,"failed":2})"),
      QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":1.0,"failed":2})"),
      QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":1,"failed":2.5})"),
      QStringLiteral(R"({"localizationKey":"batchOps.other","succeeded":1,"failed":2})"),
      QStringLiteral(R"({"key":"batchOps.partialFailure","succeeded":1,"failed":2})"),
      QStringLiteral(R"({"localizationKey":"batchOps.partialFailure","succeeded":1,"failed":2,"previousErrorSummary":3})"),
      QStringLiteral(R"({"localizationKey":"batchOps.partialFailure",)"),
      QStringLiteral("[1, 2]"),
  };
  int n = 0;
  // Each text breaks one rule of the stored form: at least one failure, no negative count, whole
  // numbers written without a fraction (1.0 is turned down), the exact key and its value, a
  // previous summary that is text, and a complete JSON object. A looser reader would take an
  // unrelated error summary for a refusal and wipe it on the next success.
  for (const QString& text : nearMisses) {
    // Every text gets its own session, near1, near2 and so on, so no summary carries over from the
    // case before.
    const QString id = QStringLiteral("near%1").arg(++n);
    seedSession(id, QStringLiteral("active"), QStringLiteral("pause"), QStringLiteral("error_summary"), database::sqlArgs(text));
    executionDone(awaitTask(repo().recordControlOutcome(id, 0, 1)));
    EXPECT_EQ(sessionText(id, "error_summary"), text) << "no failure to clear: " << text.toStdString();
    // A real refusal now wraps the near miss as its previous summary.
    executionDone(awaitTask(repo().recordControlOutcome(id, 1, 1)));
    const std::optional<PlaylistExecutionControlFailure> stored =
        PlaylistExecutionControlFailure::fromStoredSummary(sessionText(id, "error_summary"));
    ASSERT_TRUE(stored) << text.toStdString();
    // The text has to come back character for character, though it may hold quotes and braces
    // itself and was embedded in another JSON string.
    EXPECT_EQ(stored->previousErrorSummary, text);
  }
}

// Checks the status rule alone first, then the two repository calls that apply it to the downloads
// a session's items link to.
TEST_F(PlaylistExecutionControlTest, RefusalTestsFollowTheStoredDownloadStatus) {
  using D = downloads::DownloadStatus;
  // True means that a download in this status counts as refusing the intent.
  struct Case {
    D status;
    bool pause;
    bool run;
    bool cancel;
  };
  // A downloading row stands against a pause and a paused one against a resume, while a queued row
  // stands only against a cancel. waitingForNetwork counts against all three, and the ended
  // statuses against none, since nothing is left to control.
  for (const Case& c : {Case{D::pending, true, false, true}, Case{D::queued, false, false, true},
                        Case{D::downloading, true, false, true}, Case{D::merging, true, false, true},
                        Case{D::paused, false, true, true}, Case{D::waitingForNetwork, true, true, true},
                        Case{D::completed, false, false, false}, Case{D::failed, false, false, false},
                        Case{D::cancelled, false, false, false}}) {
    EXPECT_EQ(downloadRefusesControl(c.status, Intent::pause), c.pause) << downloads::name(c.status).toStdString();
    EXPECT_EQ(downloadRefusesControl(c.status, Intent::run), c.run) << downloads::name(c.status).toStdString();
    EXPECT_EQ(downloadRefusesControl(c.status, Intent::cancel), c.cancel) << downloads::name(c.status).toStdString();
  }

  seedSession(QStringLiteral("e1"), QStringLiteral("active"));
  seedDownload(1, QStringLiteral("paused"));
  seedDownload(2, QStringLiteral("downloading"));
  seedDownload(3, QStringLiteral("no such status"));  // reads as pending
  // Download 1 is linked through both columns, 2 and 3 only through the JSON list.
  seedItem(QStringLiteral("e1"), QStringLiteral("a"), 0, QStringLiteral("downloading"),
           QStringLiteral("download_id, download_ids_json"), database::sqlArgs(1, QStringLiteral("[1, 2, 3]")));
  // Download 1 is paused, but the session's intent is run, so a report about a pause no longer
  // applies and nothing is stored.
  EXPECT_FALSE(executionValue(awaitTask(repo().recordLinkedControlRefusals(QStringLiteral("e1"), Intent::pause, {1}, 0))))
      << "the intent differs from the session's";
  EXPECT_FALSE(executionValue(awaitTask(repo().recordLinkedControlRefusals(QStringLiteral("e1"), Intent::run, {2, 3, 99}, 0))))
      << "active downloads accept a resume; 99 is not linked";
  // Of 1, 1 and 2 only the paused download refuses a resume, and its repeated id counts once. That
  // gives one failure beside the four successes passed in.
  EXPECT_TRUE(executionValue(awaitTask(repo().recordLinkedControlRefusals(QStringLiteral("e1"), Intent::run, {1, 1, 2}, 4))));
  // The refused resume puts the session back to pause. recordControlOutcome stored no refusal for
  // a session that was not paused, so intent and summary fit together.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "control_intent"), QStringLiteral("pause"));
  // The fields run succeeded, failed, previous summary, which is the reverse of the argument order
  // of recordControlOutcome.
  EXPECT_EQ(PlaylistExecutionControlFailure::fromStoredSummary(sessionText(QStringLiteral("e1"), "error_summary")),
            (PlaylistExecutionControlFailure{4, 1, std::nullopt}));

  // A refused cancellation reopens the session only while a refusing download is still alive.
  seedSession(QStringLiteral("c1"), QStringLiteral("cancelled"), QStringLiteral("cancel"), QStringLiteral("terminal_at"),
              database::sqlArgs(clock_));
  seedDownload(4, QStringLiteral("completed"));
  // Download 2 was seeded above as downloading and is linked here too, next to the completed
  // download 4.
  seedItem(QStringLiteral("c1"), QStringLiteral("a"), 0, QStringLiteral("queued"), QStringLiteral("download_ids_json"),
           database::sqlArgs(QStringLiteral("[2, 4]")));
  seedItem(QStringLiteral("c1"), QStringLiteral("b"), 1, QStringLiteral("cancelled"));
  // Download 4 is completed and so refuses nothing, and the session stays cancelled.
  EXPECT_FALSE(executionValue(awaitTask(repo().retainRefusedCancellation(QStringLiteral("c1"), {4}, 1))));
  EXPECT_EQ(sessionText(QStringLiteral("c1"), "state"), QStringLiteral("cancelled"));
  // Download 2 is still downloading, which is enough to reopen the session even though 4 has
  // ended.
  EXPECT_TRUE(executionValue(awaitTask(repo().retainRefusedCancellation(QStringLiteral("c1"), {2, 4}, 1))));
  EXPECT_EQ(sessionText(QStringLiteral("c1"), "state"), QStringLiteral("active"));
  // The reopened session is paused, not running, and its end time is cleared because an active
  // session has none.
  EXPECT_EQ(sessionText(QStringLiteral("c1"), "control_intent"), QStringLiteral("pause"));
  EXPECT_EQ(sessionText(QStringLiteral("c1"), "terminal_at"), QStringLiteral("(null)"));
  // Reopening the session does not bring back items that were cancelled.
  EXPECT_EQ(itemText(QStringLiteral("c1"), QStringLiteral("b"), "state"), QStringLiteral("cancelled"));
  // The first success made the session active, so the same call no longer finds a cancelled
  // session to reopen.
  EXPECT_FALSE(executionValue(awaitTask(repo().retainRefusedCancellation(QStringLiteral("c1"), {2}, 1)))) << "once";
}

// Retry sorts the failed items by what is left of their downloads: reuse a failed download, start
// over when no link survives, or leave the item when its surviving download cannot be retried.
TEST_F(PlaylistExecutionControlTest, ItemRetryKeepsRetryableDownloadsAndReopensTheRest) {
  // The summary, end time and notification state are filled in so that clearing them on retry can
  // be seen.
  seedSession(QStringLiteral("e1"), QStringLiteral("completed_with_errors"), QStringLiteral("run"),
              QStringLiteral("error_summary, terminal_at, notification_state_json"),
              database::sqlArgs(QStringLiteral("x"), clock_, QStringLiteral("{}")));
  seedDownload(10, QStringLiteral("failed"));
  seedDownload(11, QStringLiteral("completed"));
  seedDownload(12, QStringLiteral("cancelled"));
  // Its failed download 10 still exists, so the item keeps the link and goes back to queued.
  seedItem(QStringLiteral("e1"), QStringLiteral("retryable"), 0, QStringLiteral("failed"),
           QStringLiteral("download_id, abnormal_death_count, error_message"), database::sqlArgs(10, 3, QStringLiteral("boom")));
  // 20 has gone: its link is pruned, the surviving completed download is not retryable.
  seedItem(QStringLiteral("e1"), QStringLiteral("pruned"), 1, QStringLiteral("failed"), QStringLiteral("download_ids_json"),
           database::sqlArgs(QStringLiteral("[20, 11]")));
  // Download 21 does not exist and it was the only link, so nothing can be reused. A missed item
  // is retried like a failed one.
  seedItem(QStringLiteral("e1"), QStringLiteral("gone"), 2, QStringLiteral("missed"),
           QStringLiteral("download_ids_json, runtime_owner_id"), database::sqlArgs(QStringLiteral("[21]"), QStringLiteral("w")));
  // Cancelled items stay out of the batch as long as the session has failed ones.
  seedItem(QStringLiteral("e1"), QStringLiteral("cancelled"), 3, QStringLiteral("cancelled"), QStringLiteral("download_id"),
           database::sqlArgs(12));
  seedItem(QStringLiteral("e1"), QStringLiteral("done"), 4, QStringLiteral("completed"));
  clock_ += 60;
  const PlaylistExecutionRetryBatch batch = executionValue(awaitTask(repo().retryFailedItems(QStringLiteral("e1"))));
  // The batch holds download 10 to retry, one item to start over ("gone") and no live watch. Its
  // size adds the three parts, 1 + 1 + 0 = 2.
  EXPECT_EQ(batch, (PlaylistExecutionRetryBatch{{10}, 1, 0}));
  EXPECT_EQ(batch.size(), 2);
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("retryable"), "state"), QStringLiteral("queued"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("retryable"), "download_id"), QStringLiteral("10"));
  // A fresh attempt starts with a clean count, so the three earlier deaths do not weigh on it.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("retryable"), "abnormal_death_count"), QStringLiteral("0"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("retryable"), "error_message"), QStringLiteral("(null)"));
  // The item stays failed, yet its links are repaired all the same: [20, 11] becomes [11], and the
  // empty download_id takes over 11.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("pruned"), "state"), QStringLiteral("failed"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("pruned"), "download_id"), QStringLiteral("11"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("pruned"), "download_ids_json"), QStringLiteral("[11]"));
  // Back at skeleton the item has neither links nor an owner. A leftover owner id would make it
  // look as if someone were working on it.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("gone"), "state"), QStringLiteral("skeleton"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("gone"), "download_ids_json"), QStringLiteral("(null)"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("gone"), "runtime_owner_id"), QStringLiteral("(null)"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("cancelled"), "state"), QStringLiteral("cancelled"));
  // The retry also reopens the session, which had ended with errors.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("preparing"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "control_intent"), QStringLiteral("run"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("(null)"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "notification_state_json"), QStringLiteral("(null)"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "terminal_at"), QStringLiteral("(null)"));

  // Nothing failed is left: a terminal execution retries its cancelled items instead, and only a
  // cancelled download counts there.
  exec(QStringLiteral("UPDATE playlist_execution_sessions SET state = 'cancelled' WHERE id = 'e1'"));
  // With these and "gone" completed, no failed item is left, which is what sends the retry to the
  // cancelled ones.
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed' WHERE video_id IN ('retryable', 'pruned')"));
  // The item is cancelled, but its download 10 is failed, so it does not qualify in this round.
  seedItem(QStringLiteral("e1"), QStringLiteral("cancelledFailed"), 5, QStringLiteral("cancelled"),
           QStringLiteral("download_id, abnormal_death_count"), database::sqlArgs(10, 2));
  exec(QStringLiteral("UPDATE playlist_execution_items SET state = 'completed' WHERE video_id = 'gone'"));
  const PlaylistExecutionRetryBatch cancelled = executionValue(awaitTask(repo().retryFailedItems(QStringLiteral("e1"))));
  // Only download 12 is itself cancelled, so it is the only one handed back.
  EXPECT_EQ(cancelled.downloadIds, QList<qint64>{12});
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("cancelled"), "state"), QStringLiteral("queued"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("cancelledFailed"), "state"), QStringLiteral("cancelled"));
  // A skipped item is not touched at all, and its count stays at 2.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("cancelledFailed"), "abnormal_death_count"), QStringLiteral("2"));

  // A running execution without failed items gives the empty batch and keeps its intent.
  seedSession(QStringLiteral("run"), QStringLiteral("active"), QStringLiteral("pause"));
  seedItem(QStringLiteral("run"), QStringLiteral("c"), 0, QStringLiteral("cancelled"));
  // Falling back to cancelled items is for ended sessions. This one is active, so its cancelled
  // item stays as it is.
  EXPECT_EQ(executionValue(awaitTask(repo().retryFailedItems(QStringLiteral("run")))), PlaylistExecutionRetryBatch{});
  EXPECT_EQ(itemText(QStringLiteral("run"), QStringLiteral("c"), "state"), QStringLiteral("cancelled"));
  // Asking for that item by name gives the same empty batch and not a failure.
  EXPECT_EQ(executionValue(awaitTask(repo().retryItem(QStringLiteral("run"), QStringLiteral("c")))), PlaylistExecutionRetryBatch{});
}

// A live-watch item is watched again instead of downloaded again. The live status decides which
// deadline can be renewed, and only one that is missing or has passed is moved.
TEST_F(PlaylistExecutionControlTest, LiveWatchItemsAreReArmedWithFreshDeadlines) {
  const qint64 past = clock_ - 10;
  const qint64 future = clock_ + 1000;
  seedSession(QStringLiteral("e1"), QStringLiteral("failed"));
  // An expectedWatch of -1 stands for a NULL column, while an empty expectedArchive says the same
  // for the other deadline.
  struct Case {
    const char* video;
    const char* liveStatus;
    std::optional<qint64> watch;
    std::optional<qint64> archive;
    qint64 expectedWatch;
    std::optional<qint64> expectedArchive;
  };
  // For post_live only the archive deadline counts: past or missing, it becomes the clock plus the
  // renewal time, and the past watch deadline stays. For is_upcoming it is the other way round. A
  // future deadline of clock_ + 1000 is kept as it is.
  const QList<Case> cases = {
      {"ended-past", "post_live", past, past, past, clock_ + kArchiveDeadlineRenewalSeconds},
      {"ended-none", "post_live", std::nullopt, std::nullopt, -1, clock_ + kArchiveDeadlineRenewalSeconds},
      {"ended-future", "post_live", past, future, past, future},
      {"upcoming-past", "is_upcoming", past, past, clock_ + kLiveWatchDeadlineRenewalSeconds, past},
      {"upcoming-future", "is_upcoming", future, std::nullopt, future, std::nullopt},
  };
  int position = 0;
  for (const Case& c : cases) {
    // Lease, failure count, fallback state and death count all start with leftovers, so each reset
    // below is a visible change.
    seedItem(QStringLiteral("e1"), QString::fromLatin1(c.video), position++, QStringLiteral("missed"),
             QStringLiteral("trigger_kind, live_status, watch_deadline_at, archive_deadline_at, probe_lease_owner_id, "
                            "consecutive_probe_failures, archive_fallback_state, abnormal_death_count"),
             database::sqlArgs(QStringLiteral("liveWatch"), QString::fromLatin1(c.liveStatus), c.watch, c.archive,
                               QStringLiteral("p"), 4, QStringLiteral("startup_grace_retry"), 2));
  }
  const PlaylistExecutionRetryBatch batch = executionValue(awaitTask(repo().retryFailedItems(QStringLiteral("e1"))));
  // All five items count as live watches, with no download to retry and no plain restart.
  EXPECT_EQ(batch, (PlaylistExecutionRetryBatch{{}, 0, 5}));
  for (const Case& c : cases) {
    const QString video = QString::fromLatin1(c.video);
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "state"), QStringLiteral("skeleton")) << c.video;
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "watch_deadline_at"),
              c.expectedWatch < 0 ? QStringLiteral("(null)") : QString::number(c.expectedWatch))
        << c.video;
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "archive_deadline_at"),
              c.expectedArchive ? QString::number(*c.expectedArchive) : QStringLiteral("(null)"))
        << c.video;
    // The next probe is due at once, and the old lease is gone so that it does not hold the probe
    // back.
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "next_probe_at"), QString::number(clock_)) << c.video;
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "probe_lease_owner_id"), QStringLiteral("(null)")) << c.video;
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "consecutive_probe_failures"), QStringLiteral("0")) << c.video;
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "archive_fallback_state"), QStringLiteral("(null)")) << c.video;
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "abnormal_death_count"), QStringLiteral("0")) << c.video;
    // The trigger has to survive the reset, as it is what marks the item as a live watch.
    EXPECT_EQ(itemText(QStringLiteral("e1"), video, "trigger_kind"), QStringLiteral("liveWatch")) << c.video;
  }
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("preparing"));
}

// Without items the playlist has to be listed again, so the session returns to enumerating. With
// items, a failed session only goes back to preparing.
TEST_F(PlaylistExecutionControlTest, WholeRetryRestartsOnlyFailedExecutions) {
  struct Case {
    const char* id;
    const char* state;
    bool items;
    const char* expected;
    // With items the intent is left as it was (seeded pause); without, it becomes run.
    const char* intent;
  };
  // Having items changes the outcome for a cancelled session: with them it stays cancelled,
  // without them it is listed again. Completed and active sessions keep both state and intent.
  for (const Case& c : {Case{"failed-items", "failed", true, "preparing", "pause"},
                        Case{"attention-none", "needs_attention", false, "enumerating", "run"},
                        Case{"cancelled-items", "cancelled", true, "cancelled", "pause"},
                        Case{"cancelled-none", "cancelled", false, "enumerating", "run"},
                        Case{"completed", "completed", false, "completed", "cancel"},
                        Case{"active", "active", true, "active", "pause"}}) {
    const QString id = QString::fromLatin1(c.id);
    // Sessions without items start with the intent cancel, so the change to run is visible, and so
    // is its absence for the completed one.
    seedSession(id, QString::fromLatin1(c.state), QString::fromLatin1(c.items ? "pause" : "cancel"));
    if (c.items) seedItem(id, QStringLiteral("v"), 0, QStringLiteral("failed"));
    // The call succeeds even where it changes nothing, so only the stored row tells the cases
    // apart.
    executionDone(awaitTask(repo().retryExecution(id)));
    EXPECT_EQ(sessionText(id, "state"), QString::fromLatin1(c.expected)) << c.id;
    EXPECT_EQ(sessionText(id, "control_intent"), QString::fromLatin1(c.intent)) << c.id;
  }
}

// Plain rules on values in memory, which is why this test does without the database fixture.
TEST(PlaylistExecutionRulesTest, RetryTargetsOffersAndDebugTexts) {
  PlaylistExecutionSession session;
  session.state = PlaylistExecutionState::cancelled;
  EXPECT_EQ(retryTarget(session), PlaylistExecutionRetryTarget::cancelledItems);
  session.organizationState = QStringLiteral("needs_attention");
  // An organization that needs attention comes first, ahead of the cancelled state that chose the
  // target above.
  EXPECT_EQ(retryTarget(session), PlaylistExecutionRetryTarget::organization);
  // Any leftover attention would hide the state, so it is cleared before the failed case is tried.
  session.organizationState = QStringLiteral("ready");
  session.state = PlaylistExecutionState::failed;
  EXPECT_EQ(retryTarget(session), PlaylistExecutionRetryTarget::failedItems);
  EXPECT_EQ(toString(PlaylistExecutionRetryTarget::cancelledItems), QStringLiteral("PlaylistExecutionRetryTarget.cancelledItems"));
  EXPECT_EQ(toString(PlaylistExecutionAction::deleteFilesAndRecord), QStringLiteral("PlaylistExecutionAction.deleteFilesAndRecord"));
  EXPECT_EQ(toString(PlaylistExecutionAction::retryFailed), QStringLiteral("PlaylistExecutionAction.retryFailed"));

  session.state = PlaylistExecutionState::completed;
  // The argument tips the balance for a completed session. One completed with errors offers a
  // retry even with false, and an active one offers none even with true.
  EXPECT_FALSE(session.shouldOfferRetry(false));
  EXPECT_TRUE(session.shouldOfferRetry(true));
  session.state = PlaylistExecutionState::completedWithErrors;
  EXPECT_TRUE(session.shouldOfferRetry(false));
  session.state = PlaylistExecutionState::active;
  EXPECT_FALSE(session.shouldOfferRetry(true));
  session.organizationState = QStringLiteral("needs_attention");
  // Organization attention overrides the active state here as well.
  EXPECT_TRUE(session.shouldOfferRetry(false));

  const QDateTime now = QDateTime::fromSecsSinceEpoch(kExecutionClockStart, Qt::UTC);
  // A missing deadline is treated like an expired one and set to now plus 60 seconds.
  EXPECT_EQ(renewExpiredDeadline(std::nullopt, now, 60), now.addSecs(60));
  EXPECT_EQ(renewExpiredDeadline(now, now, 60), now.addSecs(60)) << "a deadline of now has passed";
  // Five seconds are still left, so the deadline is returned unchanged and not stretched to the
  // full 60.
  EXPECT_EQ(renewExpiredDeadline(now.addSecs(5), now, 60), now.addSecs(5));
}

}  // namespace
}  // namespace app::executions
