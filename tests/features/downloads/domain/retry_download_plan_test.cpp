#include "features/downloads/public/domain/retry_download_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace app::downloads {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const char* const kStoredKeys[] = {
    "version", "format", "sortOptions", "videoFormat", "audioFormat", "audioBitrateKbps", "mergeFormatPriority",
    "remuxVideo", "recodeVideo", "extractAudio", "enforceUniversalPlaybackProfile", "playbackTarget",
    "outputVideoCodec", "outputAudioCodec", "maxVideoHeight", "targetVideoHeight", "forceKeyframesAtCuts",
    "skipDownload", "youtubeAvailability", "subtitlesEnabled", "subtitlesLanguages", "subtitlesFormat",
    "embedSubtitles", "includeAutoSubs", "autoSubsOnly", "requireSubtitles", "writeThumbnail", "embedThumbnail",
    "embedMetadata", "embedChapters", "sponsorBlockEnabled", "sponsorBlockAction", "sponsorBlockCategories",
    "forceRemux", "splitChapters", "liveFromStart", "isLiveStream", "filenameTemplate",
    "requireProcessTreeContainment", "tiktokRemoveWatermark", "proxyUrl", "geoBypass", "geoBypassCountry",
    "archiveEnabled", "archiveFile", "dateAfter", "dateBefore", "minDuration", "maxDuration", "socketTimeout",
    "maxRetries", "httpChunkSizeMb", "numSegments", "speedLimitBytes", "customPostprocessorArgs",
    "selectedChapterRanges"};

// A stored default plan with some keys replaced (written as JSON members, or removed with null).
QString storedWith(const Json& changes) {
  Json json = Json::parse(RetryDownloadPlan{}.toJsonString().toStdString());
  for (const auto& item : changes.items()) json[item.key()] = item.value();
  return QString::fromStdString(json.dump());
}

RetryDownloadPlan fullPlan() {
  RetryDownloadPlan plan;
  plan.format = QStringLiteral("bv*+ba/b");
  plan.sortOptions = QStringLiteral("res:1080");
  plan.videoFormat = QStringLiteral("mp4");
  plan.audioBitrateKbps = 192;
  plan.extractAudio = true;
  plan.playbackTarget = settings::PlaybackPlatformTarget::ios;
  plan.maxVideoHeight = 1080;
  plan.youtubeAvailability = QStringLiteral("needs_auth");
  plan.extras.subtitlesLanguages = {QStringLiteral("de"), QStringLiteral(u"中文")};
  plan.extras.sponsorBlockCategories = {};
  plan.isLiveStream = true;
  plan.filenameTemplate = QStringLiteral("%(id)s.%(ext)s");
  plan.tiktokRemoveWatermark = false;
  plan.proxyUrl = QStringLiteral("http://proxy.local:3128");
  plan.socketTimeout = 0;
  plan.speedLimitBytes = 1'000'000;
  plan.customPostprocessorArgs = QStringLiteral("-ss 1");
  plan.selectedChapterRanges = QList<ChapterRange>{{0ms, 1500ms}, {2000ms, 2500ms}};
  return plan;
}

TEST(RetryDownloadPlanTest, DefaultsEncodeEveryKeyInOrder) {
  const Json json = Json::parse(RetryDownloadPlan{}.toJsonString().toStdString());
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kStoredKeys), std::end(kStoredKeys)));
  EXPECT_EQ(json["version"], 1);
  EXPECT_TRUE(json["version"].is_number_integer());
  EXPECT_TRUE(json["format"].is_null());
  EXPECT_TRUE(json["playbackTarget"].is_null());
  EXPECT_TRUE(json["selectedChapterRanges"].is_null());
  EXPECT_EQ(json["subtitlesLanguages"], Json::array({"en"}));
  EXPECT_EQ(json["subtitlesFormat"], "srt");
  EXPECT_EQ(json["sponsorBlockAction"], "skip");
  EXPECT_EQ(json["sponsorBlockCategories"], Json::array({"sponsor"}));
  EXPECT_EQ(json["filenameTemplate"], "%(title)s.%(ext)s");
  EXPECT_EQ(json["tiktokRemoveWatermark"], true);
  EXPECT_EQ(json["socketTimeout"], 30);
  EXPECT_EQ(json["maxRetries"], 5);
  EXPECT_EQ(json["httpChunkSizeMb"], 10);
  EXPECT_EQ(json["numSegments"], 1);
  EXPECT_EQ(json["customPostprocessorArgs"], "");
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(RetryDownloadPlan{}.toJsonString()), RetryDownloadPlan{});
  // Compact form: no blanks between members.
  EXPECT_TRUE(RetryDownloadPlan{}.toJsonString().startsWith(QStringLiteral(R"({"version":1,"format":null,)")));
}

TEST(RetryDownloadPlanTest, AFullPlanRoundTrips) {
  const RetryDownloadPlan plan = fullPlan();
  const QString stored = plan.toJsonString();
  EXPECT_TRUE(stored.contains(QStringLiteral(R"("playbackTarget":"ios")")));
  EXPECT_TRUE(stored.contains(QStringLiteral(R"("selectedChapterRanges":[[0,1500],[2000,2500]])")));
  EXPECT_TRUE(stored.contains(QStringLiteral(u"\"subtitlesLanguages\":[\"de\",\"中文\"]")));
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(stored), plan);
}

// Written by an earlier release, every stored field away from its default: it must read back
// field by field and write back as the very same text.
TEST(RetryDownloadPlanTest, APlanStoredByAnEarlierReleaseReadsAndWritesBackTheSameText) {
  const QString stored = QStringLiteral(
      R"({"version":1,"format":"bv*+ba/b","sortOptions":"res:1080,vcodec:h264","videoFormat":"mkv",)"
      R"("audioFormat":"opus","audioBitrateKbps":160,"mergeFormatPriority":"mkv/mp4","remuxVideo":"mp4",)"
      R"("recodeVideo":"webm","extractAudio":true,"enforceUniversalPlaybackProfile":true,)"
      R"("playbackTarget":"android","outputVideoCodec":"h265","outputAudioCodec":"aac","maxVideoHeight":1440,)"
      R"("targetVideoHeight":720,"forceKeyframesAtCuts":true,"skipDownload":true,"youtubeAvailability":"public",)"
      R"("subtitlesEnabled":true,"subtitlesLanguages":["de","fr"],"subtitlesFormat":"vtt","embedSubtitles":true,)"
      R"("includeAutoSubs":true,"autoSubsOnly":true,"requireSubtitles":true,"writeThumbnail":true,)"
      R"("embedThumbnail":true,"embedMetadata":true,"embedChapters":true,"sponsorBlockEnabled":true,)"
      R"("sponsorBlockAction":"mark","sponsorBlockCategories":["intro","outro"],"forceRemux":true,)"
      R"("splitChapters":true,"liveFromStart":true,"isLiveStream":true,"filenameTemplate":"%(id)s.%(ext)s",)"
      R"("requireProcessTreeContainment":true,"tiktokRemoveWatermark":false,)"
      R"("proxyUrl":"socks5://user@proxy.local:1080","geoBypass":true,"geoBypassCountry":"DE",)"
      R"("archiveEnabled":true,"archiveFile":"/tmp/archive.txt","dateAfter":"20200101","dateBefore":"20251231",)"
      R"("minDuration":60,"maxDuration":3600,"socketTimeout":45,"maxRetries":7,"httpChunkSizeMb":20,)"
      R"("numSegments":4,"speedLimitBytes":500000,"customPostprocessorArgs":"-ss 1",)"
      R"("selectedChapterRanges":[[0,1500]]})");
  const auto read = RetryDownloadPlan::tryFromJsonString(stored);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->format, QStringLiteral("bv*+ba/b"));
  EXPECT_EQ(read->sortOptions, QStringLiteral("res:1080,vcodec:h264"));
  EXPECT_EQ(read->videoFormat, QStringLiteral("mkv"));
  EXPECT_EQ(read->audioFormat, QStringLiteral("opus"));
  EXPECT_EQ(read->audioBitrateKbps, 160);
  EXPECT_EQ(read->mergeFormatPriority, QStringLiteral("mkv/mp4"));
  EXPECT_EQ(read->remuxVideo, QStringLiteral("mp4"));
  EXPECT_EQ(read->recodeVideo, QStringLiteral("webm"));
  EXPECT_TRUE(read->extractAudio);
  EXPECT_TRUE(read->enforceUniversalPlaybackProfile);
  EXPECT_EQ(read->playbackTarget, settings::PlaybackPlatformTarget::android);
  EXPECT_EQ(read->outputVideoCodec, QStringLiteral("h265"));
  EXPECT_EQ(read->outputAudioCodec, QStringLiteral("aac"));
  EXPECT_EQ(read->maxVideoHeight, 1440);
  EXPECT_EQ(read->targetVideoHeight, 720);
  EXPECT_TRUE(read->forceKeyframesAtCuts);
  EXPECT_EQ(read->extras.sponsorBlockCategories, (QStringList{QStringLiteral("intro"), QStringLiteral("outro")}));
  EXPECT_EQ(read->extras.maxDuration, 3600);
  EXPECT_EQ(read->proxyUrl, QStringLiteral("socks5://user@proxy.local:1080"));
  EXPECT_EQ(read->numSegments, 4);
  EXPECT_EQ(read->toJsonString(), stored);
}

// A download its run describes says so in its plan, after the stored fields; every other plan
// keeps the text it had, so an earlier release reads both.
TEST(RetryDownloadPlanTest, ARunThatDescribesItsMediaIsStoredAfterTheFieldsAndOnlyWhenSo) {
  RetryDownloadPlan described = fullPlan();
  described.describedByRun = true;
  const QString stored = described.toJsonString();
  const QString usual = fullPlan().toJsonString();
  EXPECT_FALSE(usual.contains(QStringLiteral("describedByRun")));
  EXPECT_EQ(stored, usual.chopped(1) + QStringLiteral(R"(,"describedByRun":true})"));
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(stored), described);
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(usual), fullPlan());

  const struct {
    Json value;
    std::optional<bool> reads;
  } cases[] = {{true, true}, {false, false}, {nullptr, false}, {"true", std::nullopt}, {1, std::nullopt}};
  for (const auto& c : cases) {
    const auto read = RetryDownloadPlan::tryFromJsonString(storedWith({{"describedByRun", c.value}}));
    ASSERT_EQ(read.has_value(), c.reads.has_value()) << c.value.dump();
    if (read) EXPECT_EQ(read->describedByRun, *c.reads) << c.value.dump();
  }
}

TEST(RetryDownloadPlanTest, TheMediaItIsOfIsStoredLastAndOnlyWhenKnown) {
  RetryDownloadPlan described = fullPlan();
  described.describedByRun = true;
  described.mediaKey = QStringLiteral("vimeo:76979871");
  const QString stored = described.toJsonString();
  EXPECT_EQ(stored, fullPlan().toJsonString().chopped(1) +
                        QStringLiteral(R"(,"describedByRun":true,"mediaKey":"vimeo:76979871"})"));
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(stored), described);
  EXPECT_FALSE(fullPlan().toJsonString().contains(QStringLiteral("mediaKey")));

  const struct {
    Json value;
    std::optional<std::optional<QString>> reads;
  } cases[] = {{"youtube:dQw4w9WgXcQ", std::optional<QString>(QStringLiteral("youtube:dQw4w9WgXcQ"))},
               {nullptr, std::optional<QString>()},
               {17, std::nullopt},
               {Json::array({"youtube:a"}), std::nullopt}};
  for (const auto& c : cases) {
    const auto read = RetryDownloadPlan::tryFromJsonString(storedWith({{"mediaKey", c.value}}));
    ASSERT_EQ(read.has_value(), c.reads.has_value()) << c.value.dump();
    if (read) EXPECT_EQ(read->mediaKey, *c.reads) << c.value.dump();
  }
}

TEST(RetryDownloadPlanTest, RunTimeFieldsAreNeverStored) {
  RetryDownloadPlan withRunTime = fullPlan();
  withRunTime.cookiesFile = QStringLiteral("/tmp/cookies.txt");
  withRunTime.cookiesNetscapeContent = QStringLiteral("# Netscape HTTP Cookie File");
  withRunTime.cookiesFromBrowser = QStringLiteral("firefox");
  withRunTime.resolvedMediaInfoJson = QStringLiteral("{}");
  withRunTime.sourceUrlOverride = QStringLiteral("https://cdn/x");
  EXPECT_EQ(withRunTime.toJsonString(), fullPlan().toJsonString());
  const auto read = RetryDownloadPlan::tryFromJsonString(withRunTime.toJsonString());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->cookiesFile, std::nullopt);
  EXPECT_EQ(read->cookiesNetscapeContent, std::nullopt);
  EXPECT_EQ(read->cookiesFromBrowser, std::nullopt);
  EXPECT_EQ(read->resolvedMediaInfoJson, std::nullopt);
  EXPECT_EQ(read->sourceUrlOverride, std::nullopt);
}

TEST(RetryDownloadPlanTest, ChapterRangesAreWholeMillisecondsAndOddElementsAreDropped) {
  RetryDownloadPlan plan;
  plan.selectedChapterRanges = QList<ChapterRange>{{1999us, 2'500'999us}};
  EXPECT_TRUE(plan.toJsonString().contains(QStringLiteral(R"("selectedChapterRanges":[[1,2500]])")));

  const auto read = RetryDownloadPlan::tryFromJsonString(
      storedWith({{"selectedChapterRanges", Json::parse(R"([[0,1500],[5],"x",[2000,2500],[1,2,3]])")}}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->selectedChapterRanges, (QList<ChapterRange>{{0ms, 1500ms}, {2000ms, 2500ms}}));
  EXPECT_FALSE(RetryDownloadPlan::tryFromJsonString(storedWith({{"selectedChapterRanges", Json::parse(R"([[0,"90"]])")}})));
  EXPECT_FALSE(RetryDownloadPlan::tryFromJsonString(storedWith({{"selectedChapterRanges", Json::parse(R"([[0,1.5]])")}})));
}

// A bound is held in microseconds: a stored bound that cannot be held there makes the plan
// unreadable, like any other malformed bound, instead of wrapping round to another time.
TEST(RetryDownloadPlanTest, ChapterBoundsBeyondTheMicrosecondRangeAreRejected) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 1000;  // 9223372036854775 ms
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min() / 1000;
  struct Case {
    std::int64_t milliseconds;
    bool readable;
  };
  const Case cases[] = {
      {kLargest, true},
      {kLargest + 1, false},
      {std::numeric_limits<std::int64_t>::max(), false},
      {kSmallest, true},
      {kSmallest - 1, false},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    for (const bool asEnd : {false, true}) {
      SCOPED_TRACE(asEnd ? "end" : "start");
      const Json pair = asEnd ? Json::array({0, c.milliseconds}) : Json::array({c.milliseconds, 0});
      const auto read = RetryDownloadPlan::tryFromJsonString(storedWith({{"selectedChapterRanges", Json::array({pair})}}));
      ASSERT_EQ(read.has_value(), c.readable);
      if (!c.readable) continue;
      const ChapterRange range = read->selectedChapterRanges->constFirst();
      EXPECT_EQ((asEnd ? range.end : range.start).count(), c.milliseconds * 1000);
    }
  }
}

TEST(RetryDownloadPlanTest, ListsDropNonTextElementsButMustBeArrays) {
  const auto read = RetryDownloadPlan::tryFromJsonString(
      storedWith({{"subtitlesLanguages", Json::parse(R"(["de",3,"fr",null])")}, {"sponsorBlockCategories", nullptr}}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->extras.subtitlesLanguages, (QStringList{QStringLiteral("de"), QStringLiteral("fr")}));
  EXPECT_EQ(read->extras.sponsorBlockCategories, QStringList{QStringLiteral("sponsor")});
  EXPECT_FALSE(RetryDownloadPlan::tryFromJsonString(storedWith({{"subtitlesLanguages", "de"}})));
}

TEST(RetryDownloadPlanTest, AbsentAndNullKeysTakeTheirDefaults) {
  const auto read = RetryDownloadPlan::tryFromJsonString(
      QStringLiteral(R"({"version":1.0,"socketTimeout":null,"tiktokRemoveWatermark":null,"format":"b","extra":{"x":1}})"));
  ASSERT_TRUE(read);
  RetryDownloadPlan expected;
  expected.format = QStringLiteral("b");
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->socketTimeout, 30);
  EXPECT_TRUE(read->tiktokRemoveWatermark);
}

TEST(RetryDownloadPlanTest, AnythingElseReadsAsNothing) {
  const QString cases[] = {
      QString(),
      QStringLiteral("[]"),
      QStringLiteral("not json"),
      QStringLiteral(R"({"format":"b"})"),
      storedWith({{"version", 2}}),
      storedWith({{"version", "1"}}),
      storedWith({{"kind", nullptr}}),
      storedWith({{"kind", "gallerydl"}}),
      storedWith({{"socketTimeout", 30.0}}),
      storedWith({{"maxVideoHeight", 1.5}}),
      storedWith({{"maxVideoHeight", "1080"}}),
      storedWith({{"numSegments", 18446744073709551615ULL}}),
      storedWith({{"format", 5}}),
      storedWith({{"extractAudio", "true"}}),
      storedWith({{"extractAudio", 1}}),
      storedWith({{"playbackTarget", "linux"}}),
      storedWith({{"playbackTarget", "IOS"}}),
      storedWith({{"playbackTarget", 1}}),
  };
  for (const QString& text : cases) EXPECT_FALSE(RetryDownloadPlan::tryFromJsonString(text)) << text.toStdString();
  const auto noTarget = RetryDownloadPlan::tryFromJsonString(storedWith({{"playbackTarget", nullptr}}));
  ASSERT_TRUE(noTarget);
  EXPECT_EQ(noTarget->playbackTarget, std::nullopt);
}

TEST(RetryDownloadPlanTest, DerivedCopies) {
  RetryDownloadPlan plan = fullPlan();
  plan.cookiesFile = QStringLiteral("/old");
  plan.cookiesNetscapeContent = QStringLiteral("netscape");
  plan.cookiesFromBrowser = QStringLiteral("chrome");
  plan.resolvedMediaInfoJson = QStringLiteral("{}");
  plan.sourceUrlOverride = QStringLiteral("https://cdn/x");

  const RetryDownloadPlan authenticated = plan.withAuthentication(QStringLiteral("/new"), std::nullopt);
  EXPECT_EQ(authenticated.cookiesFile, QStringLiteral("/new"));
  EXPECT_EQ(authenticated.cookiesFromBrowser, std::nullopt);
  EXPECT_EQ(authenticated.cookiesNetscapeContent, std::nullopt);
  EXPECT_EQ(authenticated.resolvedMediaInfoJson, std::nullopt);
  EXPECT_EQ(authenticated.sourceUrlOverride, std::nullopt);
  EXPECT_EQ(authenticated.toJsonString(), plan.toJsonString());

  EXPECT_EQ(plan.withoutCookies(), fullPlan());

  EXPECT_EQ(plan.copyWithBrowserOverrides({}), plan);
  const RetryDownloadPlan cleared = plan.copyWithBrowserOverrides({.resolvedMediaInfoJson = std::nullopt});
  EXPECT_EQ(cleared.resolvedMediaInfoJson, std::nullopt);
  EXPECT_EQ(cleared.sourceUrlOverride, plan.sourceUrlOverride);
  EXPECT_EQ(cleared.cookiesFile, plan.cookiesFile);

  const RetryDownloadPlan browser = plan.copyWithBrowserOverrides(
      {.format = QStringLiteral("18"), .extractAudio = false, .sourceUrlOverride = QStringLiteral("https://page")});
  EXPECT_EQ(browser.format, QStringLiteral("18"));
  EXPECT_FALSE(browser.extractAudio);
  EXPECT_EQ(browser.forceKeyframesAtCuts, plan.forceKeyframesAtCuts);
  EXPECT_EQ(browser.sourceUrlOverride, QStringLiteral("https://page"));
}

TEST(RetryDownloadPlanTest, EveryMediaExtraSurvivesTheStoredForm) {
  EXPECT_EQ(RetryDownloadPlan{}.extras, settings::MediaExtrasOptions{});
  RetryDownloadPlan plan;
  plan.extras = {
      .subtitlesEnabled = true,
      .subtitlesLanguages = {QStringLiteral("de"), QStringLiteral("fr")},
      .subtitlesFormat = QStringLiteral("vtt"),
      .embedSubtitles = true,
      .includeAutoSubs = true,
      .writeThumbnail = true,
      .embedThumbnail = true,
      .embedMetadata = true,
      .embedChapters = true,
      .sponsorBlockEnabled = true,
      .sponsorBlockAction = QStringLiteral("remove"),
      .sponsorBlockCategories = {QStringLiteral("intro")},
      .forceRemux = true,
      .archiveEnabled = true,
      .dateAfter = QStringLiteral("20240101"),
      .dateBefore = QStringLiteral("20250101"),
      .minDuration = 30,
      .maxDuration = 600,
  };
  const auto read = RetryDownloadPlan::tryFromJsonString(plan.toJsonString());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->extras, plan.extras);
}

TEST(RetryDownloadPlanTest, AProxyPasswordIsNeverStored) {
  RetryDownloadPlan plan;
  plan.proxyUrl = QStringLiteral("http://alice:s%40cret@proxy.local:3128");
  const QString stored = plan.toJsonString();
  EXPECT_FALSE(stored.contains(QStringLiteral("s%40cret")));
  EXPECT_TRUE(stored.contains(QStringLiteral(R"("proxyUrl":"http://alice@proxy.local:3128")")));
  const auto read = RetryDownloadPlan::tryFromJsonString(stored);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->proxyUrl, QStringLiteral("http://alice@proxy.local:3128"));
  // The runner puts the password from the keychain back.
  EXPECT_EQ(read->withProxyPassword(QStringLiteral("s%40cret")).proxyUrl, plan.proxyUrl);
  EXPECT_EQ(read->withProxyPassword(QStringLiteral("s%40cret")).withProxyPassword(QStringLiteral("other")).proxyUrl,
            plan.proxyUrl);

  RetryDownloadPlan anonymous;
  anonymous.proxyUrl = QStringLiteral("socks5://proxy.local:1080");
  EXPECT_EQ(anonymous.storedProxyUrl(), anonymous.proxyUrl);
  EXPECT_EQ(anonymous.withProxyPassword(QStringLiteral("x")), anonymous);
  EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(anonymous.toJsonString()), anonymous);

  // A stored text that holds a password anyway reads without it, and so reads as it writes back.
  for (const char* text : {R"({"version":1,"proxyUrl":"http://alice:s%40cret@proxy.local:3128"})",
                           R"({"version":1,"proxyUrl":"://:@"})"}) {
    const auto foreign = RetryDownloadPlan::tryFromJsonString(QString::fromLatin1(text));
    ASSERT_TRUE(foreign) << text;
    EXPECT_FALSE(foreign->proxyUrl->contains(QLatin1Char(':') + QStringLiteral("s%40cret"))) << text;
    EXPECT_EQ(RetryDownloadPlan::tryFromJsonString(foreign->toJsonString()), foreign) << text;
  }
}

TEST(RetryDownloadPlanTest, StoredPlansAreWrittenAgainByteForByte) {
  const char* const plans[] = {
      // The defaults.
      R"({"version":1,"format":null,"sortOptions":null,"videoFormat":null,"audioFormat":null,"audioBitrateKbps":null,"mergeFormatPriority":null,"remuxVideo":null,"recodeVideo":null,"extractAudio":false,"enforceUniversalPlaybackProfile":false,"playbackTarget":null,"outputVideoCodec":null,"outputAudioCodec":null,"maxVideoHeight":null,"targetVideoHeight":null,"forceKeyframesAtCuts":false,"skipDownload":false,"youtubeAvailability":null,"subtitlesEnabled":false,"subtitlesLanguages":["en"],"subtitlesFormat":"srt","embedSubtitles":false,"includeAutoSubs":false,"autoSubsOnly":false,"requireSubtitles":false,"writeThumbnail":false,"embedThumbnail":false,"embedMetadata":false,"embedChapters":false,"sponsorBlockEnabled":false,"sponsorBlockAction":"skip","sponsorBlockCategories":["sponsor"],"forceRemux":false,"splitChapters":false,"liveFromStart":false,"isLiveStream":false,"filenameTemplate":"%(title)s.%(ext)s","requireProcessTreeContainment":false,"tiktokRemoveWatermark":true,"proxyUrl":null,"geoBypass":false,"geoBypassCountry":null,"archiveEnabled":false,"archiveFile":null,"dateAfter":null,"dateBefore":null,"minDuration":null,"maxDuration":null,"socketTimeout":30,"maxRetries":5,"httpChunkSizeMb":10,"numSegments":1,"speedLimitBytes":null,"customPostprocessorArgs":"","selectedChapterRanges":null})",
      // A video plan with a proxy user, an archive and chapters.
      R"({"version":1,"format":"bv*[height<=1080]+ba/b","sortOptions":"res,fps","videoFormat":"mp4","audioFormat":"m4a","audioBitrateKbps":192,"mergeFormatPriority":null,"remuxVideo":null,"recodeVideo":null,"extractAudio":false,"enforceUniversalPlaybackProfile":false,"playbackTarget":null,"outputVideoCodec":null,"outputAudioCodec":null,"maxVideoHeight":1080,"targetVideoHeight":null,"forceKeyframesAtCuts":false,"skipDownload":false,"youtubeAvailability":null,"subtitlesEnabled":false,"subtitlesLanguages":["en"],"subtitlesFormat":"srt","embedSubtitles":false,"includeAutoSubs":false,"autoSubsOnly":false,"requireSubtitles":false,"writeThumbnail":true,"embedThumbnail":false,"embedMetadata":false,"embedChapters":false,"sponsorBlockEnabled":false,"sponsorBlockAction":"skip","sponsorBlockCategories":["sponsor"],"forceRemux":false,"splitChapters":false,"liveFromStart":false,"isLiveStream":false,"filenameTemplate":"%(title)s.%(ext)s","requireProcessTreeContainment":false,"tiktokRemoveWatermark":true,"proxyUrl":"http://alice@127.0.0.1:3128","geoBypass":false,"geoBypassCountry":null,"archiveEnabled":false,"archiveFile":"/home/user/.archive.txt","dateAfter":"20240101","dateBefore":null,"minDuration":null,"maxDuration":null,"socketTimeout":30,"maxRetries":5,"httpChunkSizeMb":10,"numSegments":1,"speedLimitBytes":null,"customPostprocessorArgs":"","selectedChapterRanges":[[1000,5000]]})",
      // Every extra switched away from its default.
      R"({"version":1,"format":"ba/b","sortOptions":null,"videoFormat":null,"audioFormat":"mp3","audioBitrateKbps":320,"mergeFormatPriority":"mkv/mp4","remuxVideo":"mkv","recodeVideo":"mp4","extractAudio":true,"enforceUniversalPlaybackProfile":true,"playbackTarget":"ios","outputVideoCodec":"h264","outputAudioCodec":"aac","maxVideoHeight":null,"targetVideoHeight":720,"forceKeyframesAtCuts":true,"skipDownload":true,"youtubeAvailability":"public","subtitlesEnabled":true,"subtitlesLanguages":["de","fr"],"subtitlesFormat":"vtt","embedSubtitles":true,"includeAutoSubs":true,"autoSubsOnly":true,"requireSubtitles":true,"writeThumbnail":true,"embedThumbnail":true,"embedMetadata":true,"embedChapters":true,"sponsorBlockEnabled":true,"sponsorBlockAction":"remove","sponsorBlockCategories":["sponsor","intro",""],"forceRemux":true,"splitChapters":true,"liveFromStart":true,"isLiveStream":true,"filenameTemplate":"%(id)s.%(ext)s","requireProcessTreeContainment":true,"tiktokRemoveWatermark":false,"proxyUrl":"socks5://127.0.0.1:1080","geoBypass":true,"geoBypassCountry":"DE","archiveEnabled":true,"archiveFile":"/srv/archive.txt","dateAfter":"20240101","dateBefore":"20250101","minDuration":30,"maxDuration":600,"socketTimeout":60,"maxRetries":3,"httpChunkSizeMb":20,"numSegments":4,"speedLimitBytes":1048576,"customPostprocessorArgs":"-loglevel quiet","selectedChapterRanges":[[0,1500],[2000,2500]]})",
      // An empty list of languages and categories.
      R"({"version":1,"format":null,"sortOptions":null,"videoFormat":null,"audioFormat":null,"audioBitrateKbps":null,"mergeFormatPriority":null,"remuxVideo":null,"recodeVideo":null,"extractAudio":false,"enforceUniversalPlaybackProfile":false,"playbackTarget":null,"outputVideoCodec":null,"outputAudioCodec":null,"maxVideoHeight":null,"targetVideoHeight":null,"forceKeyframesAtCuts":false,"skipDownload":false,"youtubeAvailability":null,"subtitlesEnabled":true,"subtitlesLanguages":[],"subtitlesFormat":"srt","embedSubtitles":false,"includeAutoSubs":false,"autoSubsOnly":false,"requireSubtitles":false,"writeThumbnail":false,"embedThumbnail":false,"embedMetadata":false,"embedChapters":false,"sponsorBlockEnabled":true,"sponsorBlockAction":"skip","sponsorBlockCategories":[],"forceRemux":false,"splitChapters":false,"liveFromStart":false,"isLiveStream":false,"filenameTemplate":"%(title)s.%(ext)s","requireProcessTreeContainment":false,"tiktokRemoveWatermark":true,"proxyUrl":null,"geoBypass":false,"geoBypassCountry":null,"archiveEnabled":false,"archiveFile":null,"dateAfter":null,"dateBefore":null,"minDuration":null,"maxDuration":null,"socketTimeout":30,"maxRetries":5,"httpChunkSizeMb":10,"numSegments":1,"speedLimitBytes":null,"customPostprocessorArgs":"","selectedChapterRanges":[]})",
  };
  for (const char* text : plans) {
    const QString stored = QString::fromUtf8(text);
    const std::optional<RetryDownloadPlan> plan = RetryDownloadPlan::tryFromJsonString(stored);
    ASSERT_TRUE(plan.has_value()) << text;
    EXPECT_EQ(plan->toJsonString(), stored);
  }
}

}  // namespace
}  // namespace app::downloads
