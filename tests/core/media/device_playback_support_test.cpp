#include "core/media/device_playback_support.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace app::core {
namespace {

class DevicePlaybackTest : public testing::TempDirTest {
 protected:
  QString preferencesFile() const { return tempDir().filePath("preferences.json"); }

  DevicePlayback::StoreOpener opener() const {
    return [file = preferencesFile()]() { return preferences::PreferenceStore::open({file}); };
  }

  // Read from the file itself: a second store on the same file would race the holder's writes.
  std::optional<bool> storedSwitch() const {
    QFile file(preferencesFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    const auto found = json.is_object() ? json.find(DevicePlayback::kSwitchKey) : json.end();
    if (!json.is_object() || found == json.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  }
};

TEST_F(DevicePlaybackTest, ARecordOfThisSystemVersionIsTheSupportAndOthersAreIgnored) {
  const DevicePlaybackSupport vp9Only{false, true, false, true, false};
  struct Case {
    const char* name;
    QByteArray preferences;
    DevicePlaybackSupport expected;
  };
  const std::vector<Case> cases{
      {"same version",
       R"({"device_playback_last": "{\"os\":\"6.1\",\"mf\":1,\"vp9_player\":true,\"av1_player\":\"yes\",\"vp9_gpu\":true}"})",
       vp9Only},
      {"another version", R"({"device_playback_last": "{\"os\":\"5.10\",\"vp9_player\":true}"})", {}},
      {"malformed", R"({"device_playback_last": "{\"os\":"})", {}},
      {"switch on", R"({"engine_keep_device_codec_off": true, "device_playback_last": "{\"os\":\"6.1\",\"vp9_player\":true}"})", {}},
      {"nothing stored", "{}", {}},
  };
  for (const Case& c : cases) {
    tempDir().writeFile("preferences.json", c.preferences);
    DevicePlayback playback(opener(), "6.1");
    EXPECT_EQ(testing::awaitTask(playback.refresh()), c.expected) << c.name;
    EXPECT_EQ(playback.current(), c.expected) << c.name;
  }
}

TEST_F(DevicePlaybackTest, TheRemoteSwitchClearsTheSupportAtOnceAndIsStored) {
  tempDir().writeFile("preferences.json", R"({"device_playback_last": "{\"os\":\"6.1\",\"av1_player\":true}"})");
  DevicePlayback playback(opener(), "6.1");
  EXPECT_TRUE(testing::awaitTask(playback.refresh()).av1Player);
  playback.applySwitch(true);
  EXPECT_EQ(playback.current(), DevicePlaybackSupport{});
  EXPECT_TRUE(playback.keepDeviceCodecOff());
  ASSERT_TRUE(testing::runUntil([&] { return !playback.writesPending(); }, std::chrono::seconds(30)));
  EXPECT_EQ(storedSwitch(), true);
  EXPECT_EQ(testing::awaitTask(playback.refresh()), DevicePlaybackSupport{});
}

TEST_F(DevicePlaybackTest, ARemoteValueAppliedBeforeTheLoadWinsOverTheStoredOne) {
  tempDir().writeFile("preferences.json", R"({"engine_keep_device_codec_off": true, "device_playback_last": "{\"os\":\"6.1\",\"av1_player\":true}"})");
  DevicePlayback playback(opener(), "6.1");
  playback.applySwitch(false);
  EXPECT_TRUE(testing::awaitTask(playback.refresh()).av1Player);
  EXPECT_FALSE(playback.keepDeviceCodecOff());
}

TEST(DevicePlaybackSupportTest, TextFormNamesEveryFlag) {
  EXPECT_EQ(DevicePlaybackSupport({true, false, true, false, true}).toString(),
            "DevicePlaybackSupport(mediaFoundation: true, vp9Player: false, av1Player: true, vp9GpuUhd: false, av1Gpu8k: true)");
}

}  // namespace
}  // namespace app::core
