// Starting and following jobs: the parallel limit, the tool check, the target committed again at
// start, the operation that fits the configuration, progress, and the settling of jobs that were
// running when the app stopped.

#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include "core/database/queries/conversion_job_queries.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"
#include "database/generated_app_database.h"
#include "features/conversion/domain/conversion_progress.h"
#include "features/conversion/public/domain/conversion_repository.h"
#include "features/conversion/queue/conversion_output_targets.h"
#include "features/conversion/queue/conversion_queue_private.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <cmath>
#include <exception>
#include <numeric>

namespace app::conversion {

namespace {

// Row writes nobody waits for: their order is the database worker's, their errors only logged.
void writeRowDetached(QCoro::Task<core::Result<void>> write, QString what) {
  // Both values go in as parameters, not captures: a coroutine's parameters live in its own frame,
  // while the lambda object with its captures is gone once this statement ends.
  core::runDetached(
      [](QCoro::Task<core::Result<void>> pending, QString label) -> QCoro::Task<void> {
        const core::Result<void> done = co_await std::move(pending);
        if (done.isFailure()) core::appLogger.debug(kConversionQueueTag + label + QStringLiteral(": ") + done.exceptionOrNull()->toString());
      }(std::move(write), std::move(what)),
      kConversionQueueTag.trimmed());
}

// `exists()` follows links, so a symlink whose target is gone reports false. The link still
// occupies the name, and the second test counts it as taken.
bool existsWithoutFollowing(const QFileInfo& info) { return info.exists() || info.isSymLink(); }

}  // namespace

// Progress is rounded to the nearest twentieth, so the steps fall halfway between multiples of 5
// %: 0.12 to 0.13 goes from 2 to 3 and counts, 0.13 to 0.16 stays at 3 and does not. Progress that
// falls back never counts.
bool reachesConversionProgressStep(double before, double after) {
  return std::lround(after * 20) > std::lround(before * 20);
}

// Averages the latest estimates, at most eight, in whole seconds. The caller owns `samples` and
// passes the same list for each event of a job. With 100 s and 90 s already held, an 80 s estimate
// gives 90 s. A missing estimate returns nothing and leaves the samples as they were.
std::optional<std::chrono::milliseconds> smoothConversionEta(QList<qint64>& samples,
                                                             std::optional<std::chrono::milliseconds> eta) {
  if (!eta) return std::nullopt;
  samples.append(std::chrono::duration_cast<std::chrono::seconds>(*eta).count());
  while (samples.size() > 8) samples.removeFirst();
  // Fewer than three samples say little about a trend, so the raw estimate goes through with its
  // milliseconds intact.
  if (samples.size() < 3) return eta;
  const double mean = static_cast<double>(std::accumulate(samples.cbegin(), samples.cend(), qint64{0})) /
                      static_cast<double>(samples.size());
  return std::chrono::seconds(std::llround(mean));
}

void cleanupConversionTempFiles(const QString& outputPath) {
  const QFileInfo output(outputPath);
  const QDir folder = output.dir();
  // The leftovers sit beside the output and carry its name without the last extension:
  // `clip.final.mp4` leads to `clip.final_palette.png`.
  for (const QString& suffix : {QStringLiteral("_vidstab_pass1.trf"), QStringLiteral("_palette.png")}) {
    const QString path = folder.filePath(output.completeBaseName() + suffix);
    const QFileInfo leftover(path);
    // `isFile()` is also true for a link to a file; the second test leaves such links in place.
    if (!leftover.isFile() || leftover.isSymLink()) continue;
    QFile file(path);
    if (!file.remove()) {
      core::appLogger.debug(kConversionQueueTag + QStringLiteral("Temp cleanup error: ") + file.errorString());
      return;
    }
    core::appLogger.debug(kConversionQueueTag + QStringLiteral("Cleaned temp file: ") + path);
  }
}

// ---------------------------------------------------------------- rows

void ConversionQueueNotifier::writeProgressRow(const QString& jobId, const QString& status, double progress,
                                               std::optional<QDateTime> startedAt,
                                               std::optional<QString> errorMessage,
                                               std::optional<QDateTime> completedAt) {
  database::ConversionJobProgressValues values;
  values.startedAt = std::move(startedAt);
  values.errorMessage = std::move(errorMessage);
  values.completedAt = std::move(completedAt);
  database::ConversionJobQueries queries(database_);
  writeRowDetached(queries.updateConversionJobProgress(jobId, status, progress, std::move(values)),
                QStringLiteral("Row write failed for ") + jobId);
}

void ConversionQueueNotifier::writeStatusRow(const QString& jobId, const QString& status,
                                             std::optional<QString> errorMessage) {
  database::ConversionJobQueries queries(database_);
  writeRowDetached(queries.updateConversionJobStatus(jobId, status, std::move(errorMessage)),
                QStringLiteral("Row write failed for ") + jobId);
}

// ---------------------------------------------------------------- settling at start-up

QCoro::Task<void> ConversionQueueNotifier::reconcileInterruptedJob(ConversionJob job) {
  // The queue can be destroyed while a coroutine is suspended. After each `co_await` this pointer
  // is tested before any member is touched.
  const QPointer<ConversionQueueNotifier> alive(this);
  const bool isSplit = job.config.splitInterval.has_value();
  bool complete = false;
  bool toDelete = false;
  bool present = false;
  qint64 size = 0;
  // A single file has three outcomes: empty means delete, a valid probe means completed, an
  // invalid probe means delete. Any other verdict sets neither flag, so the file is kept and the
  // job still ends as failed.
  if (!isSplit) {
    const QFileInfo output(job.outputPath);
    if (output.isFile()) {
      present = true;
      size = output.size();
      if (size > 0) {
        const ConversionOutputProbeResult verdict = co_await quickProbeOutput(job.outputPath);
        if (!alive) co_return;
        complete = verdict == ConversionOutputProbeResult::valid;
        toDelete = verdict == ConversionOutputProbeResult::invalid;
      } else {
        toDelete = true;
      }
    }
  } else {
    // A split job writes a folder and is never recovered as completed here, since `complete` stays
    // false on this branch. The folder is deleted only when its files add up to zero bytes; one
    // non-empty piece is enough to keep it. A folder that is itself a link counts as not present.
    const QString folder = normalizeSplitOutputPath(job.outputPath);
    const QFileInfo info(folder);
    if (info.isDir() && !info.isSymLink()) {
      present = true;
      // Only files directly in the folder are summed. Hidden ones count, links do not, so a link
      // to a large file elsewhere cannot make an empty result look filled.
      for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (entry.size() > 0) size += entry.size();
      }
      toDelete = size == 0;
    }
  }

  database::ConversionJobQueries queries(database_);
  const QDateTime now = QDateTime::currentDateTime();
  if (complete) {
    database::ConversionJobProgressValues values;
    values.outputSize = size;
    values.completedAt = now;
    // For a recovered job the row is written before the list changes. If the write fails, the list
    // keeps the job as it was, so it never shows a completion the database does not hold.
    const core::Result<void> written =
        co_await queries.updateConversionJobProgress(job.id, QStringLiteral("completed"), 1.0, std::move(values));
    if (!alive) co_return;
    if (written.isFailure()) {
      core::appLogger.error(kConversionQueueTag + QStringLiteral("Failed to load from DB"), *written.exceptionOrNull());
      co_return;
    }
    replaceJob(job.copyWith({.status = ConversionStatus::completed, .progress = 1.0, .outputSize = size,
                             .completedAt = now, .clearSpeed = true, .clearEta = true, .clearErrorMessage = true}));
    core::appLogger.info(kConversionQueueTag + QStringLiteral("Recovered completed output: ") + job.outputFilename);
    co_return;
  }
  if (toDelete) {
    co_await deleteOutputArtifact(job);
    if (!alive) co_return;
  }
  // The "output was kept" text needs an output that was found and not marked for deletion. A
  // missing output and a deleted one share the other text.
  const QString message = (!toDelete && present)
                              ? QStringLiteral("Interrupted \u2014 output was kept because completion could not be verified")
                              : QStringLiteral("Interrupted \u2014 app was closed during conversion");
  // In contrast to the completed case, the list changes before the row: the job must stop looking
  // active even when the write below fails.
  replaceJob(job.copyWith({.status = ConversionStatus::failed, .progress = 0.0, .errorMessage = message,
                           .completedAt = now, .clearSpeed = true, .clearEta = true}));
  const core::Result<void> written = co_await queries.updateConversionJobStatus(job.id, QStringLiteral("failed"), message);
  if (!alive) co_return;
  if (written.isFailure()) {
    core::appLogger.error(kConversionQueueTag + QStringLiteral("Failed to load from DB"), *written.exceptionOrNull());
    co_return;
  }
  core::appLogger.info(kConversionQueueTag + QStringLiteral("Marked interrupted job as failed: ") + job.inputFilename);
}

// ---------------------------------------------------------------- running the queue

void ConversionQueueNotifier::processQueue() {
  // Callers may call this at any moment; it does nothing until the first load is done and while
  // the gate holds work back.
  if (d_->disposed || !isLoaded() || admissionGate_.isWorkBlocked()) return;
  const int limit = parallelLimit();
  // A job that fails at once stays out of the way of the next pick.
  QSet<QString> tried;
  // The count is taken anew on each round, because a started job turns to probing before
  // `startConversion` returns. With a limit of 2, nothing active and the oldest of three queued
  // jobs lacking its input, that job fails without using a slot and the other two start.
  while (activeCount() < limit) {
    const auto next = std::find_if(jobs_.cbegin(), jobs_.cend(), [&tried](const ConversionJob& job) {
      return job.status == ConversionStatus::queued && !tried.contains(job.id);
    });
    if (next == jobs_.cend()) return;
    // The id is copied because starting the job changes `jobs_`, after which `next` may no longer
    // be used.
    const QString id = next->id;
    tried.insert(id);
    startConversion(id);
  }
}

// Reacts only when the gate opens. The timer is bound to this object, so a shot still waiting when
// the queue is destroyed is dropped, and `processQueue` checks the gate again when it runs.
void ConversionQueueNotifier::onWorkAdmissionChanged() {
  if (d_->disposed || admissionGate_.isWorkBlocked()) return;
  // Never inside the gate's own notification.
  QTimer::singleShot(0, this, [this] { processQueue(); });
}

void ConversionQueueNotifier::startConversion(const QString& jobId) {
  const std::optional<ConversionJob> found = job(jobId);
  if (!found || found->status != ConversionStatus::queued) return;
  // The input may have been moved or deleted while the job waited in the queue, so it is checked
  // at start too.
  if (!QFileInfo(found->inputPath).isFile()) {
    fail(jobId, QStringLiteral("Input file no longer exists: ") + found->inputFilename);
    return;
  }
  // The status must change here, before any asynchronous work: probing jobs count toward the
  // parallel limit, and the check for queued above turns a second start away. The clears remove
  // what an earlier run may have left.
  replaceJob(found->copyWith({.status = ConversionStatus::probing, .progress = 0.0, .clearSpeed = true,
                              .clearEta = true, .clearErrorMessage = true, .clearCompletedAt = true}));
  writeStatusRow(jobId, QStringLiteral("probing"));
  core::runDetached(verifyBinaryAndStart(jobId), kConversionQueueTag.trimmed());
}

// Asked after a suspension to learn whether the job may still go on. False covers a job that was
// removed as well as one whose status changed meanwhile.
bool ConversionQueueNotifier::isStillProbing(const QString& jobId) const {
  const std::optional<ConversionJob> found = job(jobId);
  return found && found->status == ConversionStatus::probing;
}

// Takes the id by value because the coroutine outlives its caller's reference. It finds ffmpeg,
// repairs it if needed, settles the output target and only then marks the job converting and
// dispatches it. Each wait is followed by checks, and a job that is no longer probing ends the run
// silently.
QCoro::Task<void> ConversionQueueNotifier::verifyBinaryAndStart(QString jobId) {
  const QPointer<ConversionQueueNotifier> alive(this);
  const auto present = [](const std::optional<QString>& path) { return path && QFileInfo(*path).isFile(); };
  std::optional<QString> ffmpeg = tools_.ffmpegPath ? co_await tools_.ffmpegPath() : std::nullopt;
  // `alive` has to come first: `d_` belongs to the queue and cannot be read once the queue is
  // gone.
  if (!alive || d_->disposed) co_return;
  if (!present(ffmpeg)) {
    const bool repaired = co_await repairFfmpeg();
    if (!alive || d_->disposed || !isStillProbing(jobId)) co_return;
    if (repaired) {
      // The earlier answer was empty or named a file that does not exist, so the path is asked for
      // again after a repair.
      ffmpeg = co_await tools_.ffmpegPath();
      if (!alive || d_->disposed) co_return;
    }
    if (!present(ffmpeg)) {
      fail(jobId, QStringLiteral("FFmpeg is unavailable and automatic repair failed. Retry the conversion to try again."));
      co_return;
    }
  }
  if (!isStillProbing(jobId)) co_return;

  const std::optional<ConversionJob> prepared = co_await prepareOutputTargetForStart(jobId);
  if (!alive || d_->disposed || !prepared) co_return;
  // The job is read again instead of using `prepared`, so the change to converting builds on what
  // the list holds now.
  const std::optional<ConversionJob> current = job(jobId);
  if (!current || current->status != ConversionStatus::probing) co_return;
  const QDateTime now = QDateTime::currentDateTime();
  const ConversionJob converting = current->copyWith({.status = ConversionStatus::converting, .startedAt = now});
  replaceJob(converting);
  writeProgressRow(jobId, QStringLiteral("converting"), 0.0, now);
  core::appLogger.info(kConversionQueueTag + QStringLiteral("Starting conversion for ") + converting.inputFilename);
  dispatch(converting);
}

// One repair serves all jobs that need it: the first caller runs it, later callers wait and get
// the same answer. If three jobs find ffmpeg missing together, `run` is called once.
QCoro::Task<bool> ConversionQueueNotifier::repairFfmpeg() {
  if (d_->ffmpegRepair) {
    // Waits on a copy, since the member is reset before the result is announced. Copies share one
    // completion, which is how `repair.complete` reaches the waiters.
    const core::OneShot<bool> running = *d_->ffmpegRepair;
    co_return co_await running.wait();
  }
  core::OneShot<bool> repair;
  d_->ffmpegRepair = repair;
  const QPointer<ConversionQueueNotifier> alive(this);
  // The function is copied into the coroutine's frame, so it outlasts the queue if that is
  // destroyed during the repair.
  const std::function<QCoro::Task<bool>()> run = tools_.repairFfmpeg;
  bool repaired = false;
  try {
    if (run) repaired = co_await run();
  } catch (const std::exception& error) {
    // An exception turns into a result of false. Letting it out would skip the completion below
    // and leave the other jobs waiting for good.
    core::appLogger.error(kConversionQueueTag + QStringLiteral("FFmpeg repair failed: ") + QString::fromUtf8(error.what()));
  }
  // The next start that finds ffmpeg missing tries again.
  if (alive) d_->ffmpegRepair.reset();
  // Comes after the reset, so a waiter that resumes here and asks for a repair again starts a new
  // one and does not find the finished one. It runs even when the queue is gone, so that waiters
  // can end.
  repair.complete(repaired);
  co_return repaired;
}

// Returns the job with the target it may write to, or nothing when the conversion must not start.
// The stored name was chosen at admission and may have been taken since. Passing `jobId` to the
// checks keeps the job's own claim from counting against it.
QCoro::Task<std::optional<ConversionJob>> ConversionQueueNotifier::prepareOutputTargetForStart(QString jobId) {
  const std::optional<ConversionJob> found = job(jobId);
  if (!found || found->status != ConversionStatus::probing) co_return std::nullopt;
  const QPointer<ConversionQueueNotifier> alive(this);
  const QString stored = found->outputPath;
  const bool isSplit = found->config.splitInterval.has_value();
  const QString base = isSplit ? normalizeSplitOutputPath(stored) : stored;
  QString candidate = base;
  while (true) {
    if (isOutputTargetUnavailable(candidate, jobId)) candidate = nextAvailableOutputTarget(base, isSplit, jobId);
    // The usual case: the stored name is still free, and no row needs writing. A split job whose
    // stored path differs from its normalized form goes on and has its row rewritten.
    if (candidate == stored) co_return found;
    const QString key = outputTargetKey(candidate);
    // Holds the new name while the row is written. During that suspension other jobs can look for
    // a target, and the list does not show this one yet. Each way out below that still has the
    // queue removes the key again.
    reservedOutputTargets_.insert(key);
    database::ConversionJobQueries queries(database_);
    const core::Result<void> written =
        co_await queries.updateConversionJobOutputTarget(jobId, QFileInfo(candidate).fileName(), candidate);
    if (!alive) co_return std::nullopt;
    if (written.isFailure()) {
      reservedOutputTargets_.remove(key);
      core::appLogger.error(kConversionQueueTag + QStringLiteral("Could not persist output target for ") + jobId,
                            *written.exceptionOrNull());
      if (isStillProbing(jobId)) fail(jobId, QStringLiteral("Could not reserve a safe output filename. Retry the conversion."));
      co_return std::nullopt;
    }
    // Someone made that name while the row was written: on to the next free one.
    if (existsWithoutFollowing(QFileInfo(candidate))) {
      reservedOutputTargets_.remove(key);
      candidate = nextAvailableOutputTarget(base, isSplit, jobId);
      continue;
    }
    // The job may have been removed or cancelled during the write, so the move is applied to its
    // present state, not to the copy from the start.
    const std::optional<ConversionJob> current = job(jobId);
    if (!current) {
      reservedOutputTargets_.remove(key);
      co_return std::nullopt;
    }
    const ConversionJob moved =
        current->copyWith({.outputPath = candidate, .outputFilename = QFileInfo(candidate).fileName()});
    replaceJob(moved);
    // Released only after the list holds the new path, so there is no moment at which the name
    // looks free.
    reservedOutputTargets_.remove(key);
    // A job cancelled meanwhile keeps the new path, matching its row, but is not started.
    if (moved.status != ConversionStatus::probing) co_return std::nullopt;
    co_return moved;
  }
}

// ---------------------------------------------------------------- dispatch and progress

void ConversionQueueNotifier::dispatch(const ConversionJob& job) {
  const ConversionConfig& config = job.config;
  if (config.extractThumbnail) {
    core::runDetached(runExtraction(job, true), kConversionQueueTag.trimmed());
    return;
  }
  if (config.extractSubtitles) {
    core::runDetached(runExtraction(job, false), kConversionQueueTag.trimmed());
    return;
  }
  const bool merging = config.concatFiles && !config.concatFiles->isEmpty();
  QStringList inputs;
  // The job's own input leads the list, followed by the extra files in their given order.
  if (merging) inputs = QStringList{job.inputPath} + *config.concatFiles;
  const auto events = [&]() -> QCoro::AsyncGenerator<ConversionProgress> {
    if (config.splitInterval) {
      return repository_.splitVideo(job.duration, job.inputPath, *config.splitInterval, job.id, job.outputPath,
                                    config.splitAsFrames, config.framesImageExt);
    }
    if (config.subtitleTracks) {
      return repository_.muxSubtitleTracks(config, job.duration, job.inputPath, job.id, job.outputPath);
    }
    if (config.deepFilterPath) {
      return repository_.denoiseWithDeepFilter(config, job.duration, job.inputPath, job.id, job.outputPath);
    }
    if (merging && config.concatWithTransition) {
      return repository_.concatWithTransitions(config, inputs, job.id, job.outputPath,
                                               config.transitionDuration.value_or(1.0));
    }
    if (merging) return repository_.concatFiles(config, inputs, job.id, job.outputPath, job.duration);
    if (config.stabilize) return repository_.stabilizeFile(job);
    return repository_.convertFile(job);
  };
  auto subscription = std::make_shared<ConversionSubscription>();
  // Registered before the reader starts, so that `dropSubscription` can find it from the first
  // event on.
  d_->progressSubscriptions.insert(job.id, subscription);
  core::runDetached(consume(job.id, subscription, events()), kConversionQueueTag.trimmed());
}

QCoro::Task<void> ConversionQueueNotifier::consume(QString jobId, std::shared_ptr<ConversionSubscription> subscription,
                                                   QCoro::AsyncGenerator<ConversionProgress> events) {
  const QPointer<ConversionQueueNotifier> alive(this);
  std::optional<QString> streamError;
  try {
    auto it = co_await events.begin();
    while (it != events.end()) {
      // Events are dropped one by one after a cancellation, but the loop is not left: `finished`
      // below has to mean that the process is gone, not merely that nobody listens.
      if (alive && !subscription->cancelled) onProgress(jobId, *it);
      co_await ++it;
    }
  } catch (const std::exception& error) {
    streamError = QString::fromUtf8(error.what());
  }
  // The stream ends once its process has exited: whoever waits for the worker goes on now.
  subscription->finished.complete(core::Unit{});
  // A cancelled job's stream may well end in an error; that must not turn the cancellation into a
  // failure.
  if (streamError && alive && !subscription->cancelled) fail(jobId, *streamError);
}

// Extractions report one result and no progress stream, so they are tracked in
// `pendingExtractions` instead of the subscriptions.
QCoro::Task<void> ConversionQueueNotifier::runExtraction(ConversionJob job, bool thumbnail) {
  const QPointer<ConversionQueueNotifier> alive(this);
  auto pending = std::make_shared<ConversionPendingExtraction>();
  d_->pendingExtractions.insert(job.id, pending);
  ConversionRepository& repository = repository_;
  const core::Result<std::optional<QString>> result =
      thumbnail ? co_await repository.extractThumbnail(job.inputPath, job.id, job.outputPath,
                                                       job.config.thumbnailTimestamp.value_or(0.0))
                : co_await repository.extractSubtitles(job.inputPath, job.id, job.outputPath,
                                                       job.config.subtitleTrackIndex.value_or(0));
  // Completed before the check on the queue, so anyone waiting for the extraction goes on even if
  // the queue is gone.
  pending->finished.complete(core::Unit{});
  if (!alive) co_return;
  if (!shouldIgnoreLateResult(job.id)) {
    if (result.isFailure()) {
      fail(job.id, result.exceptionOrNull()->toString());
    } else if (!result.dataOrThrow()) {
      fail(job.id, thumbnail ? QStringLiteral("Thumbnail extraction failed") : QStringLiteral("No subtitles found in this file"));
    } else {
      // Success takes the same route as a finished conversion, including the verification in
      // `onProgress`.
      onProgress(job.id, ConversionProgress::completed(QFileInfo(*result.dataOrThrow()).size()));
    }
  }
  // A cancellation waiting for this extraction takes the entry away itself.
  if (!d_->cancellingJobIds.contains(job.id) && d_->pendingExtractions.value(job.id) == pending) {
    d_->pendingExtractions.remove(job.id);
  }
}

// Order matters: an event with an error fails the job even if it is also marked complete, and a
// cancelled job takes no more events.
void ConversionQueueNotifier::onProgress(const QString& jobId, const ConversionProgress& event) {
  const ConversionJob* found = listedJob(jobId);
  if (found == nullptr || found->status == ConversionStatus::cancelled) return;
  if (event.error) {
    fail(jobId, *event.error);
    return;
  }
  if (event.isComplete) {
    // The end of the stream's work is not yet completion: the status stays as it is until the
    // output has been verified.
    core::runDetached(verifyAndComplete(*found, event.outputSize), kConversionQueueTag.trimmed());
    return;
  }
  const std::optional<std::chrono::milliseconds> eta = smoothEta(jobId, event.eta);
  ConversionJobChanges changes;
  changes.progress = event.progress;
  changes.speed = event.speed;
  changes.eta = eta;
  changes.outputSize = event.outputSize;
  // Worked out before the replacement, while `found` still gives the previous progress.
  const bool rowStep = reachesConversionProgressStep(found->progress, event.progress);
  // `found` points into the list the replacement changes: nothing reads it after this.
  replaceJob(found->copyWith(changes));
  // The list shows every event; the row follows in 5 % steps.
  if (rowStep) writeProgressRow(jobId, QStringLiteral("converting"), event.progress);
}

std::optional<std::chrono::milliseconds> ConversionQueueNotifier::smoothEta(const QString& jobId,
                                                                            std::optional<std::chrono::milliseconds> eta) {
  // Returning early also avoids creating an empty sample list through `operator[]` for a job that
  // never reports an estimate.
  if (!eta) return std::nullopt;
  return smoothConversionEta(d_->etaSamples[jobId], eta);
}

// Removes the entry and flags it; the reader holds its own share of the subscription, sees the
// flag at the next event and still runs to the end. The samples go too, so a retry does not
// average in estimates from the previous run. Without a subscription only the samples are cleared.
void ConversionQueueNotifier::dropSubscription(const QString& jobId) {
  if (const std::shared_ptr<ConversionSubscription> subscription = d_->progressSubscriptions.take(jobId)) {
    subscription->cancelled = true;
  }
  d_->etaSamples.remove(jobId);
}

}  // namespace app::conversion
