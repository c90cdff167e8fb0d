/*
 * Saves a captured live recording by running ffmpeg once and deciding whether the resulting file
 * can be kept. finalizeLiveCapture drives it: it settles extension and arguments from the request,
 * waits for an output permit if a gate is set, awaits the run and gives the permit back before it
 * judges the result. Extension and arguments are looked up separately but in the same two tables,
 * so a container added there is accepted by both. A run counts as good only when exit code, file
 * on disk and kept error lines all agree; otherwise the output is deleted.
 */
#include "features/downloads/data/ytdlp/ytdlp_live_finalize.h"

#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/ytdlp/ytdlp_data_source.h"
#include "features/downloads/domain/services/media_source_bundle.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <atomic>
#include <memory>

namespace app::downloads {
namespace {

// Lines of ffmpeg's error output kept for the failure text.
constexpr int kLiveFfmpegTailLines = 6;

struct LiveAudioEncoder {
  const char* container;
  const char* codec;
  const char* extension;
  int defaultKbps;  // 0: lossless, no bitrate
};

constexpr LiveAudioEncoder kLiveAudioEncoders[] = {
    {"mp3", "libmp3lame", "mp3", 192}, {"m4a", "aac", "m4a", 192},   {"aac", "aac", "m4a", 192},
    {"opus", "libopus", "opus", 128},  {"ogg", "libvorbis", "ogg", 160}, {"flac", "flac", "flac", 0},
    {"wav", "pcm_s16le", "wav", 0},
};

constexpr const char* kLiveVideoContainers[] = {"mp4", "mkv", "mov", "webm", "m4v", "ts"};

// Compares exactly, so callers trim and lower-case the name first. The result points into the
// constant table; null means no audio encoder is listed for the name.
const LiveAudioEncoder* liveAudioEncoderFor(const QString& container) {
  for (const LiveAudioEncoder& encoder : kLiveAudioEncoders) {
    if (container == QLatin1String(encoder.container)) return &encoder;
  }
  return nullptr;
}

bool isLiveVideoContainer(const QString& container) {
  for (const char* name : kLiveVideoContainers) {
    if (container == QLatin1String(name)) return true;
  }
  return false;
}

// An empty result is the refusal. For audio only, aac gives m4a; for video, " MKV " gives mkv and
// mp3 gives nothing, as the two tables are never mixed.
QString liveOutputExtension(const MediaOutputRequest& request) {
  const QString container = request.container.trimmed().toLower();
  if (request.audioOnly) {
    const LiveAudioEncoder* encoder = liveAudioEncoderFor(container);
    return encoder ? QString::fromLatin1(encoder->extension) : QString();
  }
  return isLiveVideoContainer(container) ? container : QString();
}

// ffmpeg reports a failed write of the output's end but still exits 0.
bool liveSaysOutputUnfinished(const QStringList& lines) {
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("Error writing trailer")) || line.startsWith(QLatin1String("Error closing file"))) {
      return true;
    }
  }
  return false;
}

bool liveSaysDiskFull(const QStringList& lines) {
  for (const QString& line : lines) {
    if (line.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
        line.contains(QLatin1String("ENOSPC"))) {
      return true;
    }
  }
  return false;
}

core::Result<QString> liveFinalizeFailure(YtDlpErrorType type, QString message) {
  return core::Result<QString>::failure(YtDlpFailure({type, std::move(message), {}}));
}

// One contained ffmpeg run to its end: its exit status (-1 when it did not settle) and the last
// lines of its error output.
struct LiveFfmpegRun {
  int exitCode = -1;
  QStringList errorTail;
  core::ExceptionPtr failure;
};

// Takes the tools by reference, so they must outlive the suspended coroutine; finalizeLiveCapture
// keeps them in its own frame while it awaits. Start and stream errors come back inside the
// outcome, which lets the caller release its permit in one place.
QCoro::Task<LiveFfmpegRun> liveRunContainedFfmpeg(const LiveCaptureTools& tools, QStringList arguments) {
  // Counts across all downloads of the process, so a second try for download 42 never repeats an
  // id: live-save-42-1, then for example live-save-42-2.
  static std::atomic<quint64> attempts{0};
  LiveFfmpegRun outcome;
  const QString attemptId = QStringLiteral("live-save-%1-%2").arg(tools.downloadId).arg(++attempts);
  QCoro::Task<core::Result<std::shared_ptr<core::ContainedProcessHandle>>> starting =
      tools.runner->start(tools.ffmpegPath, std::move(arguments), attemptId);
  const core::Result<std::shared_ptr<core::ContainedProcessHandle>> started = co_await std::move(starting);
  if (started.isFailure()) {
    outcome.failure = started.exceptionOrNull();
    co_return outcome;
  }
  const std::shared_ptr<core::ContainedProcessHandle> handle = started.dataOrThrow();
  core::Result<std::shared_ptr<core::ContainedProcessEventStream>> claimed = handle->events();
  // The process has already been started here; returning without cancelling it would leave ffmpeg
  // writing while nobody reads its events.
  if (claimed.isFailure()) {
    outcome.failure = claimed.exceptionOrNull();
    QCoro::Task<bool> cancelling = handle->cancelAndWait();
    co_await std::move(cancelling);
    co_return outcome;
  }
  // Lives on the heap because the signal handlers share it and must not point into this
  // coroutine's frame.
  struct Shared {
    int exitCode = -1;
    QStringList tail;
    core::ExceptionPtr error;
    core::OneShot<core::Unit> closed;
  };
  auto shared = std::make_shared<Shared>();
  const std::shared_ptr<core::ContainedProcessEventStream> stream = claimed.dataOrThrow();
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::occurred, stream.get(),
                   [shared](const core::ContainedProcessEvent& event) {
                     if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
                       shared->exitCode = exit->exitCode;
                       return;
                     }
                     const auto& output = std::get<core::ContainedProcessOutput>(event);
                     // Blank lines are dropped before counting, or they would push useful ones
                     // out. A seventh kept line removes the oldest, leaving the newest six.
                     if (output.line.trimmed().isEmpty()) return;
                     shared->tail.append(output.line.trimmed());
                     if (shared->tail.size() > kLiveFfmpegTailLines) shared->tail.removeFirst();
                   });
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::failed, stream.get(),
                   [shared](const core::ExceptionPtr& error) { shared->error = error; });
  QObject::connect(stream.get(), &core::ContainedProcessEventStream::closed, stream.get(),
                   [shared] { shared->closed.complete(core::Unit{}); });
  // Comes after the three connections, so that no event can arrive before its handler is in place.
  stream->listen();
  const core::OneShot<core::Unit> closed = shared->closed;
  QCoro::Task<core::Unit> closing = closed.wait();
  co_await std::move(closing);
  // Read only after closed, so that the exit code and the tail are final. Without an exit event
  // the code is still -1, which the caller counts as a failure.
  outcome.exitCode = shared->exitCode;
  outcome.errorTail = shared->tail;
  outcome.failure = shared->error;
  co_return outcome;
}

}  // namespace

std::optional<QStringList> liveCaptureArguments(const QString& capturePath, const MediaOutputRequest& request,
                                                const QString& outputPath) {
  const QString container = request.container.trimmed().toLower();
  // -nostdin keeps ffmpeg from reading input, and -y lets it overwrite a recording left by an
  // earlier try. The "./" keeps a path with a leading dash a file name; a bare "-" after -i would
  // mean standard input.
  QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"),        QStringLiteral("-y"),       QStringLiteral("-i"),
                        capturePath.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + capturePath : capturePath};
  if (request.audioOnly) {
    const LiveAudioEncoder* encoder = liveAudioEncoderFor(container);
    if (!encoder) return std::nullopt;
    // 0:a:0 carries no question mark, so the first sound track is required: a capture without
    // sound makes ffmpeg fail.
    arguments << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-vn") << QStringLiteral("-sn")
              << QStringLiteral("-dn") << QStringLiteral("-c:a") << QString::fromLatin1(encoder->codec);
    // flac and wav have a default of 0 and so ignore a requested bitrate. For mp3 a missing rate
    // or 0 falls back to 192k, while 320 is passed on as 320k.
    if (encoder->defaultKbps > 0) {
      const int kbps = request.audioBitrateKbps && *request.audioBitrateKbps >= 1 ? *request.audioBitrateKbps
                                                                                 : encoder->defaultKbps;
      arguments << QStringLiteral("-b:a") << QStringLiteral("%1k").arg(kbps);
    }
  } else {
    // The question marks in the maps below make each kind of track optional, so a capture with
    // only sound or only picture can still be copied.
    if (!isLiveVideoContainer(container)) return std::nullopt;
    // Every picture and sound track as captured; captions and timed metadata of the stream stay out.
    arguments << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-map") << QStringLiteral("0:a?")
              << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-c") << QStringLiteral("copy");
  }
  arguments << outputPath;
  return arguments;
}

QCoro::Task<core::Result<QString>> finalizeLiveCapture(QString capturePath, MediaOutputRequest request,
                                                       QString workspace, LiveCaptureTools tools) {
  const QString extension = liveOutputExtension(request);
  if (extension.isEmpty()) {
    co_return liveFinalizeFailure(YtDlpErrorType::postProcessingFailed,
                                  QStringLiteral("A live recording cannot be saved as %1.").arg(request.container));
  }
  const QString outputPath = QDir(workspace).filePath(QStringLiteral("recording.") + extension);
  const std::optional<QStringList> arguments = liveCaptureArguments(capturePath, request, outputPath);
  // The extension check has already ruled out unknown containers, so what this catches is a
  // missing runner or ffmpeg path, before a permit is asked for.
  if (!arguments || !tools.runner || tools.ffmpegPath.isEmpty()) {
    co_return liveFinalizeFailure(YtDlpErrorType::binaryNotFound,
                                  QStringLiteral("FFmpeg is required to save a live HLS recording."));
  }
  core::ProcessAdmissionLeasePtr permit;
  if (tools.gate) {
    QCoro::Task<core::Result<core::ProcessAdmissionLeasePtr>> waiting =
        tools.gate->acquireOutputPermit(core::CancellationSignal{}, true, tools.downloadId);
    core::Result<core::ProcessAdmissionLeasePtr> granted = co_await std::move(waiting);
    if (granted.isFailure()) co_return core::Result<QString>::failure(granted.exceptionOrNull());
    permit = granted.dataOrThrow();
  }
  QCoro::Task<LiveFfmpegRun> running = liveRunContainedFfmpeg(tools, *arguments);
  const LiveFfmpegRun run = co_await std::move(running);
  // Given back before the file is checked, so that waiting work can go on. A run that failed to
  // start passes here too.
  if (permit) permit->release();
  const QFileInfo output(outputPath);
  // Exit code 0 is not enough: the file must exist and hold data, and the kept lines must not
  // report an unfinished output or a full disk.
  if (run.failure || run.exitCode != 0 || !output.isFile() || output.size() <= 0 || liveSaysOutputUnfinished(run.errorTail) ||
      liveSaysDiskFull(run.errorTail)) {
    QFile::remove(outputPath);
    if (liveSaysDiskFull(run.errorTail)) {
      co_return liveFinalizeFailure(YtDlpErrorType::diskFull,
                                    QStringLiteral("Not enough disk space to save the live recording."));
    }
    // The newest line serves as the detail unless the run itself has an error. With neither, the
    // message names the exit code instead, as in "(exit 1)".
    QString detail = run.errorTail.isEmpty() ? QString() : run.errorTail.last();
    if (run.failure) detail = run.failure->toString();
    core::appLogger.warning(QStringLiteral("[Live HLS] ffmpeg could not save download %1 (exit %2): %3")
                                .arg(tools.downloadId)
                                .arg(run.exitCode)
                                .arg(detail));
    QString message = QStringLiteral("FFmpeg could not save the live recording: %1").arg(detail);
    if (detail.isEmpty()) message = QStringLiteral("FFmpeg could not save the live recording (exit %1).").arg(run.exitCode);
    co_return liveFinalizeFailure(YtDlpErrorType::postProcessingFailed, message);
  }
  co_return core::Result<QString>::success(outputPath);
}

}  // namespace app::downloads
