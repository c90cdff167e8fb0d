#pragma once

// One short run of a tool program for the registry's checks (version, start, help), through the
// process helper: started directly without a shell, both outputs collected under its budget,
// bounded in time. Failures of the run become an outcome the checks can tell apart.

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>

namespace app::core {

struct ToolRun {
  enum class Outcome {
    exited,         // ran to its end; exitCode holds its status
    crashed,        // ended by a signal
    timedOut,       // stopped after the limit
    failedToStart,  // never ran; error says why
    failed,         // any other failure of the run (output budget, a process that would not stop)
  };

  Outcome outcome = Outcome::exited;
  int exitCode = -1;
  QString standardOutput;
  QString standardError;
  QString error;

  bool exitedWith(int code) const { return outcome == Outcome::exited && exitCode == code; }
  bool operator==(const ToolRun&) const = default;
};

// How the registry runs a program; replaceable so that a test can count or refuse runs.
using ToolRunner =
    std::function<QCoro::Task<ToolRun>(QString program, QStringList arguments, std::chrono::milliseconds limit)>;

// The default runner: ProcessHelper::runDirectWithTimeout. A program still running at the limit
// is stopped (termination signal, then SIGKILL).
QCoro::Task<ToolRun> runToolProgram(QString program, QStringList arguments, std::chrono::milliseconds limit);

}  // namespace app::core
