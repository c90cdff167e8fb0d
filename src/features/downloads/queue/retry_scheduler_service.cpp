/*
 * Keeps at most one armed timer per download and calls the retry callback when it fires.
 * Scheduling first cancels the old timer, then picks a delay, records it and starts a new timer. A
 * timer is live only while the map holds it, which the timeout handler checks before it calls
 * back. The recorded delay outlives the firing and goes only on a cancel or a new schedule.
 */
#include "features/downloads/queue/retry_scheduler_service.h"

#include "core/logging/app_logger.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <cmath>

namespace app::downloads {

// The scale is a divisor, so zero, a negative value or NaN falls back to 1.
RetrySchedulerService::RetrySchedulerService(double timeScale) : timeScale_(timeScale > 0 ? timeScale : 1.0) {}

RetrySchedulerService::~RetrySchedulerService() { cancelAll(); }

std::chrono::milliseconds RetrySchedulerService::getBackoffDuration(qint64 retryCount) {
  // A negative count is treated as the first attempt, and the cap of 20 keeps the shift and the
  // product in range. A count of 2 gives 30 s × 4 = 120 s.
  const qint64 exponent = std::clamp<qint64>(retryCount, 0, 20);
  return kBaseDelay * (qint64{1} << exponent);
}

void RetrySchedulerService::scheduleRetry(qint64 retryCount, qint64 downloadId,
                                          std::function<void(qint64 downloadId)> onRetry,
                                          std::optional<std::chrono::milliseconds> exactDelay,
                                          std::optional<std::chrono::milliseconds> minimumDelay) {
  if (retryCount >= kMaxRetries) {
    core::appLogger.warning(
        QStringLiteral("⚠️ [Retry] Download %1 exceeded max retries (%2)").arg(downloadId).arg(kMaxRetries));
    return;
  }
  cancelRetry(downloadId);
  std::chrono::milliseconds delay = exactDelay ? *exactDelay : getBackoffDuration(retryCount);
  // The minimum only raises a computed back-off: with count 0, a minimum of 45 s beats 30 s, while
  // 10 s changes nothing.
  if (!exactDelay && minimumDelay && *minimumDelay > delay) delay = *minimumDelay;
  core::appLogger.info(QStringLiteral("⏳ [Retry] Scheduling download %1 retry %2/%3 in %4s")
                           .arg(downloadId)
                           .arg(retryCount + 1)
                           .arg(kMaxRetries)
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
  lastDelays_.insert(downloadId, delay);
  auto timer = std::make_shared<QTimer>();
  timer->setSingleShot(true);
  QTimer* raw = timer.get();
  // The lambda holds the raw pointer because a shared one, stored in the timer's own connection,
  // would keep the timer alive for good.
  QObject::connect(raw, &QTimer::timeout, raw, [this, raw, downloadId, onRetry = std::move(onRetry)] {
    const auto armed = timers_.constFind(downloadId);
    // A timeout counts only if this very timer is still the registered one, not one replaced or
    // cancelled meanwhile.
    if (armed == timers_.constEnd() || armed->get() != raw) return;
    // The entry goes before the call: the callback may arm the next timer of the same download.
    const std::shared_ptr<QTimer> keep = timers_.take(downloadId);
    // `keep` holds the timer until the callback returns, since the map has already let go of it.
    onRetry(downloadId);
  });
  timers_.insert(downloadId, timer);
  // With a scale of 1000 the first back-off of 30000 ms runs for 30 ms.
  raw->start(std::chrono::milliseconds(std::llround(static_cast<double>(delay.count()) / timeScale_)));
}

void RetrySchedulerService::cancelRetry(qint64 downloadId) {
  lastDelays_.remove(downloadId);
  const std::shared_ptr<QTimer> timer = timers_.take(downloadId);
  if (timer) timer->stop();
}

void RetrySchedulerService::cancelAll() {
  for (const std::shared_ptr<QTimer>& timer : std::as_const(timers_)) timer->stop();
  timers_.clear();
  lastDelays_.clear();
}

std::optional<std::chrono::milliseconds> RetrySchedulerService::lastDelay(qint64 downloadId) const {
  const auto found = lastDelays_.constFind(downloadId);
  if (found == lastDelays_.constEnd()) return std::nullopt;
  return *found;
}

}  // namespace app::downloads
