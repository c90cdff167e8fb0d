#pragma once

// The download repository over the local data source, the engines and the stores a download needs
// besides its row. This file and download_repository_impl.cpp hold the class itself, its shared
// checks and message builders, creation, reads, single-field updates and user playlists; the
// lifecycle operations (pause, resume, retry, recovery, ...) join the class in files of their own.
//
// Everything runs on the application's event loop; races on one download are decided by the data
// source's conditional status writes, so no locks are held here.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "features/downloads/data/browser_recipe_restore.h"
#include "features/downloads/data/daemon_download_ownership_service.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/data/download_row_store.h"
#include "features/downloads/data/repository_ports.h"
#include "features/downloads/data/retry_request_context.h"
#include "features/downloads/data/sqlite_transient_retry.h"
#include "features/downloads/domain/services/playlist_context_holder.h"
#include "features/downloads/records/download_error_code.h"
#include "features/engines/native/download_native_data_source.h"
#include "features/engines/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
template <typename T>
class OneShot;
}

namespace app::downloads {

class DownloadNativeDataSource;
class YtDlpRunDriver;
struct GalleryDownloadPlan;
struct MediaOutputRequest;

// The collaborators, fixed for the repository's life, in the order the repository declares them.
struct DownloadRepositoryDependencies {
  std::shared_ptr<DownloadLocalDataSource> localDataSource;
  std::shared_ptr<YtDlpDataSource> ytDlpDataSource;
  std::shared_ptr<DownloadNativeDataSource> nativeDataSource;
  std::shared_ptr<ports::GalleryDlDataSource> galleryDlDataSource;
  std::shared_ptr<ports::UserAgentService> userAgentService;
  std::shared_ptr<PlaylistContextHolder> playlistContextHolder;
  std::shared_ptr<ports::FileIntegrityService> fileIntegrityService;
  std::shared_ptr<ports::BrowserSessionCookieVault> cookieVault;
  std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
  // Absent unless the daemon direct engine is enabled.
  std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership;
  bool daemonDirectEngineEnabled = false;
  std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
  std::function<QCoro::Task<bool>(qint64 downloadId)> releaseVaultAfterFinalStop;
  std::function<QCoro::Task<>(qint64 downloadId)> onLiveStartupDeferred;
  std::function<QCoro::Task<>(qint64 downloadId)> onLiveDownloadStarted;
  std::function<bool()> isQualityFallbackEnabled;
  std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
  std::function<QCoro::Task<std::optional<bool>>(QString path, qint64 requiredBytes)> diskSpaceProbe;
  // The server's size of a link's media when the row knows none; nothing when it cannot tell.
  std::function<QCoro::Task<std::optional<qint64>>(QString url)> remoteMediaBytes;
  std::shared_ptr<ports::NetworkReachabilityService> networkReachability;
  // How long a failure waits for the reachability probe before it counts the network as reachable.
  std::chrono::milliseconds reachabilityProbeLimit = std::chrono::seconds(8);
  // Whether a folder holds media-output checkpoint state; answers false when not given.
  std::function<QCoro::Task<bool>(QString folder)> mediaCheckpointHasState;
  // Waits of the transient database retry; a real timer when not given.
  RetryWait transientRetryWait;
  // Restores the browser hand-off of a retried download; none: the stored direct-request context
  // or the source page stands in.
  std::shared_ptr<ports::BrowserRecipeRestorer> browserRecipeRestorer;
  // The system temp folder a full restart needs room in; empty: QDir::tempPath().
  QString systemTempFolder;
};

// Not final: tests replace single operations (a retry, a stop) to watch what the queue asks of it.
class DownloadRepositoryImpl : public DownloadRepository {
public:
  explicit DownloadRepositoryImpl(DownloadRepositoryDependencies dependencies);
  ~DownloadRepositoryImpl() override;

  Q_DISABLE_COPY_MOVE(DownloadRepositoryImpl)

  // The playlist context that batch flows stamp before their downloads start.
  const std::shared_ptr<PlaylistContextHolder>& playlistContextHolder() const { return playlistContextHolder_; }

  // ---- creating and reading ----
  Task<DownloadEntity> createDownload(CreateDownloadRequest request, DownloadCreationContext context = {}) override;
  Task<DownloadEntity> getDownloadById(qint64 id) override;
  Task<QList<DownloadEntity>> getAllDownloads() override;
  std::unique_ptr<DownloadListWatch> watchAllDownloads() override;
  Task<std::optional<DownloadEntity>> getDownloadByBrowserIntentId(QString intentId) override;
  Task<QSet<qint64>> getDownloadIdsHeldByPausedExecutions() override;

  // ---- field updates ----
  Task<void> updateDownloadStatus(qint64 id, DownloadStatus status,
                                  std::optional<QString> errorMessage = std::nullopt) override;
  Task<bool> transitionDownloadStatusIfCurrent(QList<DownloadStatus> expected, qint64 id,
                                               DownloadStatus status) override;
  Task<void> updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed, qint64 totalBytes) override;
  Task<void> updateDownloadMetadata(qint64 id, std::optional<QString> title = std::nullopt,
                                    std::optional<QString> thumbnail = std::nullopt,
                                    std::optional<QString> uploader = std::nullopt,
                                    std::optional<QString> qualityLabel = std::nullopt) override;
  Task<void> updateTempDirPath(qint64 id, std::optional<QString> path) override;
  Task<void> updateLocation(qint64 id, QString filename, QString savePath) override;
  Task<void> updateScheduledAt(qint64 id, std::optional<QDateTime> time) override;
  Task<void> updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson) override;
  Task<void> updatePriority(qint64 id, qint64 priority) override;
  Task<void> updateUrl(qint64 id, QString url) override;
  Task<void> updateIsWatched(qint64 id) override;
  Task<void> saveUserNote(qint64 id, QString note) override;

  // ---- user playlists ----
  Task<QList<UserPlaylistSummary>> getUserPlaylists() override;
  std::unique_ptr<database::WatchedQuery> watchUserPlaylistChanges() override;
  Task<QList<UserPlaylistMembership>> getUserPlaylistMemberships() override;
  Task<UserPlaylistChange> createUserPlaylist(QString title) override;
  Task<UserPlaylistChange> addToUserPlaylist(std::vector<qint64> downloadIds,
                                             std::optional<QString> playlistId = std::nullopt,
                                             std::optional<QString> newPlaylistTitle = std::nullopt) override;
  Task<void> renameUserPlaylist(QString playlistId, QString title) override;
  Task<void> deleteUserPlaylist(QString playlistId) override;
  Task<void> reorderUserPlaylist(std::vector<qint64> orderedDownloadIds, QString playlistId) override;
  Task<void> removeFromUserPlaylist(qint64 downloadId, QString playlistId) override;
  Task<void> removeMediaItemFromUserPlaylist(QString mediaItemId, QString playlistId) override;

  // ---- lifecycle: pause, resume, cancel, completion, failure, deletion ---- (download_repository_lifecycle.cpp)
  Task<void> pauseDownload(qint64 id) override;
  Task<void> resumeDownload(qint64 id, core::ProcessRecoveryScope recovery = {}) override;
  Task<void> cancelDownload(qint64 id) override;
  Task<void> completeDownload(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                              std::optional<QString> filename = std::nullopt) override;
  Task<void> failDownload(qint64 id, QString errorMessage, std::optional<DownloadErrorCode> errorCode = std::nullopt,
                          std::optional<QString> classificationMessage = std::nullopt) override;
  Task<void> deleteDownload(qint64 id, bool deleteFile = false, bool removeHistoryProjection = false) override;
  Task<qint64> deleteFailedDownloads(bool deleteFiles, std::vector<qint64> idsToKeep) override;
  Task<qint64> deleteCompletedDownloads(bool deleteFiles) override;

  // Steps shared with the engines' monitors and recovery; they throw.
  // Moves a downloading row to paused; true when it is (now) paused, false when it completed first.
  QCoro::Task<bool> commitPauseUnlessCompleted(qint64 id);
  // True when this call completed the row; a row cancelled meanwhile loses what the engine wrote.
  QCoro::Task<bool> commitCompletionIfActive(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                             std::optional<QString> filename = std::nullopt,
                                             std::optional<DownloadEntity> snapshot = std::nullopt);
  // Removes a file an engine wrote after the row was cancelled, only inside the row's save folder.
  QCoro::Task<> removeOutputWrittenAfterCancel(const DownloadEntity& row, const QString& outputPath);
  static QString storedFailureText(bool vaultTarget, DownloadErrorCode code, const QString& message);
  QCoro::Task<bool> waitsForNetwork(DownloadErrorCode code, const std::optional<DownloadEntity>& row);
  QCoro::Task<bool> settledDuringProbe(qint64 id, DownloadErrorCode code, std::optional<DownloadStatus> statusBefore);
  QCoro::Task<> deleteBrowserSecrets(std::optional<QString> browserIntentId, qint64 id, std::optional<QString> url);
  // True when nothing the download produced is left in its save folder.
  QCoro::Task<bool> deleteOwnedFile(const DownloadEntity& row);
  // True when the row was vault-bound and its vault work was released.
  QCoro::Task<bool> prepareVaultBoundDelete(const DownloadEntity& row);

  // ---- start-up recovery ---- (download_repository_recovery.cpp)
  Task<qint64> recoverDownloadsOnStartup() override;

  // ---- starting stored rows: direct and daemon-owned downloads ---- (download_repository_direct.cpp)
  Task<void> startDownload(qint64 id, StartDownloadOptions options = {}, core::ProcessRecoveryScope recovery = {}) override;
  Task<bool> isDaemonOwned(qint64 id) override;
  Task<QSet<qint64>> getDaemonOwnedDownloadIds() override;
  // Before a row is deleted: lets the daemon go of its job; rows without a record pass. Throws.
  QCoro::Task<> releaseDaemonOwnershipForDelete(const DownloadEntity& row);
  // Native progress monitors that have not returned yet, stopped ones on their way out included.
  int runningNativeMonitorCount() const { return static_cast<int>(liveNativeMonitors_.size()); }
  // Stops every native progress monitor and waits until each has returned; called before the
  // database closes, so that no monitor reads or writes a row after it.
  QCoro::Task<> stopNativeMonitors();
  // Gallery downloads whose monitor still runs.
  int runningGalleryMonitorCount() const { return static_cast<int>(activeGalleryMonitorIds_.size()); }
  // Stops every gallery run and waits until each monitor has returned, leaving their rows for the
  // next start; called before the database closes.
  QCoro::Task<> stopGalleryMonitors();

  // ---- retrying stored rows ---- (download_repository_retry.cpp)
  Task<RetryStart> retryDownload(qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt,
                                 std::optional<RetryDownloadPlan> plan, RetryDownloadOptions options = {}) override;
  // Runs `action` under a work lease of the admission gate (none without a gate); refused at once
  // with the held-for-update failure. The lease covers the action only.
  QCoro::Task<> runWithWorkAdmission(std::function<QCoro::Task<>()> action,
                                     std::optional<qint64> resumingDownloadId = std::nullopt);
  // yt-dlp retry runs whose monitor still waits for them.
  int runningYtdlpRetryMonitorCount() const { return static_cast<int>(runningYtdlpRetryMonitors_.size()); }
  // Interrupts every yt-dlp run the retries started and waits until each monitor has returned,
  // leaving their rows for the next start; called before the database closes.
  QCoro::Task<> stopYtdlpRetryMonitors();

  // ---- live recordings and stalled downloads ---- (download_repository_live.cpp)
  Task<void> stopAndSaveDownload(qint64 id) override;
  QCoro::Task<bool> canRestartStalledDownload(qint64 id) override;
  Task<void> stopStalledDownloadForRestart(qint64 id) override;
  // What a saved live recording becomes, from the row's plan (or its file name without one).
  static MediaOutputRequest liveRecordingOutputRequest(const DownloadEntity& row);

  // ---- yt-dlp retry run ---- (download_repository_ytdlp_run.cpp)
  // Runs a stored yt-dlp download once more and writes every outcome to its row; the retry
  // preparation calls it after moving the row to downloading. A failure is an error outside the
  // run's guarded steps (database, engine), which leaves the row for the caller to settle.
  Task<void> runYtdlpRetry(YtdlpRetryRunInput input);
  // The password of a stored proxy address (which keeps its user name); none: the address runs as stored.
  using ProxyPasswordLookup = std::function<QCoro::Task<std::optional<QString>>(QString address)>;
  void setProxyPasswordLookup(ProxyPasswordLookup lookup);
  // The post-processing budget of a retry: a plain merge by its bytes, a conversion by height and
  // media duration.
  static qint64 ytdlpRetryPostProcessingBudgetSeconds(bool extractAudio, qint64 bytes,
                                                      const std::optional<QString>& target,
                                                      std::optional<qint64> height,
                                                      std::optional<qint64> durationSeconds);
  // The failure text of a retry whose post-processing ran out of that budget.
  static QString ytdlpRetryTimeoutMessage(qint64 budgetSeconds, const std::optional<RetryDownloadPlan>& plan);

  // ---- status groups, always passed in this order ----
  static const QList<DownloadStatus>& startableStatuses();
  static const QList<DownloadStatus>& cancellableStatuses();
  static const QList<DownloadStatus>& engineActiveStatuses();
  static const QList<DownloadStatus>& conversionStatuses();
  static const QList<DownloadStatus>& terminalStatuses();
  static const QList<DownloadErrorCode>& networkFailureCodes();

  // ---- class-wide checks and message builders ----
  // "native_post_once" or "ytdlp_post_once": never paused, resumed or replayed.
  static bool isOneShotPostMethod(const QString& downloadMethod);
  // The native core no longer knows the transfer.
  static bool isMissingNativeTransferError(const QString& errorText);
  // Keeps the first cause of a gallery failure and only the latest retry's cause.
  static QString galleryFailureMessage(const std::optional<QString>& storedMessage, const QString& latestText);
  static QString galleryReplayUnavailableMessage(const std::optional<QString>& storedMessage);
  static QString retryBudgetExhaustedMessage(const std::optional<QString>& storedMessage);
  // "user_" and a random version-4 UUID.
  static QString newUserPlaylistId();

  // Run before a stored row is handed to an engine again; throws the vault refusal.
  QCoro::Task<> guardStoredRowDispatch(const DownloadEntity& row);
  // The row's temp folder, else the yt-dlp durable workspace, holds media-output checkpoint state.
  QCoro::Task<bool> hasRetainedMediaCheckpoint(const DownloadEntity& row);

private:
  // The row mapped; throws DownloadException "Download not found".
  QCoro::Task<DownloadEntity> requireDownload(qint64 id);
  // An ownership link exists; throws a database failure.
  QCoro::Task<bool> isDaemonOwnedRow(qint64 id);
  QCoro::Task<DownloadEntity> createDownloadBody(CreateDownloadRequest request, DownloadCreationContext context);

  // ---- private: lifecycle ----
  QCoro::Task<> pauseBody(qint64 id);
  QCoro::Task<> resumeBody(qint64 id, core::ProcessRecoveryScope recovery);
  QCoro::Task<> cancelBody(qint64 id);
  QCoro::Task<> failBody(qint64 id, const QString& message, std::optional<DownloadErrorCode> errorCode,
                         const std::optional<QString>& classificationMessage);
  QCoro::Task<qint64> deleteMany(QList<DownloadEntity> rows, bool deleteFiles, bool failedRows,
                                 std::vector<qint64> idsToKeep);
  // Starts the row again and makes sure a failed start never leaves it downloading.
  QCoro::Task<> restartStoredRow(qint64 id, core::ProcessRecoveryScope recovery);
  // Gallery runs (download_repository_gallery.cpp): the pause stops the run and waits for its
  // monitor; the cancel stops the run of the row's plan.
  QCoro::Task<> galleryPause(qint64 id);
  QCoro::Task<> galleryCancel(const DownloadEntity& row);
  // Live recordings (download_repository_live.cpp): the row is one whatever its status; a resume
  // or retry that would start a new capture over a savable one is refused.
  bool isLiveRecording(const DownloadEntity& row) const;
  QCoro::Task<> liveRecordingResumeGuard(const DownloadEntity& row);
  QCoro::Task<> stopAndSaveBody(qint64 id);
  QCoro::Task<> stopForRestartBody(qint64 id);

  // ---- private: retrying ----
  struct RetryPreparation;
  QCoro::Task<RetryStart> retryDownloadAdmitted(qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt,
                                                std::optional<RetryDownloadPlan> plan, RetryDownloadOptions options);
  // Throws "Not enough disk space to retry this download" (and fails the row) when a full restart
  // would not fit in the save folder or twice over in the system temp folder.
  QCoro::Task<> guardYtdlpFullRestartDiskSpace(const DownloadEntity& row, std::optional<QString> workingFolder);
  QCoro::Task<> resetOrphanedHlsForRestart(qint64 id, QString workingFolder);
  // Restores the request context of the first run into `preparation` (plan and Referer context).
  QCoro::Task<> restoreRetryRequestContext(const DownloadEntity& row, RetryPreparation& preparation,
                                           bool browserRecipeFallback);
  QCoro::Task<> dispatchRetry(const DownloadEntity& row, RetryPreparation& preparation, bool daemonOwned,
                              bool manualRetry);
  // Detached; never fails: waits for the run and settles a row it left active.
  QCoro::Task<> monitorYtdlpRetry(qint64 id, QCoro::Task<core::Result<void>> run, bool isVault);
  QCoro::Task<> settleAbandonedYtdlpRetry(qint64 id, bool isVault, core::ExceptionPtr error);
  // A paused HLS row whose process is gone starts over from nothing.
  QCoro::Task<> orphanedHlsReset(const DownloadEntity& row);

  // ---- private: start-up recovery ----
  struct RecoveryCheckpointAnswer {
    bool applicable = false;
    qint64 checkpointBytes = 0;
    bool valid = true;
  };
  // One row of the work list; true when it counts.
  QCoro::Task<bool> recoverRow(qint64 id);
  QCoro::Task<bool> recoverConversion(const database::Download& row);
  QCoro::Task<bool> recoverTransfer(const database::Download& row);
  QCoro::Task<> cancelHiddenDownloadAtStartup(const database::Download& row);
  QCoro::Task<RecoveryCheckpointAnswer> reconcileYouTubeCheckpointAtStartup(qint64 id,
                                                                             std::optional<QString> tempFolder);
  QCoro::Task<QSet<QString>> protectedYouTubeTempFolders(const DownloadLocalDataSource::Rows& activeRows);
  QCoro::Task<> clearDanglingTempPaths();
  QCoro::Task<bool> hasYouTubePromotionReceipt(const QString& folder);
  // Finishes a move into the save folder that a YouTube promotion receipt journals; whether the
  // row completed.
  QCoro::Task<bool> finishYouTubePromotion(const database::Download& row);
  // A failed YouTube download whose folder keeps intact checkpoints for a later retry.
  QCoro::Task<bool> holdsRecoverableYouTubeData(const database::Download& row);
  // The engine kill switch that stops granting an extra run to interrupted downloads.
  bool startupRequeueSwitchOn() const;
  // Gallery plans: whether the row's plan reads as one, and whether it replays a media conversion.
  bool hasReadableGalleryPlan(const database::Download& row) const;
  bool galleryPlanReplaysMediaOutput(const database::Download& row) const;

  // ---- private: starting stored rows ----
  // One running native transfer, handed to its monitor.
  struct NativeTransferRun;
  QCoro::Task<> startDownloadAdmitted(qint64 id, StartDownloadOptions options);
  bool canClaimDaemonDirectDownload(const DownloadEntity& row, const StartDownloadOptions& options) const;
  // The guarded move to downloading from a startable status; false when the row left them.
  QCoro::Task<bool> claimDirectStart(qint64 id);
  // Claims the row and has the daemon create its job under `commandId`.
  QCoro::Task<> claimDaemonJob(const DownloadEntity& row, QString commandId);
  QCoro::Task<> startDaemonOwnedDownload(const DownloadEntity& row, const database::DownloadEngineLink& link,
                                         bool vaultBound);
  QCoro::Task<> startNativeTransfer(const DownloadEntity& row, const StartDownloadOptions& options, bool vaultBound);
  // Detached: follows the transfer until it ends and writes the outcome to the row, or until it
  // is stopped.
  QCoro::Task<> pollNativeProgress(std::shared_ptr<NativeTransferRun> run);
  // Starts a monitor of its own for `run`; a monitor the download still had is stopped.
  void watchNativeTransfer(std::shared_ptr<NativeTransferRun> run);
  // Stops the monitor of `id` and waits until it has returned; its transfer is kept for a resume.
  QCoro::Task<> stopNativeMonitor(qint64 id);
  // A fresh monitor for a paused transfer the engine resumed.
  QCoro::Task<> watchResumedNativeTransfer(const DownloadEntity& row);
  // Stops every monitor without waiting: the repository goes.
  void abandonNativeMonitors() noexcept;
  QCoro::Task<> onNativeProgress(const NativeTransferRun& run, NativeDownloadProgress reading, qint64& lastWriteMs);
  QCoro::Task<> completeNativeTransfer(const NativeTransferRun& run);
  QCoro::Task<> failNativeRow(qint64 id, QString text);
  // A version-4 UUID from the system's secure random source.
  static QString uuidV4();

  // ---- private: gallery downloads ---- (download_repository_gallery.cpp)
  struct GalleryRun;
  struct GalleryOutcome;
  QCoro::Task<> startGalleryDownload(const DownloadEntity& row, std::optional<QString> cookiesFile,
                                     std::optional<QString> cookiesFromBrowser, std::optional<QString> proxyUrl,
                                     std::optional<qint64> maxSpeedBytes);
  // Detached; never fails: its errors end in the row.
  QCoro::Task<> monitorGalleryDownload(std::shared_ptr<GalleryRun> run);
  // Stops every gallery monitor without waiting: the repository goes.
  void abandonGalleryMonitors() noexcept;
  QCoro::Task<> galleryMonitorBody(std::shared_ptr<GalleryRun> run);
  QCoro::Task<> onGalleryEvent(std::shared_ptr<GalleryRun> run, GalleryDlProgressEvent event);
  QCoro::Task<> settleGalleryOutcome(std::shared_ptr<GalleryRun> run, GalleryOutcome outcome);
  QCoro::Task<> galleryPauseBody(qint64 id);
  QCoro::Task<bool> isGalleryDownloadStopped(qint64 id);
  QCoro::Task<QList<QPair<std::optional<int>, QString>>> adoptPublishedGalleryOutputs(
      const DownloadEntity& row, const GalleryDownloadPlan& plan, const std::optional<QList<int>>& selection);
  // Creates and completes a child row for one delivered file; false when none stands for it.
  // With a group, the child joins it at the index number minus 1.
  QCoro::Task<bool> recordGalleryChild(const DownloadEntity& row, const QString& path, int number, int count,
                                       const QString& creationFailureLog,
                                       std::optional<QString> groupId = std::nullopt);
  QCoro::Task<> discardUnfinishedGalleryChild(qint64 childId);
  // Fails the row with the gallery failure text of `text` (the first failure of the row kept).
  QCoro::Task<> failGallery(const GalleryRun& run, const QString& text,
                            std::optional<DownloadErrorCode> code = std::nullopt);
  QCoro::Task<> storeGalleryPlan(qint64 id, const GalleryDownloadPlan& plan);
  // The file check of delivered gallery files: the given service, else missing and empty files
  // fail and media files must open in ffprobe.
  QCoro::Task<ports::FileIntegrityResult> verifyGalleryFile(QString path);

  // ---- private: yt-dlp retry run ----
  // The named inputs of a run, set only by the run's own restarts; the run's state.
  struct YtdlpRetryOptions;
  struct YtdlpRetryRun;
  QCoro::Task<> retryYtdlpDownload(YtdlpRetryRunInput input, const YtdlpRetryOptions& options);
  QCoro::Task<YtDlpDownloadRequest> ytdlpRetryRequest(const YtdlpRetryRun& run);
  // false: stop reading events.
  QCoro::Task<bool> onYtdlpRetryEvent(std::shared_ptr<YtdlpRetryRun> run, YtDlpProgressEvent event);
  QCoro::Task<bool> onYtdlpRetryComplete(std::shared_ptr<YtdlpRetryRun> run, YtDlpDownloadComplete complete);
  QCoro::Task<> onYtdlpRetryError(std::shared_ptr<YtdlpRetryRun> run, YtDlpException failure);
  QCoro::Task<> onYtdlpRetryCancelled(std::shared_ptr<YtdlpRetryRun> run);
  QCoro::Task<> failYtdlpRetry(const YtdlpRetryRun& run, DownloadErrorCode code, const QString& message);
  // The shared driver of the run's engine process over its row.
  std::shared_ptr<YtDlpRunDriver> makeYtdlpRetryDriver(const std::shared_ptr<YtdlpRetryRun>& run);
  // YouTube attempts of a retry: policy, receipt, chain, reason and locator budget; the attempt.
  QCoro::Task<> setUpYtdlpRetryYouTube(std::shared_ptr<YtdlpRetryRun> run);
  void planYtdlpRetryAttempt(YtdlpRetryRun& run) const;
  // After a failure: whether the run restarts (locator refresh, HLS fallback or authentication
  // switch) once its events end, instead of recording the failure.
  QCoro::Task<bool> ytdlpRetryAsksForRestart(std::shared_ptr<YtdlpRetryRun> run, const YtDlpException& failure,
                                             DownloadErrorCode code, QString stored);
  QCoro::Task<> restartYtdlpRetryIfAsked(std::shared_ptr<YtdlpRetryRun> run);

  // ---- collaborators ----
  std::shared_ptr<DownloadLocalDataSource> localDataSource_;
  // Reads, single-field writes and user playlists.
  std::shared_ptr<DownloadRowStore> rows_;
  std::shared_ptr<YtDlpDataSource> ytDlpDataSource_;
  std::shared_ptr<DownloadNativeDataSource> nativeDataSource_;
  std::shared_ptr<ports::GalleryDlDataSource> galleryDlDataSource_;
  std::shared_ptr<ports::UserAgentService> userAgentService_;
  std::shared_ptr<PlaylistContextHolder> playlistContextHolder_;
  std::shared_ptr<ports::FileIntegrityService> fileIntegrityService_;
  std::shared_ptr<ports::BrowserSessionCookieVault> cookieVault_;
  std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault_;
  std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership_;
  bool daemonDirectEngineEnabled_ = false;
  std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry_;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission_;
  std::function<QCoro::Task<bool>(qint64)> releaseVaultAfterFinalStop_;
  std::function<QCoro::Task<>(qint64)> onLiveStartupDeferred_;
  std::function<QCoro::Task<>(qint64)> onLiveDownloadStarted_;
  std::function<bool()> isQualityFallbackEnabled_;
  std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate_;
  std::function<QCoro::Task<std::optional<bool>>(QString, qint64)> diskSpaceProbe_;
  std::function<QCoro::Task<std::optional<qint64>>(QString)> remoteMediaBytes_;
  std::shared_ptr<ports::NetworkReachabilityService> networkReachability_;
  std::chrono::milliseconds reachabilityProbeLimit_;
  std::function<QCoro::Task<bool>(QString)> mediaCheckpointHasState_;
  RetryWait transientRetryWait_;

  // ---- in-memory state: per download id, empty at every launch ----
  // Gallery starts claimed until their monitor ends.
  QSet<qint64> activeGalleryMonitorIds_;
  // Gallery runs that moved their row to downloading, until their monitor ends.
  QSet<qint64> runningGalleryDownloadIds_;
  // Gallery pauses under way.
  QSet<qint64> pausingGalleryDownloadIds_;
  // The run of each running gallery monitor.
  QHash<qint64, std::shared_ptr<GalleryRun>> galleryMonitors_;
  // The gallery pause in flight, shared by concurrent pauses of one id (its failure, or null).
  QHash<qint64, std::shared_ptr<core::OneShot<core::ExceptionPtr>>> galleryPauseOperations_;
  // Monitors hold a weak reference and stop once the repository is gone.
  std::shared_ptr<int> galleryMonitorLifetime_ = std::make_shared<int>(0);
  // yt-dlp retries that ended with a pause or an interruption by app shutdown.
  QSet<qint64> pausedOrInterruptedYtdlpRetries_;

  // ---- state: starting stored rows ----
  // The current monitor of each download. A monitor is known by its run, not by the download
  // id: a download paused, cancelled or started again gets a new one, and the old one stops.
  QHash<qint64, std::shared_ptr<NativeTransferRun>> nativeMonitors_;
  // Every monitor that has not returned yet, by its generation.
  QHash<quint64, std::shared_ptr<NativeTransferRun>> liveNativeMonitors_;
  // The transfers of paused downloads whose monitor was stopped, for their resume.
  QHash<qint64, std::shared_ptr<NativeTransferRun>> pausedNativeTransfers_;
  quint64 lastNativeMonitorGeneration_ = 0;
  // Monitors hold a weak reference and stop once the repository is gone.
  std::shared_ptr<int> nativeMonitorLifetime_ = std::make_shared<int>(0);

  // ---- state: yt-dlp retry run ----
  ProxyPasswordLookup proxyPasswordLookup_;

  // ---- state: retrying ----
  std::shared_ptr<ports::BrowserRecipeRestorer> browserRecipeRestorer_;
  QString systemTempFolder_;
  // The downloads of the yt-dlp retry monitors still running, once per monitor.
  QMultiHash<qint64, int> runningYtdlpRetryMonitors_;
  // Monitors hold a weak reference and stop once the repository is gone.
  std::shared_ptr<int> retryMonitorLifetime_ = std::make_shared<int>(0);
};

}  // namespace app::downloads
