#pragma once

// Errors of process work that screens must be able to explain: the admission gate refusing new
// work, and a child process that could not be started.

#include "core/errors/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

// Raised or returned by the process admission gate when it refuses new work (update required,
// install under way, quitting or disposed). One constant value whatever the reason: callers only
// need to know that work is held back.
class ProcessWorkAdmissionClosed final : public Exception {
public:
  ProcessWorkAdmissionClosed();

  QString typeName() const override;
  // Always "process_work_admission_closed_for_update".
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;
};

// Starting a child process failed. Its message is what users see; the full text form also names
// the command.
class ProcessLaunchException final : public Exception {
public:
  ProcessLaunchException(QString message, QString executable, QStringList arguments = {}, int errorCode = 0);

  const QString& message() const { return message_; }
  const QString& executable() const { return executable_; }
  const QStringList& arguments() const { return arguments_; }
  int errorCode() const { return errorCode_; }

  QString typeName() const override;
  // "ProcessLaunchException: <message>\n  Command: <executable> <arguments...>"
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  QString message_;
  QString executable_;
  QStringList arguments_;
  int errorCode_;
};

}  // namespace app::core
