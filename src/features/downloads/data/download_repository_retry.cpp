// Retrying stored downloads: the preparation and dispatch run under a work lease, with the retry
// budget, the back-off and the disk preflight of a full restart; a yt-dlp run goes to
// YtDlpRetryRuns.

#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/live_recording_capture.h"
#include "features/downloads/data/ytdlp_retry_runs.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/process/process_work_admission_gate.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/data/download_mapper.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/gallery/gallery_download_plan.h"
#include "features/engines/ytdlp/ytdlp_error_classifier.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <chrono>
#include <exception>

namespace app::downloads {

using core::AppException;
using core::Result;
using core::appLogger;

namespace {

using repository_shared::kDaemonUnavailable;
using repository_shared::kRetryBudget;

const QString kRetryNotEnoughSpace = QStringLiteral("Not enough disk space to retry this download");

bool isRetryYtdlpMethod(const QString& method) {
  return method == QLatin1String("ytdlp") || method == QLatin1String("ytdlp_subtitle");
}

bool retryIsNonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// The row as it is now; none when it is gone. A plain function: see entityOf in the lifecycle.
std::optional<DownloadEntity> retryEntityOf(const std::optional<database::Download>& stored) {
  if (!stored) return std::nullopt;
  return DownloadMapper::toDomain(*stored);
}

QString retryErrorText(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  return core::readableMessage(error);
}

}  // namespace

bool isBrowserIntentId(const QString& id) {
  static const QRegularExpression form(QStringLiteral("^intent_[0-9a-f]{24}$"));
  return form.match(id).hasMatch();
}

// What the preparation found, handed to the dispatch.
struct DownloadRepositoryImpl::RetryPreparation {
  DownloadStatus statusAtStart = DownloadStatus::pending;
  qint64 retryCount = 0;
  std::optional<QString> workingFolder;
  bool hasCheckpoint = false;
  std::optional<RetryDownloadPlan> plan;
  std::optional<RetryRequestContext> requestContext;
};

// ---- admission ----

QCoro::Task<> DownloadRepositoryImpl::runWithWorkAdmission(std::function<QCoro::Task<>()> action,
                                                           std::optional<qint64> resumingDownloadId) {
  if (!workAdmissionGate_) {
    co_await action();
    co_return;
  }
  const core::ProcessAdmissionLeasePtr lease = workAdmissionGate_->tryAcquireWork(resumingDownloadId);
  if (!lease) throw core::heldForUpdate();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  lease->release();
  if (failure) std::rethrow_exception(failure);
}

// ---- the retry ----

QCoro::Task<Result<RetryStart>> DownloadRepositoryImpl::retryDownload(qint64 id, bool applyRetryBackoff,
                                                                       bool consumeRetryAttempt,
                                                                       std::optional<RetryDownloadPlan> plan,
                                                                       RetryDownloadOptions options) {
  auto body = [this, id, applyRetryBackoff, consumeRetryAttempt, plan = std::move(plan),
               options]() -> QCoro::Task<RetryStart> {
    auto outcome = std::make_shared<RetryStart>(RetryStart::started);
    co_await runWithWorkAdmission(
        [this, id, applyRetryBackoff, consumeRetryAttempt, plan, options, outcome]() -> QCoro::Task<> {
          *outcome = co_await retryDownloadAdmitted(id, applyRetryBackoff, consumeRetryAttempt, plan, options);
        });
    co_return *outcome;
  };
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<RetryStart> DownloadRepositoryImpl::retryDownloadAdmitted(qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt,
                                                            std::optional<RetryDownloadPlan> plan,
                                                            RetryDownloadOptions options) {
  const DownloadEntity row = co_await requireDownload(id);
  const QString& method = row.downloadMethod;
  const bool restart = options.restartFromBeginning;
  RetryPreparation preparation;
  preparation.statusAtStart = row.status;
  preparation.plan = std::move(plan);

  if (row.status == DownloadStatus::cancelled && !options.manualRetry) {
    appLogger.info(QStringLiteral("Automatic retry skipped for cancelled download %1.").arg(id));
    co_return RetryStart::skipped;
  }
  if (row.status == DownloadStatus::completed && !restart) {
    throw AppException::download(QStringLiteral("This download is already complete."));
  }
  co_await guardStoredRowDispatch(row);
  if (isRetryYtdlpMethod(method) && !ytDlpDataSource_) {
    throw AppException::download(QStringLiteral("The yt-dlp engine is unavailable."));
  }
  if (isRetryYtdlpMethod(method) && !ytDlpDataSource_->prepareRetryAfterCancellation(id)) {
    throw AppException::download(QStringLiteral("The previous download attempt is still stopping. Try again shortly."));
  }
  if (method == QLatin1String("gallerydl") && !GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson)) {
    const QString text = galleryReplayUnavailableMessage(row.errorMessage);
    (co_await localDataSource_->updateDownloadStatus(id, DownloadStatus::failed,
                                                     DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::unknown, text)))
        .dataOrThrow();
    throw AppException::download(text);
  }

  preparation.retryCount = row.retryCount;
  if (retryIsNonEmpty(row.tempDirPath)) preparation.workingFolder = row.tempDirPath;
  const bool ytdlp = method == QLatin1String("ytdlp");
  if (!restart && ytdlp && !preparation.workingFolder && ytDlpDataSource_ && mediaCheckpointHasState_) {
    const QString durable = ytDlpDataSource_->durableWorkspaceFor(id);
    const bool durableHoldsCheckpoint = co_await mediaCheckpointHasState_(durable);
    if (durableHoldsCheckpoint) preparation.workingFolder = durable;
  }
  if (!restart && ytdlp && preparation.workingFolder && mediaCheckpointHasState_) {
    preparation.hasCheckpoint = co_await mediaCheckpointHasState_(*preparation.workingFolder);
  }
  const bool hasCheckpoint = preparation.hasCheckpoint;

  if (isOneShotPostMethod(method)) throw AppException::download(QStringLiteral("A one-shot browser POST cannot be retried."));
  if (!hasCheckpoint && !restart) co_await live_->resumeGuard(row);
  if (!hasCheckpoint && isRetryYtdlpMethod(method) && ytDlpDataSource_ &&
      core::PlatformDetector::detectPlatform(row.url) != core::VideoPlatform::youtube && retryIsNonEmpty(row.tempDirPath)) {
    const bool orphaned = co_await ytDlpDataSource_->hasOrphanedHlsPartial(*row.tempDirPath);
    if (orphaned) {
      co_await resetOrphanedHlsForRestart(id, *row.tempDirPath);
      preparation.workingFolder.reset();
    }
  }
  if (restart) {
    bool retained = false;
    if (ytdlp && ytDlpDataSource_) retained = co_await hasRetainedMediaCheckpoint(row);
    if (retained) {
      (void)co_await ytDlpDataSource_->discardFinishedCheckpoint(id, row.tempDirPath.value_or(QString()));
    }
    preparation.workingFolder.reset();
  }

  const bool daemonOwned = co_await isDaemonOwnedRow(id);
  const bool isVault = vaultAdmission_->looksLikeInboxPath(row.savePath);
  if (daemonOwned && isVault) throw AppException::download(QStringLiteral("Vault downloads cannot be retried by the daemon."));
  // Refused before the row moves: once it is downloading, nothing would be left to run it.
  if (daemonOwned && !daemonOwnership_) throw AppException::download(kDaemonUnavailable);

  if (consumeRetryAttempt) {
    if (preparation.retryCount >= kRetryBudget && options.manualRetry) {
      (co_await localDataSource_->resetRetryCount(id)).dataOrThrow();
      appLogger.info(QStringLiteral("🔄 Manual retry reset retry budget for download %1 (was %2/3)")
                         .arg(id)
                         .arg(preparation.retryCount));
      preparation.retryCount = 0;
    }
    if (preparation.retryCount >= kRetryBudget) {
      const QString text = retryBudgetExhaustedMessage(row.errorMessage);
      appLogger.warning(QStringLiteral("Download %1 exceeded max retries (3)").arg(id));
      (co_await localDataSource_->failDownload(text, id)).dataOrThrow();
      throw AppException::download(text);
    }
  }

  if (!hasCheckpoint) {
    co_await restoreRetryRequestContext(row, preparation, options.browserRecipeFallback);
    co_await guardYtdlpFullRestartDiskSpace(row, preparation.workingFolder);
  }

  const qint64 n = preparation.retryCount;
  const qint64 baseSeconds = qint64{1} << std::min<qint64>(n, 30);
  const qint64 delayMs = baseSeconds * 1000 + QRandomGenerator::global()->bounded(1000);
  if (consumeRetryAttempt) {
    if (options.manualRetry) {
      appLogger.info(QStringLiteral("⏳ Retrying download %1 now after user action (attempt %2/3)").arg(id).arg(n + 1));
    } else {
      appLogger.info(QStringLiteral("⏳ Retrying download %1 in %2s (attempt %3/3)").arg(id).arg(baseSeconds).arg(n + 1));
    }
  } else {
    appLogger.info(QStringLiteral("Starting queued download %1").arg(id));
  }
  if (applyRetryBackoff && !options.manualRetry && !hasCheckpoint) {
    QTimer backoff;
    backoff.setSingleShot(true);
    backoff.start(std::chrono::milliseconds(delayMs));
    co_await qCoro(backoff).waitForTimeout();
  }

  if (method == QLatin1String("gallerydl")) {
    const std::optional<DownloadEntity> now = retryEntityOf((co_await localDataSource_->getDownloadById(id)).dataOrThrow());
    if (pausingGalleryDownloadIds_.contains(id) || !now || now->status == DownloadStatus::cancelled) {
      appLogger.info(QStringLiteral("[gallery-dl] Retry for download %1 stopped after cancellation.").arg(id));
      co_return RetryStart::skipped;
    }
  }
  if (restart) (co_await localDataSource_->updateTempDirPath(id, std::nullopt)).dataOrThrow();

  const QList<DownloadStatus> atStart{preparation.statusAtStart};
  const bool claimed = (co_await localDataSource_->transitionDownloadStatusIfCurrent(
                           atStart, id, DownloadStatus::downloading, std::nullopt, restart))
                           .dataOrThrow();
  if (!claimed) {
    appLogger.info(QStringLiteral("Retry skipped because download %1 changed state during preparation.").arg(id));
    co_return RetryStart::skipped;
  }
  if (restart && ytdlp && ytDlpDataSource_) {
    // The engine reuses the download's durable workspace: partials left there would be continued
    // instead of starting over.
    if (retryIsNonEmpty(row.tempDirPath)) (void)co_await ytDlpDataSource_->discardTempDownload(id, *row.tempDirPath);
    (void)co_await ytDlpDataSource_->discardTempDownload(id, ytDlpDataSource_->durableWorkspaceFor(id));
  }
  if (consumeRetryAttempt) (co_await localDataSource_->incrementRetryCount(id)).dataOrThrow();

  co_await dispatchRetry(row, preparation, daemonOwned, options.manualRetry);
  co_return RetryStart::started;
}

QCoro::Task<> DownloadRepositoryImpl::dispatchRetry(const DownloadEntity& row, RetryPreparation& preparation,
                                                    bool daemonOwned, bool manualRetry) {
  const qint64 id = row.id;
  const QString& method = row.downloadMethod;
  if (daemonOwned) {
    if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
    (co_await daemonOwnership_->retry(id)).dataOrThrow();
    const std::optional<DownloadEntity> now = retryEntityOf((co_await localDataSource_->getDownloadById(id)).dataOrThrow());
    if (now && now->status == DownloadStatus::cancelled) {
      (co_await daemonOwnership_->cancel(id)).dataOrThrow();
      appLogger.info(QStringLiteral("[VRX] Cancel won while retry %1 was starting.").arg(id));
    } else {
      (co_await localDataSource_->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
      appLogger.info(QStringLiteral("[VRX] Download %1 queued for daemon retry").arg(id));
    }
    co_return;
  }
  if (method == QLatin1String("gallerydl")) {
    std::optional<QString> cookiesFile;
    std::optional<QString> cookiesFromBrowser;
    std::optional<QString> proxyUrl;
    if (preparation.plan) {
      cookiesFile = preparation.plan->cookiesFile;
      cookiesFromBrowser = preparation.plan->cookiesFromBrowser;
      proxyUrl = preparation.plan->proxyUrl;
    }
    co_await startGalleryDownload(row, cookiesFile, cookiesFromBrowser, proxyUrl, std::nullopt);
    co_return;
  }
  if (!isRetryYtdlpMethod(method)) {
    // A refused or failed start must not leave the row downloading with no engine behind it.
    const Result<void> started = co_await startDownload(id);
    if (started.isFailure()) {
      const QString text = retryErrorText(started.exceptionOrNull());
      appLogger.warning(QStringLiteral("Retry of download %1 could not start: %2").arg(id).arg(text));
      const Result<void> failed = co_await failDownload(id, text);
      if (failed.isFailure()) {
        appLogger.warning(QStringLiteral("Failed retry of download %1 could not be recorded: %2")
                              .arg(id)
                              .arg(retryErrorText(failed.exceptionOrNull())));
      }
      started.dataOrThrow();
    }
    co_return;
  }

  if (!preparation.plan) {
    appLogger.warning(QStringLiteral("⚠️ Retry %1 without RetryDownloadPlan — container fidelity cannot be guaranteed "
                                     "(will fall back to yt-dlp defaults).")
                          .arg(id));
  }
  YtdlpRetryRunInput input;
  input.workingFolder = preparation.workingFolder;
  input.fileName = row.filename;
  input.downloadId = id;
  input.plan = preparation.plan;
  input.savePath = row.savePath;
  input.sectionStartMs = row.sectionStartMs;
  input.sectionEndMs = row.sectionEndMs;
  input.url = row.url;
  if (preparation.plan && retryIsNonEmpty(preparation.plan->sourceUrlOverride)) input.url = *preparation.plan->sourceUrlOverride;
  input.newHttpRecoveryCycle = manualRetry;
  input.requestContext = preparation.requestContext;
  retries_->launch(std::move(input), vaultAdmission_->looksLikeInboxPath(row.savePath));
}

// ---- request context ----

QCoro::Task<> DownloadRepositoryImpl::restoreRetryRequestContext(const DownloadEntity& row,
                                                                 RetryPreparation& preparation,
                                                                 bool browserRecipeFallback) {
  const bool isVault = vaultAdmission_->looksLikeInboxPath(row.savePath);
  if (row.browserIntentId && isBrowserIntentId(*row.browserIntentId)) {
    if (browserRecipeRestorer_) {
      BrowserRecipeRestore restored =
          co_await browserRecipeRestorer_->restore(row.id, preparation.plan, isVault, browserRecipeFallback);
      preparation.plan = std::move(restored.plan);
      if (restored.context && restored.requestUrl) preparation.requestContext = std::move(restored.context);
      co_return;
    }
    appLogger.debug(QStringLiteral("No browser recipe service for download %1; its stored request context is used").arg(row.id));
  }
  if (row.downloadMethod != QLatin1String("ytdlp")) co_return;
  if (directRequestVault_) {
    const std::optional<ports::DirectRequestContext> stored = co_await directRequestVault_->read(row.id, row.url);
    if (stored) {
      DirectRequestContext context;
      context.headers = stored->headers;
      context.requestHeadersByOrigin = stored->requestHeadersByOrigin;
      context.netscapeCookies = stored->netscapeCookies;
      context.headersAreOriginScoped = stored->headersAreOriginScoped;
      preparation.requestContext = directRequestRefererContext(row, context);
      preparation.plan = withDirectBrowserContext(preparation.plan, context);
    }
  }
  if (!preparation.requestContext) preparation.requestContext = pageRefererContext(row);
}

// ---- disk preflight and HLS reset ----

QCoro::Task<> DownloadRepositoryImpl::guardYtdlpFullRestartDiskSpace(const DownloadEntity& row,
                                                                     std::optional<QString> workingFolder) {
  if (row.downloadMethod != QLatin1String("ytdlp")) co_return;
  qint64 reusable = 0;
  if (retryIsNonEmpty(workingFolder) && ytDlpDataSource_) {
    QCoro::Task<qint64> partial = ytDlpDataSource_->partialBytesInDirectory(*workingFolder);
    QCoro::Task<qint64> intermediate = ytDlpDataSource_->ytDlpIntermediateBytesInDirectory(*workingFolder);
    const qint64 partialBytes = co_await std::move(partial);
    const qint64 intermediateBytes = co_await std::move(intermediate);
    reusable = partialBytes + intermediateBytes;
  }
  if (reusable > 0) co_return;
  qint64 required = std::max(row.totalBytes, row.downloadedBytes);
  if (!diskSpaceProbe_) co_return;
  // A direct file or a playlist often has no size in the row: the server is asked, as the first
  // start asks it.
  if (required <= 0 && remoteMediaBytes_) required = (co_await remoteMediaBytes_(row.url)).value_or(0);
  if (required <= 0) co_return;
  QString tempFolder = systemTempFolder_;
  if (tempFolder.isEmpty()) tempFolder = QDir::tempPath();
  // Both asked at once; a volume that cannot tell passes.
  QCoro::Task<std::optional<bool>> saveProbe = diskSpaceProbe_(row.savePath, required);
  QCoro::Task<std::optional<bool>> tempProbe = diskSpaceProbe_(tempFolder, 2 * required);
  const std::optional<bool> saveFits = co_await std::move(saveProbe);
  const std::optional<bool> tempFits = co_await std::move(tempProbe);
  if (saveFits != false && tempFits != false) co_return;
  appLogger.warning(QStringLiteral("Retry preflight rejected download %1: no reusable temp media, outputRequired=%2 "
                                   "bytes, tempRequired=%3 bytes")
                        .arg(row.id)
                        .arg(required)
                        .arg(2 * required));
  (co_await localDataSource_->failDownload(kRetryNotEnoughSpace, row.id)).dataOrThrow();
  throw AppException::download(kRetryNotEnoughSpace, std::nullopt, core::AnyValue(QStringLiteral("insufficient_disk_space")));
}

QCoro::Task<> DownloadRepositoryImpl::resetOrphanedHlsForRestart(qint64 id, QString workingFolder) {
  // A new process cannot join the fragments the gone one left: the folder goes and the row starts
  // from nothing.
  bool discarded = false;
  if (ytDlpDataSource_) discarded = co_await ytDlpDataSource_->discardTempDownload(id, workingFolder);
  if (!discarded) {
    throw AppException::download(QStringLiteral("The previous live HLS partial could not be cleared safely. Try again or "
                                                "remove this download before starting a new one."));
  }
  (co_await localDataSource_->updateTempDirPath(id, std::nullopt)).dataOrThrow();
  (co_await localDataSource_->resetTransferProgress(id)).dataOrThrow();
}

// ---- the yt-dlp retry runs ----

QCoro::Task<Result<void>> DownloadRepositoryImpl::runYtdlpRetry(YtdlpRetryRunInput input) {
  const bool isVault = vaultAdmission_ && vaultAdmission_->looksLikeInboxPath(input.savePath);
  co_return co_await retries_->run(std::move(input), isVault);
}

void DownloadRepositoryImpl::setProxyPasswordLookup(ProxyPasswordLookup lookup) {
  proxyPasswordLookup_ = lookup;
  retries_->setProxyPasswordLookup(std::move(lookup));
}

int DownloadRepositoryImpl::runningYtdlpRetryMonitorCount() const { return retries_->runningMonitorCount(); }

QCoro::Task<> DownloadRepositoryImpl::stopYtdlpRetryMonitors() { co_await retries_->stopAll(); }

}  // namespace app::downloads
