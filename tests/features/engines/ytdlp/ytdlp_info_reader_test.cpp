/*
 * Feeds yt-dlp JSON to YtDlpInfoReader::read and checks the VideoInfo that comes out. The JSON
 * comes from three places: fixture files loaded through readFixture, short texts written inside
 * the tests, and the output of a real yt-dlp run against a loopback server. Much of what is
 * checked is the order of availableQualities, so keysOf and labelsOf flatten that list for
 * comparison and later checks pick entries by position. The loopback tests build their server in
 * SetUp before describe can use it.
 */
#include "features/engines/ytdlp/ytdlp_info_reader.h"

#include "support/build_paths.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/track_fixtures.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

namespace app::engines {
namespace {

using namespace std::chrono_literals;

// A missing file is recorded with ADD_FAILURE because ASSERT_ macros need a void function. The
// test is marked failed but runs on with empty bytes.
QByteArray fixture(const char* name) {
  QFile file(testing::sourcePath(QStringLiteral("tests/features/downloads/fixtures/ytdlp/") + QLatin1String(name)));
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing fixture " << name;
    return {};
  }
  return file.readAll();
}

// Reports a failed read with its own text, then hands back a default VideoInfo so that the
// remaining field checks still run and show what differs.
downloads::VideoInfo readFixture(const char* name, const QString& url) {
  const core::Result<downloads::VideoInfo> read = YtDlpInfoReader::read(fixture(name), url);
  if (read.isFailure()) ADD_FAILURE() << read.toString().toStdString();
  return read.dataOrNull().value_or(downloads::VideoInfo{});
}

// In these tests encryptedUrl carries the key of a choice, such as ytdlp:raw:137, rather than a
// web address.
QStringList keysOf(const QList<downloads::Quality>& qualities) {
  QStringList keys;
  for (const downloads::Quality& quality : qualities) keys.append(quality.encryptedUrl);
  return keys;
}

QStringList labelsOf(const QList<downloads::Quality>& qualities) {
  QStringList labels;
  for (const downloads::Quality& quality : qualities) labels.append(quality.qualityText);
  return labels;
}

TEST(YtDlpInfoReaderTest, ReadsDescriptiveFieldsChaptersAndThumbnails) {
  const QString url = QStringLiteral("https://www.youtube.com/watch?v=aBcDeFgHiJk");
  const downloads::VideoInfo video = readFixture("multilanguage_talk.json", url);
  EXPECT_EQ(video.url, url);
  EXPECT_EQ(video.title, QStringLiteral("Fixture talk"));
  EXPECT_EQ(video.platform, QStringLiteral("youtube"));
  EXPECT_EQ(video.extractor, QStringLiteral("youtube"));
  EXPECT_EQ(video.downloadMethod, QStringLiteral("ytdlp"));
  EXPECT_EQ(video.uploader, QStringLiteral("Fixture Channel"));
  EXPECT_EQ(video.viewCount, 1234);
  // 3725.5 seconds in microseconds, the same moment at which the last chapter below ends.
  EXPECT_EQ(video.duration, 3'725'500'000us);
  EXPECT_EQ(video.uploadDate, QDateTime(QDate(2024, 1, 31), QTime(0, 0), Qt::UTC));
  // 1706659200 is midnight UTC on 31 January 2024, so both date fields name the same instant
  // although they are separate values.
  EXPECT_EQ(video.releaseTimestamp, QDateTime::fromSecsSinceEpoch(1706659200, Qt::UTC));
  EXPECT_EQ(video.availability, QStringLiteral("public"));
  EXPECT_FALSE(video.isLiveStream());
  EXPECT_EQ(video.resolvedMediaUrl, std::nullopt);
  EXPECT_EQ(video.thumbnail, QStringLiteral("https://img.example/high.jpg"));
  EXPECT_EQ(video.chapters, (QList<downloads::ChapterInfo>{{QStringLiteral("Intro"), 0, 65.4}, {QStringLiteral("Main part"), 65.4, 3725.5}}));
  // 65.4 seconds are one minute and 5.4 seconds; the fraction does not show in the text.
  EXPECT_EQ(video.chapters[1].formattedStartTime(), QStringLiteral("01:05"));
  // galleryItems is an optional that stays unset for a single video, which differs from holding an
  // empty list.
  EXPECT_FALSE(video.galleryItems);
}

TEST(YtDlpInfoReaderTest, OffersOneChoicePerRungThenAudioThenSubtitles) {
  const downloads::VideoInfo video = readFixture("multilanguage_talk.json", QStringLiteral("https://www.youtube.com/watch?v=aBcDeFgHiJk"));
  // Format 140 appears twice, as 140-0 in English and 140-1 in German, so audio choices are kept
  // apart by language. Within English the higher bit rate comes first. Generated subtitles carry
  // an extra auto: in their key and follow the supplied ones.
  EXPECT_EQ(keysOf(video.availableQualities),
            (QStringList{"ytdlp:best:mp4", "ytdlp:raw:299", "ytdlp:raw:137", "ytdlp:raw:18", "ytdlp:raw:251-0",
                         "ytdlp:raw:140-0", "ytdlp:raw:140-1", "ytdlp:subtitle:en", "ytdlp:subtitle:de",
                         "ytdlp:subtitle:auto:fr"}));
  // Labels match the keys above by position. Formats 299 and 137 share a height, but the frame
  // rate in 1080p60 makes their labels differ, so both survive. In "de (de)" the track's name is
  // the same as its code.
  EXPECT_EQ(labelsOf(video.availableQualities),
            (QStringList{"Best Available", "1080p60", "1080p", "360p", QStringLiteral(u"WEBM · 160kbps · en"),
                         QStringLiteral(u"M4A · 130kbps · en"), QStringLiteral(u"M4A · 128kbps · de"), "English (en)",
                         "de (de)", "French (fr)"}));
  for (const downloads::Quality& quality : video.availableQualities) EXPECT_EQ(quality.isYouTube, true);

  // Positions refer to the key list above: 2 is raw:137, 3 is raw:18, 4 is raw:251-0, 7 is the
  // English subtitle and 9 the generated French one. A change in order there shifts these checks
  // too.
  const downloads::Quality& fullHd = video.availableQualities[2];
  EXPECT_EQ(fullHd.vcodec, QStringLiteral("avc1.640028"));
  EXPECT_TRUE(fullHd.isVideoOnly);
  EXPECT_EQ(fullHd.tbr, 4000.0);
  EXPECT_EQ(fullHd.filesizeBytes, 2'000'000'000);
  EXPECT_FALSE(fullHd.size.isEmpty());
  EXPECT_FALSE(video.availableQualities[3].isVideoOnly);

  const downloads::Quality& opus = video.availableQualities[4];
  EXPECT_EQ(opus.mediaType, downloads::MediaType::audio);
  EXPECT_TRUE(opus.isAudioOnly);
  // The exact rate stays in tbr, while the label shows it as 160kbps.
  EXPECT_EQ(opus.tbr, 160.2);
  EXPECT_EQ(opus.acodec, QStringLiteral("opus"));

  // For subtitles the size text tells where the track comes from instead of giving a file size.
  EXPECT_EQ(video.availableQualities[7].size, QStringLiteral("Original subtitle"));
  EXPECT_EQ(video.availableQualities[9].size, QStringLiteral("Auto-generated"));
  EXPECT_EQ(video.availableQualities[9].mediaType, downloads::MediaType::subtitle);
}

// Formats that share a label become one choice: the highest bit rate wins, a tie goes to the
// later format, and the choice keeps the place where its label was first seen.
TEST(YtDlpInfoReaderTest, FormatsSharingALabelBecomeOneChoice) {
  const downloads::VideoInfo video =
      YtDlpInfoReader::read(QByteArray(R"({"id":"x","formats":[
          {"format_id":"a","format_note":"DASH low","vcodec":"avc1","acodec":"none","tbr":100},
          {"format_id":"b","format_note":"Other","vcodec":"avc1","acodec":"none","tbr":50},
          {"format_id":"c","format_note":"DASH low","vcodec":"avc1","acodec":"none","tbr":300},
          {"format_id":"d","format_note":"Other","vcodec":"avc1","acodec":"none","tbr":50},
          {"format_id":"e","format_note":"DASH low","vcodec":"avc1","acodec":"none","tbr":200},
          {"format_id":"f","width":1280,"height":720,"vcodec":"avc1","acodec":"mp4a","tbr":20},
          {"format_id":"g","width":1280,"height":720,"vcodec":"avc1","acodec":"mp4a","tbr":10},
          {"format_id":"h","format_note":"Third","vcodec":"avc1","acodec":"none"}]})"),
                            QStringLiteral("https://media.example/x"))
          .dataOrThrow();
  // "DASH low" is offered at 100, 300 and 200, so c wins, yet it stays ahead of "Other" because a
  // came before b. "Other" ties at 50 and goes to d. Both 720p formats collapse into f, since 20
  // beats 10, and that choice leads the noted ones although it is listed after them. Format h has
  // no bit rate and is still offered.
  EXPECT_EQ(keysOf(video.availableQualities),
            (QStringList{"ytdlp:best:mp4", "ytdlp:raw:f", "ytdlp:raw:c", "ytdlp:raw:d", "ytdlp:raw:h"}));
  EXPECT_EQ(labelsOf(video.availableQualities), (QStringList{"Best Available", "720p", "DASH low", "Other", "Third"}));
}

TEST(YtDlpInfoReaderTest, SubtitleAndAudioTracks) {
  const downloads::VideoInfo video = readFixture("multilanguage_talk.json", QStringLiteral("https://www.youtube.com/watch?v=aBcDeFgHiJk"));
  // Fatal on a wrong size, because the next lines index into the list.
  ASSERT_EQ(video.availableSubtitles.size(), 2) << "the chat replay is no subtitle";
  EXPECT_EQ(video.availableSubtitles[0], (downloads::SubtitleTrackInfo{QStringLiteral("en"), QStringLiteral("English"), false}));
  EXPECT_EQ(video.availableSubtitles[1], (downloads::SubtitleTrackInfo{QStringLiteral("de"), QStringLiteral("de"), false}));
  // The last member is true for generated tracks and false for the supplied ones checked above.
  EXPECT_EQ(video.availableAutoSubtitles,
            (QList<downloads::SubtitleTrackInfo>{{QStringLiteral("fr"), QStringLiteral("French"), true}}));
  ASSERT_EQ(video.availableAudioTracks.size(), 2);
  EXPECT_EQ(video.availableAudioTracks[0].code, QStringLiteral("en"));
  EXPECT_TRUE(video.availableAudioTracks[0].isOriginal);
  // The English formats run at about 160 and 130 kbps, and the track reports the higher of the
  // two.
  EXPECT_EQ(video.availableAudioTracks[0].bestAbr, 160.2);
  EXPECT_EQ(video.availableAudioTracks[1].code, QStringLiteral("de"));
  // Asking for de-AT still yields the original English track, even though a German one is in the
  // list.
  EXPECT_EQ(downloads::AudioTrack::pickDefault(video.availableAudioTracks, QStringLiteral("de-AT"))->code, QStringLiteral("en"));
}

TEST(YtDlpInfoReaderTest, AMultiItemPostBecomesGalleryItems) {
  const downloads::VideoInfo video = readFixture("carousel_post.json", QStringLiteral("https://www.instagram.com/p/post123/"));
  EXPECT_EQ(video.platform, QStringLiteral("instagram"));
  EXPECT_EQ(video.title, QStringLiteral("Carousel post"));
  // A post with several items offers nothing at the top level; its downloadable files sit in the
  // resources of each item.
  EXPECT_TRUE(video.availableQualities.isEmpty());
  // Must stop the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(video.isCarousel());
  const QList<downloads::GalleryItem>& items = *video.galleryItems;
  ASSERT_EQ(items.size(), 3);
  // The resources run from the smaller size to the larger, 640x640 before 1080x1080.
  EXPECT_EQ(items[0], (downloads::GalleryItem{QStringLiteral("1"), downloads::MediaType::image, QStringLiteral("https://cdn.example/1_thumb.jpg"),
                                   QStringLiteral("Photo 1"),
                                   {{QStringLiteral("640x640"), QStringLiteral("https://cdn.example/1_640.jpg")},
                                    {QStringLiteral("1080x1080"), QStringLiteral("https://cdn.example/1_1080.jpg")}}}));
  EXPECT_EQ(items[1].id, QStringLiteral("2"));
  EXPECT_EQ(items[1].mediaType, downloads::MediaType::video);
  EXPECT_EQ(items[1].thumbnail, QStringLiteral("https://cdn.example/2_thumb.jpg"));
  EXPECT_EQ(items[1].resources, (QList<downloads::Resource>{{QStringLiteral("720x1280"), QStringLiteral("https://cdn.example/2_720.mp4")}}));
  EXPECT_EQ(items[2].mediaType, downloads::MediaType::image);
  EXPECT_EQ(items[2].resources.size(), 1);
  EXPECT_EQ(items[2].resources[0].encryptedUrl, QStringLiteral("https://cdn.example/3.webp"));
  // The post itself has no thumbnail; its first item's stands in.
  EXPECT_EQ(video.thumbnail, QStringLiteral("https://cdn.example/1_thumb.jpg"));
}

TEST(YtDlpInfoReaderTest, LiveStateAndOddValues) {
  // Nearly every field here has the wrong type or an impossible value. The read as a whole must
  // still succeed, otherwise dataOrThrow would end the test; each bad field falls back on its own.
  const downloads::VideoInfo live =
      YtDlpInfoReader::read(QByteArray(R"({"id":"x","is_live":true,"live_status":"is_live","title":7,
                                         "view_count":12.0,"duration":"long","upload_date":"2024-13-01",
                                         "formats":"none","chapters":[{"title":"A"},3]})"),
                            QStringLiteral("https://live.example/x"))
          .dataOrThrow();
  EXPECT_TRUE(live.isLiveStream());
  EXPECT_EQ(live.title, QStringLiteral("x")) << "a title that is no text falls back to the id";
  // 12.0 is written as a fraction but is a whole number, so it counts as 12.
  EXPECT_EQ(live.viewCount, 12);
  EXPECT_EQ(live.duration, std::nullopt);
  // The text names a month 13, which is no date.
  EXPECT_EQ(live.uploadDate, std::nullopt);
  // The JSON names no extractor from which a platform could be told.
  EXPECT_EQ(live.platform, QStringLiteral("unknown"));
  EXPECT_TRUE(live.availableQualities.isEmpty());
  // The bare 3 in the chapter array is dropped, while the chapter without times is kept with 0 for
  // both start and end.
  EXPECT_EQ(live.chapters, (QList<downloads::ChapterInfo>{{QStringLiteral("A"), 0, 0}}));

  // Valid JSON that is not an object fails just like plain error text, instead of giving an empty
  // VideoInfo.
  EXPECT_TRUE(YtDlpInfoReader::read(QByteArray("[]"), QString()).isFailure());
  EXPECT_TRUE(YtDlpInfoReader::read(QByteArray("ERROR: Unsupported URL"), QString()).isFailure());
}

// A number that does not fit what it becomes reads as unknown, never as a wrapped, clamped or
// infinite value.
TEST(YtDlpInfoReaderTest, OutOfRangeNumbersReadAsUnknown) {
  const QString url = QStringLiteral("https://media.example/x");
  // 1e300 lies below the largest double, about 1.8e308, and 1e400 lies above it. The first
  // therefore needs a range check after parsing, while the second has no finite double at all.
  const QByteArray huge = QByteArray("1") + QByteArray(300, '0');  // parses as a finite double
  const QByteArray overflow = QByteArray("1") + QByteArray(400, '0');  // beyond a double

  // The value is raw JSON text, not a double, because some cases cannot be held in one. An unset
  // member means that the field must read as unknown.
  struct TopCase {
    QByteArray value;
    std::optional<downloads::Duration> duration;
    std::optional<qint64> viewCount;
    std::optional<QDateTime> released;
  };
  // 86400.5 keeps its half second as a duration and as a time, but rounds up to 86401 as a count.
  // 10000000000000000000 exceeds the qint64 maximum of about 9.22e18. 1e13 seconds would be 1e19
  // microseconds, also too many. -5 is refused as a duration and a count, yet is a valid time five
  // seconds before the epoch.
  const TopCase tops[] = {
      {"86400.5", downloads::Duration(86'400'500'000), 86401, QDateTime::fromSecsSinceEpoch(86400, Qt::UTC).addMSecs(500)},
      {"1e308", std::nullopt, std::nullopt, std::nullopt},
      {"-1e308", std::nullopt, std::nullopt, std::nullopt},
      {huge, std::nullopt, std::nullopt, std::nullopt},
      {overflow, std::nullopt, std::nullopt, std::nullopt},
      {"10000000000000000000", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"1e13", std::nullopt, 10'000'000'000'000, std::nullopt},  // a count, but no duration or time
      {"-5", std::nullopt, std::nullopt, QDateTime::fromSecsSinceEpoch(-5, Qt::UTC)},
  };
  for (const TopCase& c : tops) {
    // One number goes into every numeric field at once, so a single case checks the different
    // limit of each target type.
    const QByteArray json = "{\"id\":\"x\",\"duration\":" + c.value + ",\"view_count\":" + c.value +
                            ",\"release_timestamp\":" + c.value + ",\"chapters\":[{\"title\":\"A\",\"start_time\":" +
                            c.value + ",\"end_time\":" + c.value + "}]}";
    const core::Result<downloads::VideoInfo> read = YtDlpInfoReader::read(json, url);
    // Only 40 characters go into the message, since the longest values run to hundreds of digits.
    ASSERT_TRUE(read.isSuccess()) << c.value.left(40).toStdString();
    const downloads::VideoInfo video = read.dataOrThrow();
    const std::string label = c.value.left(40).toStdString();
    EXPECT_EQ(video.duration, c.duration) << label;
    EXPECT_EQ(video.viewCount, c.viewCount) << label;
    EXPECT_EQ(video.releaseTimestamp, c.released) << label;
    ASSERT_EQ(video.chapters.size(), 1) << label;
    // Chapter times are plain doubles with no unset state, so they follow the duration's limits
    // and fall back to 0. For the first case 86'400'500'000 microseconds divided by 1e6 gives
    // 86400.5.
    const double seconds = c.duration ? double(c.duration->count()) / 1e6 : 0.0;
    EXPECT_EQ(video.chapters[0].startTime, seconds) << label;
    EXPECT_EQ(video.chapters[0].endTime, seconds) << label;
  }

  // Here rate is expected for abr, fps and tbr alike, and bytes for both filesize and
  // filesize_approx.
  struct FormatCase {
    QByteArray value;
    QString audioLabel;
    QString videoLabel;
    std::optional<double> rate;
    std::optional<qint64> bytes;
  };
  // With 128 the number shows up in both labels, as a bit rate and as a frame rate. In the other
  // cases it is unknown and its part of the label vanishes, leaving plain "M4A" and "720p".
  const FormatCase formats[] = {
      {"128", QStringLiteral(u"M4A · 128kbps"), QStringLiteral("720p128"), 128.0, 128},
      {"1e308", QStringLiteral("M4A"), QStringLiteral("720p"), std::nullopt, std::nullopt},
      {"-1e308", QStringLiteral("M4A"), QStringLiteral("720p"), std::nullopt, std::nullopt},
      {huge, QStringLiteral("M4A"), QStringLiteral("720p"), std::nullopt, std::nullopt},
      {overflow, QStringLiteral("M4A"), QStringLiteral("720p"), std::nullopt, std::nullopt},
      {"10000000000000000000", QStringLiteral("M4A"), QStringLiteral("720p"), std::nullopt, std::nullopt},
      {"-3", QStringLiteral("M4A"), QStringLiteral("720p"), std::nullopt, std::nullopt},
  };
  for (const FormatCase& c : formats) {
    // The audio format is listed first on purpose visible below: the result still puts video at 1
    // and audio at 2.
    const QByteArray json =
        "{\"id\":\"x\",\"formats\":[{\"format_id\":\"a\",\"ext\":\"m4a\",\"vcodec\":\"none\",\"acodec\":\"mp4a\","
        "\"abr\":" + c.value + ",\"filesize\":" + c.value + "},"
        "{\"format_id\":\"v\",\"width\":1280,\"height\":720,\"vcodec\":\"avc1\",\"acodec\":\"none\","
        "\"fps\":" + c.value + ",\"tbr\":" + c.value + ",\"filesize_approx\":" + c.value + "}]}";
    const core::Result<downloads::VideoInfo> read = YtDlpInfoReader::read(json, url);
    ASSERT_TRUE(read.isSuccess());
    // Held by value, so the references taken below stay valid after this statement.
    const QList<downloads::Quality> qualities = read.dataOrThrow().availableQualities;
    const std::string label = c.value.left(40).toStdString();
    ASSERT_EQ(qualities.size(), 3) << label;
    const downloads::Quality& video = qualities[1];
    const downloads::Quality& audio = qualities[2];
    EXPECT_EQ(audio.qualityText, c.audioLabel) << label;
    // The audio format has only abr, so this also shows that tbr is filled from it.
    EXPECT_EQ(audio.tbr, c.rate) << label;
    EXPECT_EQ(audio.filesizeBytes, c.bytes) << label;
    EXPECT_EQ(video.qualityText, c.videoLabel) << label;
    EXPECT_EQ(video.fps, c.rate) << label;
    EXPECT_EQ(video.tbr, c.rate) << label;
    // The video format has no filesize, so the approximate size is what arrives here.
    EXPECT_EQ(video.filesizeBytes, c.bytes) << label;
  }

  // A number beyond a double spoils only its own field; texts that look like one stay as they are.
  const downloads::VideoInfo mixed =
      YtDlpInfoReader::read("{\"id\":\"x\",\"title\":\"1e999 \\\" " + overflow + "\",\"view_count\":" + overflow +
                                ",\"duration\":-" + overflow + ",\"description\":\"tiny 1e-999\",\"fps\":1e-999}",
                            url)
          .dataOrThrow();
  // The title holds an escaped quote between two number-like texts. Handling of oversized numbers
  // must not take that quote for the end of the string, or it would alter the digits after it.
  EXPECT_EQ(mixed.title, QStringLiteral("1e999 \" ") + QString::fromLatin1(overflow));
  EXPECT_EQ(mixed.viewCount, std::nullopt);
  EXPECT_EQ(mixed.duration, std::nullopt);
  EXPECT_EQ(mixed.description, QStringLiteral("tiny 1e-999"));
}

// The real tool on clips served over loopback: the reader follows what Debian's yt-dlp prints.
class YtDlpLoopbackTest : public ::testing::Test {
 protected:
  // The order matters: the tool and the clips are checked before a server is started on the clip
  // folder. A fatal failure here makes gtest skip the test body, so server_ is set whenever a test
  // runs.
  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty())
        << "yt-dlp is not installed (./dev installs it)";
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
  }

  // `yt-dlp -J` of a path of the clip folder, without any configuration, cache or proxy.
  QByteArray describe(const QString& path) {
    std::string error;
    const QByteArray json = testing::ytDlpDescribe(server_->url(path), &error);
    // Not fatal, so the caller still receives the empty bytes, and yt-dlp's error text is in the
    // report.
    EXPECT_FALSE(json.isEmpty()) << error;
    return json;
  }

  // gtest builds a new fixture object for each test, so every test has its own server, which ends
  // with that object.
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

TEST_F(YtDlpLoopbackTest, ADirectClipIsOneChoiceBehindBestAvailable) {
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  const downloads::VideoInfo video = YtDlpInfoReader::read(describe(QStringLiteral("/clip.mp4")), url).dataOrThrow();
  EXPECT_EQ(video.title, QStringLiteral("clip"));
  EXPECT_EQ(video.extractor, QStringLiteral("generic"));
  EXPECT_EQ(video.platform, QStringLiteral("generic"));
  // For a direct file the media address is the page address itself; the HLS test below expects it
  // unset.
  EXPECT_EQ(video.resolvedMediaUrl, url);
  EXPECT_EQ(video.downloadTargetUrl(), url);
  ASSERT_EQ(video.availableQualities.size(), 2);
  EXPECT_EQ(video.availableQualities[0].encryptedUrl, QStringLiteral("ytdlp:best:mp4"));
  // Only the prefix is compared, because the rest of the key is the format id that yt-dlp picks.
  EXPECT_TRUE(video.availableQualities[1].encryptedUrl.startsWith(QStringLiteral("ytdlp:raw:")));
  EXPECT_EQ(video.availableQualities[1].mediaType, downloads::MediaType::video);
  // The flag is unset, not false, for a site other than YouTube.
  EXPECT_EQ(video.availableQualities[1].isYouTube, std::nullopt);
  EXPECT_TRUE(video.chapters.isEmpty());
  EXPECT_FALSE(video.hasSubtitleInfo());
  EXPECT_TRUE(video.availableAudioTracks.isEmpty());
  EXPECT_FALSE(video.isCarousel());
}

TEST_F(YtDlpLoopbackTest, AnHlsLadderGivesOneChoicePerRungHighestFirst) {
  const QString url = server_->url(QStringLiteral("/hls/master.m3u8"));
  const downloads::VideoInfo video = YtDlpInfoReader::read(describe(QStringLiteral("/hls/master.m3u8")), url).dataOrThrow();
  EXPECT_EQ(video.title, QStringLiteral("master"));
  EXPECT_EQ(video.resolvedMediaUrl, std::nullopt);
  const testing::MediaClips& clips = testing::MediaClips::shared();
  QStringList expected{QStringLiteral("Best Available")};
  QList<int> heights = clips.hlsHeights;
  // Sorting through reverse iterators puts the largest height first, so 360 and 720 would become
  // 720 and 360. The expected labels come from the clips' own heights and follow them if they
  // change.
  std::sort(heights.rbegin(), heights.rend());
  for (const int height : heights) expected.append(QString::number(height) + QLatin1Char('p'));
  EXPECT_EQ(labelsOf(video.availableQualities), expected);
  // Starts at 1 to skip "Best Available", which is no single rung.
  for (qsizetype i = 1; i < video.availableQualities.size(); ++i) {
    const downloads::Quality& rung = video.availableQualities[i];
    EXPECT_TRUE(rung.encryptedUrl.startsWith(QStringLiteral("ytdlp:raw:")));
    // The codec text goes on after the prefix with profile details. An unset codec becomes an
    // empty string and fails the check.
    EXPECT_TRUE(rung.vcodec.value_or(QString()).startsWith(QStringLiteral("avc1"))) << rung.toString().toStdString();
    EXPECT_TRUE(rung.acodec.value_or(QString()).startsWith(QStringLiteral("mp4a"))) << rung.toString().toStdString();
    EXPECT_FALSE(rung.isVideoOnly);
    ASSERT_TRUE(rung.tbr);
    // The first rung has only "Best Available" above it, so comparison starts with the second. The
    // ASSERT on tbr in the previous round makes its value usable here.
    if (i > 1) {
      EXPECT_LT(*rung.tbr, *video.availableQualities[i - 1].tbr);
    }
  }
}

}  // namespace
}  // namespace app::engines
