// The decision for one analysed link: which rule picks the quality, when the quick download sheet
// opens, and that a screen gone mid-decision starts nothing.

#include "features/intake/public/download_decision.h"

#include "features/intake/public/submission_snapshots.h"
#include "road_test_support.h"
#include "support/await_task.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace app::intake {
namespace {

using downloads::DownloadConfig;
using l10n::AppLocalizations;
using downloads::MediaType;
using downloads::Quality;
using downloads::VideoInfo;
using road_testing::RecordingStarts;
using road_testing::answering;
using road_testing::roadQuality;
using road_testing::ScriptedSheet;

// The snapshot and the forced options are both stored under this link, so the same string has to
// be used for storing them and for asking for the decision.
const QString kDecisionLink = QStringLiteral("https://www.youtube.com/watch?v=decide01");

// Rows fill these fields by position, so a new field belongs at the end or every row has to be
// adjusted.
struct DecisionCase {
  const char* name;
  QList<Quality> qualities;
  bool gallery = false;
  bool manual = false;
  // 0 means that the preset names no height of its own.
  qint64 presetHeight = 0;
  // Says what the preset does when its height is not offered. With block, 480 on a list of 360p,
  // 720p and 1080p finds nothing and the user has to be asked.
  settings::FormatPresetFallback fallback = settings::FormatPresetFallback::nearest;
  // Without a value the preset is valid for every platform; with "tiktok" it is passed over for
  // the YouTube link used here.
  std::optional<QString> presetScope;
  bool presetAudioOnly = false;
  // The quality remembered for the platform; it comes into play after the preset had nothing to
  // offer.
  std::optional<settings::PlatformQualityPreference> saved;
  // Stands for the user asking for the options explicitly, which outranks even the rule for a
  // single quality.
  bool forcedOptions = false;
  // Marks a submission nobody is waiting in front of, so a question would go unanswered and the
  // decision has to end without a start.
  bool background = false;
  // "quality:<text>", "config:<text>" or "none".
  QString expected;
  bool sheetOpens = false;
};

// The platform is fixed to YouTube to match the test link; the text is what has to be found again
// among the offered qualities.
settings::PlatformQualityPreference decisionSaved(const QString& text, MediaType type = MediaType::video) {
  settings::PlatformQualityPreference preference;
  preference.platform = core::VideoPlatform::youtube;
  preference.qualityText = text;
  preference.mediaType = type;
  return preference;
}

QList<Quality> decisionLadder() { return {roadQuality("360p"), roadQuality("720p"), roadQuality("1080p")}; }

// Video streams without sound: nothing in them an audio preset could take.
QList<Quality> decisionSilentLadder() {
  QList<Quality> ladder = decisionLadder();
  for (Quality& quality : ladder) quality.isVideoOnly = true;
  return ladder;
}

// Holds no state of its own, since each case builds its own collaborators in the test body.
class DownloadDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DownloadDecisionTest, TheFirstRuleThatAppliesDecides) {
  const DecisionCase& c = GetParam();
  auto starts = std::make_shared<RecordingStarts>();
  ScriptedSheet sheet;
  // The sheet is given an answer in every case, even where it must stay closed. An outcome of
  // "config:720p" therefore shows that the sheet was asked, and a rule that wrongly opens it is
  // caught by the counter below.
  sheet.choice = DownloadConfig{};
  sheet.choice->selectedQualities = {roadQuality("720p")};

  settings::ActivePresetState preset;
  preset.useManualMode = c.manual;
  preset.currentConfig.name = QStringLiteral("Everyday");
  preset.currentConfig.maxResolution = c.presetHeight;
  preset.currentConfig.fallbackBehavior = c.fallback;
  preset.currentConfig.platformScope = c.presetScope;
  preset.currentConfig.audioOnly = c.presetAudioOnly;
  preset.currentConfig.saveLocation = QStringLiteral("/tmp/preset-folder");

  DownloadDecisionDependencies deps;
  deps.settings = [] { return settings::SettingsState{}; };
  deps.activePreset = [preset] { return preset; };
  // Holds the case by reference, which is fine here because the test framework keeps the parameter
  // alive for the whole test.
  deps.savedPreference = [&c](core::VideoPlatform) { return c.saved; };
  deps.starts = starts;
  answering(deps.questions).quality = sheet.function();
  QList<RoadSnack> snacks;
  deps.snack = [&snacks](const RoadSnack& snack) { snacks.append(snack); };

  SubmissionSnapshots snapshots;
  // A plain object takes the part of the screen; the decision needs it for its lifetime, not for
  // anything it displays.
  QObject screen;
  DownloadDecision decision(deps, snapshots, &screen);
  // Has to happen before the decision runs, because the decision looks the snapshot up by link.
  // The final true marks the submission as automatic.
  if (c.background) snapshots.capture(kDecisionLink, SubmissionSnapshot{preset, {}, {}, true});
  if (c.forcedOptions) decision.forceOptionsFor(kDecisionLink);

  VideoInfo info;
  info.url = kDecisionLink;
  info.title = QStringLiteral("Decision clip");
  info.availableQualities = c.qualities;
  // The method name is what tells a gallery from an ordinary video, not the media type of the
  // qualities alone.
  if (c.gallery) info.downloadMethod = QStringLiteral("gallerydl");

  const bool started = app::testing::awaitTask(decision.handleDownloadDecision(info, kDecisionLink));

  // The two kinds of start are turned into one text, so a row can state both which path was taken
  // and which quality came out. If both had happened, the second would overwrite the first, and
  // the check on the total catches that.
  QString outcome = QStringLiteral("none");
  if (!starts->qualityStarts.isEmpty()) outcome = QStringLiteral("quality:") + starts->qualityStarts.first().quality.qualityText;
  if (!starts->configStarts.isEmpty()) {
    outcome = QStringLiteral("config:") + starts->configStarts.first().second.selectedQualities.first().qualityText;
  }
  EXPECT_EQ(outcome, c.expected);
  // The return value must agree with what was recorded: true exactly when something was started.
  EXPECT_EQ(started, c.expected != QLatin1String("none"));
  EXPECT_LE(starts->total(), 1);
  EXPECT_EQ(sheet.opened, c.sheetOpens ? 1 : 0);
  // Rows that never set the token pass here trivially; the forced row shows that it is used up by
  // the decision and cannot open the sheet for a later one.
  EXPECT_FALSE(decision.forcedOptionsUrl().has_value()) << "the token is one-shot";
  EXPECT_EQ(snapshots.size(), 0) << "the decision takes its snapshot";
}

// The rows roughly follow the order of the rules: forced options, single quality, preset, saved
// choice, sheet. Blocking differs from having no candidate: a blocked 480 preset goes straight to
// the sheet although 1080p is saved, while an audio preset on silent streams lets the saved 360p
// decide. The case names become test names, so they may contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rules, DownloadDecisionTest,
    ::testing::Values(
        DecisionCase{"OneQualityBeatsPresetAndSavedChoice", {roadQuality("720p")}, false, false, 480,
                     settings::FormatPresetFallback::block, {}, false, decisionSaved("1080p"), false, false,
                     "quality:720p", false},
        DecisionCase{"OneQualityInManualModeAsks", {roadQuality("720p")}, false, true, 0, {}, {}, false, {}, false,
                     false, "config:720p", true},
        DecisionCase{"AllImagesOfAGallery",
                     {roadQuality("1", MediaType::image),
                      [] {
                        Quality all = roadQuality("All images", MediaType::image);
                        // This entry covers the whole gallery and must win although it comes
                        // second, after a single image.
                        all.encryptedUrl = QStringLiteral("gallerydl:all:2");
                        return all;
                      }()},
                     true, false, 0, {}, {}, false, {}, false, false, "quality:All images", false},
        DecisionCase{"PresetMatchesItsHeight", decisionLadder(), false, false, 720, {}, {}, false,
                     decisionSaved("1080p"), false, false, "quality:720p", false},
        DecisionCase{"BlockedPresetSkipsTheSavedChoice", decisionLadder(), false, false, 480,
                     settings::FormatPresetFallback::block, {}, false, decisionSaved("1080p"), false, false,
                     "config:720p", true},
        DecisionCase{"PresetOfAnotherPlatformFallsToTheSavedChoice", decisionLadder(), false, false, 720, {},
                     QStringLiteral("tiktok"), false, decisionSaved("1080p"), false, false, "quality:1080p", false},
        DecisionCase{"PresetWithoutCandidateFallsToTheSavedChoice", decisionSilentLadder(), false, false, 0, {}, {},
                     true, decisionSaved("360p"), false, false, "quality:360p", false},
        DecisionCase{"NothingAppliesOpensTheSheet", decisionSilentLadder(), false, false, 0, {}, {}, true, {}, false,
                     false, "config:720p", true},
        DecisionCase{"AutomaticSubmissionNeverOpensTheSheet", decisionLadder(), false, false, 480,
                     settings::FormatPresetFallback::block, {}, false, {}, false, true, "none", false},
        DecisionCase{"ForcedOptionsOpenTheSheetEvenForOneQuality", {roadQuality("720p")}, false, false, 0, {}, {},
                     false, {}, true, false, "config:720p", true}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// A direct media file is analysed as two video qualities with sound. With "Automatic download" on,
// an audio preset starts the extraction of its audio at once, at the preset's format and rate,
// instead of asking in the sheet.
TEST(DownloadDecisionAudioTest, AnAudioPresetOnADirectFileStartsItsAudioWithoutTheSheet) {
  // key is the expected stream key of the started audio, and startedKbps the rate the
  // configuration must report for it; no value means that no rate is set.
  struct AudioCase {
    const char* name;
    QString container;
    settings::AudioQualityIntent intent;
    std::optional<qint64> bitrate;
    QString key;
    std::optional<qint64> startedKbps;
  };
  // The intent decides how the stored rate is used. Explicit 128 is taken as it is, automatic
  // without a rate settles on 128, and best ignores the stored 160 and sets none. A container that
  // is not an audio format, here "auto", leads to mp3, with the explicit 192 kept.
  const AudioCase cases[] = {
      {"MP3 128 kbps", QStringLiteral("mp3"), settings::AudioQualityIntent::explicitBitrate, 128,
       QStringLiteral("ytdlp:audio:mp3"), 128},
      {"M4A automatic", QStringLiteral("m4a"), settings::AudioQualityIntent::boundedAutomatic, std::nullopt,
       QStringLiteral("ytdlp:audio:m4a"), 128},
      {"Opus best", QStringLiteral("opus"), settings::AudioQualityIntent::bestAvailable, 160,
       QStringLiteral("ytdlp:audio:opus"), std::nullopt},
      {"no audio container", QStringLiteral("auto"), settings::AudioQualityIntent::explicitBitrate, 192,
       QStringLiteral("ytdlp:audio:mp3"), 192},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto starts = std::make_shared<RecordingStarts>();
    // No answer is prepared, because the sheet must not be opened at all in these cases.
    ScriptedSheet sheet;
    settings::ActivePresetState preset;
    preset.currentConfig.name = QStringLiteral("Podcast");
    preset.currentConfig.audioOnly = true;
    preset.currentConfig.containerFormat = c.container;
    preset.currentConfig.audioQualityIntent = c.intent;
    preset.currentConfig.audioBitrate = c.bitrate;
    DownloadDecisionDependencies deps;
    deps.settings = [] { return settings::SettingsState{}; };
    deps.activePreset = [preset] { return preset; };
    deps.starts = starts;
    answering(deps.questions).quality = sheet.function();
    SubmissionSnapshots snapshots;
    QObject screen;
    DownloadDecision decision(deps, snapshots, &screen);

    VideoInfo info;
    info.url = QStringLiteral("http://127.0.0.1:8080/media/clip.mp4");
    info.title = QStringLiteral("clip");
    // Two entries are needed: with just one, the rule for a single quality would decide and the
    // preset would never be consulted.
    Quality best = roadQuality("Best Available");
    best.encryptedUrl = QStringLiteral("ytdlp:best");
    Quality file = roadQuality("MP4");
    file.encryptedUrl = QStringLiteral("ytdlp:raw:mp4");
    info.availableQualities = {best, file};

    EXPECT_TRUE(app::testing::awaitTask(decision.handleDownloadDecision(info, info.url)));
    EXPECT_EQ(sheet.opened, 0);
    // Stops the test here if nothing was started, because the next line reads the first element of
    // the list.
    ASSERT_EQ(starts->qualityStarts.size(), 1);
    const RecordingStarts::QualityStart& started = starts->qualityStarts.first();
    // The started quality is not one of the two offered ones. It is built from the preset, which
    // is why its key, media type and audio flag are all checked against a list that held nothing
    // but video.
    EXPECT_EQ(started.quality.encryptedUrl, c.key);
    EXPECT_EQ(started.quality.mediaType, MediaType::audio);
    EXPECT_TRUE(started.quality.isAudioOnly);
    ASSERT_TRUE(started.config.has_value());
    // The configuration has to name the very quality that is started, since the rate below is
    // looked up for that quality.
    EXPECT_EQ(started.config->selectedQualities, QList<Quality>{started.quality});
    EXPECT_EQ(started.config->fileType, settings::DownloadFileType::audio);
    EXPECT_EQ(started.config->audioBitrateKbpsFor(started.quality), c.startedKbps);
    // The quality is newly made, so its visible text has to be filled in as well.
    EXPECT_FALSE(started.quality.qualityText.isEmpty());
  }
}

// Runs the same decision twice: first the sheet is closed without a choice, then the screen
// disappears while the sheet is open.
TEST(DownloadDecisionEndTest, ClosedSheetOrVanishedScreenStartsNothing) {
  auto starts = std::make_shared<RecordingStarts>();
  auto screen = std::make_unique<QObject>();
  bool closeScreen = false;
  DownloadDecisionDependencies deps;
  deps.settings = [] { return settings::SettingsState{}; };
  deps.activePreset = [] {
    settings::ActivePresetState manual;
    // Manual mode makes sure the sheet is asked in both runs, whatever the list of qualities
    // offers.
    manual.useManualMode = true;
    return manual;
  };
  deps.starts = starts;
  answering(deps.questions).quality = [&](VideoInfo, core::VideoPlatform) -> QCoro::Task<std::optional<DownloadConfig>> {
    if (!closeScreen) co_return std::nullopt;
    // The screen is destroyed in the middle of the question, and a valid choice is still returned
    // afterwards. What prevents the start is therefore the missing screen and not a missing
    // answer.
    screen.reset();
    DownloadConfig chosen;
    chosen.selectedQualities = {roadQuality("720p")};
    co_return chosen;
  };
  SubmissionSnapshots snapshots;
  // The decision receives a plain pointer while the test keeps ownership, so it has to notice by
  // itself when the screen is gone.
  auto decision = std::make_unique<DownloadDecision>(deps, snapshots, screen.get());
  VideoInfo info;
  info.url = kDecisionLink;
  info.availableQualities = decisionLadder();

  EXPECT_FALSE(app::testing::awaitTask(decision->handleDownloadDecision(info)));
  // The sheet function captured this flag by reference, so changing it here switches the second
  // run to the other branch.
  closeScreen = true;
  EXPECT_FALSE(app::testing::awaitTask(decision->handleDownloadDecision(info)));
  EXPECT_EQ(starts->total(), 0);
}

// The saved choice's snack lets the user change it: the sheet's first quality and format values
// become the site's new choice, with a confirmation; backing out or a closed screen saves nothing.
TEST(DownloadDecisionEditTest, TheSavedChoiceSnackEditsTheChoiceThroughTheSheet) {
  struct EditCase {
    const char* name;
    bool sheetAnswers;
    bool closeScreenFirst;
  };
  // In the third case the sheet would answer, which shows that the closed screen alone is enough
  // to keep anything from being saved.
  const EditCase cases[] = {{"answered", true, false}, {"backed out", false, false}, {"screen closed", true, true}};
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto starts = std::make_shared<RecordingStarts>();
    auto screen = std::make_unique<QObject>();
    ScriptedSheet sheet;
    if (c.sheetAnswers) {
      DownloadConfig chosen;
      // Two qualities are chosen so that the test can tell that the first one, 1440p, becomes the
      // saved choice.
      chosen.selectedQualities = {roadQuality("1440p"), roadQuality("720p")};
      chosen.videoCodecOverride = settings::VideoCodecPreference::h264;  // forced by the device
      // With this flag set, the codec the user asked for is remembered in place of the one used
      // for this download: vp9 is saved, not h264.
      chosen.rememberRequestedVideoCodec = true;
      chosen.requestedVideoCodec = settings::VideoCodecPreference::vp9;
      chosen.audioCodecOverride = settings::AudioCodecPreference::opus;
      chosen.containerFormatOverride = settings::ContainerFormatPreference::mkv;
      chosen.maxResolution = 1440;
      chosen.extras.subtitlesEnabled = true;
      chosen.extras.subtitlesLanguages = QStringList{QStringLiteral("de")};
      chosen.extras.sponsorBlockEnabled = true;
      chosen.extras.sponsorBlockCategories = QStringList{QStringLiteral("sponsor")};
      // These two values describe a single download and have no counterpart in the expected
      // preference below.
      chosen.fileType = settings::DownloadFileType::video;
      chosen.qualityIntent = settings::DownloadQualityIntent::specific;
      sheet.choice = chosen;
    }
    DownloadDecisionDependencies deps;
    deps.settings = [] { return settings::SettingsState{}; };
    deps.activePreset = [] {
      settings::ActivePresetState audio;  // nothing in silent streams: the saved choice decides
      audio.currentConfig.audioOnly = true;
      return audio;
    };
    deps.savedPreference = [](core::VideoPlatform) { return decisionSaved(QStringLiteral("1080p")); };
    deps.starts = starts;
    answering(deps.questions).quality = sheet.function();
    QList<RoadSnack> snacks;
    deps.snack = [&snacks](const RoadSnack& snack) { snacks.append(snack); };
    // Collects what is stored. It is declared before the decision because the callback writes to
    // it by reference.
    QList<settings::PlatformQualityPreference> saved;
    deps.savePreference = [&saved](settings::PlatformQualityPreference choice) -> QCoro::Task<void> {
      saved.append(std::move(choice));
      co_return;
    };
    SubmissionSnapshots snapshots;
    DownloadDecision decision(deps, snapshots, screen.get());
    VideoInfo info;
    info.url = kDecisionLink;
    info.title = QStringLiteral("Decision clip");
    // Silent streams offer the audio preset nothing, so the decision moves on to the saved 1080p,
    // and that path is the one that shows the snack with its edit action.
    info.availableQualities = decisionSilentLadder();

    ASSERT_TRUE(app::testing::awaitTask(decision.handleDownloadDecision(info, kDecisionLink)));
    ASSERT_EQ(starts->qualityStarts.size(), 1);
    EXPECT_EQ(sheet.opened, 0) << "the saved choice starts without the sheet";
    // The label and the action are called below, so the snack has to exist and both functions have
    // to be set before the test goes on.
    ASSERT_EQ(snacks.size(), 1);
    EXPECT_EQ(snacks.first().message(), AppLocalizations::homeAutoDownloading(info.title, QStringLiteral("YouTube")));
    ASSERT_TRUE(snacks.first().action);
    ASSERT_TRUE(snacks.first().actionLabel);
    EXPECT_EQ(snacks.first().actionLabel(), AppLocalizations::commonEdit());

    // The screen goes after the start but before the tap, so the action has to cope with having
    // outlived its screen.
    if (c.closeScreenFirst) screen.reset();
    // The action is copied out of the list first. Running it can append to the same list, which
    // may move its elements and destroy the function while it is still running.
    const std::function<void()> edit = snacks.first().action;  // the edit adds a snack of its own
    edit();
    // Lets work that the action left in the event queue finish before the results are counted.
    QCoreApplication::processEvents();

    EXPECT_EQ(sheet.opened, c.closeScreenFirst ? 0 : 1);
    EXPECT_EQ(starts->total(), 1) << "editing the choice starts nothing";
    // Backing out and a closed screen end the same way: nothing is stored and no confirmation
    // joins the first snack.
    if (!c.sheetAnswers || c.closeScreenFirst) {
      EXPECT_TRUE(saved.isEmpty());
      EXPECT_EQ(snacks.size(), 1);
      continue;
    }
    ASSERT_EQ(saved.size(), 1);
    settings::PlatformQualityPreference expected;
    expected.platform = core::VideoPlatform::youtube;
    expected.qualityText = QStringLiteral("1440p");
    expected.mediaType = MediaType::video;
    expected.videoCodec = QStringLiteral("vp9");
    expected.audioCodec = QStringLiteral("opus");
    expected.containerFormat = QStringLiteral("mkv");
    expected.maxResolution = 1440;
    expected.subtitlesEnabled = true;
    expected.subtitlesLanguages = QStringList{QStringLiteral("de")};
    expected.sponsorBlockEnabled = true;
    expected.sponsorBlockCategories = QStringList{QStringLiteral("sponsor")};
    // Comparing the whole object also catches fields that were filled although the sheet never set
    // them.
    EXPECT_EQ(saved.first(), expected) << "file type and intent are not kept";
    ASSERT_EQ(snacks.size(), 2);
    EXPECT_EQ(snacks.last().kind, RoadSnackKind::success);
    EXPECT_EQ(snacks.last().message(), AppLocalizations::homePreferenceSaved(QStringLiteral("YouTube"), QStringLiteral("1440p")));
  }
}


// TikTok posts: the saved profile decides, or in manual mode the post dialog; the outputs start
// as one configuration that carries the options.
TEST(DownloadDecisionTikTokTest, PostsFollowTheProfileOrThePostDialog) {
  VideoInfo info;
  info.url = QStringLiteral("https://www.tiktok.com/@dancer/video/7301");
  info.title = QStringLiteral("Dance");
  // Builds an output with its own key, because the keys tell the HD video, the SD video and the
  // single photos of one post apart.
  const auto output = [](const char* text, const char* key, MediaType type) {
    Quality quality = roadQuality(text, type);
    quality.encryptedUrl = QString::fromLatin1(key);
    return quality;
  };
  // The post offers both video sizes and two photos but no audio, which the last case relies on.
  info.availableQualities = {output("HD", "gallerydl:tiktok:video:hd", MediaType::video),
                             output("SD", "gallerydl:tiktok:video:sd", MediaType::video),
                             output("Photo 1", "gallerydl:tiktok:photo:1", MediaType::image),
                             output("Photo 2", "gallerydl:tiktok:photo:2", MediaType::image)};
  // Apart from the folder this keeps the default options, which select the HD video and the photos
  // but not the SD video.
  executions::TikTokDownloadOptions saved;
  saved.saveLocation = QStringLiteral("/media/TikTok");
  executions::TikTokDownloadOptions sdOnly;
  // HD and photos are on by default and have to be switched off, or they would be started together
  // with the SD video.
  sdOnly.hdVideo = sdOnly.photos = false;
  sdOnly.sdVideo = true;
  executions::TikTokDownloadOptions audioOnly;
  audioOnly.hdVideo = audioOnly.photos = false;
  audioOnly.mp3Audio = true;
  // The folder is settled in steps. The library destination "/library/Clips" wins over the
  // profile's "/media/TikTok", and options from the dialog that name no folder fall back to the
  // preset's "/tmp/preset-folder".
  const struct {
    const char* name;
    bool manual;
    // The two levels mean different things: no outer value says the dialog must not appear, while
    // an outer value without an inner one says it appeared and was dismissed.
    std::optional<std::optional<executions::TikTokDownloadOptions>> dialog;  // none: never asked
    std::optional<QString> destination;
    QStringList outputs;  // empty: nothing starts
    std::optional<QString> folder;
    // Dismissing the dialog ends quietly, while choosing outputs the post does not have tells the
    // user to choose again; neither starts anything.
    bool warns;
  } cases[] = {
      {"the saved profile", false, std::nullopt, std::nullopt, {"HD", "Photo 1", "Photo 2"}, "/media/TikTok", false},
      {"the library brand's destination", false, std::nullopt, "/library/Clips", {"HD", "Photo 1", "Photo 2"}, "/library/Clips", false},
      {"the post dialog's choice", true, std::optional(std::optional(sdOnly)), std::nullopt, {"SD"}, "/tmp/preset-folder", false},
      {"the post dialog dismissed", true, std::optional(std::optional<executions::TikTokDownloadOptions>()), std::nullopt, {}, std::nullopt, false},
      {"outputs the post lacks", true, std::optional(std::optional(audioOnly)), std::nullopt, {}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto starts = std::make_shared<RecordingStarts>();
    settings::ActivePresetState preset;
    preset.useManualMode = c.manual;
    preset.currentConfig.saveLocation = QStringLiteral("/tmp/preset-folder");
    DownloadDecisionDependencies deps;
    deps.settings = [] { return settings::SettingsState{}; };
    deps.activePreset = [preset] { return preset; };
    deps.starts = starts;
    deps.tiktokProfile = [saved] { return saved; };
    int asked = 0;
    answering(deps.questions).tiktokOutputs = [&](QString link, executions::TikTokDownloadOptions initial)
        -> QCoro::Task<std::optional<executions::TikTokDownloadOptions>> {
      ++asked;
      // The dialog must be opened for this very post and start from the saved profile, so the user
      // changes known settings instead of beginning with the defaults.
      EXPECT_EQ(link, info.url);
      EXPECT_EQ(initial, saved);
      co_return c.dialog ? *c.dialog : std::nullopt;
    };
    // The destination callback stays unset in the other cases, which shows that the decision also
    // works without one.
    if (c.destination) {
      deps.tiktokDestination = [&c]() -> QCoro::Task<core::Result<QString>> { co_return core::Result<QString>::success(*c.destination); };
    }
    QList<RoadSnack> snacks;
    deps.snack = [&snacks](const RoadSnack& snack) { snacks.append(snack); };
    SubmissionSnapshots snapshots;
    QObject screen;
    DownloadDecision decision(deps, snapshots, &screen);
    const bool started = app::testing::awaitTask(decision.handleDownloadDecision(info, info.url));
    // Checks the dialog count in both directions: once in manual mode and not at all when the
    // profile decides.
    EXPECT_EQ(asked, c.dialog ? 1 : 0);
    EXPECT_EQ(started, !c.outputs.isEmpty());
    // All chosen outputs go into one configuration, so three outputs still count as one start. The
    // assertion also protects the reads of the first element below.
    ASSERT_EQ(starts->configStarts.size(), c.outputs.isEmpty() ? 0 : 1);
    EXPECT_TRUE(starts->qualityStarts.isEmpty());
    if (!c.outputs.isEmpty()) {
      QStringList chosen;
      for (const Quality& quality : starts->configStarts.first().second.selectedQualities) chosen.append(quality.qualityText);
      // Compares the order too: the outputs keep the order in which the post lists them, with the
      // video ahead of the photos.
      EXPECT_EQ(chosen, c.outputs);
      const ConfigStartOptions& options = starts->configOptions.first();
      ASSERT_TRUE(options.tiktokOptions);
      EXPECT_EQ(options.basePathOverride, c.folder);
      // None of the option sets above sets this flag by hand, yet it has to be true in the options
      // that travel with the start.
      EXPECT_EQ(options.tiktokOptions->createLibraryFolder, true);
    }
    ASSERT_EQ(snacks.size(), c.warns ? 1 : 0);
    if (c.warns) EXPECT_EQ(snacks.first().message(), AppLocalizations::tiktokOutputsUnavailableChooseAgain());
  }
}

}  // namespace
}  // namespace app::intake
