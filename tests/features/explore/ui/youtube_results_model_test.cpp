// The rows of a result list against the live downloads: each row follows the download it matches,
// a progress reading announces that row alone, a press goes through the row's guard, and the
// analysis of a row's address shows it preparing.

#include "features/explore/ui/youtube_results_model.h"

#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

using namespace std::chrono_literals;
using downloads::DownloadEntity;
using downloads::DownloadStatus;

// The number sits inside the id and the text is cut to eleven characters, the length of a YouTube
// video id: n = 7 gives "vid07aaaaaa" and a watch address ending in it. Equal n gives equal
// results, so a test can call listed(7).url again instead of keeping the row.
YouTubeSearchResult listed(int n) {
  YouTubeSearchResult result;
  result.id = QStringLiteral("vid%1aaaaaaa").arg(n, 2, 10, QLatin1Char('0')).left(11);
  result.title = QStringLiteral("Clip %1").arg(n);
  result.url = QStringLiteral("https://www.youtube.com/watch?v=") + result.id;
  result.durationSeconds = 60 + n;
  return result;
}

// Row r of the page is listed(r), and a longer page starts with the same rows as a shorter one.
// The guard test relies on this when it grows the list from 3 rows to 5.
QList<YouTubeSearchResult> listedPage(int count) {
  QList<YouTubeSearchResult> list;
  for (int i = 0; i < count; ++i) list << listed(i);
  return list;
}

DownloadEntity stored(qint64 id, const QString& url, DownloadStatus status) {
  DownloadEntity download;
  download.id = id;
  download.url = url;
  download.status = status;
  download.filename = QStringLiteral("clip-%1.mp4").arg(id);
  return download;
}

// Unfolds the inclusive row range of each dataChanged signal into single rows: a signal from 2 to
// 4 gives 2, 3 and 4. Being a set, it tells which rows were announced but not how often.
QSet<int> announcedRows(const QSignalSpy& spy) {
  QSet<int> rows;
  for (const QList<QVariant>& args : spy) {
    const QModelIndex from = args[0].toModelIndex();
    const QModelIndex to = args[1].toModelIndex();
    for (int r = from.row(); r <= to.row(); ++r) rows.insert(r);
  }
  return rows;
}

TEST(YouTubeResultsModel, EachRowFollowsItsOwnDownload) {
  auto registry = std::make_shared<downloads::DownloadProgressRegistry>();
  // The model gets a plain pointer to this provider, so it is declared first and destroyed after
  // the model.
  downloads::DownloadIdSetProvider pending;
  YouTubeResultsModel model({nullptr, registry, nullptr, &pending});
  model.setDownloadAction([](const YouTubeSearchResult&) {});
  model.setResults(listedPage(50));
  ASSERT_EQ(model.rowCount(), 50);
  EXPECT_EQ(model.actionOf(7), ResultAction::download);

  // The spy starts after setResults, so anything announced while the list was filled stays out of
  // the count.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  DownloadEntity running = stored(12, listed(7).url, DownloadStatus::downloading);
  running.totalBytes = 1000;
  // Download 3 has an address that no row lists, so row 7 alone may be announced.
  model.setDownloads({stored(3, QStringLiteral("https://elsewhere.example/a.mp4"), DownloadStatus::downloading), running});
  EXPECT_EQ(announcedRows(changed), QSet<int>{7});
  EXPECT_EQ(model.actionOf(7), ResultAction::progress);

  // Ticks: the matched download's reading announces its row only; another download's none.
  changed.clear();
  registry->recordLive({3, 10, 100, 1});
  EXPECT_EQ(changed.count(), 0);
  registry->recordLive({12, 456, 1000, 1});
  EXPECT_EQ(announcedRows(changed), QSet<int>{7});
  // 456 of 1000 bytes is 45.6 percent and reads as 46, so the value is rounded, not cut. No
  // downloaded bytes were set on the entity so far; the figure comes from the registry's reading.
  EXPECT_EQ(resultProgressPercent(*model.shownDownload(7)), 46);

  // A stored progress checkpoint of the download changes that row; the finish turns it to play.
  changed.clear();
  running.downloadedBytes = 900;
  model.setDownloads({stored(3, QStringLiteral("https://elsewhere.example/a.mp4"), DownloadStatus::downloading), running});
  EXPECT_EQ(announcedRows(changed), QSet<int>{7});
  running.status = DownloadStatus::completed;
  model.setDownloads({running});
  EXPECT_EQ(model.actionOf(7), ResultAction::play);

  // Its deletion under way: the row falls back to the download button at once.
  changed.clear();
  // Download 12 is still in the list given to the model; its id in the pending set is what hides
  // it from the row.
  pending.set({12});
  EXPECT_EQ(announcedRows(changed), QSet<int>{7});
  EXPECT_EQ(model.actionOf(7), ResultAction::download);
  EXPECT_FALSE(model.shownDownload(7));
}

// requestDownload answers true when it ran the action and false when it held the press back, so
// the addresses gathered in requested must match the true answers.
TEST(YouTubeResultsModel, APressGoesThroughTheRowsGuard) {
  YouTubeResultsModel model({});
  QStringList requested;
  model.setDownloadAction([&](const YouTubeSearchResult& r) { requested << r.url; });
  model.setResults(listedPage(3));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  EXPECT_TRUE(model.requestDownload(1));
  EXPECT_FALSE(model.requestDownload(1));
  // Another row has a guard of its own.
  EXPECT_TRUE(model.requestDownload(2));
  EXPECT_EQ(requested, (QStringList{listed(1).url, listed(2).url}));
  EXPECT_EQ(model.actionOf(1), ResultAction::preparing);
  EXPECT_EQ(announcedRows(changed), (QSet<int>{1, 2}));

  // A new page keeps the rows that stay, with their guards.
  QList<YouTubeSearchResult> more = listedPage(5);
  model.setResults(more);
  EXPECT_FALSE(model.requestDownload(1));
  EXPECT_EQ(model.actionOf(1), ResultAction::preparing);
  // No download arrives to take the row over, so the guard has to let go as time passes. qWaitFor
  // keeps the event loop running meanwhile, for up to 5 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.actionOf(1) == ResultAction::download; }, 5000));
  EXPECT_TRUE(model.requestDownload(1));
  EXPECT_EQ(requested.size(), 3);

  // Without a download action nothing runs and no button shows.
  model.setDownloadAction({});
  // Row 3 was not pressed before, so this refusal comes from the missing action and not from a
  // guard.
  EXPECT_FALSE(model.requestDownload(3));
  EXPECT_EQ(model.actionOf(3), ResultAction::none);
}

// Suspends the calling coroutine until the timer fires and leaves the event loop free, so the test
// body can go on while the analysis waits.
QCoro::Task<void> pauseMs(int ms) {
  QTimer timer;
  timer.start(ms);
  co_await timer;
}

TEST(YouTubeResultsModel, TheAnalysisOfARowsAddressShowsItPreparing) {
  bool release = false;
  downloads::ExtractionNotifier::Dependencies deps;
  // The coroutine reads release through the lambda's capture on each turn, so the flag and the
  // lambda must both outlive the task. The test awaits the task before it ends.
  deps.analyse = [&release](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
      -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    while (!release) co_await pauseMs(10);
    downloads::VideoInfo info;
    info.url = url;
    co_return core::Result<downloads::VideoInfo>::success(info);
  };
  auto extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(deps));
  YouTubeResultsModel model({nullptr, nullptr, extraction, nullptr});
  model.setResults(listedPage(4));
  EXPECT_EQ(model.actionOf(2), ResultAction::none);  // no action, no match, no analysis
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // The address written another way is the same video.
  const QString analysed = QStringLiteral("https://youtube.com/watch?v=") + listed(2).id + QStringLiteral("#t=3");
  ASSERT_TRUE(extraction->tryBeginRequest(analysed));
  auto started = extraction->startExtraction(analysed, std::nullopt);
  ASSERT_TRUE(app::testing::runUntil([&] { return extraction->state().isExtracting; }, 5s));
  EXPECT_EQ(model.actionOf(2), ResultAction::preparing);
  EXPECT_EQ(announcedRows(changed), QSet<int>{2});
  // Raised after the row was seen preparing; the analysis polls the flag every 10 ms. The row then
  // returns to none rather than download, because this model was given no download action.
  release = true;
  app::testing::awaitTask(std::move(started));
  ASSERT_TRUE(app::testing::runUntil([&] { return !extraction->state().isExtracting; }, 5s));
  EXPECT_EQ(model.actionOf(2), ResultAction::none);
}

TEST(YouTubeResultsModel, TheLastRowLoadsMoreOrRetries) {
  YouTubeResultsModel model({});
  model.setResults(listedPage(2));
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  model.setFooter(YouTubeResultsModel::Footer::loadingMore);
  EXPECT_EQ(inserted.count(), 1);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(2).data(YouTubeResultsModel::RowKindRole).value<YouTubeResultsModel::RowKind>(),
            YouTubeResultsModel::RowKind::loadingMore);
  // The two results keep rows 0 and 1, so the footer stays at index 2 and changes the kind it
  // reports.
  model.setFooter(YouTubeResultsModel::Footer::retry);
  EXPECT_EQ(model.index(2).data(YouTubeResultsModel::RowKindRole).value<YouTubeResultsModel::RowKind>(),
            YouTubeResultsModel::RowKind::retry);
  model.setFooter(YouTubeResultsModel::Footer::none);
  EXPECT_EQ(model.rowCount(), 2);
}

}  // namespace
}  // namespace app::explore
