#include "app/startup/startup_profiler.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;

const QString kStartupLinePrefix = QString::fromUtf8("\xE2\x8F\xB1\xEF\xB8\x8F [Startup] ");

// A profiler whose stopwatch reads the fixture's hand-set clock and whose log is a list.
class StartupProfilerTest : public ::testing::Test {
 protected:
  StartupProfiler profiler_{[this](const QString& line) { lines_.append(line); }, [this] { return now_; }};
  std::chrono::steady_clock::time_point now_{1h};
  QStringList lines_;
};

TEST_F(StartupProfilerTest, MarksCountWholeMillisecondsSinceTheStartAndTheMarkBefore) {
  profiler_.reset(QStringLiteral("cold_start"));
  now_ += 12'700us;
  profiler_.mark(QStringLiteral("bridge_ready"));
  // Same millisecond as the mark before.
  now_ += 200us;
  profiler_.mark(QStringLiteral("preferences_ready"));
  now_ += 30ms;
  profiler_.mark(QStringLiteral("first_frame"));

  const std::vector<StartupMark> expected = {
      {QStringLiteral("bridge_ready"), 12, 12},
      {QStringLiteral("preferences_ready"), 12, 0},
      {QStringLiteral("first_frame"), 42, 30},
  };
  EXPECT_EQ(profiler_.marks(), expected);
  EXPECT_TRUE(lines_.isEmpty()) << "marks are not logged one by one while collecting";

  profiler_.logSummary(QStringLiteral("first_frame"));
  EXPECT_EQ(lines_, QStringList{kStartupLinePrefix +
                                QStringLiteral("cold_start first_frame: bridge_ready 12ms | preferences_ready 12ms | "
                                               "first_frame 42ms")});
}

TEST_F(StartupProfilerTest, AfterTheLastSummaryEachMarkIsLoggedAsItComes) {
  profiler_.reset(QStringLiteral("cold_start"));
  now_ += 5ms;
  profiler_.mark(QStringLiteral("container_ready"));
  profiler_.logSummary(QStringLiteral("background"), true);
  ASSERT_EQ(lines_.size(), 1);
  now_ += 1200ms;
  profiler_.mark(QStringLiteral("first_screen"));
  EXPECT_EQ(lines_.value(1), kStartupLinePrefix + QStringLiteral("cold_start first_screen: +1200ms (1205ms total)"));

  // A new profile collects again.
  profiler_.reset(QStringLiteral("child_engine"));
  profiler_.mark(QStringLiteral("entry"));
  EXPECT_EQ(lines_.size(), 2);
  EXPECT_FALSE(profiler_.finished());
}

TEST_F(StartupProfilerTest, ASummaryWithoutMarksWritesNothing) {
  profiler_.logSummary(QStringLiteral("first_frame"));
  profiler_.logSummary(QStringLiteral("background"), true);
  EXPECT_TRUE(lines_.isEmpty());
  EXPECT_EQ(profiler_.buildSummary(QStringLiteral("post_frame")),
            kStartupLinePrefix + QStringLiteral("startup post_frame: no marks recorded"));

  // A mark without a reset starts a profile there, under the label so far, collecting again.
  now_ += 1s;
  profiler_.mark(QStringLiteral("late"));
  EXPECT_EQ(profiler_.marks(), (std::vector<StartupMark>{{QStringLiteral("late"), 0, 0}}));
  EXPECT_FALSE(profiler_.finished());
  EXPECT_TRUE(lines_.isEmpty());
}

}  // namespace
}  // namespace app::core
