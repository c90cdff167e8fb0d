/*
 * Brings one file into a folder under a free name without replacing anything there. A move first
 * tries a rename; a copy, or a move that meets another volume, writes a work file beside the
 * target, checks its size and only then publishes it under the first free numbered name. The
 * source of a move is unlinked last, so until then its bytes still exist under the old name. Batch
 * flushing stands apart and works on paths the caller has already written. Everything here blocks
 * and reports failure through Result.
 */
#include "features/library/data/library_file_transfer.h"

#include "core/errors/app_exception.h"
#include "core/files/file_placement.h"
#include "core/files/file_system_exception.h"
#include "core/files/fs_ops.h"
#include "core/files/publishing.h"
#include "core/files/unique_fd.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace app::library {

namespace {

using core::Result;

// The size of the entry itself; -1 when nothing is there.
qint64 transferEntrySize(const QByteArray& path) {
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return -1;
  // lstat does not follow links, so a link, like a directory, also gives -1 and not the size of
  // what it leads to.
  return S_ISREG(info.st_mode) ? qint64(info.st_size) : -1;
}

void transferRemoveWorkFile(const QByteArray& path) { ::unlink(path.constData()); }

// Anything at all under the name, a dangling link included.
bool transferEntryExists(const QByteArray& path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0;
}

bool transferIsLink(const QByteArray& path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The path with every link resolved; empty when it leads nowhere.
QByteArray transferCanonical(const QByteArray& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Gives 0 when the failure is not a file system one, so comparing with a certain errno is then
// simply false.
int transferErrno(const Result<void>& result) {
  const auto* error = dynamic_cast<const core::FileSystemException*>(result.exceptionOrNull().get());
  return error ? error->errorCode() : 0;
}

// "clip.mp4" -> "clip (3).mp4", "notes" -> "notes (3)"; the extension runs from the last dot of the
// name. Number 0 is the name itself.
QByteArray transferNumberedName(const QByteArray& name, int number) {
  if (number == 0) return name;
  const qsizetype dot = name.lastIndexOf('.');
  const QByteArray stem = dot >= 0 ? name.left(dot) : name;
  const QByteArray extension = dot >= 0 ? name.mid(dot) : QByteArray();
  return stem + " (" + QByteArray::number(number) + ')' + extension;
}

QByteArray transferJoin(const QByteArray& folder, const QByteArray& name) {
  // A folder that is the root already ends in a slash and must not get a second one.
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

constexpr int kTransferNames = 10'000;
// The longest name a Linux file system takes, in bytes.
constexpr qsizetype kTransferNameMax = 255;

// The work file's name: the target's name and the suffix, the name cut (never inside a UTF-8
// character) so that the whole still fits the limit; a valid long name must not fail on its work
// file.
QByteArray transferWorkName(const QByteArray& name, const QByteArray& suffix) {
  if (name.size() + suffix.size() <= kTransferNameMax) return name + suffix;
  // The cut steps back while the first dropped byte is a UTF-8 continuation byte. With a 254-byte
  // name and a 10-byte suffix, keep starts at 245; if a two-byte character fills bytes 244 and
  // 245, it drops to 244 and the whole character goes.
  qsizetype keep = std::max<qsizetype>(0, kTransferNameMax - suffix.size());
  while (keep > 0 && (static_cast<unsigned char>(name.at(keep)) & 0xC0) == 0x80) --keep;
  return name.left(keep) + suffix;
}

}  // namespace

LibraryCopyStep defaultLibraryCopyStep() {
  return [](const QByteArray& source, const QByteArray& target) { return core::copyFileNow(source, target); };
}

LibraryCopyStep unflushedLibraryCopyStep() {
  return [](const QByteArray& source, const QByteArray& target) { return core::copyFileUnflushedNow(source, target); };
}

LibraryFlushOutcome flushCopiesNow(const QStringList& paths) {
  std::vector<core::UniqueFd> files;
  std::vector<int> openErrors;
  files.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) {
    core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // An open error is only noted here and reported in the second loop, so that failures come out
    // in path order. errno is read at once, before another call can change it.
    openErrors.push_back(fd.get() < 0 ? errno : 0);
    // Starts the write-out without waiting for it. Its result is ignored because the fdatasync
    // below decides whether the file counts as flushed.
    if (fd.get() >= 0) static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    files.push_back(std::move(fd));
  }
  LibraryFlushOutcome outcome;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const int fd = files[static_cast<std::size_t>(i)].get();
    const int error = fd < 0 ? openErrors[static_cast<std::size_t>(i)] : ::fdatasync(fd) != 0 ? errno : 0;
    if (error != 0) {
      outcome.result = core::Result<void>::failure(
          core::FileSystemException(QStringLiteral("Cannot flush file"), paths[i], core::OsError::fromErrno(error)));
      break;
    }
    // With three paths of which the second cannot be opened, flushed stays 1, the failure names
    // the second, and the third gets no fdatasync.
    outcome.flushed = i + 1;
  }
  return outcome;
}

core::Result<void> copyVerifiedNow(const LibraryCopyStep& copy, const QString& source, const QString& target,
                                   const QString& incompleteMessage) {
  return copyVerifiedNow(copy, QFile::encodeName(source), QFile::encodeName(target), incompleteMessage);
}

core::Result<void> copyVerifiedNow(const LibraryCopyStep& copy, const QByteArray& source, const QByteArray& target,
                                   const QString& incompleteMessage) {
  using R = core::Result<void>;
  // Taken before the copy starts, as the size both files are measured against afterwards.
  const qint64 before = transferEntrySize(source);
  if (before < 0) {
    return R::failure(core::FileSystemException(QStringLiteral("Cannot open file"), QFile::decodeName(source),
                                                core::OsError::fromErrno(ENOENT)));
  }
  // An empty step falls back to the file layer's flushing copy.
  R copied = copy ? copy(source, target) : core::copyFileNow(source, target);
  if (copied.isFailure()) {
    const auto* fileError = dynamic_cast<const core::FileSystemException*>(copied.exceptionOrNull().get());
    // Our own target only: EEXIST means the name was never ours.
    if (!fileError || fileError->errorCode() != EEXIST) transferRemoveWorkFile(target);
    // The file layer's own short-copy failure is recognised by its message and given the caller's
    // wording, so it reads the same as a failed size check below.
    if (fileError && fileError->message() == QLatin1String(core::kIncompleteCopyMessage)) {
      return R::failure(core::AppException::storage(incompleteMessage, QFile::decodeName(target)));
    }
    return copied;
  }
  // If a source of 1000 bytes grows to 1200 during the copy, its size no longer matches the first
  // reading and the copy is dropped, even if the target holds all 1200.
  if (transferEntrySize(target) != before || transferEntrySize(source) != before) {
    transferRemoveWorkFile(target);
    return R::failure(core::AppException::storage(incompleteMessage, QFile::decodeName(target)));
  }
  return R::success();
}

core::Result<QByteArray> transferFileNow(const LibraryTransfer& transfer) {
  using R = core::Result<QByteArray>;
  const QByteArray& source = transfer.source;
  const QByteArray& target = transfer.target;
  const QByteArray canonical = transferCanonical(source);
  // Catches a target that is the source itself, also when reached through links; otherwise the
  // file would be given a numbered name beside itself. The empty check keeps two paths that do not
  // resolve from counting as equal.
  if (!canonical.isEmpty() && canonical == transferCanonical(target)) return R::success(target);
  const qsizetype slash = target.lastIndexOf('/');
  // For "/clip.mp4" the slash is at 0, so the folder is the root and not an empty path.
  const QByteArray folder = slash > 0 ? target.left(slash) : QByteArray("/");
  const QByteArray wanted = target.mid(slash + 1);
  core::FsOps& ops = core::FsOps::system();

  // A move within one volume is a rename that never replaces; the bytes stay where they are.
  if (transfer.move && !transferIsLink(source)) {
    for (int number = 0; number < kTransferNames; ++number) {
      const QByteArray candidate = transferJoin(folder, transferNumberedName(wanted, number));
      if (transferEntryExists(candidate)) continue;
      const Result<void> renamed = core::publishWithoutReplacementNow(ops, source, candidate);
      if (renamed.isSuccess()) return R::success(candidate);
      // EXDEV means source and folder are on different volumes. No other number would help, so the
      // copy below takes over.
      if (transferErrno(renamed) == EXDEV) break;
      // The name was free at the check above but is taken now, so someone else got it in between;
      // the next number is tried. If it is still free, the rename failed for another reason, which
      // is returned.
      if (transferEntryExists(candidate)) continue;
      return R::failure(renamed.exceptionOrNull());
    }
  }

  // The work file lies in the target's own folder, so publishing it stays within one volume.
  const QByteArray part = transferJoin(folder, transferWorkName(wanted, transfer.workSuffix));
  const Result<void> copied = copyVerifiedNow(transfer.copy, source, part, transfer.incompleteMessage);
  if (copied.isFailure()) return R::failure(copied.exceptionOrNull());
  QByteArray published;
  core::ExceptionPtr failure;
  // Ends on a published name, on a failure not caused by a taken name, or when the numbers run
  // out. The last leaves both published and failure empty, which selects the no-name message
  // below.
  for (int number = 0; number < kTransferNames && published.isEmpty() && !failure; ++number) {
    const QByteArray candidate = transferJoin(folder, transferNumberedName(wanted, number));
    if (transferEntryExists(candidate)) continue;
    const Result<void> done = core::publishWithoutReplacementNow(ops, part, candidate);
    if (done.isSuccess()) {
      published = candidate;
    } else if (!transferEntryExists(candidate)) {
      failure = done.exceptionOrNull();
    }
  }
  if (published.isEmpty()) {
    transferRemoveWorkFile(part);
    if (failure) return R::failure(failure);
    return R::failure(core::AppException::storage(transfer.noNameMessage, QFile::decodeName(folder)));
  }
  // Reached only once the copy has its final name. A plain copy skips the unlink and counts as 0,
  // and a source that is already gone is no error.
  const int removed = !transfer.move || ::unlink(source.constData()) == 0 ? 0 : errno;
  if (removed != 0 && removed != ENOENT) {
    return R::failure(core::FileSystemException(QStringLiteral("Cannot delete file"), QFile::decodeName(source),
                                                core::OsError::fromErrno(removed)));
  }
  return R::success(published);
}

}  // namespace app::library
