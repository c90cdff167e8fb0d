#pragma once

// What every tool's recipe shares when the process button queues a job: the output name's suffix
// of the selected tool, the container and codec of recipes that re-encode video, the audio codec
// that suits an audio container, a path made safe inside an ffmpeg filter argument, and the text
// a refused request shows.

#include "conversion/conversion_records.h"
#include "core/errors/exception.h"
#include "features/studio/domain/studio_screen_state.h"

#include <QtCore/QString>

#include <optional>

namespace app::studio {

// The engine joins it to the input's base name with "_"; none lets the engine name the output.
// It depends on the tool and its own settings only.
std::optional<QString> suffixForTool(const StudioState& state);

struct StudioVideoOut {
  conversion::OutputFormat format = conversion::OutputFormat::mp4;
  conversion::VideoCodecOption codec = conversion::VideoCodecOption::h264;
  int crf = 20;
  bool operator==(const StudioVideoOut&) const = default;
};
// The input's own video container (webm: VP9 at 31), else mp4 with H.264 at 20.
StudioVideoOut videoOutFor(const QString& inputPath);

conversion::AudioCodecOption audioCodecFor(conversion::OutputFormat format);

// Backslashes become "/", then the engine's own escaping, which also covers the single quote, so
// a path holding one stays inside its quotes.
QString escapeForFilter(const QString& text);

// The text key of a queue refusal (the queue's admission reasons), "errors.unexpectedError" else.
QString queueFailureKey(const core::ExceptionPtr& error);

}  // namespace app::studio
