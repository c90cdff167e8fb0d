#pragma once

// Starting stored rows: the start under the update hold, the dispatch to the engine a row's
// method names, and the downloads the native download daemon owns (the claim of a new daemon job,
// the create of a pending one). The native transfer itself and the gallery run are handed in.

#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_repository.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
class ProcessAdmissionLease;
using ProcessAdmissionLeasePtr = std::shared_ptr<ProcessAdmissionLease>;
}

namespace app::database {
struct DownloadEngineLink;
}

namespace app::downloads {

class DaemonDownloadOwnershipService;
class DownloadLocalDataSource;
struct DownloadEntity;

namespace ports {
class BrowserDirectRequestVault;
class VaultDirectDownloadAdmission;
}  // namespace ports

class DownloadDirectStarts final {
 public:
  using StartOptions = DownloadCommandRepository::StartDownloadOptions;

  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    // A stored browser request binds the row to this app's transfer.
    std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
    // Absent unless the daemon direct engine is enabled.
    std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership;
    bool daemonDirectEngineEnabled = false;
    // The update hold a start must pass; none: every start passes.
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
    // Steps of the repository; they throw.
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    std::function<QCoro::Task<void>(const DownloadEntity& row, const StartOptions& options)> startGallery;
    // `startLease` is the start's work admission, which a transfer that cannot be paused keeps.
    std::function<QCoro::Task<void>(const DownloadEntity& row, std::optional<qint64> maxSpeedBytes,
                                    std::optional<QString> proxyUrl, bool vaultBound,
                                    core::ProcessAdmissionLeasePtr startLease)>
        startNative;
    // Through the repository's failure, so a network failure while the network is down waits for it.
    std::function<QCoro::Task<void>(qint64 id, QString text)> failRow;
  };

  explicit DownloadDirectStarts(Dependencies dependencies);
  ~DownloadDirectStarts();
  Q_DISABLE_COPY_MOVE(DownloadDirectStarts)

  // Starts the stored row on its engine under a work lease; throws.
  QCoro::Task<void> start(qint64 id, StartOptions options, core::ProcessRecoveryScope recovery);
  // The guarded move to downloading from a startable status; false when the row left them.
  QCoro::Task<bool> claimDirectStart(qint64 id);
  // A version-4 UUID from the system's secure random source.
  static QString uuidV4();

 private:
  QCoro::Task<void> startAdmitted(qint64 id, StartOptions options, core::ProcessAdmissionLeasePtr lease);
  bool canClaimDaemonDirectDownload(const DownloadEntity& row, const StartOptions& options) const;
  // Claims the row and has the daemon create its job under `commandId`.
  QCoro::Task<void> claimDaemonJob(const DownloadEntity& row, QString commandId);
  QCoro::Task<void> startDaemonOwnedDownload(const DownloadEntity& row, const database::DownloadEngineLink& link,
                                             bool vaultBound);

  Dependencies deps_;
};

}  // namespace app::downloads
