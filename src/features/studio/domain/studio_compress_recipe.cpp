/*
 * Turns the compress settings and the probed facts of one file into an encoder config and a size
 * estimate. The gate in canTargetSize decides between the two modes: buildCompressConfig and
 * compressEstBytes both ask it, so a target-size request on a file of unknown or very short length
 * is built and estimated by quality level instead. effectiveTargetMB limits the target on each
 * read and leaves the stored value alone; setCompressMode is the one function here that writes to
 * the state.
 */
#include "features/studio/domain/studio_compress_recipe.h"

#include <algorithm>
#include <cmath>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::OutputFormat;
using conversion::ResolutionOption;
using conversion::VideoCodecOption;

namespace {

constexpr double kBytesPerMB = 1024.0 * 1024.0;
// Kilobits of 1024 bits in a megabyte of 1024 * 1024 bytes: 10 MB over 60 s is 81920 / 60, about
// 1365 kbit/s.
constexpr double kKbitPerMB = 8192.0;
constexpr double kMinTargetMB = 0.2;

qint64 roundHalfAway(double value) { return static_cast<qint64>(std::llround(value)); }

// False while nothing is probed, so an unknown input takes the video path.
bool audioOnly(const StudioState& state) { return state.info && !state.info->videoPresent; }

double sourceMB(const StudioState& state) { return static_cast<double>(state.fileBytes) / kBytesPerMB; }

// The result indexes the three-entry tables below, so the enum's order must match theirs, from
// lightest to strongest compression.
int levelIndex(CompressLevel level) { return static_cast<int>(level); }

}  // namespace

std::optional<int> resolutionHeight(ResolutionOption option) {
  switch (option) {
    case ResolutionOption::p2160: return 2160;
    case ResolutionOption::p1440: return 1440;
    case ResolutionOption::p1080: return 1080;
    case ResolutionOption::p720: return 720;
    case ResolutionOption::p480: return 480;
    case ResolutionOption::p360: return 360;
    case ResolutionOption::original:
    case ResolutionOption::custom: return std::nullopt;
  }
  return std::nullopt;
}

double compressDurationSec(const StudioState& state) {
  if (!state.info || !state.info->duration) return 0;
  return static_cast<double>(state.info->duration->count()) / 1000.0;
}

bool canTargetSize(const StudioState& state) { return compressDurationSec(state) > 0.5; }

double effectiveTargetMB(const StudioState& state) {
  const double source = sourceMB(state);
  if (source <= 0) return state.targetMB;
  // Below 0.2 MB the range is empty: the file's own size is the most it may take.
  if (source < kMinTargetMB) return source;
  // std::clamp needs its low bound not to exceed the high one; the two returns above guarantee
  // that.
  return std::clamp(state.targetMB, kMinTargetMB, source);
}

qint64 targetVideoKbps(const StudioState& state) {
  const double seconds = compressDurationSec(state);
  if (seconds <= 0.5) return 100;
  // The 128 is the audio bit rate buildCompressConfig sets for video. 10 MB over 60 s leaves 1365
  // - 128 = 1237 kbit/s; 1 MB over 60 s would leave about 8 and is raised to 100.
  const double budget = effectiveTargetMB(state) * kKbitPerMB / seconds - 128;
  return budget < 100 ? 100 : roundHalfAway(budget);
}

ResolutionOption effectiveCompressResolution(const StudioState& state) {
  const std::optional<int> cap = resolutionHeight(state.compressRes);
  if (!cap || !state.info || !state.info->height) return state.compressRes;
  // An equal height also counts as original, so a 1080 cap on a 1080 input asks for no scaling.
  // With the input height unknown, the cap stays as chosen.
  return *cap >= *state.info->height ? ResolutionOption::original : state.compressRes;
}

ConversionConfig buildCompressConfig(const StudioState& state) {
  static constexpr int kCrfH264[] = {22, 26, 30};
  static constexpr int kCrfH265[] = {26, 28, 32};
  static constexpr int kAudioKbps[] = {192, 128, 96};
  const int level = levelIndex(state.compressLevel);
  const bool toSize = state.compressMode == CompressMode::targetSize && canTargetSize(state);
  ConversionConfig config;
  if (audioOnly(state)) {
    qint64 kbps = kAudioKbps[level];
    // A sound file has no video to share with, so the whole budget goes to audio: 4 MB over 180 s
    // is 32768 / 180, or 182 kbit/s.
    if (toSize) kbps = std::clamp<qint64>(roundHalfAway(effectiveTargetMB(state) * kKbitPerMB / compressDurationSec(state)), 32, 320);
    config.outputFormat = OutputFormat::m4a;
    config.audioCodec = AudioCodecOption::aac;
    config.audioBitrate = kbps;
    return config;
  }
  config.outputFormat = OutputFormat::mp4;
  config.videoCodec = state.compressH265 ? VideoCodecOption::h265 : VideoCodecOption::h264;
  config.encoderPreset = QStringLiteral("medium");
  config.resolution = effectiveCompressResolution(state);
  config.audioCodec = AudioCodecOption::aac;
  config.audioBitrate = 128;
  // Each branch sets its own rate control only: a bit rate with two passes, or a CRF.
  if (toSize) {
    config.videoBitrate = targetVideoKbps(state);
    config.twoPass = true;
  } else {
    config.crf = state.compressH265 ? kCrfH265[level] : kCrfH264[level];
  }
  return config;
}

std::optional<qint64> compressEstBytes(const StudioState& state) {
  if (state.compressMode == CompressMode::targetSize && canTargetSize(state))
    return roundHalfAway(effectiveTargetMB(state) * kBytesPerMB);
  if (state.fileBytes <= 0) return std::nullopt;
  const int level = levelIndex(state.compressLevel);
  double factor = 0;
  if (audioOnly(state)) {
    static constexpr double kAudio[] = {0.6, 0.42, 0.3};
    factor = kAudio[level];
  } else {
    static constexpr double kVideo[] = {0.68, 0.45, 0.28};
    factor = kVideo[level];
    if (state.compressH265) factor *= 0.72;
    const std::optional<int> cap = resolutionHeight(state.compressRes);
    // Size is taken to follow the pixel count, so the height ratio is squared. A 2160 input capped
    // to 1080 multiplies the factor by 0.25: 100 MB at the middle H.264 level is estimated at 100
    // * 0.45 * 0.25, about 11 MB.
    if (cap && state.info && state.info->height && *state.info->height > 0 && *cap < *state.info->height) {
      const double ratio = static_cast<double>(*cap) / static_cast<double>(*state.info->height);
      factor *= ratio * ratio;
    }
  }
  return roundHalfAway(static_cast<double>(state.fileBytes) * factor);
}

void setCompressMode(StudioState& state, CompressMode mode) {
  state.compressMode = mode;
  if (mode != CompressMode::targetSize) return;
  const double source = sourceMB(state);
  // A usable target survives the switch, and an unknown size changes nothing. For a 40 MB input a
  // target of 50 becomes 20; for 0.3 MB the half, 0.15, is raised to 0.2.
  if (source > 0 && (state.targetMB >= source || state.targetMB <= 0))
    state.targetMB = source < kMinTargetMB ? source : std::clamp(source / 2, kMinTargetMB, source);
}

}  // namespace app::studio
