/*
 * Turns a FakeTool description into a bash script on disk and reads back what a run of it left
 * behind. writeScriptTool builds the script as one byte string, passing texts and paths through
 * shellQuote so that bash takes them literally. A running script reports to its test through
 * files, renamed into place once complete, which readRecordedArguments and the tests then read.
 */
#include "fake_tool.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::testing {

namespace {

// Resolved now, so that a test may run the script with a PATH that hides everything else.
QByteArray helper(const QString& name) {
  const QString found = QStandardPaths::findExecutable(name);
  // A helper that is not found falls back to /bin/, so its absence shows only when the script
  // runs.
  return shellQuote(QFile::encodeName(found.isEmpty() ? QStringLiteral("/bin/") + name : found));
}

// Pads the milliseconds to three digits: 50 ms gives "0.050", where unpadded digits would read as
// half a second.
QByteArray seconds(std::chrono::milliseconds duration) {
  return QByteArray::number(duration.count() / 1000) + '.' +
         QByteArray::number(duration.count() % 1000).rightJustified(3, '0');
}

// Writes to `path` through a per-process temporary name, so a reader never sees half a file.
QByteArray atomicallyTo(const QString& path, const QByteArray& mv) {
  const QByteArray target = shellQuote(QFile::encodeName(path));
  // The suffix stays outside the quotes so that bash expands $$ to its pid; && keeps a failed
  // write from replacing the target.
  return "> " + target + ".$$.part && " + mv + " -f " + target + ".$$.part " + target;
}

}  // namespace

FakeTool& FakeTool::out(const QByteArray& line, std::chrono::milliseconds delayBefore) {
  output.append(FakeToolOutput{FakeToolOutput::Stream::Out, line + '\n', delayBefore});
  return *this;
}

FakeTool& FakeTool::err(const QByteArray& line, std::chrono::milliseconds delayBefore) {
  output.append(FakeToolOutput{FakeToolOutput::Stream::Err, line + '\n', delayBefore});
  return *this;
}

QByteArray shellQuote(const QByteArray& text) {
  QByteArray quoted = text;
  // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
  quoted.replace('\'', "'\\''");
  return '\'' + quoted + '\'';
}

QString writeScriptTool(const QString& folder, const QString& name, const FakeTool& tool) {
  for (const FakeToolOutput& piece : tool.output) {
    if (piece.text.contains('\0')) {
      ADD_FAILURE() << "a fake tool cannot print NUL bytes";
      return {};
    }
  }
  const QByteArray sleep = helper(QStringLiteral("sleep"));
  const QByteArray mv = helper(QStringLiteral("mv"));

  QByteArray script = "#!/bin/bash\n# Stand-in for an external tool, written by a test.\n";
  if (!tool.argumentsFile.isEmpty()) {
    // The redirection covers the whole loop, so a run without arguments still leaves an empty
    // file.
    script += "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done " +
              atomicallyTo(tool.argumentsFile, mv) + "\n";
  }
  if (!tool.childPidFile.isEmpty()) {
    // Off the script's pipes, the child cannot keep a reader waiting for end of file after the
    // script has exited.
    script += sleep + ' ' + QByteArray::number(tool.hangLimit.count()) + " </dev/null >/dev/null 2>&1 &\n";
    script += "printf '%s\\n' \"$!\" " + atomicallyTo(tool.childPidFile, mv) + "\n";
  }
  for (const FakeToolOutput& piece : tool.output) {
    if (piece.delayBefore.count() > 0) script += sleep + ' ' + seconds(piece.delayBefore) + "\n";
    script += "printf '%s' " + shellQuote(piece.text);
    script += piece.stream == FakeToolOutput::Stream::Err ? " >&2\n" : "\n";
  }
  // With exec, sleep takes over the script's pid, so a signal sent to that pid reaches it directly
  // and the exit line below is not run.
  if (tool.hang) script += "exec " + sleep + ' ' + QByteArray::number(tool.hangLimit.count()) + "\n";
  script += "exit " + QByteArray::number(tool.exitCode) + "\n";

  const QString path = QDir(folder).absoluteFilePath(name);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size() || !file.commit()) {
    ADD_FAILURE() << "cannot write the fake tool " << path.toStdString() << ": " << file.errorString().toStdString();
    return {};
  }
  // Comes after commit(), as only then does the script stand at its final path.
  if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    ADD_FAILURE() << "cannot make " << path.toStdString() << " executable";
    return {};
  }
  return path;
}

QStringList readRecordedArguments(const QString& argumentsFile) {
  QFile file(argumentsFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList arguments;
  const QByteArray content = file.readAll();
  qsizetype start = 0;
  // A NUL ends an argument rather than separating two, so empty ones survive: "a\0\0" gives "a"
  // and "".
  for (qsizetype end = content.indexOf('\0'); end >= 0; end = content.indexOf('\0', start)) {
    arguments.append(QString::fromUtf8(content.mid(start, end - start)));
    start = end + 1;
  }
  return arguments;
}

bool isProcessAlive(qint64 pid) {
  if (pid <= 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  // "pid (name) S ...": the state follows the last ')', as the name may hold anything.
  const qsizetype close = line.lastIndexOf(')');
  // In "42 (sh) S 1" the last ')' is at 6 and the state at 8; an empty read gives -1 and counts as
  // gone.
  if (close < 0 || close + 2 >= line.size()) return false;
  const char state = line.at(close + 2);
  return state != 'Z' && state != 'X';
}

}  // namespace app::testing
