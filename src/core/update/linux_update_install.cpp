#include "core/update/linux_update_install.h"

#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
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
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  // Field 22 of the line; the list starts at field 3.
  return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

qint64 startDetachedSession(const QString& program, const QStringList& arguments) {
  // Everything the child needs is made before fork: after it only async-signal-safe calls run.
  const QByteArray path = QFile::encodeName(program);
  std::vector<QByteArray> words{path};
  for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const long maxDescriptor = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child > 0) return child;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) ::dup2(null, STDIN_FILENO);
  for (long fd = 3; fd < maxDescriptor; ++fd) ::close(static_cast<int>(fd));
  ::execv(path.constData(), argv.data());
  ::_exit(127);
}

void armExitWatchdog(std::function<void()> end) {
  std::thread([end = std::move(end)] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    end();
  }).detach();
}

QCoro::Task<Result<void>> installLinuxUpdate(LinuxUpdateInstallDependencies dependencies, UpdateState ready) {
  using Failure = Result<void>;
  const QString target = ready.version.trimmed();
  if (target.isEmpty()) co_return Failure::failure(UpdateInstallStateError(QStringLiteral("Update target version is unknown")));
  const RunningInstall running = locateRunningInstall(dependencies.executablePath, dependencies.userPrefix);
  if (!running.updatable)
    co_return Failure::failure(UpdateInstallStateError(QString::fromLatin1(AutoUpdateNotifier::kMoveToApplicationsError)));

  const UpdateStagingRequest staging{ready.filePath, running.prefix, dependencies.brandWord + QLatin1Char('-') + target,
                                     dependencies.bundle, target, dependencies.limits};
  QFuture<Result<QString>> work = QtConcurrent::run([staging] { return stageUpdateTreeNow(staging); });
  const Result<QString> staged = co_await work;
  if (staged.isFailure()) co_return Failure::failure(staged.exceptionOrNull());

  const QString status = QDir(dependencies.supportDirectory).filePath(QStringLiteral("update_handoff_status"));
  QDir().mkpath(dependencies.supportDirectory);
  QFile::remove(status);
  const QString receipts = UpdateCleanup::pendingDirectory(dependencies.supportDirectory);
  const QString oldFolder = QFileInfo(running.folder).fileName();
  const qint64 ownPid = dependencies.ownPid > 0 ? dependencies.ownPid : ::getpid();
  const Result<QString> nonce = UpdateCleanup::prepare(running.prefix, oldFolder, dependencies.bundle, receipts,
                                                       dependencies.runningVersion, target, ownPid);
  if (nonce.isFailure()) co_return Failure::failure(nonce.exceptionOrNull());

  const QString installer =
      dependencies.installerProgram.isEmpty() ? dependencies.executablePath : dependencies.installerProgram;
  const qint64 started = startDetachedSession(
      installer, {QStringLiteral("--update-install"), QString::number(ownPid), QString::number(processStartTicks(ownPid)),
                  running.prefix, oldFolder, QFileInfo(staged.dataOrThrow()).fileName(), dependencies.bundle,
                  dependencies.runningVersion, target, status, nonce.dataOrThrow(), QFileInfo(receipts).canonicalFilePath()});
  if (started < 0) {
    co_return Failure::failure(FileSystemException(QStringLiteral("Cannot start the update installer"), installer,
                                                   OsError::fromErrno(errno)));
  }
  appLogger.info(QStringLiteral("Update installer started, exiting app..."));
  // The image is unpacked and checked: the staged tree is what gets installed now.
  QFile::remove(ready.filePath);
  if (dependencies.markHandoff) {
    try {
      co_await dependencies.markHandoff(target, ready.source);
    } catch (const std::exception&) {
    }
  }
  if (dependencies.handoffStarted) dependencies.handoffStarted();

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
  co_return Result<void>::success();
}

}  // namespace app::core
