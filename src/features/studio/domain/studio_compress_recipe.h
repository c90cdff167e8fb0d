#pragma once

// The compress tool: by quality (the level picks the CRF, or the bit rate of a sound file) or to
// a target size (two passes at the bit rate the duration allows), never scaling up. Functions of
// the studio state, so that the batch can build one file after another.

#include "conversion/conversion_records.h"
#include "features/studio/domain/studio_screen_state.h"

#include <optional>

namespace app::studio {

// The probed duration in whole milliseconds, as seconds; 0 without one.
double compressDurationSec(const StudioState& state);
// Target size is offered and applied only for inputs longer than half a second.
bool canTargetSize(const StudioState& state);
// The target limited to 0.2 MB .. the input's size (unchanged while the size is unknown). An input
// below 0.2 MB gets its own size: a target larger than the file would not compress it.
double effectiveTargetMB(const StudioState& state);
qint64 targetVideoKbps(const StudioState& state);
// The size the panel shows; none without one.
std::optional<qint64> compressEstBytes(const StudioState& state);
// The output height cap, or original where the input is not taller than it.
conversion::ResolutionOption effectiveCompressResolution(const StudioState& state);
conversion::ConversionConfig buildCompressConfig(const StudioState& state);
// The mode switch: into target size, a target the input cannot reach becomes half its size.
void setCompressMode(StudioState& state, CompressMode mode);
// The height of a resolution option; none for original and custom.
std::optional<int> resolutionHeight(conversion::ResolutionOption option);

}  // namespace app::studio
