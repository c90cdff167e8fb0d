/*
 * Checks a debouncer that holds back an action until triggers have paused for a quiet period, but
 * no longer than a maximum wait. Each test counts runs while the event loop turns, then lets extra
 * time pass to prove that no further run follows. Time is real here, so the checks allow slack
 * instead of exact moments.
 */
#include "features/downloads/queue/bounded_debounce.h"

#include "support/await_task.h"

#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using std::chrono::milliseconds;

// A stream of triggers that never pauses for the quiet period still runs the action every maximum
// wait, and once more after it stops; then nothing more.
TEST(BoundedDebounceTest, RunsAtMostEveryMaximumWaitDuringAStreamAndOnceAfterIt) {
  int runs = 0;
  BoundedDebounce debounce(milliseconds(100), milliseconds(600), [&runs] { ++runs; });
  QElapsedTimer stream;
  stream.start();
  // Triggers come about every 20 ms, so the 100 ms quiet period never ends inside the loop. Only
  // the 600 ms limit can run the action, near 600 and 1200 ms, which gives the expected two runs.
  // The upper bound of four leaves room for a slow machine.
  while (stream.elapsed() < 1400) {
    debounce.trigger();
    testing::runFor(milliseconds(20));
  }
  const int duringStream = runs;
  EXPECT_GE(duringStream, 2) << "the maximum wait did not bound the delay";
  EXPECT_LE(duringStream, 4);
  ASSERT_TRUE(testing::runUntil([&] { return runs == duringStream + 1; }, milliseconds(5000)));
  testing::runFor(milliseconds(800));
  EXPECT_EQ(runs, duringStream + 1);
  EXPECT_FALSE(debounce.isPending());
}

TEST(BoundedDebounceTest, TriggersWithinTheQuietPeriodCollapseIntoOneRun) {
  int runs = 0;
  BoundedDebounce debounce(milliseconds(100), milliseconds(10000), [&runs] { ++runs; });
  for (int i = 0; i < 5; ++i) debounce.trigger();
  EXPECT_EQ(runs, 0) << "the action runs from the event loop, never inside trigger()";
  ASSERT_TRUE(testing::runUntil([&] { return runs == 1; }, milliseconds(5000)));
  testing::runFor(milliseconds(300));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(debounce.isPending()) << "the quiet run also ends the maximum wait";
}

TEST(BoundedDebounceTest, CancelForgetsBothTimersAndATriggerArmsAgain) {
  int runs = 0;
  BoundedDebounce debounce(milliseconds(50), milliseconds(80), [&runs] { ++runs; });
  debounce.trigger();
  debounce.cancel();
  EXPECT_FALSE(debounce.isPending());
  // 250 ms is past both the 50 ms and the 80 ms timer, so either one surviving cancel() would be
  // counted.
  testing::runFor(milliseconds(250));
  EXPECT_EQ(runs, 0);
  debounce.trigger();
  ASSERT_TRUE(testing::runUntil([&] { return runs == 1; }, milliseconds(5000)));
}

// The action may trigger again (a scan that skipped unsettled rows): that arms a fresh burst.
TEST(BoundedDebounceTest, AnActionThatTriggersArmsTheNextRun) {
  int runs = 0;
  // The pointer is declared before the object is made because the action captures it by reference
  // and triggers through it.
  std::unique_ptr<BoundedDebounce> debounce;
  debounce = std::make_unique<BoundedDebounce>(milliseconds(30), milliseconds(1000), [&] {
    if (++runs < 3) debounce->trigger();
  });
  debounce->trigger();
  ASSERT_TRUE(testing::runUntil([&] { return runs == 3; }, milliseconds(5000)));
  testing::runFor(milliseconds(150));
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(debounce->isPending());
}

}  // namespace
}  // namespace app::downloads
