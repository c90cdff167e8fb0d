/*
 * Wraps single POSIX and Qt file-system steps so that callers get plain answers or Results. The
 * questions turn a failed stat into "no", or -1 for a size, so a path that cannot be examined
 * looks the same as a missing one. The steps that change the disk report through diskFailure,
 * which keeps the errno in a FileSystemException for errnoOf to read back.
 */
#include "features/library/data/library_disk.h"

#include "core/files/file_system_exception.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace app::library::disk {

using core::FileSystemException;
using core::OsError;
using core::Result;

namespace {

Result<void> diskFailure(const char* message, const QString& path, int error) {
  return Result<void>::failure(FileSystemException(QString::fromUtf8(message), path, OsError::fromErrno(error)));
}

}  // namespace

bool entryExists(const QString& path, bool followLinks) {
  struct stat info {};
  const QByteArray name = QFile::encodeName(path);
  return (followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) == 0;
}

bool isDirectory(const QString& path, bool followLinks) {
  struct stat info {};
  const QByteArray name = QFile::encodeName(path);
  const int done = followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info);
  return done == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// -1 keeps a failed stat apart from an empty file, which answers 0.
qint64 fileSize(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<qint64>(info.st_size);
}

bool hasEntries(const QString& folder) {
  // System makes the listing count sockets, pipes and dangling links as well; without it a folder
  // holding just those would pass as empty.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  return it.hasNext();
}

QStringList entriesBelow(const QString& folder) {
  QStringList entries;
  const QDir base(folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << base.relativeFilePath(it.next());
  return entries;
}

Result<void> createDirectories(const QString& path) {
  if (isDirectory(path)) return Result<void>::success();
  // mkpath answers a bare bool, so the code is taken from errno. A zero there becomes EIO, because
  // errnoOf uses 0 for "no errno".
  if (!QDir().mkpath(path)) return diskFailure("Cannot create folder", path, errno ? errno : EIO);
  return Result<void>::success();
}

Result<void> createDirectory(const QString& path) {
  if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0) return diskFailure("Cannot create folder", path, errno);
  return Result<void>::success();
}

Result<void> removeEmptyDirectory(const QString& path) {
  // rmdir refuses a folder that has entries, so a file that arrives after a caller's hasEntries
  // check is not lost.
  if (::rmdir(QFile::encodeName(path).constData()) != 0) return diskFailure("Cannot remove folder", path, errno);
  return Result<void>::success();
}

// The kernel checks the target and renames in one step, so nothing created in between can be
// overwritten.
Result<void> renameNoReplace(const QString& from, const QString& to) {
  if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                  RENAME_NOREPLACE) != 0) {
    return diskFailure("Cannot rename", from, errno);
  }
  return Result<void>::success();
}

int errnoOf(const core::ExceptionPtr& failure) {
  const auto* error = dynamic_cast<const FileSystemException*>(failure.get());
  return error ? error->errorCode() : 0;
}

}  // namespace app::library::disk
