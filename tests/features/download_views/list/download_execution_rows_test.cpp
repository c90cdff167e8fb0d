// Executions in the downloads list: the status line of the group form, the media label, the
// thumbnail stack, the menus, the grid card's counts; which executions the list shows (item
// executions without a download get a row of their own); and, in one window the cases share,
// rows of both forms that update in place and open, retry, sign in and run their menus through
// the list's callbacks, the grid card's tap and menu, and screenshots light, dark and right to left.

#include "features/download_views/public/list/download_execution_rows.h"

#include "download_list_seed_fixture.h"
#include "features/download_views/item_view/download_login_retry.h"
#include "features/download_views/list/download_grid_cards.h"
#include "features/download_views/list/downloads_list.h"
#include "features/download_views/list/downloads_list_focus.h"
#include "features/download_views/list/downloads_list_row_actions.h"
#include "features/download_views/public/list/execution_projection.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/executions/public/domain/playlist_execution_rules.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "support/saved_looks.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include <chrono>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using executions::PlaylistExecutionAction;
using executions::PlaylistExecutionControlFailure;
using executions::PlaylistExecutionControlIntent;
using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;
using L = l10n::AppLocalizations;
using testing::listTestIdentities;
using testing::listTestRow;

// Separates the parts of a status line. The expected texts are compared whole, so both spaces on
// either side count.
const QString kRowsBullet = QStringLiteral("  \u2022  ");

// The item flag sets historyProjection, which decides between the two forms: one video with a row
// of its own, or a group that holds its downloads. The id goes into the link as well, so two
// executions never share one by accident. The creation time is fixed, which keeps age and order
// independent of the day the tests run.
PlaylistExecutionSession rowsExecution(const QString& id, bool item, PlaylistExecutionState state,
                                       const QString& title = QStringLiteral("Run")) {
  PlaylistExecutionSession s;
  s.id = id;
  s.title = title;
  s.sourceKind = QStringLiteral("source_batch");
  s.sourceUrl = QStringLiteral("https://video.test/list/") + id;
  s.sourcePlatform = QStringLiteral("youtube");
  s.state = state;
  s.historyProjection = item ? QStringLiteral("item") : QStringLiteral("group");
  s.createdAt = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC);
  return s;
}

// Counts not passed here, such as missed, recovering or transferring, keep their defaults; a case
// sets them afterwards. Assigning a fresh result over an old summary therefore also clears them.
PlaylistExecutionHistorySummary rowsCounts(qint64 items, qint64 completed, qint64 failed, qint64 cancelled) {
  PlaylistExecutionHistorySummary s;
  s.itemCount = items;
  s.completedCount = completed;
  s.failedCount = failed;
  s.cancelledCount = cancelled;
  return s;
}

// Returns an edit for listTestRow to apply. A download belongs to an execution through its
// playlistId, which must equal the execution's downloadGroupId(). Both values are copied into the
// closure because it is used after this call has returned.
auto rowsInGroup(const QString& groupId, downloads::DownloadStatus status = downloads::DownloadStatus::completed) {
  return [groupId, status](downloads::DownloadEntity& d) {
    d.playlistId = groupId;
    d.status = status;
  };
}

TEST(ExecutionRowRulesTest, TheGroupFormsStatusLineFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    PlaylistExecutionState state;
    std::optional<qint64> total;
    PlaylistExecutionControlIntent intent;
    std::optional<QString> errorSummary;
    std::optional<PlaylistExecutionHistorySummary> summary;
    qint64 cancelled, completed, failed;
    QString text;
  };
  // A control failure is kept in the session's errorSummary as text. Writing it with
  // toStoredSummary ties the case to the real stored form, which the status line has to read back
  // into 3 and 2.
  const QString partial = PlaylistExecutionControlFailure{3, 2, std::nullopt}.toStoredSummary();
  // Both live counts are set at once to show which one wins. The expected text counts the 2
  // recovering items out of the summary's 10, as the session itself gives no total.
  PlaylistExecutionHistorySummary recovering = rowsCounts(10, 0, 0, 0);
  recovering.recoveringCount = 2;
  recovering.checkingLiveCount = 1;
  // Three items wait for a live start, but one is active, so the waiting text must not take over
  // the line.
  PlaylistExecutionHistorySummary waitingButActive = rowsCounts(10, 0, 0, 0);
  waitingButActive.activeCount = 1;
  waitingButActive.waitingLiveCount = 3;
  // Here 1 completed, 1 failed and 2 missed make 4 of 4, so the run is settled and leads with what
  // was missed. In the next summary the same counts make 4 of 5: one item remains, and the line
  // stays with the active state.
  PlaylistExecutionHistorySummary missedAll = rowsCounts(4, 1, 1, 0);
  missedAll.missedCount = 2;
  PlaylistExecutionHistorySummary missedSome = rowsCounts(5, 1, 1, 0);
  missedSome.missedCount = 2;
  const auto run = PlaylistExecutionControlIntent::run;
  const auto pause = PlaylistExecutionControlIntent::pause;
  // A case names the inputs and the whole expected line. A stored control failure comes before the
  // pause, and the pause applies only to a run that has not finished. After that the leading word
  // decides which count follows it: the active line counts completed items, the cancelled line
  // cancelled ones, the failed line failed ones. The other counts trail behind bullets and are
  // left out at zero. With no total from session or summary, no "x of y" is written.
  const Case cases[] = {
      {"a control failure, also while paused", PlaylistExecutionState::active, 10, pause, partial, std::nullopt, 0, 0,
       0, L::batchOpsPartialFailure(3, 2)},
      {"paused while running", PlaylistExecutionState::active, 10, pause, std::nullopt, std::nullopt, 0, 1, 0,
       L::statusPaused()},
      {"a finished run is never paused", PlaylistExecutionState::completed, 2, pause, std::nullopt, std::nullopt, 0, 2,
       0, L::statusCompleted() + ' ' + L::homeMediaCountVideo(2)},
      {"recovering wins over checking live", PlaylistExecutionState::active, std::nullopt, run, std::nullopt,
       recovering, 0, 0, 0, L::sourceExecutionRecovering() + ' ' + L::homeMediaProgressVideo(2, 10)},
      {"waiting for live needs no active item", PlaylistExecutionState::active, std::nullopt, run, std::nullopt,
       waitingButActive, 0, 0, 0, L::statusActive()},
      {"missed once everything is settled", PlaylistExecutionState::completedWithErrors, 4, run, std::nullopt,
       missedAll, 0, 1, 1, L::sourceExecutionMissed() + ' ' + L::homeMediaProgressVideo(2, 4)},
      {"missed not while items remain", PlaylistExecutionState::active, 5, run, std::nullopt, missedSome, 0, 1, 1,
       L::statusActive() + ' ' + L::homeMediaProgressVideo(1, 5) + kRowsBullet + L::statusFailed() + " 1"},
      {"active with failures and cancellations", PlaylistExecutionState::active, 10, run, std::nullopt, std::nullopt, 2,
       4, 1,
       L::statusActive() + ' ' + L::homeMediaProgressVideo(4, 10) + kRowsBullet + L::statusFailed() + " 1" +
           kRowsBullet + L::statusCancelled() + " 2"},
      {"active without any total", PlaylistExecutionState::active, std::nullopt, run, std::nullopt, std::nullopt, 0, 0,
       0, L::statusActive()},
      {"completed with only failures", PlaylistExecutionState::completed, 3, run, std::nullopt, std::nullopt, 0, 0, 3,
       L::statusFailed() + ' ' + L::homeMediaProgressVideo(3, 3)},
      {"completed in full", PlaylistExecutionState::completed, 10, run, std::nullopt, std::nullopt, 0, 10, 0,
       L::statusCompleted() + ' ' + L::homeMediaCountVideo(10)},
      {"cancelled after some finished", PlaylistExecutionState::cancelled, 10, run, std::nullopt, std::nullopt, 5, 2, 0,
       L::statusCancelled() + ' ' + L::homeMediaProgressVideo(5, 10) + kRowsBullet + L::statusCompleted() + " 2"},
      {"awaiting a choice", PlaylistExecutionState::awaitingChoice, 1, run, std::nullopt, std::nullopt, 0, 0, 0,
       L::statusAwaitingChoice()},
      // An execution that ended with errors never leads with "completed" because items finished;
      // its count is of the finished ones ("Completed with errors 2 videos" read as two had errors).
      {"completed with errors", PlaylistExecutionState::completedWithErrors, 10, run, std::nullopt, std::nullopt, 0, 3,
       2,
       L::statusCompletedWithErrors() + kRowsBullet + L::statusCompleted() + ' ' + L::homeMediaProgressVideo(3, 10) +
           kRowsBullet + L::statusFailed() + " 2"},
      {"completed with errors, total unknown", PlaylistExecutionState::completedWithErrors, std::nullopt, run,
       std::nullopt, std::nullopt, 0, 2, 1,
       L::statusCompletedWithErrors() + kRowsBullet + L::statusCompleted() + ' ' + L::homeMediaCountVideo(2) +
           kRowsBullet + L::statusFailed() + " 1"},
      {"failed after some finished", PlaylistExecutionState::failed, 10, run, std::nullopt, std::nullopt, 0, 3, 2,
       L::statusFailed() + ' ' + L::homeMediaProgressVideo(2, 10) + kRowsBullet + L::statusCompleted() + " 3"},
      {"failed with nothing counted", PlaylistExecutionState::failed, std::nullopt, run, std::nullopt, std::nullopt, 0,
       0, 0, L::statusFailed()},
  };
  for (const Case& c : cases) {
    PlaylistExecutionSession s = rowsExecution(QStringLiteral("x"), false, c.state);
    s.resolvedTotal = c.total;
    s.controlIntent = c.intent;
    s.errorSummary = c.errorSummary;
    // A null pointer stands for no summary, and then the three counts passed alongside are what
    // the line is built from. The texts are converted so that a failing case prints them readably.
    EXPECT_EQ(
        executionStatusText(s, c.cancelled, c.completed, c.failed, c.summary ? &*c.summary : nullptr).toStdString(),
        c.text.toStdString())
        << c.name;
  }
}

TEST(ExecutionRowRulesTest, MediaLabelThumbnailStackAndOffers) {
  // The audio word needs all downloads to be audio; one video among them is enough for the video
  // word. With no downloads to judge by, the video word is used with the count that was passed in.
  const QList<downloads::DownloadEntity> audio = {listTestRow(1, "a.mp3"), listTestRow(2, "b.m4a")};
  const QList<downloads::DownloadEntity> mixed = {listTestRow(3, "a.mp3"), listTestRow(4, "b.mp4")};
  EXPECT_EQ(executionMediaLabel(testing::listTestRefs(audio), 2), L::homeMediaCountAudio(2));
  EXPECT_EQ(executionMediaLabel(testing::listTestRefs(mixed), 2), L::homeMediaCountVideo(2));
  EXPECT_EQ(executionMediaLabel({}, 7), L::homeMediaCountVideo(7));

  // At most three pictures, never one twice; a session of an unknown platform adds none of its own.
  PlaylistExecutionSession s = rowsExecution(QStringLiteral("t"), false, PlaylistExecutionState::active);
  // The spaces have to be trimmed before pictures are compared, or this one and the equal link of
  // the second member would both be shown.
  s.thumbnail = QStringLiteral(" https://img.test/session.jpg ");
  QList<downloads::DownloadEntity> members;
  // The session and five members name six pictures, of which five are distinct, so both the
  // removal of repeats and the limit of three are exercised. The playlist index runs against the
  // list order, from 5 down to 1.
  for (int i = 0; i < 5; ++i) {
    members.append(listTestRow(10 + i, QStringLiteral("m%1.mp4").arg(i), [i](downloads::DownloadEntity& d) {
      d.thumbnail =
          i == 1 ? QStringLiteral("https://img.test/session.jpg") : QStringLiteral("https://img.test/%1.jpg").arg(i);
      d.playlistIndex = 5 - i;
    }));
  }
  // The item refers to the session and does not copy it: the changes made to s further down show
  // through it. Both s and members must outlive the item.
  PlaylistExecutionListItem item{&s, testing::listTestRefs(members), nullptr};
  const QStringList stack = executionThumbnailSources(item);
  ASSERT_EQ(stack.size(), 3);
  EXPECT_EQ(QSet<QString>(stack.begin(), stack.end()).size(), 3);
  EXPECT_TRUE(stack.contains(QStringLiteral("https://img.test/session.jpg")));
  // The platform is compared trimmed and without regard to case. As the downloads are taken away
  // too, no picture is left to fall back on.
  s.sourcePlatform = QStringLiteral(" Unknown ");
  item.downloads = {};
  EXPECT_TRUE(executionThumbnailSources(item).isEmpty());

  // Retry, play and open folder as the row offers them.
  s.state = PlaylistExecutionState::completedWithErrors;
  // One finished and one failed download together bring out the offers: the failed one gives
  // retry, the finished one gives play and open folder, and both count as media.
  const QList<downloads::DownloadEntity> done = {
      listTestRow(20, "x.mp4"), listTestRow(21, "y.mp4", [](downloads::DownloadEntity& d) { d.status = downloads::DownloadStatus::failed; })};
  item.downloads = testing::listTestRefs(done);
  ExecutionRowFacts facts = executionRowFacts(item);
  EXPECT_EQ(facts.failed, 1);
  EXPECT_TRUE(facts.offerRetry);
  EXPECT_TRUE(facts.offerPlay);
  EXPECT_TRUE(facts.offerOpenFolder);
  EXPECT_EQ(facts.mediaCount, 2);
  item.downloads = {};
  // A path of spaces counts as no path. With the downloads gone as well there is nothing to play
  // and no folder to open.
  s.resolvedCollectionPath = QStringLiteral("  ");
  facts = executionRowFacts(item);
  EXPECT_FALSE(facts.offerPlay);
  EXPECT_FALSE(facts.offerOpenFolder);
}

// Keeps only what follows the last dot of an action's text form, so that a whole menu can be
// compared as a short list, order included.
QStringList rowsActionNames(const QList<ExecutionMenuEntry>& entries) {
  QStringList out;
  for (const ExecutionMenuEntry& e : entries) out.append(executions::toString(e.action).section('.', -1));
  return out;
}

TEST(ExecutionRowRulesTest, TheRowsSharedMenuAndTheGridsOwn) {
  PlaylistExecutionSession s = rowsExecution(QStringLiteral("m"), false, PlaylistExecutionState::active);
  // The intent to pause makes the menu offer resume where a running execution would have pause.
  s.controlIntent = PlaylistExecutionControlIntent::pause;
  // Of the two full lists from the shared menu in this test, both calls set the first flag and
  // list retryFailed, while only this one sets the last flag and lists openFolder. The expected
  // order is the order on screen, with the entries that remove something at the end.
  EXPECT_EQ(rowsActionNames(executionActionsMenuEntries(s, true, false, true)),
            (QStringList{"resume", "retryFailed", "openFolder", "copyUrl", "openInBrowser", "cancel", "removeRecord",
                         "deleteFilesAndRecord"}));
  // A stored control failure offers pause again in the shared menu; the grid offers it only while
  // not paused.
  s.errorSummary = PlaylistExecutionControlFailure{1, 1, std::nullopt}.toStoredSummary();
  EXPECT_TRUE(rowsActionNames(executionActionsMenuEntries(s, false, false, false)).contains("pause"));
  PlaylistExecutionListItem item{&s, {}, nullptr};
  // The session is still set to pause and now also holds a control failure. The same state
  // therefore has to give different answers in the two menus.
  EXPECT_FALSE(rowsActionNames(executionGridMenuEntries(item)).contains("pause"));

  // A finished single video: no pause, no cancel, no delete of files; cancel and delete read as
  // the context menu's words.
  PlaylistExecutionSession single = rowsExecution(QStringLiteral("v"), true, PlaylistExecutionState::failed);
  const QList<ExecutionMenuEntry> shared = executionActionsMenuEntries(single, true, false, false);
  EXPECT_EQ(rowsActionNames(shared), (QStringList{"retryFailed", "copyUrl", "openInBrowser", "removeRecord"}));
  // The last entry is removeRecord; for a single video it is labelled with the context menu's word
  // for delete, while its action stays the same.
  EXPECT_EQ(shared.back().label, L::contextMenuLabel(QStringLiteral("delete")));
  PlaylistExecutionListItem singleItem{&single, {}, nullptr};
  const QList<ExecutionMenuEntry> grid = executionGridMenuEntries(singleItem);
  EXPECT_EQ(rowsActionNames(grid), (QStringList{"retryFailed", "copyUrl", "openInBrowser", "removeRecord"}));
  // The grid names the action plainly retry, as a single video has no set of failed items to speak
  // of.
  EXPECT_EQ(grid.front().label, L::commonRetry());
}

TEST(ExecutionRowRulesTest, TheGridCardsCountsTitleAndMetadata) {
  // A title of spaces counts as none, which is what brings in the fallback title checked below.
  PlaylistExecutionSession s = rowsExecution(QStringLiteral("g"), false, PlaylistExecutionState::active, "  ");
  s.reportedTotal = 10;
  QList<downloads::DownloadEntity> members;
  // The index is padded to two digits, giving clip_00.mp4 to clip_11.mp4. These are 12 downloads
  // against a reported total of 10.
  for (int i = 0; i < 12; ++i)
    members.append(listTestRow(30 + i, QStringLiteral("clip_%1.mp4").arg(i, 2, 10, QChar('0'))));
  PlaylistExecutionListItem item{&s, testing::listTestRefs(members), nullptr};
  // The card shows the larger number, so a reported total that lags behind cannot give a count of
  // more items than the total.
  EXPECT_EQ(executionGridCounts(item).total, 12);
  s.reportedTotal = 0;
  EXPECT_EQ(executionGridCounts(item).total, 12);
  // The title falls back to the first download without its trailing index.
  EXPECT_EQ(executionGridTitle(item), QStringLiteral("clip"));

  // Progress counts what is settled, not just what succeeded: 3 completed, 1 failed, 1 cancelled
  // and 1 missed of 10 make 0.6.
  PlaylistExecutionHistorySummary summary = rowsCounts(10, 3, 1, 1);
  summary.missedCount = 1;
  // The item keeps the address of the summary, so later assignments to the variable change what
  // the item sees without setting it again.
  item.summary = &summary;
  GroupGridCounts c = executionGridCounts(item);
  EXPECT_DOUBLE_EQ(c.progress, 0.6);
  // The new value also drops the missed count set before, so 8 + 1 + 1 is exactly 10 and the card
  // is full.
  summary = rowsCounts(10, 8, 1, 1);
  EXPECT_DOUBLE_EQ(executionGridCounts(item).progress, 1.0);

  // Items waiting in the queue are not counted as downloading.
  summary = rowsCounts(40, 2, 0, 0);
  // 34 items are active but just 3 of them transfer; the card has to show the second number.
  summary.activeCount = 34;
  summary.transferringCount = 3;
  EXPECT_EQ(executionGridCounts(item).active, 3);
  EXPECT_TRUE(executionGridMetadataText(item).contains(L::statusActive() + " 3"));
  // Needed beside the check above it, because text ending in " 34" also contains " 3" and would
  // pass that one.
  EXPECT_FALSE(executionGridMetadataText(item).contains(L::statusActive() + " 34"));
  // Without a summary, the execution's downloads: the queued ones are not downloading either.
  {
    // All three belong to unfinished work, yet only the first is really downloading, so the count
    // must be 1.
    QList<downloads::DownloadEntity> live{listTestRow(60, QStringLiteral("a.mp4"), rowsInGroup(QStringLiteral("g"), downloads::DownloadStatus::downloading)),
                               listTestRow(61, QStringLiteral("b.mp4"), rowsInGroup(QStringLiteral("g"), downloads::DownloadStatus::queued)),
                               listTestRow(62, QStringLiteral("c.mp4"), rowsInGroup(QStringLiteral("g"), downloads::DownloadStatus::pending))};
    const PlaylistExecutionListItem bare{&s, testing::listTestRefs(live), nullptr};
    EXPECT_EQ(executionGridCounts(bare).active, 1);
  }

  // A stored control failure stands in place of the active count.
  summary = rowsCounts(10, 2, 0, 0);
  summary.activeCount = 3;
  summary.transferringCount = 3;
  // Shows that the count is there before the failure is stored; without this the later check for
  // its absence would prove nothing.
  EXPECT_TRUE(executionGridMetadataText(item).contains(L::statusActive() + " 3"));
  s.errorSummary = PlaylistExecutionControlFailure{2, 1, std::nullopt}.toStoredSummary();
  const QString meta = executionGridMetadataText(item);
  EXPECT_TRUE(meta.contains(L::batchOpsPartialFailure(2, 1)));
  EXPECT_FALSE(meta.contains(L::statusActive() + " 3"));

  // A single video reads as its platform and the video word.
  PlaylistExecutionSession single = rowsExecution(QStringLiteral("v"), true, PlaylistExecutionState::failed, "Solo");
  // No downloads and no summary: the card of a single video has to build its text from the session
  // alone.
  PlaylistExecutionListItem singleItem{&single, {}, nullptr};
  EXPECT_TRUE(executionGridMetadataText(singleItem).endsWith(L::navVideo()));
  EXPECT_EQ(executionGridTitle(singleItem), QStringLiteral("Solo"));
}

TEST(ExecutionRowRulesTest, TheItemFormsDetailColumnAndStatusIcon) {
  PlaylistExecutionSession s = rowsExecution(QStringLiteral("d"), true, PlaylistExecutionState::failed);
  // The part before the colon names an error code. The row shows that code's own title, with its
  // hint as the tooltip, and not the raw message behind the colon.
  s.errorSummary = QStringLiteral("loginRequired:Sign in to confirm your age");
  SourceExecutionDetail detail = sourceExecutionDetail(SourceExecutionItemView(s, std::nullopt));
  EXPECT_TRUE(detail.error);
  EXPECT_EQ(detail.text, downloads::DownloadErrorCodeX::title(downloads::DownloadErrorCode::loginRequired));
  EXPECT_EQ(detail.tooltip, downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::loginRequired));

  // An active state and a cleared error leave the live summary as the one source for the detail
  // text.
  s.state = PlaylistExecutionState::active;
  s.errorSummary.reset();
  PlaylistExecutionHistorySummary live = rowsCounts(1, 0, 0, 0);
  live.waitingLiveCount = 1;
  live.nextStartAt = QDateTime(QDate(2026, 7, 1), QTime(18, 0), Qt::UTC);
  detail = sourceExecutionDetail(SourceExecutionItemView(s, live));
  EXPECT_FALSE(detail.error);
  // The text is built from a start time, so the test asks only that it is not empty and that the
  // tooltip repeats it.
  EXPECT_FALSE(detail.text.isEmpty());
  EXPECT_EQ(detail.tooltip, detail.text);
  EXPECT_EQ(liveExecutionStatusIcon(&live), QStringLiteral("schedule_rounded"));
  // The waiting count is still 1, so this shows that recovering wins over waiting, in the text as
  // well as in the icon.
  live.recoveringCount = 1;
  EXPECT_EQ(sourceExecutionDetail(SourceExecutionItemView(s, live)).text, L::sourceExecutionBeginningMayBeIncomplete());
  EXPECT_EQ(liveExecutionStatusIcon(&live), QStringLiteral("refresh_rounded"));
  // Without a summary nothing is known about a live start, and the icon for an ordinary download
  // is used.
  EXPECT_EQ(liveExecutionStatusIcon(nullptr), QStringLiteral("downloading_rounded"));
  // No error and no summary leave nothing to tell, so the detail is empty; it does not repeat the
  // status.
  EXPECT_TRUE(sourceExecutionDetail(SourceExecutionItemView(s, std::nullopt)).text.isEmpty());
}

// ---- which executions the list shows ----

class ExecutionEntriesTest : public ::testing::Test {
 protected:
  // Sets up four executions that differ in what exists for them: a group with a download, an item
  // without one, an item whose download is running, and an item whose download the host does not
  // show. Downloads 2, 3 and 4 are tied to their executions by group id; download 1 belongs to
  // none.
  void SetUp() override {
    group_ = rowsExecution(QStringLiteral("group"), false, PlaylistExecutionState::active, "Group");
    waiting_ = rowsExecution(QStringLiteral("waiting"), true, PlaylistExecutionState::preparing, "Waiting");
    started_ = rowsExecution(QStringLiteral("started"), true, PlaylistExecutionState::active, "Started");
    hidden_ = rowsExecution(QStringLiteral("hidden"), true, PlaylistExecutionState::completed, "Hidden");
    // The list holds copies. A test that wants to change an execution has to change the list, not
    // the single member.
    sessions_ = {group_, waiting_, started_, hidden_};
    all_ = {listTestRow(1, "plain.mp4"), listTestRow(2, "g.mp4", rowsInGroup(group_.downloadGroupId())),
            listTestRow(3, "s.mp4", rowsInGroup(started_.downloadGroupId(), downloads::DownloadStatus::downloading)),
            listTestRow(4, "h.mp4", rowsInGroup(hidden_.downloadGroupId()))};
    // The observed data points at the fixture's own containers, so a test edits summaries_ or
    // sessions_ in place and the next compose() sees it.
    observed_.executions = &sessions_;
    observed_.executionSummaries = &summaries_;
    observed_.allDownloads = &all_;
    options_.includePlaylistExecutions = true;
  }

  // The host's filter hides download 4.
  QStringList compose() const {
    // The pointers lead into all_ and hold only until that list changes, so they are taken anew in
    // each call. Leaving out download 4 here while observed_ still knows it is what separates
    // "filtered away" from "does not exist".
    return listTestIdentities(composeDownloadsListEntries({&all_[0], &all_[1], &all_[2]}, options_, observed_));
  }

  PlaylistExecutionSession group_, waiting_, started_, hidden_;
  QList<PlaylistExecutionSession> sessions_;
  QHash<QString, PlaylistExecutionHistorySummary> summaries_;
  QList<downloads::DownloadEntity> all_;
  DownloadsListObserved observed_;
  DownloadsListOptions options_;
};

TEST_F(ExecutionEntriesTest, AnItemExecutionWithoutADownloadGetsItsOwnRowAndLeavesItOnceTheDownloadExists) {
  // The waiting item has no download: its own row, first as running work. The started item's
  // download is an ordinary row. The hidden item's download exists, filtered away by the host: no
  // row stands in for it.
  EXPECT_EQ(compose(), (QStringList{"execution_waiting", "download_1", "execution_group", "download_3"}));
  // Its download staged for deletion still counts: the item does not come back meanwhile.
  observed_.stagedDeletionIds = {3};
  // Download 3 loses its row because it is staged, but it is still among all downloads. If staged
  // downloads were treated as missing, execution_started would appear here for a moment and vanish
  // again.
  EXPECT_EQ(compose(), (QStringList{"execution_waiting", "download_1", "execution_group"}));
  observed_.stagedDeletionIds.clear();
  // While the summary says the item recovers, the execution owns its row and its download.
  summaries_.insert(started_.id, PlaylistExecutionHistorySummary{.itemCount = 1, .recoveringCount = 1});
  // download_3 is gone as a row because the execution now carries it; showing both would list the
  // same video twice.
  EXPECT_EQ(compose(), (QStringList{"execution_waiting", "download_1", "execution_group", "execution_started"}));
}

// Two executions can end up with the same group id. Their shared download must then appear under
// one of them, or it would be shown and counted twice.
TEST_F(ExecutionEntriesTest, OfTwoSessionsWithOneGroupIdTheLaterHoldsTheDownloads) {
  PlaylistExecutionSession earlier =
      rowsExecution(QStringLiteral("twin"), false, PlaylistExecutionState::completed, "Earlier");
  // One source playlist and ids whose first 16 hexadecimal digits agree: one group id.
  earlier.id = QStringLiteral("0123456789abcdef-1");
  earlier.sourcePlaylistId = QStringLiteral("PL1");
  PlaylistExecutionSession later = earlier;
  later.id = QStringLiteral("0123456789abcdef-2");
  later.title = QStringLiteral("Later");
  // Guards the setup: if the group id were built differently, the ids would no longer collide and
  // the rest would test nothing.
  ASSERT_EQ(earlier.downloadGroupId(), later.downloadGroupId());
  sessions_ = {earlier, later};
  // The record is appended before the pointers below are taken, since growing the list can move
  // its elements.
  all_.append(listTestRow(9, "twin.mp4", rowsInGroup(later.downloadGroupId())));
  const QList<DownloadListItem> entries = composeDownloadsListEntries({&all_[0], &all_.back()}, options_, observed_);
  for (const DownloadListItem& entry : entries) {
    // Entries can also be plain downloads, which get_if skips. The later session in the list
    // expects the one download, the earlier none.
    if (const auto* e = std::get_if<PlaylistExecutionListItem>(&entry))
      EXPECT_EQ(e->downloads.size(), e->session->id == later.id ? 1 : 0) << e->session->id.toStdString();
  }
}

TEST(ExecutionPendingItemsTest, PendingItemExecutionsAreTheProjectionsItemRows) {
  // The present moment is passed in as a fixed value, so the age limit can be tested to the
  // second.
  const QDateTime now = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC);
  PlaylistExecutionSession fresh = rowsExecution(QStringLiteral("fresh"), true, PlaylistExecutionState::active);
  // Exactly 600 seconds old still counts as pending, while the execution of 660 seconds below no
  // longer does.
  fresh.createdAt = now.addSecs(-600);
  PlaylistExecutionSession old = rowsExecution(QStringLiteral("old"), true, PlaylistExecutionState::active);
  old.createdAt = now.addSecs(-660);
  // This one is left out because a loaded download already carries its group id; the next two
  // because one is finished and the other is a group.
  PlaylistExecutionSession carried = rowsExecution(QStringLiteral("carried"), true, PlaylistExecutionState::queueing);
  PlaylistExecutionSession done = rowsExecution(QStringLiteral("done"), true, PlaylistExecutionState::completed);
  PlaylistExecutionSession group = rowsExecution(QStringLiteral("group"), false, PlaylistExecutionState::queueing);
  const QList<PlaylistExecutionSession> sessions = {fresh, old, carried, done, group};
  const QList<downloads::DownloadEntity> loaded = {listTestRow(1, "c.mp4", rowsInGroup(carried.downloadGroupId()))};
  EXPECT_EQ(listTestIdentities(buildPendingExecutionItems(sessions, testing::listTestRefs(loaded), now)),
            (QStringList{"execution_fresh"}));
}

// ---- the rows in a window ----

// One list window, its sign-in flow and the callbacks' record, shared by the window cases.
class ExecutionRowsWindowTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the list goes before the focus provider and the
  // sign-in coordinator it points to. Keep those two above it.
  struct Shared {
    LoginRetryCoordinator signIns;
    downloads::FocusedDownloadItemProvider focusedItem;
    std::unique_ptr<DownloadsList> list;
    int signInDialogs = 0;
    bool signInSucceeds = true;
    // The sign-in dialog stays open while this holds.
    bool holdSignIn = false;
    QStringList opened;
    QList<std::pair<QString, PlaylistExecutionAction>> actions;
    QStringList retried;
  };

  // The window is made once for all cases, which spares each of them the wait for a window to
  // appear. In return its state carries over from case to case, and SetUp has to put it back.
  static void SetUpTestSuite() {
    shared_ = new Shared;
    LoginRetryCoordinator::Hooks hooks;
    // Stands in for the sign-in dialog. The coroutine captures nothing and goes through shared_,
    // so no captured state can be gone when it resumes.
    hooks.signIn = [](QWidget*, core::VideoPlatform, QString) -> QCoro::Task<PlatformSignInOutcome> {
      ++shared_->signInDialogs;
      // The body runs at least once, so the dialog always suspends before it answers. A sign-in
      // that finished at once would hide mistakes in how a row behaves while one is open.
      do {
        co_await QCoro::sleepFor(20ms);
      } while (shared_->holdSignIn);
      // The outcome is read when the dialog closes, so a case may choose it at any time before it
      // lets go of holdSignIn.
      co_return shared_->signInSucceeds ? PlatformSignInOutcome::signedIn : PlatformSignInOutcome::notSignedIn;
    };
    shared_->signIns.setHooks(std::move(hooks));
    DownloadsList::Sources sources;
    sources.signIns = &shared_->signIns;
    sources.focusedItem = &shared_->focusedItem;
    shared_->list = std::make_unique<DownloadsList>(sources);
    DownloadsListCallbacks callbacks;
    callbacks.onOpenExecution = [](const PlaylistExecutionSession& s) { shared_->opened.append(s.id); };
    callbacks.onExecutionAction = [](const PlaylistExecutionSession& s, PlaylistExecutionAction a) {
      shared_->actions.append({s.id, a});
    };
    // Records the retry that follows a sign-in apart from the ordinary actions, so that a case can
    // tell the two ways of retrying from each other.
    callbacks.onRetryExecutionFailedItems = [](const PlaylistExecutionSession& s) -> QCoro::Task<void> {
      shared_->retried.append(s.id);
      co_return;
    };
    shared_->list->setCallbacks(std::move(callbacks));
    // A fixed size keeps the row layouts, and with them the places that are clicked and the
    // screenshots, the same from run to run.
    shared_->list->resize(1100, 520);
    shared_->list->show();
    // Clicks and keys need a window that is really on screen, so nothing goes on before it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shared_->list.get()));
  }

  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  // Clears the record and puts back look, direction and list mode, because the shared window may
  // have been left dark, mirrored or showing the grid by the case before.
  void SetUp() override {
    shared_->opened.clear();
    shared_->actions.clear();
    shared_->retried.clear();
    shared_->signInDialogs = 0;
    shared_->signInSucceeds = true;
    shared_->holdSignIn = false;
    list().setLook(DownloadListTheme{theme::Brightness::light});
    list().setLayoutDirection(Qt::LeftToRight);

    // A playlist run with downloads, a failed single video that wants a sign-in, one awaiting a
    // choice, and a plain download.
    playlist_ = rowsExecution(QStringLiteral("playlist"), false, PlaylistExecutionState::completedWithErrors,
                              QStringLiteral("Evening concert, every song"));
    // The total is 3 while two downloads exist, so one item of the run has no record yet.
    playlist_.resolvedTotal = 3;
    failed_ = rowsExecution(QStringLiteral("single"), true, PlaylistExecutionState::failed,
                            QStringLiteral("Members-only clip"));
    failed_.sourceUrl = QStringLiteral("https://www.youtube.com/watch?v=abc");
    failed_.errorSummary = QStringLiteral("loginRequired:Sign in to confirm your age");
    awaiting_ = rowsExecution(QStringLiteral("choose"), true, PlaylistExecutionState::awaitingChoice,
                              QStringLiteral("Pick a format"));
    // The order matters to the cases: one changes the playlist as sessions_[0], and another
    // removes the failed single video with removeAt(1).
    sessions_ = {playlist_, failed_, awaiting_};
    // The failed second song is what gives the playlist row its retry button. The third record
    // belongs to no execution and must stay a row of its own.
    records_ = {listTestRow(1, "song one.mp4", rowsInGroup(playlist_.downloadGroupId())),
                listTestRow(2, "song two.mp4", rowsInGroup(playlist_.downloadGroupId(), downloads::DownloadStatus::failed)),
                listTestRow(3, "unrelated.mp4")};
    apply();
  }

  // Hands over the present data as the host would, executions first and then downloads, and lets
  // pending events run so that the model and layouts are current. The case about updates in place
  // expects the two calls together to cause a single change signal.
  void apply(const QString& mode = QStringLiteral("list")) {
    options_.includePlaylistExecutions = true;
    options_.viewMode = mode;
    list().setExecutions(sessions_, summaries_);
    list().setDownloads(records_, options_);
    QApplication::processEvents();
  }

  static DownloadsList& list() { return *shared_->list; }
  // Gives -1 when the execution has no row. Look the row up again after each apply(), since rows
  // may have moved.
  int rowOf(const QString& id) const { return list().model().rowOfIdentity(QStringLiteral("execution_") + id); }
  QRect rectOf(const QString& id) const { return list().view().visualRect(list().model().index(rowOf(id))); }
  // The row must exist, because the result is dereferenced without a test; cases assert on rowOf
  // first where that is in doubt. The returned rectangles are in viewport coordinates and hold
  // until the next change of data.
  DownloadExecutionRowLayout layoutOf(const QString& id) const {
    return *list().delegate().rows().executionLayoutAt(rowOf(id), rectOf(id));
  }

  void click(QPointF at) {
    QTest::mouseClick(list().view().viewport(), Qt::LeftButton, {}, at.toPoint());
    QCoreApplication::processEvents();
    // Waits out the double-click interval, so that two clicks on the same place count as two
    // single clicks and not as one double click.
    QTest::qWait(QApplication::doubleClickInterval() + 20);
  }

  static QString shot(const QString& name) { return QDir(testing::screenshotDirectory()).filePath(name); }

  // A pointer and not a plain object, because a widget may be created only once the application
  // exists, which is so in SetUpTestSuite but not at static initialization.
  static inline Shared* shared_ = nullptr;
  // These belong to the fixture object, which is new for each case, so unlike the shared window
  // they start fresh.
  PlaylistExecutionSession playlist_, failed_, awaiting_;
  QList<PlaylistExecutionSession> sessions_;
  QHash<QString, PlaylistExecutionHistorySummary> summaries_;
  QList<downloads::DownloadEntity> records_;
  DownloadsListOptions options_;
};

TEST_F(ExecutionRowsWindowTest, RowsOfBothFormsAppearAndUpdateInPlace) {
  ASSERT_GE(rowOf(QStringLiteral("playlist")), 0);
  ASSERT_GE(rowOf(QStringLiteral("single")), 0);
  ASSERT_GE(rowOf(QStringLiteral("choose")), 0);
  EXPECT_GE(list().model().rowOfIdentity(QStringLiteral("download_3")), 0);
  // Both songs map to the row of their execution, so looking up a download that has no row of its
  // own still leads to something on screen.
  EXPECT_EQ(list().model().rowOfDownload(1), rowOf(QStringLiteral("playlist")))
      << "a playlist's download is in its execution row";
  EXPECT_FALSE(layoutOf(QStringLiteral("playlist")).itemForm);
  EXPECT_TRUE(layoutOf(QStringLiteral("playlist")).open.has_value());
  EXPECT_TRUE(layoutOf(QStringLiteral("playlist")).retry.has_value());
  const DownloadExecutionRowLayout single = layoutOf(QStringLiteral("single"));
  EXPECT_TRUE(single.itemForm);
  // The parts of a layout are optional, and a missing one means the row does not draw it and
  // cannot be clicked there. The failed video has a sign-in button in place of open.
  EXPECT_FALSE(single.open.has_value());
  EXPECT_TRUE(single.detail.has_value());
  EXPECT_TRUE(single.signIn.has_value());
  const DownloadExecutionRowLayout choose = layoutOf(QStringLiteral("choose"));
  // Waiting for a choice is not a failure, so this row gets the choose button and neither retry
  // nor an error detail.
  EXPECT_TRUE(choose.choose.has_value());
  EXPECT_FALSE(choose.retry.has_value());
  EXPECT_FALSE(choose.detail.has_value());
  EXPECT_TRUE(list()
                  .delegate()
                  .rows()
                  .entryAccessibleLabel(rowOf(QStringLiteral("single")))
                  .startsWith(QStringLiteral("Members-only clip, ")));

  // A new count of the playlist changes its row alone: no row comes or goes, nothing is reset.
  QSignalSpy changed(&list().model(), &QAbstractItemModel::dataChanged);
  // Together the spies cover the other ways a model can announce a change. A reset or a
  // reinsertion would look the same in the end but lose selection and scroll position.
  QSignalSpy inserted(&list().model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&list().model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&list().model(), &QAbstractItemModel::modelReset);
  QSignalSpy layout(&list().model(), &QAbstractItemModel::layoutChanged);
  const int rows = list().model().rowCount();
  // Only the state differs from what the list already has, so the update has a single row to find.
  sessions_[0].state = PlaylistExecutionState::active;
  apply();
  EXPECT_EQ(list().model().rowCount(), rows);
  EXPECT_EQ(inserted.count() + removed.count() + reset.count() + layout.count(), 0);
  // One signal, and below it both of its corners on the same row: a signal that spans the whole
  // list would repaint everything.
  ASSERT_EQ(changed.count(), 1);
  const int at = rowOf(QStringLiteral("playlist"));
  EXPECT_EQ(changed.front().at(0).toModelIndex().row(), at);
  EXPECT_EQ(changed.front().at(1).toModelIndex().row(), at);

  // Its single video's download arrives: the item row goes and the download takes its place.
  records_.append(listTestRow(4, "clip.mp4", rowsInGroup(failed_.downloadGroupId(), downloads::DownloadStatus::downloading)));
  // The new record carries the group id of the failed video, which is what makes the list drop the
  // execution's own row.
  apply();
  EXPECT_EQ(rowOf(QStringLiteral("single")), -1);
  EXPECT_GE(list().model().rowOfDownload(4), 0);
}

TEST_F(ExecutionRowsWindowTest, ClicksOpenRetryAndRunTheMenuThroughTheCallbacks) {
  // The title opens the execution just as the open button does. The layout is fetched for each
  // click, as a click may cause a change.
  click(layoutOf(QStringLiteral("playlist")).title.center());
  click(layoutOf(QStringLiteral("playlist")).open->center());
  click(layoutOf(QStringLiteral("choose")).choose->center());
  EXPECT_EQ(shared_->opened, (QStringList{"playlist", "playlist", "choose"}));

  // On a row that needs no sign-in, retry goes straight to the action callback.
  click(layoutOf(QStringLiteral("playlist")).retry->center());
  ASSERT_EQ(shared_->actions.size(), 1);
  EXPECT_EQ(shared_->actions.front(), std::pair(QStringLiteral("playlist"), PlaylistExecutionAction::retryFailed));

  // The menu of the playlist row: the shared entries, one chosen.
  click(layoutOf(QStringLiteral("playlist")).more->center());
  QMenu* menu = list().rowActions().openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), QStringLiteral("playlist-execution-actions-menu-playlist"));
  // Entries are found by object name and not by their text, so the test does not depend on the
  // language.
  QAction* copy = menu->findChild<QAction*>(QStringLiteral("playlist-execution-action-copyUrl"));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("playlist-execution-action-deleteFilesAndRecord")), nullptr);
  // Triggering the entry from code runs it but leaves the menu on screen, so it is closed by hand
  // before the next step.
  copy->trigger();
  menu->close();
  ASSERT_EQ(shared_->actions.size(), 2);
  EXPECT_EQ(shared_->actions.back().second, PlaylistExecutionAction::copyUrl);

  // By keyboard: Enter opens the focused execution, the menu key opens its menu.
  list().view().setFocus();
  // The key goes to the row that has the list's focus, so the focus is placed first; the view
  // itself already has keyboard focus from the line before.
  list().focus().focusListItem(rowOf(QStringLiteral("single")));
  QTest::keyClick(&list().view(), Qt::Key_Return);
  EXPECT_EQ(shared_->opened.back(), QStringLiteral("single"));
  list().focus().focusListItem(rowOf(QStringLiteral("playlist")));
  // A menu event from the keyboard carries no useful position. The row has to come from the focus,
  // and looking under the given point would find the wrong row or none.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QApplication::sendEvent(list().view().viewport(), &key);
  ASSERT_NE(list().rowActions().openMenu(), nullptr);
  EXPECT_TRUE(list().rowActions().openMenu()->isVisible());
  EXPECT_EQ(list().rowActions().openMenu()->objectName(), QStringLiteral("playlist-execution-actions-menu-playlist"));
  list().rowActions().openMenu()->close();
}

TEST_F(ExecutionRowsWindowTest, TheItemRowSignsInOnceAndThenRetries) {
  const DownloadExecutionRowLayout laid = layoutOf(QStringLiteral("single"));
  // Both buttons are needed below, and both lead into the same sign-in flow.
  ASSERT_TRUE(laid.signIn && laid.retry);
  shared_->holdSignIn = true;
  click(laid.signIn->center());
  // The coordinator tracks open sign-ins by key, here "execution:" followed by the id. While the
  // key is present, further requests for the same execution are ignored.
  ASSERT_TRUE(shared_->signIns.activeKeys().contains(QStringLiteral("execution:single")));
  // While the sign-in is open a second press on sign-in or retry does nothing.
  click(layoutOf(QStringLiteral("single")).signIn->center());
  click(layoutOf(QStringLiteral("single")).retry->center());
  shared_->holdSignIn = false;
  // The sign-in finishes on the event loop, so the test has to keep that running until the key is
  // released, for at most five seconds.
  ASSERT_TRUE(testing::runUntil([] { return shared_->signIns.activeKeys().isEmpty(); }, 5s));
  EXPECT_EQ(shared_->signInDialogs, 1);
  // Three presses led to one dialog and one retry.
  EXPECT_EQ(shared_->retried, QStringList{"single"});
  EXPECT_TRUE(shared_->actions.isEmpty()) << "the retry after a sign-in is not the plain retry action";

  // The retry button goes through the sign-in as well; a sign-in that fails retries nothing.
  shared_->signInSucceeds = false;
  click(layoutOf(QStringLiteral("single")).retry->center());
  // Waiting for the empty set alone could end too early, before the second dialog has opened, so
  // the number of dialogs is part of the condition.
  ASSERT_TRUE(
      testing::runUntil([] { return shared_->signInDialogs == 2 && shared_->signIns.activeKeys().isEmpty(); }, 5s));
  EXPECT_EQ(shared_->retried, QStringList{"single"});

  // A row gone while its dialog is open retries nothing.
  shared_->signInSucceeds = true;
  shared_->holdSignIn = true;
  click(layoutOf(QStringLiteral("single")).signIn->center());
  ASSERT_FALSE(shared_->signIns.activeKeys().isEmpty());
  // Removes the failed video while its dialog is still open. The sign-in succeeds afterwards, but
  // the execution it was meant for is gone from the list.
  sessions_.removeAt(1);
  apply();
  shared_->holdSignIn = false;
  ASSERT_TRUE(testing::runUntil([] { return shared_->signIns.activeKeys().isEmpty(); }, 5s));
  EXPECT_EQ(shared_->signInDialogs, 3);
  // Still the one entry from the first sign-in: neither the failed sign-in nor the removed row
  // added another.
  EXPECT_EQ(shared_->retried, QStringList{"single"});
}

TEST_F(ExecutionRowsWindowTest, TheGridCardOpensAndRunsItsOwnMenu) {
  apply(QStringLiteral("grid"));
  ASSERT_TRUE(list().gridMode());
  // Gives the grid time to lay out its cells before their rectangles are read.
  testing::runFor(50ms);
  const QRect cell = rectOf(QStringLiteral("playlist"));
  click(QPointF(cell.center().x(), cell.bottom() - 20));
  EXPECT_EQ(shared_->opened, QStringList{"playlist"});
  // Computes the card's layout as the delegate would, from the cell's corner and the delegate's
  // own card size. The flags must match what this card shows, or the menu button would be looked
  // for in the wrong place.
  const DownloadGridCardLayout laid = DownloadGroupGridCard::layout(
      {true, false, false, false}, QRectF(cell.topLeft(), list().delegate().inputs().gridCell));
  // Brings the pointer over the button before the press, as happens with a real mouse.
  QTest::mouseMove(list().view().viewport(), laid.more.center().toPoint());
  click(laid.more.center());
  QMenu* menu = list().rowActions().openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), QStringLiteral("download_execution_grid_menu_playlist"));
  QAction* retry = menu->findChild<QAction*>(QStringLiteral("download_execution_grid_action_retryFailed"));
  ASSERT_NE(retry, nullptr);
  // The grid uses its own menu with its own labels, so the same action as in the list is worded
  // differently here.
  EXPECT_EQ(retry->text(), L::commonRetry());
  retry->trigger();
  menu->close();
  ASSERT_EQ(shared_->actions.size(), 1);
  EXPECT_EQ(shared_->actions.front().second, PlaylistExecutionAction::retryFailed);
  // The list row and the grid card report through different callbacks when a sign-in is involved;
  // an entry here would mean the grid had taken the list's path.
  EXPECT_TRUE(shared_->retried.isEmpty()) << "the grid has no sign-in retry";
}

TEST_F(ExecutionRowsWindowTest, ScreenshotsLightDarkAndRightToLeft) {
  PlaylistExecutionHistorySummary live = rowsCounts(1, 0, 0, 0);
  live.waitingLiveCount = 1;
  live.nextStartAt = QDateTime(QDate(2026, 7, 1), QTime(18, 0), Qt::UTC);
  PlaylistExecutionSession premiere = rowsExecution(QStringLiteral("premiere"), true, PlaylistExecutionState::active,
                                                    QStringLiteral("Premiere tonight"));
  // Adds a video that waits for a live start to the pictures. Its summary is stored under its id,
  // and without that entry the row would look like an ordinary active one.
  sessions_.append(premiere);
  summaries_.insert(premiere.id, live);
  // A pointer left over the list by an earlier case could draw a row as hovered and change the
  // picture.
  testing::movePointerAway();
  for (const QString& mode : {QStringLiteral("list"), QStringLiteral("grid")}) {
    for (const auto& [brightness, direction, name] : {std::tuple{theme::Brightness::light, Qt::LeftToRight, "light"},
                                                      std::tuple{theme::Brightness::dark, Qt::LeftToRight, "dark"},
                                                      std::tuple{theme::Brightness::light, Qt::RightToLeft, "rtl"}}) {
      // Look and direction are set before the data is applied, so the layout made by apply()
      // already uses them.
      list().setLook(DownloadListTheme{brightness});
      list().setLayoutDirection(direction);
      apply(mode);
      testing::runFor(50ms);
      const QString file = shot(QStringLiteral("download_execution_rows_%1_%2.png").arg(mode, QLatin1String(name)));
      // The pictures are saved for people to look at and are not compared with stored ones; the
      // test fails only when a file cannot be written.
      ASSERT_TRUE(list().grab().save(file)) << file.toStdString();
    }
  }
  // Right to left the row mirrors: the thumbnail at the end, the open button at the start.
  apply();
  // The loop ended with the right-to-left setting and nothing has changed it since, so this layout
  // is the mirrored one, back in list mode.
  const DownloadExecutionRowLayout laid = layoutOf(QStringLiteral("playlist"));
  EXPECT_GT(laid.thumbnail.left(), laid.open->left());
}

}  // namespace
}  // namespace app::download_views
