#pragma once

// A debounce with a ceiling: every trigger restarts a quiet timer, and the first trigger of a
// burst also starts a maximum-wait timer, so a stream of triggers that never pauses still runs the
// action once per maximum wait, and once more after the stream stops. Runs on the thread that owns
// it; the action is never run from inside trigger() or cancel().

#include <QtCore/QTimer>

#include <chrono>
#include <functional>

namespace app::downloads {

class BoundedDebounce final {
public:
  BoundedDebounce(std::chrono::milliseconds quietPeriod, std::chrono::milliseconds maxWait,
                  std::function<void()> action);
  ~BoundedDebounce();
  BoundedDebounce(const BoundedDebounce&) = delete;
  BoundedDebounce& operator=(const BoundedDebounce&) = delete;

  void trigger();
  // Forgets both timers; the action does not run.
  void cancel();
  // Whether a timer is running, so the action will run unless cancelled.
  bool isPending() const { return quiet_.isActive() || maxWait_.isActive(); }

private:
  std::chrono::milliseconds quietPeriod_;
  std::chrono::milliseconds maxWaitPeriod_;
  std::function<void()> action_;
  QTimer quiet_;
  QTimer maxWait_;
};

}  // namespace app::downloads
