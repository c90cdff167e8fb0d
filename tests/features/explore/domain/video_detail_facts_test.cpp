// The texts of a selected video's detail: codec short names, sizes, bitrates, the formats shown
// per height and the facts line, with values a site may give absent, zero, negative or NaN.

#include "features/explore/domain/video_detail_facts.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::explore {
namespace {

using downloads::MediaType;
using downloads::Quality;
using downloads::VideoInfo;

// NaN fails ordered comparisons, so a plain `value <= 0` check would let it through. The cases
// below use it to pin that a NaN rate is treated like an absent one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The URL is built from the label, so formats with different labels also differ in URL. Codec and
// size stay unset; a test that needs them fills them in on the returned value.
Quality detailVideo(const QString& label, std::optional<double> fps = std::nullopt,
                    std::optional<double> tbr = std::nullopt) {
  Quality q;
  q.qualityText = label;
  q.encryptedUrl = QStringLiteral("ytdlp:raw:") + label;
  q.mediaType = MediaType::video;
  q.fps = fps;
  q.tbr = tbr;
  return q;
}

// Sets both the media type and the audio-only flag, so the format counts as audio whichever of the
// two is read.
Quality detailAudio(const QString& label, std::optional<QString> codec = std::nullopt) {
  Quality q;
  q.qualityText = label;
  q.encryptedUrl = QStringLiteral("ytdlp:raw:") + label;
  q.mediaType = MediaType::audio;
  q.isAudioOnly = true;
  q.acodec = std::move(codec);
  return q;
}

// Reduces formats to their labels in list order, so one comparison checks which formats were kept,
// how many and in what order.
QStringList detailLabels(const QList<Quality>& qualities) {
  QStringList out;
  for (const Quality& q : qualities) out << q.qualityText;
  return out;
}

// The audio and video functions know separate prefixes: "mp4a.40.2" is shortened only as audio and
// "avc1.64001F" only as video. A codec with no matching prefix comes back unchanged, which is also
// why upper-case "MP4A.40.2" keeps its full text. VP9 has two spellings, "vp9" and "vp09".
TEST(VideoDetailFacts, CodecsTakeTheirShortNamesByCaseSensitivePrefix) {
  const struct {
    const char* codec;
    const char* audioShown;
    const char* videoShown;
  } cases[] = {
      {"mp4a.40.2", "AAC", "mp4a.40.2"},
      {"opus", "Opus", "opus"},
      {"vorbis", "Vorbis", "vorbis"},
      {"flac", "FLAC", "flac"},
      {"MP4A.40.2", "MP4A.40.2", "MP4A.40.2"},
      {"ec-3", "ec-3", "ec-3"},
      {"avc1.64001F", "avc1.64001F", "H.264"},
      {"av01.0.08M.08", "av01.0.08M.08", "AV1"},
      {"vp9", "vp9", "VP9"},
      {"vp09.00.40.08", "vp09.00.40.08", "VP9"},
      {"hev1.1.6", "hev1.1.6", "H.265"},
      {"hvc1", "hvc1", "H.265"},
      {"VP9", "VP9", "VP9"},
      {"vp8", "vp8", "vp8"},
      {"", "", ""},
  };
  // Each codec goes through both functions, so a row also states that the function of the other
  // kind leaves the name alone.
  for (const auto& c : cases) {
    EXPECT_EQ(shortAudioCodec(QString::fromLatin1(c.codec)), QString::fromLatin1(c.audioShown)) << c.codec;
    EXPECT_EQ(shortVideoCodec(QString::fromLatin1(c.codec)), QString::fromLatin1(c.videoShown)) << c.codec;
  }
}

TEST(VideoDetailFacts, SizesAndBitratesReadAtTheirBoundaries) {
  // Units step at powers of 1024, and zero or negative counts give no text. The unit is chosen
  // before rounding: 1048575 bytes is one short of a megabyte, so it stays in KB and 1023.999
  // rounds to "1024 KB". KB has no decimals, MB one and GB two.
  const struct {
    std::optional<qint64> bytes;
    std::optional<QString> shown;
  } sizes[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {-5, std::nullopt},
      {1, QStringLiteral("0 KB")},
      {1048575, QStringLiteral("1024 KB")},
      {1048576, QStringLiteral("1.0 MB")},
      {52428800, QStringLiteral("50.0 MB")},
      {1073741823, QStringLiteral("1024.0 MB")},
      {1073741824, QStringLiteral("1.00 GB")},
  };
  // The -1 only labels a failure for a row without a size; it is not passed to the function.
  for (const auto& c : sizes) EXPECT_EQ(qualitySizeText(c.bytes), c.shown) << c.bytes.value_or(-1);

  // Bitrates step at 1000, not 1024: 999 stays in kbps, while 2500 / 1000 gives "2.5 Mbps".
  // Infinity needs its own row because, unlike zero, negatives and NaN, it passes a
  // greater-than-zero check.
  const struct {
    std::optional<double> kbps;
    std::optional<QString> shown;
  } rates[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {-3, std::nullopt},
      {kNaN, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {999, QStringLiteral("999 kbps")},
      {1000, QStringLiteral("1.0 Mbps")},
      {2500, QStringLiteral("2.5 Mbps")},
      {128.4, QStringLiteral("128 kbps")},
  };
  for (const auto& c : rates) EXPECT_EQ(bitrateText(c.kbps), c.shown) << c.kbps.value_or(-1);
}

// Formats are merged by height and the first in the list wins, so "1080p60" stands for 1080 and
// the later "1080p" is dropped. That leaves six heights, and the limit of five cuts 144p. Of the
// four audio formats the last, 50kbps, falls to the limit of three.
TEST(VideoDetailFacts, OneCardPerHeightAtMostFiveVideoAndThreeAudio) {
  VideoInfo info;
  // This entry names no height and has a URL of another form than the raw formats. It must not
  // become a card or use up one of the five places.
  Quality best = detailVideo(QStringLiteral("Best Available"));
  best.encryptedUrl = QStringLiteral("ytdlp:best:mp4");
  info.availableQualities = {best,
                             detailVideo(QStringLiteral("1080p60")),
                             detailVideo(QStringLiteral("1080p")),
                             detailVideo(QStringLiteral("720p")),
                             detailVideo(QStringLiteral("480p")),
                             detailVideo(QStringLiteral("360p")),
                             detailVideo(QStringLiteral("240p")),
                             detailVideo(QStringLiteral("144p")),
                             detailAudio(QStringLiteral("M4A · 129kbps")),
                             detailAudio(QStringLiteral("WEBM · 128kbps")),
                             detailAudio(QStringLiteral("WEBM · 128kbps")),
                             detailAudio(QStringLiteral("WEBM · 50kbps"))};
  // A third media type, which must reach neither the video nor the audio list.
  Quality subtitle;
  subtitle.qualityText = QStringLiteral("English (en)");
  subtitle.mediaType = MediaType::subtitle;
  info.availableQualities.append(subtitle);
  const DetailFormats formats = detailFormats(info);
  EXPECT_EQ(detailLabels(formats.video),
            (QStringList{QStringLiteral("1080p60"), QStringLiteral("720p"), QStringLiteral("480p"),
                         QStringLiteral("360p"), QStringLiteral("240p")}));
  // Audio formats are not merged: two of one label stay two cards.
  EXPECT_EQ(detailLabels(formats.audio), (QStringList{QStringLiteral("M4A · 129kbps"), QStringLiteral("WEBM · 128kbps"),
                                                      QStringLiteral("WEBM · 128kbps")}));

  VideoInfo audioOnly;
  audioOnly.availableQualities = {detailAudio(QStringLiteral("M4A"))};
  EXPECT_TRUE(detailFormats(audioOnly).video.isEmpty());
  EXPECT_EQ(detailFormats(audioOnly).audio.size(), 1);
}

// The line joins bitrate, audio codec and then one last part: the frame rate if it is usable,
// otherwise the upload date. A missing part takes its separator with it.
TEST(VideoDetailFacts, TheFactsLineShowsTheFrameRateOrElseTheUploadDate) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  // Noon UTC stays on March 5 for offsets from UTC-12 to just below UTC+12, so the expected date
  // does not hinge on the machine's time zone there.
  const QDateTime uploaded(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc());
  // 29.97 rounds to 30 FPS and hides the date. A rate of zero, below zero or NaN counts as absent
  // and brings the date back, and the codec "none" is left out rather than printed.
  const struct {
    std::optional<double> fps;
    std::optional<double> tbr;
    std::optional<QString> acodec;
    const char* line;
  } cases[] = {
      {29.97, 2500, QStringLiteral("mp4a.40.2"), "2.5 Mbps  ·  AAC  ·  30 FPS"},
      {std::nullopt, 999, QStringLiteral("opus"), "999 kbps  ·  Opus  ·  Mar 5, 2024"},
      {kNaN, kNaN, QStringLiteral("none"), "Mar 5, 2024"},
      {-25, -1, std::nullopt, "Mar 5, 2024"},
      {0, 1000, QStringLiteral("ec-3"), "1.0 Mbps  ·  ec-3  ·  Mar 5, 2024"},
  };
  for (const auto& c : cases) {
    VideoInfo info;
    info.uploadDate = uploaded;
    // Bitrate and frame rate sit on the video format and the codec on a separate audio one, so the
    // line has to gather its parts from both.
    info.availableQualities = {detailVideo(QStringLiteral("1080p"), c.fps, c.tbr),
                               detailAudio(QStringLiteral("M4A"), c.acodec)};
    // The middle dot takes two bytes in UTF-8; reading the literal as Latin-1 would turn it into
    // two characters.
    EXPECT_EQ(detailFactsLine(info), QString::fromUtf8(c.line)) << c.line;
  }
  VideoInfo nothing;
  EXPECT_EQ(detailFactsLine(nothing), QString());
  // The date takes the current language's own form, not English month names.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de")));
  // Only a difference from the English text and the presence of the year are checked, so the exact
  // German form can change without breaking the test.
  EXPECT_NE(detailDate(uploaded), QStringLiteral("Mar 5, 2024"));
  EXPECT_TRUE(detailDate(uploaded).contains(QStringLiteral("2024")));
  // The language belongs to a shared instance, so English is restored for tests that run later in
  // the same process.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
}

TEST(VideoDetailFacts, ACardsDetailLineLeavesOutWhatTheFormatLacks) {
  Quality h264 = detailVideo(QStringLiteral("1080p"), 29.97);
  h264.vcodec = QStringLiteral("avc1.640028");
  h264.filesizeBytes = 52428800;
  EXPECT_EQ(qualityCardTitle(h264), QStringLiteral("1080p"));
  // The order is codec, frame rate, size: the avc1 prefix gives H.264, 29.97 rounds to 30, and
  // 52428800 / 1048576 gives 50.0 MB.
  EXPECT_EQ(qualityCardDetail(h264, FormatType::video), QStringLiteral("H.264 • 30 FPS • 50.0 MB"));
  // An audio card never names a video codec.
  EXPECT_EQ(qualityCardDetail(h264, FormatType::audio), QStringLiteral("30 FPS • 50.0 MB"));
  // NaN, "none" and zero bytes are present but unusable values. Each is dropped, and the result is
  // an empty string without stray bullets.
  Quality bare = detailVideo(QStringLiteral("720p"), kNaN);
  bare.vcodec = QStringLiteral("none");
  bare.filesizeBytes = 0;
  EXPECT_EQ(qualityCardDetail(bare, FormatType::video), QString());
  bare.fps = 2.5;  // halves round away from zero
  EXPECT_EQ(qualityCardDetail(bare, FormatType::video), QStringLiteral("3 FPS"));
}

}  // namespace
}  // namespace app::explore
