#include "features/downloads/queue/automatic_retry_schedule.h"

#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/queue/retry_scheduler_service.h"

#include <algorithm>
#include <cmath>

namespace app::downloads {

std::chrono::milliseconds scaledRetryDelay(std::chrono::milliseconds delay, double timeScale) {
  const double scale = timeScale > 0 ? timeScale : 1.0;
  return std::chrono::milliseconds(std::llround(static_cast<double>(delay.count()) / scale));
}

std::shared_ptr<AutomaticRetrySchedule> AutomaticRetrySchedule::create(Dependencies dependencies) {
  return std::shared_ptr<AutomaticRetrySchedule>(new AutomaticRetrySchedule(std::move(dependencies)));
}

AutomaticRetrySchedule::AutomaticRetrySchedule(Dependencies dependencies)
    : deps_(std::move(dependencies)), scheduler_(std::make_unique<RetrySchedulerService>(deps_.retryTimeScale)) {}

AutomaticRetrySchedule::~AutomaticRetrySchedule() { dispose(); }

void AutomaticRetrySchedule::dispose() {
  if (disposed_) return;
  disposed_ = true;
  scheduler_->cancelAll();
}

void AutomaticRetrySchedule::cancel(qint64 id) { scheduler_->cancelRetry(id); }

bool AutomaticRetrySchedule::hasPending(qint64 id) const { return scheduler_->hasPendingRetry(id); }

void AutomaticRetrySchedule::schedule(const DownloadEntity& row, DownloadErrorCode code) {
  if (disposed_) return;
  std::optional<std::chrono::milliseconds> minimum;
  if (code == DownloadErrorCode::circuitBreakerOpen && deps_.circuitBreaker) {
    const int remaining = deps_.circuitBreaker->remainingCooldownSeconds(core::PlatformDetector::circuitKey(row.url));
    minimum = std::chrono::seconds(std::max(remaining + 2, 5));
  }
  breakerHoldCounts_.remove(row.id);
  std::weak_ptr<AutomaticRetrySchedule> weak = weak_from_this();
  scheduler_->scheduleRetry(
      row.retryCount, row.id,
      [weak, row](qint64) {
        if (const std::shared_ptr<AutomaticRetrySchedule> self = weak.lock()) self->onDue(row);
      },
      std::nullopt, minimum);
}

void AutomaticRetrySchedule::onDue(const DownloadEntity& row) {
  if (disposed_) return;
  const qint64 id = row.id;
  const std::optional<std::chrono::seconds> hold = breakerHold(row);
  if (!hold || breakerHoldCounts_.value(id) > 9) {
    breakerHoldCounts_.remove(id);
    if (deps_.due) deps_.due(row);
    return;
  }
  breakerHoldCounts_[id] += 1;
  core::appLogger.info(QStringLiteral("Automatic retry of download %1 waits %2s for its platform circuit breaker")
                           .arg(id)
                           .arg(hold->count()));
  std::weak_ptr<AutomaticRetrySchedule> weak = weak_from_this();
  scheduler_->scheduleRetry(
      row.retryCount, id,
      [weak, row](qint64) {
        if (const std::shared_ptr<AutomaticRetrySchedule> self = weak.lock()) self->onDue(row);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(*hold));
}

std::optional<std::chrono::seconds> AutomaticRetrySchedule::breakerHold(const DownloadEntity& row) {
  if (!deps_.circuitBreaker) return std::nullopt;
  const QString key = core::PlatformDetector::circuitKey(row.url);
  const CircuitState circuit = deps_.circuitBreaker->state(key);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // A probe claim lasts 5 s on the retry clock.
  const std::chrono::milliseconds claimLife = scaledRetryDelay(std::chrono::seconds(5), deps_.retryTimeScale);
  for (auto it = halfOpenRetryClaims_.begin(); it != halfOpenRetryClaims_.end();) {
    if (it->msecsTo(now) >= claimLife.count()) it = halfOpenRetryClaims_.erase(it);
    else ++it;
  }
  const bool probeBusy = deps_.circuitBreaker->hasHalfOpenProbeInFlight(key) || halfOpenRetryClaims_.contains(key);
  const std::optional<std::chrono::seconds> hold =
      breakerDispatchHold(probeBusy, deps_.circuitBreaker->remainingCooldownSeconds(key), circuit);
  if (!hold && circuit == CircuitState::halfOpen) halfOpenRetryClaims_.insert(key, now);
  return hold;
}

}  // namespace app::downloads
