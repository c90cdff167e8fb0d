/*
 * Pins down how a remembered download choice for a video site is written to JSON, read back,
 * described as text and kept in a map. Most cases start from minimal(), which fills just the four
 * required fields, and then set the optional fields they are about. Reading is checked from both
 * sides: some odd values are tolerated and become a fallback or nothing, while others make
 * fromJson() return a failure. The map cases at the end cover replacing an entry and looking up a
 * site that was not stored.
 */
#include "features/settings/public/domain/platform_quality_preference.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using core::VideoPlatform;
using Json = nlohmann::ordered_json;

// Leaves the optional fields unset, so a test that sets one knows it is the only one present. The
// time carries 125 milliseconds on purpose: the written form must end in ".125", which a whole
// second could not show.
PlatformQualityPreference minimal() {
  PlatformQualityPreference preference;
  preference.platform = VideoPlatform::youtube;
  preference.qualityText = QStringLiteral("1080p");
  preference.mediaType = MediaType::video;
  preference.savedAt = QDateTime(QDate(2025, 6, 30), QTime(23, 59, 58, 125));
  return preference;
}

// The fixed part has no closing brace, so extra text can add members before "}" is appended. It
// must therefore begin with a comma: ", "maxResolution": "1080"" becomes a fifth member of an
// otherwise readable record.
Json record(const char* extra = "") {
  return Json::parse(std::string(R"({"platform": "youtube", "qualityText": "720p", "mediaType": "video", "savedAt": "2025-01-02T03:04:05")") +
                     extra + "}");
}

TEST(PlatformQualityPreferenceTest, FormatOverridesDoNotIncludeTheSelectionFields) {
  PlatformQualityPreference preference = minimal();
  preference.fileType = DownloadFileType::video;
  preference.qualityIntent = DownloadQualityIntent::specific;
  preference.qualityTarget = PortableQualityTarget::videoOfHeight(1080);
  EXPECT_FALSE(preference.hasFormatOverrides());
  // What counts is that a value was set, not that it is true: false here is an override, because
  // it differs from having no opinion.
  preference.embedChapters = false;
  EXPECT_TRUE(preference.hasFormatOverrides());
}

TEST(PlatformQualityPreferenceTest, AMinimalRecordWritesExactlyTheFourRequiredKeys) {
  // ordered_json keeps members in insertion order, so comparing the key list checks the order as
  // well as the absence of unset optional fields.
  const Json json = minimal().toJson();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "qualityText", "mediaType", "savedAt"}));
  EXPECT_EQ(json["savedAt"], "2025-06-30T23:59:58.125");
}

TEST(PlatformQualityPreferenceTest, AFullRecordRoundTripsInFieldOrder) {
  PlatformQualityPreference full = minimal();
  full.fileType = DownloadFileType::audio;
  full.qualityIntent = DownloadQualityIntent::recommended;
  full.videoCodec = QStringLiteral("vp9");
  full.maxResolution = 1440;
  full.subtitlesLanguages = QStringList{QStringLiteral("en"), QStringLiteral("fr")};
  // An empty list is a set value and is not the same as no list. Its key must still be written, as
  // the expected keys show, or the choice "no categories" would be lost on reading.
  full.sponsorBlockCategories = QStringList{};
  full.forceRemux = true;
  full.embedChapters = false;
  const Json json = full.toJson();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "qualityText", "mediaType", "savedAt", "fileType",
                                            "qualityIntent", "videoCodec", "maxResolution", "subtitlesLanguages",
                                            "sponsorBlockCategories", "forceRemux", "embedChapters"}));
  // Comparing whole objects catches a field that is written but not read back, without naming each
  // one here.
  EXPECT_EQ(PlatformQualityPreference::fromJson(json).dataOrThrow(), full);
}

TEST(PlatformQualityPreferenceTest, LenientMembersReadAsNothingOrTheirFallback) {
  // These members bend instead of failing: an unknown site name reads as unknown and an unknown
  // media type as video, while a number for fileType, text for qualityTarget and a null codec read
  // as unset. The valid qualityIntent beside them still comes through, so one odd member does not
  // spoil its neighbours.
  const PlatformQualityPreference read =
      PlatformQualityPreference::fromJson(
          Json::parse(R"({"platform": "myspace", "qualityText": "HD", "mediaType": "hologram", "savedAt": "2025-01-02T03:04:05",
                          "fileType": 3, "qualityIntent": "specific", "qualityTarget": "tall", "videoCodec": null})"))
          .dataOrThrow();
  EXPECT_EQ(read.platform, VideoPlatform::unknown);
  EXPECT_EQ(read.mediaType, MediaType::video);
  EXPECT_EQ(read.fileType, std::nullopt);
  EXPECT_EQ(read.qualityIntent, DownloadQualityIntent::specific);
  EXPECT_EQ(read.qualityTarget, std::nullopt);
  EXPECT_EQ(read.videoCodec, std::nullopt);
  // A time with a zone is read as the same moment in local time.
  const auto zoned = PlatformQualityPreference::fromJson(
      Json::parse(R"({"platform": "vimeo", "qualityText": "x", "savedAt": "2025-01-02T03:04:05Z"})"));
  // QDateTime compares moments, not clock readings, so this holds in whatever time zone the test
  // machine uses. The record also has no mediaType, which shows that leaving it out is no failure.
  EXPECT_EQ(zoned.dataOrThrow().savedAt, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
}

TEST(PlatformQualityPreferenceTest, ReadingFailsOnAMissingRequiredValueOrAWrongType) {
  // The first five lack a usable quality text, time or site. A missing platform fails, although an
  // unrecognised one is accepted. The record() entries are complete but give an optional member
  // the wrong type, including one bad element inside a list and one bad value inside a nested
  // object. The last is not an object at all.
  const Json broken[] = {
      Json::parse(R"({"platform": "youtube", "savedAt": "2025-01-02T03:04:05"})"),
      Json::parse(R"({"platform": "youtube", "qualityText": 1080, "savedAt": "2025-01-02T03:04:05"})"),
      Json::parse(R"({"platform": "youtube", "qualityText": "x"})"),
      Json::parse(R"({"platform": "youtube", "qualityText": "x", "savedAt": "yesterday"})"),
      Json::parse(R"({"qualityText": "x", "savedAt": "2025-01-02T03:04:05"})"),
      record(R"(, "maxResolution": "1080")"),
      record(R"(, "subtitlesEnabled": 1)"),
      record(R"(, "subtitlesLanguages": "en")"),
      record(R"(, "sponsorBlockCategories": ["sponsor", 2])"),
      record(R"(, "qualityTarget": {"targetHeight": "tall"})"),
      Json::array(),
  };
  for (const Json& json : broken) {
    EXPECT_TRUE(PlatformQualityPreference::fromJson(json).isFailure()) << json.dump();
  }
}

TEST(PlatformQualityPreferenceTest, TextFormNamesSiteQualityTypeAndOverrides) {
  PlatformQualityPreference preference = minimal();
  EXPECT_EQ(preference.toString(),
            QStringLiteral("PlatformQualityPreference(platform: YouTube, quality: 1080p, type: MediaType.video)"));
  // Same record with a resolution limit, which counts as an override and so adds the suffix.
  preference.maxResolution = 720;
  EXPECT_TRUE(preference.toString().endsWith(QStringLiteral(" +overrides)")));
}

TEST(PlatformPreferenceMapTest, ASiteKeepsItsPlaceWhenReplaced) {
  PlatformPreferenceMap map;
  // The record says youtube but is filed under vimeo: the key passed to put() decides the place,
  // not the platform inside the record.
  map.put(VideoPlatform::vimeo, minimal());
  map.put(VideoPlatform::youtube, minimal());
  PlatformQualityPreference replaced = minimal();
  replaced.qualityText = QStringLiteral("4K");
  map.put(VideoPlatform::vimeo, replaced);
  // Stops the test here if the size is wrong, since front() on an empty list is undefined.
  ASSERT_EQ(map.size(), 2);
  EXPECT_EQ(map.entries().front().first, VideoPlatform::vimeo);
  EXPECT_EQ(map.find(VideoPlatform::vimeo)->qualityText, QStringLiteral("4K"));
  // A site without an entry gives a null pointer, so callers have to check before they dereference
  // the result.
  EXPECT_EQ(map.find(VideoPlatform::tiktok), nullptr);
}

}  // namespace
}  // namespace app::settings
