#pragma once

// The one live owner of the download queue. Its state is the visible download list exactly as the
// table's watch delivers it, with the queue's bookkeeping around it; every screen reads `state()`
// and listens to `changed`. Rows change only in the table: the notifier follows the watch, and a
// structural change (not a progress tick) is followed 100 ms later by a queue pass that starts
// what the limit, the network rule, the admission gate, the site circuits, paused executions, the
// daemon and the vault allow. Everything runs on the main event loop; late callbacks after
// dispose() do nothing.

#include "core/process/process_recovery_scope.h"
#include "core/utils/task_forward.h"
#include "features/downloads/domain/services/batch_file_operations_service.h"
#include "features/downloads/queue/download_retry_coordinator.h"
#include "features/downloads/queue/download_stall_watchdog.h"
#include "features/downloads/queue/download_telemetry.h"
#include "features/downloads/queue/downloads_state.h"
#include "features/downloads/queue/queue_dispatch_rules.h"
#include "features/downloads/queue/queue_ports.h"
#include "features/downloads/records/download_error_code.h"
#include "features/downloads/records/recurrence_rule.h"
#include "features/settings/domain/settings_state.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::core {
class ProcessWorkAdmissionGate;
template <typename T>
class OneShot;
}  // namespace app::core

namespace app::settings {
class PreferenceStore;
}

namespace app::downloads::ports {
class NetworkReachabilityService;
}

namespace app::downloads {

class BoundedDebounce;
class CookieLeaseStore;
class DownloadDispatchGuard;
class DownloadThumbnailService;
class RetrySchedulerService;
class DownloadListWatch;
class DownloadProgressRegistry;
class DownloadQueueDispatcher;
class DownloadRepository;
class DownloadSlotAdmissionService;
class RetryPlanBuilder;
class SmartQueueService;
class DownloadNoticeChannels;
class DownloadNotificationCoordinator;
class DownloadNotices;
class DownloadNetworkWaits;
class DownloadSchedules;
class DownloadStallWatch;
struct DownloadNotificationMessage;
class SortingRuleService;
class SortingRulesNotifier;

class DownloadsNotifier final : public QObject, public std::enable_shared_from_this<DownloadsNotifier> {
  Q_OBJECT

public:
  // The dependencies come in parts, one per job; `Dependencies` joins them, so a wiring sets each
  // field by its name as before.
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
    std::shared_ptr<DownloadThumbnailService> thumbnails;
    // The one automatic link refresh of a failed download: re-resolves its link, stores it and
    // runs `retry`; answers whether the retry was accepted. None: no refresh.
    CdnLinkRefresh refreshCdnLink;
    // A failure that nothing will follow up, or whose follow-up gave up; none: no notice.
    std::function<void(const DownloadEntity& row)> announceTerminal;
    // Error-report breadcrumbs; the data is scrubbed first. None: none are kept.
    std::function<void(const QString& name, const QVariantMap& data)> breadcrumb;
    // The completed-downloads counter of the rating prompt lives here; none: not counted.
    std::function<settings::PreferenceStore*()> preferences;
    // Which new downloads are marked as boosted; none: the stateless default.
    std::shared_ptr<const SmartQueueService> smartQueue;
    // Forgets the stored watch position of a deleted download; none: nothing is stored.
    std::function<QCoro::Task<core::Result<void>>(qint64 id)> clearWatchProgress;
  };
  struct FileCheckDependencies {
    // The tool registry's start-up check, awaited before recovery; none: ready.
    std::function<QCoro::Task<>()> toolsReady;
    // Puts rows the last run left active back in line, answering how many; none: the repository's
    // start-up recovery.
    std::function<QCoro::Task<core::Result<qint64>>()> recoverOnStartup;
    // Reports the downloads the last exit interrupted, from the first list; none: nothing is sent.
    std::function<QCoro::Task<>(QList<DownloadEntity> first)> reportStartupInterruptions;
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
    std::shared_ptr<DownloadNoticeChannels> notices;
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
  struct Dependencies : QueueDependencies,
                        FollowUpDependencies,
                        FileCheckDependencies,
                        NoticeDependencies,
                        WaitDependencies,
                        FileOperationDependencies {};

  // Made through create(): its coroutines keep it alive while they run.
  static std::shared_ptr<DownloadsNotifier> create(Dependencies dependencies);
  ~DownloadsNotifier() override;
  Q_DISABLE_COPY_MOVE(DownloadsNotifier)

  const DownloadsState& state() const { return state_; }
  bool isDisposed() const { return disposed_; }

  // Ends everything: the watch, the timers, the gate listener; later callbacks do nothing.
  void dispose();

  // ---- inputs the wiring connects ----
  // The settings changed from `previous` to `next`.
  void settingsChanged(const settings::SettingsState& previous, const settings::SettingsState& next);
  // The vault's unlock counter changed.
  void vaultUnlockSignalChanged(int previous, int next);
  // The machine's connection kinds ("wifi", "ethernet", "cellular", "none", ...).
  void connectivityChanged(const QStringList& kinds);

  // ---- queue ----
  void beginAutomaticDispatchHold();
  void endAutomaticDispatchHold();
  // Runs `action` with automatic dispatch held; the hold ends however the action ends, and its
  // failure goes on to the caller.
  QCoro::Task<> withAutomaticDispatchHeld(std::function<QCoro::Task<>()> action);
  // One queue pass now (after an update install resumed what it had paused).
  void wakeQueue();
  // One pass; a pass asked for while one runs is folded into one re-run after it.
  QCoro::Task<> processQueue();
  // The user's request to start a download at once.
  QCoro::Task<StartNowOutcome> startNow(qint64 id, bool retainWhileBlocked = false);
  // True only for the saved browser recipe being invalid or missing.
  static bool shouldTerminallyFailQueuedStart(const core::ExceptionPtr& error);
  // The download's status re-read right before a command.
  QCoro::Task<CommandTarget> commandTarget(qint64 id);

  // ---- retries ----
  // The user's retry of a failed, cancelled or network-waiting download.
  QCoro::Task<> retryDownload(qint64 id);
  QCoro::Task<bool> retryDownloadAccepted(qint64 id);
  // One after the other in list order; one failure does not stop the rest.
  QCoro::Task<QSet<qint64>> bulkRetryAcceptedIds(QSet<qint64> ids);
  // (accepted, not accepted).
  QCoro::Task<std::pair<int, int>> bulkRetry(QSet<qint64> ids);
  // Downloads a completed download whose file is gone again, from the beginning.
  QCoro::Task<bool> redownloadMissingFileAccepted(qint64 id);
  QCoro::Task<bool> restartStalledDownload(qint64 id);
  // Resumes a paused or failed download, or asks a queued one to start. A `recovery` scope from
  // the admission gate that holds `id` lets it through while an update is required.
  QCoro::Task<bool> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery = {});
  // Where the next retry of `id` comes from, for its start event; replaces an earlier note.
  void noteRetrySource(qint64 id, RetrySource source, std::optional<QString> adviceId = std::nullopt);
  // An automatic retry or recovery of `id` is armed, running or waiting for a slot.
  bool hasPendingAutomaticFailureRecovery(qint64 id) const;
  RetrySchedulerService& retryScheduler();

  // Raised once, by the tenth completed download; the screen that asks for a rating resets it.
  bool ratingTrigger() const { return ratingTrigger_; }
  void resetRatingTrigger() { ratingTrigger_ = false; }

  // Counters for tests and diagnostics.
  int queuePassCount() const;
  bool isRequestedStart(qint64 id) const;

Q_SIGNALS:
  void changed();
  void ratingTriggered();

private:
  using RetryOptions = DownloadRetryOptions;

  explicit DownloadsNotifier(Dependencies dependencies);
  void init();
  void initQueue();
  // Runs work nobody awaits; its failure is logged, never let into the event loop.
  static QCoro::Task<> runDetached(std::function<QCoro::Task<>()> work, QString what);

  void publish(DownloadsState next);
  settings::SettingsState currentSettings() const;
  bool gateClosed() const;

  void onDownloads(const QList<DownloadEntity>& rows);
  void onDownloadsError(const core::ExceptionPtr& error);
  void handleDownloadStatusChanges(const QList<DownloadEntity>& previous, const QList<DownloadEntity>& rows);
  void scheduleQueueKick();
  void onWorkAdmissionChanged();
  void runPass();
  QCoro::Task<bool> networkAllowsDispatch(QString reason, bool exposeError = false);
  QCoro::Task<bool> vaultAllowsDispatch(DownloadEntity download, bool daemonOwned = false);
  QCoro::Task<std::optional<DownloadEntity>> readRow(qint64 id);
  void invalidateRecovery(qint64 id);
  QCoro::Task<bool> retryDownloadInternal(qint64 id, RetryOptions options);

  // status changes
  void handleRowTransition(const DownloadEntity* old, const DownloadEntity& row, bool notificationsEnabled);
  void runFailureFollowUp(const DownloadEntity& row, bool notificationsEnabled);
  bool isVaultInboxRow(const DownloadEntity& row) const;
  void releaseFinalFailedVaultDownload(qint64 id);
  void checkRatingTrigger();

  Dependencies deps_;
  DownloadsState state_;
  bool disposed_ = false;
  std::unique_ptr<DownloadListWatch> downloadsWatch_;
  QMetaObject::Connection gateConnection_;
  std::shared_ptr<DownloadQueueDispatcher> dispatcher_;
  std::shared_ptr<DownloadRetryCoordinator> retries_;

  // status changes
  QHash<qint64, QDateTime> postProcessStartedAt_;
  bool ratingTrigger_ = false;

  // ---- completed files and start-up ----
public:
  // The user touched the file of `id`: checked at once on this thread and the flag set or cleared;
  // a row that is not completed is never flagged.
  void revalidateFile(qint64 id, const QString& savePath, const QString& filename);
  // Every completed row of the current list checked now, whatever its age.
  QCoro::Task<> revalidateCompletedFiles();
  // Completes once the start-up pass ran the repository's recovery, or stopped before it.
  QCoro::Task<> startupRecovered() const;
  bool isStartupRecovered() const;
  // `callback` runs from the event loop once start-up recovery is over; dropped when `context` goes.
  void onStartupRecovered(QObject* context, std::function<void()> callback) const;
  // Scans of the download list that have finished, applied or dropped (tests, diagnostics).
  int finishedFileScans() const { return finishedFileScans_; }

private:
  void initFileChecks();
  void disposeFileChecks();
  void triggerFileValidation();
  QCoro::Task<> validateFileExistence(QList<DownloadEntity> downloads, std::chrono::milliseconds settledFor);
  QCoro::Task<> checkCompletedRows(QList<DownloadEntity> rows);
  QCoro::Task<QSet<qint64>> findMissing(QList<DownloadEntity> downloads, QList<qsizetype> positions);
  // `positions`: the scanned rows of `downloads`.
  void applyFileCheck(const QList<DownloadEntity>& downloads, const QList<qsizetype>& positions,
                      const QSet<qint64>& missing);
  QSet<qint64> missingIdsStillCompleted(const QList<DownloadEntity>& rows) const;
  QList<DownloadEntity> flaggedRowsRewritten(const QList<DownloadEntity>& previous,
                                             const QList<DownloadEntity>& rows) const;
  QCoro::Task<> validateOnStartup(QList<DownloadEntity> first);
  void startStartupPass(const QList<DownloadEntity>& first);
  void scheduleStartupFileValidation(const QList<DownloadEntity>& first);
  void markStartupRecovered();
  // Ends the dispatch hold of the start-up pass without a pass; false when none was held.
  bool releaseStartupDispatchHold();
  void runFileTask(std::function<QCoro::Task<>(std::shared_ptr<DownloadsNotifier>)> work, const QString& what);

  std::shared_ptr<BoundedDebounce> fileValidationDebounce_;
  quint64 fileCheckGeneration_ = 0;
  int finishedFileScans_ = 0;
  bool startupValidated_ = false;
  bool startupDispatchHeld_ = false;
  std::shared_ptr<core::OneShot<bool>> startupRecovered_;

  // ---- priorities ----
public:
  // Shows the new priority at once and stores it; true when it was stored and the download is
  // still listed. A failed write puts the old value back unless the row changed meanwhile. The
  // new order applies from the next queue pass.
  QCoro::Task<bool> setPriority(qint64 id, DownloadPriority priority);
  // For a download listed for the first time: marks it in smartBoostedIds when its platform is
  // one the user downloads from often. Neither its stored priority nor its turn changes.
  void applySmartQueuePriority(const DownloadEntity& download);
  // The parallel segments of a new download from the settings and the current throughput.
  qint64 resolveNumSegments() const;
  // ---- notices and telemetry ----
public:
  // None once disposed.
  DownloadNotificationCoordinator* noticeCoordinator() const;
  // A notice's tap: home, with the download's details when it is still in the list.
  void openNotificationTarget(const DownloadNotificationMessage& message);

private:
  void initNotices();

  std::shared_ptr<DownloadNotices> notices_;

  // ---- commands ----
public:
  // Each answers whether the command was carried out or was not needed; a refusal puts its text
  // into the state's error. The row's new status arrives through the list.
  QCoro::Task<bool> pauseDownload(qint64 id);
  QCoro::Task<bool> cancelDownload(qint64 id);
  // cancelDownload as a value for lists that cancel a whole group; does nothing once the
  // notifier is gone.
  std::function<QCoro::Task<bool>(qint64 id)> cancelAction();
  // Stops a live recording and keeps what was recorded.
  QCoro::Task<bool> stopAndSaveDownload(qint64 id);
  QCoro::Task<bool> deleteDownload(qint64 id, bool deleteFile = false);
  // With `completedOnly` (history clean-ups) a row that is no longer completed is refused, and
  // its pending recovery and retry are withdrawn only once it is gone.
  QCoro::Task<bool> deleteDownloadEntry(qint64 id, bool completedOnly, bool deleteFile);
  // At most 200 UTF-16 units, cut between code points, without trailing white space.
  QCoro::Task<core::Result<void>> saveUserNote(qint64 id, QString note);
  static QString userNoteForStorage(const QString& note);
  // When the row entered its current processing stretch; none when it is not processing.
  std::optional<QDateTime> postProcessStartedAt(qint64 id) const;

private:
  void publishCommandError(const QString& message);
  void clearWatchProgress(qint64 id);
  static QString deleteFailureMessage(const core::ExceptionPtr& failure);

  // ---- stall watchdog ----
public:
  // The list's stall line reads its stalls and asks it to keep waiting.
  DownloadStallWatchdog& stallWatchdog();

private:
  void initStallWatchdog();

  std::unique_ptr<DownloadStallWatch> stallWatch_;

  // ---- schedules and network waits ----
public:
  // Sets the start time of `id` and its recurrence (type none: a single start).
  QCoro::Task<> scheduleFor(qint64 id, QDateTime time, RecurrenceRule rule);
  QCoro::Task<> cancelSchedule(qint64 id);
  // Starts every scheduled row whose time has come and re-arms the recurring ones.
  QCoro::Task<> checkAndStartScheduledDownloads();
  // The earliest start time among the rows the check would start (pending rows, and finished rows
  // that recur); none when nothing is scheduled.
  std::optional<QDateTime> earliestScheduledDownloadAt() const;
  // Answers whether a waiting resume of a paused download was withdrawn.
  bool withdrawWaitingResume(qint64 id);
  // Retries a download whose live stream start was deferred, without using up an attempt and
  // without back-off; answers whether the retry was accepted.
  QCoro::Task<bool> resumeDeferredLiveDownload(qint64 id);
  // Rechecks of rows waiting for the network that actually ran (tests, diagnostics).
  int networkRecheckCount() const;
  bool hasNetworkRecheckTimers() const;

private:
  void initNetworkWaits();
  QDateTime downloadsNow() const;
  void initSchedules();
  // The scheduled-start check, not awaited (vault unlocks, the gate opening).
  void runScheduledCheck();

  std::shared_ptr<DownloadSchedules> schedules_;
  std::shared_ptr<DownloadNetworkWaits> networkWaits_;

  // ---- playlist sessions ----
public:
  // The one row of a batch or playlist run in the list. A session matches when it is the state's
  // activePlaylist with this playlistId; each change publishes a new state.
  // False while another session is active; otherwise replaces an ended one and answers true.
  bool startPlaylistSession(const QString& playlistId, qint64 total, const QString& groupId, const QString& title);
  // The run started creating its downloads.
  bool updatePlaylistPhase(const QString& playlistId);
  bool incrementPlaylistCompleted(const QString& playlistId);
  bool incrementPlaylistSkipped(const QString& playlistId);
  bool incrementPlaylistFailed(const QString& playlistId, std::optional<qint64> downloadId = std::nullopt);
  // Finished and inactive, also after a cancel.
  void endPlaylistSession(const QString& playlistId);
  // Inactive in the phase it had.
  void cancelPlaylistSession(const QString& playlistId);
  bool isPlaylistSessionActive(const QString& playlistId) const;

private:
  const PlaylistSession* matchingPlaylistSession(const QString& playlistId) const;
  void publishPlaylistSession(PlaylistSession session);

  // ---- bulk operations and extraction failures ----
public:
  // Over the downloading rows among `ids` (one-shot browser POSTs excepted), in list order:
  // (paused, not paused); ids that were not eligible count in neither.
  QCoro::Task<std::pair<int, int>> bulkPause(QList<qint64> ids);
  QCoro::Task<QSet<qint64>> bulkPauseAcceptedIds(QList<qint64> ids);
  // The same over the paused rows; failed rows are not resumed here.
  QCoro::Task<std::pair<int, int>> bulkResume(QList<qint64> ids);
  QCoro::Task<QSet<qint64>> bulkResumeAcceptedIds(QList<qint64> ids);
  // One after the other in the given order; the state shows the first failure only.
  QCoro::Task<BatchResult> bulkDelete(QList<qint64> ids, bool deleteFiles);
  QCoro::Task<QSet<qint64>> bulkDeleteAcceptedIds(QList<qint64> ids, bool deleteFiles);
  // The state shows every failure, joined with "; ".
  QCoro::Task<BatchResult> bulkMove(QList<qint64> ids, QString folder);
  QCoro::Task<BatchResult> bulkRename(QList<qint64> ids, QString pattern);
  // The number of rows removed (or hidden, without files); none on failure. Rows waiting for a
  // slot stay.
  QCoro::Task<std::optional<qint64>> deleteFailedDownloads(bool deleteFiles = false);
  QCoro::Task<std::optional<qint64>> deleteCompletedDownloads(bool deleteFiles = false);
  // Hides the completed rows among `ids` whose files are gone; a row whose file is back loses
  // its missing flag instead. Answers how many were hidden.
  QCoro::Task<int> deleteOrphanedDownloads(QSet<qint64> ids);
  // A failed analysis of `link` as a failed row of its own (reused for the same link); none when
  // it could not be stored.
  QCoro::Task<std::optional<DownloadEntity>> recordExtractionFailure(QString failure, std::optional<QString> thumbnail,
                                                                     std::optional<QString> title,
                                                                     std::optional<QString> uploader, QString link);
  // Gives every extraction failure row of `link` what a later preview found.
  QCoro::Task<> enrichFailedExtractionMetadata(std::optional<QString> thumbnail, std::optional<QString> title,
                                               std::optional<QString> uploader, QString link);

private:
  QCoro::Task<std::pair<QSet<qint64>, BatchResult>> bulkDeleteWithResult(QList<qint64> ids, bool deleteFiles);
  QList<qint64> eligibleIds(const QList<qint64>& ids, DownloadStatus status) const;
  void recordExtractionFacts(const DownloadEntity& row, DownloadErrorCode code);
  QCoro::Task<QSet<qint64>> remainingDownloadIds();

  // ---- sorting rules ----
public:
  // The completed download after the first matching rule moved or renamed it, with its new place
  // stored; unchanged when no rule applies or anything failed (a move whose place cannot be stored
  // is undone).
  QCoro::Task<DownloadEntity> applyPostCompletionRules(DownloadEntity download);

private:
  std::shared_ptr<SortingRuleService> sortingRuleService_;
};

}  // namespace app::downloads
