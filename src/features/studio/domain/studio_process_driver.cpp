#include "features/studio/domain/studio_process_driver.h"

#include "core/logging/app_logger.h"
#include "features/conversion/domain/studio_tools.h"
#include "features/conversion/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_convert_recipe.h"
#include "features/studio/domain/studio_frames_recipe.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include <QtCore/QFileInfo>

#include <QCoro/QCoroTask>

#include <algorithm>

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
    case StudioToolId::convert: return buildConvertConfig(state, effectiveConvertFormat(state));
    case StudioToolId::frames: return buildFramesConfig(state);
    case StudioToolId::tovideo: return buildAudioVidConfig(state);
    case StudioToolId::trim: return buildTrimConfig(state);
    case StudioToolId::speed: return buildSpeedConfig(state);
    case StudioToolId::loop: return buildLoopReverseConfig(state);
    case StudioToolId::transform: return buildCropRotateConfig(state);
    case StudioToolId::resize: return buildResizeConfig(state);
    default: return std::nullopt;
  }
}

// Judged on the probe: without one neither holds, so the checks that need them pass.
bool hasNoVideo(const StudioState& state) { return state.info && !state.info->videoPresent; }
bool hasNoAudio(const StudioState& state) { return state.info && !state.info->audioPresent; }

// The first failed check of the tool's row, in the row's order.
std::optional<QString> failedCheckKey(const StudioState& state) {
  const auto key = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
  switch (toolOf(state)) {
    case StudioToolId::compress:
    case StudioToolId::loop:
    case StudioToolId::merge:
    case StudioToolId::subtitles: return std::nullopt;
    case StudioToolId::convert:
      if (conversion::category(effectiveConvertFormat(state)) == conversion::OutputFormatCategory::audio &&
          hasNoAudio(state))
        return key("studio.error.noAudioToExtract");
      return std::nullopt;
    case StudioToolId::denoise:
      if (hasNoAudio(state)) return key("studio.error.noAudioToClean");
      if (state.noiseMethod == NoiseMethod::max && !state.dfPath) return key("studio.error.needMaxEngine");
      return std::nullopt;
    case StudioToolId::volume:
      if (hasNoVideo(state) && state.volumeMode == VolumeMode::mute) return key("studio.error.muteVideoOnly");
      if (state.volumeMode != VolumeMode::mute && hasNoAudio(state)) return key("studio.error.noAudioToAdjust");
      return std::nullopt;
    case StudioToolId::desilence:
      if (hasNoAudio(state)) return key("studio.error.noAudioForSilence");
      return std::nullopt;
    case StudioToolId::vocals:
      if (hasNoAudio(state)) return key("studio.error.noAudioToProcess");
      if (state.info && state.info->channels && *state.info->channels == 1) return key("studio.error.needStereo");
      return std::nullopt;
    case StudioToolId::trim:
    case StudioToolId::speed: return trimSpeedLoopCheck(state);
    case StudioToolId::transform:
    case StudioToolId::resize: return transformResizeCheck(state);
    case StudioToolId::music:
      if (hasNoVideo(state)) return key("studio.error.musicVideoOnly");
      if (!state.musicPath) return key("studio.error.needMusic");
      return std::nullopt;
    case StudioToolId::overlay:
      if (hasNoVideo(state)) return key("studio.error.overlayVideoOnly");
      if (state.overlayMode == OverlayMode::text &&
          std::none_of(state.captions.begin(), state.captions.end(),
                       [](const Caption& caption) { return !caption.text.trimmed().isEmpty(); }))
        return key("studio.error.needCaption");
      if (state.overlayMode == OverlayMode::logo && !state.logoPath) return key("studio.error.needLogo");
      return std::nullopt;
    case StudioToolId::blur:
      if (hasNoVideo(state)) return key("studio.error.blurVideoOnly");
      if (state.blurTracking && state.blurKeys.isEmpty()) return key("studio.error.needTrackingPoint");
      return std::nullopt;
    case StudioToolId::frames:
      if (hasNoVideo(state)) return key("studio.error.framesVideoOnly");
      return std::nullopt;
    case StudioToolId::tovideo:
      // The one row that needs a probe; the cover is looked up on disk at the press.
      if (!state.info || state.info->videoPresent) return key("studio.error.toVideoAudioOnly");
      if (state.audioVidMode == AudioVidMode::cover && (!state.coverPath || !QFileInfo(*state.coverPath).isFile()))
        return key("studio.error.needCover");
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<StudioProcessOutcome> studioProcessCheck(const StudioState& state) {
  if (!state.filePath) return StudioProcessOutcome{StudioProcessOutcome::Kind::warning, QStringLiteral("studio.error.needFile"), {}, {}};
  if (std::optional<QString> failed = failedCheckKey(state))
    return StudioProcessOutcome{StudioProcessOutcome::Kind::warning, *failed, {}, {}};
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
