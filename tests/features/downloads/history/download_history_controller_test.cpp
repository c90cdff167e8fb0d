/*
 * Runs the paged history controller against a real repository on a seeded database file. The
 * fixture gives the controller two coroutines, one loading pages and one patching shown rows. Both
 * forward to the repository and bump counters, which is how a test tells a reload from the top, a
 * next page and an in-place patch apart. Most controller tests start a query, change rows by SQL,
 * then hand over the new revision or ask for more rows, and wait for the state to settle. The last
 * two tests need no database: they check how queries compare and how filters become a query.
 */
#include "features/downloads/history/download_history_controller.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/downloads/history/download_history_list_model.h"
#include "features/downloads/history/download_history_repository.h"
#include "features/downloads/list/download_filter.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>

#include <algorithm>
#include <functional>

namespace app::downloads::history {
namespace {

using testing::awaitTask;

// Runs a nested event loop, since timers and queued continuations on this thread would stand still
// during a plain sleep.
void historyControllerPump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, [&loop] { loop.quit(); });
  loop.exec();
}

// Tests the condition before the first pump, so one that already holds returns without processing
// a single event. Callers therefore wait on something that is false until the work is done. Gives
// up after 15 seconds.
bool historyControllerPumpUntil(const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(15000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    historyControllerPump(5);
  }
  return true;
}

// A seeded file, the real repository, and a controller whose loads are counted on their way to it.
class DownloadHistoryControllerTest : public testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        tempDir().filePath(QStringLiteral("history.db")), database::holdWalIndexInProcess));
    testing::DownloadHistorySeedOptions options;
    options.downloads = 400;
    options.executions = 12;
    ASSERT_TRUE(awaitTask(testing::writeDownloadHistorySeed(*db_, testing::planDownloadHistorySeed(options))).isSuccess());
    repository_ = std::make_unique<DownloadHistoryRepository>(*db_);
    controller_ = std::make_unique<DownloadHistoryController>(
        [this](DownloadHistoryQuery query, bool count) -> QCoro::Task<core::Result<DownloadHistoryPage>> {
          (query.cursor ? nextLoads_ : firstLoads_)++;
          if (failNextPages_ && query.cursor) {
            co_return core::Result<DownloadHistoryPage>::failure(core::AppException::storage(QStringLiteral("disk")));
          }
          co_return co_await repository_->loadPage(std::move(query), count);
        },
        [this](QList<DownloadHistoryEntry> entries) -> QCoro::Task<core::Result<DownloadHistoryLifecyclePatch>> {
          ++patches_;
          co_return co_await repository_->refreshVisibleEntries(std::move(entries));
        });
  }

  void TearDown() override {
    // Loads still on their way finish against the repository before it goes.
    EXPECT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
    // Reverse order of construction: the controller's coroutines use the repository, which was
    // built on a reference to the database.
    controller_.reset();
    repository_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  const DownloadHistoryState& state() const { return controller_->state(); }
  // Looks at the two load flags alone, so tests that wait for a patch compare revisions instead.
  bool idle() const { return !state().isInitialLoading && !state().isLoadingMore; }

  // Waits for the counter as well as idle(), which could hold before the load has begun. The
  // counter check works only for the first load of a test; later loads need an exact count.
  void start(const DownloadHistoryQuery& query) {
    controller_->updateQuery(query, false);
    ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ > 0 && idle(); }));
  }

  // Nothing in the fixture tells the controller about the write. It learns of it when a test calls
  // handleRevision() or when loadMore() comes upon the changed data.
  void write(const QString& sql) {
    ASSERT_TRUE(awaitTask(db_->customStatement(
                              sql, {}, database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                    .isSuccess());
  }

  // Call it after the write whose revision is wanted; it reads the repository's value at that
  // moment.
  DownloadHistoryRevision currentRevision() { return awaitTask(repository_->readRevision()).dataOrThrow(); }

  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<DownloadHistoryRepository> repository_;
  std::unique_ptr<DownloadHistoryController> controller_;
  int firstLoads_ = 0;
  // Counts requests, not pages gained: stale and failed ones are included.
  int nextLoads_ = 0;
  int patches_ = 0;
  bool failNextPages_ = false;
};

TEST_F(DownloadHistoryControllerTest, SearchIsDebouncedAndAnUndoneEditLoadsNothing) {
  start(DownloadHistoryQuery());
  EXPECT_EQ(state().entries.size(), 60);
  EXPECT_GT(state().matchingCount, 60);

  DownloadHistoryQuery typed;
  typed.searchText = QStringLiteral("c");
  controller_->updateQuery(typed, true);
  controller_->updateQuery(DownloadHistoryQuery(), true);  // deleted again within the wait
  // Has to outlast the search wait, or the unchanged count would prove nothing.
  historyControllerPump(400);
  EXPECT_EQ(firstLoads_, 1);

  typed.searchText = QStringLiteral("clip_1");
  controller_->updateQuery(typed, true);
  historyControllerPump(100);
  EXPECT_EQ(firstLoads_, 1);  // still waiting
  ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ == 2 && idle(); }));
  EXPECT_EQ(state().query.searchText, QStringLiteral("clip_1"));
  // A missing matchedCount reads as 0 and fails too, so each shown entry must have at least one
  // match.
  for (const DownloadHistoryEntry& e : state().entries) EXPECT_TRUE(e.summary.matchedCount.value_or(0) > 0);

  // Another field while the search text stays: at once.
  DownloadHistoryQuery sorted = typed;
  sorted.sortOption = QStringLiteral("nameAZ");
  controller_->updateQuery(sorted, true);
  // There is no pump before this check, so updateQuery() itself must have called the loader, even
  // with the same flag that delays a search edit. TearDown waits for the load to finish.
  EXPECT_EQ(firstLoads_, 3);
}

TEST_F(DownloadHistoryControllerTest, StaleNextPageReloadsAtTheTopAndIsHeldWhenScrolledDown) {
  start(DownloadHistoryQuery());
  // Changes the data after the first page was read, so the next page no longer belongs to the same
  // revision.
  write(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = 1"));
  awaitTask(controller_->loadMore());
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
  EXPECT_EQ(firstLoads_, 2);  // reloaded from the top
  EXPECT_EQ(state().entries.size(), 60);
  EXPECT_FALSE(state().hasPendingResults);

  // The first argument says whether the list is at the top, the second whether there is a
  // selection; nullopt leaves that half as it was.
  controller_->setInteractionContext(false, std::nullopt);
  write(QStringLiteral("UPDATE downloads SET status = 'completed' WHERE id = 1"));
  const QList<DownloadHistoryEntry> shown = state().entries;
  awaitTask(controller_->loadMore());
  EXPECT_TRUE(state().hasPendingResults);
  EXPECT_FALSE(state().isLoadingMore);
  EXPECT_EQ(state().entries.size(), shown.size());
  awaitTask(controller_->loadMore());  // held: nothing grows
  // One request was stale at the top and one while scrolled down. The third loadMore() returned
  // without reaching the loader.
  EXPECT_EQ(nextLoads_, 2);

  // The selection is set before the return to the top, as otherwise nothing would hold the results
  // back and the reload would start at once.
  controller_->setInteractionContext(std::nullopt, true);
  controller_->setInteractionContext(true, std::nullopt);
  // Gives an unwanted reload time to show up in the counter.
  historyControllerPump(50);
  EXPECT_EQ(firstLoads_, 2);  // a selection keeps the results held
  controller_->setInteractionContext(std::nullopt, false);
  ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ == 3 && idle(); }));
  EXPECT_FALSE(state().hasPendingResults);
}

TEST_F(DownloadHistoryControllerTest, StatusChangesPatchRowsInPlaceAndCoalesceWithinASecond) {
  // Under name order a status change moves no row, so patching is enough; the default order
  // reloads for the same kind of write.
  DownloadHistoryQuery byName;
  byName.sortOption = QStringLiteral("nameAZ");
  start(byName);
  const DownloadHistoryEntry first = state().entries.front();
  ASSERT_TRUE(first.representative);
  write(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = %1").arg(first.representative->id));
  controller_->handleRevision(currentRevision());
  write(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = %1").arg(first.representative->id));
  const DownloadHistoryRevision second = currentRevision();
  controller_->handleRevision(second);
  // Waits for the second revision, since idle() does not cover patches.
  ASSERT_TRUE(historyControllerPumpUntil([&] { return state().revision == second; }));
  EXPECT_EQ(patches_, 1);
  EXPECT_EQ(firstLoads_, 1);
  EXPECT_EQ(state().entries.front().entryKey, first.entryKey);
  // The single patch reads the row after both writes and so finds it cancelled, never failed. The
  // +1 relies on the first row not being cancelled in the seed.
  EXPECT_EQ(state().entries.front().summary.cancelledCount, first.summary.cancelledCount + 1);
}

TEST_F(DownloadHistoryControllerTest, ManyLoadedRowsArePatchedInChunksInsteadOfReloading) {
  DownloadHistoryQuery byName;
  byName.sortOption = QStringLiteral("nameAZ");
  start(byName);
  // 60 rows from the first load plus three pages of 60 make 240.
  for (int i = 0; i < 3; ++i) awaitTask(controller_->loadMore());
  ASSERT_EQ(state().entries.size(), 240);
  write(QStringLiteral("UPDATE downloads SET status = 'paused' WHERE status = 'pending'"));
  const DownloadHistoryRevision revision = currentRevision();
  controller_->handleRevision(revision);
  ASSERT_TRUE(historyControllerPumpUntil([&] { return state().revision == revision; }));
  EXPECT_EQ(firstLoads_, 1);
  EXPECT_EQ(state().entries.size(), 240);
}

TEST_F(DownloadHistoryControllerTest, DefaultViewReloadsOnStatusChangeOrHoldsAndPatchesWhenScrolled) {
  start(DownloadHistoryQuery());
  write(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = 3"));
  controller_->handleRevision(currentRevision());
  ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ == 2 && idle(); }));

  controller_->setInteractionContext(false, std::nullopt);
  write(QStringLiteral("UPDATE downloads SET status = 'completed' WHERE id = 3"));
  controller_->handleRevision(currentRevision());
  ASSERT_TRUE(historyControllerPumpUntil([this] { return state().hasPendingResults; }));
  EXPECT_EQ(firstLoads_, 2);
  // The total is one, so the earlier change at the top went straight to a reload without a patch.
  EXPECT_EQ(patches_, 1);  // the rows were refreshed while the results wait
}

TEST_F(DownloadHistoryControllerTest, DeletionRefreshRestoresTheShownLength) {
  DownloadHistoryQuery oldest;
  oldest.sortOption = QStringLiteral("dateOldest");
  start(oldest);
  awaitTask(controller_->loadMore());
  awaitTask(controller_->loadMore());
  ASSERT_EQ(state().entries.size(), 180);
  const qint64 count = state().matchingCount;
  // Picks an entry that is a lone download, so deleting its row removes the whole entry and lowers
  // the matching count by exactly one.
  const auto single = std::find_if(state().entries.begin(), state().entries.end(), [](const DownloadHistoryEntry& e) {
    return e.kind == DownloadHistoryEntryKind::download;
  });
  ASSERT_NE(single, state().entries.end());
  write(QStringLiteral("DELETE FROM downloads WHERE id = %1").arg(single->representative->id));
  // Drops the loads made so far, leaving only those of the refresh to be counted.
  firstLoads_ = nextLoads_ = 0;
  ASSERT_TRUE(awaitTask(controller_->refreshAfterDeletion()).isSuccess());
  EXPECT_EQ(firstLoads_, 1);
  // 180 rows are three pages: one load from the top and two by cursor. Later rows move up to fill
  // the gap, so the length stays 180.
  EXPECT_EQ(nextLoads_, 2);
  EXPECT_EQ(state().entries.size(), 180);
  EXPECT_EQ(state().matchingCount, count - 1);
  EXPECT_TRUE(state().nextCursor);
}

TEST_F(DownloadHistoryControllerTest, FailedNextPageKeepsRowsAndCursorForARetry) {
  start(DownloadHistoryQuery());
  failNextPages_ = true;
  // The failure does not come out of the awaited call; it is left in loadMoreError, with the
  // cursor kept so that the retry goes on from row 60.
  awaitTask(controller_->loadMore());
  EXPECT_EQ(state().entries.size(), 60);
  EXPECT_TRUE(state().loadMoreError);
  EXPECT_TRUE(state().hasMore);
  EXPECT_TRUE(state().nextCursor);
  failNextPages_ = false;
  awaitTask(controller_->loadMore());
  EXPECT_EQ(state().entries.size(), 120);
  EXPECT_FALSE(state().loadMoreError);
}

TEST_F(DownloadHistoryControllerTest, ModelInsertsPagesRepaintsPatchesAndResetsOnReload) {
  DownloadHistoryQuery byName;
  byName.sortOption = QStringLiteral("nameAZ");
  // Created before the first load so that the model and the spies see it arrive.
  DownloadHistoryListModel model(controller_.get());
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changedRows(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  start(byName);
  // Taken as a baseline because the number of resets during the first load is not what is tested.
  const int resetsAfterFirst = static_cast<int>(reset.count());
  awaitTask(controller_->loadMore());
  EXPECT_EQ(model.rowCount(), 120);
  EXPECT_EQ(reset.count(), resetsAfterFirst);
  ASSERT_GE(inserted.count(), 1);
  // rowsInserted carries parent, first and last, so the second page must arrive as rows 60 to 119.
  EXPECT_EQ(inserted.back().at(1).toInt(), 60);
  EXPECT_EQ(inserted.back().at(2).toInt(), 119);

  const DownloadHistoryEntry* first = model.entryAt(0);
  // The CASE gives a different status whatever the seed holds: failed turns into cancelled,
  // anything else into failed.
  write(QStringLiteral("UPDATE downloads SET status = CASE status WHEN 'failed' THEN 'cancelled' ELSE 'failed' END "
                       "WHERE id = %1")
            .arg(first->representative->id));
  const DownloadHistoryRevision revision = currentRevision();
  // With an unchanged revision the wait below would succeed at once and test nothing.
  ASSERT_NE(revision, state().revision);
  changedRows.clear();
  controller_->handleRevision(revision);
  ASSERT_TRUE(historyControllerPumpUntil([&] { return state().revision == revision; }));
  // One signal, for row 0, though 120 rows are loaded: unchanged rows must not be repainted.
  ASSERT_EQ(changedRows.count(), 1);
  EXPECT_EQ(changedRows.front().at(0).toModelIndex().row(), 0);
  EXPECT_EQ(reset.count(), resetsAfterFirst);

  DownloadHistoryQuery other = byName;
  other.sortOption = QStringLiteral("nameZA");
  controller_->updateQuery(other, true);
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle() && state().query.sortOption == QLatin1String("nameZA"); }));
  EXPECT_GT(reset.count(), resetsAfterFirst);
  EXPECT_EQ(model.rowCount(), 60);
}

TEST(DownloadHistoryQueryComparisonTest, SetsCompareAsSetsAndCursorIsIgnored) {
  DownloadHistoryQuery a;
  a.statuses = {QStringLiteral("failed"), QStringLiteral("paused")};
  DownloadHistoryQuery b = a;
  b.statuses = {QStringLiteral("paused"), QStringLiteral("failed")};
  // Only b has a cursor, yet the two must still compare equal, as a cursor marks a position within
  // the same results.
  b.cursor = DownloadHistoryCursor{};
  EXPECT_TRUE(sameDownloadHistoryQuery(a, b));
  b.platform = QStringLiteral("youtube");
  EXPECT_FALSE(sameDownloadHistoryQuery(a, b));
}

TEST(DownloadHistoryQueryFromFiltersTest, FiltersBecomeQueryFieldsAndTagsAreIgnored) {
  FilterState filters;
  filters.selectedTab = FilterTab::playlist;
  filters.searchQuery = QStringLiteral(" Clip ");
  filters.statusFilters = DownloadStatusSet{DownloadStatus::failed, DownloadStatus::postProcessing};
  filters.selectedTags = {QStringLiteral("music")};
  filters.watchFilter = WatchFilter::watching;
  filters.sortOption = SortOption::nameAZ;
  filters.dateRange = DownloadDateRange::yesterday;
  // A fixed time in mid-afternoon shows that the ranges snap to midnight instead of counting back
  // from now.
  const QDateTime now(QDate(2026, 6, 17), QTime(15, 30), Qt::LocalTime);
  const DownloadHistoryQuery query = downloadHistoryQueryFromFilters(filters, {4, 9}, now);
  EXPECT_EQ(query.searchText, QStringLiteral(" Clip "));
  // The playlist tab does not narrow the media type, while the audio tab further down does.
  EXPECT_EQ(query.mediaType, QStringLiteral("all"));
  EXPECT_EQ(query.statuses, (QSet<QString>{QStringLiteral("failed"), QStringLiteral("postProcessing")}));
  EXPECT_TRUE(query.tags.isEmpty());
  EXPECT_EQ(query.watchFilter, QStringLiteral("watching"));
  EXPECT_EQ(query.progressDownloadIds, (QSet<qint64>{4, 9}));
  EXPECT_EQ(query.sortOption, QStringLiteral("nameAZ"));
  const QDateTime midnight(QDate(2026, 6, 17), QTime(0, 0), Qt::LocalTime);
  // Yesterday runs from midnight to midnight. Going back 86400 seconds lands on local midnight as
  // long as no clock change lies between.
  EXPECT_EQ(query.createdFrom, midnight.addSecs(-86400));
  EXPECT_EQ(query.createdBefore, midnight);

  filters.dateRange = DownloadDateRange::today;
  filters.selectedTab = FilterTab::audio;
  const DownloadHistoryQuery today = downloadHistoryQueryFromFilters(filters, {}, now);
  EXPECT_EQ(today.createdFrom, midnight);
  // Today has a start but no upper bound.
  EXPECT_FALSE(today.createdBefore);
  EXPECT_EQ(today.mediaType, QStringLiteral("audio"));
}

}  // namespace
}  // namespace app::downloads::history
