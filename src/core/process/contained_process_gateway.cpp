/*
 * Runs a tool through a launcher process and lets callers poll its output, pause it, cancel it and
 * clean it up by attempt id. start() spawns the launcher, waits for its ready line and answers
 * with a go byte; only then do the other methods know the id. Process callbacks fill the Attempt's
 * line buffer and one-shots, while finish() runs beside them from spawn to settlement and decides
 * the exit code. Signals go to the single launcher before the ready line and to its whole group
 * afterwards. An attempt stays registered until cleanup(), which needs it to be finished.
 */
#include "core/process/contained_process_gateway.h"

#include "core/database/database_errors.h"
#include "core/errors/process_exceptions.h"
#include "core/process/line_decoder.h"
#include "core/process/one_shot.h"
#include "core/process/piped_child_process.h"
#include "core/process/process_errors.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QProcessEnvironment>

#include <array>
#include <csignal>
#include <deque>
#include <utility>

namespace app::core {

namespace {

using namespace std::chrono_literals;
using Stream = PipedChildProcess::Stream;

// How long finish() waits, after the launcher has exited, for both output pipes to end. A
// surviving descendant that inherited a pipe can hold it open.
constexpr auto kStreamSettleWait = 3s;

ExceptionPtr stateError(const char* message) {
  return std::make_shared<const database::StateError>(QString::fromLatin1(message));
}

QString streamName(Stream stream) {
  return stream == Stream::out ? QStringLiteral("stdout") : QStringLiteral("stderr");
}

// A non-empty waitError means the exit code could not be obtained; finish() then reports -1
// instead.
struct ExitStatus {
  int exitCode = 0;
  QString waitError;
};

}  // namespace

// State of one run, shared by the attempts_ table and the coroutines working on it. It owns the
// process, whose callbacks point back at it.
struct ContainedProcessGateway::Attempt {
  explicit Attempt(QString attemptId) : id(std::move(attemptId)) {}

  void push(const QString& stream, const QString& line) {
    // A full buffer gives up its oldest line, so a slow reader keeps the latest output and learns
    // the loss from the count.
    if (buffer.size() >= static_cast<std::size_t>(kBufferedLineLimit)) {
      buffer.pop_front();
      ++droppedLineCount;
    }
    buffer.push_back(ContainedProcessLine{stream, line});
  }

  void take(Stream stream, const Utf8LineDecoder::Lines& decoded) {
    for (const QString& line : decoded.lines) {
      // Only the first such line on stdout is the handshake, and it is kept out of the buffer. The
      // same text later, or on stderr, is ordinary output.
      if (stream == Stream::out && !readySeen && line == QLatin1String(kContainedReadyLine)) {
        readySeen = true;
        ready.complete(nullptr);
        continue;
      }
      push(streamName(stream), line);
    }
    for (int i = 0; i < decoded.truncatedCount; ++i) {
      push(QStringLiteral("stderr"), QStringLiteral("contained_process_%1_line_truncated: longer than %2 characters")
                                         .arg(streamName(stream))
                                         .arg(Utf8LineDecoder::kDefaultMaxLineLength));
    }
  }

  void streamEnded(Stream stream) {
    // The decoder's last lines go into the buffer before the end is announced, so whoever waits
    // for both streams finds them there.
    take(stream, decoders[static_cast<int>(stream)].finish());
    ended[static_cast<int>(stream)] = true;
    if (ended[0] && ended[1]) bothStreamsEnded.complete(Unit{});
  }

  // Once the launcher leads its group, signals reach everything the tool spawned.
  bool signal(int signalNumber) const {
    const auto pid = static_cast<pid_t>(process->pid());
    // Without a valid pid the call must stop here: kill() with 0 would signal this program's own
    // group.
    if (pid <= 0) return false;
    // For pid 4321 this targets process 4321 before the ready line and group 4321, written as
    // -4321, after it.
    return ::kill(readySeen ? -pid : pid, signalNumber) == 0;
  }

  QString id;
  std::unique_ptr<PipedChildProcess> process;
  OneShot<ExceptionPtr> ready;  // null when the ready line came
  std::deque<ContainedProcessLine> buffer;
  qint64 droppedLineCount = 0;
  std::array<Utf8LineDecoder, 2> decoders;
  std::array<bool, 2> ended{false, false};
  OneShot<Unit> bothStreamsEnded;
  OneShot<ExitStatus> exit;
  // Completed last by finish(), when the exit code is final and no more output will be read.
  OneShot<Unit> settled;
  // Empty until the first cancel; later cancels wait for that one's result instead of signalling
  // again.
  std::optional<OneShot<bool>> cancelResult;
  std::optional<int> exitCode;
  // exited is set as soon as the process ends and stops further signals from callers; finished
  // follows once the streams have settled, and cleanup() and the end of polling depend on it.
  bool finished = false;
  bool exited = false;
  bool cancelRequested = false;
  bool suspended = false;
  bool readySeen = false;
};

ContainedProcessGateway::ContainedProcessGateway(QObject* parent) : QObject(parent) {}

ContainedProcessGateway::~ContainedProcessGateway() {
  for (const std::shared_ptr<Attempt>& attempt : std::as_const(attempts_)) {
    // SIGKILL also ends a paused group, which would not act on SIGTERM until continued. Attempts
    // still launching are not in this table; start() deals with those itself.
    if (!attempt->exited) attempt->signal(SIGKILL);
  }
}

ContainedProcessGateway& ContainedProcessGateway::shared() {
  static QPointer<ContainedProcessGateway> instance;
  // The application object owns the instance and may delete it; the guarded pointer then turns
  // null and the next call creates a new one.
  if (!instance) instance = new ContainedProcessGateway(QCoreApplication::instance());
  return *instance;
}

QCoro::Task<Result<qint64>> ContainedProcessGateway::start(QStringList arguments, QString attemptId,
                                                           QList<ContainedProcessEnvironment> environment,
                                                           QString executablePath, QString launcherPath,
                                                           std::chrono::milliseconds readyTimeout, bool keepInput,
                                                           std::chrono::milliseconds readPacing) {
  if (attempts_.contains(attemptId) || launching_.contains(attemptId)) {
    co_return Result<qint64>::failure(stateError("contained_process_attempt_exists"));
  }
  // Reserves the id across the awaits below, so a second start() with the same id fails instead of
  // launching twice.
  launching_.insert(attemptId);
  // The gateway may be destroyed while this coroutine is suspended, so its members are touched
  // after an await only if this is still set.
  const QPointer<ContainedProcessGateway> self(this);

  QProcessEnvironment merged = QProcessEnvironment::systemEnvironment();
  for (const ContainedProcessEnvironment& variable : std::as_const(environment)) {
    // insert() replaces an inherited variable of the same name, so the caller's value wins.
    merged.insert(variable.name, variable.value);
  }
  QStringList launcherArguments{QString::fromLatin1(kContainedProcessSwitch), executablePath};
  launcherArguments += arguments;

  const auto attempt = std::make_shared<Attempt>(attemptId);
  // A raw pointer, because the attempt owns the process that holds these callbacks; a shared one
  // would form a cycle and neither would be freed.
  Attempt* const raw = attempt.get();
  PipedChildProcess::Callbacks callbacks;
  callbacks.onData = [raw](Stream stream, const QByteArray& chunk) {
    raw->take(stream, raw->decoders[static_cast<int>(stream)].feed(chunk));
  };
  callbacks.onReadError = [raw](Stream stream, const QString& error) {
    raw->push(QStringLiteral("stderr"), QStringLiteral("contained_process_") + streamName(stream) +
                                            QStringLiteral("_error: ") + error);
  };
  callbacks.onEnd = [raw](Stream stream) { raw->streamEnded(stream); };
  callbacks.onExit = [raw](int exitCode, const QString& waitError) {
    // Set before the completion, so code resumed by it already sees the process as gone and sends
    // it no more signals.
    raw->exited = true;
    raw->exit.complete(ExitStatus{exitCode, waitError});
  };
  attempt->process = std::make_unique<PipedChildProcess>(std::move(callbacks));
  attempt->process->setReadPacing(readPacing);

  const Result<qint64> spawned = attempt->process->start(launcherPath, launcherArguments, merged.toStringList());
  if (spawned.isFailure()) {
    launching_.remove(attemptId);
    co_return spawned;
  }
  // Started without awaiting, before the ready wait: if the launcher dies early, finish() is what
  // completes ready with an error. Its frame holds its own reference to the attempt.
  finish(attempt);

  ExceptionPtr failure;
  // Three outcomes: no value is a timeout, a non-null pointer is the error from finish(), and null
  // means the ready line came and the go byte may be sent.
  const std::optional<ExceptionPtr> ready = co_await attempt->ready.waitFor(readyTimeout);
  if (!ready) {
    failure = std::make_shared<const TimeoutException>(QStringLiteral("Future not completed"), readyTimeout);
  } else if (*ready) {
    failure = *ready;
  } else if (keepInput ? !attempt->process->writeInput(QByteArray(1, kContainedGoKeepInputByte))
                       : !attempt->process->writeAndCloseInput(QByteArray(1, kContainedGoByte))) {
    failure = std::make_shared<const ProcessLaunchException>(
        QStringLiteral("The launcher did not take the go byte"), launcherPath, launcherArguments);
  }
  if (failure) {
    QCoro::Task<bool> cancelling = cancelAttempt(attempt);
    co_await std::move(cancelling);
    // Waits until the process has exited and its streams are dealt with, so the id is not released
    // while the old run is still going.
    co_await attempt->settled.wait();
    if (self) self->launching_.remove(attemptId);
    co_return Result<qint64>::failure(failure);
  }
  // The destructor could not reach this attempt, as it was not in the table yet, so its group is
  // ended here.
  if (!self) {
    attempt->signal(SIGKILL);
    co_return Result<qint64>::failure(stateError("contained_process_attempt_not_found"));
  }
  // Inserted before the reservation is dropped, with no suspension between, so the id stays taken
  // throughout.
  attempts_.insert(attemptId, attempt);
  launching_.remove(attemptId);
  co_return Result<qint64>::success(spawned.dataOrThrow());
}

QCoro::Task<void> ContainedProcessGateway::finish(std::shared_ptr<Attempt> attempt) {
  const ExitStatus status = co_await attempt->exit.wait();
  // The process ended without a ready line; start() is woken now rather than at its timeout.
  if (!attempt->ready.isCompleted()) attempt->ready.complete(stateError("contained_process_launcher_failed"));
  if (status.waitError.isEmpty()) {
    attempt->exitCode = status.exitCode;
    // Whatever the tool left running in its group goes with it.
    if (attempt->readySeen) attempt->signal(SIGKILL);
    const std::optional<Unit> settledStreams = co_await attempt->bothStreamsEnded.waitFor(kStreamSettleWait);
    if (!settledStreams) {
      attempt->push(QStringLiteral("stderr"), QStringLiteral("ERROR: contained_process_tree_unsettled"));
      // Replaces the real exit code: even an exit with 0 is reported as -1 when the output did not
      // end in time.
      attempt->exitCode = -1;
    }
  } else {
    attempt->push(QStringLiteral("stderr"), QStringLiteral("contained_process_wait_error: ") + status.waitError);
    attempt->exitCode = -1;
  }
  // Reading stops before finished is set, so no line can arrive after poll() has reported done.
  attempt->process->stopReading();
  attempt->finished = true;
  attempt->settled.complete(Unit{});
}

QCoro::Task<bool> ContainedProcessGateway::cancelAttempt(std::shared_ptr<Attempt> attempt,
                                                        std::chrono::milliseconds killWait) {
  if (attempt->cancelResult) {
    const bool memoised = co_await attempt->cancelResult->wait();
    co_return memoised;
  }
  OneShot<bool> result;
  // Stored before the first await, so a cancel arriving meanwhile finds it. The copy shares its
  // state with result, which is completed below.
  attempt->cancelResult = result;
  if (attempt->exited) {
    // The refusal is remembered too, so later cancels of an exited attempt also get false.
    result.complete(false);
    co_return false;
  }
  attempt->cancelRequested = true;
  // A stopped group would hold SIGTERM pending.
  if (attempt->suspended && attempt->signal(SIGCONT)) attempt->suspended = false;
  const bool delivered = attempt->signal(SIGTERM);
  const std::optional<ExitStatus> exited = co_await attempt->exit.waitFor(killWait);
  // SIGKILL follows only if the process outlived killWait. The result still tells whether SIGTERM
  // was delivered, not how the process ended, and the exit is not awaited here.
  if (!exited) attempt->signal(SIGKILL);
  result.complete(delivered);
  co_return delivered;
}

Result<ContainedProcessPoll> ContainedProcessGateway::poll(const QString& attemptId, int batchSize) {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  if (!attempt) return Result<ContainedProcessPoll>::failure(stateError("contained_process_attempt_not_found"));
  // A paced tool's output is read at its reader's turns rather than at a rest's end of its own.
  if (!attempt->finished && attempt->process) attempt->process->readResting();
  ContainedProcessPoll poll;
  // With 5 lines buffered and a batch of 2, three polls return 2, 2 and 1 lines. A batch size of 0
  // or less returns none.
  while (poll.lines.size() < batchSize && !attempt->buffer.empty()) {
    poll.lines.append(std::move(attempt->buffer.front()));
    attempt->buffer.pop_front();
  }
  // Holds back the end until the buffer is drained: in that example a finished attempt reports
  // done only with the third poll. The exit code may show up earlier.
  poll.done = attempt->finished && attempt->buffer.empty();
  poll.cancelRequested = attempt->cancelRequested;
  poll.exitCode = attempt->exitCode;
  // A running total for the attempt, not the number lost since the last poll.
  poll.droppedLineCount = attempt->droppedLineCount;
  return Result<ContainedProcessPoll>::success(std::move(poll));
}

bool ContainedProcessGateway::whenFinished(const QString& attemptId, QObject* context,
                                           std::function<void()> callback) {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  // For an unknown id the callback is dropped and never runs.
  if (!attempt) return false;
  attempt->settled.onCompleted(context, [callback = std::move(callback)](const Unit&) { callback(); });
  return true;
}

bool ContainedProcessGateway::pause(const QString& attemptId) {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  // A second pause returns false, so the flag and the signals stay in step; cancelling clears the
  // flag as well when it continues the group.
  if (!attempt || attempt->exited || attempt->suspended) return false;
  if (!attempt->signal(SIGSTOP)) return false;
  attempt->suspended = true;
  return true;
}

bool ContainedProcessGateway::resume(const QString& attemptId) {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  if (!attempt || attempt->exited || !attempt->suspended) return false;
  if (!attempt->signal(SIGCONT)) return false;
  attempt->suspended = false;
  return true;
}

QCoro::Task<bool> ContainedProcessGateway::cancel(const QString& attemptId, std::chrono::milliseconds killWait) {
  // The id is a reference and is used only before the first suspension; afterwards the shared
  // pointer keeps the attempt alive, even through a cleanup().
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  if (!attempt) co_return false;
  QCoro::Task<bool> cancelling = cancelAttempt(attempt, killWait);
  const bool delivered = co_await std::move(cancelling);
  co_return delivered;
}

bool ContainedProcessGateway::sendInput(const QString& attemptId, const QByteArray& bytes) {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  if (!attempt || attempt->exited) return false;
  // Input is closed after these bytes, so this serves one message, for an attempt started with
  // keepInput.
  return attempt->process->writeAndCloseInput(bytes);
}

bool ContainedProcessGateway::hasExited(const QString& attemptId) const {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  // An unknown id counts as exited, which includes one still launching or already cleaned up.
  return !attempt || attempt->exited;
}

bool ContainedProcessGateway::cleanup(const QString& attemptId) {
  const std::shared_ptr<Attempt> attempt = attempts_.value(attemptId);
  // Refused until the attempt has settled. Removal frees the id for another start(), and lines not
  // yet polled can no longer be fetched.
  if (!attempt || !attempt->finished) return false;
  attempts_.remove(attemptId);
  return true;
}

}  // namespace app::core
