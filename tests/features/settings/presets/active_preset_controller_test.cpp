/*
 * Exercises the controller that holds the chosen format preset, an editable working copy of it and
 * a manual-mode flag. It starts from a list of presets and three keys in the preference store;
 * edits change its state and then save it, and each test waits for the returned result. The
 * scripted disk beneath the store counts writes and can refuse one, so the tests can also prove
 * that nothing was written. Further cases cover list changes that remove the active preset,
 * switching between audio and video, a transient controller that leaves the store alone, and the
 * provider that rebuilds the controller from the stored keys.
 */
#include "features/settings/public/presets/active_preset_controller.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "features/settings/public/presets/preset_keys.h"
#include "features/settings/presets/preset_list.h"
#include "features/settings/public/presets/preset_providers.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::settings {
namespace {

using Json = nlohmann::ordered_json;
using testing::finish;
using testing::openStore;
using testing::ScriptedDisk;

// The store takes QString keys, so the Latin-1 constants are converted once here. Checks on raw
// JSON use the constants directly.
const QString kActiveId = QString::fromLatin1(presetkeys::activePresetId);
const QString kWorking = QString::fromLatin1(presetkeys::currentConfig);
const QString kManual = QString::fromLatin1(presetkeys::useManualMode);

// Expected values are taken from the built-in list itself, so editing a built-in preset does not
// require copying its new values into these tests.
FormatPresetExtended builtin(const char* id) {
  return findPresetOrDefault(BuiltinPresetsSeeder::canonicalBuiltins(), QString::fromLatin1(id));
}

// Holds the store and its disk but no controller: each test first writes the keys it needs and
// then builds one with make().
class ActivePresetControllerTest : public app::testing::TempDirTest {
 protected:
  // The base class comes first because the store's path is taken from tempDir(). The test keeps
  // its own pointer to the disk in order to count and refuse writes made through the store. If the
  // last check fails, gtest skips the test body.
  void SetUp() override {
    TempDirTest::SetUp();
    disk_ = std::make_shared<ScriptedDisk>();
    store_ = openStore(tempDir().filePath(QStringLiteral("preferences.json")), disk_);
    ASSERT_TRUE(store_);
  }

  // Waits for the write, so a write count taken afterwards already includes it. A failed ASSERT in
  // a helper leaves only the helper; the calling test goes on.
  void put(const QString& key, const Json& value) { ASSERT_TRUE(finish(store_->put(key, value))); }

  // Each call builds a new controller on the same store, which is how a test plays an application
  // restart.
  std::unique_ptr<ActivePresetController> make(const QList<FormatPresetExtended>& presets =
                                                    BuiltinPresetsSeeder::canonicalBuiltins()) {
    return std::make_unique<ActivePresetController>(presets, store_);
  }

  std::shared_ptr<ScriptedDisk> disk_;
  std::shared_ptr<preferences::PreferenceStore> store_;
};

TEST_F(ActivePresetControllerTest, TheFirstRunUsesTheDefaultPresetWithAnAutomaticFormatAndNoPlaybackTarget) {
  const auto controller = make();
  const ActivePresetState& state = controller->state();
  EXPECT_EQ(state.activePresetId, QStringLiteral("1080p_mp4"));
  // With no stored id, the default preset is opened up: container and codecs become automatic and
  // the target is dropped, while the limit of 1080 stays.
  EXPECT_EQ(state.currentConfig.containerFormat, QStringLiteral("auto"));
  EXPECT_EQ(state.currentConfig.videoCodec, QStringLiteral("auto"));
  EXPECT_EQ(state.currentConfig.audioCodec, QStringLiteral("auto"));
  EXPECT_EQ(state.currentConfig.playbackTarget, std::nullopt);
  EXPECT_EQ(state.currentConfig.maxResolution, 1080);
  // The loosened preset is also the baseline. Were the listed preset the baseline, a first run
  // would already count as modified.
  EXPECT_EQ(state.initialConfig, state.currentConfig);
  EXPECT_FALSE(state.isModified());
  EXPECT_FALSE(state.useManualMode);
  // Starting up only reads; neither the key list nor the disk may show a trace of it.
  EXPECT_TRUE(store_->keys().isEmpty());
  EXPECT_EQ(disk_->writes(), 0);
}

TEST_F(ActivePresetControllerTest, TheStoredKeysAreReadBackAndAMissingPresetFallsBackSilently) {
  put(kActiveId, "archive");
  put(kManual, true);
  // Differs from the listed preset in one setting, which is enough for isModified() to be true
  // below.
  const FormatPresetExtended edited = builtin("archive").copyWith({.maxResolution = 720});
  // The working copy is stored as a string that contains JSON, not as a nested object, hence
  // dump().
  put(kWorking, edited.toJson().dump());
  auto controller = make();
  EXPECT_EQ(controller->state().activePresetId, QStringLiteral("archive"));
  EXPECT_EQ(controller->state().initialConfig, builtin("archive"));
  EXPECT_EQ(controller->state().currentConfig, edited);
  EXPECT_TRUE(controller->state().useManualMode);
  EXPECT_TRUE(controller->state().isModified());

  put(kActiveId, "deleted_one");
  // Counted after the put, so the later comparison covers just the new controller. It falls back
  // in memory, and the stored id "deleted_one" stays in place.
  const int writes = disk_->writes();
  controller = make();
  EXPECT_EQ(controller->state().activePresetId, QStringLiteral("1080p_mp4"));
  // A stored id is not a first run: the preset stays as listed.
  EXPECT_EQ(controller->state().initialConfig, builtin("1080p_mp4"));
  EXPECT_EQ(store_->getString(kActiveId).dataOrThrow(), QStringLiteral("deleted_one"));
  EXPECT_EQ(disk_->writes(), writes);

  // Without the default preset in the list, the built-in one stands in.
  controller = make({builtin("auto")});
  EXPECT_EQ(controller->state().initialConfig, builtin("1080p_mp4"));
}

TEST_F(ActivePresetControllerTest, AnUnreadableWorkingCopyFallsBackToTheActivePreset) {
  put(kActiveId, "720p_compact");
  // Different ways to be unreadable: "{broken" is not JSON, "[1]" parses but is no object, the
  // third has text where a boolean belongs, and 7 is not a string.
  for (const Json& value : {Json("{broken"), Json("[1]"), Json("{\"audioOnly\":\"yes\"}"), Json(7), Json("")}) {
    put(kWorking, value);
    const auto controller = make();
    EXPECT_EQ(controller->state().currentConfig, builtin("720p_compact")) << value.dump();
    // The bad value is left in the store; falling back does not erase or repair it.
    EXPECT_EQ(store_->get(kWorking), value);
  }
}

TEST_F(ActivePresetControllerTest, ANewListWithoutTheActivePresetFallsBackAndForgetsTheWorkingCopy) {
  put(kActiveId, "archive");
  auto controller = make();
  ASSERT_TRUE(finish(controller->updateConfig(controller->state().currentConfig.copyWith({.maxResolution = 480}))).isSuccess());
  ASSERT_TRUE(finish(controller->setManualMode(true)).isSuccess());

  // The list is still complete at this point, so the first notification must keep the edit to 480.
  // Later, removeLast() drops "archive" because that preset ends the built-in list; the test
  // depends on that order.
  QList<FormatPresetExtended> withoutArchive = BuiltinPresetsSeeder::canonicalBuiltins();
  controller->onPresetListChanged(withoutArchive);  // still holds "archive": nothing changes
  EXPECT_EQ(controller->state().currentConfig.maxResolution, 480);

  withoutArchive.removeLast();
  int changes = 0;
  // Connected after the first notification, so the count covers the second one alone.
  QObject::connect(controller.get(), &ActivePresetController::changed, [&changes] { ++changes; });
  controller->onPresetListChanged(withoutArchive);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(controller->state().activePresetId, QStringLiteral("1080p_mp4"));
  EXPECT_EQ(controller->state().currentConfig, builtin("1080p_mp4"));
  // Losing the preset resets the id and the working copy but not manual mode.
  EXPECT_TRUE(controller->state().useManualMode);
  // The new id is stored and the working copy's key removed, so a restart cannot pair the old edit
  // with the new preset.
  EXPECT_EQ(store_->getString(kActiveId).dataOrThrow(), QStringLiteral("1080p_mp4"));
  EXPECT_FALSE(store_->containsKey(kWorking));
  // onPresetListChanged() gives no result to wait for, so the file is polled. The is_object()
  // check has to come first because value() throws on JSON that is not an object; the empty string
  // default covers a file without the id.
  ASSERT_TRUE(testing::waitUntil([this] {
    const Json onDisk = testing::fileJson(store_->filePath());
    return onDisk.is_object() && !onDisk.contains(presetkeys::currentConfig) &&
           onDisk.value(presetkeys::activePresetId, std::string()) == "1080p_mp4";
  }));
}

TEST_F(ActivePresetControllerTest, SwitchingMediaTypeRemembersEachSide) {
  auto controller = make();
  ASSERT_TRUE(finish(controller->updateConfig(builtin("archive").copyWith(
                         {.maxResolution = 1440, .videoCodec = QStringLiteral("vp9"), .containerFormat = QStringLiteral("mp4")})))
                  .isSuccess());

  // A fresh switch to audio: mp3 at an explicit 128 kbps.
  ASSERT_TRUE(finish(controller->setMediaType(true)).isSuccess());
  // A copy, not a reference, since the next calls change the controller's state and this value is
  // edited further down.
  const FormatPresetExtended audio = controller->state().currentConfig;
  EXPECT_TRUE(audio.audioOnly);
  EXPECT_EQ(audio.containerFormat, QStringLiteral("mp3"));
  EXPECT_EQ(audio.audioQualityIntent, AudioQualityIntent::explicitBitrate);
  EXPECT_EQ(audio.audioBitrate, 128);
  // Subtitles go off and the video codec becomes automatic on the audio side. The earlier values,
  // such as "vp9", have to be remembered elsewhere or they could not return below.
  EXPECT_EQ(audio.subtitlesEnabled, false);
  EXPECT_EQ(audio.videoCodec, QStringLiteral("auto"));
  EXPECT_FALSE(audio.playbackTarget.has_value());

  // Back to video: what the video side had comes back.
  ASSERT_TRUE(finish(controller->updateConfig(audio.copyWith({.containerFormat = QStringLiteral("flac"), .audioBitrate = 256})))
                  .isSuccess());
  // Leaving audio remembers its edits, flac at 256, while 1440, vp9 and mp4 come back for video.
  // The next switch to audio finds those edits instead of the initial mp3 at 128.
  ASSERT_TRUE(finish(controller->setMediaType(false)).isSuccess());
  const FormatPresetExtended video = controller->state().currentConfig;
  EXPECT_FALSE(video.audioOnly);
  EXPECT_EQ(video.containerFormat, QStringLiteral("mp4"));
  EXPECT_EQ(video.maxResolution, 1440);
  EXPECT_EQ(video.videoCodec, QStringLiteral("vp9"));
  EXPECT_EQ(video.subtitlesEnabled, true);

  // And the audio side too.
  ASSERT_TRUE(finish(controller->setMediaType(true)).isSuccess());
  EXPECT_EQ(controller->state().currentConfig.containerFormat, QStringLiteral("flac"));
  EXPECT_EQ(controller->state().currentConfig.audioBitrate, 256);

  // Forgotten snapshots: audio "flac" to video gives mp4, targeted like the initial video preset
  // (the first run's, which has no target).
  controller->clearMediaTypeSnapshots();
  ASSERT_TRUE(finish(controller->setMediaType(false)).isSuccess());
  EXPECT_EQ(controller->state().currentConfig.containerFormat, QStringLiteral("mp4"));
  EXPECT_EQ(controller->state().currentConfig.playbackTarget, std::nullopt);
  // Asking for the media type that is already active succeeds without touching the disk.
  const int writes = disk_->writes();
  ASSERT_TRUE(finish(controller->setMediaType(false)).isSuccess());
  EXPECT_EQ(disk_->writes(), writes);
}

TEST_F(ActivePresetControllerTest, AnAudioPresetSwitchedToVideoGetsNoPlaybackTargetOnThisDesktop) {
  // A stored id makes this an ordinary start, not a first run, and the initial preset is an audio
  // one, so it has no video settings to return to.
  put(kActiveId, "audio_mp3_320");
  auto controller = make();
  // The container name is given in upper case and accepted; the switch to video still replaces it
  // with mp4.
  ASSERT_TRUE(finish(controller->setContainerFormat(QStringLiteral("FLAC"))).isSuccess());
  ASSERT_TRUE(finish(controller->setMediaType(false)).isSuccess());
  EXPECT_EQ(controller->state().currentConfig.containerFormat, QStringLiteral("mp4"));
  EXPECT_EQ(controller->state().currentConfig.playbackTarget, std::nullopt);
}

// What was stored with a target, as the active preset's working copy or in the preset list,
// keeps it across a start and a seeding; every target can still be chosen.
TEST_F(ActivePresetControllerTest, StoredPlaybackTargetsStayAndEveryTargetCanBeChosen) {
  for (const PlaybackPlatformTarget target : {PlaybackPlatformTarget::windows, PlaybackPlatformTarget::macos,
                                              PlaybackPlatformTarget::ios, PlaybackPlatformTarget::android}) {
    // Adds the target's name to failure messages, since the same lines run once per target.
    SCOPED_TRACE(name(target).toStdString());
    put(kActiveId, "1080p_mp4");
    put(kWorking, builtin("1080p_mp4").copyWith({.playbackTarget = target}).toJson().dump());
    // The temporary controller lives until the whole comparison has been evaluated, so reading its
    // state here is valid.
    EXPECT_EQ(make()->state().currentConfig.playbackTarget, target);

    // A separate file and disk for each target, so a list seeded in one pass cannot be mistaken
    // for the stored list of the next.
    auto fresh = std::make_shared<ScriptedDisk>();
    const QString file = tempDir().filePath(QStringLiteral("list-%1.json").arg(name(target)));
    std::shared_ptr<preferences::PreferenceStore> listStore = openStore(file, fresh);
    ASSERT_TRUE(listStore);
    // The stored list holds nothing but "auto", which gives the seeder something to preserve.
    Json records = Json::array({builtin("auto").copyWith({.playbackTarget = target}).toJson()});
    ASSERT_TRUE(finish(listStore->put(QString::fromLatin1(presetkeys::formatPresets), records.dump())));
    BuiltinPresetsSeeder seeder(listStore);
    ASSERT_TRUE(finish(seeder.ensureSeeded()).isSuccess());
    const QList<FormatPresetExtended> listed = readAvailableExtendedPresets(*listStore);
    // Seeding must not overwrite the stored record with the built-in one, nor spread its target to
    // the lookup of "archive".
    EXPECT_EQ(findPresetOrDefault(listed, QStringLiteral("auto")).playbackTarget, target);
    EXPECT_EQ(findPresetOrDefault(listed, QStringLiteral("archive")).playbackTarget, std::nullopt);

    auto chooser = make(BuiltinPresetsSeeder::canonicalBuiltins());
    ASSERT_TRUE(finish(chooser->setPlaybackTarget(target)).isSuccess());
    EXPECT_EQ(chooser->state().currentConfig.playbackTarget, target);
  }
}

TEST_F(ActivePresetControllerTest, TargetAndContainerChangesResetTheCodecs) {
  auto controller = make();
  // Switches the MKV option on first, so that seeing it off afterwards means something.
  ASSERT_TRUE(finish(controller->updateConfig(builtin("1080p_mp4").copyWith({.autoUseMkvForHighResolution = true})))
                  .isSuccess());
  ASSERT_TRUE(finish(controller->setContainerFormat(QStringLiteral("mkv"))).isSuccess());
  FormatPresetExtended working = controller->state().currentConfig;
  // Choosing a container by hand overrides what was tied to the old one: the codec returns to
  // automatic, the MKV option goes off and the target is cleared.
  EXPECT_EQ(working.containerFormat, QStringLiteral("mkv"));
  EXPECT_EQ(working.videoCodec, QStringLiteral("auto"));
  EXPECT_FALSE(working.autoUseMkvForHighResolution);
  EXPECT_FALSE(working.playbackTarget.has_value());

  // The influence runs the other way too: choosing a target picks the container. On the video side
  // ios turns mkv into mp4, and on the audio side android gives m4a.
  ASSERT_TRUE(finish(controller->setPlaybackTarget(PlaybackPlatformTarget::ios)).isSuccess());
  working = controller->state().currentConfig;
  EXPECT_EQ(working.containerFormat, QStringLiteral("mp4"));
  EXPECT_EQ(working.playbackTarget, PlaybackPlatformTarget::ios);
  ASSERT_TRUE(finish(controller->setMediaType(true)).isSuccess());
  ASSERT_TRUE(finish(controller->setPlaybackTarget(PlaybackPlatformTarget::android)).isSuccess());
  EXPECT_EQ(controller->state().currentConfig.containerFormat, QStringLiteral("m4a"));

  // After this chain of edits the stored copy must match the state in memory. The text is parsed
  // before comparing, so its spacing does not matter.
  const Json stored = Json::parse(store_->getString(kWorking).dataOrThrow()->toStdString());
  EXPECT_EQ(stored, controller->state().currentConfig.toJson());
}

TEST_F(ActivePresetControllerTest, ARefusedWriteKeepsTheNewStateAndReportsTheFailure) {
  auto controller = make();
  // Refuses a single write. The state changes regardless and is not rolled back, so the user's
  // choice stays in effect and the returned failure is the sign that it was not saved.
  disk_->refuseNext();
  const core::Result<void> result = finish(controller->updateConfig(builtin("4k_max")));
  EXPECT_TRUE(result.isFailure());
  EXPECT_EQ(controller->state().currentConfig, builtin("4k_max"));
  disk_->refuseNext();
  EXPECT_TRUE(finish(controller->setManualMode(true)).isFailure());
  EXPECT_TRUE(controller->state().useManualMode);
  // The refusal is used up, so setting the same value again reports success.
  EXPECT_TRUE(finish(controller->setManualMode(true)).isSuccess());
}

TEST_F(ActivePresetControllerTest, ATransientControllerNeverWrites) {
  // The preset passed in is both baseline and working copy, and the flag sets manual mode. The
  // controller is given a store, yet the checks at the end find no key and no write in it.
  const auto controller = ActivePresetController::transient(builtin("720p_compact"), store_, true);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(controller->state(), (ActivePresetState{QStringLiteral("720p_compact"), builtin("720p_compact"),
                                                    builtin("720p_compact"), true}));
  ASSERT_TRUE(finish(controller->updateConfig(builtin("archive"))).isSuccess());
  ASSERT_TRUE(finish(controller->setManualMode(false)).isSuccess());
  ASSERT_TRUE(finish(controller->setMediaType(true)).isSuccess());
  // The list lacks "720p_compact", so the fallback to the default preset happens here as well, in
  // memory only.
  controller->onPresetListChanged({builtin("auto")});
  EXPECT_EQ(controller->state().activePresetId, QStringLiteral("1080p_mp4"));
  EXPECT_TRUE(store_->keys().isEmpty());
  EXPECT_EQ(disk_->writes(), 0);
}

TEST(ActivePresetStateTest, IsModifiedIgnoresIdentityAndSeesEverySetting) {
  const FormatPresetExtended base = builtin("1080p_mp4");
  ActivePresetState state{base.id, base, base, false};
  // Name, id, origin, scope, schema version and creation time describe the preset and do not
  // affect a download's format, so changing them all together must not count as an edit.
  state.currentConfig = base.copyWith({.id = QStringLiteral("other"), .name = QStringLiteral("Other"),
                                       .isBuiltIn = false, .platformScope = QStringLiteral("vimeo"), .schemaVersion = 9});
  state.currentConfig.createdAt = QDateTime::currentDateTime();
  EXPECT_FALSE(state.isModified());
  // An entry proves something only if its value differs from the base preset's, as 720 does from
  // 1080. A new setting that should count as an edit belongs in this list.
  const FormatPresetChanges changes[] = {
      {.maxResolution = 720},
      {.audioQualityIntent = AudioQualityIntent::bestAvailable},
      {.saveLocation = QStringLiteral("/x")},
      {.saveToVault = true},
      {.subtitlesEnabled = false},
      {.preferredSubtitleLanguage = QStringLiteral("VI")},
      {.conversionFallback = ConversionFallback::block},
      {.playbackTarget = PlaybackPlatformTarget::windows},
      {.embedChapters = true},
  };
  for (const FormatPresetChanges& change : changes) {
    // Starts again from the base each time, so one change has to be enough on its own.
    state.currentConfig = base.copyWith(change);
    EXPECT_TRUE(state.isModified()) << state.currentConfig.toJson().dump();
  }
}

TEST_F(ActivePresetControllerTest, TheProviderFollowsTheListAndIsRebuiltFromTheStoredKeys) {
  put(kActiveId, "archive");
  // Declared before the provider that follows it, so it is destroyed after it.
  AvailableExtendedPresetsProvider available(store_);
  ActivePresetProvider provider(store_, available);
  EXPECT_EQ(provider.controller().state().activePresetId, QStringLiteral("archive"));

  // The new list has no "archive" and holds a renamed default preset. The fallback must therefore
  // take the entry from the list, "Mine 1080", and not the built-in one of the same id.
  Json list = Json::array();
  list.push_back(builtin("auto").toJson());
  Json renamed = builtin("1080p_mp4").toJson();
  renamed["name"] = "Mine 1080";
  list.push_back(renamed);
  put(QString::fromLatin1(presetkeys::formatPresets), list.dump());
  // The list was written straight to the store, so this call makes the provider read it again and
  // pass the change on to the controller.
  available.invalidate();
  EXPECT_EQ(provider.controller().state().activePresetId, QStringLiteral("1080p_mp4"));
  EXPECT_EQ(provider.controller().state().initialConfig.name, QStringLiteral("Mine 1080"));

  // A restore rewrites the keys; invalidating builds a new controller from them.
  put(kActiveId, "auto");
  put(kWorking, builtin("auto").copyWith({.maxResolution = 360}).toJson().dump());
  // The edits above went past the controller, whose state still names the default preset.
  // invalidate() replaces it and signals that once.
  int replaced = 0;
  QObject::connect(&provider, &ActivePresetProvider::replaced, [&replaced] { ++replaced; });
  provider.invalidate();
  EXPECT_EQ(replaced, 1);
  // The controller is fetched again through the provider after the rebuild; a reference kept from
  // before would belong to the one that was replaced.
  EXPECT_EQ(provider.controller().state().activePresetId, QStringLiteral("auto"));
  EXPECT_EQ(provider.controller().state().currentConfig.maxResolution, 360);
}

}  // namespace
}  // namespace app::settings
