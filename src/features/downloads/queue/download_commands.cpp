/*
 * Carries out commands on a single download: pause, cancel, stop and save, free partial files,
 * delete, and store a note. The repository does the actual work, and the queue callbacks drop
 * recoveries, retries or start requests that concern the same id. When a pause or cancel fails,
 * the download's present state decides whether that matters: if it is already settled, the command
 * counts as done. Real failures are logged, and apart from notes and side cleanups they are also
 * published as an error text.
 */
#include "features/downloads/public/queue/download_commands.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/usecases/download_command_usecases.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/media_output/public/run/download_thumbnail_service.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

namespace {

// Measured in UTF-16 code units, as QString counts, so an emoji outside the basic plane takes two.
constexpr qsizetype kNotifierCommandsNoteLimit = 200;

// An empty status equals none of these values and gives false.
bool notifierCommandsProcessing(std::optional<DownloadStatus> status) {
  return status == DownloadStatus::postProcessing || status == DownloadStatus::merging ||
         status == DownloadStatus::remuxing || status == DownloadStatus::converting;
}

}  // namespace

std::shared_ptr<DownloadCommands> DownloadCommands::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadCommands>(new DownloadCommands(std::move(dependencies)));
}

DownloadCommands::DownloadCommands(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void DownloadCommands::publishCommandError(const QString& message) {
  // The callback is optional; without it the error shows up only in the log.
  if (!disposed_ && deps_.publishError) deps_.publishError(message);
}

// True means that the download needs no further pausing, not that this call paused it. Only a
// pause carried out here is tracked.
QCoro::Task<bool> DownloadCommands::pauseDownload(qint64 id) {
  const std::shared_ptr<DownloadCommands> keep = shared_from_this();
  deps_.queue.invalidateRecovery(id);
  const core::Result<void> paused = co_await PauseDownloadUseCase(deps_.repository).call(id);
  if (paused.isSuccess()) {
    core::appLogger.info(QStringLiteral("Download %1 paused").arg(id));
    if (deps_.track) deps_.track(QStringLiteral("download_pause"));
    co_return true;
  }
  // Asked only after the failure, since the download may have settled by itself while the pause
  // was under way.
  const CommandTarget target = co_await deps_.queue.commandTarget(id);
  if (target.settled(DownloadStatus::paused)) {
    core::appLogger.info(QStringLiteral("Pause of %1 not needed: %2").arg(id).arg(target.label()));
    co_return true;
  }
  core::appLogger.error(QStringLiteral("Failed to pause download %1").arg(id), paused.exceptionOrNull());
  // A download busy with post-processing, merging, remuxing or converting gets its own message
  // instead of the general failure text.
  publishCommandError(l10n::translate(notifierCommandsProcessing(target.status)
                                          ? QStringLiteral("downloads.pauseProcessing")
                                          : QStringLiteral("downloads.pauseFailed")));
  co_return false;
}

QCoro::Task<bool> DownloadCommands::cancelDownload(qint64 id) {
  const std::shared_ptr<DownloadCommands> keep = shared_from_this();
  // All three queue calls are made before the repository is awaited, so no retry or start request
  // from before the cancel is left pending while it runs.
  deps_.queue.invalidateRecovery(id);
  deps_.queue.cancelScheduledRetry(id);
  deps_.queue.withdrawStartRequest(id);
  const core::Result<void> cancelled = co_await CancelDownloadUseCase(deps_.repository).call(id);
  if (cancelled.isSuccess()) {
    core::appLogger.info(QStringLiteral("Download %1 cancelled").arg(id));
    co_return true;
  }
  const CommandTarget target = co_await deps_.queue.commandTarget(id);
  if (target.settled()) {
    core::appLogger.info(QStringLiteral("Cancel of %1 not needed: %2").arg(id).arg(target.label()));
    co_return true;
  }
  core::appLogger.error(QStringLiteral("Failed to cancel download %1").arg(id), cancelled.exceptionOrNull());
  publishCommandError(l10n::translate(QStringLiteral("downloads.cancelFailed")));
  co_return false;
}

std::function<QCoro::Task<bool>(qint64 id)> DownloadCommands::cancelAction() {
  // The weak pointer lets the returned action be stored without keeping this object alive. Once
  // the object is gone or disposed, the action returns false.
  std::weak_ptr<DownloadCommands> weak = weak_from_this();
  return [weak](qint64 id) -> QCoro::Task<bool> {
    const std::shared_ptr<DownloadCommands> self = weak.lock();
    if (!self || self->disposed_) co_return false;
    co_return co_await self->cancelDownload(id);
  };
}

QCoro::Task<bool> DownloadCommands::stopAndSaveDownload(qint64 id) {
  const std::shared_ptr<DownloadCommands> keep = shared_from_this();
  deps_.queue.invalidateRecovery(id);
  deps_.queue.cancelScheduledRetry(id);
  core::Result<void> saved = core::Result<void>::success();
  // An exception is turned into a failed result, so both kinds of failure share the logging and
  // publishing below.
  try {
    saved = co_await deps_.repository->stopAndSaveDownload(id);
  } catch (...) {
    saved = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  if (saved.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to stop and save live recording %1").arg(id), saved.exceptionOrNull());
    publishCommandError(core::readableMessage(saved.exceptionOrNull()));
    co_return false;
  }
  core::appLogger.info(QStringLiteral("Live recording %1 stopped and saved").arg(id));
  co_return true;
}

// nullopt stands for failure only, so a result of 0 is still a success.
QCoro::Task<std::optional<qint64>> DownloadCommands::freeDiskFullPartials(qint64 id) {
  const std::shared_ptr<DownloadCommands> keep = shared_from_this();
  core::Result<qint64> freed = co_await deps_.repository->freeDiskFullPartials(id);
  if (freed.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to free the partial files of download %1").arg(id),
                          freed.exceptionOrNull());
    publishCommandError(l10n::translate(QStringLiteral("downloads.freeSpaceFailed")));
    co_return std::nullopt;
  }
  co_return freed.dataOrThrow();
}

QCoro::Task<bool> DownloadCommands::deleteDownload(qint64 id, bool deleteFile) {
  co_return co_await deleteDownloadEntry(id, false, deleteFile);
}

QCoro::Task<bool> DownloadCommands::deleteDownloadEntry(qint64 id, bool completedOnly, bool deleteFile) {
  const std::shared_ptr<DownloadCommands> keep = shared_from_this();
  // The timing depends on the kind of delete. An unconditional one drops recovery and retry up
  // front; a completed-only one does so after success, so a refused delete leaves both in place.
  if (!completedOnly) {
    deps_.queue.invalidateRecovery(id);
    deps_.queue.cancelScheduledRetry(id);
  }
  // Read before the row leaves the list.
  std::optional<QString> thumbnailPath;
  for (const DownloadEntity& row : std::as_const(deps_.state().downloads)) {
    if (row.id == id) {
      thumbnailPath = row.localThumbnailPath;
      break;
    }
  }
  const core::Result<void> deleted =
      co_await DeleteDownloadUseCase(deps_.repository).call(id, deleteFile, completedOnly);
  if (deleted.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to delete download %1").arg(id), deleted.exceptionOrNull());
    publishCommandError(downloadDeleteFailureMessage(deleted.exceptionOrNull()));
    co_return false;
  }
  if (completedOnly) {
    deps_.queue.invalidateRecovery(id);
    deps_.queue.cancelScheduledRetry(id);
  }
  if (deps_.thumbnails) {
    std::shared_ptr<media_output::DownloadThumbnailService> thumbnails = deps_.thumbnails;
    // Detached so that the command does not wait for the thumbnail. The lambda holds its own
    // shared_ptr, which keeps the service alive until the deletion ends.
    runDetachedQueueWork([thumbnails, id, thumbnailPath]() { return thumbnails->deleteThumbnail(id, thumbnailPath); },
                         QStringLiteral("Thumbnail deletion of download %1").arg(id));
  }
  clearWatchProgress(id);
  core::appLogger.info(QStringLiteral("Download %1 deleted").arg(id));
  co_return true;
}

// Gives the one recognised failure code a translated text; other failures use their own readable
// message.
QString downloadDeleteFailureMessage(const core::ExceptionPtr& failure) {
  const auto* app = dynamic_cast<const core::AppException*>(failure.get());
  if (app && app->message() == QLatin1String("download_file_not_deleted")) {
    return l10n::translate(QStringLiteral("downloads.fileNotDeleted"));
  }
  return core::readableMessage(failure);
}

void DownloadCommands::clearWatchProgress(qint64 id) {
  if (!deps_.clearWatchProgress) return;
  // Started without being awaited, so the callback and id are parameters that live in the
  // coroutine frame, not captures of a temporary closure. Problems are logged at debug level and
  // never reach the caller.
  [](std::function<QCoro::Task<core::Result<void>>(qint64)> clear, qint64 id) -> QCoro::Task<> {
    QString problem;
    try {
      const core::Result<void> cleared = co_await clear(id);
      if (cleared.isFailure()) problem = core::readableMessage(cleared.exceptionOrNull());
    } catch (...) {
      problem = core::readableMessage(core::exceptionFromCurrent());
    }
    if (!problem.isEmpty()) {
      core::appLogger.debug(QStringLiteral("Watch progress cleanup skipped for %1: %2").arg(id).arg(problem));
    }
  }(deps_.clearWatchProgress, id);
}

QString DownloadCommands::userNoteForStorage(const QString& note) {
  QString cut = note;
  if (cut.size() > kNotifierCommandsNoteLimit) {
    // Never keep half of a surrogate pair.
    qsizetype end = kNotifierCommandsNoteLimit;
    // With a pair at positions 199 and 200, a cut at 200 would split it, so the note ends at 199
    // instead.
    if (cut.at(end - 1).isHighSurrogate() && cut.at(end).isLowSurrogate()) --end;
    cut.truncate(end);
  }
  // Trimmed after the cut, because the cut can leave whitespace at the new end. Leading whitespace
  // stays, and a note of blanks becomes empty.
  qsizetype end = cut.size();
  while (end > 0 && cut.at(end - 1).isSpace()) --end;
  cut.truncate(end);
  return cut;
}

// Hands the result back without publishing an error, so showing a failure is up to the caller.
QCoro::Task<core::Result<void>> DownloadCommands::saveUserNote(qint64 id, QString note) {
  const std::shared_ptr<DownloadCommands> keep = shared_from_this();
  core::Result<void> saved = core::Result<void>::success();
  try {
    saved = co_await deps_.repository->rows()->saveUserNote(id, userNoteForStorage(note));
  } catch (...) {
    saved = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  if (saved.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to save note for download %1").arg(id), saved.exceptionOrNull());
  } else {
    core::appLogger.info(QStringLiteral("Note saved for download %1").arg(id));
  }
  co_return saved;
}

}  // namespace app::downloads
