#pragma once

// The one live owner of the download queue. Its state is the visible download list exactly as the
// table's watch delivers it, with the queue's bookkeeping around it; every screen reads `state()`
// and listens to `changed`. Rows change only in the table: the notifier follows the watch, and a
// structural change (not a progress tick) is followed 100 ms later by a queue pass that starts
// what the limit, the network rule, the admission gate, the site circuits, paused executions, the
// daemon and the vault allow. The work itself is done by its parts, each reached through its
// accessor; the notifier holds the state they share and hands them the list. Everything runs on
// the main event loop; late callbacks after dispose() do nothing.

// The parts' own headers come along: callers reach the parts through the accessors.
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/services/batch_file_operations_service.h"
#include "features/downloads/public/queue/download_bulk_operations.h"
#include "features/downloads/public/queue/download_commands.h"
#include "features/downloads/queue/download_file_checks.h"
#include "features/downloads/queue/download_network_waits.h"
#include "features/downloads/queue/download_notices.h"
#include "features/downloads/queue/download_ordering.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/public/queue/download_retry_coordinator.h"
#include "features/downloads/queue/download_schedules.h"
#include "features/downloads/queue/download_stall_watch.h"
#include "features/downloads/public/queue/download_stall_watchdog.h"
#include "features/downloads/queue/download_status_follow_up.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {
class DownloadThumbnailService;
}

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads::ports {
class NetworkReachabilityService;
}

namespace app::downloads {

class CookieLeaseStore;
class DownloadDispatchGuard;
class DownloadListWatch;
class DownloadNoticeChannels;
class DownloadProgressRegistry;
class DownloadRepository;
class DownloadSlotAdmissionService;
class RetryPlanBuilder;
class SmartQueueService;
class SortingRulesNotifier;

class DownloadsNotifier final : public QObject, public std::enable_shared_from_this<DownloadsNotifier> {
  Q_OBJECT

public:
  // The dependencies come in shares, one per job; the parts are built from them.
  struct QueueDependencies {
    std::shared_ptr<DownloadRepository> repository;
    std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
    std::shared_ptr<DownloadProgressRegistry> progressRegistry;
    std::shared_ptr<DownloadSlotAdmissionService> slotAdmission;
    // None: the Wi-Fi-only rule never blocks.
    std::shared_ptr<DownloadDispatchGuard> dispatchGuard;
    // None: every circuit closed.
    std::shared_ptr<DownloadCircuitBreaker> circuitBreaker;
    // None: no vault.
    std::shared_ptr<VaultDispatchAccess> vault;
    std::shared_ptr<RetryPlanBuilder> planBuilder;
    // Leases of a download are deleted once its row leaves the running statuses.
    std::shared_ptr<CookieLeaseStore> cookieLeases;
    QueuedRetryStart retryQueued;
    std::function<settings::SettingsState()> settings;
    std::function<std::optional<QString>()> nextProxy;
  };
  struct FollowUpDependencies {
    std::chrono::milliseconds queueKickDelay = std::chrono::milliseconds(100);
    // Every wait of the retries (timers, back-off, breaker holds) is divided by this; tests run
    // the real schedule faster.
    double retryTimeScale = 1.0;
    // None: no local thumbnails are made or deleted.
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails;
    // The one automatic link refresh of a failed download: re-resolves its link, stores it and
    // runs `retry`; answers whether the retry was accepted. None: no refresh.
    CdnLinkRefresh refreshCdnLink;
    // A failure that nothing will follow up, or whose follow-up gave up; none: no notice.
    std::function<void(const DownloadEntity& row)> announceTerminal;
    // Error-report breadcrumbs; the data is scrubbed first. None: none are kept.
    std::function<void(const QString& name, const QVariantMap& data)> breadcrumb;
    // The completed-downloads counter of the rating prompt lives here; none: not counted.
    std::function<preferences::PreferenceStore*()> preferences;
    // Which new downloads are marked as boosted; none: the stateless default.
    std::shared_ptr<const SmartQueueService> smartQueue;
    // Forgets the stored watch position of a deleted download; none: nothing is stored.
    std::function<QCoro::Task<core::Result<void>>(qint64 id)> clearWatchProgress;
  };
  struct FileCheckDependencies {
    // The tool registry's start-up check, awaited before recovery; none: ready.
    std::function<QCoro::Task<void>()> toolsReady;
    // Puts rows the last run left active back in line, answering how many; none: the repository's
    // start-up recovery.
    std::function<QCoro::Task<core::Result<qint64>>()> recoverOnStartup;
    // Reports the downloads the last exit interrupted, from the first list; none: nothing is sent.
    std::function<QCoro::Task<void>(QList<DownloadEntity> first)> reportStartupInterruptions;
    // Which completed rows have no file; none: the scan on disk (tests hold it to order results).
    std::function<QCoro::Task<QSet<qint64>>(QList<DownloadEntity>)> findMissingFiles;
    // Local time for the settle period; none: the wall clock.
    std::function<QDateTime()> clock;
    std::chrono::milliseconds fileScanQuietPeriod = std::chrono::seconds(30);
    std::chrono::milliseconds fileScanMaxWait = std::chrono::seconds(120);
    std::chrono::milliseconds fileScanSettlePeriod = std::chrono::seconds(30);
    std::chrono::milliseconds startupQueueKickDelay = std::chrono::milliseconds(500);
  };
  struct NoticeDependencies {
    // Where download notices go (notification centre, system notifications, window focus, a
    // notice's tap); none: nowhere.
    std::shared_ptr<DownloadNoticeChannels> channels;
    // The quiet time after the last change of a group before its one notice.
    std::chrono::milliseconds noticeGroupDelay = std::chrono::seconds(3);
    // Usage and diagnostics events; none: none are sent.
    std::shared_ptr<DownloadAnalyticsTracker> analytics;
    // The backend's failure report and the local failure record; none: neither.
    std::shared_ptr<DownloadFailureReporting> failureReports;
    // Makes the stall watchdog's periodic timer (asked for 30 s); none: a Qt timer. Tests tick
    // faster.
    StallTimerFactory stallTimerFactory;
    // Records "download_stalled" and "download_recovered"; none: nothing is recorded.
    std::function<void(const QString& event, const QVariantMap& properties)> trackStallEvent;
    // Downloads under a running YouTube recovery, which is progress of its own; none: none.
    std::function<QSet<qint64>()> recoveringDownloadIds;
  };
  struct WaitDependencies {
    // Whether the internet answers; none: always.
    std::shared_ptr<ports::NetworkReachabilityService> reachability;
    // Whether the machine has a local link at all; none: it has.
    std::function<QCoro::Task<bool>()> hasLink;
    std::chrono::milliseconds networkRestoredDelay = std::chrono::seconds(3);
    std::chrono::milliseconds waitingFirstRecheck = std::chrono::seconds(5);
    std::chrono::milliseconds waitingRecheckPeriod = std::chrono::seconds(60);
    // How long a row waits with a link the probe cannot reach through before it is tried anyway.
    std::chrono::milliseconds networkWaitEscape = std::chrono::minutes(10);
  };
  struct FileOperationDependencies {
    // Moves and renames the files of a selection; none: every such request fails.
    std::shared_ptr<BatchFileOperationsService> batchFiles;
    // Origin of the video platform's thumbnail images, for extraction failure rows without one.
    QString thumbnailOrigin = QStringLiteral("https://i.ytimg.com");
    // The user's rules, applied to each completed download before it is announced; none: no
    // sorting.
    std::shared_ptr<SortingRulesNotifier> sortingRules;
    // Places a file without replacing anything; none: the file layer's publishing.
    std::function<QCoro::Task<core::Result<void>>(QString source, QString target)> publishSortedFile;
  };
  struct Dependencies {
    QueueDependencies queue;
    FollowUpDependencies followUp;
    FileCheckDependencies fileChecks;
    NoticeDependencies notices;
    WaitDependencies waits;
    FileOperationDependencies fileOperations;
  };

  // Made through create(): its coroutines keep it alive while they run.
  static std::shared_ptr<DownloadsNotifier> create(Dependencies dependencies);
  ~DownloadsNotifier() override;
  Q_DISABLE_COPY_MOVE(DownloadsNotifier)

  const DownloadsState& state() const { return state_; }
  bool isDisposed() const { return disposed_; }

  // Ends everything: the watch, the timers, the gate listener, every part; later callbacks do
  // nothing.
  void dispose();

  // ---- inputs the wiring connects ----
  // The settings changed from `previous` to `next`.
  void settingsChanged(const settings::SettingsState& previous, const settings::SettingsState& next);
  // The vault's unlock counter changed.
  void vaultUnlockSignalChanged(int previous, int next);
  // The machine's connection kinds ("wifi", "ethernet", "cellular", "none", ...).
  void connectivityChanged(const QStringList& kinds);

  // ---- what runs across parts ----
  // Runs `action` with automatic dispatch held; the hold ends however the action ends, and its
  // failure goes on to the caller.
  QCoro::Task<void> withAutomaticDispatchHeld(std::function<QCoro::Task<void>()> action);
  // Completes once the start-up pass ran the repository's recovery, or stopped before it.
  QCoro::Task<void> startupRecovered() const;
  // Ends the stall window of `id`, then restarts it.
  QCoro::Task<bool> restartStalledDownload(qint64 id);

  // ---- the parts ----
  // Queue passes, starts, holds and parked recoveries.
  DownloadQueueDispatcher& queue() const { return *dispatcher_; }
  // Retries, resumes and the automatic follow-up of failures.
  DownloadRetryCoordinator& retries() const { return *retries_; }
  // The user's commands on one download.
  DownloadCommands& commands() const { return *commands_; }
  // Commands over many downloads, the clear actions and extraction failure rows.
  DownloadBulkOperations& bulk() const { return *bulk_; }
  // Priorities, playlist sessions and the sorting rules.
  DownloadOrdering& ordering() const { return *ordering_; }
  // Completed files and the start-up pass.
  DownloadFileChecks& fileChecks() const { return *fileChecks_; }
  // What follows a change of status: processing timings, the rating prompt, failure follow-ups.
  DownloadStatusFollowUp& statusFollowUp() const { return *statusFollowUp_; }
  DownloadSchedules& schedules() const { return *schedules_; }
  DownloadNetworkWaits& networkWaits() const { return *networkWaits_; }
  DownloadNotices& notices() const { return *notices_; }
  // The list's stall line reads its stalls and asks it to keep waiting.
  DownloadStallWatchdog& stallWatchdog() const { return stallWatch_->watchdog(); }

Q_SIGNALS:
  void changed();

private:
  explicit DownloadsNotifier(Dependencies dependencies);
  void init();
  void publish(DownloadsState next);
  void onDownloads(const QList<DownloadEntity>& rows);
  void onQuietChange(const DownloadEntity& row);

  Dependencies deps_;
  DownloadsState state_;
  bool disposed_ = false;
  std::unique_ptr<DownloadListWatch> downloadsWatch_;
  std::shared_ptr<DownloadQueueDispatcher> dispatcher_;
  std::shared_ptr<DownloadRetryCoordinator> retries_;
  std::shared_ptr<DownloadCommands> commands_;
  std::shared_ptr<DownloadBulkOperations> bulk_;
  std::shared_ptr<DownloadOrdering> ordering_;
  std::shared_ptr<DownloadFileChecks> fileChecks_;
  std::shared_ptr<DownloadStatusFollowUp> statusFollowUp_;
  std::shared_ptr<DownloadSchedules> schedules_;
  std::shared_ptr<DownloadNetworkWaits> networkWaits_;
  std::shared_ptr<DownloadNotices> notices_;
  std::unique_ptr<DownloadStallWatch> stallWatch_;
};

}  // namespace app::downloads
