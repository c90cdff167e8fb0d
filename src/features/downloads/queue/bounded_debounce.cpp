#include "features/downloads/queue/bounded_debounce.h"

#include <utility>

namespace app::downloads {

BoundedDebounce::BoundedDebounce(std::chrono::milliseconds quietPeriod, std::chrono::milliseconds maxWait,
                                 std::function<void()> action)
    : quietPeriod_(quietPeriod), maxWaitPeriod_(maxWait), action_(std::move(action)) {
  quiet_.setSingleShot(true);
  maxWait_.setSingleShot(true);
  QObject::connect(&quiet_, &QTimer::timeout, &quiet_, [this] {
    maxWait_.stop();
    if (action_) action_();
  });
  // A quiet timer still pending stays: it runs the action once more when the burst ends.
  QObject::connect(&maxWait_, &QTimer::timeout, &maxWait_, [this] {
    if (action_) action_();
  });
}

BoundedDebounce::~BoundedDebounce() = default;

void BoundedDebounce::trigger() {
  quiet_.start(quietPeriod_);
  if (!maxWait_.isActive()) maxWait_.start(maxWaitPeriod_);
}

void BoundedDebounce::cancel() {
  quiet_.stop();
  maxWait_.stop();
}

}  // namespace app::downloads
