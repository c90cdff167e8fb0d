// The data source's neural noise removal: ffmpeg takes the sound out as a 48 kHz stereo WAV, the
// downloaded engine runs contained (its own process group, under an output permit, stopped by
// cancelConversion), and ffmpeg mixes the cleaned sound back with the original.

#include "features/conversion/data/conversion_datasource.h"

#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/process/contained_process_runner.h"
#include "core/process/process_errors.h"
#include "core/process/process_work_admission_gate.h"
#include "core/process/signal_wait.h"
#include "features/conversion/data/conversion_stream.h"
#include "features/conversion/data/conversion_support.h"
#include "features/media_output/public/plan/media_probe.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <algorithm>
#include <cmath>

namespace app::conversion {

namespace {

using detail::errorText;
using detail::isCancellation;
using detail::logTag;

// A text the engine printed is kept to this size: the log keeps lines, not a flood.
constexpr qsizetype kEngineTextLimit = 256 * 1024;

// A full disk gets the shared message alone, without the lead, because it is the one failure the
// user can clear up; any other error keeps its own text after the lead.
ConversionProgress denoiseFailure(const core::ExceptionPtr& error) {
  if (core::ConversionDiskFull::matches(error)) return ConversionProgress::failed(QString::fromLatin1(media_output::kMediaDiskFullMessage));
  return ConversionProgress::failed(QStringLiteral("AI denoise error: ") + errorText(error));
}

// An event of one step, placed into its band of the whole.
ConversionDatasource::ProgressMap band(double from, double to) {
  // Only progress and speed are carried over. Everything else stays at its default, the eta
  // included, since a step's eta tells nothing about the whole. In band(0.65, 1.0) a step at 0.5
  // is reported as 0.65 + 0.5 * 0.35 = 0.825.
  return [from, to](ConversionProgress event) {
    ConversionProgress scaled;
    scaled.progress = from + std::clamp(event.progress, 0.0, 1.0) * (to - from);
    scaled.speed = event.speed;
    return scaled;
  };
}

// A bare position on the whole scale, used where no ffmpeg event supplies one.
ConversionProgress at(double progress) {
  ConversionProgress event;
  event.progress = progress;
  return event;
}

// QString::number ignores the user's locale, so the decimal sign is a dot, as an ffmpeg filter
// needs it: 0.7 becomes 0.700.
QString threeDecimals(double value) { return QString::number(value, 'f', 3); }

// ffmpeg's own mono-to-stereo conversion lowers each side by 3 dB; the engine's copy and the
// original must keep the input's level, so a mono channel is copied to both sides instead.
constexpr QLatin1String kDfMonoToStereo{"pan=stereo|c0=c0|c1=c0"};

}  // namespace

QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::denoiseWithDeepFilter(
    ConversionConfig config, std::optional<std::chrono::milliseconds> duration, QString inputPath, QString jobId,
    QString outputPath) {
  auto self = shared_from_this();
  // The callable owns self and its copies of the arguments. The driver takes its parameters by
  // value, so they are copied into its own coroutine frame and nothing there points back into this
  // lambda.
  return streamOf([self, config = std::move(config), duration, inputPath = std::move(inputPath), jobId = std::move(jobId),
                   outputPath = std::move(outputPath)](std::shared_ptr<ConversionStream> stream) {
    return self->driveDeepFilter(std::move(stream), config, duration, inputPath, jobId, outputPath);
  });
}

// Input 0 is the original and input 1 the cleaned WAV; the labels in the filter graph and the maps
// rest on that order. No mix value means the cleaned sound alone.
QStringList ConversionDatasource::deepFilterMixArguments(const QString& inputPath, const QString& cleaned,
                                                         std::optional<double> mix, bool keepVideo, bool monoInput,
                                                         OutputFormat format, const QString& outputPath) {
  const double share = std::clamp(mix.value_or(1.0), 0.0, 1.0);
  QStringList arguments{QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-i"), cleaned};
  // From 0.99 upwards the original would hardly be heard, so the cleaned track is mapped directly
  // and no filter graph is built.
  if (share < 0.99) {
    // Both sounds are brought to 48 kHz stereo before they are added. The two volumes sum to 1, so
    // normalize=0 keeps amix from scaling them a second time. A mix of 0.7 gives volume=0.700 for
    // the cleaned sound and volume=0.300 for the original. For a mono input the original goes
    // through the same channel copy as the engine's WAV did, so the levels match.
    arguments << QStringLiteral("-filter_complex")
              << QStringLiteral("[1:a]aformat=sample_rates=48000:channel_layouts=stereo[e];"
                                "[0:a]%3aformat=sample_rates=48000:channel_layouts=stereo[o];"
                                "[e]volume=%1[ew];[o]volume=%2[ow];[ew][ow]amix=inputs=2:normalize=0[a]")
                     .arg(threeDecimals(share), threeDecimals(1.0 - share), monoInput ? kDfMonoToStereo + u',' : QString())
              << QStringLiteral("-map") << QStringLiteral("[a]");
  } else {
    arguments << QStringLiteral("-map") << QStringLiteral("1:a");
  }
  // Once a -map is given ffmpeg picks no streams by itself, so the picture has to be named. It is
  // copied, not encoded again.
  if (keepVideo) arguments << QStringLiteral("-map") << QStringLiteral("0:v") << QStringLiteral("-c:v") << QStringLiteral("copy");
  arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("192k");
  // Moves the index to the front of the file so that playback can begin before all of it has been
  // read. The option belongs to the muxer of these formats.
  if (format == OutputFormat::mp4 || format == OutputFormat::mov || format == OutputFormat::m4a)
    arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
  // The output path has to stay last: ffmpeg applies the options in front of a file to that file.
  arguments << outputPath;
  return arguments;
}

// Three steps in a fixed order: the extraction fills 0 to 0.25, the engine 0.32 to 0.64 and the
// mix 0.65 to 1. A way out pushes one final event at most, and the destructors of the locals
// remove the work folder and the process entry.
QCoro::Task<void> ConversionDatasource::driveDeepFilter(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                                        std::optional<std::chrono::milliseconds> duration,
                                                        QString inputPath, QString jobId, QString outputPath) {
  // Lives in the coroutine frame, so the data source outlasts each co_await below.
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  const std::optional<QString> engine = config.deepFilterPath;
  // An unset path and a path that is not a file both read as not installed. Asked before the
  // extraction, so a missing engine costs no work.
  if (!engine || !QFileInfo(*engine).isFile()) {
    stream->push(ConversionProgress::failed(QStringLiteral("AI engine is not installed")));
    co_return;
  }
  // A downloaded program runs only while it is the one its digest vouched for.
  if (!options_.engineCheck || !co_await options_.engineCheck(*engine)) {
    // A missing check function leads here too: the engine starts only after a check has run and
    // agreed.
    core::appLogger.warning(logTag() + QStringLiteral("Refusing an engine that does not match its download: ") +
                            *engine);
    stream->push(ConversionProgress::failed(QStringLiteral("The AI engine changed since it was installed. Download it again.")));
    co_return;
  }
  // Comes before the log is cleared, so the log of an earlier run stays when this one goes no
  // further.
  if (!stream->push(ConversionProgress{})) co_return;
  clearJobLog(jobId);

  // 0 stands for an unknown length; a negative value is raised to it and the probe below may fill
  // it in.
  qint64 expected = duration ? std::max<qint64>(0, duration->count()) : 0;
  bool keepVideo = false;
  bool mono = false;
  const core::Result<MediaInfo> probed = co_await probeMediaInfo(inputPath);
  // A failed probe does not end the job: expected keeps the caller's value, and keepVideo and mono
  // stay false.
  if (probed.isSuccess()) {
    const MediaInfo info = probed.dataOrThrow();
    if (expected < 1) expected = info.duration ? info.duration->count() : 0;
    keepVideo = info.videoPresent && !config.isAudioOnly();
    mono = info.channels == 1;
  }
  if (stream->isAbandoned()) co_return;

  // The X characters are replaced by random ones, so jobs running side by side get different
  // folders. QTemporaryDir deletes the folder with its content when the frame ends. The out folder
  // is made here because the engine is told to write into it.
  QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("kvel_df_XXXXXX")));
  if (!work.isValid() || !QDir().mkpath(work.filePath(QStringLiteral("out")))) {
    stream->push(ConversionProgress::failed(QStringLiteral("AI denoise error: cannot create a work folder")));
    co_return;
  }
  // The source pointer stays valid in the destructor: locals go in reverse order, and self was
  // declared first.
  struct CleanUp {
    ConversionDatasource* source;
    QString jobId;
    ~CleanUp() { source->activeProcesses_.remove(jobId); }
  } cleanUp{this, jobId};
  const QString wav = work.filePath(QStringLiteral("in.wav"));
  const QString outFolder = work.filePath(QStringLiteral("out"));

  // With -y ffmpeg does not stop to ask about an existing file, and -vn leaves the picture out.
  // For a mono input the pan filter has already made two channels, so the later -ac 2 has nothing
  // left to convert and lowers no level.
  QStringList extraction{QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-vn")};
  if (mono) extraction << QStringLiteral("-af") << kDfMonoToStereo;
  extraction << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar") << QStringLiteral("48000")
             << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le") << wav;
  // A run has three outcomes: an error in the Result, an event that ends the job, or an empty
  // optional, after which the next step may begin.
  core::Result<std::optional<ConversionProgress>> ran =
      co_await runFfmpeg(stream, extraction, *ffmpeg, jobId, expected, {}, band(0.0, 0.25));
  if (ran.isFailure()) {
    core::appLogger.error(logTag() + QStringLiteral("DeepFilter error for job ") + jobId);
    stream->push(denoiseFailure(ran.exceptionOrNull()));
    co_return;
  }
  if (ran.dataOrThrow()) {
    stream->push(*ran.dataOrThrow());
    co_return;
  }
  if (stream->isAbandoned()) co_return;
  if (!QFileInfo::exists(wav)) {
    stream->push(ConversionProgress::failed(QStringLiteral("Could not read the audio track")));
    co_return;
  }

  appendJobLog(jobId, QStringLiteral("[DeepFilter] enhancing audio\u2026"));
  if (!stream->push(at(0.32))) co_return;
  // The engine's output is not read for progress, so a third of the media's length serves as the
  // expected run time: 90 s of sound give 30000 ms. An unknown length gives 0, which turns the
  // estimated progress off in runEngine.
  const qint64 estimate = std::llround(double(expected) / 3.0);
  core::Result<TextProcessResult> engineRun =
      co_await runEngine(stream, *engine, {QStringLiteral("-D"), QStringLiteral("-o"), outFolder, wav}, jobId, estimate);
  if (engineRun.isFailure()) {
    // With nobody listening any more the error is most likely the stop itself, so it is not
    // logged.
    if (stream->isAbandoned()) co_return;
    core::appLogger.error(logTag() + QStringLiteral("DeepFilter error for job ") + jobId);
    stream->push(denoiseFailure(engineRun.exceptionOrNull()));
    co_return;
  }
  if (stream->isAbandoned()) co_return;
  const TextProcessResult result = engineRun.dataOrThrow();
  // The engine is given a folder, not a file name, and its result is looked for under the name of
  // its input: out/in.wav.
  const QString cleaned = QDir(outFolder).filePath(QFileInfo(wav).fileName());
  // Exit code 0 without a result file is a failure as well. Both captured texts are searched, so a
  // full disk is recognised whichever one the engine printed it to.
  if (result.exitCode != 0 || !QFileInfo(cleaned).isFile()) {
    const bool full = core::ConversionDiskFull::matches(result.standardError) || core::ConversionDiskFull::matches(result.standardOutput);
    stream->push(ConversionProgress::failed(full ? QString::fromLatin1(media_output::kMediaDiskFullMessage)
                                                 : QStringLiteral("AI denoise failed (engine exit %1)").arg(result.exitCode)));
    co_return;
  }
  if (!stream->push(at(0.65))) co_return;

  // The mix reads the original input again, not the extracted WAV, because the picture and the
  // untouched sound both come from there.
  const QStringList mix =
      deepFilterMixArguments(inputPath, cleaned, config.deepFilterMix, keepVideo, mono, config.outputFormat, outputPath);
  ran = co_await runFfmpeg(stream, mix, *ffmpeg, jobId, expected, {}, band(0.65, 1.0));
  if (ran.isFailure()) {
    core::appLogger.error(logTag() + QStringLiteral("DeepFilter error for job ") + jobId);
    stream->push(denoiseFailure(ran.exceptionOrNull()));
    co_return;
  }
  // Here an empty optional means the end of the whole job and no longer a signal to go on, so the
  // outcome is handed over as it is.
  pushRunEnd(*stream, ran.dataOrThrow(), outputPath);
}

// A nonzero exit code is still a success of this call, and the caller judges it. Failure is for an
// engine that got no permit, did not start, was cancelled before its start or lost its output.
QCoro::Task<core::Result<TextProcessResult>> ConversionDatasource::runEngine(std::shared_ptr<ConversionStream> stream,
                                                                             QString engine, QStringList arguments,
                                                                             QString jobId, qint64 estimateMs) {
  using Outcome = core::Result<TextProcessResult>;
  auto self = shared_from_this();
  auto startSignal = std::make_shared<core::CancellationSignal>();
  // Entered before the wait for a permit, so that a job still in the queue can be cancelled by its
  // id.
  startSignals_.insert(jobId, startSignal);
  // The entry is removed only while it is this run's own, as a later run under the same job id may
  // have replaced it. Completing the signal lets go of whatever still waits on it.
  const auto leave = [this, &jobId, &startSignal] {
    if (startSignals_.value(jobId) == startSignal) startSignals_.remove(jobId);
    if (!startSignal->isCompleted()) startSignal->cancel();
  };
  core::ProcessAdmissionLeasePtr permit;
  if (gate_) {
    core::Result<core::ProcessAdmissionLeasePtr> admitted = co_await gate_->acquireOutputPermit(*startSignal, false);
    if (admitted.isFailure()) {
      leave();
      const core::ExceptionPtr error = admitted.exceptionOrNull();
      co_return Outcome::failure(isCancellation(error) ? std::make_shared<const core::ProcessCancelledException>() : error);
    }
    permit = std::move(admitted).dataOrThrow();
  }
  // The permit is held until the engine is gone, whichever way this ends.
  struct Held {
    core::ProcessAdmissionLeasePtr permit;
    ~Held() {
      if (permit) permit->release();
    }
  } held{std::move(permit)};
  // A cancellation can come in while the permit is being granted. This is the last point where
  // leaving costs no process.
  if (startSignal->isCompleted() || stream->isAbandoned()) {
    leave();
    co_return Outcome::failure(std::make_shared<const core::ProcessCancelledException>());
  }

  core::ContainedProcessSettings settings;
  settings.launcherPath = options_.launcherPath;
  const core::ContainedProcessRunner runner(settings);
  appendJobLog(jobId, QStringLiteral("$ ") + engine + QLatin1Char(' ') + detail::joined(arguments));
  // The random part gives two runs of one job different labels.
  auto started = co_await runner.start(engine, arguments,
                                       QStringLiteral("deep-filter-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (started.isFailure()) {
    leave();
    co_return Outcome::failure(started.exceptionOrNull());
  }
  const std::shared_ptr<core::ContainedProcessHandle> handle = started.dataOrThrow();
  auto claimed = handle->events();
  if (claimed.isFailure()) {
    // The process is already running here. Without its event stream nobody would read its output
    // or notice its end, so it is stopped and waited for before the error is returned.
    co_await handle->cancelAndWait();
    leave();
    co_return Outcome::failure(claimed.exceptionOrNull());
  }
  const std::shared_ptr<core::ContainedProcessEventStream> events = claimed.dataOrThrow();
  // The map keeps a weak reference, read with lock() below, so the entry does not hold the stream
  // alive.
  engineRuns_.insert(jobId, events);
  struct State {
    // The exit code starts at -1, so an engine that reported no exit cannot pass for one that
    // ended well.
    TextProcessResult result{-1, {}, {}};
    bool exited = false;
    bool closed = false;
    QString error;
  };
  // The slots share this state by value, so it stays valid for as long as one of them is
  // connected, even after this frame is gone.
  auto state = std::make_shared<State>();
  // The slots are bound to the bare pointer. A slot that captured events would make the stream own
  // itself and it would not be freed.
  core::ContainedProcessEventStream* raw = events.get();
  QObject::connect(raw, &core::ContainedProcessEventStream::occurred, raw, [state](const core::ContainedProcessEvent& event) {
    if (const auto* exit = std::get_if<core::ContainedProcessExit>(&event)) {
      state->result.exitCode = exit->exitCode;
      state->exited = true;
      return;
    }
    const auto& line = std::get<core::ContainedProcessOutput>(event);
    QString& text = line.stream == QStringLiteral("stdout") ? state->result.standardOutput : state->result.standardError;
    // A line that does not fit is dropped whole, while a shorter one after it may still be kept.
    // The limit holds for each text on its own, and the strict comparison leaves room for the line
    // break.
    if (text.size() + line.line.size() < kEngineTextLimit) text += line.line + u'\n';
  });
  QObject::connect(raw, &core::ContainedProcessEventStream::failed, raw, [state](const core::ExceptionPtr& error) {
    // The fallback keeps the text from being empty, which the check at the end would read as no
    // error.
    state->error = error ? error->toString() : QStringLiteral("the engine's output failed");
  });
  QObject::connect(raw, &core::ContainedProcessEventStream::closed, raw, [state] { state->closed = true; });
  // Started only after the slots are connected, so the first events are not missed.
  events->listen();
  QElapsedTimer elapsed;
  elapsed.start();
  bool stopping = false;
  while (!state->closed) {
    // Returns on the close or after 500 ms, whichever is first; the timed return is what lets the
    // loop notice a stop and move the progress.
    co_await core::waitForSignal(raw, &core::ContainedProcessEventStream::closed, std::chrono::milliseconds(500));
    if (state->closed) break;
    if (!stopping && (stream->isAbandoned() || startSignal->isCompleted())) {
      // The stop is requested once, and the loop then still waits for the close, so the permit is
      // not given back while the engine may be running.
      stopping = true;
      raw->cancel();
    }
    // The position follows the clock from 0.32 to 0.64 and stays there when the engine takes
    // longer. With an estimate of 30000 ms, 15 s give 0.32 + 0.32 * 0.5 = 0.48.
    if (!stopping && estimateMs > 0)
      stream->push(at(0.32 + 0.32 * std::min(1.0, double(elapsed.elapsed()) / double(estimateMs))));
  }
  if (engineRuns_.value(jobId).lock() == events) engineRuns_.remove(jobId);
  leave();
  // The stream goes from the event loop, after its own closing work.
  QTimer::singleShot(0, [events] {});
  appendJobLog(jobId, state->result.standardOutput.trimmed());
  appendJobLog(jobId, state->result.standardError.trimmed());
  // Lost output is an error only if no exit was seen and no stop was requested. After a stop it is
  // to be expected, and the result is returned with the exit code it has, -1 if none arrived.
  if (!state->exited && !state->error.isEmpty() && !stopping)
    co_return Outcome::failure(std::make_shared<const core::PlainException>(state->error));
  co_return Outcome::success(state->result);
}

}  // namespace app::conversion
