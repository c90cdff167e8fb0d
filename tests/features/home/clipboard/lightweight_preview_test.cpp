/*
 * Checks how previews of links are fetched, by sending the service's requests to a loopback server
 * that plays the oEmbed, picture and web page hosts. The fixture points the service's endpoints at
 * that server, each test sets answers by path, and then a fetch is awaited and its result
 * compared. Bad, oversized, late or redirected answers must leave a plain preview of the link, or
 * no picture, instead of an error. The last test needs no server: it checks how the endpoints are
 * read from stored preferences.
 */
#include "features/clipboard/lightweight_preview_service.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QtCore/QUrlQuery>

#include <gtest/gtest.h>

namespace app::clipboard {
namespace {

using downloads::VideoPreview;
using testing::awaitTask;
using testing::HttpBehavior;
using testing::LoopbackHttpServer;

struct PreviewFixture : ::testing::Test {
  LoopbackHttpServer server;
  // Built from options(), which asks the server for its address, so server has to be declared
  // first.
  LightweightPreviewService service{options()};

  LightweightPreviewService::Options options(std::chrono::milliseconds limit = std::chrono::milliseconds(1500)) {
    LightweightPreviewService::Options o;
    const QString root = server.baseUrl();
    // The oEmbed roots are all the same address, so the tests tell the sites apart by path:
    // /oembed for YouTube, /services/oembed for Dailymotion and /api/oembed.json for Vimeo. The
    // two picture hosts get prefixes of their own, which makes their addresses recognisable in a
    // preview.
    o.endpoints = {root, root, root, root, root, root, root, root + QStringLiteral("/img"), root + QStringLiteral("/vt")};
    o.stepLimit = limit;
    return o;
  }
  VideoPreview fetch(const char* url) { return awaitTask(service.fetchPreview(QString::fromUtf8(url))); }
  std::optional<QString> ogImage(const QString& path) { return awaitTask(service.fetchOgImage(server.url(path))); }
  void page(const QString& path, const QByteArray& html) { server.addBody(path, html, "text/html; charset=utf-8"); }
};

TEST_F(PreviewFixture, LinksWithoutAPreviewSourceNeverTouchTheNetwork) {
  for (const char* link : {"not a link", "http://127.0.0.1:1/watch/clip.mp4", "https://www.instagram.com/p/Cabc123/",
                           "https://www.facebook.com/someone/videos/123"}) {
    SCOPED_TRACE(link);
    const VideoPreview preview = fetch(link);
    EXPECT_EQ(preview.rawUrl, QString::fromUtf8(link));
    EXPECT_FALSE(preview.hasFetchedMetadata);
    EXPECT_EQ(preview.title, std::nullopt);
  }
  // Checked after the loop, so one request for any of the links would fail it. Even text that is
  // no link comes back unchanged in rawUrl.
  EXPECT_TRUE(server.requests().isEmpty());
}

// The picture's address is built from the video id, so the thumbnail_url in the answer has no
// effect, and t=42 in the link becomes a start of 42 seconds.
TEST_F(PreviewFixture, YouTubeTakesTitleAndAuthorButAlwaysItsOwnLargestPicture) {
  server.addBody(QStringLiteral("/oembed"),
                 R"X({"title":"<b>Never</b> gonna","author_name":"Rick","thumbnail_url":"https://elsewhere.example/t.jpg"})X",
                 "application/json");
  const VideoPreview preview = fetch("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42");
  EXPECT_TRUE(preview.hasFetchedMetadata);
  EXPECT_EQ(preview.title, QStringLiteral("<b>Never</b> gonna"));
  EXPECT_EQ(preview.uploader, QStringLiteral("Rick"));
  EXPECT_EQ(preview.thumbnailUrl, server.url(QStringLiteral("/img/vi/dQw4w9WgXcQ/maxresdefault.jpg")));
  EXPECT_EQ(preview.startTimestamp, std::chrono::seconds(42));
  // Stops the test before first() is called on an empty list. One request also shows that the
  // picture's address is only put together, not fetched.
  ASSERT_EQ(server.requests().size(), 1);
  const testing::RecordedRequest request = server.requests().first();
  const QUrlQuery query(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
  // The link has an & of its own, so it must be sent percent-encoded. Unencoded, the value would
  // end after the video id and t=42 would become a separate parameter of the request.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded),
            QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
  EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
  EXPECT_TRUE(request.header("User-Agent").startsWith("Tarnu/")) << request.header("User-Agent").toStdString();

  // A 404 leaves the preview of the link alone, with the largest picture.
  server.setStatus(QStringLiteral("/oembed"), 404);
  const VideoPreview missing = fetch("https://youtu.be/abcdefghijk");
  EXPECT_FALSE(missing.hasFetchedMetadata);
  EXPECT_EQ(missing.thumbnailUrl, server.url(QStringLiteral("/img/vi/abcdefghijk/maxresdefault.jpg")));
}

TEST_F(PreviewFixture, BadOEmbedAnswersDegradeToThePreviewOfTheLink) {
  const char* link = "https://www.dailymotion.com/video/x8abc";
  struct Answer {
    const char* what;
    HttpBehavior behavior;
    std::optional<QString> title;
  };
  // The parts of an answer are judged separately: the picture is dropped because it is not a web
  // address, while the title beside it is kept.
  HttpBehavior fileThumb;
  fileThumb.body = R"X({"title":"T","thumbnail_url":"file:///etc/passwd"})X";
  HttpBehavior wrongType;
  wrongType.body = R"X({"title":5})X";
  HttpBehavior notObject;
  notObject.body = R"X(["title"])X";
  HttpBehavior huge;
  // Well-formed JSON of 600,012 bytes, so its size is the only reason to refuse it.
  huge.body = QByteArray(R"X({"title":")X") + QByteArray(600000, 'x') + QByteArray(R"X("})X");
  HttpBehavior toFile;
  toFile.redirect = testing::HttpRedirect{QStringLiteral("file:///etc/passwd"), 302};
  HttpBehavior slow;
  slow.body = R"X({"title":"late"})X";
  // Twice the fixture's step limit of 1500 ms, so the title must not appear.
  slow.delay = std::chrono::milliseconds(3000);
  const Answer answers[] = {
      {"a file picture is no picture", fileThumb, QStringLiteral("T")},
      {"a title of the wrong type", wrongType, std::nullopt},
      {"not an object", notObject, std::nullopt},
      {"larger than the bound", huge, std::nullopt},
      {"a redirect to a file", toFile, std::nullopt},
      {"slower than the limit", slow, std::nullopt},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.what);
    // Replaces the previous answer on the same path, so one link serves all the cases.
    server.setBehavior(QStringLiteral("/services/oembed"), answer.behavior);
    const VideoPreview preview = fetch(link);
    EXPECT_EQ(preview.title, answer.title);
    EXPECT_EQ(preview.thumbnailUrl, std::nullopt);
    EXPECT_EQ(preview.rawUrl, QString::fromUtf8(link));
  }
}

TEST_F(PreviewFixture, OEmbedFollowsRedirectsBetweenWebAddresses) {
  // The title can only come from /moved, so finding it proves that the redirect was followed. The
  // picture does not depend on the answer: the id 76979871 from the link gives /vt/76979871.jpg.
  server.setRedirect(QStringLiteral("/api/oembed.json"), QStringLiteral("/moved"), 301);
  server.addBody(QStringLiteral("/moved"), R"X({"title":"Moved","author_name":"A"})X", "application/json");
  const VideoPreview preview = fetch("https://vimeo.com/76979871");
  EXPECT_EQ(preview.title, QStringLiteral("Moved"));
  // Vimeo's picture comes from the thumbnail service by id.
  EXPECT_EQ(preview.thumbnailUrl, server.url(QStringLiteral("/vt/76979871.jpg")));
}

TEST_F(PreviewFixture, FindsTheOpenGraphImageOnlyAsAWebAddress) {
  page(QStringLiteral("/property-first"),
       R"X(<html><head><meta property="og:title" content="T"><meta property="og:image" content="https://cdn.example/a.jpg"></head></html>)X");
  // Upper-case names, single quotes and content ahead of property: the search may not depend on
  // how a page writes its tag.
  page(QStringLiteral("/content-first"), R"X(<META content='https://cdn.example/b.jpg' PROPERTY='og:image'/>)X");
  page(QStringLiteral("/file"), R"X(<meta property="og:image" content="file:///etc/passwd">)X");
  page(QStringLiteral("/javascript"), R"X(<meta property="og:image" content="javascript:alert(1)">)X");
  // A path alone is not completed with the page's own address; it counts as no picture.
  page(QStringLiteral("/relative"), R"X(<meta property="og:image" content="/pic.jpg">)X");
  page(QStringLiteral("/none"), R"X(<html><title>nothing</title></html>)X");
  EXPECT_EQ(ogImage(QStringLiteral("/property-first")), QStringLiteral("https://cdn.example/a.jpg"));
  EXPECT_EQ(ogImage(QStringLiteral("/content-first")), QStringLiteral("https://cdn.example/b.jpg"));
  EXPECT_EQ(ogImage(QStringLiteral("/file")), std::nullopt);
  EXPECT_EQ(ogImage(QStringLiteral("/javascript")), std::nullopt);
  EXPECT_EQ(ogImage(QStringLiteral("/relative")), std::nullopt);
  EXPECT_EQ(ogImage(QStringLiteral("/none")), std::nullopt);
  // The same rule holds for the address of the page itself, not just for the picture found in it.
  EXPECT_EQ(awaitTask(service.fetchOgImage(QStringLiteral("file:///etc/passwd"))), std::nullopt);
}

TEST_F(PreviewFixture, PageReadsAreBoundedInSizeAndTime) {
  const QByteArray tag = R"X(<meta property="og:image" content="https://cdn.example/end.jpg">)X";
  // The tag stands at the very end, so it is found only if the whole page is read. 500 * 1024 is
  // 512,000 blanks and still fits, 600,000 do not: the bound lies between the two.
  page(QStringLiteral("/500k"), QByteArray(500 * 1024, ' ') + tag);
  page(QStringLiteral("/600k"), QByteArray(600000, ' ') + tag);
  EXPECT_EQ(ogImage(QStringLiteral("/500k")), QStringLiteral("https://cdn.example/end.jpg"));
  EXPECT_EQ(ogImage(QStringLiteral("/600k")), std::nullopt);

  // A slow head leaves the rest of the budget to the body: 1 s head + 1 s body of a 1.5 s step.
  HttpBehavior slow;
  slow.body = QByteArray(2000, ' ') + tag;
  slow.contentType = "text/html";
  slow.delay = std::chrono::milliseconds(1000);
  // About 2,060 bytes at 200 per 100 ms take roughly a second. Head and body would each fit into
  // 1.5 s alone, so the picture is missed only if both draw on one budget; a fresh limit for the
  // body would find it.
  slow.throttleBytes = 200;
  slow.throttlePause = std::chrono::milliseconds(100);
  server.setBehavior(QStringLiteral("/slow"), slow);
  EXPECT_EQ(ogImage(QStringLiteral("/slow")), std::nullopt);

  // Redirects are followed to web pages only.
  server.setRedirect(QStringLiteral("/hop"), QStringLiteral("/500k"));
  server.setRedirect(QStringLiteral("/to-file"), QStringLiteral("file:///etc/passwd"));
  EXPECT_EQ(ogImage(QStringLiteral("/hop")), QStringLiteral("https://cdn.example/end.jpg"));
  EXPECT_EQ(ogImage(QStringLiteral("/to-file")), std::nullopt);
  // A page that redirects to itself must end in no picture instead of being followed without end.
  server.setRedirect(QStringLiteral("/loop"), QStringLiteral("/loop"));
  EXPECT_EQ(ogImage(QStringLiteral("/loop")), std::nullopt);
}

TEST(PreviewEndpointsTest, HostsComeFromTheSettingsButPlainHttpOnlyForLoopback) {
  testing::TempDir dir;
  preferences::PreferenceStore::Options options;
  options.filePath = dir.filePath(QStringLiteral("preferences.json"));
  const std::shared_ptr<preferences::PreferenceStore> preferences =
      awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  // The closing slash is removed on reading, so that paths can be appended to the root without
  // doubling it.
  ASSERT_TRUE(awaitTask(preferences->setString(QStringLiteral("link_preview_root.youtube"), QStringLiteral("http://127.0.0.1:9/"))));
  ASSERT_TRUE(awaitTask(preferences->setString(QStringLiteral("link_preview_root.vimeo"), QStringLiteral("http://evil.example"))));
  ASSERT_TRUE(awaitTask(preferences->setString(QStringLiteral("link_preview_root.youtube_images"), QStringLiteral("https://img.example"))));
  const PreviewEndpoints endpoints = PreviewEndpoints::fromPreferences(preferences.get());
  EXPECT_EQ(endpoints.youtube, QStringLiteral("http://127.0.0.1:9"));
  // A refused root falls back to the built-in one, compared here with a default-constructed
  // PreviewEndpoints. The other two are accepted, one for being loopback and one for using https.
  EXPECT_EQ(endpoints.vimeo, PreviewEndpoints{}.vimeo);
  EXPECT_EQ(endpoints.youtubeImages, QStringLiteral("https://img.example"));
}

}  // namespace
}  // namespace app::clipboard
