#pragma once

// Runs an external tool contained: the tool and everything it spawns form one process group that
// can be paused, resumed and stopped as a whole, and nothing left in that group outlives the
// tool's exit. The tool is started through the host executable in launcher mode (see
// ContainedProcessGateway); output is buffered there and polled by the handle, which also wakes
// as soon as the attempt finishes rather than at its next poll.
//
//   ContainedProcessRunner runner;
//   auto handle = (co_await runner.start(ytDlp, arguments, attemptId)).dataOrThrow();
//   auto events = handle->events().dataOrThrow();
//   connect(events.get(), &ContainedProcessEventStream::occurred, ...);
//   events->listen();

#include "core/errors/result.h"
#include "core/process/contained_process_gateway.h"
#include "core/process/one_shot.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace app::core {

// One line the tool wrote (or a diagnostic line the gateway added to "stderr").
struct ContainedProcessOutput {
  QString stream;
  QString line;
  bool operator==(const ContainedProcessOutput&) const = default;
};

// The last event of an attempt: the tool's exit status, or -1 when its process tree did not
// settle or the wait for it failed.
struct ContainedProcessExit {
  int exitCode = 0;
  bool operator==(const ContainedProcessExit&) const = default;
};

using ContainedProcessEvent = std::variant<ContainedProcessOutput, ContainedProcessExit>;

struct ContainedProcessSettings {
  // The host executable to start in launcher mode; empty: defaultLauncherPath().
  QString launcherPath;
  std::chrono::milliseconds pollPeriod{100};
  // Zero: every write of the tool wakes the reader; otherwise output that trickles in is read at
  // most once per this interval (see PipedChildProcess::setReadPacing()).
  std::chrono::milliseconds readPacing{0};
  // How long a clean-up waits for a cancelled tree to end.
  std::chrono::milliseconds teardownWait{7000};
  // How long a cancelled tool has between SIGTERM and SIGKILL.
  std::chrono::milliseconds cancelKillWait = ContainedProcessGateway::kDefaultCancelKillWait;
  std::chrono::milliseconds readyTimeout = ContainedProcessGateway::kDefaultReadyTimeout;
};

class ContainedProcessHandle;

namespace detail {
// What a handle and its event stream share about one attempt.
struct ContainedAttemptState;
}  // namespace detail

// The events of one attempt. Connect, then listen(). Lines of one stream come in the order the
// tool wrote them; ContainedProcessExit comes at most once and last. The stream then ends in one
// of three ways: after the exit event, with failed() (ContainedProcessOutputOverflow, or a failed
// clean-up), or because the listener called cancel(). closed() follows every end, once the tool
// has exited or its group was cancelled, and the attempt is gone from the gateway unless the
// teardown wait expired.
class ContainedProcessEventStream final : public QObject,
                                          public std::enable_shared_from_this<ContainedProcessEventStream> {
  Q_OBJECT
 public:
  ~ContainedProcessEventStream() override;

  // Starts polling; later calls do nothing.
  void listen();
  // The listener gives up: the tree is cancelled, waited for and cleaned up; closed() follows.
  void cancel();
  bool isClosed() const { return closed_; }

 Q_SIGNALS:
  void occurred(const app::core::ContainedProcessEvent& event);
  void failed(const app::core::ExceptionPtr& error);
  void closed();

 private:
  friend class ContainedProcessHandle;
  explicit ContainedProcessEventStream(std::shared_ptr<detail::ContainedAttemptState> shared);

  QCoro::Task<void> run();
  QCoro::Task<ExceptionPtr> waitForEnd();

  std::shared_ptr<detail::ContainedAttemptState> shared_;
  OneShot<Unit> cancelled_;
  OneShot<Unit> wake_;  // ends the wait between polls: the listener cancelled or the attempt finished
  bool listening_ = false;
  bool closed_ = false;
};

// What a caller holds for one running attempt. It owns nothing but the attempt id.
class ContainedProcessHandle final {
 public:
  const QString& attemptId() const;

  // The event stream; may be claimed once (then StateError "contained_process_events_already_claimed").
  Result<std::shared_ptr<ContainedProcessEventStream>> events();
  // Suspends the whole group. False (nothing sent) before the events are claimed, after the last
  // poll, or while paused.
  bool pause();
  // Continues a paused group; false unless claimed, not finished and paused.
  bool resume();
  // Asks the gateway to stop the attempt; false when it was not accepted (the callback is not
  // called then). Otherwise calls `onCancelAccepted` and, when the events were claimed, waits up
  // to the teardown wait for the event stream to finish its clean-up.
  QCoro::Task<bool> cancelAndWait(std::function<void()> onCancelAccepted = {});
  // For an attempt started with `keepInput`: writes `bytes` to the tool's standard input and
  // closes it. False when the tool has exited or no longer reads it.
  bool sendInput(const QByteArray& bytes);
  // True once the tool has exited or its attempt is gone.
  bool hasExited() const;

 private:
  friend class ContainedProcessRunner;
  explicit ContainedProcessHandle(std::shared_ptr<detail::ContainedAttemptState> shared);

  std::shared_ptr<detail::ContainedAttemptState> shared_;
};

class ContainedProcessRunner final {
 public:
  // `gateway` null: the app run's shared gateway.
  explicit ContainedProcessRunner(ContainedProcessSettings settings = {}, ContainedProcessGateway* gateway = nullptr);

  // Launches one attempt. A blank attempt id fails at once with ArgumentError("attemptId");
  // the gateway's launch failures come through unchanged.
  // With `keepInput` the tool's standard input stays open for ContainedProcessHandle::sendInput().
  QCoro::Task<Result<std::shared_ptr<ContainedProcessHandle>>> start(
      QString executablePath, QStringList arguments, QString attemptId,
      QList<ContainedProcessEnvironment> environment = {}, bool keepInput = false) const;

  const ContainedProcessSettings& settings() const { return settings_; }

  // The running executable when it is the host; else the host next to the application library
  // (or in the bin folder beside it).
  static QString defaultLauncherPath();

 private:
  ContainedProcessSettings settings_;
  QPointer<ContainedProcessGateway> gateway_;
};

}  // namespace app::core
