#pragma once

// Decides what starts: the queue pass (recoveries parked for a slot first, then the starts the
// user asked for, then the automatic choice in priority order), a single queued start, the
// user's start-now, the automatic-dispatch holds and the admission of recoveries that wait for a
// slot. Its bookkeeping lives in its parts: the start requests, the parked recoveries and the
// dispatch checks. The list it reads and the state it publishes belong to the notifier.

#include "core/errors/result.h"
#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/queue/automatic_dispatch_holds.h"
#include "features/downloads/queue/download_dispatch_checks.h"
#include "features/downloads/queue/download_recovery_parking.h"
#include "features/downloads/queue/download_start_requests.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::downloads {

class DownloadDispatchGuard;
class DownloadRepository;
class DownloadSlotAdmissionService;
class RetryPlanBuilder;

class DownloadQueueDispatcher final : public QObject, public std::enable_shared_from_this<DownloadQueueDispatcher> {
  Q_OBJECT

public:
  // The notifier's state as the dispatcher sees it.
  struct Board {
    std::function<const DownloadsState&()> state;
    std::function<void(DownloadsState next)> publish;
    // A retry of `id` is running now: its parked recovery waits for it.
    std::function<bool(qint64 id)> retryInFlight;
  };
  struct Dependencies {
    std::shared_ptr<DownloadRepository> repository;
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
    std::shared_ptr<DownloadSlotAdmissionService> slotAdmission;
    // None: the Wi-Fi-only rule never blocks.
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
    // None: every circuit closed.
    std::shared_ptr<DownloadCircuitBreaker> circuitBreaker;
    // None: no vault.
    std::shared_ptr<VaultDispatchAccess> vault;
    std::shared_ptr<RetryPlanBuilder> planBuilder;
    QueuedRetryStart retryQueued;
    std::function<settings::SettingsState()> settings;
    std::function<std::optional<QString>()> nextProxy;
    std::chrono::milliseconds queueKickDelay = std::chrono::milliseconds(100);
    Board board;
  };

  static std::shared_ptr<DownloadQueueDispatcher> create(Dependencies dependencies);
  ~DownloadQueueDispatcher() override;
  Q_DISABLE_COPY_MOVE(DownloadQueueDispatcher)

  // Ends the timers and forgets every parked recovery; later calls start nothing.
  void dispose();

  // ---- passes ----
  // One pass, not awaited.
  void runPass();
  // One pass in `queueKickDelay`, replacing a kick already armed.
  void kick(std::optional<std::chrono::milliseconds> delay = std::nullopt);
  // One pass; a pass asked for while one runs is folded into one re-run after it.
  QCoro::Task<void> processQueue();
  // The holds on automatic dispatch; the last one's end runs a pass.
  AutomaticDispatchHolds& holds() { return holds_; }
  int queuePassCount() const { return queuePassCount_; }

  // ---- created rows ----
  // The first status of a row just created: downloading when a slot is free now (its run starts
  // at once, no pass waits for it), else queued for a later pass, which runs it from its stored
  // plan. The row counts as being dispatched meanwhile, so a pass cannot start it a second time.
  QCoro::Task<core::Result<DownloadEntity>> admitCreated(DownloadEntity record, int limit);
  // The admission of new downloads through this dispatcher while it lives; after it, a new row
  // stays as created.
  using CreationAdmission = std::function<QCoro::Task<core::Result<DownloadEntity>>(DownloadEntity record, int limit)>;
  static CreationAdmission creationAdmission(std::weak_ptr<DownloadQueueDispatcher> dispatcher);

  // ---- starts ----
  QCoro::Task<StartNowOutcome> startNow(qint64 id, bool retainWhileBlocked = false);
  // Starts one queued row now, through the slot admission when `maxConcurrentForAdmission` is
  // given; an automatic start stops when a hold began since `automaticDispatchGeneration`.
  QCoro::Task<bool> startQueuedDownload(DownloadEntity download, std::optional<quint64> automaticDispatchGeneration,
                                        bool exposeNetworkError, std::optional<int> maxConcurrentForAdmission);
  static bool shouldTerminallyFailQueuedStart(const core::ExceptionPtr& error);
  // The start requests, the rows being dispatched and the last start failures.
  DownloadStartRequests& starts() { return starts_; }
  // The list changed: start requests and parked recoveries whose row moved on are dropped.
  void syncWithList(const QHash<qint64, DownloadStatus>& statusById);

  // The checks shared with the retries and schedules (gate, Wi-Fi-only, vault, row reads).
  DownloadDispatchChecks& checks() { return checks_; }

  // ---- parked recoveries ----
  // Runs `start` when a slot is free; otherwise parks `replay` until a pass finds one. Answers
  // whether the recovery started or was parked with the gate open. `token` must stay current
  // (parking().tokenFor) across the waits, or the attempt stops.
  QCoro::Task<core::Result<bool>> admitRecovery(DownloadEntity row, std::function<QCoro::Task<bool>()> replay,
                                                std::function<QCoro::Task<core::Result<void>>()> start,
                                                quint64 token, core::ProcessRecoveryScope recovery = {});
  // The parked recoveries and the recovery tokens.
  DownloadRecoveryParking& parking() { return parking_; }
  // Unparks `id`, forgets its token and shows the list of waiting rows again.
  void invalidateRecovery(qint64 id);
  // Answers whether a parked resume of a paused download was withdrawn.
  bool withdrawWaitingResume(qint64 id);

private:
  struct PassContext;

  explicit DownloadQueueDispatcher(Dependencies dependencies);
  static DownloadDispatchChecks::Dependencies checksFor(const Dependencies& deps, const DownloadQueueDispatcher* self);
  const DownloadsState& state() const { return deps_.board.state(); }
  settings::SettingsState currentSettings() const;
  QCoro::Task<void> runQueuePass();
  std::optional<std::chrono::seconds> holdFor(const DownloadEntity& row, PassContext& pass);
  QCoro::Task<QSet<qint64>> downloadIdsHeldByPause();
  void publishWaitingForSlot();
  QCoro::Task<StartNowOutcome> explainQueuedStart(DownloadEntity download, int limit);
  StartNowOutcome refuseStart(const QString& message);

  Dependencies deps_;
  bool disposed_ = false;
  DownloadDispatchChecks checks_;
  AutomaticDispatchHolds holds_;
  QTimer queueKickTimer_;
  QTimer breakerHoldTimer_;
  bool queuePassRunning_ = false;
  bool queuePassRerunRequested_ = false;
  int queuePassCount_ = 0;
  DownloadStartRequests starts_;
  DownloadRecoveryParking parking_;
};

}  // namespace app::downloads
