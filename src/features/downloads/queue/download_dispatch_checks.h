#pragma once

// The checks every start, retry and resume asks before it takes a slot: the work admission gate,
// the Wi-Fi-only rule, the vault, a fresh read of the row, and the refusal of a saved plan this
// version cannot read. Shared by the dispatcher, the retries and the schedules.

#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::downloads {

class DownloadDispatchGuard;
class DownloadRepository;
class VaultDispatchAccess;

class DownloadDispatchChecks {
public:
  struct Dependencies {
    std::shared_ptr<DownloadRepository> repository;
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
    // None: the Wi-Fi-only rule never blocks.
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
    // None: no vault.
    std::shared_ptr<VaultDispatchAccess> vault;
    // The notifier's state, for the errors shown.
    std::function<const DownloadsState&()> state;
    std::function<void(DownloadsState next)> publish;
    // The owner was disposed: a blocked dispatch shows nothing.
    std::function<bool()> disposed;
  };

  explicit DownloadDispatchChecks(Dependencies dependencies);

  bool gateClosed() const;
  // Closed for `id` unless only a required update closes it and `recovery` admits the id.
  bool gateClosedFor(qint64 id, const core::ProcessRecoveryScope& recovery) const;
  QCoro::Task<bool> networkAllowsDispatch(QString reason, bool exposeError = false);
  QCoro::Task<bool> vaultAllowsDispatch(DownloadEntity download, bool daemonOwned = false);
  QCoro::Task<std::optional<DownloadEntity>> readRow(qint64 id);
  QCoro::Task<CommandTarget> commandTarget(qint64 id);
  // Fails a row whose saved plan this version cannot read, telling the user when `exposeError`.
  QCoro::Task<void> rejectIncompatibleSavedPlan(DownloadEntity download, bool exposeError);

private:
  void showError(const QString& message);
  bool disposed() const { return deps_.disposed && deps_.disposed(); }

  Dependencies deps_;
};

}  // namespace app::downloads
