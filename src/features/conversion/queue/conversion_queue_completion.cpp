// The end of a run: the output is checked before the job counts as completed, a compression that
// did not shrink is discarded, and outputs are only ever removed when no other job claims them.

#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include "core/database/queries/conversion_job_queries.h"
#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_errors.h"
#include "core/process/process_helper.h"
#include "core/desktop/notification_service.h"
#include "core/utils/detached_task.h"
#include "database/generated_app_database.h"
#include "features/conversion/public/domain/output_format.h"
#include "features/conversion/queue/conversion_output_targets.h"
#include "features/conversion/queue/conversion_queue_private.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

namespace app::conversion {

void ConversionQueueNotifier::notify(const char* titleKey, const QString& body) {
  // The user's setting is asked for at each call, so a change applies from the next notification
  // on.
  if (!options_.notifications || !notificationsEnabled_ || !notificationsEnabled_()) return;
  // Detached, so the end of a run does not wait for the desktop to show the message.
  core::runDetached(options_.notifications->show(l10n::translate(QString::fromLatin1(titleKey)), body, openStudio_),
                    kConversionQueueTag.trimmed());
}

// Tells whether a result arrives too late to count. The set of cancelling jobs is needed besides
// the status, because a job keeps its old status until its process is gone.
bool ConversionQueueNotifier::shouldIgnoreLateResult(const QString& jobId) const {
  if (d_->disposed || d_->cancellingJobIds.contains(jobId)) return true;
  const std::optional<ConversionJob> found = job(jobId);
  return !found || found->status == ConversionStatus::cancelled;
}

// Checks what a run left on disk and then passes the job with its size to markCompleted. A single
// file must exist, hold bytes and, for video and audio, not be rejected by ffprobe; a split needs
// at least one segment with bytes. The job is taken by value because the coroutine outlives the
// caller's arguments, and `alive` is tested after a suspension because the queue may be destroyed
// meanwhile.
QCoro::Task<void> ConversionQueueNotifier::verifyAndComplete(ConversionJob job, std::optional<qint64> outputSize) {
  const QPointer<ConversionQueueNotifier> alive(this);
  const std::optional<ConversionJob> found = this->job(job.id);
  if (!found || found->status == ConversionStatus::cancelled) co_return;

  if (!job.config.splitInterval) {
    const QFileInfo output(job.outputPath);
    if (!output.isFile()) {
      fail(job.id, QStringLiteral("Output file was not created"));
      co_return;
    }
    // A size handed in by the run wins over the one on disk.
    const qint64 size = outputSize.value_or(output.size());
    if (size == 0) {
      fail(job.id, QStringLiteral("Output file is empty (0 bytes) \u2014 conversion may have failed silently"));
      QFile::remove(job.outputPath);
      co_return;
    }
    const OutputFormatCategory kind = category(job.config.outputFormat);
    // Other categories pass on existence and size alone.
    if (kind == OutputFormatCategory::video || kind == OutputFormatCategory::audio) {
      const ConversionOutputProbeResult verdict = co_await quickProbeOutput(job.outputPath);
      if (!alive) co_return;
      // Only a clear rejection fails the job. When the probe could not run or ran out of time, the
      // verdict is unavailable and the output is accepted.
      if (verdict == ConversionOutputProbeResult::invalid) {
        fail(job.id, QStringLiteral("The converted file is not a valid media file. Retry the conversion."));
        co_return;
      }
    }
    co_await markCompleted(std::move(job), size);
    co_return;
  }

  const QFileInfo folder(job.outputPath);
  if (!folder.isDir()) {
    fail(job.id, QStringLiteral("Output folder was not created"));
    co_return;
  }
  qint64 count = 0;
  qint64 total = 0;
  // Looks at the folder's own files, not at subfolders. Links are left out so that a file
  // elsewhere is not counted, and empty files are skipped: sizes 0, 500 and 700 give a count of 2
  // and a total of 1200.
  for (const QFileInfo& entry : QDir(job.outputPath).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (entry.size() <= 0) continue;
    ++count;
    total += entry.size();
  }
  if (count == 0) {
    fail(job.id, QStringLiteral("No output segments were created \u2014 split may have failed silently"));
    co_return;
  }
  co_await markCompleted(std::move(job), total);
}

// Asks ffprobe to open the output and judges by its exit code; the JSON it prints is not read.
// Whatever keeps the probe from finishing gives `unavailable`, so a missing tool or a slow disk
// does not condemn the file.
QCoro::Task<ConversionOutputProbeResult> ConversionQueueNotifier::quickProbeOutput(QString path) {
  const QPointer<ConversionQueueNotifier> alive(this);
  const std::chrono::milliseconds limit = options_.outputProbeLimit;
  const std::optional<QString> ffmpeg = tools_.ffmpegPath ? co_await tools_.ffmpegPath() : std::nullopt;
  if (!alive || !ffmpeg) co_return ConversionOutputProbeResult::unavailable;
  // ffprobe is expected in the same folder as ffmpeg.
  const QString ffprobe = QFileInfo(*ffmpeg).dir().filePath(QStringLiteral("ffprobe"));
  if (!QFileInfo(ffprobe).isFile()) co_return ConversionOutputProbeResult::unavailable;
  const QStringList arguments{QStringLiteral("-v"),   QStringLiteral("quiet"),       QStringLiteral("-print_format"),
                              QStringLiteral("json"), QStringLiteral("-show_format"), path};
  const core::Result<core::ProcessResult> run = co_await core::ProcessHelper::runDirectWithTimeout(ffprobe, arguments, limit);
  if (run.isFailure()) {
    const core::ExceptionPtr error = run.exceptionOrNull();
    // Both branches lead to the same answer; a timeout is merely logged more loudly than other
    // failures.
    if (dynamic_cast<const core::TimeoutException*>(error.get()) != nullptr) {
      core::appLogger.warning(kConversionQueueTag + QStringLiteral("Output probe timed out for ") + path +
                              QStringLiteral(" \u2014 skipping verification"));
    } else {
      core::appLogger.debug(kConversionQueueTag + QStringLiteral("Quick probe failed: ") + error->toString());
    }
    co_return ConversionOutputProbeResult::unavailable;
  }
  const core::ProcessResult& result = run.dataOrThrow();
  if (result.exitCode == 0) co_return ConversionOutputProbeResult::valid;
  const QString message = result.standardError.trimmed();
  if (!message.isEmpty()) {
    core::appLogger.debug(kConversionQueueTag + QStringLiteral("Output probe failed for ") + path + QStringLiteral(": ") + message);
  }
  co_return ConversionOutputProbeResult::invalid;
}

// Settles a checked run. The database row is written before the list changes, so the list does not
// show a completion that a restart would lose. Each suspension may let the job be cancelled,
// failed or removed, which is why it is looked up again after the write.
QCoro::Task<void> ConversionQueueNotifier::markCompleted(ConversionJob job, qint64 outputSize) {
  const QPointer<ConversionQueueNotifier> alive(this);
  // A job removed from the list in the meantime gets no completion.
  if (!this->job(job.id)) co_return;
  const bool discarded = co_await isPointlessCompression(job, outputSize);
  if (!alive) co_return;
  // isPointlessCompression has already settled the job, so all that is left is to let the queue
  // start the next one.
  if (discarded) {
    processQueue();
    co_return;
  }
  const QDateTime now = QDateTime::currentDateTime();
  const ConversionJob completed = job.copyWith({.status = ConversionStatus::completed, .progress = 1.0,
                                                .outputSize = outputSize, .completedAt = now, .clearSpeed = true,
                                                .clearEta = true});
  database::ConversionJobProgressValues values;
  values.outputSize = outputSize;
  values.completedAt = now;
  database::ConversionJobQueries queries(database_);
  const core::Result<void> written =
      co_await queries.updateConversionJobProgress(job.id, QStringLiteral("completed"), 1.0, std::move(values));
  if (!alive) co_return;
  if (written.isFailure()) {
    core::appLogger.error(kConversionQueueTag + QStringLiteral("Output finished but completion could not be saved: ") + job.outputFilename,
                          *written.exceptionOrNull());
    // The list shows a failure although the output is kept, and the text tells the user so.
    if (const std::optional<ConversionJob> current = this->job(job.id)) {
      replaceJob(current->copyWith(
          {.status = ConversionStatus::failed,
           .errorMessage = QStringLiteral("Conversion finished, but its status could not be saved. The output file was kept."),
           .completedAt = now, .clearSpeed = true, .clearEta = true}));
    }
    dropSubscription(job.id);
    cleanupConversionTempFiles(job.outputPath);
    processQueue();
    co_return;
  }
  const std::optional<ConversionJob> current = this->job(job.id);
  if (!current) co_return;
  switch (current->status) {
    case ConversionStatus::cancelled:
    // The write above has just stored "completed", so the row must be set back to the status the
    // list holds.
    case ConversionStatus::failed: {
      // A cancellation or failure committed during the write wins; the row follows the list.
      const core::Result<void> restored =
          co_await queries.updateConversionJobStatus(job.id, name(current->status), current->errorMessage);
      if (restored.isFailure()) {
        core::appLogger.warning(kConversionQueueTag + QStringLiteral("Could not restore the status of ") + job.id + QStringLiteral(": ") +
                                restored.exceptionOrNull()->toString());
      }
      co_return;
    }
    case ConversionStatus::probing:
    case ConversionStatus::converting:
      // The list changes before processQueue runs, so the finished job no longer counts as active
      // when the next one is chosen.
      replaceJob(completed);
      dropSubscription(job.id);
      core::appLogger.info(kConversionQueueTag + QStringLiteral("Completed: ") + completed.outputFilename + QStringLiteral(" (") +
                           QString::number(outputSize) + QStringLiteral(" bytes)"));
      notify("notification.conversionCompleted", completed.outputFilename);
      cleanupConversionTempFiles(completed.outputPath);
      processQueue();
      co_return;
    default:
      co_return;
  }
}

// Answers true when the run must not be completed, having then removed the output and marked the
// job failed. Only the "compress" preset is held to this rule.
QCoro::Task<bool> ConversionQueueNotifier::isPointlessCompression(ConversionJob job, qint64 outputSize) {
  // Keyed on the tool id, so the rule holds in every language.
  if (!job.presetName || job.presetName->toLower() != QLatin1String("compress")) co_return false;
  const QFileInfo input(job.inputPath);
  // Without the input there is nothing to compare with, so the output is kept.
  if (!input.isFile()) co_return false;
  const qint64 inputSize = input.size();
  // Equal sizes count as no gain: for an input of 1000 bytes an output of 1000 is discarded and
  // one of 999 is kept.
  if (inputSize <= 0 || outputSize < inputSize) co_return false;

  const QPointer<ConversionQueueNotifier> alive(this);
  co_await deleteOutputArtifact(job);
  // True stops the caller from completing the job; it checks for itself whether the queue still
  // exists.
  if (!alive) co_return true;
  const QString text = QStringLiteral("Already smaller than compressing can make it \u2014 the result was ") +
                       core::FileUtils::formatBytes(outputSize) + QStringLiteral(" against ") +
                       core::FileUtils::formatBytes(inputSize) +
                       QStringLiteral(", so it was discarded. Try a stronger level, a lower resolution, or H.265.");
  core::appLogger.warning(kConversionQueueTag + QStringLiteral("Discarded inflated compression for ") + job.inputFilename +
                          QStringLiteral(": ") + QString::number(inputSize) + QStringLiteral(" \u2192 ") +
                          QString::number(outputSize) + QStringLiteral(" bytes"));
  const std::optional<ConversionJob> current = this->job(job.id);
  // A cancellation made while the output was being deleted stands and is not turned into a
  // failure.
  if (current && current->status != ConversionStatus::cancelled) {
    // Here the list changes first and the row follows; if the write fails, that is only logged and
    // the list keeps the failure.
    replaceJob(current->copyWith({.status = ConversionStatus::failed, .progress = 0.0, .errorMessage = text,
                                  .completedAt = QDateTime::currentDateTime(), .clearSpeed = true, .clearEta = true}));
    database::ConversionJobQueries queries(database_);
    const core::Result<void> written = co_await queries.updateConversionJobStatus(job.id, QStringLiteral("failed"), text);
    if (!alive) co_return true;
    if (written.isFailure()) {
      core::appLogger.warning(kConversionQueueTag + QStringLiteral("Could not store the discard of ") + job.id + QStringLiteral(": ") +
                              written.exceptionOrNull()->toString());
    }
  }
  dropSubscription(job.id);
  co_return true;
}

// Removes what a job wrote, provided the job started and no other listed job claims the same
// target. Failures are logged and not reported back, so callers cannot rely on the path being free
// afterwards.
QCoro::Task<void> ConversionQueueNotifier::deleteOutputArtifact(ConversionJob job) {
  // A job that never started wrote nothing there; whatever is there belongs to someone else.
  if (!job.startedAt || job.outputPath.isEmpty()) co_return;
  if (isOutputTargetClaimedByAnotherJob(job.outputPath, job.id)) {
    core::appLogger.warning(kConversionQueueTag + QStringLiteral("Preserved shared output target during cleanup: ") + job.outputPath);
    co_return;
  }
  const bool isSplit = job.config.splitInterval.has_value();
  // A split job's segments lie in the folder named without the extension, so that folder is what
  // has to go.
  const QString path = isSplit ? normalizeSplitOutputPath(job.outputPath) : job.outputPath;
  const QFileInfo info(path);
  QString error;
  // Tested first because isDir() and exists() follow links; a link whose target is gone would
  // otherwise be missed.
  if (info.isSymLink()) {
    // Only the link goes, never what it points at.
    QFile link(path);
    if (!link.remove()) error = link.errorString();
  } else if (isSplit && info.isDir()) {
    // Deleting a folder with many segments can take long, so it runs on a pool thread. The path is
    // captured by value, which keeps the worker independent of this object.
    QFuture<bool> removing = QtConcurrent::run([path] { return QDir(path).removeRecursively(); });
    if (!co_await std::move(removing)) error = QStringLiteral("the folder could not be removed completely");
  } else if (!isSplit && info.exists()) {
    QFile file(path);
    if (!file.remove()) error = file.errorString();
  }
  if (!error.isEmpty()) {
    core::appLogger.warning(kConversionQueueTag + QStringLiteral("Could not delete output of job ") + job.id + QStringLiteral(": ") + path +
                            QStringLiteral(": ") + error);
  }
}

}  // namespace app::conversion
