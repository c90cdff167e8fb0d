#pragma once

// The timers of automatic retries: one per download, 30 s × 2^attempt (30 s, 60 s, 120 s), never
// for a download that has used its three attempts. Delays are divided by the time scale, so tests
// run the same schedule in milliseconds.

#include <QtCore/QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace app::downloads {

class RetrySchedulerService final {
public:
  static constexpr int kMaxRetries = 3;
  static constexpr std::chrono::milliseconds kBaseDelay{30000};

  // `timeScale` above 1 makes every timer that many times shorter.
  explicit RetrySchedulerService(double timeScale = 1.0);
  ~RetrySchedulerService();
  RetrySchedulerService(const RetrySchedulerService&) = delete;
  RetrySchedulerService& operator=(const RetrySchedulerService&) = delete;

  // Arms the download's one timer, replacing an armed one. `exactDelay` wins; otherwise the
  // back-off for `retryCount`, raised to `minimumDelay` when that is longer. Nothing is armed from
  // the third attempt on.
  void scheduleRetry(qint64 retryCount, qint64 downloadId, std::function<void(qint64 downloadId)> onRetry,
                     std::optional<std::chrono::milliseconds> exactDelay = std::nullopt,
                     std::optional<std::chrono::milliseconds> minimumDelay = std::nullopt);
  static std::chrono::milliseconds getBackoffDuration(qint64 retryCount);
  void cancelRetry(qint64 downloadId);
  void cancelAll();
  bool hasPendingRetry(qint64 downloadId) const { return timers_.contains(downloadId); }
  // The delay the last scheduleRetry of the download chose, unscaled; for diagnostics and tests.
  std::optional<std::chrono::milliseconds> lastDelay(qint64 downloadId) const;

private:
  double timeScale_;
  QHash<qint64, std::shared_ptr<QTimer>> timers_;
  QHash<qint64, std::chrono::milliseconds> lastDelays_;
};

}  // namespace app::downloads
