/*
 * Creates owner-only folders and files and reports failures as failed Results. The private root is
 * built from the outside in: the cache folder, then the brand folder, then the root, with the last
 * two checked for type, owner and mode. Scratch folders get a random name under a parent that must
 * already exist. Files are written to a temporary sibling and renamed over the target, so an
 * existing file is replaced in one step.
 */
#include "core/files/private_files.h"

#include "core/config/brand_config.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

Result<QString> folderFailure(const QString& message, const QString& path, int error) {
  return Result<QString>::failure(FileSystemException(message, path, OsError::fromErrno(error)));
}

// Creates one owner-only folder level unless it exists; then insists that it is a real folder of
// this user and narrows its permissions when they are wider.
Result<QString> ensureOwnerOnlyFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // An existing entry is no error yet: the checks below decide whether it can be used.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return folderFailure(QStringLiteral("Cannot create private directory"), path, errno);
  }
  struct stat info {};
  // lstat shows a link as a link, so one standing at this name fails the folder test even when it
  // leads to a real folder.
  if (::lstat(native.constData(), &info) != 0) {
    return folderFailure(QStringLiteral("Cannot examine private directory"), path, errno);
  }
  if (!S_ISDIR(info.st_mode)) return folderFailure(QStringLiteral("Private directory is not a directory"), path, ENOTDIR);
  if (info.st_uid != ::geteuid()) {
    return folderFailure(QStringLiteral("Private directory belongs to another user"), path, EPERM);
  }
  // 077 covers the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0 and
  // is not touched.
  if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
    return folderFailure(QStringLiteral("Cannot restrict private directory"), path, errno);
  }
  return Result<QString>::success(path);
}

}  // namespace

QString privateTempRootPath() {
  QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
  return QDir::cleanPath(cache + QLatin1Char('/') + BrandConfig::current().brandWord() + QStringLiteral("/tmp"));
}

Result<QString> privateTempRoot() {
  const QString root = privateTempRootPath();
  // Each absolutePath() drops the last component: /home/u/.cache/word/tmp gives
  // /home/u/.cache/word, then /home/u/.cache.
  const QString brandFolder = QFileInfo(root).absolutePath();
  // The cache folder itself is ordinary; only our brand folder and the root are made owner-only.
  const QString cacheFolder = QFileInfo(brandFolder).absolutePath();
  if (!QDir().mkpath(cacheFolder)) {
    return Result<QString>::failure(FileSystemException(QStringLiteral("Cannot create directory"), cacheFolder));
  }
  // The brand folder comes first because mkdir creates one level only.
  if (Result<QString> brand = ensureOwnerOnlyFolder(brandFolder); brand.isFailure()) return brand;
  return ensureOwnerOnlyFolder(root);
}

Result<QString> createPrivateDirectory(const QString& parent, const QString& prefix) {
  // mkdtemp needs the six X at the end and overwrites them in place, so afterwards `pattern` holds
  // the real name.
  QByteArray pattern = QFile::encodeName(QDir(parent).filePath(prefix)) + "XXXXXX";
  // mkdtemp creates the folder with mode 0700 and a random suffix, atomically.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return folderFailure(QStringLiteral("Cannot create private directory"), QDir(parent).filePath(prefix), errno);
  }
  return Result<QString>::success(QFile::decodeName(pattern));
}

Result<void> writePrivateFile(const QString& path, const QByteArray& bytes, PrivateFileDurability durability) {
  const auto failure = [&path](const char* message, int error) {
    return Result<void>::failure(FileSystemException(QLatin1String(message), path, OsError::fromErrno(error)));
  };
  // The temporary file sits beside the target because rename works only within one file system.
  QByteArray temporary = QFile::encodeName(path) + ".tmp-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return failure("Cannot create file", errno);

  qsizetype written = 0;
  int error = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at
    // offset 4096 with 5904 left.
    const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += count;
  }
  const bool flushed = durability == PrivateFileDurability::flushed;
  // The contents are flushed before the rename, so the final name does not come to stand for data
  // that is not yet on disk.
  if (flushed && error == 0 && ::fsync(fd) != 0) error = errno;
  // Runs after a failed write too, so the descriptor is released; the first error is the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.constData());
    return failure("Cannot write file", error);
  }
  if (flushed) {
    // The renamed entry lasts once its folder is flushed too.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new contents are already at `path`, so a failure means they may not last,
    // not that the old file is still there.
    if (folderFd < 0) return failure("Cannot flush folder", errno);
    const int synced = ::fsync(folderFd) == 0 ? 0 : errno;
    ::close(folderFd);
    if (synced != 0) return failure("Cannot flush folder", synced);
  }
  return Result<void>::success();
}

}  // namespace app::core
