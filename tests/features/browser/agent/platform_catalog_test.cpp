// Platform catalogs through the service: TikTok posts through a catalog over a fake TikWM on
// loopback, then the embed page when TikWM fails; Facebook pages through their analysed formats;
// the TikTok direct-file rules and the refresh of an expired receipt with the TikWM redirect.

#include "features/browser/agent/platform_catalog_rules.h"
#include "features/browser/agent/tiktok_embed_fallback_resolver.h"
#include "features/browser/agent/webview_extension_download_service.h"

#include "core/database/database_errors.h"
#include "core/network/http_client.h"
#include "features/browser/inbox/browser_direct_file_request.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/downloads/records/video_info.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser::agent_catalog_tests {
namespace {

using Json = nlohmann::ordered_json;
using Service = WebViewExtensionDownloadService;
using ::app::testing::awaitTask;
using ::app::testing::LoopbackHttpServer;

// Checks how platform page requests turn into catalog answers, with the network replaced by one
// loopback server. A test builds a JSON request, handle() gives it to a new service whose
// dependencies come from the fixture, and the answer is compared by its error code or by its
// sources and images. The fixture's send() records the public address and then sends the request
// to the loopback server, which answers by path, so answers must be registered before the call.
// Other tests call the embed resolver, the direct-file rules, the receipt refresh and the entry
// builders without a catalog request.
const QString kToken = QStringLiteral("6f1c1c9e-8d1a-4c61-9a55-0f3f1f0a7b11");
const std::string kId = "0b9e3f0a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
const QString kPost = QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123456");

// Carries two video addresses and one .mp3 music address, so a catalog built from it can be asked
// for both a video and an audio source.
QByteArray tikwmAnswer() {
  return QByteArray(R"({"code":0,"msg":"success","data":{"id":"7301234567890123456","title":"A dance",
    "play":"https://v16m.tiktokcdn.com/sd.mp4","hdplay":"https://v16m.tiktokcdn.com/hd.mp4",
    "music":"https://sf16.tiktokcdn.com/a.mp3","size":1000,"hd_size":2000,"cover":"https://p16.tiktokcdn.com/c.jpg",
    "duration":15,"author":{"unique_id":"someone"}}})");
}

// Puts playUrl into the third string literal of the script. The first two, a foreign page and a
// cover image, are addresses the resolver has to pass over before it reaches the one under test.
QByteArray embedPage(const QString& playUrl) {
  return QStringLiteral("<html><script>var a=\"https://example.test/x\";var b='https://p16.tiktokcdn.com/cover.jpg';"
                        "var c=\"%1\";</script></html>")
      .arg(playUrl)
      .toUtf8();
}

// Uses the same kToken that handle() passes as the expected token, so these requests get past the
// token check and fail or succeed on their page alone.
Json catalogRequest(const QString& page) {
  return Json{{"bridgeToken", kToken.toStdString()}, {"requestId", kId}, {"type", "resolve-platform-catalog"},
              {"payload", {{"pageUrl", page.toStdString()}}}};
}

class PlatformCatalogTest : public ::testing::Test {
 protected:
  // Every outside address lands on the loopback server; the asked URLs are kept.
  AgentHttpSend send() {
    // The closure holds a bare pointer to the fixture, so whatever keeps it, such as embed_ or a
    // service's dependencies, may send only while the fixture lives.
    return [this](core::HttpClientRequest request) -> QCoro::Task<core::ToolHttpResponse> {
      // Recorded before the rewrite below, because afterwards the public host is gone from the
      // request.
      asked_ << request.url.toString();
      QUrl local(server_.baseUrl());
      local.setPath(request.url.path());
      local.setQuery(request.url.query());
      request.url = local;
      core::ToolHttpResponse response = co_await client_.send(request);
      co_return response;
    };
  }

  // Runs when a service asks its factory for dependencies, so it picks up the catalog_ and embed_
  // of that moment. A test can swap either pointer between two requests.
  WebViewExtensionDownloadDependencies dependencies() {
    WebViewExtensionDownloadDependencies deps;
    engines::TikwmDataSource::Options tikwm;
    tikwm.endpoint = server_.url(QStringLiteral("/api/"));
    tikwm.client = std::make_shared<core::HttpClient>();
    deps.tikTokCatalog = catalog_;
    deps.embedFallback = embed_;
    deps.probe = send();
    // Stands in for the analysis of a Facebook page: it notes the address and returns facebook_ as
    // it is at the time of the call. A test fills facebook_ first, and an empty analysed_
    // afterwards proves that no analysis was asked for.
    deps.analyseCatalogFormats = [this](QString url) -> QCoro::Task<core::Result<platform_catalog::CatalogAnalysis>> {
      analysed_ << url;
      co_return core::Result<platform_catalog::CatalogAnalysis>::success(facebook_);
    };
    return deps;
  }

  // Builds a new service for each request, so anything that outlasts a call sits in the fixture,
  // in catalog_ and embed_. The page argument is the page the request is bound to, which may
  // differ from the one named in the payload. The service is a local, so the task is awaited to
  // its end before returning.
  Json handle(Json request, const QString& page) {
    const Service service([this] { return dependencies(); });
    return awaitTask(service.handle(std::move(request), page, kToken));
  }

  // An answer without an error key reads as "(ok)", so one string comparison covers success and
  // every refusal code.
  static std::string errorOf(const Json& answer) { return answer.value("error", std::string("(ok)")); }

  // Members are initialised in this order, and the initialiser of catalog_ calls server_.url(), so
  // the server has to stay above it.
  LoopbackHttpServer server_;
  core::HttpClient client_;
  QStringList asked_;
  QStringList analysed_;
  platform_catalog::CatalogAnalysis facebook_;
  // Points the TikWM source at /api/ on the loopback server. The lambda runs once, while the
  // fixture is being constructed.
  std::shared_ptr<engines::TikTokCatalogDataSource> catalog_ = [this] {
    engines::TikTokCatalogDataSource::Options options;
    engines::TikwmDataSource::Options tikwm;
    tikwm.endpoint = server_.url(QStringLiteral("/api/"));
    tikwm.client = std::make_shared<core::HttpClient>();
    options.tikwm = std::make_shared<engines::TikwmDataSource>(tikwm);
    return std::make_shared<engines::TikTokCatalogDataSource>(options);
  }();
  // Shares the recording sender with the service's probe, so embed requests also show up in
  // asked_.
  std::shared_ptr<TikTokEmbedFallbackResolver> embed_ = std::make_shared<TikTokEmbedFallbackResolver>(send());
};

TEST_F(PlatformCatalogTest, TikTokPostsComeFromTheCatalogThenFromTheEmbedPage) {
  server_.addBody(QStringLiteral("/api/"), tikwmAnswer(), "application/json");
  // The bound page has image_index=1 and the requested one does not. They still count as one page,
  // because that parameter only selects an image within a post.
  Json answer = handle(catalogRequest(kPost), kPost + QStringLiteral("?image_index=1"));
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  // This refers into answer, so it must not be read after answer is assigned again further down.
  const Json& value = answer["value"];
  EXPECT_EQ(value["type"], "PlatformCatalog");
  EXPECT_EQ(value["platform"], "tiktok");
  // A video post still carries the images key, as an empty array rather than as a missing field.
  EXPECT_EQ(value["images"], Json::array());
  ASSERT_FALSE(value["sources"].empty());
  // The two flags gather what the loop meets, which leaves the number and order of the sources
  // open while still demanding one of each kind.
  bool video = false;
  bool audio = false;
  for (const Json& source : value["sources"]) {
    EXPECT_EQ(source["recipeKind"], "direct");
    EXPECT_TRUE(source["formatId"].get<std::string>().starts_with("tiktok-direct-"));
    video = video || source["hasVideo"].get<bool>();
    // A source without video counts as the audio track; it comes from the post's music address and
    // is marked as original audio.
    if (!source["hasVideo"].get<bool>()) {
      audio = true;
      EXPECT_EQ(source["mimeType"], "audio/mpeg");
      EXPECT_EQ(source["isOriginalAudio"], true);
    }
  }
  EXPECT_TRUE(video && audio) << value.dump();

  // TikWM fails: a fresh catalog source goes to the embed page, whose play address is portable.
  server_.setStatus(QStringLiteral("/api/"), 500);
  // Replacing the pointer is enough, since dependencies() reads catalog_ again for the next
  // request. The options match the fixture's own, so the 500 set on /api/ is what changes the
  // outcome.
  catalog_ = std::make_shared<engines::TikTokCatalogDataSource>([this] {
    engines::TikTokCatalogDataSource::Options options;
    engines::TikwmDataSource::Options tikwm;
    tikwm.endpoint = server_.url(QStringLiteral("/api/"));
    tikwm.client = std::make_shared<core::HttpClient>();
    options.tikwm = std::make_shared<engines::TikwmDataSource>(tikwm);
    return options;
  }());
  // The address is written with &amp; as it would stand in HTML, and the expected source address
  // below has a plain & in its place.
  const QString play = QStringLiteral("https://v16-webapp.tiktokcdn-us.com/video/tos/useast/clip?mime_type=video_mp4&amp;a=1");
  // The text passed to embedPage() closes the string literal after the EU address and opens a
  // second one for the play address. The page therefore holds two video addresses with the EU one
  // first, and a resolver that took the first match would return the wrong one.
  server_.addBody(QStringLiteral("/embed/v2/7301234567890123456"),
                  embedPage(QStringLiteral("https://v16.tiktokcdn-eu.com/video/tos/eu/clip") + QStringLiteral("\" x=\"") + play),
                  "text/html");
  answer = handle(catalogRequest(kPost), kPost);
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  // One source means that the EU address and the cover image were both left out.
  ASSERT_EQ(answer["value"]["sources"].size(), 1u) << answer.dump();
  const Json& source = answer["value"]["sources"][0];
  EXPECT_EQ(source["url"], "https://v16-webapp.tiktokcdn-us.com/video/tos/useast/clip?mime_type=video_mp4&a=1");
  EXPECT_EQ(source["label"], "Standard video");
  // The name is the post's id followed by _embed.mp4, the same ending that the receipt refresh
  // test gives its request in upper case.
  EXPECT_EQ(source["suggestedFilename"], "7301234567890123456_embed.mp4");
  // The source tells the downloader to use the agent that the resolver itself sends when it reads
  // the embed page.
  EXPECT_EQ(source["headers"]["User-Agent"], TikTokEmbedFallbackResolver::userAgent());
  // Checked in asked_ and not on the server, which sees only the path and could not tell which
  // host was meant.
  EXPECT_TRUE(asked_.contains(QStringLiteral("https://www.tiktok.com/embed/v2/7301234567890123456"))) << asked_.join(u' ').toStdString();

  // A photo post has no embed page: both ways fail, and the page is told no more than that.
  answer = handle(catalogRequest(QStringLiteral("https://www.tiktok.com/@someone/photo/7301234567890123456")),
                  QStringLiteral("https://www.tiktok.com/@someone/photo/7301234567890123456"));
  // The 500 on /api/ still stands, so the catalog cannot answer. The embed page for this same id
  // is still registered and would yield a source if it were asked for, so the failure comes from
  // the post being a photo.
  EXPECT_EQ(errorOf(answer), "in_app_handoff_failed");
}

// Separates two refusals: a payload that names another page than the bound one, and a page that
// matches but offers no catalog.
TEST_F(PlatformCatalogTest, CatalogRequestsNameTheirPage) {
  struct Case {
    QString page;
    QString bound;
    std::string code;
  };
  // The first two rows differ from their bound page by scheme and by post id. The second shows
  // that sharing an https origin is not enough for a catalog. In the remaining rows both pages are
  // equal, so the page check alone refuses them: a profile, an unknown host, a Facebook post
  // address and a watch id of four digits. The next test has the five-digit id 12345 accepted.
  const QList<Case> cases{
      {QStringLiteral("http://www.tiktok.com/@someone/video/7301234567890123456"), kPost, "request_page_mismatch"},
      {kPost, QStringLiteral("https://www.tiktok.com/@someone/video/7309999999999999999"), "request_page_mismatch"},
      {QStringLiteral("https://www.tiktok.com/@someone"), QStringLiteral("https://www.tiktok.com/@someone"),
       "platform_catalog_page_unsupported"},
      {QStringLiteral("https://video.example.test/v/1"), QStringLiteral("https://video.example.test/v/1"),
       "platform_catalog_page_unsupported"},
      {QStringLiteral("https://www.facebook.com/watch/?v=1234"), QStringLiteral("https://www.facebook.com/watch/?v=1234"),
       "platform_catalog_page_unsupported"},
      {QStringLiteral("https://www.facebook.com/someone/posts/1"), QStringLiteral("https://www.facebook.com/someone/posts/1"),
       "platform_catalog_page_unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(handle(catalogRequest(c.page), c.bound)), c.code) << c.page.toStdString();
  // Taken after all rows, this and the next check show that each refusal came before any analysis
  // or request was made.
  EXPECT_TRUE(analysed_.isEmpty());
  EXPECT_TRUE(server_.requests().isEmpty());
}

// Follows six analysed formats into three sources, then shows what a list without video gives.
TEST_F(PlatformCatalogTest, FacebookFormatsBecomeSources) {
  using platform_catalog::CatalogFormat;
  facebook_.title = QStringLiteral("A reel");
  // The fields are positional: id, container, video codec, audio codec, width, height, frame rate,
  // size, audio bitrate and quality text. The first id loses its outer blanks and stays. The next
  // three formats drop out, for a leading dash, a blank inside the id and the mkv container. That
  // leaves hd-1080, sd and audio-1, in this order.
  facebook_.formats = {
      CatalogFormat{QStringLiteral(" hd-1080 "), QStringLiteral("mp4"), QStringLiteral("avc1.64002a"), QStringLiteral("mp4a.40.2"),
                    1920, 1080, 30.0, 5000000, std::nullopt, QStringLiteral("1080p")},
      CatalogFormat{QStringLiteral("-bad"), QStringLiteral("mp4"), QStringLiteral("avc1"), QStringLiteral("none")},
      CatalogFormat{QStringLiteral("a b"), QStringLiteral("mp4"), QStringLiteral("avc1"), QStringLiteral("none")},
      CatalogFormat{QStringLiteral("mkv-1"), QStringLiteral("mkv"), QStringLiteral("avc1"), QStringLiteral("none")},
      CatalogFormat{QStringLiteral("sd"), QStringLiteral("webm"), QStringLiteral("vp9"), QStringLiteral("none"), std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Low")},
      CatalogFormat{QStringLiteral("audio-1"), QStringLiteral("m4a"), QStringLiteral("none"), QStringLiteral("mp4a.40.5"),
                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, 48.0, QStringLiteral("48k")},
  };
  const QString watch = QStringLiteral("https://www.facebook.com/watch/?v=12345");
  Json answer = handle(catalogRequest(watch), watch);
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  // One entry shows that the page was analysed once, under the address that was requested.
  EXPECT_EQ(analysed_, QStringList{watch});
  const Json& sources = answer["value"]["sources"];
  ASSERT_EQ(sources.size(), 3u) << sources.dump();
  // Comparing the dumped text also fixes the order of the keys and the number types, since 30.0
  // and 30 print differently. The url is the page itself: for a ytdlp recipe the format id selects
  // what is fetched.
  EXPECT_EQ(sources[0].dump(), Json({{"url", watch.toStdString()}, {"recipeKind", "ytdlp"}, {"formatId", "hd-1080"},
                                     {"label", "HD - 1080p"}, {"mimeType", "video/mp4"}, {"hasVideo", true}, {"hasAudio", true},
                                     {"width", 1920}, {"height", 1080}, {"fps", 30.0}, {"sizeBytes", 5000000},
                                     {"videoCodec", "avc1.64002a"}, {"audioCodec", "mp4a.40.2"}})
                                   .dump());
  // With no height given the format counts as SD, and the text after the dash is its own quality
  // text.
  EXPECT_EQ(sources[1]["label"], "SD - Low");
  EXPECT_EQ(sources[1]["mimeType"], "video/webm");
  // A codec named "none" means that the track is absent, so this format has video only.
  EXPECT_EQ(sources[1]["hasAudio"], false);
  EXPECT_EQ(sources[2]["label"], "Audio - 48k");
  EXPECT_EQ(sources[2]["mimeType"], "audio/mp4");
  // An audio-only source repeats its format id as the track id.
  EXPECT_EQ(sources[2]["audioTrackId"], "audio-1");
  EXPECT_EQ(answer["value"]["platform"], "facebook");
  EXPECT_EQ(answer["value"]["title"], "A reel");
  EXPECT_EQ(answer["value"]["images"], Json::array());

  // Keeps only the audio format. It was a valid source next to the videos, but a Facebook catalog
  // with no video at all is answered as empty.
  facebook_.formats = {facebook_.formats.last()};
  const QString reel = QStringLiteral("https://m.facebook.com/reel/998877");
  // The code speaks of an empty catalog and not of an unsupported page, so the mobile host and the
  // reel path were both accepted.
  EXPECT_EQ(errorOf(handle(catalogRequest(reel), reel)), "platform_catalog_empty");
}

// Calls the resolver directly, because the service would hide these messages behind its general
// failure code.
TEST_F(PlatformCatalogTest, EmbedPagesAreBoundedAndShared) {
  const QString path = QStringLiteral("/embed/v2/7301234567890123456");
  struct Case {
    const char* name;
    ::app::testing::HttpBehavior behavior;
    QString message;
  };
  // The first body is one byte over the limit, the smallest size that must fail. The next two
  // pages load well but offer only an image or an EU address, and both end in the same message.
  // The refusal sets nothing but its status, so the message has to come from that.
  const QList<Case> cases{
      {"too large", ::app::testing::HttpBehavior{QByteArray(TikTokEmbedFallbackResolver::kMaxBodyBytes + 1, 'x'), "text/html"},
       QStringLiteral("TikTok embed response was too large")},
      {"no play address", ::app::testing::HttpBehavior{embedPage(QStringLiteral("https://p16.tiktokcdn.com/image.jpg")), "text/html"},
       QStringLiteral("TikTok embed returned no portable video URL")},
      {"only the EU CDN", ::app::testing::HttpBehavior{embedPage(QStringLiteral("https://v1.tiktokcdn-eu.com/video/tos/a")), "text/html"},
       QStringLiteral("TikTok embed returned no portable video URL")},
      {"a refusal", [] { ::app::testing::HttpBehavior b; b.status = 403; return b; }(), QStringLiteral("TikTok embed returned HTTP 403")},
  };
  for (const Case& c : cases) {
    // Each row replaces the answer for the same path and asks for the same post through the same
    // resolver. The differing messages, and the success further down, show that a failure is not
    // kept for the post.
    server_.setBehavior(path, c.behavior);
    const core::Result<engines::GalleryDlInfo> resolved = awaitTask(embed_->resolvePost(kPost));
    // The cast gives null both for a success and for an exception of another type, so the
    // assertion below catches either before the message is read.
    const auto* error = dynamic_cast<const TikTokEmbedFallbackException*>(resolved.exceptionOrNull().get());
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message(), c.message) << c.name;
  }

  // Two callers of one post, one with blanks around it, share one request.
  ::app::testing::HttpBehavior slow{embedPage(QStringLiteral("https://v16.tiktokcdn.com/video/tos/a/clip.mp4")), "text/html"};
  // Holds the first request open for 200 ms, long enough for the second call to arrive while it is
  // still running.
  slow.delay = std::chrono::milliseconds(200);
  server_.setBehavior(path, slow);
  // Drops the requests of the four cases above, so the count below covers the shared one alone.
  server_.clearRequests();
  // The resolver is a parameter and not a capture, because a coroutine copies its parameters into
  // its own frame and they stay valid across each co_await.
  auto both = [](std::shared_ptr<TikTokEmbedFallbackResolver> resolver) -> QCoro::Task<int> {
    // A QCoro task starts running when it is called. Both calls are therefore under way before the
    // first co_await, which is what lets them overlap.
    QCoro::Task<core::Result<engines::GalleryDlInfo>> first = resolver->resolvePost(kPost);
    QCoro::Task<core::Result<engines::GalleryDlInfo>> second = resolver->resolvePost(QStringLiteral("  ") + kPost + QStringLiteral(" "));
    const int a = (co_await std::move(first)).isSuccess() ? 1 : 0;
    const int b = (co_await std::move(second)).isSuccess() ? 1 : 0;
    co_return a + b;
  };
  EXPECT_EQ(awaitTask(both(embed_)), 2);
  // Both callers succeeded on a single request, so the blanks were trimmed before the two posts
  // were compared.
  EXPECT_EQ(server_.requests().size(), 1);
  EXPECT_EQ(server_.requests().first().header("User-Agent"), QByteArray(TikTokEmbedFallbackResolver::userAgent()));
}

TEST(TikTokDirectFileRules, MediaHostsAndPages) {
  // Uses the page as the frame address too and names no media page unless one is given, so each
  // call below varies only what its rule depends on.
  const auto request = [](QString url, QString page, std::optional<QString> mediaPage = std::nullopt) {
    BrowserDirectFileDownloadRequest r;
    r.url = std::move(url);
    r.pageUrl = page;
    r.frameUrl = page;
    r.mediaPageUrl = std::move(mediaPage);
    return r;
  };
  // Expects a failure to be a FormatException whose message is the refusal code itself. The cast
  // does not check the type, so a rule that fails with another type needs a change here.
  const auto code = [](const core::Result<void>& result) -> std::string {
    if (result.isSuccess()) return "(ok)";
    return static_cast<const database::FormatException*>(result.exceptionOrNull().get())->message().toStdString();
  };
  const QString tiktok = QStringLiteral("https://www.tiktok.com/foryou");
  // The EU host is fine for a direct file, although the embed resolver does not accept it as a
  // portable address.
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://v77.tiktokcdn-eu.com/a.mp4"), tiktok))), "(ok)");
  // A media subdomain of tiktok.com is accepted, while the www host is refused further down: the
  // whole host counts and not just its domain.
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://v19-webapp.tiktok.com/a.mp4"), tiktok))), "(ok)");
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://www.tikwm.com/video/a.mp4"), tiktok))), "(ok)");
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://evil.example.test/a.mp4"), tiktok))),
            "tiktok_non_post_media");
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://www.tiktok.com/a.mp4"), tiktok))),
            "tiktok_non_post_media");
  // The file's host is allowed here, so the refusal comes from the media page, which is a live
  // page and not a post.
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://v16.tiktokcdn.com/a.mp4"), tiktok,
                                                           QStringLiteral("https://www.tiktok.com/@a/live")))),
            "tiktok_media_page_invalid");
  // The media page is checked even though the page itself is not on TikTok. Without that media
  // page the same file passes in the last check, where no TikTok rule applies.
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://cdn.example.test/a.mp4"),
                                                           QStringLiteral("https://example.test/"),
                                                           QStringLiteral("https://www.tiktok.com/@a/video/12345")))),
            "tiktok_media_page_invalid");
  EXPECT_EQ(code(Service::validateTikTokDirectFile(request(QStringLiteral("https://cdn.example.test/a.mp4"),
                                                           QStringLiteral("https://example.test/")))),
            "(ok)");
}

TEST_F(PlatformCatalogTest, ExpiredReceiptsAreRefreshedThroughTheEmbedPageAndTheTikwmRedirect) {
  server_.addBody(QStringLiteral("/embed/v2/7301234567890123456"),
                  embedPage(QStringLiteral("https://v16.tiktokcdn.com/video/tos/a/fresh.mp4")), "text/html");
  BrowserDirectFileDownloadRequest request;
  // The refresh has to replace this address with the one in the embed page above, found through
  // the post in mediaPageUrl, since pageUrl is only the feed.
  request.url = QStringLiteral("https://v16.tiktokcdn.com/video/tos/a/expired.mp4");
  request.pageUrl = QStringLiteral("https://www.tiktok.com/foryou");
  request.frameUrl = request.pageUrl;
  request.mediaPageUrl = kPost;
  // The upper-case ending does not prevent the refresh, and the refreshed request keeps the name
  // exactly as it is spelt here.
  request.filename = QStringLiteral("7301234567890123456_EMBED.MP4");
  request.headers = {{QStringLiteral("referer"), QStringLiteral("https://www.tiktok.com/")}};
  const Service service([this] { return dependencies(); });
  const BrowserDirectFileDownloadRequest refreshed = awaitTask(service.refreshTikTokReceipt(request));
  EXPECT_EQ(refreshed.url, QStringLiteral("https://v16.tiktokcdn.com/video/tos/a/fresh.mp4"));
  EXPECT_EQ(refreshed.filename, request.filename);
  // The existing referer stays first and the embed agent is added after it, because the new
  // address was obtained with that agent.
  EXPECT_EQ(refreshed.headers, (BrowserHeaderList{{QStringLiteral("referer"), QStringLiteral("https://www.tiktok.com/")},
                                                  {QStringLiteral("user-agent"), QString::fromLatin1(TikTokEmbedFallbackResolver::userAgent())}}));
  // A "v" media host is never refreshed.
  request.url = QStringLiteral("https://v19-webapp.tiktok.com/expired.mp4");
  // Compares the whole request, so a refresh that is declined must leave every compared field
  // untouched.
  EXPECT_EQ(awaitTask(service.refreshTikTokReceipt(request)), request);

  // The TikWM probe: a redirect to https is taken, one to http or a refusal keeps the address.
  server_.setRedirect(QStringLiteral("/video/media/play/1.mp4"), QStringLiteral("https://v16.tiktokcdn.com/final/1.mp4"));
  server_.addBody(QStringLiteral("/final/1.mp4"), QByteArray("0123456789"), "video/mp4");
  server_.setRedirect(QStringLiteral("/video/media/play/2.mp4"), QStringLiteral("http://v16.tiktokcdn.com/final/1.mp4"));
  server_.setStatus(QStringLiteral("/video/media/play/3.mp4"), 403);
  const BrowserHeaderList headers{{QStringLiteral("referer"), QStringLiteral("https://www.tiktok.com/")}};
  EXPECT_EQ(awaitTask(service.resolveTikwmRedirect(QStringLiteral("https://www.tikwm.com/video/media/play/1.mp4"), headers)),
            QStringLiteral("https://v16.tiktokcdn.com/final/1.mp4"));
  EXPECT_EQ(awaitTask(service.resolveTikwmRedirect(QStringLiteral("https://www.tikwm.com/video/media/play/2.mp4"), headers)),
            QStringLiteral("https://www.tikwm.com/video/media/play/2.mp4"));
  EXPECT_EQ(awaitTask(service.resolveTikwmRedirect(QStringLiteral("https://www.tikwm.com/video/media/play/3.mp4"), headers)),
            QStringLiteral("https://www.tikwm.com/video/media/play/3.mp4"));
  // An address that is not on TikWM must come back without a probe, so the number of requests may
  // not grow across the next call.
  const qsizetype before = server_.requests().size();
  EXPECT_EQ(awaitTask(service.resolveTikwmRedirect(QStringLiteral("https://v16.tiktokcdn.com/x.mp4"), headers)),
            QStringLiteral("https://v16.tiktokcdn.com/x.mp4"));
  EXPECT_EQ(server_.requests().size(), before);
  // The list also holds the embed page request of the refresh, so only the play paths are
  // examined.
  for (const ::app::testing::RecordedRequest& probe : server_.requests()) {
    if (probe.path.startsWith(QLatin1String("/video/media/play/"))) {
      // Asks for the first byte only, which is enough to learn the redirect without fetching the
      // file.
      EXPECT_EQ(probe.header("range"), QByteArray("bytes=0-0"));
      EXPECT_EQ(probe.header("referer"), QByteArray("https://www.tiktok.com/"));
    }
  }
}

TEST(TikTokCatalogEntries, ItemsBecomeSourcesAndImages) {
  engines::GalleryDlInfo info;
  const QStringList extensions{QStringLiteral("jpeg"), QStringLiteral("JPG"), QStringLiteral("webp"), QStringLiteral("m4v"),
                               QStringLiteral("ogg"),  QStringLiteral("webm")};
  // Items 0 to 5 take the listed extensions and 6 to 99 are png. Of the first 96 items, 0 to 2 and
  // 6 to 95 are images, which makes 3 + 90 = 93.
  for (int n = 0; n < 100; ++n) {
    engines::GalleryDlItem item;
    // Items count from 1 while the catalog's image entries count from 0, so the third image below
    // has index 2 and the label "Image 3".
    item.index = n + 1;
    item.url = QStringLiteral("https://p16.tiktokcdn.com/%1").arg(n);
    item.extension = n < extensions.size() ? extensions.at(n) : QStringLiteral("png");
    // Cookie is the only header an item has, so the check that a source has no headers key shows
    // that it does not reach the page.
    item.httpHeaders.insert(QStringLiteral("Cookie"), QStringLiteral("secret"));
    info.items << item;
  }
  Json sources;
  Json images;
  platform_catalog::tikTokEntries(info, QStringLiteral("https://www.tiktok.com/@a/photo/7301234567?x=1"), sources, images);
  // The first 96 items: 93 images, the m4v skipped, an ogg and a webm.
  EXPECT_EQ(images.size(), 93u);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(images[0]["mimeType"], "image/jpeg");
  EXPECT_EQ(images[1]["mimeType"], "image/jpeg");
  // The extension is given in lower case, although the item had it as JPG.
  EXPECT_EQ(images[1]["extension"], "jpg");
  EXPECT_EQ(images[2]["mimeType"], "image/webp");
  EXPECT_EQ(images[2]["index"], 2);
  EXPECT_EQ(images[2]["label"], "Image 3");
  EXPECT_EQ(images[2]["groupId"], "7301234567");
  EXPECT_EQ(sources[0]["mimeType"], "audio/mp4");
  EXPECT_EQ(sources[0]["isOriginalAudio"], true);
  EXPECT_EQ(sources[0]["label"], "Original audio");
  EXPECT_EQ(sources[1]["mimeType"], "video/mp4");
  EXPECT_EQ(sources[1]["label"], "TikTok video");
  EXPECT_FALSE(sources[1].contains("headers"));
  // The same two outputs are passed again and their content is replaced, not extended. With a
  // slash after the id no group id is found and it stays empty, whereas the query in the first
  // call did no harm.
  platform_catalog::tikTokEntries(info, QStringLiteral("https://www.tiktok.com/@a/photo/7301234567/"), sources, images);
  EXPECT_EQ(images[0]["groupId"], "");
}

}  // namespace
}  // namespace app::browser::agent_catalog_tests

namespace app::browser::agent_catalog_tests {
namespace {

// A Facebook reel's info document as yt-dlp prints it, read by the engine's own reader.
TEST(FacebookCatalogFromAnalysis, TheEnginesFormatsBecomeTheCatalogsSources) {
  // One audio format and two video-only ones, each with its own media address. No format has a
  // quality text, so the labels below must come from the heights.
  const QByteArray document = R"({"id":"998877","title":"A reel","thumbnail":"https://scontent.example.test/t.jpg",
    "extractor":"facebook","webpage_url":"https://www.facebook.com/reel/998877","duration":12.5,
    "formats":[
      {"format_id":"audio-1","ext":"m4a","vcodec":"none","acodec":"mp4a.40.5","abr":48.1,"filesize":90000,
       "url":"https://video.example.test/a.m4a"},
      {"format_id":"sd-360","ext":"mp4","vcodec":"avc1.4d401e","acodec":"none","width":640,"height":360,"fps":30,
       "filesize":800000,"url":"https://video.example.test/360.mp4"},
      {"format_id":"hd-1080","ext":"mp4","vcodec":"avc1.640028","acodec":"none","width":1920,"height":1080,"fps":30,
       "filesize":5000000,"url":"https://video.example.test/1080.mp4"}]})";
  const core::Result<downloads::VideoInfo> info =
      engines::YtDlpInfoReader::read(document, QStringLiteral("https://www.facebook.com/reel/998877"));
  // Stops here on a failed read, because dataOrThrow() below would throw.
  ASSERT_TRUE(info.isSuccess()) << info.toString().toStdString();
  const platform_catalog::CatalogAnalysis analysis = platform_catalog::catalogAnalysisOf(info.dataOrThrow());
  EXPECT_EQ(analysis.title, QStringLiteral("A reel"));
  const Json sources = platform_catalog::facebookSources(analysis, QStringLiteral("https://www.facebook.com/reel/998877"));
  // Labels are looked up by content, so the order of the sources and the label of the audio format
  // are left open.
  QStringList labels;
  for (const Json& source : sources) labels << QString::fromStdString(source["label"].get<std::string>());
  EXPECT_TRUE(labels.contains(QStringLiteral("HD - 1080p"))) << labels.join(u',').toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("SD - 360p"))) << labels.join(u',').toStdString();
  for (const Json& source : sources) {
    // Each source names the reel's page and not the media address listed in the document, because
    // the engine picks the file by format id.
    EXPECT_EQ(source["url"], "https://www.facebook.com/reel/998877");
    EXPECT_EQ(source["recipeKind"], "ytdlp");
    if (source["label"] == "HD - 1080p") {
      EXPECT_EQ(source["formatId"], "hd-1080");
      EXPECT_EQ(source["hasAudio"], false);
      EXPECT_EQ(source["mimeType"], "video/mp4");
    }
  }
}

}  // namespace
}  // namespace app::browser::agent_catalog_tests
