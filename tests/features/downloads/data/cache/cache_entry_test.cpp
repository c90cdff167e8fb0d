/*
 * Checks how a cache entry travels to JSON and back, and which stored forms the reader accepts,
 * repairs or refuses. The tests start from one richly filled analysis, wrap it in an entry with
 * three different times, and either read it straight back or edit its JSON first. Reading is
 * strict about types and about known outdated shapes, but lenient about absent or unknown details,
 * which get defaults. The last tests pin the one-hour freshness bound and the decoding of a whole
 * document, where a bad member is dropped without losing its neighbours.
 */
#include "features/downloads/public/data/cache/cache_entry.h"

#include "features/engines/public/youtube/youtube_attempt_policy.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace app::downloads {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Local time with a non-zero millisecond part, so a writer that cut the time to whole seconds
// would fail the comparisons. It is stored as 2026-03-04T05:06:07.890, without a zone suffix.
const QDateTime kCacheEntryTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890));

// Fills the analysis so that a field lost on the round trip shows up as a difference from the
// default. The YouTube receipt is left unset, and the round-trip test adds it itself.
VideoInfo cacheEntryFullInfo() {
  VideoInfo info;
  info.url = QStringLiteral("https://www.example.com/watch?v=1");
  info.resolvedMediaUrl = QStringLiteral("https://cdn.example.com/v.m3u8");
  info.title = QStringLiteral("A clip");
  info.description = QStringLiteral("About it");
  info.thumbnail = QStringLiteral("https://img.example.com/t.jpg");
  // 12.7 seconds has a fraction on purpose: the stored duration is a whole number of seconds, so
  // it comes back as 12.
  info.duration = std::chrono::duration_cast<Duration>(12700ms);
  info.platform = QStringLiteral("vimeo");
  info.uploader = QStringLiteral("someone");
  info.viewCount = 42;
  info.uploadDate = QDateTime(QDate(2025, 1, 2), QTime(0, 0), Qt::UTC);
  info.extractor = QStringLiteral("vimeo");
  info.downloadMethod = QStringLiteral("ytdlp");
  info.author = Author{QStringLiteral("someone"), QStringLiteral("Some One"), std::nullopt};
  Quality video{QStringLiteral("1080p"), QStringLiteral("10 MB"), QStringLiteral("ytdlp:raw:137")};
  video.vcodec = QStringLiteral("avc1.640028");
  video.fps = 30;
  video.isVideoOnly = true;
  video.tbr = 2500.5;
  video.filesizeBytes = 10'000'000;
  video.isYouTube = false;
  Quality audio{QStringLiteral("128kbps"), QString(), QStringLiteral("ytdlp:raw:140"), MediaType::audio};
  audio.acodec = QStringLiteral("mp4a.40.2");
  audio.isAudioOnly = true;
  // One video-only and one audio-only quality, so the codec fields and the media type are
  // exercised in both forms. Edits further down rely on the video being at index 0.
  info.availableQualities = {video, audio};
  info.galleryItems = QList<GalleryItem>{
      {QStringLiteral("i1"), MediaType::image, QStringLiteral("https://img/1"), QStringLiteral("One"),
       {{QStringLiteral("1080x1080"), QStringLiteral("gallerydl:item:1")}}}};
  info.chapters = {{QStringLiteral("Intro"), 0, 12.5}};
  info.isLive = false;
  info.liveStatus = QStringLiteral("not_live");
  info.releaseTimestamp = QDateTime(QDate(2025, 1, 3), QTime(4, 5, 6), Qt::UTC);
  info.availability = QStringLiteral("public");
  // The second track has no code. It can be written, but reading drops it, which the round-trip
  // test expects.
  info.availableAudioTracks = {{QStringLiteral("en"), true, 128}, {QString(), false, std::nullopt}};
  info.availableSubtitles = {{QStringLiteral("en"), QStringLiteral("English"), false}};
  info.availableAutoSubtitles = {{QStringLiteral("de"), QStringLiteral("German"), true}};
  return info;
}

// The three times lie 0, 5 and 9 seconds after the base time, so a reader or writer that swapped
// two of them would be caught. The keep flag is true because false is what an unreadable flag
// falls back to.
CacheEntry cacheEntryOf(VideoInfo info) { return CacheEntry{std::move(info), kCacheEntryTime, kCacheEntryTime.addSecs(5), kCacheEntryTime.addSecs(9), true}; }

// The two known losses are applied to the expected value by hand, and then the whole analysis is
// compared at once. A new field that is compared but not stored would therefore fail here,
// provided the full analysis sets it.
TEST(CacheEntryTest, ARoundTripKeepsEverythingButTheDurationFractionAndNamelessAudioTracks) {
  VideoInfo info = cacheEntryFullInfo();
  engines::YouTubeExtractionReceipt receipt;
  receipt.executionKey = QString(64, QLatin1Char('a'));
  receipt.policyRevision = 3;
  info.youtubeExtractionReceipt = std::make_shared<const engines::YouTubeExtractionReceipt>(receipt);
  const CacheEntry written = cacheEntryOf(info);

  const core::Result<CacheEntry> read = CacheEntry::fromJsonText(written.toJsonText());
  ASSERT_TRUE(read.isSuccess()) << read.toString().toStdString();
  CacheEntry back = *read.dataOrNull();
  // Must stop the test when null, because the next line dereferences the pointer.
  ASSERT_TRUE(back.videoInfo.youtubeExtractionReceipt);
  EXPECT_EQ(*back.videoInfo.youtubeExtractionReceipt, receipt);

  VideoInfo expected = info;
  expected.duration = std::chrono::duration_cast<Duration>(12s);
  expected.availableAudioTracks.removeLast();
  // Equality of two analyses looks at the receipt pointer, and reading creates a new object. The
  // contents were compared above, so sharing the pointer takes the receipt out of the comparison
  // below.
  expected.youtubeExtractionReceipt = back.videoInfo.youtubeExtractionReceipt;  // compared by identity
  EXPECT_EQ(back.videoInfo, expected) << back.videoInfo.toString().toStdString();
  EXPECT_EQ(back.extractedAt, written.extractedAt);
  EXPECT_EQ(back.lastAccessedAt, written.lastAccessedAt);
  EXPECT_EQ(back.savedAt, written.savedAt);
  EXPECT_TRUE(back.keepAfterDownload);
}

// The key order can be checked because ordered_json keeps insertion order, where the plain json
// type would sort the keys. Starting from an empty analysis also shows that absent values still
// get their key.
TEST(CacheEntryTest, WritesTheKeysInTheirOrderWithSchemaFourAndNullsForAbsentValues) {
  const Json json = cacheEntryOf(VideoInfo{}).toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"videoInfo", "extractedAt", "lastAccessedAt", "savedAt", "keepAfterDownload"}));
  const Json& info = json["videoInfo"];
  std::vector<std::string> infoKeys;
  for (auto it = info.begin(); it != info.end(); ++it) infoKeys.push_back(it.key());
  EXPECT_EQ(infoKeys, (std::vector<std::string>{
                          "metadataSchemaVersion", "url", "resolvedMediaUrl", "title", "description", "thumbnail",
                          "duration", "platform", "uploader", "viewCount", "uploadDate", "extractor", "downloadMethod",
                          "author", "qualities", "galleryItems", "chapters", "isLive", "liveStatus",
                          "releaseTimestamp", "availability", "youtubeExtractionReceipt", "availableAudioTracks",
                          "availableSubtitles", "availableAutoSubtitles"}));
  EXPECT_EQ(info["metadataSchemaVersion"], 4);
  // A gallery list that is absent is written as null and so stays distinct from an empty one.
  // Chapters have no absent state and are written as an empty array.
  EXPECT_TRUE(info["galleryItems"].is_null());
  EXPECT_TRUE(info["chapters"].is_array());
  EXPECT_TRUE(info["duration"].is_null());
  EXPECT_EQ(json["extractedAt"], "2026-03-04T05:06:07.890");
}

// A stored entry as another version may have written it; `edit` changes its analysis.
Json cacheEntryStored(const std::function<void(Json&)>& edit) {
  // Starts from a complete entry that reads well, so a rejection can come only from the edit. The
  // edit gets a reference into this copy and changes it in place.
  Json entry = cacheEntryOf(cacheEntryFullInfo()).toJson();
  edit(entry["videoInfo"]);
  return entry;
}

// Schema 3 together with yt-dlp and a generic extractor is the combination that gets refused; the
// same data at schema 4 is accepted. The capital letter shows that the extractor name is matched
// without regard to case.
void cacheEntryLegacyGeneric(Json& info) {
  info["metadataSchemaVersion"] = 3;
  info["downloadMethod"] = "ytdlp";
  info["extractor"] = "Generic";
}

// The refusal needs the old schema, a placeholder title and qualities without an image. The table
// below lifts the title and the image condition one at a time, and either change makes the entry
// acceptable.
void cacheEntryLegacyGallery(Json& info) {
  info["metadataSchemaVersion"] = 3;
  info["downloadMethod"] = "gallerydl";
  info["title"] = "Post";
  // The nested braces build an array holding one object: nlohmann turns a list of pairs that start
  // with a string into an object. One brace level fewer would give a different shape.
  info["qualities"] = Json::array({{{"encryptedUrl", "gallerydl:video:1"}, {"mediaType", "video"}}});
}

TEST(CacheEntryTest, StrictReadingRejectsLegacyStaleAndMistypedEntries) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* rejection;  // null: accepted
  };
  // Type checks go by the JSON type and not by the value: 12.0 is refused as a duration although
  // it is whole, because it is stored as a real number. The huge view count is 2^63 =
  // 9223372036854775808, one more than a signed 64-bit integer can hold. Titles are more lenient,
  // so a number there is accepted.
  const std::vector<Case> cases{
      {"legacy generic yt-dlp", cacheEntryLegacyGeneric, "Legacy generic yt-dlp metadata needs structured re-extraction"},
      {"legacy generic by platform", [](Json& i) { cacheEntryLegacyGeneric(i); i["extractor"] = nullptr; i["platform"] = " html5 "; },
       "Legacy generic yt-dlp metadata needs structured re-extraction"},
      {"generic at schema 4", [](Json& i) { cacheEntryLegacyGeneric(i); i["metadataSchemaVersion"] = 4; }, nullptr},
      {"legacy gallery video", cacheEntryLegacyGallery, "Legacy gallery video metadata is incomplete"},
      {"legacy gallery with an image",
       [](Json& i) { cacheEntryLegacyGallery(i); i["qualities"].push_back({{"mediaType", "image"}}); }, nullptr},
      {"legacy gallery with a real title", [](Json& i) { cacheEntryLegacyGallery(i); i["title"] = "Holiday"; }, nullptr},
      {"TikWM cover", [](Json& i) { i["thumbnail"] = " https://www.tikwm.com/video/cover/1.jpg"; },
       "Stale TikWM cover thumbnail cache"},
      {"cover path elsewhere", [](Json& i) { i["thumbnail"] = "https://cdn.example.com/video/cover/1.jpg"; }, nullptr},
      {"fractional duration", [](Json& i) { i["duration"] = 12.5; }, "duration"},
      {"whole duration as real", [](Json& i) { i["duration"] = 12.0; }, "duration"},
      {"duration as text", [](Json& i) { i["duration"] = "12"; }, "duration"},
      {"view count as text", [](Json& i) { i["viewCount"] = "many"; }, "viewCount"},
      {"huge view count", [](Json& i) { i["viewCount"] = std::uint64_t(1) << 63; }, "viewCount"},
      {"quality not an object", [](Json& i) { i["qualities"].push_back(7); }, "qualities"},
      {"qualities not an array", [](Json& i) { i["qualities"] = "none"; }, "qualities"},
      {"fps as text", [](Json& i) { i["qualities"][0]["fps"] = "30"; }, "fps"},
      {"live flag as text", [](Json& i) { i["isLive"] = "yes"; }, "isLive"},
      {"author not an object", [](Json& i) { i["author"] = "someone"; }, "author"},
      {"numeric title", [](Json& i) { i["title"] = 1984; }, nullptr},
      {"no schema number", [](Json& i) { i.erase("metadataSchemaVersion"); }, nullptr},
  };
  for (const Case& c : cases) {
    const core::Result<CacheEntry> read = CacheEntry::fromJson(cacheEntryStored(c.edit));
    // A null rejection marks a case that must be read successfully. These cases sit beside the
    // refused ones to show that a rule does not reach too far.
    if (!c.rejection) {
      EXPECT_TRUE(read.isSuccess()) << c.name << ": " << read.toString().toStdString();
      continue;
    }
    // Ends the test on an unexpected success, since there would be no exception to look into on
    // the next line.
    ASSERT_TRUE(read.isFailure()) << c.name;
    // The text is searched as a part of the message, so for type errors the name of the field is
    // enough.
    EXPECT_TRUE(read.exceptionOrNull()->toString().contains(QLatin1String(c.rejection)))
        << c.name << ": " << read.exceptionOrNull()->toString().toStdString();
  }
  // Accepting the numeric title is not enough; it must also arrive as the text 1984.
  EXPECT_EQ(CacheEntry::fromJson(cacheEntryStored([](Json& i) { i["title"] = 1984; })).dataOrNull()->videoInfo.title,
            QStringLiteral("1984"));
}

// Each edit takes away or spoils a detail the reader can do without. The entry must still be read,
// with the default in the place of that detail.
TEST(CacheEntryTest, ReadingFillsDefaultsTheWayOlderWritersLeftThem) {
  Json entry = cacheEntryStored([](Json& info) {
    info["qualities"] = Json::array({{{"qualityText", "Odd"}, {"mediaType", "hologram"}}});
    info["availableSubtitles"] = Json::array({{{"lang", "en"}}});
    info["availableAutoSubtitles"] = Json::array({{{"lang", "de"}}});
    // The first track has no code and is dropped; the second has nothing but a code and is kept.
    info["availableAudioTracks"] = Json::array({{{"isOriginal", true}}, {{"code", "fr"}}});
    info["galleryItems"] = nullptr;
    info["chapters"] = nullptr;
    info["platform"] = nullptr;
    info["uploadDate"] = "not a date";
    // A receipt that cannot be understood becomes a null pointer and does not cost the whole
    // analysis.
    info["youtubeExtractionReceipt"] = {{"authMode", "sideways"}};
  });
  entry.erase("savedAt");
  // The text "true" is not a boolean, so the flag falls back to false instead of being converted.
  entry["keepAfterDownload"] = "true";
  const core::Result<CacheEntry> read = CacheEntry::fromJson(entry);
  ASSERT_TRUE(read.isSuccess()) << read.toString().toStdString();
  const CacheEntry back = *read.dataOrNull();
  EXPECT_EQ(back.savedAt, back.extractedAt);
  EXPECT_FALSE(back.keepAfterDownload);
  ASSERT_EQ(back.videoInfo.availableQualities.size(), 1);
  EXPECT_EQ(back.videoInfo.availableQualities.first().mediaType, MediaType::video);
  EXPECT_FALSE(back.videoInfo.availableSubtitles.first().isAutoGenerated);
  EXPECT_TRUE(back.videoInfo.availableAutoSubtitles.first().isAutoGenerated);
  ASSERT_EQ(back.videoInfo.availableAudioTracks.size(), 1);
  EXPECT_EQ(back.videoInfo.availableAudioTracks.first().code, QStringLiteral("fr"));
  EXPECT_FALSE(back.videoInfo.galleryItems.has_value());
  EXPECT_TRUE(back.videoInfo.chapters.isEmpty());
  EXPECT_EQ(back.videoInfo.platform, QStringLiteral("unknown"));
  EXPECT_FALSE(back.videoInfo.uploadDate.has_value());
  EXPECT_FALSE(back.videoInfo.youtubeExtractionReceipt);
}

// The extraction and access times have no fallback, unlike savedAt, which takes over the
// extraction time when it is absent.
TEST(CacheEntryTest, TimesMustBeReadableAndTheEntryAnObject) {
  Json badTime = cacheEntryOf(cacheEntryFullInfo()).toJson();
  badTime["extractedAt"] = "yesterday";
  EXPECT_TRUE(CacheEntry::fromJson(badTime).isFailure());
  Json missing = cacheEntryOf(cacheEntryFullInfo()).toJson();
  missing.erase("lastAccessedAt");
  EXPECT_TRUE(CacheEntry::fromJson(missing).isFailure());
  EXPECT_TRUE(CacheEntry::fromJson(Json::array()).isFailure());
  EXPECT_TRUE(CacheEntry::fromJsonText("{\"videoInfo\": ").isFailure());
  EXPECT_TRUE(CacheEntry::fromJsonText(QByteArray()).isFailure());
}

TEST(CacheEntryTest, AnAnalysisIsFreshForExactlyAnHour) {
  const CacheEntry entry = cacheEntryOf(VideoInfo{});
  EXPECT_FALSE(entry.isExpired(kCacheEntryTime.addSecs(3600)));
  // One millisecond past the hour. Age counts from the extraction time: counted from the save time
  // 9 seconds later it would be 3591.001 seconds, and the entry would still pass as fresh.
  EXPECT_TRUE(entry.isExpired(kCacheEntryTime.addMSecs(3'600'001)));
  const CacheEntry accessed = entry.copyWithAccess(kCacheEntryTime.addSecs(60));
  EXPECT_EQ(accessed.lastAccessedAt, kCacheEntryTime.addSecs(60));
  // Recording an access must leave the extraction time alone, or frequent reading would keep an
  // old analysis fresh.
  EXPECT_EQ(accessed.extractedAt, entry.extractedAt);
}

// Of four members, "a" is good, "b" is no object, "c" has a refused legacy shape and "d" a
// fractional duration. The result is one entry and a dropped count of 3.
TEST(CacheEntryTest, TheDocumentDropsMembersThatAreNotEntriesAndIgnoresOtherTexts) {
  Json document = Json::object();
  document["a"] = cacheEntryOf(cacheEntryFullInfo()).toJson();
  document["b"] = 5;
  document["c"] = cacheEntryStored(cacheEntryLegacyGeneric);
  document["d"] = cacheEntryStored([](Json& i) { i["duration"] = 12.5; });
  const std::string text = document.dump();
  const DecodedCacheDocument decoded = decodeCacheDocument(QByteArray::fromStdString(text));
  ASSERT_EQ(decoded.entries.size(), 1);
  EXPECT_EQ(decoded.entries.first().first, QStringLiteral("a"));
  EXPECT_EQ(decoded.dropped, 3);
  // Text that is no JSON object yields an empty list instead of an error, so a caller can start
  // over from nothing.
  EXPECT_TRUE(decodeCacheDocument("[1,2]").entries.isEmpty());
  EXPECT_TRUE(decodeCacheDocument("{\"a\": ").entries.isEmpty());
  EXPECT_TRUE(decodeCacheDocument("").entries.isEmpty());
}

}  // namespace
}  // namespace app::downloads
