// The advanced defaults' derived values and texts for ordinary and malformed stored presets, and
// the batch options' one-line summary.

#include "features/home/domain/advanced_defaults_rules.h"

#include "features/settings/public/domain/settings_state.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::home {
namespace {

using settings::FormatPresetExtended;
using settings::PlaybackPlatformTarget;

// Starts from a default-constructed preset and overrides just the fields named in the designated
// initializer. A case therefore lists only what it is about, and everything else follows the
// preset's own defaults.
FormatPresetExtended advRulesPreset(const settings::FormatPresetChanges& changes) {
  return FormatPresetExtended{}.copyWith(changes);
}

// The rules return localized texts and the expectations are English, so the language is activated
// before each test. Otherwise the results would depend on the language that happened to be active.
class AdvancedDefaultsRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }
};

TEST_F(AdvancedDefaultsRulesTest, NormalizedFormatFallsBackPerContentType) {
  struct Case {
    bool audio;
    QString container;
    QString normalized;
  };
  // The same container can be kept or replaced depending on audioOnly: "auto" survives for video
  // but becomes mp3 for audio. Matching is case sensitive, so "MOV" is unknown and falls back to
  // mp4 while "mov" is kept.
  const Case cases[] = {
      {false, QStringLiteral("3gp"), QStringLiteral("mp4")}, {false, QStringLiteral("auto"), QStringLiteral("auto")},
      {false, QStringLiteral("MOV"), QStringLiteral("mp4")}, {false, QStringLiteral("mov"), QStringLiteral("mov")},
      {true, QStringLiteral("aac"), QStringLiteral("mp3")},  {true, QStringLiteral("auto"), QStringLiteral("mp3")},
      {true, QStringLiteral("flac"), QStringLiteral("flac")},
  };
  for (const Case& c : cases) {
    const FormatPresetExtended p = advRulesPreset({.containerFormat = c.container, .audioOnly = c.audio});
    EXPECT_EQ(advancedNormalizedFormat(p), c.normalized) << c.container.toStdString();
  }
  // A mov preset keeps its format and needs a conversion. A 3gp preset needs none, in line with
  // its fallback to mp4 in the table above.
  EXPECT_TRUE(advancedRequiresConversion(advRulesPreset({.containerFormat = QStringLiteral("mov")})));
  EXPECT_FALSE(advancedRequiresConversion(advRulesPreset({.containerFormat = QStringLiteral("3gp")})));
  // A playback target takes the place of the container as the selected choice: the value is
  // "platform:ios", not "mp4", and the target alone does not call for a conversion.
  const FormatPresetExtended target =
      advRulesPreset({.containerFormat = QStringLiteral("mp4"), .playbackTarget = PlaybackPlatformTarget::ios});
  EXPECT_EQ(advancedFormatChoice(target), QStringLiteral("platform:ios"));
  EXPECT_FALSE(advancedRequiresConversion(target));
}

TEST_F(AdvancedDefaultsRulesTest, VideoQualityListTakesAnUnlistedHeightInPlace) {
  // The value 0 stands first and is labelled "Best available"; the heights follow in descending
  // order. 1080 is already listed, so nothing is added. 600 is not, so it goes between 720 and
  // 480, and 1000 goes between 1080 and 720, which keeps a stored height selectable without
  // breaking the order.
  EXPECT_EQ(advancedVideoQualityValues(1080), (QList<qint64>{0, 4320, 2160, 1440, 1080, 720, 480, 360, 240, 144}));
  EXPECT_EQ(advancedVideoQualityValues(600), (QList<qint64>{0, 4320, 2160, 1440, 1080, 720, 600, 480, 360, 240, 144}));
  EXPECT_EQ(advancedVideoQualityValues(1000), (QList<qint64>{0, 4320, 2160, 1440, 1080, 1000, 720, 480, 360, 240, 144}));
  EXPECT_EQ(advancedVideoQualityLabel(2160), QStringLiteral("Maximum 2160p (4K)"));
  EXPECT_EQ(advancedVideoQualityLabel(600), QStringLiteral("Maximum 600p"));
  EXPECT_EQ(advancedVideoQualityLabel(0), QStringLiteral("Best available"));
  // The batch list holds the same heights in the same order but puts 0 last instead of first, so
  // code must not assume a fixed index for "Best available".
  EXPECT_EQ(batchVideoQualityValues(1000), (QList<qint64>{4320, 2160, 1440, 1080, 1000, 720, 480, 360, 240, 144, 0}));
}

TEST_F(AdvancedDefaultsRulesTest, ShownCodecIsAutoWhenTheContainerCannotHoldIt) {
  // MP4 cannot hold vp9 here, so the shown codec and the summary become automatic. The preset
  // itself still says vp9: the rule derives a value for display and must not rewrite what the user
  // stored.
  const FormatPresetExtended vp9InMp4 =
      advRulesPreset({.videoCodec = QStringLiteral("vp9"), .containerFormat = QStringLiteral("mp4")});
  EXPECT_EQ(advancedShownVideoCodec(vp9InMp4), QStringLiteral("auto"));
  EXPECT_EQ(vp9InMp4.videoCodec, QStringLiteral("vp9"));
  EXPECT_EQ(advancedCodecSummary(vp9InMp4), QStringLiteral("Automatic"));
  const FormatPresetExtended vp9InWebm =
      advRulesPreset({.videoCodec = QStringLiteral("vp9"), .containerFormat = QStringLiteral("webm")});
  EXPECT_EQ(advancedShownVideoCodec(vp9InWebm), QStringLiteral("vp9"));
  // The container narrows both codec lists. WebM leaves opus next to "auto" for audio, and FLV
  // leaves h264 next to "auto" for video.
  EXPECT_EQ(advancedAudioCodecsFor(vp9InWebm), (QStringList{QStringLiteral("auto"), QStringLiteral("opus")}));
  EXPECT_EQ(advancedVideoCodecsFor(advRulesPreset({.containerFormat = QStringLiteral("flv")})),
            (QStringList{QStringLiteral("auto"), QStringLiteral("h264")}));
}

TEST_F(AdvancedDefaultsRulesTest, AudioOnlyPresetsShowTheirFixedCodecAndNoSubtitles) {
  settings::SettingsState s;
  // Subtitles are switched on in the settings and in the iOS preset below, so the expected false
  // can come only from the preset being audio only.
  s.extras.subtitlesEnabled = true;
  const FormatPresetExtended ios = advRulesPreset({.containerFormat = QStringLiteral("m4a"), .audioOnly = true,
                                                   .subtitlesEnabled = true, .playbackTarget = PlaybackPlatformTarget::ios});
  EXPECT_FALSE(advancedSubtitlesOn(ios, s));
  EXPECT_EQ(advancedOutputSummary(ios), QStringLiteral("iOS · Automatic"));
  EXPECT_EQ(advancedCodecSummary(ios), QStringLiteral("AAC"));
  // No container is given, and the summary still reads MP3 because audio presets fall back to it.
  // The bitrate of 200 is printed as it is stored.
  const FormatPresetExtended odd = advRulesPreset({.audioOnly = true, .audioBitrate = qint64(200)});
  EXPECT_EQ(advancedAudioQualityLabel(odd.audioQualityChoice()), QStringLiteral("200 kbps"));
  EXPECT_EQ(advancedOutputSummary(odd), QStringLiteral("MP3 · 200 kbps"));
  // With subtitles on in the settings, a preset that leaves the field alone has them on, while an
  // explicit false in the preset wins over the settings.
  EXPECT_TRUE(advancedSubtitlesOn(advRulesPreset({}), s));
  EXPECT_FALSE(advancedSubtitlesOn(advRulesPreset({.subtitlesEnabled = false}), s));
}

TEST_F(AdvancedDefaultsRulesTest, EmbedSwitchesWithoutFfmpegOnlyTurnOff) {
  // The first argument is the switch's current value, the second whether ffmpeg is there. Without
  // ffmpeg a switch that is on stays usable so it can be turned off, but one that is off cannot be
  // turned on.
  EXPECT_TRUE(advancedEmbedSwitchEnabled(true, false));
  EXPECT_FALSE(advancedEmbedSwitchEnabled(false, false));
  EXPECT_TRUE(advancedEmbedSwitchEnabled(false, true));
}

TEST_F(AdvancedDefaultsRulesTest, LocationChoiceAndSummary) {
  const QString downloads = QStringLiteral("/home/u/Downloads");
  const std::optional<QString> desktop = QStringLiteral("/home/u/Desktop");
  struct Case {
    std::optional<QString> location;
    SaveLocationChoice choice;
    QString summary;
  };
  const Case cases[] = {
      {std::nullopt, SaveLocationChoice::downloads, QStringLiteral("Downloads")},
      {downloads, SaveLocationChoice::downloads, QStringLiteral("Downloads")},
      {*desktop, SaveLocationChoice::desktop, QStringLiteral("Desktop")},
      {QStringLiteral("/media/Clips"), SaveLocationChoice::previous, QStringLiteral("Clips")},
      {QStringLiteral("/media/Clips/"), SaveLocationChoice::previous, QStringLiteral("Clips")},
      {QStringLiteral("C:\\Users\\u\\Videos"), SaveLocationChoice::previous, QStringLiteral("Videos")},
      {QStringLiteral("/"), SaveLocationChoice::previous, QStringLiteral("Previous folder")},
  };
  for (const Case& c : cases) {
    FormatPresetExtended p;
    p.saveLocation = c.location;
    EXPECT_EQ(advancedLocationChoice(p, downloads, desktop), c.choice) << c.location.value_or(QString()).toStdString();
    EXPECT_EQ(advancedLocationSummary(p, downloads, desktop), c.summary) << c.location.value_or(QString()).toStdString();
  }
  // The label of the previous choice needs the preset, because the folder's name is taken from its
  // stored path.
  FormatPresetExtended clips;
  clips.saveLocation = QStringLiteral("/media/Clips/");
  EXPECT_EQ(advancedLocationChoiceLabel(SaveLocationChoice::previous, clips), QStringLiteral("Clips"));
  // Without a Desktop folder the choice can never be desktop.
  FormatPresetExtended elsewhere;
  elsewhere.saveLocation = QStringLiteral("/home/u/Desktop");
  EXPECT_EQ(advancedLocationChoice(elsewhere, downloads, std::nullopt), SaveLocationChoice::previous);
  FormatPresetExtended none;
  EXPECT_EQ(advancedLocationSummary(none.copyWith({.saveLocation = QStringLiteral("")}), QString(), std::nullopt),
            QStringLiteral("Downloads"));
}

TEST_F(AdvancedDefaultsRulesTest, LanguageSummariesFollowThePolicies) {
  const LanguageLabel label = [](const QString& code) { return QStringLiteral("<") + code + QStringLiteral(">"); };
  FormatPresetExtended p;
  EXPECT_EQ(advancedAudioSummary(p, label), QStringLiteral("Default"));
  p = p.copyWith({.audioLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable,
                  .preferredAudioLanguage = QStringLiteral("ja"),
                  .subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable,
                  .preferredSubtitleLanguage = QStringLiteral("sv"),
                  .preferredSubtitleIsAutoGenerated = true});
  EXPECT_EQ(advancedAudioSummary(p, label), QStringLiteral("<ja> if available"));
  EXPECT_EQ(advancedSubtitleSummary(p, label), QStringLiteral("<sv> · Automatic captions if available"));
}

TEST_F(AdvancedDefaultsRulesTest, FallbackLabelsOfAStoredPresetWithoutKeys) {
  // An object without keys must still read successfully, with the fallback for each missing field
  // filled in. The success is asserted first because the next line dereferences the data.
  const auto read = FormatPresetExtended::fromJson(nlohmann::ordered_json::object());
  ASSERT_TRUE(read.isSuccess());
  const FormatPresetExtended p = *read.dataOrNull();
  EXPECT_EQ(advancedFallbackLabel(p.fallbackBehavior), QStringLiteral("Use the nearest quality"));
  EXPECT_EQ(advancedFallbackLabel(p.audioTrackFallback), QStringLiteral("Use the original track"));
  EXPECT_EQ(advancedFallbackLabel(p.subtitleTrackFallback), QStringLiteral("Download without subtitles"));
  EXPECT_EQ(advancedFallbackLabel(p.conversionFallback), QStringLiteral("Use a compatible format"));
}

TEST_F(AdvancedDefaultsRulesTest, BatchSummaryAndFormatList) {
  // The batch summary joins kind, format and quality with " - ". The capitalized "Auto" still
  // reads as automatic here, and a resolution of 0 becomes "Best available".
  EXPECT_EQ(batchDownloadOptionsSummary(advRulesPreset({.maxResolution = 0, .containerFormat = QStringLiteral("Auto")})),
            QStringLiteral("Video - Automatic - Best available"));
  EXPECT_EQ(batchDownloadOptionsSummary(advRulesPreset({.maxResolution = 720, .containerFormat = QStringLiteral("mkv")})),
            QStringLiteral("Video - MKV - 720p"));
  // The target's name takes the format's place in the summary. The height appears as plain
  // "1080p", without the "Maximum" used by the advanced label.
  EXPECT_EQ(batchDownloadOptionsSummary(
                advRulesPreset({.maxResolution = 1080, .playbackTarget = PlaybackPlatformTarget::macos})),
            QStringLiteral("Video - macOS - 1080p"));
  EXPECT_EQ(batchDownloadOptionsSummary(advRulesPreset({.containerFormat = QStringLiteral("mp3"), .audioOnly = true,
                                                        .audioBitrate = qint64(128),
                                                        .audioQualityIntent = settings::AudioQualityIntent::explicitBitrate})),
            QStringLiteral("Audio - MP3 - 128 kbps"));
  // A stored aac is replaced by mp3 when normalized for audio, yet the batch list still offers it,
  // as the tenth and last choice, so the stored value can be shown.
  const QStringList aac = batchFormatChoices(advRulesPreset({.containerFormat = QStringLiteral("aac"), .audioOnly = true}));
  EXPECT_EQ(aac.last(), QStringLiteral("aac"));
  EXPECT_EQ(batchFormatChoiceLabel(aac.last()), QStringLiteral("AAC"));
  EXPECT_EQ(aac.size(), 10);
}

}  // namespace
}  // namespace app::home
