// What the downloads list shows and in which order: staged deletions, executions and their search
// and order, the visible-download order, provisional entries, move permission and the view rules.

#include "features/download_views/list/downloads_list_composition.h"

#include "download_list_seed_fixture.h"
#include "features/downloads/public/analysis/extraction_notifier.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using executions::PlaylistExecutionHistorySummary;
using executions::PlaylistExecutionSession;
using executions::PlaylistExecutionState;
using testing::listTestRefs;
using testing::listTestIdentities;
using testing::listTestRow;

// Times count back from one fixed noon, so a larger minutesAgo means an older execution and the
// order never depends on the clock. The id also ends the source URL, which gives the search test a
// text to find there.
PlaylistExecutionSession composeExecution(const QString& id, PlaylistExecutionState state, int minutesAgo,
                                          const QString& title = QStringLiteral("Run")) {
  PlaylistExecutionSession s;
  s.id = id;
  s.title = title;
  s.sourceUrl = QStringLiteral("https://video.test/list/") + id;
  s.state = state;
  s.createdAt = QDateTime(QDate(2026, 6, 17), QTime(12, 0), Qt::UTC).addSecs(-60 * minutesAgo);
  return s;
}

// Makes the edit that puts a test row into a group. The id is captured by value because callers
// pass a temporary that is gone before the edit runs.
auto composeInGroup(const QString& groupId) {
  return [groupId](downloads::DownloadEntity& d) { d.playlistId = groupId; };
}

// Three plain downloads, two downloads of a running execution (one hidden by the host's filter),
// a running execution without downloads and a finished one without downloads.
class DownloadsListCompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executions come first: the rows below take their playlistId from
    // running_.downloadGroupId().
    running_ = composeExecution(QStringLiteral("run"), PlaylistExecutionState::active, 5, QStringLiteral("Running"));
    idle_ = composeExecution(QStringLiteral("idle"), PlaylistExecutionState::enumerating, 1, QStringLiteral("Waiting"));
    done_ = composeExecution(QStringLiteral("done"), PlaylistExecutionState::completed, 9, QStringLiteral("Done"));
    sessions_ = {running_, idle_, done_};
    all_ = {listTestRow(1, QStringLiteral("a.mp4")), listTestRow(2, QStringLiteral("b.mp4")),
            listTestRow(3, QStringLiteral("c.mp4"), composeInGroup(running_.downloadGroupId())),
            listTestRow(4, QStringLiteral("d.mp4"), composeInGroup(running_.downloadGroupId())),
            listTestRow(5, QStringLiteral("e.mp4"))};
    // The observed state holds addresses of the fixture's members, so a test that changes
    // summaries_ later is seen by the next compose() without setting anything again.
    observed_.executions = &sessions_;
    observed_.executionSummaries = &summaries_;
    observed_.allDownloads = &all_;
    options_.includePlaylistExecutions = true;
  }

  // The host shows 5, 3, 1, 2 (4 is filtered away).
  QList<DownloadRef> hostOrder() const { return {&all_[4], &all_[2], &all_[0], &all_[1]}; }

  // Composes anew from the current options and observed state on each call. The entries point at
  // rows inside all_, so all_ must not be changed while a result is in use.
  QList<DownloadListItem> compose() const { return composeDownloadsListEntries(hostOrder(), options_, observed_); }

  PlaylistExecutionSession running_, idle_, done_;
  QList<PlaylistExecutionSession> sessions_;
  QHash<QString, PlaylistExecutionHistorySummary> summaries_;
  QList<downloads::DownloadEntity> all_;
  DownloadsListObserved observed_;
  DownloadsListOptions options_;
};

// Download 3 belongs to "run", so the execution takes the place of 3 between 5 and 1. "idle" has
// no downloads but is still working and goes to the top; "done" is empty and finished and goes to
// the end.
TEST_F(DownloadsListCompositionTest, EntriesFollowTheFirstVisibleDownloadWithRunningWorkFirstAndEmptyEndsLast) {
  EXPECT_EQ(listTestIdentities(compose()), (QStringList{"execution_idle", "download_5", "execution_run", "download_1",
                                                "download_2", "execution_done"}));
  // The execution carries its download the host's filter hides.
  const auto entries = compose();
  // The reference reaches into the local entries list, which therefore has to be a named variable
  // that outlives it.
  const auto& run = std::get<PlaylistExecutionListItem>(entries[2]);
  ASSERT_EQ(run.downloads.size(), 2);
  EXPECT_EQ(run.downloads[1]->id, 4);
}

TEST_F(DownloadsListCompositionTest, AStagedDeletionLeavesSinglesGroupsAndExecutionsAtOnce) {
  // One staged id is a visible single (1), the other a row the host hides but the execution
  // carries (4). Both must go: "run" shrinks from two downloads to one.
  observed_.stagedDeletionIds = {1, 4};
  const auto entries = compose();
  EXPECT_EQ(listTestIdentities(entries),
            (QStringList{"execution_idle", "download_5", "execution_run", "download_2", "execution_done"}));
  EXPECT_EQ(std::get<PlaylistExecutionListItem>(entries[2]).downloads.size(), 1);

  // Ready-made entries: any entry holding a staged download goes; the rest keep the given order
  // and nothing is added.
  options_.items = QList<DownloadListItem>{SingleItem{&all_[1]}, GroupedItem{{&all_[2], &all_[3]}, {}, "g"},
                                           SingleItem{&all_[0]}, SingleItem{&all_[4]}};
  observed_.extraction = nullptr;
  // The group goes as a whole because 4 is staged, although 3 is not. 2 stays before 5 as given,
  // while the host's order has 5 first, and no execution joins although the option for them is on.
  EXPECT_EQ(listTestIdentities(compose()), (QStringList{"download_2", "download_5"}));
}

TEST_F(DownloadsListCompositionTest, ExecutionSearchMatchesTextsOrVisibleDownloads) {
  // A query of spaces counts as no search, so all six entries stay.
  options_.executionSearchQuery = QStringLiteral("  ");
  EXPECT_EQ(compose().size(), 6);
  // The query filters executions only: "idle" and "done" drop out, while the plain downloads stay
  // although none of them contains "zzz".
  options_.executionSearchQuery = QStringLiteral("zzz");
  // "run" has a visible download, so it matches any text.
  EXPECT_EQ(listTestIdentities(compose()), (QStringList{"download_5", "execution_run", "download_1", "download_2"}));
  // Summaries are found by the execution's id, and the author is matched without regard to case.
  summaries_.insert(QStringLiteral("done"), PlaylistExecutionHistorySummary{.firstAuthor = QStringLiteral("ZZZ Top")});
  EXPECT_TRUE(listTestIdentities(compose()).contains("execution_done"));

  const PlaylistExecutionSession& s = done_;
  // With a null summary only the session's own texts can match: "DONE" differs from the title in
  // case alone, and "list/done" is found only in the source URL.
  struct Case {
    QString query;
    bool matches;
  } cases[] = {{"", true}, {"DONE", true}, {"list/done", true}, {"other", false}};
  for (const Case& c : cases) EXPECT_EQ(matchesExecutionSearch(s, nullptr, false, c.query), c.matches) << c.query.toStdString();
}

TEST(DownloadsListExecutionOrderTest, SortsByTheChosenOption) {
  QList<PlaylistExecutionSession> sessions;
  const PlaylistExecutionState states[] = {
      PlaylistExecutionState::queueing, PlaylistExecutionState::needsAttention, PlaylistExecutionState::active,
      PlaylistExecutionState::completedWithErrors, PlaylistExecutionState::preparing, PlaylistExecutionState::failed,
      PlaylistExecutionState::awaitingChoice, PlaylistExecutionState::completed, PlaylistExecutionState::enumerating,
      PlaylistExecutionState::cancelled};
  const char* titles[] = {"b", "A", "c", "Z", "e", "d", "f", "g", "h", "i"};
  // Index i is at once the id and the age in minutes, so "0" is the newest execution and "9" the
  // oldest.
  for (int i = 0; i < 10; ++i) sessions.append(composeExecution(QString::number(i), states[i], i, titles[i]));
  // The pointers are taken only after the list is full, since an append may move its elements.
  QList<const PlaylistExecutionSession*> refs;
  for (const auto& s : sessions) refs.append(&s);
  // Sorts the same unsorted input for each option and turns the result into one text per
  // execution, so that a whole order can be compared at once.
  auto order = [&refs](SortOption option, auto key) {
    QStringList out;
    for (const auto* s : sortExecutions(refs, option)) out.append(key(*s));
    return out;
  };
  auto stateKey = [](const PlaylistExecutionSession& s) { return executionStateSortKey(s.state); };
  auto title = [](const PlaylistExecutionSession& s) { return s.title; };
  auto id = [](const PlaylistExecutionSession& s) { return s.id; };
  // The status order is the alphabetical order of the key texts, not one of urgency: "cancelled"
  // stands before "completed", and "failed" only after "enumerating".
  EXPECT_EQ(order(SortOption::status, stateKey),
            (QStringList{"active", "awaitingChoice", "cancelled", "completed", "completed_with_errors", "enumerating",
                         "failed", "needs_attention", "preparing", "queueing"}));
  // Names compare without regard to case. By character code "Z" would come straight after "A" and
  // before "b".
  EXPECT_EQ(order(SortOption::nameAZ, title), (QStringList{"A", "b", "c", "d", "e", "f", "g", "h", "i", "Z"}));
  EXPECT_EQ(order(SortOption::nameZA, title).front(), "Z");
  // These sessions set no size, yet the result still has a definite front: id 0, the newest and
  // the first of the input.
  EXPECT_EQ(order(SortOption::sizeLargest, id).front(), "0");
  EXPECT_EQ(order(SortOption::dateOldest, id).front(), "9");
}

TEST(DownloadsListVisibleOrderTest, EqualRanksKeepTheirPreviousOrder) {
  const QList<downloads::DownloadEntity> rows = {listTestRow(1, "a"), listTestRow(2, "b"), listTestRow(3, "c"),
                                      listTestRow(4, "d")};
  // 3 and 4 are not visible: their entries end the list in their previous order.
  const QList<DownloadListItem> entries = {SingleItem{&rows[3]}, SingleItem{&rows[1]}, SingleItem{&rows[2]},
                                           SingleItem{&rows[0]}};
  // 1 and 2 take ranks 0 and 1 from the visible list. 4 and 3 share the rank after them and keep
  // their order, which needs a stable sort.
  EXPECT_EQ(listTestIdentities(sortByVisibleDownloadOrder(entries, {&rows[0], &rows[1]})),
            (QStringList{"download_1", "download_2", "download_4", "download_3"}));
  // With nothing visible all entries rank equal, so the list comes back unchanged.
  EXPECT_EQ(listTestIdentities(sortByVisibleDownloadOrder(entries, {})), listTestIdentities(entries));
}

TEST(DownloadsListProvisionalTest, ExtractionFirstThenSessionUntilTheirDownloadsExist) {
  QList<downloads::DownloadEntity> rows = {listTestRow(1, "a")};
  // The session is shared with the observed state, so setting isActive through this pointer
  // further down also changes what the composition sees.
  auto session = std::make_shared<downloads::PlaylistSession>();
  session->groupId = QStringLiteral("batch_run");
  session->title = QStringLiteral("Starting");
  session->isActive = true;
  downloads::ExtractionState extraction;
  extraction.url = QStringLiteral("https://video.test/watch?v=1");
  extraction.isAwaitingHandoff = true;
  // Ties the extraction to the row that will replace it: its entry lasts until a download with id
  // 7 exists.
  extraction.expectedDownloadId = 7;

  DownloadsListOptions options;
  options.includeProvisionalWork = true;
  DownloadsListObserved observed;
  observed.activePlaylist = session;
  observed.extraction = &extraction;
  // The references to the rows are built again on each call, because the appends below may move
  // the rows in memory.
  auto ids = [&] { return listTestIdentities(composeDownloadsListEntries(listTestRefs(rows), options, observed)); };

  EXPECT_EQ(ids(), (QStringList{"extraction_https://video.test/watch?v=1", "group_batch_batch_run", "download_1"}));
  // Grouping by source playlist shows the session as its group; no provisional entry is added.
  options.groupSourcePlaylists = true;
  // With the extraction gone only the session could still add an entry, so the empty result shows
  // that grouping holds it back.
  observed.extraction = nullptr;
  EXPECT_TRUE(withProvisionalEntries({}, listTestRefs(rows), options, observed).isEmpty());
  observed.extraction = &extraction;
  options.groupSourcePlaylists = false;
  rows.append(listTestRow(2, "b", composeInGroup(QStringLiteral("batch_run"))));
  EXPECT_FALSE(ids().contains("group_batch_batch_run"));
  // This is the expected id 7, so the extraction's entry goes as well and the list starts with a
  // real row.
  rows.append(listTestRow(7, "c"));
  EXPECT_EQ(ids().front(), "download_1");
  // Both rows are removed again, so 7 is missing and the extraction returns. The session has no
  // download either, but an inactive one gets no entry.
  session->isActive = false;
  rows.removeLast();
  rows.removeLast();
  EXPECT_EQ(ids(), (QStringList{"extraction_https://video.test/watch?v=1", "download_1"}));
}

TEST(DownloadsListMoveTest, FirstMovesDownLastMovesUpAloneNeither) {
  const QList<downloads::DownloadEntity> rows = {listTestRow(1, "a"), listTestRow(2, "b"), listTestRow(3, "c")};
  const QList<DownloadRef> three = listTestRefs(rows);
  // The target index must stay inside the list: id 3 has index 2, so down would be 3, past the
  // end, and up is 1. A lone download has no neighbour either way, and the unknown id 9 cannot
  // move at all.
  struct Case {
    QList<DownloadRef> downloads;
    qint64 id;
    bool up, down;
  } cases[] = {{three, 1, false, true}, {three, 2, true, true}, {three, 3, true, false}, {{three[0]}, 1, false, false},
               {three, 9, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(canMovePlaylistItem(c.downloads, c.id, -1, true), c.up) << c.id;
    EXPECT_EQ(canMovePlaylistItem(c.downloads, c.id, +1, true), c.down) << c.id;
  }
  // The last argument can forbid moving altogether: 2 stands in the middle and could otherwise go
  // both ways.
  EXPECT_FALSE(canMovePlaylistItem(three, 2, -1, false));
}

TEST(DownloadsListViewRulesTest, GridColumnsAndCompactRows) {
  // The widths sit on both sides of each step. One column needs 216 and each further one 212 more:
  // 428, 640, and the sixth at 216 + 5 * 212 = 1276, so 1280 gives six. Below 216 there is still
  // one column, never zero.
  const std::pair<double, int> widths[] = {{100, 1}, {216, 1}, {427, 1}, {428, 2}, {639, 2}, {640, 3}, {1280, 6}};
  for (const auto& [width, columns] : widths) EXPECT_EQ(downloadsGridColumnCount(width), columns) << width;
  // Compact rows need both the pelmor brand and the "compact" view; either one alone gives normal
  // rows.
  EXPECT_TRUE(downloadsListUsesCompactRows(core::Brand::pelmor, QStringLiteral("compact")));
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::pelmor})
    EXPECT_FALSE(downloadsListUsesCompactRows(brand, QStringLiteral("list")));
  EXPECT_FALSE(downloadsListUsesCompactRows(core::Brand::tarnu, QStringLiteral("compact")));
  EXPECT_TRUE(downloadsListShowsGrid(QStringLiteral("grid")));
  // A view name other than "grid", such as this unknown one, falls back to the list.
  EXPECT_FALSE(downloadsListShowsGrid(QStringLiteral("tiles")));
}

}  // namespace
}  // namespace app::download_views
