/*
 * Lists a folder tree, copies one into another and compares entries, working from open folder
 * descriptors instead of full paths below the top. snapshot and copyTree open the top folders by
 * path, then hand the descriptors to snapshotBelow and copyBelow, which recurse through
 * forEachEntry. A descriptor passed down belongs to the callee, so a caller must not close or
 * reuse it afterwards. The first failure stops the recursion and comes back as a Result through
 * the levels above, where the open folders are closed on the way out.
 */
#include "features/library/data/library_root_tree.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::library::root_tree {

using core::AppException;
using core::FileSystemException;
using core::OsError;
using core::Result;

namespace {

constexpr char kSnapshotLinkMessage[] =
    "Library Root contains a symbolic link or reparse point that cannot be copied safely";
constexpr char kCopyLinkMessage[] = "Library Root contains a symbolic link or reparse point that cannot be moved safely";

// Sole owner of a descriptor, closed when it goes out of scope, so the early returns of the copy
// need no close of their own. A negative value means it owns nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two owners would close the same number twice, and the second close could hit another file that
  // had been given that number meanwhile.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The error is passed as a value so that callers can save errno before a cleanup call changes it.
// The path is only for the message.
Result<void> failure(const char* message, const QByteArray& path, int error) {
  return Result<void>::failure(
      FileSystemException(QString::fromUtf8(message), QFile::decodeName(path), OsError::fromErrno(error)));
}

// At the top the name stands alone, so keys get no leading slash: "" and "a" give "a", then "a"
// and "b" give "a/b".
QByteArray childPath(const QByteArray& relative, const char* name) {
  return relative.isEmpty() ? QByteArray(name) : relative + '/' + name;
}

// Calls `visit(name, info)` for each entry of the open folder `dirFd` (which it takes over), by
// the entry's own type. Entries that vanish before they are looked at are skipped.
template <typename Visit>
Result<void> forEachEntry(int dirFd, const QByteArray& shownPath, Visit visit) {
  // On success the stream owns the descriptor and closedir closes it. On failure it is still ours
  // and has to be closed here.
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(dirFd);
    return failure("Cannot list folder", shownPath, error);
  }
  Result<void> outcome = Result<void>::success();
  for (;;) {
    // readdir returns null both at the end and on an error. Only an errno cleared before the call
    // tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) outcome = failure("Cannot list folder", shownPath, errno);
      break;
    }
    const char* name = entry->d_name;
    // Entering "." would recurse without end and ".." would leave the tree. Other names with a
    // leading dot, such as ".git", go through.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat info {};
    // Without the no-follow flag a link would show the type of its target, and the visitors could
    // not recognise and refuse it.
    if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      outcome = failure("Cannot read entry", childPath(shownPath, name), errno);
      break;
    }
    // The visitor only borrows this descriptor, to open entries relative to it. The name points
    // into the stream's buffer and holds until the next readdir on this stream; a recursion reads
    // from a stream of its own.
    outcome = visit(::dirfd(dir), name, info);
    if (outcome.isFailure()) break;
  }
  ::closedir(dir);
  return outcome;
}

// The entry may have been swapped since fstatat looked at it. These flags make the open fail if it
// is now a link or no folder.
int openFolderAt(int parentFd, const char* name) {
  return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Takes over dirFd. `absolute` serves the error messages, while `relative` builds the keys, so
// that snapshots of two different roots can be compared.
Result<void> snapshotBelow(int dirFd, const QByteArray& absolute, const QByteArray& relative, TreeSnapshot& out) {
  return forEachEntry(dirFd, absolute, [&](int parentFd, const char* name, const struct stat& info) -> Result<void> {
    const QByteArray path = childPath(relative, name);
    if (S_ISLNK(info.st_mode)) return Result<void>::failure(AppException::validation(QString::fromUtf8(kSnapshotLinkMessage)));
    if (S_ISREG(info.st_mode)) {
      out.files.insert(QFile::decodeName(path), static_cast<qint64>(info.st_size));
      return Result<void>::success();
    }
    if (!S_ISDIR(info.st_mode)) return Result<void>::success();
    out.directories.insert(QFile::decodeName(path));
    const int child = openFolderAt(parentFd, name);
    if (child < 0) {
      if (errno == ENOENT) return Result<void>::success();
      return failure("Cannot list folder", absolute + '/' + name, errno);
    }
    // The parent's stream stays open during the descent, so the number of open descriptors grows
    // with the depth of the tree.
    return snapshotBelow(child, absolute + '/' + name, path, out);
  });
}

// `info` comes from the listing of the source folder and supplies the permissions and times. A
// newly created file also gets owner read and write, before the umask: a source with 0444 is
// created with 0444 | 0600 = 0644.
Result<void> copyFile(int sourceDirFd, int targetDirFd, const char* name, const struct stat& info,
                      const QByteArray& shownTarget) {
  // Non-blocking, so that a pipe put in the file's place meanwhile cannot stall the copy.
  Fd in(::openat(sourceDirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) {
    // With O_NOFOLLOW, ELOOP means the name has become a link since it was listed. It is answered
    // like a link found by the listing.
    if (errno == ELOOP) return Result<void>::failure(AppException::validation(QString::fromUtf8(kCopyLinkMessage)));
    return failure("Cannot read file", shownTarget, errno);
  }
  // Asks the open descriptor, not the name, because the listed file may have been replaced before
  // it was opened.
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0) return failure("Cannot read file", shownTarget, errno);
  if (!S_ISREG(opened.st_mode)) return Result<void>::success();
  // A link in the target is refused rather than written through.
  Fd out(::openat(targetDirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (info.st_mode & 07777) | 0600));
  if (!out.ok()) return failure("Cannot create file", shownTarget, errno);
  // Starts with the copy inside the kernel and falls back to read and write for the rest of this
  // file if that is not supported.
  bool useRange = true;
  for (;;) {
    ssize_t copied = -1;
    if (useRange) {
      // Null offsets make both descriptors advance their own positions, so the fallback continues
      // where this stopped. One call copies at most 1 GiB; a file of 2.5 GiB needs at least three
      // calls, and a last one that returns 0.
      copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        useRange = false;
        continue;
      }
    } else {
      char buffer[1 << 16];
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got > 0) {
        ssize_t written = 0;
        // write may accept less than it was given. If 65536 bytes were read and 40000 written, the
        // next round writes the remaining 25536 from that offset.
        while (written < got) {
          const ssize_t now = ::write(out.get(), buffer + written, static_cast<size_t>(got - written));
          if (now < 0) {
            if (errno == EINTR) continue;
            break;
          }
          written += now;
        }
        // After a failed write, -1 leads to the error branch below, with errno still the one write
        // set.
        copied = written == got ? got : -1;
      } else {
        copied = got;
      }
    }
    if (copied == 0) break;
    if (copied < 0) {
      if (errno == EINTR) continue;
      // Saved first, since unlinkat may overwrite errno.
      const int error = errno;
      // A partial file is no copy; the source is untouched.
      ::unlinkat(targetDirFd, name, 0);
      return failure("Cannot copy file", shownTarget, error);
    }
  }
  // Set after the last write, because writing would move the modification time again.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::futimens(out.get(), times);
  return Result<void>::success();
}

// Takes over both descriptors: forEachEntry closes the source and `target` closes the other, also
// when the listing fails.
Result<void> copyBelow(int sourceFd, int targetFd, const QByteArray& sourcePath, const QByteArray& targetPath,
                       const std::function<void()>& onFileCopied) {
  Fd target(targetFd);
  return forEachEntry(sourceFd, sourcePath, [&](int parentFd, const char* name, const struct stat& info) -> Result<void> {
    const QByteArray shownTarget = targetPath + '/' + name;
    if (S_ISLNK(info.st_mode)) return Result<void>::failure(AppException::validation(QString::fromUtf8(kCopyLinkMessage)));
    if (S_ISREG(info.st_mode)) {
      Result<void> copied = copyFile(parentFd, target.get(), name, info, shownTarget);
      // The callback is tested first because calling an empty std::function throws.
      if (copied.isSuccess() && onFileCopied) onFileCopied();
      return copied;
    }
    if (!S_ISDIR(info.st_mode)) return Result<void>::success();
    // An existing folder is accepted, so a copy can go into a partly filled target. If the name
    // belongs to something other than a folder, the open below fails.
    if (::mkdirat(target.get(), name, 0755) != 0 && errno != EEXIST) {
      return failure("Cannot create folder", shownTarget, errno);
    }
    const int childTarget = openFolderAt(target.get(), name);
    if (childTarget < 0) return failure("Cannot open folder", shownTarget, errno);
    const int childSource = openFolderAt(parentFd, name);
    if (childSource < 0) {
      // The recursive call would have taken over childTarget, but it is not reached on this path,
      // so it is closed by hand.
      const int error = errno;
      ::close(childTarget);
      if (error == ENOENT) return Result<void>::success();
      return failure("Cannot list folder", sourcePath + '/' + name, error);
    }
    return copyBelow(childSource, childTarget, sourcePath + '/' + name, shownTarget, onFileCopied);
  });
}

}  // namespace

// With equal counts, one direction of lookup is enough: {a, b} and {a, c} have the same size, but
// b is missing from the second. File contents and times play no part.
bool TreeSnapshot::matches(const TreeSnapshot& other) const {
  if (directories.size() != other.directories.size() || files.size() != other.files.size()) return false;
  for (const QString& directory : directories) {
    if (!other.directories.contains(directory)) return false;
  }
  for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
    const auto found = other.files.constFind(it.key());
    if (found == other.files.constEnd() || found.value() != it.value()) return false;
  }
  return true;
}

Result<TreeSnapshot> snapshot(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  TreeSnapshot out;
  // No O_NOFOLLOW here: the top folder may itself be a link to a folder, unlike anything below it.
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result<TreeSnapshot>::failure(failure("Cannot list folder", path, errno).exceptionOrNull());
  Result<void> listed = snapshotBelow(fd, path, QByteArray(), out);
  // What was gathered before the failure is dropped, so a caller never gets a partial listing.
  if (listed.isFailure()) return Result<TreeSnapshot>::failure(listed.exceptionOrNull());
  return Result<TreeSnapshot>::success(std::move(out));
}

Result<void> copyTree(const QString& source, const QString& target, const std::function<void()>& onFileCopied) {
  const QByteArray sourcePath = QFile::encodeName(source);
  const QByteArray targetPath = QFile::encodeName(target);
  const int sourceFd = ::open(sourcePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sourceFd < 0) return failure("Cannot list folder", sourcePath, errno);
  const int targetFd = ::open(targetPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (targetFd < 0) {
    const int error = errno;
    ::close(sourceFd);
    return failure("Cannot open folder", targetPath, error);
  }
  // copyBelow closes targetFd, so a duplicate keeps the folder open for the flush that follows.
  const int syncFd = ::dup(targetFd);
  Result<void> copied = copyBelow(sourceFd, targetFd, sourcePath, targetPath, onFileCopied);
  // The rows are rewritten to point at the copy only once it is on the disk.
  if (copied.isSuccess() && syncFd >= 0 && ::syncfs(syncFd) != 0) copied = failure("Cannot flush folder", targetPath, errno);
  if (syncFd >= 0) ::close(syncFd);
  return copied;
}

bool sameCopiedEntity(const QString& copy, const QString& original) {
  struct stat a {};
  struct stat b {};
  if (::lstat(QFile::encodeName(copy).constData(), &a) != 0) return false;
  if (::lstat(QFile::encodeName(original).constData(), &b) != 0) return false;
  // Equal size is the whole test for files; the bytes are not read. A file against a folder falls
  // through to the last line and gives false.
  if (S_ISREG(a.st_mode) && S_ISREG(b.st_mode)) return a.st_size == b.st_size;
  return S_ISDIR(a.st_mode) && S_ISDIR(b.st_mode);
}

// lstat describes a link itself, so a link to a regular file gives false, as does a path that
// cannot be read.
bool isRegularEntry(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace app::library::root_tree
