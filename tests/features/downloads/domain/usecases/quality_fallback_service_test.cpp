#include "features/downloads/public/domain/usecases/quality_fallback_service.h"

#include "features/downloads/public/domain/services/format_selector_service.h"

#include <gtest/gtest.h>

#include <vector>

namespace app::downloads {
namespace {

using FallbackText = std::optional<QString>;

Quality fallbackVideoQuality(const QString& text, FallbackText codec = std::nullopt, bool videoOnly = false) {
  Quality quality{text, QString(), QStringLiteral("ytdlp:raw:") + text};
  quality.vcodec = std::move(codec);
  quality.isVideoOnly = videoOnly;
  return quality;
}

Quality fallbackAudioQuality(const QString& text, std::optional<double> tbr = std::nullopt) {
  Quality quality{text, QString(), QStringLiteral("ytdlp:raw:a") + text, MediaType::audio};
  quality.tbr = tbr;
  quality.isAudioOnly = true;
  return quality;
}

Quality fallbackSubtitleQuality(const QString& key, const QString& text = QStringLiteral("English (en)"),
                                const QString& size = QString()) {
  return Quality{text, size, key, MediaType::subtitle};
}

const QualityFallbackService kFallbackService;

TEST(QualityFallbackServiceTest, AVideoFallsBackToTheNearestHeightPreferringItsCodecAndNotGoingAbove) {
  const Quality wanted = fallbackVideoQuality(QStringLiteral("1080p60"), QStringLiteral("avc1.640028"));
  const QList<Quality> offered{fallbackVideoQuality(QStringLiteral("1440p"), QStringLiteral("avc1.640032")),
                               fallbackVideoQuality(QStringLiteral("720p"), QStringLiteral("h264")),
                               fallbackVideoQuality(QStringLiteral("1080p"), QStringLiteral("vp9"))};
  const std::optional<QualityFallbackResult> result = kFallbackService.findBestMatch(wanted, offered);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->quality, offered.at(2));
  EXPECT_TRUE(result->isFallback);
  EXPECT_EQ(result->warning, FallbackText(QStringLiteral("1080p unavailable, using 1080p")));

  // 360 above and 360 below with equal codecs: the lower one by its bonus.
  const Quality at720 = fallbackVideoQuality(QStringLiteral("720p HDR"), QStringLiteral("h264"));
  const QList<Quality> around{fallbackVideoQuality(QStringLiteral("1080p"), QStringLiteral("h264")),
                              fallbackVideoQuality(QStringLiteral("360p"), QStringLiteral("h264"))};
  EXPECT_EQ(kFallbackService.findBestMatch(at720, around)->quality, around.at(1));
  EXPECT_EQ(kFallbackService.findBestMatch(at720, around)->warning, FallbackText(QStringLiteral("720p unavailable, using 360p")));
}

TEST(QualityFallbackServiceTest, ProfileQualifiedVp9AndAv1CodesMatchTheirFamily) {
  // Same distance from the wanted height: only the codec decides.
  const Quality wanted = fallbackVideoQuality(QStringLiteral("1080p60"), QStringLiteral("vp9"));
  const QList<Quality> offered{fallbackVideoQuality(QStringLiteral("720p"), QStringLiteral("avc1.640032")),
                               fallbackVideoQuality(QStringLiteral("1440p"), QStringLiteral("vp09.00.40.08"))};
  EXPECT_EQ(kFallbackService.findBestMatch(wanted, offered)->quality, offered.at(1));
  EXPECT_EQ(QualityFallbackService::normalizeCodec(QStringLiteral("AV01.0.08M.08")), FallbackText(QStringLiteral("av1")));
  EXPECT_EQ(QualityFallbackService::normalizeCodec(QStringLiteral("H.264")), FallbackText(QStringLiteral("h264")));
  EXPECT_EQ(QualityFallbackService::normalizeCodec(QStringLiteral("Opus")), FallbackText(QStringLiteral("opus")));
  EXPECT_EQ(QualityFallbackService::normalizeCodec(QStringLiteral("hev1.1.6.L93")), FallbackText(QStringLiteral("hev1.1.6.l93")));
  EXPECT_EQ(QualityFallbackService::normalizeCodec(QStringLiteral("none")), std::nullopt);
  EXPECT_EQ(QualityFallbackService::normalizeCodec(QString()), std::nullopt);
}

TEST(QualityFallbackServiceTest, ExactMatchesKindsAndUnreadableHeights) {
  const QList<Quality> offered{fallbackVideoQuality(QStringLiteral("720p"), std::nullopt, true),
                               fallbackVideoQuality(QStringLiteral("720p")), fallbackAudioQuality(QStringLiteral("128k"))};
  // A wanted quality with sound prefers candidates with sound; a video-only one takes any.
  const auto exact = kFallbackService.findBestMatch(fallbackVideoQuality(QStringLiteral("720p")), offered);
  EXPECT_EQ(exact, (QualityFallbackResult{offered.at(1), false, std::nullopt}));
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackVideoQuality(QStringLiteral("720p"), std::nullopt, true), offered)->quality,
            offered.at(0));
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackVideoQuality(QStringLiteral("Best")), offered),
            (QualityFallbackResult{offered.at(1), true, QStringLiteral("Best unavailable")}));
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackVideoQuality(QStringLiteral("720p")), {}), std::nullopt);
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackVideoQuality(QStringLiteral("720p")), {offered.at(2)}), std::nullopt);
  const Quality image{QStringLiteral("Original"), QString(), QStringLiteral("gallerydl:1"), MediaType::image};
  const Quality otherImage{QStringLiteral("Small"), QString(), QStringLiteral("gallerydl:2"), MediaType::image};
  EXPECT_EQ(kFallbackService.findBestMatch(image, {otherImage}),
            (QualityFallbackResult{otherImage, true, QStringLiteral("Original unavailable")}));
}

TEST(QualityFallbackServiceTest, AudioFallsBackToTheNearestBitratePreferringNotToGoBelow) {
  const QList<Quality> offered{fallbackAudioQuality(QStringLiteral("160 kbps")), fallbackAudioQuality(QStringLiteral("256kb/s"))};
  const auto nearest = kFallbackService.findBestMatch(fallbackAudioQuality(QStringLiteral("192kbps")), offered);
  EXPECT_EQ(nearest, (QualityFallbackResult{offered.at(0), true, QStringLiteral("192kbps unavailable, using 160 kbps")}));
  // The bit rate from tbr, halves rounded away from zero; candidates read the same way.
  const QList<Quality> byTbr{fallbackAudioQuality(QStringLiteral("low"), 96.4), fallbackAudioQuality(QStringLiteral("high"), 160)};
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackAudioQuality(QStringLiteral("wanted"), 127.5), byTbr)->quality, byTbr.at(1));
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackAudioQuality(QStringLiteral("Best audio")), offered),
            (QualityFallbackResult{offered.at(0), true, QStringLiteral("Best audio unavailable")}));
  const QList<Quality> unreadable{fallbackAudioQuality(QStringLiteral("Opus")), fallbackAudioQuality(QStringLiteral("AAC"))};
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackAudioQuality(QStringLiteral("192k")), unreadable)->warning,
            FallbackText(QStringLiteral("192k unavailable")));
  EXPECT_EQ(QualityFallbackService::parseAudioBitrate(QStringLiteral("Audio 320 KBPS")), std::optional<int>(320));
  EXPECT_EQ(QualityFallbackService::parseAudioBitrate(QStringLiteral("no rate")), std::nullopt);
}

TEST(QualityFallbackServiceTest, SubtitlesMatchByLanguageAndAutomaticFlagOnly) {
  const Quality autoEnglish = fallbackSubtitleQuality(QStringLiteral("ytdlp:subtitle:auto:en"));
  const Quality manualEnglish = fallbackSubtitleQuality(QStringLiteral("ytdlp:subtitle:EN"));
  const Quality german = fallbackSubtitleQuality(QStringLiteral("ytdlp:subtitle:de"), QStringLiteral("German (de)"));
  EXPECT_EQ(kFallbackService.findBestMatch(autoEnglish, {manualEnglish, german}), std::nullopt);
  EXPECT_EQ(kFallbackService.findBestMatch(fallbackSubtitleQuality(QStringLiteral("ytdlp:subtitle:en")), {german, manualEnglish}),
            (QualityFallbackResult{manualEnglish, false, std::nullopt}));
  // Keys without an identity match by text and by whether the size says automatic.
  const Quality plain = fallbackSubtitleQuality(QStringLiteral("other:1"), QStringLiteral("English"), QStringLiteral("Auto"));
  const Quality plainManual = fallbackSubtitleQuality(QStringLiteral("other:2"), QStringLiteral("English"), QStringLiteral("Original"));
  const Quality plainAuto = fallbackSubtitleQuality(QStringLiteral("other:3"), QStringLiteral("English"), QStringLiteral("auto-generated"));
  EXPECT_EQ(kFallbackService.findBestMatch(plain, {plainManual, plainAuto})->quality, plainAuto);
}

TEST(SubtitleQualityIdentityTest, ReadsLanguageAndAutomaticFlagOfSubtitleKeys) {
  struct Case {
    const char* key;
    std::optional<SubtitleQualityIdentity> expected;
  };
  const std::vector<Case> cases{
      {"ytdlp:subtitle:en", SubtitleQualityIdentity{QStringLiteral("en"), false}},
      {"ytdlp:subtitle:auto:pt-BR", SubtitleQualityIdentity{QStringLiteral("pt-BR"), true}},
      {"ytdlp:subtitle:auto:", std::nullopt},
      {"ytdlp:subtitle:", std::nullopt},
      {"ytdlp:raw:22", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SubtitleQualityIdentity::tryParse(QString::fromLatin1(c.key)), c.expected) << c.key;
}

TEST(QualityResolutionParserTest, ReadsTheHeightALabelNames) {
  struct Case {
    const char* label;
    std::optional<int> height;
  };
  const std::vector<Case> cases{
      {"1080p", 1080},   {"720p60", 720},      {"1440P HDR", 1440}, {"480 p", 480},        {"1920x1080", 1080},
      {"720 × 1280", 720}, {"4K", 2160},       {"8k60", 4320},      {"UHD", 2160},         {"qhd", 1440},
      {"2k", 1440},      {"Best Available", std::nullopt},           {"  ", std::nullopt},
      {"24kbps", std::nullopt}, {"a4k", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QualityResolutionParser::parseHeight(QString::fromUtf8(c.label)), c.height) << c.label;
  }
  EXPECT_EQ(QualityResolutionParser::heightForQuality(fallbackVideoQuality(QStringLiteral("360p"))), std::optional<int>(360));
  EXPECT_EQ(QualityResolutionParser::heightForQuality(fallbackAudioQuality(QStringLiteral("360p"))), std::nullopt);
}

}  // namespace
}  // namespace app::downloads
