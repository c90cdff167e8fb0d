/*
 * Checks how the quick download sheet gets its starting state and how that state reacts to
 * choices. initialState merges settings, the initial and current presets, an optional given preset
 * and the link's qualities into one state; the tests feed it small tables and compare single
 * fields. The remaining tests call the functions that later change or read a state: picking or
 * loading a folder, switching to subtitles only, and resolving a subtitle track. Settings are
 * often given unusual values first, so that an inherited value can be told from a default.
 */
#include "features/download_views/options/quick_download_selection.h"

#include "features/download_views/options/option_test_qualities.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using settings::FormatPresetExtended;
using settings::LanguagePreferencePolicy;
using settings::PlaybackPlatformTarget;
using settings::SettingsState;
using settings::SubtitleTrackFallback;
using SelectionUnderTest = QuickDownloadSelection;

// The URL is built from the label, so a test can tell which entry was chosen. Two entries with the
// same label therefore share a URL unless the test changes one.
downloads::Quality selectionVideo(const QString& label, std::optional<qint64> bytes = std::nullopt, bool videoOnly = false) {
  downloads::Quality quality = optiontests::quality(downloads::MediaType::video, label, QStringLiteral("ytdlp:raw:") + label);
  quality.filesizeBytes = bytes;
  quality.isVideoOnly = videoOnly;
  return quality;
}

// Keeps the order of the labels and leaves sizes unknown. An empty list stands for a link that
// offers nothing.
downloads::VideoInfo selectionInfo(std::initializer_list<const char*> heights) {
  downloads::VideoInfo info;
  for (const char* label : heights) info.availableQualities.append(selectionVideo(QString::fromLatin1(label)));
  return info;
}

// The sheet reads both the initial and the current config. Most tests want them equal; the audio
// test changes one afterwards to show which field comes from which.
settings::ActivePresetState selectionPresets(const FormatPresetExtended& working) {
  settings::ActivePresetState state;
  state.initialConfig = working;
  state.currentConfig = working;
  return state;
}

// The override is a preset handed to the sheet directly, separate from the working one in p. The
// remaining count is fixed at 0, so no test here opens a batch.
QuickDownloadSheetState selectionOpen(const SettingsState& s, const FormatPresetExtended& p, const downloads::VideoInfo& info,
                                      bool pelmor = false,
                                      std::optional<FormatPresetExtended> override = std::nullopt) {
  return SelectionUnderTest::initialState(s, selectionPresets(p), override, info, 0, pelmor);
}

// With a cap of 1080 over 2160, 1440 and 720, the first height that fits is 720. With a cap of 720
// over 2160 and 1440 nothing fits, so the lowest, 1440, is taken instead of leaving the user
// without a video.
TEST(QuickDownloadSelectionTest, TheInitialHeightIsTheFirstUnderTheCapElseTheLowest) {
  SettingsState s;
  FormatPresetExtended p;
  const struct {
    const char* label;
    // 0 means the preset sets no cap, and the settings' cap is used in its place.
    qint64 presetCap;
    // 0 and negative values both mean no cap, which leaves the height empty for best available.
    qint64 settingsCap;
    downloads::VideoInfo info;
    std::optional<int> expected;
  } cases[] = {
      {"settings cap", 0, 1080, selectionInfo({"2160p", "1440p", "720p"}), 720},
      {"all above the preset cap: the lowest", 720, 0, selectionInfo({"2160p", "1440p"}), 1440},
      {"no cap: best available", 0, 0, selectionInfo({"2160p", "720p"}), std::nullopt},
      {"negative settings cap", 0, -1, selectionInfo({"720p"}), std::nullopt},
      {"1080p60 counts as 1080", 1080, 0, selectionInfo({"1440p60", "1080p60", "720p"}), 1080},
      {"no options", 1080, 0, selectionInfo({}), std::nullopt},
  };
  for (const auto& c : cases) {
    p.maxResolution = c.presetCap;
    s.maxResolution = c.settingsCap;
    EXPECT_EQ(selectionOpen(s, p, c.info).selectedHeight, c.expected) << c.label;
  }
}

// Several sources of the same height collapse into one option. Having sound is compared first,
// then the size, where an unknown size loses to a known one; on a tie the earlier entry stays.
TEST(QuickDownloadSelectionTest, VideoOptionsAreOnePerHeightPreferringAudioThenSize) {
  downloads::VideoInfo info;
  info.availableQualities = {
      optiontests::quality(downloads::MediaType::video, QStringLiteral("Best Available"), QStringLiteral("ytdlp:best:mp4")),
      selectionVideo(QStringLiteral("720p"), 100, true),
      selectionVideo(QStringLiteral("720p"), 50, false),  // has audio: wins over the larger video-only
      selectionVideo(QStringLiteral("1080p"), std::nullopt),
      selectionVideo(QStringLiteral("1080p60"), 10),  // larger than unknown
      selectionVideo(QStringLiteral("480p"), 5),
      selectionVideo(QStringLiteral("480p"), 5),  // a tie keeps the earlier one
      selectionVideo(QStringLiteral("Source")),
      optiontests::quality(downloads::MediaType::audio, QStringLiteral("720p audio"), QStringLiteral("ytdlp:raw:a")),
  };
  // Index 6 is the second 480p entry. Both were built from the same label and would have the same
  // URL, so this one is renamed to make the winner of the tie visible.
  info.availableQualities[6].encryptedUrl = QStringLiteral("ytdlp:raw:later");
  const QList<QuickVideoOption> options = SelectionUnderTest::buildVideoOptions(info);
  // Three heights remain: 1080, 720 and 480. Best Available and Source have no height in their
  // labels, and the entry named 720p audio is left out for its media type despite its text.
  ASSERT_EQ(options.size(), 3);
  EXPECT_EQ(options[0].height, 1080);
  // The 1080p60 entry wins with 10 bytes because the plain 1080p has no size, not because of its
  // frame rate.
  EXPECT_EQ(options[0].quality.qualityText, QStringLiteral("1080p60"));
  EXPECT_EQ(options[1].height, 720);
  // The 50-byte entry beats the 100-byte one, which has no sound. Comparing sizes first would give
  // the user a silent file.
  EXPECT_EQ(options[1].quality.filesizeBytes, 50);
  EXPECT_EQ(options[2].quality.encryptedUrl, QStringLiteral("ytdlp:raw:480p"));
}

// A link without video opens in audio mode whatever the preset prefers, and an audio preset opens
// in audio mode even when there is video.
TEST(QuickDownloadSelectionTest, TheModeFollowsWhatTheLinkOffersAndThePreset) {
  SettingsState s;
  FormatPresetExtended p;
  downloads::VideoInfo unlabeled;
  // Neither label names a height, so there are no height options to offer. The first entry still
  // becomes the best video and keeps the link in video mode.
  unlabeled.availableQualities = {selectionVideo(QStringLiteral("Source")), selectionVideo(QStringLiteral("Other"))};
  const QuickDownloadSheetState single = selectionOpen(s, p, unlabeled);
  ASSERT_TRUE(single.bestVideo);
  EXPECT_EQ(single.bestVideo->qualityText, QStringLiteral("Source"));
  EXPECT_TRUE(single.hasVideo);
  EXPECT_EQ(single.mode, QuickDownloadMode::video);

  downloads::VideoInfo audioAndSubtitles;
  audioAndSubtitles.availableQualities = {
      optiontests::quality(downloads::MediaType::audio, QStringLiteral("M4A"), QStringLiteral("ytdlp:raw:140")),
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("English (en)"), QStringLiteral("ytdlp:subtitle:en"))};
  const QuickDownloadSheetState audio = selectionOpen(s, p, audioAndSubtitles);
  EXPECT_FALSE(audio.hasVideo);
  EXPECT_EQ(audio.mode, QuickDownloadMode::audio);
  EXPECT_EQ(audio.subtitleOptions.size(), 1);

  p.audioOnly = true;
  EXPECT_EQ(selectionOpen(s, p, selectionInfo({"720p"})).mode, QuickDownloadMode::audio);
}

// The audio side takes its values from the current config and the video side its playback target
// from the initial one, so the two configs are made to differ halfway through.
TEST(QuickDownloadSelectionTest, AnAudioPresetSetsFormatQualityAndBothTargets) {
  SettingsState s;
  FormatPresetExtended p;
  p.audioOnly = true;
  p.playbackTarget = PlaybackPlatformTarget::ios;
  p.audioQualityIntent = settings::AudioQualityIntent::explicitBitrate;
  p.audioBitrate = 256;
  p.audioCodec = QStringLiteral("opus");
  // The container text is trimmed and compared without regard to case, and AAC maps to m4a. Texts
  // that name no audio format, such as mp4 or an empty one, fall back to mp3.
  const struct {
    const char* container;
    const char* expected;
  } formats[] = {{"AAC", "m4a"}, {"mp4", "mp3"}, {" FLAC ", "flac"}, {"", "mp3"}};
  for (const auto& c : formats) {
    p.containerFormat = QString::fromLatin1(c.container);
    EXPECT_EQ(selectionOpen(s, p, {}).audioFormat, QString::fromLatin1(c.expected)) << c.container;
  }
  settings::ActivePresetState presets = selectionPresets(p);
  presets.initialConfig.audioOnly = false;
  presets.initialConfig.playbackTarget = PlaybackPlatformTarget::android;
  QuickDownloadSheetState state = SelectionUnderTest::initialState(s, presets, std::nullopt, {}, 0, false);
  EXPECT_EQ(state.audioPlaybackTarget, PlaybackPlatformTarget::ios);
  EXPECT_EQ(state.videoPlaybackTarget, PlaybackPlatformTarget::android);
  // The link is empty, so there is no source to measure against and 256 passes through unchanged;
  // limiting it to the source is left to the build of the config.
  EXPECT_EQ(state.audioQuality, (settings::AudioQualityChoice{settings::AudioQualityIntent::explicitBitrate, 256}));
  EXPECT_EQ(state.targetAudioCodec, settings::AudioCodecPreference::opus);
  // The android target is still stored in the initial config at this point. Marking that config as
  // audio only is what must keep it from reaching the video side.
  presets.initialConfig.audioOnly = true;
  // An audio preset's video side starts with no playback target on this desktop.
  EXPECT_EQ(SelectionUnderTest::initialState(s, presets, std::nullopt, {}, 0, false).videoPlaybackTarget,
            std::nullopt);
}

// A preferred language is resolved against the tracks of the link when the sheet opens, and the
// result replaces the settings' subtitle values in the dialog. The fallback decides what happens
// when no uploaded track fits.
TEST(QuickDownloadSelectionTest, PresetSubtitleChoicesBecomeTheDialogSettings) {
  SettingsState s;
  // Subtitles off with fr as the language differs from what the preset wants, so a row that
  // wrongly kept the settings would be noticed.
  s.extras.subtitlesEnabled = false;
  s.extras.subtitlesLanguages = {QStringLiteral("fr")};
  FormatPresetExtended base;
  base.subtitlesEnabled = true;
  base.subtitleLanguagePolicy = LanguagePreferencePolicy::preferredIfAvailable;
  // Capitals and a trailing blank have to be normalised before the comparison. The result then
  // finds en-US through its primary part, even though de comes first in the list.
  base.preferredSubtitleLanguage = QStringLiteral("EN ");
  downloads::VideoInfo regional;
  regional.availableSubtitles = {{QStringLiteral("de"), QStringLiteral("German"), false},
                                 {QStringLiteral("en-US"), QStringLiteral("English"), false}};
  downloads::VideoInfo onlyAutomatic;
  onlyAutomatic.availableAutoSubtitles = {{QStringLiteral("en"), QStringLiteral("English"), true}};
  downloads::VideoInfo none;

  // Works on a copy, so the base preset stays the same for the rows that follow.
  const auto with = [&base](SubtitleTrackFallback fallback) {
    FormatPresetExtended p = base;
    p.subtitleTrackFallback = fallback;
    return p;
  };
  const struct {
    const char* label;
    FormatPresetExtended preset;
    downloads::VideoInfo info;
    bool enabled;
    QStringList languages;
    bool includeAuto;
    // Skip and block differ here. Skip turns subtitles off and lets the download proceed, while
    // block keeps them on without a language and sets this flag, which makes the later build
    // refuse with a warning.
    bool blocked;
    // Whether the track found is generated: true or false when there is one, empty when none was
    // found.
    std::optional<bool> source;
  } cases[] = {
      {"region track found", with(SubtitleTrackFallback::skip), regional, true, {"en-US"}, false, false, false},
      {"uploaded missing, automatic fallback",
       with(SubtitleTrackFallback::automatic),
       onlyAutomatic,
       true,
       {"en"},
       true,
       false,
       true},
      {"missing, skip", with(SubtitleTrackFallback::skip), none, false, {}, false, false, std::nullopt},
      {"missing, block", with(SubtitleTrackFallback::block), none, true, {}, false, true, std::nullopt},
      {"missing, automatic without one",
       with(SubtitleTrackFallback::automatic),
       none,
       false,
       {},
       false,
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const QuickDownloadSheetState state = selectionOpen(s, c.preset, c.info);
    EXPECT_EQ(state.dialogSettings.extras.subtitlesEnabled, c.enabled) << c.label;
    EXPECT_EQ(state.dialogSettings.extras.subtitlesLanguages, c.languages) << c.label;
    EXPECT_EQ(state.dialogSettings.extras.includeAutoSubs, c.includeAuto) << c.label;
    EXPECT_EQ(state.preferredSubtitleBlockedInitially, c.blocked) << c.label;
    EXPECT_EQ(state.initialSubtitleIsAutoGenerated, c.source) << c.label;
  }
  // The settings decide without a preferred language.
  FormatPresetExtended plain;
  // The link has de and en-US but no fr. Without a preferred language in the preset nothing is
  // matched against the tracks, so the settings' fr stays as it is.
  EXPECT_EQ(selectionOpen(s, plain, regional).dialogSettings.extras.subtitlesLanguages,
            QStringList{QStringLiteral("fr")});
}

// Texts in a preset fall into three groups. Empty and auto inherit from the settings, known words
// are converted, and unknown codec or frame rate words give the automatic value instead of the
// inherited one.
TEST(QuickDownloadSelectionTest, PresetCodecTextsInheritUnlessEmptyOrAutoAndTargetsForceAuto) {
  SettingsState s;
  // None of these three is an automatic value, so an inherited preference can be told apart from
  // an unknown text that was turned into auto.
  s.videoCodecPreference = settings::VideoCodecPreference::vp9;
  s.fpsPreference = settings::FpsPreference::prefer30;
  s.containerFormatPreference = settings::ContainerFormatPreference::mkv;
  FormatPresetExtended p;
  // Unlike containers, codec words are matched by case: h265 is known, while H264 in capitals ends
  // as automatic. The container clip.WEBM is read by its ending and gives webm, whereas wav is no
  // video container and inherits mkv.
  const struct {
    const char* videoCodec;
    const char* fps;
    const char* container;
    std::optional<PlaybackPlatformTarget> target;
    settings::VideoCodecPreference video;
    settings::FpsPreference expectedFps;
    settings::ContainerFormatPreference expectedContainer;
  } cases[] = {
      {"auto", "", "", std::nullopt, settings::VideoCodecPreference::vp9, settings::FpsPreference::prefer30,
       settings::ContainerFormatPreference::mkv},
      {"", "prefer60", "clip.WEBM", std::nullopt, settings::VideoCodecPreference::vp9,
       settings::FpsPreference::prefer60, settings::ContainerFormatPreference::webm},
      {"h265", "bogus", "wav", std::nullopt, settings::VideoCodecPreference::h265, settings::FpsPreference::auto_,
       settings::ContainerFormatPreference::mkv},
      {"H264", "auto", "mp4", std::nullopt, settings::VideoCodecPreference::auto_, settings::FpsPreference::prefer30,
       settings::ContainerFormatPreference::mp4},
      {"h265", "auto", "mp4", PlaybackPlatformTarget::ios, settings::VideoCodecPreference::auto_,
       settings::FpsPreference::prefer30, settings::ContainerFormatPreference::mp4},
  };
  for (const auto& c : cases) {
    p.videoCodec = QString::fromLatin1(c.videoCodec);
    p.fpsPreference = QString::fromLatin1(c.fps);
    p.containerFormat = QString::fromLatin1(c.container);
    p.playbackTarget = c.target;
    const QuickDownloadSheetState state = selectionOpen(s, p, {});
    // In the last row the preset names h265 together with a device target. The dialog then shows
    // the automatic codec, and h265 moves to the separate target field checked at the end of the
    // loop.
    EXPECT_EQ(state.dialogSettings.videoCodecPreference, c.video) << c.videoCodec;
    EXPECT_EQ(state.dialogSettings.fpsPreference, c.expectedFps) << c.fps;
    EXPECT_EQ(state.dialogSettings.containerFormatPreference, c.expectedContainer) << c.container;
    EXPECT_EQ(state.videoFormat, c.expectedContainer) << c.container;
    // The target codec is filled only when there is a target. The third row also names h265 but
    // has no target, so its field stays automatic.
    EXPECT_EQ(state.targetVideoCodec,
              c.target ? settings::VideoCodecPreference::h265 : settings::VideoCodecPreference::auto_);
  }
}

// On Pelmor the folder comes from a shared place that is loaded after the sheet opens, so Download
// has to wait. A preset handed in directly makes the sheet ready at once.
TEST(QuickDownloadSelectionTest, PelmorWaitsForTheSharedDestinationUnlessAPresetIsGiven) {
  SettingsState s;
  FormatPresetExtended p;
  p.saveLocation = QStringLiteral("/music");
  EXPECT_FALSE(selectionOpen(s, p, {}, true).destinationReady);
  EXPECT_TRUE(selectionOpen(s, p, {}, true).loadsSharedDestination);
  EXPECT_TRUE(selectionOpen(s, p, {}, true, p).destinationReady);
  EXPECT_TRUE(selectionOpen(s, p, {}, false).destinationReady);
  EXPECT_EQ(selectionOpen(s, p, {}).saveLocation, QStringLiteral("/music"));

  QuickDownloadSheetState state = selectionOpen(s, p, {});
  // Assigned directly, because the part below is about how a state interprets its location and not
  // about how the location got there.
  state.saveLocation = QStringLiteral("vault://downloads");
  s.downloadPath = QStringLiteral("/downloads");
  state.globalSettings = s;
  // The vault is the destination, measured where the app keeps its data.
  EXPECT_TRUE(state.targetsVault());
  EXPECT_EQ(state.baseSavePath(), QStringLiteral("vault://downloads"));
  EXPECT_EQ(state.freeSpacePath(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  // Blanks around the marker are ignored when the state decides whether it targets the vault.
  state.saveLocation = QStringLiteral("  vault://downloads ");
  EXPECT_TRUE(state.targetsVault());
  // An ordinary folder that merely has vault in its name must not be mistaken for the marker.
  state.saveLocation = QStringLiteral("/media/vault");
  EXPECT_FALSE(state.targetsVault());
  EXPECT_EQ(state.baseSavePath(), QStringLiteral("/media/vault"));
  // Without a location of its own the sheet falls back on the download folder of the settings, for
  // saving and for measuring free space alike.
  state.saveLocation.reset();
  EXPECT_FALSE(state.targetsVault());
  EXPECT_EQ(state.baseSavePath(), QStringLiteral("/downloads"));
  EXPECT_EQ(state.freeSpacePath(), QStringLiteral("/downloads"));
  state.globalSettings.downloadPath.clear();
  // With no folder from either source there is nothing to measure, which is reported as an empty
  // optional rather than an empty path.
  EXPECT_EQ(state.freeSpacePath(), std::nullopt);
}

// Loading the shared folder and picking one by hand can finish in either order. A pick has
// priority, so a load that answers late must not replace it.
TEST(QuickDownloadSelectionTest, AFolderPickedWhileTheSharedDestinationLoadsStays) {
  SettingsState s;
  QuickDownloadSheetState state = selectionOpen(s, FormatPresetExtended{}, {}, true);
  SelectionUnderTest::applyPickedFolder(state, QStringLiteral("/picked"));
  SelectionUnderTest::applySharedDestination(state, QStringLiteral("/shared"));
  EXPECT_EQ(state.saveLocation, QStringLiteral("/picked"));
  EXPECT_TRUE(state.destinationReady);

  QuickDownloadSheetState failed = selectionOpen(s, FormatPresetExtended{}, {}, true);
  // An empty optional reports that loading failed. The sheet stays not ready, and confirming in
  // that condition is ignored.
  SelectionUnderTest::applySharedDestination(failed, std::nullopt);
  EXPECT_TRUE(failed.destinationLoadFailed);
  EXPECT_FALSE(failed.destinationReady);
  // Picking a folder is the way out of a failed load: it clears the failure and makes the sheet
  // ready without another load.
  SelectionUnderTest::applyPickedFolder(failed, QStringLiteral("/picked"));
  EXPECT_FALSE(failed.destinationLoadFailed);
  EXPECT_TRUE(failed.destinationReady);

  QuickDownloadSheetState loaded = selectionOpen(s, FormatPresetExtended{}, {}, true);
  SelectionUnderTest::applySharedDestination(loaded, QStringLiteral("/shared"));
  EXPECT_EQ(loaded.saveLocation, QStringLiteral("/shared"));
  EXPECT_TRUE(loaded.destinationReady);
}

// The return value tells whether anything changed, so a caller can skip needless updates.
TEST(QuickDownloadSelectionTest, SubtitlesOnlyRemembersTheModeItLeft) {
  QuickDownloadSheetState state = selectionOpen({}, FormatPresetExtended{}, selectionInfo({"720p"}));
  // Audio is chosen because the sheet opened in video mode. Restoring video at the end would then
  // reveal that the mode had not been remembered.
  state.mode = QuickDownloadMode::audio;
  EXPECT_FALSE(SelectionUnderTest::setSubtitleOnly(state, false));
  EXPECT_TRUE(SelectionUnderTest::setSubtitleOnly(state, true));
  EXPECT_EQ(state.mode, QuickDownloadMode::subtitle);
  // Switching on a second time must not store the mode again, or subtitle would overwrite audio
  // and there would be no way back.
  EXPECT_FALSE(SelectionUnderTest::setSubtitleOnly(state, true));
  EXPECT_EQ(state.modeBeforeSubtitleOnly, QuickDownloadMode::audio);
  EXPECT_TRUE(SelectionUnderTest::setSubtitleOnly(state, false));
  EXPECT_EQ(state.mode, QuickDownloadMode::audio);
}

// The wanted languages are tried in their order and the tracks in theirs. For en-US and then de
// the English track wins, although the German one comes first in the list.
TEST(QuickDownloadSelectionTest, TheSubtitleTrackFollowsThePanelLanguagesInOrder) {
  // The entries cover a regional code, an uploaded and a generated track of one language, a label
  // with two bracketed codes and a label with none. Later checks use indexes 2 and 4, so new
  // entries belong at the end.
  const QList<downloads::Quality> options = {
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("German (de-DE)"),
                           QStringLiteral("ytdlp:subtitle:de-DE")),
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("English (en)"), QStringLiteral("ytdlp:subtitle:en")),
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("English auto (en)"),
                           QStringLiteral("ytdlp:subtitle:auto:en")),
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("Odd (pt) label (es)"), QStringLiteral("other")),
      optiontests::quality(downloads::MediaType::subtitle, QStringLiteral("No code"), QStringLiteral("other")),
  };
  const struct {
    const char* label;
    QStringList languages;
    // Empty accepts uploaded and generated tracks alike. With true the search for en passes over
    // the uploaded track and ends at the generated one.
    std::optional<bool> source;
    const char* expected;
  } cases[] = {
      {"primary subtags match", {"en-US", "de"}, std::nullopt, "English (en)"},
      {"no languages: the first", {}, std::nullopt, "German (de-DE)"},
      {"nothing matches", {"ja", ""}, std::nullopt, "-"},
      {"wanted source", {"en"}, true, "English auto (en)"},
      {"label parentheses", {"es"}, false, "Odd (pt) label (es)"},
      {"a label without a code counts as en", {"en"}, false, "English (en)"},
      {"exact code before a tag match", {"de-DE"}, std::nullopt, "German (de-DE)"},
  };
  for (const auto& c : cases) {
    const std::optional<downloads::Quality> track = SelectionUnderTest::resolveSubtitleTrack(options, c.languages, c.source);
    // The dash stands for no track. It is not the label of an option, so it cannot be confused
    // with a real result.
    EXPECT_EQ(track ? track->qualityText : QStringLiteral("-"), QString::fromLatin1(c.expected)) << c.label;
  }
  // The label has no bracketed code and the URL has none either, so en is assumed. For the label
  // with both pt and es, the last bracket counts.
  EXPECT_EQ(SelectionUnderTest::subtitleLanguageOf(options[4]), QStringLiteral("en"));
  EXPECT_TRUE(SelectionUnderTest::subtitleIsAutoGenerated(options[2]));
  EXPECT_EQ(SelectionUnderTest::resolveSubtitleTrack({}, {}, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace app::download_views
