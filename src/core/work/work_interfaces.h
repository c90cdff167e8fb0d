#pragma once

// What the main window drives of two subsystems that live elsewhere: the durable source executions
// (playlists and channels prepared and run item by item, with live watches that probe a stream
// until it starts) and the followed channels (whose scanner admits new uploads through the shell).
// The shell reaches them only through these interfaces; until those subsystems are in the app the
// null forms below stand in, so the app runs without that work.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "core/work/source_preparation_permit_pool.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class ProcessWorkAdmissionGate;
}

namespace app::work {

// ---- source executions ----

// What the start-up recovery brought back; the default means nothing was found.
struct SourceExecutionRecoveryResult {
  int recoveredExecutions = 0;
  int recoveredItems = 0;

  bool isEmpty() const { return recoveredExecutions == 0 && recoveredItems == 0; }
  bool operator==(const SourceExecutionRecoveryResult&) const = default;
};

// Read in one transaction: running executions, those of them waiting for a scheduled live probe,
// and which of the given live download ids belong to items of running executions.
struct SourceExecutionActivitySnapshot {
  int activeExecutions = 0;
  int liveWatchExecutions = 0;
  QSet<qint64> executionDownloadIds;

  bool operator==(const SourceExecutionActivitySnapshot&) const = default;
};

// Stored by name ("run", "pause").
enum class SourceExecutionControlIntent { run, pause };
QString sourceExecutionControlIntentName(SourceExecutionControlIntent intent);

// The executions' store over the shared database. Its two change streams are signals.
class SourceExecutionRepository : public QObject {
  Q_OBJECT

 public:
  ~SourceExecutionRepository() override = default;

  // Brings back, in one transaction, executions whose preparation an earlier run abandoned.
  virtual QCoro::Task<core::Result<SourceExecutionRecoveryResult>> recoverAbandonedPreparation() = 0;
  // The earliest due live probe (or lease expiry) of executions meant to run; none without one.
  virtual QCoro::Task<core::Result<std::optional<QDateTime>>> earliestNextLiveProbeAt() = 0;
  // Ids of the running executions (the snapshot's rule).
  virtual QCoro::Task<core::Result<QSet<QString>>> activeExecutionIds() = 0;
  virtual QCoro::Task<core::Result<void>> setControlIntent(QString executionId, SourceExecutionControlIntent intent) = 0;
  virtual QCoro::Task<core::Result<SourceExecutionActivitySnapshot>> getActivitySnapshot(QSet<qint64> activeDownloadIds) = 0;

 Q_SIGNALS:
  // Whenever the live-watch items change.
  void liveWorkRevisionChanged(qint64 revision);
  void liveWorkStreamFailed(const QString& error);
  // The number of running executions, repeats left out.
  void activeExecutionCountChanged(int count);

 protected:
  SourceExecutionRepository() = default;
};


enum class SourceLiveWatchOutcome { noWork, probed, admitted, failed };

class SourceLiveWatchProcessor {
 public:
  virtual ~SourceLiveWatchProcessor() = default;
  // At most one due live probe under a live-probe permit; noWork when nothing was due or the
  // admission gate refused a work lease.
  virtual QCoro::Task<SourceLiveWatchOutcome> processOneDue() = 0;
};

// What the shell gives the live-watch processor it creates.
struct SourceLiveWatchInputs {
  std::shared_ptr<SourceExecutionRepository> repository;
  // "app-" and a random UUID, new on every start: leases of an earlier run are not ours.
  QString ownerId;
  // An execution the watch admitted to run; handed to the home screen.
  std::function<void(const QString& executionId)> resumeAdmittedExecution;
  std::shared_ptr<SourcePreparationPermitPool> preparationPermits;
  std::shared_ptr<SourcePreparationPermitPool> liveProbePermits;
  // May be null.
  core::ProcessWorkAdmissionGate* gate = nullptr;
  // The live metadata probe's limit per link.
  std::chrono::seconds probeTimeout{45};
};

class SourceExecutionNotificationDelivery {
 public:
  virtual ~SourceExecutionNotificationDelivery() = default;
  // Publishes the pending execution notifications; answers how many went out.
  virtual QCoro::Task<int> publishPending() = 0;
};

// The subsystem as the shell gets it; every entry may be left out (the null forms then serve).
struct SourceExecutionServices {
  std::shared_ptr<SourceExecutionRepository> repository;
  std::function<std::shared_ptr<SourceLiveWatchProcessor>(SourceLiveWatchInputs inputs)> createLiveWatchProcessor;
  std::shared_ptr<SourceExecutionNotificationDelivery> notifications;
  std::shared_ptr<SourcePreparationPermitPool> preparationPermits;
  std::shared_ptr<SourcePreparationPermitPool> liveProbePermits;
};

// No executions: recovery finds nothing, nothing runs or is due, intents are taken and forgotten.
std::shared_ptr<SourceExecutionRepository> nullSourceExecutionRepository();
std::shared_ptr<SourceLiveWatchProcessor> nullSourceLiveWatchProcessor();
std::shared_ptr<SourceExecutionNotificationDelivery> nullSourceExecutionNotificationDelivery();

// ---- followed channels ----

// How new items of a followed source download by themselves.
struct SubscriptionAutoDownloadConfig {
  QString presetId;
  QString destinationPath;
  std::optional<QString> collectionId;
  // The preset as the user chose it (its stored JSON object); empty: the preset of that id.
  QString presetJson;

  bool isValid() const { return !presetId.trimmed().isEmpty() && !destinationPath.trimmed().isEmpty(); }
  bool operator==(const SubscriptionAutoDownloadConfig&) const = default;
};

// Admits one new item automatically; answers the download id, or none when it was not admitted.
using FollowingAutoAdmission =
    std::function<QCoro::Task<std::optional<qint64>>(QString url, SubscriptionAutoDownloadConfig config)>;

// Where the followed-channel scanner finds the automatic admission of the window that can take it.
// Held by pointer, so that a window clears only its own.
class FollowingAutoAdmissionProvider final : public QObject {
  Q_OBJECT

 public:
  using Value = std::shared_ptr<const FollowingAutoAdmission>;

  explicit FollowingAutoAdmissionProvider(QObject* parent = nullptr) : QObject(parent) {}
  const Value& value() const { return value_; }
  void setValue(Value value) {
    if (value == value_) return;
    value_ = std::move(value);
    Q_EMIT changed();
  }
  // Clears the value only while it is still `expected`.
  void clearIf(const Value& expected) {
    if (value_ == expected) setValue(nullptr);
  }

 Q_SIGNALS:
  void changed();

 private:
  Value value_;
};

}  // namespace app::work
