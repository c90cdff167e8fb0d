// The format and quality flows with a stand-in picker that records what it showed and answers as
// scripted; the controller and the preference file are real.

#include "features/home/ui/preset_option_pickers.h"

#include "features/home/ui/preset_chip_fixture.h"
#include "features/settings/public/presets/preset_keys.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using settings::AudioQualityChoice;
using settings::AudioQualityIntent;
using settings::FormatPresetChanges;
using settings::PlaybackPlatformTarget;

class PresetOptionFlowTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  // The lambda reads `answer` only when a flow asks, so a test may change it between two flows on
  // the same fixture. An empty `answer` stands for a dismissed picker.
  PresetOptionPicker picker() {
    return [this](QWidget*, std::optional<PresetOptionValue> current, QList<PresetOption> options, l10n::LiveText,
                  PresetOptionPickerStyle style) -> QCoro::Task<std::optional<PresetOptionValue>> {
      shownCurrent = current;
      shownOptions = options;
      shownStyle = style;
      co_return answer;
    };
  }
  void format() { app::testing::awaitTask(editPresetContainerFormat(nullptr, *controller, working(), picker())); }
  void quality() { app::testing::awaitTask(editPresetQuality(nullptr, *controller, working(), picker())); }
  // Finds the row whose value equals the current value the flow passed in. It gives -1 both when
  // no current value was passed and when no row matches it. It works on the recorded copies, so it
  // describes the last picker shown even after the choice has been stored.
  int selectedIndex() const {
    for (int i = 0; i < shownOptions.size(); ++i) {
      if (shownCurrent && shownOptions[i].value == *shownCurrent) return i;
    }
    return -1;
  }

  std::optional<PresetOptionValue> answer;
  std::optional<PresetOptionValue> shownCurrent;
  QList<PresetOption> shownOptions;
  PresetOptionPickerStyle shownStyle = PresetOptionPickerStyle::compact;
};

TEST_F(PresetOptionFlowTest, OddStoredHeightSelectsNoRowAndAChoiceIsStored) {
  FormatPresetChanges odd;
  odd.maxResolution = 360;
  odd.playbackTarget = std::nullopt;
  update(odd);
  // The pair leaves manual mode off, so the picker is given the stored height of 360 as its
  // current value and not the value of the manual mode row.
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(true)).isSuccess());
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  // The value is a variant that also holds texts and audio choices, so the integer type is spelled
  // out to match the one the rows use.
  answer = PresetOptionValue(qint64{720});
  quality();
  EXPECT_EQ(shownStyle, PresetOptionPickerStyle::qualityTheater);
  EXPECT_EQ(selectedIndex(), -1);
  EXPECT_EQ(working().maxResolution, 720);
  EXPECT_FALSE(controller->state().useManualMode);
  // A fresh store over the same file reads the change back.
  preferences::PreferenceStore::Options options;
  options.filePath = preferenceFile();
  const auto reopened = app::testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrNull().value_or(nullptr);
  ASSERT_TRUE(reopened);
  // A second controller built on the reopened store has only the file to go by, so 720 here proves
  // that the choice was written and not just held in memory.
  const settings::ActivePresetController again(settings::BuiltinPresetsSeeder::canonicalBuiltins(), reopened);
  EXPECT_EQ(again.state().currentConfig.maxResolution, 720);
}

TEST_F(PresetOptionFlowTest, ManualModeRowIsSelectedAndChoosingItAgainChangesNothing) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(true)).isSuccess());
  // A copy, so the later comparison covers the whole state and not only the mode flag.
  const settings::ActivePresetState before = controller->state();
  // -1 is the value of the row for manual mode, as the label check below confirms. It is no
  // height.
  answer = PresetOptionValue(qint64{-1});
  quality();
  EXPECT_EQ(shownOptions[selectedIndex()].label, QStringLiteral("Choose for each download"));
  EXPECT_EQ(controller->state(), before);
  // The same height again is stored again and switches manual mode off.
  answer = PresetOptionValue(before.currentConfig.maxResolution);
  quality();
  EXPECT_FALSE(controller->state().useManualMode);
}

// The steps build on one another: each choice starts from the configuration the previous one left,
// so their order matters.
TEST_F(PresetOptionFlowTest, FormatFlow) {
  FormatPresetChanges mac;
  mac.playbackTarget = PlaybackPlatformTarget::macos;
  mac.videoCodec = QStringLiteral("vp9");
  update(mac);
  // Choosing the selected target again changes nothing, not even the odd codec.
  answer = PresetOptionValue(QStringLiteral("platform:macos"));
  format();
  EXPECT_EQ(shownOptions[selectedIndex()].label, QStringLiteral("macOS"));
  EXPECT_EQ(working().videoCodec, QStringLiteral("vp9"));

  // A plain container replaces the platform target: the target is cleared and the odd vp9 codec
  // goes back to auto.
  answer = PresetOptionValue(QStringLiteral("mkv"));
  format();
  EXPECT_EQ(working().containerFormat, QStringLiteral("mkv"));
  EXPECT_EQ(working().playbackTarget, std::nullopt);
  EXPECT_EQ(working().videoCodec, QStringLiteral("auto"));

  // The reverse way: a platform brings its own container, so the mkv chosen before becomes mp4.
  answer = PresetOptionValue(QStringLiteral("platform:android"));
  format();
  EXPECT_EQ(working().playbackTarget, PlaybackPlatformTarget::android);
  EXPECT_EQ(working().containerFormat, QStringLiteral("mp4"));

  // An empty answer is a cancel, which must leave the entire configuration equal.
  answer.reset();
  const settings::FormatPresetExtended before = working();
  format();
  EXPECT_EQ(working(), before);
}

TEST_F(PresetOptionFlowTest, UnknownStoredContainerSelectsNoFormatRow) {
  FormatPresetChanges odd;
  odd.containerFormat = QStringLiteral("3gp");
  odd.playbackTarget = std::nullopt;
  update(odd);
  answer = PresetOptionValue(QStringLiteral("mp4"));
  format();
  // Checked after the flow, yet it still concerns the 3gp that was current when the picker opened,
  // because the picker recorded it before answering.
  EXPECT_EQ(selectedIndex(), -1);
  EXPECT_EQ(working().containerFormat, QStringLiteral("mp4"));
}

TEST_F(PresetOptionFlowTest, AudioPresetOptions) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setMediaType(true)).isSuccess());
  FormatPresetChanges odd;
  // 200 is an unusual rate stored as an explicit choice. Unlike an odd video height, which gets no
  // row, it gets a row of its own, placed in descending order after 256.
  odd.audioBitrate = qint64{200};
  odd.audioQualityIntent = AudioQualityIntent::explicitBitrate;
  update(odd);

  // Cancelling shows the audio format list without changing what the quality step below starts
  // from.
  answer.reset();
  format();
  ASSERT_EQ(shownOptions.size(), 9);
  EXPECT_EQ(shownOptions.first().label, QStringLiteral("MP3"));
  EXPECT_EQ(shownOptions[selectedIndex()].label, QStringLiteral("MP3"));

  answer = PresetOptionValue(AudioQualityChoice{AudioQualityIntent::bestAvailable, std::nullopt});
  quality();
  QStringList labels;
  for (const PresetOption& option : shownOptions) labels << option.label;
  EXPECT_EQ(labels.mid(0, 5), (QStringList{QStringLiteral("Best available"), QStringLiteral("Automatic"),
                                           QStringLiteral("320 kbps"), QStringLiteral("256 kbps"), QStringLiteral("200 kbps")}));
  EXPECT_EQ(shownOptions[1].description, QStringLiteral("128 kbps"));
  EXPECT_EQ(shownOptions[selectedIndex()].label, QStringLiteral("200 kbps"));
  // Best available carries no rate, so the stored 200 must be cleared along with the change of
  // intent.
  EXPECT_EQ(working().audioQualityIntent, AudioQualityIntent::bestAvailable);
  EXPECT_EQ(working().audioBitrate, std::nullopt);
}

TEST(PresetOptionLists, VideoRowsAndQualityDialogPlacement) {
  // The flag selects the video list, where platform rows follow the plain containers and carry the
  // `platform:` prefix that the format flow relies on.
  const QList<PresetOption> video = presetFormatOptions(false);
  ASSERT_EQ(video.size(), 12);
  EXPECT_EQ(std::get<QString>(video[0].value), QStringLiteral("auto"));
  EXPECT_EQ(video[4].tone, PresetOptionTone::warning);
  EXPECT_EQ(std::get<QString>(video[11].value), QStringLiteral("platform:android"));
  const QList<PresetOption> qualities = presetVideoQualityOptions();
  QStringList badges;
  for (const PresetOption& option : qualities) badges << option.badge;
  EXPECT_EQ(badges, (QStringList{QString(), QStringLiteral("Recommended"), QStringLiteral("SD"), QStringLiteral("HD"),
                                 QStringLiteral("FHD"), QString(), QString(), QString()}));

  // The height limit is what the vertical margins leave, capped at 620. Here 700 less twice 24 is
  // 652, so the cap applies, and in the large window 800 less twice 64 is 672, which is capped as
  // well.
  const QualityPickerGeometry small = qualityPickerGeometry({600, 700});
  EXPECT_EQ(small.horizontalMargin, 16);
  EXPECT_EQ(small.verticalMargin, 24);
  EXPECT_EQ(small.maxHeight, 620);
  const QualityPickerGeometry large = qualityPickerGeometry({1280, 800});
  EXPECT_EQ(large.horizontalMargin, 72);
  EXPECT_EQ(large.verticalMargin, 64);
  EXPECT_EQ(large.maxHeight, 620);
  // 300 less 48 leaves 252, which lies between the limits and is used as it is. The same sum for a
  // height of 200 gives 152, which is raised to the floor of 240.
  EXPECT_EQ(qualityPickerGeometry({1280, 300}).maxHeight, 252);
  EXPECT_EQ(qualityPickerGeometry({1280, 200}).maxHeight, 240);
}

}  // namespace
}  // namespace app::home
