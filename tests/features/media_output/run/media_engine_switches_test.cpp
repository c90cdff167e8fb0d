/*
 * Checks that a list of active flag names is turned into the four switches of the media engine,
 * and that the stored ones reach the preferences. The first test hands applyMediaEngineSwitches()
 * its own encoder, playback and output objects and walks them through a series of lists. The
 * second uses the process-wide holders, which must first be settled, then given a store by
 * keepMediaEngineSwitchesIn(), and only then switched.
 */
#include "features/media_output/run/media_engine_switches.h"

#include "core/media/device_playback_support.h"
#include "core/preferences/preference_store.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/run/h264_hardware_encoder.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace app::media_output {
namespace {

using MediaEngineSwitchesTest = testing::TempDirTest;

TEST_F(MediaEngineSwitchesTest, EachFlagTurnsOnItsOwnSwitchAndAbsentFlagsTurnThemOff) {
  const QString file = tempDir().filePath("preferences.json");
  const auto open = [file]() { return preferences::PreferenceStore::open({file}); };
  H264HardwareEncoder encoder(open);
  core::DevicePlayback playback(open, "6.1");
  // Both have read the stored switches, so their writes go through the store they opened.
  EXPECT_EQ(testing::awaitTask(encoder.resolve(tempDir().filePath("no-ffmpeg"))), std::nullopt);
  EXPECT_EQ(testing::awaitTask(playback.refresh()), core::DevicePlaybackSupport{});
  MediaOutputSwitches output;
  // One list of flags and the state wanted after it. The four booleans are the complete state, so
  // a flag that touched a switch other than its own would be caught.
  struct Step {
    QStringList active;
    bool gpuEncodeOff;
    bool keepDeviceCodecOff;
    bool containerFirstOff;
    bool bitrateCapOff;
  };
  // The first list also carries a flag with no column here: it must leave these four switches
  // alone and not upset the flag beside it.
  const std::vector<Step> steps{
      {{"engine_gpu_encode_off", "engine_ytdlp_onedir_off"}, true, false, false, false},
      {{"engine_keep_device_codec_off", "engine_codec_request_container_first_off"}, false, true, true, false},
      {{"engine_gpu_encode_off", "engine_keep_device_codec_off", "engine_gpu_bitrate_cap_off"}, true, true, false, true},
      {{}, false, false, false, false},
  };
  // The same objects go through the steps in order, so each list is applied on top of the former
  // one. Step two, for example, must clear the GPU switch that step one set, though its list does
  // not mention it.
  for (const Step& step : steps) {
    applyMediaEngineSwitches(step.active, encoder, playback, output);
    EXPECT_EQ(encoder.gpuEncodeOff(), step.gpuEncodeOff) << step.active.join(',').toStdString();
    EXPECT_EQ(playback.keepDeviceCodecOff(), step.keepDeviceCodecOff) << step.active.join(',').toStdString();
    EXPECT_EQ(output.codecRequestContainerFirstOff, step.containerFirstOff) << step.active.join(',').toStdString();
    EXPECT_EQ(output.gpuBitrateCapOff, step.bitrateCapOff) << step.active.join(',').toStdString();
  }
  // Writes are still under way when the last step returns; they have to finish while the holders
  // and the temporary folder exist.
  EXPECT_TRUE(testing::runUntil([&] { return !encoder.writesPending() && !playback.writesPending(); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace app::media_output

namespace app::media_output {
namespace {

TEST_F(MediaEngineSwitchesTest, TheProcessWideHoldersWriteIntoTheApplicationsStore) {
  const QString file = tempDir().filePath("preferences.json");
  const std::shared_ptr<preferences::PreferenceStore> store =
      testing::awaitTask(preferences::PreferenceStore::open({file})).dataOrThrow();
  // The holders are process-wide: an earlier test may have left a switch on, and a switch that
  // does not change is not written again.
  applyMediaEngineSwitches({});
  EXPECT_TRUE(testing::runUntil(
      [] { return !H264HardwareEncoder::instance().writesPending() && !core::DevicePlayback::instance().writesPending(); },
      std::chrono::seconds(30)));
  // From here on the holders write into this store. The switches are off and settled at this
  // point, so the two turned on next are real changes and must be written.
  keepMediaEngineSwitchesIn(store);
  applyMediaEngineSwitches({"engine_gpu_encode_off", "engine_keep_device_codec_off"});
  EXPECT_TRUE(testing::runUntil(
      [] { return !H264HardwareEncoder::instance().writesPending() && !core::DevicePlayback::instance().writesPending(); },
      std::chrono::seconds(30)));
  EXPECT_EQ(store->getBool("engine_gpu_encode_off").dataOrThrow(), true);
  EXPECT_EQ(store->getBool("engine_keep_device_codec_off").dataOrThrow(), true);
  // An empty list has to store false over the true written before; leaving the old value would
  // bring the switch back at the next start.
  applyMediaEngineSwitches({});
  EXPECT_TRUE(testing::runUntil(
      [] { return !H264HardwareEncoder::instance().writesPending() && !core::DevicePlayback::instance().writesPending(); },
      std::chrono::seconds(30)));
  EXPECT_EQ(store->getBool("engine_gpu_encode_off").dataOrThrow(), false);
}

}  // namespace
}  // namespace app::media_output
