// Starting stored rows: the native direct transfer with its progress monitor, and downloads the
// native download daemon owns.

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_mapper.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/engines/native/direct_download_workspace.h"


#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrl>

#include <array>

namespace app::downloads {

using core::AppException;
using core::Result;

namespace {

using repository_shared::kDaemonUnavailable;
using repository_shared::kProgressWriteIntervalMs;

const QString kNative = QStringLiteral("native");
const QString kNativePostOnce = QStringLiteral("native_post_once");

QString errorTextOf(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  return error->toString();
}

// Runs `body` and answers its failure instead of throwing it.
template <typename Body>
QCoro::Task<core::ExceptionPtr> failureOf(Body body) {
  Result<void> done = co_await core::runCatching(std::move(body));
  co_return done.exceptionOrNull();
}

}  // namespace

// Everything the monitor of one transfer needs, passed along instead of kept on the repository.
// Each monitor has a run of its own: a stopped run never touches its row or the repository again.
struct DownloadRepositoryImpl::NativeTransferRun {
  qint64 downloadId = 0;
  QString transferId;
  bool vaultBound = false;
  QString workspaceDirectory;
  QString transferFile;
  // Kept by the run, so a poll in flight outlives the repository.
  std::shared_ptr<DownloadNativeDataSource> engine;
  std::weak_ptr<int> repositoryAlive;
  quint64 generation = 0;
  // Set when the download was paused, cancelled or started again, or the repository closes.
  core::OneShot<core::Unit> stop;
  // Set once the monitor has returned.
  core::OneShot<core::Unit> ended;

  // The same transfer for a new monitor.
  std::shared_ptr<NativeTransferRun> again() const {
    auto next = std::make_shared<NativeTransferRun>();
    next->downloadId = downloadId;
    next->transferId = transferId;
    next->vaultBound = vaultBound;
    next->workspaceDirectory = workspaceDirectory;
    next->transferFile = transferFile;
    next->engine = engine;
    return next;
  }
};

QString DownloadRepositoryImpl::uuidV4() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
  std::array<quint8, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<quint8>(words[i / 4] >> ((i % 4) * 8));
  bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80);
  QString text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += QLatin1Char('-');
    text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  }
  return text;
}

// ---- public operations ----

QCoro::Task<Result<void>> DownloadRepositoryImpl::startDownload(qint64 id, StartDownloadOptions options,
                                                                 core::ProcessRecoveryScope recovery) {
  auto body = [this, id, options = std::move(options), recovery = std::move(recovery)]() -> QCoro::Task<> {
    // The lease covers the start only; the transfer runs inside the native core afterwards. The
    // row's id lets a recovery admit it while an update is still required; without a recovery
    // scope the id changes nothing.
    core::ProcessAdmissionLeasePtr lease;
    if (workAdmissionGate_) {
      lease = workAdmissionGate_->tryAcquireWork(id, recovery);
      if (!lease) throw core::heldForUpdate();
    }
    std::exception_ptr failure;
    try {
      co_await startDownloadAdmitted(id, options);
    } catch (...) {
      failure = std::current_exception();
    }
    if (lease) lease->release();
    if (failure) std::rethrow_exception(failure);
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<bool>> DownloadRepositoryImpl::isDaemonOwned(qint64 id) {
  auto body = [this, id]() { return isDaemonOwnedRow(id); };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<Result<QSet<qint64>>> DownloadRepositoryImpl::getDaemonOwnedDownloadIds() {
  co_return co_await localDataSource_->getDaemonOwnedDownloadIds();
}

QCoro::Task<> DownloadRepositoryImpl::releaseDaemonOwnershipForDelete(const DownloadEntity& row) {
  if (!co_await isDaemonOwnedRow(row.id)) co_return;
  if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
  (co_await daemonOwnership_->removeForLibraryDelete(row.id)).dataOrThrow();
}

// ---- the start ----

QCoro::Task<> DownloadRepositoryImpl::startDownloadAdmitted(qint64 id, StartDownloadOptions options) {
  const DownloadEntity row = co_await requireDownload(id);
  co_await guardStoredRowDispatch(row);
  const bool vaultBound = vaultAdmission_->looksLikeInboxPath(row.savePath);

  if (const auto link = (co_await localDataSource_->getDaemonOwnership(id)).dataOrThrow()) {
    co_await startDaemonOwnedDownload(row, *link, vaultBound);
    co_return;
  }

  const QString& method = row.downloadMethod;
  if (method == QLatin1String("gallerydl")) {
    co_await startGalleryDownload(row, options.galleryCookiesFile, options.galleryCookiesFromBrowser, options.proxyUrl,
                                  options.maxSpeedBytes);
    co_return;
  }
  if (method == QLatin1String("ytdlp") || method == QLatin1String("ytdlp_subtitle") ||
      method == QLatin1String("ytdlp_post_once")) {
    core::appLogger.warning(QStringLiteral("⚠️ Download %1 uses yt-dlp but startDownload() was called.").arg(id));
    throw AppException::download(QStringLiteral("yt-dlp downloads are handled by usecase, not repository"));
  }
  if (method != kNative && method != kNativePostOnce) {
    const QString text = QStringLiteral("Unsupported download method: %1").arg(method);
    core::appLogger.error(QStringLiteral("❌ ") + text);
    co_await failNativeRow(id, text);
    throw AppException::download(text);
  }
  // A stored browser request binds the row to this app's transfer (its context cannot travel to the daemon).
  const bool browserContext = directRequestVault_ && (co_await directRequestVault_->read(id, row.url)).has_value();
  if (method == kNative && !browserContext && canClaimDaemonDirectDownload(row, options)) {
    co_await claimDaemonJob(row, QStringLiteral("vrx-create-") + uuidV4());
    co_return;
  }
  co_await startNativeTransfer(row, options, vaultBound);
}

bool DownloadRepositoryImpl::canClaimDaemonDirectDownload(const DownloadEntity& row,
                                                          const StartDownloadOptions& options) const {
  if (!daemonDirectEngineEnabled_ || !daemonOwnership_) return false;
  if (row.tempDirPath && !row.tempDirPath->isEmpty()) return false;
  if (vaultAdmission_->looksLikeInboxPath(row.savePath)) return false;
  if (row.downloadMethod != kNative) return false;
  if (row.browserIntentId || row.sectionStartMs || row.sectionEndMs) return false;
  if (options.maxSpeedBytes && *options.maxSpeedBytes >= 1) return false;
  if (options.proxyUrl && !options.proxyUrl->trimmed().isEmpty()) return false;
  const QUrl url(row.url, QUrl::StrictMode);
  if (!url.isValid() || url.authority().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (!url.userInfo().isEmpty() || url.hasFragment()) return false;
  return true;
}

QCoro::Task<bool> DownloadRepositoryImpl::claimDirectStart(qint64 id) {
  co_return (co_await localDataSource_->transitionDownloadStatusIfCurrent(startableStatuses(), id,
                                                                          DownloadStatus::downloading, std::nullopt))
      .dataOrThrow();
}

QCoro::Task<> DownloadRepositoryImpl::claimDaemonJob(const DownloadEntity& row, QString commandId) {
  const qint64 id = row.id;
  if (!co_await claimDirectStart(id)) {
    core::appLogger.info(QStringLiteral("[VRX] Start skipped because download %1 is no longer startable.").arg(id));
    co_return;
  }
  const QString target = QDir(row.savePath).filePath(row.filename);
  const NativeDownloadDaemonCreateOutcome created =
      (co_await daemonOwnership_->claimAndCreateDirectJob(commandId, id, row.browserIntentId, target, row.url))
          .dataOrThrow();
  const DownloadEntity again = co_await requireDownload(id);
  if (again.status == DownloadStatus::cancelled) {
    const auto cancelled = co_await daemonOwnership_->cancel(id);
    if (cancelled.isFailure()) {
      core::appLogger.warning(QStringLiteral("[VRX] Cancel of download %1 failed: %2")
                                  .arg(id)
                                  .arg(errorTextOf(cancelled.exceptionOrNull())));
    }
    core::appLogger.info(QStringLiteral("[VRX] Cancel won while download %1 was starting.").arg(id));
    co_return;
  }
  if (again.priority != 0) {
    const quint32 priority = again.priority > 0 ? 90 : 10;
    const auto set = co_await daemonOwnership_->setPriority(id, priority);
    if (set.isFailure()) {
      core::appLogger.warning(QStringLiteral("[VRX] Priority of download %1 not set: %2")
                                  .arg(id)
                                  .arg(errorTextOf(set.exceptionOrNull())));
    }
  }
  core::appLogger.info(QStringLiteral("[VRX] Download %1 claimed by daemon (job: %2, revision: %3)")
                           .arg(id)
                           .arg(created.job.jobId)
                           .arg(created.job.revision));
}

QCoro::Task<> DownloadRepositoryImpl::startDaemonOwnedDownload(const DownloadEntity& row,
                                                               const database::DownloadEngineLink& link,
                                                               bool vaultBound) {
  if (vaultBound) throw AppException::download(QStringLiteral("Vault downloads cannot be started by the daemon."));
  if (!link.engineJobId) {
    if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
    // The same command id again, so the daemon can tell this create from a new one.
    co_await claimDaemonJob(row, link.commandId);
    co_return;
  }
  core::appLogger.info(QStringLiteral("[VRX] Download %1 remains daemon-owned").arg(row.id));
}

QCoro::Task<> DownloadRepositoryImpl::startNativeTransfer(const DownloadEntity& row,
                                                          const StartDownloadOptions& options, bool vaultBound) {
  const qint64 id = row.id;
  const bool postOnce = row.downloadMethod == kNativePostOnce;
  const QString transferId = DownloadNativeDataSource::generateNativeId(row.url, row.filename);

  // A one-shot POST is taken out of the vault before the claim, so even a refused claim uses it up.
  std::optional<ports::DirectRequestContext> post;
  if (postOnce) {
    if (directRequestVault_) {
      post = co_await directRequestVault_->read(id, row.url);
      if (post) co_await directRequestVault_->remove(id);
    }
    if (!post) throw AppException::download(QStringLiteral("The one-shot browser POST request is no longer available."));
  }
  if (!nativeDataSource_) throw AppException::download(QStringLiteral("The native download engine is unavailable."));

  if (!co_await claimDirectStart(id)) {
    core::appLogger.info(QStringLiteral("[Native] Start skipped because download %1 is no longer startable.").arg(id));
    co_return;
  }

  // From here the row says downloading: a start that fails must not leave it so without an engine.
  std::optional<DirectDownloadWorkspace> workspace;
  std::optional<quint64> resumeOffset;
  const core::ExceptionPtr startFailure = co_await failureOf([&]() -> QCoro::Task<> {
    const bool resumable = row.downloadMethod == kNative && row.downloadedBytes > 0;
    workspace = (co_await DirectDownloadWorkspace::open(resumable, id, row.filename, row.tempDirPath, row.savePath))
                    .dataOrThrow();
    (co_await localDataSource_->updateTempDirPath(id, workspace->directory)).dataOrThrow();
    if (resumable) {
      const QFileInfo partial(workspace->transferFile);
      if (partial.exists() && partial.size() > 0) resumeOffset = static_cast<quint64>(partial.size());
    }
    // A POST is fetched in one piece.
    std::optional<quint32> segments;
    std::optional<QString> requestMethod;
    std::optional<QString> requestBody;
    if (post) {
      segments = 1;
      requestMethod = post->method;
      requestBody = post->bodyBase64;
    }
    const Result<void> started =
        co_await nativeDataSource_->startDownload(transferId, row.url, workspace->transferFile, std::nullopt,
                                                  std::nullopt, options.maxSpeedBytes, segments, options.proxyUrl,
                                                  std::nullopt, resumeOffset, requestMethod, requestBody);
    started.dataOrThrow();
  });
  if (startFailure) {
    const QString text = errorTextOf(startFailure);
    core::appLogger.error(vaultBound ? QStringLiteral("❌ [Native] Vault download %1 could not start").arg(id)
                                     : QStringLiteral("❌ [Native] Download %1 could not start: %2").arg(id).arg(text));
    const core::ExceptionPtr notStored = co_await failureOf([&]() { return failNativeRow(id, text); });
    if (notStored) core::appLogger.warning(QStringLiteral("Failed to persist Native start failure of %1").arg(id));
    core::raise(startFailure);
  }

  const DownloadEntity again = co_await requireDownload(id);
  if (again.status == DownloadStatus::cancelled) {
    const Result<void> cancelled = co_await nativeDataSource_->cancelDownload(transferId);
    if (cancelled.isFailure() && !isMissingNativeTransferError(nativeFailureText(cancelled.exceptionOrNull()))) {
      co_await nativeDataSource_->cleanupDownload(transferId);
      core::raise(cancelled.exceptionOrNull());
    }
    co_await nativeDataSource_->cleanupDownload(transferId);
    core::appLogger.info(QStringLiteral("[Native] Cancel won while download %1 was starting.").arg(id));
    co_return;
  }

  if (vaultBound) {
    core::appLogger.info(QStringLiteral("Vault download %1 started via Native engine").arg(id));
  } else {
    QString line = QStringLiteral("🚀 Download %1 started via Native engine (uuid: %2)").arg(id).arg(transferId);
    if (resumeOffset) line += QStringLiteral(" (resuming from %1 bytes)").arg(*resumeOffset);
    core::appLogger.info(line);
  }

  auto run = std::make_shared<NativeTransferRun>();
  run->downloadId = id;
  run->transferId = transferId;
  run->vaultBound = vaultBound;
  run->workspaceDirectory = workspace->directory;
  run->transferFile = workspace->transferFile;
  run->engine = nativeDataSource_;
  pausedNativeTransfers_.remove(id);
  watchNativeTransfer(std::move(run));
}

// ---- the monitor ----

void DownloadRepositoryImpl::watchNativeTransfer(std::shared_ptr<NativeTransferRun> run) {
  const qint64 id = run->downloadId;
  if (const std::shared_ptr<NativeTransferRun> previous = nativeMonitors_.value(id)) previous->stop.complete({});
  run->generation = ++lastNativeMonitorGeneration_;
  run->repositoryAlive = nativeMonitorLifetime_;
  nativeMonitors_.insert(id, run);
  liveNativeMonitors_.insert(run->generation, run);
  // Detached on purpose: the start returns while the transfer runs. The monitor catches its own errors.
  static_cast<void>(pollNativeProgress(std::move(run)));
}

QCoro::Task<> DownloadRepositoryImpl::stopNativeMonitor(qint64 id) {
  const std::shared_ptr<NativeTransferRun> run = nativeMonitors_.take(id);
  if (!run) co_return;
  pausedNativeTransfers_.insert(id, run);
  run->stop.complete({});
  co_await run->ended.wait();
}

QCoro::Task<> DownloadRepositoryImpl::stopNativeMonitors() {
  const QList<std::shared_ptr<NativeTransferRun>> live = liveNativeMonitors_.values();
  nativeMonitors_.clear();
  for (const std::shared_ptr<NativeTransferRun>& run : live) run->stop.complete({});
  for (const std::shared_ptr<NativeTransferRun>& run : live) co_await run->ended.wait();
}

void DownloadRepositoryImpl::abandonNativeMonitors() noexcept {
  for (const std::shared_ptr<NativeTransferRun>& run : std::as_const(liveNativeMonitors_)) run->stop.complete({});
}

QCoro::Task<> DownloadRepositoryImpl::watchResumedNativeTransfer(const DownloadEntity& row) {
  std::shared_ptr<NativeTransferRun> kept = pausedNativeTransfers_.take(row.id);
  std::shared_ptr<NativeTransferRun> run;
  if (kept) {
    run = kept->again();
  } else {
    // Paused before this repository saw its start: the row names the workspace.
    const DirectDownloadWorkspace workspace =
        (co_await DirectDownloadWorkspace::open(false, row.id, row.filename, row.tempDirPath, row.savePath))
            .dataOrThrow();
    run = std::make_shared<NativeTransferRun>();
    run->downloadId = row.id;
    run->transferId = DownloadNativeDataSource::generateNativeId(row.url, row.filename);
    run->vaultBound = vaultAdmission_->looksLikeInboxPath(row.savePath);
    run->workspaceDirectory = workspace.directory;
    run->transferFile = workspace.transferFile;
    run->engine = nativeDataSource_;
  }
  watchNativeTransfer(std::move(run));
}

QCoro::Task<> DownloadRepositoryImpl::pollNativeProgress(std::shared_ptr<NativeTransferRun> run) {
  const std::weak_ptr<int> alive = run->repositoryAlive;
  const qint64 id = run->downloadId;
  const auto stopped = [&run] { return run->stop.isCompleted(); };
  qint64 lastWriteMs = 0;  // the first reading is written at once
  bool ended = false;
  const core::ExceptionPtr failure = co_await failureOf([&]() -> QCoro::Task<> {
    while (!ended) {
      Result<NativeDownloadProgress> polled = co_await run->engine->getProgress(run->transferId);
      if (stopped()) co_return;
      NativeDownloadProgress reading;
      if (polled.isFailure()) {
        reading.status = QStringLiteral("failed");
        reading.error = QStringLiteral("Progress poll error: ") + nativeFailureText(polled.exceptionOrNull());
      } else {
        reading = polled.dataOrThrow();
      }
      if (reading.status == QLatin1String("completed")) {
        ended = true;
        co_await completeNativeTransfer(*run);
      } else if (reading.status == QLatin1String("failed")) {
        ended = true;
        const QString text = reading.error.value_or(QString()).trimmed();
        const QString failureText = text.isEmpty() ? QStringLiteral("Download failed") : text;
        const core::ExceptionPtr persisted = co_await failureOf([&]() { return failNativeRow(id, failureText); });
        if (persisted) {
          core::appLogger.warning(run->vaultBound ? QStringLiteral("Failed to persist Vault Native download failure")
                                                  : QStringLiteral("Failed to persist Native download failure: %1")
                                                        .arg(errorTextOf(persisted)));
        }
        co_await nativeDataSource_->cleanupDownload(run->transferId);
      } else if (reading.status == QLatin1String("cancelled")) {
        ended = true;
        (co_await localDataSource_->updateDownloadStatus(id, DownloadStatus::cancelled)).dataOrThrow();
        if (const auto stored = (co_await localDataSource_->getDownloadById(id)).dataOrThrow()) {
          const DownloadEntity row = DownloadMapper::toDomain(*stored);
          co_await deleteBrowserSecrets(row.browserIntentId, id, row.url);
        }
        co_await nativeDataSource_->cleanupDownload(run->transferId);
      } else {
        co_await onNativeProgress(*run, reading, lastWriteMs);
      }
      if (ended || stopped()) co_return;
      // A stop cuts the wait short.
      co_await run->stop.waitFor(DownloadNativeDataSource::kProgressPollInterval);
      if (stopped()) co_return;
    }
  });
  // Gone with the repository: nothing of it may be touched.
  if (!alive.expired()) {
    if (failure && !stopped()) {
      const QString text = errorTextOf(failure);
      if (run->vaultBound) {
        core::appLogger.error(QStringLiteral("Vault Native progress monitor failed for %1").arg(id));
      } else {
        core::appLogger.error(QStringLiteral("❌ Progress poll error for Native download %1: %2").arg(id).arg(text));
      }
      const QString stored = run->vaultBound ? QStringLiteral("vault_native_progress_unknown")
                                             : QStringLiteral("Progress monitoring failed: ") + text;
      co_await failureOf([&]() { return failNativeRow(id, stored); });
    }
    if (!alive.expired()) {
      if (nativeMonitors_.value(id) == run) nativeMonitors_.remove(id);
      liveNativeMonitors_.remove(run->generation);
    }
  }
  run->ended.complete({});
}

QCoro::Task<> DownloadRepositoryImpl::onNativeProgress(const NativeTransferRun& run, NativeDownloadProgress reading,
                                                       qint64& lastWriteMs) {
  if (reading.status != QLatin1String("downloading")) co_return;  // "paused", "queued", ...: keep polling
  if (progressRegistry_) {
    progressRegistry_->recordLive({run.downloadId, reading.downloadedBytes, reading.totalBytes, 0});
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - lastWriteMs < kProgressWriteIntervalMs) co_return;
  (co_await localDataSource_->updateDownloadProgressWithTotal(run.downloadId, reading.downloadedBytes, 0,
                                                              reading.totalBytes))
      .dataOrThrow();
  lastWriteMs = now;
}

QCoro::Task<> DownloadRepositoryImpl::completeNativeTransfer(const NativeTransferRun& run) {
  const qint64 id = run.downloadId;
  const std::optional<database::Download> stored = (co_await localDataSource_->getDownloadById(id)).dataOrThrow();
  if (!stored) {
    co_await nativeDataSource_->cleanupDownload(run.transferId);
    co_return;
  }
  const DownloadEntity row = DownloadMapper::toDomain(*stored);

  const QFileInfo output(run.transferFile);
  if (!output.exists() || output.size() == 0) {
    const DownloadErrorCode code = output.exists() ? DownloadErrorCode::ffmpegError : DownloadErrorCode::pathNotFound;
    if (run.vaultBound) {
      core::appLogger.error(QStringLiteral("[Native] Vault output file missing or empty"));
    } else {
      core::appLogger.error(QStringLiteral("❌ [Native] Output file missing or empty: %1").arg(run.transferFile));
    }
    const QString detail = run.vaultBound ? QStringLiteral("vault_download_failed")
                                          : QStringLiteral("Download completed but output file is missing or empty");
    (co_await localDataSource_->failDownload(DownloadErrorCodeX::toStoredMessage(code, detail), id)).dataOrThrow();
    co_await nativeDataSource_->cleanupDownload(run.transferId);
    co_return;
  }
  if (row.status == DownloadStatus::cancelled) {
    // The bytes stay in the workspace.
    co_await nativeDataSource_->cleanupDownload(run.transferId);
    co_return;
  }

  const DirectDownloadWorkspace workspace{run.workspaceDirectory, run.transferFile};
  const QString promoted = (co_await workspace.promote(row.savePath, row.filename)).dataOrThrow();
  const QFileInfo promotedInfo(promoted);
  (co_await localDataSource_->updateLocation(id, promotedInfo.fileName(), promotedInfo.absolutePath())).dataOrThrow();

  const DownloadEntity promotedRow = co_await requireDownload(id);

  // A cancel that came first owns the outcome; the commit then removes the promoted file.
  const qint64 bytes = promotedInfo.size();
  if (!co_await commitCompletionIfActive(id, bytes, bytes, std::nullopt, promotedRow)) {
    co_await nativeDataSource_->cleanupDownload(run.transferId);
    co_return;
  }
  if (QDir().rmdir(run.workspaceDirectory)) {
    co_await failureOf([&]() -> QCoro::Task<> {
      (co_await localDataSource_->updateTempDirPath(id, std::nullopt)).dataOrThrow();
    });
  }
  co_await deleteBrowserSecrets(promotedRow.browserIntentId, id, promotedRow.url);
  co_await nativeDataSource_->cleanupDownload(run.transferId);
  core::appLogger.info(QStringLiteral("✅ Native download %1 completed").arg(id));
}

QCoro::Task<> DownloadRepositoryImpl::failNativeRow(qint64 id, QString text) {
  // Through the repository's failure, so a network failure while the network is down waits for it.
  QCoro::Task<Result<void>> failing = failDownload(id, std::move(text));
  const Result<void> failed = co_await std::move(failing);
  failed.dataOrThrow();
}

}  // namespace app::downloads
