/*
 * Keeps the list of conversion jobs, fills it from the database at start-up and admits new jobs to
 * it. The list changes through setJobs, appendJob, replaceJob and removeListedJob, which keep the
 * claimed output targets in step and emit the signals. loadFromDatabase settles interrupted jobs
 * and then completes the loaded shot, on which addToQueueAdmitted waits before it does anything.
 * An admission then picks a free target, checks the folder, reserves the target, stores the row
 * and appends the job. Both paths end in processQueue. Disk probes and row parsing run on worker
 * threads.
 */
#include "features/conversion/public/queue/conversion_queue_notifier.h"

#include "core/database/queries/conversion_job_queries.h"
#include "core/database/schema/typed_statements.h"
#include "core/files/private_files.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "core/tools/binary_manager.h"
#include "core/tools/tool_installer.h"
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
#include <QtCore/QThread>
#include <QtCore/QUuid>

#include <algorithm>
#include <typeinfo>

#include <unistd.h>

namespace app::conversion {

namespace {

constexpr QLatin1String kQueueLogTag{"[ConversionQueue] "};

// Stored rows of older versions may carry a fraction outside 0..1 or a negative duration.
double storedProgressInRange(double progress) {
  // Written as a negated test so that NaN, which fails every ordered comparison, also becomes 0;
  // -0.2 gives 0 and 1.7 gives 1.
  if (!(progress >= 0.0)) return 0.0;
  return std::min(progress, 1.0);
}

enum class OutputFolderCheck { ok, cannotCreate, notWritable };

// Creates the output folder and proves a file can be written and flushed there. Runs on a worker
// thread: a slow or full disk must not stall the window.
OutputFolderCheck checkOutputFolder(const QString& folder) {
  if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) return OutputFolderCheck::cannotCreate;
  // The probe goes into a folder of its own inside the output folder, so it cannot overwrite a
  // file that is already there.
  const core::Result<QString> made = core::createPrivateDirectory(folder, QStringLiteral(".pelmor_write_test_"));
  if (made.isFailure()) return OutputFolderCheck::notWritable;
  const QString probeFolder = made.dataOrThrow();
  bool written = false;
  {
    // The inner scope destroys the file object before the probe folder is deleted.
    QFile probe(QDir(probeFolder).filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
      const char zero = 0;
      // A full disk often accepts the write and refuses only when the data reaches it.
      written = probe.write(&zero, 1) == 1 && probe.flush() && ::fsync(probe.handle()) == 0;
      probe.close();
      // close() can fail as well, so the error state is read once more after it.
      written = written && probe.error() == QFileDevice::NoError;
    }
  }
  // Runs after a failed probe too, to take the test folder away in both cases.
  QDir(probeFolder).removeRecursively();
  return written ? OutputFolderCheck::ok : OutputFolderCheck::notWritable;
}

}  // namespace

QString toString(ConversionAdmissionReason reason) {
  switch (reason) {
    case ConversionAdmissionReason::inputMissing:
      return QStringLiteral("ConversionAdmissionReason.inputMissing");
    case ConversionAdmissionReason::videoRequired:
      return QStringLiteral("ConversionAdmissionReason.videoRequired");
    case ConversionAdmissionReason::outputUnavailable:
      return QStringLiteral("ConversionAdmissionReason.outputUnavailable");
  }
  return {};
}

ConversionAdmissionException::ConversionAdmissionException(ConversionAdmissionReason reason, QString message)
    : reason_(reason), message_(std::move(message)) {
  // Inside a constructor the call resolves to this class's own toString, which needs message_
  // already set by the initialiser list.
  setWhat(toString());
}

QString ConversionAdmissionException::typeName() const { return QStringLiteral("ConversionAdmissionException"); }

QString ConversionAdmissionException::toString() const { return QStringLiteral("Exception: ") + message_; }

bool ConversionAdmissionException::equals(const Exception& other) const {
  const auto* same = dynamic_cast<const ConversionAdmissionException*>(&other);
  return same != nullptr && same->reason_ == reason_ && same->message_ == message_;
}

// Built from the same two fields as equals(), so equal exceptions hash alike.
std::size_t ConversionAdmissionException::hash() const {
  return typeid(ConversionAdmissionException).hash_code() ^ qHash(message_) ^ static_cast<std::size_t>(reason_);
}

core::ExceptionPtr ConversionAdmissionException::clone() const {
  return std::make_shared<const ConversionAdmissionException>(*this);
}

ConversionJob conversionJobFromRow(const database::ConversionJobRow& row) {
  ConversionJob job;
  job.id = row.id;
  job.inputPath = row.inputPath;
  job.outputPath = row.outputPath;
  job.inputFilename = row.inputFilename;
  job.outputFilename = row.outputFilename;
  job.status = conversionStatusFromString(row.status);
  job.progress = storedProgressInRange(row.progress);
  job.inputSize = std::max<qint64>(row.inputSize, 0);
  job.outputSize = row.outputSize;
  // A negative stored duration leaves the job without one, which differs from a duration of zero.
  if (row.durationMs && *row.durationMs >= 0) job.duration = std::chrono::milliseconds(*row.durationMs);
  job.presetName = row.presetName;
  job.downloadId = row.downloadId;
  job.errorMessage = row.errorMessage;
  job.createdAt = row.createdAt;
  job.startedAt = row.startedAt;
  job.completedAt = row.completedAt;
  // Read last, because a failure overrides the status and the error message copied from the row
  // above. The job then carries a default configuration.
  core::Result<ConversionConfig> config = ConversionConfig::fromJsonString(row.configJson);
  if (config.isSuccess()) {
    job.config = std::move(config).dataOrThrow();
  } else {
    // One damaged row must not hide the history or stop the other jobs: it stays as a failed job.
    job.status = ConversionStatus::failed;
    job.errorMessage = QStringLiteral("Unreadable job settings");
  }
  return job;
}

// The callables may outlive the tool manager, so they hold a guarded pointer and answer with no
// path, or no repair, once it is gone.
ConversionToolAccess ConversionToolAccess::of(core::BinaryManager& tools) {
  QPointer<core::BinaryManager> manager(&tools);
  ConversionToolAccess access;
  access.ffmpegPath = [manager]() -> QCoro::Task<std::optional<QString>> {
    if (!manager) co_return std::nullopt;
    co_return co_await manager->getBinaryPath(core::BinaryType::ffmpeg);
  };
  access.repairFfmpeg = [manager]() -> QCoro::Task<bool> {
    if (!manager) co_return false;
    co_return co_await manager->installer().triggerRepair(core::BinaryType::ffmpeg);
  };
  return access;
}

ConversionQueueNotifier::ConversionQueueNotifier(ConversionRepository& repository,
                                                 database::GeneratedAppDatabase& database, ConversionToolAccess tools,
                                                 core::ProcessWorkAdmissionGate& admissionGate,
                                                 std::function<bool()> notificationsEnabled,
                                                 std::function<void()> openStudio, ConversionQueueOptions options,
                                                 QObject* parent)
    : QObject(parent), repository_(repository), database_(database), tools_(std::move(tools)),
      admissionGate_(admissionGate), notificationsEnabled_(std::move(notificationsEnabled)),
      openStudio_(std::move(openStudio)), options_(std::move(options)), d_(std::make_unique<Private>()) {
  // The gate's capacity is this queue's parallel limit, set before the load can start a job.
  admissionGate_.setOutputCapacity(parallelLimit());
  d_->gateConnection =
      connect(&admissionGate_, &core::ProcessWorkAdmissionGate::changed, this, [this] { onWorkAdmissionChanged(); });
  core::runDetached(loadFromDatabase(), kQueueLogTag.trimmed());
}

ConversionQueueNotifier::~ConversionQueueNotifier() { dispose(); }

int ConversionQueueNotifier::parallelLimit() const {
  const int processors = options_.processorCount ? options_.processorCount() : QThread::idealThreadCount();
  // The limit stays within 1 to 4: 16 processors give 4, 2 give 2, and an answer of 0 or less
  // gives 1.
  return std::clamp(processors, 1, 4);
}

// Counts all unfinished jobs, running ones too: one converting, two queued and three completed
// give 3. notifyActivity compares this number before and after a change.
int ConversionQueueNotifier::queuedCount() const {
  return static_cast<int>(std::count_if(jobs_.cbegin(), jobs_.cend(), [](const ConversionJob& job) {
    return job.status != ConversionStatus::completed && job.status != ConversionStatus::failed &&
           job.status != ConversionStatus::cancelled;
  }));
}

// Returns a copy, which stays valid across a suspension; the pointer from listedJob does not
// survive a change of the list.
std::optional<ConversionJob> ConversionQueueNotifier::job(const QString& id) const {
  if (const ConversionJob* found = listedJob(id)) return *found;
  return std::nullopt;
}

const ConversionJob* ConversionQueueNotifier::listedJob(const QString& id) const {
  // as_const keeps the loop from detaching the list, so the address lies in the buffer replaceJob
  // measures from.
  for (const ConversionJob& job : std::as_const(jobs_)) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

int ConversionQueueNotifier::activeCount() const {
  return static_cast<int>(std::count_if(jobs_.cbegin(), jobs_.cend(), [](const ConversionJob& job) {
    return job.status == ConversionStatus::probing || job.status == ConversionStatus::converting;
  }));
}

bool ConversionQueueNotifier::isLoaded() const { return d_->loaded.isCompleted(); }

QCoro::Task<void> ConversionQueueNotifier::waitUntilLoaded() const {
  // A copy shares the completion, so the wait does not depend on d_ staying alive.
  const core::OneShot<bool> loaded = d_->loaded;
  co_await loaded.wait();
}

// Each way out that leaves the queue alive completes the loaded shot, also after an error;
// otherwise addToQueueAdmitted and removeHistoryJob would wait for ever.
QCoro::Task<void> ConversionQueueNotifier::loadFromDatabase() {
  // Nobody awaits the load: a queue dropped before the rows arrive must not be touched after.
  const QPointer<ConversionQueueNotifier> alive(this);
  // The raw rows: their mapping, thousands of them at start-up, is done off the window's thread too.
  core::Result<database::QueryResult> rows = co_await database_.runSelect(
      database::buildSelect(database_.conversionJobs(), {}, QStringLiteral("\"created_at\" DESC")));
  if (!alive) co_return;
  if (rows.isFailure()) {
    core::appLogger.error(kQueueLogTag + QStringLiteral("Failed to load from DB"), *rows.exceptionOrNull());
  } else {
    // Reading thousands of stored configurations is parse work: it stays off the window's thread,
    // and so do the target keys the loaded jobs claim.
    struct Loaded {
      core::ExceptionPtr error;
      QList<ConversionJob> jobs;
      QStringList keys;
    };
    QFuture<Loaded> mapping = QtConcurrent::run([stored = std::move(rows).dataOrThrow()]() mutable {
      Loaded loaded;
      const database::ConversionJobsTable table(nullptr);
      loaded.jobs.reserve(static_cast<qsizetype>(stored.rows.size()));
      for (const database::SqlRow& row : stored.rows) {
        core::Result<database::ConversionJobRow> mapped = table.map(row);
        if (mapped.isFailure()) {
          loaded.error = mapped.exceptionOrNull();
          loaded.jobs.clear();
          return loaded;
        }
        loaded.jobs.append(conversionJobFromRow(mapped.dataOrThrow()));
      }
      // The result's memory goes here too, not on the window's thread.
      stored = {};
      // Rows come newest first; equal times keep that order.
      std::stable_sort(loaded.jobs.begin(), loaded.jobs.end(),
                       [](const ConversionJob& a, const ConversionJob& b) { return a.createdAt < b.createdAt; });
      loaded.keys.reserve(loaded.jobs.size());
      for (const ConversionJob& job : loaded.jobs) {
        // Keys and jobs share their index: a job without an output path still gets an entry, an
        // empty one, so that the later keys do not shift.
        loaded.keys.append(job.outputPath.isEmpty() ? QString() : outputTargetKey(job.outputPath));
      }
      return loaded;
    });
    Loaded loaded = co_await std::move(mapping);
    if (!alive) co_return;
    if (loaded.error) {
      core::appLogger.error(kQueueLogTag + QStringLiteral("Failed to load from DB"), *loaded.error);
      d_->loaded.complete(true);
      processQueue();
      co_return;
    }
    QList<ConversionJob> jobs = std::move(loaded.jobs);
    // The ids are collected before the list is moved away, and settling a job may change the list,
    // so the loop below looks each one up again.
    QStringList interrupted;
    for (const ConversionJob& job : jobs) {
      if (job.status == ConversionStatus::converting || job.status == ConversionStatus::probing) {
        interrupted.append(job.id);
      }
    }
    setJobs(std::move(jobs), loaded.keys);
    // The jobs that were running when the app stopped are settled one by one before anything runs.
    for (const QString& id : std::as_const(interrupted)) {
      const std::optional<ConversionJob> found = job(id);
      if (!found) continue;
      cleanupConversionTempFiles(found->outputPath);
      co_await reconcileInterruptedJob(*found);
      if (!alive) co_return;
      // Leaves the loop but not the function, so the loaded shot is still completed for those who
      // wait.
      if (d_->disposed) break;
    }
  }
  // Completed only after the interrupted jobs are dealt with, so a waiting admission or removal
  // does not see them as still running.
  d_->loaded.complete(true);
  processQueue();
}

// Needs keys[i] to belong to jobs[i]; a missing or empty key means the job claims no target. The
// whole list is replaced, and addToQueueAdmitted waits for the load, so no job it adds is lost
// here.
void ConversionQueueNotifier::setJobs(QList<ConversionJob> jobs, const QStringList& keys) {
  const int before = queuedCount();
  jobs_ = std::move(jobs);
  claimedKeyByJob_.clear();
  claimCountByKey_.clear();
  claimedKeyByJob_.reserve(jobs_.size());
  for (qsizetype index = 0; index < jobs_.size(); ++index) {
    const QString& key = keys.value(index);
    if (key.isEmpty()) continue;
    claimedKeyByJob_.insert(jobs_[index].id, key);
    // The operator creates a missing entry at 0, so two jobs with one target count 2.
    ++claimCountByKey_[key];
  }
  Q_EMIT changed();
  notifyActivity(before);
}

void ConversionQueueNotifier::appendJob(ConversionJob job) {
  const int before = queuedCount();
  claim(job);
  jobs_.append(std::move(job));
  Q_EMIT changed();
  notifyActivity(before);
}

// Swaps in a new state for a listed job, and returns false without a signal when the id is gone,
// as after a removal.
bool ConversionQueueNotifier::replaceJob(ConversionJob job) {
  const ConversionJob* listed = listedJob(job.id);
  if (listed == nullptr) return false;
  // Both addresses lie in the same buffer only because neither access detaches the list; a
  // non-const data() could copy it.
  const qsizetype index = listed - std::as_const(jobs_).constData();
  const bool statusChanged = listed->status != job.status;
  // Only a new status can change how many jobs are unfinished: a progress tick counts nothing.
  const int before = statusChanged ? queuedCount() : 0;
  // Compared before the assignment below, which overwrites what listed points to. The old claim is
  // released first, since claim() would replace the key and leave the old count too high.
  if (listed->outputPath != job.outputPath) {
    unclaim(job.id);
    claim(job);
  }
  // Kept apart because the job is moved from on the next line and the signal needs the id.
  const QString id = job.id;
  jobs_[index] = std::move(job);
  Q_EMIT jobChanged(id);
  // A progress tick changes one row; a new status may move the job between the views' groups.
  if (statusChanged) {
    Q_EMIT changed();
    notifyActivity(before);
  }
  return true;
}

void ConversionQueueNotifier::removeListedJob(const QString& jobId) {
  const int before = queuedCount();
  const qsizetype removed = jobs_.removeIf([&jobId](const ConversionJob& job) { return job.id == jobId; });
  if (removed == 0) return;
  unclaim(jobId);
  Q_EMIT changed();
  notifyActivity(before);
}

void ConversionQueueNotifier::notifyActivity(int before) {
  // activityChanged follows the number of unfinished jobs only: queued to converting is silent,
  // converting to failed is not.
  if (queuedCount() != before) Q_EMIT activityChanged();
}

void ConversionQueueNotifier::unclaim(const QString& jobId) {
  const auto found = claimedKeyByJob_.constFind(jobId);
  if (found == claimedKeyByJob_.constEnd()) return;
  // Copied out, since erasing the entry destroys the string the iterator refers to.
  const QString key = *found;
  claimedKeyByJob_.erase(found);
  // With two holders the count goes from 2 to 1 and the target stays taken; the last release drops
  // the entry, so the table does not grow.
  if (--claimCountByKey_[key] <= 0) claimCountByKey_.remove(key);
}

void ConversionQueueNotifier::claim(const ConversionJob& job) {
  if (job.outputPath.isEmpty()) return;
  const QString key = outputTargetKey(job.outputPath);
  claimedKeyByJob_.insert(job.id, key);
  ++claimCountByKey_[key];
}

bool ConversionQueueNotifier::isOutputTargetClaimedByAnotherJob(const QString& path,
                                                                const std::optional<QString>& ignoreJobId) const {
  const QString key = outputTargetKey(path);
  // Reservations belong to admissions whose job is not listed yet, so ignoreJobId does not apply
  // to them.
  if (reservedOutputTargets_.contains(key)) return true;
  int holders = claimCountByKey_.value(key);
  // The job's own claim is left out: a count of 1 held by it gives 0 and the target is free, a
  // count of 2 still leaves 1.
  if (ignoreJobId && claimedKeyByJob_.value(*ignoreJobId) == key) --holders;
  return holders > 0;
}

bool ConversionQueueNotifier::isOutputTargetUnavailable(const QString& path,
                                                        const std::optional<QString>& ignoreJobId) const {
  // exists() follows links; a dangling link still occupies the name.
  const QFileInfo info(path);
  // ignoreJobId concerns claims only: a file on disk makes the name unavailable even if the
  // ignored job wrote it.
  return info.exists() || info.isSymLink() || isOutputTargetClaimedByAnotherJob(path, ignoreJobId);
}

QString ConversionQueueNotifier::nextAvailableOutputTarget(const QString& path, bool isDirectory,
                                                           const std::optional<QString>& ignoreJobId) const {
  // The count has no upper end; the loop stops at the first number whose name is neither on disk
  // nor claimed.
  for (qint64 number = 1;; ++number) {
    QString candidate = numberedOutputTarget(path, isDirectory, number);
    if (!isOutputTargetUnavailable(candidate, ignoreJobId)) return candidate;
  }
}

QString ConversionQueueNotifier::firstFreeTarget(const QString& candidate, bool isDirectory) const {
  if (!isOutputTargetUnavailable(candidate)) return candidate;
  return nextAvailableOutputTarget(candidate, isDirectory);
}

QCoro::Task<core::Result<ConversionJob>> ConversionQueueNotifier::addToQueue(ConversionConfig config,
                                                                             QString inputPath,
                                                                             std::optional<QString> presetName,
                                                                             ConversionQueueRequest request) {
  co_return co_await admissionGate_.runWithWorkAdmission<ConversionJob>(
      [this, config = std::move(config), inputPath = std::move(inputPath), presetName = std::move(presetName),
       request = std::move(request)]() mutable {
        return addToQueueAdmitted(std::move(config), std::move(inputPath), std::move(presetName), std::move(request));
      });
}

QCoro::Task<core::Result<ConversionJob>> ConversionQueueNotifier::addToQueueAdmitted(ConversionConfig config,
                                                                                     QString inputPath,
                                                                                     std::optional<QString> presetName,
                                                                                     ConversionQueueRequest request) {
  using Failure = core::Result<ConversionJob>;
  // The claims of stored jobs are known only after the load; a target chosen earlier could collide
  // with one of them, and setJobs would drop the new job.
  co_await waitUntilLoaded();

  // A folder, a FIFO or a dangling link is no input: ffmpeg would block on a FIFO or read nothing.
  const QFileInfo input(inputPath);
  if (!input.isFile()) {
    co_return Failure::failure(ConversionAdmissionException(ConversionAdmissionReason::inputMissing,
                                                            QStringLiteral("Input file not found: ") + inputPath));
  }
  // Refused only when media information was passed and shows no video; without it the request goes
  // through.
  if ((config.outputFormat == OutputFormat::gif || config.outputFormat == OutputFormat::webp) && request.mediaInfo &&
      !request.mediaInfo->videoPresent) {
    co_return Failure::failure(ConversionAdmissionException(
        ConversionAdmissionReason::videoRequired,
        QStringLiteral("Cannot create ") + name(config.outputFormat).toUpper() + QStringLiteral(" from audio-only file")));
  }
  const QString inputFilename = input.fileName();
  const qint64 inputSize = input.size();

  const OutputTargetPlan plan =
      planOutputTarget(inputPath, config, request.customName, request.outputDir, request.suffix);
  // A first choice, made to learn which folder to check; the final name is picked after the wait.
  QString target = firstFreeTarget(plan.firstCandidate, plan.isDirectory);
  const QString folder = QFileInfo(target).path();

  QFuture<OutputFolderCheck> checking = QtConcurrent::run([folder] { return checkOutputFolder(folder); });
  const OutputFolderCheck check = co_await std::move(checking);
  if (check == OutputFolderCheck::cannotCreate) {
    co_return Failure::failure(ConversionAdmissionException(ConversionAdmissionReason::outputUnavailable,
                                                            QStringLiteral("Cannot create output directory: ") + folder));
  }
  if (check == OutputFolderCheck::notWritable) {
    co_return Failure::failure(ConversionAdmissionException(
        ConversionAdmissionReason::outputUnavailable, QStringLiteral("Output directory is not writable: ") + folder));
  }

  // Another admission may have taken the name while the folder was checked; reserved keys count
  // as taken, so the name found here is free from every side. Numbering starts again from the
  // planned name, so that the next free number is used rather than a number of a number.
  target = firstFreeTarget(plan.firstCandidate, plan.isDirectory);
  const QString key = outputTargetKey(target);
  // From the last choice of the name to this reservation nothing suspends, so two admissions
  // cannot settle on the same one. The reservation then covers the wait for the insert.
  reservedOutputTargets_.insert(key);

  ConversionJob job;
  job.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  job.inputPath = inputPath;
  job.outputPath = target;
  job.inputFilename = inputFilename;
  job.outputFilename = QFileInfo(target).fileName();
  job.status = ConversionStatus::queued;
  job.progress = 0.0;
  if (request.mediaInfo) job.duration = request.mediaInfo->duration;
  job.presetName = std::move(presetName);
  job.config = std::move(config);
  job.inputSize = inputSize;
  job.createdAt = QDateTime::currentDateTime();

  // Both failures, of the settings' conversion and of the insert, end up here, so one path below
  // releases the reservation.
  core::Result<void> inserted = core::Result<void>::success();
  const core::Result<std::string> configJson = job.config.toJsonString();
  if (configJson.isFailure()) {
    inserted = core::Result<void>::failure(configJson.exceptionOrNull());
  } else {
    database::ConversionJobsCompanion others;
    others.progress = 0.0;
    others.inputSize = inputSize;
    if (job.duration) others.durationMs = static_cast<qint64>(job.duration->count());
    if (job.presetName) others.presetName = *job.presetName;
    database::ConversionJobsCompanion row = database::ConversionJobsCompanion::insert(
        job.id, job.inputPath, job.outputPath, job.inputFilename, job.outputFilename, name(job.status),
        QString::fromStdString(configJson.dataOrThrow()), job.createdAt, std::move(others));
    database::ConversionJobQueries queries(database_);
    inserted = co_await queries.insertConversionJob(std::move(row));
  }
  // The job is listed only once its row is stored. appendJob claims the target before the
  // reservation is dropped, so the name is never free in between; after a failed insert the
  // removal frees it again.
  if (inserted.isSuccess()) appendJob(job);
  reservedOutputTargets_.remove(key);
  if (inserted.isFailure()) co_return Failure::failure(inserted.exceptionOrNull());

  core::appLogger.info(kQueueLogTag + QStringLiteral("Added job ") + job.id + QStringLiteral(": ") + job.inputFilename +
                       QStringLiteral(" -> ") + job.outputFilename);
  processQueue();
  co_return Failure::success(std::move(job));
}

}  // namespace app::conversion
