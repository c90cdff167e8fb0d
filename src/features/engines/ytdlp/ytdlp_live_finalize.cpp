/*
 * Turns a frozen capture into "recording.<extension>" in the workspace with one run of the media
 * output service. The request is translated into run inputs, the service is awaited, and its
 * output is then moved or linked to the final name. Failures are answered as a YtDlpFailure whose
 * type tells a full disk from other causes. A step that fails after the run removes the output
 * that was made, but not the capture.
 */
#include "features/engines/ytdlp/ytdlp_live_finalize.h"

#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/media_output/public/plan/media_source_bundle.h"
#include "features/media_output/public/run/media_output_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::engines {
namespace {

core::Result<QString> liveFinalizeFailure(YtDlpErrorType type, QString message) {
  return core::Result<QString>::failure(YtDlpFailure({type, std::move(message), {}}));
}

}  // namespace

QCoro::Task<core::Result<QString>> finalizeLiveCapture(QString capturePath, media_output::MediaOutputRequest request,
                                                       QString workspace, LiveCaptureTools tools) {
  if (tools.ffmpegPath.isEmpty()) {
    co_return liveFinalizeFailure(YtDlpErrorType::binaryNotFound,
                                  QStringLiteral("FFmpeg is required to save a live HLS recording."));
  }
  media_output::MediaOutputServiceOptions options;
  // data() answers null when the gate has been destroyed meanwhile, which counts as having no
  // gate.
  options.admissionGate = tools.gate.data();
  media_output::MediaOutputService service(tools.ffmpegPath, tools.ffprobePath, options);
  media_output::MediaOutputRunInputs inputs;
  inputs.sources.inputPaths = {capturePath};
  // " MP4 " becomes "mp4"; a blank container becomes "auto".
  inputs.format.container =
      request.container.trimmed().toLower().isEmpty() ? QStringLiteral("auto") : request.container.trimmed().toLower();
  inputs.format.audioOnly = request.audioOnly;
  inputs.format.audioBitrateKbps = request.audioBitrateKbps;
  inputs.format.audioSampleRate = request.audioSampleRate;
  inputs.format.requestedAudioCodec = request.audioCodec;
  inputs.format.requestedVideoCodec = request.videoCodec;
  inputs.format.playbackProfile = request.playbackProfile;
  inputs.format.playbackTarget = request.playbackTarget;
  // Audio is demanded only for an audio-only request, so a video capture without sound is not
  // refused for that.
  inputs.format.requiresAudio = request.audioOnly;
  // A capture that fell behind the live window misses segments; the recording keeps its length.
  inputs.format.fillsTimelineGaps = true;
  const core::Result<QString> produced = co_await service.process(std::move(inputs));
  if (produced.isFailure()) {
    const core::ExceptionPtr error = produced.exceptionOrNull();
    core::appLogger.warning(QStringLiteral("[Live HLS] The capture of download %1 could not be saved").arg(tools.downloadId),
                            error);
    // Tested before the general failure, so that a full disk keeps its own type and message.
    if (media_output::isMediaOutputDiskFull(error)) {
      co_return liveFinalizeFailure(YtDlpErrorType::diskFull, QStringLiteral("Not enough disk space to save the live recording."));
    }
    co_return liveFinalizeFailure(YtDlpErrorType::postProcessingFailed,
                                  QStringLiteral("FFmpeg could not save the live recording: %1").arg(error->toString()));
  }
  // The verified output takes the recording's name; a capture that already was the output is
  // linked under it, so the capture itself stays.
  const QString output = produced.dataOrThrow();
  const QString extension = QFileInfo(output).suffix().toLower();
  // An output still named ".part", such as the capture handed back unchanged, gives no media
  // extension to name the recording with.
  if (extension.isEmpty() || extension == QLatin1String("part")) {
    // When both paths are equal the output is the capture itself, and deleting it would lose the
    // recording.
    if (output != capturePath) QFile::remove(output);
    co_return liveFinalizeFailure(YtDlpErrorType::postProcessingFailed,
                                  QStringLiteral("A live recording cannot be saved as %1.").arg(request.container));
  }
  const QString recording = QDir(workspace).filePath(QStringLiteral("recording.") + extension);
  // Qt's rename, link and copy refuse an existing target, so a file left by an earlier try has to
  // go first.
  QFile::remove(recording);
  // An output of its own is moved. The capture is linked, or copied when linking fails, because a
  // rename would take it from its place.
  const bool placed = output == capturePath ? QFile::link(capturePath, recording) || QFile::copy(capturePath, recording)
                                            : QFile::rename(output, recording);
  if (!placed) {
    if (output != capturePath) QFile::remove(output);
    co_return liveFinalizeFailure(YtDlpErrorType::postProcessingFailed,
                                  QStringLiteral("The saved live recording could not be placed in its folder."));
  }
  co_return core::Result<QString>::success(recording);
}

}  // namespace app::engines
