#pragma once

// Writes a download's failure to its row: the failure's code and stored text, and whether the row
// waits for the network instead of failing. A network failure asks the reachability probe first;
// a row paused, cancelled or completed while the probe runs keeps that state.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadLocalDataSource;

class DownloadFailureWriter final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    std::shared_ptr<ports::NetworkReachabilityService> networkReachability;
    // How long a failure waits for the reachability probe before it counts the network as reachable.
    std::chrono::milliseconds reachabilityProbeLimit = std::chrono::seconds(8);
  };

  explicit DownloadFailureWriter(Dependencies dependencies);
  ~DownloadFailureWriter();
  Q_DISABLE_COPY_MOVE(DownloadFailureWriter)

  // Writes failed, or waitingForNetwork when the failure is the network's and it is down.
  QCoro::Task<core::Result<void>> failDownload(qint64 id, QString errorMessage,
                                               std::optional<DownloadErrorCode> errorCode,
                                               std::optional<QString> classificationMessage);
  // The same, compared and set: written only while the row's status is still `expected`; true
  // when written.
  QCoro::Task<core::Result<bool>> failDownloadIfStatus(qint64 id, DownloadStatus expected, QString errorMessage,
                                                       std::optional<DownloadErrorCode> errorCode);

  static QString storedFailureText(bool vaultTarget, DownloadErrorCode code, const QString& message);
  QCoro::Task<bool> waitsForNetwork(DownloadErrorCode code, const std::optional<DownloadEntity>& row);
  QCoro::Task<bool> settledDuringProbe(qint64 id, DownloadErrorCode code, std::optional<DownloadStatus> statusBefore);

 private:
  // True when the row was written; `expected`: only while its status is still that one.
  QCoro::Task<bool> failBody(qint64 id, const QString& message, std::optional<DownloadErrorCode> errorCode,
                             const std::optional<QString>& classificationMessage,
                             std::optional<DownloadStatus> expected = std::nullopt);

  Dependencies deps_;
};

}  // namespace app::downloads
