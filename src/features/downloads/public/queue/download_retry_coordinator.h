#pragma once

// Retries of stored downloads, asked for by the user or run automatically after a failure, and
// the follow-up a failure gets (a link refresh, a restart from the browser recipe, or a scheduled
// retry, armed by its automatic retry schedule). Every retry and resume takes a download slot
// through the dispatcher's recovery admission; a recovery token per download, compared after every
// wait, makes a late continuation of a replaced attempt stop.

#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/queue/retry_source_notes.h"
#include "features/downloads/records/download_error_code.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::downloads {

class AutomaticRetrySchedule;
class DownloadQueueDispatcher;
class DownloadRepository;
class RetryPlanBuilder;

// How one retry runs.
struct DownloadRetryOptions {
  bool manual = false;
  bool applyRetryBackoff = true;
  bool askedByUser = false;
  bool browserRecipeFallback = false;
  bool consumeRetryAttempt = true;
  bool restartFromBeginning = false;
};

class DownloadRetryCoordinator final : public QObject, public std::enable_shared_from_this<DownloadRetryCoordinator> {
  Q_OBJECT

public:
  // The notifier's state as the retries see it.
  struct Board {
    // The list read, an error shown.
    std::function<const DownloadsState&()> state;
    std::function<void(DownloadsState next)> publish;
    // A failed download whose automatic recovery gave up (or broke); none: no notice.
    std::function<void(const DownloadEntity& row)> announceTerminal;
  };
  struct Dependencies {
    std::shared_ptr<DownloadRepository> repository;
    std::shared_ptr<DownloadQueueDispatcher> dispatcher;
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
    // None: every circuit closed.
    std::shared_ptr<DownloadCircuitBreaker> circuitBreaker;
    // None: no vault.
    std::shared_ptr<VaultDispatchAccess> vault;
    std::shared_ptr<RetryPlanBuilder> planBuilder;
    std::function<settings::SettingsState()> settings;
    // Every wait (timers, back-off, breaker holds) is divided by this.
    double retryTimeScale = 1.0;
    // None: no link refresh.
    CdnLinkRefresh refreshCdnLink;
    // A usage event ("download_resume"); none: nothing is reported.
    std::function<void(const QString& event)> track;
    Board board;
  };
  struct FailureTriage {
    DownloadErrorCode code = DownloadErrorCode::unknown;
    bool cdnRefresh = false;
    bool recipeFallback = false;
    bool scheduledRetry = false;
    bool followUp() const { return cdnRefresh || recipeFallback || scheduledRetry; }
  };

  static std::shared_ptr<DownloadRetryCoordinator> create(Dependencies dependencies);
  ~DownloadRetryCoordinator() override;
  Q_DISABLE_COPY_MOVE(DownloadRetryCoordinator)

  // Cancels every armed retry; later continuations do nothing.
  void dispose();

  // ---- explicit retries ----
  // The user's retry of a failed, cancelled or network-waiting download.
  QCoro::Task<void> retryDownload(qint64 id);
  QCoro::Task<bool> retryDownloadAccepted(qint64 id);
  QCoro::Task<QSet<qint64>> bulkRetryAcceptedIds(QSet<qint64> ids);
  QCoro::Task<std::pair<int, int>> bulkRetry(QSet<qint64> ids);
  QCoro::Task<bool> redownloadMissingFileAccepted(qint64 id);
  // Stops the stalled run and resumes it (the caller ends its stall window first).
  QCoro::Task<bool> restartStalledDownload(qint64 id);
  QCoro::Task<bool> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery = {});
  // The one pipeline every retry runs through.
  QCoro::Task<bool> retry(qint64 id, DownloadRetryOptions options);

  // Where the next start of each download came from.
  RetrySourceNotes& sources() { return sources_; }

  // ---- failures ----
  FailureTriage triageFailure(const DownloadEntity& row) const;
  // Starts the follow-up `triage` chose; answers whether one started.
  bool followUpFailure(const DownloadEntity& row, const FailureTriage& triage);
  bool hasPendingAutomaticFailureRecovery(qint64 id) const;
  bool isRetryInFlight(qint64 id) const { return retryInFlightIds_.contains(id); }
  // The armed automatic retries.
  AutomaticRetrySchedule& automatic() { return *automatic_; }

private:
  explicit DownloadRetryCoordinator(Dependencies dependencies);
  settings::SettingsState currentSettings() const;
  QCoro::Task<bool> retryAdmitted(qint64 id, DownloadRetryOptions options);
  QCoro::Task<bool> retryOnce(qint64 id, DownloadRetryOptions options, quint64 token);
  QCoro::Task<bool> reacquireVaultForRetry(DownloadEntity row, bool manual);
  void resetCdnRefreshBudgetForExplicitRetry(qint64 id);
  QCoro::Task<bool> autoRetryDownload(qint64 id, bool browserRecipeFallback = false);
  void runAutomaticFailureRecovery(qint64 id, std::function<QCoro::Task<bool>()> action);
  void notifyTerminalAfterFailedRecovery(qint64 id);

  Dependencies deps_;
  bool disposed_ = false;
  std::shared_ptr<AutomaticRetrySchedule> automatic_;
  RetrySourceNotes sources_;
  QSet<qint64> retryInFlightIds_;
  QSet<qint64> cdnRefreshBudgetSpent_;
  QSet<qint64> runningRecoveryIds_;
};

}  // namespace app::downloads
