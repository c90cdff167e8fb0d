#include "features/downloads/public/domain/download_config.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using settings::DownloadFileType;
using settings::DownloadQualityIntent;
using settings::PortableQualityTarget;

Quality audioQuality() { return {QStringLiteral("MP3"), QString(), QStringLiteral("ytdlp:audio:mp3"), MediaType::audio}; }

PortableQualityTarget audioTarget(std::optional<QString> format, std::optional<qint64> bitrate) {
  PortableQualityTarget target;
  target.fileType = DownloadFileType::audio;
  target.outputFormat = std::move(format);
  target.targetBitrateKbps = bitrate;
  return target;
}

TEST(DownloadConfigTest, AudioBitrateForAQuality) {
  const struct {
    DownloadQualityIntent intent;
    std::optional<PortableQualityTarget> target;
    MediaType mediaType;
    std::optional<qint64> expected;
  } cases[] = {
      {DownloadQualityIntent::recommended, audioTarget(QStringLiteral("FLAC "), 320), MediaType::audio, std::nullopt},
      {DownloadQualityIntent::specific, audioTarget(QStringLiteral("wav"), 320), MediaType::audio, std::nullopt},
      {DownloadQualityIntent::recommended, std::nullopt, MediaType::audio, 128},
      {DownloadQualityIntent::specific, audioTarget(QStringLiteral("mp3"), 192), MediaType::audio, 192},
      {DownloadQualityIntent::recommended, audioTarget(QStringLiteral("mp3"), 256), MediaType::audio, 256},
      {DownloadQualityIntent::specific, std::nullopt, MediaType::audio, std::nullopt},
      {DownloadQualityIntent::specific, audioTarget(QStringLiteral("mp3"), std::nullopt), MediaType::audio, std::nullopt},
      {DownloadQualityIntent::bestAvailable, audioTarget(QStringLiteral("mp3"), 192), MediaType::audio, std::nullopt},
      {DownloadQualityIntent::recommended, std::nullopt, MediaType::video, std::nullopt},
      // A video target's bit rate is not an audio bit rate.
      {DownloadQualityIntent::recommended, PortableQualityTarget::videoOfHeight(720), MediaType::audio, 128},
  };
  for (const auto& c : cases) {
    DownloadConfig config;
    config.qualityIntent = c.intent;
    config.qualityTarget = c.target;
    Quality quality = audioQuality();
    quality.mediaType = c.mediaType;
    EXPECT_EQ(config.audioBitrateKbpsFor(quality), c.expected) << settings::name(c.intent).toStdString();
  }
}

TEST(DownloadConfigTest, OverridesCountPresentValuesButNotTheDialogChoices) {
  DownloadConfig config;
  config.selectedQualities = {audioQuality()};
  config.savePathOverride = QStringLiteral("/elsewhere");
  config.applyToRemaining = true;
  config.rememberForPlatform = true;
  config.saveAsDefault = true;
  config.requireProcessTreeContainment = true;
  config.rememberRequestedVideoCodec = true;
  config.requestedVideoCodec = settings::VideoCodecPreference::av1;
  config.selectedChapterRanges = QList<ChapterRange>{{std::chrono::seconds(1), std::chrono::seconds(2)}};
  EXPECT_FALSE(config.hasOverrides());

  const std::vector<std::function<void(DownloadConfig&)>> overrides = {
      [](DownloadConfig& c) { c.extras.embedMetadata = false; },
      [](DownloadConfig& c) { c.overrideMarker = false; },
      [](DownloadConfig& c) { c.qualityIntent = DownloadQualityIntent::bestAvailable; },
      [](DownloadConfig& c) { c.fileType = DownloadFileType::video; },
      [](DownloadConfig& c) { c.enforceUniversalPlaybackProfile = true; },
      [](DownloadConfig& c) { c.sectionEndTime = std::chrono::seconds(5); },
      [](DownloadConfig& c) { c.extras.subtitlesLanguages = QStringList{}; },
      [](DownloadConfig& c) { c.conversionFallback = settings::ConversionFallback::block; },
  };
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    DownloadConfig changed = config;
    overrides[i](changed);
    EXPECT_TRUE(changed.hasOverrides()) << "case " << i;
  }
}

TEST(DownloadConfigTest, SubtitlesAreRequiredOnlyForABlockingPreferredLanguage) {
  settings::SettingsState settingsOn;
  settingsOn.extras.subtitlesEnabled = true;
  const settings::SettingsState settingsOff;

  DownloadConfig config;
  config.subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  config.subtitleTrackFallback = settings::SubtitleTrackFallback::block;
  EXPECT_TRUE(config.requiresSubtitles(settingsOn));
  EXPECT_FALSE(config.requiresSubtitles(settingsOff));
  config.extras.subtitlesEnabled = true;
  EXPECT_TRUE(config.requiresSubtitles(settingsOff));
  config.extras.subtitlesEnabled = false;
  EXPECT_FALSE(config.requiresSubtitles(settingsOn));
  config.extras.subtitlesEnabled.reset();
  config.subtitleTrackFallback = settings::SubtitleTrackFallback::skip;
  EXPECT_FALSE(config.requiresSubtitles(settingsOn));
}

TEST(DownloadConfigTest, CopyWithTellsClearingFromKeeping) {
  DownloadConfig config;
  config.audioLanguage = QStringLiteral("de");
  config.savePathOverride = QStringLiteral("/a");
  config.extras.embedChapters = true;

  const DownloadConfig kept = config.copyWith({.subtitlesEnabled = true});
  EXPECT_EQ(kept.audioLanguage, QStringLiteral("de"));
  EXPECT_EQ(kept.extras.subtitlesEnabled, true);
  EXPECT_EQ(kept.extras.embedChapters, true);

  const DownloadConfig cleared = config.copyWith({.audioLanguage = std::nullopt, .savePathOverride = QStringLiteral("/b"),
                                                  .requireProcessTreeContainment = true});
  EXPECT_EQ(cleared.audioLanguage, std::nullopt);
  EXPECT_EQ(cleared.savePathOverride, QStringLiteral("/b"));
  EXPECT_TRUE(cleared.requireProcessTreeContainment);
  EXPECT_EQ(config.copyWith({}), config);
}

TEST(DownloadConfigTest, TheExtrasChosenForADownloadGoOverTheSettings) {
  settings::MediaExtrasOptions fromSettings{.subtitlesEnabled = true,
                                            .embedThumbnail = true,
                                            .sponsorBlockEnabled = true,
                                            .archiveEnabled = true,
                                            .dateAfter = QStringLiteral("20240101"),
                                            .maxDuration = 600};
  EXPECT_EQ(MediaExtrasOverrides{}.over(fromSettings), fromSettings);
  EXPECT_FALSE(MediaExtrasOverrides{}.any());

  // A present false wins over the settings' true; what is absent stays the settings'.
  const MediaExtrasOverrides chosen{.subtitlesEnabled = false,
                                    .subtitlesLanguages = QStringList{QStringLiteral("de")},
                                    .embedThumbnail = false,
                                    .sponsorBlockCategories = QStringList{},
                                    .forceRemux = true};
  EXPECT_TRUE(chosen.any());
  EXPECT_TRUE(MediaExtrasOverrides{.embedChapters = false}.any());
  settings::MediaExtrasOptions expected = fromSettings;
  expected.subtitlesEnabled = false;
  expected.subtitlesLanguages = {QStringLiteral("de")};
  expected.embedThumbnail = false;
  expected.sponsorBlockCategories = {};
  expected.forceRemux = true;
  EXPECT_EQ(chosen.over(fromSettings), expected);
}

}  // namespace
}  // namespace app::downloads
