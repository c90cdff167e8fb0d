// A followed source downloading its new uploads through the container's home screen, as the
// window's scheduler wires it: Debian's yt-dlp reads a loopback RSS feed through the test's feed
// extractor, the check finds the uploads, automatic admission hands each link to home, and home
// analyses and downloads the loopback clip into the source's folder. An upload downloaded by hand
// first is not downloaded again.

#include "features/home/handoffs/home_container_fixture.h"

#include "features/following/public/domain/followed_source_models.h"
#include "features/following/following_providers.h"
#include "features/following/ui/channel_subscription_notifier.h"

#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "support/follow_feed_extractor.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::runUntil;

QCoro::Task<std::optional<qint64>> admitThroughHome(QPointer<HomeScreen> screen, QString url,
                                                    work::SubscriptionAutoDownloadConfig config) {
  if (!screen) co_return std::nullopt;
  co_return co_await screen->admitFollowingDownloadAutomatically(std::move(url), std::move(config));
}

class FollowingRoadTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    config_ = std::make_unique<app::testing::TempDir>();
    config_->writeFile(QStringLiteral("yt-dlp/plugins/followfeed/yt_dlp_plugins/extractor/followfeed.py"),
                       app::testing::kFollowFeedExtractor);
    previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    HomeContainerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // What the window's scheduler publishes: each automatic admission goes to home.
    QPointer<HomeScreen> screen = screen_;
    admission_ = std::make_shared<const work::FollowingAutoAdmission>(
        [screen](QString url, work::SubscriptionAutoDownloadConfig config) {
          return admitThroughHome(screen, std::move(url), std::move(config));
        });
    container_->sources().followingAutoAdmission().setValue(admission_);
  }

  void TearDown() override {
    if (container_) container_->sources().followingAutoAdmission().clearIf(admission_);
    HomeContainerTest::TearDown();
    qputenv("XDG_CONFIG_HOME", previousConfigHome_);
  }

  following::ChannelSubscriptionNotifier& notifier() { return container_->sources().following().notifier(); }

  void serveFeed(app::testing::LoopbackHttpServer& server, int newest, const QDateTime& newestAt) {
    QByteArray xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Chan A</title>";
    for (int i = newest; i >= 1; --i) {
      const QString guid = QStringLiteral("g%1").arg(i);
      const QDateTime published = newestAt.addSecs(-60 * (newest - i)).toUTC();
      xml += "<item><guid>" + guid.toUtf8() + "</guid><title>Upload " + guid.toUtf8() + "</title><link>" +
             clipLink(server, i).toUtf8() + "</link><pubDate>" +
             QLocale::c().toString(published, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toUtf8() +
             " +0000</pubDate></item>";
    }
    server.addBody(QStringLiteral("/feeds/chan-a.xml"), xml + "</channel></rss>", "application/rss+xml");
  }

  static QString clipLink(const app::testing::LoopbackHttpServer& server, int n) {
    return server.url(QStringLiteral("/clips/g%1.mp4").arg(n));
  }

  // Completed rows by link, each with its file on disk; a row of any other state fails the test.
  QMap<QString, downloads::DownloadEntity> completedByLink() {
    QMap<QString, downloads::DownloadEntity> byLink;
    for (const downloads::DownloadEntity& row : rows()) {
      if (downloads::name(row.status) != QLatin1String("completed")) continue;
      EXPECT_FALSE(byLink.contains(row.url)) << "two downloads of " << row.url.toStdString();
      byLink.insert(row.url, row);
    }
    return byLink;
  }

  bool settled(int completed) {
    const QList<downloads::DownloadEntity> listed = rows();
    return !anyActiveIn(listed) && completedByLink().size() == completed;
  }

  std::unique_ptr<app::testing::TempDir> config_;
  QByteArray previousConfigHome_;
  std::shared_ptr<const work::FollowingAutoAdmission> admission_;
};

TEST_F(FollowingRoadTest, NewUploadsAreDownloadedOnceThroughHomeAndAHandDownloadIsNotRepeated) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  QFile clip(clips.mp4);
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  const QByteArray clipBytes = clip.readAll();
  app::testing::LoopbackHttpServer server;
  for (int i = 1; i <= 10; ++i) server.addBody(QStringLiteral("/clips/g%1.mp4").arg(i), clipBytes, "video/mp4");

  // Follow with five uploads: the baseline, nothing downloaded.
  const QDateTime start = QDateTime::currentDateTimeUtc();
  serveFeed(server, 5, start.addSecs(-600));
  following::ChannelInfo info;
  info.id = QStringLiteral("chan-a");
  info.title = QStringLiteral("Chan A");
  info.webpageUrl = server.url(QStringLiteral("/feeds/chan-a.xml"));
  const core::Result<void> followed = awaitTask(notifier().subscribe(info), 120s);
  ASSERT_TRUE(followed.isSuccess()) << followed.toString().toStdString();
  // What is switched on later never takes what the follow found.
  app::testing::runFor(1100ms);
  following::SubscriptionAutoDownloadConfig automatic;
  automatic.presetId = QStringLiteral("best");
  automatic.presetJson = QStringLiteral(R"({"id":"best","fallbackBehavior":"nearest"})");
  automatic.destinationPath = folder_;
  ASSERT_TRUE(awaitTask(notifier().setWatchConfiguration(QStringLiteral("chan-a"), automatic, 24,
                                                         following::SubscriptionWatchMode::notifyAndAutoDownload)));

  // Three uploads at the top: the check finds them and home downloads exactly them.
  serveFeed(server, 8, QDateTime::currentDateTimeUtc());
  EXPECT_EQ(awaitTask(notifier().checkSourceNow(QStringLiteral("chan-a")), 300s), 3);
  ASSERT_TRUE(runUntil([&] { return settled(3) || !noDialogOpen(); }, 180s));
  QMap<QString, downloads::DownloadEntity> done = completedByLink();
  ASSERT_EQ(done.keys(), (QStringList{clipLink(server, 6), clipLink(server, 7), clipLink(server, 8)}));
  for (const downloads::DownloadEntity& row : done) {
    const QFileInfo file(QDir(row.savePath).filePath(row.filename));
    EXPECT_TRUE(file.isFile() && file.size() > 0) << row.url.toStdString();
    EXPECT_TRUE(file.absoluteFilePath().startsWith(QFileInfo(folder_).absoluteFilePath() + QLatin1Char('/')))
        << file.absoluteFilePath().toStdString();
  }
  EXPECT_EQ(rows().size(), 3);

  // The next check finds nothing and starts nothing.
  EXPECT_EQ(awaitTask(notifier().checkSourceNow(QStringLiteral("chan-a")), 300s), 0);
  app::testing::runFor(1s);
  EXPECT_EQ(rows().size(), 3);

  // Two more; the user downloads one of them by hand before the check.
  const QString byHand = clipLink(server, 10);
  bool handed = false;
  core::runDetached(
      [](QPointer<HomeScreen> screen, QString one, bool* finished) -> QCoro::Task<void> {
        if (screen) co_await screen->handleBatchDownload({std::move(one)});
        *finished = true;
      }(screen_, byHand, &handed),
      QStringLiteral("[Home]"));
  ASSERT_TRUE(runUntil([&] { return (handed && settled(4)) || !noDialogOpen(); }, 180s));
  serveFeed(server, 10, QDateTime::currentDateTimeUtc());
  EXPECT_EQ(awaitTask(notifier().checkSourceNow(QStringLiteral("chan-a")), 300s), 2);
  ASSERT_TRUE(runUntil([&] { return settled(5) || !noDialogOpen(); }, 180s));
  done = completedByLink();
  EXPECT_TRUE(done.contains(clipLink(server, 9)));
  EXPECT_EQ(rows().size(), 5) << "the upload downloaded by hand is not downloaded again";
}

}  // namespace
}  // namespace app::home
