#pragma once

// The automatic retries of failed downloads: one armed timer per download on the back-off
// schedule, and the holds a retry that comes due takes while its platform's circuit breaker is
// open or another retry probes it half-open. When a retry is finally due it is handed on.

#include "features/downloads/records/download_error_code.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadCircuitBreaker;
class RetrySchedulerService;
struct DownloadEntity;

// `delay` on the retry clock: divided by `timeScale` (1 when not above 0).
std::chrono::milliseconds scaledRetryDelay(std::chrono::milliseconds delay, double timeScale);

class AutomaticRetrySchedule final : public std::enable_shared_from_this<AutomaticRetrySchedule> {
public:
  struct Dependencies {
    // None: every circuit closed.
    std::shared_ptr<DownloadCircuitBreaker> circuitBreaker;
    // Every wait (timers, breaker holds) is divided by this.
    double retryTimeScale = 1.0;
    // The retry of `row` is due now.
    std::function<void(const DownloadEntity& row)> due;
  };

  static std::shared_ptr<AutomaticRetrySchedule> create(Dependencies dependencies);
  ~AutomaticRetrySchedule();
  AutomaticRetrySchedule(const AutomaticRetrySchedule&) = delete;
  AutomaticRetrySchedule& operator=(const AutomaticRetrySchedule&) = delete;

  // Cancels every armed retry; later timers do nothing.
  void dispose();
  // Arms the retry of the failed `row`; a breaker-open failure waits at least the cooldown.
  void schedule(const DownloadEntity& row, DownloadErrorCode code);
  // Withdraws an armed retry of `id`.
  void cancel(qint64 id);
  bool hasPending(qint64 id) const;
  RetrySchedulerService& scheduler() { return *scheduler_; }

private:
  explicit AutomaticRetrySchedule(Dependencies dependencies);
  void onDue(const DownloadEntity& row);
  std::optional<std::chrono::seconds> breakerHold(const DownloadEntity& row);

  Dependencies deps_;
  bool disposed_ = false;
  std::unique_ptr<RetrySchedulerService> scheduler_;
  QHash<qint64, int> breakerHoldCounts_;
  QHash<QString, QDateTime> halfOpenRetryClaims_;
};

}  // namespace app::downloads
