// The agent's request service through its one entry: every refusal code of the request checks and
// the parsers, with nothing started, then the image, batch and collection starts as the start use
// case receives them, and the page binding, answer script and catalog status rules.

#include "features/browser/agent/webview_extension_download_service.h"

#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "features/browser/agent/browser_media_requests.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/downloads/records/download_entity.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/settings/public/domain/settings_state.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser::agent_tests {
namespace {

using Json = nlohmann::ordered_json;
using Service = WebViewExtensionDownloadService;
using ::app::testing::awaitTask;

// Drives the extension's request service with JSON messages and watches what would have been
// started. The small builders make valid payloads, a test alters one detail, and handle() sends
// the message with a bound page and a token to a service built on the fixture's dependencies.
// Those dependencies start nothing: they record the start request, the remembered gallery and the
// cookie addresses, so a test reads the answer first and the records after it. The last tests call
// the static rules for page binding, answer scripts and catalog status directly.
const QString kToken = QStringLiteral("6f1c1c9e-8d1a-4c61-9a55-0f3f1f0a7b11");
const std::string kId = "0b9e3f0a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
const QString kPage = QStringLiteral("https://gallery.example.test/album/7");

// The index appears in the address, the label and sourceIndex, so a wrong order or a mixed-up
// entry shows in the results.
Json image(int index, const std::string& base = "https://img.example.test/") {
  return Json{{"sourceUrl", base + std::to_string(index) + ".jpg"},
              {"label", "Photo " + std::to_string(index)},
              {"mimeType", "image/jpeg"},
              {"extension", "jpg"},
              {"sourceIndex", index}};
}

// A single image is flat, with the image's fields beside the page and title. A batch keeps its
// images in a list of their own.
Json imagePayload() {
  Json payload = image(0);
  payload["schemaVersion"] = 1;
  payload["pageUrl"] = kPage.toStdString();
  payload["title"] = "Album";
  return payload;
}

// Page and schema version stand once at the top and not in the entries. An entry with a pageUrl of
// its own makes the whole batch invalid, as one of the refusal cases shows.
Json batchPayload(int count, const std::string& base = "https://img.example.test/") {
  Json images = Json::array();
  for (int n = 0; n < count; ++n) images.push_back(image(n, base));
  return Json{{"schemaVersion", 1}, {"pageUrl", kPage.toStdString()}, {"title", "Album"}, {"images", images}};
}

// The extension is used in the address as well as in its own field, while the MIME type is passed
// separately so that a test can make the two disagree.
Json item(int index, const char* kind, const char* extension, const char* mime, const std::string& base = "https://m.example.test/") {
  return Json{{"sourceIndex", index},   {"sourceUrl", base + std::to_string(index) + "." + extension},
              {"mediaKind", kind},       {"extension", extension},
              {"mimeType", mime},        {"label", "Item " + std::to_string(index)}};
}

Json collectionPayload(Json items) {
  return Json{{"schemaVersion", 1}, {"pageUrl", kPage.toStdString()}, {"title", "Mixed"}, {"items", std::move(items)}};
}

// The token is always the expected one. Tests of a wrong token or a missing type change the
// finished message.
Json message(const char* type, Json payload, const std::string& id = kId) {
  return Json{{"bridgeToken", kToken.toStdString()}, {"requestId", id}, {"type", type}, {"payload", std::move(payload)}};
}

// What reached the start use case.
struct Starts {
  // Filled in the order of the starts, and its length also provides the row ids.
  QList<downloads::StartDownloadRequest> requests;
  // Pairs the catalog address with its gallery, so a test can check that it is the address the
  // start request uses.
  QList<std::pair<QString, engines::GalleryDlInfo>> remembered;
};

class ExtensionServiceTest : public ::testing::Test {
 protected:
  // Called anew for each service, but all the results write to the same starts_ and cookieUrls_,
  // so the records add up over a test.
  WebViewExtensionDownloadDependencies dependencies() {
    WebViewExtensionDownloadDependencies deps;
    const QString folder = temp_.path();
    // With library mode and platform subfolders both off, the save path is expected to be exactly
    // the temporary folder.
    deps.materializer.library.libraryMode = false;
    deps.materializer.configuration.settings = [folder] {
      settings::SettingsState state;
      state.downloadPath = folder;
      state.usePlatformSubfolders = false;
      // Set to values that a test can find again in the start request, which shows that the
      // settings were read and passed on.
      state.geoBypass = true;
      state.geoBypassCountry = QStringLiteral("DE");
      return state;
    };
    // The callbacks hold their own share of the records and do not reach them through the fixture.
    std::shared_ptr<Starts> starts = starts_;
    deps.materializer.runs.start =
        [starts](downloads::StartDownloadRequest request,
                 downloads::DownloadCreationContext) -> QCoro::Task<core::Result<downloads::DownloadEntity>> {
      starts->requests << request;
      downloads::DownloadEntity row;
      // The request is added first, so ids run from 1: the first start gets row 1.
      row.id = starts->requests.size();
      co_return core::Result<downloads::DownloadEntity>::success(row);
    };
    deps.rememberGallery = [starts](QString url, engines::GalleryDlInfo info) { starts->remembered.append({url, info}); };
    // Succeeds with no cookies, so a start goes on without them while the addresses it asked about
    // are kept for the test.
    deps.cookieSnapshot = [this](QStringList urls) -> QCoro::Task<core::Result<std::optional<QString>>> {
      cookieUrls_ << urls;
      co_return core::Result<std::optional<QString>>::success(std::nullopt);
    };
    return deps;
  }

  // Page and token are optional so that a test can leave either unknown. An unknown one is refused
  // and not skipped.
  Json handle(Json request, std::optional<QString> page = kPage, std::optional<QString> token = kToken) {
    const Service service([this] { return dependencies(); });
    return awaitTask(service.handle(std::move(request), std::move(page), std::move(token)));
  }

  static std::string errorOf(const Json& answer) { return answer.value("error", std::string("(ok)")); }

  ::app::testing::TempDir temp_;
  std::shared_ptr<Starts> starts_ = std::make_shared<Starts>();
  QList<QStringList> cookieUrls_;
};

TEST_F(ExtensionServiceTest, BadRequestsGetTheirCodeAndStartNothing) {
  // Builds a payload of exactly the size limit. The empty pad is measured first, so its key and
  // quotes are already counted and each x then adds one byte. If the payload measured 300 bytes,
  // 24,276 x would bring it to 24,576.
  Json sized = imagePayload();
  sized["pad"] = "";
  const std::size_t base = sized.dump().size();
  sized["pad"] = std::string(Service::kImageLimit - base, 'x');
  ASSERT_EQ(sized.dump().size(), std::size_t(Service::kImageLimit));
  Json oversized = sized;
  // One x more, so only the size can separate this payload from the one above. At the limit the
  // size check passes and the unknown pad key is refused for its shape instead.
  oversized["pad"] = std::string(Service::kImageLimit - base + 1, 'x');

  // The indexes 0 and 2 leave out 1. An order with a gap is refused and not renumbered.
  Json gapped = collectionPayload(Json::array({item(0, "image", "jpg", "image/jpeg"), item(2, "video", "mp4", "video/mp4")}));
  // Opus must be typed audio/opus, which the collection test has accepted; audio/mp4 goes with m4a
  // there.
  Json opus = collectionPayload(Json::array({item(0, "image", "jpg", "image/jpeg"), item(1, "audio", "opus", "audio/mp4")}));
  Json extra = imagePayload();
  extra["extra"] = true;
  Json withPage = batchPayload(2);
  withPage["images"][1]["pageUrl"] = kPage.toStdString();

  // The defaults describe a request that passed the token and id checks, so a row states an echoed
  // id, page or token only where it differs.
  struct Case {
    const char* name;
    Json message;
    std::string code;
    std::string echoedId = kId;
    std::optional<QString> page = kPage;
    std::optional<QString> token = kToken;
  };
  // The first rows fix when the id is echoed. It stays empty while the message or token is bad,
  // and also when the id is not text. Once the token is right, even an id of 35 characters comes
  // back as sent, and one in upper case keeps its case. The rows after that have a good token and
  // id and fail on type, size, shape, page or content. The subtitle of 16,400 letters is over 16
  // KiB, which is 16,384 bytes.
  const QList<Case> cases{
      {"an array", Json::array({1, 2}), "request_invalid", ""},
      {"text that is no JSON", Json("{not json"), "request_invalid", ""},
      {"a wrong token", [] { Json m = message("download-image", imagePayload()); m["bridgeToken"] = "x"; return m; }(),
       "bridge_token_invalid", ""},
      {"no token known", message("download-image", imagePayload()), "bridge_token_invalid", "", kPage, std::nullopt},
      {"a 35-character id", message("download-image", imagePayload(), kId.substr(1)), "request_id_invalid", kId.substr(1)},
      {"an id that is no text", [] { Json m = message("download-image", imagePayload()); m["requestId"] = 7; return m; }(),
       "in_app_handoff_failed", ""},
      {"an upper-case id passes to the type check", message("no-such-type", Json::object(), "0B9E3F0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"),
       "request_type_invalid", "0B9E3F0A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"},
      {"a payload that is an array", message("download-image", Json::array()), "request_type_invalid"},
      {"no type", [] { Json m = message("download-image", imagePayload()); m.erase("type"); return m; }(), "request_type_invalid"},
      {"an image over 24,576 bytes", message("download-image", oversized), "image_request_size_invalid"},
      {"an image of 24,576 bytes is parsed", message("download-image", sized), "image_request_shape_invalid"},
      {"an image with an extra key", message("download-image", extra), "image_request_shape_invalid"},
      {"an image of another page", message("download-image", imagePayload()), "request_page_mismatch", kId,
       QStringLiteral("https://elsewhere.example.test/")},
      {"an image without a bound page", message("download-image", imagePayload()), "request_page_mismatch", kId, std::nullopt},
      {"a collection with a gap in its order", message("download-media-collection", gapped), "media_collection_order_invalid"},
      {"opus typed audio/mp4", message("download-media-collection", opus), "media_collection_format_invalid"},
      {"a batch of 97 images", message("download-image-batch", batchPayload(97)), "image_batch_items_invalid"},
      {"a batch of one image", message("download-image-batch", batchPayload(1)), "image_batch_items_invalid"},
      {"a batch entry with its own page", message("download-image-batch", withPage), "image_batch_item_invalid"},
      {"a subtitle with a fragment", message("download-subtitle", Json{{"url", "https://s.example.test/a.vtt"},
                                                                       {"pageUrl", (kPage + "#t").toStdString()},
                                                                       {"frameUrl", kPage.toStdString()},
                                                                       {"title", "Talk"},
                                                                       {"extension", "vtt"}}),
       "subtitle_url_invalid"},
      {"a subtitle over 16 KiB", message("download-subtitle", Json{{"pad", std::string(16400, 'p')}}), "subtitle_request_size_invalid"},
      {"a catalog request with a second key", message("resolve-platform-catalog", Json{{"pageUrl", kPage.toStdString()}, {"x", 1}}),
       "platform_catalog_request_invalid"},
      {"a catalog page that is a number", message("resolve-platform-catalog", Json{{"pageUrl", 5}}), "platform_catalog_request_invalid"},
      {"an envelope that is no envelope", message("download-envelope", Json{{"intent", 1}}), "envelope_shape_invalid"},
  };
  for (const Case& c : cases) {
    const Json answer = handle(c.message, c.page, c.token);
    // The fallback is true, so an answer without an ok field fails as well.
    EXPECT_EQ(answer.value("ok", true), false) << c.name;
    EXPECT_EQ(errorOf(answer), c.code) << c.name;
    // The fallback differs from the empty string, which keeps a missing id apart from one that was
    // deliberately left blank.
    EXPECT_EQ(answer.value("requestId", std::string("(none)")), c.echoedId) << c.name;
    // Requires exactly these three keys in this order, so a refusal can carry neither a value nor
    // a further detail.
    EXPECT_EQ(std::vector<std::string>({"requestId", "ok", "error"}),
              [&] {
                std::vector<std::string> keys;
                for (const auto& [key, value] : answer.items()) keys.push_back(key);
                return keys;
              }())
        << c.name;
  }
  // Checked after all rows, so a single start or remembered gallery from any of the refused
  // requests fails the test.
  EXPECT_TRUE(starts_->requests.isEmpty());
  EXPECT_TRUE(starts_->remembered.isEmpty());
}

TEST_F(ExtensionServiceTest, ABatchBecomesOneGalleryStartOfAllItsImages) {
  // Sent as JSON text and not as an object; the service takes both forms.
  const Json answer = handle(message("download-image-batch", batchPayload(12)).dump());
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  // Compared as text, so the order of the keys is part of the receipt. The intent id is the
  // request's own id.
  EXPECT_EQ(answer["value"].dump(),
            Json({{"type", "DownloadReceipt"}, {"accepted", true}, {"intentId", kId}, {"itemCount", 12}}).dump());
  ASSERT_EQ(starts_->requests.size(), 1);
  const downloads::StartDownloadRequest& start = starts_->requests.first();
  // The request id in the fragment gives each request its own catalog address, even when two come
  // from the same page. The start request and the remembered gallery must both use it, or the
  // start could not be matched to its items.
  const QString catalogUrl = kPage + QStringLiteral("#pelmor-browser-") + QString::fromStdString(kId);
  // The last part is the number of images, here all 12.
  EXPECT_EQ(start.quality.encryptedUrl, QStringLiteral("gallerydl:browser:all:12"));
  EXPECT_EQ(start.quality.qualityText, QStringLiteral("All 12 images"));
  EXPECT_EQ(start.quality.mediaType, settings::MediaType::image);
  EXPECT_EQ(start.info.url, catalogUrl);
  EXPECT_EQ(start.info.downloadMethod, QStringLiteral("gallerydl"));
  EXPECT_EQ(start.browserIntentId, QString::fromStdString(kId));
  EXPECT_TRUE(start.geoBypass);
  EXPECT_EQ(start.geoBypassCountry, QStringLiteral("DE"));
  EXPECT_FALSE(start.queueOnly);
  EXPECT_EQ(start.savePath, temp_.path());

  ASSERT_EQ(starts_->remembered.size(), 1);
  // These are references into the record, so nothing may be added to it while they are in use.
  const auto& [url, info] = starts_->remembered.first();
  EXPECT_EQ(url, catalogUrl);
  ASSERT_EQ(info.items.size(), 12);
  // With no thumbnail in the payload, the first image serves as one.
  EXPECT_EQ(info.thumbnail, QStringLiteral("https://img.example.test/0.jpg"));
  // The gallery counts from 1 and the payload from 0, so the entry with sourceIndex 11 becomes
  // item 12.
  EXPECT_EQ(info.items.at(11).index, 12);
  // The file name is the label followed by the extension, and not the last part of the address.
  EXPECT_EQ(info.items.at(11).filename, QStringLiteral("Photo 11.jpg"));
  // Each image is fetched with the album page as its referer; the last one is checked here.
  EXPECT_EQ(info.items.at(11).httpHeaders.value(QStringLiteral("referer")), kPage);
  // The page's cookies, then each image's.
  ASSERT_EQ(cookieUrls_.size(), 1);
  // One page and 12 images make 13 addresses, all asked for in one snapshot.
  EXPECT_EQ(cookieUrls_.first().size(), 13);
  EXPECT_EQ(cookieUrls_.first().first(), kPage);
}

TEST_F(ExtensionServiceTest, CollectionsStartAsTheirPrimaryKindAndImagesOnOtherPagesOfTheOriginPass) {
  // Four items of three kinds. One video is enough to start the whole collection as video,
  // wherever it stands in the list.
  const Json mixed = collectionPayload(Json::array({item(0, "image", "jpg", "image/jpeg"), item(1, "audio", "m4a", "audio/mp4"),
                                                    item(2, "video", "m4v", "video/mp4"), item(3, "audio", "opus", "audio/opus")}));
  Json answer = handle(message("download-media-collection", mixed));
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  EXPECT_EQ(answer["value"]["itemCount"], 4);
  // Without a video the audio item decides, even though an image comes first.
  Json images = collectionPayload(Json::array({item(0, "image", "png", "image/png"), item(1, "audio", "mp3", "audio/mpeg")}));
  answer = handle(message("download-media-collection", images));
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  // Another page of the same https origin is the same page for a download.
  answer = handle(message("download-image", imagePayload()), QStringLiteral("https://gallery.example.test/other"));
  ASSERT_EQ(errorOf(answer), "(ok)") << answer.dump();
  // Over http it is not.
  Json plain = imagePayload();
  // The two pages again share their origin, and only the scheme differs from the accepted request
  // above.
  plain["pageUrl"] = "http://gallery.example.test/album/7";
  EXPECT_EQ(errorOf(handle(message("download-image", plain), QStringLiteral("http://gallery.example.test/other"))),
            "request_page_mismatch");

  // Three starts for four requests: the one over http left nothing behind. They are in the order
  // sent, which the indexes below rely on.
  ASSERT_EQ(starts_->requests.size(), 3);
  EXPECT_EQ(starts_->requests.at(0).quality.mediaType, settings::MediaType::video);
  EXPECT_EQ(starts_->requests.at(0).quality.qualityText, QStringLiteral("All 4 items"));
  EXPECT_EQ(starts_->requests.at(0).quality.encryptedUrl, QStringLiteral("gallerydl:browser:all:4"));
  EXPECT_EQ(starts_->requests.at(1).quality.mediaType, settings::MediaType::audio);
  // A single image has the item number 1 at the end and no "all", and its own label serves as the
  // quality text.
  EXPECT_EQ(starts_->requests.at(2).quality.encryptedUrl, QStringLiteral("gallerydl:browser:1"));
  EXPECT_EQ(starts_->requests.at(2).quality.qualityText, QStringLiteral("Photo 0"));
  EXPECT_EQ(starts_->remembered.at(0).second.thumbnail, QStringLiteral("https://m.example.test/0.jpg"));
  // The index in the list is 3, the fourth item, and the name again joins label and extension.
  EXPECT_EQ(starts_->remembered.at(0).second.items.at(3).filename, QStringLiteral("Item 3.opus"));
}

// Runs a valid request up to the start itself and lets that fail, to see what the page is told.
TEST_F(ExtensionServiceTest, AFailedStartAnswersItsRefusalCode) {
  struct Case {
    core::ExceptionPtr error;
    std::string code;
  };
  // The first error carries a code as its third argument, and that code is the answer. The second
  // has only a message, which is replaced by the general code, so neither "No room" nor "Refused"
  // reaches the page.
  const QList<Case> cases{
      {core::AppException::download(QStringLiteral("No room"), std::nullopt, core::AnyValue(QStringLiteral("insufficient_disk_space"))).clone(),
       "insufficient_disk_space"},
      {core::AppException::download(QStringLiteral("Refused")).clone(), "materialization_not_queued"},
  };
  for (const Case& c : cases) {
    // The error is copied into the factory, and from there into the start callback, so both own
    // what they return.
    const Service service([this, error = c.error] {
      // Takes the fixture's dependencies and replaces only the start, so everything before it runs
      // as in the other tests.
      WebViewExtensionDownloadDependencies deps = dependencies();
      deps.materializer.runs.start =
          [error](downloads::StartDownloadRequest,
                  downloads::DownloadCreationContext) -> QCoro::Task<core::Result<downloads::DownloadEntity>> {
        co_return core::Result<downloads::DownloadEntity>::failure(error);
      };
      return deps;
    });
    const Json answer = awaitTask(service.handle(message("download-image", imagePayload()), kPage, kToken));
    EXPECT_EQ(errorOf(answer), c.code);
  }
}

TEST(ExtensionPageBinding, TikTokPostsStayBoundAcrossTheirImages) {
  const QString post = QStringLiteral("https://www.tiktok.com/@someone/photo/7301234567890123456");
  struct Case {
    QString current;
    QString requested;
    bool same;
  };
  // Within a TikTok photo or video post image_index is ignored, while the rest of the address
  // still has to agree. The last two rows keep the parameter significant: 7301 is too short to be
  // taken for a post id, and example.test is not TikTok. Both pairs share an https origin, so this
  // comparison is stricter than the one that accepts a download.
  const QList<Case> cases{
      {post + QStringLiteral("?image_index=2&lang=en"), post + QStringLiteral("?lang=en"), true},
      {post + QStringLiteral("?image_index=2"), post, true},
      {QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123456?image_index=1"),
       QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123456"), true},
      {QStringLiteral("https://www.tiktok.com/@someone/photo/7301?image_index=1"),
       QStringLiteral("https://www.tiktok.com/@someone/photo/7301?image_index=2"), false},
      {QStringLiteral("https://example.test/@a/photo/7301234567?image_index=1"),
       QStringLiteral("https://example.test/@a/photo/7301234567?image_index=2"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Service::sameBoundPage(c.current, c.requested), c.same) << c.current.toStdString();
  }
  // %E9 is a lone byte that is not valid UTF-8. Removing image_index must not fail on it, so the
  // query cannot depend on every value being decodable.
  const QString malformed = post + QStringLiteral("?image_index=1&q=%E9");
  ASSERT_TRUE(Service::canonicalBoundPageUri(malformed));
  // Both values of the repeated key stay, in their order, so the query is not rebuilt from a map
  // with unique keys.
  EXPECT_EQ(Service::canonicalBoundPageUri(post + QStringLiteral("?image_index=1&a=1&a=2"))->toString(), post + QStringLiteral("?a=1&a=2"));
  EXPECT_FALSE(Service::canonicalBoundPageUri(QStringLiteral("not a url at all")));

  // A valid id is the prefix, an underscore and 24 lower-case hex digits. The others break one
  // part each: the case, 23 digits, 25 digits and the prefix.
  const Json intent{{"intentId", "intent_0123456789abcdef01234567"},
                    {"upper", "intent_0123456789ABCDEF01234567"},
                    {"short", "intent_0123456789abcdef0123456"},
                    {"long", "intent_0123456789abcdef012345678"},
                    {"other", "analysis_0123456789abcdef01234567"}};
  EXPECT_TRUE(Service::validOpaqueId(intent, "intentId", QStringLiteral("intent")));
  // The key "missing" is not in the object at all, and an absent id is simply not valid.
  for (const char* key : {"upper", "short", "long", "other", "missing"}) {
    EXPECT_FALSE(Service::validOpaqueId(intent, key, QStringLiteral("intent"))) << key;
  }
}

TEST(ExtensionPageBinding, AnswersReachThePageAsJsonText) {
  const Json answer{{"requestId", ""}, {"ok", false}, {"error", "request_invalid"}};
  // The detail is a JavaScript string that holds JSON text, not an object. The answer is therefore
  // escaped a second time, and a listener has to parse it.
  EXPECT_EQ(Service::resultScript(answer),
            QStringLiteral("document.dispatchEvent(new CustomEvent('__tarnu_inapp_download_result', {detail: "
                           "\"{\\\"requestId\\\":\\\"\\\",\\\"ok\\\":false,\\\"error\\\":\\\"request_invalid\\\"}\"}));"));
  // A page text in the answer cannot end the script.
  const QString script = Service::resultScript(Json{{"value", "</script><script>alert(1)"}});
  EXPECT_FALSE(script.contains(QLatin1String("\n")));
  EXPECT_TRUE(script.startsWith(QLatin1String("document.dispatchEvent(")));

  // A text of 241 characters is one over the limit of 240. It is cut to 237 and three dots are
  // added, which makes 240 again.
  const core::ExceptionPtr long240 = database::FormatException(QString(241, u'c')).clone();
  EXPECT_EQ(Service::safeErrorDetail(long240), QString(237, u'c') + QStringLiteral("..."));
  // Here only the type's name comes out. The message of an AppException stays inside, unlike that
  // of a FormatException above.
  EXPECT_EQ(Service::safeErrorDetail(core::AppException::network(QStringLiteral("secret text")).clone()),
            QStringLiteral("NetworkException"));
}

TEST(WebViewMediaAgentStatus, OnlyAStrictStatusWithTheTokenCounts) {
  // Starts from a valid status and lets the caller spoil one field, so a refusal can be traced to
  // that field.
  const auto status = [](std::function<void(Json&)> adjust) {
    Json json{{"version", 1}, {"count", 3}, {"pageUrl", "https://video.example.test/watch#t=3"}, {"bridgeToken", kToken.toStdString()}};
    // An empty adjust, as in status({}), must not be called, because calling an empty
    // std::function throws.
    if (adjust) adjust(json);
    return json;
  };
  // The status is wrapped as JSON text here, while the two checks after it pass an object. Both
  // forms are accepted.
  const auto parsed = WebViewMediaExtensionService::parseCatalogStatus(Json(status({}).dump()), kToken);
  ASSERT_TRUE(parsed);
  // The fragment #t=3 is gone from the page, so moving within one page does not look like a new
  // one.
  EXPECT_EQ(*parsed, (WebViewMediaAgentCatalogStatus{3, QStringLiteral("https://video.example.test/watch")}));
  // 0 and 512 are both allowed, and -1 and 513 are refused below. A count of 0 is a valid status
  // and not a missing one.
  EXPECT_TRUE(WebViewMediaExtensionService::parseCatalogStatus(status([](Json& j) { j["count"] = 0; }), kToken));
  EXPECT_TRUE(WebViewMediaExtensionService::parseCatalogStatus(status([](Json& j) { j["count"] = 512; }), kToken));

  struct Case {
    const char* name;
    Json message;
    std::optional<QString> token = kToken;
  };
  Json big = status({});
  // The address alone is over 4,096 bytes and otherwise well formed, so only its size can be the
  // reason for the refusal. It is tried as an object and as text, since the limit holds for both.
  big["pageUrl"] = "https://video.example.test/" + std::string(4096, 'a');
  // Each row breaks one rule, and every refusal looks the same: no status at all and no reason
  // given.
  const QList<Case> cases{
      {"an extra key", status([](Json& j) { j["extra"] = 1; })},
      {"version 2", status([](Json& j) { j["version"] = 2; })},
      {"a count of 513", status([](Json& j) { j["count"] = 513; })},
      {"a negative count", status([](Json& j) { j["count"] = -1; })},
      {"a count that is no integer", status([](Json& j) { j["count"] = 2.5; })},
      {"over 4,096 bytes", big},
      {"over 4,096 bytes as text", Json(big.dump())},
      {"another token", status({}), QStringLiteral("other")},
      {"no token known", status({}), std::nullopt},
      {"a file page", status([](Json& j) { j["pageUrl"] = "file:///etc/passwd"; })},
      {"user info", status([](Json& j) { j["pageUrl"] = "https://u:p@video.example.test/"; })},
      {"no page", status([](Json& j) { j.erase("pageUrl"); })},
      {"a list", Json::array({1})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(WebViewMediaExtensionService::parseCatalogStatus(c.message, c.token)) << c.name;
  }
}

}  // namespace
}  // namespace app::browser::agent_tests
