/*
 * Runs the Linux calls that rename, link, create, clone and measure files, and turns each outcome
 * into 0 or an errno. The shared object has no fields, so several threads can use it at once.
 * Errno is taken before any clean-up call, since a later close or unlink could overwrite it.
 */
#include "core/files/fs_ops.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::core {
namespace {

int resultOf(int returnValue) { return returnValue == 0 ? 0 : errno; }

// Starts again when a signal interrupts the open; any other failure leaves errno for the caller to
// read at once.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FsOps& FsOps::system() {
  static SystemFsOps ops;
  return ops;
}

int SystemFsOps::renameNoReplace(const QByteArray& from, const QByteArray& to) {
  return resultOf(::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE));
}

int SystemFsOps::link(const QByteArray& existing, const QByteArray& newPath) {
  return resultOf(::link(existing.constData(), newPath.constData()));
}

int SystemFsOps::unlink(const QByteArray& path) { return resultOf(::unlink(path.constData())); }

int SystemFsOps::rename(const QByteArray& from, const QByteArray& to) {
  return resultOf(::rename(from.constData(), to.constData()));
}

int SystemFsOps::createExclusive(const QByteArray& path) {
  const int fd = openRetrying(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int SystemFsOps::cloneFile(const QByteArray& source, const QByteArray& destination) {
  const int in = openRetrying(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat info {};
  const int statError = ::fstat(in, &info) == 0 ? 0 : errno;
  // The open descriptor is examined, not the name, so the answer holds for the very file that is
  // cloned.
  if (statError != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return statError != 0 ? statError : EINVAL;
  }
  const int out = openRetrying(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A name already taken fails here, ahead of the unlink below, so an existing entry is never
  // deleted as a leftover.
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = ::ioctl(out, FICLONE, in) == 0 ? 0 : errno;
  if (error == 0) {
    // A clone is a second copy of the file, so it carries the source's mode and times as well.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // The mask drops the file-type bits: 0100644 becomes 0644.
    if (::fchmod(out, info.st_mode & 07777) != 0 || ::futimens(out, times) != 0) error = errno;
  }
  ::close(out);
  ::close(in);
  if (error != 0) ::unlink(destination.constData());
  return error;
}

int SystemFsOps::entrySize(const QByteArray& path, qint64& size) {
  struct stat info {};
  // On failure `size` keeps the value the caller gave it.
  if (::lstat(path.constData(), &info) != 0) return errno;
  size = static_cast<qint64>(info.st_size);
  return 0;
}

}  // namespace app::core
