// Group rows and provisional rows over the real engines: a batch of two loopback downloads of
// different sizes on a slow line, whose group row counts both and whose bar follows the bytes, not
// the items; and an analysis of a loopback page that answers slowly, whose provisional row leads
// the list with its phase until its cancel button is clicked, after which the row is gone and no
// yt-dlp process is left.

#include "features/download_views/list/downloads_list.h"

#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "support/build_paths.h"
#include "support/processes.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

class DownloadGroupLiveTest : public testing::NativeQueueTest {
 protected:
  void TearDown() override {
    list_.reset();
    extraction_.reset();
    engine_.reset();
    server_.stop();
    NativeQueueTest::TearDown();
  }

  qint64 batchRow(const QString& path, const QString& name) {
    return insertRow(downloads::DownloadStatus::queued, server_.url(path), [&](downloads::NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = name;
      row.savePath = save_;
      row.title = name;
      row.playlistId = QStringLiteral("batch_live");
      row.playlistTitle = QStringLiteral("Live batch");
    });
  }

  std::unique_ptr<engines::YtDlpDataSource> engine_;
  std::unique_ptr<downloads::ExtractionNotifier> extraction_;
  std::unique_ptr<DownloadsList> list_;
};

TEST_F(DownloadGroupLiveTest, ABatchOfTwoCountsBothAndItsBarFollowsBytes) {
  settings_.maxConcurrentDownloads = 3;
  // The small file comes fast and ends; the large one crawls, so by items the bar would read at
  // least half while by bytes it reads far less.
  testing::HttpBehavior small;
  small.body = QByteArray(256 * 1024, 'a');
  small.contentType = "application/octet-stream";
  server_.setBehavior(QStringLiteral("/small.bin"), small);
  testing::HttpBehavior large;
  large.body = QByteArray(4 * 1024 * 1024, 'b');
  large.contentType = "application/octet-stream";
  large.throttleBytes = 32 * 1024;
  large.throttlePause = 100ms;
  server_.setBehavior(QStringLiteral("/large.bin"), large);
  const qint64 smallId = batchRow(QStringLiteral("/small.bin"), QStringLiteral("small.bin"));
  const qint64 largeId = batchRow(QStringLiteral("/large.bin"), QStringLiteral("large.bin"));

  createNotifier();
  list_ = std::make_unique<DownloadsList>(DownloadsList::Sources{notifier_, registry_});
  list_->resize(1200, 400);
  list_->show();
  DownloadsListOptions options;
  options.groupSourcePlaylists = true;
  auto host = [this, options] {
    list_->setDownloads(computeFilteredDownloads(notifier_->state().downloads, FilterState(), {}), options);
  };
  QObject::connect(notifier_.get(), &downloads::DownloadsNotifier::changed, list_.get(), host);
  host();

  auto status = [this](qint64 id) {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d.status;
    return downloads::DownloadStatus::pending;
  };
  auto live = [this](qint64 id) -> std::pair<qint64, qint64> {
    const auto snapshot = registry_->snapshotFor(id);
    if (!snapshot) return {0, 0};
    return {snapshot->downloadedBytes, snapshot->totalBytes};
  };
  ASSERT_TRUE(pumpUntilTrue(
      [&] { return status(smallId) == downloads::DownloadStatus::completed && live(largeId).first > 64 * 1024; }, 60s))
      << "small " << int(status(smallId)) << " large " << int(status(largeId));
  ASSERT_EQ(list_->model().rowCount(), 1) << "one group row for the batch";
  const std::optional<GroupedItem> group = list_->delegate().rows().groupAt(0);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->count(), 2);
  EXPECT_EQ(group->expectedCount(), 2);
  EXPECT_EQ(groupStatusCounts(*group).completed, 1);

  // The bar: the large one's live bytes over its size (the finished small one has no determinate
  // progress any more, as a finished row has none); by items it would be at least 0.5.
  const std::optional<double> drawn = list_->delegate().rows().groupProgressAt(0);
  ASSERT_TRUE(drawn.has_value());
  EXPECT_LT(*drawn, 0.5);
  EXPECT_GT(*drawn, 0.0);
  const auto [done, total] = live(largeId);
  ASSERT_GT(total, 0);
  EXPECT_NEAR(*drawn, double(done) / double(total), 0.05);
  ASSERT_EQ(status(largeId), downloads::DownloadStatus::downloading);
  testing::runFor(100ms);
  ASSERT_TRUE(list_->grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("downloads_group_live.png"))));
}

TEST_F(DownloadGroupLiveTest, CancelOnASlowAnalysisRemovesItsRowAndLeavesNoProcess) {
  // The page answers after 30 s: the analysis hangs on it.
  server_.addBody(QStringLiteral("/slow.html"), "<html><head><title>Slow</title></head><body></body></html>", "text/html");
  server_.setDelay(QStringLiteral("/slow.html"), 30s);
  const QString page = server_.url(QStringLiteral("/slow.html"));

  engines::YtDlpDataSource::Options engineOptions;
  engineOptions.binaryManager = testing::EngineSuiteParts::tools;
  engineOptions.workspaceRoot = tempDir().filePath(QStringLiteral("analysis"));
  engine_ = std::make_unique<engines::YtDlpDataSource>(std::move(engineOptions));
  testing::awaitTask([](engines::YtDlpDataSource* engine) -> QCoro::Task<bool> {
    co_await engine->initialize();
    co_return true;
  }(engine_.get()));
  ASSERT_TRUE(engine_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
  downloads::ExtractVideoInfoUseCase::Dependencies deps;
  deps.ytdlp = engine_.get();
  downloads::ExtractionNotifier::Dependencies extractionDeps;
  extractionDeps.analyse = downloads::ExtractionNotifier::over(std::make_shared<downloads::ExtractVideoInfoUseCase>(std::move(deps)));
  auto extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(extractionDeps));

  createNotifier();
  insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/earlier"));
  ASSERT_TRUE(pumpUntilTrue([this] { return notifier_->state().downloads.size() == 1; }, 10s));
  DownloadsList::Sources sources{notifier_, registry_};
  sources.extraction = extraction;
  list_ = std::make_unique<DownloadsList>(sources);
  list_->resize(1200, 400);
  list_->show();
  DownloadsListOptions options;
  options.includeProvisionalWork = true;
  list_->setDownloads(computeFilteredDownloads(notifier_->state().downloads, FilterState(), {}), options);
  ASSERT_EQ(list_->model().rowCount(), 1);

  ASSERT_TRUE(extraction->tryBeginRequest(page));
  QCoro::Task<bool> running = extraction->startExtraction(page, std::nullopt);
  const QString identity = QStringLiteral("extraction_") + page;
  ASSERT_TRUE(pumpUntilTrue([&] { return list_->model().rowCount() == 2 && list_->model().identityAt(0) == identity; }, 10s));
  EXPECT_EQ(list_->delegate().rows().entryAccessibleLabel(0),
            QStringLiteral("127.0.0.1, ") + extractionPhaseLabel(ExtractionProvisionalPhase::extracting));
  // yt-dlp waits on the page.
  const QByteArray needle = page.toUtf8();
  ASSERT_TRUE(pumpUntilTrue([&] { return !testing::processesWith(needle).isEmpty(); }, 30s)) << "yt-dlp runs";
  ASSERT_TRUE(pumpUntilTrue([&] { return server_.requestCount(QStringLiteral("/slow.html")) > 0; }, 30s));
  testing::runFor(100ms);
  ASSERT_TRUE(list_->grab().save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("downloads_provisional_live.png"))));

  // The cancel button of the row, clicked.
  const QRect rect = list_->view().visualRect(list_->model().index(0));
  const std::optional<QRectF> cancel = list_->delegate().rows().provisionalCancelAt(0, rect);
  ASSERT_TRUE(cancel.has_value());
  QTest::mouseClick(list_->view().viewport(), Qt::LeftButton, {}, cancel->center().toPoint());
  ASSERT_TRUE(pumpUntilTrue([&] { return list_->model().rowCount() == 1; }, 10s));
  EXPECT_NE(list_->model().identityAt(0), identity);
  EXPECT_FALSE(testing::awaitTask(std::move(running), std::chrono::minutes(1)));
  EXPECT_TRUE(pumpUntilTrue([&] { return testing::processesWith(needle).isEmpty(); }, 15s)) << "no yt-dlp is left";
}

}  // namespace
}  // namespace app::download_views
