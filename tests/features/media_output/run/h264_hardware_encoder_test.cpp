/*
 * Checks how an H.264 hardware encoder is chosen, and when the choice falls back to nullopt, which
 * stands for software encoding with libx264. A test builds an H264HardwareEncoder on a preferences
 * file in its own temporary folder, usually replaces the device check, and awaits resolve() with
 * the path of an ffmpeg. That ffmpeg is mostly a script that leaves a trace of its runs in the
 * same folder, so a test can tell which test encodes ran and with what arguments. Failures, stalls
 * and the on/off switch are then fed in between two resolve() calls. Switch writes finish later
 * than the call that causes them, so the file is read only once writesPending() is false.
 */
#include "features/media_output/public/run/h264_hardware_encoder.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace app::media_output {
namespace {

class H264HardwareEncoderTest : public testing::TempDirTest {
 protected:
  QString preferencesFile() const { return tempDir().filePath("preferences.json"); }

  // The path is captured by value, so the opener stays usable on its own, whenever the encoder
  // calls it.
  H264HardwareEncoder::StoreOpener opener() const {
    return [file = preferencesFile()]() { return preferences::PreferenceStore::open({file}); };
  }

  // Read from the file itself: a second store on the same file would race the holder's writes.
  std::optional<bool> storedSwitch() const {
    QFile file(preferencesFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // With exceptions turned off, broken JSON gives a discarded value instead of a throw. That
    // value is not an object, so it ends as nullopt below.
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    const auto found = json.is_object() ? json.find(H264HardwareEncoder::kSwitchKey) : json.end();
    // A missing key or a value of another type also gives nullopt, which equals neither true nor
    // false, so a switch that was never written cannot pass for one stored as off.
    if (!json.is_object() || found == json.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  }

  // A machine with both the NVIDIA device and a render node.
  static bool everyDevice(const QString&) { return true; }

  // A stand-in ffmpeg that accepts the probe and records its arguments.
  QString acceptingFfmpeg() const {
    testing::FakeTool tool;
    tool.argumentsFile = tempDir().filePath("probe-arguments");
    return testing::writeScriptTool(tempDir().path(), "ffmpeg", tool);
  }
};

TEST_F(H264HardwareEncoderTest, DebiansFfmpegLacksTheEncodersAndProbesEachOnce) {
  // Debian's ffmpeg behind a script that counts its runs, on a machine that claims both devices:
  // every candidate's test encode fails without the hardware behind them.
  const QString runs = tempDir().filePath("runs");
  // The exec replaces bash with the real ffmpeg, so the encoder sees ffmpeg's own exit code and
  // output. The path of the count file is quoted for the shell because the script text is built
  // from it.
  const QString ffmpeg = tempDir().writeFile(
      "ffmpeg", "#!/bin/bash\necho run >> " + testing::shellQuote(runs.toUtf8()) + "\nexec /usr/bin/ffmpeg \"$@\"\n");
  ASSERT_TRUE(QFile::setPermissions(ffmpeg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  H264HardwareEncoder encoder(opener());
  encoder.setDeviceCheck(&everyDevice);
  EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), std::nullopt);
  // The second call has to be answered from what the first one learned; a new round of probes
  // would add lines to the count.
  EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), std::nullopt);
  QFile counted(runs);
  ASSERT_TRUE(counted.open(QIODevice::ReadOnly));
  // Three lines for two calls: one test encode for each of the three candidates, and none for the
  // repeat.
  EXPECT_EQ(counted.readAll(), "run\nrun\nrun\n");
}

TEST_F(H264HardwareEncoderTest, EachEncoderIsTriedOnlyWhereItsDeviceExists) {
  const struct {
    const char* name;
    QStringList devices;
    std::optional<QString> expected;
  } cases[] = {
      {"no device: no test encode at all", {}, std::nullopt},
      {"render node only: Quick Sync first", {"/dev/dri/renderD128"}, QString("h264_qsv")},
      {"NVIDIA device only", {"/dev/nvidiactl"}, QString("h264_nvenc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A record left by an earlier case would otherwise be read as this case's probe.
    QFile::remove(tempDir().filePath("probe-arguments"));
    const QString ffmpeg = acceptingFfmpeg();
    H264HardwareEncoder encoder(opener());
    encoder.setDeviceCheck([devices = c.devices](const QString& path) { return devices.contains(path); });
    EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), c.expected);
    const QStringList probed = testing::readRecordedArguments(tempDir().filePath("probe-arguments"));
    if (c.expected) {
      EXPECT_TRUE(probed.contains(*c.expected)) << probed.join(' ').toStdString();
    } else {
      EXPECT_FALSE(QFile::exists(tempDir().filePath("probe-arguments")));
    }
  }
}

TEST_F(H264HardwareEncoderTest, EachProbeRunsTheEncodersOwnSettings) {
  // The part before the encoder's name is the same for each candidate: a one second 1280x720 test
  // picture, ending in the option that takes the name.
  const QStringList head{"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                         "testsrc2=size=1280x720:rate=30:duration=1", "-map", "0:v", "-c:0"};
  const QStringList tail{"-f", "null", "/dev/null"};
  const struct {
    const char* encoder;
    QStringList settings;
  } cases[] = {
      {"h264_nvenc", {"-pix_fmt:0", "yuv420p", "-b:0", "0", "-cq:0", "19", "-profile:0", "high", "-level:0", "4.1"}},
      {"h264_qsv", {"-pix_fmt:0", "nv12", "-global_quality:0", "19", "-profile:0", "high", "-level:0", "41"}},
      {"h264_vaapi",
       {"-vaapi_device", "/dev/dri/renderD128", "-filter:0", "format=nv12,hwupload", "-qp:0", "19", "-profile:0", "high",
        "-level:0", "4.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoder);
    EXPECT_EQ(H264HardwareEncoder::probeArguments(c.encoder), head + QStringList{c.encoder} + c.settings + tail);
  }
  // Through a run: the first candidate on a machine with every device.
  const QString ffmpeg = acceptingFfmpeg();
  H264HardwareEncoder encoder(opener());
  encoder.setDeviceCheck(&everyDevice);
  EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), QString("h264_nvenc"));
  // Comparing the recorded command line with the static builder ties the table above to what a
  // real resolve() runs.
  EXPECT_EQ(testing::readRecordedArguments(tempDir().filePath("probe-arguments")), H264HardwareEncoder::probeArguments("h264_nvenc"));
}

// A single failure is forgiven and a second one retires the encoder, while one stall is enough by
// itself. The change must show in the very next resolve() on the same object.
TEST_F(H264HardwareEncoderTest, FailuresAndStallsHandEveryEncodeToLibx264) {
  struct Case {
    const char* name;
    std::function<void(H264HardwareEncoder&)> happen;
    std::optional<QString> expected;
  };
  const QString encoderName = "h264_nvenc";
  const std::vector<Case> cases{
      {"one failure", [&](H264HardwareEncoder& e) { e.recordFailure(encoderName); }, encoderName},
      {"two failures", [&](H264HardwareEncoder& e) { e.recordFailure(encoderName); e.recordFailure(encoderName); }, std::nullopt},
      {"one stall", [&](H264HardwareEncoder& e) { e.retire(encoderName); }, std::nullopt},
  };
  const QString ffmpeg = acceptingFfmpeg();
  for (const Case& c : cases) {
    // A new object for each case starts with no failures counted; a shared one would carry the
    // first case's failure into the second.
    H264HardwareEncoder encoder(opener());
    // Only the NVIDIA device: once it is retired no other encoder is left.
    encoder.setDeviceCheck([](const QString& path) { return path == QLatin1String("/dev/nvidiactl"); });
    // The encoder has to be in use first, or the nullopt expected afterwards would prove nothing.
    ASSERT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), encoderName) << c.name;
    c.happen(encoder);
    EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), c.expected) << c.name;
  }
}

TEST_F(H264HardwareEncoderTest, AMissingProgramMeansLibx264) {
  // The path names nothing in the fresh folder, so no test encode can succeed, and the caller must
  // get the ordinary nullopt rather than an error.
  H264HardwareEncoder encoder(opener());
  EXPECT_EQ(testing::awaitTask(encoder.resolve(tempDir().filePath("no-ffmpeg"))), std::nullopt);
}

TEST_F(H264HardwareEncoderTest, TheStoredSwitchTurnsHardwareEncodingOffUntilARemoteValueWins) {
  // The file has to exist before the encoder opens its store, since this test is about a value
  // left by an earlier session.
  tempDir().writeFile("preferences.json", R"({"engine_gpu_encode_off": true})");
  const QString ffmpeg = acceptingFfmpeg();

  H264HardwareEncoder stored(opener());
  stored.setDeviceCheck(&everyDevice);
  EXPECT_EQ(testing::awaitTask(stored.resolve(ffmpeg)), std::nullopt);
  EXPECT_TRUE(stored.gpuEncodeOff());

  // Applied before the stored value is read: the remote value wins and replaces it.
  H264HardwareEncoder remote(opener());
  remote.setDeviceCheck(&everyDevice);
  remote.applySwitch(false);
  EXPECT_EQ(testing::awaitTask(remote.resolve(ffmpeg)), QString("h264_nvenc"));
}

TEST_F(H264HardwareEncoderTest, RemoteSwitchValuesAreStored) {
  const QString ffmpeg = acceptingFfmpeg();
  H264HardwareEncoder encoder(opener());
  encoder.setDeviceCheck(&everyDevice);
  // Resolving first shows that the encoder works, so the nullopt after applySwitch(true) can only
  // come from the switch.
  EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), QString("h264_nvenc"));
  encoder.applySwitch(true);
  EXPECT_EQ(testing::awaitTask(encoder.resolve(ffmpeg)), std::nullopt);
  // applySwitch() returns before the value is on disk. Reading the file without this wait could
  // still find the old content.
  ASSERT_TRUE(testing::runUntil([&] { return !encoder.writesPending(); }, std::chrono::seconds(30)));
  EXPECT_EQ(storedSwitch(), true);
  encoder.applySwitch(false);
  ASSERT_TRUE(testing::runUntil([&] { return !encoder.writesPending(); }, std::chrono::seconds(30)));
  EXPECT_EQ(storedSwitch(), false);
}

}  // namespace
}  // namespace app::media_output
