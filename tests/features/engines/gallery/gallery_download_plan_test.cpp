#include "features/engines/public/gallery/gallery_download_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace app::engines {
namespace {

using Json = nlohmann::ordered_json;

QString planText(const Json& changes, const std::initializer_list<const char*>& removed = {}) {
  Json json = {{"kind", "gallerydl"},   {"version", 2},        {"outputFilename", "post"}, {"range", nullptr},
               {"expectedItemCount", 1}, {"imageOnly", false},   {"videoOnly", false},       {"audioFormat", nullptr},
               {"audioBitrateKbps", nullptr}, {"proxyUrl", nullptr}};
  for (const auto& item : changes.items()) json[item.key()] = item.value();
  for (const char* key : removed) json.erase(key);
  return QString::fromStdString(json.dump());
}

Json mp4Request() {
  media_output::MediaOutputRequest request;
  request.container = QStringLiteral("mp4");
  return request.toJson().dataOrThrow();
}

TEST(GalleryDownloadPlanTest, NewPlanWritesVersionTwoWithNullsAndNoOptionalKeys) {
  GalleryDownloadPlan plan;
  plan.outputFilename = QStringLiteral("My post");
  EXPECT_EQ(plan.toJsonString(),
            QStringLiteral(R"({"kind":"gallerydl","version":2,"outputFilename":"My post","range":null,)"
                           R"("expectedItemCount":1,"imageOnly":false,"videoOnly":false,"audioFormat":null,)"
                           R"("audioBitrateKbps":null,"proxyUrl":null})"));
  EXPECT_EQ(GalleryDownloadPlan::tryFromJsonString(plan.toJsonString()), plan);
}

TEST(GalleryDownloadPlanTest, FullPlanRoundTripsWithReceiptsInOrderAndNoProxyPassword) {
  GalleryDownloadPlan plan;
  plan.outputFilename = QStringLiteral("set");
  plan.range = QStringLiteral("browser-items:2,4");
  plan.expectedItemCount = 5;
  plan.audioFormat = QStringLiteral("mp3");
  plan.audioBitrateKbps = 192;
  plan.proxyUrl = QStringLiteral("http://user:secret@127.0.0.1:8080");
  plan.speedLimitBytes = 5000;
  plan.publishedOutputs = {{QStringLiteral("d7_set_2.jpg"), 2, true}, {QStringLiteral("d7_set_4.jpg"), std::nullopt, false}};
  const QString text = plan.toJsonString();
  EXPECT_FALSE(text.contains(QLatin1String("secret")));
  EXPECT_TRUE(text.endsWith(QStringLiteral(R"("speedLimitBytes":5000,"publishedOutputs":[{"file":"d7_set_2.jpg","item":2,)"
                                           R"("published":true},{"file":"d7_set_4.jpg"}]})")))
      << text.toStdString();
  const std::optional<GalleryDownloadPlan> read = GalleryDownloadPlan::tryFromJsonString(text);
  ASSERT_TRUE(read);
  GalleryDownloadPlan expected = plan;
  expected.proxyUrl = QStringLiteral("http://user@127.0.0.1:8080");
  EXPECT_EQ(*read, expected);
}

TEST(GalleryDownloadPlanTest, UnsoundTextsReadAsNone) {
  const struct {
    const char* name;
    QString text;
  } cases[] = {
      {"empty", QString()},
      {"not JSON", QStringLiteral("{kind")},
      {"array", QStringLiteral("[]")},
      {"version 4", planText({{"version", 4}})},
      {"version as text", planText({{"version", "2"}})},
      {"kind missing", planText({}, {"kind"})},
      {"other kind", planText({{"kind", "ytdlp"}})},
      {"blank name", planText({{"outputFilename", "  "}})},
      {"name as number", planText({{"outputFilename", 3}})},
      {"count 0", planText({{"expectedItemCount", 0}})},
      {"count fractional", planText({{"expectedItemCount", 2.5}})},
      {"audio aac", planText({{"audioFormat", "aac"}})},
      {"bitrate 0", planText({{"audioBitrateKbps", 0}})},
      {"flag as text", planText({{"imageOnly", "true"}})},
      {"range as number", planText({{"range", 3}})},
      {"v3 request with range all", planText({{"version", 3}, {"range", "all"}, {"outputSchemaVersion", 6},
                                              {"outputRequest", mp4Request()}})},
      {"v3 request for several items", planText({{"version", 3}, {"range", "tiktok:video"}, {"expectedItemCount", 2},
                                                 {"outputSchemaVersion", 6}, {"outputRequest", mp4Request()}})},
      {"v3 video request with audio", planText({{"version", 3}, {"range", "tiktok:video"}, {"audioFormat", "mp3"},
                                                {"outputSchemaVersion", 6}, {"outputRequest", mp4Request()}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(GalleryDownloadPlan::tryFromJsonString(c.text)) << c.name;
}

TEST(GalleryDownloadPlanTest, OlderAndConvertingPlansRead) {
  const auto v3 = GalleryDownloadPlan::tryFromJsonString(planText(
      {{"version", 3}, {"range", "tiktok:video:hd"}, {"outputSchemaVersion", 6}, {"outputRequest", mp4Request()}}));
  ASSERT_TRUE(v3);
  ASSERT_TRUE(v3->outputRequest);
  EXPECT_EQ(v3->outputRequest->container, QStringLiteral("mp4"));
  EXPECT_TRUE(v3->toJsonString().contains(QLatin1String(R"("version":3)")));

  // Version 1 runs without a proxy and is written back as version 2.
  const auto v1 = GalleryDownloadPlan::tryFromJsonString(planText({{"version", 1}, {"proxyUrl", "http://127.0.0.1:1"}}));
  ASSERT_TRUE(v1);
  EXPECT_FALSE(v1->proxyUrl);
  EXPECT_FALSE(v1->usesPlanProxy);
  EXPECT_TRUE(v1->toJsonString().contains(QLatin1String(R"("version":2)")));

  const auto upper = GalleryDownloadPlan::tryFromJsonString(planText({{"audioFormat", " MP3 "}, {"speedLimitBytes", 0}}));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->audioFormat, QStringLiteral("mp3"));
  EXPECT_FALSE(upper->speedLimitBytes);
}

TEST(GalleryDownloadPlanTest, ReceiptsKeepOnlyWellFormedEntries) {
  const auto plan = GalleryDownloadPlan::tryFromJsonString(planText(
      {{"publishedOutputs", Json::array({Json{{"file", "d1_a.jpg"}, {"item", 1}, {"published", true}}, Json{{"file", ""}},
                                         Json{{"file", "d1_b.jpg"}, {"item", "2"}}, Json(5),
                                         Json{{"file", "d1_c.jpg"}, {"item", nullptr}, {"published", "yes"}}})}}));
  ASSERT_TRUE(plan);
  const QList<GalleryPublishedOutput> expected{{QStringLiteral("d1_a.jpg"), 1, true},
                                               {QStringLiteral("d1_c.jpg"), std::nullopt, false}};
  EXPECT_EQ(plan->publishedOutputs, expected);
  EXPECT_TRUE(GalleryDownloadPlan::tryFromJsonString(planText({{"publishedOutputs", "x"}}))->publishedOutputs.isEmpty());
}

TEST(GalleryDownloadPlanTest, BrowserSelection) {
  const struct {
    std::optional<QString> range;
    int expected;
    std::optional<QList<int>> selection;
  } cases[] = {
      {QStringLiteral("all"), 5, QList<int>{1, 2, 3, 4, 5}},
      {QStringLiteral("browser-items:2,4"), 5, QList<int>{2, 4}},
      {QStringLiteral("browser-items:4,2"), 5, std::nullopt},
      {QStringLiteral("browser-items:0,3"), 5, std::nullopt},
      {QStringLiteral("browser-items:2,6"), 5, std::nullopt},
      {QStringLiteral("browser-items:"), 5, std::nullopt},
      {QStringLiteral("all"), 97, std::nullopt},
      {QStringLiteral("all"), 1, std::nullopt},
      {QStringLiteral("1-3"), 5, std::nullopt},
      {std::nullopt, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    GalleryDownloadPlan plan;
    plan.outputFilename = QStringLiteral("x");
    plan.range = c.range;
    plan.expectedItemCount = c.expected;
    EXPECT_EQ(plan.browserSelection(), c.selection) << c.range.value_or(QStringLiteral("null")).toStdString();
  }
  EXPECT_EQ(browserItemsRange({3, 5}), QStringLiteral("browser-items:3,5"));
}

}  // namespace
}  // namespace app::engines
