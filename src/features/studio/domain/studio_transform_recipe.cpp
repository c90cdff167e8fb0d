/*
 * Turns the transform and resize settings of a StudioState into warning keys and ffmpeg configs,
 * without changing the state. Both builders end in reshapeConfig, which takes container and codec
 * from the input path and carries the filters as extra arguments. The crop box is held in
 * fractions, so its pixels come from the upright probed size, with the sides swapped for an odd
 * quarter turn. The builders do not call transformResizeCheck themselves.
 */
#include "features/studio/domain/studio_transform_recipe.h"

#include "features/studio/domain/studio_process_rules.h"

#include <cmath>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::ConversionConfig;

namespace {

// An input without probe data does not count as videoless, so it is not refused on that ground.
bool reshapeVideoless(const StudioState& state) { return state.info && !state.info->videoPresent; }

// Empty unless both sides are known and at least 1, so callers can divide by them.
std::optional<QSize> reshapeProbedSize(const StudioState& state) {
  if (!state.info || !state.info->width || !state.info->height || *state.info->width < 1 || *state.info->height < 1)
    return std::nullopt;
  const QSize stored(static_cast<int>(*state.info->width), static_cast<int>(*state.info->height));
  // ffmpeg turns a picture with a display matrix upright before the filters see it.
  return state.info->rotation % 180 != 0 ? stored.transposed() : stored;
}

qint64 cropRound(double value) { return static_cast<qint64>(std::round(value)); }

ConversionConfig reshapeConfig(const StudioState& state, QStringList extra) {
  const StudioVideoOut out = state.filePath ? videoOutFor(*state.filePath) : StudioVideoOut{};
  ConversionConfig config;
  config.outputFormat = out.format;
  config.videoCodec = out.codec;
  config.crf = out.crf;
  config.encoderPreset = QStringLiteral("medium");
  // Only the picture is filtered, so the sound passes through without a new encode.
  config.audioCodec = AudioCodecOption::copy;
  config.extraArgs = std::move(extra);
  return config;
}

}  // namespace

bool cropActive(const QRectF& crop) {
  return crop.left() > 0.005 || crop.top() > 0.005 || crop.width() < 0.995 || crop.height() < 0.995;
}

// Full circles cancel out: 4 or -4 quarter turns are no change, while -1 is one.
bool hasCropRotate(const StudioState& state) {
  return state.quarterTurns % 4 != 0 || state.flipH || state.flipV || cropActive(state.cropRect);
}

double transformFrameAspect(const StudioState& state) {
  const std::optional<QSize> size = reshapeProbedSize(state);
  return size ? static_cast<double>(size->width()) / size->height() : 16.0 / 9.0;
}

qint64 evenDown(qint64 value) { return value - (value & 1); }

QRectF centeredCropRect(const StudioState& state, std::optional<double> aspect) {
  if (!aspect || *aspect <= 0) return QRectF(0, 0, 1, 1);
  double r = transformFrameAspect(state);
  // An odd quarter turn swaps the frame's sides, so its ratio is inverted before the comparison.
  if (state.quarterTurns % 2 != 0) r = 1.0 / r;
  const double a = *aspect;
  // One side fills the frame and the other shrinks. For a 1920x1080 picture and a square box, r is
  // about 1.78 and a is 1, so h is 1, w is 0.5625 and the left margin is 0.21875.
  const double w = a >= r ? 1.0 : a / r;
  const double h = a >= r ? r / a : 1.0;
  return QRectF((1 - w) / 2, (1 - h) / 2, w, h);
}

QSize resizeDims(SocialTarget target) {
  switch (target) {
    case SocialTarget::vertical: return {1080, 1920};
    case SocialTarget::square: return {1080, 1080};
    case SocialTarget::portrait: return {1080, 1350};
    case SocialTarget::wide: return {1920, 1080};
  }
  return {1080, 1920};
}

QString socialTargetLabel(SocialTarget target) {
  switch (target) {
    case SocialTarget::vertical: return QStringLiteral("9:16");
    case SocialTarget::square: return QStringLiteral("1:1");
    case SocialTarget::portrait: return QStringLiteral("4:5");
    case SocialTarget::wide: return QStringLiteral("16:9");
  }
  return {};
}

QStringList cropRotateFilters(const StudioState& state) {
  QStringList filters;
  if (state.flipH) filters << QStringLiteral("hflip");
  if (state.flipV) filters << QStringLiteral("vflip");
  // A C++ remainder keeps its sign, so 4 is added: -1 becomes 3, one turn anticlockwise.
  const int turns = ((state.quarterTurns % 4) + 4) % 4;
  if (turns == 1) filters << QStringLiteral("transpose=1");
  if (turns == 2) filters << QStringLiteral("transpose=1") << QStringLiteral("transpose=1");
  if (turns == 3) filters << QStringLiteral("transpose=2");
  const std::optional<QSize> size = reshapeProbedSize(state);
  // Without a probed size the fractions cannot become pixels, so the crop is dropped and the flips
  // and turns remain.
  if (!cropActive(state.cropRect) || !size) return filters;
  const QRectF& crop = state.cropRect;
  // The crop filter runs after the turns: a 1920x1080 picture turned once is 1080 wide and 1920
  // high here.
  const qint64 frameW = turns % 2 ? size->height() : size->width();
  const qint64 frameH = turns % 2 ? size->width() : size->height();
  qint64 w = cropRound(crop.width() * frameW);
  qint64 h = cropRound(crop.height() * frameH);
  qint64 x = cropRound(crop.left() * frameW);
  qint64 y = cropRound(crop.top() * frameH);
  // A box that ran past the frame (an edited rectangle, a size rounded up) is held inside it.
  w = std::min(w, frameW);
  h = std::min(h, frameH);
  w = evenDown(w);
  // x and w are rounded separately. In a frame 103 wide, a box from 0.5 with width 0.5 gives x 52
  // and w 52, one pixel too far, so x moves back to 51.
  if (x + w > frameW) x = frameW - w;
  h = evenDown(h);
  if (y + h > frameH) y = frameH - h;
  x = std::max<qint64>(0, x);
  y = std::max<qint64>(0, y);
  // A side of one pixel is 0 after evenDown, and such a crop is left out.
  if (w > 0 && h > 0) filters << QStringLiteral("crop=%1:%2:%3:%4").arg(w).arg(h).arg(x).arg(y);
  return filters;
}

std::optional<QString> transformResizeCheck(const StudioState& state) {
  if (state.toolId == QLatin1String("transform")) {
    if (reshapeVideoless(state)) return QStringLiteral("studio.error.transformVideoOnly");
    if (!hasCropRotate(state)) return QStringLiteral("studio.error.needTransform");
  }
  if (state.toolId == QLatin1String("resize") && reshapeVideoless(state)) return QStringLiteral("studio.error.resizeVideoOnly");
  return std::nullopt;
}

ConversionConfig buildCropRotateConfig(const StudioState& state) {
  // A crop alone on a file of unknown size leaves no filter: ffmpeg refuses an empty "-vf".
  const QStringList filters = cropRotateFilters(state);
  if (filters.isEmpty()) return reshapeConfig(state, {});
  return reshapeConfig(state, {QStringLiteral("-vf"), filters.join(QLatin1Char(','))});
}

ConversionConfig buildResizeConfig(const StudioState& state) {
  const QSize dims = resizeDims(state.socialTarget);
  const QString w = QString::number(dims.width());
  const QString h = QString::number(dims.height());
  switch (state.resizeFill) {
    case ResizeFill::crop:
      // The picture is scaled to cover the frame, then the overhang is cut: 1920x1080 into
      // 1080x1920 grows to about 3413x1920 and keeps the middle 1080 columns.
      return reshapeConfig(state, {QStringLiteral("-vf"),
                                   QStringLiteral("scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,setsar=1").arg(w, h)});
    case ResizeFill::bars:
      // Here the picture is scaled to fit inside: 1920x1080 becomes about 1080x608, with some 656
      // black lines above and below.
      return reshapeConfig(
          state, {QStringLiteral("-vf"),
                  QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:black,setsar=1")
                      .arg(w, h)});
    case ResizeFill::blur: break;
  }
  // The input is used twice: one copy covers the frame and is blurred, the other fits inside it
  // and is laid over the centre.
  const QString graph = QStringLiteral(
                            "[0:v]split[bg][fg];[bg]scale=%1:%2:force_original_aspect_ratio=increase,crop=%1:%2,"
                            "boxblur=luma_radius=40:luma_power=2[b];[fg]scale=%1:%2:force_original_aspect_ratio=decrease[f];"
                            "[b][f]overlay=(W-w)/2:(H-h)/2,setsar=1[v]")
                            .arg(w, h);
  // An explicit -map turns off ffmpeg's own choice of streams, so the sound must be mapped too;
  // the question mark keeps a silent input from failing.
  return reshapeConfig(state, {QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[v]"),
                               QStringLiteral("-map"), QStringLiteral("0:a?")});
}

}  // namespace app::studio
