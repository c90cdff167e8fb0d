#pragma once

// Numbers written into ffmpeg arguments. ffmpeg parses these texts, so they never depend on the
// locale, and a value that lies exactly halfway rounds away from zero (2.5 -> "3", 0.125 -> "0.13").

#include <QtCore/QString>

namespace app::conversion {

// Exactly `decimals` digits after the point (none and no point for 0), rounded to nearest from the
// value's exact binary form, halves away from zero: 1/3 with 6 gives "0.333333", 0.285 with 2
// gives "0.28" (it is stored as 0.28499...). Negative results keep their sign ("-0.00" for
// -0.001). Decimals beyond 30 are clamped to 30; non-finite values give "nan", "inf" or "-inf".
QString fixedNumber(double value, int decimals);

// The shortest text that reads back as the same value, always with a point or an exponent:
// 1 -> "1.0", 0.25 -> "0.25", 1e21 -> "1.0e+21", 1e-7 -> "1.0e-07". Plain decimals for magnitudes
// from 1e-6 to below 1e21, so everyday values never come out in exponent form.
QString shortestNumber(double value);

// Rounds to the nearest integer, halves away from zero; values beyond the 64-bit range saturate
// and NaN gives 0.
long long roundHalfAway(double value);

}  // namespace app::conversion
