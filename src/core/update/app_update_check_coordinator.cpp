/*
 * Keeps at most one timer and one running check. start() arms a timer without delay, its callback
 * calls checkNow(), and runCheck() arms the next timer once the check has ended. Callers of
 * checkNow() wait on a shared OneShot, which runCheck() completes. A shared flag tells the timer
 * callback and a check still running whether the coordinator exists.
 */
#include "core/update/app_update_check_coordinator.h"

#include "core/errors/exception.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace app::core {

namespace {

class PlatformTimerHandle final : public AppUpdateTimerHandle {
 public:
  PlatformTimerHandle(std::chrono::milliseconds delay, std::function<void()> callback) : timer_(new QTimer) {
    timer_->setSingleShot(true);
    // Deletion is deferred, so the timer and the callback stored in its connection last through
    // the call, even when the callback drops this handle, as the one from schedule() does.
    QObject::connect(timer_, &QTimer::timeout, timer_, [timer = timer_, callback = std::move(callback)] {
      timer->deleteLater();
      callback();
    });
    timer_->start(delay);
  }
  ~PlatformTimerHandle() override { cancel(); }
  void cancel() override {
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
    }
    timer_ = nullptr;
  }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

AppUpdateTimerFactory platformUpdateTimerFactory() {
  return [](std::chrono::milliseconds delay, std::function<void()> callback) -> std::unique_ptr<AppUpdateTimerHandle> {
    return std::make_unique<PlatformTimerHandle>(delay, std::move(callback));
  };
}

Result<std::shared_ptr<AppUpdateCheckCoordinator>> AppUpdateCheckCoordinator::create(Check check,
                                                                                     std::chrono::seconds jitter,
                                                                                     AppUpdateTimerFactory timers) {
  // Both ends are allowed: 0 s and 60 s pass, 61 s fails.
  if (jitter < std::chrono::seconds(0) || jitter > kMaxJitter) {
    return Result<std::shared_ptr<AppUpdateCheckCoordinator>>::failure(
        PlainException(QStringLiteral("jitter: must be between zero and one minute")));
  }
  return Result<std::shared_ptr<AppUpdateCheckCoordinator>>::success(std::shared_ptr<AppUpdateCheckCoordinator>(
      new AppUpdateCheckCoordinator(std::move(check), jitter, std::move(timers))));
}

AppUpdateCheckCoordinator::AppUpdateCheckCoordinator(Check check, std::chrono::seconds jitter,
                                                     AppUpdateTimerFactory timers)
    : check_(std::move(check)), jitter_(jitter), timers_(std::move(timers)) {}

AppUpdateCheckCoordinator::~AppUpdateCheckCoordinator() {
  *alive_ = false;
  cancelTimer();
}

void AppUpdateCheckCoordinator::start() {
  if (started_) return;
  started_ = true;
  schedule(std::chrono::milliseconds(0));
}

void AppUpdateCheckCoordinator::cancelTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void AppUpdateCheckCoordinator::schedule(std::chrono::milliseconds delay) {
  cancelTimer();
  // After destruction the lock fails, or, when a running check still holds the flag, it yields
  // false; both have to be tested before `this` is used.
  timer_ = timers_(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
    const auto living = alive.lock();
    if (!living || !*living) return;
    timer_.reset();
    // The task is a parameter, not a capture: it then lives in the coroutine's frame, while the
    // lambda itself is gone after this statement.
    runDetached(
        [](QCoro::Task<AppUpdateCheckOutcome> check) -> QCoro::Task<void> { co_await std::move(check); }(checkNow()),
        QStringLiteral("[Update]"));
  });
}

QCoro::Task<AppUpdateCheckOutcome> AppUpdateCheckCoordinator::checkNow() {
  // The pending pause is void, as runCheck() arms a new one. With a jitter of 10 s, a check that
  // ends at second 300 puts the next at second 1210.
  cancelTimer();
  // Joining holds the result, not the coordinator: a check outlives nothing it refers to.
  std::shared_ptr<OneShot<AppUpdateCheckOutcome>> result = running_;
  if (!result) {
    result = std::make_shared<OneShot<AppUpdateCheckOutcome>>();
    // Set before the check starts, since a check that never suspends clears running_ before
    // runDetached() returns; set afterwards, it would keep a finished check as the running one.
    running_ = result;
    runDetached(runCheck(result), QStringLiteral("[Update]"));
  }
  co_return co_await result->wait();
}

QCoro::Task<void> AppUpdateCheckCoordinator::runCheck(std::shared_ptr<OneShot<AppUpdateCheckOutcome>> result) {
  const std::shared_ptr<bool> alive = alive_;
  AppUpdateCheckOutcome outcome = AppUpdateCheckOutcome::failed;
  try {
    outcome = co_await check_();
  } catch (...) {
    outcome = AppUpdateCheckOutcome::failed;
  }
  // Cleared before the waiters are resumed, so one that calls checkNow() again starts a new check
  // and does not join the finished one. When the coordinator is gone, the waiters still get their
  // outcome.
  if (*alive) {
    running_.reset();
    schedule(std::chrono::duration_cast<std::chrono::milliseconds>(kInterval + jitter_));
  }
  result->complete(outcome);
}

}  // namespace app::core
