#pragma once

// Runs the app's update check every 900 seconds plus a jitter fixed for the coordinator's life,
// one check at a time: a check asked for while one runs joins it, and the next pause counts from
// the end of the last check, so a manual check restarts the period.

#include "core/errors/result.h"
#include "core/update/app_update_check.h"
#include "core/utils/task_forward.h"

#include <chrono>
#include <functional>
#include <memory>

namespace app::core {

template <typename T>
class OneShot;

class AppUpdateTimerHandle {
 public:
  virtual ~AppUpdateTimerHandle() = default;
  virtual void cancel() = 0;
};

// Starts a one-shot timer; the callback runs on the event loop unless the handle was cancelled.
using AppUpdateTimerFactory =
    std::function<std::unique_ptr<AppUpdateTimerHandle>(std::chrono::milliseconds, std::function<void()>)>;

AppUpdateTimerFactory platformUpdateTimerFactory();

class AppUpdateCheckCoordinator {
 public:
  using Check = std::function<QCoro::Task<AppUpdateCheckOutcome>()>;
  static constexpr std::chrono::seconds kInterval{900};
  static constexpr std::chrono::seconds kMaxJitter{60};

  // Fails for a jitter below zero or above one minute.
  static Result<std::shared_ptr<AppUpdateCheckCoordinator>> create(
      Check check, std::chrono::seconds jitter, AppUpdateTimerFactory timers = platformUpdateTimerFactory());
  ~AppUpdateCheckCoordinator();

  // The first check at once; later calls do nothing.
  void start();
  // A failing or throwing check gives `failed`.
  QCoro::Task<AppUpdateCheckOutcome> checkNow();

  bool isStarted() const { return started_; }
  bool isChecking() const { return running_ != nullptr; }
  std::chrono::seconds jitter() const { return jitter_; }

 private:
  AppUpdateCheckCoordinator(Check check, std::chrono::seconds jitter, AppUpdateTimerFactory timers);
  void schedule(std::chrono::milliseconds delay);
  void cancelTimer();
  QCoro::Task<void> runCheck(std::shared_ptr<OneShot<AppUpdateCheckOutcome>> result);

  Check check_;
  std::chrono::seconds jitter_;
  AppUpdateTimerFactory timers_;
  std::unique_ptr<AppUpdateTimerHandle> timer_;
  std::shared_ptr<OneShot<AppUpdateCheckOutcome>> running_;
  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::core
