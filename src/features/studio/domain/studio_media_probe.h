#pragma once

// How the studio reads a chosen file's facts: ffprobe through the media pipeline's prober, given
// up after a time limit so that a file that never answers (a FIFO behind a link, a hung mount)
// leaves the studio usable.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/conversion/domain/media_info.h"

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::downloads {
struct MediaOutputSource;
}

namespace app::studio {

inline constexpr std::chrono::seconds kStudioProbeLimit{20};

using StudioProbe = std::function<QCoro::Task<core::Result<conversion::MediaInfo>>(QString path)>;
// The ffprobe to run; none while no ffmpeg is installed.
using FfprobeLookup = std::function<QCoro::Task<std::optional<QString>>()>;

StudioProbe ffprobeStudioProbe(FfprobeLookup ffprobe, std::chrono::milliseconds limit = kStudioProbeLimit);

// The prober's answer as the studio's media facts; `size` is the file's size in bytes.
conversion::MediaInfo mediaInfoFrom(const downloads::MediaOutputSource& source, qint64 size);

}  // namespace app::studio
