/*
 * Turns a press of the process button into one queued conversion job, or into a text key saying
 * why none was queued. The check that needs no waiting runs first, then the tool's config is
 * built, then the request goes to the queue. Denoise, normalising and silence removal may first
 * wait on a port for a model path, a loudness measurement or a silence scan. After each of those
 * waits the closing signal is read again, and after a measurement or scan the selected input too,
 * so a late result ends the press silently instead of queueing.
 */
#include "features/studio/domain/studio_process_driver.h"

#include "core/logging/app_logger.h"
#include "features/conversion/public/domain/studio_tools.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_audio_analysis.h"
#include "features/studio/domain/studio_audio_recipes.h"
#include "features/studio/domain/studio_compress_recipe.h"
#include "features/studio/domain/studio_convert_recipe.h"
#include "features/studio/domain/studio_frames_recipe.h"
#include "features/studio/domain/studio_library_rules.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/domain/studio_process_rules.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/domain/studio_trim_recipe.h"

#include <QtCore/QFileInfo>

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::studio {

using conversion::StudioToolId;

namespace {

using Kind = StudioProcessOutcome::Kind;

// An id that names no tool is handled as compress, so the switches below always work on a real
// enum value.
StudioToolId toolOf(const StudioState& state) {
  return conversion::studioToolFromName(state.toolId).value_or(StudioToolId::compress);
}

// The recipes that need nothing but the state.
std::optional<conversion::ConversionConfig> recipeFor(const StudioState& state) {
  // Denoise, volume, desilence, vocals and music give none here because processStudioInput has a
  // case of its own for each.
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
    case StudioToolId::blur: return buildBlurConfig(state);
    case StudioToolId::overlay: return buildOverlayConfig(state);
    default: return std::nullopt;
  }
}

// The tools whose recipes are built; the others answer that they are coming soon.
bool hasRecipe(StudioToolId tool) {
  // A tool listed here needs either an entry in recipeFor or its own case in processStudioInput.
  // With neither, the press would pass the check and then dereference an empty optional.
  switch (tool) {
    case StudioToolId::compress:
    case StudioToolId::convert:
    case StudioToolId::frames:
    case StudioToolId::tovideo:
    case StudioToolId::trim:
    case StudioToolId::speed:
    case StudioToolId::loop:
    case StudioToolId::transform:
    case StudioToolId::resize:
    case StudioToolId::blur:
    case StudioToolId::overlay:
    case StudioToolId::denoise:
    case StudioToolId::volume:
    case StudioToolId::desilence:
    case StudioToolId::vocals:
    case StudioToolId::music: return true;
    default: return false;
  }
}

// Both helpers leave the job id empty, which tells the caller that nothing was queued.
StudioProcessOutcome warn(const char* key) { return {Kind::warning, QString::fromLatin1(key), {}, {}}; }
StudioProcessOutcome silent() { return {Kind::silent, {}, {}, {}}; }

// Judged on the probe: without one neither holds, so the checks that need them pass.
bool hasNoVideo(const StudioState& state) { return state.info && !state.info->videoPresent; }
bool hasNoAudio(const StudioState& state) { return state.info && !state.info->audioPresent; }

// The silence row's checks once the silences are known.
std::optional<StudioProcessOutcome> silenceCheck(const StudioState& state, const QList<MsRange>& silences) {
  // Kept ranges are worked out against the duration, so an unknown or zero length ends with the
  // same warning as an empty list. The second check catches silences that leave nothing to keep,
  // which would otherwise give a job with no content.
  const qint64 d = studioDurationMs(state);
  if (d < 1 || silences.isEmpty()) return warn("studio.error.noSilenceFound");
  if (keptFromSilences(silences, d).isEmpty()) return warn("studio.error.allSilent");
  return std::nullopt;
}

// An unset port counts as unchanged. A port that answers none counts as changed, because an empty
// optional never equals one that holds a path.
bool inputChanged(const StudioProcessPorts& ports, const QString& input) {
  return ports.currentInput && ports.currentInput() != std::optional<QString>(input);
}

// The ports are held by reference across the wait, so the caller's object must outlive it;
// processStudioInput awaits at once and keeps the ports in its own frame. An unset port and a port
// that finds nothing both give none.
QCoro::Task<std::optional<QString>> ffmpegOf(const StudioProcessPorts& ports) {
  if (!ports.ffmpegPath) co_return std::nullopt;
  co_return co_await ports.ffmpegPath();
}

// The first failed check of the tool's row, in the row's order.
std::optional<QString> failedCheckKey(const StudioState& state) {
  const auto key = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
  // Merge and subtitles pass here without a check because studioProcessCheck then stops them with
  // the coming-soon notice.
  switch (toolOf(state)) {
    case StudioToolId::compress:
    case StudioToolId::loop:
    case StudioToolId::merge:
    case StudioToolId::subtitles: return std::nullopt;
    case StudioToolId::convert:
      // Only an audio output format needs a sound track, so a silent video can still be converted
      // to another video format.
      if (conversion::category(effectiveConvertFormat(state)) == conversion::OutputFormatCategory::audio &&
          hasNoAudio(state))
        return key("studio.error.noAudioToExtract");
      return std::nullopt;
    case StudioToolId::denoise:
      if (hasNoAudio(state)) return key("studio.error.noAudioToClean");
      if (state.noiseMethod == NoiseMethod::max && !state.dfPath) return key("studio.error.needMaxEngine");
      return std::nullopt;
    case StudioToolId::volume:
      // Muting needs a picture to keep, while the other two modes need sound to work on. A video
      // without sound therefore passes for mute but is stopped for normalize and adjust.
      if (hasNoVideo(state) && state.volumeMode == VolumeMode::mute) return key("studio.error.muteVideoOnly");
      if (state.volumeMode != VolumeMode::mute && hasNoAudio(state)) return key("studio.error.noAudioToAdjust");
      return std::nullopt;
    case StudioToolId::desilence:
      if (hasNoAudio(state)) return key("studio.error.noAudioForSilence");
      // Silences are judged here only when a scan has already run. Without one the tool passes,
      // and processStudioInput scans and applies the same check to what it finds.
      if (state.silences) {
        if (std::optional<StudioProcessOutcome> stop = silenceCheck(state, *state.silences)) return stop->key;
      }
      return std::nullopt;
    case StudioToolId::vocals:
      if (hasNoAudio(state)) return key("studio.error.noAudioToProcess");
      // Only a known count of exactly 1 is refused; a probe that gives no channel count lets the
      // file through.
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
      // One caption with visible text is enough. An empty list also warns, since none_of is true
      // for an empty range, and captions that draw only spaces count as empty.
      if (state.overlayMode == OverlayMode::text &&
          std::none_of(state.captions.begin(), state.captions.end(),
                       [](const Caption& caption) { return !captionDrawnText(caption.text).trimmed().isEmpty(); }))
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

// The order decides which message wins: a missing file, then the tool's own row, then the
// coming-soon notice. Passing also guarantees that filePath is set, which processStudioInput
// relies on when it dereferences it.
std::optional<StudioProcessOutcome> studioProcessCheck(const StudioState& state) {
  if (!state.filePath) return StudioProcessOutcome{StudioProcessOutcome::Kind::warning, QStringLiteral("studio.error.needFile"), {}, {}};
  if (std::optional<QString> failed = failedCheckKey(state))
    return StudioProcessOutcome{StudioProcessOutcome::Kind::warning, *failed, {}, {}};
  if (!hasRecipe(toolOf(state))) {
    return StudioProcessOutcome{StudioProcessOutcome::Kind::info, QStringLiteral("studio.toolComingSoon"),
                                conversion::studioTool(toolOf(state)).name(), {}};
  }
  return std::nullopt;
}

// State, target and ports are taken by value, so edits made in the panel during a wait do not
// reach this job. The queue is only a reference and must live until the task ends.
QCoro::Task<StudioProcessOutcome> processStudioInput(StudioState state, conversion::ConversionQueueNotifier& queue,
                                                     StudioProcessTarget target, StudioProcessPorts ports) {
  if (std::optional<StudioProcessOutcome> stop = studioProcessCheck(state)) co_return *stop;
  const StudioToolId tool = toolOf(state);
  const QString input = *state.filePath;
  conversion::ConversionConfig config;
  std::optional<std::pair<LoudnessPlan, LoudnessValues>> normalized;
  switch (tool) {
    case StudioToolId::denoise: {
      std::optional<QString> model;
      // The model is fetched for the voice method alone. A failed fetch does not stop the press:
      // the config is built with no model, and the builder decides what that means.
      if (state.noiseMethod == NoiseMethod::voice && ports.rnnoiseModelPath) {
        const core::Result<QString> provided = co_await ports.rnnoiseModelPath();
        if (ports.closing.isCompleted()) co_return silent();
        if (provided.isSuccess()) model = provided.dataOrThrow();
      }
      config = buildNoiseConfig(state, model);
      break;
    }
    case StudioToolId::volume: {
      std::optional<LoudnessPlan> plan;
      if (state.volumeMode == VolumeMode::normalize) {
        // Normalising is two passes: a fresh measurement of this very file, then the plan it allows.
        std::optional<LoudnessValues> values;
        // An earlier measurement is reused only if it is fresh for this input, which saves the
        // first pass; otherwise the file is measured now.
        if (state.loudness && loudnessIsFresh(*state.loudness, input)) values = state.loudness;
        if (!values) {
          const std::optional<QString> ffmpeg = co_await ffmpegOf(ports);
          if (ports.closing.isCompleted()) co_return silent();
          if (!ffmpeg) co_return StudioProcessOutcome{Kind::info, QStringLiteral("studio.loudness.readFailed"), {}, {}};
          const core::Result<LoudnessValues> measured =
              co_await measureLoudness(*ffmpeg, input, state.normTarget, studioDurationMs(state), ports.closing);
          // The wait may have been long, so a result for a file that is no longer selected is
          // dropped before its failure could show a message about the wrong input.
          if (ports.closing.isCompleted() || inputChanged(ports, input)) co_return silent();
          if (measured.isFailure()) co_return StudioProcessOutcome{Kind::info, QStringLiteral("studio.loudness.readFailed"), {}, {}};
          values = measured.dataOrThrow();
        }
        plan = planLoudness(*values, state.normTarget);
        // Plan and values are held until the job has been queued, because the port that receives
        // them also needs the job id.
        normalized.emplace(*plan, *values);
      }
      // For adjust and mute the plan is still empty here; only normalize fills it.
      config = buildVolumeConfig(state, plan);
      break;
    }
    case StudioToolId::desilence: {
      QList<MsRange> silences;
      if (state.silences) {
        silences = *state.silences;
      } else {
        if (ports.silenceScanning) ports.silenceScanning(true);
        const std::optional<QString> ffmpeg = co_await ffmpegOf(ports);
        // No ffmpeg or a failed scan leaves the list empty, so the press ends with the no-silence
        // warning below.
        if (ffmpeg && !ports.closing.isCompleted()) {
          const core::Result<QList<MsRange>> found =
              co_await detectSilence(*ffmpeg, input, state.silenceLevel, studioDurationMs(state), ports.closing);
          if (found.isSuccess()) silences = found.dataOrThrow();
        }
        // On closing, the scanning port is not called again. Otherwise the scan is marked as ended
        // before the input is compared, so choosing another file does not leave the panel showing
        // a running scan.
        if (ports.closing.isCompleted()) co_return silent();
        if (ports.silenceScanning) ports.silenceScanning(false);
        if (inputChanged(ports, input)) co_return silent();
      }
      if (std::optional<StudioProcessOutcome> stop = silenceCheck(state, silences)) co_return *stop;
      config = buildDesilenceConfig(state, keptFromSilences(silences, studioDurationMs(state)));
      break;
    }
    case StudioToolId::vocals: config = buildVocalConfig(state); break;
    case StudioToolId::music: config = buildMusicConfig(state); break;
    // Dereferencing is valid because studioProcessCheck has already returned for the tools that
    // hasRecipe rejects.
    default: config = *recipeFor(state); break;
  }
  conversion::ConversionQueueRequest request;
  request.mediaInfo = state.info;
  request.outputDir = target.outputDir;
  request.suffix = suffixForTool(state);
  // Trimming only decides whether a name was typed: three spaces count as none, while " clip " is
  // passed on with its spaces.
  if (!target.customName.trimmed().isEmpty()) request.customName = target.customName;
  const core::Result<conversion::ConversionJob> queued =
      co_await queue.addToQueue(config, input, studioJobPresetName(tool), request);
  if (queued.isFailure()) {
    const core::ExceptionPtr error = queued.exceptionOrNull();
    // The log gets the error's own text and the tool, while the user sees only the key chosen by
    // queueFailureKey.
    core::appLogger.warning(QStringLiteral("[Studio] Could not queue ") + conversion::studioToolDebugText(tool) +
                            QStringLiteral(": ") + (error ? error->toString() : QString()));
    co_return StudioProcessOutcome{Kind::error, queueFailureKey(error), {}, {}};
  }
  const QString jobId = queued.dataOrThrow().id;
  // Reported only after the queue has accepted the job, so a refused request leaves no plan
  // recorded for it.
  if (normalized && ports.normalizeQueued) ports.normalizeQueued(jobId, normalized->first, normalized->second);
  co_return StudioProcessOutcome{Kind::info, QStringLiteral("studio.queued"), {}, jobId};
}

}  // namespace app::studio
