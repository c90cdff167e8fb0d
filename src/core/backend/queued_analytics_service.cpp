/*
 * Turns tracked events into JSON, queues them and hands them to the backend in batches. trackIn()
 * checks the switches, converts the properties and either starts a flush or arms the timer; both
 * ways lead to flush(), which lets one run at a time work through flushQueuedBatches(). The
 * switches are applied again before each batch, because they can change while events wait. The
 * flags flushing_, backingOff_, started_ and stopped_ decide whether a new event sends at once,
 * waits for the timer or just stays queued. Coroutines check a QPointer after each wait before
 * touching members, as the service may be destroyed meanwhile.
 */
#include "core/backend/queued_analytics_service.h"

#include "core/backend/backend_records.h"
#include "core/backend/backend_service.h"
#include "core/constants/app_constants.h"
#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/reporting/telemetry_policy.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>

#include <cmath>

namespace app::backend {

using core::Result;
using nlohmann::ordered_json;

namespace {

// The default timer. It is single-shot, so it no longer counts as pending once it has fired and
// the next flush can be scheduled.
class QtFlushTimer final : public FlushTimer {
 public:
  QtFlushTimer() { timer_.setSingleShot(true); }
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    // Removes the action of an earlier start(); otherwise one timeout would run both the old and
    // the new one.
    timer_.disconnect();
    QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(action));
    timer_.start(delay);
  }
  void cancel() override { timer_.stop(); }
  bool isPending() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

// Properties that only go out while crash reports are on.
bool needsDiagnostics(const QString& event, const std::string& key) {
  return event == QLatin1String("download_start") && (key == "retry_source" || key == "advice_id");
}

// Tells whether an event must be copied and stripped. The names here, in needsDiagnostics() and in
// dropDisallowed() have to stay the same, or a field would be held back at one point and sent at
// another.
bool holdsDiagnosticsFields(const QueuedAnalyticsService::QueuedEvent& event) {
  if (event.name != QLatin1String("download_start")) return false;
  return event.properties->contains("retry_source") || event.properties->contains("advice_id");
}

// The message names only the type, never the value, so property contents do not reach the log this
// way.
Result<ordered_json> notSent(const QVariant& value) {
  return Result<ordered_json>::failure(std::make_shared<const core::PlainException>(
      QStringLiteral("not sent: ") + QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "unknown")));
}

}  // namespace

Result<ordered_json> analyticsWireValue(const QVariant& value) {
  if (!value.isValid()) return Result<ordered_json>::success(nullptr);
  switch (value.metaType().id()) {
    case QMetaType::Nullptr: return Result<ordered_json>::success(nullptr);
    case QMetaType::Bool: return Result<ordered_json>::success(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong: return Result<ordered_json>::success(value.toLongLong());
    // Unsigned values keep their own branch, since those above the signed 64-bit range would turn
    // negative through toLongLong().
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return Result<ordered_json>::success(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double: {
      const double number = value.toDouble();
      // JSON has no NaN or infinity. The property stays, with null in place of the number.
      if (!std::isfinite(number)) return Result<ordered_json>::success(nullptr);
      return Result<ordered_json>::success(number);
    }
    case QMetaType::QString: return Result<ordered_json>::success(value.toString().toStdString());
    case QMetaType::QDateTime: {
      const QDateTime moment = value.toDateTime();
      if (!moment.isValid()) return notSent(value);
      return Result<ordered_json>::success(utcIsoText(moment).toStdString());
    }
    case QMetaType::QStringList: {
      ordered_json list = ordered_json::array();
      for (const QString& text : value.toStringList()) list.push_back(text.toStdString());
      return Result<ordered_json>::success(std::move(list));
    }
    case QMetaType::QVariantList: {
      ordered_json list = ordered_json::array();
      for (const QVariant& element : value.toList()) {
        Result<ordered_json> converted = analyticsWireValue(element);
        // One element that cannot be converted fails the whole list, at any depth, and trackIn()
        // then drops the event. Maps behave the same way.
        if (converted.isFailure()) return converted;
        list.push_back(std::move(converted).dataOrThrow());
      }
      return Result<ordered_json>::success(std::move(list));
    }
    case QMetaType::QVariantMap: {
      ordered_json object = ordered_json::object();
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        Result<ordered_json> converted = analyticsWireValue(it.value());
        if (converted.isFailure()) return converted;
        object[it.key().toStdString()] = std::move(converted).dataOrThrow();
      }
      return Result<ordered_json>::success(std::move(object));
    }
    default: return notSent(value);
  }
}

QueuedAnalyticsService::QueuedAnalyticsService(std::shared_ptr<BackendService> backend, std::shared_ptr<core::TelemetryPolicy> policy,
                                               Options options, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), policy_(std::move(policy)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTimeUtc(); };
  if (!options_.timer) options_.timer = std::make_shared<QtFlushTimer>();
  // The connections are kept so that dispose() can end them while the service object still exists.
  listeners_.append(connect(policy_.get(), &core::TelemetryPolicy::usageChanged, this, [this] { handleSwitchChanged(); }));
  listeners_.append(connect(policy_.get(), &core::TelemetryPolicy::diagnosticsChanged, this, [this] { handleSwitchChanged(); }));
}

// The timer may be shared with whoever passed it in, so it can outlive the service and has to be
// stopped here.
QueuedAnalyticsService::~QueuedAnalyticsService() { options_.timer->cancel(); }

bool QueuedAnalyticsService::isProtectedEvent(const QString& name) {
  static const QSet<QString> kept = {QStringLiteral("download_complete"),     QStringLiteral("download_error"),
                                     QStringLiteral("download_cancel"),       QStringLiteral("download_interrupted"),
                                     QStringLiteral("binary_setup_finished"), QStringLiteral("binary_setup_closed"),
                                     QStringLiteral("ytdlp_update_result")};
  return kept.contains(name);
}

// With 151 events and a cap of 150, one has to go: the last one if it is unprotected, else the
// nearest unprotected event before it. Older events are preferred to newer ones throughout.
void QueuedAnalyticsService::trimToCap(std::deque<QueuedEvent>& queue, int cap) {
  if (static_cast<int>(queue.size()) <= cap) return;
  auto excess = static_cast<qsizetype>(queue.size()) - cap;
  // Walking from the back means that an erase shifts only positions already visited.
  for (auto index = static_cast<qsizetype>(queue.size()) - 1; index >= 0 && excess > 0; --index) {
    if (isProtectedEvent(queue[static_cast<std::size_t>(index)].name)) continue;
    queue.erase(queue.begin() + index);
    --excess;
  }
  // Reached with an excess only when the events left are all protected; the tail is then cut off.
  if (excess > 0) queue.resize(static_cast<std::size_t>(cap));
}

bool QueuedAnalyticsService::allowed(TelemetryCategory category) const {
  switch (category) {
    case TelemetryCategory::usage: return policy_->usageEnabled();
    case TelemetryCategory::diagnostics: return policy_->crashReportsEnabled();
    case TelemetryCategory::essential: return true;
  }
  return false;
}

void QueuedAnalyticsService::track(const QString& event, const AnalyticsProperties& properties) {
  trackIn(TelemetryCategory::usage, event, properties);
}

// An event is refused, dropped or queued as a whole; only the diagnostics fields can be left out
// singly. The switches are read at the time of the call, and dropDisallowed() covers later
// changes.
void QueuedAnalyticsService::trackIn(TelemetryCategory category, const QString& event, const AnalyticsProperties& properties) {
  if (!allowed(category)) return;
  ordered_json data = ordered_json::object();
  const bool diagnostics = policy_->crashReportsEnabled();
  for (const auto& [key, value] : properties) {
    Result<ordered_json> converted = analyticsWireValue(value);
    if (converted.isFailure()) {
      core::appLogger.debug(QStringLiteral("Analytics: dropped %1, not JSON: %2").arg(event, converted.exceptionOrNull()->toString()));
      return;
    }
    std::string name = key.toStdString();
    if (!diagnostics && needsDiagnostics(event, name)) continue;
    data[std::move(name)] = std::move(converted).dataOrThrow();
  }
  // Set after the caller's properties, so these three values replace properties of the same name.
  // They also count towards the size limit.
  data["client_ts_ms"] = options_.clock().toMSecsSinceEpoch();
  data["app_version"] = core::AppConstants::appVersion().toStdString();
  data["build"] = core::AppConstants::buildNumber().toStdString();
  // Events are small; a huge one is someone's mistake and would crowd out the rest of a batch.
  const std::string text = data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  // A text of exactly 32768 bytes still passes. Invalid UTF-8 is replaced in the dump rather than
  // throwing.
  if (text.size() > static_cast<std::size_t>(kMaxEventDataBytes)) {
    core::appLogger.debug(QStringLiteral("Analytics: dropped %1, %2 bytes").arg(event).arg(text.size()));
    return;
  }
  queue_.push_back(QueuedEvent{event, std::make_shared<const ordered_json>(std::move(data)), category});
  trimToCap(queue_);
  // The 50th queued event sends at once instead of waiting for the timer. After a failure the
  // count stays at or above the threshold, and backingOff_ keeps each further event from starting
  // another attempt.
  if (static_cast<int>(queue_.size()) >= kFlushThreshold && !backingOff_ && maySend()) {
    flushInBackground();
  } else {
    scheduleFlush();
  }
}

void QueuedAnalyticsService::start() {
  // Both flags are set before tracking, because trackIn() and scheduleFlush() read them. Events
  // that waited for the start count too: with 49 queued and no back-off, "app_open" is the 50th
  // and flushes immediately.
  stopped_ = false;
  started_ = true;
  cancelTimer();
  track(QStringLiteral("app_open"), {});
}

void QueuedAnalyticsService::dropDisallowed() {
  const bool diagnostics = policy_->crashReportsEnabled();
  std::erase_if(queue_, [this](const QueuedEvent& event) { return !allowed(event.category); });
  if (diagnostics) return;
  for (QueuedEvent& event : queue_) {
    if (!holdsDiagnosticsFields(event)) continue;
    // The properties are shared and const, so the fields are removed from a copy that then takes
    // their place.
    auto stripped = std::make_shared<ordered_json>(*event.properties);
    stripped->erase("retry_source");
    stripped->erase("advice_id");
    event.properties = std::move(stripped);
  }
}

void QueuedAnalyticsService::handleSwitchChanged() {
  dropDisallowed();
  if (queue_.empty()) cancelTimer();
}

void QueuedAnalyticsService::cancelTimer() { options_.timer->cancel(); }

void QueuedAnalyticsService::scheduleFlush() {
  // An armed timer is also stopped here, so it never fires for an empty, stopped or not yet
  // started queue.
  if (stopped_ || queue_.empty() || !maySend()) {
    cancelTimer();
    return;
  }
  // A pending flush stays as it is: later events do not push it back.
  if (options_.timer->isPending()) return;
  QPointer<QueuedAnalyticsService> self(this);
  options_.timer->start(kFlushDelay, [self] {
    if (self) self->flushInBackground();
  });
}

void QueuedAnalyticsService::flushInBackground() {
  // The running flush sends what arrives meanwhile.
  if (flushing_) return;
  // The service is passed as a parameter, not captured: parameters live in the coroutine frame,
  // while the lambda object is gone after this statement.
  core::runDetached([](QPointer<QueuedAnalyticsService> self) -> QCoro::Task<void> {
    if (self) co_await self->flush();
  }(QPointer<QueuedAnalyticsService>(this)),
                    QStringLiteral("[Analytics]"));
}

// The timer is stopped for the whole run and armed again at the end if events remain. Before
// start() on a queue that waits for it, nothing is sent and the result only says whether the queue
// is empty.
QCoro::Task<bool> QueuedAnalyticsService::flush() {
  cancelTimer();
  dropDisallowed();
  if (!maySend()) co_return queue_.empty();
  if (!flushing_ && queue_.empty()) co_return true;
  // A second caller waits for the signal of the running flush and gets the same result.
  if (flushing_) co_return co_await qCoro(this, &QueuedAnalyticsService::flushFinished);
  flushing_ = true;
  QPointer<QueuedAnalyticsService> self(this);
  const bool emptied = co_await flushQueuedBatches();
  if (!self) co_return emptied;
  // Cleared before the signal, so that a waiter calling flush() again starts a new run instead of
  // waiting for a signal that has already gone out.
  flushing_ = false;
  scheduleFlush();
  Q_EMIT flushFinished(emptied);
  co_return emptied;
}

// Gives true when batches may go out, registered or not. The wait is measured from the first
// refusal: asked at 0, 60 and 120 s without a registration, it answers false, false and true.
// firstWait_ then stays set, so later flushes pass as well until a registered answer clears it.
QCoro::Task<bool> QueuedAnalyticsService::identityIsReady() {
  if (!options_.identityReady) co_return true;
  QPointer<QueuedAnalyticsService> self(this);
  bool ready = true;
  try {
    ready = co_await options_.identityReady();
  } catch (...) {
    // An exception counts as registered, so a failing check does not hold events back.
    ready = true;
  }
  if (!self) co_return false;
  if (ready) {
    firstWait_.reset();
    co_return true;
  }
  const QDateTime now = options_.clock();
  if (!firstWait_) firstWait_ = now;
  co_return firstWait_->msecsTo(now) >= std::chrono::milliseconds(kIdentityWait).count();
}

QCoro::Task<bool> QueuedAnalyticsService::flushQueuedBatches() {
  QPointer<QueuedAnalyticsService> self(this);
  // A copy of its own keeps the backend alive during a request even if the service is destroyed.
  const std::shared_ptr<BackendService> backend = backend_;
  if (!queue_.empty()) {
    // Asked once per flush, not per batch, and not at all when there is nothing to send.
    const bool ready = co_await identityIsReady();
    if (!self) co_return false;
    if (!ready) {
      backingOff_ = true;
      co_return false;
    }
  }
  while (true) {
    dropDisallowed();
    if (queue_.empty()) co_return true;
    const auto count = std::min<std::size_t>(queue_.size(), kBatchSize);
    std::vector<QueuedEvent> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    // The batch leaves the queue before the request, so events arriving or trimmed meanwhile
    // cannot alter it. 120 queued events go out as 50, 50 and 20; if the second batch fails, 70
    // remain.
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    ordered_json events = ordered_json::array();
    for (const QueuedEvent& event : batch) {
      // The properties travel as JSON text inside a string, not as a nested object.
      events.push_back({{"event_type", event.name.toStdString()},
                        {"event_data", event.properties->dump(-1, ' ', false, ordered_json::error_handler_t::replace)}});
    }
    const Result<void> sent = co_await backend->trackEvents(std::move(events));
    if (!self) co_return false;
    if (sent.isFailure()) {
      backingOff_ = true;
      // Back in front, the order of events is kept and the newest are trimmed first. If 130
      // arrived meanwhile, the queue holds 180 and 30 have to go. Events whose switch was turned
      // off during the request leave at the next dropDisallowed().
      queue_.insert(queue_.begin(), batch.begin(), batch.end());
      trimToCap(queue_);
      core::appLogger.debug(QStringLiteral("Analytics flush failed: %1").arg(sent.exceptionOrNull()->toString()));
      co_return false;
    }
    // Only a batch that got through ends the back-off; a ready identity alone does not.
    backingOff_ = false;
    core::appLogger.debug(QStringLiteral("Analytics: flushed %1 events").arg(count));
  }
}

QCoro::Task<void> QueuedAnalyticsService::dispose() {
  if (!maySend()) {
    // No session was opened: nothing to close and nothing is sent.
    queue_.clear();
    stopped_ = true;
    cancelTimer();
    for (const QMetaObject::Connection& listener : listeners_) disconnect(listener);
    listeners_.clear();
    co_return;
  }
  track(QStringLiteral("app_close"), {});
  // Set after "app_close" is queued and before the flush, whose closing scheduleFlush() would
  // otherwise arm the timer again. Events that fail in this last flush stay in memory without a
  // timed retry.
  stopped_ = true;
  cancelTimer();
  QPointer<QueuedAnalyticsService> self(this);
  co_await flush();
  if (!self) co_return;
  for (const QMetaObject::Connection& listener : listeners_) disconnect(listener);
  listeners_.clear();
}

}  // namespace app::backend
