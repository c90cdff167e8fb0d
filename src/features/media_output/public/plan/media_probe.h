#pragma once

// Probes a file with ffprobe, run directly (no shell) with a 30 s limit, and reads the answer into
// a MediaOutputSource. Decoder messages are logged once per path and instance.

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"
#include "core/utils/task_forward.h"
#include "features/media_output/public/plan/media_probe_model.h"

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {
struct ProcessResult;
}  // namespace app::core

namespace app::media_output {

inline constexpr std::chrono::seconds kFfprobeTimeLimit{30};
inline constexpr char kMediaDiskFullMessage[] =
    "Disk full. Free up space on the output or temporary drive, then Retry. Conversion will restart from the "
    "original input.";

// The last two lines of a tool's error output joined by " | ", at most 240 characters.
std::optional<QString> mediaToolErrorTail(const QString& standardError);
// The state error of a failed media tool run: `lead` with the exit code and the error tail, or the
// disk-full message when the error output says the disk is full.
core::ExceptionPtr mediaToolFailure(const QString& lead, const core::ProcessResult& run);

class MediaProbe final {
 public:
  MediaProbe(QString ffprobeProgram, core::CancellationSignal cancellation = {});

  // The ffprobe next to a registered ffmpeg: "ffmpeg" at the end of the path becomes "ffprobe".
  static QString ffprobeBesideFfmpeg(const QString& ffmpegPath);

  QCoro::Task<core::Result<MediaOutputSource>> probe(QString path);
  QCoro::Task<core::Result<core::ProcessResult>> runFfprobe(QStringList arguments);

 private:
  QString ffprobe_;
  core::CancellationSignal cancellation_;
  // Shared with running probes, so that the set outlives an instance destroyed mid-probe.
  std::shared_ptr<QSet<QString>> loggedPaths_;
};

}  // namespace app::media_output
