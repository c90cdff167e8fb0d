#include "core/process/process_helper.h"

#include "core/database/database_errors.h"
#include "core/errors/process_exceptions.h"
#include "core/process/line_decoder.h"
#include "core/process/one_shot.h"
#include "core/process/process_errors.h"

#include <QCoro/QCoroFuture>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringDecoder>
#include <QtCore/QTemporaryFile>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace app::core {

namespace {

using namespace std::chrono_literals;

constexpr auto kStopWait = 2s;
constexpr auto kSettleWait = 2s;
constexpr auto kOpenWait = 5s;
// What is read back of a launcher's messages.
constexpr qint64 kLauncherOutputBytes = 65536;

std::optional<QString> decodeStrictly(const QByteArray& bytes, ProcessTextEncoding encoding) {
  switch (encoding) {
    case ProcessTextEncoding::latin1:
      return QString::fromLatin1(bytes);
    case ProcessTextEncoding::ascii:
      for (const char byte : bytes) {
        if (static_cast<uchar>(byte) > 0x7F) return std::nullopt;
      }
      return QString::fromLatin1(bytes);
    case ProcessTextEncoding::utf8:
    case ProcessTextEncoding::system: {
      QStringDecoder decoder(encoding == ProcessTextEncoding::utf8 ? QStringConverter::Utf8 : QStringConverter::System,
                             QStringConverter::Flag::ConvertInitialBom);
      QString text = decoder.decode(bytes);
      if (decoder.hasError()) return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

constexpr qsizetype kDecodeOnWorkerBytes = qsizetype(1) << 20;

QString decode(const QByteArray& bytes, ProcessTextEncoding encoding) {
  if (std::optional<QString> text = decodeStrictly(bytes, encoding)) return *std::move(text);
  return QString::fromUtf8(bytes);
}

// The child leads a process group of its own, so a stop reaches whatever it spawned, and it dies
// with the app. Runs between fork and exec: async-signal-safe calls only.
void prepareChild(QProcess& process, const QString& executable, const QStringList& arguments,
                  const QString& workingDirectory, const ProcessEnvironment& environment) {
  process.setProgram(executable);
  process.setArguments(arguments);
  if (!workingDirectory.isEmpty()) process.setWorkingDirectory(workingDirectory);
  QProcessEnvironment merged = QProcessEnvironment::systemEnvironment();
  for (auto it = environment.cbegin(); it != environment.cend(); ++it) merged.insert(it.key(), it.value());
  process.setProcessEnvironment(merged);
  process.setChildProcessModifier([] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_DFL);
  });
}

// Waits until the program runs or could not be started.
QCoro::Task<Result<qint64>> startProcess(QProcess& process) {
  OneShot<bool> started;
  const QMetaObject::Connection onStarted =
      QObject::connect(&process, &QProcess::started, &process, [started]() mutable { started.complete(true); });
  const QMetaObject::Connection onError = QObject::connect(
      &process, &QProcess::errorOccurred, &process, [started](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart) started.complete(false);
      });
  process.start();
  const bool running = co_await started.wait();
  QObject::disconnect(onStarted);
  QObject::disconnect(onError);
  if (!running) {
    co_return Result<qint64>::failure(
        ProcessLaunchException(process.errorString(), process.program(), process.arguments()));
  }
  co_return Result<qint64>::success(process.processId());
}

struct RunSpec {
  QString executable;
  QStringList arguments;
  QString workingDirectory;
  ProcessEnvironment environment;
  ProcessTextEncoding stdoutEncoding = ProcessTextEncoding::utf8;
  ProcessTextEncoding stderrEncoding = ProcessTextEncoding::utf8;
  qint64 limit = kDefaultCapturedOutputBytes;
  std::optional<std::chrono::milliseconds> timeLimit;
  std::optional<CancellationSignal> cancellation;
  std::function<void(qint64)> onStarted;
  std::function<void(const QString&)> onStdoutLine;
};

// One collected run. Owned by the coroutine that runs it; every connection goes with it.
class DirectRun final {
 public:
  // A forwarded line is held whole until its terminator, so it draws on the capture budget too.
  explicit DirectRun(RunSpec spec) : spec_(std::move(spec)), lines_(spec_.limit) {}
  ~DirectRun() { process_.disconnect(); }
  Q_DISABLE_COPY_MOVE(DirectRun)

  QCoro::Task<Result<ProcessResult>> run();

 private:
  enum class Stop { exited, limitReached, cancelled, timedOut };
  struct Outcome {
    Stop stop = Stop::exited;
    ExceptionPtr error;  // the cancellation signal's own error
  };

  void capture(QProcess::ProcessChannel channel, QByteArray& sink);
  void forwardLines(const Utf8LineDecoder::Lines& decoded);
  void signalGroup(int signal);
  QCoro::Task<ExceptionPtr> terminate(ExceptionPtr cause);
  QCoro::Task<void> settle();

  RunSpec spec_;
  QProcess process_;
  qint64 pid_ = 0;
  qint64 captured_ = 0;
  bool exceeded_ = false;
  QByteArray stdout_;
  QByteArray stderr_;
  Utf8LineDecoder lines_;
  OneShot<Outcome> outcome_;
  OneShot<int> exited_;
  QTimer timer_;
};

void DirectRun::capture(QProcess::ProcessChannel channel, QByteArray& sink) {
  const QByteArray chunk =
      channel == QProcess::StandardOutput ? process_.readAllStandardOutput() : process_.readAllStandardError();
  if (chunk.isEmpty() || exceeded_) return;
  // A chunk that does not fit is dropped whole: the captured bytes never pass the limit.
  if (chunk.size() > spec_.limit - captured_) {
    exceeded_ = true;
    process_.closeReadChannel(channel);
    outcome_.complete(Outcome{Stop::limitReached, nullptr});
    return;
  }
  captured_ += chunk.size();
  sink += chunk;
}

void DirectRun::forwardLines(const Utf8LineDecoder::Lines& decoded) {
  if (exceeded_) return;
  if (decoded.truncatedCount > 0) {
    // A line longer than the budget: the run fails as any output over the budget does, and no
    // cut line reaches the listener.
    exceeded_ = true;
    process_.closeReadChannel(QProcess::StandardOutput);
    outcome_.complete(Outcome{Stop::limitReached, nullptr});
    return;
  }
  for (const QString& line : decoded.lines) {
    try {
      spec_.onStdoutLine(line);
    } catch (...) {
      // A failing listener must not stop the run or the lines after it.
    }
  }
}

void DirectRun::signalGroup(int signal) {
  if (pid_ <= 0) return;
  if (::kill(static_cast<pid_t>(-pid_), signal) != 0 && !exited_.isCompleted()) {
    ::kill(static_cast<pid_t>(pid_), signal);
  }
}

QCoro::Task<ExceptionPtr> DirectRun::terminate(ExceptionPtr cause) {
  signalGroup(SIGTERM);
  const std::optional<int> afterTerm = co_await exited_.waitFor(kStopWait);
  if (afterTerm) co_return ExceptionPtr{};
  signalGroup(SIGKILL);
  const std::optional<int> afterKill = co_await exited_.waitFor(kStopWait);
  if (afterKill) co_return ExceptionPtr{};
  co_return std::make_shared<const ProcessTerminationException>(std::move(cause));
}

QCoro::Task<void> DirectRun::settle() {
  // The output pipes close when the process has been reaped.
  if (exited_.isCompleted()) co_return;
  const std::optional<int> exited = co_await exited_.waitFor(kSettleWait);
  Q_UNUSED(exited)
}

QCoro::Task<Result<ProcessResult>> DirectRun::run() {
  prepareChild(process_, spec_.executable, spec_.arguments, spec_.workingDirectory, spec_.environment);
  process_.setStandardInputFile(QProcess::nullDevice());

  QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
    if (spec_.onStdoutLine) {
      forwardLines(lines_.feed(process_.readAllStandardOutput()));
    } else {
      capture(QProcess::StandardOutput, stdout_);
    }
  });
  QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                   [this] { capture(QProcess::StandardError, stderr_); });
  QObject::connect(&process_, &QProcess::finished, &process_, [this](int code, QProcess::ExitStatus status) {
    if (spec_.onStdoutLine) forwardLines(lines_.finish());
    exited_.complete(status == QProcess::CrashExit ? -code : code);
    outcome_.complete(Outcome{Stop::exited, nullptr});
  });

  const Result<qint64> started = co_await startProcess(process_);
  if (started.isFailure()) co_return Result<ProcessResult>::failure(started.exceptionOrNull());
  pid_ = started.dataOrThrow();
  if (spec_.onStarted) {
    try {
      spec_.onStarted(pid_);
    } catch (...) {
      // The caller's bookkeeping does not decide the run.
    }
  }

  if (spec_.timeLimit) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &process_,
                     [this] { outcome_.complete(Outcome{Stop::timedOut, nullptr}); });
    timer_.start(*spec_.timeLimit);
  }
  if (spec_.cancellation) {
    spec_.cancellation->onCompleted(&process_, [this](const ExceptionPtr& error) {
      outcome_.complete(Outcome{Stop::cancelled, error});
    });
  }

  const Outcome outcome = co_await outcome_.wait();
  timer_.stop();

  ExceptionPtr failure;
  ExceptionPtr cause;
  switch (outcome.stop) {
    case Stop::exited: {
      const int exitCode = co_await exited_.wait();
      if (exceeded_) co_return Result<ProcessResult>::failure(ProcessOutputLimitException(spec_.limit));
      QString standardOutput;
      if (!spec_.onStdoutLine) {
        if (stdout_.size() >= kDecodeOnWorkerBytes) {
          // Megabytes of output (a listing of thousands of entries) would hold the event loop.
          QFuture<QString> decoding = QtConcurrent::run(
              [bytes = stdout_, encoding = spec_.stdoutEncoding] { return decode(bytes, encoding); });
          standardOutput = co_await std::move(decoding);
        } else {
          standardOutput = decode(stdout_, spec_.stdoutEncoding);
        }
      }
      co_return Result<ProcessResult>::success(
          ProcessResult{pid_, exitCode, std::move(standardOutput), decode(stderr_, spec_.stderrEncoding)});
    }
    case Stop::limitReached:
      failure = std::make_shared<const ProcessOutputLimitException>(spec_.limit);
      break;
    case Stop::cancelled:
      failure = outcome.error ? outcome.error : std::make_shared<const ProcessCancelledException>();
      break;
    case Stop::timedOut:
      failure = std::make_shared<const TimeoutException>(
          QStringLiteral("Process timed out after %1ms").arg(spec_.timeLimit->count()), *spec_.timeLimit);
      cause = failure;
      break;
  }
  QCoro::Task<ExceptionPtr> terminating = terminate(cause);
  ExceptionPtr stuck = co_await std::move(terminating);
  if (stuck) failure = std::move(stuck);
  co_await settle();
  co_return Result<ProcessResult>::failure(failure);
}

QCoro::Task<Result<ProcessResult>> collect(RunSpec spec) {
  const auto run = std::make_shared<DirectRun>(std::move(spec));
  Result<ProcessResult> result = co_await run->run();
  co_return result;
}

// The child starts a session of its own and does not die with the app: what a launcher starts is
// the user's program, not a job of ours. Runs between fork and exec: async-signal-safe calls only.
void prepareLauncher(QProcess& process, const QString& executable, const QStringList& arguments) {
  process.setProgram(executable);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setChildProcessModifier([] {
    ::setsid();
    ::signal(SIGPIPE, SIG_DFL);
  });
}

QString readBack(QTemporaryFile& file) {
  QFile written(file.fileName());
  if (!written.open(QIODevice::ReadOnly)) return {};
  return decode(written.read(kLauncherOutputBytes), ProcessTextEncoding::utf8);
}

// A launcher hands its work to another program and may wait for it (the generic xdg-open runs the
// player in the foreground until it is closed), so it is waited for without a limit and never
// stopped; its exit status is the answer. Its streams go to files, not pipes: the program it
// started keeps them and may write long after the launcher has ended.
QCoro::Task<Result<ProcessResult>> runLauncher(QString executable, QStringList arguments) {
  auto output = std::make_shared<QTemporaryFile>();
  auto errors = std::make_shared<QTemporaryFile>();
  if (!output->open() || !errors->open()) {
    co_return Result<ProcessResult>::failure(
        ProcessLaunchException(QStringLiteral("No temporary file for its output"), executable, arguments));
  }
  // Not owned by this frame: when the app quits before the launcher ends, the launcher is left
  // running (a QProcess destroyed while its program runs would kill it).
  auto* process = new QProcess;
  prepareLauncher(*process, executable, arguments);
  process->setStandardOutputFile(output->fileName());
  process->setStandardErrorFile(errors->fileName());
  OneShot<int> exited;
  QObject::connect(process, &QProcess::finished, process, [exited, process](int code, QProcess::ExitStatus status) mutable {
    exited.complete(status == QProcess::CrashExit ? -code : code);
    process->deleteLater();
  });
  const Result<qint64> started = co_await startProcess(*process);
  if (started.isFailure()) {
    process->deleteLater();
    co_return Result<ProcessResult>::failure(started.exceptionOrNull());
  }
  const int exitCode = co_await exited.wait();
  co_return Result<ProcessResult>::success(
      ProcessResult{started.dataOrThrow(), exitCode, readBack(*output), readBack(*errors)});
}

FileManagerCommands& commandsSlot() {
  static FileManagerCommands commands;
  return commands;
}

QString fileUrl(const QString& path) {
  return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

}  // namespace

QString ProcessResult::toString() const {
  return QStringLiteral("ProcessResult(pid: %1, exitCode: %2, stdout: %3, stderr: %4)")
      .arg(pid)
      .arg(exitCode)
      .arg(standardOutput, standardError);
}

QCoro::Task<Result<ProcessResult>> ProcessHelper::runDirect(QString executable, QStringList arguments,
                                                            DirectRunOptions options) {
  if (options.maxCapturedOutputBytes <= 0) {
    co_return Result<ProcessResult>::failure(
        database::ArgumentError(QStringLiteral("maxCapturedOutputBytes"), QStringLiteral("must be positive")));
  }
  RunSpec spec;
  spec.executable = std::move(executable);
  spec.arguments = std::move(arguments);
  spec.workingDirectory = std::move(options.workingDirectory);
  spec.environment = std::move(options.environment);
  spec.stdoutEncoding = options.stdoutEncoding;
  spec.stderrEncoding = options.stderrEncoding;
  spec.limit = options.maxCapturedOutputBytes;
  QCoro::Task<Result<ProcessResult>> running = collect(std::move(spec));
  Result<ProcessResult> result = co_await std::move(running);
  co_return result;
}

QCoro::Task<Result<ProcessResult>> ProcessHelper::runDirectWithTimeout(QString executable, QStringList arguments,
                                                                       std::chrono::milliseconds timeLimit,
                                                                       TimedRunOptions options) {
  RunSpec spec;
  spec.executable = std::move(executable);
  spec.arguments = std::move(arguments);
  spec.environment = std::move(options.environment);
  spec.stdoutEncoding = options.stdoutEncoding;
  spec.stderrEncoding = options.stderrEncoding;
  spec.timeLimit = timeLimit;
  spec.cancellation = std::move(options.cancellation);
  spec.onStarted = std::move(options.onStarted);
  spec.onStdoutLine = std::move(options.onStdoutLine);
  QCoro::Task<Result<ProcessResult>> running = collect(std::move(spec));
  Result<ProcessResult> result = co_await std::move(running);
  co_return result;
}

QCoro::Task<Result<std::shared_ptr<QProcess>>> ProcessHelper::start(QString executable, QStringList arguments,
                                                                    QString workingDirectory,
                                                                    ProcessEnvironment environment) {
  auto process = std::make_shared<QProcess>();
  prepareChild(*process, executable, arguments, workingDirectory, environment);
  const Result<qint64> started = co_await startProcess(*process);
  if (started.isFailure()) co_return Result<std::shared_ptr<QProcess>>::failure(started.exceptionOrNull());
  co_return Result<std::shared_ptr<QProcess>>::success(std::move(process));
}

// The path goes over as a file:// URL, so a name starting with "-" can never read as an option.
QCoro::Task<Result<ProcessResult>> ProcessHelper::openDirectoryInFileManager(QString path) {
  QCoro::Task<Result<ProcessResult>> opening = runLauncher(fileManagerCommands().opener, {fileUrl(path)});
  Result<ProcessResult> result = co_await std::move(opening);
  co_return result;
}

QCoro::Task<Result<ProcessResult>> ProcessHelper::openFileWithSystem(QString path) {
  QCoro::Task<Result<ProcessResult>> opening = runLauncher(fileManagerCommands().opener, {fileUrl(path)});
  Result<ProcessResult> result = co_await std::move(opening);
  co_return result;
}

QCoro::Task<Result<ProcessResult>> ProcessHelper::revealInFileManager(QString filePath, QString folderPath) {
  // dbus-send splits array items at commas; an encoded comma means the same in a file URL.
  QString item = fileUrl(filePath);
  item.replace(QLatin1Char(','), QLatin1String("%2C"));
  const QStringList arguments{QStringLiteral("--session"),
                              QStringLiteral("--print-reply"),
                              QStringLiteral("--dest=org.freedesktop.FileManager1"),
                              QStringLiteral("/org/freedesktop/FileManager1"),
                              QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                              QStringLiteral("array:string:") + item,
                              QStringLiteral("string:")};
  const std::chrono::milliseconds limit = kOpenWait;
  QCoro::Task<Result<ProcessResult>> showing =
      runDirectWithTimeout(fileManagerCommands().revealer, arguments, limit, TimedRunOptions{});
  Result<ProcessResult> shown = co_await std::move(showing);
  if (shown.isSuccess() && shown.dataOrThrow().exitCode != 0) {
    QCoro::Task<Result<ProcessResult>> opening = openDirectoryInFileManager(std::move(folderPath));
    Result<ProcessResult> opened = co_await std::move(opening);
    co_return opened;
  }
  co_return shown;
}

FileManagerCommands ProcessHelper::fileManagerCommands() { return commandsSlot(); }

void ProcessHelper::setFileManagerCommands(FileManagerCommands commands) { commandsSlot() = std::move(commands); }

void lowerProcessPriority(qint64 pid) {
  // Best effort: a process that is gone or not ours simply keeps its priority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(static_cast<quint32>(pid)), 10);
}

}  // namespace app::core
