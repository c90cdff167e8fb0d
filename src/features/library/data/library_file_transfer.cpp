#include "features/library/data/library_file_transfer.h"

#include "core/errors/app_exception.h"
#include "core/files/file_placement.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QFile>

#include <cerrno>
#include <sys/stat.h>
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
