/*
 * Checks that a priority weighs by its sign, not its size: 2.0 above zero, 1.0 at zero and 0.5
 * below.
 */
#include "features/downloads/domain/services/bandwidth_rate_limiter.h"

#include <gtest/gtest.h>

#include <limits>

namespace app::downloads {
namespace {

TEST(BandwidthRateLimiterTest, WeighsStoredPriorities) {
  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::priorityWeight(1), 2.0);
  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::priorityWeight(7), 2.0);
  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::priorityWeight(0), 1.0);
  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::priorityWeight(-1), 0.5);
  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::priorityWeight(std::numeric_limits<qint64>::min()), 0.5);

  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::totalWeightSum({}), 0.0);
  // 2.0 + 1.0 + 0.5 + 1.0 = 4.5, so the repeated 0 counts twice.
  EXPECT_DOUBLE_EQ(BandwidthRateLimiter::totalWeightSum({1, 0, -1, 0}), 4.5);
}

}  // namespace
}  // namespace app::downloads
