#pragma once

// Turning, mirroring and cropping (the transform tool), and reframing to a fixed social frame size
// with a blurred copy, black bars or a crop (the resize tool): checks and recipes over the studio
// state. The crop box is held in frame units of the turned and mirrored picture.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <optional>

namespace app::studio {

// The crop box is not the whole frame (a margin under half a percent counts as none).
bool cropActive(const QRectF& crop);
// Any turn, flip or crop.
bool hasCropRotate(const StudioState& state);
// The width-to-height ratio of the picture as the stage shows it: 16:9 without a probed size.
double transformFrameAspect(const StudioState& state);
// The largest centred box of the ratio in the turned frame; none gives the whole frame.
QRectF centeredCropRect(const StudioState& state, std::optional<double> aspect);

// The largest even number not above `value`: encoders take even frame sizes only.
qint64 evenDown(qint64 value);
QSize resizeDims(SocialTarget target);
// "9:16", "1:1", "4:5", "16:9".
QString socialTargetLabel(SocialTarget target);

// The picture filters of the transform tool: flips, turns, then the crop in the turned frame,
// sizes made even and kept inside it.
QStringList cropRotateFilters(const StudioState& state);

// The warning key of the first failed check of transform or resize; none otherwise.
std::optional<QString> transformResizeCheck(const StudioState& state);

conversion::ConversionConfig buildCropRotateConfig(const StudioState& state);
conversion::ConversionConfig buildResizeConfig(const StudioState& state);

}  // namespace app::studio
