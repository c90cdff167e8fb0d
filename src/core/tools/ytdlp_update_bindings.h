#pragma once

// The update's operations bound to the tool manager.

#include "core/tools/ytdlp_update_coordinator.h"
#include "core/tools/ytdlp_update_watch.h"

#include <optional>

namespace app::core {

class BinaryManager;
class ProcessWorkAdmissionGate;

// Where the tool is and which version it reports.
QCoro::Task<std::optional<ToolProbe>> probeTool(BinaryManager& manager, BinaryType type);

// What holds the update back: the user's "auto-update yt-dlp" setting (none: not read yet, which
// updates nothing) and the tools running under the admission gate (an update waits for them).
struct YtdlpUpdateGuards {
  std::function<std::optional<bool>()> autoUpdateSetting;
  ProcessWorkAdmissionGate* gate = nullptr;
};
void applyUpdateGuards(const YtdlpUpdateGuards& guards, YtdlpUpdateCoordinator::Options& coordinator,
                       YtdlpUpdateWatch::Operations& watch);

}  // namespace app::core
