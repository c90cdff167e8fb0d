#include "core/tools/ytdlp_update_bindings.h"

#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"

#include <QCoro/QCoroTask>

namespace app::core {

YtdlpUpdateOperations YtdlpUpdateOperations::fromManager(BinaryManager& manager) {
  BinaryManager* const tools = &manager;
  YtdlpUpdateOperations ops;
  ops.initialize = [tools] {
    // A plain coroutine, not a capturing lambda one: the closure may be gone before it resumes.
    return [](BinaryManager* registry) -> QCoro::Task<void> {
      // A failed search leaves nothing registered; the queries below answer for that.
      const Result<void> ready = co_await registry->initialize();
      static_cast<void>(ready);
    }(tools);
  };
  ops.isBundled = [tools] { return tools->isBundled(BinaryType::ytDlp); };
  ops.installedVersion = [tools] { return tools->getVersion(BinaryType::ytDlp); };
  ops.layoutOutdated = [tools] { return ytDlpLayoutOutdated(*tools); };
  ops.missingOrBroken = [tools] { return ytDlpMissingOrBroken(*tools); };
  ops.location = [tools] { return toolLocation(*tools, BinaryType::ytDlp); };
  ops.updateSafely = [tools](BinaryDownloadSink sink) {
    return tools->installer().updateBinarySafely(std::move(sink));
  };
  // The remembered version is keyed by the program's size and modification time, so a replaced
  // program is read afresh here; the engines that found the old copy are told to look again.
  ops.invalidateVersion = [tools] { refreshBinaryAvailability(*tools); };
  return ops;
}

// Where the tool is and which version it reports.
QCoro::Task<std::optional<ToolProbe>> probeTool(BinaryManager& manager, BinaryType type) {
  const Result<void> ready = co_await manager.initialize();
  static_cast<void>(ready);
  const std::optional<QString> path = co_await manager.getBinaryPath(type);
  if (!path) {
    std::optional<ToolProbe> missing = ToolProbe{std::nullopt, ToolLocation::missing};
    co_return missing;
  }
  ToolProbe probe;
  probe.location = toolLocation(manager, type);
  probe.version = co_await manager.getVersion(type);
  std::optional<ToolProbe> found = probe;
  co_return found;
}

void applyUpdateGuards(const YtdlpUpdateGuards& guards, YtdlpUpdateCoordinator::Options& coordinator,
                       YtdlpUpdateWatch::Operations& watch) {
  const std::function<std::optional<bool>()> setting = guards.autoUpdateSetting;
  const auto read = [setting]() -> std::optional<bool> {
    if (!setting) return std::nullopt;
    try {
      return setting();
    } catch (...) {
      return std::nullopt;
    }
  };
  coordinator.autoUpdateEnabled = [read] { return read().value_or(false); };
  watch.autoUpdateEnabled = read;
  const QPointer<ProcessWorkAdmissionGate> gate(guards.gate);
  coordinator.admission = gate;
  watch.anyDownloadActive = [gate] { return gate && gate->runningWorkCount() > 0; };
}

}  // namespace app::core
