/*
 * Builds the parts that together run downloads, joins them with callbacks and forwards the public
 * operations to the part responsible. The parts need one another in circles: the lifecycle holds
 * the native runs, for instance, and the native runs commit their completion through the
 * lifecycle. Such links are lambdas that capture the repository and read its member when they are
 * called, so a part must not call them before the constructor has finished. Where a raw pointer is
 * handed over instead, the order of construction matters.
 */
#include "features/downloads/data/download_repository_impl.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/data/disk_full_partial_release.h"
#include "features/downloads/data/download_creation.h"
#include "features/downloads/data/download_direct_starts.h"
#include "features/downloads/data/download_failure_writer.h"
#include "features/downloads/data/download_lifecycle.h"
#include "features/downloads/data/stored_download_deletion.h"
#include "features/downloads/data/download_startup_recovery.h"
#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/data/live_recording_capture.h"
#include "features/downloads/data/native_download_run.h"
#include "features/downloads/run/ytdlp_runs.h"

#include <QtCore/QHash>

#include <algorithm>

namespace app::downloads {

using core::Result;

// Takes the dependencies apart. What several parts need is copied and moved only at its last use:
// nativeDataSource, progressRegistry, playlistContextHolder and workAdmissionGate are each moved
// by the last part that takes them. Whoever adds a part or changes the order must check this, or a
// later part receives a moved-from value.
DownloadRepositoryImpl::DownloadRepositoryImpl(DownloadRepositoryDependencies dependencies)
    : localDataSource_(std::move(dependencies.localDataSource)),
      ytDlpDataSource_(std::move(dependencies.ytDlpDataSource)),
      daemonOwnership_(std::move(dependencies.daemonOwnership)),
      vaultAdmission_(std::move(dependencies.vaultAdmission)),
      mediaCheckpointHasState_(std::move(dependencies.mediaCheckpointHasState)) {
  // From here on the members are used for the five sources above, because their fields in
  // dependencies have been moved from.
  rows_ = std::make_shared<DownloadRowStore>(localDataSource_, vaultAdmission_, daemonOwnership_);
  DownloadCreation::Dependencies creation;
  creation.localDataSource = localDataSource_;
  creation.vaultAdmission = vaultAdmission_;
  creation.playlistContextHolder = dependencies.playlistContextHolder;
  creation.transientRetryWait = std::move(dependencies.transientRetryWait);
  creation_ = std::make_unique<DownloadCreation>(std::move(creation));
  DownloadFailureWriter::Dependencies failures;
  failures.localDataSource = localDataSource_;
  failures.vaultAdmission = vaultAdmission_;
  failures.networkReachability = std::move(dependencies.networkReachability);
  failures.reachabilityProbeLimit = dependencies.reachabilityProbeLimit;
  failures_ = std::make_unique<DownloadFailureWriter>(std::move(failures));
  // References into dependencies, good until the constructor ends. These two fields are not moved
  // anywhere below, so each part takes its own copy through them.
  const std::shared_ptr<ports::BrowserDirectRequestVault>& directRequestVault = dependencies.directRequestVault;
  const std::shared_ptr<media_output::ports::FileIntegrityService>& fileIntegrityService = dependencies.fileIntegrityService;
  // Shared by the start-up recovery, the native runs and the yt-dlp runs. It passes no url; the
  // deletion further down has a variant that does. lifecycle_ is still null at this point and is
  // read when the callback runs.
  const auto deleteSecrets = [this](std::optional<QString> browserIntentId, qint64 id) {
    return lifecycle_->deleteBrowserSecrets(std::move(browserIntentId), id, std::nullopt);
  };
  DownloadStartupRecovery::Dependencies recovery;
  recovery.localDataSource = localDataSource_;
  recovery.ytDlpDataSource = ytDlpDataSource_;
  recovery.directRequestVault = directRequestVault;
  recovery.isDaemonOwned = [this](qint64 id) { return isDaemonOwnedRow(id); };
  recovery.hasRetainedMediaCheckpoint = [this](const DownloadEntity& row) { return hasRetainedMediaCheckpoint(row); };
  // One size is passed for both byte counts, so 700 bytes are committed as 700 of 700.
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
  // starts_ is created further down and itself starts native runs, so the two reach each other
  // through callbacks rather than through pointers given at construction.
  native.claimStart = [this](qint64 id) { return starts_->claimDirectStart(id); };
  native.requireDownload = [this](qint64 id) { return requireDownload(id); };
  native.failRow = [this](qint64 id, QString text) { return failNativeRow(id, std::move(text)); };
  // This callback carries no filename, so nullopt goes to the commit, whereas the start-up
  // recovery and the live capture pass a name.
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
  retries.rows = rows_;
  retries.mediaCheckpointHasState = mediaCheckpointHasState_;
  retries.isQualityFallbackEnabled = std::move(dependencies.isQualityFallbackEnabled);
  retries.onLiveStartupDeferred = std::move(dependencies.onLiveStartupDeferred);
  retries.onLiveDownloadStarted = std::move(dependencies.onLiveDownloadStarted);
  retries.requireDownload = [this](qint64 id) { return requireDownload(id); };
  // The filename is optional here and is handed on unchanged, so a run that has no name to give
  // commits with nullopt.
  retries.completeIfActive = [this](qint64 id, qint64 bytes, std::optional<QString> filename, DownloadEntity snapshot) {
    return lifecycle_->commitCompletionIfActive(id, bytes, bytes, std::move(filename), std::move(snapshot));
  };
  retries.deleteBrowserSecrets = deleteSecrets;
  // A coroutine of its own: the row is kept in its frame while the probe waits.
  retries.waitsForNetwork = [this](DownloadErrorCode code, std::optional<DownloadEntity> row) -> QCoro::Task<bool> {
    co_return co_await failures_->waitsForNetwork(code, row);
  };
  // Both probe callbacks go to failures_, the part that was given the network check and its time
  // limit.
  retries.settledDuringProbe = [this](qint64 id, DownloadErrorCode code, std::optional<DownloadStatus> before) {
    return failures_->settledDuringProbe(id, code, before);
  };
  // As a user's delete: hidden from the history, no file deleted.
  retries.removeWithdrawn = [this](qint64 id) { return lifecycle_->deleteDownload(id, false, true); };
  ytDlpRuns_ = std::make_unique<YtDlpRuns>(std::move(retries));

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
  // Leads back to live_ itself, since canRestartStalledDownload asks live_->canRestartStalled. The
  // detour keeps the repository's operation as the one way to this answer.
  live.canRestart = [this](qint64 id) { return canRestartStalledDownload(id); };
  // gallery_ does not exist yet here; like the other callbacks this one looks it up at the time of
  // the call.
  live.pauseGallery = [this](qint64 id) { return gallery_->pause(id); };
  live.commitPause = [this](qint64 id) { return lifecycle_->commitPauseUnlessCompleted(id); };
  live_ = std::make_unique<LiveRecordingCapture>(std::move(live));
  // Takes no callbacks, only the two sources, so its place in this order is free as long as the
  // members are set.
  partialRelease_ = std::make_unique<DiskFullPartialRelease>(
      DiskFullPartialRelease::Dependencies{localDataSource_, ytDlpDataSource_});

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
  // Asked anew for each retry: whether a recording may resume or a gallery is pausing depends on
  // what runs at that moment.
  preparation.liveResumeGuard = [this](const DownloadEntity& row) { return live_->resumeGuard(row); };
  preparation.isGalleryPausing = [this](qint64 id) { return gallery_->isPausing(id); };
  retryPreparation_ = std::make_unique<DownloadRetryPreparation>(std::move(preparation));

  DownloadDirectStarts::Dependencies starts;
  starts.localDataSource = localDataSource_;
  starts.vaultAdmission = vaultAdmission_;
  starts.directRequestVault = directRequestVault;
  starts.daemonOwnership = daemonOwnership_;
  starts.daemonDirectEngineEnabled = dependencies.daemonDirectEngineEnabled;
  starts.workAdmissionGate = dependencies.workAdmissionGate;
  starts.requireDownload = [this](qint64 id) { return requireDownload(id); };
  // Unpacks the start options into single arguments; a new gallery option has to be added to this
  // call to reach the run.
  starts.startGallery = [this](const DownloadEntity& row, const DownloadDirectStarts::StartOptions& options) {
    return gallery_->start(row, options.galleryCookiesFile, options.galleryCookiesFromBrowser, options.proxyUrl,
                                options.maxSpeedBytes);
  };
  // The lease is moved along, so after this call it belongs to the native run and no longer to the
  // start.
  starts.startNative = [this](const DownloadEntity& row, std::optional<qint64> maxSpeedBytes,
                              std::optional<QString> proxyUrl, bool vaultBound, core::ProcessAdmissionLeasePtr startLease) {
    return native_->start(row, maxSpeedBytes, proxyUrl, vaultBound, std::move(startLease));
  };
  // The same function the native runs use, so a start that fails and a run that fails write the
  // row alike. failNativeRow throws if that write itself fails.
  starts.failRow = [this](qint64 id, QString text) { return failNativeRow(id, std::move(text)); };
  starts_ = std::make_unique<DownloadDirectStarts>(std::move(starts));

  GalleryDownloadRuns::Dependencies gallery;
  gallery.localDataSource = localDataSource_;
  gallery.galleryDlDataSource = std::move(dependencies.galleryDlDataSource);
  gallery.ytDlpDataSource = ytDlpDataSource_;
  gallery.playlistContextHolder = std::move(dependencies.playlistContextHolder);
  gallery.fileIntegrityService = fileIntegrityService;
  gallery.requireDownload = [this](qint64 id) { return requireDownload(id); };
  // Goes through the repository's own operation, so a download that a gallery run creates is made
  // the same way as a requested one.
  gallery.createDownload = [this](CreateDownloadRequest request) { return createDownload(std::move(request)); };
  // Completing, deleting and failing are called on the interface that lifecycle() returns. The
  // pause commit and the removal of late output below are called on lifecycle_ directly.
  gallery.completeDownload = [this](qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                    std::optional<QString> filename) {
    return lifecycle()->completeDownload(id, downloadedBytes, totalBytes, std::move(filename));
  };
  gallery.deleteDownload = [this](qint64 id) { return lifecycle()->deleteDownload(id); };
  gallery.failDownload = [this](qint64 id, QString message, std::optional<DownloadErrorCode> code,
                                std::optional<QString> classificationMessage) {
    return lifecycle()->failDownload(id, std::move(message), code, std::move(classificationMessage));
  };
  gallery.commitPause = [this](qint64 id) { return lifecycle_->commitPauseUnlessCompleted(id); };
  gallery.removeOutputWrittenAfterCancel = [this](const DownloadEntity& row, const QString& path) {
    return lifecycle_->removeOutputWrittenAfterCancel(row, path);
  };
  gallery_ = std::make_unique<GalleryDownloadRuns>(std::move(gallery));

  DownloadLifecycle::Sources sources;
  sources.localDataSource = localDataSource_;
  sources.ytDlpDataSource = ytDlpDataSource_;
  sources.nativeDataSource = std::move(dependencies.nativeDataSource);
  sources.daemonOwnership = daemonOwnership_;
  sources.vaultAdmission = vaultAdmission_;
  sources.cookieVault = std::move(dependencies.cookieVault);
  sources.directRequestVault = directRequestVault;
  sources.workAdmissionGate = dependencies.workAdmissionGate;
  DownloadLifecycle::Runs lifecycleRuns;
  // These are raw pointers, so native_, gallery_, live_ and failures_ must have been created by
  // now, and replacing one later would leave the lifecycle with a stale pointer. They remain owned
  // by the repository: whoever keeps the result of lifecycle() must not use it after the
  // repository is gone.
  lifecycleRuns.native = native_.get();
  lifecycleRuns.gallery = gallery_.get();
  lifecycleRuns.live = live_.get();
  lifecycleRuns.failures = failures_.get();
  DownloadLifecycle::RepositorySteps steps;
  steps.requireDownload = [this](qint64 id) { return requireDownload(id); };
  steps.isDaemonOwned = [this](qint64 id) { return isDaemonOwnedRow(id); };
  steps.guardStoredRowDispatch = [this](const DownloadEntity& row) { return guardStoredRowDispatch(row); };
  // Through the repository's own operations, which tests may replace.
  steps.startDownload = [this](qint64 id, core::ProcessRecoveryScope recovery) {
    return startDownload(id, {}, std::move(recovery));
  };
  steps.failDownload = [this](qint64 id, QString message, std::optional<DownloadErrorCode> code) {
    return this->lifecycle()->failDownload(id, std::move(message), code);
  };
  // Deletion belongs to the lifecycle, yet has to cancel through it. The callbacks close this
  // circle, since the lifecycle is created only after these dependencies are filled.
  StoredDownloadDeletion::Dependencies deletion;
  deletion.localDataSource = localDataSource_;
  deletion.ytDlpDataSource = ytDlpDataSource_;
  deletion.daemonOwnership = daemonOwnership_;
  deletion.vaultAdmission = vaultAdmission_;
  deletion.releaseVaultAfterFinalStop = std::move(dependencies.releaseVaultAfterFinalStop);
  deletion.isDaemonOwned = [this](qint64 id) { return isDaemonOwnedRow(id); };
  deletion.cancelDownload = [this](qint64 id) { return this->lifecycle()->cancelDownload(id); };
  // Unlike the shared deleteSecrets above, this one hands on the url it is given.
  deletion.deleteBrowserSecrets = [this](std::optional<QString> browserIntentId, qint64 id, std::optional<QString> url) {
    return lifecycle_->deleteBrowserSecrets(std::move(browserIntentId), id, std::move(url));
  };
  lifecycle_ = std::make_shared<DownloadLifecycle>(std::move(sources), lifecycleRuns, std::move(steps),
                                                   std::make_unique<StoredDownloadDeletion>(std::move(deletion)));

  // Again takes raw pointers, this time to ytDlpRuns_ as well, so it has to follow all three runs.
  // It is also the last to take the admission gate, which is why the gate is moved here.
  DownloadEngineRuns::Dependencies runs;
  runs.native = native_.get();
  runs.gallery = gallery_.get();
  runs.ytdlp = ytDlpRuns_.get();
  runs.vaultAdmission = vaultAdmission_;
  runs.workAdmissionGate = std::move(dependencies.workAdmissionGate);
  engineRuns_ = std::make_unique<DownloadEngineRuns>(std::move(runs));
  // Both are dereferenced by the methods below without a null test. Q_ASSERT tests them only in
  // builds where QT_NO_DEBUG is not defined.
  Q_ASSERT(localDataSource_ && vaultAdmission_);
}

// native_ goes first, while the parts its callbacks lead to, such as starts_ and lifecycle_, still
// exist. Left to the members' own destruction, the order would follow their declaration in
// reverse. gallery_ is told to abandon its runs and is itself destroyed with the members.
DownloadRepositoryImpl::~DownloadRepositoryImpl() {
  native_.reset();
  gallery_->abandonAll();
}

// Reports a refusal by throwing: dataOrThrow turns a failed check into an exception, so a
// coroutine awaiting this goes on only if the row and its save path passed.
QCoro::Task<> DownloadRepositoryImpl::guardStoredRowDispatch(const DownloadEntity& row) {
  (co_await vaultAdmission_->validateBound(row.id, row.savePath)).dataOrThrow();
}

QCoro::Task<bool> DownloadRepositoryImpl::hasRetainedMediaCheckpoint(const DownloadEntity& row) {
  // The namespace is needed: without it the name would find this member function and not the free
  // function.
  co_return co_await downloads::hasRetainedMediaCheckpoint(row, ytDlpDataSource_.get(), mediaCheckpointHasState_);
}

// Answered by creation_, which was given the holder in the constructor. gallery_ received the same
// one, so both work on one shared context.
const std::shared_ptr<PlaylistContextHolder>& DownloadRepositoryImpl::playlistContextHolder() const {
  return creation_->playlistContextHolder();
}

std::shared_ptr<DownloadLifecycleRepository> DownloadRepositoryImpl::lifecycle() const { return lifecycle_; }

// ---- start-up recovery ----

QCoro::Task<Result<qint64>> DownloadRepositoryImpl::recoverDownloadsOnStartup() {
  // runCatching turns an exception from the recovery into a failed Result, so the caller has one
  // way of failure to handle. The stop operations below are wrapped for the same reason.
  co_return co_await core::runCatching([this]() { return recovery_->run(); });
}

// ---- live recordings and stalled downloads ----

QCoro::Task<Result<void>> DownloadRepositoryImpl::stopAndSaveDownload(qint64 id) {
  co_return co_await core::runCatching([this, id]() { return live_->stopAndSave(id); });
}

// Returns a plain bool and is not wrapped, so an exception from live_ reaches whoever awaits it.
QCoro::Task<bool> DownloadRepositoryImpl::canRestartStalledDownload(qint64 id) {
  co_return co_await live_->canRestartStalled(id);
}

QCoro::Task<Result<void>> DownloadRepositoryImpl::stopStalledDownloadForRestart(qint64 id) {
  co_return co_await core::runCatching([this, id]() { return live_->stopForRestart(id); });
}

// ---- a full disk ----

QCoro::Task<Result<qint64>> DownloadRepositoryImpl::freeDiskFullPartials(qint64 id) {
  // Not wrapped in runCatching either: what freePartials returns is passed on as it is, and an
  // exception would pass through.
  co_return co_await partialRelease_->freePartials(id);
}

// ---- helpers ----

QCoro::Task<DownloadEntity> DownloadRepositoryImpl::requireDownload(qint64 id) { co_return co_await rows_->requireDownload(id); }

// A download is owned by the daemon when a link row exists for it; the link's revision plays no
// part. A failed read throws instead of answering false, which would pass the download off as not
// owned. isDaemonOwned wraps this for callers that want a Result.
QCoro::Task<bool> DownloadRepositoryImpl::isDaemonOwnedRow(qint64 id) {
  auto link = (co_await localDataSource_->links().getDaemonOwnership(id)).dataOrThrow();
  co_return link.has_value();
}

// ---- creating ----

QCoro::Task<Result<DownloadEntity>> DownloadRepositoryImpl::createDownload(CreateDownloadRequest request,
                                                                           DownloadCreationContext context) {
  co_return co_await creation_->createDownload(std::move(request), std::move(context));
}

}  // namespace app::downloads
