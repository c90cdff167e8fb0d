/*
 * Checks how the quick download sheet's choices turn into a download config, what a remembered
 * preset keeps of them, and how the confirm step orders its side effects. The plain tests open a
 * sheet state from settings and a preset, change single fields, and pass the state with optional
 * overrides and the link's info to buildConfig or rememberedPreset. The fixture tests run the
 * whole confirm coroutine against a real preference file and a scripted destination, so they can
 * show that a refused or stopped run leaves the stored preset alone. State and info have to
 * describe the same link, because the build looks the chosen height or track up in the info. The
 * last test covers the settings-backed destination, whose write check the scripted one reuses.
 */
#include "features/download_views/options/quick_download_confirm.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/download_views/options/option_test_qualities.h"
#include "features/download_views/options/shared_download_destination.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using settings::AudioQualityChoice;
using settings::AudioQualityIntent;
using settings::DownloadFileType;
using settings::DownloadQualityIntent;
using settings::FormatPresetExtended;
using settings::PlaybackPlatformTarget;
using settings::SettingsState;
using ConfirmUnderTest = QuickDownloadConfirm;

// The bitrate given here is the ceiling the audio tests rely on: in the ladder below it is 128, so
// a request for 256 kbps comes out as 128.
downloads::Quality confirmRawM4a(double kbps) {
  downloads::Quality quality = optiontests::quality(downloads::MediaType::audio, QStringLiteral("M4A"), QStringLiteral("ytdlp:raw:140"));
  quality.acodec = QStringLiteral("mp4a.40.2");
  quality.isAudioOnly = true;
  quality.tbr = kbps;
  return quality;
}

// Order matters in this list. Tests address the 720p60 entry by index 1, and the first entry
// carries no height in its label, so it cannot be picked by height.
downloads::VideoInfo confirmLadderInfo() {
  downloads::VideoInfo info;
  info.availableQualities = {
      optiontests::quality(downloads::MediaType::video, QStringLiteral("Best Available"), QStringLiteral("ytdlp:best:mp4")),
      optiontests::quality(downloads::MediaType::video, QStringLiteral("720p60"), QStringLiteral("ytdlp:raw:22")),
      optiontests::quality(downloads::MediaType::video, QStringLiteral("360p"), QStringLiteral("ytdlp:raw:18")),
      confirmRawM4a(128)};
  // A fractional rate on the 720p60 entry. The config's target is expected to carry a frame rate
  // cap of 60 for it, so 59.94 has to be rounded up rather than cut to 59.
  info.availableQualities[1].fps = 59.94;
  return info;
}

// Puts the same preset in as initial and current config, because the sheet reads from both. The
// remaining count defaults to 0, which means no batch, and the last argument keeps the Pelmor
// behaviour off.
QuickDownloadSheetState confirmOpen(const downloads::VideoInfo& info, const FormatPresetExtended& preset = {},
                                    const SettingsState& s = {}, int remaining = 0) {
  settings::ActivePresetState presets;
  presets.initialConfig = preset;
  presets.currentConfig = preset;
  return QuickDownloadSelection::initialState(s, presets, std::nullopt, info, remaining, false);
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function that returns void.
// When the build is refused, the warning key is printed as the failure message and an empty config
// is returned, so the calling test goes on to report its own checks too.
downloads::DownloadConfig confirmBuilt(const QuickDownloadSheetState& state, const std::optional<PreferencesOverrides>& overrides,
                            const downloads::VideoInfo& info) {
  const QuickDownloadBuild built = ConfirmUnderTest::buildConfig(state, overrides, info);
  EXPECT_TRUE(built.config) << built.warningKey.value_or(QString()).toStdString();
  return built.config.value_or(downloads::DownloadConfig{});
}

// Covers the three ways a video is chosen: by height, by leaving the height open, and from a link
// whose only label has no height. Only the first produces a quality target; the other two count as
// best available.
TEST(QuickDownloadConfirmTest, VideoChoicesBecomeATargetOfTheHeightOrBestAvailable) {
  const downloads::VideoInfo info = confirmLadderInfo();
  QuickDownloadSheetState state = confirmOpen(info);
  // A height of 720 has to find the entry labelled 720p60, so the match goes by the number before
  // the p. The entry's own URL, ytdlp:raw:22, is then what gets downloaded.
  state.selectedHeight = 720;
  // The container differs from the one in the settings, so it becomes an override. Further down
  // the format is set back to the settings' value and the override has to vanish again.
  state.videoFormat = settings::ContainerFormatPreference::mkv;
  downloads::DownloadConfig config = confirmBuilt(state, std::nullopt, info);
  ASSERT_EQ(config.selectedQualities.size(), 1);
  EXPECT_EQ(config.selectedQualities[0].encryptedUrl, QStringLiteral("ytdlp:raw:22"));
  EXPECT_EQ(config.qualityIntent, DownloadQualityIntent::specific);
  ASSERT_TRUE(config.qualityTarget);
  EXPECT_EQ(config.qualityTarget->targetHeight, 720);
  EXPECT_EQ(config.qualityTarget->targetFpsCap, 60);
  EXPECT_EQ(config.containerFormatOverride, settings::ContainerFormatPreference::mkv);
  EXPECT_FALSE(config.videoCodecOverride);  // no overrides, no device: the settings decide
  EXPECT_FALSE(config.applyToRemaining);

  // An empty height means best available. The state is reused from above, so the container must be
  // reset as well or the mkv override would remain.
  state.selectedHeight.reset();
  state.videoFormat = state.globalSettings.containerFormatPreference;
  config = confirmBuilt(state, std::nullopt, info);
  EXPECT_EQ(config.selectedQualities[0].qualityText, QStringLiteral("720p60"));  // the highest option
  EXPECT_EQ(config.qualityIntent, DownloadQualityIntent::bestAvailable);
  EXPECT_FALSE(config.qualityTarget);
  EXPECT_FALSE(config.containerFormatOverride);

  // The word Source gives no height, so the list of options per height is empty. The build must
  // fall back on the sheet's best video instead of treating the link as having nothing to offer.
  downloads::VideoInfo unlabeled;
  unlabeled.availableQualities = {
      optiontests::quality(downloads::MediaType::video, QStringLiteral("Source"), QStringLiteral("ytdlp:raw:0"))};
  config = confirmBuilt(confirmOpen(unlabeled), std::nullopt, unlabeled);
  EXPECT_EQ(config.selectedQualities[0].qualityText, QStringLiteral("Source"));
  EXPECT_EQ(config.qualityIntent, DownloadQualityIntent::bestAvailable);
  EXPECT_FALSE(config.qualityTarget);

  // Best available with nothing to download does nothing at all.
  QuickDownloadSheetState empty = confirmOpen({});
  // The mode is forced so that the case does not depend on the mode an empty link happens to open
  // in.
  empty.mode = QuickDownloadMode::video;
  // Comparing with a default-constructed build covers the whole result at once, so a stray warning
  // would fail here just as a config would.
  EXPECT_EQ(ConfirmUnderTest::buildConfig(empty, std::nullopt, {}), QuickDownloadBuild{});
}

// Two results are drawn from one pick. The download is limited to min(256, 128) = 128 kbps by the
// source, while the remembered preset keeps 256, so a later link with a better source can still
// use the full choice.
TEST(QuickDownloadConfirmTest, AudioIsBoundedByTheSourceWhileTheRememberedPresetKeepsThePick) {
  const downloads::VideoInfo info = confirmLadderInfo();
  QuickDownloadSheetState state = confirmOpen(info);
  state.mode = QuickDownloadMode::audio;
  state.audioFormat = QStringLiteral("m4a");
  state.audioQuality = {AudioQualityIntent::explicitBitrate, 256};
  const downloads::DownloadConfig config = confirmBuilt(state, std::nullopt, info);
  // value(0) returns a temporary, and binding it to a const reference keeps it alive to the end of
  // the test. On an empty list it yields a default quality, so the checks below fail instead of
  // reading out of bounds.
  const downloads::Quality& quality = config.selectedQualities.value(0);
  EXPECT_EQ(quality.qualityText, QStringLiteral("M4A \u00b7 128 kbps"));
  EXPECT_EQ(quality.encryptedUrl, QStringLiteral("ytdlp:audio:m4a"));
  EXPECT_EQ(quality.tbr, 128.0);
  EXPECT_TRUE(quality.isAudioOnly);
  EXPECT_EQ(config.qualityIntent, DownloadQualityIntent::specific);
  EXPECT_EQ(config.qualityTarget->targetBitrateKbps, 128);
  EXPECT_EQ(config.qualityTarget->outputFormat, QStringLiteral("m4a"));
  EXPECT_FALSE(config.containerFormatOverride);
  EXPECT_FALSE(config.fpsOverride);

  // The active preset passed in is a default one, so the values checked below come from the sheet
  // state and not from an earlier preset.
  const FormatPresetExtended remembered = ConfirmUnderTest::rememberedPreset({}, state, std::nullopt, info, false);
  EXPECT_TRUE(remembered.audioOnly);
  EXPECT_EQ(remembered.containerFormat, QStringLiteral("m4a"));
  EXPECT_EQ(remembered.audioBitrate, 256);
  EXPECT_EQ(remembered.audioQualityIntent, AudioQualityIntent::explicitBitrate);

  // Each row replaces the format and quality on the same state. Titles are compared by prefix
  // only, since the rest of the text depends on the translated quality label.
  const struct {
    const char* label;
    const char* format;
    AudioQualityChoice choice;
    DownloadQualityIntent intent;
    // Empty when the result carries no bitrate. That holds for the best available rows and also
    // for wav, where an explicit 192 is dropped because the output is lossless, although the
    // intent stays specific.
    std::optional<double> tbr;
    const char* title;
  } cases[] = {
      {"wav is lossless",
       "wav",
       {AudioQualityIntent::explicitBitrate, 192},
       DownloadQualityIntent::specific,
       std::nullopt,
       "WAV \u00b7 "},
      {"flac best",
       "flac",
       {AudioQualityIntent::bestAvailable, std::nullopt},
       DownloadQualityIntent::bestAvailable,
       std::nullopt,
       "FLAC \u00b7 "},
      {"mp3 automatic",
       "mp3",
       {AudioQualityIntent::boundedAutomatic, 128},
       DownloadQualityIntent::recommended,
       128.0,
       "MP3 \u00b7 "},
      {"opus best",
       "opus",
       {AudioQualityIntent::bestAvailable, std::nullopt},
       DownloadQualityIntent::bestAvailable,
       std::nullopt,
       "OPUS \u00b7 "},
  };
  for (const auto& c : cases) {
    state.audioFormat = QString::fromLatin1(c.format);
    state.audioQuality = c.choice;
    const downloads::DownloadConfig audio = confirmBuilt(state, std::nullopt, info);
    EXPECT_EQ(audio.qualityIntent, c.intent) << c.label;
    EXPECT_EQ(audio.selectedQualities.value(0).tbr, c.tbr) << c.label;
    // The target bitrate has to agree with the quality's own: 128 when tbr is set, absent when it
    // is not. For mp3 automatic, that gives 128 in both places.
    EXPECT_EQ(audio.qualityTarget->targetBitrateKbps, c.tbr ? std::optional<qint64>(128) : std::nullopt) << c.label;
    EXPECT_TRUE(audio.selectedQualities.value(0).qualityText.startsWith(QString::fromUtf8(c.title))) << c.label;
  }
  // The full wav title is built through the same translation key, so the check does not depend on
  // the language that is loaded.
  state.audioFormat = QStringLiteral("wav");
  EXPECT_EQ(confirmBuilt(state, std::nullopt, info).selectedQualities.value(0).qualityText,
            QStringLiteral("WAV \u00b7 ") + l10n::translate(QStringLiteral("configDialog.audioLosslessLabel")));
}

// With a device target the preset's codecs beat the panel's overrides. The overrides ask for av1
// and 60 fps, yet the config carries h265 from the preset and an automatic frame rate.
TEST(QuickDownloadConfirmTest, ADeviceTargetDecidesCodecsAndFrameRateAndIsRemembered) {
  const downloads::VideoInfo info = confirmLadderInfo();
  FormatPresetExtended preset;
  preset.playbackTarget = settings::playbackTargetFromFormatChoice(QStringLiteral("platform:ios"));
  preset.videoCodec = QStringLiteral("h265");
  preset.audioCodec = QStringLiteral("aac");
  QuickDownloadSheetState state = confirmOpen(info, preset);
  // These values disagree with the preset on purpose; if they matched it, the test could not tell
  // which side had won.
  PreferencesOverrides overrides;
  overrides.videoCodec = settings::VideoCodecPreference::av1;
  overrides.fps = settings::FpsPreference::prefer60;
  const downloads::DownloadConfig config = confirmBuilt(state, overrides, info);
  EXPECT_EQ(config.playbackTarget, PlaybackPlatformTarget::ios);
  EXPECT_TRUE(config.enforceUniversalPlaybackProfile);
  EXPECT_EQ(config.videoCodecOverride, settings::VideoCodecPreference::h265);
  EXPECT_EQ(config.audioCodecOverride, settings::AudioCodecPreference::aac);
  EXPECT_EQ(config.fpsOverride, settings::FpsPreference::auto_);
  EXPECT_EQ(config.requestedVideoCodec, settings::VideoCodecPreference::h265);
  // The codec is reported as requested, but it came from the device target and not from a choice
  // in the panel, so it is not flagged for remembering.
  EXPECT_FALSE(config.rememberRequestedVideoCodec);

  // The preset stores preferences as text, so the automatic frame rate becomes the word auto here
  // rather than the 60 fps override. No height was selected, which is written as a maximum
  // resolution of 0.
  const FormatPresetExtended remembered = ConfirmUnderTest::rememberedPreset(preset, state, overrides, info, false);
  EXPECT_EQ(remembered.fpsPreference, QStringLiteral("auto"));
  EXPECT_EQ(remembered.playbackTarget, PlaybackPlatformTarget::ios);
  EXPECT_EQ(remembered.videoCodec, QStringLiteral("h265"));
  EXPECT_EQ(remembered.maxResolution, 0);
}

// An override is meant to record a difference from the settings. The first half passes values
// equal to them and expects empty fields; the second half changes them and expects the same fields
// to be filled.
TEST(QuickDownloadConfirmTest, OverridesEqualToTheSettingsAreLeftAbsent) {
  const downloads::VideoInfo info = confirmLadderInfo();
  SettingsState s;
  // Both switches get explicit values, one off and one on, so that equality is tested in either
  // direction and does not hang on the defaults.
  s.extras.sponsorBlockEnabled = false;
  s.extras.embedThumbnail = true;
  QuickDownloadSheetState state = confirmOpen(info, {}, s);
  // Starting from the panel's own initial overrides imitates a panel that was opened and left
  // alone. The two codecs are then set to the settings' values by hand.
  PreferencesOverrides overrides = PanelChoices::initialOverrides(s, info, std::nullopt, std::nullopt);
  overrides.videoCodec = s.videoCodecPreference;
  overrides.audioCodec = s.audioCodecPreference;
  downloads::DownloadConfig config = confirmBuilt(state, overrides, info);
  EXPECT_FALSE(config.extras.sponsorBlockEnabled);
  // This tests that the optional is empty, not that the switch is off. The setting is true and the
  // override equals it, so an override holding a value of true would fail the check.
  EXPECT_FALSE(config.extras.embedThumbnail);
  EXPECT_FALSE(config.extras.subtitlesLanguages);
  EXPECT_FALSE(config.videoCodecOverride);
  EXPECT_FALSE(config.fpsOverride);
  EXPECT_FALSE(config.subtitleIsAutoGenerated);
  EXPECT_FALSE(config.sectionStartTime);

  overrides.sponsorBlockEnabled = true;
  overrides.embedThumbnail = false;
  overrides.sponsorBlockCategories = {QStringLiteral("sponsor"), QStringLiteral("intro")};
  overrides.startTime = std::chrono::seconds(60);
  overrides.endTime = std::chrono::seconds(120);
  overrides.audioTrackCode = QStringLiteral("de");
  config = confirmBuilt(state, overrides, info);
  EXPECT_EQ(config.extras.sponsorBlockEnabled, true);
  // Here an empty optional would not compare equal to false, so the check demands a stored false:
  // the user switched off something the settings have on.
  EXPECT_EQ(config.extras.embedThumbnail, false);
  EXPECT_EQ(config.extras.sponsorBlockCategories, (QStringList{QStringLiteral("sponsor"), QStringLiteral("intro")}));
  EXPECT_EQ(config.sectionStartTime, std::chrono::seconds(60));
  EXPECT_EQ(config.sectionEndTime, std::chrono::seconds(120));
  EXPECT_EQ(config.audioLanguage, QStringLiteral("de"));
}

// A batch hands its config on to the links that follow, whose subtitle tracks may differ. That is
// why the preset's language rules are passed along, unless the user has changed the subtitle
// choice in the panel.
TEST(QuickDownloadConfirmTest, BatchModeAppliesToTheRestAndKeepsThePresetSubtitleRulesWhenUntouched) {
  const downloads::VideoInfo info = confirmLadderInfo();
  FormatPresetExtended preset;
  preset.subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  preset.preferredSubtitleLanguage = QStringLiteral("de");
  preset.subtitleTrackFallback = settings::SubtitleTrackFallback::automatic;
  // The count includes the current link, so 3 means two more follow and the config applies to
  // them.
  const QuickDownloadSheetState state = confirmOpen(info, preset, {}, 3);
  PreferencesOverrides overrides;
  // Copying the three subtitle fields from the opened dialog settings makes the panel count as
  // untouched. The ladder offers no subtitles, so the automatic fallback has already turned them
  // off and left the languages empty.
  overrides.subtitlesEnabled = state.dialogSettings.extras.subtitlesEnabled;
  overrides.subtitlesLanguages = state.dialogSettings.extras.subtitlesLanguages;
  overrides.includeAutoSubs = state.dialogSettings.extras.includeAutoSubs;
  downloads::DownloadConfig config = confirmBuilt(state, overrides, info);
  EXPECT_TRUE(config.applyToRemaining);
  EXPECT_EQ(config.subtitleLanguagePolicy, settings::LanguagePreferencePolicy::preferredIfAvailable);
  EXPECT_EQ(config.preferredSubtitleLanguage, QStringLiteral("de"));
  EXPECT_EQ(config.subtitleTrackFallback, settings::SubtitleTrackFallback::automatic);

  // One changed language is enough to count as a choice by the user. The preset's policy and
  // preferred language must then be dropped, or they would compete with fr.
  overrides.subtitlesLanguages = {QStringLiteral("fr")};
  config = confirmBuilt(state, overrides, info);
  EXPECT_FALSE(config.subtitleLanguagePolicy);
  EXPECT_FALSE(config.preferredSubtitleLanguage);
  // The same preset and overrides without a remaining count, to show that applying to the rest
  // depends on the count and not on the subtitle fields.
  EXPECT_FALSE(confirmBuilt(confirmOpen(info, preset), overrides, info).applyToRemaining);
  // One link left, this one included, is no batch.
  EXPECT_FALSE(confirmBuilt(confirmOpen(info, preset, {}, 1), overrides, info).applyToRemaining);
}

// Follows the subtitle track from the panel's languages into the target, then the two refusals: a
// wanted language that is missing, and a preset that blocked the sheet when it opened.
TEST(QuickDownloadConfirmTest, SubtitleModeTakesTheResolvedTrackOrRefusesWithTheWarning) {
  downloads::VideoInfo info;
  info.availableQualities = {optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("English (en)"),
                                                  QStringLiteral("ytdlp:subtitle:auto:en")),
                             optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("German (de-DE)"),
                                                  QStringLiteral("ytdlp:subtitle:de-DE"))};
  SettingsState s;
  // The subtitle format has no field in the overrides used here; it travels from the settings
  // through the sheet state into the quality target.
  s.extras.subtitlesFormat = QStringLiteral("vtt");
  QuickDownloadSheetState state = confirmOpen(info, {}, s);
  state.mode = QuickDownloadMode::subtitle;
  PreferencesOverrides overrides;
  overrides.subtitlesEnabled = true;
  // The first language decides. en-US finds the track tagged en through its primary part, so de is
  // not tried. The target then carries the track's own code, en, and the auto part of its URL
  // marks it as generated.
  overrides.subtitlesLanguages = {QStringLiteral("en-US"), QStringLiteral("de")};
  downloads::DownloadConfig config = confirmBuilt(state, overrides, info);
  EXPECT_EQ(config.fileType, DownloadFileType::subtitle);
  EXPECT_EQ(config.qualityIntent, DownloadQualityIntent::specific);
  EXPECT_EQ(config.qualityTarget->languageCode, QStringLiteral("en"));
  EXPECT_EQ(config.qualityTarget->subtitleFormat, QStringLiteral("vtt"));
  EXPECT_EQ(config.qualityTarget->isAutoGenerated, true);
  EXPECT_FALSE(config.containerFormatOverride);

  // Neither track is Japanese. Picking another language silently would be wrong, so the build
  // answers with a warning key.
  overrides.subtitlesLanguages = {QStringLiteral("ja")};
  EXPECT_EQ(ConfirmUnderTest::buildConfig(state, overrides, info).warningKey,
            QString::fromLatin1(kPreferredSubtitleUnavailableKey));
  // Without overrides there is no language wish to honour, so the first subtitle track in the list
  // is used.
  EXPECT_EQ(ConfirmUnderTest::buildConfig(state, std::nullopt, info).config->selectedQualities.value(0).qualityText,
            QStringLiteral("English (en)"));

  // A preset that demanded a missing language refuses while subtitles stay on without one.
  state.mode = QuickDownloadMode::video;
  // Set by hand, because this sheet was opened with a preset that demands nothing. The flag alone
  // does not refuse: it counts only while subtitles are on and no language is chosen.
  state.preferredSubtitleBlockedInitially = true;
  overrides.subtitlesLanguages.clear();
  EXPECT_EQ(ConfirmUnderTest::buildConfig(state, overrides, info).warningKey,
            QString::fromLatin1(kPreferredSubtitleUnavailableKey));
  // Turning subtitles off removes the demand itself, so the download may go on although the flag
  // is still set.
  overrides.subtitlesEnabled = false;
  EXPECT_FALSE(ConfirmUnderTest::buildConfig(state, overrides, info).warningKey);
}

// The marker goes on to the start, which sends the download into the vault; remembered, the
// preset keeps the vault as its destination.
TEST(QuickDownloadConfirmTest, TheVaultMarkerGoesOnAsTheDestination) {
  const downloads::VideoInfo info = confirmLadderInfo();
  QuickDownloadSheetState state = confirmOpen(info);
  const QString marker = QString::fromLatin1(vault::VaultDownloadDestination::kMarker);
  // The leading blank has to be trimmed before the marker is recognised, and both the config and
  // the preset must receive it without the blank.
  state.saveLocation = QStringLiteral(" ") + marker;
  EXPECT_EQ(confirmBuilt(state, std::nullopt, info).savePathOverride, marker);
  EXPECT_EQ(ConfirmUnderTest::rememberedPreset({}, state, std::nullopt, info, false).saveLocation, marker);
  // A location of blanks trims to nothing and means no override, so the download falls back on the
  // usual folder.
  state.saveLocation = QStringLiteral("  ");
  EXPECT_FALSE(confirmBuilt(state, std::nullopt, info).savePathOverride);
  state.saveLocation = QStringLiteral("/media/films");
  EXPECT_EQ(confirmBuilt(state, std::nullopt, info).savePathOverride, QStringLiteral("/media/films"));
}

// Walks one active preset through three rememberings: with a foreign audio track, with the
// original track, and with no overrides. Each starts from the same active preset, so nothing
// carries over between them.
TEST(QuickDownloadConfirmTest, RememberingWritesLanguagesAndClearsAbsentSwitches) {
  downloads::VideoInfo info = confirmLadderInfo();
  // en is flagged as the original track and de is not. That flag decides below whether choosing
  // the track is stored as a language preference or as the source's default.
  info.availableAudioTracks = {{QStringLiteral("en"), true, 128}, {QStringLiteral("de"), false, 128}};
  FormatPresetExtended active;
  // vi is on neither track. It serves as a trace: if it is still there after remembering, the
  // preferred language was left alone.
  active.preferredAudioLanguage = QStringLiteral("vi");
  active.embedThumbnail = true;
  active.saveLocation = QStringLiteral("/old");
  QuickDownloadSheetState state = confirmOpen(info, active);
  state.selectedHeight = 360;
  PreferencesOverrides overrides;
  overrides.audioTrackCode = QStringLiteral("de");
  // The preset has room for one preferred subtitle language, so the first of the two, fr, is kept
  // and it is dropped.
  overrides.subtitlesLanguages = {QStringLiteral("fr"), QStringLiteral("it")};
  overrides.subtitleIsAutoGenerated = true;
  FormatPresetExtended remembered = ConfirmUnderTest::rememberedPreset(active, state, overrides, info, false);
  EXPECT_EQ(remembered.maxResolution, 360);
  EXPECT_EQ(remembered.audioLanguagePolicy, settings::LanguagePreferencePolicy::preferredIfAvailable);
  EXPECT_EQ(remembered.preferredAudioLanguage, QStringLiteral("de"));
  EXPECT_EQ(remembered.subtitleLanguagePolicy, settings::LanguagePreferencePolicy::preferredIfAvailable);
  EXPECT_EQ(remembered.preferredSubtitleLanguage, QStringLiteral("fr"));
  EXPECT_TRUE(remembered.preferredSubtitleIsAutoGenerated);
  // The sheet took this folder from the preset when it opened and nothing changed it since, so the
  // same path is written back.
  EXPECT_EQ(remembered.saveLocation, QStringLiteral("/old"));

  // The original track keeps the source's audio; no overrides clear the switches.
  overrides.audioTrackCode = QStringLiteral("en");
  remembered = ConfirmUnderTest::rememberedPreset(active, state, overrides, info, false);
  EXPECT_EQ(remembered.audioLanguagePolicy, settings::LanguagePreferencePolicy::sourceDefault);
  // Only the policy changes to the source's default. The stored language is kept but no longer
  // applied, so vi survives.
  EXPECT_EQ(remembered.preferredAudioLanguage, QStringLiteral("vi"));
  // Absent overrides are not the same as unchanged ones: embedThumbnail was on in the active
  // preset and must come out off, and the codec text returns to auto.
  remembered = ConfirmUnderTest::rememberedPreset(active, state, std::nullopt, info, false);
  EXPECT_FALSE(remembered.embedThumbnail);
  EXPECT_EQ(remembered.videoCodec, QStringLiteral("auto"));
  EXPECT_EQ(remembered.subtitleLanguagePolicy, settings::LanguagePreferencePolicy::sourceDefault);
  // On Pelmor a folder not picked in this sheet leaves the preset's own.
  state.saveLocation = QStringLiteral("/shared");
  EXPECT_EQ(ConfirmUnderTest::rememberedPreset(active, state, std::nullopt, info, true).saveLocation,
            QStringLiteral("/old"));
  EXPECT_EQ(ConfirmUnderTest::rememberedPreset(active, state, std::nullopt, info, false).saveLocation,
            QStringLiteral("/shared"));
}

// A destination whose commit runs a step of the test's choosing first.
class ConfirmScriptedDestination final : public SharedDownloadDestination {
 public:
  // Runs between the recording of the folder and the write check, so a test can close the sheet
  // while the commit is in progress. It may be left empty.
  std::function<void()> duringCommit;
  // Folders in the order they were passed, kept across several runs on the same object. An empty
  // list proves that confirm did not get as far as the commit.
  QStringList committed;

  QCoro::Task<core::Result<QString>> load() override { co_return core::Result<QString>::success(QStringLiteral("/x")); }
  // The folder is taken by value, so the coroutine frame owns its copy. The real write check runs
  // last, which lets these tests use real paths on disk and get real failures.
  QCoro::Task<core::Result<void>> commit(QString folder) override {
    committed.append(folder);
    if (duringCommit) duringCommit();
    co_return SettingsDownloadDestination::checkWritableNow(folder);
  }
};

// Gives each test a preference file of its own in a temporary folder, a controller on top of it
// and a sheet that is ready to confirm. Tests change state_ and info_ and then call run.
class QuickDownloadConfirmPathTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferencesFile_ = tempDir().filePath(QStringLiteral("preferences.json"));
    preferences::PreferenceStore::Options options;
    options.filePath = preferencesFile_;
    store_ = testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
    presets_ =
        std::make_unique<settings::ActivePresetController>(settings::BuiltinPresetsSeeder::canonicalBuiltins(), store_);
    // A stored working preset, so the file has something to stay identical to.
    ASSERT_TRUE(testing::awaitTask(presets_->updateConfig(presets_->state().currentConfig)).isSuccess());
    // Manual mode is switched on so that a successful confirm has something to switch off; a run
    // that fails has to leave it on.
    ASSERT_TRUE(testing::awaitTask(presets_->setManualMode(true)).isSuccess());
    info_ = confirmLadderInfo();
    state_ = confirmOpen(info_, presets_->state().currentConfig);
    // Remembering is on, with a height the stored preset does not have, so any write to the preset
    // shows up as a maximum resolution of 360.
    state_.rememberChoice = true;
    state_.selectedHeight = 360;
    // Marks the folder as the user's own choice, which is what makes confirm commit it to the
    // shared destination.
    state_.folderPickedByUser = true;
  }

  // An unreadable file gives an empty array. A test comparing two reads should first check that
  // one is not empty, or two failed reads would pass as an unchanged file.
  QByteArray preferenceBytes() const {
    QFile file(preferencesFile_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Waits until the coroutine has finished, so hooks may capture locals of the calling test by
  // reference. Empty hooks are allowed and confirm then behaves as if the sheet were still open.
  QuickDownloadOutcome run(SharedDownloadDestination& destination, QuickDownloadHooks hooks) {
    return testing::awaitTask(
        ConfirmUnderTest::confirm(state_, std::nullopt, info_, *presets_, destination, true, std::move(hooks)));
  }

  QString preferencesFile_;
  // Declared before the controller that uses it. Members are destroyed in reverse order, so the
  // controller goes first.
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<settings::ActivePresetController> presets_;
  downloads::VideoInfo info_;
  QuickDownloadSheetState state_;
};

// The order under test is commit first, remember second. If the preset were written first, a
// folder that cannot be used would already be stored when the user sees the error and cancels.
TEST_F(QuickDownloadConfirmPathTest, AFailedFolderCommitLeavesThePresetAndItsFileUntouched) {
  const QString picked = tempDir().filePath(QStringLiteral("picked"));
  ASSERT_TRUE(QDir().mkpath(picked));
  state_.saveLocation = picked;
  // Creating and then removing the folder gives a valid path that existed when it was picked but
  // is gone at confirm time.
  ASSERT_TRUE(QDir(picked).removeRecursively());  // removed before Download
  const QByteArray before = preferenceBytes();
  // Guards the comparisons further down, which would mean nothing if the file had no content to
  // begin with.
  ASSERT_FALSE(before.isEmpty());
  const settings::ActivePresetState presetBefore = presets_->state();

  // Collects each call of the second hook, so both the values and their order can be checked. The
  // closing false must come on the failing path too.
  QList<bool> committing;
  ConfirmScriptedDestination destination;
  const QuickDownloadOutcome outcome =
      run(destination, {[] { return true; }, [&committing](bool on) { committing.append(on); }});
  EXPECT_EQ(outcome.kind, QuickDownloadOutcome::Kind::refused);
  EXPECT_EQ(outcome.toastKey, QString::fromLatin1(kSaveLocationMissingKey));
  EXPECT_TRUE(outcome.toastIsError);
  EXPECT_EQ(committing, (QList<bool>{true, false}));  // Download is enabled again
  EXPECT_EQ(destination.committed, QStringList{picked});
  // Then Cancel: nothing was remembered.
  EXPECT_EQ(presets_->state(), presetBefore);
  EXPECT_EQ(preferenceBytes(), before);

  // A folder that is a file fails the same way.
  state_.saveLocation = tempDir().writeFile(QStringLiteral("a-file"), "x");
  EXPECT_EQ(run(destination, {}).kind, QuickDownloadOutcome::Kind::refused);
  EXPECT_EQ(preferenceBytes(), before);
}

// The counterpart of the failure test: after a commit that succeeds, the preset already holds the
// height and folder by the time the closed outcome is returned. Manual mode, switched on in SetUp,
// is off again.
TEST_F(QuickDownloadConfirmPathTest, ASuccessfulCommitRemembersTheChoiceBeforeTheSheetCloses) {
  state_.saveLocation = tempDir().path();
  ConfirmScriptedDestination destination;
  const QuickDownloadOutcome outcome = run(destination, {});
  ASSERT_EQ(outcome.kind, QuickDownloadOutcome::Kind::closed);
  ASSERT_TRUE(outcome.config);
  EXPECT_EQ(outcome.config->savePathOverride, tempDir().path());
  EXPECT_EQ(presets_->state().currentConfig.maxResolution, 360);
  EXPECT_EQ(presets_->state().currentConfig.saveLocation, tempDir().path());
  EXPECT_FALSE(presets_->state().useManualMode);
}

// Confirming still closes the sheet normally here, although remembering is switched on; it is the
// subtitle mode that keeps the choice out of the preset.
TEST_F(QuickDownloadConfirmPathTest, SubtitleDownloadsAreNotRemembered) {
  downloads::VideoInfo subtitles;
  subtitles.availableQualities = {
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("English (en)"), QStringLiteral("ytdlp:subtitle:en"))};
  // Replacing the state also drops the folderPickedByUser mark from SetUp, which is why no commit
  // is expected below.
  state_ = confirmOpen(subtitles, presets_->state().currentConfig);
  state_.mode = QuickDownloadMode::subtitle;
  state_.rememberChoice = true;
  // Has to be replaced together with the state, or the build would look for a subtitle track in
  // the video ladder.
  info_ = subtitles;
  const settings::ActivePresetState presetBefore = presets_->state();
  ConfirmScriptedDestination destination;
  const QuickDownloadOutcome outcome = run(destination, {});
  EXPECT_EQ(outcome.kind, QuickDownloadOutcome::Kind::closed);
  EXPECT_EQ(presets_->state(), presetBefore);
  EXPECT_TRUE(destination.committed.isEmpty());  // no folder was picked
}

TEST_F(QuickDownloadConfirmPathTest, NothingHappensAfterTheSheetClosedDuringTheCommit) {
  state_.saveLocation = tempDir().path();
  bool shown = true;
  ConfirmScriptedDestination destination;
  // The folder is writable, so the commit itself succeeds. The closed sheet is the one reason to
  // stop, which means confirm has to ask the hook again after waiting.
  destination.duringCommit = [&shown] { shown = false; };
  const settings::ActivePresetState presetBefore = presets_->state();
  const QuickDownloadOutcome outcome = run(destination, {[&shown] { return shown; }, {}});
  EXPECT_EQ(outcome.kind, QuickDownloadOutcome::Kind::stopped);
  EXPECT_FALSE(outcome.config);
  EXPECT_EQ(presets_->state(), presetBefore);
}

// Both cases end as ignored, with no toast and no commit. The second one keeps a repeated press of
// Download from starting another commit while the first is under way.
TEST_F(QuickDownloadConfirmPathTest, DownloadWaitsForTheDestinationAndForARunningCommit) {
  ConfirmScriptedDestination destination;
  state_.destinationReady = false;
  EXPECT_EQ(run(destination, {}).kind, QuickDownloadOutcome::Kind::ignored);
  state_.destinationReady = true;
  state_.committingDestination = true;
  EXPECT_EQ(run(destination, {}).kind, QuickDownloadOutcome::Kind::ignored);
  EXPECT_TRUE(destination.committed.isEmpty());
}

TEST(SettingsDownloadDestinationTest, LoadingAnswersTheSettingsFolderAndCommitChecksItCanBeWritten) {
  const app::testing::TempDir dir;
  QString folder = dir.path();
  // The destination gets a function rather than a path, so it sees the folder as it is at the time
  // of each load. The last check relies on this when it clears the variable.
  SettingsDownloadDestination destination([&folder] { return folder; });
  EXPECT_EQ(testing::awaitTask(destination.load()).dataOrThrow(), dir.path());
  EXPECT_TRUE(testing::awaitTask(destination.commit(dir.path())).isSuccess());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());  // the probe is gone
  EXPECT_TRUE(testing::awaitTask(destination.commit(dir.filePath(QStringLiteral("missing")))).isFailure());
  EXPECT_TRUE(testing::awaitTask(destination.commit(dir.writeFile(QStringLiteral("f"), "x"))).isFailure());
  // An empty path must be rejected outright, since Qt would otherwise tend to resolve it against
  // the current directory.
  EXPECT_TRUE(testing::awaitTask(destination.commit(QString())).isFailure());
  // A folder nobody can write to, not even root.
  EXPECT_TRUE(testing::awaitTask(destination.commit(QStringLiteral("/proc"))).isFailure());
  folder.clear();
  EXPECT_TRUE(testing::awaitTask(destination.load()).isFailure());
}

}  // namespace
}  // namespace app::download_views
