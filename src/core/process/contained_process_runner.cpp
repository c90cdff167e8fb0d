/*
 * Runs one contained attempt from launch to clean-up on top of the gateway. A successful launch
 * creates one state object, shared by the handle and the single event stream claimed from it. The
 * stream's coroutine polls the gateway and turns lines into events. If it stops before the final
 * poll, it cancels the attempt and drains it before removing it. Completing `terminal` after that
 * clean-up is what releases a caller waiting in cancelAndWait().
 */
#include "core/process/contained_process_runner.h"

#include "core/config/brand_config.h"
#include "core/database/database_errors.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <dlfcn.h>

namespace app::core {

namespace detail {

struct ContainedAttemptState {
  QString attemptId;
  // Becomes null when the gateway is destroyed, so code checks it again after each wait.
  QPointer<ContainedProcessGateway> gateway;
  std::chrono::milliseconds pollPeriod{100};
  std::chrono::milliseconds teardownWait{7000};
  std::chrono::milliseconds cancelKillWait = ContainedProcessGateway::kDefaultCancelKillWait;
  // Set once and never cleared. Only a stream completes `terminal`, so cancelAndWait() waits for
  // it only when this is set.
  bool eventsClaimed = false;
  bool terminalSeen = false;  // the stream has seen the final poll
  // Changes only after the gateway reports that the signal was delivered.
  bool paused = false;
  OneShot<Unit> terminal;     // the event stream finished its clean-up
};

}  // namespace detail

namespace {

// Upper limit of lines per poll. At the default period of 100 ms a running tool is read at about
// 2560 lines a second at most; a tool that stays faster fills the gateway's buffer and ends the
// stream with an overflow.
constexpr int kPollBatch = 256;

ExceptionPtr runnerStateError(const char* message) {
  return std::make_shared<const database::StateError>(QString::fromLatin1(message));
}

}  // namespace

// ----- event stream

ContainedProcessEventStream::ContainedProcessEventStream(std::shared_ptr<detail::ContainedAttemptState> shared)
    : shared_(std::move(shared)) {}

ContainedProcessEventStream::~ContainedProcessEventStream() = default;

// The coroutine runs at once up to its first wait, so events can be emitted before this returns;
// that is why slots must be connected first.
void ContainedProcessEventStream::listen() {
  if (listening_) return;
  listening_ = true;
  run();
}

void ContainedProcessEventStream::cancel() {
  // Completed before `wake_`, so that the polling loop already sees the cancellation when it is
  // woken.
  cancelled_.complete(Unit{});
  wake_.complete(Unit{});
}

QCoro::Task<void> ContainedProcessEventStream::run() {
  // Keeps the stream alive across the waits even if the listener drops its pointer. This needs an
  // object owned by a shared_ptr, which events() provides.
  const std::shared_ptr<ContainedProcessEventStream> self = shared_from_this();
  const std::shared_ptr<detail::ContainedAttemptState> state = shared_;
  ExceptionPtr error;
  if (state->gateway) {
    state->gateway->whenFinished(state->attemptId, this, [wake = wake_]() mutable { wake.complete(Unit{}); });
  }

  while (!cancelled_.isCompleted()) {
    if (!state->gateway) {
      error = runnerStateError("contained_process_attempt_not_found");
      break;
    }
    Result<ContainedProcessPoll> polled = state->gateway->poll(state->attemptId, kPollBatch);
    if (polled.isFailure()) {
      error = polled.exceptionOrNull();
      break;
    }
    const ContainedProcessPoll poll = std::move(polled).dataOrThrow();
    // The count covers the whole run, so a single lost line ends the stream. The lines of this
    // batch are not delivered, and since `terminalSeen` is still false the clean-up below stops
    // the tool.
    if (poll.droppedLineCount > 0) {
      error = std::make_shared<const ContainedProcessOutputOverflow>(poll.droppedLineCount);
      break;
    }
    for (const ContainedProcessLine& line : poll.lines) {
      // A slot may call cancel() while it handles a line; the rest of the batch and the exit event
      // are then withheld.
      if (cancelled_.isCompleted()) break;
      Q_EMIT occurred(ContainedProcessOutput{line.stream, line.line});
    }
    if (cancelled_.isCompleted()) break;
    if (poll.done) {
      // Set before the signal, so a slot that asks the handle already finds the attempt finished.
      state->terminalSeen = true;
      Q_EMIT occurred(ContainedProcessExit{poll.exitCode.value_or(-1)});
      break;
    }
    // Wakes early when the listener cancels or the attempt finishes: the end of a run is not
    // held back by up to a poll period.
    co_await wake_.waitFor(state->pollPeriod);
  }

  // Clean-up, however the stream ended.
  bool cleaned = true;
  if (!state->terminalSeen) {
    if (state->gateway) {
      // The answer does not matter here: even when the cancel is not accepted, the attempt must
      // still be polled until it is done.
      const bool accepted = co_await state->gateway->cancel(state->attemptId, state->cancelKillWait);
      Q_UNUSED(accepted)
    }
    ExceptionPtr teardown = co_await waitForEnd();
    if (teardown) {
      // A failed teardown replaces the error that ended the loop.
      error = std::move(teardown);
      cleaned = false;
    }
  }
  // After a failed teardown the attempt stays in the gateway and `terminal` stays open, so
  // cancelAndWait() runs to its own time limit.
  if (cleaned) {
    if (state->gateway) state->gateway->cleanup(state->attemptId);
    state->terminal.complete(Unit{});
  }
  // Set before both signals, so isClosed() is already true in their slots.
  closed_ = true;
  if (error) Q_EMIT failed(error);
  Q_EMIT closed();
}

// Polls (discarding the lines) until the attempt is done, for at most the teardown wait; the
// polling goes on in the background after that.
QCoro::Task<ExceptionPtr> ContainedProcessEventStream::waitForEnd() {
  const std::shared_ptr<detail::ContainedAttemptState> state = shared_;
  OneShot<ExceptionPtr> ended;
  // State comes in as parameters, not captures: the closure is gone at the end of this statement,
  // while parameters are kept in the coroutine's frame.
  [](std::shared_ptr<detail::ContainedAttemptState> state, OneShot<ExceptionPtr> ended) -> QCoro::Task<void> {
    OneShot<Unit> finished;
    if (state->gateway) {
      // The context is the gateway, not the stream, because this polling may outlive the stream.
      state->gateway->whenFinished(state->attemptId, state->gateway.data(),
                                   [finished]() mutable { finished.complete(Unit{}); });
    }
    while (true) {
      if (!state->gateway) {
        ended.complete(runnerStateError("contained_process_attempt_not_found"));
        co_return;
      }
      // Emptying the buffer is necessary, as `done` is reported only then. With 600 lines left,
      // the polls take 256, 256 and 88.
      const Result<ContainedProcessPoll> polled = state->gateway->poll(state->attemptId, kPollBatch);
      if (polled.isFailure()) {
        ended.complete(polled.exceptionOrNull());
        co_return;
      }
      if (polled.dataOrThrow().done) {
        state->terminalSeen = true;
        ended.complete(nullptr);
        co_return;
      }
      co_await finished.waitFor(state->pollPeriod);
    }
  }(state, ended);
  const std::optional<ExceptionPtr> outcome = co_await ended.waitFor(state->teardownWait);
  // No value means the time ran out; a value holding a null pointer means the attempt ended
  // properly.
  if (!outcome) {
    co_return std::make_shared<const TimeoutException>(QStringLiteral("Future not completed"), state->teardownWait);
  }
  co_return *outcome;
}

// ----- handle

ContainedProcessHandle::ContainedProcessHandle(std::shared_ptr<detail::ContainedAttemptState> shared)
    : shared_(std::move(shared)) {}

const QString& ContainedProcessHandle::attemptId() const { return shared_->attemptId; }

Result<std::shared_ptr<ContainedProcessEventStream>> ContainedProcessHandle::events() {
  using R = Result<std::shared_ptr<ContainedProcessEventStream>>;
  // Polling takes lines out of the buffer, so two streams would each get only part of the output.
  if (shared_->eventsClaimed) return R::failure(runnerStateError("contained_process_events_already_claimed"));
  shared_->eventsClaimed = true;
  return R::success(std::shared_ptr<ContainedProcessEventStream>(new ContainedProcessEventStream(shared_)));
}

bool ContainedProcessHandle::pause() {
  if (!shared_->eventsClaimed || shared_->terminalSeen || shared_->paused || !shared_->gateway) return false;
  const bool paused = shared_->gateway->pause(shared_->attemptId);
  if (paused) shared_->paused = true;
  return paused;
}

bool ContainedProcessHandle::resume() {
  if (!shared_->eventsClaimed || shared_->terminalSeen || !shared_->paused || !shared_->gateway) return false;
  const bool resumed = shared_->gateway->resume(shared_->attemptId);
  if (resumed) shared_->paused = false;
  return resumed;
}

QCoro::Task<bool> ContainedProcessHandle::cancelAndWait(std::function<void()> onCancelAccepted) {
  // The coroutine uses this copy after its waits, so the handle may be destroyed meanwhile.
  const std::shared_ptr<detail::ContainedAttemptState> state = shared_;
  if (!state->gateway) co_return false;
  const bool accepted = co_await state->gateway->cancel(state->attemptId, state->cancelKillWait);
  if (!accepted) co_return false;
  if (onCancelAccepted) {
    // The stop is already under way, so an exception from the callback is logged and does not
    // change the answer.
    try {
      onCancelAccepted();
    } catch (...) {
      appLogger.warning(QStringLiteral("[ContainedProcess] ") + state->attemptId +
                        QStringLiteral(": cancel callback failed"), exceptionFromCurrent());
    }
  }
  // Starts filled, so an attempt without a claimed stream skips both the wait and the warning.
  std::optional<Unit> tornDown = Unit{};
  if (state->eventsClaimed) tornDown = co_await state->terminal.waitFor(state->teardownWait);
  if (!tornDown) {
    appLogger.warning(QStringLiteral("[ContainedProcess] %1: cancel accepted, teardown still running after %2s")
                          .arg(state->attemptId)
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(state->teardownWait).count()));
  }
  co_return true;
}

bool ContainedProcessHandle::sendInput(const QByteArray& bytes) {
  return shared_->gateway && shared_->gateway->sendInput(shared_->attemptId, bytes);
}

bool ContainedProcessHandle::hasExited() const {
  return !shared_->gateway || shared_->terminalSeen || shared_->gateway->hasExited(shared_->attemptId);
}

// ----- runner

ContainedProcessRunner::ContainedProcessRunner(ContainedProcessSettings settings, ContainedProcessGateway* gateway)
    : settings_(std::move(settings)), gateway_(gateway) {
  if (settings_.launcherPath.isEmpty()) settings_.launcherPath = defaultLauncherPath();
}

QCoro::Task<Result<std::shared_ptr<ContainedProcessHandle>>> ContainedProcessRunner::start(
    QString executablePath, QStringList arguments, QString attemptId,
    QList<ContainedProcessEnvironment> environment, bool keepInput) const {
  using R = Result<std::shared_ptr<ContainedProcessHandle>>;
  // Trimming serves only this check; the id is passed on with its spaces.
  if (attemptId.trimmed().isEmpty()) {
    co_return R::failure(database::ArgumentError(QStringLiteral("attemptId"), QStringLiteral("must not be blank")));
  }
  ContainedProcessGateway* gateway = gateway_ ? gateway_.data() : &ContainedProcessGateway::shared();
  // Copied so that nothing after the wait reads from the runner.
  const ContainedProcessSettings settings = settings_;
  QCoro::Task<Result<qint64>> launching =
      gateway->start(std::move(arguments), attemptId, std::move(environment), std::move(executablePath),
                     settings.launcherPath, settings.readyTimeout, keepInput, settings.readPacing);
  const Result<qint64> launched = co_await std::move(launching);
  if (launched.isFailure()) co_return R::failure(launched.exceptionOrNull());

  auto state = std::make_shared<detail::ContainedAttemptState>();
  state->attemptId = attemptId;
  state->gateway = gateway;
  state->pollPeriod = settings.pollPeriod;
  state->teardownWait = settings.teardownWait;
  state->cancelKillWait = settings.cancelKillWait;
  co_return R::success(std::shared_ptr<ContainedProcessHandle>(new ContainedProcessHandle(std::move(state))));
}

QString ContainedProcessRunner::defaultLauncherPath() {
  const QString brand = BrandConfig::current().brandWord();
  // applicationFilePath() needs an application object; without one the path is read from the
  // kernel's link.
  const QString running = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                       : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (QFileInfo(running).fileName() == brand) return running;

  Dl_info info{};
  // Looking up the address of this very function gives the file that contains this code, be it a
  // library or the executable.
  if (::dladdr(reinterpret_cast<void*>(&ContainedProcessRunner::defaultLauncherPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return running;
  }
  const QDir libraryFolder = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir();
  const QString beside = libraryFolder.absoluteFilePath(brand);
  // For a library in /opt/app/lib the candidates lie in /opt/app/lib and then /opt/app/bin.
  const QString inBin = QDir::cleanPath(libraryFolder.absoluteFilePath(QStringLiteral("../bin/") + brand));
  for (const QString& candidate : {beside, inBin}) {
    if (QFileInfo(candidate).isExecutable()) return candidate;
  }
  // Neither candidate is executable; this path is returned unchecked, so the problem shows up at
  // launch.
  return beside;
}

}  // namespace app::core
