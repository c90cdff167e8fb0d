/*
 * Pins the numbers behind the compress recipe, the step from a StudioState to a conversion config
 * and a size estimate, with no conversion run. The tests fill in a state, call
 * buildCompressConfig, compressEstBytes, effectiveTargetMB or canTargetSize on it, and compare the
 * results with figures worked out by hand. setCompressMode changes the state itself, so a target
 * set before it may be replaced while one set after it stands. Tests that set no mode or level
 * lean on the defaults of StudioState: quality mode with the balanced figures.
 */
#include "features/studio/domain/studio_compress_recipe.h"

#include <gtest/gtest.h>

#include <chrono>

namespace app::studio {
namespace {

using conversion::AudioCodecOption;
using conversion::OutputFormat;
using conversion::ResolutionOption;
using conversion::VideoCodecOption;

constexpr qint64 kMB = 1024 * 1024;

// A size of 0 stands for unknown, and an absent duration or height stays absent in the probe
// result, so each gap can be tested alone. Sound is present in every state made here; video =
// false gives a sound file.
StudioState input(qint64 bytes, std::optional<qint64> durationMs, bool video = true, std::optional<qint64> height = {}) {
  StudioState state;
  state.toolId = QStringLiteral("compress");
  state.filePath = QStringLiteral("/media/clip.mp4");
  state.fileBytes = bytes;
  conversion::MediaInfo info;
  if (durationMs) info.duration = std::chrono::milliseconds(*durationMs);
  info.videoPresent = video;
  info.audioPresent = true;
  info.height = height;
  state.info = info;
  return state;
}

TEST(StudioCompressRecipeTest, ATargetSizeBecomesTheTwoPassBitRateTheDurationAllows) {
  StudioState state = input(100 * kMB, 60'000);
  state.compressMode = CompressMode::targetSize;
  state.targetMB = 20;
  auto config = buildCompressConfig(state);
  // 8192 is one MB in kilobits of 1024 bits, and the 128 taken off is the audio rate checked
  // below. The exact result, 2602.67, is rounded to the nearest whole number.
  EXPECT_EQ(config.videoBitrate, 2603);  // 20 x 8192 / 60 - 128
  EXPECT_TRUE(config.twoPass);
  EXPECT_EQ(config.crf, std::nullopt);
  EXPECT_EQ(config.outputFormat, OutputFormat::mp4);
  EXPECT_EQ(config.videoCodec, VideoCodecOption::h264);
  EXPECT_EQ(config.encoderPreset, QStringLiteral("medium"));
  EXPECT_EQ(config.audioBitrate, 128);
  EXPECT_FALSE(config.hwAccel);
  EXPECT_EQ(compressEstBytes(state), 20 * kMB);
  state.compressH265 = true;
  EXPECT_EQ(buildCompressConfig(state).videoCodec, VideoCodecOption::h265);

  // A budget below the audio's share still gets 100 kbit/s.
  StudioState tiny = input(300 * kMB, 600'000);
  tiny.compressMode = CompressMode::targetSize;
  tiny.targetMB = 5;
  EXPECT_EQ(buildCompressConfig(tiny).videoBitrate, 100);
}

TEST(StudioCompressRecipeTest, TheTargetStaysWithinTheInputAndTheModeSwitchResetsOneItCannotReach) {
  StudioState state = input(30 * kMB, 60'000);
  state.targetMB = 50;
  EXPECT_DOUBLE_EQ(effectiveTargetMB(state), 30);
  setCompressMode(state, CompressMode::targetSize);
  // 50 MB is more than the 30 MB input, so the switch puts half the input's size in its place.
  EXPECT_DOUBLE_EQ(state.targetMB, 15);
  state.targetMB = 0;
  setCompressMode(state, CompressMode::quality);
  EXPECT_DOUBLE_EQ(state.targetMB, 0);  // quality leaves it alone
  EXPECT_DOUBLE_EQ(effectiveTargetMB(state), 0.2);
  // The field's limits: 1,000,000 MB on a 30 MB file uses 30 MB.
  state.targetMB = 1'000'000;
  EXPECT_DOUBLE_EQ(effectiveTargetMB(state), 30);
  // Unknown size: the target as it stands.
  StudioState unknown = input(0, 60'000);
  unknown.targetMB = 1'000'000;
  EXPECT_DOUBLE_EQ(effectiveTargetMB(unknown), 1'000'000);
  // A file below 0.2 MB is held to its own size, never asked to grow.
  StudioState small = input(100'000, 10'000);
  small.targetMB = 20;
  // The literal must be a double: kMB is an integer, and 100'000 / kMB would give 0 instead of
  // about 0.095.
  EXPECT_DOUBLE_EQ(effectiveTargetMB(small), 100'000.0 / kMB);
  setCompressMode(small, CompressMode::targetSize);
  // Half the size would be about 0.048 MB, but the reset gives the full 0.095 MB.
  EXPECT_DOUBLE_EQ(small.targetMB, 100'000.0 / kMB);
}

TEST(StudioCompressRecipeTest, SoundFilesGetAnM4aAtTheLevelsOrTheTargetsBitRate) {
  StudioState state = input(10 * kMB, 300'000, false);
  state.compressMode = CompressMode::targetSize;
  state.targetMB = 3;
  auto config = buildCompressConfig(state);
  EXPECT_EQ(config.outputFormat, OutputFormat::m4a);
  EXPECT_EQ(config.audioCodec, AudioCodecOption::aac);
  // With no picture the whole budget goes to sound: 3 x 8192 / 300 = 81.92, rounded to 82.
  EXPECT_EQ(config.audioBitrate, 82);
  EXPECT_EQ(config.videoCodec, std::nullopt);
  EXPECT_FALSE(config.twoPass);
  StudioState short_ = input(1 * kMB, 10'000, false);
  short_.compressMode = CompressMode::targetSize;
  // 1 MB over 10 s would allow 819 kbit/s, so the rate stops at its ceiling of 320.
  EXPECT_EQ(buildCompressConfig(short_).audioBitrate, 320);
  const struct {
    CompressLevel level;
    qint64 kbps;
    qint64 h264;
    qint64 h265;
  } levels[] = {{CompressLevel::light, 192, 22, 26}, {CompressLevel::balanced, 128, 26, 28}, {CompressLevel::strong, 96, 30, 32}};
  for (const auto& l : levels) {
    StudioState sound = input(kMB, 10'000, false);
    sound.compressLevel = l.level;
    EXPECT_EQ(buildCompressConfig(sound).audioBitrate, l.kbps);
    StudioState video = input(kMB, 10'000);
    video.compressLevel = l.level;
    EXPECT_EQ(buildCompressConfig(video).crf, l.h264);
    video.compressH265 = true;
    EXPECT_EQ(buildCompressConfig(video).crf, l.h265);
  }
}

TEST(StudioCompressRecipeTest, WithoutAUsableDurationTargetSizeFallsBackToQuality) {
  // Absent, zero and exactly 500 ms all count as unusable; 501 ms, checked at the end, is the
  // first length that passes.
  for (const std::optional<qint64> duration : {std::optional<qint64>{}, std::optional<qint64>{0}, std::optional<qint64>{500}}) {
    StudioState state = input(100 * kMB, duration);
    state.compressMode = CompressMode::targetSize;
    EXPECT_FALSE(canTargetSize(state));
    const auto config = buildCompressConfig(state);
    EXPECT_EQ(config.crf, 26);
    EXPECT_FALSE(config.twoPass);
    EXPECT_EQ(compressEstBytes(state), std::llround(100.0 * kMB * 0.45));
  }
  StudioState twentyHours = input(100 * kMB, 20LL * 3600 * 1000);
  twentyHours.compressMode = CompressMode::targetSize;
  // Even the full 100 MB spread over 72,000 s is about 11 kbit/s, less than the audio takes, so
  // the floor applies.
  EXPECT_EQ(buildCompressConfig(twentyHours).videoBitrate, 100);
  StudioState atHalf = input(100 * kMB, 501);
  EXPECT_TRUE(canTargetSize(atHalf));
}

TEST(StudioCompressRecipeTest, NoUpscalingAndTheEstimateFollowsCodecAndHeight) {
  StudioState state = input(104'857'600, 60'000, true, 720);
  state.compressRes = ResolutionOption::p1080;
  EXPECT_EQ(buildCompressConfig(state).resolution, ResolutionOption::original);
  EXPECT_EQ(compressEstBytes(state), std::llround(104'857'600 * 0.45));
  StudioState tall = input(104'857'600, 60'000, true, 1080);
  tall.compressRes = ResolutionOption::p720;
  tall.compressH265 = true;
  EXPECT_EQ(buildCompressConfig(tall).resolution, ResolutionOption::p720);
  // H.265 and the cut from 1080 to 720 together bring the estimate from 0.45 of the input down to
  // 0.144: 104,857,600 x 0.144 = 15,099,494.4.
  EXPECT_EQ(compressEstBytes(tall), 15'099'494);
  StudioState noHeight = input(kMB, 60'000);
  noHeight.compressRes = ResolutionOption::p480;
  // With no height to compare against, the chosen cap is kept.
  EXPECT_EQ(buildCompressConfig(noHeight).resolution, ResolutionOption::p480);
  // No size known and quality mode: no estimate; no probe at all: the video factors.
  EXPECT_EQ(compressEstBytes(input(0, 60'000)), std::nullopt);
  StudioState unprobed;
  unprobed.fileBytes = 1000;
  EXPECT_EQ(compressEstBytes(unprobed), 450);
  EXPECT_EQ(buildCompressConfig(unprobed).outputFormat, OutputFormat::mp4);
}

}  // namespace
}  // namespace app::studio
