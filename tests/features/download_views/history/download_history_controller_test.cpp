/*
 * Checks the history controller against a seeded database: how it loads pages, counts matches,
 * patches rows and holds back new results. The controller tests send its three callbacks through
 * counting lambdas to the real repository, so a test can tell a reload from a patch, hold counts
 * or fail next pages. They change rows with SQL, hand over the new revision themselves where one
 * is needed, and pump the event loop until the state settles. The container tests use the app's
 * own wiring, where filters, the revision stream and the batch selection reach the controller. Two
 * plain tests cover comparing queries and building one from filters.
 */
#include "features/download_views/history/download_history_controller.h"

#include "app/di/app_container.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/migrations/schema_indexes.h"
#include "core/database/query_executor.h"
#include "features/download_views/history/download_history_list_model.h"
#include "features/download_views/history/download_history_repository.h"
#include "features/download_views/history/download_history_sql.h"
#include "features/download_views/list/download_filter.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/download_history_seed.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>

#include <algorithm>
#include <functional>

namespace app::download_views::history {
namespace {

using testing::awaitTask;

void historyControllerPump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, [&loop] { loop.quit(); });
  loop.exec();
}

// Tests the condition before pumping, so one that already holds returns at once without running
// events. Between tries it pumps 5 ms, and after 15 seconds it gives up and returns false, which
// callers turn into a test failure.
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
    // Pages hold 60 entries, and one test loads four of them and expects 240, so the seed must not
    // be made much smaller.
    options.downloads = 400;
    options.executions = 12;
    ASSERT_TRUE(awaitTask(testing::writeDownloadHistorySeed(*db_, testing::planDownloadHistorySeed(options))).isSuccess());
    repository_ = std::make_unique<DownloadHistoryRepository>(*db_);
    // The three callbacks load a page, refresh the shown rows and count the matches. They capture
    // this and use repository_, so none may still be running when the fixture goes; TearDown waits
    // for that.
    controller_ = std::make_unique<DownloadHistoryController>(
        [this](DownloadHistoryQuery query, bool count) -> QCoro::Task<core::Result<DownloadHistoryPage>> {
          (query.cursor ? nextLoads_ : firstLoads_)++;
          // A failing next page has already been counted, but it does not reach the repository.
          // First pages, which have no cursor, are not affected.
          if (failNextPages_ && query.cursor) {
            co_return core::Result<DownloadHistoryPage>::failure(core::AppException::storage(QStringLiteral("disk")));
          }
          co_return co_await repository_->loadPage(std::move(query), count);
        },
        [this](QList<DownloadHistoryEntry> entries) -> QCoro::Task<core::Result<DownloadHistoryLifecyclePatch>> {
          ++patches_;
          co_return co_await repository_->refreshVisibleEntries(std::move(entries));
        },
        [this](DownloadHistoryQuery query) -> QCoro::Task<core::Result<qint64>> {
          // countsRunning_ goes up before the hold, so a test can wait until a held count has
          // started.
          ++countLoads_;
          ++countsRunning_;
          // Held counts arrive only once released, well after their page.
          while (holdCounts_) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
          auto counted = co_await repository_->countMatching(std::move(query));
          // The controller gets the result only after this, so idle() also waits for
          // isCountingMatches to drop.
          --countsRunning_;
          co_return counted;
        });
  }

  void TearDown() override {
    // Held counts have to be let go first; otherwise idle() would stay false and the wait below
    // would run its full 15 seconds.
    holdCounts_ = false;
    // Loads still on their way finish against the repository before it goes.
    EXPECT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
    // Taken down in the reverse order of building: the controller calls the repository, and the
    // repository works on the database.
    controller_.reset();
    repository_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  const DownloadHistoryState& state() const { return controller_->state(); }
  bool pageIdle() const { return !state().isInitialLoading && !state().isLoadingMore; }
  bool idle() const { return pageIdle() && countsRunning_ == 0 && !state().isCountingMatches; }

  // For the first query of a test: firstLoads_ > 0 keeps the wait from ending before the load has
  // begun, but it stays true for later queries. The false means no debounce.
  void start(const DownloadHistoryQuery& query) {
    controller_->updateQuery(query, false);
    ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ > 0 && idle(); }));
  }

  // The statement names downloads as an updated table, but no revision stream is joined to this
  // controller, so it learns of the change only when a test calls handleRevision or a load finds
  // it.
  void write(const QString& sql) {
    ASSERT_TRUE(awaitTask(db_->customStatement(
                              sql, {}, database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                    .isSuccess());
  }

  DownloadHistoryRevision currentRevision() { return awaitTask(repository_->readRevision()).dataOrThrow(); }

  std::unique_ptr<database::AppDatabase> db_;
  std::unique_ptr<DownloadHistoryRepository> repository_;
  std::unique_ptr<DownloadHistoryController> controller_;
  // Loads without a cursor count as first pages, those with one as next pages. A patch raises
  // neither, which is how the tests tell it from a reload.
  int firstLoads_ = 0;
  int nextLoads_ = 0;
  int patches_ = 0;
  int countLoads_ = 0;
  int countsRunning_ = 0;
  bool holdCounts_ = false;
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
  historyControllerPump(400);
  // Still the one load from start: after the wait the query equals the one already shown.
  EXPECT_EQ(firstLoads_, 1);

  typed.searchText = QStringLiteral("clip_1");
  controller_->updateQuery(typed, true);
  historyControllerPump(100);
  EXPECT_EQ(firstLoads_, 1);  // still waiting
  ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ == 2 && idle(); }));
  EXPECT_EQ(state().query.searchText, QStringLiteral("clip_1"));
  for (const DownloadHistoryEntry& e : state().entries) EXPECT_TRUE(e.summary.matchedCount.value_or(0) > 0);

  // Another field while the search text stays: at once.
  DownloadHistoryQuery sorted = typed;
  sorted.sortOption = QStringLiteral("nameAZ");
  controller_->updateQuery(sorted, true);
  // Checked without pumping, so the load has to start inside updateQuery. Passing true delays only
  // a change of the search text.
  EXPECT_EQ(firstLoads_, 3);
}

// `needle` written into the titles of the first `rows` ordinary visible downloads.
TEST_F(DownloadHistoryControllerTest, FirstPageShowsBeforeItsCountWhichFollowsIt) {
  struct Case {
    const char* name;
    int rows;
    const char* sort;
    bool countsAfterPage;  // else the page alone gives the exact count
  };
  // The sizes sit around the page of 60. With 60 matches the page is full but nothing follows, so
  // its own length is the count; with 61 there is more, and the date sort then needs a separate
  // count.
  const Case cases[] = {
      {"no match", 0, "dateNewest", false},
      {"fewer than a page", 25, "dateNewest", false},
      {"a page exactly", 60, "dateNewest", false},
      {"one more than a page", 61, "dateNewest", true},
      {"more than a page, in a sort whose page reads its count", 61, "nameAZ", false},
  };
  // Picks visible downloads that are not part of a group, so each changed title gives one entry
  // and the count equals rows. Ordering by id makes the choice repeatable.
  const QString ordinary = QStringLiteral("SELECT id FROM downloads WHERE ") + historyVisibleSql({}) + QStringLiteral(" AND ") +
                           database::downloadHistoryGroupedSql() + QStringLiteral(" = 0 ORDER BY id LIMIT %1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows and sort are both in the needle, so the two cases with 61 rows search for different
    // texts, zq61dateNewestq and zq61nameAZq, and titles left by an earlier case do not match.
    const QString needle = QStringLiteral("zq%1%2q").arg(c.rows).arg(QString::fromLatin1(c.sort));
    write(QStringLiteral("UPDATE downloads SET title = '%1 ' || id WHERE id IN (%2)").arg(needle, ordinary.arg(c.rows)));
    DownloadHistoryQuery query;
    query.searchText = needle;
    query.sortOption = QString::fromLatin1(c.sort);
    const int countsBefore = countLoads_;
    // Set before the query, so the state between the page and its count lasts long enough to be
    // checked.
    holdCounts_ = true;
    controller_->updateQuery(query, false);
    ASSERT_TRUE(historyControllerPumpUntil([this, &needle] { return state().query.searchText == needle && pageIdle(); }));
    EXPECT_EQ(state().entries.size(), std::min(c.rows, 60));
    EXPECT_EQ(state().hasMore, c.rows > 60);
    EXPECT_EQ(state().isCountingMatches, c.countsAfterPage);
    // While the count is on its way the shown entries stand for it, so "matches any" holds.
    EXPECT_EQ(state().matchingCount, c.countsAfterPage ? 60 : c.rows);
    holdCounts_ = false;
    ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
    EXPECT_EQ(countLoads_ - countsBefore, c.countsAfterPage ? 1 : 0);
    EXPECT_EQ(state().matchingCount, c.rows);
    EXPECT_EQ(awaitTask(DownloadHistoryRepository(*db_).countMatching(query)).dataOrNull(), c.rows);
  }
}

TEST_F(DownloadHistoryControllerTest, ANewerQueryDropsTheCountOfAnOlderOne) {
  DownloadHistoryQuery broad;
  broad.searchText = QStringLiteral("c");
  const qint64 broadCount = *awaitTask(DownloadHistoryRepository(*db_).countMatching(broad)).dataOrNull();
  DownloadHistoryQuery narrow;
  narrow.searchText = QStringLiteral("media");
  const qint64 narrowCount = *awaitTask(DownloadHistoryRepository(*db_).countMatching(narrow)).dataOrNull();
  // The narrow search must run past one page or it would need no separate count, and the two
  // counts must differ or the checks below could not tell whose arrived.
  ASSERT_GT(narrowCount, 60);
  ASSERT_NE(broadCount, narrowCount);

  holdCounts_ = true;
  controller_->updateQuery(broad, false);
  ASSERT_TRUE(historyControllerPumpUntil([this] { return pageIdle() && countsRunning_ == 1; }));
  controller_->updateQuery(narrow, false);
  // Two counts running shows that the older one was not stopped; it still finishes, so its result
  // has to be thrown away on arrival.
  ASSERT_TRUE(historyControllerPumpUntil(
      [this] { return state().query.searchText == QStringLiteral("media") && pageIdle() && countsRunning_ == 2; }));
  QList<qint64> shown;
  // Notes the count at each change signal once it is no longer pending, so a broad count shown for
  // a moment would be caught too.
  QObject::connect(controller_.get(), &DownloadHistoryController::changed, [this, &shown] {
    if (!state().isCountingMatches) shown << state().matchingCount;
  });
  holdCounts_ = false;
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
  EXPECT_EQ(shown, QList<qint64>{narrowCount});
  EXPECT_EQ(state().query.searchText, QStringLiteral("media"));
  EXPECT_EQ(state().matchingCount, narrowCount);

  // Loading more while the count is on its way keeps it on its way.
  DownloadHistoryQuery oldest;
  oldest.sortOption = QStringLiteral("dateOldest");
  oldest.searchText = QStringLiteral("c");
  holdCounts_ = true;
  controller_->updateQuery(oldest, false);
  ASSERT_TRUE(historyControllerPumpUntil([this] { return pageIdle() && countsRunning_ == 1; }));
  awaitTask(controller_->loadMore());
  EXPECT_GT(state().entries.size(), 60);
  EXPECT_TRUE(state().isCountingMatches);
  holdCounts_ = false;
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
  EXPECT_EQ(state().matchingCount, broadCount);
}

TEST_F(DownloadHistoryControllerTest, AReloadThatKeepsTheCountStillCountsWhenTheCountWasOnItsWay) {
  DownloadHistoryQuery oldest;
  oldest.sortOption = QStringLiteral("dateOldest");
  const qint64 exact = *awaitTask(DownloadHistoryRepository(*db_).countMatching(oldest)).dataOrNull();
  ASSERT_GT(exact, 60);
  holdCounts_ = true;
  controller_->updateQuery(oldest, false);
  ASSERT_TRUE(historyControllerPumpUntil([this] { return pageIdle() && countsRunning_ == 1; }));
  // A new title reloads the page but leaves the count of this query alone.
  write(QStringLiteral("UPDATE downloads SET title = 'renamed' WHERE id = 5"));
  const int firstLoads = firstLoads_;
  controller_->handleRevision(currentRevision());
  ASSERT_TRUE(historyControllerPumpUntil([&] { return firstLoads_ > firstLoads && pageIdle(); }));
  // A reload that keeps the count must keep the pending one as well; if it dropped it,
  // matchingCount would stay at the 60 that stand in for it.
  EXPECT_TRUE(state().isCountingMatches);
  holdCounts_ = false;
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
  EXPECT_EQ(state().matchingCount, exact);
}

TEST_F(DownloadHistoryControllerTest, StaleNextPageReloadsAtTheTopAndIsHeldWhenScrolledDown) {
  start(DownloadHistoryQuery());
  // The controller is not told of this change. Its next page is asked for with a cursor from the
  // older revision, and that is how it finds out.
  write(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = 1"));
  awaitTask(controller_->loadMore());
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
  EXPECT_EQ(firstLoads_, 2);  // reloaded from the top
  EXPECT_EQ(state().entries.size(), 60);
  EXPECT_FALSE(state().hasPendingResults);

  // The first argument says whether the list is at the top, the second whether downloads are
  // selected; nullopt leaves that part as it was.
  controller_->setInteractionContext(false, std::nullopt);
  write(QStringLiteral("UPDATE downloads SET status = 'completed' WHERE id = 1"));
  const QList<DownloadHistoryEntry> shown = state().entries;
  awaitTask(controller_->loadMore());
  EXPECT_TRUE(state().hasPendingResults);
  EXPECT_FALSE(state().isLoadingMore);
  EXPECT_EQ(state().entries.size(), shown.size());
  awaitTask(controller_->loadMore());  // held: nothing grows
  // The two stale tries, one at the top and one scrolled down. The third loadMore does not ask for
  // a page while results are held.
  EXPECT_EQ(nextLoads_, 2);

  controller_->setInteractionContext(std::nullopt, true);
  controller_->setInteractionContext(true, std::nullopt);
  historyControllerPump(50);
  EXPECT_EQ(firstLoads_, 2);  // a selection keeps the results held
  controller_->setInteractionContext(std::nullopt, false);
  // Dropping the selection is enough now that the list is at the top; the held results load
  // without another call.
  ASSERT_TRUE(historyControllerPumpUntil([this] { return firstLoads_ == 3 && idle(); }));
  EXPECT_FALSE(state().hasPendingResults);
}

TEST_F(DownloadHistoryControllerTest, StatusChangesPatchRowsInPlaceAndCoalesceWithinASecond) {
  DownloadHistoryQuery byName;
  // Sorted by name, a status change moves no row, so the rows can be patched where they stand. The
  // default query reloads for the same kind of change, as a later test shows.
  byName.sortOption = QStringLiteral("nameAZ");
  start(byName);
  const DownloadHistoryEntry first = state().entries.front();
  ASSERT_TRUE(first.representative);
  write(QStringLiteral("UPDATE downloads SET status = 'failed' WHERE id = %1").arg(first.representative->id));
  controller_->handleRevision(currentRevision());
  // The second change comes before the first patch has run, so a single patch to the newest
  // revision covers both.
  write(QStringLiteral("UPDATE downloads SET status = 'cancelled' WHERE id = %1").arg(first.representative->id));
  const DownloadHistoryRevision second = currentRevision();
  controller_->handleRevision(second);
  ASSERT_TRUE(historyControllerPumpUntil([&] { return state().revision == second; }));
  EXPECT_EQ(patches_, 1);
  EXPECT_EQ(firstLoads_, 1);
  EXPECT_EQ(state().entries.front().entryKey, first.entryKey);
  // The status passes through failed, yet the one patch sees just the end result: one more
  // cancelled. This needs a first download that was not cancelled in the seed.
  EXPECT_EQ(state().entries.front().summary.cancelledCount, first.summary.cancelledCount + 1);
}

TEST_F(DownloadHistoryControllerTest, ManyLoadedRowsArePatchedInChunksInsteadOfReloading) {
  DownloadHistoryQuery byName;
  byName.sortOption = QStringLiteral("nameAZ");
  start(byName);
  for (int i = 0; i < 3; ++i) awaitTask(controller_->loadMore());
  ASSERT_EQ(state().entries.size(), 240);
  write(QStringLiteral("UPDATE downloads SET status = 'paused' WHERE status = 'pending'"));
  const DownloadHistoryRevision revision = currentRevision();
  controller_->handleRevision(revision);
  ASSERT_TRUE(historyControllerPumpUntil([&] { return state().revision == revision; }));
  // Still the load from start: so many rows are patched, not fetched anew from the top.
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
  // A single download, not a group, so that deleting one row removes exactly one entry and the
  // count falls by one.
  const auto single = std::find_if(state().entries.begin(), state().entries.end(), [](const DownloadHistoryEntry& e) {
    return e.kind == DownloadHistoryEntryKind::download;
  });
  ASSERT_NE(single, state().entries.end());
  // single points into the live entries, so it has to be used before the refresh replaces them.
  write(QStringLiteral("DELETE FROM downloads WHERE id = %1").arg(single->representative->id));
  firstLoads_ = nextLoads_ = 0;
  ASSERT_TRUE(awaitTask(controller_->refreshAfterDeletion()).isSuccess());
  // 180 entries take one first page and two next pages of 60.
  EXPECT_EQ(firstLoads_, 1);
  EXPECT_EQ(nextLoads_, 2);
  EXPECT_EQ(state().entries.size(), 180);
  ASSERT_TRUE(historyControllerPumpUntil([this] { return idle(); }));
  EXPECT_EQ(state().matchingCount, count - 1);
  EXPECT_TRUE(state().nextCursor);
}

TEST_F(DownloadHistoryControllerTest, FailedNextPageKeepsRowsAndCursorForARetry) {
  start(DownloadHistoryQuery());
  failNextPages_ = true;
  awaitTask(controller_->loadMore());
  EXPECT_EQ(state().entries.size(), 60);
  EXPECT_TRUE(state().loadMoreError);
  EXPECT_TRUE(state().hasMore);
  // The kept cursor lets the retry below ask for the same page again, which brings the list from
  // 60 to 120.
  EXPECT_TRUE(state().nextCursor);
  failNextPages_ = false;
  awaitTask(controller_->loadMore());
  EXPECT_EQ(state().entries.size(), 120);
  EXPECT_FALSE(state().loadMoreError);
}

// A first page that fails part way (here the revision row is gone, so the page's transaction
// fails after its candidates were read) keeps the rows shown and says why; a refresh that
// succeeds clears the failure.
TEST_F(DownloadHistoryControllerTest, FailedFirstPageKeepsTheShownRowsUntilARefreshSucceeds) {
  start(DownloadHistoryQuery());
  const QList<DownloadHistoryEntry> shown = state().entries;
  ASSERT_EQ(shown.size(), 60);
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("DELETE FROM download_history_revisions"))).isSuccess());
  awaitTask(controller_->refresh());
  EXPECT_TRUE(state().error);
  EXPECT_FALSE(state().isInitialLoading);
  // Unlike after a failed next page, hasMore is false here; it comes back with the next good first
  // page.
  EXPECT_FALSE(state().hasMore);
  ASSERT_EQ(state().entries.size(), shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) EXPECT_EQ(state().entries[i].entryKey, shown[i].entryKey);

  // The revision row is put back by hand with its counters at zero, which is enough for a page to
  // load.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral(
                            "INSERT INTO download_history_revisions (id, membership, lifecycle, metadata, updated_at) "
                            "VALUES (1, 0, 0, 0, 0)")))
                  .isSuccess());
  awaitTask(controller_->refresh());
  EXPECT_FALSE(state().error);
  EXPECT_EQ(state().entries.size(), 60);
  EXPECT_TRUE(state().hasMore);
}

TEST_F(DownloadHistoryControllerTest, ModelInsertsPagesRepaintsPatchesAndResetsOnReload) {
  DownloadHistoryQuery byName;
  byName.sortOption = QStringLiteral("nameAZ");
  // Made before the first load, so it follows the controller from empty. It is given a plain
  // pointer to the controller and is gone when the test returns, before TearDown resets that.
  DownloadHistoryListModel model(controller_.get());
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changedRows(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  start(byName);
  // How many resets the first page takes is left open; later checks compare with this number.
  const int resetsAfterFirst = static_cast<int>(reset.count());
  awaitTask(controller_->loadMore());
  EXPECT_EQ(model.rowCount(), 120);
  EXPECT_EQ(reset.count(), resetsAfterFirst);
  ASSERT_GE(inserted.count(), 1);
  // rowsInserted carries the parent, the first row and the last row: the second page fills rows 60
  // to 119.
  EXPECT_EQ(inserted.back().at(1).toInt(), 60);
  EXPECT_EQ(inserted.back().at(2).toInt(), 119);

  const DownloadHistoryEntry* first = model.entryAt(0);
  // The CASE makes sure the status changes: failed becomes cancelled, anything else becomes
  // failed. With a fixed value the row might already have it.
  write(QStringLiteral("UPDATE downloads SET status = CASE status WHEN 'failed' THEN 'cancelled' ELSE 'failed' END "
                       "WHERE id = %1")
            .arg(first->representative->id));
  const DownloadHistoryRevision revision = currentRevision();
  // Were the revision unchanged, the wait below would end at once and prove nothing.
  ASSERT_NE(revision, state().revision);
  changedRows.clear();
  controller_->handleRevision(revision);
  ASSERT_TRUE(historyControllerPumpUntil([&] { return state().revision == revision; }));
  ASSERT_EQ(changedRows.count(), 1);
  EXPECT_EQ(changedRows.front().at(0).toModelIndex().row(), 0);
  EXPECT_EQ(reset.count(), resetsAfterFirst);

  DownloadHistoryQuery other = byName;
  other.sortOption = QStringLiteral("nameZA");
  // The search text is the same, so the new sort is not debounced; it loads a fresh first page and
  // the model resets to 60 rows.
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
  // A cursor says how far the list has been read, not what it shows, so a next page still belongs
  // to the same query.
  b.cursor = DownloadHistoryCursor{};
  EXPECT_TRUE(sameDownloadHistoryQuery(a, b));
  b.platform = QStringLiteral("youtube");
  EXPECT_FALSE(sameDownloadHistoryQuery(a, b));
}

TEST(DownloadHistoryQueryFromFiltersTest, FiltersBecomeQueryFieldsAndTagsAreIgnored) {
  FilterState filters;
  filters.selectedTab = FilterTab::playlist;
  // The spaces stay: this step does not trim the search text.
  filters.searchQuery = QStringLiteral(" Clip ");
  filters.statusFilters = DownloadStatusSet{downloads::DownloadStatus::failed, downloads::DownloadStatus::postProcessing};
  filters.selectedTags = {QStringLiteral("music")};
  filters.watchFilter = WatchFilter::watching;
  filters.sortOption = SortOption::nameAZ;
  filters.dateRange = DownloadDateRange::yesterday;
  const QDateTime now(QDate(2026, 6, 17), QTime(15, 30), Qt::LocalTime);
  const DownloadHistoryQuery query = downloadHistoryQueryFromFilters(filters, {4, 9}, now);
  EXPECT_EQ(query.searchText, QStringLiteral(" Clip "));
  // The playlist tab sets no media type of its own, while the audio tab below gives "audio".
  EXPECT_EQ(query.mediaType, QStringLiteral("all"));
  EXPECT_EQ(query.statuses, (QSet<QString>{QStringLiteral("failed"), QStringLiteral("postProcessing")}));
  EXPECT_TRUE(query.tags.isEmpty());
  EXPECT_EQ(query.watchFilter, QStringLiteral("watching"));
  EXPECT_EQ(query.progressDownloadIds, (QSet<qint64>{4, 9}));
  EXPECT_EQ(query.sortOption, QStringLiteral("nameAZ"));
  const QDateTime midnight(QDate(2026, 6, 17), QTime(0, 0), Qt::LocalTime);
  // Yesterday runs from 16 June 00:00 to 17 June 00:00 local time, whatever the hour in now.
  EXPECT_EQ(query.createdFrom, midnight.addSecs(-86400));
  EXPECT_EQ(query.createdBefore, midnight);

  filters.dateRange = DownloadDateRange::today;
  filters.selectedTab = FilterTab::audio;
  const DownloadHistoryQuery today = downloadHistoryQueryFromFilters(filters, {}, now);
  EXPECT_EQ(today.createdFrom, midnight);
  EXPECT_FALSE(today.createdBefore);
  EXPECT_EQ(today.mediaType, QStringLiteral("audio"));
}

// The container's history entries over a seeded database file: the controller it hands out
// follows the list's filters, the revision stream and the batch selection.
class DownloadHistoryContainerTest : public testing::TempDirTest {
 protected:
  // Prepares the inputs but does not build the container, so a test can still change overrides_
  // before it calls create().
  void SetUp() override {
    TempDirTest::SetUp();
    const QString folder = tempDir().filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A stored watch position for download 7, which the query must carry.
    settings::testing::writeFile(tempDir().filePath(QStringLiteral("preferences.json")),
                                 R"({"settings_download_path": ")" + folder.toUtf8() +
                                     R"(", "watch_progress_7": {"positionMs": 5, "durationMs": 10, "updatedAt": 1}})");
    inputs_.preferences = settings::testing::openStore(tempDir().filePath(QStringLiteral("preferences.json")));
    inputs_.telemetryPolicy = std::make_shared<app::testing::QuietTelemetryPolicy>();
    inputs_.telemetryStore = std::make_shared<app::testing::QuietTelemetryStore>();
    inputs_.proxySink = std::make_shared<app::testing::IgnoringProxySink>();
    overrides_.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    overrides_.databaseExecutor =
        database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
  }

  // Gives null when the container cannot be made, after recording the failure, so callers must
  // check the result. The seed is written last, once the settings have loaded and before a
  // controller exists.
  std::unique_ptr<core::AppContainer> create() {
    auto created = core::AppContainer::create(inputs_, overrides_);
    EXPECT_TRUE(created.isSuccess()) << created.toString().toStdString();
    if (created.isFailure()) return nullptr;
    std::unique_ptr<core::AppContainer> container = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container->settings().notifier();
    EXPECT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    testing::DownloadHistorySeedOptions options;
    options.downloads = 400;
    options.executions = 12;
    EXPECT_TRUE(
        awaitTask(testing::writeDownloadHistorySeed(container->database(), testing::planDownloadHistorySeed(options)))
            .isSuccess());
    return container;
  }

  // The update notice names downloads, which is how a raw statement can tell the container's
  // revision stream that something changed.
  void write(core::AppContainer& container, const QString& sql) {
    ASSERT_TRUE(awaitTask(container.database().customStatement(
                              sql, {}, database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")))))
                    .isSuccess());
  }

  core::AppContainer::Inputs inputs_;
  core::AppContainer::Overrides overrides_;
};

TEST_F(DownloadHistoryContainerTest, ControllerFollowsFiltersRevisionsAndSelection) {
  std::unique_ptr<core::AppContainer> container = create();
  ASSERT_TRUE(container);
  EXPECT_FALSE(container->downloads().hasHistoryController());
  EXPECT_FALSE(container->downloads().historyRefreshAfterDeletion());
  // The 7 comes from the key watch_progress_7 in the preferences file.
  EXPECT_EQ(container->downloads().historyQuery().value().progressDownloadIds, (QSet<qint64>{7}));

  std::shared_ptr<DownloadHistoryController> controller = container->downloads().historyController();
  EXPECT_EQ(controller, container->downloads().historyController());
  EXPECT_TRUE(container->downloads().hasHistoryController());
  // Captures the variable by reference, so it must not be called after controller.reset() at the
  // end.
  auto idle = [&controller] {
    const DownloadHistoryState& state = controller->state();
    return !state.isInitialLoading && !state.isLoadingMore && !state.isCountingMatches;
  };
  // The first query loads at once.
  ASSERT_TRUE(historyControllerPumpUntil([&] { return idle() && controller->state().entries.size() == 60; }));
  EXPECT_EQ(controller->state().query.progressDownloadIds, (QSet<qint64>{7}));

  // A search typed into the list's filters waits for the debounce; a status filter does not.
  container->downloads().filter().updateSearchQuery(QStringLiteral("clip_1"));
  EXPECT_TRUE(controller->state().query.searchText.isEmpty());
  ASSERT_TRUE(historyControllerPumpUntil(
      [&] { return idle() && controller->state().query.searchText == QStringLiteral("clip_1"); }));
  for (const DownloadHistoryEntry& e : controller->state().entries) EXPECT_GT(e.summary.matchedCount.value_or(0), 0);
  container->downloads().filter().setStatusFilters(DownloadStatusSet{downloads::DownloadStatus::completed});
  EXPECT_TRUE(controller->state().isInitialLoading);
  EXPECT_EQ(controller->state().query.statuses, (QSet<QString>{QStringLiteral("completed")}));
  ASSERT_TRUE(historyControllerPumpUntil(idle));
  container->downloads().filter().clearAllFilters();
  ASSERT_TRUE(historyControllerPumpUntil([&] { return idle() && !controller->state().query.hasFilters(); }));
  awaitTask(controller->loadMore());
  EXPECT_EQ(controller->state().entries.size(), 120);

  // A new visible download reaches the controller through the revision stream; with downloads
  // selected the new results are held, and clearing the selection at the top shows them.
  container->downloads().road().lists().batchSelectionProvider().set({1});
  // created_at is the current time, which puts the new download at the front of the default order.
  write(*container, QStringLiteral("INSERT INTO downloads (id, url, filename, save_path, status, created_at, updated_at) "
                                   "VALUES (9001, 'https://media.test/new', 'new.mp4', '/tmp', 'queued', "
                                   "strftime('%s', 'now'), strftime('%s', 'now'))"));
  ASSERT_TRUE(historyControllerPumpUntil([&] { return controller->state().hasPendingResults; }));
  EXPECT_EQ(controller->state().entries.size(), 120);
  container->downloads().road().lists().batchSelectionProvider().set({});
  ASSERT_TRUE(historyControllerPumpUntil([&] { return idle() && !controller->state().hasPendingResults; }));
  EXPECT_EQ(controller->state().entries.front().entryKey, downloadHistoryDownloadKey(9001));
  EXPECT_EQ(controller->state().entries.size(), 60);

  // refresh reloads the first page; after a deletion the list reloads to the length it had.
  awaitTask(controller->loadMore());
  EXPECT_EQ(controller->state().entries.size(), 120);
  awaitTask(controller->refresh());
  EXPECT_EQ(controller->state().entries.size(), 60);
  awaitTask(controller->loadMore());
  write(*container, QStringLiteral("DELETE FROM downloads WHERE id = 9001"));
  const auto afterDeletion = container->downloads().historyRefreshAfterDeletion();
  ASSERT_TRUE(afterDeletion);
  EXPECT_TRUE(awaitTask(afterDeletion()).isSuccess());
  // Two pages again, not the single page that refresh gives.
  EXPECT_EQ(controller->state().entries.size(), 120);
  EXPECT_NE(controller->state().entries.front().entryKey, downloadHistoryDownloadKey(9001));

  // The last holder lets go: the controller goes, and the next call makes a new one.
  controller.reset();
  EXPECT_FALSE(container->downloads().hasHistoryController());
  EXPECT_FALSE(container->downloads().historyRefreshAfterDeletion());
  // Lets work the controller left behind, such as a timer, run while the container is still there.
  historyControllerPump(300);
}

TEST_F(DownloadHistoryContainerTest, AGivenDeletionCallbackWinsOverTheController) {
  int calls = 0;
  // Has to be set before create(), which hands overrides_ to the container.
  overrides_.downloadHistoryDeletionCallback = [&calls]() -> QCoro::Task<core::Result<void>> {
    ++calls;
    co_return core::Result<void>::success();
  };
  std::unique_ptr<core::AppContainer> container = create();
  ASSERT_TRUE(container);
  std::shared_ptr<DownloadHistoryController> controller = container->downloads().historyController();
  // The count that follows the first page is read before the database goes.
  ASSERT_TRUE(historyControllerPumpUntil(
      [&] { return !controller->state().isInitialLoading && !controller->state().isCountingMatches; }));
  // A controller is alive and would supply a refresh of its own, as the test above shows, yet the
  // given callback is the one returned.
  const auto afterDeletion = container->downloads().historyRefreshAfterDeletion();
  ASSERT_TRUE(afterDeletion);
  EXPECT_TRUE(awaitTask(afterDeletion()).isSuccess());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace app::download_views::history
