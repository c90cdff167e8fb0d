// A small stand-in for the app inside an install tree, for the update install's tests with real
// processes: copied into each tree as its executable, it is also the tree's host, so the old
// folder runs the installer (built here with the installer's test pauses) as the app's does.
//
//   update_install_probe                      a start: leaves while an installer works, else
//                                             reports the tree it runs and confirms the start as
//                                             the app does after its gate (ready receipt, cleanup)
//   update_install_probe install <archive> <version>
//                                             installs the archive through the app's install
//                                             path: staged, receipt, installer, end of process
//
// Environment: PROBE_LOG (lines appended: "left <version>", "run <version> whole|mixed <why>",
// "confirmed <version>", "ended", "refused <message>"), PROBE_SUPPORT (the support folder),
// PROBE_HOLD (a version whose start stops before its gate until it is killed), PROBE_FAIL (a
// version whose start exits 1 before its gate), PROBE_WORKER_ENDS_LATE (the shared pool keeps one
// thread, and it ends only after the exit cleanup of the process, the libraries' included, has run:
// the latest that a worker of the app can end while the app exits). Started through a stand-in AppImage (a launcher
// that sets APPIMAGE to its own path), it runs as an AppImage copy.

#include "core/config/brand_config.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/install_tree.h"
#include "core/update/linux_update_install.h"
#include "core/update/update_cleanup.h"
#include "core/update/update_install_ack.h"
#include "core/utils/detached_task.h"
#include "host/update_installer.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <atomic>
#include <string>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace {

using namespace app::core;

void probeSay(const QString& line) {
  const QByteArray path = qgetenv("PROBE_LOG");
  if (path.isEmpty()) return;
  const QByteArray text = (line + QLatin1Char('\n')).toUtf8();
  // One write per line with O_APPEND: lines of several probes never interleave.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t wrote = ::write(fd, text.constData(), size_t(text.size()));
  ::close(fd);
}

QString probeExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }
QString probeSupport() { return QString::fromLocal8Bit(qgetenv("PROBE_SUPPORT")); }
QString probeUserPrefix() {
  return QDir::homePath() + QStringLiteral("/.local/opt/") + BrandConfig::current().brandWord();
}

QCoro::Task<int> probeStart() {
  const QString status = UpdateInstallAckService::handoffStatusFile(probeSupport());
  const RunningInstall running = locateRunningInstall(probeExecutable(), probeUserPrefix());
  std::string error;
  const std::optional<install_tree::Manifest> manifest = install_tree::readManifest(running.folder.toStdString(), &error);
  const QString version = manifest ? QString::fromStdString(manifest->version) : QStringLiteral("unknown");
  // The app's start leaves at once while an installer holds its lock.
  if (UpdateInstallAckService::handoffScriptRunning(status)) {
    probeSay(QStringLiteral("left ") + version);
    co_return 0;
  }
  const std::string difference =
      manifest ? install_tree::checkTree(running.folder.toStdString(), *manifest) : "no manifest: " + error;
  probeSay(QStringLiteral("run ") + version +
           (difference.empty() ? QStringLiteral(" whole") : QStringLiteral(" mixed ") + QString::fromStdString(difference)));
  if (!difference.empty()) co_return 1;
  if (qgetenv("PROBE_FAIL") == version.toUtf8()) co_return 1;
  if (qgetenv("PROBE_HOLD") == version.toUtf8()) {
    ::pause();
    co_return 1;
  }
  co_await UpdateCleanup::reconcileOnStartup(running, BrandConfig::current().bundleIdentifier(), version,
                                             UpdateCleanup::pendingDirectory(probeSupport()), true, probeExecutable(),
                                             UpdateCleanup::processRunner());
  probeSay(QStringLiteral("confirmed ") + version);
  co_return 0;
}

QCoro::Task<int> probeInstall(QString archive, QString target) {
  const RunningInstall running = locateRunningInstall(probeExecutable(), probeUserPrefix());
  std::string error;
  const std::optional<install_tree::Manifest> manifest = install_tree::readManifest(running.folder.toStdString(), &error);
  LinuxUpdateInstallDependencies d;
  d.executablePath = probeExecutable();
  d.userPrefix = probeUserPrefix();
  d.supportDirectory = probeSupport();
  d.bundle = BrandConfig::current().bundleIdentifier();
  d.brandWord = BrandConfig::current().brandWord();
  d.runningVersion = manifest ? QString::fromStdString(manifest->version) : QString();
  d.armWatchdog = armExitWatchdog;
  d.endProcess = [] {
    probeSay(QStringLiteral("ended"));
    ::_exit(0);
  };
  UpdateState ready;
  ready.status = UpdateStatus::readyToInstall;
  ready.version = target;
  ready.filePath = archive;
  // The offer's checksum, which the download was verified against; an AppImage's copy is held to it.
  if (qEnvironmentVariableIsSet("APPIMAGE"))
    ready.checksum = QString::fromStdString(install_tree::sha256OfFile(archive.toStdString(), &error));
  ready.source = QStringLiteral("probe");
  const Result<void> installed = co_await installLinuxUpdate(std::move(d), std::move(ready));
  if (installed.isFailure()) {
    probeSay(QStringLiteral("refused ") + installed.exceptionOrNull()->toString());
    co_return 3;
  }
  co_return 0;
}

QCoro::Task<void> probeRun(QStringList arguments, int* code) {
  if (arguments.isEmpty())
    *code = co_await probeStart();
  else if (arguments.size() == 3 && arguments.at(0) == QStringLiteral("install"))
    *code = co_await probeInstall(arguments.at(1), arguments.at(2));
  QCoreApplication::exit(*code);
}

// The pool's one thread, held at its end (after its task, before the libraries' per-thread states
// are freed) until the exit cleanup has run.
sem_t lateWorkerMayEnd;
std::atomic<pid_t> lateWorker{0};

struct LateWorkerEnd {
  bool armed = false;
  ~LateWorkerEnd() {
    if (armed) ::sem_wait(&lateWorkerMayEnd);
  }
};

// Registered before any library's exit handler, so it runs after them all; the leak check at exit
// comes after it, when the worker is gone.
void letTheLateWorkerEnd() {
  const pid_t worker = lateWorker.load();
  if (worker == 0) return;
  ::sem_post(&lateWorkerMayEnd);
  const std::string task = "/proc/self/task/" + std::to_string(worker);
  while (::access(task.c_str(), F_OK) == 0) ::sched_yield();
}

void holdTheWorkerTillAfterExit() {
  ::sem_init(&lateWorkerMayEnd, 0, 0);
  std::atexit(&letTheLateWorkerEnd);
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setMaxThreadCount(1);
  pool->setExpiryTimeout(-1);
  QtConcurrent::run([] {
    static thread_local LateWorkerEnd end;
    end.armed = true;
    lateWorker = ::gettid();
  }).waitForFinished();
}

}  // namespace

int main(int argc, char** argv) {
  app::host::UpdateInstaller::runIfRequested(argc, argv, BrandConfig::current().brandWord().toStdString());
  if (qEnvironmentVariableIsSet("PROBE_WORKER_ENDS_LATE")) holdTheWorkerTillAfterExit();
  QCoreApplication application(argc, argv);
  int code = 2;
  QTimer::singleShot(0, &application, [&application, &code] {
    runDetached(probeRun(application.arguments().mid(1), &code), QStringLiteral("probe"));
  });
  application.exec();
  return code;
}
