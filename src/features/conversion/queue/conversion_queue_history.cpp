// How a job ends badly or is changed by the user: the one failure path, cancellation, retry, the
// removal of finished jobs with or without their output, and the end of the queue.

#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include "core/database/queries/conversion_job_queries.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"
#include "core/media/conversion_disk_full.h"
#include "core/process/process_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"
#include "database/generated_app_database.h"
#include "features/conversion/public/domain/conversion_failure.h"
#include "features/conversion/public/domain/conversion_repository.h"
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

namespace {

bool isFinishedConversion(ConversionStatus status) {
  return status == ConversionStatus::completed || status == ConversionStatus::failed ||
         status == ConversionStatus::cancelled;
}

// The slash is added before comparing so that a shared name prefix does not count: for the folder
// /out/a, /out/a/x.mp4 lies inside, while /out/ab/x.mp4 and /out/a itself do not.
bool liesInsideTarget(const QString& key, const QString& folderKey) {
  return key.startsWith(folderKey.endsWith(QLatin1Char('/')) ? folderKey : folderKey + QLatin1Char('/'));
}

}  // namespace

// Gives the text stored on a failed job; onError sends the raw error to the logs.
QString sanitizeConversionError(const QString& error) {
  if (core::ConversionDiskFull::matches(error)) {
    return QStringLiteral(
        "Disk full. Free up space on the output or temporary drive, then Retry. Conversion will restart from the "
        "original input.");
  }
  // Engine start failures skip the phrase tests, so a permission error from starting the engine is
  // not blamed on the output folder; they only get the length cut below.
  if (!ConversionFailure::isEngineStartFailure(error)) {
    const QString text = ConversionFailure::withoutPaths(error).toLower();
    const auto has = [&text](const char* part) { return text.contains(QLatin1String(part)); };
    const QString codec =
        QStringLiteral("Codec not available \u2014 try a different output format or codec in Advanced settings");
    const QString invalid = QStringLiteral("Invalid data \u2014 the input file may be corrupt. Try re-downloading it");
    const QString memory = QStringLiteral("Out of memory \u2014 try a lower resolution or close other applications");
    const QString terminated = QStringLiteral("Process was terminated \u2014 conversion may have used too much memory");
    // The order decides when several phrases occur: a text with both "no such file" and "invalid
    // argument" reports the missing input, not invalid data.
    if (has("permission denied")) return QStringLiteral("Permission denied \u2014 check that the output folder is writable");
    if (has("no such file")) return QStringLiteral("Input file not found \u2014 it may have been moved or deleted");
    if (has("invalid data found") || has("invalid argument")) return invalid;
    if (has("codec not found") || (has("encoder") && has("not found"))) return codec;
    if (has("already exists") && has("overwrite")) return QStringLiteral("Output file already exists");
    if (has("out of memory") || has("cannot allocate")) return memory;
    if (has("broken pipe") || has("killed")) return terminated;
  }
  // A text of 200 characters stays whole; one of 201 becomes its first 200 plus three dots.
  if (error.size() > 200) return error.left(200) + QStringLiteral("...");
  return error;
}

// ---------------------------------------------------------------- the failure path

void ConversionQueueNotifier::fail(const QString& jobId, const QString& error) {
  // Returns without waiting for the failure to be settled. onError takes its strings by value, so
  // the caller's references need not outlive this call.
  core::runDetached(onError(jobId, error), kConversionQueueTag.trimmed());
}

// Settles one failure in a fixed order: log it, stop the worker and wait for its end, commit the
// failed status, delete the partial output, then let the queue go on. A cancelled or removed job
// is left as it is, both at entry and after the wait.
QCoro::Task<void> ConversionQueueNotifier::onError(QString jobId, QString error) {
  const QPointer<ConversionQueueNotifier> alive(this);
  const std::optional<ConversionJob> snapshot = job(jobId);
  if (!snapshot || snapshot->status == ConversionStatus::cancelled) co_return;

  QStringList lines;
  if (const std::optional<QString> log = repository_.getJobLog(jobId)) {
    for (const QString& line : log->split(QLatin1Char('\n'))) {
      if (!line.trimmed().isEmpty()) lines.append(line);
    }
  }
  // Only the last lines go to the app log: of 40 non-blank lines, mid(28) keeps the final 12.
  if (lines.size() > 12) lines = lines.mid(lines.size() - 12);
  const QString logPart =
      lines.isEmpty() ? QStringLiteral("(no output captured)") : lines.join(QStringLiteral("\n          "));
  core::appLogger.error(kConversionQueueTag + QStringLiteral("Failed: ") + snapshot->inputFilename + QStringLiteral(" \u2192 ") +
                        snapshot->outputFilename + QStringLiteral("\n  error: ") + error + QStringLiteral("\n  ffmpeg: ") +
                        logPart);

  if (const std::shared_ptr<ConversionSubscription> subscription = d_->progressSubscriptions.value(jobId)) {
    // Nothing is committed before the job's process is gone.
    subscription->cancelled = true;
    repository_.cancelConversion(jobId);
    const core::OneShot<core::Unit> finished = subscription->finished;
    co_await finished.wait();
    if (!alive || d_->disposed) co_return;
    // During the wait the job may have got another subscription, or a cancellation may have begun.
    // Either then owns the job's outcome, and committing a failure here would overwrite it.
    if (d_->progressSubscriptions.value(jobId) != subscription || d_->cancellingJobIds.contains(jobId)) co_return;
  }
  const std::optional<ConversionJob> current = job(jobId);
  if (!current || current->status == ConversionStatus::cancelled) co_return;

  repository_.appendJobLog(jobId, QStringLiteral("Error: ") + error);
  const QString text = sanitizeConversionError(error);
  const QDateTime now = QDateTime::currentDateTime();
  const ConversionJob failed =
      current->copyWith({.status = ConversionStatus::failed, .errorMessage = text, .completedAt = now,
                         .clearSpeed = true, .clearEta = true});
  replaceJob(failed);
  writeProgressRow(jobId, QStringLiteral("failed"), failed.progress, std::nullopt, text, now);
  dropSubscription(jobId);
  co_await deleteOutputArtifact(*current);
  if (!alive) co_return;
  cleanupConversionTempFiles(current->outputPath);
  core::appLogger.error(kConversionQueueTag + QStringLiteral("Failed: ") + current->inputFilename + QStringLiteral(" - ") + error);
  notify("notification.conversionFailed", current->inputFilename);
  processQueue();
}

// ---------------------------------------------------------------- cancellation

QCoro::Task<void> ConversionQueueNotifier::cancelJob(QString jobId) {
  // A second cancel of the same job does not start another run; it waits for the one under way and
  // returns with it.
  if (const auto pending = d_->pendingCancels.constFind(jobId); pending != d_->pendingCancels.constEnd()) {
    const core::OneShot<core::Unit> running = *pending;
    co_await running.wait();
    co_return;
  }
  core::OneShot<core::Unit> done;
  // Stored before the first suspension, so no other call can slip in between the lookup and the
  // entry. The stored copy and the local one share one completion.
  d_->pendingCancels.insert(jobId, done);
  const QPointer<ConversionQueueNotifier> alive(this);
  co_await cancelJobNow(jobId);
  // The entry goes before the waiters wake, so a cancel issued by one of them starts a new run.
  // The local shot is completed even when the queue is gone, or the waiters would hang.
  if (alive) d_->pendingCancels.remove(jobId);
  done.complete(core::Unit{});
}

// Commits a cancellation only once any worker or extraction of the job is known to have ended;
// until then the job keeps its status and its output is left in place.
QCoro::Task<void> ConversionQueueNotifier::cancelJobNow(QString jobId) {
  const QPointer<ConversionQueueNotifier> alive(this);
  if (!job(jobId)) co_return;
  // While this mark is set, onError gives up after its wait and leaves the outcome to the
  // cancellation.
  d_->cancellingJobIds.insert(jobId);
  repository_.cancelConversion(jobId);

  const std::shared_ptr<ConversionSubscription> subscription = d_->progressSubscriptions.value(jobId);
  const std::shared_ptr<ConversionPendingExtraction> extraction =
      subscription ? nullptr : d_->pendingExtractions.value(jobId);
  if (subscription || extraction) {
    if (subscription) subscription->cancelled = true;
    const core::OneShot<core::Unit> awaited = subscription ? subscription->finished : extraction->finished;
    // An empty result means the timeout passed first. The worker may then still be writing, so
    // neither the status nor the output is touched, and the mark in cancellingJobIds stays.
    const bool confirmed = (co_await awaited.waitFor(options_.workerExitTimeout)).has_value();
    if (!alive) co_return;
    if (!confirmed) {
      core::appLogger.error(kConversionQueueTag + QStringLiteral("Worker exit unconfirmed for job ") + jobId +
                            QStringLiteral("; cancel not committed"));
      // Committed as soon as the worker does end, unless the job was started again meanwhile.
      awaited.onCompleted(this, [this, jobId, subscription, extraction](const core::Unit&) {
        if (d_->disposed) return;
        // Identity is compared by pointer. The captured shared pointer keeps the old object alive,
        // so a new run cannot reuse its address and be cancelled by mistake.
        const bool same = subscription ? d_->progressSubscriptions.value(jobId) == subscription
                                       : d_->pendingExtractions.value(jobId) == extraction;
        if (same) core::runDetached(cancelJob(jobId), kConversionQueueTag.trimmed());
      });
      co_return;
    }
    if (d_->disposed) co_return;
    if (subscription && d_->progressSubscriptions.value(jobId) == subscription) d_->progressSubscriptions.remove(jobId);
    if (extraction && d_->pendingExtractions.value(jobId) == extraction) d_->pendingExtractions.remove(jobId);
  }

  const std::optional<ConversionJob> before = job(jobId);
  d_->cancellingJobIds.remove(jobId);
  if (!before) co_return;
  replaceJob(before->copyWith({.status = ConversionStatus::cancelled}));
  d_->etaSamples.remove(jobId);
  database::ConversionJobQueries queries(database_);
  const core::Result<void> written = co_await queries.updateConversionJobStatus(jobId, QStringLiteral("cancelled"));
  if (!alive) co_return;
  // A failed write is only logged: the job is cancelled in the list while its stored row may still
  // hold the old status.
  if (written.isFailure()) {
    core::appLogger.warning(kConversionQueueTag + QStringLiteral("Could not store the cancellation of ") + jobId + QStringLiteral(": ") +
                            written.exceptionOrNull()->toString());
  }
  co_await deleteOutputArtifact(*before);
  if (!alive) co_return;
  core::appLogger.info(kConversionQueueTag + QStringLiteral("Cancelled job ") + jobId);
  processQueue();
}

// ---------------------------------------------------------------- retry

QCoro::Task<core::Result<void>> ConversionQueueNotifier::retryJob(QString jobId) {
  co_return co_await admissionGate_.runWithWorkAdmission<void>([this, jobId]() { return retryJobAdmitted(jobId); });
}

QCoro::Task<core::Result<void>> ConversionQueueNotifier::retryJobAdmitted(QString jobId) {
  // Retry and removal share this set, so at most one of them works on a job at a time. A retry
  // that finds the id taken does nothing and still reports success.
  if (d_->historyActionJobIds.contains(jobId)) co_return core::Result<void>::success();
  d_->historyActionJobIds.insert(jobId);
  const QPointer<ConversionQueueNotifier> alive(this);
  co_await retryJobWithoutHistoryAction(jobId);
  if (alive) d_->historyActionJobIds.remove(jobId);
  co_return core::Result<void>::success();
}

// Puts a failed or cancelled job back to queued. The status is tested twice because deleting the
// old output suspends, and the job may have changed meanwhile.
QCoro::Task<void> ConversionQueueNotifier::retryJobWithoutHistoryAction(QString jobId) {
  const QPointer<ConversionQueueNotifier> alive(this);
  const std::optional<ConversionJob> found = job(jobId);
  if (!found || (found->status != ConversionStatus::failed && found->status != ConversionStatus::cancelled)) co_return;
  database::ConversionJobQueries queries(database_);

  // isFile() follows links, and it is false for a folder or a missing path. The refusal comes
  // before the old output is deleted, so that output survives.
  if (!QFileInfo(found->inputPath).isFile()) {
    core::appLogger.warning(kConversionQueueTag + QStringLiteral("Retry refused \u2014 input missing: ") + found->inputPath);
    const QString key = QStringLiteral("converter.errors.inputMissing");
    replaceJob(found->copyWith({.status = ConversionStatus::failed, .errorMessage = key, .clearSpeed = true,
                                .clearEta = true}));
    const core::Result<void> written = co_await queries.updateConversionJobStatus(jobId, QStringLiteral("failed"), key);
    if (written.isFailure()) {
      core::appLogger.warning(kConversionQueueTag + QStringLiteral("Could not store the refused retry of ") + jobId);
    }
    co_return;
  }

  co_await deleteOutputArtifact(*found);
  if (!alive) co_return;
  core::appLogger.debug(kConversionQueueTag + QStringLiteral("Cleaned partial output before retry: ") + found->outputPath);
  const std::optional<ConversionJob> current = job(jobId);
  if (!current || (current->status != ConversionStatus::failed && current->status != ConversionStatus::cancelled)) {
    co_return;
  }
  // Clears the earlier run's progress, error and times. With startedAt empty, deleteHistoryOutput
  // does not take a file at the output path for this job's own unless the job starts again or
  // completes.
  replaceJob(current->copyWith({.status = ConversionStatus::queued, .progress = 0.0, .clearSpeed = true, .clearEta = true,
                                .clearErrorMessage = true, .clearStartedAt = true, .clearCompletedAt = true}));
  const core::Result<void> written = co_await queries.updateConversionJobStatus(jobId, QStringLiteral("queued"));
  if (!alive) co_return;
  if (written.isFailure()) {
    core::appLogger.warning(kConversionQueueTag + QStringLiteral("Could not store the retry of ") + jobId + QStringLiteral(": ") +
                            written.exceptionOrNull()->toString());
  }
  processQueue();
}

// ---------------------------------------------------------------- history

QCoro::Task<bool> ConversionQueueNotifier::removeJob(QString jobId) { co_return co_await removeHistoryJob(jobId, false); }

QCoro::Task<bool> ConversionQueueNotifier::deleteJobFile(QString jobId) { co_return co_await removeHistoryJob(jobId, true); }

// Works one id after another and returns those actually removed. An id given twice appears once,
// because the second pass no longer finds the job.
QCoro::Task<QStringList> ConversionQueueNotifier::removeJobs(QStringList jobIds) {
  const QPointer<ConversionQueueNotifier> alive(this);
  QStringList removed;
  for (const QString& id : jobIds) {
    if (!alive) break;
    if (co_await removeHistoryJob(id, false)) removed.append(id);
  }
  co_return removed;
}

QCoro::Task<QStringList> ConversionQueueNotifier::deleteJobsFiles(QStringList jobIds) {
  const QPointer<ConversionQueueNotifier> alive(this);
  QStringList removed;
  for (const QString& id : jobIds) {
    if (!alive) break;
    if (co_await removeHistoryJob(id, true)) removed.append(id);
  }
  co_return removed;
}

// Order matters: output, then database row, then list entry. A step that fails keeps the later
// ones from running, so the job stays visible and can be removed again.
QCoro::Task<bool> ConversionQueueNotifier::removeHistoryJob(QString jobId, bool deleteFile) {
  if (d_->historyActionJobIds.contains(jobId)) co_return false;
  d_->historyActionJobIds.insert(jobId);
  const QPointer<ConversionQueueNotifier> alive(this);
  const auto failed = [&jobId](const QString& error) {
    core::appLogger.warning(kConversionQueueTag + QStringLiteral("History removal failed for ") + jobId + QStringLiteral(": ") + error);
  };
  bool removed = false;
  co_await waitUntilLoaded();
  if (!alive) co_return false;
  const std::optional<ConversionJob> found = job(jobId);
  // A finished status is not enough: while a subscription exists, the worker may still be ending.
  if (found && isFinishedConversion(found->status) && !d_->progressSubscriptions.contains(jobId)) {
    bool outputGone = true;
    if (deleteFile) {
      const core::Result<bool> deleted = co_await deleteHistoryOutput(*found);
      if (!alive) co_return false;
      if (deleted.isFailure()) failed(deleted.exceptionOrNull()->toString());
      // A successful result holding false means the deletion was refused or something is still
      // there; the entry is then kept, without a log line.
      outputGone = deleted.isSuccess() && deleted.dataOrThrow();
    }
    if (outputGone) {
      database::ConversionJobQueries queries(database_);
      const core::Result<qint64> deletedRow = co_await queries.deleteConversionJob(jobId);
      if (!alive) co_return false;
      if (deletedRow.isFailure()) {
        failed(deletedRow.exceptionOrNull()->toString());
      } else {
        removeListedJob(jobId);
        repository_.clearJobLog(jobId);
        core::appLogger.debug(kConversionQueueTag + QStringLiteral("Removed job ") + jobId);
        removed = true;
      }
    }
  }
  d_->historyActionJobIds.remove(jobId);
  co_return removed;
}

// True means nothing is left at the output path, whoever removed it; false means something was
// kept. No test suspends before the folder removal, so the job list cannot change between them.
QCoro::Task<core::Result<bool>> ConversionQueueNotifier::deleteHistoryOutput(ConversionJob job) {
  using Outcome = core::Result<bool>;
  const QString outputKey = outputTargetKey(job.outputPath);
  const QString inputKey = outputTargetKey(job.inputPath);
  // The input is never deleted, whatever the output names.
  if (outputKey == inputKey || liesInsideTarget(inputKey, outputKey)) co_return Outcome::success(false);
  if (isOutputTargetClaimedByAnotherJob(job.outputPath, job.id)) co_return Outcome::success(false);
  // The exact name only: a file differing in letter case is another file here.
  const auto absent = [](const QString& path) {
    const QFileInfo info(path);
    return !info.exists() && !info.isSymLink();
  };
  const QFileInfo info(job.outputPath);
  // A missing output counts as deleted, so a removal whose row deletion failed can be repeated.
  if (!info.exists() && !info.isSymLink()) co_return Outcome::success(true);
  // Without a start time or a completed status, nothing ties what lies at the path to this job, as
  // with one cancelled while queued.
  if (!job.startedAt && job.status != ConversionStatus::completed) co_return Outcome::success(false);
  // remove() takes away the link, not what it points to. Its return value is not used: the fresh
  // look at the path decides.
  if (info.isSymLink() || info.isFile()) {
    QFile::remove(job.outputPath);
    co_return Outcome::success(absent(job.outputPath));
  }
  // A folder is deleted only when the job splits its output by interval; for a single-file job a
  // folder at that path is not its own output.
  if (!info.isDir() || !job.config.splitInterval) co_return Outcome::success(false);
  // Other jobs' inputs and outputs inside the folder would go with it. With /out/clip to be
  // deleted, another job reading /out/clip/part1.mp4 is enough to refuse.
  for (const ConversionJob& other : jobs_) {
    if (other.id == job.id) continue;
    if (liesInsideTarget(outputTargetKey(other.inputPath), outputKey) || liesInsideTarget(outputTargetKey(other.outputPath), outputKey)) {
      co_return Outcome::success(false);
    }
  }
  for (const QString& reserved : reservedOutputTargets_) {
    if (liesInsideTarget(reserved, outputKey)) co_return Outcome::success(false);
  }
  const QString folder = job.outputPath;
  // The folder is captured by copy and no member is used after the wait, so the queue may be
  // destroyed while the removal runs on a pool thread.
  QFuture<bool> removing = QtConcurrent::run([folder] { return QDir(folder).removeRecursively(); });
  co_await std::move(removing);
  co_return Outcome::success(absent(folder));
}

// ---------------------------------------------------------------- reveal and disposal

core::Result<void> ConversionQueueNotifier::revealOutputFile(const QString& jobId) {
  const std::optional<ConversionJob> found = job(jobId);
  if (!found) return core::Result<void>::failure(core::PlainException(QStringLiteral("Job not found")));
  const QString folder = found->config.splitInterval ? found->outputPath : QFileInfo(found->outputPath).path();
  // The lambda captures nothing and takes its strings by value: they live in the coroutine, while
  // captures would be gone with the temporary lambda.
  core::runDetached(
      [](QString path, QString dir) -> QCoro::Task<void> {
        // The file manager's answer changes nothing here.
        (void)co_await core::ProcessHelper::revealInFileManager(std::move(path), std::move(dir));
      }(found->outputPath, folder),
      kConversionQueueTag.trimmed());
  return core::Result<void>::success();
}

void ConversionQueueNotifier::dispose() {
  if (d_->disposed) return;
  // Set before anything is cancelled, so onError and cancelJobNow, when their waits end, see it
  // and stop.
  d_->disposed = true;
  disconnect(d_->gateConnection);
  for (auto it = d_->progressSubscriptions.cbegin(); it != d_->progressSubscriptions.cend(); ++it) {
    it.value()->cancelled = true;
    repository_.cancelConversion(it.key());
  }
  d_->progressSubscriptions.clear();
  d_->pendingExtractions.clear();
}

}  // namespace app::conversion
