// Reconciliation of execution items with their downloads and the removal of items after their
// downloads were deleted, on a real database file; the aggregate and removal-plan rules.

#include "features/executions/playlist_execution_store_fixture.h"

#include "features/downloads/records/download_entity.h"

namespace app::executions {
namespace {

using State = PlaylistExecutionItemState;

// Pairs that pin which state wins when an item has several downloads. Work still running beats a
// finished result, and among results needsAttention beats failed, failed beats cancelled and
// cancelled beats completed. A skeleton counts as queued, so failed plus skeleton is still queued.
// Skipped and awaitingChoice give way to completed.
TEST(PlaylistExecutionAggregateTest, DownloadStatesAddUpToOneItemState) {
  struct Case {
    QList<State> states;
    State expected;
  };
  for (const Case& c : {Case{{State::downloading, State::completed}, State::downloading},
                        Case{{State::completed, State::postProcessing}, State::postProcessing},
                        Case{{State::failed, State::skeleton}, State::queued},
                        Case{{State::completed, State::completed}, State::completed},
                        Case{{State::completed, State::cancelled}, State::cancelled},
                        Case{{State::failed, State::cancelled}, State::failed},
                        Case{{State::needsAttention, State::failed}, State::needsAttention},
                        Case{{State::missed, State::completed}, State::missed},
                        Case{{State::skipped, State::completed}, State::completed},
                        Case{{State::completed, State::awaitingChoice}, State::completed},
                        Case{{State::awaitingChoice, State::skipped}, State::awaitingChoice}}) {
    EXPECT_EQ(deriveAggregateDownloadState(c.states), c.expected) << toString(c.expected).toStdString();
  }
  struct Status {
    const char* stored;
    State expected;
  };
  // The stored text is matched exactly: "Downloading" with a capital letter is not recognised and
  // falls back to queued. A paused download still counts as downloading for its item, and merging
  // as post-processing.
  for (const Status& s : {Status{"completed", State::completed}, Status{"paused", State::downloading},
                          Status{"merging", State::postProcessing}, Status{"waitingForNetwork", State::queued},
                          Status{"Downloading", State::queued}, Status{"cancelled", State::cancelled}}) {
    EXPECT_EQ(itemStateForDownloadStatus(QString::fromLatin1(s.stored)), s.expected) << s.stored;
  }
}

TEST(PlaylistExecutionAggregateTest, RemovalPlanCancelsWhatRunsAndDeletesWhatIsKnown) {
  QHash<qint64, downloads::DownloadEntity> byId;
  // Only the id and status are filled in, which is all these expectations depend on.
  const auto add = [&byId](qint64 id, downloads::DownloadStatus status) {
    downloads::DownloadEntity entity;
    entity.id = id;
    entity.status = status;
    byId.insert(id, entity);
  };
  add(1, downloads::DownloadStatus::completed);
  add(2, downloads::DownloadStatus::paused);
  add(3, downloads::DownloadStatus::waitingForNetwork);
  // The second 2 is dropped, and so is 99, which is not in the map. Downloads 2 (paused) and 3
  // (waiting for network) are cancelled first, while 1 is completed and is only deleted. Both
  // lists keep the order of the request.
  const PlaylistRemovalPlan plan = PlaylistRemovalPlan::build(byId, {2, 1, 2, 99, 3});
  EXPECT_EQ(plan.downloadIdsToCancel, (QList<qint64>{2, 3}));
  EXPECT_EQ(plan.downloadIdsToDelete, (QList<qint64>{2, 1, 3}));
}

class PlaylistExecutionReconcileTest : public ExecutionStoreTest {};

TEST_F(PlaylistExecutionReconcileTest, ItemsFollowTheirDownloadsAndFinishedExecutionsEnd) {
  for (qint64 id : {1, 2, 3, 4, 5, 6, 7, 8}) seedDownload(id, QStringLiteral("queued"));
  seedSession(QStringLiteral("e1"), QStringLiteral("active"));
  // Linked to two downloads through the JSON list alone; download_id stays null. The item below
  // uses the single column, so both ways of linking are covered.
  seedItem(QStringLiteral("e1"), QStringLiteral("two"), 0, QStringLiteral("queued"), QStringLiteral("download_ids_json"),
           database::sqlArgs(QStringLiteral("[1, 2]")));
  seedItem(QStringLiteral("e1"), QStringLiteral("cancel"), 1, QStringLiteral("queued"), QStringLiteral("download_id"),
           database::sqlArgs(3));
  // Has no download, so no entry in the state map can reach it.
  seedItem(QStringLiteral("e1"), QStringLiteral("skip"), 2, QStringLiteral("skipped"));
  // One of two downloads known (completed), the stored state counts for the other.
  seedItem(QStringLiteral("e1"), QStringLiteral("half"), 3, QStringLiteral("downloading"),
           QStringLiteral("download_ids_json"), database::sqlArgs(QStringLiteral("[4, 5]")));
  // Its download will be reported as completed, but an item triggered by a live watch must not
  // follow it as long as trigger_kind is set.
  seedItem(QStringLiteral("e1"), QStringLiteral("live"), 4, QStringLiteral("skeleton"),
           QStringLiteral("download_id, trigger_kind"), database::sqlArgs(6, QStringLiteral("liveWatch")));

  // Moves the time on from the seeded rows, so that a new updated_at can be told from the old one.
  clock_ += 10;
  // Download 5 is left out although "half" needs it, and 999 belongs to no item and must do no
  // harm.
  executionDone(awaitTask(repo().reconcileDownloadStates({{1, State::downloading}, {2, State::completed},
                                                          {3, State::cancelled}, {4, State::completed},
                                                          {6, State::completed}, {999, State::failed}})));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("two"), "state"), QStringLiteral("downloading"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("cancel"), "state"), QStringLiteral("cancelled"));
  // Download 4 is completed and 5 is unknown, so the item's stored state, downloading, stands in
  // for 5. Downloading plus completed gives downloading.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("half"), "state"), QStringLiteral("downloading"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("live"), "state"), QStringLiteral("skeleton"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("cancel"), "updated_at"), QString::number(clock_));
  // "two" and "half" are still downloading, so the execution has not ended.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("active"));

  // Without its trigger the item is an ordinary one, and the next call may move it.
  exec(QStringLiteral("UPDATE playlist_execution_items SET trigger_kind = NULL WHERE video_id = 'live'"));
  clock_ += 10;
  const qint64 ended = clock_;
  // Now each item reaches an end: "two", "half" and "live" are completed, "cancel" was cancelled
  // by the first call and "skip" is skipped. The cancelled one keeps the execution from ending as
  // plainly completed.
  executionDone(awaitTask(repo().reconcileDownloadStates({{1, State::completed}, {2, State::completed},
                                                          {4, State::completed}, {5, State::completed},
                                                          {6, State::completed}})));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("two"), "state"), QStringLiteral("completed"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("completed_with_errors"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "terminal_at"), QString::number(ended));

  // An item changes again but the execution's end stays the same: its end time is kept.
  clock_ += 10;
  // "live" goes from completed to failed, which still adds up to completed_with_errors. Since that
  // state does not change, terminal_at must not move to the new clock.
  executionDone(awaitTask(repo().reconcileDownloadStates({{6, State::failed}})));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("live"), "state"), QStringLiteral("failed"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "terminal_at"), QString::number(ended));
}

// The repository remembers the answer of holdsExecutions() and drops it when the executions
// change. isReady() right after the call tells the two cases apart: a remembered answer finishes
// without suspending, a fresh one has to wait for its query.
TEST_F(PlaylistExecutionReconcileTest, WhetherAnExecutionIsStoredIsReadOnceUntilTheExecutionsChange) {
  seedDownload(1, QStringLiteral("queued"));
  // A failed query marks the test as failed and reads as false, so dataOrThrow() is not called on
  // it.
  const auto holds = [this] {
    auto answer = awaitTask(repo().holdsExecutions());
    EXPECT_TRUE(answer.isSuccess());
    return answer.isSuccess() && answer.dataOrThrow();
  };
  EXPECT_FALSE(holds());
  // Asked again with nothing changed: answered at once, with no statement to wait for.
  auto again = repo().holdsExecutions();
  EXPECT_TRUE(again.isReady());
  EXPECT_FALSE(awaitTask(std::move(again)).dataOrThrow());

  // The row is written through the connection the repository uses, and exec() declares the table
  // changed. That is what makes the remembered "no" invalid.
  seedSession(QStringLiteral("e1"), QStringLiteral("active"));
  auto afterInsert = repo().holdsExecutions();
  // Has to be checked before the await, which would finish the task and hide that a query was
  // needed.
  EXPECT_FALSE(afterInsert.isReady());
  EXPECT_TRUE(awaitTask(std::move(afterInsert)).dataOrThrow());
  // A "yes" is remembered just as a "no" is.
  EXPECT_TRUE(repo().holdsExecutions().isReady());

  // The repository's own deletion must drop the remembered answer as well, or the next call would
  // still say yes.
  executionDone(awaitTask(repo().deleteExecution(QStringLiteral("e1"))));
  EXPECT_FALSE(holds());
}

TEST_F(PlaylistExecutionReconcileTest, CancelledAndOrganisationProblemsKeepTheirState) {
  seedDownload(1, QStringLiteral("completed"));
  seedDownload(2, QStringLiteral("completed"));
  // Three sessions with one completed download each: one cancelled, one with an organisation
  // problem, and one whose state differs from "cancelled" only by its capital letter.
  seedSession(QStringLiteral("cancelled"), QStringLiteral("cancelled"), QStringLiteral("cancel"));
  seedItem(QStringLiteral("cancelled"), QStringLiteral("v"), 0, QStringLiteral("queued"), QStringLiteral("download_id"),
           database::sqlArgs(1));
  // terminal_at is 5, far from the test clock, so a rewritten end time would be noticed.
  seedSession(QStringLiteral("org"), QStringLiteral("needs_attention"), QStringLiteral("run"),
              QStringLiteral("organization_state, terminal_at"), database::sqlArgs(QStringLiteral("needs_attention"), 5));
  seedItem(QStringLiteral("org"), QStringLiteral("v"), 0, QStringLiteral("queued"), QStringLiteral("download_id"),
           database::sqlArgs(2));
  seedSession(QStringLiteral("odd"), QStringLiteral("Cancelled"));
  seedDownload(3, QStringLiteral("completed"));
  seedItem(QStringLiteral("odd"), QStringLiteral("v"), 0, QStringLiteral("queued"), QStringLiteral("download_id"),
           database::sqlArgs(3));
  executionDone(awaitTask(repo().reconcileDownloadStates({{1, State::completed}, {2, State::completed}, {3, State::completed}})));
  // The item still follows its download; only the session's state is protected.
  EXPECT_EQ(itemText(QStringLiteral("cancelled"), QStringLiteral("v"), "state"), QStringLiteral("completed"));
  EXPECT_EQ(sessionText(QStringLiteral("cancelled"), "state"), QStringLiteral("cancelled"));
  EXPECT_EQ(sessionText(QStringLiteral("org"), "state"), QStringLiteral("needs_attention"));
  EXPECT_EQ(sessionText(QStringLiteral("org"), "terminal_at"), QStringLiteral("5"));
  EXPECT_EQ(sessionText(QStringLiteral("odd"), "state"), QStringLiteral("completed")) << "an unknown state is not cancelled";

  // An empty map writes nothing at all.
  const QString before = itemText(QStringLiteral("odd"), QStringLiteral("v"), "updated_at");
  // With the clock moved, an item written by the next call would carry a different updated_at.
  clock_ += 100;
  executionDone(awaitTask(repo().reconcileDownloadStates({})));
  EXPECT_EQ(itemText(QStringLiteral("odd"), QStringLiteral("v"), "updated_at"), before);
}

// Removal is told which downloads are gone and does not look for missing rows alone: the rows of 1
// and 3 stay in the table here, yet both count as deleted. An item stays when at least one of its
// downloads survives.
TEST_F(PlaylistExecutionReconcileTest, RemovalKeepsItemsWithSurvivingDownloads) {
  seedDownload(1, QStringLiteral("completed"));
  seedDownload(2, QStringLiteral("completed"));
  seedDownload(3, QStringLiteral("failed"));
  seedDownload(5, QStringLiteral("downloading"));
  // All the extra columns start with values, so that the resets checked further down can be seen.
  seedSession(QStringLiteral("e1"), QStringLiteral("completed_with_errors"), QStringLiteral("run"),
              QStringLiteral("error_summary, resolved_total, terminal_at, notification_state_json"),
              database::sqlArgs(QStringLiteral("some failed"), 5, 7, QStringLiteral("{}")));
  seedItem(QStringLiteral("e1"), QStringLiteral("kept"), 0, QStringLiteral("completed"), QStringLiteral("download_ids_json"),
           database::sqlArgs(QStringLiteral("[1, 2]")));
  seedItem(QStringLiteral("e1"), QStringLiteral("failed"), 1, QStringLiteral("failed"), QStringLiteral("download_id"),
           database::sqlArgs(3));
  // Points to download 44, which has no row and is not among the deleted ids either.
  seedItem(QStringLiteral("e1"), QStringLiteral("vanished"), 2, QStringLiteral("failed"), QStringLiteral("download_ids_json"),
           database::sqlArgs(QStringLiteral("[44]")));
  seedItem(QStringLiteral("e1"), QStringLiteral("none"), 3, QStringLiteral("cancelled"));
  seedItem(QStringLiteral("e1"), QStringLiteral("other"), 4, QStringLiteral("completed"), QStringLiteral("download_id"),
           database::sqlArgs(2));

  // A blank video id is trimmed to nothing, which leaves no item to remove, even though a deleted
  // download is given. The result is empty and not an error.
  EXPECT_EQ(executionValue(awaitTask(repo().removeItemsAfterDownloadDeletion(QStringLiteral("e1"), {QStringLiteral("  ")}, {1}))),
            PlaylistExecutionItemRemovalResult{});
  clock_ += 4;
  // Ids are trimmed and taken once, and an unknown one is ignored. "kept" has [1, 2] and loses 1,
  // so 2 survives. "failed" loses its only download, 3. "vanished" has only the missing 44, and
  // "none" had no download to begin with, so all three go.
  const PlaylistExecutionItemRemovalResult result = executionValue(awaitTask(repo().removeItemsAfterDownloadDeletion(
      QStringLiteral("e1"),
      {QStringLiteral("kept"), QStringLiteral(" failed "), QStringLiteral("vanished"), QStringLiteral("none"),
       QStringLiteral("kept"), QStringLiteral("unknown")},
      {1, 3, -2})));
  EXPECT_EQ(result.retainedVideoIds, QStringList{QStringLiteral("kept")});
  EXPECT_EQ(result.removedVideoIds,
            (QStringList{QStringLiteral("failed"), QStringLiteral("vanished"), QStringLiteral("none")}));
  // download_id was null when seeded. It is now set to the survivor, in step with the shortened
  // list.
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("kept"), "download_id"), QStringLiteral("2"));
  EXPECT_EQ(itemText(QStringLiteral("e1"), QStringLiteral("kept"), "download_ids_json"), QStringLiteral("[2]"));
  EXPECT_EQ(itemCount(QStringLiteral("e1")), 2);
  // "kept" and "other" are left, both completed, so the errors are gone from the outcome. The
  // summary and notification state are cleared, the total drops from 5 to 2, and the end time
  // moves from 7 to the clock.
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "state"), QStringLiteral("completed"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "error_summary"), QStringLiteral("(null)"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "resolved_total"), QStringLiteral("2"));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "terminal_at"), QString::number(clock_));
  EXPECT_EQ(sessionText(QStringLiteral("e1"), "notification_state_json"), QStringLiteral("(null)"));

  // A preparing execution with unfinished items left becomes active; the last items take it along.
  seedSession(QStringLiteral("e2"), QStringLiteral("preparing"));
  seedItem(QStringLiteral("e2"), QStringLiteral("a"), 0, QStringLiteral("failed"));
  seedItem(QStringLiteral("e2"), QStringLiteral("b"), 1, QStringLiteral("queued"), QStringLiteral("download_id"),
           database::sqlArgs(5));
  // The list of deleted downloads may be empty: "a" has none and is removed all the same. "b" was
  // stored as queued, but its download 5 is downloading, and its state is derived again in the
  // same call.
  executionValue(awaitTask(repo().removeItemsAfterDownloadDeletion(QStringLiteral("e2"), {QStringLiteral("a")}, {})));
  EXPECT_EQ(sessionText(QStringLiteral("e2"), "state"), QStringLiteral("active"));
  EXPECT_EQ(itemText(QStringLiteral("e2"), QStringLiteral("b"), "state"), QStringLiteral("downloading"))
      << "re-derived from its download";
  const PlaylistExecutionItemRemovalResult last = executionValue(
      awaitTask(repo().removeItemsAfterDownloadDeletion(QStringLiteral("e2"), {QStringLiteral("b")}, {5})));
  EXPECT_EQ(last.removedVideoIds, QStringList{QStringLiteral("b")});
  // Counted and not read with sessionText(), which gives "(null)" both for a missing row and for a
  // null column.
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions WHERE id = 'e2'")), 0);

  // An organisation problem keeps the execution in needs_attention.
  seedSession(QStringLiteral("e3"), QStringLiteral("active"), QStringLiteral("run"), QStringLiteral("organization_state"),
              database::sqlArgs(QStringLiteral("needs_attention")));
  seedItem(QStringLiteral("e3"), QStringLiteral("a"), 0, QStringLiteral("failed"));
  seedItem(QStringLiteral("e3"), QStringLiteral("b"), 1, QStringLiteral("completed"), QStringLiteral("download_id"),
           database::sqlArgs(1));
  // The remaining item is completed, which alone would let the execution end as completed. The
  // organisation state takes precedence.
  executionValue(awaitTask(repo().removeItemsAfterDownloadDeletion(QStringLiteral("e3"), {QStringLiteral("a")}, {})));
  EXPECT_EQ(sessionText(QStringLiteral("e3"), "state"), QStringLiteral("needs_attention"));
}

// A download is offered for deletion only if it belongs to a named item, is among the given ids,
// is not vaulted and is not busy.
TEST_F(PlaylistExecutionReconcileTest, DeletionCandidatesLeaveOutVaultedAndBusyDownloads) {
  seedDownload(1, QStringLiteral("completed"));
  seedDownload(2, QStringLiteral("completed"), true);
  seedDownload(3, QStringLiteral("downloading"));
  seedDownload(4, QStringLiteral("paused"));
  seedDownload(5, QStringLiteral("postProcessing"));
  seedDownload(6, QStringLiteral("failed"));
  seedDownload(7, QStringLiteral("completed"));
  seedSession(QStringLiteral("e1"), QStringLiteral("active"));
  // Download 1 is in both the column and the list, and must still come back once.
  seedItem(QStringLiteral("e1"), QStringLiteral("a"), 0, QStringLiteral("completed"), QStringLiteral("download_id, download_ids_json"),
           database::sqlArgs(1, QStringLiteral("[1, 2, 3, 4, 5, 6, 7]")));
  // An empty list of ids selects nothing; it does not mean "no restriction". The same holds for
  // the empty list of videos in the next check.
  EXPECT_TRUE(executionValue(awaitTask(repo().getItemDeletionDownloads(QStringLiteral("e1"), {QStringLiteral("a")}, {}))).isEmpty());
  EXPECT_TRUE(executionValue(awaitTask(repo().getItemDeletionDownloads(QStringLiteral("e1"), {}, {1}))).isEmpty());
  QList<qint64> ids;
  // Of the six ids asked for, 2 is vaulted, 3 is downloading, 4 is paused and 5 is
  // post-processing, which leaves 1 and 6. Download 7 could be deleted but was not asked for.
  // Naming the item twice adds nothing.
  for (const downloads::DownloadEntity& d : executionValue(awaitTask(
           repo().getItemDeletionDownloads(QStringLiteral("e1"), {QStringLiteral("a"), QStringLiteral("a")}, {1, 2, 3, 4, 5, 6})))) {
    ids.append(d.id);
  }
  // The test does not depend on the order in which the repository returns the downloads.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (QList<qint64>{1, 6}));
}

}  // namespace
}  // namespace app::executions
