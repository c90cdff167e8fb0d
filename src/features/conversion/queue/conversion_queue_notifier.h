#pragma once

// The conversion job queue: every conversion of the app enters here, gets an output target no
// file and no other job holds, and is kept as a row so the list survives a restart. The state is
// the job list, oldest first, replaced whole on every change.

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/conversion/domain/conversion_config.h"
#include "features/conversion/domain/conversion_job.h"
#include "features/conversion/domain/media_info.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::database {
class GeneratedAppDatabase;
struct ConversionJobRow;
}  // namespace app::database

namespace app::conversion {

class ConversionRepository;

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

class ConversionQueueNotifier final : public QObject {
  Q_OBJECT

 public:
  // The list loads from the database at once; admissions wait for that load.
  ConversionQueueNotifier(ConversionRepository& repository, database::GeneratedAppDatabase& database,
                          core::ProcessWorkAdmissionGate& admissionGate, std::function<bool()> notificationsEnabled,
                          std::function<void()> openStudio, QObject* parent = nullptr);
  ~ConversionQueueNotifier() override;
  Q_DISABLE_COPY_MOVE(ConversionQueueNotifier)

  const QList<ConversionJob>& jobs() const { return jobs_; }
  std::optional<ConversionJob> job(const QString& id) const;
  // Jobs probing or converting.
  int activeCount() const;
  bool isLoaded() const;

  // Queues one conversion under a work lease. Fails with ConversionAdmissionException, with
  // ProcessWorkAdmissionClosed while the gate holds work back, or with the insert's error; a
  // refusal leaves no row, no job and no reserved name.
  QCoro::Task<core::Result<ConversionJob>> addToQueue(ConversionConfig config, QString inputPath,
                                                      std::optional<QString> presetName,
                                                      ConversionQueueRequest request = {});

  // Completes once the first load has finished, however it ended.
  QCoro::Task<void> waitUntilLoaded() const;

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

 private:
  struct Private;

  QCoro::Task<core::Result<ConversionJob>> addToQueueAdmitted(ConversionConfig config, QString inputPath,
                                                              std::optional<QString> presetName,
                                                              ConversionQueueRequest request);
  QCoro::Task<void> loadFromDatabase();
  bool isOutputTargetClaimedByAnotherJob(const QString& path, const std::optional<QString>& ignoreJobId) const;
  QString firstFreeTarget(const QString& candidate, bool isDirectory) const;
  void setJobs(QList<ConversionJob> jobs);
  void appendJob(ConversionJob job);
  void claim(const ConversionJob& job);

  ConversionRepository& repository_;
  database::GeneratedAppDatabase& database_;
  core::ProcessWorkAdmissionGate& admissionGate_;
  std::function<bool()> notificationsEnabled_;
  std::function<void()> openStudio_;
  QList<ConversionJob> jobs_;
  QSet<QString> reservedOutputTargets_;
  // Target keys of the jobs in the list: by job, and how many jobs hold each key.
  QHash<QString, QString> claimedKeyByJob_;
  QHash<QString, int> claimCountByKey_;
  std::unique_ptr<Private> d_;
};

// One stored row as a job. A configuration that does not read leaves the job failed with a short
// text instead of failing the whole list; out-of-range progress and negative durations are
// brought into range.
ConversionJob conversionJobFromRow(const database::ConversionJobRow& row);

}  // namespace app::conversion
