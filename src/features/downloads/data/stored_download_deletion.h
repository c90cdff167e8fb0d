#pragma once

// Deletion of stored downloads: one row, or every failed or completed one. A vault-bound row is
// stopped and its vault work released first; a daemon-owned row lets its job go; the file goes
// only when it is the download's own and inside its save folder, and only the engine's own
// workspace of the row is removed with it.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::engines {
class YtDlpDataSource;
}

namespace app::downloads {

class DaemonDownloadOwnershipService;
class DownloadLocalDataSource;

class StoredDownloadDeletion final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    // Removes the yt-dlp workspace of a deleted row.
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    // Absent unless the daemon direct engine is enabled.
    std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    std::function<QCoro::Task<bool>(qint64 downloadId)> releaseVaultAfterFinalStop;
    // Steps of the repository and the lifecycle. The Result one answers; the others throw.
    std::function<QCoro::Task<bool>(qint64 id)> isDaemonOwned;
    std::function<QCoro::Task<core::Result<void>>(qint64 id)> cancelDownload;
    std::function<QCoro::Task<void>(std::optional<QString> browserIntentId, qint64 id, std::optional<QString> url)>
        deleteBrowserSecrets;
  };

  explicit StoredDownloadDeletion(Dependencies dependencies);
  Q_DISABLE_COPY_MOVE(StoredDownloadDeletion)

  QCoro::Task<core::Result<void>> deleteDownload(qint64 id, bool deleteFile, bool removeHistoryProjection);
  QCoro::Task<core::Result<qint64>> deleteFailedDownloads(bool deleteFiles, std::vector<qint64> idsToKeep);
  QCoro::Task<core::Result<qint64>> deleteCompletedDownloads(bool deleteFiles);

 private:
  QCoro::Task<qint64> deleteMany(QList<DownloadEntity> rows, bool deleteFiles, bool failedRows,
                                 std::vector<qint64> idsToKeep);
  // True when nothing the download produced is left in its save folder.
  QCoro::Task<bool> deleteOwnedFile(const DownloadEntity& row);
  // True when the row was vault-bound and its vault work was released.
  QCoro::Task<bool> prepareVaultBoundDelete(const DownloadEntity& row);
  // Before a row is deleted: lets the daemon go of its job; rows without a record pass.
  QCoro::Task<void> releaseDaemonOwnershipForDelete(const DownloadEntity& row);

  Dependencies deps_;
};

}  // namespace app::downloads
