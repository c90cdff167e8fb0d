/*
 * Keeps the records that tie an update to the cleanup of the version it replaced, and works
 * through them at startup. prepare() stores a receipt under a fresh nonce by way of writeAtomic(),
 * which gives a record its final name only once its whole text is written. On a later start
 * reconcileOnStartup() sweeps the prefix and reads the receipts. One whose target version now runs
 * is handed to the runner, which starts the cleanup process; one whose previous version runs again
 * goes to abandonAttempt(). A receipt that does not fit the running copy stays where it is.
 */
#include "core/update/update_cleanup.h"

#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
#include "core/update/install_tree.h"
#include "core/update/update_install_ack.h"
#include "core/utils/outside_json.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {

namespace {

// Shared by the whole process, since each reconcileOnStartup() call has its own frame:
// exchange(true) lets one call in and turns others away until it ends.
std::atomic<bool> reconciling{false};

bool matchesText(const QString& path, const QByteArray& text) {
  const QFileInfo info(path);
  // isFile() follows links, so the link test is needed besides it. The whole content is compared:
  // a record cut short or with text added does not match.
  if (info.isSymLink() || !info.isFile()) return false;
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.readAll() == text;
}

bool regularNoLink(const QString& path) {
  struct stat info {};
  // lstat() describes the link itself, so a link to a regular file gives false here.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Deletes a folder (never following a link) or a link; false when nothing of that kind is there.
bool removeLeftover(const QString& path, bool folder) {
  struct stat info {};
  const QByteArray native = QFile::encodeName(path);
  if (::lstat(native.constData(), &info) != 0) return false;
  // A plain file is refused in both modes, and so is a link where a folder is expected.
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISLNK(info.st_mode)) return false;
  std::error_code error;
  // This overload reports file errors through `error`; a deletion that stopped halfway therefore
  // reads as false.
  std::filesystem::remove_all(std::filesystem::path(native.toStdString()), error);
  return !error;
}

bool regularFileAt(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool sameFile(const QString& a, const QString& b) {
  struct stat first {};
  struct stat second {};
  // Device and inode together identify a file: two hard links of one file agree in both, while a
  // copy with the same bytes does not.
  return ::lstat(QFile::encodeName(a).constData(), &first) == 0 && ::lstat(QFile::encodeName(b).constData(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// What an install ended midway leaves in the prefix: the folder being unpacked (".staging-<nonce>"),
// a folder being set aside (".discard-<nonce>") and the installer's new link before its rename
// (".current-<nonce>"); for an AppImage the file being copied (".staging-<nonce>") and a second
// name of the running file itself (".backup-<nonce>", made before a switch that did not come).
// None of them is ever run.
void sweepInterruptedInstall(const RunningInstall& running) {
  // Exactly 32 lower-case hexadecimal digits must follow the kind, so a folder such as
  // ".backup-old" is left alone.
  static const QRegularExpression kLeftover(QStringLiteral("^\\.(staging|discard|current|backup)-[0-9a-f]{32}$"));
  const QString prefix = running.prefix;
  const QStringList names = QDir(prefix).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = kLeftover.match(name);
    if (!match.hasMatch()) continue;
    const QString kind = match.captured(1);
    const QString path = QDir(prefix).filePath(name);
    bool removed = false;
    if (!running.appImage.isEmpty()) {
      // A backup that is another file than the running one is the cleanup's, never the sweep's.
      if ((kind == QStringLiteral("staging") || (kind == QStringLiteral("backup") && sameFile(path, running.appImage))) &&
          regularFileAt(path))
        removed = QFile::remove(path);
    } else if (kind != QStringLiteral("backup")) {
      // "staging" and "discard" must be real folders and "current" must be a link; an entry of the
      // right name but the wrong kind stays.
      removed = removeLeftover(path, kind != QStringLiteral("current"));
    }
    if (removed) appLogger.debug(QStringLiteral("Removed what an interrupted update install left: ") + name);
  }
}

// The receipt, ".json", goes last: if the process ends partway, it is still there and the next
// start can take the attempt up again.
void removeReceipts(const QString& directory, const QString& nonce) {
  for (const char* suffix : {".installed", ".ready", ".cleanup", ".backup", ".json"})
    QFile::remove(QDir(directory).filePath(nonce + QLatin1String(suffix)));
}

// The name of the running copy in its prefix: its folder, or its AppImage file.
QString installedName(const RunningInstall& running) {
  return QFileInfo(running.appImage.isEmpty() ? running.folder : running.appImage).fileName();
}

// The previous version runs through "current" again while a receipt names the update it was
// replaced by: that attempt is over (ended before its switch, or rolled back). Its tree, which
// nothing runs, and its records go.
void abandonAttempt(const RunningInstall& running, const QString& bundle, const QString& directory,
                    const QString& nonce, const QString& previousFolder, const QString& previousVersion,
                    const QString& targetVersion) {
  if (!running.appImage.isEmpty()) {
    // Its staged file went with the sweep; a second name of the running file made before the
    // rename goes here.
    const QString backup = QDir(running.prefix).filePath(QStringLiteral(".backup-") + nonce);
    // Returning with the receipts in place lets the next start try again. sameFile() keeps a
    // backup that is not the running file from being deleted.
    if (regularFileAt(backup) && sameFile(backup, running.appImage) && !QFile::remove(backup)) {
      appLogger.debug(QStringLiteral("Update attempt retained: its backup name could not be deleted"));
      return;
    }
    removeReceipts(directory, nonce);
    appLogger.info(QStringLiteral("Removed the update attempt that did not apply: ") + targetVersion);
    return;
  }
  // The target's folder name is derived from the old one: "app-1.2.0" loses the 6 characters of
  // "-1.2.0", and "-1.3.0" is added to give "app-1.3.0". A target version with a slash could lead
  // out of the prefix, so then the tree is left alone and just the records go.
  const QString suffix = QLatin1Char('-') + previousVersion;
  if (previousFolder.endsWith(suffix) && !targetVersion.contains(QLatin1Char('/')) && targetVersion != QStringLiteral("..")) {
    const QString target = QDir(running.prefix).filePath(previousFolder.chopped(suffix.size()) + QLatin1Char('-') + targetVersion);
    const QFileInfo tree(target);
    std::string error;
    const std::optional<install_tree::Manifest> manifest = install_tree::readManifest(target.toStdString(), &error);
    // The tree is deleted only if it is a real folder reached through no link, is not the running
    // one, and its own manifest names this bundle and the target version. If one of these does not
    // hold, the tree stays but the records still go.
    if (!tree.isSymLink() && tree.isDir() && tree.canonicalFilePath() == target && target != running.folder && manifest &&
        install_tree::identityMismatch(manifest->bundle, manifest->version, bundle.toStdString(),
                                       targetVersion.toStdString()).empty()) {
      if (!removeLeftover(target, true)) {
        appLogger.debug(QStringLiteral("Update attempt retained: its tree could not be deleted"));
        return;
      }
    }
  }
  removeReceipts(directory, nonce);
  appLogger.info(QStringLiteral("Removed the update attempt that did not apply: ") + targetVersion);
}

}  // namespace

QString UpdateCleanup::pendingDirectory(const QString& supportDirectory) {
  return QDir(supportDirectory).filePath(QStringLiteral("update_cleanup"));
}

Result<void> UpdateCleanup::writeAtomic(const QString& path, const QByteArray& text) {
  const QByteArray native = QFile::encodeName(path);
  struct stat existing {};
  // lstat() also sees a dangling link, so that counts as an existing record too. This is an early
  // answer; the link() below decides.
  if (::lstat(native.constData(), &existing) == 0)
    return Result<void>::failure(FileSystemException(QStringLiteral("Update record already exists"), path));
  // In the same folder as the record, because link() cannot cross file systems.
  const QByteArray temporary = native + '.' + newUpdateNonce().toLatin1() + ".tmp";
  // O_EXCL refuses a name that already exists, even as a link, and mode 0600 keeps the record to
  // its owner.
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return Result<void>::failure(FileSystemException(QStringLiteral("Cannot write file"), path, OsError::fromErrno(errno)));
  qsizetype done = 0;
  while (done < text.size()) {
    // write() may take less than it was given, so the loop goes on from `done`; an interrupted
    // call is repeated.
    const ssize_t wrote = ::write(fd, text.constData() + done, size_t(text.size() - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += wrote;
  }
  // The text must have reached the disk before the record gets its name, or a crash could leave a
  // named but incomplete record.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  // Saved at once, as close() and unlink() may change errno; the failure below reports the error
  // of the step that failed.
  const int writeError = errno;
  ::close(fd);
  // link(2) never replaces: a record that appeared meanwhile stays as it is.
  const bool linked = written && ::link(temporary.constData(), native.constData()) == 0;
  const int linkError = errno;
  ::unlink(temporary.constData());
  if (!linked) {
    return Result<void>::failure(FileSystemException(QStringLiteral("Cannot write file"), path,
                                                     OsError::fromErrno(written ? linkError : writeError)));
  }
  return Result<void>::success();
}

Result<QString> UpdateCleanup::prepare(const QString& prefix, const QString& previousFolder, const QString& bundle,
                                       const QString& directory, const QString& previousVersion,
                                       const QString& targetVersion, qint64 oldPid) {
  const QString nonce = newUpdateNonce();
  // The previous folder is a bare name inside the prefix, hence no slash.
  if (!isValidUpdateNonce(nonce) || bundle.isEmpty() || targetVersion.isEmpty() || previousVersion.isEmpty() ||
      previousFolder.isEmpty() || previousFolder.contains(QLatin1Char('/')))
    return Result<QString>::failure(PlainException(QStringLiteral("Invalid update cleanup identity")));
  const QString destination = QFileInfo(prefix).canonicalFilePath();
  // canonicalFilePath() is empty for a missing path and resolves links, so the prefix must exist
  // and contain no link. The stored text has to equal running.prefix on a later start.
  if (destination.isEmpty() || destination != QDir::cleanPath(prefix))
    return Result<QString>::failure(FileSystemException(QStringLiteral("Invalid update install folder"), prefix));
  // Tested before mkpath(), which is content with a link to an existing folder.
  if (QFileInfo(directory).isSymLink())
    return Result<QString>::failure(FileSystemException(QStringLiteral("Update record directory is a link"), directory));
  if (!QDir().mkpath(directory))
    return Result<QString>::failure(FileSystemException(QStringLiteral("Cannot create directory"), directory));
  ::chmod(QFile::encodeName(directory).constData(), 0700);
  // reconcileOnStartup() reads these keys back and skips a receipt whose schema is not 1, so both
  // sides must change together. Without a positive `oldPid` the calling process's own id is
  // stored.
  nlohmann::ordered_json receipt = {{"schema", 1},
                                    {"nonce", nonce.toStdString()},
                                    {"destination", destination.toStdString()},
                                    {"bundle", bundle.toStdString()},
                                    {"target_version", targetVersion.toStdString()},
                                    {"previous_version", previousVersion.toStdString()},
                                    {"previous_folder", previousFolder.toStdString()},
                                    {"old_pid", oldPid > 0 ? oldPid : static_cast<qint64>(::getpid())}};
  const QString path = QDir(QFileInfo(directory).canonicalFilePath()).filePath(nonce + QStringLiteral(".json"));
  const Result<void> written = writeAtomic(path, QByteArray::fromStdString(receipt.dump()));
  if (written.isFailure()) return Result<QString>::failure(written.exceptionOrNull());
  return Result<QString>::success(nonce);
}

UpdateCleanup::Runner UpdateCleanup::processRunner() {
  return [](QString program, QStringList arguments) -> QCoro::Task<int> {
    // Blocking on a worker: the main loop goes on while the folder is deleted.
    QFuture<int> run = QtConcurrent::run([program, arguments] {
      // Created inside the worker because a QProcess must be used in the thread it lives in.
      QProcess process;
      process.setProgram(program);
      process.setArguments(arguments);
      process.setStandardInputFile(QProcess::nullDevice());
      process.start();
      // As a timeout, -1 waits without limit. As a result, it stands for a process that did not
      // start, did not finish or crashed, and the caller treats it like another nonzero exit.
      if (!process.waitForStarted(-1) || !process.waitForFinished(-1)) return -1;
      return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    });
    co_return co_await run;
  };
}

QCoro::Task<void> UpdateCleanup::reconcileOnStartup(RunningInstall running, QString bundle, QString currentVersion,
                                                    QString directory, bool nativeBridgeOk, QString host,
                                                    Runner runner) {
  const QFileInfo folder(directory);
  if (!nativeBridgeOk || !running.updatable) co_return;
  if (reconciling.exchange(true)) co_return;
  // Resets the flag at each later co_return and when an exception unwinds the frame. It is
  // declared after the exchange, so a call that was turned away cannot clear the flag of the one
  // at work.
  struct Clear {
    ~Clear() { reconciling = false; }
  } clear;
  // While an installer works, everything in the prefix is its own.
  const QString statusFile = UpdateInstallAckService::handoffStatusFile(folder.absolutePath());
  if (UpdateInstallAckService::handoffScriptRunning(statusFile)) co_return;
  // Must follow the test above, or it would delete the folder an installer is still filling. It
  // comes before the record folder is looked at, so leftovers go even when there are no receipts.
  sweepInterruptedInstall(running);
  if (folder.isSymLink() || !folder.isDir()) co_return;
  const QString dir = folder.canonicalFilePath();
  std::string error;
  // Receipts are judged against `bundle` and `currentVersion`, so the running tree's manifest must
  // first confirm both.
  const std::optional<install_tree::Manifest> own = install_tree::readManifest(running.folder.toStdString(), &error);
  if (!own || !install_tree::identityMismatch(own->bundle, own->version, bundle.toStdString(),
                                              currentVersion.toStdString()).empty()) {
    appLogger.debug(QStringLiteral("Pending update cleanup retained: the running copy's identity does not hold"));
    co_return;
  }
  const QStringList names = QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    // Drops the 5 characters of ".json"; what remains must be a valid nonce and equal the one
    // inside the receipt.
    const QString nonce = name.chopped(5);
    const QString path = QDir(dir).filePath(name);
    if (!isValidUpdateNonce(nonce) || !regularNoLink(path)) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = file.readAll();
    file.close();
    const nlohmann::json receipt = readOutsideJson(text.toStdString());
    if (receipt.is_discarded() || !receipt.is_object()) continue;
    const auto stringOf = [&receipt](const char* key) {
      const auto found = receipt.find(key);
      return found != receipt.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
    };
    const auto pid = receipt.find("old_pid");
    const auto schema = receipt.find("schema");
    // 0 stands for a missing or non-integer id and is refused below, as is this process's own id.
    const qint64 oldPid = pid != receipt.end() && pid->is_number_integer() ? pid->get<qint64>() : 0;
    if (schema == receipt.end() || !schema->is_number_integer() || schema->get<qint64>() != 1 ||
        stringOf("nonce") != nonce || stringOf("destination") != running.prefix || stringOf("bundle") != bundle ||
        stringOf("previous_version").isEmpty() || stringOf("previous_folder").isEmpty() || oldPid < 1 ||
        oldPid == ::getpid())
      continue;
    // Take a receipt from 1.2.0 to 1.3.0: running 1.3.0 goes on to the cleanup, running 1.2.0
    // under the recorded name abandons the attempt, and running 1.4.0 leaves the receipt alone.
    if (stringOf("target_version") != currentVersion) {
      if (stringOf("previous_version") == currentVersion &&
          stringOf("previous_folder") == installedName(running))
        abandonAttempt(running, bundle, dir, nonce, stringOf("previous_folder"), currentVersion,
                       stringOf("target_version"));
      continue;
    }
    const QString pidText = QString::number(oldPid);
    // Without the exact line "installed <nonce> <pid>" the receipt stays and no cleanup is
    // started.
    if (!matchesText(QDir(dir).filePath(nonce + QStringLiteral(".installed")),
                     "installed " + nonce.toLatin1() + ' ' + pidText.toLatin1() + '\n'))
      continue;
    const QString ready = QDir(dir).filePath(nonce + QStringLiteral(".ready"));
    const QByteArray readyText = "ready " + nonce.toLatin1() + '\n';
    // Written on the first start that gets this far and merely checked on later ones. exists()
    // follows links, so a dangling link needs the second test.
    if (!QFileInfo(ready).exists() && !QFileInfo(ready).isSymLink()) {
      const Result<void> written = writeAtomic(ready, readyText);
      if (written.isFailure()) appLogger.debug(QStringLiteral("Pending update cleanup retained: ") + written.toString());
    }
    // Also stops here when the write above failed, since the file then does not hold the expected
    // text.
    if (!matchesText(ready, readyText)) continue;
    // One receipt at a time: the next is read once this cleanup has ended, and `reconciling` stays
    // set through the wait.
    const int exit = co_await runner(host, {QStringLiteral("--update-cleanup"), running.prefix, bundle, currentVersion,
                                            stringOf("previous_version"), nonce, dir, pidText, stringOf("previous_folder")});
    // The receipt is compared with the bytes read before the wait, so one that changed meanwhile
    // is kept. After a nonzero exit it stays as well, and the next start tries again.
    if (exit == 0 && matchesText(path, text)) {
      QFile::remove(path);
    } else if (exit != 0) {
      appLogger.debug(QStringLiteral("Pending update cleanup retained: the cleanup ended with ") + QString::number(exit));
    }
  }
}

}  // namespace app::core
