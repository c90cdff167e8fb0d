#pragma once

// Turns the frozen capture of a live recording into a file for the output request. Until the
// media output pipeline takes this over, it is one ffmpeg run: a stream copy into the requested
// container, or for an audio-only request the audio track encoded as the request says. The run is
// contained (its own process group) and writes only while it holds an output permit.

#include "core/errors/result.h"
#include "core/process/contained_process_runner.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::downloads {

struct MediaOutputRequest;

struct LiveCaptureTools {
  QString ffmpegPath;
  const core::ContainedProcessRunner* runner = nullptr;
  // Null: the run is not admitted by anyone.
  QPointer<core::ProcessWorkAdmissionGate> gate;
  qint64 downloadId = 0;
};

// The ffmpeg arguments that turn `capturePath` into `outputPath` for `request`; none for a
// container this step cannot write.
std::optional<QStringList> liveCaptureArguments(const QString& capturePath, const MediaOutputRequest& request,
                                                const QString& outputPath);

// Writes "recording.<container>" into `workspace` and answers its path. Failures: YtDlpFailure
// (diskFull when ffmpeg ran out of space, postProcessingFailed otherwise); nothing is left in the
// workspace but the capture then.
QCoro::Task<core::Result<QString>> finalizeLiveCapture(QString capturePath, MediaOutputRequest request,
                                                       QString workspace, LiveCaptureTools tools);

}  // namespace app::downloads
