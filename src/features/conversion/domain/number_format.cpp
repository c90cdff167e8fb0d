#include "features/conversion/public/domain/number_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace app::conversion {
namespace {

constexpr int kMaxDecimals = 30;

QString fromChars(const char* begin, const char* end) {
  return QString::fromLatin1(begin, static_cast<qsizetype>(end - begin));
}

// True when |value| lies exactly halfway between two neighbours with `decimals` digits. That is
// the case exactly when the value's lowest set bit has the weight 2^-(decimals + 1): then
// value * 2 * 10^decimals is an odd integer, and for no other finite value.
bool isExactTie(double value, int decimals) {
  if (value == 0.0) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // value = fraction * 2^exponent
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  const int lowestBit = exponent - 64 + std::countr_zero(mantissa);
  return lowestBit == -(decimals + 1);
}

}  // namespace

QString fixedNumber(double value, int decimals) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  // Room for 309 integer digits, the sign, the point and the decimals.
  std::array<char, 400> buffer{};
  if (!std::isfinite(value) || !isExactTie(value, decimals)) {
    // Correctly rounded from the exact value; only exact ties depend on the rounding rule.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return fromChars(buffer.data(), result.ptr);
  }
  // An exact tie: its digits one place further are exact and end in 5; drop the 5 and carry one
  // into the last kept digit.
  auto result = std::to_chars(buffer.data() + 1, buffer.data() + buffer.size(), value,
                              std::chars_format::fixed, decimals + 1);
  char* const first = buffer.data() + 1;
  char* end = result.ptr - 1;  // without the trailing 5
  if (decimals == 0) --end;    // and without the point before it
  char* digit = end - 1;
  const char* const lowest = (*first == '-') ? first + 1 : first;
  while (true) {
    if (*digit == '.') {
      --digit;
      continue;
    }
    if (*digit != '9') {
      ++*digit;
      break;
    }
    *digit = '0';
    if (digit == lowest) {
      // 9.95 -> 10.0: one more leading digit, placed after the sign.
      char* start = first - 1;
      if (*first == '-') {
        start[0] = '-';
        start[1] = '1';
      } else {
        start[0] = '1';
      }
      return fromChars(start, end);
    }
    --digit;
  }
  return fromChars(first, end);
}

QString shortestNumber(double value) {
  if (!std::isfinite(value)) return fixedNumber(value, 0);
  std::array<char, 64> buffer{};
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21);
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  QString text = fromChars(buffer.data(), result.ptr);
  if (plain) {
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
  } else if (const auto exponent = text.indexOf(QLatin1Char('e'));
             exponent >= 0 && !text.left(exponent).contains(QLatin1Char('.'))) {
    text.insert(exponent, QStringLiteral(".0"));
  }
  return text;
}

long long roundHalfAway(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it converts without overflow.
  constexpr double limit = 9223372036854775808.0;
  const double rounded = std::round(value);
  if (rounded >= limit) return std::numeric_limits<long long>::max();
  if (rounded < -limit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(rounded);
}

}  // namespace app::conversion
