// A plain RSS feed read as a source to follow by the real yt-dlp from a loopback server: the feed
// itself is asked for, not an about page beside it.

#include "features/following/public/data/youtube_channel_repository.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::following {
namespace {

TEST(FeedSourceReadTest, APlainFeedLinkIsReadAsItIsAndNamesTheFeed) {
  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  app::testing::LoopbackHttpServer server;
  const QString link = server.url(QStringLiteral("/shows/feed.xml"));
  const QByteArray feed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Evening shows</title>"
      "<link>" + server.baseUrl().toUtf8() + "/</link><description>Clips</description>"
      "<item><title>Clip one</title><link>" + server.url(QStringLiteral("/one.mp4")).toUtf8() +
      "</link><guid>one</guid><pubDate>Mon, 28 Dec 2026 10:00:00 GMT</pubDate></item></channel></rss>\n";
  server.addBody(QStringLiteral("/shows/feed.xml"), feed, "application/rss+xml");

  YouTubeChannelRepository::Config config;
  config.ytDlpPath = ytDlp;
  const YouTubeChannelRepository reader(config);
  const core::Result<ChannelInfo> read = app::testing::awaitTask(reader.getChannelMetadata(link));
  ASSERT_TRUE(read.isSuccess()) << read.exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(read.dataOrThrow().title, QStringLiteral("Evening shows"));
  EXPECT_EQ(read.dataOrThrow().webpageUrl, link);
}

}  // namespace
}  // namespace app::following
