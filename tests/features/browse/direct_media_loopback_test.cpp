// The direct-media adapter over Debian's yt-dlp and the article loader against loopback pages.
#include "features/browse/data/source_browse_adapters.h"

#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace app::browse {
namespace {

using testing::awaitTask;

// Wires the real adapter, the repository that runs yt-dlp and the article loader to one loopback
// server, so a probe goes through all of them. The server is declared first, so it exists before
// the constructor asks it for its base URL and is destroyed after the adapter and the reader.
struct LoopbackDirectMedia {
  testing::LoopbackHttpServer server;
  std::shared_ptr<executions::YouTubePlaylistRepository> reader;
  std::unique_ptr<LegacyDirectMediaBrowseAdapter> adapter;

  // `ytDlpPath`: the tool to run; none: Debian's yt-dlp.
  explicit LoopbackDirectMedia(QString ytDlpPath = {}) {
    executions::YouTubePlaylistRepository::Config config;
    // findExecutable gives an empty string when yt-dlp is not installed. The constructor does not
    // check for that; the first test asserts on the path before it probes.
    config.ytDlpPath = ytDlpPath.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("yt-dlp")) : ytDlpPath;
    config.origin = executions::PlaylistLinkOrigin{server.baseUrl(), server.baseUrl()};
    reader = std::make_shared<executions::YouTubePlaylistRepository>(config);
    // The callback captures this shared pointer by value, so the repository lives as long as the
    // adapter that holds the callback, whatever happens to `reader`.
    std::shared_ptr<executions::YouTubePlaylistRepository> shared = reader;
    adapter = std::make_unique<LegacyDirectMediaBrowseAdapter>(
        [shared](QString url, int start, int end) {
          // The range arrives here already computed by the adapter and is passed on unchanged. For
          // page 10 it ends up on the command line as --playlist-start 181 --playlist-end 201.
          executions::PlaylistReadOptions options;
          options.startIndex = start;
          options.endIndex = end;
          return shared->getPlaylistInfo(std::move(url), options);
        },
        SingleLinkExtractor{},
        [](QString url, std::optional<QString> proxyUrl) {
          engines::ArticleFetchOptions options;
          options.proxyUrl = std::move(proxyUrl);
          return engines::loadArticleVisualMetadata(std::move(url), std::move(options));
        });
  }

  // The input is marked unsupported but probeable, so no known kind of source is claimed for the
  // link. Leaving the cursor out stands for opening the link afresh or for jumping straight to a
  // page.
  SourceBrowseRequest request(const QString& path, int page, std::optional<QString> cursor = std::nullopt) const {
    SourceBrowseRequest request;
    request.hint.input = server.url(path);
    request.hint.inputKind = SourceInputKind::unsupported;
    request.hint.isProbeable = true;
    request.pageNumber = page;
    request.cursor = std::move(cursor);
    return request;
  }

  // Counts what reached the server for exactly this path. The article loader and yt-dlp fetch the
  // same page address, so their requests add up here, which is why the tests write their
  // expectations as sums such as 1 + 3.
  int pageRequests(const QString& path) const {
    int count = 0;
    for (const testing::RecordedRequest& recorded : server.requests()) {
      if (recorded.path == path) ++count;
    }
    return count;
  }
};

// `byQuery`: the clips differ only by their query ("/clip.mp4?n=5"), as media links often do.
QByteArray videoPage(const QList<int>& clips, bool byQuery = false) {
  QByteArray page = "<html><head><title>Clips</title></head><body>";
  for (const int i : clips) {
    const QByteArray n = QByteArray::number(i);
    // For n = 5 the source is "/clip5.mp4", or "/clip.mp4?n=5" with `byQuery`. Neither has a host,
    // so the address has to be resolved against the page's own before it can match server.url().
    page += "<video src=\"" + (byQuery ? "/clip.mp4?n=" + n : "/clip" + n + ".mp4") + "\"></video>";
  }
  return page + "</body></html>";
}

// Clips 1 to `count` in order, so the clip's number is also its position in the listing.
QByteArray videoPage(int count) {
  QList<int> clips;
  for (int i = 1; i <= count; ++i) clips.append(i);
  return videoPage(clips);
}

// Debian's yt-dlp behind a script that writes down each command line (one line a run) first.
QString recordingYtDlp(const testing::TempDir& dir, const QString& log) {
  // The full path is looked up before the script is written. The script has the same name as the
  // tool, and calling it by that full path keeps it from starting itself.
  const QString real = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  // The printf format is repeated for each argument, which leaves a space after every one, and
  // echo then ends the line. The exec replaces the shell, so the caller gets the output and exit
  // status of the real tool.
  const QString path = dir.writeFile(QStringLiteral("yt-dlp"), "#!/bin/bash\nprintf '%s ' \"$@\" >> " +
                                                                   testing::shellQuote(log.toUtf8()) + "\necho >> " +
                                                                   testing::shellQuote(log.toUtf8()) + "\nexec " +
                                                                   testing::shellQuote(real.toUtf8()) + " \"$@\"\n");
  // The script is started by its path, so its owner needs the execute bit.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

QStringList recordedRuns(const QString& log) {
  QFile file(log);
  // The script creates the log on its first run, so a file that can't be opened reads as no runs
  // at all.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList runs = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  // Removes the space that printf leaves after the last argument; without this the check that a
  // run ends with the page address would fail.
  for (QString& run : runs) run = run.trimmed();
  return runs;
}

TEST(DirectMediaLoopbackTest, APageOfFortyFiveVideosIsAShapedCollectionOfThreePages) {
  LoopbackDirectMedia fixture;
  // Stops at once when yt-dlp is missing, rather than failing later inside a probe.
  ASSERT_FALSE(fixture.reader->config().ytDlpPath.isEmpty());
  fixture.server.addBody(QStringLiteral("/page.html"), videoPage(45), "text/html");
  QList<int> sizes;
  std::optional<QString> cursor;
  for (int page = 1; page <= 3; ++page) {
    const auto result = awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/page.html"), page, cursor)),
                                  std::chrono::seconds(90));
    // The message after << is evaluated only when the assertion fails, so the exception is not
    // touched on success.
    ASSERT_TRUE(result.isSuccess()) << result.exceptionOrNull()->toString().toStdString();
    const SourceBrowseResult& shaped = result.dataOrThrow();
    EXPECT_EQ(shaped.kind, SourceKind::fixedCollection);
    EXPECT_FALSE(shaped.supports(SourceCapability::directDownload));
    sizes.append(static_cast<int>(shaped.page.entries.size()));
    // Indexes count through the whole collection, not within the page: pages 1, 2 and 3 start at
    // 1, 21 and 41.
    EXPECT_EQ(shaped.page.entries.first().index, page * 20 - 19);
    EXPECT_EQ(shaped.page.nextCursor.has_value(), page < 3);
    // Each page's cursor goes into the next request. Without it a later page would count as a
    // fresh opening and read the article again.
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
  // The body holds no video tags, so the entries can come only from the VideoObject blocks in the
  // head.
  page += "</head><body>text</body></html>";
  fixture.server.addBody(QStringLiteral("/story.html"), page, "text/html");
  const auto first = awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/story.html"), 1)));
  ASSERT_TRUE(first.isSuccess()) << first.exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(first.dataOrThrow().page.entries.size(), 20);
  // 20 is the number of entries the first page has shown; the second page goes on from there and
  // holds the remaining 5 of 25.
  EXPECT_EQ(first.dataOrThrow().page.nextCursor, QStringLiteral("structured:20"));
  EXPECT_EQ(first.dataOrThrow().page.entries.first().thumbnail, fixture.server.url(QStringLiteral("/p1.jpg")));
  const auto second = awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/story.html"), 2, first.dataOrThrow().page.nextCursor)));
  ASSERT_TRUE(second.isSuccess());
  EXPECT_EQ(second.dataOrThrow().page.entries.size(), 5);
  EXPECT_EQ(second.dataOrThrow().page.hasMore, false);
  // No yt-dlp run for structured media, and the second page pages the article the first one read.
  EXPECT_EQ(fixture.pageRequests(QStringLiteral("/story.html")), 1);
}

TEST(DirectMediaLoopbackTest, PageTenOfFiveThousandIsOneRunOfTwentyOnePositions) {
  // Declared before the fixture, so the directory with the script and its log outlives the adapter
  // that runs the script.
  testing::TempDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.txt"));
  LoopbackDirectMedia fixture(recordingYtDlp(dir, log));
  fixture.server.addBody(QStringLiteral("/many.html"), videoPage(5000), "text/html");
  const auto first =
      awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/many.html"), 1)), std::chrono::seconds(90));
  ASSERT_TRUE(first.isSuccess()) << first.exceptionOrNull()->toString().toStdString();
  // Straight to page 10, as the page box does.
  const auto tenth =
      awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/many.html"), 10)), std::chrono::seconds(90));
  ASSERT_TRUE(tenth.isSuccess()) << tenth.exceptionOrNull()->toString().toStdString();
  const SourcePage& page = tenth.dataOrThrow().page;
  ASSERT_EQ(page.entries.size(), 20);
  // Page 10 begins after nine pages of 20, at 9 * 20 + 1 = 181, and ends at 200. Position 201 is
  // read as well but not shown; its presence is what makes `hasMore` true.
  EXPECT_EQ(page.entries.first().index, 181);
  EXPECT_EQ(page.entries.last().index, 200);
  EXPECT_TRUE(page.hasMore);
  // At the server: the article once, then one listing a page.
  EXPECT_EQ(fixture.pageRequests(QStringLiteral("/many.html")), 1 + 2);
  const QStringList runs = recordedRuns(log);
  ASSERT_EQ(runs.size(), 2);
  // The space at the end of the pattern matters: without it an end of 210 would match as well as
  // 21.
  EXPECT_TRUE(runs[0].contains(QLatin1String("--playlist-start 1 --playlist-end 21 "))) << runs[0].toStdString();
  EXPECT_TRUE(runs[1].contains(QLatin1String("--playlist-start 181 --playlist-end 201 "))) << runs[1].toStdString();
  // The address comes last, after "--", so it can't be taken for an option.
  for (const QString& run : runs)
    EXPECT_TRUE(run.endsWith(QStringLiteral("-- ") + fixture.server.url(QStringLiteral("/many.html"))));
}

TEST(DirectMediaLoopbackTest, AnItemThatMovedBetweenTwoPageRequestsIsShownOnce) {
  // Both ways of naming matter because entries are told apart by their address. If the query were
  // dropped, all 45 clips of the second round would collapse into one.
  for (const bool byQuery : {false, true}) {
    SCOPED_TRACE(byQuery ? "clips named by their query" : "clips named by their path");
    LoopbackDirectMedia fixture;
    QList<int> clips;
    for (int i = 1; i <= 45; ++i) clips.append(i);
    fixture.server.addBody(QStringLiteral("/moving.html"), videoPage(clips, byQuery), "text/html");
    const auto first =
        awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/moving.html"), 1)), std::chrono::seconds(90));
    ASSERT_TRUE(first.isSuccess()) << first.exceptionOrNull()->toString().toStdString();
    // Before page 2 is asked for, clip 5 moves behind clip 22 on the page.
    QList<int> moved;
    // The new order is 1 to 4, 6 to 22, 5, 23 to 45. Clip 5 now sits at position 22, within the
    // range of page 2, although page 1 has already shown it.
    for (int i = 1; i <= 45; ++i) {
      if (i != 5) moved.append(i);
      if (i == 22) moved.append(5);
    }
    // This has to wait until the first probe has finished, so that page 1 is read from the old
    // order and page 2 from the new one.
    fixture.server.addBody(QStringLiteral("/moving.html"), videoPage(moved, byQuery), "text/html");
    const auto second = awaitTask(
        fixture.adapter->probe(fixture.request(QStringLiteral("/moving.html"), 2, first.dataOrThrow().page.nextCursor)),
        std::chrono::seconds(90));
    ASSERT_TRUE(second.isSuccess()) << second.exceptionOrNull()->toString().toStdString();
    QSet<QString> seen;
    for (const SourceBrowseEntry& entry : first.dataOrThrow().page.entries) seen.insert(entry.canonicalUrl);
    ASSERT_EQ(seen.size(), 20);
    // 19 rather than 20, because the place taken by the repeated clip may stay empty.
    ASSERT_GE(second.dataOrThrow().page.entries.size(), 19);
    // Adding each address as it is checked also catches a repeat within page 2, not just one
    // carried over from page 1.
    for (const SourceBrowseEntry& entry : second.dataOrThrow().page.entries) {
      EXPECT_FALSE(seen.contains(entry.canonicalUrl)) << entry.canonicalUrl.toStdString();
      seen.insert(entry.canonicalUrl);
    }
    // Rules out that clip 5 was lost altogether; with the loop above, it was shown exactly once.
    EXPECT_TRUE(
        seen.contains(fixture.server.url(byQuery ? QStringLiteral("/clip.mp4?n=5") : QStringLiteral("/clip5.mp4"))));
    EXPECT_EQ(fixture.pageRequests(QStringLiteral("/moving.html")), 1 + 2);
  }
}

// A page far above what the article reader takes, and a host that sends a little and then
// nothing: both end in bounded time, as a page or as a failure, never by hanging.
TEST(DirectMediaLoopbackTest, AHugePageAndAStallingHostEndInBoundedTime) {
  LoopbackDirectMedia fixture;
  QByteArray huge = videoPage(3);
  // Cuts off the closing tags so that the 50 MiB paragraph lands inside the body, behind the three
  // videos; the tags are then added again.
  huge.chop(QByteArrayLiteral("</body></html>").size());
  huge += "<p>" + QByteArray(50 * 1024 * 1024, 'x') + "</p></body></html>";
  fixture.server.addBody(QStringLiteral("/huge.html"), huge, "text/html");
  QElapsedTimer timer;
  timer.start();
  const auto big =
      awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/huge.html"), 1)), std::chrono::seconds(150));
  // Either outcome is accepted, but a success must list all three videos and a failure must carry
  // a message.
  if (big.isSuccess()) {
    EXPECT_EQ(big.dataOrThrow().page.entries.size(), 3);
  } else {
    EXPECT_FALSE(big.exceptionOrNull()->toString().isEmpty());
  }
  EXPECT_LT(timer.elapsed(), 150000);

  fixture.server.addBody(QStringLiteral("/stall.html"), videoPage(45), "text/html");
  // The stall lasts 300 seconds, twice the limit checked below, so waiting it out can't pass the
  // test.
  fixture.server.setStall(QStringLiteral("/stall.html"), 40, std::chrono::seconds(300));
  // Starts again from zero, so the time spent on the huge page does not count against the stalling
  // one.
  timer.restart();
  const auto stalled =
      awaitTask(fixture.adapter->probe(fixture.request(QStringLiteral("/stall.html"), 1)), std::chrono::seconds(150));
  EXPECT_TRUE(stalled.isFailure());
  EXPECT_LT(timer.elapsed(), 150000);
}

}  // namespace
}  // namespace app::browse
