// The queue over real transfers: the native engine fetches from a loopback server that answers
// slowly, into a real database, while the notifier admits downloads under the user's limit.

#include "features/downloads/public/queue/downloads_notifier.h"

#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/queue/cdn_link_refresh.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/engines/ytdlp/ytdlp_run_test_support.h"
#include "support/await_task.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::downloads {
namespace {

// Rows go into the database first, then createNotifier() sets the queue going, and the tests pump
// until the database or announced_ shows the awaited outcome. Each changed signal runs observe(),
// which turns the published list into a peak running count and a start order. A test that needs
// link refreshes calls startAnalysis() before createNotifier(), because the refresh is wired only
// when analysis_ already exists. The refresh then runs through analysis_ into engine_, so these
// objects are torn down in the reverse order.
class DownloadsQueueNativeRunTest : public testing::NativeQueueTest {
protected:
  // Users go before what they use: the notifier can start a refresh, the refresh calls analysis_,
  // and analysis_ holds a raw pointer to engine_. The interruption is awaited while the engine
  // still exists.
  void TearDown() override {
    if (notifier_) notifier_->dispose();
    notifier_.reset();
    analysis_.reset();
    if (engine_) testing::awaitDone(engine_->interruptAll());
    engine_.reset();
    NativeQueueTest::TearDown();
  }

  // The signal is connected after the base has built the notifier, so anything published during
  // the build is not counted.
  void createNotifier() {
    NativeQueueTest::createNotifier([this](DownloadsNotifier::Dependencies& deps) {
      // The status check keeps announced_ to failures, whatever other end states are reported
      // here.
      deps.followUp.announceTerminal = [this](const DownloadEntity& row) {
        if (row.status == DownloadStatus::failed) announced_.append(row.id);
      };
      if (analysis_) deps.followUp.refreshCdnLink = linkRefresh();
    });
    QObject::connect(notifier_.get(), &DownloadsNotifier::changed, [this] { observe(); });
  }

  // The link refresh the application wires: a real yt-dlp analysis of the source page.
  CdnLinkRefresh linkRefresh() {
    // The parameters are taken by value because a coroutine keeps its own copies in its frame;
    // references could dangle once the caller has returned.
    return [this](DownloadEntity row, std::function<QCoro::Task<bool>(qint64)> retry,
                  std::function<bool()> disposed) -> QCoro::Task<bool> {
      ++refreshes_;
      CdnLinkRefresher::Dependencies deps;
      deps.repository = repository_->rows();
      ExtractVideoInfoUseCase* analysis = analysis_.get();
      // Captures the plain pointer, not the fixture, so analysis_ has to outlive a running
      // refresh.
      deps.analyse = [analysis](QString url, std::optional<QString> cookies, ExtractVideoInfoOptions options) {
        return analysis->call(std::move(url), std::move(cookies), std::move(options));
      };
      deps.disposed = std::move(disposed);
      deps.retry = std::move(retry);
      CdnLinkRefresher refresher(std::move(deps));
      // Awaiting here, instead of returning the inner task, keeps the local refresher alive until
      // the refresh and its retry have finished.
      co_return co_await refresher.refreshAndRetry(std::move(row));
    };
  }

  // Returns void because ASSERT_TRUE needs that. If yt-dlp is not found, it leaves before
  // analysis_ is set.
  void startAnalysis() {
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools_;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("analysis"));
    engine_ = std::make_unique<engines::YtDlpDataSource>(std::move(options));
    testing::awaitDone(engine_->initialize());
    ASSERT_TRUE(engine_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    ExtractVideoInfoUseCase::Dependencies deps;
    deps.ytdlp = engine_.get();
    analysis_ = std::make_unique<ExtractVideoInfoUseCase>(std::move(deps));
  }

  // Called on every published state: the running count now, and when each row was first seen running.
  void observe() {
    // Rows first seen in the same emission share its number, since emissions_ goes up only after
    // the loop. Three rows starting together in emission 4 are all stored as 4.
    int running = 0;
    for (const DownloadEntity& row : notifier_->state().downloads) {
      if (!occupiesDownloadSlot(row.status)) continue;
      ++running;
      // Only the first sighting is kept; a later state must not overwrite the start order.
      if (!firstSeenRunning_.contains(row.id)) firstSeenRunning_.insert(row.id, emissions_);
    }
    ++emissions_;
    maxRunning_ = std::max(maxRunning_, running);
  }

  // Asks the database, so a download counts only once its completed status is stored.
  qint64 completedCount() {
    return count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'completed'"));
  }

  std::unique_ptr<engines::YtDlpDataSource> engine_;
  std::unique_ptr<ExtractVideoInfoUseCase> analysis_;
  // Counts refreshes over all rows of a test, not per row.
  int refreshes_ = 0;
  // Downloads announced as failed for good.
  QList<qint64> announced_;
  QHash<qint64, int> firstSeenRunning_;
  int emissions_ = 0;
  int maxRunning_ = 0;
};

TEST_F(DownloadsQueueNativeRunTest, TwentyQueuedDownloadsRunUnderTheLimitInDispatchOrder) {
  settings_.maxConcurrentDownloads = 3;
  QList<qint64> ids;
  for (int i = 0; i < 20; ++i) {
    const QString path = QStringLiteral("/clip%1.bin").arg(i);
    testing::HttpBehavior slow;
    slow.body = QByteArray(64 * 1024, static_cast<char>('a' + i % 26));
    // The delay keeps transfers open long enough to overlap; without it they could end before the
    // slots fill, and the peak would say little about the limit.
    slow.delay = std::chrono::milliseconds(300);
    server_.setBehavior(path, slow);
    const qint64 id = insertRow(DownloadStatus::queued, server_.url(path), [&](NewDownloadRow& row) {
      row.downloadMethod = QStringLiteral("native");
      row.filename = QStringLiteral("clip%1.bin").arg(i);
      row.savePath = save_;
    });
    // Every third row is high priority; otherwise newer rows go first.
    exec(QStringLiteral("UPDATE downloads SET priority = ?1, created_at = ?2 WHERE id = ?3"),
         database::sqlArgs(i % 3 == 0 ? 1 : 0, 1000 + i, id));
    // A row's position in ids equals its i, which the sort below uses to work out priority and age
    // again.
    ids.append(id);
  }
  QList<qint64> expected = ids;
  // High priority first, then newest first: clips 18, 15, 12, 9, 6, 3, 0, followed by 19, 17, 16,
  // 14 and so on down to 1.
  std::stable_sort(expected.begin(), expected.end(), [&](qint64 a, qint64 b) {
    const int ia = static_cast<int>(ids.indexOf(a));
    const int ib = static_cast<int>(ids.indexOf(b));
    const int pa = ia % 3 == 0 ? 1 : 0;
    const int pb = ib % 3 == 0 ? 1 : 0;
    if (pa != pb) return pa > pb;
    return ia > ib;
  });

  // Created only now, so the first dispatch already finds all twenty rows and the order does not
  // depend on insertion timing.
  createNotifier();
  // With three slots, six completions mean that freed slots have been filled again.
  ASSERT_TRUE(pumpUntilTrue([&] { return completedCount() >= 6; }, std::chrono::seconds(60)));
  EXPECT_LE(maxRunning_, 3);

  // Raising the limit mid-run lets two more run at once.
  const settings::SettingsState before = settings_;
  settings_.maxConcurrentDownloads = 5;
  // The notifier is given both the old and the new settings, so the copy has to be taken before
  // the limit is edited.
  notifier_->settingsChanged(before, settings_);
  ASSERT_TRUE(pumpUntilTrue([&] { return completedCount() == 20; }, std::chrono::seconds(90)));
  // The peak never falls, so exactly 5 shows both that the raise took effect and that the new
  // limit held.
  EXPECT_EQ(maxRunning_, 5);

  for (qsizetype k = 0; k + 1 < expected.size(); ++k) {
    // Equal numbers are allowed, because several rows can start within one emission.
    EXPECT_LE(firstSeenRunning_.value(expected.at(k)), firstSeenRunning_.value(expected.at(k + 1)))
        << "row " << expected.at(k) << " should start no later than row " << expected.at(k + 1);
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(QFileInfo(QDir(save_).filePath(QStringLiteral("clip%1.bin").arg(i))).size(), 64 * 1024) << i;
    EXPECT_EQ(server_.requestCount(QStringLiteral("/clip%1.bin").arg(i)), 1) << "started once: " << i;
  }
}

// A direct link that expired (403) is found again on its source page, stored, and the download
// completes. When the refreshed link answers 403 by the time it is downloaded, there is no second
// refresh: the failure stands.
TEST_F(DownloadsQueueNativeRunTest, AnExpiredLinkIsRefreshedOnceFromItsSourcePage) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  startAnalysis();
  QFile clip(clips.mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  const QByteArray bytes = clip.readAll();
  // Each name gets its own expired link, fresh link and page, so the two rows' request counts stay
  // apart.
  const auto expiringRow = [&](const QString& name, bool freshWorks) {
    server_.setStatus(QStringLiteral("/%1-expired.mp4").arg(name), 403);
    server_.addBody(QStringLiteral("/%1-fresh.mp4").arg(name), bytes, "video/mp4");
    if (!freshWorks) {
      // The analysis still sees the fresh link working; the download that follows gets 403.
      server_.setStatus(QStringLiteral("/%1-fresh.mp4").arg(name), 403);
      testing::HttpBehavior once;
      once.body = bytes;
      once.contentType = "video/mp4";
      server_.queueBehavior(QStringLiteral("/%1-fresh.mp4").arg(name), once);
    }
    // The page holds no media, only a redirect; for the name works it leads to /works-fresh.mp4.
    server_.addBody(QStringLiteral("/%1.html").arg(name),
                    "<html><head><title>Clip</title><meta http-equiv=\"refresh\" content=\"0; url=/" + name.toUtf8() +
                        "-fresh.mp4\"></head><body></body></html>",
                    "text/html");
    return insertRow(DownloadStatus::queued, server_.url(QStringLiteral("/%1-expired.mp4").arg(name)),
                     [&](NewDownloadRow& row) {
                       row.downloadMethod = QStringLiteral("native");
                       row.filename = name + QStringLiteral(".mp4");
                       row.savePath = save_;
                       row.sourceUrl = server_.url(QStringLiteral("/%1.html").arg(name));
                     });
  };
  const qint64 refreshed = expiringRow(QStringLiteral("works"), true);
  const qint64 stillExpired = expiringRow(QStringLiteral("expires"), false);
  createNotifier();

  // Waits for both outcomes, since the two rows may finish in either order.
  ASSERT_TRUE(pumpUntilTrue([&] { return completedCount() == 1 && announced_.contains(stillExpired); },
                            std::chrono::minutes(1)))
      << column(refreshed, QStringLiteral("status")).toStdString() << " "
      << column(refreshed, QStringLiteral("error_message")).toStdString();
  EXPECT_EQ(column(refreshed, QStringLiteral("url")), server_.url(QStringLiteral("/works-fresh.mp4")));
  QFile fetched(QDir(save_).filePath(QStringLiteral("works.mp4")));
  ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole clip.
  EXPECT_TRUE(fetched.readAll() == bytes);
  EXPECT_FALSE(announced_.contains(refreshed));

  EXPECT_EQ(column(stillExpired, QStringLiteral("status")), QStringLiteral("failed"));
  // The refreshed link stays stored even though its download failed.
  EXPECT_EQ(column(stillExpired, QStringLiteral("url")), server_.url(QStringLiteral("/expires-fresh.mp4")));
  EXPECT_EQ(server_.requestCount(QStringLiteral("/expires.html")), 1) << "one refresh per failure chain";
  // One refresh for each of the two rows.
  EXPECT_EQ(refreshes_, 2);
}

}  // namespace
}  // namespace app::downloads
