#pragma once

// The native direct transfer of a stored row: its start in the native core and the progress
// monitor that follows it to its end and writes the outcome to the row. A download paused,
// cancelled or started again gets a new monitor and the old one stops; a paused transfer is kept
// for its resume.

#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessAdmissionLease;
using ProcessAdmissionLeasePtr = std::shared_ptr<ProcessAdmissionLease>;
}  // namespace app::core

namespace app::engines {
class DownloadNativeDataSource;
struct NativeDownloadProgress;
}

namespace app::downloads {

class DownloadLocalDataSource;
struct DownloadEntity;

namespace ports {
class BrowserDirectRequestVault;
class DownloadProgressRegistry;
class VaultDirectDownloadAdmission;
}  // namespace ports

class NativeDownloadRun final {
 public:
  struct Dependencies {
    std::shared_ptr<DownloadLocalDataSource> localDataSource;
    // Absent: a native start fails with the engine unavailable.
    std::shared_ptr<engines::DownloadNativeDataSource> nativeDataSource;
    std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
    std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry;
    std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
    // The guarded move to downloading from a startable status; false when the row left them.
    std::function<QCoro::Task<bool>(qint64 id)> claimStart;
    // The row mapped; throws when it is gone.
    std::function<QCoro::Task<DownloadEntity>(qint64 id)> requireDownload;
    // The repository's failure of a row (a network failure may wait for the network); throws.
    std::function<QCoro::Task<void>(qint64 id, QString text)> failRow;
    // Completes a row still active; true when this call completed it.
    std::function<QCoro::Task<bool>(qint64 id, qint64 bytes, DownloadEntity snapshot)> completeIfActive;
    // Forgets the browser's secrets of a row that will not run again.
    std::function<QCoro::Task<void>(std::optional<QString> browserIntentId, qint64 id)> deleteBrowserSecrets;
  };

  explicit NativeDownloadRun(Dependencies dependencies);
  // Stops every monitor without waiting.
  ~NativeDownloadRun();
  Q_DISABLE_COPY_MOVE(NativeDownloadRun)

  // Claims the row and starts its transfer; returns once the native core runs it. Throws, after
  // failing the row, when the transfer cannot start.
  // A one-shot POST keeps `startLease` (its start's work admission) until its monitor returns: it
  // cannot be paused for an install, so the install waits until it has settled. Other transfers
  // leave the lease to the caller.
  QCoro::Task<void> start(const DownloadEntity& row, std::optional<qint64> maxSpeedBytes, std::optional<QString> proxyUrl,
                      bool vaultBound, core::ProcessAdmissionLeasePtr startLease = {});
  // Stops the monitor of `id` and waits until it has returned; its transfer is kept for a resume.
  QCoro::Task<void> stopMonitor(qint64 id);
  // A cancelled download's kept transfer is of no further use.
  void forgetPausedTransfer(qint64 id);
  // A fresh monitor for a paused transfer the engine resumed.
  QCoro::Task<void> watchResumed(const DownloadEntity& row);
  // Monitors that have not returned yet, stopped ones on their way out included.
  int runningMonitorCount() const { return static_cast<int>(liveMonitors_.size()); }
  // Stops every monitor and waits until each has returned.
  QCoro::Task<void> stopAll();

 private:
  // One running transfer, handed to its monitor.
  struct Transfer;

  // Starts a monitor of its own for `transfer`; a monitor the download still had is stopped.
  void watch(std::shared_ptr<Transfer> transfer);
  // Detached: follows the transfer until it ends and writes the outcome to the row, or until it
  // is stopped.
  QCoro::Task<void> poll(std::shared_ptr<Transfer> transfer);
  QCoro::Task<void> onProgress(const Transfer& transfer, engines::NativeDownloadProgress reading, qint64& lastWriteMs);
  QCoro::Task<void> complete(const Transfer& transfer);

  Dependencies deps_;
  // The current monitor of each download, known by its transfer, not by the download id.
  QHash<qint64, std::shared_ptr<Transfer>> monitors_;
  // Every monitor that has not returned yet, by its generation.
  QHash<quint64, std::shared_ptr<Transfer>> liveMonitors_;
  // The transfers of paused downloads whose monitor was stopped, for their resume.
  QHash<qint64, std::shared_ptr<Transfer>> pausedTransfers_;
  quint64 lastGeneration_ = 0;
  // Monitors hold a weak reference and stop once this is gone.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace app::downloads
