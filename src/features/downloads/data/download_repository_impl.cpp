#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "features/downloads/data/download_mapper.h"
#include "features/downloads/data/download_direct_starts.h"
#include "features/downloads/data/download_failure_writer.h"
#include "features/downloads/data/download_lifecycle.h"
#include "features/downloads/data/download_startup_recovery.h"
#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/data/live_recording_capture.h"
#include "features/downloads/data/native_download_run.h"
#include "features/downloads/data/ytdlp_retry_runs.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <algorithm>

namespace app::downloads {

using core::AppException;
using core::Result;

namespace {

using repository_shared::kDaemonUnavailable;

// Playlist ids stamped by the start use case: "batch_<text>" groups a batch, a "__sel_" suffix
// marks a selection inside a source playlist.
bool isBatchGroupPlaylistId(const QString& id) { return id.startsWith(QLatin1String("batch_")); }
bool isSelectionPlaylistId(const QString& id) { return id.contains(QLatin1String("__sel_")); }
std::optional<QString> sourceIdOfSelectionPlaylist(const QString& id) {
  static const QRegularExpression selection(QStringLiteral("^(yt_.+)__sel_[0-9a-f]{16}$"));
  const QRegularExpressionMatch match = selection.match(id);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

std::optional<QString> playlistKindOf(const QString& playlistId) {
  if (isSelectionPlaylistId(playlistId)) return QStringLiteral("youtube_playlist");
  if (isBatchGroupPlaylistId(playlistId)) return QStringLiteral("batch");
  return std::nullopt;
}


}  // namespace

DownloadRepositoryImpl::DownloadRepositoryImpl(DownloadRepositoryDependencies dependencies)
    : localDataSource_(std::move(dependencies.localDataSource)),
      ytDlpDataSource_(std::move(dependencies.ytDlpDataSource)),
      playlistContextHolder_(std::move(dependencies.playlistContextHolder)),
      daemonOwnership_(std::move(dependencies.daemonOwnership)),
      vaultAdmission_(std::move(dependencies.vaultAdmission)),
      workAdmissionGate_(std::move(dependencies.workAdmissionGate)),
      mediaCheckpointHasState_(std::move(dependencies.mediaCheckpointHasState)),
      transientRetryWait_(std::move(dependencies.transientRetryWait)) {
  rows_ = std::make_shared<DownloadRowStore>(localDataSource_, vaultAdmission_, daemonOwnership_);
  DownloadFailureWriter::Dependencies failures;
  failures.localDataSource = localDataSource_;
  failures.vaultAdmission = vaultAdmission_;
  failures.networkReachability = std::move(dependencies.networkReachability);
  failures.reachabilityProbeLimit = dependencies.reachabilityProbeLimit;
  failures_ = std::make_unique<DownloadFailureWriter>(std::move(failures));
  const std::shared_ptr<ports::BrowserDirectRequestVault>& directRequestVault = dependencies.directRequestVault;
  const std::shared_ptr<ports::FileIntegrityService>& fileIntegrityService = dependencies.fileIntegrityService;
  const auto deleteSecrets = [this](std::optional<QString> browserIntentId, qint64 id) {
    return lifecycle_->deleteBrowserSecrets(std::move(browserIntentId), id, std::nullopt);
  };
  DownloadStartupRecovery::Dependencies recovery;
  recovery.localDataSource = localDataSource_;
  recovery.ytDlpDataSource = ytDlpDataSource_;
  recovery.directRequestVault = directRequestVault;
  recovery.isDaemonOwned = [this](qint64 id) { return isDaemonOwnedRow(id); };
  recovery.hasRetainedMediaCheckpoint = [this](const DownloadEntity& row) { return hasRetainedMediaCheckpoint(row); };
  recovery.completeIfActive = [this](qint64 id, qint64 bytes, QString filename, DownloadEntity snapshot) {
    return lifecycle_->commitCompletionIfActive(id, bytes, bytes, std::move(filename), std::move(snapshot));
  };
  recovery.deleteBrowserSecrets = deleteSecrets;
  recovery_ = std::make_unique<DownloadStartupRecovery>(std::move(recovery));

  NativeDownloadRun::Dependencies native;
  native.localDataSource = localDataSource_;
  native.nativeDataSource = dependencies.nativeDataSource;
  native.directRequestVault = directRequestVault;
  native.progressRegistry = dependencies.progressRegistry;
  native.vaultAdmission = vaultAdmission_;
  native.claimStart = [this](qint64 id) { return starts_->claimDirectStart(id); };
  native.requireDownload = [this](qint64 id) { return requireDownload(id); };
  native.failRow = [this](qint64 id, QString text) { return failNativeRow(id, std::move(text)); };
  native.completeIfActive = [this](qint64 id, qint64 bytes, DownloadEntity snapshot) {
    return lifecycle_->commitCompletionIfActive(id, bytes, bytes, std::nullopt, std::move(snapshot));
  };
  native.deleteBrowserSecrets = deleteSecrets;
  native_ = std::make_unique<NativeDownloadRun>(std::move(native));

  YtDlpRetryRuns::Dependencies retries;
  retries.localDataSource = localDataSource_;
  retries.ytDlpDataSource = ytDlpDataSource_;
  retries.fileIntegrityService = fileIntegrityService;
  retries.progressRegistry = std::move(dependencies.progressRegistry);
  retries.mediaCheckpointHasState = mediaCheckpointHasState_;
  retries.isQualityFallbackEnabled = std::move(dependencies.isQualityFallbackEnabled);
  retries.onLiveStartupDeferred = std::move(dependencies.onLiveStartupDeferred);
  retries.onLiveDownloadStarted = std::move(dependencies.onLiveDownloadStarted);
  retries.requireDownload = [this](qint64 id) { return requireDownload(id); };
  retries.completeIfActive = [this](qint64 id, qint64 bytes, std::optional<QString> filename, DownloadEntity snapshot) {
    return lifecycle_->commitCompletionIfActive(id, bytes, bytes, std::move(filename), std::move(snapshot));
  };
  retries.deleteBrowserSecrets = deleteSecrets;
  // A coroutine of its own: the row is kept in its frame while the probe waits.
  retries.waitsForNetwork = [this](DownloadErrorCode code, std::optional<DownloadEntity> row) -> QCoro::Task<bool> {
    co_return co_await failures_->waitsForNetwork(code, row);
  };
  retries.settledDuringProbe = [this](qint64 id, DownloadErrorCode code, std::optional<DownloadStatus> before) {
    return failures_->settledDuringProbe(id, code, before);
  };
  retries_ = std::make_unique<YtDlpRetryRuns>(std::move(retries));

  LiveRecordingCapture::Dependencies live;
  live.localDataSource = localDataSource_;
  live.ytDlpDataSource = ytDlpDataSource_;
  live.vaultAdmission = vaultAdmission_;
  live.fileIntegrityService = fileIntegrityService;
  live.requireDownload = [this](qint64 id) { return requireDownload(id); };
  live.completeIfActive = [this](qint64 id, qint64 bytes, QString filename, DownloadEntity snapshot) {
    return lifecycle_->commitCompletionIfActive(id, bytes, bytes, std::move(filename), std::move(snapshot));
  };
  live.isDaemonOwned = [this](qint64 id) { return isDaemonOwnedRow(id); };
  live.canRestart = [this](qint64 id) { return canRestartStalledDownload(id); };
  live.pauseGallery = [this](qint64 id) { return gallery_->pause(id); };
  live.commitPause = [this](qint64 id) { return lifecycle_->commitPauseUnlessCompleted(id); };
  live_ = std::make_unique<LiveRecordingCapture>(std::move(live));

  DownloadRetryPreparation::Dependencies preparation;
  preparation.localDataSource = localDataSource_;
  preparation.ytDlpDataSource = ytDlpDataSource_;
  preparation.vaultAdmission = vaultAdmission_;
  preparation.daemonOwnership = daemonOwnership_;
  preparation.browserRecipeRestorer = std::move(dependencies.browserRecipeRestorer);
  preparation.directRequestVault = directRequestVault;
  preparation.mediaCheckpointHasState = mediaCheckpointHasState_;
  preparation.diskSpaceProbe = std::move(dependencies.diskSpaceProbe);
  preparation.remoteMediaBytes = std::move(dependencies.remoteMediaBytes);
  preparation.systemTempFolder = std::move(dependencies.systemTempFolder);
  preparation.requireDownload = [this](qint64 id) { return requireDownload(id); };
  preparation.liveResumeGuard = [this](const DownloadEntity& row) { return live_->resumeGuard(row); };
  preparation.isGalleryPausing = [this](qint64 id) { return gallery_->isPausing(id); };
  retryPreparation_ = std::make_unique<DownloadRetryPreparation>(std::move(preparation));

  DownloadDirectStarts::Dependencies starts;
  starts.localDataSource = localDataSource_;
  starts.vaultAdmission = vaultAdmission_;
  starts.directRequestVault = directRequestVault;
  starts.daemonOwnership = daemonOwnership_;
  starts.daemonDirectEngineEnabled = dependencies.daemonDirectEngineEnabled;
  starts.workAdmissionGate = workAdmissionGate_;
  starts.requireDownload = [this](qint64 id) { return requireDownload(id); };
  starts.startGallery = [this](const DownloadEntity& row, const DownloadDirectStarts::StartOptions& options) {
    return gallery_->start(row, options.galleryCookiesFile, options.galleryCookiesFromBrowser, options.proxyUrl,
                                options.maxSpeedBytes);
  };
  starts.startNative = [this](const DownloadEntity& row, std::optional<qint64> maxSpeedBytes,
                              std::optional<QString> proxyUrl, bool vaultBound) {
    return native_->start(row, maxSpeedBytes, proxyUrl, vaultBound);
  };
  starts.failRow = [this](qint64 id, QString text) { return failNativeRow(id, std::move(text)); };
  starts_ = std::make_unique<DownloadDirectStarts>(std::move(starts));

  GalleryDownloadRuns::Dependencies gallery;
  gallery.localDataSource = localDataSource_;
  gallery.galleryDlDataSource = std::move(dependencies.galleryDlDataSource);
  gallery.ytDlpDataSource = ytDlpDataSource_;
  gallery.playlistContextHolder = playlistContextHolder_;
  gallery.fileIntegrityService = fileIntegrityService;
  gallery.requireDownload = [this](qint64 id) { return requireDownload(id); };
  gallery.createDownload = [this](CreateDownloadRequest request) { return createDownload(std::move(request)); };
  gallery.completeDownload = [this](qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                    std::optional<QString> filename) {
    return completeDownload(id, downloadedBytes, totalBytes, std::move(filename));
  };
  gallery.deleteDownload = [this](qint64 id) { return deleteDownload(id); };
  gallery.failDownload = [this](qint64 id, QString message, std::optional<DownloadErrorCode> code,
                                std::optional<QString> classificationMessage) {
    return failDownload(id, std::move(message), code, std::move(classificationMessage));
  };
  gallery.commitPause = [this](qint64 id) { return lifecycle_->commitPauseUnlessCompleted(id); };
  gallery.removeOutputWrittenAfterCancel = [this](const DownloadEntity& row, const QString& path) {
    return lifecycle_->removeOutputWrittenAfterCancel(row, path);
  };
  gallery_ = std::make_unique<GalleryDownloadRuns>(std::move(gallery));

  DownloadLifecycle::Dependencies lifecycle;
  lifecycle.localDataSource = localDataSource_;
  lifecycle.ytDlpDataSource = ytDlpDataSource_;
  lifecycle.nativeDataSource = std::move(dependencies.nativeDataSource);
  lifecycle.daemonOwnership = daemonOwnership_;
  lifecycle.vaultAdmission = vaultAdmission_;
  lifecycle.cookieVault = std::move(dependencies.cookieVault);
  lifecycle.directRequestVault = directRequestVault;
  lifecycle.releaseVaultAfterFinalStop = std::move(dependencies.releaseVaultAfterFinalStop);
  lifecycle.workAdmissionGate = workAdmissionGate_;
  lifecycle.native = native_.get();
  lifecycle.gallery = gallery_.get();
  lifecycle.live = live_.get();
  lifecycle.requireDownload = [this](qint64 id) { return requireDownload(id); };
  lifecycle.isDaemonOwned = [this](qint64 id) { return isDaemonOwnedRow(id); };
  lifecycle.guardStoredRowDispatch = [this](const DownloadEntity& row) { return guardStoredRowDispatch(row); };
  // Through the repository's own operations, which tests may replace.
  lifecycle.startDownload = [this](qint64 id, core::ProcessRecoveryScope recovery) {
    return startDownload(id, {}, std::move(recovery));
  };
  lifecycle.cancelDownload = [this](qint64 id) { return cancelDownload(id); };
  lifecycle.failDownload = [this](qint64 id, QString message, std::optional<DownloadErrorCode> code) {
    return failDownload(id, std::move(message), code);
  };
  lifecycle_ = std::make_unique<DownloadLifecycle>(std::move(lifecycle));
  Q_ASSERT(localDataSource_ && playlistContextHolder_ && vaultAdmission_);
}

DownloadRepositoryImpl::~DownloadRepositoryImpl() {
  native_.reset();
  gallery_->abandonAll();
}

QCoro::Task<> DownloadRepositoryImpl::guardStoredRowDispatch(const DownloadEntity& row) {
  (co_await vaultAdmission_->validateBound(row.id, row.savePath)).dataOrThrow();
}

QCoro::Task<bool> DownloadRepositoryImpl::hasRetainedMediaCheckpoint(const DownloadEntity& row) {
  co_return co_await downloads::hasRetainedMediaCheckpoint(row, ytDlpDataSource_.get(), mediaCheckpointHasState_);
}

// ---- gallery runs ----

int DownloadRepositoryImpl::runningGalleryMonitorCount() const { return gallery_->runningMonitorCount(); }

QCoro::Task<> DownloadRepositoryImpl::stopGalleryMonitors() { co_await gallery_->stopAll(); }

// ---- lifecycle ----

QCoro::Task<Result<void>> DownloadRepositoryImpl::pauseDownload(qint64 id) {
  co_return co_await lifecycle_->pauseDownload(id);
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::resumeDownload(qint64 id, core::ProcessRecoveryScope recovery) {
  co_return co_await lifecycle_->resumeDownload(id, std::move(recovery));
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::cancelDownload(qint64 id) {
  co_return co_await lifecycle_->cancelDownload(id);
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::completeDownload(qint64 id, qint64 downloadedBytes,
                                                                    qint64 totalBytes, std::optional<QString> filename) {
  co_return co_await lifecycle_->completeDownload(id, downloadedBytes, totalBytes, std::move(filename));
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::failDownload(qint64 id, QString errorMessage,
                                                                std::optional<DownloadErrorCode> errorCode,
                                                                std::optional<QString> classificationMessage) {
  co_return co_await failures_->failDownload(id, std::move(errorMessage), errorCode,
                                             std::move(classificationMessage));
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::deleteDownload(qint64 id, bool deleteFile,
                                                                  bool removeHistoryProjection) {
  co_return co_await lifecycle_->deleteDownload(id, deleteFile, removeHistoryProjection);
}

QCoro::Task<Result<qint64>> DownloadRepositoryImpl::deleteFailedDownloads(bool deleteFiles,
                                                                          std::vector<qint64> idsToKeep) {
  co_return co_await lifecycle_->deleteFailedDownloads(deleteFiles, std::move(idsToKeep));
}

QCoro::Task<Result<qint64>> DownloadRepositoryImpl::deleteCompletedDownloads(bool deleteFiles) {
  co_return co_await lifecycle_->deleteCompletedDownloads(deleteFiles);
}

// ---- start-up recovery ----

QCoro::Task<Result<qint64>> DownloadRepositoryImpl::recoverDownloadsOnStartup() {
  co_return co_await core::runCatching([this]() { return recovery_->run(); });
}

// ---- live recordings and stalled downloads ----

QCoro::Task<Result<void>> DownloadRepositoryImpl::stopAndSaveDownload(qint64 id) {
  co_return co_await core::runCatching([this, id]() { return live_->stopAndSave(id); });
}

QCoro::Task<bool> DownloadRepositoryImpl::canRestartStalledDownload(qint64 id) {
  co_return co_await live_->canRestartStalled(id);
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::stopStalledDownloadForRestart(qint64 id) {
  co_return co_await core::runCatching([this, id]() { return live_->stopForRestart(id); });
}

// ---- helpers ----

QCoro::Task<DownloadEntity> DownloadRepositoryImpl::requireDownload(qint64 id) { co_return co_await rows_->requireDownload(id); }

QCoro::Task<bool> DownloadRepositoryImpl::isDaemonOwnedRow(qint64 id) {
  auto link = (co_await localDataSource_->getDaemonOwnership(id)).dataOrThrow();
  co_return link.has_value();
}

// ---- creating ----

QCoro::Task<Result<DownloadEntity>> DownloadRepositoryImpl::createDownload(CreateDownloadRequest request,
                                                                           DownloadCreationContext context) {
  auto body = [this, request = std::move(request), context = std::move(context)]() mutable {
    return createDownloadBody(std::move(request), std::move(context));
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<DownloadEntity> DownloadRepositoryImpl::createDownloadBody(CreateDownloadRequest request,
                                                                       DownloadCreationContext context) {
  const bool isVault = request.vaultReservationId.has_value();

  // 1. The vault inbox only takes downloads that hold their reservation.
  (co_await vaultAdmission_->validate(request.vaultReservationId, request.savePath)).dataOrThrow();

  // 2. The destination folder.
  auto folder = co_await core::FileUtils::ensureDirectoryExists(request.savePath);
  if (folder.isFailure()) {
    const core::ExceptionPtr error = folder.exceptionOrNull();
    if (const auto* fileSystem = dynamic_cast<const core::FileSystemException*>(error.get())) {
      // A vault failure names no path or system detail.
      if (isVault) throw AppException::permission(QStringLiteral("vault_staging_unavailable"));
      throw AppException::permission(QStringLiteral("Cannot access download folder: ") + fileSystem->message(),
                                     request.savePath);
    }
    core::raise(error);
  }

  // 3. The folder must take a new file.
  if (!co_await core::FileUtils::canWriteToDirectory(request.savePath)) {
    if (isVault) throw AppException::permission(QStringLiteral("vault_staging_unavailable"));
    throw AppException::permission(QStringLiteral("No write permission to download folder"), request.savePath);
  }

  // 4. The playlist the URL was queued under, left in place until the row exists.
  const std::optional<PlaylistContextEntry> entry = playlistContextHolder_->peek(request.url, context.playlistContexts.get());
  const std::optional<QString> playlistKind = entry ? playlistKindOf(entry->playlistId) : std::nullopt;

  // 5. The caller's scopes; a vault download never joins a collection or a user playlist.
  const std::optional<DownloadSourceIdentityScope>& identity = context.sourceIdentity;
  std::optional<LibraryOrganizationScope> organization;
  if (!isVault) organization = context.libraryOrganization;

  // 6. The row.
  NewDownloadRow row;
  row.url = request.url;
  row.filename = request.filename;
  row.savePath = request.savePath;
  row.initialStatus = request.initialStatus;
  row.platform = request.platform;
  row.downloadMethod = request.downloadMethod;
  row.sourceUrl = request.sourceUrl;
  row.title = request.title;
  row.browserIntentId = request.browserIntentId;
  row.thumbnail = request.thumbnail;
  row.uploader = request.uploader;
  row.duration = request.duration;
  row.viewCount = request.viewCount;
  row.uploadDate = request.uploadDate;
  row.qualityLabel = request.qualityLabel;
  row.chaptersJson = request.chaptersJson;
  row.errorMessage = request.errorMessage;
  row.sectionStartMs = request.sectionStartMs;
  row.sectionEndMs = request.sectionEndMs;
  row.executionPlanJson = request.executionPlanJson;
  if (entry) {
    row.playlistId = entry->playlistId;
    row.playlistTitle = entry->playlistTitle;
    row.playlistIndex = entry->playlistIndex;
  }
  row.sourceKind = identity ? std::optional<QString>(identity->sourceKind) : playlistKind;
  if (identity && identity->sourceId) {
    row.sourceId = identity->sourceId;
  } else if (entry) {
    row.sourceId = sourceIdOfSelectionPlaylist(entry->playlistId);
  }
  if (identity && identity->sourceSelectionId) {
    row.sourceSelectionId = identity->sourceSelectionId;
  } else if (entry && playlistKind) {
    row.sourceSelectionId = entry->playlistId;
  }
  if (identity) row.sourceCollectionUrl = identity->sourceCollectionUrl;
  if (organization) {
    row.libraryCollectionId = organization->collectionId;
    row.userPlaylistId = organization->userPlaylistId;
    row.newUserPlaylistId = organization->newUserPlaylistId;
    row.newUserPlaylistTitle = organization->newUserPlaylistTitle;
  }
  row.vaultReservationId = request.vaultReservationId;

  std::shared_ptr<DownloadLocalDataSource> source = localDataSource_;
  std::function<QCoro::Task<Result<qint64>>()> insert = [source, row]() { return source->insertDownload(row); };
  const qint64 id =
      (co_await withTransientSqliteRetry<qint64>(QStringLiteral("insert download row"), std::move(insert),
                                                 transientRetryWait_))
          .dataOrThrow();

  // 7. A later download of the same URL must not inherit the entry.
  if (entry) playlistContextHolder_->consume(request.url, context.playlistContexts.get());

  // 8. Read back what was stored.
  std::function<QCoro::Task<Result<std::optional<database::Download>>>()> read = [source, id]() {
    return source->getDownloadById(id);
  };
  const std::optional<database::Download> created =
      (co_await withTransientSqliteRetry<std::optional<database::Download>>(
           QStringLiteral("read created download row"), std::move(read), transientRetryWait_))
          .dataOrThrow();
  if (!created) throw AppException::download(QStringLiteral("Failed to create download"));

  // 9. A vault download's file name stays out of the log.
  if (isVault) {
    core::appLogger.info(QStringLiteral("Download created: %1 (Vault target, method: %2)").arg(id).arg(request.downloadMethod));
  } else {
    core::appLogger.info(QStringLiteral("Download created: %1 - %2 (method: %3)")
                             .arg(id)
                             .arg(request.filename, request.downloadMethod));
  }
  co_return DownloadMapper::toDomain(*created);
}

}  // namespace app::downloads
