#pragma once

// The download repository over the local data source, the engines and the stores a download needs
// besides its row: a facade that hands out the row store (reads, single-field writes and user
// playlists) as its rows, DownloadLifecycle (pause, resume, ..., failures through
// DownloadFailureWriter) as its lifecycle and the controls over the engine runs as its engine
// runs, and gives creation (DownloadCreation) and the engine runs to classes of their own (the
// direct and daemon starts, the native transfer, the retry preparation, the yt-dlp retry runs,
// live captures, start-up recovery, the gallery runs). This file and download_repository_impl.cpp
// hold the wiring; the retry dispatch joins the class in a file of its own; the status groups,
// checks and message builders the parts share are in download_rules.h.
//
// Everything runs on the application's event loop; races on one download are decided by the data
// source's conditional status writes, so no locks are held here.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "features/downloads/public/data/browser_recipe_restore.h"
#include "features/downloads/data/daemon_download_ownership_service.h"
#include "features/downloads/data/download_engine_runs.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/data/download_retry_preparation.h"
#include "features/downloads/data/download_row_store.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/public/data/retry_request_context.h"
#include "features/downloads/data/sqlite_transient_retry.h"
#include "features/downloads/public/domain/services/playlist_context_holder.h"
#include "features/downloads/records/download_error_code.h"
#include "features/engines/public/native/download_native_data_source.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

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

namespace app::engines {
class DownloadNativeDataSource;
}

namespace app::core {
class ProcessWorkAdmissionGate;
template <typename T>
class OneShot;
}

namespace app::downloads {

class DownloadCreation;
class DownloadDirectStarts;
class DownloadFailureWriter;
class DownloadLifecycle;
class DownloadStartupRecovery;
class GalleryDownloadRuns;
class NativeDownloadRun;
class YtDlpRuns;
class LiveRecordingCapture;
class DiskFullPartialRelease;

// The collaborators, fixed for the repository's life, in parts, one per job;
// `DownloadRepositoryDependencies` joins them, so a wiring sets each field by its name.
// The rows and what is kept beside them: secrets, the vault, playlist context.
struct DownloadRepositoryStorage {
  std::shared_ptr<DownloadLocalDataSource> localDataSource;
  std::shared_ptr<PlaylistContextHolder> playlistContextHolder;
  std::shared_ptr<ports::BrowserSessionCookieVault> cookieVault;
  std::shared_ptr<ports::BrowserDirectRequestVault> directRequestVault;
  // Restores the browser hand-off of a retried download; none: the stored direct-request context
  // or the source page stands in.
  std::shared_ptr<ports::BrowserRecipeRestorer> browserRecipeRestorer;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission;
  std::function<QCoro::Task<bool>(qint64 downloadId)> releaseVaultAfterFinalStop;
  // Waits of the transient database retry; a real timer when not given.
  RetryWait transientRetryWait;
};
// The engines a download runs in and what they report to.
struct DownloadRepositoryEngines {
  std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource;
  std::shared_ptr<engines::DownloadNativeDataSource> nativeDataSource;
  std::shared_ptr<engines::ports::GalleryDlDataSource> galleryDlDataSource;
  std::shared_ptr<ports::UserAgentService> userAgentService;
  std::shared_ptr<media_output::ports::FileIntegrityService> fileIntegrityService;
  // Absent unless the daemon direct engine is enabled.
  std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership;
  bool daemonDirectEngineEnabled = false;
  std::shared_ptr<ports::DownloadProgressRegistry> progressRegistry;
  std::function<bool()> isQualityFallbackEnabled;
  // Whether a folder holds media-output checkpoint state; answers false when not given.
  std::function<QCoro::Task<bool>(QString folder)> mediaCheckpointHasState;
};
// What a start or retry must pass first: the update hold and the room it needs.
struct DownloadRepositoryAdmission {
  std::shared_ptr<core::ProcessWorkAdmissionGate> workAdmissionGate;
  std::function<QCoro::Task<std::optional<bool>>(QString path, qint64 requiredBytes)> diskSpaceProbe;
  // The server's size of a link's media when the row knows none, asked with what the retry sends;
  // nothing when it cannot tell.
  std::function<QCoro::Task<std::optional<qint64>>(QString url, RemoteMediaSize::RequestContext context)> remoteMediaBytes;
  // The system temp folder a full restart needs room in; empty: QDir::tempPath().
  QString systemTempFolder;
};
// The waits a download can be put in: for the network, and the live watch.
struct DownloadRepositoryWaits {
  std::shared_ptr<ports::NetworkReachabilityService> networkReachability;
  // How long a failure waits for the reachability probe before it counts the network as reachable.
  std::chrono::milliseconds reachabilityProbeLimit = std::chrono::seconds(8);
  // True when the source execution took the deferred live download back under its live watch.
  std::function<QCoro::Task<bool>(qint64 downloadId)> onLiveStartupDeferred;
  std::function<QCoro::Task<bool>(qint64 downloadId)> onLiveDownloadStarted;
};
struct DownloadRepositoryDependencies : DownloadRepositoryStorage,
                                        DownloadRepositoryEngines,
                                        DownloadRepositoryAdmission,
                                        DownloadRepositoryWaits {};

// Not final: tests replace single operations (a retry, a stop) to watch what the queue asks of it.
class DownloadRepositoryImpl : public DownloadRepository {
public:
  explicit DownloadRepositoryImpl(DownloadRepositoryDependencies dependencies);
  ~DownloadRepositoryImpl() override;

  Q_DISABLE_COPY_MOVE(DownloadRepositoryImpl)

  // The playlist context that batch flows stamp before their downloads start.
  const std::shared_ptr<PlaylistContextHolder>& playlistContextHolder() const;

  // ---- creating ---- (DownloadCreation)
  Task<DownloadEntity> createDownload(CreateDownloadRequest request, DownloadCreationContext context = {}) override;

  // ---- the stored rows ---- (DownloadRowStore)
  // Not final: tests hand out a row store that replaces single operations.
  std::shared_ptr<DownloadRowRepository> rows() const override { return rows_; }

  // ---- lifecycle: pause, resume, cancel, completion, failure, deletion ---- (DownloadLifecycle)
  // Not final: tests hand out a lifecycle that replaces single operations; the repository's own
  // steps go through this too.
  std::shared_ptr<DownloadLifecycleRepository> lifecycle() const override;

  // ---- the engine runs: monitor counts and stops, the yt-dlp retry run, the proxy password
  // lookup, the work lease ---- (DownloadEngineRuns)
  DownloadEngineRuns& engineRuns() const { return *engineRuns_; }
  YtDlpRuns& ytDlpRuns() const override { return *ytDlpRuns_; }

  // ---- start-up recovery ---- (DownloadStartupRecovery)
  Task<qint64> recoverDownloadsOnStartup() override;

  // ---- starting stored rows: direct and daemon-owned downloads ---- (DownloadDirectStarts)
  Task<void> startDownload(qint64 id, StartDownloadOptions options = {}, core::ProcessRecoveryScope recovery = {}) override;
  Task<bool> isDaemonOwned(qint64 id) override;
  Task<QSet<qint64>> getDaemonOwnedDownloadIds() override;

  // ---- retrying stored rows ---- (DownloadRetryPreparation, then download_repository_retry.cpp)
  Task<RetryStart> retryDownload(qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt,
                                 std::optional<RetryDownloadPlan> plan, RetryDownloadOptions options = {}) override;

  // ---- live recordings and stalled downloads ---- (LiveRecordingCapture)
  Task<void> stopAndSaveDownload(qint64 id) override;
  QCoro::Task<bool> canRestartStalledDownload(qint64 id) override;
  Task<void> stopStalledDownloadForRestart(qint64 id) override;

  // ---- a full disk ---- (DiskFullPartialRelease)
  Task<qint64> freeDiskFullPartials(qint64 id) override;

  // Run before a stored row is handed to an engine again; throws the vault refusal.
  QCoro::Task<> guardStoredRowDispatch(const DownloadEntity& row);
  // The row's temp folder, else the yt-dlp durable workspace, holds media-output checkpoint state.
  QCoro::Task<bool> hasRetainedMediaCheckpoint(const DownloadEntity& row);

private:
  // The row mapped; throws DownloadException "Download not found".
  QCoro::Task<DownloadEntity> requireDownload(qint64 id);
  // An ownership link exists; throws a database failure.
  QCoro::Task<bool> isDaemonOwnedRow(qint64 id);

  // ---- private: retrying ----
  // Hands the prepared row to its engine: the daemon, a gallery run, a direct start or a yt-dlp
  // retry run.
  QCoro::Task<> dispatchRetry(const DownloadRetryPreparation::Prepared& preparation, bool manualRetry);

  // ---- private: starting stored rows ----
  // Through the lifecycle's failure, so a network failure while the network is down waits for it.
  QCoro::Task<> failNativeRow(qint64 id, QString text);

  // ---- collaborators ----
  std::shared_ptr<DownloadLocalDataSource> localDataSource_;
  // Reads, single-field writes and user playlists.
  std::shared_ptr<DownloadRowStore> rows_;
  std::unique_ptr<DownloadCreation> creation_;
  std::unique_ptr<DownloadStartupRecovery> recovery_;
  std::unique_ptr<NativeDownloadRun> native_;
  // Every yt-dlp run, new and stored.
  std::unique_ptr<YtDlpRuns> ytDlpRuns_;
  std::unique_ptr<DownloadRetryPreparation> retryPreparation_;
  std::unique_ptr<DownloadDirectStarts> starts_;
  // Gallery runs, their monitors, pauses and cancels.
  std::unique_ptr<GalleryDownloadRuns> gallery_;
  std::unique_ptr<LiveRecordingCapture> live_;
  std::unique_ptr<DiskFullPartialRelease> partialRelease_;
  // Writes failures, or the wait for the network.
  std::unique_ptr<DownloadFailureWriter> failures_;
  // Pause, resume, cancel, completion and deletion; the engine runs above outlive it.
  std::shared_ptr<DownloadLifecycle> lifecycle_;
  std::unique_ptr<DownloadEngineRuns> engineRuns_;
  std::shared_ptr<engines::YtDlpDataSource> ytDlpDataSource_;
  std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership_;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission_;
  std::function<QCoro::Task<bool>(QString)> mediaCheckpointHasState_;
};

}  // namespace app::downloads
