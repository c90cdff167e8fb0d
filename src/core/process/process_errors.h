#pragma once

// Failures of child-process runs: the capture budget, a process that would not stop, a run the
// caller cancelled, a time limit, and a contained tool whose output outran its reader.

#include "core/errors/exception.h"

#include <QtCore/QString>

#include <chrono>
#include <cstdint>

namespace app::core {

// The output of a run did not fit its capture budget.
class ProcessOutputLimitException final : public Exception {
 public:
  explicit ProcessOutputLimitException(qint64 limitBytes);

  qint64 limitBytes() const { return limitBytes_; }

  QString typeName() const override;
  // "Process output exceeded the <limit>-byte capture limit"
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

 private:
  qint64 limitBytes_;
};

// A process survived SIGTERM and SIGKILL. The cause is what led to stopping it, when known.
class ProcessTerminationException final : public Exception {
 public:
  explicit ProcessTerminationException(ExceptionPtr cause = nullptr);

  const ExceptionPtr& cause() const { return cause_; }

  QString typeName() const override;
  // "The process did not exit after it was stopped", with " (<cause>)" when there is a cause.
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

 private:
  ExceptionPtr cause_;
};

// A run was cancelled by its caller. All values are equal; other areas test for the type.
class ProcessCancelledException final : public Exception {
 public:
  ProcessCancelledException();

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;
};

// Something did not finish within its time limit.
class TimeoutException final : public Exception {
 public:
  TimeoutException(QString message, std::chrono::milliseconds duration);

  const QString& message() const { return message_; }
  std::chrono::milliseconds duration() const { return duration_; }

  QString typeName() const override;
  // "TimeoutException after 0:00:05.000000: <message>"
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

 private:
  QString message_;
  std::chrono::milliseconds duration_;
};

// A contained tool wrote lines faster than they were taken; the oldest were dropped.
class ContainedProcessOutputOverflow final : public Exception {
 public:
  explicit ContainedProcessOutputOverflow(qint64 droppedLineCount);

  qint64 droppedLineCount() const { return droppedLineCount_; }

  QString typeName() const override;
  // "ContainedProcessOutputOverflow(droppedLineCount: <count>)"
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

 private:
  qint64 droppedLineCount_;
};

}  // namespace app::core
