#pragma once

// The convert tool: the formats offered for the selected file (never its own), the one in force,
// the job for a format, and the window of an animated GIF or WebP with its setters. Functions of
// the studio state, so that the batch can build one file after another.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QList>

namespace app::studio {

inline constexpr qint64 kGifMinLengthMs = 500;
inline constexpr qint64 kGifMaxLengthMs = 15000;

// The probed duration in whole milliseconds; 0 when unknown.
qint64 studioDurationMs(const StudioState& state);
// Never empty; in display order.
QList<conversion::OutputFormat> convertTargets(const StudioState& state);
// The chosen format while it is offered, else the first target.
conversion::OutputFormat effectiveConvertFormat(const StudioState& state);
conversion::ConversionConfig buildConvertConfig(const StudioState& state, conversion::OutputFormat format);

// The window setters keep a window of a known clip inside it; each start change, and a length
// change that moves the start, asks the picker's preview to seek there.
void setGifStart(StudioState& state, qint64 startMs);
void setGifLength(StudioState& state, qint64 lengthMs);
// The rough size of the animation in bytes.
qint64 gifEstimateBytes(qint64 lengthMs, int fps, int width);

}  // namespace app::studio
