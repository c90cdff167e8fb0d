#pragma once

// Pause, resume, cancel, completion and deletion of stored downloads; DownloadFailureWriter writes
// their failures and StoredDownloadDeletion deletes them, handed over from here. Each operation pairs an engine action with a row write;
// the conditional status writes of the data source decide races with the engines' own monitors, so
// no locks are held here.

#include "core/errors/result.h"
#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/data/download_lifecycle_repository.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::engines {
class DownloadNativeDataSource;
class YtDlpDataSource;
}

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::downloads {

class DaemonDownloadOwnershipService;
class DownloadFailureWriter;
class DownloadLocalDataSource;
class GalleryDownloadRuns;
class LiveRecordingCapture;
class NativeDownloadRun;
class StoredDownloadDeletion;

class DownloadLifecycle final : public DownloadLifecycleRepository {
 public:
  // The dependencies come in parts by what they serve; deletion is a job of its own.
  // The stores and engines the operations act on.
  struct Sources {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
    std::shared_ptr<engines::DownloadNativeDataSource> nativeDataSource;
    // Absent unless the daemon direct engine is enabled.
    std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    std::shared_ptr<ports::BrowserSessionCookieVault> cookieVault;
    std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
  };
  // The engine runs of the repository, which outlive this object.
  struct Runs {
    NativeDownloadRun* native = nullptr;
    GalleryDownloadRuns* gallery = nullptr;
    LiveRecordingCapture* live = nullptr;
    // Writes failures, or the wait for the network.
    DownloadFailureWriter* failures = nullptr;
  };
  // Steps of the repository. The Result ones answer; the others throw.
  struct RepositorySteps {
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    // An ownership link exists; throws a database failure.
    std::function<QCoro::Task<bool>(qint64 id)> isDaemonOwned;
    // Run before a stored row is handed to an engine again; throws the vault refusal.
    std::function<QCoro::Task<void>(const DownloadEntity& row)> guardStoredRowDispatch;
    std::function<QCoro::Task<core::Result<void>>(qint64 id, core::ProcessRecoveryScope recovery)> startDownload;
    std::function<QCoro::Task<core::Result<void>>(qint64 id, QString message, std::optional<DownloadErrorCode> code)>
        failDownload;
  };

  DownloadLifecycle(Sources sources, Runs runs, RepositorySteps steps, std::unique_ptr<StoredDownloadDeletion> deletion);
  ~DownloadLifecycle() override;
  Q_DISABLE_COPY_MOVE(DownloadLifecycle)

  Task<void> pauseDownload(qint64 id) override;
  Task<void> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery = {}) override;
  Task<void> cancelDownload(qint64 id) override;
  Task<void> completeDownload(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                              std::optional<QString> filename = std::nullopt) override;
  // DownloadFailureWriter's.
  Task<void> failDownload(qint64 id, QString errorMessage, std::optional<DownloadErrorCode> errorCode = std::nullopt,
                          std::optional<QString> classificationMessage = std::nullopt) override;
  Task<bool> failDownloadIfStatus(qint64 id, DownloadStatus expected, QString errorMessage,
                                  std::optional<DownloadErrorCode> errorCode = std::nullopt) override;
  Task<void> deleteDownload(qint64 id, bool deleteFile = false, bool removeHistoryProjection = false) override;
  Task<qint64> deleteFailedDownloads(bool deleteFiles, std::vector<qint64> idsToKeep) override;
  Task<qint64> deleteCompletedDownloads(bool deleteFiles) override;

  // Steps shared with the engines' monitors and recovery; they throw.
  // Moves a downloading row to paused; true when it is (now) paused, false when it completed first.
  QCoro::Task<bool> commitPauseUnlessCompleted(qint64 id);
  // True when this call completed the row; a row cancelled meanwhile loses what the engine wrote.
  QCoro::Task<bool> commitCompletionIfActive(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                             std::optional<QString> filename = std::nullopt,
                                             std::optional<DownloadEntity> snapshot = std::nullopt);
  // Removes a file an engine wrote after the row was cancelled, only inside the row's save folder.
  QCoro::Task<void> removeOutputWrittenAfterCancel(const DownloadEntity& row, const QString& outputPath);
  QCoro::Task<void> deleteBrowserSecrets(std::optional<QString> browserIntentId, qint64 id, std::optional<QString> url);

 private:
  QCoro::Task<void> pauseBody(qint64 id);
  QCoro::Task<void> resumeBody(qint64 id, core::ProcessRecoveryScope recovery);
  QCoro::Task<void> cancelBody(qint64 id);
  // Starts the row again and makes sure a failed start never leaves it downloading.
  QCoro::Task<void> restartStoredRow(qint64 id, core::ProcessRecoveryScope recovery);
  // A paused HLS row whose process is gone starts over from nothing.
  QCoro::Task<void> orphanedHlsReset(const DownloadEntity& row);

  Sources sources_;
  Runs runs_;
  RepositorySteps steps_;
  std::unique_ptr<StoredDownloadDeletion> deletion_;
};

}  // namespace app::downloads
