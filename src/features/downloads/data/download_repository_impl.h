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
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/data/repository_ports.h"
#include "features/downloads/data/sqlite_transient_retry.h"
#include "features/downloads/domain/download_error_code.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::downloads {

class DownloadNativeDataSource;

// The collaborators, fixed for the repository's life, in the order the repository declares them.
struct DownloadRepositoryDependencies {
  std::shared_ptr<DownloadLocalDataSource> localDataSource;
  std::shared_ptr<ports::YtDlpDataSource> ytDlpDataSource;
  std::shared_ptr<DownloadNativeDataSource> nativeDataSource;
  std::shared_ptr<ports::GalleryDlDataSource> galleryDlDataSource;
  std::shared_ptr<ports::UserAgentService> userAgentService;
  std::shared_ptr<ports::PlaylistContextHolder> playlistContextHolder;
  std::shared_ptr<ports::FileIntegrityService> fileIntegrityService;
  std::shared_ptr<ports::BrowserSessionCookieVault> cookieVault;
  std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
  // Absent unless the daemon direct engine is enabled.
  std::shared_ptr<ports::DaemonDownloadOwnershipService> daemonOwnership;
  bool daemonDirectEngineEnabled = false;
  std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
  std::function<QCoro::Task<bool>(qint64 downloadId)> releaseVaultAfterFinalStop;
  std::function<QCoro::Task<>(qint64 downloadId)> onLiveStartupDeferred;
  std::function<QCoro::Task<>(qint64 downloadId)> onLiveDownloadStarted;
  std::function<bool()> isQualityFallbackEnabled;
  std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
  std::function<QCoro::Task<std::optional<bool>>(QString path, qint64 requiredBytes)> diskSpaceProbe;
  std::shared_ptr<ports::NetworkReachabilityService> networkReachability;
  // Whether a folder holds media-output checkpoint state; answers false when not given.
  std::function<QCoro::Task<bool>(QString folder)> mediaCheckpointHasState;
  // Waits of the transient database retry; a real timer when not given.
  RetryWait transientRetryWait;
};

class DownloadRepositoryImpl final : public DownloadRepository {
public:
  explicit DownloadRepositoryImpl(DownloadRepositoryDependencies dependencies);
  ~DownloadRepositoryImpl() override;

  Q_DISABLE_COPY_MOVE(DownloadRepositoryImpl)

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

  // ---- collaborators ----
  std::shared_ptr<DownloadLocalDataSource> localDataSource_;
  std::shared_ptr<ports::YtDlpDataSource> ytDlpDataSource_;
  std::shared_ptr<DownloadNativeDataSource> nativeDataSource_;
  std::shared_ptr<ports::GalleryDlDataSource> galleryDlDataSource_;
  std::shared_ptr<ports::UserAgentService> userAgentService_;
  std::shared_ptr<ports::PlaylistContextHolder> playlistContextHolder_;
  std::shared_ptr<ports::FileIntegrityService> fileIntegrityService_;
  std::shared_ptr<ports::BrowserSessionCookieVault> cookieVault_;
  std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault_;
  std::shared_ptr<ports::DaemonDownloadOwnershipService> daemonOwnership_;
  bool daemonDirectEngineEnabled_ = false;
  std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry_;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission_;
  std::function<QCoro::Task<bool>(qint64)> releaseVaultAfterFinalStop_;
  std::function<QCoro::Task<>(qint64)> onLiveStartupDeferred_;
  std::function<QCoro::Task<>(qint64)> onLiveDownloadStarted_;
  std::function<bool()> isQualityFallbackEnabled_;
  std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate_;
  std::function<QCoro::Task<std::optional<bool>>(QString, qint64)> diskSpaceProbe_;
  std::shared_ptr<ports::NetworkReachabilityService> networkReachability_;
  std::function<QCoro::Task<bool>(QString)> mediaCheckpointHasState_;
  RetryWait transientRetryWait_;

  // ---- in-memory state: per download id, empty at every launch ----
  // Gallery starts claimed until their monitor ends.
  QSet<qint64> activeGalleryMonitorIds_;
  // Gallery runs that moved their row to downloading, until their monitor ends.
  QSet<qint64> runningGalleryDownloadIds_;
  // Gallery pauses under way.
  QSet<qint64> pausingGalleryDownloadIds_;
  // Completion of each running gallery monitor.
  QHash<qint64, std::shared_ptr<QCoro::Task<>>> galleryMonitors_;
  // The gallery pause in flight, shared by concurrent pauses of one id.
  QHash<qint64, std::shared_ptr<QCoro::Task<core::Result<void>>>> galleryPauseOperations_;
  // yt-dlp retries that ended with a pause or an interruption by app shutdown.
  QSet<qint64> pausedOrInterruptedYtdlpRetries_;
};

}  // namespace app::downloads
