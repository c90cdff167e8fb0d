#pragma once

// Decides what starts: the queue pass (recoveries parked for a slot first, then the starts the
// user asked for, then the automatic choice in priority order), a single queued start, the
// user's start-now, the automatic-dispatch holds and the parking lot of recoveries that wait for
// a slot. The list it reads and the state it publishes belong to the notifier; it only asks.

#include "core/errors/result.h"
#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/queue/downloads_state.h"
#include "features/downloads/queue/queue_dispatch_rules.h"
#include "features/downloads/queue/queue_ports.h"
#include "features/settings/domain/settings_state.h"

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
  QCoro::Task<> processQueue();
  void beginAutomaticDispatchHold();
  void endAutomaticDispatchHold();
  // Drops one hold without a pass (the start-up pass ending before its recovery).
  void dropAutomaticDispatchHold();
  int queuePassCount() const { return queuePassCount_; }

  // ---- starts ----
  QCoro::Task<StartNowOutcome> startNow(qint64 id, bool retainWhileBlocked = false);
  // Starts one queued row now, through the slot admission when `maxConcurrentForAdmission` is
  // given; an automatic start stops when a hold began since `automaticDispatchGeneration`.
  QCoro::Task<bool> startQueuedDownload(DownloadEntity download, std::optional<quint64> automaticDispatchGeneration,
                                        bool exposeNetworkError, std::optional<int> maxConcurrentForAdmission);
  static bool shouldTerminallyFailQueuedStart(const core::ExceptionPtr& error);
  void requestStart(qint64 id) { requestedStartIds_.insert(id); }
  void withdrawStartRequest(qint64 id) { requestedStartIds_.remove(id); }
  bool isRequestedStart(qint64 id) const { return requestedStartIds_.contains(id); }
  // Why the last start of `id` failed; none when it did not.
  std::optional<QString> startFailure(qint64 id) const;
  void forgetStartFailure(qint64 id) { startFailureMessages_.remove(id); }
  // A start of `id` is being handed to its engine now.
  bool isDispatching(qint64 id) const { return dispatchingIds_.contains(id); }
  // The list changed: start requests and parked recoveries whose row moved on are dropped.
  void syncWithList(const QHash<qint64, DownloadStatus>& statusById);

  // ---- checks shared with the retries and schedules ----
  bool gateClosed() const;
  // Closed for `id` unless only a required update closes it and `recovery` admits the id.
  bool gateClosedFor(qint64 id, const core::ProcessRecoveryScope& recovery) const;
  QCoro::Task<bool> networkAllowsDispatch(QString reason, bool exposeError = false);
  QCoro::Task<bool> vaultAllowsDispatch(DownloadEntity download, bool daemonOwned = false);
  QCoro::Task<std::optional<DownloadEntity>> readRow(qint64 id);
  QCoro::Task<CommandTarget> commandTarget(qint64 id);
  // Fails a row whose saved plan this version cannot read, telling the user when `exposeError`.
  QCoro::Task<> rejectIncompatibleSavedPlan(DownloadEntity download, bool exposeError);

  // ---- parked recoveries ----
  // Runs `start` when a slot is free; otherwise parks `replay` until a pass finds one. Answers
  // whether the recovery started or was parked with the gate open. `token` must stay current
  // (recoveryTokenFor) across the waits, or the attempt stops.
  QCoro::Task<core::Result<bool>> admitRecovery(DownloadEntity row, std::function<QCoro::Task<bool>()> replay,
                                                std::function<QCoro::Task<core::Result<void>>()> start,
                                                quint64 token, core::ProcessRecoveryScope recovery = {});
  quint64 recoveryTokenFor(qint64 id);
  bool isRecoveryTokenCurrent(qint64 id, quint64 token) const;
  // Drops the token of a finished attempt unless it is parked or replaying.
  void settleRecoveryToken(qint64 id, quint64 token);
  void invalidateRecovery(qint64 id);
  bool isParked(qint64 id) const { return waitingRecoveries_.contains(id); }
  bool isReplaying(qint64 id) const { return replayingRecoveryIds_.contains(id); }
  bool hasParkedRecoveries() const { return !waitingRecoveries_.isEmpty(); }
  // Answers whether a parked resume of a paused download was withdrawn.
  bool withdrawWaitingResume(qint64 id);

private:
  struct WaitingRecovery {
    std::function<QCoro::Task<bool>()> replay;
    DownloadStatus status = DownloadStatus::queued;
    quint64 identity = 0;
  };
  struct PassContext;

  explicit DownloadQueueDispatcher(Dependencies dependencies);
  const DownloadsState& state() const { return deps_.board.state(); }
  void publishError(const QString& message);
  settings::SettingsState currentSettings() const;
  QCoro::Task<> runQueuePass();
  std::optional<std::chrono::seconds> holdFor(const DownloadEntity& row, PassContext& pass);
  QCoro::Task<QSet<qint64>> downloadIdsHeldByPause();
  void publishWaitingForSlot();
  QCoro::Task<StartNowOutcome> explainQueuedStart(DownloadEntity download, int limit);
  StartNowOutcome refuseStart(const QString& message);

  Dependencies deps_;
  bool disposed_ = false;
  QTimer queueKickTimer_;
  QTimer breakerHoldTimer_;
  bool queuePassRunning_ = false;
  bool queuePassRerunRequested_ = false;
  int automaticDispatchHolds_ = 0;
  quint64 automaticDispatchGeneration_ = 0;
  int queuePassCount_ = 0;
  QSet<qint64> requestedStartIds_;
  QSet<qint64> dispatchingIds_;
  QHash<qint64, QString> startFailureMessages_;
  QHash<qint64, WaitingRecovery> waitingRecoveries_;
  QSet<qint64> replayingRecoveryIds_;
  QHash<qint64, quint64> recoveryTokens_;
  quint64 nextRecoveryToken_ = 0;
};

}  // namespace app::downloads
