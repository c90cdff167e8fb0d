#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>

namespace app::testing {

struct FakeToolOutput {
  enum class Stream { Out, Err };

  Stream stream = Stream::Out;
  QByteArray text;  // written exactly as given
  std::chrono::milliseconds delayBefore{0};

  bool operator==(const FakeToolOutput&) const = default;
};

// A stand-in for an external tool: a bash script that behaves as described here.
// Order of events: record the arguments, start the child, write the output, then exit or hang.
struct FakeTool {
  QList<FakeToolOutput> output;
  int exitCode = 0;
  // When set, the arguments are written there NUL-separated (see readRecordedArguments).
  QString argumentsFile;
  // When set, the script starts a background child (a long sleep, in the script's process group,
  // its standard streams on /dev/null) and writes the child's pid there.
  QString childPidFile;
  // Instead of exiting, sleep until killed (bounded, so a forgotten tool still goes away).
  bool hang = false;
  std::chrono::seconds hangLimit{600};

  // Append a line (a newline is added) to standard output or standard error.
  FakeTool& out(const QByteArray& line, std::chrono::milliseconds delayBefore = {});
  FakeTool& err(const QByteArray& line, std::chrono::milliseconds delayBefore = {});

  bool operator==(const FakeTool&) const = default;
};

// Writes `tool` as the executable script `folder`/`name` (mode 0700) and answers its absolute
// path. Everything is quoted for bash, and helper commands are called by absolute path so the
// script works under any PATH. On failure (including text holding NUL bytes, which a script
// cannot print) the current test fails and the answer is empty.
QString writeScriptTool(const QString& folder, const QString& name, const FakeTool& tool);

// The arguments a fake tool recorded; empty when the file is missing.
QStringList readRecordedArguments(const QString& argumentsFile);

// Whether `pid` names a live process (zombies count as gone).
bool isProcessAlive(qint64 pid);

// Single-quotes `text` for bash.
QByteArray shellQuote(const QByteArray& text);

}  // namespace app::testing
