#include "features/downloads/data/stored_download_deletion.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/downloads/data/daemon_download_ownership_service.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>

namespace app::downloads {

using core::AppException;
using core::Result;
using core::appLogger;

namespace {

// Plain functions on purpose: a conditional expression of class type inside a coroutine is
// miscompiled by the compiler we build with (its temporary is destroyed twice).
std::optional<QString> intentOfStored(const std::optional<DownloadEntity>& row) {
  if (!row) return std::nullopt;
  return row->browserIntentId;
}
std::optional<QString> urlOfStored(const std::optional<DownloadEntity>& row) {
  if (!row) return std::nullopt;
  return row->url;
}

// Only the engine's own workspace of this download goes with the row: the temp path is stored
// text and may name any folder. Links are never followed; anything else is logged and kept.
QCoro::Task<> removeWorkspaceOfDeletedRow(std::shared_ptr<engines::YtDlpDataSource> ytDlp, DownloadEntity row) {
  const QString folder = *row.tempDirPath;
  const QFileInfo entry(folder);
  if (!entry.exists() && !entry.isSymLink()) co_return;
  const bool ytDlpWorkspace = ytDlp && ytDlp->workspace().belongsToDownload(row.id, folder);
  const bool directWorkspace = engines::DirectDownloadWorkspace::isOwnWorkspace(row.id, row.savePath, folder);
  if (entry.isSymLink() || !entry.isDir() || (!ytDlpWorkspace && !directWorkspace)) {
    appLogger.warning(QStringLiteral("Kept temp path of deleted download #%1: not its own workspace: %2").arg(row.id).arg(folder));
    co_return;
  }
  const bool removed =
      ytDlpWorkspace ? co_await ytDlp->workspace().discardTempDownload(row.id, folder) : QDir(folder).removeRecursively();
  if (removed) {
    appLogger.info(QStringLiteral("🧹 Cleaned up temp dir for #%1: %2").arg(row.id).arg(folder));
  } else {
    appLogger.warning(QStringLiteral("Could not remove the temp dir of deleted download #%1: %2").arg(row.id).arg(folder));
  }
}

}  // namespace

StoredDownloadDeletion::StoredDownloadDeletion(Dependencies dependencies) : deps_(std::move(dependencies)) {}

QCoro::Task<> StoredDownloadDeletion::releaseDaemonOwnershipForDelete(const DownloadEntity& row) {
  if (!co_await deps_.isDaemonOwned(row.id)) co_return;
  if (!deps_.daemonOwnership) throw AppException::download(repository_shared::kDaemonUnavailable);
  (co_await deps_.daemonOwnership->removeForLibraryDelete(row.id)).dataOrThrow();
}

QCoro::Task<Result<void>> StoredDownloadDeletion::deleteDownload(qint64 id, bool deleteFile,
                                                                  bool removeHistoryProjection) {
  auto body = [this, id, deleteFile, removeHistoryProjection]() -> QCoro::Task<> {
    const std::optional<database::Download> stored = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
    const std::optional<DownloadEntity> row = DownloadMapper::toDomainIfStored(stored);
    if (row) {
      const bool vaultBound = co_await prepareVaultBoundDelete(*row);
      // Asked here first: only a daemon-owned row has a job to let go of.
      const bool daemonOwned = co_await deps_.isDaemonOwned(id);
      if (daemonOwned) co_await releaseDaemonOwnershipForDelete(*row);
      if (deleteFile && !vaultBound) {
        const bool gone = co_await deleteOwnedFile(*row);
        if (!gone) throw AppException::storage(QStringLiteral("download_file_not_deleted"));
      }
      if (!vaultBound && row->tempDirPath && !row->tempDirPath->isEmpty()) {
        co_await removeWorkspaceOfDeletedRow(deps_.ytDlpDataSource, *row);
      }
    }
    co_await deps_.deleteBrowserSecrets(intentOfStored(row), id, urlOfStored(row));
    if (deleteFile) {
      (co_await deps_.localDataSource->deleteDurableMediaAndDownload(id, removeHistoryProjection)).dataOrThrow();
    } else {
      if (row && (row->status == DownloadStatus::pending || row->status == DownloadStatus::queued ||
                  row->status == DownloadStatus::waitingForNetwork)) {
        (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::cancelled)).dataOrThrow();
      }
      (co_await deps_.localDataSource->hideDownloadFromHistory(id, removeHistoryProjection)).dataOrThrow();
    }
    appLogger.info(QStringLiteral("Download %1 deleted").arg(id));
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<bool> StoredDownloadDeletion::prepareVaultBoundDelete(const DownloadEntity& row) {
  if (!(co_await deps_.vaultAdmission->hasDirectBinding(row.id)).dataOrThrow()) co_return false;
  (co_await deps_.cancelDownload(row.id)).dataOrThrow();
  bool released = false;
  if (deps_.releaseVaultAfterFinalStop) released = co_await deps_.releaseVaultAfterFinalStop(row.id);
  if (!released) throw AppException::download(QStringLiteral("vault_cleanup_required"));
  co_return true;
}

QCoro::Task<bool> StoredDownloadDeletion::deleteOwnedFile(const DownloadEntity& row) {
  // A failed link analysis has no file: a "<host>.url" in its folder is someone else's.
  if (ExtractionFailureRecord::isRecord(row)) co_return true;
  if (runsNatively(row.engine) && row.status != DownloadStatus::completed && row.tempDirPath &&
      !row.tempDirPath->isEmpty()) {
    // The file in the save folder is the transfer's own only once its workspace promoted it.
    const std::optional<QString> promoted = co_await engines::DirectDownloadWorkspace::promotedFilename(*row.tempDirPath);
    if (promoted != row.filename) co_return true;
  }
  std::optional<QString> path = core::FileUtils::resolvePathWithinRoot(row.filename, row.savePath);
  if (path && QFileInfo(*path).absolutePath() != QFileInfo(row.savePath).absoluteFilePath()) {
    // A name in a subfolder: the folders on the way may be links that lead out of the save folder.
    // The file itself may be a link: unlinking it leaves its target alone.
    const QString folder = QFileInfo(*path).absolutePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    const QString realRoot = QFileInfo(row.savePath).canonicalFilePath();
    if (!realFolder.isEmpty() &&
        (realRoot.isEmpty() || (realFolder != realRoot && !realFolder.startsWith(realRoot + QLatin1Char('/'))))) {
      path.reset();
    }
  }
  if (!path) {
    appLogger.warning(QStringLiteral("Refused to delete download file outside its save directory: #%1").arg(row.id));
    co_return false;
  }
  if (co_await core::FileUtils::deleteFile(*path)) {
    appLogger.info(QStringLiteral("Deleted file: %1").arg(*path));
    co_return true;
  }
  const QFileInfo left(*path);
  if (!left.exists() && !left.isSymLink()) co_return true;
  // An empty folder in the file's place holds nothing of the download; one with content is
  // someone's data, and the download must stay listed rather than pass for deleted.
  if (left.isDir() && !left.isSymLink() &&
      QDir(*path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    co_return true;
  }
  appLogger.warning(QStringLiteral("Could not delete download file: %1").arg(*path));
  co_return false;
}

QCoro::Task<Result<qint64>> StoredDownloadDeletion::deleteFailedDownloads(bool deleteFiles,
                                                                          std::vector<qint64> idsToKeep) {
  // The body reads this frame's arguments by reference: they outlive it.
  auto body = [&]() -> QCoro::Task<qint64> {
    // Hidden rows are selected too: they are counted, though only visible ones are hidden.
    const QList<DownloadStatus> statuses{DownloadStatus::failed};
    const auto rows = (co_await deps_.localDataSource->getDownloadsByStatuses(statuses)).dataOrThrow();
    QList<DownloadEntity> selected;
    for (const database::Download& row : rows) {
      if (std::find(idsToKeep.begin(), idsToKeep.end(), row.id) == idsToKeep.end()) {
        selected.push_back(DownloadMapper::toDomain(row));
      }
    }
    co_return co_await deleteMany(std::move(selected), deleteFiles, true, idsToKeep);
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<qint64>> StoredDownloadDeletion::deleteCompletedDownloads(bool deleteFiles) {
  auto body = [this, deleteFiles]() -> QCoro::Task<qint64> {
    // Hidden rows are selected too: they are counted, though only visible ones are hidden.
    const QList<DownloadStatus> statuses{DownloadStatus::completed};
    const auto rows = (co_await deps_.localDataSource->getDownloadsByStatuses(statuses)).dataOrThrow();
    QList<DownloadEntity> selected;
    for (const database::Download& row : rows) selected.push_back(DownloadMapper::toDomain(row));
    co_return co_await deleteMany(std::move(selected), deleteFiles, false, {});
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<qint64> StoredDownloadDeletion::deleteMany(QList<DownloadEntity> rows, bool deleteFiles, bool failedRows,
                                                       std::vector<qint64> idsToKeep) {
  QSet<qint64> vaultBound;
  for (const DownloadEntity& row : rows) {
    if (co_await prepareVaultBoundDelete(row)) vaultBound.insert(row.id);
  }
  QSet<qint64> retained;
  if (deleteFiles) {
    for (const DownloadEntity& row : rows) {
      if (vaultBound.contains(row.id)) continue;
      const bool gone = co_await deleteOwnedFile(row);
      if (!gone) retained.insert(row.id);
    }
    if (!retained.isEmpty()) {
      appLogger.warning(QStringLiteral("Kept %1 download(s) whose files could not be deleted").arg(retained.size()));
    }
  }
  for (const DownloadEntity& row : rows) {
    if (retained.contains(row.id)) continue;
    const bool daemonOwned = co_await deps_.isDaemonOwned(row.id);
    if (daemonOwned) co_await releaseDaemonOwnershipForDelete(row);
    co_await deps_.deleteBrowserSecrets(row.browserIntentId, row.id, row.url);
  }
  if (deleteFiles) {
    for (const DownloadEntity& row : rows) {
      if (!retained.contains(row.id)) {
        (co_await deps_.localDataSource->deleteDurableMediaAndDownload(row.id, true)).dataOrThrow();
      }
    }
  } else if (failedRows) {
    (co_await deps_.localDataSource->deleteFailedDownloads(std::move(idsToKeep))).dataOrThrow();
  } else {
    (co_await deps_.localDataSource->deleteCompletedDownloads()).dataOrThrow();
  }
  const qint64 deleted = rows.size() - retained.size();
  if (failedRows) {
    appLogger.info(QStringLiteral("Deleted %1 failed downloads").arg(deleted));
  } else {
    appLogger.info(QStringLiteral("Deleted %1 completed downloads").arg(deleted));
  }
  co_return deleted;
}

}  // namespace app::downloads
