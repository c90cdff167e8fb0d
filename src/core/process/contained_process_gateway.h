#pragma once

// The one process-wide owner of contained tool runs. It starts the host executable in launcher
// mode, which makes the tool the leader of a new process group; it buffers the tool's output
// lines for polling and signals the whole group to pause, resume and stop it. The contained
// process runner talks to it only by attempt id.

#include "core/errors/result.h"
#include "core/process/contained_protocol.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {

// One environment variable of an attempt; it replaces the app's own value of that name.
struct ContainedProcessEnvironment {
  QString name;
  QString value;
  bool operator==(const ContainedProcessEnvironment&) const = default;
};

// One buffered output line: stream "stdout" or "stderr", text without its terminator.
struct ContainedProcessLine {
  QString stream;
  QString line;
  bool operator==(const ContainedProcessLine&) const = default;
};

struct ContainedProcessPoll {
  QList<ContainedProcessLine> lines;  // oldest first
  // The attempt has finished and its buffer is now empty.
  bool done = false;
  bool cancelRequested = false;
  // Set once the process has exited; final once done.
  std::optional<int> exitCode;
  // Lines dropped since launch because the buffer was full.
  qint64 droppedLineCount = 0;
  bool operator==(const ContainedProcessPoll&) const = default;
};

class ContainedProcessGateway final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBufferedLineLimit = 8192;
  static constexpr std::chrono::milliseconds kDefaultReadyTimeout{10000};
  static constexpr std::chrono::milliseconds kDefaultCancelKillWait{2000};

  explicit ContainedProcessGateway(QObject* parent = nullptr);
  // Kills the process groups of attempts that are still running.
  ~ContainedProcessGateway() override;
  Q_DISABLE_COPY_MOVE(ContainedProcessGateway)

  // The gateway of the app run, created on first use and owned by the application object.
  static ContainedProcessGateway& shared();

  // Starts `executablePath` with `arguments` through the launcher at `launcherPath` and answers
  // the process id once the tool runs. Fails with StateError "contained_process_attempt_exists"
  // for an id in use, "contained_process_launcher_failed" when the launcher ended before it was
  // ready, a TimeoutException when it was not ready in time, or ProcessLaunchException. A failed
  // launch leaves nothing behind. With `keepInput` the tool's standard input stays the app's pipe
  // until sendInput() closes it; otherwise it reads /dev/null. A positive `readPacing` reads the
  // tool's output as PipedChildProcess::setReadPacing() says.
  QCoro::Task<Result<qint64>> start(QStringList arguments, QString attemptId,
                                    QList<ContainedProcessEnvironment> environment, QString executablePath,
                                    QString launcherPath, std::chrono::milliseconds readyTimeout = kDefaultReadyTimeout,
                                    bool keepInput = false,
                                    std::chrono::milliseconds readPacing = std::chrono::milliseconds(0));

  // Takes up to `batchSize` lines from the front of the buffer, after reading what a paced output
  // stream holds. Unknown id: StateError "contained_process_attempt_not_found".
  Result<ContainedProcessPoll> poll(const QString& attemptId, int batchSize);
  // Calls `callback` from the event loop once the attempt has finished (exit code final, all output
  // buffered), so a reader need not wait for its next poll; dropped when `context` goes first.
  // False for an unknown id.
  bool whenFinished(const QString& attemptId, QObject* context, std::function<void()> callback);
  // SIGSTOP / SIGCONT to the group; true when the signal was delivered.
  bool pause(const QString& attemptId);
  bool resume(const QString& attemptId);
  // SIGTERM (SIGCONT first when paused), SIGKILL after `killWait`. Answers whether SIGTERM was
  // delivered; every later call gets the first call's answer. False for an unknown id.
  QCoro::Task<bool> cancel(const QString& attemptId, std::chrono::milliseconds killWait = kDefaultCancelKillWait);
  // Writes `bytes` to the standard input of an attempt started with `keepInput` and closes it;
  // false when the id is unknown, its input was closed already or the tool no longer reads it.
  bool sendInput(const QString& attemptId, const QByteArray& bytes);
  // True once the tool has exited (its output may still be buffered); true for an unknown id.
  bool hasExited(const QString& attemptId) const;
  // Forgets a finished attempt; false (and nothing changes) while it has not finished.
  bool cleanup(const QString& attemptId);

  bool hasAttempt(const QString& attemptId) const { return attempts_.contains(attemptId); }

 private:
  struct Attempt;

  static QCoro::Task<void> finish(std::shared_ptr<Attempt> attempt);
  static QCoro::Task<bool> cancelAttempt(std::shared_ptr<Attempt> attempt,
                                         std::chrono::milliseconds killWait = kDefaultCancelKillWait);

  QHash<QString, std::shared_ptr<Attempt>> attempts_;
  QSet<QString> launching_;
};

}  // namespace app::core
