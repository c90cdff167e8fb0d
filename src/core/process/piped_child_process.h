#pragma once

// A child process with pipes on its three standard streams, read as they arrive on the event
// loop. Unlike QProcess it keeps reading after the child exits, so output of anything that
// inherited the pipes is seen, and the end of each stream is its own event.

#include "core/errors/result.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace app::core {

class PipedChildProcess final : public QObject {
  Q_OBJECT
 public:
  enum class Stream { out = 0, err = 1 };

  struct Callbacks {
    std::function<void(Stream, const QByteArray& chunk)> onData;
    std::function<void(Stream, const QString& error)> onReadError;
    std::function<void(Stream)> onEnd;
    // The exit status (the negated signal number for a signal), or the failure of the wait.
    std::function<void(int exitCode, const QString& waitError)> onExit;
  };

  explicit PipedChildProcess(Callbacks callbacks, QObject* parent = nullptr);
  // A child still running is killed and reaped.
  ~PipedChildProcess() override;
  Q_DISABLE_COPY_MOVE(PipedChildProcess)

  // Starts `program` (a path) with `arguments` after it and exactly `environment` ("NAME=value").
  // Signals are reset to their defaults and no other descriptor is inherited.
  Result<qint64> start(const QString& program, const QStringList& arguments, const QStringList& environment);

  qint64 pid() const { return pid_; }
  bool hasExited() const { return exited_; }

  // Writes `bytes` to standard input and closes it; false when the child no longer reads it.
  bool writeAndCloseInput(const QByteArray& bytes);
  // Writes `bytes` to standard input and keeps it open; false when the child no longer reads it.
  bool writeInput(const QByteArray& bytes);
  // Stops reading both streams; their ends are not reported any more.
  void stopReading();
  // A stream that a wake-up drained with less than one full read (64 KiB) is looked at again only
  // after `interval` rather than at the child's next write, so a tool writing a line at a time costs
  // at most one wake-up per interval, while output coming in bulk is read as it comes.
  // The child's exit reads both streams at once, before it is reported. Zero (the default): every
  // write wakes the reader.
  void setReadPacing(std::chrono::milliseconds interval) { readPacing_ = interval; }
  // Reads now what a resting paced stream holds, for a reader that looks at the output at times of
  // its own: looking at each of its turns, it keeps the rest from ending by itself.
  void readResting();

 private:
  void readStream(Stream stream);
  void pace(Stream stream);
  void readPaced(Stream stream);
  void endStream(Stream stream);
  void reap();

  Callbacks callbacks_;
  qint64 pid_ = 0;
  bool exited_ = false;
  int inputFd_ = -1;
  std::array<int, 2> outputFds_{-1, -1};
  std::array<QSocketNotifier*, 2> outputNotifiers_{nullptr, nullptr};
  std::chrono::milliseconds readPacing_{0};
  std::array<QTimer*, 2> pacingTimers_{nullptr, nullptr};  // running while a quiet stream waits
  int pidFd_ = -1;
  QSocketNotifier* exitNotifier_ = nullptr;
  QTimer* exitPoll_ = nullptr;  // where pidfd is not available
};

}  // namespace app::core
