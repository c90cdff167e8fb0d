#pragma once

// The conversion job queue: every conversion of the app enters here, gets an output target no
// file and no other job holds, and is kept as a row so the list survives a restart. The state is
// the job list, oldest first, replaced whole on every change.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/conversion/public/domain/conversion_config.h"
#include "features/conversion/public/domain/conversion_job.h"
#include "features/conversion/public/domain/media_info.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BinaryManager;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::desktop {
class NotificationService;
}  // namespace app::desktop

namespace app::database {
class GeneratedAppDatabase;
struct ConversionJobRow;
}  // namespace app::database

namespace QCoro {
template <typename T>
class AsyncGenerator;
}  // namespace QCoro

namespace app::conversion {

class ConversionRepository;
struct ConversionProgress;
struct ConversionSubscription;

enum class ConversionAdmissionReason { inputMissing, videoRequired, outputUnavailable };

// "ConversionAdmissionReason.<value>"; never stored.
QString toString(ConversionAdmissionReason reason);

// A request the queue refused; callers choose their text by the reason.
class ConversionAdmissionException final : public core::Exception {
 public:
  ConversionAdmissionException(ConversionAdmissionReason reason, QString message);

  ConversionAdmissionReason reason() const { return reason_; }
  const QString& message() const { return message_; }

  QString typeName() const override;
  // "Exception: <message>"
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  ConversionAdmissionReason reason_;
  QString message_;
};

// The optional parts of a request: a custom base name, the input's probe (duration and the video
// check), the output folder (the input's folder when empty) and a tag in place of the generated one.
struct ConversionQueueRequest {
  std::optional<QString> customName;
  std::optional<MediaInfo> mediaInfo;
  std::optional<QString> outputDir;
  std::optional<QString> suffix;
};

// The queue's way to ffmpeg: where it is now (nothing when it is missing), and a repair that
// answers whether it worked.
struct ConversionToolAccess {
  std::function<QCoro::Task<std::optional<QString>>()> ffmpegPath;
  std::function<QCoro::Task<bool>()> repairFfmpeg;

  static ConversionToolAccess of(core::BinaryManager& tools);
};

struct ConversionQueueOptions {
  // The processor count the parallel limit is taken from; empty: the machine's.
  std::function<int()> processorCount;
  std::chrono::milliseconds workerExitTimeout{5000};
  std::chrono::milliseconds outputProbeLimit{15000};
  // Completions and failures are shown there when the user allows it; none: nothing is shown.
  desktop::NotificationService* notifications = nullptr;
};

// What ffprobe made of a finished output; never stored.
enum class ConversionOutputProbeResult { valid, invalid, unavailable };

class ConversionQueueNotifier final : public QObject {
  Q_OBJECT

 public:
  // The list loads from the database at once; admissions wait for that load.
  ConversionQueueNotifier(ConversionRepository& repository, database::GeneratedAppDatabase& database,
                          ConversionToolAccess tools, core::ProcessWorkAdmissionGate& admissionGate,
                          std::function<bool()> notificationsEnabled, std::function<void()> openStudio,
                          ConversionQueueOptions options = {}, QObject* parent = nullptr);
  ~ConversionQueueNotifier() override;
  Q_DISABLE_COPY_MOVE(ConversionQueueNotifier)

  const QList<ConversionJob>& jobs() const { return jobs_; }
  std::optional<ConversionJob> job(const QString& id) const;
  // Jobs probing or converting.
  int activeCount() const;
  // Jobs not completed, failed or cancelled.
  int queuedCount() const;
  // The processor count clamped to 1..4.
  int parallelLimit() const;
  bool isLoaded() const;

  // Queues one conversion under a work lease. Fails with ConversionAdmissionException, with
  // ProcessWorkAdmissionClosed while the gate holds work back, or with the insert's error; a
  // refusal leaves no row, no job and no reserved name.
  QCoro::Task<core::Result<ConversionJob>> addToQueue(ConversionConfig config, QString inputPath,
                                                      std::optional<QString> presetName,
                                                      ConversionQueueRequest request = {});

  // Completes once the first load has finished, however it ended.
  QCoro::Task<void> waitUntilLoaded() const;

  // Stops the job's work and marks it cancelled once its process is gone; a second call while
  // the first is under way shares it. A worker that does not stop within the exit timeout leaves
  // the job as it is until it does.
  QCoro::Task<void> cancelJob(QString jobId);
  // Queues a failed or cancelled job again (or fails it for good when its input is gone); fails
  // with ProcessWorkAdmissionClosed while the gate holds work back.
  QCoro::Task<core::Result<void>> retryJob(QString jobId);
  // Take finished jobs out of the history, keeping or deleting their output; true (or the ids)
  // for the jobs that left it.
  QCoro::Task<bool> removeJob(QString jobId);
  QCoro::Task<bool> deleteJobFile(QString jobId);
  QCoro::Task<QStringList> removeJobs(QStringList jobIds);
  QCoro::Task<QStringList> deleteJobsFiles(QStringList jobIds);
  // Shows the output in the file manager without waiting; fails only for an unknown id.
  core::Result<void> revealOutputFile(const QString& jobId);
  // Stops listening and abandons running work; rows of running jobs are settled at the next start.
  void dispose();

  // Whether a file or folder is at `path`, or another job (of any status) or a name being
  // committed holds the same target key.
  bool isOutputTargetUnavailable(const QString& path, const std::optional<QString>& ignoreJobId = std::nullopt) const;
  // The first numbered variant of `path` that is not taken.
  QString nextAvailableOutputTarget(const QString& path, bool isDirectory,
                                    const std::optional<QString>& ignoreJobId = std::nullopt) const;

 Q_SIGNALS:
  void changed();
  // One job was replaced in place (a progress tick, a status); views redraw that row only.
  void jobChanged(const QString& jobId);
  // The number of queued, probing and converting jobs may have changed.
  void activityChanged();

 private:
  struct Private;

  QCoro::Task<core::Result<ConversionJob>> addToQueueAdmitted(ConversionConfig config, QString inputPath,
                                                              std::optional<QString> presetName,
                                                              ConversionQueueRequest request);
  QCoro::Task<void> loadFromDatabase();
  QCoro::Task<void> reconcileInterruptedJob(ConversionJob job);
  bool isOutputTargetClaimedByAnotherJob(const QString& path, const std::optional<QString>& ignoreJobId) const;
  QString firstFreeTarget(const QString& candidate, bool isDirectory) const;
  // `keys` holds each job's output target key, in the same order.
  void setJobs(QList<ConversionJob> jobs, const QStringList& keys);
  void appendJob(ConversionJob job);
  // Replaces the job of the same id when it is still listed; false otherwise.
  bool replaceJob(ConversionJob job);
  // The listed job with this id, not copied; null when none is listed.
  const ConversionJob* listedJob(const QString& id) const;
  void removeListedJob(const QString& jobId);
  void claim(const ConversionJob& job);
  void unclaim(const QString& jobId);
  void notifyActivity(int before);

  // Running jobs.
  void processQueue();
  void onWorkAdmissionChanged();
  void startConversion(const QString& jobId);
  QCoro::Task<void> verifyBinaryAndStart(QString jobId);
  bool isStillProbing(const QString& jobId) const;
  QCoro::Task<bool> repairFfmpeg();
  QCoro::Task<std::optional<ConversionJob>> prepareOutputTargetForStart(QString jobId);
  void dispatch(const ConversionJob& job);
  QCoro::Task<void> consume(QString jobId, std::shared_ptr<ConversionSubscription> subscription,
                            QCoro::AsyncGenerator<ConversionProgress> events);
  QCoro::Task<void> runExtraction(ConversionJob job, bool thumbnail);
  void onProgress(const QString& jobId, const ConversionProgress& event);
  std::optional<std::chrono::milliseconds> smoothEta(const QString& jobId, std::optional<std::chrono::milliseconds> eta);
  void writeProgressRow(const QString& jobId, const QString& status, double progress,
                        std::optional<QDateTime> startedAt = std::nullopt,
                        std::optional<QString> errorMessage = std::nullopt,
                        std::optional<QDateTime> completedAt = std::nullopt);
  void writeStatusRow(const QString& jobId, const QString& status, std::optional<QString> errorMessage = std::nullopt);
  void dropSubscription(const QString& jobId);
  void notify(const char* titleKey, const QString& body);

  // Ends of runs.
  QCoro::Task<void> verifyAndComplete(ConversionJob job, std::optional<qint64> outputSize);
  QCoro::Task<ConversionOutputProbeResult> quickProbeOutput(QString path);
  QCoro::Task<void> markCompleted(ConversionJob job, qint64 outputSize);
  QCoro::Task<bool> isPointlessCompression(ConversionJob job, qint64 outputSize);
  QCoro::Task<void> deleteOutputArtifact(ConversionJob job);
  bool shouldIgnoreLateResult(const QString& jobId) const;

  // Failures and the user's actions.
  QCoro::Task<void> onError(QString jobId, QString error);
  void fail(const QString& jobId, const QString& error);
  QCoro::Task<void> cancelJobNow(QString jobId);
  QCoro::Task<core::Result<void>> retryJobAdmitted(QString jobId);
  QCoro::Task<void> retryJobWithoutHistoryAction(QString jobId);
  QCoro::Task<bool> removeHistoryJob(QString jobId, bool deleteFile);
  QCoro::Task<core::Result<bool>> deleteHistoryOutput(ConversionJob job);

  ConversionRepository& repository_;
  database::GeneratedAppDatabase& database_;
  ConversionToolAccess tools_;
  core::ProcessWorkAdmissionGate& admissionGate_;
  std::function<bool()> notificationsEnabled_;
  std::function<void()> openStudio_;
  ConversionQueueOptions options_;
  QList<ConversionJob> jobs_;
  QSet<QString> reservedOutputTargets_;
  // Target keys of the jobs in the list: by job, and how many jobs hold each key.
  QHash<QString, QString> claimedKeyByJob_;
  QHash<QString, int> claimCountByKey_;
  std::unique_ptr<Private> d_;
};

// The short text a job's failure shows; the job's log keeps the full one.
QString sanitizeConversionError(const QString& error);

// Whether a progress change reaches a new 5 % step: the stored row follows only those.
bool reachesConversionProgressStep(double before, double after);

// The remaining time shown for a job: each estimate joins the job's latest (at most 8) whole
// seconds, and from the third on their rounded mean is shown.
std::optional<std::chrono::milliseconds> smoothConversionEta(QList<qint64>& samples,
                                                             std::optional<std::chrono::milliseconds> eta);

// Removes what a stabilisation pass or a GIF palette left next to an output.
void cleanupConversionTempFiles(const QString& outputPath);

// One stored row as a job. A configuration that does not read leaves the job failed with a short
// text instead of failing the whole list; out-of-range progress and negative durations are
// brought into range.
ConversionJob conversionJobFromRow(const database::ConversionJobRow& row);

}  // namespace app::conversion
