/*
 * Holds the small decisions that the recipes and the process button share, each a function of its
 * arguments with no stored state. The suffix comes from the selected tool and its mode, the video
 * output from the input's extension, and the audio codec from the container. Paths are prepared
 * for filter arguments, and a queue error is reduced to a text key.
 */
#include "features/studio/domain/studio_process_rules.h"

#include "features/conversion/public/domain/ffmpeg_command_builder.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include <QtCore/QFileInfo>

namespace app::studio {

using conversion::AudioCodecOption;
using conversion::OutputFormat;

// Ids are compared as text, so one that matches no branch, such as convert or frames, falls
// through to none.
std::optional<QString> suffixForTool(const StudioState& state) {
  const QString& tool = state.toolId;
  const auto is = [&tool](const char* name) { return tool == QLatin1String(name); };
  if (is("compress")) return QStringLiteral("compressed");
  if (is("denoise")) return QStringLiteral("denoised");
  // Cut mode with an empty cut list is named "trimmed"; "cut" needs at least one cut.
  if (is("trim"))
    return state.trimMode == TrimMode::cut && !state.cuts.isEmpty() ? QStringLiteral("cut") : QStringLiteral("trimmed");
  if (is("speed")) return QStringLiteral("speed");
  if (is("volume")) {
    switch (state.volumeMode) {
      case VolumeMode::normalize: return QStringLiteral("normalized");
      case VolumeMode::adjust: return QStringLiteral("volume");
      case VolumeMode::mute: return QStringLiteral("muted");
    }
  }
  if (is("desilence")) return QStringLiteral("nosilence");
  if (is("vocals")) return QStringLiteral("instrumental");
  if (is("transform")) return QStringLiteral("edited");
  if (is("resize")) {
    switch (state.socialTarget) {
      case SocialTarget::vertical: return QStringLiteral("9x16");
      case SocialTarget::square: return QStringLiteral("1x1");
      case SocialTarget::portrait: return QStringLiteral("4x5");
      case SocialTarget::wide: return QStringLiteral("16x9");
    }
  }
  if (is("music")) return QStringLiteral("music");
  if (is("loop")) return state.loopMode == LoopReverseMode::loop ? QStringLiteral("looped") : QStringLiteral("reversed");
  if (is("overlay")) return state.overlayMode == OverlayMode::text ? QStringLiteral("captioned") : QStringLiteral("watermarked");
  if (is("blur")) return QStringLiteral("blurred");
  if (is("tovideo")) return state.audioVidMode == AudioVidMode::cover ? QStringLiteral("cover") : QStringLiteral("waveform");
  return std::nullopt;
}

StudioVideoOut videoOutFor(const QString& inputPath) {
  const QString suffix = QFileInfo(inputPath).suffix();
  // Only the part after the last dot counts, so "a.b.webm" is looked up as "webm". A path without
  // an extension, an unknown one and an audio container all end in the struct's defaults.
  const std::optional<OutputFormat> own = suffix.isEmpty() ? std::nullopt : conversion::outputFormatFromExtension(suffix);
  if (!own || conversion::category(*own) != conversion::OutputFormatCategory::video) return {};
  if (*own == OutputFormat::webm) return {OutputFormat::webm, conversion::VideoCodecOption::vp9, 31};
  return {*own, conversion::VideoCodecOption::h264, 20};
}

AudioCodecOption audioCodecFor(OutputFormat format) {
  switch (format) {
    case OutputFormat::mp3: return AudioCodecOption::mp3;
    case OutputFormat::wav: return AudioCodecOption::pcm;
    case OutputFormat::flac: return AudioCodecOption::flac;
    case OutputFormat::ogg: return AudioCodecOption::vorbis;
    case OutputFormat::opus: return AudioCodecOption::opus;
    // Every format not listed gets AAC, video containers included.
    default: return AudioCodecOption::aac;
  }
}

QString escapeForFilter(const QString& text) {
  QString slashed = text;
  // Slashes are changed before escaping; the other way round, any backslash added by the escaping
  // would be turned into "/" and lost. For example, C:\a\b.srt reaches the engine's escaping as
  // C:/a/b.srt.
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return conversion::FFmpegCommandBuilder::escapeFilterPath(slashed);
}

QString queueFailureKey(const core::ExceptionPtr& error) {
  // The cast gives null both for a null error and for an exception of another type, so either one
  // shows the general message.
  const auto* refusal = dynamic_cast<const conversion::ConversionAdmissionException*>(error.get());
  if (!refusal) return QStringLiteral("errors.unexpectedError");
  switch (refusal->reason()) {
    case conversion::ConversionAdmissionReason::inputMissing: return QStringLiteral("converter.errors.batchInputMissing");
    case conversion::ConversionAdmissionReason::videoRequired: return QStringLiteral("converter.errors.videoRequired");
    case conversion::ConversionAdmissionReason::outputUnavailable:
      return QStringLiteral("converter.errors.outputUnavailable");
  }
  return QStringLiteral("errors.unexpectedError");
}

}  // namespace app::studio
