/*
 * Runs the given refresh on a repeating timer, one at a time. `start` makes the timer, each
 * timeout calls `tick`, and `refreshing_` stays set until the detached refresh ends.
 */
#include "core/backend/feature_flag_refresher.h"

#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace app::backend {

FeatureFlagRefresher::FeatureFlagRefresher(Refresh refresh, std::chrono::milliseconds period, QObject* parent)
    : QObject(parent), refresh_(std::move(refresh)), period_(period) {}

FeatureFlagRefresher::~FeatureFlagRefresher() = default;

void FeatureFlagRefresher::start() {
  stop();
  timer_ = std::make_unique<QTimer>();
  connect(timer_.get(), &QTimer::timeout, this, &FeatureFlagRefresher::tick);
  timer_->start(period_);
}

// Ends the ticks only; a refresh already running goes on to its end.
void FeatureFlagRefresher::stop() { timer_.reset(); }

bool FeatureFlagRefresher::isRunning() const { return timer_ && timer_->isActive(); }

void FeatureFlagRefresher::tick() {
  if (refreshing_ || !refresh_) return;
  refreshing_ = true;
  // Passed as parameters, not captures: the lambda is a temporary, while the coroutine frame keeps
  // its parameters.
  core::runDetached(
      [](QPointer<FeatureFlagRefresher> self, Refresh refresh) -> QCoro::Task<void> {
        try {
          co_await refresh();
        } catch (...) {
          // A failed fetch waits for the next tick.
        }
        // Null when the refresher was destroyed during the fetch.
        if (self) self->refreshing_ = false;
      }(QPointer<FeatureFlagRefresher>(this), refresh_),
      QStringLiteral("[FeatureFlags]"));
}

}  // namespace app::backend
