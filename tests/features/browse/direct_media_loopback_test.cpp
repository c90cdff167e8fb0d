// The direct-media adapter over Debian's yt-dlp and the article loader against loopback pages.
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/article/article_visual_metadata.h"
#include "features/executions/data/youtube_playlist_repository.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace app::browse {
namespace {

using testing::awaitTask;

struct LoopbackDirectMedia {
  testing::LoopbackHttpServer server;
  std::shared_ptr<executions::YouTubePlaylistRepository> reader;
  std::unique_ptr<LegacyDirectMediaBrowseAdapter> adapter;

  LoopbackDirectMedia() {
    executions::YouTubePlaylistRepository::Config config;
    config.ytDlpPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    config.origin = executions::PlaylistLinkOrigin{server.baseUrl(), server.baseUrl()};
    reader = std::make_shared<executions::YouTubePlaylistRepository>(config);
    std::shared_ptr<executions::YouTubePlaylistRepository> shared = reader;
    adapter = std::make_unique<LegacyDirectMediaBrowseAdapter>(
        [shared](QString url, int start, int end) {
          executions::PlaylistReadOptions options;
          options.startIndex = start;
          options.endIndex = end;
          return shared->getPlaylistInfo(std::move(url), options);
        },
        SingleLinkExtractor{},
        [](QString url, std::optional<QString> proxyUrl) {
          downloads::ArticleFetchOptions options;
          options.proxyUrl = std::move(proxyUrl);
          return downloads::loadArticleVisualMetadata(std::move(url), std::move(options));
        });
  }

  SourceBrowseRequest request(const QString& path, int page, std::optional<QString> cursor = std::nullopt) const {
    SourceBrowseRequest request;
    request.hint.input = server.url(path);
    request.hint.inputKind = SourceInputKind::unsupported;
    request.hint.isProbeable = true;
    request.pageNumber = page;
    request.cursor = std::move(cursor);
    return request;
  }

  int pageRequests(const QString& path) const {
    int count = 0;
    for (const testing::RecordedRequest& recorded : server.requests()) {
      if (recorded.path == path) ++count;
    }
    return count;
  }
};

QByteArray videoPage(int count) {
  QByteArray page = "<html><head><title>Clips</title></head><body>";
  for (int i = 1; i <= count; ++i) page += "<video src=\"/clip" + QByteArray::number(i) + ".mp4\"></video>";
  return page + "</body></html>";
}

TEST(DirectMediaLoopbackTest, APageOfFortyFiveVideosIsAShapedCollectionOfThreePages) {
  LoopbackDirectMedia fixture;
  ASSERT_FALSE(fixture.reader->config().ytDlpPath.isEmpty());
  fixture.server.addBody(QStringLiteral("/page.html"), videoPage(45), "text/html");
  QList<int> sizes;
  std::optional<QString> cursor;
  for (int page = 1; page <= 3; ++page) {
    const auto result = awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/page.html"), page, cursor)),
                                  std::chrono::seconds(90));
    ASSERT_TRUE(result.isSuccess()) << result.exceptionOrNull()->toString().toStdString();
    const SourceBrowseResult& shaped = result.dataOrThrow();
    EXPECT_EQ(shaped.kind, SourceKind::fixedCollection);
    EXPECT_FALSE(shaped.supports(SourceCapability::directDownload));
    sizes.append(static_cast<int>(shaped.page.entries.size()));
    EXPECT_EQ(shaped.page.entries.first().index, page * 20 - 19);
    EXPECT_EQ(shaped.page.nextCursor.has_value(), page < 3);
    cursor = shaped.page.nextCursor;
  }
  EXPECT_EQ(sizes, (QList<int>{20, 20, 5}));
  // The first page reads the article and one listing; each later page only its listing.
  EXPECT_EQ(fixture.pageRequests(QStringLiteral("/page.html")), 1 + 3);
  // Opening the link again reads the article again.
  ASSERT_TRUE(awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/page.html"), 1)), std::chrono::seconds(90))
                  .isSuccess());
  EXPECT_EQ(fixture.pageRequests(QStringLiteral("/page.html")), 1 + 3 + 2);
}

TEST(DirectMediaLoopbackTest, AnArticleOfTwentyFiveVideoObjectsPagesByNumber) {
  LoopbackDirectMedia fixture;
  QByteArray page = "<html><head><title>Story</title>";
  for (int i = 1; i <= 25; ++i) {
    const QByteArray n = QByteArray::number(i);
    page += "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"VideoObject\","
            "\"name\":\"Clip " + n + "\",\"contentUrl\":\"" + fixture.server.url(QStringLiteral("/c%1.mp4").arg(i)).toUtf8() +
            "\",\"thumbnailUrl\":\"" + fixture.server.url(QStringLiteral("/p%1.jpg").arg(i)).toUtf8() + "\"}</script>";
  }
  page += "</head><body>text</body></html>";
  fixture.server.addBody(QStringLiteral("/story.html"), page, "text/html");
  const auto first = awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/story.html"), 1)));
  ASSERT_TRUE(first.isSuccess()) << first.exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(first.dataOrThrow().page.entries.size(), 20);
  EXPECT_EQ(first.dataOrThrow().page.nextCursor, QStringLiteral("structured:20"));
  EXPECT_EQ(first.dataOrThrow().page.entries.first().thumbnail, fixture.server.url(QStringLiteral("/p1.jpg")));
  const auto second = awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/story.html"), 2, first.dataOrThrow().page.nextCursor)));
  ASSERT_TRUE(second.isSuccess());
  EXPECT_EQ(second.dataOrThrow().page.entries.size(), 5);
  EXPECT_EQ(second.dataOrThrow().page.hasMore, false);
  // No yt-dlp run for structured media, and the second page pages the article the first one read.
  EXPECT_EQ(fixture.pageRequests(QStringLiteral("/story.html")), 1);
}

}  // namespace
}  // namespace app::browse
