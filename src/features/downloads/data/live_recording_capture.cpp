/*
 * Turns a live HLS capture into a finished media file, and stops stalled downloads so that they
 * can start again with their progress kept. Saving claims the row by moving it to postProcessing,
 * has the engine finalize the capture, checks the file, and then completes the row or fails it
 * with the capture folder still recorded. A restart first asks whether a stop would keep what was
 * downloaded, then stops the engine and commits a pause. Both paths rely on the row's temp folder,
 * which locates the partial data on disk.
 */
#include "features/downloads/data/live_recording_capture.h"

#include "features/downloads/data/download_failure_writer.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/data/download_repository_shared.h"

#include "core/errors/app_exception.h"
#include "core/files/file_utils.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/downloads/data/download_rules.h"
#include "features/downloads/records/download_error_classifier.h"
#include "features/engines/public/gallery/gallery_download_plan.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <chrono>

namespace app::downloads {

using core::AppException;
using core::appLogger;
using core::Result;

namespace {

using namespace std::chrono_literals;

// How long a stop for restart waits for the engine to let go before it commits the pause anyway.
constexpr auto kStallStopWait = 10s;

QString liveCannotContinue() {
  return QStringLiteral(
      "This live recording can no longer be continued. Use Stop and save to keep what was recorded, then start a new "
      "recording.");
}

// An absent, blank or "best" value counts as no choice, so the caller falls through to its next
// source: " Best " gives false, "MKV" gives true.
bool liveTextGiven(const std::optional<QString>& text) {
  return text && !text->trimmed().isEmpty() && text->trimmed().compare(QLatin1String("best"), Qt::CaseInsensitive) != 0;
}

}  // namespace

// ---- live recordings ----

LiveRecordingCapture::LiveRecordingCapture(Dependencies dependencies) : deps_(std::move(dependencies)) {}

LiveRecordingCapture::~LiveRecordingCapture() = default;

// Asks the savable check on a copy whose status is set to failed, so the row's current status does
// not influence the answer.
bool LiveRecordingCapture::isLiveRecording(const DownloadEntity& row) {
  DownloadEntity anyStatus = row;
  anyStatus.status = DownloadStatus::failed;
  return anyStatus.canStopAndSaveLiveRecording();
}

// Throws when the temp folder already holds savable capture bytes, which leaves stopAndSave as the
// way to finish such a row. A row without a temp folder, without captured bytes or without an
// engine passes.
QCoro::Task<> LiveRecordingCapture::resumeGuard(const DownloadEntity& row) {
  if (!row.canStopAndSaveLiveRecording() || !row.tempDirPath || row.tempDirPath->isEmpty() || !deps_.ytDlpDataSource) {
    co_return;
  }
  const bool savable = engines::hasSavableLiveRecording(*row.tempDirPath);
  if (savable) throw AppException::download(liveCannotContinue());
}

// Builds the output settings from the stored plan and falls back to the row's file name where the
// plan is absent or silent. Without a plan, "talk.WEBM" gives the container "webm", and the file
// name also decides whether the output is audio only.
media_output::MediaOutputRequest LiveRecordingCapture::outputRequest(const DownloadEntity& row) {
  const std::optional<RetryDownloadPlan> plan =
      RetryDownloadPlan::tryFromJsonString(row.executionPlanJson.value_or(QString()));
  const QString extension = QFileInfo(row.filename).suffix().toLower();
  media_output::MediaOutputRequest request;
  request.audioOnly = plan ? plan->extractAudio : core::FileUtils::isAudioFile(row.filename);
  if (request.audioOnly) {
    // An audio format of " MP3 " becomes "mp3"; "best" keeps the extension of the file name.
    request.container = plan && liveTextGiven(plan->audioFormat) ? plan->audioFormat->trimmed().toLower() : extension;
    if (plan && plan->audioBitrateKbps && *plan->audioBitrateKbps >= 1) {
      request.audioBitrateKbps = static_cast<int>(*plan->audioBitrateKbps);
    }
  } else {
    request.container = extension;
    // A playback profile or target forces mp4 and outranks the format choices below.
    if (plan && (plan->enforceUniversalPlaybackProfile || plan->playbackTarget)) {
      request.container = QStringLiteral("mp4");
    } else if (plan) {
      // The first given choice wins in this order: with videoFormat "best", remuxVideo "MKV" and
      // recodeVideo "mp4" the container is "mkv". With none given, the extension stays.
      for (const std::optional<QString>& choice : {plan->videoFormat, plan->remuxVideo, plan->recodeVideo}) {
        if (liveTextGiven(choice)) {
          request.container = choice->trimmed().toLower();
          break;
        }
      }
    }
    if (plan) {
      request.playbackProfile = plan->enforceUniversalPlaybackProfile;
      request.playbackTarget = plan->playbackTarget;
      request.videoCodec = plan->outputVideoCodec;
    }
  }
  // A name without an extension and no plan: the usual containers.
  if (request.container.isEmpty())
    request.container = request.audioOnly ? QStringLiteral("m4a") : QStringLiteral("mp4");
  if (plan) request.audioCodec = plan->outputAudioCodec;
  request.chapters = false;
  request.cover = false;
  request.coverSidecar = false;
  request.subtitleDelivery = media_output::MediaSubtitleDelivery::embedded;
  return request;
}

// Saves the capture and reports a failure twice: in the row and as an exception to the caller. The
// checks before the status change throw with the row untouched.
QCoro::Task<> LiveRecordingCapture::stopAndSave(qint64 id) {
  const DownloadEntity row = co_await deps_.requireDownload(id);
  if (!row.canStopAndSaveLiveRecording()) {
    throw AppException::download(QStringLiteral("This download is not a savable live recording."));
  }
  if (!row.tempDirPath || row.tempDirPath->isEmpty()) {
    throw AppException::download(QStringLiteral("The live recording checkpoint is unavailable."));
  }
  const QString tempFolder = *row.tempDirPath;
  bool savable = false;
  if (deps_.ytDlpDataSource) savable = engines::hasSavableLiveRecording(tempFolder);
  if (!savable) throw AppException::download(QStringLiteral("The live recording contains no captured media bytes."));

  // The move succeeds only from the status just read, so of two overlapping calls one does the
  // work and the other returns quietly below.
  const QList<DownloadStatus> asRead{row.status};
  const bool moved =
      (co_await deps_.localDataSource->transitionDownloadStatusIfCurrent(asRead, id, DownloadStatus::postProcessing))
          .dataOrThrow();
  if (!moved) co_return;

  // For a vault row the log lines leave out the saved path and the failure text.
  const bool isVault = deps_.vaultAdmission->looksLikeInboxPath(row.savePath);
  // The folder the capture is in now; the engine moves it into a new one before saving.
  auto workspace = std::make_shared<QString>(tempFolder);
  // Set just before a throw inside the try block, these two take precedence over whatever the
  // caught exception says.
  std::optional<QString> failureMessage;
  std::optional<DownloadErrorCode> failureCode;
  core::ExceptionPtr failure;
  try {
    const media_output::MediaOutputRequest request = outputRequest(row);
    std::shared_ptr<DownloadLocalDataSource> rows = deps_.localDataSource;
    // The row is written first, and a failed write throws, so `*workspace` changes only once the
    // row names the new folder.
    auto onWorkspace = [rows, id, workspace](QString folder) -> QCoro::Task<void> {
      (co_await rows->fields().updateTempDirPath(id, folder)).dataOrThrow();
      *workspace = folder;
    };
    const Result<QString> finalized = co_await deps_.ytDlpDataSource->stopAndFinalizeLiveHls(
        row.filename, id, std::move(onWorkspace), row.savePath, request, tempFolder);
    const QString path = finalized.dataOrThrow();
    const QFileInfo saved(path);
    // An existing file with bytes goes on to the check; a missing or empty one falls through to
    // the failure below.
    if (saved.exists() && saved.size() > 0) {
      std::optional<media_output::ports::FileIntegrityResult> verdict;
      if (deps_.fileIntegrityService) {
        verdict = co_await deps_.fileIntegrityService->verifyFile(path, core::FileUtils::isVideoFile(path), true);
      }
      // Only a definite failure rejects the file. An inconclusive verdict, or no integrity service
      // at all, lets it pass.
      if (verdict && verdict->isDefiniteFailure()) {
        failureMessage = verdict->message.value_or(QStringLiteral("The saved live recording is not playable."));
        failureCode = verdict->code.value_or(DownloadErrorCode::ffmpegError);
        // The capture stays in the workspace; a broken copy in the save folder helps nobody.
        QFile::remove(path);
        throw AppException::download(*failureMessage);
      }
      const bool committed = co_await deps_.completeIfActive(id, saved.size(), saved.fileName(), row);
      if (!committed) co_return;
      // The row is complete by now, so a cleanup error is caught here and logged; in the outer
      // handler it would be reported as a failed save.
      core::ExceptionPtr cleanup;
      try {
        bool clear = true;
        // The discard runs only if the engine reported a new folder. When it answers false, the
        // row keeps its folder path.
        if (*workspace != tempFolder) clear = co_await deps_.ytDlpDataSource->workspace().discardTempDownload(id, *workspace);
        if (clear) (co_await deps_.localDataSource->fields().updateTempDirPath(id, std::nullopt)).dataOrThrow();
      } catch (...) {
        cleanup = core::exceptionFromCurrent();
      }
      if (cleanup) appLogger.warning(QStringLiteral("[Live HLS] Completed download %1 retains cleanup work.").arg(id));
      if (isVault) {
        appLogger.info(QStringLiteral("[Live HLS] Download %1 stopped and saved").arg(id));
      } else {
        appLogger.info(QStringLiteral("[Live HLS] Download %1 stopped and saved at %2").arg(id).arg(path));
      }
      co_return;
    }
    failureMessage = QStringLiteral("The live recording could not be saved.");
    failureCode = DownloadErrorCode::pathNotFound;
    // A file that exists but has 0 bytes gets ffmpegError; no file at all stays pathNotFound.
    if (saved.exists()) failureCode = DownloadErrorCode::ffmpegError;
    throw AppException::download(*failureMessage);
  } catch (...) {
    // A handler cannot contain co_await, so the exception is kept and the row updates follow after
    // the block.
    failure = core::exceptionFromCurrent();
  }

  // Nothing recorded is lost: the row keeps pointing at the folder that holds the capture.
  std::optional<QString> keptFolder;
  // If the folder is gone, the empty value clears the path in the row.
  if (QFileInfo(*workspace).isDir()) keptFolder = *workspace;
  (co_await deps_.localDataSource->fields().updateTempDirPath(id, keptFolder)).dataOrThrow();
  const engines::YtDlpException* engineFailure = engines::ytDlpFailureOf(failure);
  QString message = core::readableMessage(failure);
  if (failureMessage) {
    message = *failureMessage;
  } else if (engineFailure) {
    message = engineFailure->message;
  }
  // The code follows the same precedence as the message: the one set above, then the engine's,
  // then a classification of the message text.
  DownloadErrorCode code = DownloadErrorCode::unknown;
  if (failureCode) {
    code = *failureCode;
  } else if (engineFailure) {
    code = engineFailure->effectiveDownloadErrorCode();
  } else {
    code = DownloadErrorClassifier::classifyMessage(message);
  }
  // A row that has left postProcessing in the meantime keeps its status; the failure is still
  // raised to the caller.
  const QList<DownloadStatus> saving{DownloadStatus::postProcessing};
  (co_await deps_.localDataSource->transitionDownloadStatusIfCurrent(
       saving, id, DownloadStatus::failed, DownloadFailureWriter::storedFailureText(isVault, code, message)))
      .dataOrThrow();
  if (isVault) {
    appLogger.warning(QStringLiteral("[Live HLS] Download %1 could not be saved (%2)").arg(id).arg(name(code)));
  } else {
    appLogger.warning(QStringLiteral("[Live HLS] Download %1 could not be saved: %2").arg(id).arg(message));
  }
  core::raise(failure);
}

// ---- stalled downloads ----

QCoro::Task<bool> LiveRecordingCapture::canRestartStalled(qint64 id) {
  // Any error during the check ends as false, so a stop is never offered on uncertain ground.
  try {
    const std::optional<database::Download> stored =
        (co_await deps_.localDataSource->getDownloadById(id)).dataOrThrow();
    if (!stored) co_return false;
    const DownloadEntity row = DownloadMapper::toDomain(*stored);
    if (row.status != DownloadStatus::downloading || isOneShotPost(row.engine))
      co_return false;
    const bool daemonOwned = co_await deps_.isDaemonOwned(id);
    if (daemonOwned) co_return false;
    if (row.engine == DownloadEngine::galleryDl) {
      // A gallery row needs a stored plan that can be read back.
      co_return engines::GalleryDownloadPlan::tryFromJsonString(row.executionPlanJson).has_value();
    }
    if (row.engine != DownloadEngine::ytdlp || !deps_.ytDlpDataSource) co_return false;
    if (!deps_.ytDlpDataSource->canStopForRestart(id)) co_return false;
    // A savable live recording is refused because resumeGuard would block its restart once bytes
    // are captured.
    if (row.canStopAndSaveLiveRecording()) co_return false;
    const bool youTube = repository_shared::isYouTubeUrl(row.url) || repository_shared::isYouTubeUrl(row.sourceUrl) ||
                         core::PlatformDetector::detectPlatform(row.url) == core::VideoPlatform::youtube;
    co_return engines::stopKeepsProgress(row.tempDirPath.value_or(QString()), youTube);
  } catch (...) {
    appLogger.debug(QStringLiteral("Restart check for download %1 failed: %2")
                        .arg(id)
                        .arg(core::exceptionFromCurrent()->toString()));
  }
  co_return false;
}

// Leaves the row paused with its workspace in place, or throws if the restart check refuses or the
// engine reports that it found nothing to stop.
QCoro::Task<> LiveRecordingCapture::stopForRestart(qint64 id) {
  const bool restartable = co_await deps_.canRestart(id);
  if (!restartable) {
    throw AppException::download(
        QStringLiteral("This download cannot be restarted without losing what it already downloaded."));
  }
  const DownloadEntity row = co_await deps_.requireDownload(id);
  if (row.engine == DownloadEngine::galleryDl) {
    co_await deps_.pauseGallery(id);
    appLogger.info(QStringLiteral("Stalled gallery download %1 stopped for restart").arg(id));
    co_return;
  }
  // The engine marks the stop at once; only its wait for the process tree may take long, and a
  // tree that never lets go must not hold the pause back for good.
  auto answer = std::make_shared<std::optional<bool>>();
  // The values are parameters, not captures: the lambda object is gone after this statement, while
  // the coroutine frame keeps its own copies. The task runs on unawaited and reports through the
  // shared answer.
  [](std::shared_ptr<engines::YtDlpDataSource> engine, qint64 downloadId,
     std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    const bool stopped = co_await engine->stopForRestartByDownloadId(downloadId);
    *out = stopped;
  }(deps_.ytDlpDataSource, id, answer);
  QElapsedTimer waited;
  waited.start();
  // Polls until the engine has answered and also released the download, for at most about 10 s. An
  // answer after 300 ms with the work released after 2 s ends the wait at about 2 s.
  while ((!answer->has_value() || deps_.ytDlpDataSource->ownsDownloadWork(id)) &&
         waited.elapsed() < std::chrono::duration_cast<std::chrono::milliseconds>(kStallStopWait).count()) {
    co_await QCoro::sleepFor(100ms);
  }
  // Only an explicit false is an error; no answer within the limit goes on to the pause.
  if (answer->has_value() && !**answer) {
    throw AppException::download(QStringLiteral("The active yt-dlp process could not be found."));
  }
  (void)co_await deps_.commitPause(id);
  appLogger.info(QStringLiteral("Stalled download %1 stopped for restart; its workspace is kept").arg(id));
}

}  // namespace app::downloads
