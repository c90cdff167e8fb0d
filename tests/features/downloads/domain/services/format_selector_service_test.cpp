/*
 * Checks how a quality choice becomes a yt-dlp format selector and sort list. The first tests
 * cover the building blocks as plain functions: resolution filters, height parsing, language
 * matching and the codec limits of containers. The last one feeds complete decisions to an
 * installed yt-dlp, together with a made-up set of formats, and compares the formats it picks, so
 * selector strings are judged by their effect and not by their spelling. That test is skipped
 * where yt-dlp is missing.
 */
#include "features/downloads/public/domain/services/format_selector_service.h"
#include "features/downloads/public/domain/services/start_format_decisions.h"
#include "features/downloads/records/video_info.h"
#include "support/temp_dir.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;
using settings::FpsPreference;
using settings::VideoCodecPreference;

// In a selector "/" separates alternatives that are tried from left to right. Each height filter
// gets a width twin because a portrait video labelled 720p is 720 wide and 1280 high, so a height
// filter alone would reject it.
TEST(ResolutionFilterUtilsTest, HeightVariantsCarryTheirWidthTwins) {
  EXPECT_EQ(ResolutionFilterUtils::joinSingleFileVariants(std::nullopt, QStringLiteral("best")), QStringLiteral("best"));
  EXPECT_EQ(ResolutionFilterUtils::joinSingleFileVariants(720, QStringLiteral("best")),
            QStringLiteral("best[height<=720]/best[width<=720]"));
  EXPECT_EQ(ResolutionFilterUtils::joinSingleFileVariants(720, QStringLiteral("best"), true),
            QStringLiteral("best[height=720]/best[width=720]"));
  // With the last argument false the width variant comes first, guarded by a minimum height. A
  // 720x1280 video passes it; a 1280x720 one fails on width and is caught by the second
  // alternative. The "?" there also lets in formats whose height is unknown.
  EXPECT_EQ(ResolutionFilterUtils::joinSingleFileVariants(720, QStringLiteral("b"), false, false),
            QStringLiteral("b[width<=720][height>=720]/b[height<=?720]"));
  // "+" binds tighter than "/", so the audio part has to be repeated in each alternative;
  // otherwise the first one would select video without sound. The audio argument comes first in
  // the call but last in the selector.
  EXPECT_EQ(ResolutionFilterUtils::joinVideoAudioVariants(QStringLiteral("ba"), 1080, QStringLiteral("bv"), true),
            QStringLiteral("bv[height=1080]+ba/bv[width=1080]+ba"));
  EXPECT_EQ(ResolutionFilterUtils::joinVideoAudioVariants(QStringLiteral("ba"), std::nullopt, QStringLiteral("bv")),
            QStringLiteral("bv+ba"));
}

TEST(QualityResolutionParserTest, ReadsLabelsSizesAndTierWords) {
  // Two sizes give the smaller side, so 1920x1080 and 1080 × 1920 both mean 1080. A tier or "p"
  // has to stand as its own word: "14k" must not be read as 4K, nor "1080pixels" as 1080p, while a
  // frame rate right after it, as in "1080p60" or "8k60", is fine.
  const std::pair<QString, std::optional<int>> cases[] = {
      {QStringLiteral("1080p60"), 1080},      {QStringLiteral("720 P"), 720},       {QStringLiteral("1920x1080"), 1080},
      {QStringLiteral("1080 × 1920"), 1080},  {QStringLiteral("4K HDR"), 2160},     {QStringLiteral("8k60"), 4320},
      {QStringLiteral("QHD"), 1440},          {QStringLiteral("UHD"), 2160},        {QStringLiteral("14k"), std::nullopt},
      {QStringLiteral("Best Available"), std::nullopt}, {QStringLiteral("  "), std::nullopt},
      {QStringLiteral("1080pixels"), std::nullopt},
  };
  for (const auto& [text, height] : cases) EXPECT_EQ(QualityResolutionParser::parseHeight(text), height) << text.toStdString();

  // The label holds no number, so the height comes from the key in encryptedUrl.
  Quality keyed{.qualityText = QStringLiteral("Full HD"), .encryptedUrl = QStringLiteral("ytdlp:1080p60")};
  EXPECT_EQ(QualityResolutionParser::heightForQuality(keyed), 1080);
  // 137 is a format id and must not be taken for a height; the result is "unknown", not a guess.
  Quality raw{.qualityText = QStringLiteral("Full HD"), .encryptedUrl = QStringLiteral("ytdlp:raw:137")};
  EXPECT_EQ(QualityResolutionParser::heightForQuality(raw), std::nullopt);
  // The label would parse as 720, but an audio item has no picture height, so the media type
  // overrides it.
  Quality audio{.qualityText = QStringLiteral("720p"), .encryptedUrl = QStringLiteral("ytdlp:audio:mp3"),
                .mediaType = MediaType::audio};
  EXPECT_EQ(QualityResolutionParser::heightForQuality(audio), std::nullopt);
}

// Case and outer blanks are ignored. A bare language matches any region of it in either direction,
// but two different regions do not match each other. A blank or missing tag matches nothing, so an
// unset preference cannot select a track by accident.
TEST(LanguageTagMatcherTest, PrimarySubtagsMatchOnlyWhenOneSideHasNoRegion) {
  EXPECT_TRUE(LanguageTagMatcher::matches(QStringLiteral(" EN "), QStringLiteral("en")));
  EXPECT_TRUE(LanguageTagMatcher::matches(QStringLiteral("en-US"), QStringLiteral("en")));
  EXPECT_TRUE(LanguageTagMatcher::matches(QStringLiteral("de"), QStringLiteral("DE-at")));
  EXPECT_FALSE(LanguageTagMatcher::matches(QStringLiteral("en-GB"), QStringLiteral("en-US")));
  EXPECT_FALSE(LanguageTagMatcher::matches(QStringLiteral("en"), QStringLiteral("  ")));
  EXPECT_FALSE(LanguageTagMatcher::matches(QStringLiteral("en"), std::nullopt));
  EXPECT_FALSE(LanguageTagMatcher::matches(QStringLiteral("es"), QStringLiteral("en")));
}

TEST(FormatSelectorServiceTest, CodecPreferencesNarrowToWhatTheContainerHolds) {
  using F = FormatSelectorService;
  // A codec the container does not take becomes auto_ instead of an error, which leaves the choice
  // to the selector. VP9 and Opus are dropped for MP4, H.264 and AAC for WebM; MKV keeps H.265.
  EXPECT_EQ(F::normalizeVideoCodecForContainer(VideoCodecPreference::vp9, ContainerFormatPreference::mp4),
            VideoCodecPreference::auto_);
  EXPECT_EQ(F::normalizeVideoCodecForContainer(VideoCodecPreference::av1, ContainerFormatPreference::mp4),
            VideoCodecPreference::av1);
  EXPECT_EQ(F::normalizeVideoCodecForContainer(VideoCodecPreference::h264, ContainerFormatPreference::webm),
            VideoCodecPreference::auto_);
  EXPECT_EQ(F::normalizeVideoCodecForContainer(VideoCodecPreference::h265, ContainerFormatPreference::mkv),
            VideoCodecPreference::h265);
  EXPECT_EQ(F::normalizeAudioCodecForContainer(AudioCodecPreference::aac, ContainerFormatPreference::webm),
            AudioCodecPreference::auto_);
  EXPECT_EQ(F::normalizeAudioCodecForContainer(AudioCodecPreference::opus, ContainerFormatPreference::mp4),
            AudioCodecPreference::auto_);
  // The chosen container leads and MKV follows as the first fallback. MOV is not among the merge
  // targets, so its list simply starts with MKV.
  EXPECT_EQ(F::resolveMergeFormatPriority(ContainerFormatPreference::mp4), QStringLiteral("mp4/mkv/webm"));
  EXPECT_EQ(F::resolveMergeFormatPriority(ContainerFormatPreference::webm), QStringLiteral("webm/mkv/mp4"));
  EXPECT_EQ(F::resolveMergeFormatPriority(ContainerFormatPreference::mov), QStringLiteral("mkv/mp4/webm"));
  // With no codec, frame rate or height preferred, resolution is the sole sort key.
  EXPECT_EQ(F::buildSortOptions(AudioCodecPreference::auto_, ContainerFormatPreference::mkv, FpsPreference::auto_,
                                std::nullopt, VideoCodecPreference::auto_),
            QStringLiteral("res"));
  // In yt-dlp's sort syntax "res:720" prefers the largest resolution not above 720. It has to come
  // first, because earlier keys outweigh later ones.
  EXPECT_TRUE(F::buildSortOptions(AudioCodecPreference::auto_, ContainerFormatPreference::mp4, FpsPreference::auto_,
                                  720, VideoCodecPreference::auto_)
                  .startsWith(QStringLiteral("res:720,")));
}

// A DASH set of several codecs, heights, frame rates and audio languages, as `yt-dlp -J` describes
// one; yt-dlp reads it back with --load-info-json and picks formats without any network access.
const char kDashInfo[] = R"({"id":"x","title":"t","extractor":"generic","extractor_key":"Generic",
"webpage_url":"http://127.0.0.1:9/x","formats":[
{"format_id":"v1080-avc","ext":"mp4","vcodec":"avc1.640028","acodec":"none","width":1920,"height":1080,"fps":30,"tbr":4000,"format_note":"1080p"},
{"format_id":"v1080-avc60","ext":"mp4","vcodec":"avc1.64002a","acodec":"none","width":1920,"height":1080,"fps":60,"tbr":5000,"format_note":"1080p60"},
{"format_id":"v1080-vp9","ext":"webm","vcodec":"vp09.00.40.08","acodec":"none","width":1920,"height":1080,"fps":30,"tbr":3000,"format_note":"1080p"},
{"format_id":"v1080-av1","ext":"mp4","vcodec":"av01.0.08M.08","acodec":"none","width":1920,"height":1080,"fps":30,"tbr":2500,"format_note":"1080p"},
{"format_id":"v720-avc","ext":"mp4","vcodec":"avc1.4d401f","acodec":"none","width":1280,"height":720,"fps":30,"tbr":2000,"format_note":"720p"},
{"format_id":"v720-vp9","ext":"webm","vcodec":"vp9","acodec":"none","width":1280,"height":720,"fps":30,"tbr":1500,"format_note":"720p"},
{"format_id":"v480-avc","ext":"mp4","vcodec":"avc1.4d401e","acodec":"none","width":854,"height":480,"fps":30,"tbr":900,"format_note":"480p"},
{"format_id":"a-aac-en","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2","abr":128,"tbr":128,"language":"en"},
{"format_id":"a-opus-en","ext":"webm","vcodec":"none","acodec":"opus","abr":160,"tbr":160,"language":"en"},
{"format_id":"a-aac-de","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2","abr":130,"tbr":130,"language":"de"},
{"format_id":"s360","ext":"mp4","vcodec":"avc1.42001e","acodec":"mp4a.40.2","width":640,"height":360,"fps":30,"tbr":700}
]})";

// Runs the real yt-dlp on a saved description of formats, so no site has to be reached to learn
// what a selector would choose.
class YtDlpSelectionTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (program_.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    // Works on a copy, since kDashInfo is shared and constant. The replacement below puts an
    // address and a protocol in front of each "ext" key and keeps the key itself; the quotes in
    // the pattern stop it from touching "extractor".
    QByteArray info(kDashInfo);
    // Every format needs an address; none is ever fetched.
    info.replace("\"ext\":", "\"url\":\"http://127.0.0.1:9/m\",\"protocol\":\"https\",\"ext\":");
    infoPath_ = tempDir().writeFile(QStringLiteral("info.json"), info);
  }

  // What yt-dlp would download: "video+audio" or one format id.
  QString pick(const YtdlpFormatDecision& decision) const {
    // --no-config keeps the user's own yt-dlp settings from changing the pick, and -s simulates,
    // so nothing is downloaded. Printing format_id gives the ids of a merged pair joined by "+",
    // the same form as the expected values in the table.
    QStringList arguments{QStringLiteral("--no-config"), QStringLiteral("--no-cache-dir"),
                          QStringLiteral("--load-info-json"), infoPath_, QStringLiteral("-s"),
                          QStringLiteral("--print"), QStringLiteral("format_id")};
    // Both options are passed only when the decision sets them; otherwise yt-dlp's defaults apply.
    if (decision.formatSelector) arguments << QStringLiteral("-f") << *decision.formatSelector;
    if (decision.sortOrder) arguments << QStringLiteral("-S") << *decision.sortOrder;
    QProcess process;
    process.start(program_, arguments);
    // A start failure, a timeout or an error exit returns the error text as the "pick". It equals
    // no expected id, so the comparison fails and shows what yt-dlp said.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
      return QStringLiteral("failed: ") + QString::fromUtf8(process.readAllStandardError());
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  QString program_;
  QString infoPath_;
};

TEST_F(YtDlpSelectionTest, SelectorsAndSortListsPickTheTabledFormats) {
  struct Case {
    // The quality key to be parsed. It can ask for the best, name a height, ask for audio of a
    // kind, or after "raw" and "rawaudio" carry format ids that are used directly.
    const char* key;
    VideoCodecPreference video;
    AudioCodecPreference audio;
    ContainerFormatPreference container;
    FpsPreference fps;
    // A height limit that comes from outside the key: "ytdlp:best" with 720 gives the 720-line
    // stream although 1080 is on offer.
    std::optional<int> targetHeight;
    // The preferred audio language; nullopt leaves the choice to the sorting.
    std::optional<QString> language;
    bool youtube;
    const char* expected;
  };
  using V = VideoCodecPreference;
  using A = AudioCodecPreference;
  using C = ContainerFormatPreference;
  using P = FpsPreference;
  // Rows differ from a neighbour in few fields, so a failure points to one preference. With H.264
  // and automatic frame rate the 60 fps stream wins at 1080 lines, and prefer30 turns that into
  // v1080-avc. Without a language the German AAC track wins over the English one, at 130 against
  // 128 kbit/s; asking for "en" reverses that. The "raw" row keeps its ids even though better
  // formats exist.
  const Case cases[] = {
      {"ytdlp:best:mp4", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, std::nullopt, false, "v1080-avc60+a-aac-de"},
      {"ytdlp:best:mp4", V::h264, A::aac, C::mp4, P::prefer30, std::nullopt, std::nullopt, false, "v1080-avc+a-aac-de"},
      {"ytdlp:best:mp4", V::h264, A::aac, C::mp4, P::auto_, 720, std::nullopt, false, "v720-avc+a-aac-de"},
      {"ytdlp:best:mp4", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, QStringLiteral("en"), false,
       "v1080-avc60+a-aac-en"},
      // A language the source lacks falls back to its other audio.
      {"ytdlp:best:mp4", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, QStringLiteral("fr"), false,
       "v1080-avc60+a-aac-de"},
      {"ytdlp:best", V::vp9, A::opus, C::webm, P::auto_, std::nullopt, std::nullopt, false, "v1080-vp9+a-opus-en"},
      // VP9 cannot go into MP4, so the preference falls back to automatic there.
      {"ytdlp:best", V::vp9, A::aac, C::mp4, P::auto_, 720, std::nullopt, false, "v720-avc+a-aac-de"},
      {"ytdlp:best", V::av1, A::auto_, C::mkv, P::auto_, std::nullopt, std::nullopt, false, "v1080-av1+a-opus-en"},
      {"ytdlp:720p", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, QStringLiteral("en"), false, "v720-avc+a-aac-en"},
      {"ytdlp:720p", V::vp9, A::opus, C::webm, P::auto_, std::nullopt, std::nullopt, false, "v720-vp9+a-opus-en"},
      {"ytdlp:1080p60", V::h264, A::aac, C::mp4, P::prefer60, std::nullopt, std::nullopt, true, "v1080-avc60+a-aac-de"},
      // No VP9 at 480: the exact height with any codec beats a VP9 stream of another height.
      {"ytdlp:480p", V::vp9, A::opus, C::webm, P::auto_, std::nullopt, std::nullopt, false, "v480-avc+a-opus-en"},
      // Only a single file has 360 lines.
      {"ytdlp:360p", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, std::nullopt, false, "s360"},
      // Nothing at 240: the best below it.
      {"ytdlp:240p", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, std::nullopt, false, "s360"},
      {"ytdlp:audio:opus", V::auto_, A::auto_, C::mp4, P::auto_, std::nullopt, std::nullopt, false, "a-opus-en"},
      {"ytdlp:audio:mp3", V::auto_, A::auto_, C::mp4, P::auto_, std::nullopt, QStringLiteral("de"), false, "a-aac-de"},
      {"ytdlp:rawaudio:a-aac-en:m4a", V::auto_, A::auto_, C::mp4, P::auto_, std::nullopt, std::nullopt, false, "a-aac-en"},
      {"ytdlp:raw:v480-avc+a-aac-en", V::h264, A::aac, C::mp4, P::auto_, std::nullopt, std::nullopt, false,
       "v480-avc+a-aac-en"},
  };
  for (const Case& c : cases) {
    // The argument order differs from the field order in Case: audio codec and language come
    // before the container, the video codec comes last.
    const YtdlpFormatDecision decision = StartFormatDecisions::parseYtdlpFormat(
        QString::fromLatin1(c.key), c.audio, c.language, c.container, c.fps, c.youtube, c.targetHeight, c.video);
    // Every key in the table must produce a selector. Without this stop, pick() would leave out -f
    // and yt-dlp's default choice could hide the failure.
    ASSERT_TRUE(decision.formatSelector) << c.key;
    // The message repeats the selector and sort list, so a mismatch can be replayed by hand with
    // -f and -S.
    EXPECT_EQ(pick(decision), QString::fromLatin1(c.expected))
        << c.key << " -f " << decision.formatSelector->toStdString() << " -S "
        << decision.sortOrder.value_or(QString()).toStdString();
  }
}

}  // namespace
}  // namespace app::downloads
