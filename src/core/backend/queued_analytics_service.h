#pragma once

// The analytics queue: events gated by the user's switches, held in memory (at most 150, the
// outcome events kept longest), sent to the backend in batches of 50 when 50 are queued or 60 s
// after the first event that found no pending flush, one flush at a time. A failed batch goes back
// in front; while the device is not registered, batches wait up to 120 s. Nothing is persisted.

#include "core/backend/analytics_service.h"
#include "core/utils/task_forward.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app::core {
class TelemetryPolicy;
template <typename T>
class Result;
}

namespace app::backend {

class BackendService;

// The one pending timed flush; tests drive their own.
class FlushTimer {
 public:
  virtual ~FlushTimer() = default;
  virtual void start(std::chrono::milliseconds delay, std::function<void()> action) = 0;
  virtual void cancel() = 0;
  virtual bool isPending() const = 0;
};

// The JSON value of one property as sent: times as UTC ISO 8601 text, non-finite numbers as
// null; any other value that JSON cannot hold fails with "not sent: <type>".
core::Result<nlohmann::ordered_json> analyticsWireValue(const QVariant& value);

class QueuedAnalyticsService final : public QObject, public AnalyticsService {
  Q_OBJECT
 public:
  static constexpr int kQueueCap = 150;
  static constexpr int kFlushThreshold = 50;
  static constexpr int kBatchSize = 50;
  static constexpr std::chrono::seconds kFlushDelay{60};
  static constexpr std::chrono::seconds kIdentityWait{120};
  // The JSON text of one event's properties beyond which it is dropped.
  static constexpr int kMaxEventDataBytes = 32 * 1024;

  struct Options {
    // True when the device is registered; a failure counts as registered.
    std::function<QCoro::Task<bool>()> identityReady;
    // The wall clock unless given.
    std::function<QDateTime()> clock;
    // A Qt timer unless given.
    std::shared_ptr<FlushTimer> timer;
    // Nothing is sent before start(): events wait for the session to open, and a queue that was
    // never started sends nothing at dispose either (the app's, which start-up opens).
    bool sendOnlyOnceStarted = false;
  };

  QueuedAnalyticsService(std::shared_ptr<BackendService> backend, std::shared_ptr<core::TelemetryPolicy> policy,
                         Options options, QObject* parent = nullptr);
  ~QueuedAnalyticsService() override;
  Q_DISABLE_COPY_MOVE(QueuedAnalyticsService)

  void track(const QString& event, const AnalyticsProperties& properties) override;
  void trackIn(TelemetryCategory category, const QString& event, const AnalyticsProperties& properties) override;

  // Queues "app_open"; the timed flush runs again.
  void start();
  // True when the queue was emptied; false when the identity was not ready or a batch failed.
  // Callers during a flush share it.
  QCoro::Task<bool> flush();
  // Queues "app_close", stops the timed flush, sends what is queued and stops listening to the
  // switches.
  QCoro::Task<void> dispose();

  struct QueuedEvent {
    QString name;
    // The properties with the added fields, already in their sent form.
    std::shared_ptr<const nlohmann::ordered_json> properties;
    TelemetryCategory category = TelemetryCategory::usage;
  };
  const std::deque<QueuedEvent>& queued() const { return queue_; }
  bool isFlushing() const { return flushing_; }

  // The events whose names are kept longest when the queue is trimmed.
  static bool isProtectedEvent(const QString& name);
  // Drops the newest unprotected events beyond the cap, then the newest of the rest.
  static void trimToCap(std::deque<QueuedEvent>& queue, int cap = kQueueCap);

 Q_SIGNALS:
  void flushFinished(bool emptied);

 private:
  bool allowed(TelemetryCategory category) const;
  void dropDisallowed();
  // False while the queue waits for start().
  bool maySend() const { return started_ || !options_.sendOnlyOnceStarted; }
  void scheduleFlush();
  void cancelTimer();
  void flushInBackground();
  QCoro::Task<bool> flushQueuedBatches();
  QCoro::Task<bool> identityIsReady();
  void handleSwitchChanged();

  std::shared_ptr<BackendService> backend_;
  std::shared_ptr<core::TelemetryPolicy> policy_;
  Options options_;
  std::deque<QueuedEvent> queue_;
  std::optional<QDateTime> firstWait_;
  bool flushing_ = false;
  bool stopped_ = false;
  bool started_ = false;
  // After a failed batch the threshold no longer flushes: the timed flush (or an explicit one)
  // tries again, so a backend that is down gets one batch a minute, not one per event.
  bool backingOff_ = false;
  QList<QMetaObject::Connection> listeners_;
};

}  // namespace app::backend
