#pragma once

// Turns the frozen capture of a live recording into a file for the output request, through the
// media output pipeline: planned, converted where the request needs it and checked against its
// plan before it is handed back. The pipeline writes only while it holds an output permit.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

namespace app::media_output {
struct MediaOutputRequest;
}

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::engines {


struct LiveCaptureTools {
  QString ffmpegPath;
  QString ffprobePath;
  // Null: the run is not admitted by anyone.
  QPointer<core::ProcessWorkAdmissionGate> gate;
  qint64 downloadId = 0;
};

// Writes "recording.<container>" into `workspace` and answers its path. Failures: YtDlpFailure
// (diskFull when the disk ran out of space, postProcessingFailed otherwise); nothing is left in
// the workspace but the capture then.
QCoro::Task<core::Result<QString>> finalizeLiveCapture(QString capturePath, media_output::MediaOutputRequest request,
                                                       QString workspace, LiveCaptureTools tools);

}  // namespace app::engines
