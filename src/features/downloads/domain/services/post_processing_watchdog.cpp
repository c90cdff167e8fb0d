/*
 * Measures idle time by adding up tick intervals and runs the time-out action when the budget is
 * used up. A tick asks the hooks first whether the step is queued and then for its progress, and
 * adds idle time only when neither speaks for the step.
 */
#include "features/downloads/domain/services/post_processing_watchdog.h"

#include "core/logging/app_logger.h"

#include <QtCore/QTimer>

#include <exception>

namespace app::downloads {

PostProcessingWatchdog::PostProcessingWatchdog(std::chrono::seconds budget, Hooks hooks, TickSource source,
                                               std::chrono::milliseconds tickInterval)
    : budget_(budget), hooks_(std::move(hooks)), tickInterval_(tickInterval) {
  if (source == TickSource::timer) {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(tickInterval_);
    // The handler needs an event loop to run in; with an external source no timer exists and the
    // owner calls tick().
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    timer_->start();
  }
}

PostProcessingWatchdog::~PostProcessingWatchdog() { cancel(); }

void PostProcessingWatchdog::cancel() {
  running_ = false;
  if (timer_) timer_->stop();
}

bool PostProcessingWatchdog::queued() const {
  if (!hooks_.isQueued) return false;
  try {
    return hooks_.isQueued();
  } catch (...) {
    return false;
  }
}

std::optional<QDateTime> PostProcessingWatchdog::progress() const {
  if (!hooks_.progressAt) return std::nullopt;
  try {
    return hooks_.progressAt();
  } catch (...) {
    return std::nullopt;
  }
}

void PostProcessingWatchdog::tick() {
  if (!running_) return;
  // Waiting for an output slot is not idle time.
  if (queued()) return;
  const std::optional<QDateTime> at = progress();
  // Any change counts, even to an earlier time, and so does the first time seen.
  if (at && at != lastProgressAt_) {
    lastProgressAt_ = at;
    idle_ = std::chrono::milliseconds(0);
    return;
  }
  idle_ += tickInterval_;
  // With a 300 s budget and 5 s ticks, the 60th idle tick since the last reset fires.
  if (idle_ < budget_) return;
  // Stopped before the action runs, so a tick arriving meanwhile returns at once and a throwing
  // action is not repeated.
  cancel();
  fired_ = true;
  // The action may drop this watchdog: nothing of it is touched afterwards.
  const std::function<void()> action = hooks_.onTimeout;
  if (!action) return;
  try {
    action();
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("[FFmpeg] Post-processing time-out action failed: %1")
                                .arg(QString::fromUtf8(error.what())));
  } catch (...) {
    core::appLogger.warning(QStringLiteral("[FFmpeg] Post-processing time-out action failed"));
  }
}

}  // namespace app::downloads
