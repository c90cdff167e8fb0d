/*
 * Installs a downloaded update by staging it, starting a detached installer and ending this
 * process once the installer has confirmed the staged copy. installLinuxUpdate drives the
 * sequence; staging and the wait for the verdict block, so they run on pool threads while the
 * coroutine is suspended. The installer answers through a pipe whose write end
 * startDetachedSession hands over. Until a good verdict arrives a failure returns to a running
 * app; after it, errors in the marker or the cleanup no longer stop the exit.
 */
#include "core/update/linux_update_install.h"

#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
#include "core/update/crypto_thread_release.h"
#include "core/update/install_tree.h"
#include "core/update/update_cleanup.h"
#include "core/update/update_install_failure.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app::core {

unsigned long long processStartTicks(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = file.readAll();
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return 0;
  // Skips ") " after the name. For "7 (a) b) S 1 ..." the list starts at "S", field 3, so field 22
  // is at index 22 - 3 = 19.
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  // Field 22 of the line; the list starts at field 3.
  return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

qint64 startDetachedSession(const QString& program, const QStringList& arguments, int passed,
                            const QByteArray& passedName) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls run.
  const QByteArray path = QFile::encodeName(program);
  // argv and envp point into the buffers of these byte arrays, which must stay alive and unchanged
  // until execve.
  std::vector<QByteArray> words{path};
  for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The environment as it is, the passed descriptor's name set afresh.
  std::vector<QByteArray> variables;
  const QByteArray prefix = passedName + '=';
  for (char** entry = environ; entry && *entry; ++entry) {
    // An inherited entry of the same name is left out, or the child would have two. The prefix
    // includes "=", so a longer name that merely starts alike is kept.
    if (passed >= 0 && std::strncmp(*entry, prefix.constData(), size_t(prefix.size())) == 0) continue;
    variables.emplace_back(*entry);
  }
  if (passed >= 0) variables.push_back(prefix + '3');
  std::vector<char*> envp;
  for (QByteArray& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const long maxDescriptor = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // The parent learns only that the fork worked. If the program cannot be executed, the child ends
  // with 127 and the caller still holds a valid process id; installLinuxUpdate notices through the
  // verdict pipe, which then closes without a word.
  if (child > 0) return child;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) ::dup2(null, STDIN_FILENO);
  long firstClosed = 3;
  if (passed >= 0) {
    // dup2 onto itself keeps close-on-exec: cleared by hand then.
    if (passed == 3)
      ::fcntl(3, F_SETFD, 0);
    else if (::dup2(passed, 3) != 3)
      ::_exit(127);
    // Descriptor 3 now carries the passed one and must survive the sweep below. Its original
    // number, if different, is closed there with the rest.
    firstClosed = 4;
  }
  for (long fd = firstClosed; fd < maxDescriptor; ++fd) ::close(static_cast<int>(fd));
  ::execve(path.constData(), argv.data(), envp.data());
  ::_exit(127);
}

StagedTreeVerdict awaitStagedTreeVerdict(int readEnd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  StagedTreeVerdict verdict = StagedTreeVerdict::unheard;
  for (;;) {
    // Worked out again in each round, so that interrupted calls do not lengthen the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{readEnd, POLLIN, 0};
    // The cap keeps the remaining time within the int that poll takes.
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char word = 0;
    const ssize_t got = ::read(readEnd, &word, 1);
    if (got < 0 && errno == EINTR) continue;
    // Only the byte 'v' means whole. When the installer ends silently, poll reports the hang-up
    // and read returns 0, which counts as damaged; a wait that runs out leaves the loop earlier,
    // with unheard.
    verdict = got == 1 && word == 'v' ? StagedTreeVerdict::whole : StagedTreeVerdict::damaged;
    break;
  }
  ::close(readEnd);
  return verdict;
}

void armExitWatchdog(std::function<void()> end) {
  // The detached thread owns its copy of the callback and needs nothing from the caller's stack.
  // Whatever the callback refers to must stay valid until the process is gone.
  std::thread([end = std::move(end)] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    end();
  }).detach();
}

// Both parameters are taken by value, so they live in the coroutine frame across each co_await.
QCoro::Task<Result<void>> installLinuxUpdate(LinuxUpdateInstallDependencies dependencies, UpdateState ready) {
  using Failure = Result<void>;
  // A version of nothing but white space is treated as unknown too.
  const QString target = ready.version.trimmed();
  if (target.isEmpty()) co_return Failure::failure(UpdateInstallStateError(QStringLiteral("Update target version is unknown")));
  const RunningInstall running = locateRunningInstall(dependencies.executablePath, dependencies.userPrefix);
  if (!running.updatable)
    co_return Failure::failure(UpdateInstallStateError(QString::fromLatin1(AutoUpdateNotifier::kMoveToApplicationsError)));

  // An AppImage is one file: staged as a copy beside it, replaced by rename.
  const bool appImage = !running.appImage.isEmpty();
  QFuture<Result<QString>> work;
  if (appImage) {
    const UpdateAppImageStagingRequest staging{ready.filePath, running.appImage, ready.checksum, ready.signature,
                                               dependencies.bundle, target, dependencies.limits.maxExpandedBytes};
    work = QtConcurrent::run([staging] {
      // Made on the worker itself, because libcrypto's per-thread state can only be released this
      // way from the thread that holds it.
      const CryptoThreadRelease release;
      return stageUpdateAppImageNow(staging);
    });
  } else {
    // The brand word and version form the staged name: "foo" and "1.2.0" give "foo-1.2.0".
    const UpdateStagingRequest staging{ready.filePath, running.prefix, dependencies.brandWord + QLatin1Char('-') + target,
                                       dependencies.bundle, target, dependencies.limits};
    work = QtConcurrent::run([staging] {
      const CryptoThreadRelease release;
      return stageUpdateTreeNow(staging);
    });
  }
  const Result<QString> staged = co_await work;
  if (staged.isFailure()) co_return Failure::failure(staged.exceptionOrNull());
  // Usable only after the failure check above, as dataOrThrow needs a staged path. It removes one
  // file for an AppImage and a whole folder otherwise.
  const auto dropStaged = [appImage, &staged] {
    if (appImage)
      QFile::remove(staged.dataOrThrow());
    else
      QDir(staged.dataOrThrow()).removeRecursively();
  };

  const QString status = QDir(dependencies.supportDirectory).filePath(QStringLiteral("update_handoff_status"));
  QDir().mkpath(dependencies.supportDirectory);
  // Removes what an earlier attempt left, so that an old status cannot be taken for this one's.
  QFile::remove(status);
  const QString receipts = UpdateCleanup::pendingDirectory(dependencies.supportDirectory);
  const QString oldFolder = QFileInfo(appImage ? running.appImage : running.folder).fileName();
  const qint64 ownPid = dependencies.ownPid > 0 ? dependencies.ownPid : ::getpid();
  // Has to come before the installer starts, since the nonce it returns is one of the installer's
  // arguments.
  const Result<QString> nonce = UpdateCleanup::prepare(running.prefix, oldFolder, dependencies.bundle, receipts,
                                                       dependencies.runningVersion, target, ownPid);
  if (nonce.isFailure()) {
    dropStaged();
    co_return Failure::failure(nonce.exceptionOrNull());
  }

  const QString installer =
      dependencies.installerProgram.isEmpty() ? dependencies.executablePath : dependencies.installerProgram;
  // The installer's verdict on the staged tree comes through this pipe before anything of the
  // app's end runs.
  int verdictPipe[2] = {-1, -1};
  // Close-on-exec keeps other programs the app starts from inheriting the write end; a stray copy
  // would hold the pipe open and hide the installer's end.
  if (::pipe2(verdictPipe, O_CLOEXEC) != 0) {
    co_return Failure::failure(FileSystemException(QStringLiteral("Cannot start the update installer"), installer,
                                                   OsError::fromErrno(errno)));
  }
  // These twelve arguments are positional, so order and number must agree with what the installer
  // reads; an AppImage adds its checksum as a thirteenth. The start ticks go with the process id
  // because the system can give the number to a later process.
  QStringList arguments{QStringLiteral("--update-install"), QString::number(ownPid), QString::number(processStartTicks(ownPid)),
                        running.prefix, oldFolder, QFileInfo(staged.dataOrThrow()).fileName(), dependencies.bundle,
                        dependencies.runningVersion, target, status, nonce.dataOrThrow(), QFileInfo(receipts).canonicalFilePath()};
  // The staged file's SHA-256, which the installer holds it to again before the rename.
  if (appImage) arguments.push_back(ready.checksum.toLower());
  // For the brand word "foo" the variable is FOO_UPDATE_VERDICT_FD.
  const qint64 started = startDetachedSession(installer, arguments, verdictPipe[1],
                                              dependencies.brandWord.toUpper().toLatin1() + "_UPDATE_VERDICT_FD");
  // Saved at once, as the close that follows may change errno. That close matters: while the app
  // held a write end itself, the installer's death would never show as end of file.
  const int startError = errno;
  ::close(verdictPipe[1]);
  if (started < 0) {
    ::close(verdictPipe[0]);
    co_return Failure::failure(FileSystemException(QStringLiteral("Cannot start the update installer"), installer,
                                                   OsError::fromErrno(startError)));
  }
  const int readEnd = verdictPipe[0];
  const std::chrono::milliseconds limit = dependencies.verdictLimit;
  // The wait closes the read end itself, so it is not closed again here.
  QFuture<StagedTreeVerdict> heard = QtConcurrent::run([readEnd, limit] { return awaitStagedTreeVerdict(readEnd, limit); });
  const StagedTreeVerdict verdict = co_await heard;
  if (verdict != StagedTreeVerdict::whole) {
    // Nothing was switched: the installer switches only after this process has ended. The staged
    // tree goes, so that another try stages afresh; the downloaded file stays for it.
    appLogger.warning(QStringLiteral("Update installer did not find the staged tree whole (%1); the app keeps running")
                          .arg(verdict == StagedTreeVerdict::damaged ? QStringLiteral("damaged") : QStringLiteral("no answer")));
    dropStaged();
    co_return Failure::failure(UpdateInstallStateError(QString::fromLatin1(kUpdateInstallNotVerified)));
  }
  appLogger.info(QStringLiteral("Update installer verified the staged tree, exiting app..."));
  // The image is unpacked and checked: the staged tree is what gets installed now.
  QFile::remove(ready.filePath);
  if (dependencies.markHandoff) {
    // A marker that cannot be stored does not stop the hand-off: the installer is already waiting
    // for this process to end.
    try {
      co_await dependencies.markHandoff(target, ready.source);
    } catch (const std::exception&) {
    }
  }
  if (dependencies.handoffStarted) dependencies.handoffStarted();

  // Armed before the cleanup, so that a cleanup that hangs cannot keep the process alive and the
  // installer waiting.
  if (dependencies.armWatchdog && dependencies.endProcess) dependencies.armWatchdog(dependencies.endProcess);
  if (dependencies.prepareForExit) {
    try {
      co_await dependencies.prepareForExit();
    } catch (const std::exception& error) {
      appLogger.warning(QStringLiteral("Pre-exit cleanup error (proceeding with exit): "), error);
    }
  }
  appLogger.warning(QStringLiteral("Update: cleanup done, terminating"));
  if (dependencies.endProcess) dependencies.endProcess();
  // Reached only when endProcess returns or is not set.
  co_return Result<void>::success();
}

}  // namespace app::core
