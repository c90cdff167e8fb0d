/*
 * Runs one child process over raw pipes and turns its output, the end of each stream and its exit
 * into callbacks on the event loop. start() sets up the descriptors, the notifiers and the exit
 * watch; from then on readStream() drains a pipe, pace() may rest it on a timer, and endStream()
 * retires it. The exit is tracked apart from the streams, so a pipe held open by a descendant can
 * still deliver data and its end after onExit. A descriptor of -1 and a null notifier mark a
 * stream as finished, which lets the methods be called in any order or from inside a callback.
 */
#include "core/process/piped_child_process.h"

#include "core/errors/process_exceptions.h"

#include <QtCore/QFile>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app::core {

namespace {

// Also the mark between a trickle and bulk output: a read that fills it suggests that more is
// waiting. With 16 reads per wake-up, one stream takes at most 1 MiB before the event loop runs
// again.
constexpr int kReadChunk = 65536;
// Reads per wake-up before other work gets a turn.
constexpr int kReadsPerWake = 16;
// A paced stream's pipe holds this much, so a tool is not held up by a reader looking later.
constexpr int kPacedPipeBytes = 1 << 20;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Resetting to -1 makes a second close harmless; otherwise it could hit an unrelated descriptor
// that has since been given the same number.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Exit code 3 gives 3, while death by SIGKILL (signal 9) gives -9, so the sign tells the two
// apart.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Keeps byte arrays alive for a char* vector.
struct CStrings {
  explicit CStrings(const QList<QByteArray>& items) : storage(items) {
    // data() detaches each array from the caller's copy, so the pointers refer to bytes owned by
    // storage and hold only while it is unchanged.
    for (QByteArray& item : storage) pointers.push_back(item.data());
    pointers.push_back(nullptr);
  }
  QList<QByteArray> storage;
  std::vector<char*> pointers;
};

}  // namespace

PipedChildProcess::PipedChildProcess(Callbacks callbacks, QObject* parent)
    : QObject(parent), callbacks_(std::move(callbacks)) {}

PipedChildProcess::~PipedChildProcess() {
  // Once the child has been reaped its pid may belong to another process, so it is signalled only
  // while exited_ is false. The wait after SIGKILL leaves no zombie behind.
  if (pid_ > 0 && !exited_) {
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(inputFd_);
  for (int& fd : outputFds_) closeFd(fd);
  closeFd(pidFd_);
}

Result<qint64> PipedChildProcess::start(const QString& program, const QStringList& arguments,
                                        const QStringList& environment) {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int error[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* pipe : {input, output, error}) {
      closeFd(pipe[0]);
      closeFd(pipe[1]);
    }
  };
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) {
    // Saved first because the closes may overwrite errno. Pairs that were never created are still
    // -1 and get skipped.
    const int code = errno;
    closeAll();
    return Result<qint64>::failure(
        ProcessLaunchException(QStringLiteral("Cannot create pipes: ") + errorText(code), program, arguments, code));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose the close-on-exec flag that pipe2 set, so exactly these three ends survive
  // into the program.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals and the signal mask survive an exec, so without this reset the child would
  // inherit the app's choices, such as a blocked or ignored SIGPIPE.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  QList<QByteArray> argumentBytes{QFile::encodeName(program)};
  for (const QString& argument : arguments) argumentBytes.append(argument.toUtf8());
  QList<QByteArray> environmentBytes;
  for (const QString& entry : environment) environmentBytes.append(entry.toUtf8());
  CStrings argv(argumentBytes);
  CStrings envp(environmentBytes);

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and it takes the path as given,
  // without a PATH search.
  const int spawned = ::posix_spawn(&pid, argumentBytes.front().constData(), &actions, &attributes,
                                    argv.pointers.data(), envp.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    closeAll();
    return Result<qint64>::failure(
        ProcessLaunchException(QStringLiteral("Cannot start the process: ") + errorText(spawned), program, arguments,
                               spawned));
  }
  // The child's ends must be closed here: a write end kept by the parent would hold back the end
  // of the stream for good, and a kept read end would hide from writeInput() that the child is
  // gone.
  closeFd(input[0]);
  closeFd(output[1]);
  closeFd(error[1]);
  pid_ = pid;
  inputFd_ = input[1];
  outputFds_ = {output[0], error[0]};

  for (const Stream stream : {Stream::out, Stream::err}) {
    const int fd = outputFds_[static_cast<int>(stream)];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Room for what a paced reader leaves in the pipe between its looks; best effort.
    if (readPacing_.count() > 0) ::fcntl(fd, F_SETPIPE_SZ, kPacedPipeBytes);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, stream] { readStream(stream); });
    outputNotifiers_[static_cast<int>(stream)] = notifier;
  }

  // A pidfd becomes readable when the process terminates, so the exit arrives like any other
  // event. Where the call fails, a 20 ms timer asks through reap() instead.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd_ >= 0) {
    exitNotifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
    connect(exitNotifier_, &QSocketNotifier::activated, this, [this] { reap(); });
  } else {
    exitPoll_ = new QTimer(this);
    connect(exitPoll_, &QTimer::timeout, this, [this] { reap(); });
    exitPoll_->start(20);
  }
  return Result<qint64>::success(pid_);
}

bool PipedChildProcess::writeAndCloseInput(const QByteArray& bytes) {
  const bool ok = writeInput(bytes);
  closeFd(inputFd_);
  return ok;
}

// The input pipe stays in blocking mode, so this returns once all bytes are in the pipe or a write
// has failed. Empty input succeeds while the descriptor is open.
bool PipedChildProcess::writeInput(const QByteArray& bytes) {
  if (inputFd_ < 0) return false;
  // A child that is gone must not take the app down with SIGPIPE.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to consume, so it is remembered and
  // left in place.
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  qsizetype written = 0;
  bool ok = true;
  while (written < bytes.size()) {
    const ssize_t n = ::write(inputFd_, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      // The failed write left a SIGPIPE pending on this thread. It is taken with a zero timeout
      // before the old mask returns, since unblocking would otherwise deliver it.
      if (errno == EPIPE && !alreadyPending) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &zero);
      }
      break;
    }
    written += n;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

void PipedChildProcess::stopReading() {
  for (const Stream stream : {Stream::out, Stream::err}) {
    const int index = static_cast<int>(stream);
    if (QTimer* timer = pacingTimers_[index]) timer->stop();
    // The slot is emptied and the notifier disabled before its descriptor is closed, so it never
    // watches a reused number. Deletion is deferred because this may run inside that notifier's
    // own signal.
    if (QSocketNotifier* notifier = std::exchange(outputNotifiers_[index], nullptr)) {
      notifier->setEnabled(false);
      notifier->deleteLater();
    }
    closeFd(outputFds_[index]);
  }
}

void PipedChildProcess::readStream(Stream stream) {
  const int index = static_cast<int>(stream);
  qint64 readBytes = 0;
  // Only a trickle waits out a pause: output coming in bulk is read as it comes.
  const auto paceAfterTrickle = [&] {
    // 200 bytes in one wake-up start a pause; 65536 followed by 200 do not. Nothing read starts
    // none either, so a quiet stream goes back to its notifier.
    if (readBytes > 0 && readBytes < kReadChunk) pace(stream);
  };
  // The descriptor is checked each round because onData may call stopReading(). When the rounds
  // run out, the notifier is still enabled and fires again for what is left.
  for (int round = 0; round < kReadsPerWake && outputFds_[index] >= 0; ++round) {
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    const ssize_t n = ::read(outputFds_[index], chunk.data(), kReadChunk);
    if (n > 0) {
      chunk.truncate(n);
      readBytes += n;
      if (callbacks_.onData) callbacks_.onData(stream, chunk);
      // A pipe answers what it holds: a short read has emptied it.
      if (n < kReadChunk) {
        paceAfterTrickle();
        return;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      paceAfterTrickle();
      return;
    }
    if (n < 0) {
      // A pipe that fails to read will not recover; report it and treat it as ended.
      if (callbacks_.onReadError) callbacks_.onReadError(stream, errorText(errno));
    }
    // Reached on a read error or on zero bytes, which means that every write end is closed,
    // including those inherited by the child's own children.
    endStream(stream);
    return;
  }
}

// Swaps the notifier for a one-shot timer, so new writes collect in the pipe without waking the
// loop. After the exit there are no more pauses.
void PipedChildProcess::pace(Stream stream) {
  const int index = static_cast<int>(stream);
  QSocketNotifier* notifier = outputNotifiers_[index];
  if (readPacing_.count() <= 0 || exited_ || !notifier || outputFds_[index] < 0) return;
  notifier->setEnabled(false);
  QTimer*& timer = pacingTimers_[index];
  if (!timer) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, stream] { readPaced(stream); });
  }
  timer->start(readPacing_);
}

void PipedChildProcess::readResting() {
  for (const Stream stream : {Stream::out, Stream::err}) {
    const QTimer* timer = pacingTimers_[static_cast<int>(stream)];
    // An active timer marks a resting stream; the others still have their notifier and need no
    // extra look.
    if (timer && timer->isActive()) readPaced(stream);
  }
}

// Ends a pause early or on time. reap() also calls it for streams that are not resting, where
// stopping the timer and enabling the notifier change nothing.
void PipedChildProcess::readPaced(Stream stream) {
  const int index = static_cast<int>(stream);
  if (QTimer* timer = pacingTimers_[index]) timer->stop();
  QSocketNotifier* notifier = outputNotifiers_[index];
  if (!notifier || outputFds_[index] < 0) return;
  // What came meanwhile is read now; a stream that stayed quiet waits for its next write.
  notifier->setEnabled(true);
  readStream(stream);
}

void PipedChildProcess::endStream(Stream stream) {
  const int index = static_cast<int>(stream);
  if (QTimer* timer = pacingTimers_[index]) timer->stop();
  if (QSocketNotifier* notifier = std::exchange(outputNotifiers_[index], nullptr)) {
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
  // Closed before onEnd runs, so the callback sees a finished stream and the end is reported once.
  closeFd(outputFds_[index]);
  if (callbacks_.onEnd) callbacks_.onEnd(stream);
}

void PipedChildProcess::reap() {
  if (exited_) return;
  int status = 0;
  const pid_t reaped = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  // Zero means the child is still running, the usual answer when polling. An interrupted wait also
  // just returns, as the notifier or timer will call again.
  if (reaped == 0) return;
  const int waitErrno = reaped < 0 ? errno : 0;
  if (reaped < 0 && waitErrno == EINTR) return;
  // Set before the final reads, because pace() checks it and would otherwise put a stream back to
  // rest.
  exited_ = true;
  if (exitNotifier_) {
    exitNotifier_->setEnabled(false);
    exitNotifier_->deleteLater();
    exitNotifier_ = nullptr;
  }
  if (exitPoll_) {
    exitPoll_->stop();
    exitPoll_->deleteLater();
    exitPoll_ = nullptr;
  }
  closeFd(pidFd_);
  // The last lines come before the exit, without waiting out a pause, and also when the event
  // loop looks at the exit before a stream holding them: every stream still open is read now.
  for (const Stream stream : {Stream::out, Stream::err}) readPaced(stream);
  if (callbacks_.onExit) {
    callbacks_.onExit(reaped < 0 ? -1 : exitCodeOf(status), reaped < 0 ? errorText(waitErrno) : QString());
  }
}

}  // namespace app::core
