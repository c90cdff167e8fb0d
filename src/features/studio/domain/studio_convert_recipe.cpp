/*
 * Decides what a file may be converted to and builds the job for one format. The offered list
 * depends on the file's extension and its probed streams; effectiveConvertFormat checks the stored
 * choice against that list on each call, so a choice that no longer fits is passed over without
 * being cleared. buildConvertConfig has separate branches for sound, animation and video. The two
 * setters keep the animation window in the state, while buildConvertConfig limits it again for the
 * job without writing back.
 */
#include "features/studio/domain/studio_convert_recipe.h"

#include "conversion/conversion_records.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/studio/domain/studio_process_rules.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;
using conversion::OutputFormat;
using conversion::OutputFormatCategory;
using conversion::VideoCodecOption;

namespace {

QString inputExtension(const StudioState& state) {
  if (!state.filePath) return {};
  // Lower case lets CLIP.MP4 match the same formats as clip.mp4.
  return QFileInfo(*state.filePath).suffix().toLower().remove(QLatin1Char('.'));
}

bool isAudio(OutputFormat format) { return conversion::category(format) == OutputFormatCategory::audio; }

}  // namespace

QList<OutputFormat> convertTargets(const StudioState& state) {
  using F = OutputFormat;
  const QString extension = inputExtension(state);
  // An unprobed file is not audio only, so it is offered the video list, sound formats included.
  const bool audioOnly = state.info && !state.info->videoPresent;
  QList<F> base;
  if (audioOnly) {
    base = {F::mp3, F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus};
  } else if (extension == QLatin1String("gif") || extension == QLatin1String("webp")) {
    base = {F::mp4, F::webm, F::gif, F::webp};
  } else {
    base = {F::mp4, F::mkv, F::mov, F::webm, F::avi, F::gif, F::webp, F::mp3, F::m4a, F::aac, F::wav, F::flac, F::ogg, F::opus};
  }
  const std::optional<F> own = extension.isEmpty() ? std::nullopt : conversion::outputFormatFromExtension(extension);
  // Sound formats are dropped only when a probe has shown a picture and no sound; without a probe
  // they stay.
  const bool silentVideo = state.info && state.info->videoPresent && !state.info->audioPresent;
  QList<F> offered;
  for (const F format : base) {
    if (own && format == *own) continue;
    if (silentVideo && isAudio(format)) continue;
    offered.append(format);
  }
  // Every list above holds formats of two kinds at least, so one is always left.
  return offered;
}

OutputFormat effectiveConvertFormat(const StudioState& state) {
  const QList<OutputFormat> targets = convertTargets(state);
  if (state.convertFormat && targets.contains(*state.convertFormat)) return *state.convertFormat;
  return targets.first();
}

ConversionConfig buildConvertConfig(const StudioState& state, OutputFormat format) {
  ConversionConfig config(format);
  if (isAudio(format)) {
    config.audioCodec = audioCodecFor(format);
    // WAV and FLAC get no bit rate, since neither is encoded to a chosen one.
    if (format != OutputFormat::wav && format != OutputFormat::flac) config.audioBitrate = state.audioKbps;
    if (format == OutputFormat::mp3) config.channelLayout = QStringLiteral("stereo");
    config.removeVideo = true;
    return config;
  }
  if (format == OutputFormat::gif || format == OutputFormat::webp) {
    const qint64 d = studioDurationMs(state);
    qint64 s = state.gifStartMs;
    qint64 e = s + state.gifDurationMs;
    // For a 10 s clip, a start of 8000 with a length of 5000 ends at 13000, is cut back to 10000
    // and gives a 2 s animation. With an unknown duration the window is used as stored.
    if (d > 0) {
      s = std::clamp<qint64>(s, 0, d);
      e = std::clamp<qint64>(e, 0, d);
    }
    // An empty or reversed window becomes one second, so the trim range has a positive length.
    if (s >= e) e = s + 1000;
    config.trim = conversion::TrimRange{s, std::min(e, s + kGifMaxLengthMs)};
    config.resolution = conversion::ResolutionOption::custom;
    config.customWidth = state.gifWidth;
    config.fps = state.gifFps;
    config.removeAudio = true;
    return config;
  }
  // The codecs need separate tables because their CRF scales differ: H.264 runs to 51 and VP9 to
  // 63. The quality enum's order must match both.
  static constexpr int kCrfH264[] = {18, 23, 28};
  static constexpr int kCrfVp9[] = {28, 33, 38};
  const int level = static_cast<int>(state.convertQuality);
  const bool webm = format == OutputFormat::webm;
  config.videoCodec = webm ? VideoCodecOption::vp9 : VideoCodecOption::h264;
  config.audioCodec = webm ? AudioCodecOption::opus : AudioCodecOption::aac;
  config.crf = webm ? kCrfVp9[level] : kCrfH264[level];
  config.encoderPreset = QStringLiteral("medium");
  config.audioBitrate = 192;
  return config;
}

// The start wins over the length: in a 10 s clip with a 3000 ms window, a start of 8000 shortens
// it to 2000. Only when less than the minimum would remain does the start give way: 9800 leaves
// 200, so the length becomes 500 and the start 9500.
void setGifStart(StudioState& state, qint64 startMs) {
  const qint64 d = studioDurationMs(state);
  state.gifStartMs = d > 0 ? std::clamp<qint64>(startMs, 0, d) : std::max<qint64>(0, startMs);
  if (d > 0 && state.gifStartMs + state.gifDurationMs > d) {
    state.gifDurationMs = d - state.gifStartMs;
    if (state.gifDurationMs < kGifMinLengthMs) {
      state.gifDurationMs = kGifMinLengthMs;
      state.gifStartMs = std::clamp<qint64>(d - kGifMinLengthMs, 0, d);
    }
  }
  state.gifSeekMs = state.gifStartMs;
  // The counter changes even when the position does not, so a repeated seek to the same place can
  // still be told apart.
  ++state.gifSeekToken;
}

// Here the length wins and the start moves: in a 10 s clip starting at 8000, a length of 5000
// pulls the start back to 5000. A window that still fits leaves the seek request untouched.
void setGifLength(StudioState& state, qint64 lengthMs) {
  const qint64 d = studioDurationMs(state);
  state.gifDurationMs = std::clamp(lengthMs, kGifMinLengthMs, kGifMaxLengthMs);
  if (d > 0 && state.gifStartMs + state.gifDurationMs > d) {
    state.gifStartMs = std::clamp<qint64>(d - state.gifDurationMs, 0, d);
    state.gifSeekMs = state.gifStartMs;
    ++state.gifSeekToken;
  }
}

// Assumes a 16:9 picture and 0.16 bytes per pixel per frame, with the length held to 0.1 to 60 s.
// For 3 s at 10 fps and width 480 the height is 270, a frame is 20736 bytes and the total 622080.
qint64 gifEstimateBytes(qint64 lengthMs, int fps, int width) {
  const double seconds = std::clamp(static_cast<double>(lengthMs) / 1000.0, 0.1, 60.0);
  const double height = static_cast<double>(static_cast<qint64>(width) * 9) / 16.0;
  return static_cast<qint64>(std::llround(seconds * fps * (width * height * 0.16)));
}

}  // namespace app::studio
