/*
 * Drives the update check coordinator with timers that a test fires by hand and a check that ends
 * when the test says so, then reads the delay the coordinator asks for next. Control runs from
 * start or checkNow into the check, and once its outcome is in, a new timer is requested. The
 * periodic delay expected here is 900 seconds plus the jitter, counted from the end of the last
 * check. The final test leaves the fakes aside and runs the platform timer factory on real time.
 */
#include "core/update/app_update_check_coordinator.h"

#include "core/process/one_shot.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// Timers the test fires by hand; each remembers its delay and whether it was cancelled.
struct HandTimers {
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> callback;
    bool cancelled = false;
    bool fired = false;
    void fire() {
      fired = true;
      callback();
    }
  };
  class Handle final : public AppUpdateTimerHandle {
   public:
    explicit Handle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    void cancel() override { timer_->cancelled = true; }

   private:
    std::shared_ptr<Timer> timer_;
  };

  // The returned function keeps a pointer to this object, so it must outlive the coordinator; the
  // tests declare it first, which destroys it last. List and handle share each timer, so its state
  // stays readable after the handle is gone.
  AppUpdateTimerFactory factory() {
    return [this](std::chrono::milliseconds delay, std::function<void()> callback) {
      timers.push_back(std::make_shared<Timer>(Timer{delay, std::move(callback)}));
      return std::make_unique<Handle>(timers.back());
    };
  }
  QList<std::shared_ptr<Timer>> pending() const {
    QList<std::shared_ptr<Timer>> live;
    for (const auto& timer : timers) {
      if (!timer->cancelled && !timer->fired) live.push_back(timer);
    }
    return live;
  }

  QList<std::shared_ptr<Timer>> timers;
};

// A check that waits until the test lets it end.
struct GatedCheck {
  int runs = 0;
  std::shared_ptr<OneShot<AppUpdateCheckOutcome>> gate = std::make_shared<OneShot<AppUpdateCheckOutcome>>();

  // The coroutine takes its own reference to the gate before it suspends, because finish swaps the
  // member while the check is still waiting.
  AppUpdateCheckCoordinator::Check check() {
    return [this]() -> QCoro::Task<AppUpdateCheckOutcome> {
      ++runs;
      const auto waitOn = gate;
      co_return co_await waitOn->wait();
    };
  }
  // Puts a fresh gate in place before completing the old one, so a check started by the resumed
  // waiter waits on the new gate instead of passing through a finished one.
  void finish(AppUpdateCheckOutcome outcome) {
    const auto done = gate;
    gate = std::make_shared<OneShot<AppUpdateCheckOutcome>>();
    done->complete(outcome);
  }
};

TEST(AppUpdateCheckCoordinatorTest, TheJitterMustLieWithinOneMinute) {
  for (const auto jitter : {-1s, 61s}) {
    const auto made = AppUpdateCheckCoordinator::create(
        []() -> QCoro::Task<AppUpdateCheckOutcome> { co_return AppUpdateCheckOutcome::upToDate; }, jitter);
    ASSERT_TRUE(made.isFailure());
    EXPECT_TRUE(made.toString().contains(QLatin1String("must be between zero and one minute")));
  }
  for (const auto jitter : {0s, 60s}) {
    EXPECT_TRUE(AppUpdateCheckCoordinator::create(
                    []() -> QCoro::Task<AppUpdateCheckOutcome> { co_return AppUpdateCheckOutcome::upToDate; }, jitter)
                    .isSuccess());
  }
}

TEST(AppUpdateCheckCoordinatorTest, StartSchedulesOneFirstCheckAndChecksNeverOverlap) {
  HandTimers timers;
  GatedCheck check;
  const auto coordinator = AppUpdateCheckCoordinator::create(check.check(), 7s, timers.factory()).dataOrThrow();
  coordinator->start();
  coordinator->start();
  ASSERT_EQ(timers.pending().size(), 1);
  EXPECT_EQ(timers.pending().first()->delay, 0ms);

  timers.pending().first()->fire();
  EXPECT_EQ(check.runs, 1);
  EXPECT_TRUE(timers.pending().isEmpty());
  // A manual check while one runs joins it.
  auto joined = coordinator->checkNow();
  EXPECT_EQ(check.runs, 1);
  check.finish(AppUpdateCheckOutcome::updateAvailable);
  EXPECT_EQ(awaitTask(std::move(joined)), AppUpdateCheckOutcome::updateAvailable);
  EXPECT_FALSE(coordinator->isChecking());
  ASSERT_EQ(timers.pending().size(), 1);
  // The base of 900 seconds plus the jitter of 7 gives 907.
  EXPECT_EQ(timers.pending().first()->delay, 907s);
}

TEST(AppUpdateCheckCoordinatorTest, AManualCheckRestartsThePeriodFromItsEnd) {
  HandTimers timers;
  GatedCheck check;
  const auto coordinator = AppUpdateCheckCoordinator::create(check.check(), 60s, timers.factory()).dataOrThrow();
  // Before start a manual check still schedules the next one.
  auto first = coordinator->checkNow();
  check.finish(AppUpdateCheckOutcome::upToDate);
  EXPECT_EQ(awaitTask(std::move(first)), AppUpdateCheckOutcome::upToDate);
  ASSERT_EQ(timers.pending().size(), 1);
  const auto periodic = timers.pending().first();

  auto manual = coordinator->checkNow();
  EXPECT_TRUE(periodic->cancelled);
  EXPECT_TRUE(timers.pending().isEmpty());
  check.finish(AppUpdateCheckOutcome::failed);
  EXPECT_EQ(awaitTask(std::move(manual)), AppUpdateCheckOutcome::failed);
  ASSERT_EQ(timers.pending().size(), 1);
  // 900 plus the jitter of 60 gives 960. A failed outcome schedules the next check just as a good
  // one does.
  EXPECT_EQ(timers.pending().first()->delay, 960s);
  EXPECT_EQ(check.runs, 2);
}

TEST(AppUpdateCheckCoordinatorTest, AThrowingCheckCountsAsFailedAndTheNextOneIsScheduled) {
  HandTimers timers;
  const auto coordinator = AppUpdateCheckCoordinator::create(
                               []() -> QCoro::Task<AppUpdateCheckOutcome> {
                                 throw std::runtime_error("lost");
                                 // Never reached, but a co_return in the body makes the lambda a
                                 // coroutine, so the exception travels inside the task and
                                 // surfaces when it is awaited.
                                 co_return AppUpdateCheckOutcome::upToDate;
                               },
                               0s, timers.factory())
                               .dataOrThrow();
  EXPECT_EQ(awaitTask(coordinator->checkNow()), AppUpdateCheckOutcome::failed);
  ASSERT_EQ(timers.pending().size(), 1);
  EXPECT_EQ(timers.pending().first()->delay, 900s);
}

TEST(AppUpdateCheckCoordinatorTest, ThePlatformTimerFiresOnceAndACancelledOneNever) {
  int fired = 0;
  const auto factory = platformUpdateTimerFactory();
  auto kept = factory(0ms, [&fired] { ++fired; });
  // A step of 100 makes a wrongly fired timer stand out: the kept and the later timer bring the
  // count to 2, while this one would push it past 100.
  auto cancelled = factory(0ms, [&fired] { fired += 100; });
  cancelled->cancel();
  ASSERT_TRUE(testing::runUntil([&fired] { return fired > 0; }, 10s));
  auto later = factory(1ms, [&fired] { ++fired; });
  ASSERT_TRUE(testing::runUntil([&fired] { return fired > 1; }, 10s));
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace app::core
