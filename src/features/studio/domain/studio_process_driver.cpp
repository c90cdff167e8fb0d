#include "features/studio/domain/studio_process_driver.h"

#include "core/logging/app_logger.h"
#include "features/conversion/domain/studio_tools.h"
#include "features/conversion/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include <QCoro/QCoroTask>

namespace app::studio {

using conversion::StudioToolId;

namespace {

StudioToolId toolOf(const StudioState& state) {
  return conversion::studioToolFromName(state.toolId).value_or(StudioToolId::compress);
}

// The recipes built so far; the other tools answer that they are coming soon.
std::optional<conversion::ConversionConfig> recipeFor(const StudioState& state) {
  switch (toolOf(state)) {
    case StudioToolId::compress: return buildCompressConfig(state);
    case StudioToolId::trim: return buildTrimConfig(state);
    case StudioToolId::speed: return buildSpeedConfig(state);
    case StudioToolId::loop: return buildLoopReverseConfig(state);
    case StudioToolId::transform: return buildCropRotateConfig(state);
    case StudioToolId::resize: return buildResizeConfig(state);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<StudioProcessOutcome> studioProcessCheck(const StudioState& state) {
  if (!state.filePath) return StudioProcessOutcome{StudioProcessOutcome::Kind::warning, QStringLiteral("studio.error.needFile"), {}, {}};
  for (const std::optional<QString>& failed : {trimSpeedLoopCheck(state), transformResizeCheck(state)}) {
    if (failed) return StudioProcessOutcome{StudioProcessOutcome::Kind::warning, *failed, {}, {}};
  }
  if (!recipeFor(state)) {
    return StudioProcessOutcome{StudioProcessOutcome::Kind::info, QStringLiteral("studio.toolComingSoon"),
                                conversion::studioTool(toolOf(state)).name(), {}};
  }
  return std::nullopt;
}

QCoro::Task<StudioProcessOutcome> processStudioInput(StudioState state, conversion::ConversionQueueNotifier& queue,
                                                     StudioProcessTarget target) {
  if (std::optional<StudioProcessOutcome> stop = studioProcessCheck(state)) co_return *stop;
  const StudioToolId tool = toolOf(state);
  conversion::ConversionQueueRequest request;
  request.mediaInfo = state.info;
  request.outputDir = target.outputDir;
  request.suffix = suffixForTool(state);
  if (!target.customName.trimmed().isEmpty()) request.customName = target.customName;
  const core::Result<conversion::ConversionJob> queued =
      co_await queue.addToQueue(*recipeFor(state), *state.filePath, studioJobPresetName(tool), request);
  if (queued.isFailure()) {
    const core::ExceptionPtr error = queued.exceptionOrNull();
    core::appLogger.warning(QStringLiteral("[Studio] Could not queue ") + conversion::studioToolDebugText(tool) +
                            QStringLiteral(": ") + (error ? error->toString() : QString()));
    co_return StudioProcessOutcome{StudioProcessOutcome::Kind::error, queueFailureKey(error), {}, {}};
  }
  co_return StudioProcessOutcome{StudioProcessOutcome::Kind::info, QStringLiteral("studio.queued"), {},
                                 queued.dataOrThrow().id};
}

}  // namespace app::studio
