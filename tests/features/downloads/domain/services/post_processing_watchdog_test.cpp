/*
 * Drives the idle watchdog by hand and checks when its timeout action fires. Each test builds a
 * probe, hands its hooks to a watchdog with an external tick source, and calls tick() itself, so
 * no real time passes. One tick stands for five seconds of idle time, which is how the expected
 * tick counts follow from the budgets. A tick asks the hooks about the queue and the progress
 * time, then either resets the idle time or adds to it.
 */
#include "features/downloads/domain/services/post_processing_watchdog.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

using Source = PostProcessingWatchdog::TickSource;

struct WatchdogProbe {
  bool queued = false;
  bool throwQueued = false;
  bool throwProgress = false;
  std::optional<QDateTime> progressAt;
  int timeouts = 0;

  // The lambdas hold a pointer to this probe, so it has to outlive the watchdog and stay at its
  // address. The tests declare the probe first, which makes it the last to be destroyed. Changing
  // a field between ticks changes what the next tick sees.
  PostProcessingWatchdog::Hooks hooks() {
    PostProcessingWatchdog::Hooks hooks;
    hooks.isQueued = [this] {
      if (throwQueued) throw std::runtime_error("queue unknown");
      return queued;
    };
    hooks.progressAt = [this] {
      if (throwProgress) throw std::runtime_error("progress unknown");
      return progressAt;
    };
    hooks.onTimeout = [this] { ++timeouts; };
    return hooks;
  }
};

// Ticks until the action fired or `limit` ticks passed; answers how many ran.
int ticksUntilTimeout(PostProcessingWatchdog& watchdog, const WatchdogProbe& probe, int limit) {
  for (int tick = 1; tick <= limit; ++tick) {
    watchdog.tick();
    // The counter is never reset here, so a probe that has already timed out would answer 1 after
    // a single tick.
    if (probe.timeouts > 0) return tick;
  }
  return -1;
}

TEST(PostProcessingWatchdogTest, FiresOnTheTickThatReachesTheBudgetAndOnlyOnce) {
  WatchdogProbe probe;
  PostProcessingWatchdog watchdog(std::chrono::seconds(300), probe.hooks(), Source::external);
  // 300 s at 5 s a tick makes 60 ticks.
  EXPECT_EQ(ticksUntilTimeout(watchdog, probe, 100), 60);
  EXPECT_FALSE(watchdog.isRunning());
  for (int i = 0; i < 10; ++i) watchdog.tick();
  EXPECT_EQ(probe.timeouts, 1);
}

TEST(PostProcessingWatchdogTest, WaitingForAnOutputSlotIsNotIdleTime) {
  WatchdogProbe probe;
  PostProcessingWatchdog watchdog(std::chrono::seconds(300), probe.hooks(), Source::external);
  probe.queued = true;
  // 720 ticks are 3600 s, twelve times the budget.
  for (int i = 0; i < 720; ++i) watchdog.tick();  // an hour in the queue
  EXPECT_EQ(probe.timeouts, 0);
  probe.queued = false;
  EXPECT_EQ(ticksUntilTimeout(watchdog, probe, 100), 60) << "the full budget after the wait";
}

TEST(PostProcessingWatchdogTest, OnlyANewProgressTimeStartsTheCountAgain) {
  WatchdogProbe probe;
  PostProcessingWatchdog watchdog(std::chrono::seconds(30), probe.hooks(), Source::external);
  const QDateTime first = QDateTime::fromSecsSinceEpoch(1000);
  probe.progressAt = first;
  watchdog.tick();  // a new time: reset
  EXPECT_EQ(watchdog.idle().count(), 0);
  // Five ticks reach 25 s, one tick short of the 30 s budget.
  for (int i = 0; i < 5; ++i) watchdog.tick();  // the same time: idle grows
  EXPECT_EQ(watchdog.idle(), std::chrono::seconds(25));
  probe.progressAt = first.addSecs(1);
  watchdog.tick();
  EXPECT_EQ(watchdog.idle().count(), 0);
  // The progress time stays the same from here on, so six ticks of 5 s use up the whole budget.
  EXPECT_EQ(ticksUntilTimeout(watchdog, probe, 10), 6);
}

TEST(PostProcessingWatchdogTest, ThrowingHooksCountAsNotQueuedAndNoProgress) {
  WatchdogProbe probe;
  probe.throwQueued = true;
  probe.throwProgress = true;
  PostProcessingWatchdog watchdog(std::chrono::seconds(10), probe.hooks(), Source::external);
  // The exceptions must not escape tick(), and they must not hold back the timeout either: 10 s
  // are gone after two ticks.
  EXPECT_EQ(ticksUntilTimeout(watchdog, probe, 10), 2);
}

TEST(PostProcessingWatchdogTest, ACancelledWatchdogNeverCallsItsAction) {
  WatchdogProbe probe;
  PostProcessingWatchdog watchdog(std::chrono::seconds(10), probe.hooks(), Source::external);
  // Idle time is now 5 of 10 s, so without the cancel the very next tick would fire.
  watchdog.tick();
  watchdog.cancel();
  for (int i = 0; i < 10; ++i) watchdog.tick();
  EXPECT_EQ(probe.timeouts, 0);
}

}  // namespace
}  // namespace app::downloads
