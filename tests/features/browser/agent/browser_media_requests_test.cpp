// The payload rules of single images, batches, collections and subtitles.

#include "features/browser/agent/browser_media_requests.h"

#include "core/database/database_errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace app::browser::agent_request_tests {
namespace {

using Json = nlohmann::ordered_json;

template <typename T>
std::string codeOf(const core::Result<T>& result) {
  if (result.isSuccess()) return "(ok)";
  const auto* format = dynamic_cast<const database::FormatException*>(result.exceptionOrNull().get());
  return format ? format->message().toStdString() : result.exceptionOrNull()->toString().toStdString();
}

Json image(const std::function<void(Json&)>& adjust = {}) {
  Json json{{"schemaVersion", 1},           {"pageUrl", "https://p.example.test/a#frag"},
            {"sourceUrl", "https://i.example.test/1.jpg"}, {"title", "  Trip  "},
            {"label", "One"},                 {"extension", "jpg"},
            {"mimeType", "image/jpeg"},       {"sourceIndex", 0}};
  if (adjust) adjust(json);
  return json;
}

Json subtitle(const std::function<void(Json&)>& adjust = {}) {
  Json json{{"url", "https://s.example.test/a.vtt"},
            {"pageUrl", "https://p.example.test/watch"},
            {"frameUrl", "https://f.example.test/player"},
            {"title", "Talk"},
            {"extension", "vtt"}};
  if (adjust) adjust(json);
  return json;
}

TEST(BrowserImageRequest, FieldsFollowTheirRules) {
  struct Case {
    const char* name;
    std::function<void(Json&)> adjust;
    std::string code;
  };
  const QList<Case> cases{
      {"no user agent", {}, "(ok)"},
      {"an empty user agent", [](Json& j) { j["userAgent"] = ""; }, "image_text_invalid"},
      {"upper-case jpg and MIME type", [](Json& j) { j["extension"] = "JPG"; j["mimeType"] = "IMAGE/JPEG"; }, "(ok)"},
      {"jpeg", [](Json& j) { j["extension"] = "jpeg"; }, "image_extension_invalid"},
      {"a MIME type of another extension", [](Json& j) { j["mimeType"] = "image/png"; }, "image_mime_invalid"},
      {"a title of 240 characters", [](Json& j) { j["title"] = " " + std::string(240, 't') + " "; }, "(ok)"},
      {"a title of 241 characters", [](Json& j) { j["title"] = std::string(241, 't'); }, "image_text_invalid"},
      {"a title with a line feed", [](Json& j) { j["title"] = "a\nb"; }, "image_text_invalid"},
      {"an index of 10000", [](Json& j) { j["sourceIndex"] = 10000; }, "image_index_invalid"},
      {"an index written 1.0", [](Json& j) { j["sourceIndex"] = 1.0; }, "image_index_invalid"},
      {"schema version 2", [](Json& j) { j["schemaVersion"] = 2; }, "image_request_shape_invalid"},
      {"a javascript source", [](Json& j) { j["sourceUrl"] = "javascript:alert(1)"; }, "image_url_invalid"},
      {"user info in the page", [](Json& j) { j["pageUrl"] = "https://u:p@p.example.test/"; }, "image_url_invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(codeOf(BrowserImageDownloadRequest::fromJson(image(c.adjust))), c.code) << c.name;

  const auto parsed = BrowserImageDownloadRequest::fromJson(image([](Json& j) { j["extension"] = "JPG"; j["mimeType"] = "IMAGE/JPEG"; }));
  ASSERT_TRUE(parsed.isSuccess());
  EXPECT_EQ(parsed.dataOrThrow().extension, QStringLiteral("jpg"));
  EXPECT_EQ(parsed.dataOrThrow().pageUrl, QStringLiteral("https://p.example.test/a"));
  EXPECT_EQ(parsed.dataOrThrow().title, QStringLiteral("Trip"));
}

TEST(BrowserImageBatchRequest, CountsAndDuplicates) {
  const auto batch = [](int count, const std::function<void(Json&)>& adjust = {}) {
    Json images = Json::array();
    for (int n = 0; n < count; ++n) {
      images.push_back(Json{{"sourceUrl", "https://i.example.test/" + std::to_string(n) + ".png"},
                            {"label", "L"},
                            {"mimeType", "image/png"},
                            {"extension", "png"},
                            {"sourceIndex", n * 3}});
    }
    Json json{{"schemaVersion", 1}, {"pageUrl", "https://p.example.test/"}, {"title", "T"}, {"images", images}};
    if (adjust) adjust(json);
    return json;
  };
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(batch(96))), "(ok)");
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(batch(97))), "image_batch_items_invalid");
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(batch(2, [](Json& j) { j["extra"] = 1; }))), "image_batch_fields_invalid");
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(batch(2, [](Json& j) { j["schemaVersion"] = 3; }))),
            "image_batch_schema_invalid");
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(batch(2, [](Json& j) { j["images"][1]["sourceIndex"] = 0; }))),
            "image_batch_duplicate_item");
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(
                batch(2, [](Json& j) { j["images"][1]["sourceUrl"] = j["images"][0]["sourceUrl"]; }))),
            "image_batch_duplicate_item");
  EXPECT_EQ(codeOf(BrowserImageBatchDownloadRequest::fromJson(batch(2, [](Json& j) { j["images"][0]["mimeType"] = "image/gif"; }))),
            "image_mime_invalid");
}

TEST(BrowserMediaCollectionRequest, PairsKindsAndPrimaryKind) {
  const auto collection = [](std::vector<std::array<const char*, 3>> items) {
    Json list = Json::array();
    int n = 0;
    for (const auto& [kind, extension, mime] : items) {
      list.push_back(Json{{"sourceIndex", n},
                          {"sourceUrl", "https://m.example.test/" + std::to_string(n) + "." + extension},
                          {"mediaKind", kind},
                          {"extension", extension},
                          {"mimeType", mime},
                          {"label", "L"}});
      ++n;
    }
    return Json{{"schemaVersion", 1}, {"pageUrl", "https://p.example.test/#x"}, {"title", "T"}, {"items", list}};
  };
  using Request = BrowserMediaCollectionDownloadRequest;
  EXPECT_EQ(codeOf(Request::fromJson(collection({{"audio", "opus", "audio/opus"}, {"video", "m4v", "video/mp4"}}))), "(ok)");
  EXPECT_EQ(codeOf(Request::fromJson(collection({{"audio", "opus", "audio/mp4"}, {"video", "m4v", "video/mp4"}}))),
            "media_collection_format_invalid");
  EXPECT_EQ(codeOf(Request::fromJson(collection({{"audio", "aac", "audio/mp4"}, {"sticker", "png", "image/png"}}))),
            "media_collection_kind_invalid");
  EXPECT_EQ(codeOf(Request::fromJson(collection({{"image", "jpg", "image/jpeg"}}))), "media_collection_items_invalid");
  const auto audio = Request::fromJson(collection({{"image", "jpg", "image/jpeg"}, {"image", "gif", "image/gif"}, {"audio", "mp3", "audio/mpeg"}}));
  ASSERT_TRUE(audio.isSuccess());
  EXPECT_EQ(audio.dataOrThrow().primaryKind(), BrowserMediaCollectionKind::audio);
  EXPECT_EQ(audio.dataOrThrow().pageUrl, QStringLiteral("https://p.example.test/"));
  const auto video = Request::fromJson(collection({{"image", "jpg", "image/jpeg"}, {"video", "mov", "video/quicktime"}}));
  ASSERT_TRUE(video.isSuccess());
  EXPECT_EQ(video.dataOrThrow().primaryKind(), BrowserMediaCollectionKind::video);
  Json duplicate = collection({{"image", "jpg", "image/jpeg"}, {"image", "jpg", "image/jpeg"}});
  duplicate["items"][1]["sourceUrl"] = duplicate["items"][0]["sourceUrl"];
  EXPECT_EQ(codeOf(Request::fromJson(duplicate)), "media_collection_duplicate_item");
}

TEST(BrowserSubtitleRequest, TitlesAndUrls) {
  struct Case {
    const char* name;
    std::function<void(Json&)> adjust;
    std::string code;
    QString fileTitle;
  };
  const QList<Case> cases{
      {"an upper-case .SRT ending", [](Json& j) { j["title"] = "Lecture.SRT"; }, "(ok)", QStringLiteral("Lecture.vtt")},
      {"only the ending", [](Json& j) { j["title"] = ".srt"; j["extension"] = "srt"; }, "(ok)", QStringLiteral("subtitle.srt")},
      {"an extension in upper case with blanks", [](Json& j) { j["extension"] = " VTT "; }, "(ok)", QStringLiteral("Talk.vtt")},
      {"a title of 181 characters that trimming would shorten", [](Json& j) { j["title"] = std::string(179, 't') + "  "; },
       "subtitle_request_value_invalid", {}},
      {"a blank title", [](Json& j) { j["title"] = "   "; }, "subtitle_request_value_invalid", {}},
      {"a tab in the title", [](Json& j) { j["title"] = "a\tb"; }, "subtitle_request_value_invalid", {}},
      {"a fragment in the page", [](Json& j) { j["pageUrl"] = "https://p.example.test/watch#"; }, "subtitle_url_invalid", {}},
      {"an unknown extension", [](Json& j) { j["extension"] = "txt"; }, "subtitle_extension_invalid", {}},
      {"an extra key", [](Json& j) { j["lang"] = "en"; }, "subtitle_request_shape_invalid", {}},
  };
  for (const Case& c : cases) {
    const auto parsed = BrowserSubtitleDownloadRequest::fromJson(subtitle(c.adjust));
    EXPECT_EQ(codeOf(parsed), c.code) << c.name;
    if (parsed.isSuccess()) EXPECT_EQ(parsed.dataOrThrow().fileTitle(), c.fileTitle) << c.name;
  }
}

}  // namespace
}  // namespace app::browser::agent_request_tests
