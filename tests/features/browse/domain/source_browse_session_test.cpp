/*
 * Drives the session controller and the navigation stack over an in-memory source, passing through
 * the same adapter and coordinator factory types that serve real tools. A request runs from
 * session to coordinator to adapter to the lambda in the fixture, which answers from FakeSource
 * and counts the call. That counter is how the tests tell a page read from memory from one that
 * was fetched again. A session has to be opened before pages are loaded, and tasks are mostly
 * awaited to their end one at a time; the last test instead keeps two opens in flight together and
 * uses its own slow adapter.
 */
#include "features/browse/public/domain/source_browse_session.h"

#include "core/errors/result.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

namespace app::browse {
namespace {

using testing::awaitTask;

// A search of 45 results ("id1".."id45") plus two playlist rows that open as child sources; the
// child source "PLchild" lists 3 results of its own. Every tool call is counted.
struct FakeSource {
  // Goes up by one for each range request, however many results it returns, so an unchanged value
  // proves that a page came from memory.
  int calls = 0;
  // With pages of 20, 45 results give pages of 20, 20 and 5, which covers a short last page.
  int count = 45;

  // Positions start at 1 and both ends are included. A range past the end is cut short rather than
  // refused: 41 to 60 of 45 gives five results, and a start beyond the total gives an empty list.
  QList<YouTubeSearchResult> range(const QString& url, int start, int end) {
    ++calls;
    const bool child = url.contains(u"PLchild");
    const int total = child ? 3 : count;
    QList<YouTubeSearchResult> out;
    for (int position = start; position <= end && position <= total; ++position) {
      YouTubeSearchResult result;
      result.id = (child ? QStringLiteral("child") : QStringLiteral("id")) + QString::number(position);
      result.title = result.id;
      result.url = QStringLiteral("https://www.youtube.com/watch?v=") + result.id;
      result.durationSeconds = 30;
      // Position 2 of the parent listing becomes the playlist row. Its title stays "id2" because
      // it was set before the id is replaced, and it has no duration. The row keeps its place in
      // the page, so page 1 still has 20 entries but only 19 of them can be selected.
      if (!child && position == 2) {
        result.id = QStringLiteral("PLchild");
        result.url = QStringLiteral("https://www.youtube.com/playlist?list=PLchild");
        result.durationSeconds.reset();
      }
      out.append(result);
    }
    return out;
  }
};

// Calls every input a probeable YouTube search, so one adapter serves both the parent and the
// child. The input is passed on unchanged as the query, which is how "PLchild" reaches the check
// in FakeSource::range.
SourceInputHint sessionHint(const QString& input) {
  SourceInputHint hint;
  hint.input = input;
  hint.inputKind = SourceInputKind::search;
  hint.sourceKind = SourceKind::search;
  hint.platform = core::VideoPlatform::youtube;
  hint.isProbeable = true;
  // A child playlist link is listed by the same stand-in.
  hint.searchQuery = input;
  return hint;
}

// The source is held by shared pointer so that a test reads the counter, and changes the count, on
// the very object the adapter answers from.
struct SessionFixture {
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<SourceProbeCoordinatorFactory> factory;

  SessionFixture() {
    // The lambda takes a copy of the pointer instead of the fixture's address, so the source lives
    // as long as the adapter that calls it.
    std::shared_ptr<FakeSource> shared = source;
    auto adapter = std::make_shared<LegacyYouTubeSearchBrowseAdapter>(
        [shared](QString url, int start, int end,
                 std::optional<QString>) -> QCoro::Task<core::Result<QList<YouTubeSearchResult>>> {
          // Nothing is awaited before this, so the answer is ready as soon as it is asked for. The
          // test of an earlier open depends on that.
          co_return core::Result<QList<YouTubeSearchResult>>::success(shared->range(url, start, end));
        });
    factory = std::make_shared<SourceProbeCoordinatorFactory>(sessionHint, SourceBrowseAdapters{adapter});
  }
};

// Whether awaiting the task ends in an exception (a misuse the caller has to see).
template <typename T>
bool throwsWhenAwaited(QCoro::Task<T> task) {
  // The task comes in as a parameter, not a capture: parameters are moved into the coroutine's own
  // frame, while captures live in the lambda object and would be lost if that went first.
  auto runner = [](QCoro::Task<T> inner) -> QCoro::Task<bool> {
    try {
      co_await std::move(inner);
    } catch (...) {
      co_return true;
    }
    co_return false;
  };
  return awaitTask(runner(std::move(task)));
}

// Here i counts from 0 within the page, while an entry's index counts from 1 over the whole
// listing. The snapshot must hold a result, as this is not checked. The reference points into the
// snapshot, so copy the entry if the snapshot is going to be assigned again.
const SourceBrowseEntry& entryAt(const SourceBrowseSessionSnapshot& snapshot, qsizetype i) {
  return snapshot.result->page.entries.at(i);
}

TEST(SourceBrowseSessionTest, SelectionsSurvivePagesScopesClearAndUndo) {
  SessionFixture fixture;
  SourceBrowseSessionController session(fixture.factory->create());
  // Loading a page before any open is a misuse. It surfaces when the task is awaited, not as a
  // failed snapshot.
  EXPECT_TRUE(throwsWhenAwaited(session.loadPage(1)));

  SourceBrowseSessionSnapshot snap = awaitTask(session.open(QStringLiteral("cats")));
  ASSERT_EQ(snap.status, SourceBrowseSessionStatus::ready);
  EXPECT_FALSE(snap.isDirty);
  ASSERT_EQ(snap.result->page.entries.size(), 20);
  session.setSelected(entryAt(snap, 0), true);
  EXPECT_THROW(session.setSelected(entryAt(snap, 1), true), core::ThrownException);  // the playlist row
  EXPECT_EQ(session.currentPageSelectionState(), SourcePageSelectionState::partial);

  snap = awaitTask(session.loadPage(2));
  ASSERT_EQ(snap.status, SourceBrowseSessionStatus::ready);
  EXPECT_EQ(entryAt(snap, 0).index, 21);
  // Adds the 20 entries of page 2 to the one picked on page 1; the selection is not limited to the
  // page on show.
  session.setCurrentPageSelected(true);
  EXPECT_EQ(session.currentPageSelectionState(), SourcePageSelectionState::all);
  snap = awaitTask(session.loadPage(3));
  EXPECT_EQ(snap.result->page.entries.size(), 5);
  EXPECT_EQ(snap.result->page.hasMore, false);
  EXPECT_EQ(fixture.source->calls, 3);

  // Back to page 1 from memory: no tool call.
  snap = awaitTask(session.loadPage(1));
  EXPECT_EQ(fixture.source->calls, 3);
  // One pick from page 1 plus 20 from page 2.
  EXPECT_EQ(session.selection().entries().size(), 21);
  EXPECT_TRUE(snap.isDirty);

  // The same item picked again in another scope counts there.
  snap = awaitTask(session.switchScope(SourceInputScope::shorts));
  ASSERT_EQ(snap.status, SourceBrowseSessionStatus::ready);
  session.setSelected(entryAt(snap, 0), true);
  EXPECT_EQ(session.selectedCountForScope(SourceInputScope::shorts), 1);
  // The pick moved instead of being doubled: the default scope falls from 21 to 20, shorts has 1,
  // and the total stays 21.
  EXPECT_EQ(session.selectedCountForScope(SourceInputScope::defaultScope), 20);

  session.clearSelection();
  EXPECT_TRUE(session.selection().isEmpty());
  EXPECT_TRUE(session.undoClearSelection());
  // An undo is spent once used, so the second call finds nothing to restore.
  EXPECT_FALSE(session.undoClearSelection());
  EXPECT_EQ(session.selection().entries().size(), 21);
  session.clearSelection();
  // Picking something after a clear gives up the undo; otherwise restoring the 21 old entries
  // would clash with the new choice.
  session.setSelected(entryAt(snap, 0), true);
  EXPECT_FALSE(session.undoClearSelection());
  session.removeSelected(SourceSelectionKey::of(entryAt(snap, 0)));
  // The removed entry was the only one left, so an empty selection makes the session count as
  // unchanged again.
  EXPECT_FALSE(session.snapshot().isDirty);

  // This one throws from the call itself, since it is not a task; the bad page number below throws
  // only when awaited.
  EXPECT_THROW(session.updateViewport(-1.0), core::ThrownException);
  EXPECT_TRUE(throwsWhenAwaited(session.loadPage(0)));
}

TEST(SourceBrowseSessionTest, FivePagesPerScopeAndCursorsOfEvictedPages) {
  SessionFixture fixture;
  // Long enough that page 100, which ends at position 2000, is still a full page.
  fixture.source->count = 10000;
  SourceBrowseSessionController session(fixture.factory->create());
  awaitTask(session.open(QStringLiteral("many")));
  for (int page = 2; page <= 100; ++page) {
    const SourceBrowseSessionSnapshot snap = awaitTask(session.loadPage(page));
    ASSERT_EQ(snap.status, SourceBrowseSessionStatus::ready) << page;
    // The first index of a page is page * 20 - 19, so page 2 starts at 21 and page 100 at 1981.
    // Stopping at the first mismatch keeps one broken cursor from failing every later page too.
    ASSERT_EQ(snap.result->page.entries.first().index, page * 20 - 19) << page;
  }
  EXPECT_EQ(fixture.source->calls, 100);
  EXPECT_EQ(session.memory().pageCount(SourceInputScope::defaultScope), SourceBrowseMemory::kMaxPagesPerScope);
  // Evicted pages still count as loaded: 100 pages of 20 make 2000, although memory holds far
  // fewer pages.
  EXPECT_EQ(session.loadedEntryCountForScope(SourceInputScope::defaultScope), 2000);
  // Page 50 was evicted: it is asked for again with the cursor it was first loaded with.
  const SourceBrowseSessionSnapshot again = awaitTask(session.loadPage(50));
  EXPECT_EQ(fixture.source->calls, 101);
  // 50 * 20 - 19 = 981, so the refetched page starts exactly where it did the first time.
  EXPECT_EQ(again.result->page.entries.first().index, 981);
}

TEST(SourceBrowseSessionTest, ChildSourcesKeepTheirOwnSelection) {
  SessionFixture fixture;
  SourceBrowseNavigationStack stack(fixture.factory);
  // There is no session to hand out until something has been opened.
  EXPECT_THROW(stack.current(), core::ThrownException);
  SourceBrowseNavigationSnapshot nav = awaitTask(stack.open(QStringLiteral("cats")));
  ASSERT_EQ(nav.depth, 1);
  // Both rows are copied because nav is assigned again by the push, which would leave references
  // into the old snapshot dangling.
  const SourceBrowseEntry picked = entryAt(nav.current, 0);
  stack.current().setSelected(picked, true);
  const SourceBrowseEntry playlistRow = entryAt(nav.current, 1);
  ASSERT_EQ(playlistRow.kind, SourceEntryKind::collection);

  // A plain video cannot be opened as a child source.
  EXPECT_TRUE(throwsWhenAwaited(stack.pushChild(picked)));
  SourceBrowseEntry elsewhere = playlistRow;
  // Still a collection row, but its id is not in the current listing, and that alone gets it
  // refused.
  elsewhere.id = QStringLiteral("PLother");
  EXPECT_TRUE(throwsWhenAwaited(stack.pushChild(elsewhere)));

  nav = awaitTask(stack.pushChild(playlistRow));
  ASSERT_EQ(nav.depth, 2);
  ASSERT_EQ(nav.current.status, SourceBrowseSessionStatus::ready);
  ASSERT_EQ(nav.current.result->page.entries.size(), 3);
  stack.current().setSelected(entryAt(nav.current, 2), true);
  // Only the child's own pick is counted; the parent's "id1" stays with the parent session.
  EXPECT_EQ(stack.current().selection().entries().size(), 1);
  EXPECT_EQ(stack.current().selection().entries().first().key.id, QStringLiteral("child3"));

  EXPECT_TRUE(stack.pop());
  // The root session cannot be popped, so the depth stays at 1 and its selection is still there
  // below.
  EXPECT_FALSE(stack.pop());
  EXPECT_EQ(stack.snapshot().depth, 1);
  ASSERT_EQ(stack.current().selection().entries().size(), 1);
  EXPECT_EQ(stack.current().selection().entries().first().key.id, picked.id);
}

TEST(SourceBrowseSessionTest, AProbeOfAnEarlierOpenLeavesTheNewSessionAlone) {
  SessionFixture fixture;
  SourceBrowseSessionController session(fixture.factory->create());
  std::optional<SourceBrowseSessionSnapshot> first;
  // Writes the snapshot through a reference, so the optional passed in has to outlive the task.
  auto run = [](QCoro::Task<SourceBrowseSessionSnapshot> task,
                std::optional<SourceBrowseSessionSnapshot>& out) -> QCoro::Task<> { out = co_await std::move(task); };
  // The stand-in answers at once, so an earlier open is made stale by invalidating it.
  QCoro::Task<> pending = run(session.open(QStringLiteral("first")), first);
  // Already set without an event loop having run: a QCoro task starts when it is called, and this
  // source never suspends.
  ASSERT_TRUE(first);
  const SourceBrowseSessionSnapshot second = awaitTask(session.open(QStringLiteral("second")));
  EXPECT_EQ(second.input, QStringLiteral("second"));
  EXPECT_EQ(second.result->title, QStringLiteral("second"));
}

// Two opens truly in flight at once, with an invalidation between them: whichever finishes first,
// the session only ever shows the newer one.
TEST(SourceBrowseSessionTest, OverlappingOpensApplyOnlyTheNewestWhicheverFinishesFirst) {
  // Both finishing orders are run, since a guard that merely keeps the last arrival would pass one
  // of them.
  for (const bool olderFinishesLast : {true, false}) {
    SCOPED_TRACE(olderFinishesLast ? "older finishes last" : "older finishes first");
    auto adapter = std::make_shared<LegacyYouTubeSearchBrowseAdapter>(
        [olderFinishesLast](QString url, int start, int end,
                            std::optional<QString>) -> QCoro::Task<core::Result<QList<YouTubeSearchResult>>> {
          const bool older = url.contains(u"older");
          // When the older one is to finish last, it waits 400 ms and the newer 40 ms. In the
          // other round the comparison flips, so the older waits 40 ms and the newer 400 ms.
          co_await QCoro::sleepFor(std::chrono::milliseconds(older == olderFinishesLast ? 400 : 40));
          QList<YouTubeSearchResult> out;
          for (int position = start; position <= end && position <= 5; ++position) {
            YouTubeSearchResult result;
            result.id = (older ? QStringLiteral("old") : QStringLiteral("new")) + QString::number(position);
            result.title = result.id;
            result.url = QStringLiteral("https://www.youtube.com/watch?v=") + result.id;
            result.durationSeconds = 30;
            out.append(result);
          }
          co_return core::Result<QList<YouTubeSearchResult>>::success(out);
        });
    auto factory = std::make_shared<SourceProbeCoordinatorFactory>(sessionHint, SourceBrowseAdapters{adapter});
    SourceBrowseSessionController session(factory->create());
    auto run = [](QCoro::Task<SourceBrowseSessionSnapshot> task,
                  std::optional<SourceBrowseSessionSnapshot>& out) -> QCoro::Task<> { out = co_await std::move(task); };
    std::optional<SourceBrowseSessionSnapshot> older;
    std::optional<SourceBrowseSessionSnapshot> newer;
    QCoro::Task<> first = run(session.open(QStringLiteral("older")), older);
    session.invalidatePendingRequests();
    QCoro::Task<> second = run(session.open(QStringLiteral("newer")), newer);
    // Both coroutines have run up to their timers and neither has answered, which proves that the
    // two opens really overlap.
    ASSERT_FALSE(older || newer);
    ASSERT_TRUE(testing::runUntil([&] { return older || newer; }, std::chrono::seconds(10)));
    // Whatever came back first, the older answer never shows.
    const SourceBrowseSessionSnapshot midway = session.snapshot();
    EXPECT_EQ(midway.input, QStringLiteral("newer"));
    // If the older one came back first, the newer is still loading and there may be no result yet,
    // hence the condition.
    if (midway.result) EXPECT_EQ(midway.result->page.entries.first().id, QStringLiteral("new1"));
    // Waiting for both gives a late older answer its chance to overwrite the session before the
    // final checks.
    ASSERT_TRUE(testing::runUntil([&] { return older && newer; }, std::chrono::seconds(10)));
    const SourceBrowseSessionSnapshot settled = session.snapshot();
    EXPECT_EQ(settled.status, SourceBrowseSessionStatus::ready);
    EXPECT_EQ(settled.input, QStringLiteral("newer"));
    ASSERT_TRUE(settled.result);
    EXPECT_EQ(settled.result->page.entries.first().id, QStringLiteral("new1"));
    EXPECT_EQ(newer->result->page.entries.first().id, QStringLiteral("new1"));
  }
}

}  // namespace
}  // namespace app::browse
