#pragma once

// How the studio reads a chosen file's facts: the conversion engine's probe, which opens regular
// files only and gives up after its own time limit, so a file that never answers leaves the
// studio usable.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/media_info.h"

#include <QtCore/QString>

#include <functional>

namespace app::conversion {
class ProbeMediaUseCase;
}

namespace app::studio {

using StudioProbe = std::function<QCoro::Task<core::Result<conversion::MediaInfo>>(QString path)>;

// The use case must outlive the probe (the container keeps it for the whole run).
StudioProbe studioProbeOf(conversion::ProbeMediaUseCase& useCase);

}  // namespace app::studio
