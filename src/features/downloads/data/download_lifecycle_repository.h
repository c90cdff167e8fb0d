#pragma once

// What is done to a stored download as a whole once it exists: pause, resume, cancel, completion,
// failure and deletion. The repository hands it out as its lifecycle; tests hand out one that
// replaces single operations.

#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::downloads {

class DownloadLifecycleRepository {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  virtual ~DownloadLifecycleRepository() = default;

  virtual Task<void> pauseDownload(qint64 id) = 0;
  // `recovery`: the scope of a recovery after an update install, handed down by its caller;
  // ids in it are admitted while an update is still required.
  virtual Task<void> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery = {}) = 0;
  // A missing row is a success: there is nothing left to cancel.
  virtual Task<void> cancelDownload(qint64 id) = 0;
  virtual Task<void> completeDownload(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                      std::optional<QString> filename = std::nullopt) = 0;
  // Writes failed, or waitingForNetwork when the failure is the network's and it is down.
  virtual Task<void> failDownload(qint64 id, QString errorMessage,
                                  std::optional<DownloadErrorCode> errorCode = std::nullopt,
                                  std::optional<QString> classificationMessage = std::nullopt) = 0;
  // failDownload compared and set: written only while the row's status is still `expected` (the
  // status its caller read); true when written, false when a pause, cancel or completion came first.
  virtual Task<bool> failDownloadIfStatus(qint64 id, DownloadStatus expected, QString errorMessage,
                                          std::optional<DownloadErrorCode> errorCode = std::nullopt) = 0;
  virtual Task<void> deleteDownload(qint64 id, bool deleteFile = false, bool removeHistoryProjection = false) = 0;
  // The number of downloads deleted (rows whose files could not be deleted stay and are not counted).
  virtual Task<qint64> deleteFailedDownloads(bool deleteFiles, std::vector<qint64> idsToKeep) = 0;
  virtual Task<qint64> deleteCompletedDownloads(bool deleteFiles) = 0;
};

}  // namespace app::downloads
