#pragma once

// The one way the app runs an external program directly (not contained): without a shell, with
// both output streams captured under one shared byte budget, an optional time limit, an optional
// cancellation and an optional line callback for standard output. A program given up on is
// stopped with SIGTERM, then SIGKILL, each followed by a bounded wait.
//
// Every program runs as the leader of its own process group and dies with the app (parent-death
// signal); stopping it signals the whole group, so helpers it spawned stop with it. The desktop's
// opener is the exception: what it starts belongs to the user.
//
//   auto result = co_await ProcessHelper::runDirectWithTimeout(ffprobe, arguments, 30s);
//   if (result.isSuccess()) parse(result.dataOrThrow().standardOutput);

#include "core/errors/result.h"
#include "core/process/cancellation_signal.h"

#include <QCoro/QCoroTask>

#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace app::core {

// Variables added to the app's environment for one run; they replace same-named ones.
using ProcessEnvironment = QMap<QString, QString>;

// How a captured stream is decoded. Decoding is strict; bytes that do not decode are read again
// as UTF-8 with malformed sequences replaced.
enum class ProcessTextEncoding { utf8, latin1, ascii, system };

struct ProcessResult {
  qint64 pid = 0;
  // The program's exit status; the negated signal number when a signal ended it.
  int exitCode = 0;
  QString standardOutput;
  QString standardError;

  bool operator==(const ProcessResult&) const = default;
  QString toString() const;
};

// Both streams of a run together; the default for every run.
inline constexpr qint64 kDefaultCapturedOutputBytes = 33554432;

struct DirectRunOptions {
  QString workingDirectory;
  ProcessEnvironment environment;
  ProcessTextEncoding stdoutEncoding = ProcessTextEncoding::utf8;
  ProcessTextEncoding stderrEncoding = ProcessTextEncoding::utf8;
  qint64 maxCapturedOutputBytes = kDefaultCapturedOutputBytes;
};

struct TimedRunOptions {
  // When it completes first, the run stops and fails with ProcessCancelledException (or with the
  // signal's own error).
  CancellationSignal cancellation;
  ProcessEnvironment environment;
  // Called with the process id right after the start; what it throws is ignored.
  std::function<void(qint64 pid)> onStarted;
  // When set, standard output is not captured: each line goes here and the result's standard
  // output is empty. What it throws is ignored; the next line follows.
  std::function<void(const QString& line)> onStdoutLine;
  ProcessTextEncoding stdoutEncoding = ProcessTextEncoding::utf8;
  ProcessTextEncoding stderrEncoding = ProcessTextEncoding::utf8;
};

// The desktop commands behind the file-manager actions. Tests point them at stand-ins.
struct FileManagerCommands {
  // Opens a folder given as a file:// URL with the user's preferred application.
  QString opener = QStringLiteral("xdg-open");
  // Asks the desktop's file manager over D-Bus to show an item.
  QString revealer = QStringLiteral("dbus-send");
};

class ProcessHelper final {
 public:
  ProcessHelper() = delete;

  // Runs to the end, without a time limit. A limit that is not positive fails at once with
  // ArgumentError("maxCapturedOutputBytes", "must be positive").
  static QCoro::Task<Result<ProcessResult>> runDirect(QString executable, QStringList arguments,
                                                      DirectRunOptions options = {});

  // Runs with a time limit: past it the program is stopped and the run fails with
  // TimeoutException("Process timed out after <ms>ms"). Captures up to the default budget.
  static QCoro::Task<Result<ProcessResult>> runDirectWithTimeout(QString executable, QStringList arguments,
                                                                 std::chrono::milliseconds timeLimit,
                                                                 TimedRunOptions options = {});

  // Starts a program and hands it over; nothing is collected. The caller owns the process.
  static QCoro::Task<Result<std::shared_ptr<QProcess>>> start(QString executable, QStringList arguments,
                                                              QString workingDirectory = {},
                                                              ProcessEnvironment environment = {});

  // The desktop's opener on a folder or a file, given as a file:// URL (so a name starting with "-"
  // is never an option). The opener is a launcher: it is waited for without a limit and never
  // stopped, and neither it nor what it started ends with the app; its exit status and messages
  // are the answer. desktop::SystemFileOpener opens files after checking that the desktop has an
  // application for them.
  static QCoro::Task<Result<ProcessResult>> openDirectoryInFileManager(QString path);
  static QCoro::Task<Result<ProcessResult>> openFileWithSystem(QString path);
  // Shows the file selected in the file manager; when that is refused, opens the folder instead.
  static QCoro::Task<Result<ProcessResult>> revealInFileManager(QString filePath, QString folderPath);

  static FileManagerCommands fileManagerCommands();
  static void setFileManagerCommands(FileManagerCommands commands);
};

// Lowers the scheduling priority of a started process to nice 10. Never fails the caller.
void lowerProcessPriority(qint64 pid);

}  // namespace app::core
