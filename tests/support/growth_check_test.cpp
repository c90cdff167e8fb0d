#include "support/growth_check.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace app::testing
