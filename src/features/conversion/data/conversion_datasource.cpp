/*
 * Runs ffmpeg and ffprobe as child processes and turns their output into a stream of progress
 * events. convert() hands driveConvert() to streamOf(), which runs it detached and relays what it
 * pushes into a shared ConversionStream. driveConvert() picks the command; runFfmpeg() and
 * runTextProcess() both start their tool through startBudgetedProcess(), which first asks the gate
 * for a permit. A running child with a job id is registered in activeProcesses_; a cancel takes
 * that entry away, and the runners read the missing entry as a cancellation. The long coroutines
 * hold a shared_ptr to the data source across their waits.
 */
#include "features/conversion/data/conversion_datasource.h"

#include "core/files/file_system_exception.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "core/utils/outside_json.h"
#include "core/process/contained_process_runner.h"
#include "features/conversion/data/conversion_process.h"
#include "features/conversion/data/conversion_stream.h"
#include "features/conversion/data/conversion_support.h"
#include "core/files/file_status_stamp.h"
#include "features/conversion/data/hw_encoder_probe.h"
#include "features/media_output/public/plan/media_probe.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>

namespace app::conversion {

// One remembered ffprobe answer. It is reused only while path, ffprobe and the file's status stamp
// all agree, so a changed file or another ffprobe leads to a new probe.
struct ConversionDatasource::ProbedFile {
  QString path;
  QString ffprobe;
  core::FileStatusStamp stamp;
  MediaInfo info;
};

using namespace std::chrono_literals;

namespace {

using detail::errorText;
using detail::isCancellation;
using detail::joined;
using detail::logTag;
// Well under the kernel's 128 KiB for one argument, so the whole command line stays small too.
constexpr qsizetype kInlineFilterGraphBytes = 32 * 1024;

core::ExceptionPtr cancelledError() { return std::make_shared<const core::ProcessCancelledException>(); }

core::ExceptionPtr plainError(QString message) { return std::make_shared<const core::PlainException>(std::move(message)); }

// Tests each line by itself. In the pattern \r\n stands first so that it counts as one break, and
// a lone \r also ends a line, because ffmpeg rewrites its status line with it.
bool diskFullText(const QString& text) {
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
    if (core::ConversionDiskFull::matches(line)) return true;
  }
  return false;
}

// Why a wait ended.
enum class Wake { exited = 1, stop, abandoned, overflow, timeout };

// Completes `wake` with `reason` when `shot` does, for as long as `context` lives.
template <typename T>
void wakeOn(QObject* context, const core::OneShot<T>& shot, core::OneShot<int> wake, Wake reason) {
  // The value of the completion is dropped: several sources complete the same `wake`, and the
  // waiter only learns the reason, as an int.
  shot.onCompleted(context, [wake, reason](const T&) mutable { wake.complete(int(reason)); });
}

// The same for a cancellation signal, whose completion carries an exception instead of a value;
// the exception is ignored.
void wakeOnSignal(QObject* context, const core::CancellationSignal& signal, core::OneShot<int> wake, Wake reason) {
  signal.onCompleted(context, [wake, reason](const core::ExceptionPtr&) mutable { wake.complete(int(reason)); });
}

// Reads a string or a number as text, since ffprobe quotes some numbers and not others. An absent
// key, a null, a bool, a list or an object gives nothing. 17 significant digits are enough for a
// double to survive the way through text unchanged.
std::optional<QString> jsonText(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_string()) return QString::fromStdString(found->get<std::string>());
  if (found->is_number_integer()) return QString::number(found->get<qint64>());
  if (found->is_number()) return QString::number(found->get<double>(), 'g', 17);
  return std::nullopt;
}

// Takes JSON integers only: a quoted "1920" or a 1920.0 gives nothing, just as an absent key does.
std::optional<qint64> jsonInteger(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer()) return found->get<qint64>();
  if (found->is_number_unsigned() && found->get<quint64>() <= quint64(std::numeric_limits<qint64>::max())) {
    return qint64(found->get<quint64>());
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- construction

ConversionDatasource::ConversionDatasource(FfmpegLocator ffmpeg, QPointer<core::ProcessWorkAdmissionGate> gate,
                                           Options options)
    : ffmpeg_(std::move(ffmpeg)), gate_(std::move(gate)), options_(std::move(options)) {
  // Starts out completed, so that whoever waits on the chain first has nothing to wait for.
  thumbnailChain_ = std::make_shared<core::OneShot<core::Unit>>();
  thumbnailChain_->complete(core::Unit{});
}

// Defined here, where ProbedFile is a complete type: destroying probedFiles_ needs its full
// definition.
ConversionDatasource::~ConversionDatasource() = default;

// The object must be owned by a shared_ptr from the start: its coroutines call shared_from_this(),
// which throws std::bad_weak_ptr on an object that no shared_ptr owns.
std::shared_ptr<ConversionDatasource> ConversionDatasource::create(FfmpegLocator ffmpeg,
                                                                   QPointer<core::ProcessWorkAdmissionGate> gate,
                                                                   Options options) {
  return std::shared_ptr<ConversionDatasource>(new ConversionDatasource(std::move(ffmpeg), std::move(gate), std::move(options)));
}

// The locator may outlive the manager. The QPointer is tested when the locator is called, not when
// it is made, and a destroyed manager gives the same answer as a missing ffmpeg.
FfmpegLocator ConversionDatasource::locatorOf(core::BinaryManager& tools) {
  QPointer<core::BinaryManager> manager(&tools);
  return [manager]() -> QCoro::Task<std::optional<QString>> {
    if (!manager) co_return std::nullopt;
    co_return co_await manager->getBinaryPath(core::BinaryType::ffmpeg);
  };
}

// ---------------------------------------------------------------- streams

QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::streamOf(Driver driver) {
  // Shared by the driver, which pushes, and this generator, which reads; whichever ends last frees
  // it.
  auto stream = std::make_shared<ConversionStream>();
  // A reader that gives up early abandons the operation, which then stops its tool by itself.
  struct Abandon {
    std::shared_ptr<ConversionStream> stream;
    ~Abandon() {
      // Also runs when the generator's frame is destroyed at a co_yield, which is what happens
      // when the reader stops early. After a normal end the driver has closed the stream already,
      // and nothing is cancelled.
      if (!stream->closed) stream->abandoned.cancel();
    }
  } abandon{stream};
  // The driver runs as a task of its own beside the reader. Its closure and the stream are passed
  // as parameters, not captured: parameters move into the coroutine's frame, while the captures of
  // this temporary lambda would be gone after the first wait.
  core::runDetached(
      [](Driver run, std::shared_ptr<ConversionStream> s) -> QCoro::Task<void> {
        co_await run(s);
        // The close is what lets the loop below receive an empty event and end; without it the
        // reader would go on waiting after the last event.
        s->close();
      }(std::move(driver), stream),
      QStringLiteral("[ConversionDS]"));
  while (true) {
    std::optional<ConversionProgress> event = co_await stream->next();
    if (!event) break;
    co_yield std::move(*event);
  }
}

QCoro::AsyncGenerator<ConversionProgress> ConversionDatasource::convert(ConversionConfig config,
                                                                        std::optional<std::chrono::milliseconds> duration,
                                                                        QString inputPath, QString jobId, QString outputPath) {
  // Not a coroutine itself: the arguments and `self` are stored at the call, while the body of
  // streamOf() starts with the reader's first request, so no tool runs before that. The closure's
  // `self` keeps the data source alive until the driver is done.
  auto self = shared_from_this();
  return streamOf([self, config = std::move(config), duration, inputPath = std::move(inputPath), jobId = std::move(jobId),
                   outputPath = std::move(outputPath)](std::shared_ptr<ConversionStream> stream) {
    return self->driveConvert(std::move(stream), config, duration, inputPath, jobId, outputPath);
  });
}

// ---------------------------------------------------------------- job log

void ConversionDatasource::appendJobLog(const QString& jobId, const QString& line) {
  // Keeps the last kJobLogLines lines of each job. Dropping before adding means that a full log
  // loses one old line for each new one and does not exceed the limit. operator[] creates an empty
  // log for a job not seen before.
  std::deque<QString>& log = jobLogs_[jobId];
  while (log.size() >= std::size_t(kJobLogLines)) log.pop_front();
  log.push_back(line);
}

// An unknown job and a job with an empty log both give nothing. constFind() is used so that asking
// does not create an entry.
std::optional<QString> ConversionDatasource::getJobLog(const QString& jobId) const {
  const auto found = jobLogs_.constFind(jobId);
  if (found == jobLogs_.constEnd() || found->empty()) return std::nullopt;
  QStringList lines;
  lines.reserve(qsizetype(found->size()));
  for (const QString& line : *found) lines.append(line);
  return lines.join(QLatin1Char('\n'));
}

void ConversionDatasource::clearJobLog(const QString& jobId) { jobLogs_.remove(jobId); }

// ---------------------------------------------------------------- the process layer

QCoro::Task<core::Result<std::shared_ptr<ConversionProcess>>> ConversionDatasource::startBudgetedProcess(
    QString executable, QStringList arguments, std::optional<QString> jobId, QString workingDirectory) {
  using Outcome = core::Result<std::shared_ptr<ConversionProcess>>;
  // Members are used after each wait below, so the frame itself keeps the data source alive until
  // then.
  auto self = shared_from_this();
  auto startSignal = std::make_shared<core::CancellationSignal>();
  // Registered before the first wait, so that stopRegistered() can reach a job that still queues
  // for its permit or whose tool is just starting, when activeProcesses_ has no entry for it yet.
  // Without a job id nobody outside can cancel the start.
  if (jobId) startSignals_.insert(*jobId, startSignal);
  // On every way out: the entry goes if it is still ours, and a request still queued is withdrawn.
  const auto leave = [this, &jobId, &startSignal] {
    // A later start under the same key replaces the entry. Comparing the pointers keeps this run
    // from removing the newer one, which would make that start impossible to cancel.
    if (jobId && startSignals_.value(*jobId) == startSignal) startSignals_.remove(*jobId);
    if (!startSignal->isCompleted()) startSignal->cancel();
  };

  core::ProcessAdmissionLeasePtr permit;
  // With no gate, or one already destroyed (the QPointer is null then), the tool starts without a
  // permit.
  if (gate_) {
    core::Result<core::ProcessAdmissionLeasePtr> admitted = co_await gate_->acquireOutputPermit(*startSignal, false);
    if (admitted.isFailure()) {
      leave();
      const core::ExceptionPtr error = admitted.exceptionOrNull();
      // Whatever form the gate's cancellation has, callers get a ProcessCancelledException; other
      // errors pass through unchanged.
      co_return Outcome::failure(isCancellation(error) ? cancelledError() : error);
    }
    permit = std::move(admitted).dataOrThrow();
  }
  // A cancel may arrive while the permit is being granted. No process exists yet that could hand
  // the permit back, so it is released here, as it is when the start fails.
  if (startSignal->isCompleted()) {
    if (permit) permit->release();
    leave();
    co_return Outcome::failure(cancelledError());
  }
  core::Result<std::shared_ptr<QProcess>> started =
      co_await core::ProcessHelper::start(executable, arguments, workingDirectory);
  if (started.isFailure()) {
    if (permit) permit->release();
    leave();
    co_return Outcome::failure(started.exceptionOrNull());
  }
  // From here the permit belongs to the process and goes back with its exit.
  auto process = std::make_shared<ConversionProcess>(std::move(started).dataOrThrow(), std::move(permit));
  // A cancel during the start found only the signal and no entry in activeProcesses_, so the child
  // that did start has to be stopped here, before a caller gets to see it.
  if (startSignal->isCompleted()) {
    process->setRawSinks([](const QByteArray&) {}, [](const QByteArray&) {});
    // With a job id the wait lasts until the child is really gone; without one it is given up
    // after killWait.
    if (jobId) {
      co_await stopAndAwaitExit(process, *jobId);
    } else {
      co_await terminateProcess(process);
    }
    leave();
    co_return Outcome::failure(cancelledError());
  }
  // Inserted before leave() removes the start signal, with no wait between the last check and both
  // steps, so a cancel finds one of the two at any moment.
  if (jobId) activeProcesses_.insert(*jobId, process);
  leave();
  co_return Outcome::success(std::move(process));
}

// Returns whether the exit was seen, after termWait plus killWait at the longest. SIGTERM gives
// the tool a chance to end in order. SIGKILL cannot be ignored, but a child stuck in the kernel
// can still outlast killWait, and then the answer is false.
QCoro::Task<bool> ConversionDatasource::terminateProcess(std::shared_ptr<ConversionProcess> process) {
  process->sendSignal(SIGTERM);
  if (co_await process->exited().waitFor(options_.timing.termWait)) co_return true;
  process->sendSignal(SIGKILL);
  co_return (co_await process->exited().waitFor(options_.timing.killWait)).has_value();
}

// Returns only once the child has exited, however long that takes. Callers count on it:
// runFfmpeg() reads the exit code right afterwards, and driveConvert() deletes the folder the
// child was writing to.
QCoro::Task<void> ConversionDatasource::stopAndAwaitExit(std::shared_ptr<ConversionProcess> process, QString jobId) {
  auto self = shared_from_this();
  if (co_await terminateProcess(process)) co_return;
  core::appLogger.error(logTag() + QStringLiteral("Child of job ") + jobId +
                        QStringLiteral(" is still running after a forced kill; holding its cleanup until it exits"));
  co_await process->exited().wait();
}

// Removes the entry only if it still holds this process; a later run under the same id may have
// put its own there.
void ConversionDatasource::forgetProcess(const QString& jobId, const std::shared_ptr<ConversionProcess>& process) {
  const auto found = activeProcesses_.constFind(jobId);
  if (found != activeProcesses_.constEnd() && *found == process) activeProcesses_.erase(found);
}

// Covers the stages a job can be in: flags that a run looks at between its steps, the
// noise-removal engine, a keyframe probe under its own key, and the main process or its queued
// start. Nothing is awaited here; the runner of each child sees to its exit.
void ConversionDatasource::cancelConversion(const QString& jobId) {
  if (const auto flag = extractionCancelled_.find(jobId); flag != extractionCancelled_.end()) *flag = true;
  // take() removes the entry at once, and lock() gives null when the run has already ended, so a
  // second cancel does not reach the engine again.
  if (const auto engine = engineRuns_.take(jobId).lock()) {
    core::appLogger.info(logTag() + QStringLiteral("Stopping the noise-removal engine of ") + jobId);
    engine->cancel();
  }
  // A copy running beside its keyframe probe: the one cancel stops both.
  if (const auto early = earlyCopyCancelled_.find(jobId); early != earlyCopyCancelled_.end()) {
    *early = true;
    stopRegistered(trimProbeKey(jobId));
  }
  if (activeProcesses_.contains(jobId))
    core::appLogger.info(logTag() + QStringLiteral("Cancelling conversion ") + jobId);
  stopRegistered(jobId);
}

void ConversionDatasource::stopRegistered(const QString& key) {
  // The tool is still waiting for its permit or being started: startBudgetedProcess() looks at
  // this signal after each of these waits and gives up.
  if (const std::shared_ptr<core::CancellationSignal> start = startSignals_.value(key); start && !start->isCompleted()) {
    start->cancel();
  }
  // Taking the entry out is itself the mark of a cancellation: runFfmpeg() and runTextProcess()
  // compare the registry with their own process, so even a child that still exits with code 0
  // counts as cancelled.
  const std::shared_ptr<ConversionProcess> process = activeProcesses_.take(key);
  if (!process) return;
  if (!process->sendSignal(SIGTERM)) process->sendSignal(SIGKILL);
  // The runner waiting on it escalates to SIGKILL when SIGTERM is ignored.
  process->requestStop();
}

// A key derived from the job id, so that the keyframe probe and the copy of one job can be
// registered, logged and stopped separately while both run.
QString ConversionDatasource::trimProbeKey(const QString& jobId) { return jobId + QChar(0x1f) + QStringLiteral("trim-probe"); }

// Runs a tool to its end and returns all its output as text. A non-zero exit code is still a
// success here and left to the caller, unless standard error tells of a full disk; a timeout, too
// much output and a cancel are failures.
QCoro::Task<core::Result<TextProcessResult>> ConversionDatasource::runTextProcess(QStringList arguments, QString executable,
                                                                                  QString label,
                                                                                  std::chrono::milliseconds timeout,
                                                                                  std::optional<QString> jobId) {
  using Outcome = core::Result<TextProcessResult>;
  auto self = shared_from_this();
  core::Result<std::shared_ptr<ConversionProcess>> started = co_await startBudgetedProcess(executable, arguments, jobId);
  if (started.isFailure()) co_return Outcome::failure(started.exceptionOrNull());
  const std::shared_ptr<ConversionProcess> process = std::move(started).dataOrThrow();
  if (jobId) appendJobLog(*jobId, QStringLiteral("$ ") + executable + QLatin1Char(' ') + joined(arguments));

  struct Captured {
    QByteArray out;
    QByteArray err;
    core::OneShot<bool> overflowed;
  };
  // The sinks own a share of the buffers, so bytes that arrive while the child is being stopped
  // still have a place to go.
  auto captured = std::make_shared<Captured>();
  const auto sink = [captured](bool isOut) {
    return [captured, isOut](const QByteArray& bytes) {
      // The limit holds for both streams together, and a chunk that would cross it is dropped
      // whole. With 10 bytes left, a chunk of 10 is stored, while one of 11 is not and wakes the
      // waiter instead.
      if (captured->out.size() + captured->err.size() + bytes.size() > core::kDefaultCapturedOutputBytes) {
        captured->overflowed.complete(true);
        return;
      }
      (isOut ? captured->out : captured->err).append(bytes);
    };
  };
  process->setRawSinks(sink(true), sink(false));

  // Dies with this frame and ends the callbacks bound to it, so a completion that comes later
  // wakes nobody.
  QObject context;
  core::OneShot<int> wake;
  wakeOn(&context, process->exited(), wake, Wake::exited);
  wakeOn(&context, process->stopRequested(), wake, Wake::stop);
  wakeOn(&context, captured->overflowed, wake, Wake::overflow);
  // The limit counts from here: time spent queueing for a permit is not part of it. An empty
  // answer means that none of the three sources completed in time.
  const std::optional<int> reason = co_await wake.waitFor(timeout);
  const Wake why = reason ? Wake(*reason) : Wake::timeout;
  // Must run after the cancel check below, since it removes the very entry which that check looks
  // for.
  const auto finish = [&] {
    process->setRawSinks({}, {});
    if (jobId) forgetProcess(*jobId, process);
  };

  // The child can have exited by itself since another reason woke this coroutine; then there is
  // nothing left to stop.
  if (why != Wake::exited && !process->hasExited()) {
    if (jobId) {
      co_await stopAndAwaitExit(process, *jobId);
    } else {
      co_await terminateProcess(process);
    }
  }
  if (why == Wake::timeout) {
    finish();
    // Whole seconds only, by integer division: a limit of 1500 ms reads "1s".
    co_return Outcome::failure(std::make_shared<const core::TimeoutException>(
        label + QStringLiteral(" timed out after ") + QString::number(timeout.count() / 1000) + QLatin1Char('s'), timeout));
  }
  if (why == Wake::overflow) {
    finish();
    co_return Outcome::failure(std::make_shared<const core::ProcessOutputLimitException>(core::kDefaultCapturedOutputBytes));
  }
  // The exit can win the race to wake this coroutine although a cancel came just before. The
  // cancel has taken the entry out of the registry by then, so the comparison catches it, and the
  // output of a cancelled tool is not returned as a result.
  if (why == Wake::stop || (jobId && activeProcesses_.value(*jobId) != process)) {
    finish();
    co_return Outcome::failure(cancelledError());
  }
  TextProcessResult result;
  result.exitCode = process->exited().value();
  result.standardOutput = QString::fromUtf8(captured->out);
  result.standardError = QString::fromUtf8(captured->err);
  finish();
  // Only standard error goes into the job's log; standard output is the answer itself and can be
  // large.
  if (jobId && !result.standardError.trimmed().isEmpty()) {
    for (const QString& line : result.standardError.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
      appendJobLog(*jobId, line);
    }
  }
  // Looked at only when the tool failed: the same words in the messages of a successful run do not
  // count.
  if (result.exitCode != 0 && diskFullText(result.standardError)) {
    co_return Outcome::failure(std::make_shared<const core::FileSystemException>(QString::fromLatin1(media_output::kMediaDiskFullMessage)));
  }
  co_return Outcome::success(std::move(result));
}

// ---------------------------------------------------------------- pieces

QStringList ConversionDatasource::runnerArguments(const QStringList& arguments, bool withProgress) {
  // With progress on, `-y -i a.mp4 b.mkv` becomes `-y -nostdin -progress pipe:1 -nostats
  // -protocol_whitelist file -i a.mp4 b.mkv`. A leading -y keeps its first place, and the order of
  // all other arguments is unchanged.
  QStringList list;
  list.reserve(arguments.size() + 12);
  qsizetype from = 0;
  if (!arguments.isEmpty() && arguments.front() == QLatin1String("-y")) {
    list << arguments.front();
    from = 1;
  }
  // Without it ffmpeg would read its standard input for key commands.
  list << QStringLiteral("-nostdin");
  // Progress comes as key=value lines on standard output, read by parseProgressBlock(); the
  // periodic status line would only repeat it on standard error.
  if (withProgress) list << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats");
  for (qsizetype i = from; i < arguments.size(); ++i) {
    // A playlist or a join list named like a video must reach no network.
    if (arguments[i] == QLatin1String("-i") && i + 1 < arguments.size()) {
      // An input option applies to the next -i, so it is repeated directly before each one. An -i
      // that is the last argument has no input and is copied as it stands.
      list << QStringLiteral("-protocol_whitelist") << QStringLiteral("file");
    }
    list << arguments[i];
  }
  return list;
}

// Reads one status line. For `time=00:01:30.50 ... speed=2.0x` and a duration of 181000 ms the
// time is 90500 ms, so progress is 0.5 and the time left (181000 - 90500) / 2 = 45250 ms. A line
// without a readable time gives nothing; speed, time left and size are each optional.
std::optional<ConversionProgress> ConversionDatasource::parseProgress(const QString& line, qint64 durationMs) {
  // The lookahead refuses a fraction of four or more digits, instead of reading just a part of it.
  static const QRegularExpression time(QStringLiteral("time=(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{2,3})(?!\\d)"));
  static const QRegularExpression speed(QStringLiteral("speed=\\s*(\\d+\\.?\\d*)x"));
  static const QRegularExpression size(QStringLiteral("size=\\s*(\\d+)(?:kB|KiB)"));
  const QRegularExpressionMatch t = time.match(line);
  if (!t.hasMatch()) return std::nullopt;
  const QString fraction = t.captured(4);
  // Two fraction digits are hundredths and three are thousandths: .50 is 50 * 10 and .500 is 500 *
  // 1, both 500 ms.
  const qint64 ms = t.captured(1).toLongLong() * 3600000 + t.captured(2).toLongLong() * 60000 +
                    t.captured(3).toLongLong() * 1000 + fraction.toLongLong() * (fraction.size() == 2 ? 10 : 1);
  ConversionProgress event;
  // Without a known duration progress stays 0. The clamp is for times past the given duration,
  // which would otherwise exceed 1.
  event.progress = durationMs >= 1 ? std::clamp(double(ms) / double(durationMs), 0.0, 1.0) : 0.0;
  const QRegularExpressionMatch s = speed.match(line);
  if (s.hasMatch()) {
    event.speed = s.captured(1) + QLatin1Char('x');
    const double factor = s.captured(1).toDouble();
    if (durationMs > 0 && factor > 0) {
      const double remaining = std::round(double(durationMs - ms) / factor);
      // At or past the end the remainder is zero or negative and no time left is given. The upper
      // bound, reached with a tiny speed, keeps the conversion to qint64 in range.
      if (remaining > 0 && remaining < 9.0e15) event.eta = std::chrono::milliseconds(qint64(remaining));
    }
  }
  const QRegularExpressionMatch z = size.match(line);
  if (z.hasMatch()) {
    bool ok = false;
    const qint64 kib = z.captured(1).toLongLong(&ok);
    // 2^52 KiB times 1024 is 2^62 bytes, which still fits a qint64; from that bound on the size is
    // left unset rather than overflow.
    if (ok && kib < (qint64(1) << 52)) event.outputSize = kib * 1024;
  }
  return event;
}

// Reads one finished block of -progress output. With out_time_us=5000000 and a duration of 20000
// ms the time is 5000 ms and progress 0.25; speed=2.5x then leaves 15000 / 2.5 = 6000 ms. A
// missing, unreadable or negative time, such as N/A, gives no event at all.
std::optional<ConversionProgress> ConversionDatasource::parseProgressBlock(const QHash<QString, QString>& block,
                                                                           qint64 durationMs) {
  bool ok = false;
  const qint64 us = block.value(QStringLiteral("out_time_us")).trimmed().toLongLong(&ok);
  if (!ok || us < 0) return std::nullopt;
  const qint64 ms = us / 1000;
  ConversionProgress event;
  event.progress = durationMs >= 1 ? std::clamp(double(ms) / double(durationMs), 0.0, 1.0) : 0.0;
  // Anchored at both ends, since the field holds nothing but the factor and its padding; N/A
  // leaves speed and time left unset.
  static const QRegularExpression speed(QStringLiteral("^\\s*(\\d+\\.?\\d*)x\\s*$"));
  const QRegularExpressionMatch s = speed.match(block.value(QStringLiteral("speed")));
  if (s.hasMatch()) {
    event.speed = s.captured(1) + QLatin1Char('x');
    const double factor = s.captured(1).toDouble();
    if (durationMs > 0 && factor > 0) {
      const double remaining = std::round(double(durationMs - ms) / factor);
      if (remaining > 0 && remaining < 9.0e15) event.eta = std::chrono::milliseconds(qint64(remaining));
    }
  }
  // This field counts bytes, unlike the KiB of the status line. `ok` is set anew by this call, so
  // the size does not depend on the earlier reading.
  const qint64 size = block.value(QStringLiteral("total_size")).trimmed().toLongLong(&ok);
  if (ok && size >= 0) event.outputSize = size;
  return event;
}

// Reads the line ffmpeg prints about an input: `  Duration: 00:01:02.50, start: ...` gives 62500
// ms. `Duration: N/A,` does not match and gives nothing.
std::optional<qint64> ConversionDatasource::reportedDurationMs(const QString& line) {
  static const QRegularExpression pattern(QStringLiteral("^\\s*Duration: (\\d{1,4}):([0-5]\\d):([0-5]\\d)(?:\\.(\\d{1,6}))?,"));
  const QRegularExpressionMatch m = pattern.match(line);
  if (!m.hasMatch()) return std::nullopt;
  // Padded and cut to exactly three digits, so that the fraction always counts as milliseconds:
  // "5" becomes 500, "25" becomes 250, "123456" becomes 123, and an absent fraction 0.
  const QString fraction = (m.captured(4) + QStringLiteral("000")).left(3);
  const qint64 ms = ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 1000 +
                    fraction.toLongLong();
  // The pattern admits 9999 hours, but more than 366 days (8784 hours) is not taken for a length.
  // Zero is refused too, as it stands for an unknown duration elsewhere.
  if (ms <= 0 || ms > qint64(366) * 24 * 3600 * 1000) return std::nullopt;
  return ms;
}

// Searches what is left of the job's log and takes the first text that fits, so the order of the
// tests matters when several messages are there. Lines of an earlier attempt within the same job
// count as well, as the log is cleared only when a conversion begins.
QString ConversionDatasource::explainFailure(const QString& jobId, int exitCode) const {
  const QString log = getJobLog(jobId).value_or(QString());
  if (log.contains(QLatin1String("(near) NaN"))) return QStringLiteral("Neither denoising engine could handle this audio.");
  if (log.contains(QLatin1String("Unable to open")) && log.contains(QLatin1String("subtitles"))) {
    return QStringLiteral("The subtitle file could not be read.");
  }
  if (log.contains(QLatin1String("Invalid data found"))) return QStringLiteral("This file appears to be damaged or unsupported.");
  return QStringLiteral("FFmpeg exited with code ") + QString::number(exitCode);
}

// Swaps the arnndn filter in the first -af graph that has one for afftdn and leaves the other
// arguments alone: `highpass=f=80,arnndn=m=a.rnnn:mix=1.0` becomes
// `highpass=f=80,afftdn=nr=24:nf=-25`. Nothing is returned when no such graph exists, which tells
// the caller that there is no other engine to try.
std::optional<QStringList> ConversionDatasource::balancedDenoiseFallback(const QStringList& arguments) {
  qsizetype index = -1;
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("-af") && arguments[i + 1].contains(QLatin1String("arnndn="))) {
      index = i + 1;
      break;
    }
  }
  if (index < 0) return std::nullopt;
  static const QRegularExpression mix(QStringLiteral("arnndn=[^,]*?mix=([0-9.]+)"));
  const QRegularExpressionMatch m = mix.match(arguments[index]);
  // Used for each mix other than the two below and when none is given. The comparison is on text,
  // so `mix=1` is not `1.0` and gets 12.
  int strength = 12;
  if (m.hasMatch() && m.captured(1) == QLatin1String("0.6")) strength = 6;
  if (m.hasMatch() && m.captured(1) == QLatin1String("1.0")) strength = 24;
  QStringList parts = arguments[index].split(QLatin1Char(','));
  for (QString& part : parts) {
    if (part.startsWith(QLatin1String("arnndn="))) part = QStringLiteral("afftdn=nr=%1:nf=-25").arg(strength);
  }
  QStringList changed = arguments;
  changed[index] = parts.join(QLatin1Char(','));
  return changed;
}

QString ConversionDatasource::ffprobePathFor(const QString& ffmpegPath) {
  return media_output::MediaProbe::ffprobeBesideFfmpeg(ffmpegPath);
}

// Gives whatever follows the first -c:v, `copy` included; driveConvert() passes it on to the
// encoder probe.
std::optional<QString> ConversionDatasource::softwareEncoderIn(const QStringList& arguments) {
  const qsizetype i = arguments.indexOf(QStringLiteral("-c:v"));
  if (i < 0 || i + 1 >= arguments.size()) return std::nullopt;
  return arguments[i + 1];
}

// In a numbered output name ffmpeg reads % as the start of the number pattern, so `50% off` has to
// be written `50%% off` to come out as it was.
QString ConversionDatasource::escapePatternBase(const QString& baseName) {
  QString escaped = baseName;
  return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

// ---------------------------------------------------------------- one ffmpeg run

QCoro::Task<core::Result<std::optional<ConversionProgress>>> ConversionDatasource::runFfmpeg(
    std::shared_ptr<ConversionStream> stream, QStringList arguments, QString ffmpegPath, QString jobId, qint64 durationMs,
    QString workingDirectory, ProgressMap map) {
  using Outcome = core::Result<std::optional<ConversionProgress>>;
  // There are three kinds of outcome: a failure when the run could not be prepared or started, a
  // `failed` event when it was refused, cancelled or ended badly, and an empty optional for exit
  // code 0. The event is returned and not pushed, so that the caller can still retry.
  auto self = shared_from_this();
  // Only regular files are read: a FIFO named like a video would block ffmpeg for ever.
  for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != QLatin1String("-i")) continue;
    // `-f lavfi -i <graph>` describes a generated source and not a file, so there is no path to
    // check.
    if (i >= 2 && arguments[i - 2] == QLatin1String("-f") && arguments[i - 1] == QLatin1String("lavfi")) continue;
    const QFileInfo input(arguments[i + 1]);
    // A missing file is let through, so that ffmpeg reports it in its own words; a folder is
    // refused like a FIFO.
    if (input.exists() && !input.isFile()) {
      co_return Outcome::success(ConversionProgress::failed(QStringLiteral("This file appears to be damaged or unsupported.")));
    }
  }
  // A graph too long for one argument (the kernel takes at most 128 KiB per argument: a silence
  // cut over thousands of ranges) is read by ffmpeg from a private file for the run's length.
  struct GraphFolder {
    QString path;
    ~GraphFolder() {
      // Runs when the coroutine ends, which is after the child's exit, so ffmpeg can read the file
      // for as long as it runs.
      if (!path.isEmpty() && !QDir(path).removeRecursively())
        core::appLogger.debug(logTag() + QStringLiteral("Could not remove ") + path);
    }
  } graphFolder;
  const qsizetype graphAt = arguments.indexOf(QStringLiteral("-filter_complex"));
  // Measured in UTF-8 bytes, as the kernel counts them, not in QString's 16-bit units. A graph of
  // exactly 32768 bytes still goes inline.
  if (graphAt >= 0 && graphAt + 1 < arguments.size() && arguments[graphAt + 1].toUtf8().size() > kInlineFilterGraphBytes) {
    const core::Result<QString> root = core::privateTempRoot();
    const core::Result<QString> folder =
        root.isSuccess() ? core::createPrivateDirectory(root.dataOrThrow(), QStringLiteral("kvel_graph_")) : root;
    if (folder.isFailure()) co_return Outcome::failure(folder.exceptionOrNull());
    graphFolder.path = folder.dataOrThrow();
    const QString script = graphFolder.path + QStringLiteral("/graph.txt");
    const core::Result<void> written = core::writePrivateFile(script, arguments[graphAt + 1].toUtf8());
    if (written.isFailure()) co_return Outcome::failure(written.exceptionOrNull());
    // Option and value are replaced in place, in this run's own copy of the list, so a retry by
    // the caller starts from the full graph again.
    arguments[graphAt] = QStringLiteral("-filter_complex_script");
    arguments[graphAt + 1] = script;
  }
  const QStringList run = runnerArguments(arguments);
  core::Result<std::shared_ptr<ConversionProcess>> started =
      co_await startBudgetedProcess(ffmpegPath, run, jobId, workingDirectory);
  if (started.isFailure()) co_return Outcome::failure(started.exceptionOrNull());
  const std::shared_ptr<ConversionProcess> process = std::move(started).dataOrThrow();
  appendJobLog(jobId, QStringLiteral("$ ") + ffmpegPath + QLatin1Char(' ') + joined(run));

  // What the two output sinks gather. It is shared because the sinks live in the process object
  // while this frame reads the flags after the exit.
  struct Reading {
    bool diskFull = false;
    QHash<QString, QString> block;
    core::OneShot<bool> cancelSeen;
    qint64 durationMs = 0;
    // Until a duration is known, the one ffmpeg reports for its first input is taken.
    bool inFirstInput = false;
  };
  auto reading = std::make_shared<Reading>();
  reading->durationMs = durationMs;
  // The data source holds the process in activeProcesses_ and the process holds its sinks; a
  // strong pointer in a sink would close that circle of ownership.
  const std::weak_ptr<ConversionDatasource> weak = self;
  const auto deliver = [stream, map](ConversionProgress event) { stream->push(map ? map(std::move(event)) : std::move(event)); };
  // The raw pointer is only compared, not followed. A shared_ptr in its place would let the
  // process own itself through its sink.
  process->setStderrSink([weak, reading, deliver, jobId, raw = process.get()](const QString& line) {
    const auto source = weak.lock();
    if (!source) return;
    source->appendJobLog(jobId, line);
    if (!reading->diskFull && core::ConversionDiskFull::matches(line)) reading->diskFull = true;
    // A cancel has taken the process out of the registry. Its lines still go to the log, but they
    // report no more progress.
    if (source->activeProcesses_.value(jobId).get() != raw) {
      reading->cancelSeen.complete(true);
      return;
    }
    // Only the Duration line below `Input #0,` counts. A heading for another input, such as `Input
    // #1,`, closes the window again, so the length of an added audio or subtitle file is not
    // mistaken for that of the video.
    if (reading->durationMs <= 0) {
      if (line.startsWith(QLatin1String("Input #"))) {
        reading->inFirstInput = line.startsWith(QLatin1String("Input #0,"));
      } else if (reading->inFirstInput) {
        if (const std::optional<qint64> reported = reportedDurationMs(line)) {
          reading->durationMs = *reported;
          reading->inFirstInput = false;
        }
      }
    }
    if (auto event = parseProgress(line, reading->durationMs)) deliver(std::move(*event));
  });
  // Lines gather in `block` until a `progress=` line ends it, and each block gives at most one
  // event. A line without a key before the equals sign is skipped.
  process->setStdoutSink([reading, deliver](const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) return;
    const QString key = line.left(equals).trimmed();
    if (key == QLatin1String("progress")) {
      if (auto event = parseProgressBlock(reading->block, reading->durationMs)) deliver(std::move(*event));
      reading->block.clear();
    } else if (reading->block.size() < 256) {
      // At most 256 keys are held, so output that does not send `progress` cannot grow the block
      // without end.
      reading->block.insert(key, line.mid(equals + 1));
    }
  });

  QObject context;
  core::OneShot<int> wake;
  wakeOn(&context, process->exited(), wake, Wake::exited);
  wakeOn(&context, process->stopRequested(), wake, Wake::stop);
  wakeOn(&context, reading->cancelSeen, wake, Wake::stop);
  wakeOnSignal(&context, stream->abandoned, wake, Wake::abandoned);
  // No time limit here, unlike in runTextProcess(): a long conversion may rightly take hours.
  const Wake why = Wake(co_await wake.wait());
  // Past this line the child has exited whatever the reason was, which reading the exit code below
  // requires.
  if (why != Wake::exited && !process->hasExited()) co_await stopAndAwaitExit(process, jobId);
  process->setStdoutSink({});
  process->setStderrSink({});
  // Read before forgetProcess() removes the entry, or each run would look cancelled.
  const bool registered = activeProcesses_.value(jobId) == process;
  forgetProcess(jobId, process);
  const int code = process->exited().value();
  appendJobLog(jobId, QStringLiteral("[exit code: ") + QString::number(code) + QLatin1Char(']'));
  // A cancellation goes before the exit code: a child that still finished with code 0 just after
  // the cancel is reported as cancelled. A reader that gave up ends here too.
  if (why != Wake::exited || !registered || reading->cancelSeen.isCompleted()) {
    co_return Outcome::success(ConversionProgress::failed(QString::fromLatin1(kConversionCancelled)));
  }
  if (code == 0) co_return Outcome::success(std::nullopt);
  // Named before explainFailure() looks for other causes, since a full disk can bring further
  // errors into the log. driveConvert() compares with this same text and does not retry.
  if (reading->diskFull) {
    appendJobLog(jobId, QStringLiteral("[kvel] Disk full during this process"));
    co_return Outcome::success(ConversionProgress::failed(QString::fromLatin1(media_output::kMediaDiskFullMessage)));
  }
  co_return Outcome::success(ConversionProgress::failed(explainFailure(jobId, code)));
}

// ---------------------------------------------------------------- probes

QCoro::Task<core::Result<MediaInfo>> ConversionDatasource::probeMediaInfo(QString path) {
  using Outcome = core::Result<MediaInfo>;
  auto self = shared_from_this();
  const std::optional<QString> ffmpeg = co_await ffmpeg_();
  if (!ffmpeg) co_return Outcome::failure(plainError(QStringLiteral("FFmpeg binary not found. Please install FFmpeg.")));
  const QString ffprobe = ffprobePathFor(*ffmpeg);
  core::appLogger.debug(logTag() + QStringLiteral("Probing: ") + path);
  const QFileInfo input(path);
  // ffprobe would wait for ever on a FIFO; only regular files are opened.
  if (input.exists() && !input.isFile()) {
    co_return Outcome::failure(plainError(QStringLiteral("Failed to probe file: not a regular file")));
  }
  // Taken before ffprobe runs and compared again afterwards. Without a stamp the answer is neither
  // looked up nor kept, and the file is probed each time.
  const std::optional<core::FileStatusStamp> stamp = core::fileStatusStampOf(QFile::encodeName(path).toStdString(), true);
  if (stamp) {
    for (const ProbedFile& known : probedFiles_) {
      if (known.path == path && known.ffprobe == ffprobe && known.stamp.sameFileAs(*stamp)) co_return Outcome::success(known.info);
    }
  }
  // A path that starts with a dash would be read as an option, so `-clip.mp4` is passed as
  // `./-clip.mp4`. The whitelist keeps a playlist from opening anything but files.
  const QStringList arguments{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"), QStringLiteral("json"),
                              QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                              QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                              path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path};
  core::Result<TextProcessResult> run =
      co_await runTextProcess(arguments, ffprobe, QStringLiteral("ffprobe probe"), options_.timing.probeLimit);
  if (run.isFailure()) {
    const core::ExceptionPtr error = run.exceptionOrNull();
    // Only the timeout gets a text of its own; other errors keep their type, which callers test to
    // recognise a cancellation.
    if (dynamic_cast<const core::TimeoutException*>(error.get())) {
      co_return Outcome::failure(plainError(
          QStringLiteral("Media analysis timed out \u2014 the file may be too large, corrupt, or unsupported")));
    }
    co_return Outcome::failure(error);
  }
  const TextProcessResult& result = run.dataOrThrow();
  if (result.exitCode != 0) {
    core::appLogger.error(logTag() + QStringLiteral("ffprobe failed: ") + result.standardError.left(4000));
    co_return Outcome::failure(plainError(QStringLiteral("Failed to probe file: ") + result.standardError.trimmed().left(4000)));
  }
  if (result.standardOutput.trimmed().isEmpty()) co_return Outcome::failure(plainError(QStringLiteral("ffprobe returned empty output")));
  // A large answer is read on a worker, so the event loop does not stall.
  auto parsing = QtConcurrent::run([text = result.standardOutput, path]() -> Outcome {
    QString why;
    const nlohmann::json json = core::readOutsideJson(text.toStdString(), &why);
    if (json.is_discarded()) return Outcome::failure(plainError(QStringLiteral("FormatException: ") + why));
    if (!json.is_object()) return Outcome::failure(plainError(QStringLiteral("TypeError: the probe answer is not an object")));
    return parseProbeResult(json, path);
  });
  Outcome parsed = co_await parsing;
  // Kept only when the file did not change while ffprobe read it.
  if (const std::optional<core::FileStatusStamp> after = core::fileStatusStampOf(QFile::encodeName(path).toStdString(), true);
      parsed.isSuccess() && stamp && stamp->settled() && after && after->sameFileAs(*stamp)) {
    // One entry per path, the newest in front and at most eight in all. A hit does not move its
    // entry, so the one dropped is the oldest probe, not the one unused for longest.
    std::erase_if(probedFiles_, [&](const ProbedFile& known) { return known.path == path; });
    probedFiles_.insert(probedFiles_.begin(), ProbedFile{path, ffprobe, *stamp, parsed.dataOrThrow()});
    if (probedFiles_.size() > 8) probedFiles_.pop_back();
  }
  co_return parsed;
}


namespace {

// The display matrix's turn (side data), else the older "rotate" tag; 0 when neither is readable.
int probedRotation(const nlohmann::json& stream) {
  // The first usable entry wins and unusable ones are passed over. The sign is kept: a rotation of
  // -90 is returned as -90, not as 270.
  if (const auto list = stream.find("side_data_list"); list != stream.end() && list->is_array()) {
    for (const nlohmann::json& item : *list) {
      if (!item.is_object()) continue;
      const auto rotation = item.find("rotation");
      // The range is tested before rounding, because lround() has no defined result for a number
      // that does not fit.
      if (rotation != item.end() && rotation->is_number() && std::isfinite(rotation->get<double>()) &&
          std::abs(rotation->get<double>()) <= 360)
        return static_cast<int>(std::lround(rotation->get<double>()));
    }
  }
  if (const auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
    const auto rotate = tags->find("rotate");
    if (rotate != tags->end() && rotate->is_string()) {
      bool ok = false;
      // The tag is text and must be a whole number: "90" is taken, while "90.0" fails and ends as
      // 0.
      const int degrees = QString::fromStdString(rotate->get<std::string>()).toInt(&ok);
      if (ok && std::abs(degrees) <= 360) return degrees;
    }
  }
  return 0;
}

}  // namespace

// Only a wrong shape of `format`, `streams` or a single stream is an error. A field that is
// missing or unreadable is left unset, or 0 for size and rotation, so a sparse answer still gives
// a usable result.
core::Result<MediaInfo> ConversionDatasource::parseProbeResult(const nlohmann::json& json, const QString& path) {
  using Outcome = core::Result<MediaInfo>;
  const auto typeError = [](const char* what) {
    return Outcome::failure(plainError(QStringLiteral("TypeError: ") + QString::fromLatin1(what)));
  };
  // Used when a section is absent or null, so that the code below needs no null checks.
  static const nlohmann::json emptyObject = nlohmann::json::object();
  static const nlohmann::json emptyList = nlohmann::json::array();
  const nlohmann::json* format = &emptyObject;
  const nlohmann::json* streams = &emptyList;
  if (const auto f = json.find("format"); f != json.end() && !f->is_null()) {
    if (!f->is_object()) return typeError("\"format\" is not an object");
    format = &*f;
  }
  if (const auto s = json.find("streams"); s != json.end() && !s->is_null()) {
    if (!s->is_array()) return typeError("\"streams\" is not a list");
    streams = &*s;
  }
  MediaInfo info;
  info.path = path;
  const std::optional<QString> filename = jsonText(*format, "filename");
  // Only the part after the last slash is kept: `/a/b/clip.mp4` gives `clip.mp4`.
  info.filename = (filename ? *filename : path).section(QLatin1Char('/'), -1);
  bool ok = false;
  // A missing size becomes an empty string, which toLongLong() refuses, and so ends as 0 like an
  // unreadable one.
  const qint64 size = jsonText(*format, "size").value_or(QString()).toLongLong(&ok);
  info.size = ok ? size : 0;
  const double seconds = jsonText(*format, "duration").value_or(QString()).toDouble(&ok);
  if (ok && std::isfinite(seconds) && std::abs(seconds) <= core::kOutsideLargestSeconds) {
    info.duration = std::chrono::milliseconds(std::llround(seconds * 1000.0));
  }
  const nlohmann::json* video = nullptr;
  const nlohmann::json* audio = nullptr;
  for (const nlohmann::json& stream : *streams) {
    if (!stream.is_object()) return typeError("a stream is not an object");
    const std::optional<QString> type = jsonText(stream, "codec_type");
    if (type == QLatin1String("video") && !video) {
      // The first video stream that is not an attached picture counts, so the cover art of a music
      // file does not make it a video.
      const auto disposition = stream.find("disposition");
      const bool cover = disposition != stream.end() && disposition->is_object() &&
                         jsonInteger(*disposition, "attached_pic") == 1;
      if (!cover) video = &stream;
    } else if (type == QLatin1String("audio") && !audio) {
      audio = &stream;
    } else if (type == QLatin1String("subtitle")) {
      const auto tags = stream.find("tags");
      if (tags != stream.end() && tags->is_object()) {
        const auto language = tags->find("language");
        if (language != tags->end() && language->is_string()) {
          // A subtitle stream without a language tag adds nothing, so a position in this list need
          // not match the number of the stream.
          info.subtitleLanguages.append(QString::fromStdString(language->get<std::string>()));
        }
      }
    }
  }
  if (video) {
    info.videoCodec = jsonText(*video, "codec_name");
    info.width = jsonInteger(*video, "width");
    info.height = jsonInteger(*video, "height");
    info.rotation = probedRotation(*video);
    // Kept as ffprobe's text, such as `30000/1001`, which loses no precision.
    info.frameRate = jsonText(*video, "r_frame_rate");
    info.videoPresent = true;
  }
  if (audio) {
    info.audioCodec = jsonText(*audio, "codec_name");
    info.channels = jsonInteger(*audio, "channels");
    // ffprobe writes the rate as a quoted number, so it is read as text first. Zero and unreadable
    // rates stay unset.
    if (const std::optional<QString> rate = jsonText(*audio, "sample_rate")) {
      bool ok = false;
      const qint64 hz = rate->toLongLong(&ok);
      if (ok && hz > 0) info.sampleRate = hz;
    }
    info.audioPresent = true;
  }
  return Outcome::success(std::move(info));
}

// A failed probe, a missing duration and a negative one all come back as 0, which the caller takes
// for unknown. The error is only logged, so a conversion goes on without it.
QCoro::Task<qint64> ConversionDatasource::probedDurationMs(QString path, const char* failureLead) {
  auto self = shared_from_this();
  const core::Result<MediaInfo> probed = co_await probeMediaInfo(path);
  if (probed.isFailure()) {
    core::appLogger.debug(logTag() + QString::fromLatin1(failureLead) + errorText(probed.exceptionOrNull()));
    co_return 0;
  }
  const auto duration = probed.dataOrThrow().duration;
  co_return duration ? std::max<qint64>(0, duration->count()) : 0;
}

QCoro::Task<core::Result<TrimSourceFacts>> ConversionDatasource::probeTrimSource(QString ffmpegPath, QString inputPath,
                                                                                 QString jobId, TrimRange trim,
                                                                                 QString processKey) {
  auto self = shared_from_this();
  // Stays empty when the probe fails for any reason but a cancellation; the start then counts as
  // unknown, and the job goes on.
  TrimSourceFacts facts;
  // A key of its own keeps the probe apart from a copy of the same job in startSignals_,
  // activeProcesses_ and jobLogs_.
  const QString key = processKey.isEmpty() ? jobId : processKey;
  core::Result<TextProcessResult> run =
      co_await runTextProcess(TrimSourceFacts::ffprobeArgs(inputPath, trim.startMs), ffprobePathFor(ffmpegPath),
                              QStringLiteral("ffprobe trim source"), options_.timing.probeLimit, key);
  if (key != jobId) {
    // The probe's own lines join the job's log.
    if (const std::optional<QString> lines = getJobLog(key)) {
      for (const QString& line : lines->split(QLatin1Char('\n'))) appendJobLog(jobId, line);
    }
    clearJobLog(key);
  }
  if (run.isFailure()) {
    // A cancellation is passed on: the conversion ends as cancelled.
    if (isCancellation(run.exceptionOrNull())) co_return core::Result<TrimSourceFacts>::failure(run.exceptionOrNull());
    core::appLogger.debug(logTag() + QStringLiteral("Trim source probe failed: ") + errorText(run.exceptionOrNull()));
  } else {
    const TextProcessResult& result = run.dataOrThrow();
    // The output of a failed run is not parsed. The discarded value fails the is_object() test
    // just as unreadable JSON does, so both end in the same log line.
    const nlohmann::json json = result.exitCode == 0 ? core::readOutsideJson(result.standardOutput.toStdString())
                                                     : nlohmann::json(nlohmann::json::value_t::discarded);
    if (json.is_object()) {
      facts = TrimSourceFacts::fromProbe(json, trim.startMs);
      // A keyframe at or after the end would leave nothing to cut. For a range of 5000 to 8000 ms
      // and a keyframe at 9000, only the bit depth is kept and the rest counts as unknown.
      if (facts.keyframeStartMs && *facts.keyframeStartMs >= trim.endMs) facts = TrimSourceFacts{std::nullopt, std::nullopt, facts.highBitDepth};
    } else {
      core::appLogger.debug(logTag() + QStringLiteral("Trim source probe failed (exit %1): ").arg(result.exitCode) +
                            result.standardError.trimmed().left(2000));
    }
  }
  QString reason;
  // An empty optional does not equal true, so an unknown answer falls through to the last text.
  // These words only describe the choice for the log; buildArgs() makes it from the same facts.
  if (facts.startsOnKeyframe == true) {
    reason = QStringLiteral("starts on a keyframe; copying");
  } else if (facts.highBitDepth == true) {
    reason = QStringLiteral("is 10-bit or HDR; copying from the keyframe before the start");
  } else {
    reason = QStringLiteral("starts between keyframes or is unknown; re-encoding for an exact cut");
  }
  core::appLogger.info(logTag() + QStringLiteral("Trim for job ") + jobId + QLatin1Char(' ') + reason);
  appendJobLog(jobId, QStringLiteral("[kvel] Trim ") + reason + QLatin1Char('.'));
  co_return core::Result<TrimSourceFacts>::success(facts);
}

// ---------------------------------------------------------------- convert

struct ConversionDatasource::EarlyCopy {
  // A failure only when the job was cancelled (or abandoned) meanwhile.
  core::Result<TrimSourceFacts> facts = core::Result<TrimSourceFacts>::success(TrimSourceFacts{});
  // The copy's outcome when it is the job's result; nothing when it was discarded.
  std::optional<core::Result<std::optional<ConversionProgress>>> ran;
};

// Bets that the cut starts on a keyframe: the copy runs under the job id while the probe runs
// under trimProbeKey(). If the probe's facts lead to the very same arguments, the copy's outcome
// is the job's. Otherwise the copy is stopped, its file removed and the facts handed back, so that
// the caller can run the job again with them.
QCoro::Task<ConversionDatasource::EarlyCopy> ConversionDatasource::copyBesideTrimProbe(
    std::shared_ptr<ConversionStream> stream, QStringList copyArgs, ArgsForFacts argsFor, QString ffmpegPath, QString inputPath,
    QString jobId, QString outputPath, TrimRange trim, qint64 durationMs) {
  auto self = shared_from_this();
  const QString probeKey = trimProbeKey(jobId);
  // Needed because the probe also stops the copy through stopRegistered(), and the empty registry
  // entry looks the same in both cases. Only cancelConversion() sets this flag, so it tells a real
  // cancel from a discarded copy.
  earlyCopyCancelled_.insert(jobId, false);
  struct Forget {
    ConversionDatasource* source;
    const QString& jobId;
    ~Forget() { source->earlyCopyCancelled_.remove(jobId); }
  } forget{this, jobId};
  auto discarded = std::make_shared<bool>(false);
  // Started first (a task runs until its first wait), so both tools run at once. An answer that
  // asks for another command stops the copy there and then.
  QCoro::Task<core::Result<TrimSourceFacts>> probing =
      [](std::shared_ptr<ConversionDatasource> source, QString ffmpeg, QString input, QString job, QString key, TrimRange range,
         QStringList expected, ArgsForFacts wanted, std::shared_ptr<bool> discard) -> QCoro::Task<core::Result<TrimSourceFacts>> {
    core::Result<TrimSourceFacts> probed = co_await source->probeTrimSource(ffmpeg, input, job, range, key);
    if (probed.isSuccess()) {
      const core::Result<QStringList> asked = wanted(probed.dataOrThrow());
      // Whole argument lists are compared, so any difference in the command discards the copy, and
      // so does a command that cannot be built. If the copy has already ended, the mark still
      // counts and stopRegistered() finds nothing to stop.
      if (asked.isFailure() || asked.dataOrThrow() != expected) {
        *discard = true;
        source->stopRegistered(job);
      }
    }
    co_return probed;
  }(self, ffmpegPath, inputPath, jobId, probeKey, trim, copyArgs, std::move(argsFor), discarded);
  core::appLogger.info(logTag() + QStringLiteral("Starting the copy of job ") + jobId +
                       QStringLiteral(" beside its keyframe check"));
  core::appLogger.debug(logTag() + QStringLiteral("Args: ") + ffmpegPath + QLatin1Char(' ') + joined(copyArgs));
  // `ran` is not judged yet: a copy stopped by the probe also comes back as cancelled, and only
  // `discarded` tells what it means.
  core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(stream, copyArgs, ffmpegPath, jobId, durationMs);
  // A cancel (or a reader giving up) stops the probe as well; otherwise its answer is awaited.
  if (earlyCopyCancelled_.value(jobId) || stream->isAbandoned()) stopRegistered(probeKey);
  EarlyCopy outcome;
  // Awaited even when the copy went through, since only the probe can confirm that the copy was
  // the right command.
  outcome.facts = co_await std::move(probing);
  if (outcome.facts.isFailure()) co_return outcome;
  // Tested a second time, because a cancel can come while the probe's answer is awaited. The job
  // must then end as cancelled even if the copy was complete.
  if (earlyCopyCancelled_.value(jobId) || stream->isAbandoned()) {
    outcome.facts = core::Result<TrimSourceFacts>::failure(cancelledError());
    co_return outcome;
  }
  if (!*discarded) {
    outcome.ran = std::move(ran);
    co_return outcome;
  }
  appendJobLog(jobId, QStringLiteral("[kvel] The copy started beside the keyframe check is discarded; running the job as the check asks."));
  // runFfmpeg() has waited for the copy's exit, so nobody writes the file any more. Left in place,
  // it could be taken for the result of the next run, as pushOutputOutcome() only looks whether
  // the file exists.
  if (QFile::exists(outputPath) && !QFile::remove(outputPath)) {
    core::appLogger.debug(logTag() + QStringLiteral("Could not remove the discarded copy: ") + outputPath);
  }
  co_return outcome;
}

// Works out the command, runs it and pushes what the reader sees: an initial event, progress, and,
// unless the reader has gone, one last completed or failed event. A job takes either two passes or
// a single run, which has up to three attempts: the hardware encoder, the software encoder and the
// Balanced denoiser.
QCoro::Task<void> ConversionDatasource::driveConvert(std::shared_ptr<ConversionStream> stream, ConversionConfig config,
                                                     std::optional<std::chrono::milliseconds> duration, QString inputPath,
                                                     QString jobId, QString outputPath) {
  auto self = shared_from_this();
  const std::optional<QString> found = co_await ffmpeg_();
  if (!found) {
    stream->push(ConversionProgress::failed(QString::fromLatin1(kFfmpegNotFound)));
    co_return;
  }
  const QString ffmpegPath = *found;
  if (!stream->push(ConversionProgress{})) co_return;
  // explainFailure() searches the whole log, so the lines of an earlier conversion under the same
  // id have to go first.
  clearJobLog(jobId);
  // The registry may have installed another ffmpeg since the last conversion.
  if (!hwEncoderProbe_ || hwEncoderProbe_->ffmpegPath() != ffmpegPath) {
    hwEncoderProbe_ = std::make_shared<HwEncoderProbe>(ffmpegPath, options_.deviceExists);
  }
  // Kept by this run even when a later one renews the data source's probe meanwhile.
  const std::shared_ptr<HwEncoderProbe> encoders = hwEncoderProbe_;
  qint64 durationMs = duration ? std::max<qint64>(0, duration->count()) : 0;
  const bool bothCopied = config.videoCodec == VideoCodecOption::copy &&
                          (!config.audioCodec || config.audioCodec == AudioCodecOption::copy);
  // The first pass only measures video for the encoder. Without video, or with both streams
  // copied, it would have no use; an audio codec that is not set counts as copied.
  const bool twoPasses = config.twoPass && !config.isAudioOnly() && !bothCopied;
  // A probe of its own costs about as much as a stream copy of a minute of video: a single pass
  // whose command does not depend on the duration reads it from ffmpeg's report of its input.
  bool durationWanted = false;
  if (!duration && twoPasses) {
    durationMs = co_await probedDurationMs(inputPath, "Could not probe duration: ");
    // A failed probe leaves `duration` empty, so the command builder is told "unknown" and not a
    // length of zero.
    if (durationMs > 0) duration = std::chrono::milliseconds(durationMs);
  } else if (!duration) {
    durationWanted = true;
  }
  if (stream->isAbandoned()) co_return;

  // Declared ahead of `cleanUp`, which refers to it: locals are destroyed in reverse order, so the
  // path is still there when the folder is removed. Empty means that no folder was made.
  QString passFolder;
  // The one end of every error: a cancellation is "Cancelled", a full disk its own text.
  const auto failWith = [&](const core::ExceptionPtr& error) {
    if (isCancellation(error)) {
      stream->push(ConversionProgress::failed(QString::fromLatin1(kConversionCancelled)));
      return;
    }
    core::appLogger.error(logTag() + QStringLiteral("Conversion error for job ") + jobId + QStringLiteral(": ") +
                          errorText(error));
    stream->push(ConversionProgress::failed(core::ConversionDiskFull::matches(error)
                                                ? QString::fromLatin1(media_output::kMediaDiskFullMessage)
                                                : QStringLiteral("Conversion error: ") + errorText(error)));
  };
  // The end of a run that went through: the output is there, or the job failed.
  const auto pushOutputOutcome = [&] {
    // Exit code 0 alone is not enough: the job counts as completed only when a file exists at
    // outputPath, and its size goes into the event.
    if (stream->isAbandoned()) return;
    const QFileInfo output(outputPath);
    if (output.exists()) {
      core::appLogger.info(logTag() + QStringLiteral("Conversion completed: ") + outputPath +
                           QStringLiteral(" (%1 bytes)").arg(output.size()));
      stream->push(ConversionProgress::completed(output.size()));
    } else {
      stream->push(ConversionProgress::failed(QString::fromLatin1(kOutputNotCreated)));
    }
  };
  struct CleanUp {
    ConversionDatasource* source;
    const QString& jobId;
    const QString& passFolder;
    // Runs on each way out below, errors included, so the single co_returns need no cleanup of
    // their own.
    ~CleanUp() {
      source->activeProcesses_.remove(jobId);
      source->activeProcesses_.remove(trimProbeKey(jobId));
      if (!passFolder.isEmpty() && !QDir(passFolder).removeRecursively()) {
        core::appLogger.debug(logTag() + QStringLiteral("Could not clean up pass workspace: ") + passFolder);
      }
    }
  } cleanUp{this, jobId, passFolder};

  if (twoPasses) {
    const core::Result<QString> root = core::privateTempRoot();
    const core::Result<QString> folder =
        root.isSuccess() ? core::createPrivateDirectory(root.dataOrThrow(), QStringLiteral("kvel_twopass_")) : root;
    if (folder.isFailure()) {
      failWith(folder.exceptionOrNull());
      co_return;
    }
    passFolder = folder.dataOrThrow();
    // Both lists are built before the first pass starts, so a configuration that cannot be built
    // fails before any time is spent. The statistics go into the private folder, where passes of
    // other jobs cannot overwrite them.
    const core::Result<std::array<QStringList, 2>> passes =
        commandBuilder_.buildTwoPassArgs(config, inputPath, outputPath, passFolder + QStringLiteral("/ffmpeg2pass"));
    if (passes.isFailure()) {
      failWith(passes.exceptionOrNull());
      co_return;
    }
    const QString workingDirectory = QFileInfo(outputPath).absolutePath();
    for (int pass = 0; pass < 2; ++pass) {
      const QStringList& list = passes.dataOrThrow()[std::size_t(pass)];
      core::appLogger.info(logTag() + QStringLiteral("Starting pass %1 for job ").arg(pass + 1) + jobId);
      core::appLogger.debug(logTag() + QStringLiteral("Pass %1 args: ").arg(pass + 1) + ffmpegPath + QLatin1Char(' ') +
                            joined(list));
      // Each pass is half of the whole; the size written is not the output's until the end.
      const ProgressMap half = [pass](ConversionProgress event) {
        ConversionProgress scaled;
        // An event at 0.4 becomes 0.2 in the first pass and 0.7 in the second.
        scaled.progress = pass == 0 ? event.progress * 0.5 : 0.5 + event.progress * 0.5;
        scaled.speed = event.speed;
        // Ten seconds left in the first pass are shown as twenty, as the second pass is still to
        // come.
        if (event.eta) scaled.eta = pass == 0 ? *event.eta * 2 : *event.eta;
        return scaled;
      };
      core::Result<std::optional<ConversionProgress>> ran =
          co_await runFfmpeg(stream, list, ffmpegPath, jobId, durationMs, workingDirectory, half);
      if (ran.isFailure()) {
        failWith(ran.exceptionOrNull());
        co_return;
      }
      // An event here means that the pass failed or was cancelled. The second pass cannot work
      // without the statistics of the first, so the job ends.
      if (ran.dataOrThrow()) {
        stream->push(*ran.dataOrThrow());
        co_return;
      }
      if (stream->isAbandoned()) co_return;
    }
  } else {
    ConversionConfig run = config;
    TrimSourceFacts facts;
    // The configuration the probe's answer asks for: the start moved onto the keyframe it found.
    const auto trimmedFor = [&config](const TrimSourceFacts& found) {
      // For a range of 5000 to 9000 ms and a keyframe at 4200 the range becomes 4200 to 9000; the
      // end stays as it is. config.trim is read without a test, so this may only be called where
      // it is known to be set, as in the branch below.
      if (found.keyframeStartMs && *found.keyframeStartMs != config.trim->startMs && *found.keyframeStartMs < config.trim->endMs) {
        ConversionConfigChanges changes;
        changes.trim = TrimRange{*found.keyframeStartMs, config.trim->endMs};
        return config.copyWith(changes);
      }
      return config;
    };
    if (FFmpegCommandBuilder::trimDependsOnSource(config) && config.trim) {
      // Most such cuts sit on a keyframe: the copy starts at once and the probe only confirms it.
      // A command that depends on the duration still unknown is not guessed.
      const core::Result<QStringList> early = commandBuilder_.buildArgs(config, duration, inputPath, outputPath, std::nullopt, true);
      bool guessable = early.isSuccess();
      if (guessable && durationWanted) {
        // The hour is just some length: if the list is the same with it and without it, the
        // duration has no part in the command and the guess can stand.
        const core::Result<QStringList> longer =
            commandBuilder_.buildArgs(config, std::chrono::milliseconds(3600000), inputPath, outputPath, std::nullopt, true);
        guessable = longer.isSuccess() && longer.dataOrThrow() == early.dataOrThrow();
      }
      if (guessable) {
        // Held by reference, which works because the builder is a member of the data source and
        // `self` keeps that alive for the whole run.
        const FFmpegCommandBuilder& builder = commandBuilder_;
        ArgsForFacts argsFor = [&builder, trimmedFor, duration, inputPath, outputPath](const TrimSourceFacts& found) {
          return builder.buildArgs(trimmedFor(found), duration, inputPath, outputPath, found.highBitDepth, found.startsOnKeyframe);
        };
        EarlyCopy copied = co_await copyBesideTrimProbe(stream, early.dataOrThrow(), std::move(argsFor), ffmpegPath, inputPath,
                                                        jobId, outputPath, *config.trim, durationMs);
        if (copied.facts.isFailure()) {
          failWith(copied.facts.exceptionOrNull());
          co_return;
        }
        // Set only when the copy stands as the job's result. Otherwise the facts are taken over
        // and the run below starts afresh with them.
        if (copied.ran) {
          if (copied.ran->isFailure()) {
            failWith(copied.ran->exceptionOrNull());
            co_return;
          }
          if (copied.ran->dataOrThrow()) {
            stream->push(*copied.ran->dataOrThrow());
            co_return;
          }
          pushOutputOutcome();
          co_return;
        }
        facts = copied.facts.dataOrThrow();
      } else {
        // No guess is possible, so the probe runs first and alone. It uses the job's own key, and
        // cancelling the job stops it like any other run.
        core::Result<TrimSourceFacts> probed = co_await probeTrimSource(ffmpegPath, inputPath, jobId, *config.trim);
        if (probed.isFailure()) {
          failWith(probed.exceptionOrNull());
          co_return;
        }
        facts = probed.dataOrThrow();
      }
      run = trimmedFor(facts);
    }
    if (durationWanted) {
      // The same list with and without a duration: the duration only scales the progress.
      const core::Result<QStringList> without =
          commandBuilder_.buildArgs(run, std::nullopt, inputPath, outputPath, facts.highBitDepth, facts.startsOnKeyframe);
      const core::Result<QStringList> with = commandBuilder_.buildArgs(run, std::chrono::milliseconds(3600000), inputPath,
                                                                       outputPath, facts.highBitDepth, facts.startsOnKeyframe);
      // A list that cannot be built with or without a duration counts as dependent too, since the
      // real length may be what the builder lacks.
      const bool dependsOnDuration =
          without.isFailure() || with.isFailure() || without.dataOrThrow() != with.dataOrThrow();
      if (dependsOnDuration) {
        durationMs = co_await probedDurationMs(inputPath, "Could not probe duration: ");
        if (durationMs > 0) duration = std::chrono::milliseconds(durationMs);
      }
    }
    if (stream->isAbandoned()) co_return;
    const core::Result<QStringList> built =
        commandBuilder_.buildArgs(run, duration, inputPath, outputPath, facts.highBitDepth, facts.startsOnKeyframe);
    if (built.isFailure()) {
      failWith(built.exceptionOrNull());
      co_return;
    }
    const QStringList software = built.dataOrThrow();
    QStringList attempted = software;
    // Without a -c:v the encoder name is empty. When no hardware encoder is returned, the software
    // list runs as it is.
    std::optional<QString> hardware = co_await encoders->resolve(softwareEncoderIn(software).value_or(QString()));
    if (hardware) {
      if (std::optional<QStringList> rewritten = HwEncoderProbe::rewrite(software, *hardware)) {
        attempted = *std::move(rewritten);
      } else {
        // Forgotten when the list cannot be rewritten; otherwise a failure of the software run
        // would be blamed on the hardware encoder and the same command run twice.
        hardware.reset();
      }
    }
    if (stream->isAbandoned()) co_return;
    core::appLogger.info(logTag() + QStringLiteral("Starting conversion for job ") + jobId);
    core::appLogger.debug(logTag() + QStringLiteral("Args: ") + ffmpegPath + QLatin1Char(' ') + joined(attempted));

    core::Result<std::optional<ConversionProgress>> ran = co_await runFfmpeg(stream, attempted, ffmpegPath, jobId, durationMs);
    if (ran.isFailure()) {
      failWith(ran.exceptionOrNull());
      co_return;
    }
    std::optional<ConversionProgress> failure = ran.dataOrThrow();
    const auto retryable = [&] {
      // Another attempt would not help against a cancel, a reader that has gone or a full disk.
      // `error` is read without a test, which relies on runFfmpeg() returning no events but those
      // made by failed().
      return failure && !stream->isAbandoned() && *failure->error != QLatin1String(kConversionCancelled) &&
             !core::ConversionDiskFull::matches(*failure->error) && *failure->error != QLatin1String(media_output::kMediaDiskFullMessage);
    };
    // The second attempt uses the list kept from before the rewriting. Its outcome replaces
    // `failure`, so the denoiser check below judges the latest run and not the hardware one.
    if (hardware && retryable()) {
      core::appLogger.warning(logTag() + *hardware + QStringLiteral(" failed for job ") + jobId + QStringLiteral(" (") +
                              *failure->error + QStringLiteral(") \u2014 falling back to software encoding"));
      appendJobLog(jobId, QStringLiteral("[kvel] ") + *hardware +
                              QStringLiteral(" failed on this file. Re-encoding with the software encoder, which is slower."));
      HwEncoderProbe::recordFailure(*hardware);
      ran = co_await runFfmpeg(stream, software, ffmpegPath, jobId, durationMs);
      if (ran.isFailure()) {
        failWith(ran.exceptionOrNull());
        co_return;
      }
      failure = ran.dataOrThrow();
    }
    // Tried only when the command holds an arnndn filter; for other jobs balancedDenoiseFallback()
    // gives nothing and the failure stands.
    if (retryable()) {
      if (std::optional<QStringList> balanced = balancedDenoiseFallback(attempted)) {
        core::appLogger.warning(logTag() + QStringLiteral("Voice denoiser failed for job ") + jobId +
                                QStringLiteral(" (") + *failure->error +
                                QStringLiteral(") \u2014 retrying with the Balanced denoiser"));
        appendJobLog(jobId, QStringLiteral("[kvel] The Voice engine failed on this file. Retrying with the Balanced engine."));
        // The software encoder takes the retry when the hardware one already failed.
        const QStringList retry = hardware ? balancedDenoiseFallback(software).value_or(*balanced) : *balanced;
        ran = co_await runFfmpeg(stream, retry, ffmpegPath, jobId, durationMs);
        if (ran.isFailure()) {
          failWith(ran.exceptionOrNull());
          co_return;
        }
        failure = ran.dataOrThrow();
      }
    }
    // What is left is the failure of the last attempt; those before it appear only in the logs.
    if (failure) {
      stream->push(*failure);
      co_return;
    }
  }
  // Reached only after exit code 0, by the second of two passes or by the last attempt of a single
  // run.
  pushOutputOutcome();
}

}  // namespace app::conversion
