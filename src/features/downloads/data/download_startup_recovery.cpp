/*
 * Brings interrupted downloads back to a usable state when the app starts. The pass collects the
 * ids of unfinished rows, reads each row afresh and requeues, completes, fails, cancels or leaves
 * it, according to its engine, its status and what its temp folder still holds. Then it requeues
 * completed yt-dlp rows whose delivery was not durable, has the workspace clean up unprotected
 * temp folders, and clears paths to folders that are gone. The order matters: the clean-up relies
 * on statuses written by the earlier steps, and the path clearing catches what the clean-up
 * removed.
 */
#include "features/downloads/data/download_startup_recovery.h"

#include "core/backend/engine_kill_switches.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/download_rules.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/engines/public/youtube/youtube_promotion_receipt.h"
#include "features/engines/public/youtube/youtube_recovery_checkpoint.h"
#include "features/engines/public/youtube/youtube_recovery_receipt.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/engines/public/native/direct_download_workspace.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

namespace app::downloads {

using core::AppException;
using core::appLogger;
using core::Result;

namespace {

using repository_shared::isYouTubeUrl;
using repository_shared::kRetryBudget;

QString postInterrupted() {
  return QStringLiteral("The app was interrupted after the browser POST request started; replay is disabled.");
}
constexpr QLatin1String kPostGone{"The browser POST request is no longer available; replay is disabled."};

// Null, empty and blank text all count as absent, for folder paths and error messages alike.
bool hasText(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// A non-empty working ".part" or ".part-Frag" file directly in the folder.
bool hasWorkingMediaPartial(const QString& folder) {
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    const QFileInfo file = it.fileInfo();
    const QString name = file.fileName();
    // An empty partial holds nothing to resume, so a ".part" file of 0 bytes does not count.
    if ((name.endsWith(QLatin1String(".part")) || name.contains(QLatin1String(".part-Frag"))) && file.size() > 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

DownloadStartupRecovery::DownloadStartupRecovery(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadStartupRecovery::~DownloadStartupRecovery() = default;

// Returns how many downloads were requeued or completed; rows that were failed, cancelled or left
// alone are not counted. A failure inside one row's recovery is caught, but a failing list query,
// here or in the recheck, is thrown to the caller.
QCoro::Task<qint64> DownloadStartupRecovery::run() {
  const QList<DownloadStatus> active{
      DownloadStatus::downloading,    DownloadStatus::paused,  DownloadStatus::pending,  DownloadStatus::queued,
      DownloadStatus::postProcessing, DownloadStatus::merging, DownloadStatus::remuxing, DownloadStatus::converting};
  // Held behind a pointer and visited by id: records are never copied inside this coroutine.
  const auto activeRows = std::make_shared<const DownloadLocalDataSource::Rows>(
      (co_await deps_.localDataSource->getDownloadsByStatuses(active)).dataOrThrow());
  QList<qint64> work;
  for (const database::Download& row : *activeRows) work.push_back(row.id);
  {
    // A visible row that waits for the network was not interrupted and keeps its status. Only
    // hidden ones join the work, so that recoverRow can cancel them.
    const QList<DownloadStatus> waitingStatus{DownloadStatus::waitingForNetwork};
    const auto waiting = std::make_shared<const DownloadLocalDataSource::Rows>(
        (co_await deps_.localDataSource->getDownloadsByStatuses(waitingStatus)).dataOrThrow());
    for (const database::Download& row : *waiting) {
      if (!row.historyVisible) work.push_back(row.id);
    }
  }

  qint64 count = 0;
  for (const qint64 id : std::as_const(work)) {
    // One bad row must not keep every other download from coming back: it is logged, left as
    // it is (the next launch visits it again) and the pass goes on.
    const Result<bool> recovered =
        co_await core::runCatching([this, id]() -> QCoro::Task<bool> { co_return co_await recoverRow(id); });
    if (recovered.isFailure()) {
      appLogger.warning(QStringLiteral("♻️ Download #%1 could not be recovered at start-up").arg(id),
                        recovered.exceptionOrNull());
      continue;
    }
    if (recovered.dataOrThrow()) ++count;
  }

  // Runs before the protected folders are collected: a row requeued here is no longer terminal
  // when they are read, so its folder, which the new run needs, survives the clean-up.
  count += co_await recheckUndurableDeliveries();

  if (deps_.ytDlpDataSource) {
    // Takes the rows as they were before the pass, not as recoverRow left them, so a download that
    // has just been marked failed still keeps its partial data.
    const QSet<QString> protectedFolders = co_await protectedYouTubeTempFolders(*activeRows);
    deps_.ytDlpDataSource->workspace().cleanupTempDownloads(QStringList(protectedFolders.begin(), protectedFolders.end()));
  }
  // Comes after the clean-up, so that paths to folders it has just removed are cleared in this
  // same pass.
  co_await clearDanglingTempPaths();
  co_return count;
}

// The checks run from the strongest claim on a row to the weakest: daemon ownership, single-use
// POST, missing gallery plan, finished promotion, hidden row, paused or scheduled row, and only
// then ordinary recovery. Moving one changes the outcome for rows that match several. True means
// the row was requeued or completed.
QCoro::Task<bool> DownloadStartupRecovery::recoverRow(qint64 id) {
  const auto stored = std::make_shared<const std::optional<database::Download>>(
      (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow());
  // The ids were collected earlier, so a row may have been deleted since then; that is not an
  // error.
  if (!stored->has_value()) co_return false;
  const database::Download& row = **stored;
  const DownloadStatus status = DownloadStatuses::fromDbString(row.status);
  const DownloadEngine method = downloadEngineOf(row.downloadMethod);

  if (co_await deps_.isDaemonOwned(id)) co_return false;  // the daemon's projection owns the row

  // A POST may already have reached the server, and sending it again could repeat its effect. A
  // yt-dlp POST row therefore fails in whatever status it was found, and a native one when it was
  // downloading or paused; a native one that had not started is examined next.
  if (method == DownloadEngine::ytdlpPostOnce ||
      (method == DownloadEngine::nativePostOnce &&
       (status == DownloadStatus::downloading || status == DownloadStatus::paused))) {
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::failed, postInterrupted())).dataOrThrow();
    if (method == DownloadEngine::nativePostOnce && deps_.directRequestVault)
      co_await deps_.directRequestVault->remove(id);
    co_return false;
  }
  if (method == DownloadEngine::nativePostOnce &&
      (status == DownloadStatus::pending || status == DownloadStatus::queued)) {
    std::optional<ports::DirectRequestContext> context;
    if (deps_.directRequestVault) context = co_await deps_.directRequestVault->read(id, row.url);
    // A native POST that has not started may still run, but only if the vault returns its context
    // with the POST method and a body. Without a vault the context stays empty and the row fails.
    if (!context || context->method != QLatin1String("POST") || !context->bodyBase64) {
      (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::failed, kPostGone)).dataOrThrow();
      if (deps_.directRequestVault) co_await deps_.directRequestVault->remove(id);
      co_return false;
    }
  }
  // Stands before the paused and scheduled checks, so even a paused gallery row fails here when
  // its plan cannot be read.
  if (method == DownloadEngine::galleryDl && !hasReadableGalleryPlan(row)) {
    // Without its plan a gallery row cannot be replayed.
    (co_await deps_.localDataSource->updateDownloadStatus(
         id, DownloadStatus::failed, download_rules::galleryReplayUnavailableMessage(row.errorMessage)))
        .dataOrThrow();
    co_return false;
  }
  bool promotionReceipt = false;
  if (method == DownloadEngine::ytdlp && isYouTubeUrl(row.url) && hasText(row.tempDirPath)) {
    promotionReceipt = co_await engines::YouTubePromotionReceipt::hasReceipt(*row.tempDirPath);
  }
  // Comes before the hidden and paused checks: once the output was being moved into place, the
  // download is finished rather than cancelled or left paused.
  if (promotionReceipt) co_return co_await finishYouTubePromotion(row);
  if (!row.historyVisible) {
    co_await cancelHiddenDownload(row);
    co_return false;
  }
  if (status == DownloadStatus::paused) co_return false;
  // A scheduled start was not interrupted: the scheduler starts it when it is due.
  if (status == DownloadStatus::pending && row.scheduledAt) co_return false;
  if (download_rules::conversionStatuses().contains(status)) co_return co_await recoverConversion(row);
  co_return co_await recoverTransfer(row);
}

// Handles a row stopped while its output was being merged or converted. Each requeue here first
// uses up one retry, so a conversion that is interrupted at every launch ends as failed once the
// budget is spent. Engines other than yt-dlp and gallery cannot continue and fail at once.
QCoro::Task<bool> DownloadStartupRecovery::recoverConversion(const database::Download& row) {
  const qint64 id = row.id;
  const bool ytdlp = downloadEngineOf(row.downloadMethod) == DownloadEngine::ytdlp;
  // A gallery row is replayed only when its plan carries an output request; otherwise it falls
  // through to the failure below.
  if (downloadEngineOf(row.downloadMethod) == DownloadEngine::galleryDl && row.retryCount < kRetryBudget &&
      galleryPlanReplaysMediaOutput(row)) {
    (co_await deps_.localDataSource->incrementRetryCount(id)).dataOrThrow();
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
    co_return true;
  }
  bool mediaCheckpoint = false;
  // With a retained media checkpoint the conversion can be repeated from local files. The
  // checkpoint is not looked for once the budget is spent, as the row fails then in any case.
  if (ytdlp && row.retryCount < kRetryBudget) {
    const DownloadEntity entity = DownloadMapper::toDomain(row);
    mediaCheckpoint = co_await deps_.hasRetainedMediaCheckpoint(entity);
  }
  if (mediaCheckpoint) {
    (co_await deps_.localDataSource->incrementRetryCount(id)).dataOrThrow();
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
    appLogger.info(
        QStringLiteral("♻️ Download #%1 conversion requeued for local recovery from its media checkpoint").arg(id));
    co_return true;
  }
  // Only yt-dlp rows without a media checkpoint get past this point, and for them requeueing means
  // a new download. The switch is asked only here, so it does not stop the two local recoveries
  // above.
  if (!ytdlp || row.retryCount >= kRetryBudget || requeueSwitchOn()) {
    (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::failed,
                                                          QStringLiteral("App was interrupted during conversion")))
        .dataOrThrow();
    co_return false;
  }
  (co_await deps_.localDataSource->incrementRetryCount(id)).dataOrThrow();
  (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
  appLogger.info(QStringLiteral("♻️ Download #%1 was interrupted during conversion before its media checkpoint; "
                                "downloading again")
                     .arg(id));
  co_return true;
}

// Requeues an interrupted transfer and decides whether it resumes or starts from zero. The YouTube
// checkpoint is settled first, because restoring it changes the partial files that the later steps
// look at. An interruption below the retry budget costs no retry.
QCoro::Task<bool> DownloadStartupRecovery::recoverTransfer(const database::Download& row) {
  const qint64 id = row.id;
  const DownloadEngine method = downloadEngineOf(row.downloadMethod);
  CheckpointAnswer checkpoint;
  if (method == DownloadEngine::ytdlp) {
    checkpoint = co_await reconcileYouTubeCheckpoint(id, row.tempDirPath);
    // Not applicable means there is no checkpoint and recovery goes on as usual. Applicable but
    // not valid means the partials cannot be relied on, so the row fails and its folder stays
    // untouched here.
    if (checkpoint.applicable && !checkpoint.valid) {
      (co_await deps_.localDataSource->updateDownloadStatus(
           id, DownloadStatus::failed,
           QStringLiteral("The saved YouTube recovery checkpoint could not be reconciled. The partial data was "
                          "preserved.")))
          .dataOrThrow();
      co_return false;
    }
  }

  if (row.retryCount >= kRetryBudget) {
    const bool storedError = hasText(row.errorMessage);
    // A row exactly at the budget with no stored error was interrupted during its last attempt,
    // not refused, so it gets one more. The increment takes the count past the budget, which makes
    // the equality false at the next launch: with a budget of 3, the count goes from 3 to 4, and a
    // further interruption fails the row.
    if (!storedError && row.retryCount == kRetryBudget && !requeueSwitchOn()) {
      (co_await deps_.localDataSource->incrementRetryCount(id)).dataOrThrow();
      appLogger.info(
          QStringLiteral("♻️ Download #%1 was interrupted during its last automatic attempt; running it once more")
              .arg(id));
    } else {
      // This text remains only for a row past the budget with no stored error while the switch is
      // off. Otherwise the stored error is kept, or the general retry message stands in for it.
      QString text = QStringLiteral("App was interrupted during download");
      if (storedError || requeueSwitchOn())
        text = download_rules::retryBudgetExhaustedMessage(row.errorMessage);
      (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::failed, text)).dataOrThrow();
      appLogger.warning(QStringLiteral("♻️ Download #%1 was stale but already exceeded max retries (3); marking "
                                       "failed instead of re-queueing.")
                            .arg(id));
      co_return false;
    }
  }

  std::optional<qint64> nativePartial;
  if (method == DownloadEngine::native && hasText(row.tempDirPath)) {
    nativePartial = co_await engines::DirectDownloadWorkspace::partialBytes(row.filename, *row.tempDirPath);
  }
  // Native partials are recognised by the workspace from the row's file name; the scan for ".part"
  // files covers the other engines, and native rows that the workspace gave no size for.
  const bool partial =
      nativePartial.has_value() || (hasText(row.tempDirPath) && hasWorkingMediaPartial(*row.tempDirPath));

  // The gallery retry builds on the stored error; every other tag starts clean.
  std::optional<QString> keptError;
  if (method == DownloadEngine::galleryDl) keptError = row.errorMessage;
  (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::queued, keptError)).dataOrThrow();

  if (partial) {
    // The best known size wins: the measured native partial, then the restored checkpoint, then
    // the stored progress. If the row says 900 bytes but the checkpoint restored 750, progress
    // goes back to 750, which matches the files.
    const qint64 bytes =
        nativePartial ? *nativePartial : (checkpoint.applicable ? checkpoint.checkpointBytes : row.downloadedBytes);
    (co_await deps_.localDataSource->updateDownloadProgress(id, bytes, 0)).dataOrThrow();
    appLogger.info(
        QStringLiteral("♻️ Download #%1 recovered with resume support (temp dir has .part files)").arg(id));
  } else {
    // With nothing to resume, the old folder path is dropped and progress returns to zero, so the
    // queued row does not show bytes that no longer exist. Testing for null only means that a
    // blank path is cleared too.
    if (row.tempDirPath) (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
    (co_await deps_.localDataSource->updateDownloadProgress(id, 0, 0)).dataOrThrow();
  }
  co_return true;
}

// Cancels a download the user no longer sees and removes its traces. The stored path is cleared
// only once the folder is gone; while it remains, the path still tells where the data lies.
QCoro::Task<> DownloadStartupRecovery::cancelHiddenDownload(const database::Download& row) {
  const qint64 id = row.id;
  (co_await deps_.localDataSource->updateDownloadStatus(id, DownloadStatus::cancelled)).dataOrThrow();
  co_await deps_.deleteBrowserSecrets(row.browserIntentId, id);
  if (!hasText(row.tempDirPath)) co_return;
  const QString folder = *row.tempDirPath;
  bool discarded = false;
  if (deps_.ytDlpDataSource) discarded = co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, folder);
  if (discarded) {
    (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
    co_return;
  }
  // A folder the yt-dlp workspace did not discard is deleted here only if it is this download's
  // own direct workspace. The check must stay ahead of the recursive removal, since the path comes
  // from a stored row.
  if (!engines::DirectDownloadWorkspace::isOwnWorkspace(id, row.savePath, folder)) co_return;
  const QFileInfo info(folder);
  // A symbolic link is never followed: removing through it would empty a folder somewhere else.
  if (info.isDir() && !info.isSymLink() && !QDir(folder).removeRecursively()) {
    appLogger.warning(QStringLiteral("Hidden download #%1 keeps its partial data: %2").arg(id).arg(folder));
    co_return;
  }
  // QFileInfo::exists() follows links and gives false for one whose target is missing, so the link
  // itself is tested as well before the path is forgotten.
  if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()) {
    (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
  }
}

// Has three outcomes: no checkpoint (not applicable), a checkpoint that cannot be used
// (applicable, not valid), and a restored one with its byte count. The answer starts as not valid,
// so every early return after that point reports a failure.
QCoro::Task<DownloadStartupRecovery::CheckpointAnswer> DownloadStartupRecovery::reconcileYouTubeCheckpoint(
    qint64 id, std::optional<QString> folder) {
  if (!hasText(folder)) co_return CheckpointAnswer{};
  const bool checkpointed = co_await engines::YouTubeRecoveryCheckpoint::hasCheckpoint(*folder);
  if (!checkpointed) co_return CheckpointAnswer{};
  const std::optional<engines::YouTubeRecoveryReceipt> receipt = co_await engines::YouTubeRecoveryReceipt::read(*folder);
  CheckpointAnswer answer;
  answer.applicable = true;
  answer.valid = false;
  // A receipt that names another download must not be restored into this one.
  if (!receipt || receipt->operationId() != id) co_return answer;
  const QList<engines::YouTubeRecoveryCheckpointEntry> entries = receipt->attempts().constLast().checkpoints();
  if (entries.isEmpty()) co_return answer;
  // The working partials go back to their last protected state before anything resumes them.
  const bool restored = co_await engines::YouTubeRecoveryCheckpoint::restore(entries, *folder);
  if (!restored) co_return answer;
  for (const engines::YouTubeRecoveryCheckpointEntry& entry : entries) {
    const QString name = QFileInfo(entry.workingRelativePath()).fileName();
    // Only media partials count as progress. Entries of 700 bytes for "a.part" and 50 for
    // "b.part-Frag3" give 750, while another restored file of 2 bytes is left out.
    if (name.endsWith(QLatin1String(".part")) || name.contains(QLatin1String(".part-Frag"))) {
      answer.checkpointBytes += entry.checkpointBytes();
    }
  }
  answer.valid = answer.checkpointBytes > 0;
  co_return answer;
}

// Completes a download whose finished output was being moved into place when the app stopped. The
// caller has already checked that the temp path holds text, so it is read without a test.
QCoro::Task<bool> DownloadStartupRecovery::finishYouTubePromotion(const database::Download& row) {
  const qint64 id = row.id;
  const QString folder = *row.tempDirPath;
  const std::optional<engines::YouTubePromotionResult> promoted =
      co_await engines::YouTubePromotionReceipt::reconcile(folder, id, row.savePath);
  if (!promoted) {
    (co_await deps_.localDataSource->updateDownloadStatus(
         id, DownloadStatus::failed,
         QStringLiteral("The completed YouTube output promotion could not be reconciled. Existing files were "
                        "preserved.")))
        .dataOrThrow();
    co_return false;
  }
  // No integrity service runs yet: the receipt's exact sizes are the check.
  const DownloadEntity snapshot = DownloadMapper::toDomain(row);
  const bool completed =
      co_await deps_.completeIfActive(id, promoted->bytes, QFileInfo(promoted->mainOutputPath).fileName(), snapshot);
  // The temp folder is kept when the completion was not recorded, so the receipt in it can be
  // found again.
  if (!completed) co_return false;
  if (promoted->hlsVideoFallback) {
    const Result<void> labelled = co_await deps_.localDataSource->fields().updateDownloadMetadata(
        id, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("HLS fallback"));
    // The download is already complete at this point, so a lost quality label is only logged.
    if (labelled.isFailure()) {
      appLogger.debug(QStringLiteral("[YouTube promotion] HLS quality label restore failed for #%1: %2")
                          .arg(id)
                          .arg(labelled.toString()));
    }
  }
  co_await deps_.deleteBrowserSecrets(row.browserIntentId, id);
  bool discarded = false;
  if (deps_.ytDlpDataSource) discarded = co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, folder);
  if (discarded) (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
  co_return true;
}

// Tells whether a failed yt-dlp row still has checkpoint copies worth keeping from the clean-up.
// It only reads: unlike reconcileYouTubeCheckpoint, it restores nothing. Every copy must be a
// regular file of exactly the recorded size, and one mismatch gives up the whole set.
QCoro::Task<bool> DownloadStartupRecovery::holdsRecoverableYouTubeData(const database::Download& row) {
  if (downloadEngineOf(row.downloadMethod) != DownloadEngine::ytdlp || !hasText(row.tempDirPath) ||
      DownloadStatuses::fromDbString(row.status) != DownloadStatus::failed) {
    co_return false;
  }
  const QString folder = *row.tempDirPath;
  const std::optional<engines::YouTubeRecoveryReceipt> receipt = co_await engines::YouTubeRecoveryReceipt::read(folder);
  if (!receipt || receipt->operationId() != row.id || receipt->hasFailedHlsFallback()) co_return false;
  const QList<engines::YouTubeRecoveryCheckpointEntry> entries = receipt->attempts().constLast().checkpoints();
  if (entries.isEmpty()) co_return false;
  const QDir dir(folder);
  for (const engines::YouTubeRecoveryCheckpointEntry& entry : entries) {
    const QFileInfo copy(dir.filePath(entry.checkpointRelativePath()));
    if (copy.isSymLink() || !copy.isFile() || copy.size() != entry.checkpointBytes()) co_return false;
  }
  co_return true;
}

// True means that requeueing is switched off, so callers treat it as a reason to fail the row.
bool DownloadStartupRecovery::requeueSwitchOn() const { return backend::EngineKillSwitches::startupInterruptionRequeueOff(); }

bool DownloadStartupRecovery::hasReadableGalleryPlan(const database::Download& row) {
  return engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson).has_value();
}

bool DownloadStartupRecovery::galleryPlanReplaysMediaOutput(const database::Download& row) {
  const std::optional<engines::GalleryDownloadPlan> plan = engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson);
  return plan && plan->outputRequest.has_value();
}

// Looks at completed yt-dlp rows that still have an existing temp folder. Without the yt-dlp
// source nothing is requeued.
QCoro::Task<qint64> DownloadStartupRecovery::recheckUndurableDeliveries() {
  qint64 count = 0;
  if (!deps_.ytDlpDataSource) co_return count;
  const auto rows = std::make_shared<const DownloadLocalDataSource::Rows>(
      (co_await deps_.localDataSource->getDownloadsWithTempDir()).dataOrThrow());
  for (const database::Download& row : *rows) {
    if (downloadEngineOf(row.downloadMethod) != DownloadEngine::ytdlp || !hasText(row.tempDirPath) ||
        DownloadStatuses::fromDbString(row.status) != DownloadStatus::completed) {
      continue;
    }
    if (!QFileInfo(*row.tempDirPath).isDir()) continue;
    if (!co_await media_output::MediaOutputCheckpoint::lacksDurableDelivery(*row.tempDirPath)) continue;
    // Completed before its delivery reached the disk: the run resumes from its workspace, which
    // reads the delivered files back and completes at once, or does the download again.
    (co_await deps_.localDataSource->updateDownloadStatus(row.id, DownloadStatus::queued)).dataOrThrow();
    appLogger.info(QStringLiteral("♻️ Download #%1 completed before its delivery was on the disk; its files are checked again")
                       .arg(row.id));
    ++count;
  }
  co_return count;
}

// Collects the folders the clean-up must not touch: those of rows that are not terminal, and those
// of failed rows that hold recoverable YouTube data.
QCoro::Task<QSet<QString>> DownloadStartupRecovery::protectedYouTubeTempFolders(
    const DownloadLocalDataSource::Rows& activeRows) {
  QHash<qint64, database::Download> byId;
  for (const database::Download& row : (co_await deps_.localDataSource->getDownloadsWithTempDir()).dataOrThrow()) {
    byId.insert(row.id, row);
  }
  // The state before the pass wins: every folder a download active at start-up used stays.
  for (const database::Download& row : activeRows) byId.insert(row.id, row);
  QSet<QString> folders;
  for (const database::Download& row : std::as_const(byId)) {
    if (!hasText(row.tempDirPath)) continue;
    const DownloadStatus status = DownloadStatuses::fromDbString(row.status);
    bool keep = !download_rules::terminalStatuses().contains(status);
    if (!keep) keep = co_await holdsRecoverableYouTubeData(row);
    if (keep) folders.insert(*row.tempDirPath);
  }
  co_return folders;
}

// Forgets temp paths of finished downloads whose folder no longer exists. This is only tidying, so
// a failure is logged at debug level and does not fail the start-up pass.
QCoro::Task<> DownloadStartupRecovery::clearDanglingTempPaths() {
  auto body = [this]() -> QCoro::Task<> {
    QString root = engines::YtDlpWorkspace::defaultRootPath();
    if (deps_.ytDlpDataSource) root = deps_.ytDlpDataSource->workspace().rootPath();
    const engines::YtDlpWorkspace workspace(root);
    for (const database::Download& row : (co_await deps_.localDataSource->getDownloadsWithTempDir()).dataOrThrow()) {
      if (!hasText(row.tempDirPath) || row.isVaulted) continue;
      if (!download_rules::terminalStatuses().contains(DownloadStatuses::fromDbString(row.status))) continue;
      // Paths outside the yt-dlp root are left alone: this step judges only folders that this
      // workspace manages.
      if (!workspace.isInsideRoot(*row.tempDirPath)) continue;
      if (QFileInfo::exists(*row.tempDirPath)) continue;
      const std::optional<database::Download> now =
          (co_await deps_.localDataSource->getDownloadById(row.id)).dataOrThrow();
      // The list was read before the awaits in this loop, so the row is read again and cleared
      // only if it is still terminal and has the same path. Otherwise a download restarted
      // meanwhile could lose its new folder.
      if (now && now->tempDirPath == row.tempDirPath &&
          download_rules::terminalStatuses().contains(DownloadStatuses::fromDbString(now->status))) {
        (co_await deps_.localDataSource->fields().updateTempDirPath(row.id, std::nullopt)).dataOrThrow();
      }
    }
  };
  const Result<void> done = co_await core::runCatching(std::move(body));
  if (done.isFailure()) {
    appLogger.debug(
        QStringLiteral("Stale temp workspace pointer cleanup failed: %1").arg(done.exceptionOrNull()->toString()));
  }
}

}  // namespace app::downloads
