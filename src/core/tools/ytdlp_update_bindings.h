#pragma once

// The update's operations bound to the tool manager.

#include "core/tools/ytdlp_update_coordinator.h"
#include "core/tools/ytdlp_update_watch.h"

#include <optional>

namespace app::core {

class BinaryManager;

// Where the tool is and which version it reports.
QCoro::Task<std::optional<ToolProbe>> probeTool(BinaryManager& manager, BinaryType type);

}  // namespace app::core
