#include "support/growth_check.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

#include <bit>

namespace app::testing {
namespace {

TEST(GrowthCheckTest, TellsLinearFromQuadraticWorkAndOneSlowSizeDoesNotReadAsQuadratic) {
  struct Case {
    const char* label;
    std::array<qint64, 4> nanoseconds;
    bool linear;
  };
  const Case cases[] = {
      {"linear", {1000, 2000, 4000, 8000}, true},
      {"n log n", {1000, 2150, 4600, 9800}, true},
      {"quadratic", {1000, 4000, 16000, 64000}, false},
      // A busy machine: one size much slower than its neighbours (seen under a loaded run).
      {"linear with one slow size", {1120000, 2270000, 16730000, 29270000}, true},
      {"linear with a slow last size", {2180000, 4320000, 8600000, 55160000}, true},
      // Quadratic work stays quadratic when one doubling happens to look cheap.
      {"quadratic with one cheap doubling", {1000, 4000, 5000, 64000}, false},
      {"quadratic from a slow start", {3000, 4000, 16000, 64000}, false},
  };
  for (const Case& c : cases) {
    GrowthTimes times;
    times.smallest = 1000;
    times.nanoseconds = c.nanoseconds;
    EXPECT_EQ(times.ratio() < kLinearGrowthLimit, c.linear) << c.label << ": " << times.toString().toStdString();
  }
}

// Timed work: a busy stretch of a loaded machine that slows every timing of two neighbouring sizes
// (seen under a loaded run: 2.09, 6.41, 19.28, 19.04 ms, read as quadratic) must not read as
// quadratic, while work that does grow quadratically still does.
TEST(GrowthCheckTest, ABusyStretchOverNeighbouringSizesDoesNotReadAsQuadratic) {
  struct Case {
    const char* label;
    int exponent;                   // 1: linear work, 2: quadratic
    std::array<double, 4> slowdown;  // of each size's first three timings
    bool linear;
  };
  const Case cases[] = {
      {"linear, the middle sizes slowed", 1, {1.0, 1.5, 3.0, 1.0}, true},
      {"quadratic", 2, {1.0, 1.0, 1.0, 1.0}, false},
      {"quadratic, the smallest size slowed", 2, {2.0, 1.0, 1.0, 1.0}, false},
  };
  for (const Case& c : cases) {
    std::array<int, 4> calls{};
    const GrowthTimes times = timeGrowth(1, [&](int size) {
      const int index = std::countr_zero(unsigned(size));
      return std::function<void()>([&calls, &c, index, size] {
        const double slowdown = calls[index]++ < 3 ? c.slowdown[index] : 1.0;
        const double units = c.exponent == 1 ? size : size * size;
        QElapsedTimer timer;
        timer.start();
        while (timer.nsecsElapsed() < qint64(100000 * units * slowdown)) {
        }
      });
    });
    EXPECT_EQ(times.ratio() < kLinearGrowthLimit, c.linear) << c.label << ": " << times.toString().toStdString();
  }
}

}  // namespace
}  // namespace app::testing
