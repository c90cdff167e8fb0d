/*
 * Deletes the work folders of one failed download and reports how many bytes that gave back. The
 * row is loaded and checked first; each candidate folder then has to pass an ownership test before
 * it is measured and removed. The stored folder path and the progress are cleared last, and only
 * when no removal failed. Errors are thrown inside the coroutine body and reach the caller as a
 * failed Result.
 */
#include "features/downloads/data/disk_full_partial_release.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/public/domain/services/disk_full_hint.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace app::downloads {

using core::AppException;
using core::Result;
using core::appLogger;

namespace {

// Bytes of the regular files below the folder; links are neither followed nor counted.
qint64 ownedBytesBelow(const QString& folder) {
  qint64 total = 0;
  // Hidden and system entries are listed as well, because the removal takes them too and the total
  // would otherwise come out low.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo entry = it.fileInfo();
    // isFile() looks through a link at its target, so a link to a 2 GB file elsewhere would add 2
    // GB that the removal does not free.
    if (!entry.isSymLink() && entry.isFile()) total += entry.size();
  }
  return total;
}

}  // namespace

DiskFullPartialRelease::DiskFullPartialRelease(Dependencies dependencies) : deps_(std::move(dependencies)) {}

QCoro::Task<Result<qint64>> DiskFullPartialRelease::freePartials(qint64 id) {
  auto body = [this, id]() -> QCoro::Task<qint64> {
    const std::optional<database::Download> stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
    const std::optional<DownloadEntity> row = DownloadMapper::toDomainIfStored(stored);
    if (!row || !offersToFreeDiskFullPartials(*row)) {
      throw AppException::download(QStringLiteral("Download %1 did not fail for a full disk").arg(id));
    }
    // The stored path is text and may name any folder: only a work folder the engine made for
    // this download qualifies. The engine's durable folder is reused by a retry, so it goes too.
    QStringList folders{QDir::cleanPath(*row->tempDirPath)};
    if (deps_.ytDlpDataSource) {
      const QString durable = QDir::cleanPath(deps_.ytDlpDataSource->workspace().durableWorkspaceFor(id));
      // Both paths went through cleanPath, so "/a/b/" and "/a/b" compare equal and one folder is
      // not visited twice.
      if (!folders.contains(durable)) folders << durable;
    }
    qint64 freed = 0;
    bool kept = false;
    for (const QString& folder : std::as_const(folders)) {
      const QFileInfo entry(folder);
      // exists() is false for a link whose target is gone; the second test keeps such a link in
      // the loop so that it gets logged below.
      if (!entry.exists() && !entry.isSymLink()) continue;
      const bool ytDlpOwn = deps_.ytDlpDataSource && deps_.ytDlpDataSource->workspace().belongsToDownload(id, folder);
      const bool directOwn = engines::DirectDownloadWorkspace::isOwnWorkspace(id, row->savePath, folder);
      if (entry.isSymLink() || !entry.isDir() || (!ytDlpOwn && !directOwn)) {
        appLogger.warning(QStringLiteral("Kept work folder of download #%1: not its own: %2").arg(id).arg(folder));
        continue;
      }
      // Measured before the removal, since afterwards there is nothing to count, and on a pool
      // thread so that a deep tree does not block the caller.
      const qint64 bytes = co_await QtConcurrent::run([folder] { return ownedBytesBelow(folder); });
      const bool removed = ytDlpOwn ? co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, folder)
                                    : co_await QtConcurrent::run([folder] { return QDir(folder).removeRecursively(); });
      if (removed) {
        freed += bytes;
      } else {
        kept = true;
      }
    }
    // Thrown after the loop, so one stuck folder does not stop the others from going. The row
    // still has its folder path then, and a repeated call skips what is already gone.
    if (kept) throw AppException::storage(QStringLiteral("download_partials_not_freed"));
    // Nothing is left to continue from: the next retry starts over.
    (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
    (co_await deps_.localDataSource->resetTransferProgress(id)).dataOrThrow();
    appLogger.info(QStringLiteral("Freed %1 bytes of partial files of download #%2").arg(freed).arg(id));
    co_return freed;
  };
  co_return co_await core::runCatching(std::move(body));
}

}  // namespace app::downloads
