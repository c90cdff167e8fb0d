#include "features/downloads/records/video_info.h"
#include "features/downloads/records/video_preview.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// A receipt is only ever compared by identity; any distinct pointer stands for one.
std::shared_ptr<const engines::YouTubeExtractionReceipt> opaqueReceipt() {
  // The returned pointer shares ownership of the int but carries its address under the receipt
  // type. That address must not be dereferenced; it serves for comparison alone. Two receipts
  // differ reliably only while both are alive, since a freed address can be handed out again.
  const auto owner = std::make_shared<int>(0);
  return {owner, reinterpret_cast<const engines::YouTubeExtractionReceipt*>(owner.get())};
}

// Only the resolved address varies between callers. The page address stays fixed, so a test can
// tell which of the two was chosen.
VideoInfo info(const std::optional<QString>& resolved = std::nullopt) {
  VideoInfo video;
  video.url = QStringLiteral("https://example.com/watch/1");
  video.resolvedMediaUrl = resolved;
  video.title = QStringLiteral("Clip");
  video.platform = QStringLiteral("generic");
  video.downloadMethod = QStringLiteral("ytdlp");
  return video;
}

// A resolved address is used only if, once trimmed, it parses as absolute http or https; otherwise
// the page address is the target. An accepted address comes back normalised: the scheme in lower
// case, the default port 80 dropped, and %7e decoded to a tilde.
TEST(VideoInfoTest, DownloadTargetIsTheResolvedAddressOnlyWhenItIsAbsoluteHttp) {
  const QString page = QStringLiteral("https://example.com/watch/1");
  const std::pair<std::optional<QString>, QString> cases[] = {
      {std::nullopt, page},
      {QStringLiteral("   "), page},
      {QStringLiteral("/home/user/clip.mp4"), page},
      {QStringLiteral("file:///home/user/clip.mp4"), page},
      {QStringLiteral("blob:https://example.com/6f1c"), page},
      {QStringLiteral("cdn.example.com/clip.mp4"), page},
      {QStringLiteral("ftp://cdn.example.com/clip.mp4"), page},
      {QStringLiteral("https://cdn example.com/clip.mp4"), page},
      {QStringLiteral(" HTTPS://cdn.example.com/clip.mp4 "), QStringLiteral("https://cdn.example.com/clip.mp4")},
      {QStringLiteral("http://cdn.example.com:80/a%7eb"), QStringLiteral("http://cdn.example.com/a~b")},
  };
  for (const auto& [resolved, expected] : cases) {
    EXPECT_EQ(info(resolved).downloadTargetUrl(), expected) << resolved.value_or(QStringLiteral("<none>")).toStdString();
  }
}

TEST(VideoInfoTest, ComputedFlags) {
  VideoInfo video = info();
  EXPECT_FALSE(video.hasChapters());
  EXPECT_FALSE(video.isLiveStream());
  EXPECT_FALSE(video.isCarousel());
  EXPECT_FALSE(video.hasSubtitleInfo());
  video.liveStatus = QStringLiteral("is_live");
  EXPECT_TRUE(video.isLiveStream());
  // A finished stream is not live by its status text, but the separate flag set below is enough on
  // its own to make it so.
  video.liveStatus = QStringLiteral("was_live");
  EXPECT_FALSE(video.isLiveStream());
  video.isLive = true;
  EXPECT_TRUE(video.isLiveStream());
  // A list that is present but empty does not make a carousel; a single item does.
  video.galleryItems = QList<GalleryItem>{};
  EXPECT_FALSE(video.isCarousel());
  video.galleryItems->append({QStringLiteral("1"), MediaType::image, std::nullopt, std::nullopt, {}});
  EXPECT_TRUE(video.isCarousel());
  // Automatic subtitles count even when no other subtitle track is present.
  video.availableAutoSubtitles.append({QStringLiteral("en"), QStringLiteral("English"), true});
  EXPECT_TRUE(video.hasSubtitleInfo());
}

TEST(VideoInfoTest, EqualityComparesListsInOrderAndTheReceiptByIdentity) {
  VideoInfo a = info();
  a.chapters = {{QStringLiteral("A"), 0, 10}, {QStringLiteral("B"), 10, 20}};
  a.uploadDate = QDateTime(QDate(2024, 1, 31), QTime(0, 0), Qt::UTC);
  VideoInfo b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // Both records still hold the same two chapters, so only a comparison in order can tell them
  // apart.
  std::swap(b.chapters[0], b.chapters[1]);
  EXPECT_NE(a, b);

  b = a;
  // QDateTime itself would call these two equal, since they name the same instant. The record must
  // therefore compare the zone kind as well.
  b.uploadDate = a.uploadDate->toLocalTime();
  EXPECT_NE(a, b) << "same instant, other zone kind";

  const auto receipt = opaqueReceipt();
  a.youtubeExtractionReceipt = receipt;
  b = a;
  EXPECT_EQ(a, b);
  // The first receipt is still held by a, so the new one is sure to have a different address.
  b.youtubeExtractionReceipt = opaqueReceipt();
  EXPECT_NE(a, b);
}

// In these texts a missing value prints as null, an empty string prints as nothing, and a
// whole-number double keeps its decimal, so 4000 appears as 4000.0.
TEST(VideoInfoTest, DiagnosticTexts) {
  Quality quality{QStringLiteral("1080p"), QString(), QStringLiteral("ytdlp:raw:137"), MediaType::video};
  quality.tbr = 4000;
  EXPECT_EQ(quality.toString(),
            QStringLiteral("Quality(qualityText: 1080p, size: , encryptedUrl: ytdlp:raw:137, mediaType: MediaType.video, "
                           "conversionKey: null, isYouTube: null, vcodec: null, acodec: null, fps: null, "
                           "isVideoOnly: false, isAudioOnly: false, tbr: 4000.0, filesizeBytes: null)"));
  VideoInfo video = info();
  video.availableQualities = {quality};
  video.duration = 65s;
  const QString text = video.toString();
  EXPECT_TRUE(text.startsWith(QStringLiteral("VideoInfo(url: https://example.com/watch/1, resolvedMediaUrl: null, ")));
  EXPECT_TRUE(text.contains(QStringLiteral("availableQualities: [Quality(qualityText: 1080p")));
  // 65 seconds print as hours, minutes, seconds and six fractional digits.
  EXPECT_TRUE(text.contains(QStringLiteral("duration: 0:01:05.000000")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("availableAudioTracks: [])")));
  EXPECT_EQ((ChapterInfo{QStringLiteral("Intro"), 0, 1.5}).toString(),
            QStringLiteral("ChapterInfo(title: Intro, startTime: 0.0, endTime: 1.5)"));
}

// Rounding to whole seconds happens before the split into fields, so 59.5 becomes 60 and carries
// into the minutes as 01:00. Likewise 3599.5 becomes 3600, which is where the hours field first
// appears; 3599.4 stays at 59:59.
TEST(ChapterInfoTest, FormattedStartTimeRoundsHalvesUp) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00"}, {59.5, "01:00"}, {65.4, "01:05"}, {3599.4, "59:59"}, {3599.5, "01:00:00"},
      {3723, "01:02:03"}, {36000, "10:00:00"},
  };
  for (const auto& [start, expected] : cases) {
    EXPECT_EQ((ChapterInfo{QString(), start, 0}).formattedStartTime(), QString::fromLatin1(expected)) << start;
  }
}

TEST(SubtitleTrackInfoTest, DisplayName) {
  EXPECT_EQ((SubtitleTrackInfo{QStringLiteral("en"), QStringLiteral("English"), false}).displayName(),
            QStringLiteral("English (en)"));
  // Without a name the code stands alone, with no empty name or brackets around it.
  EXPECT_EQ((SubtitleTrackInfo{QStringLiteral("en"), QString(), false}).displayName(), QStringLiteral("en"));
}

// The full code is looked up before its base tag: zh-Hans has a name of its own, while zh-TW falls
// back to the name for zh. A code that finds no name, such as EN or xx-YY, comes back exactly as
// written.
TEST(AudioTrackTest, DisplayNameByCodeThenBaseTag) {
  const std::pair<const char*, QString> cases[] = {
      {"pt-BR", QStringLiteral(u"Português")}, {"zh-Hans", QStringLiteral(u"简体中文")},
      {"zh-TW", QStringLiteral(u"中文")},       {"EN", QStringLiteral("EN")},
      {"xx-YY", QStringLiteral("xx-YY")},      {"fil", QStringLiteral("Filipino")},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ((AudioTrack{QString::fromLatin1(code), false, std::nullopt}).displayName(), expected) << code;
  }
}

TEST(AudioTrackTest, CollectMergesPerLanguageAndSortsOriginalsFirst) {
  // Entries that all name one language leave nothing to choose between, so the result is empty
  // rather than a single track.
  EXPECT_TRUE(AudioTrack::collect({{128.0, QStringLiteral("en"), 10}, {192.0, QStringLiteral("en"), std::nullopt}})
                  .isEmpty());
  // Codes are trimmed before merging, and entries with a missing or blank language are skipped.
  // Each language keeps its highest bit rate and counts as original if one of its entries has a
  // positive last value. So de takes 160 from its first entry and the original mark from its
  // second, while fr, with -1 and no value, stays unmarked.
  const QList<AudioTrack> tracks = AudioTrack::collect({
      {128.0, QStringLiteral("en"), 10},
      {160.0, QStringLiteral(" de "), std::nullopt},
      {std::nullopt, std::nullopt, 5},
      {64.0, QStringLiteral("  "), 5},
      {192.0, QStringLiteral("en"), std::nullopt},
      {std::nullopt, QStringLiteral("fr"), -1},
      {96.0, QStringLiteral("fr"), std::nullopt},
      {50.0, QStringLiteral("de"), 1},
  });
  ASSERT_EQ(tracks.size(), 3);
  // The order does not follow the input: en was seen first, yet de precedes it.
  EXPECT_EQ(tracks[0].code, QStringLiteral("de"));
  EXPECT_TRUE(tracks[0].isOriginal);
  EXPECT_EQ(tracks[0].bestAbr, 160.0);
  EXPECT_EQ(tracks[1].code, QStringLiteral("en"));
  EXPECT_TRUE(tracks[1].isOriginal);
  EXPECT_EQ(tracks[1].bestAbr, 192.0);
  EXPECT_EQ(tracks[2].code, QStringLiteral("fr"));
  EXPECT_FALSE(tracks[2].isOriginal);
  EXPECT_EQ(tracks[2].bestAbr, 96.0);
  EXPECT_EQ(tracks[1].toString(), QStringLiteral("AudioTrack(en, original, 192kbps)"));
  EXPECT_EQ((AudioTrack{QStringLiteral("fr"), false, std::nullopt}).toString(), QStringLiteral("AudioTrack(fr)"));
}

// The bit rate is left out of both equality and the hash; including it in just one of them would
// break hashed lookups.
TEST(AudioTrackTest, EqualityIgnoresTheBitRate) {
  const AudioTrack a{QStringLiteral("en"), true, 128.0};
  const AudioTrack b{QStringLiteral("en"), true, 256.0};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, (AudioTrack{QStringLiteral("en"), false, 128.0}));
}

// The order of choice is a track matching the preferred language, then the original track, then
// the first in the list. Matching trims the preference and ignores case, and a bare language such
// as EN also accepts the regional en-US. An empty list gives no track.
TEST(AudioTrackTest, PickDefault) {
  const AudioTrack de{QStringLiteral("de"), false, std::nullopt};
  const AudioTrack enUs{QStringLiteral("en-US"), false, std::nullopt};
  const AudioTrack ja{QStringLiteral("ja"), true, std::nullopt};
  EXPECT_EQ(AudioTrack::pickDefault({}, QStringLiteral("en")), std::nullopt);
  EXPECT_EQ(AudioTrack::pickDefault({de, enUs}, QStringLiteral(" EN ")), enUs);
  EXPECT_EQ(AudioTrack::pickDefault({de, enUs}, QStringLiteral("en-us")), enUs);
  EXPECT_EQ(AudioTrack::pickDefault({de, enUs, ja}, QStringLiteral("fr")), ja);
  EXPECT_EQ(AudioTrack::pickDefault({de, enUs}, QStringLiteral("fr")), de);
  EXPECT_EQ(AudioTrack::pickDefault({de, ja}, QString()), ja);
}

TEST(VideoPreviewTest, JsonHasTheTenKeysInOrder) {
  VideoPreview preview;
  preview.rawUrl = QStringLiteral("https://youtu.be/abc");
  preview.platform = core::VideoPlatform::youtube;
  preview.urlType = UrlType::video;
  preview.itemId = QStringLiteral("abc");
  // Comparing the dumped text pins the key order along with the values, and shows that missing
  // values are written as null rather than left out.
  EXPECT_EQ(preview.toJson().dump(),
            R"({"rawUrl":"https://youtu.be/abc","platform":"youtube","urlType":"video","itemId":"abc","title":null,)"
            R"("uploader":null,"thumbnailUrl":null,"startTimestampMicros":null,"playlistId":null,"hasFetchedMetadata":false})");
  preview.startTimestamp = 90s;
  // The offset is written in microseconds, so 90 seconds become 90,000,000.
  EXPECT_EQ(preview.toJson()["startTimestampMicros"], 90'000'000);
  EXPECT_EQ(preview.toString(), QStringLiteral("VideoPreview(youtube/video, id=abc, title=null, thumb=false, fetched=false)"));
}

TEST(VideoPreviewTest, CopyWithReplacesOnlyItsThreeFields) {
  VideoPreview preview;
  preview.rawUrl = QStringLiteral("a");
  preview.title = QStringLiteral("T");
  const VideoPreview copy =
      preview.copyWith({.rawUrl = QStringLiteral("b"), .urlType = UrlType::playlist, .thumbnailUrl = QStringLiteral("t")});
  EXPECT_EQ(copy.rawUrl, QStringLiteral("b"));
  EXPECT_EQ(copy.urlType, UrlType::playlist);
  EXPECT_EQ(copy.thumbnailUrl, QStringLiteral("t"));
  EXPECT_EQ(copy.title, QStringLiteral("T"));
  // Fields not named in the change keep their value, so an empty change yields an equal record.
  EXPECT_EQ(preview.copyWith({}), preview);
}

}  // namespace
}  // namespace app::downloads
