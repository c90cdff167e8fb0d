#pragma once

// One running tool of the conversion engine: the child started by ProcessHelper::start (its own
// process group, dying with the app), its output read line by line, its exit delivered once, and
// the output permit it holds until that exit.

#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::conversion {

class ConversionProcess final {
 public:
  using LineSink = std::function<void(const QString& line)>;

  // A line longer than this keeps its start; the rest up to the next break is dropped, so a tool
  // that never ends a line cannot grow the reader without bound.
  static constexpr qsizetype kMaxLineBytes = 64 * 1024;

  ConversionProcess(std::shared_ptr<QProcess> process, core::ProcessAdmissionLeasePtr permit);
  ~ConversionProcess();
  Q_DISABLE_COPY_MOVE(ConversionProcess)

  qint64 pid() const { return pid_; }
  // Lines of each stream go to their sink once one is set; until then they are dropped. Output
  // already buffered is read at once.
  void setStdoutSink(LineSink sink);
  void setStderrSink(LineSink sink);
  // Bytes are counted instead of split into lines (for runs that keep the whole text).
  void setRawSinks(std::function<void(const QByteArray&)> out, std::function<void(const QByteArray&)> err);

  // The exit status, set once; a signal's end reads as -1.
  const core::OneShot<int>& exited() const { return exited_; }
  bool hasExited() const { return exited_.isCompleted(); }
  // Set by a cancellation, so that a waiting runner stops the process.
  const core::OneShot<bool>& stopRequested() const { return stopRequested_; }
  void requestStop() { stopRequested_.complete(true); }

  // To the whole group; false when the signal could not be sent.
  bool sendSignal(int signal) const;

 private:
  void readChannel(QProcess::ProcessChannel channel);
  void flushPartial(QProcess::ProcessChannel channel);
  void onFinished();

  std::shared_ptr<QProcess> process_;
  core::ProcessAdmissionLeasePtr permit_;
  qint64 pid_ = 0;
  core::OneShot<int> exited_;
  core::OneShot<bool> stopRequested_;
  LineSink stdoutSink_;
  LineSink stderrSink_;
  std::function<void(const QByteArray&)> rawOut_;
  std::function<void(const QByteArray&)> rawErr_;
  QByteArray partialOut_;
  QByteArray partialErr_;
  bool overlongOut_ = false;
  bool overlongErr_ = false;
  QObject context_;
};

}  // namespace app::conversion
