/*
 * Checks the text and rounding of fixedNumber, shortestNumber and roundHalfAway against values
 * whose binary form is known. Tables cover chosen ties, near ties and extremes, and a sweep over
 * thousands of exact ties compares fixedNumber with results worked out in integers. The functions
 * are called directly and share no state, so the tests can run in any order.
 */
#include "features/conversion/public/domain/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace app::conversion {
namespace {

// Rounding goes by the value the double really holds and not by the literal in the source, so
// 0.125 gives 0.13 while 1.005 gives 1.00. The sign stays even when the digits round to zero:
// -0.001 gives -0.00.
TEST(NumberFormatTest, FixedRoundsTheExactValueAndTiesAwayFromZero) {
  const struct {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {1.0 / 3.0, 6, "0.333333"},
      {2.0 / 3.0, 2, "0.67"},
      {1.0, 2, "1.00"},
      {0.0, 2, "0.00"},
      {480.0, 0, "480"},
      // Exact ties in binary: halves go away from zero, never to the even neighbour.
      {0.5, 0, "1"},
      {1.5, 0, "2"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {-0.5, 0, "-1"},
      {0.125, 2, "0.13"},
      {0.375, 2, "0.38"},
      {-0.125, 2, "-0.13"},
      {0.0625, 3, "0.063"},
      {1e15 + 0.5, 0, "1000000000000001"},
      // Ties that carry through nines into a new leading digit.
      {9.5, 0, "10"},
      {99.5, 0, "100"},
      {-9.5, 0, "-10"},
      {9.875, 2, "9.88"},
      {9.9921875, 2, "9.99"},
      {99.875, 2, "99.88"},
      {9.96875, 4, "9.9688"},
      {0.96875, 4, "0.9688"},
      {999.9375, 3, "999.938"},
      // Decimal-looking ties are not ties in binary: 0.285 is stored as 0.28499..., 1.005 as
      // 1.00499..., 2.675 as 2.67499..., 0.015 as 0.01499...
      {0.285, 2, "0.28"},
      {1.005, 2, "1.00"},
      {2.675, 2, "2.67"},
      {0.015, 2, "0.01"},
      {0.045, 2, "0.04"},
      {1.115, 2, "1.11"},
      // 0.35 is stored as 0.34999..., 0.45 as 0.4500000000000000111...
      {0.35, 1, "0.3"},
      {0.45, 1, "0.5"},
      {-0.001, 2, "-0.00"},
      {0.6283, 4, "0.6283"},
      {1e20, 1, "100000000000000000000.0"},
      {5e-324, 2, "0.00"},
      {0.1, 30, "0.100000000000000005551115123126"},
      {0.5, -3, "1"},  // negative decimals mean none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fixedNumber(c.value, c.decimals), QString::fromLatin1(c.expected))
        << c.value << " with " << c.decimals;
  }
}

TEST(NumberFormatTest, FixedCarriesAtEveryTieOfManyValues) {
  // k + 0.5 for k up to 10^4 and (2k+1)/8 with two decimals: the ties the builder meets in
  // rounded sizes and two-decimal filter values.
  for (int k = -10000; k <= 10000; ++k) {
    // Halves of this size are exact in a double, so each one is a true tie: k = 3 gives 3.5 and
    // expects 4, k = -3 gives -3.5 and expects -4.
    const double half = k + (k < 0 ? -0.5 : 0.5);
    const long long away = k < 0 ? k - 1 : k + 1;
    ASSERT_EQ(fixedNumber(half, 0), QString::number(away)) << half;
    ASSERT_EQ(roundHalfAway(half), away) << half;
  }
  for (int k = 0; k < 4000; ++k) {
    const double eighth = (2 * k + 1) / 8.0;  // ...0.125, ...0.375, ...0.625, ...0.875
    // An odd number of eighths times 100 always ends in .5, so cutting it off and adding one
    // rounds up: 0.125 gives 12.5, then 12, then 13, and the text "0.13".
    const long long hundredths = static_cast<long long>(eighth * 100.0) + 1;  // always up
    const QString expected = QStringLiteral("%1.%2")
                                 .arg(hundredths / 100)
                                 .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
    ASSERT_EQ(fixedNumber(eighth, 2), expected) << eighth;
    ASSERT_EQ(fixedNumber(-eighth, 2), QLatin1Char('-') + expected) << -eighth;
  }
}

TEST(NumberFormatTest, FixedHandlesTheExtremes) {
  EXPECT_EQ(fixedNumber(std::numeric_limits<double>::quiet_NaN(), 2), "nan");
  EXPECT_EQ(fixedNumber(std::numeric_limits<double>::infinity(), 2), "inf");
  EXPECT_EQ(fixedNumber(-std::numeric_limits<double>::infinity(), 0), "-inf");
  const QString largest = fixedNumber(std::numeric_limits<double>::max(), 2);
  // The largest double has 309 digits before the point; the point and two decimals add 3.
  EXPECT_EQ(largest.size(), 309 + 3);
  EXPECT_TRUE(largest.startsWith("17976931348623157")) << largest.toStdString();
  EXPECT_TRUE(largest.endsWith(".00"));
  // Sign, 309 digits, point and 30 decimals make 341 characters.
  EXPECT_EQ(fixedNumber(-std::numeric_limits<double>::max(), 30).size(), 1 + 309 + 1 + 30);
}

// Plain digits are expected from 1e-6 up to below 1e21 and an exponent outside that range. A whole
// number gets ".0", also before an exponent, as in 1.0e+21.
TEST(NumberFormatTest, ShortestReadsBackAndAlwaysShowsAPointOrExponent) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {0.6283, "0.6283"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100000.0, "100000.0"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1.0e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1.0e-07"},
      {-2.5e-8, "-2.5e-08"},
      {5e-324, "5.0e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortestNumber(c.value), QString::fromLatin1(c.expected)) << c.expected;
    // NaN equals nothing, itself included, so it cannot pass a read-back. Negative zero equals
    // zero, so its sign is checked by the text alone.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(shortestNumber(c.value).toDouble(), c.value) << c.expected;
    }
  }
}

// Converting a double outside the range of long long is undefined in C++, so such values must end
// at the nearest limit, and NaN at 0.
TEST(NumberFormatTest, RoundHalfAwaySaturates) {
  EXPECT_EQ(roundHalfAway(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(roundHalfAway(1e300), std::numeric_limits<long long>::max());
  EXPECT_EQ(roundHalfAway(-1e300), std::numeric_limits<long long>::min());
  // This is exactly -2^63, the lowest value that still fits, so here the limit is the true result.
  EXPECT_EQ(roundHalfAway(-9223372036854775808.0), std::numeric_limits<long long>::min());
  // The largest double below one half. Adding 0.5 to it gives 1.0 in double arithmetic, so
  // rounding by adding a half and cutting off would wrongly return 1.
  EXPECT_EQ(roundHalfAway(0.49999999999999994), 0);
  EXPECT_EQ(roundHalfAway(-0.4), 0);
}

}  // namespace
}  // namespace app::conversion
