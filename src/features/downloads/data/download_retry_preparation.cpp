// The preparation of a retry, up to the guarded claim of the row; see the header.

#include "features/downloads/data/download_retry_preparation.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_rules.h"
#include "features/engines/public/gallery/gallery_download_plan.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

#include <chrono>

namespace app::downloads {

using core::AppException;
using core::appLogger;

namespace {

using repository_shared::kDaemonUnavailable;
using repository_shared::kRetryBudget;
using repository_shared::retryIsNonEmpty;

// Serves both as the message stored on the row and as the text of the thrown exception, so the two
// agree.
constexpr QLatin1String kRetryNotEnoughSpace{"Not enough disk space to retry this download"};


}  // namespace

// Accepts intent_ followed by 24 lowercase hex digits; uppercase digits or a shorter tail fail. A
// row whose id does not match is treated in restoreRequestContext as if it had no browser intent.
bool isBrowserIntentId(const QString& id) {
  static const QRegularExpression form(QStringLiteral("^intent_[0-9a-f]{24}$"));
  return form.match(id).hasMatch();
}

QCoro::Task<bool> hasRetainedMediaCheckpoint(const DownloadEntity& row, const engines::YtDlpDataSource* ytDlpDataSource,
                                             const std::function<QCoro::Task<bool>(QString)>& checkpointHasState) {
  // With no checkpoint lookup wired, the answer is that nothing is retained.
  if (!checkpointHasState) co_return false;
  QString folder;
  // The row's own folder wins, and the durable workspace is then not looked at. It is asked about
  // when the row names no folder or an empty one.
  if (row.tempDirPath && !row.tempDirPath->isEmpty()) {
    folder = *row.tempDirPath;
  } else if (ytDlpDataSource) {
    folder = ytDlpDataSource->workspace().durableWorkspaceFor(row.id);
  }
  // Reached with no folder on the row and no yt-dlp source to name a workspace.
  if (folder.isEmpty()) co_return false;
  co_return co_await checkpointHasState(folder);
}

DownloadRetryPreparation::DownloadRetryPreparation(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadRetryPreparation::~DownloadRetryPreparation() = default;

// ---- the preparation ----

QCoro::Task<std::optional<DownloadRetryPreparation::Prepared>> DownloadRetryPreparation::prepare(
    qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt, std::optional<RetryDownloadPlan> plan,
    RetryDownloadOptions options) {
  // All decisions below rest on this one read, although the row can change during the many
  // suspensions that follow. The conditional claim near the end is what catches a status that
  // moved meanwhile.
  const DownloadEntity row = co_await deps_.requireDownload(id);
  const DownloadEngine method = row.engine;
  const bool restart = options.restartFromBeginning;
  Prepared preparation;
  preparation.row = row;
  // Kept as the expected value for the claim.
  preparation.statusAtStart = row.status;
  preparation.plan = std::move(plan);

  // An empty result means skipped without an error, while a thrown exception means refused. A user
  // may revive a cancelled download, an automatic retry may not.
  if (row.status == DownloadStatus::cancelled && !options.manualRetry) {
    appLogger.info(QStringLiteral("Automatic retry skipped for cancelled download %1.").arg(id));
    co_return std::nullopt;
  }
  // A completed row can run again when the caller asks to start from the beginning.
  if (row.status == DownloadStatus::completed && !restart) {
    throw AppException::download(QStringLiteral("This download is already complete."));
  }
  (co_await deps_.vaultAdmission->validateBound(row.id, row.savePath)).dataOrThrow();
  if (runsStoredPlanOnYtdlp(method) && !deps_.ytDlpDataSource) {
    throw AppException::download(QStringLiteral("The yt-dlp engine is unavailable."));
  }
  // False means the earlier run has not finished stopping, and two runs would then work on one
  // download. The null check above has to come first, as this line uses the source.
  if (runsStoredPlanOnYtdlp(method) && !deps_.ytDlpDataSource->prepareRetryAfterCancellation(id)) {
    throw AppException::download(QStringLiteral("The previous download attempt is still stopping. Try again shortly."));
  }
  // A gallery run is replayed from its stored plan, so a row whose plan cannot be parsed is marked
  // failed with the reason before the refusal is thrown.
  if (method == DownloadEngine::galleryDl && !engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson)) {
    const QString text = download_rules::galleryReplayUnavailableMessage(row.errorMessage);
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::failed,
                                                     DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::unknown, text)))
        .dataOrThrow();
    throw AppException::download(text);
  }

  preparation.retryCount = row.retryCount;
  if (retryIsNonEmpty(row.tempDirPath)) preparation.workingFolder = row.tempDirPath;
  // Compares with the one engine, whereas the guards above use runsStoredPlanOnYtdlp. The two
  // tests are not interchangeable.
  const bool ytdlp = method == DownloadEngine::ytdlp;
  // A row without a temp folder may still have its checkpoint in the durable workspace. That
  // folder is adopted when it holds state; otherwise the working folder stays empty.
  if (!restart && ytdlp && !preparation.workingFolder && deps_.ytDlpDataSource && deps_.mediaCheckpointHasState) {
    const QString durable = deps_.ytDlpDataSource->workspace().durableWorkspaceFor(id);
    const bool durableHoldsCheckpoint = co_await deps_.mediaCheckpointHasState(durable);
    if (durableHoldsCheckpoint) preparation.workingFolder = durable;
  }
  // On a restart neither this nor the lookup above runs, so hasCheckpoint stays false even if old
  // state lies on disk.
  if (!restart && ytdlp && preparation.workingFolder && deps_.mediaCheckpointHasState) {
    preparation.hasCheckpoint = co_await deps_.mediaCheckpointHasState(*preparation.workingFolder);
  }
  // A checkpoint means the retry can continue from retained media state. It turns off the live
  // resume guard, the orphaned HLS reset, the request context restore, the disk check and the
  // backoff below.
  const bool hasCheckpoint = preparation.hasCheckpoint;

  if (isOneShotPost(method)) throw AppException::download(QStringLiteral("A one-shot browser POST cannot be retried."));
  if (!hasCheckpoint && !restart) co_await deps_.liveResumeGuard(row);
  // Applies to sites other than YouTube, and to a folder named by the row itself. Once the
  // leftovers are cleared the working folder is emptied too, so that the disk check does not count
  // bytes that are gone.
  if (!hasCheckpoint && runsStoredPlanOnYtdlp(method) && deps_.ytDlpDataSource &&
      core::PlatformDetector::detectPlatform(row.url) != core::VideoPlatform::youtube && retryIsNonEmpty(row.tempDirPath)) {
    const bool orphaned = engines::hasOrphanedHlsPartial(*row.tempDirPath);
    if (orphaned) {
      co_await resetOrphanedHlsForRestart(id, *row.tempDirPath);
      preparation.workingFolder.reset();
    }
  }
  if (restart) {
    bool retained = false;
    // Looked up separately because hasCheckpoint is false on a restart. A finished checkpoint is
    // discarded so that the new run does not pick it up.
    if (ytdlp && deps_.ytDlpDataSource) retained = co_await hasRetainedMediaCheckpoint(row, deps_.ytDlpDataSource.get(), deps_.mediaCheckpointHasState);
    if (retained) {
      (void)co_await deps_.ytDlpDataSource->workspace().discardFinishedCheckpoint(id, row.tempDirPath.value_or(QString()));
    }
    // With no working folder, guardYtdlpFullRestartDiskSpace finds nothing to reuse and checks
    // room for the full size.
    preparation.workingFolder.reset();
  }

  // Ownership and vault conflicts are settled before the claim, so a refusal leaves the row's
  // status as it was.
  const bool daemonOwned = (co_await deps_.localDataSource->links().getDaemonOwnership(id)).dataOrThrow().has_value();
  const bool isVault = deps_.vaultAdmission->looksLikeInboxPath(row.savePath);
  if (daemonOwned && isVault) throw AppException::download(QStringLiteral("Vault downloads cannot be retried by the daemon."));
  // Refused before the row moves: once it is downloading, nothing would be left to run it.
  if (daemonOwned && !deps_.daemonOwnership) throw AppException::download(kDaemonUnavailable);

  // Starting a queued download passes false here and neither checks nor spends the budget of 3.
  if (consumeRetryAttempt) {
    // With 3 attempts used, a manual retry sets the count to 0 and goes on as attempt 1 of 3. With
    // 2 used it is left alone and runs as attempt 3 of 3.
    if (preparation.retryCount >= kRetryBudget && options.manualRetry) {
      (co_await deps_.localDataSource->resetRetryCount(id)).dataOrThrow();
      appLogger.info(QStringLiteral("🔄 Manual retry reset retry budget for download %1 (was %2/3)")
                         .arg(id)
                         .arg(preparation.retryCount));
      preparation.retryCount = 0;
    }
    // After the reset above this is reached by automatic retries: at a count of 3 the row is
    // failed with the exhausted message and the same text is thrown.
    if (preparation.retryCount >= kRetryBudget) {
      const QString text = download_rules::retryBudgetExhaustedMessage(row.errorMessage);
      appLogger.warning(QStringLiteral("Download %1 exceeded max retries (3)").arg(id));
      (co_await deps_.localDataSource->failDownload(text, id)).dataOrThrow();
      throw AppException::download(text);
    }
  }

  // The context comes first because the disk check may ask the server for the size using the
  // restored cookies and headers.
  if (!hasCheckpoint) {
    co_await restoreRequestContext(row, preparation, options.browserRecipeFallback);
    co_await guardYtdlpFullRestartDiskSpace(row, preparation);
  }

  const qint64 n = preparation.retryCount;
  // Doubles with each attempt used: counts 0, 1 and 2 give 1, 2 and 4 seconds. The cap of 30 keeps
  // the shift within range for large counts.
  const qint64 baseSeconds = qint64{1} << std::min<qint64>(n, 30);
  // Adds 0 to 999 ms of jitter, so a count of 2 waits between 4000 and 4999 ms and downloads that
  // failed together do not all return at the same moment.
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
  // A user's retry and one that continues a checkpoint start without waiting. The status is still
  // the old one during the wait, so a cancel made then can defeat the claim below.
  if (applyRetryBackoff && !options.manualRetry && !hasCheckpoint) {
    QTimer backoff;
    backoff.setSingleShot(true);
    backoff.start(std::chrono::milliseconds(delayMs));
    co_await qCoro(backoff).waitForTimeout();
  }

  if (method == DownloadEngine::galleryDl) {
    const std::optional<database::Download> now = (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
    if (deps_.isGalleryPausing(id) || !now || DownloadMapper::toDomain(*now).status == DownloadStatus::cancelled) {
      appLogger.info(QStringLiteral("[gallery-dl] Retry for download %1 stopped after cancellation.").arg(id));
      co_return std::nullopt;
    }
  }
  if (restart) (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();

  const QList<DownloadStatus> atStart{preparation.statusAtStart};
  // Moves the row to downloading if its status is still the one read at the start. For example, a
  // row read as failed and cancelled during the backoff no longer matches, and the retry is
  // skipped.
  const bool claimed = (co_await deps_.localDataSource->transitionDownloadStatusIfCurrent(
                           atStart, id, DownloadStatus::downloading, std::nullopt, restart))
                           .dataOrThrow();
  if (!claimed) {
    appLogger.info(QStringLiteral("Retry skipped because download %1 changed state during preparation.").arg(id));
    co_return std::nullopt;
  }
  // Runs after the claim, so a retry that lost the row deletes no files. Both the row's folder and
  // the durable workspace are cleared, as they can be different places.
  if (restart && ytdlp && deps_.ytDlpDataSource) {
    // The engine reuses the download's durable workspace: partials left there would be continued
    // instead of starting over.
    if (retryIsNonEmpty(row.tempDirPath)) (void)co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, *row.tempDirPath);
    (void)co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, deps_.ytDlpDataSource->workspace().durableWorkspaceFor(id));
  }
  // Counted after the claim, so a skipped or refused retry costs no attempt.
  // preparation.retryCount keeps the number from before this one.
  if (consumeRetryAttempt) (co_await deps_.localDataSource->incrementRetryCount(id)).dataOrThrow();

  preparation.daemonOwned = daemonOwned;
  co_return preparation;
}

// ---- request context ----

QCoro::Task<> DownloadRetryPreparation::restoreRequestContext(const DownloadEntity& row, Prepared& preparation,
                                                             bool browserRecipeFallback) {
  const bool isVault = deps_.vaultAdmission->looksLikeInboxPath(row.savePath);
  if (row.browserIntentId && isBrowserIntentId(*row.browserIntentId)) {
    // When the restorer is present its answer is final: the method returns here and neither the
    // stored context nor the page referer is tried afterwards.
    if (deps_.browserRecipeRestorer) {
      BrowserRecipeRestore restored =
          co_await deps_.browserRecipeRestorer->restore(row.id, preparation.plan, isVault, browserRecipeFallback);
      preparation.plan = std::move(restored.plan);
      // The context is taken when the restore also gave a request URL; without one the plan is
      // still replaced but requestContext stays empty.
      if (restored.context && restored.requestUrl) preparation.requestContext = std::move(restored.context);
      co_return;
    }
    appLogger.debug(QStringLiteral("No browser recipe service for download %1; its stored request context is used").arg(row.id));
  }
  if (row.engine != DownloadEngine::ytdlp) co_return;
  if (deps_.directRequestVault) {
    const std::optional<ports::DirectRequestContext> stored = co_await deps_.directRequestVault->read(row.id, row.url);
    // The stored values are copied into the download's own context type, then used twice: for the
    // request context with its referer and for the plan.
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
  // Last resort for a yt-dlp row with nothing stored: a context built from the row's source page.
  if (!preparation.requestContext) preparation.requestContext = pageRefererContext(row);
}

// ---- disk preflight and HLS reset ----

QCoro::Task<> DownloadRetryPreparation::guardYtdlpFullRestartDiskSpace(const DownloadEntity& row,
                                                                       const Prepared& preparation) {
  if (row.engine != DownloadEngine::ytdlp) co_return;
  const std::optional<QString> workingFolder = preparation.workingFolder;
  qint64 reusable = 0;
  // Counts partial files and yt-dlp intermediates in the working folder. An empty folder path
  // leaves the sum at 0.
  if (retryIsNonEmpty(workingFolder) && deps_.ytDlpDataSource) {
    reusable = engines::partialBytesInDirectory(*workingFolder) + engines::ytDlpIntermediateBytesInDirectory(*workingFolder);
  }
  // Any reusable bytes at all skip the check, since the run then continues and does not need the
  // full size again.
  if (reusable > 0) co_return;
  // The larger value is taken because the total may be unknown: a total of 0 with 300 MB
  // downloaded asks for 300 MB.
  qint64 required = std::max(row.totalBytes, row.downloadedBytes);
  if (!deps_.diskSpaceProbe) co_return;
  // A direct file or a playlist often has no size in the row: the server is asked, as the first
  // start asks it.
  if (required <= 0 && deps_.remoteMediaBytes) {
    // The retry's own context and cookies, laid out as its run lays them out.
    engines::YtDlpDownloadRequest sent;
    sent.url = row.url;
    if (preparation.plan) {
      sent.cookiesFile = preparation.plan->cookiesFile;
      sent.cookiesNetscapeContent = preparation.plan->cookiesNetscapeContent;
    }
    // Laid over the plan's cookies, so the size request carries what the retry itself would send.
    if (preparation.requestContext) static_cast<void>(applyRequestContext(*preparation.requestContext, sent));
    RemoteMediaSize::RequestContext context = RemoteMediaSize::contextOf(sent.requestHeaderScopes, sent.httpHeaders,
                                                                         sent.cookiesNetscapeContent, sent.cookiesFile);
    required = (co_await deps_.remoteMediaBytes(row.url, std::move(context))).value_or(0);
  }
  // A size that neither the row nor the server knows cannot be checked, so the retry goes ahead.
  if (required <= 0) co_return;
  QString tempFolder = deps_.systemTempFolder;
  if (tempFolder.isEmpty()) tempFolder = QDir::tempPath();
  // Both asked at once; a volume that cannot tell passes.
  QCoro::Task<std::optional<bool>> saveProbe = deps_.diskSpaceProbe(row.savePath, required);
  // The temp folder needs twice the size: for 500 MB of media the save folder is asked for 500 MB
  // and the temp folder for 1000 MB.
  QCoro::Task<std::optional<bool>> tempProbe = deps_.diskSpaceProbe(tempFolder, 2 * required);
  const std::optional<bool> saveFits = co_await std::move(saveProbe);
  const std::optional<bool> tempFits = co_await std::move(tempProbe);
  // An empty probe result compares unequal to false and so passes. A definite false from either
  // volume refuses the retry.
  if (saveFits != false && tempFits != false) co_return;
  appLogger.warning(QStringLiteral("Retry preflight rejected download %1: no reusable temp media, outputRequired=%2 "
                                   "bytes, tempRequired=%3 bytes")
                        .arg(row.id)
                        .arg(required)
                        .arg(2 * required));
  (co_await deps_.localDataSource->failDownload(kRetryNotEnoughSpace, row.id)).dataOrThrow();
  // The row is already marked failed by now; the extra value lets a caller recognise this case
  // without comparing message text.
  throw AppException::download(kRetryNotEnoughSpace, std::nullopt, core::AnyValue(QStringLiteral("insufficient_disk_space")));
}

// Takes the folder by value, so the coroutine holds its own copy across its suspensions.
QCoro::Task<> DownloadRetryPreparation::resetOrphanedHlsForRestart(qint64 id, QString workingFolder) {
  // A new process cannot join the fragments the gone one left: the folder goes and the row starts
  // from nothing.
  bool discarded = false;
  if (deps_.ytDlpDataSource) discarded = co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, workingFolder);
  // Thrown before the row is touched, so it still names the folder and a later retry can try to
  // clear it again. A missing yt-dlp source ends here too.
  if (!discarded) {
    throw AppException::download(QStringLiteral("The previous live HLS partial could not be cleared safely. Try again or "
                                                "remove this download before starting a new one."));
  }
  (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
  (co_await deps_.localDataSource->resetTransferProgress(id)).dataOrThrow();
}

}  // namespace app::downloads
