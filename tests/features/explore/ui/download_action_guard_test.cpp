// One download per press within the cool-down; a throwing action frees the guard at once; disposal
// stops the cool-down.

#include "features/explore/ui/download_action_guard.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

TEST(DownloadActionGuard, ASecondPressWithinTheCooldownRunsNothing) {
  DownloadActionGuard guard;
  int runs = 0;
  QList<bool> reports;
  const auto press = [&] { return guard.tryRun([&] { ++runs; }, [&](bool busy) { reports << busy; }); };
  EXPECT_TRUE(press());
  EXPECT_FALSE(press());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(reports, QList<bool>{true});
  // The cool-down's end is the event awaited, not a fixed time.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !guard.isBusy(); }, 5000));
  EXPECT_EQ(reports, (QList<bool>{true, false}));
  EXPECT_TRUE(press());
  EXPECT_EQ(runs, 2);
}

TEST(DownloadActionGuard, AThrowingActionFreesTheGuardAtOnce) {
  DownloadActionGuard guard;
  QList<bool> reports;
  EXPECT_THROW(guard.tryRun([] { throw std::runtime_error("refused"); }, [&](bool busy) { reports << busy; }),
               std::runtime_error);
  EXPECT_FALSE(guard.isBusy());
  EXPECT_EQ(reports, (QList<bool>{true, false}));
  int runs = 0;
  EXPECT_TRUE(guard.tryRun([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

TEST(DownloadActionGuard, NoReportComesAfterDisposal) {
  QList<bool> reports;
  {
    DownloadActionGuard guard(50ms);
    guard.tryRun({}, [&](bool busy) { reports << busy; });
    guard.dispose();
    EXPECT_FALSE(guard.isBusy());
  }
  // A guard of the same cool-down started later reports its end; the disposed one never does.
  DownloadActionGuard later(50ms);
  bool ended = false;
  later.tryRun({}, [&](bool busy) { ended = !busy; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
  EXPECT_EQ(reports, QList<bool>{true});
}

}  // namespace
}  // namespace app::explore
