/*
 * Takes a stored download through pause, resume, cancel, completion, failure and deletion, and
 * keeps its row in step with whoever runs the transfer: the daemon, the native engine, yt-dlp or
 * gallery-dl. Pause stops the engine first and commits the row after; cancel marks the row first,
 * so that a late completion finds it cancelled and removes its output. Status changes that can
 * race are compared and set in one statement, and a lost race is settled by reading the row again.
 * The bodies throw, and runCatching turns that into a failed result for the caller.
 */
#include "features/downloads/data/download_lifecycle.h"

#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_failure_writer.h"
#include "features/downloads/data/download_repository_shared.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/data/live_recording_capture.h"
#include "features/downloads/data/gallery_download_runs.h"
#include "features/downloads/data/native_download_run.h"
#include "features/downloads/data/stored_download_deletion.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/public/domain/services/extraction_failure_record.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/native/direct_download_workspace.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <exception>

namespace app::downloads {

using core::AppException;
using core::Result;
using core::appLogger;

namespace {

using repository_shared::kDaemonUnavailable;
using repository_shared::kRetryBudget;

constexpr QLatin1String kOneShotRefused{"A one-shot browser POST cannot be paused or resumed."};

QString nativeTransferIdOf(const DownloadEntity& row) {
  // Worked out anew from url and filename on each call, not read from the row. Pause, resume and
  // cancel find the same transfer only while both are still what they were at its start.
  return engines::DownloadNativeDataSource::generateNativeId(row.url, row.filename);
}

// Two consecutive path segments "vault" then "inbox", any case; no file access.
bool looksLikeVaultInbox(const ports::VaultDirectDownloadAdmission& vault, const QString& path) {
  return vault.looksLikeInboxPath(path);
}

// Plain functions on purpose: a conditional expression of class type inside a coroutine is
// miscompiled by the compiler we build with (its temporary is destroyed twice).
std::optional<DownloadStatus> statusOf(const std::optional<database::Download>& stored) {
  // An empty status compares unequal to every real one, so callers can test the result without
  // asking first whether the row exists.
  if (!stored) return std::nullopt;
  return DownloadStatuses::fromDbString(stored->status);
}
std::optional<QString> intentOf(const std::optional<DownloadEntity>& row) {
  if (!row) return std::nullopt;
  return row->browserIntentId;
}
std::optional<QString> urlOf(const std::optional<DownloadEntity>& row) {
  if (!row) return std::nullopt;
  return row->url;
}

// Gives the plain message of an AppException, since restartStoredRow classifies and stores this
// text; a null error gives an empty text.
QString lifecycleErrorText(const core::ExceptionPtr& error) {
  if (!error) return {};
  if (const auto* app = dynamic_cast<const AppException*>(error.get())) return app->message();
  return error->toString();
}

}  // namespace

DownloadLifecycle::DownloadLifecycle(Sources sources, Runs runs, RepositorySteps steps,
                                     std::unique_ptr<StoredDownloadDeletion> deletion)
    : sources_(std::move(sources)), runs_(runs), steps_(std::move(steps)), deletion_(std::move(deletion)) {}

DownloadLifecycle::~DownloadLifecycle() = default;

// ---- pausing ----

QCoro::Task<Result<void>> DownloadLifecycle::pauseDownload(qint64 id) {
  // Awaited and not returned: the captures live in the lambda object, which must last until its
  // coroutine has ended.
  co_return co_await core::runCatching([this, id]() -> QCoro::Task<> { co_await pauseBody(id); });
}

// Stops the engine, then commits the row. When the commit is refused the engine is set going
// again, so a failed pause leaves the download as it was found.
QCoro::Task<> DownloadLifecycle::pauseBody(qint64 id) {
  const DownloadEntity row = co_await steps_.requireDownload(id);
  // A pause that comes too late is a success without effect. This stands before the one-shot
  // refusal, so a finished POST does not report an error.
  if (row.status == DownloadStatus::completed) {
    appLogger.info(QStringLiteral("Download %1 completed before pause started").arg(id));
    co_return;
  }
  if (isOneShotPost(row.engine)) throw AppException::download(kOneShotRefused);
  if (co_await steps_.isDaemonOwned(id)) {
    // The daemon has to confirm the pause before the row says paused; if it fails, the throw
    // leaves the row untouched.
    if (!sources_.daemonOwnership) throw AppException::download(kDaemonUnavailable);
    (co_await sources_.daemonOwnership->pause(id)).dataOrThrow();
    (co_await sources_.localDataSource->updateDownloadStatus(id, DownloadStatus::paused)).dataOrThrow();
    appLogger.info(QStringLiteral("[VRX] Download %1 paused by daemon").arg(id));
    co_return;
  }
  if (row.engine == DownloadEngine::galleryDl) {
    // The gallery run settles the pause by itself, so the shared commit below is not reached for
    // it.
    co_await runs_.gallery->pause(id);
    appLogger.info(QStringLiteral("Gallery download %1 pause request settled").arg(id));
    co_return;
  }
  // Which engine this pause stopped, so a refused commit can let it go on.
  enum class StoppedEngine { none, native, nativeYouTube, ytDlpProcessTree };
  StoppedEngine stopped = StoppedEngine::none;
  if (row.engine == DownloadEngine::native) {
    if (!sources_.nativeDataSource) throw AppException::download(QStringLiteral("The native download engine is unavailable"));
    (co_await sources_.nativeDataSource->pauseDownload(nativeTransferIdOf(row))).dataOrThrow();
    stopped = StoppedEngine::native;
    appLogger.info(QStringLiteral("Download %1 paused via native engine").arg(id));
  } else if (row.engine == DownloadEngine::ytdlp) {
    if (!sources_.ytDlpDataSource) throw AppException::download(QStringLiteral("The active yt-dlp process could not be found."));
    // Both kinds of transfer are stored with the engine ytdlp, so the row cannot tell them apart.
    // The native YouTube engine is asked first, and its "no" leads to the process tree.
    if (co_await sources_.ytDlpDataSource->pauseNativeYouTubeByDownloadId(id)) {
      stopped = StoppedEngine::nativeYouTube;
      appLogger.info(QStringLiteral("Download %1 paused via native YouTube engine").arg(id));
    } else if (co_await sources_.ytDlpDataSource->pauseByDownloadId(id)) {
      stopped = StoppedEngine::ytDlpProcessTree;
      appLogger.info(QStringLiteral("Download %1 suspended via yt-dlp process tree").arg(id));
    } else {
      // Thrown before the commit: a row must not say paused when nothing was stopped.
      throw AppException::download(QStringLiteral("The active yt-dlp process could not be found."));
    }
  }
  // A coroutine cannot await inside a catch block, so the error is kept and the engine is
  // continued after it.
  std::exception_ptr refused;
  bool committed = false;
  try {
    committed = co_await commitPauseUnlessCompleted(id);
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused) {
    // The row moved on (merging, post-processing) while its engine was stopped: a stopped engine
    // would hold it there for good, so it goes on.
    bool continued = true;
    // Each case undoes exactly the stop made above. The pointers need no new test here, because
    // `stopped` has a value other than none only after its data source was used.
    switch (stopped) {
      case StoppedEngine::none:
        break;
      case StoppedEngine::native:
        continued = (co_await sources_.nativeDataSource->resumeDownload(nativeTransferIdOf(row))).isSuccess();
        break;
      case StoppedEngine::nativeYouTube:
        continued = co_await sources_.ytDlpDataSource->resumeNativeYouTubeByDownloadId(id);
        break;
      case StoppedEngine::ytDlpProcessTree:
        continued = co_await sources_.ytDlpDataSource->resumeByDownloadId(id);
        break;
    }
    // Only logged: the caller gets the refusal itself, which tells more than a failed attempt to
    // undo.
    if (!continued) appLogger.warning(QStringLiteral("Download %1 could not be continued after a refused pause").arg(id));
    std::rethrow_exception(refused);
  }
  // False means that the download completed while its engine was being stopped. The row keeps
  // completed, and there is nothing to continue.
  if (!committed) co_return;
  // A paused transfer has nothing to report; its resume starts a monitor of its own.
  if (stopped == StoppedEngine::native) co_await runs_.native->stopMonitor(id);
  appLogger.info(QStringLiteral("⏸️ Download %1 paused").arg(id));
}

// True when the row is paused, false when it has completed, and a throw for every other state.
// Only a downloading row is moved: one that is already merging is refused, which makes pauseBody
// continue the engine.
QCoro::Task<bool> DownloadLifecycle::commitPauseUnlessCompleted(qint64 id) {
  const QList<DownloadStatus> downloading{DownloadStatus::downloading};
  if ((co_await sources_.localDataSource->transitionDownloadStatusIfCurrent(downloading, id, DownloadStatus::paused))
          .dataOrThrow()) {
    co_return true;
  }
  const std::optional<database::Download> now = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
  const std::optional<DownloadStatus> status = statusOf(now);
  if (status == DownloadStatus::completed) {
    appLogger.info(QStringLiteral("Download %1 completed while pause was in flight").arg(id));
    co_return false;
  }
  // Another pause got there first. It counts as committed, so two pauses at once both succeed.
  if (status == DownloadStatus::paused) co_return true;
  throw AppException::download(QStringLiteral("This download can no longer be paused."));
}

// ---- resuming ----

QCoro::Task<Result<void>> DownloadLifecycle::resumeDownload(qint64 id, core::ProcessRecoveryScope recovery) {
  core::ProcessAdmissionLeasePtr lease;
  // Without a gate there is no lease and nothing is refused. With one, the refusal comes before
  // the row is read, so a held resume changes nothing.
  if (sources_.workAdmissionGate) {
    lease = sources_.workAdmissionGate->tryAcquireWork(id, recovery);
    if (!lease) co_return Result<void>::failure(core::heldForUpdate());
  }
  // The lease lives until the resume call ends, whatever its outcome.
  co_return co_await core::runCatching(
      [this, id, recovery]() -> QCoro::Task<> { co_await resumeBody(id, recovery); });
}

// Tries the cheapest way first: continue a transfer that is still alive, and otherwise start it
// again. Native rows are restarted from here at once, while yt-dlp and the remaining rows go back
// to the queue.
QCoro::Task<> DownloadLifecycle::resumeBody(qint64 id, core::ProcessRecoveryScope recovery) {
  DownloadEntity row = co_await steps_.requireDownload(id);
  // Runs before the daemon or an engine is touched, so whatever it throws leaves the row as it
  // was.
  co_await steps_.guardStoredRowDispatch(row);
  const DownloadEngine method = row.engine;
  if (method == DownloadEngine::ytdlpPostOnce) throw AppException::download(kOneShotRefused);
  // A native one-shot POST may still get its first start while it is pending or queued. In any
  // later status another start could send the request twice.
  if (method == DownloadEngine::nativePostOnce && row.status != DownloadStatus::pending &&
      row.status != DownloadStatus::queued) {
    throw AppException::download(kOneShotRefused);
  }
  if (co_await steps_.isDaemonOwned(id)) {
    if (looksLikeVaultInbox(*sources_.vaultAdmission, row.savePath)) {
      throw AppException::download(QStringLiteral("Vault downloads cannot be resumed by the daemon."));
    }
    if (!sources_.daemonOwnership) throw AppException::download(kDaemonUnavailable);
    (co_await sources_.daemonOwnership->resume(id)).dataOrThrow();
    (co_await sources_.localDataSource->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
    appLogger.info(QStringLiteral("[VRX] Download %1 resumed by daemon").arg(id));
    co_return;
  }

  if (runsNatively(method)) {
    // Only a paused row can have a transfer waiting to be continued; every other status goes
    // straight to restartStoredRow.
    if (row.status == DownloadStatus::paused) {
      if (!sources_.nativeDataSource) throw AppException::download(QStringLiteral("The native download engine is unavailable"));
      // Kept as a result and not unwrapped, because a missing transfer is an expected answer that
      // leads to a restart.
      Result<void> resumed = co_await sources_.nativeDataSource->resumeDownload(nativeTransferIdOf(row));
      if (resumed.isSuccess()) {
        // Shares the result with the engine's answer, so the monitor starts only when the engine
        // goes on and the row says downloading.
        resumed = co_await sources_.localDataSource->updateDownloadStatus(id, DownloadStatus::downloading);
      }
      if (resumed.isSuccess()) {
        co_await runs_.native->watchResumed(row);
        appLogger.info(QStringLiteral("Download %1 resumed via native engine").arg(id));
        co_return;
      }
      // Only a transfer the engine no longer knows falls through to the restart. Any other failure
      // is thrown here, since starting again could run beside a transfer that still exists.
      if (!download_rules::isMissingNativeTransferError(engines::nativeFailureText(resumed.exceptionOrNull()))) resumed.dataOrThrow();
      appLogger.info(QStringLiteral("Native task for paused download %1 was not retained; restarting from the "
                                    "persisted offset")
                         .arg(id));
    }
    co_await restartStoredRow(id, recovery);
    co_return;
  }

  // A paused process may still be there, suspended. The same two owners are asked in the same
  // order as in pauseBody, and the row says downloading only after one of them has gone on.
  if (method == DownloadEngine::ytdlp && row.status == DownloadStatus::paused && sources_.ytDlpDataSource) {
    if (co_await sources_.ytDlpDataSource->resumeNativeYouTubeByDownloadId(id)) {
      (co_await sources_.localDataSource->updateDownloadStatus(id, DownloadStatus::downloading)).dataOrThrow();
      appLogger.info(QStringLiteral("Download %1 resumed via native YouTube engine").arg(id));
      co_return;
    }
    if (co_await sources_.ytDlpDataSource->resumeByDownloadId(id)) {
      (co_await sources_.localDataSource->updateDownloadStatus(id, DownloadStatus::downloading)).dataOrThrow();
      appLogger.info(QStringLiteral("Download %1 resumed in its yt-dlp process tree").arg(id));
      co_return;
    }
    // The process is gone (it ended, or ended with the previous run of the app).
    co_await runs_.live->resumeGuard(row);
    const bool youTube = core::PlatformDetector::detectPlatform(row.url) == core::VideoPlatform::youtube;
    bool orphanedHls = false;
    // Looked for only in rows that are not from YouTube and have a temp folder; all others keep
    // their partial data and go to the queue with it.
    if (!youTube && row.tempDirPath) orphanedHls = engines::hasOrphanedHlsPartial(*row.tempDirPath);
    if (orphanedHls) {
      appLogger.warning(QStringLiteral("The original HLS process for paused download %1 is no longer available; "
                                       "restarting the row from the beginning.")
                            .arg(id));
      // Has to finish before the row is queued below; otherwise a new run could start on the old
      // fragments.
      co_await orphanedHlsReset(row);
    }
  }

  // A resume by hand gives a row with a spent budget new tries. With the budget of 3 that the log
  // names, a row at 3 is reset, while one at 2 keeps its count.
  if (row.retryCount >= kRetryBudget) {
    (co_await sources_.localDataSource->resetRetryCount(id)).dataOrThrow();
    appLogger.info(QStringLiteral("🔄 Resume reset retry budget for download %1 (was %2/3)").arg(id).arg(row.retryCount));
  }
  (co_await sources_.localDataSource->updateDownloadStatus(id, DownloadStatus::queued)).dataOrThrow();
  appLogger.info(QStringLiteral("▶️ Download %1 resumed (queued for retry with resume support)").arg(id));
}

// Starts the row and, if that fails, settles it before passing the error on, so the caller sees
// the failure and the row shows it too.
QCoro::Task<> DownloadLifecycle::restartStoredRow(qint64 id, core::ProcessRecoveryScope recovery) {
  const Result<void> started = co_await steps_.startDownload(id, recovery);
  if (started.isSuccess()) co_return;
  // A start that failed after claiming the row must not leave it downloading with no engine.
  const QString detail = lifecycleErrorText(started.exceptionOrNull());
  const QString stored = DownloadErrorCodeX::toStoredMessage(DownloadErrorClassifier::classifyMessage(detail), detail);
  // Only a row still downloading becomes failed. If the start was refused before it claimed the
  // row, or a pause or cancel came in between, the status it has now stays.
  const QList<DownloadStatus> downloading{DownloadStatus::downloading};
  (void)co_await sources_.localDataSource->transitionDownloadStatusIfCurrent(downloading, id, DownloadStatus::failed, stored);
  // Throws the error of the start. The outcome of the write above is ignored so that it cannot
  // hide this one.
  started.dataOrThrow();
}

QCoro::Task<> DownloadLifecycle::orphanedHlsReset(const DownloadEntity& row) {
  // The fragments left behind cannot be joined by a new process: start from zero.
  if (row.tempDirPath && sources_.ytDlpDataSource) {
    // The path is cleared only once the folder is really gone; otherwise the row keeps pointing at
    // what is left. The progress is reset in either case.
    if (co_await sources_.ytDlpDataSource->workspace().discardTempDownload(row.id, *row.tempDirPath)) {
      (co_await sources_.localDataSource->fields().updateTempDirPath(row.id, std::nullopt)).dataOrThrow();
    }
  }
  (co_await sources_.localDataSource->resetTransferProgress(row.id)).dataOrThrow();
}

// ---- cancelling ----

QCoro::Task<Result<void>> DownloadLifecycle::cancelDownload(qint64 id) {
  co_return co_await core::runCatching([this, id]() -> QCoro::Task<> { co_await cancelBody(id); });
}

// Marks the row cancelled before it touches an engine, then stops the transfer, clears its
// leftovers and removes the secrets. A throw on the way leaves the row cancelled, and a second
// cancel takes up the cleanup again.
QCoro::Task<> DownloadLifecycle::cancelBody(qint64 id) {
  const std::optional<database::Download> stored = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
  if (!stored) {
    appLogger.info(QStringLiteral("Cancel ignored because download %1 no longer exists.").arg(id));
    co_return;
  }
  // This copy keeps the status from before the cancel, along with the paths and ids that the
  // cleanup needs.
  const DownloadEntity row = DownloadMapper::toDomain(*stored);
  if (!(co_await sources_.localDataSource->transitionDownloadStatusIfCurrent(download_rules::cancellableStatuses(), id,
                                                                     DownloadStatus::cancelled))
           .dataOrThrow()) {
    const std::optional<database::Download> now = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
    // A refused transition has two meanings. A row that is already cancelled goes on to the
    // cleanup once more; one that has finished, or is gone by now, is an error.
    if (!now || DownloadStatuses::fromDbString(now->status) != DownloadStatus::cancelled) {
      throw AppException::download(QStringLiteral("This download can no longer be cancelled."));
    }
    appLogger.info(QStringLiteral("Download %1 was already cancelled; retrying engine cleanup.").arg(id));
  }
  if (co_await steps_.isDaemonOwned(id)) {
    if (!sources_.daemonOwnership) throw AppException::download(kDaemonUnavailable);
    (co_await sources_.daemonOwnership->cancel(id)).dataOrThrow();
    co_await deleteBrowserSecrets(row.browserIntentId, id, row.url);
    appLogger.info(QStringLiteral("[VRX] Download %1 cancelled by daemon").arg(id));
    co_return;
  }
  // Taken from the copy, because the row itself already says cancelled. On a repeated cancel the
  // copy says so too, and there isRunning below still finds a gallery run that is alive.
  const bool wasEngineActive = download_rules::engineActiveStatuses().contains(row.status);
  const DownloadEngine method = row.engine;
  if (runsNatively(method) && sources_.nativeDataSource) {
    // The monitor goes first: it would otherwise read the transfer's removal as a failure.
    co_await runs_.native->stopMonitor(id);
    runs_.native->forgetPausedTransfer(id);
    const QString transferId = nativeTransferIdOf(row);
    const Result<void> cancelled = co_await sources_.nativeDataSource->cancelDownload(transferId);
    if (cancelled.isFailure()) {
      // A transfer that is already gone is what a cancel wants, so it passes. Any other failure is
      // thrown before the secrets are deleted, and the next cancel can try again.
      if (!download_rules::isMissingNativeTransferError(engines::nativeFailureText(cancelled.exceptionOrNull()))) cancelled.dataOrThrow();
      appLogger.info(QStringLiteral("Native task for download %1 was already absent during cancel").arg(id));
    } else {
      co_await sources_.nativeDataSource->cleanupDownload(transferId);
    }
    appLogger.info(QStringLiteral("Download %1 cancelled via native engine").arg(id));
  } else if (runsOnYtdlp(method) && sources_.ytDlpDataSource) {
    // The process has to end before its folder is discarded, or it could go on writing there.
    co_await sources_.ytDlpDataSource->cancelByDownloadId(id);
    if (row.tempDirPath) {
      if (co_await sources_.ytDlpDataSource->workspace().discardTempDownload(id, *row.tempDirPath)) {
        (co_await sources_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
      } else {
        (co_await sources_.localDataSource->fields().updateTempDirPath(id, *row.tempDirPath)).dataOrThrow();
        // The path was put back on the row above, so a repeated cancel finds the folder again. The
        // throw skips the lines below, and that later cancel removes the secrets.
        throw AppException::download(QStringLiteral("The download checkpoint could not be removed."));
      }
    }
    appLogger.info(QStringLiteral("❌ Download %1 cancelled (yt-dlp process killed)").arg(id));
  } else if (method == DownloadEngine::galleryDl && (wasEngineActive || runs_.gallery->isRunning(id))) {
    co_await runs_.gallery->cancel(row);
    appLogger.info(QStringLiteral("❌ Download %1 cancelled (gallery-dl process killed)").arg(id));
  }
  // The last step for every download that is not the daemon's, reached only when the engine's
  // cleanup did not throw.
  co_await deleteBrowserSecrets(row.browserIntentId, id, row.url);
  appLogger.info(QStringLiteral("Download %1 cancelled").arg(id));
}

// ---- completing ----

QCoro::Task<Result<void>> DownloadLifecycle::completeDownload(qint64 id, qint64 downloadedBytes,
                                                                    qint64 totalBytes, std::optional<QString> filename) {
  // The body reads this frame's arguments by reference: they outlive it.
  auto body = [&]() -> QCoro::Task<> {
    const std::optional<database::Download> stored = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
    const std::optional<DownloadEntity> row = DownloadMapper::toDomainIfStored(stored);
    if (row && row->engine == DownloadEngine::galleryDl) {
      // A gallery file is checked before its row says completed.
      const QString path = QDir(row->savePath).filePath(filename.value_or(row->filename));
      const media_output::ports::FileIntegrityResult check = co_await runs_.gallery->verifyFile(path);
      // Only a definite failure stops the completion; a check that could not decide lets it
      // through.
      if (check.isDefiniteFailure()) {
        const DownloadErrorCode code = check.code.value_or(DownloadErrorCode::ffmpegError);
        const QString detail = check.message.value_or(QStringLiteral("Downloaded file failed integrity check"));
        // Stored before the failure is written, so the failed row names the file that is really on
        // disk.
        if (filename) (co_await sources_.localDataSource->fields().updateLocation(id, *filename, row->savePath)).dataOrThrow();
        (co_await steps_.failDownload(id, detail, code)).dataOrThrow();
        // A cancel may have landed while the file was being checked. It could not remove a file
        // that was finished after it, so that is done here.
        const std::optional<database::Download> now = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
        if (now && DownloadStatuses::fromDbString(now->status) == DownloadStatus::cancelled) {
          co_await removeOutputWrittenAfterCancel(*row, path);
        }
        // Leaves the body, so a file that failed its check is never committed as completed. The
        // text is the stored form, which keeps a vault file's name out of the error.
        throw AppException::download(DownloadFailureWriter::storedFailureText(sources_.vaultAdmission->looksLikeInboxPath(row->savePath), code, detail));
      }
    }
    (void)co_await commitCompletionIfActive(id, downloadedBytes, totalBytes, filename, row);
    // Done whether or not the commit took effect, because the transfer is over and has no more use
    // for them. If the row is gone, the entry under the download's id is still removed.
    co_await deleteBrowserSecrets(intentOf(row), id, urlOf(row));
  };
  co_return co_await core::runCatching(std::move(body));
}

// True when this call completed the row, false when the row was no longer active. In the second
// case a cancelled row also loses the output that arrived after the cancel.
QCoro::Task<bool> DownloadLifecycle::commitCompletionIfActive(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                                                   std::optional<QString> filename,
                                                                   std::optional<DownloadEntity> snapshot) {
  // Read before the commit, so that the save path and file name are at hand if the commit is
  // refused.
  if (!snapshot) {
    const std::optional<database::Download> stored = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
    if (stored) snapshot = DownloadMapper::toDomain(*stored);
  }
  if ((co_await sources_.localDataSource->completeDownloadIfActive(id, downloadedBytes, totalBytes, filename)).dataOrThrow()) {
    co_return true;
  }
  const std::optional<database::Download> now = (co_await sources_.localDataSource->getDownloadById(id)).dataOrThrow();
  // Only a cancelled row loses its file. A row that was paused, failed or completed by someone
  // else keeps it, and so does a deleted one.
  if (now && snapshot && DownloadStatuses::fromDbString(now->status) == DownloadStatus::cancelled) {
    const QString output = QDir(snapshot->savePath).filePath(filename.value_or(snapshot->filename));
    co_await removeOutputWrittenAfterCancel(*snapshot, output);
  }
  co_return false;
}

// Deletes a file only when it lies inside the row's save folder and is not older than the row; in
// doubt the file stays.
QCoro::Task<> DownloadLifecycle::removeOutputWrittenAfterCancel(const DownloadEntity& row,
                                                                     const QString& outputPath) {
  const QString absolute = QDir::cleanPath(QFileInfo(outputPath).absoluteFilePath());
  // A file name can hold "..": with the save folder /d/save, the name ../x.mp4 leads to /d/x.mp4,
  // which is outside and stays where it is.
  const std::optional<QString> inside =
      core::FileUtils::resolvePathWithinRoot(QDir(row.savePath).relativeFilePath(absolute), row.savePath);
  // The resolved path also has to be the very path asked for, so a path that resolving has changed
  // is refused as well.
  if (!inside || QDir::cleanPath(*inside) != absolute) {
    appLogger.warning(QStringLiteral("Refused to remove cancelled output outside its save directory: #%1").arg(row.id));
    co_return;
  }
  const QFileInfo file(absolute);
  if (!file.exists()) co_return;
  // Two seconds are allowed for coarse file times. For a row created at 12:00:00, a file stamped
  // 11:59:59 is deleted and one stamped 11:59:57 was there before and is kept. Without a valid
  // creation time this test is skipped.
  if (row.createdAt.isValid() && file.lastModified() < row.createdAt.addSecs(-2)) {
    appLogger.warning(
        QStringLiteral("Preserved pre-existing output while finalizing cancellation for download %1.").arg(row.id));
    co_return;
  }
  // A failed delete is only logged, so it does not turn a finished cancel or completion into an
  // error.
  if (co_await core::FileUtils::deleteFile(absolute)) {
    appLogger.info(QStringLiteral("Removed output produced after cancellation for download %1.").arg(row.id));
  } else {
    appLogger.warning(QStringLiteral("Could not remove output produced after cancellation for download %1: %2")
                          .arg(row.id)
                          .arg(absolute));
  }
}

QCoro::Task<> DownloadLifecycle::deleteBrowserSecrets(std::optional<QString> browserIntentId, qint64 id,
                                                           std::optional<QString> url) {
  // The two stores use different keys: request data goes by the download's id, cookies by the
  // browser intent. A row without an intent has no cookies to remove, and a store that was not set
  // up is skipped.
  if (sources_.directRequestVault) co_await sources_.directRequestVault->remove(id);
  if (browserIntentId && sources_.cookieVault) co_await sources_.cookieVault->remove(*browserIntentId);
  // The referer holder lives with the start use cases; nothing of it is kept here.
  (void)url;
}

// ---- failing and deleting ----

QCoro::Task<Result<void>> DownloadLifecycle::failDownload(qint64 id, QString errorMessage,
                                                           std::optional<DownloadErrorCode> errorCode,
                                                           std::optional<QString> classificationMessage) {
  // The writer returns its errors as a result, so no runCatching is needed around it.
  co_return co_await runs_.failures->failDownload(id, std::move(errorMessage), errorCode,
                                                  std::move(classificationMessage));
}

QCoro::Task<Result<bool>> DownloadLifecycle::failDownloadIfStatus(qint64 id, DownloadStatus expected,
                                                                   QString errorMessage,
                                                                   std::optional<DownloadErrorCode> errorCode) {
  co_return co_await runs_.failures->failDownloadIfStatus(id, expected, std::move(errorMessage), errorCode);
}

QCoro::Task<Result<void>> DownloadLifecycle::deleteDownload(qint64 id, bool deleteFile, bool removeHistoryProjection) {
  // A plain return and no coroutine: the caller gets the deletion's own task. This object owns
  // `deletion_` and has to outlive that task.
  return deletion_->deleteDownload(id, deleteFile, removeHistoryProjection);
}

QCoro::Task<Result<qint64>> DownloadLifecycle::deleteFailedDownloads(bool deleteFiles, std::vector<qint64> idsToKeep) {
  // The ids are moved into the call, so the task does not depend on this function's arguments
  // after it returns.
  return deletion_->deleteFailedDownloads(deleteFiles, std::move(idsToKeep));
}

QCoro::Task<Result<qint64>> DownloadLifecycle::deleteCompletedDownloads(bool deleteFiles) {
  return deletion_->deleteCompletedDownloads(deleteFiles);
}

}  // namespace app::downloads
