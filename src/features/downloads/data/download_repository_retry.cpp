// Retrying stored downloads: the preparation (DownloadRetryPreparation) and the dispatch run under
// a work lease (DownloadEngineRuns); a yt-dlp run goes to the owner of the yt-dlp runs (YtDlpRuns).

#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/download_retry_preparation.h"
#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/data/live_recording_capture.h"
#include "features/downloads/run/ytdlp_runs.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/reporting/scrubber.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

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
using repository_shared::retryIsNonEmpty;

// The row as it is now; none when it is gone. A plain function: see entityOf in the lifecycle.
std::optional<DownloadEntity> retryEntityOf(const std::optional<database::Download>& stored) {
  if (!stored) return std::nullopt;
  return DownloadMapper::toDomain(*stored);
}

// Used for log lines and also as the failure text that dispatchRetry stores on the row, so a null
// error still has to yield some words rather than an empty message.
QString retryErrorText(const core::ExceptionPtr& error) {
  if (!error) return QStringLiteral("unknown error");
  return core::readableMessage(error);
}

}  // namespace

// ---- the retry ----

QCoro::Task<Result<RetryStart>> DownloadRepositoryImpl::retryDownload(qint64 id, bool applyRetryBackoff,
                                                                       bool consumeRetryAttempt,
                                                                       std::optional<RetryDownloadPlan> plan,
                                                                       RetryDownloadOptions options) {
  // The captures are copies or moves, because this coroutine suspends many times and must not lean
  // on the parameters of the call that created it.
  auto body = [this, id, applyRetryBackoff, consumeRetryAttempt, plan = std::move(plan),
               options]() -> QCoro::Task<RetryStart> {
    // The admitted work returns no value, so its result travels out through this shared object. It
    // begins as started and changes in one case, when the preparation declines the retry; a
    // refusal or failure leaves as an exception instead.
    auto outcome = std::make_shared<RetryStart>(RetryStart::started);
    // Preparation and dispatch share one lease, so the backoff wait inside prepare is spent under
    // it too.
    co_await engineRuns_->runWithWorkAdmission(
        [this, id, applyRetryBackoff, consumeRetryAttempt, plan, options, outcome]() -> QCoro::Task<> {
          std::optional<DownloadRetryPreparation::Prepared> prepared =
              co_await retryPreparation_->prepare(id, applyRetryBackoff, consumeRetryAttempt, plan, options);
          // An empty preparation is a quiet skip, for example an automatic retry of a cancelled
          // row or a claim lost to another change. The row was not claimed, so nothing may be
          // dispatched.
          if (!prepared) {
            *outcome = RetryStart::skipped;
            co_return;
          }
          co_await dispatchRetry(*prepared, options.manualRetry);
        });
    co_return *outcome;
  };
  // Refusals thrown by prepare or dispatchRetry become a failed Result here, which keeps them
  // apart from RetryStart::skipped.
  co_return co_await core::runCatching(std::move(body));
}

QCoro::Task<> DownloadRepositoryImpl::dispatchRetry(const DownloadRetryPreparation::Prepared& preparation,
                                                    bool manualRetry) {
  // This is the snapshot prepare read at its start. Its status is the one from before the claim,
  // while the stored row already says downloading, so read the row again when the current status
  // matters.
  const DownloadEntity& row = preparation.row;
  const qint64 id = row.id;
  const DownloadEngine engine = row.engine;
  // Ownership is tested before the engine: a row linked to the daemon goes back to it whatever
  // engine the row names.
  if (preparation.daemonOwned) {
    if (!daemonOwnership_) throw AppException::download(kDaemonUnavailable);
    (co_await daemonOwnership_->retry(id)).dataOrThrow();
    // The daemon call suspends, and the user may cancel meanwhile; the snapshot cannot show that,
    // hence the fresh read.
    const std::optional<DownloadEntity> now = retryEntityOf((co_await localDataSource_->getDownloadById(id)).dataOrThrow());
    // prepare moved the row to downloading, so cancelled here means the cancel came after the
    // claim. The daemon has just been told to retry and must be told to cancel as well; otherwise
    // the row goes from downloading to queued.
    if (now && now->status == DownloadStatus::cancelled) {
      (co_await daemonOwnership_->cancel(id)).dataOrThrow();
      appLogger.info(QStringLiteral("[VRX] Cancel won while retry %1 was starting.").arg(id));
    } else {
      (co_await localDataSource_->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
      appLogger.info(QStringLiteral("[VRX] Download %1 queued for daemon retry").arg(id));
    }
    co_return;
  }
  if (engine == DownloadEngine::galleryDl) {
    std::optional<QString> cookiesFile;
    std::optional<QString> cookiesFromBrowser;
    std::optional<QString> proxyUrl;
    // Without a plan the three values stay empty and the gallery run starts with no cookies or
    // proxy from the retry.
    if (preparation.plan) {
      cookiesFile = preparation.plan->cookiesFile;
      cookiesFromBrowser = preparation.plan->cookiesFromBrowser;
      proxyUrl = preparation.plan->proxyUrl;
    }
    co_await gallery_->start(row, cookiesFile, cookiesFromBrowser, proxyUrl, std::nullopt);
    co_return;
  }
  if (!runsStoredPlanOnYtdlp(engine)) {
    // A refused or failed start must not leave the row downloading with no engine behind it.
    const Result<void> started = co_await startDownload(id);
    // The failure is written to the row first and thrown afterwards, so the caller learns of it
    // and the row does not stay downloading.
    if (started.isFailure()) {
      const QString text = retryErrorText(started.exceptionOrNull());
      appLogger.warning(QStringLiteral("Retry of download %1 could not start: %2").arg(id).arg(text));
      const Result<void> failed = co_await lifecycle()->failDownload(id, text);
      // A failure to record is logged and goes no further, so that the caller receives the
      // original start error and not this second one.
      if (failed.isFailure()) {
        appLogger.warning(QStringLiteral("Failed retry of download %1 could not be recorded: %2")
                              .arg(id)
                              .arg(retryErrorText(failed.exceptionOrNull())));
      }
      // Throws the start error again; the plain return below is reached after a successful start.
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
  // May be the row's temp folder, the durable workspace holding a checkpoint, or empty after a
  // restart or an HLS reset.
  input.workingFolder = preparation.workingFolder;
  input.fileName = row.filename;
  input.downloadId = id;
  input.plan = preparation.plan;
  input.savePath = row.savePath;
  input.sectionStartMs = row.sectionStartMs;
  input.sectionEndMs = row.sectionEndMs;
  input.url = row.url;
  // Must follow the assignment of row.url, which it replaces. An override that is present but
  // empty is ignored and the row's own link stays.
  if (preparation.plan && retryIsNonEmpty(preparation.plan->sourceUrlOverride)) input.url = *preparation.plan->sourceUrlOverride;
  input.newHttpRecoveryCycle = manualRetry;
  input.requestContext = preparation.requestContext;
  // The run is launched and not awaited, so a started retry says nothing about how the download
  // ends. The path is read from row because input is moved from in the same call.
  ytDlpRuns_->launch(std::move(input), vaultAdmission_->looksLikeInboxPath(row.savePath));
}

}  // namespace app::downloads
