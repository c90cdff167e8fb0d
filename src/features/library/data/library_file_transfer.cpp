#include "features/library/data/library_file_transfer.h"

#include "core/errors/app_exception.h"
#include "core/files/file_placement.h"
#include "core/files/file_system_exception.h"
#include "core/files/unique_fd.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace app::library {

namespace {

// The size of the entry itself; -1 when nothing is there.
qint64 transferEntrySize(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return S_ISREG(info.st_mode) ? qint64(info.st_size) : -1;
}

void transferRemoveWorkFile(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }

}  // namespace

LibraryCopyStep defaultLibraryCopyStep() { return &core::copyFileNow; }

LibraryCopyStep unflushedLibraryCopyStep() { return &core::copyFileUnflushedNow; }

LibraryFlushOutcome flushCopiesNow(const QStringList& paths) {
  std::vector<core::UniqueFd> files;
  std::vector<int> openErrors;
  files.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) {
    core::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    openErrors.push_back(fd.get() < 0 ? errno : 0);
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
    outcome.flushed = i + 1;
  }
  return outcome;
}

core::Result<void> copyVerifiedNow(const LibraryCopyStep& copy, const QString& source, const QString& target,
                                   const QString& incompleteMessage) {
  using R = core::Result<void>;
  const qint64 before = transferEntrySize(source);
  if (before < 0) {
    return R::failure(
        core::FileSystemException(QStringLiteral("Cannot open file"), source, core::OsError::fromErrno(ENOENT)));
  }
  R copied = copy ? copy(source, target) : core::copyFileNow(source, target);
  if (copied.isFailure()) {
    const auto* fileError = dynamic_cast<const core::FileSystemException*>(copied.exceptionOrNull().get());
    // Our own target only: EEXIST means the name was never ours.
    if (!fileError || fileError->errorCode() != EEXIST) transferRemoveWorkFile(target);
    if (fileError && fileError->message() == QLatin1String(core::kIncompleteCopyMessage)) {
      return R::failure(core::AppException::storage(incompleteMessage, target));
    }
    return copied;
  }
  if (transferEntrySize(target) != before || transferEntrySize(source) != before) {
    transferRemoveWorkFile(target);
    return R::failure(core::AppException::storage(incompleteMessage, target));
  }
  return R::success();
}

}  // namespace app::library
