#pragma once

// Number literals a tool may print where a listing expects a whole number (a duration, a count) or
// seconds since the epoch, each with what it must read as: truncated toward zero, and unknown
// when no qint64 (or no instant of a qint64 of microseconds) could hold it. The listing line around
// the value must still read.

#include <QtCore/QtGlobal>

#include <optional>
#include <span>

namespace app::testing {

struct OutsideNumberCase {
  const char* literal;
  std::optional<qint64> whole;
  std::optional<qint64> epochSeconds;
};

inline std::span<const OutsideNumberCase> outsideNumberCases() {
  static constexpr OutsideNumberCase kCases[] = {
      {"61.9", 61, 61},
      {"-61.9", -61, -61},
      {"1700000000", 1'700'000'000, 1'700'000'000},
      {"-0.0", 0, 0},
      {"1e-999", 0, 0},  // below the smallest double: zero
      {"1e13", 10'000'000'000'000, std::nullopt},
      {"9000000000000000000", 9'000'000'000'000'000'000, std::nullopt},
      {"1e300", std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt},
      {"-9.3e18", std::nullopt, std::nullopt},
      {"9223372036854775807", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"1e999", std::nullopt, std::nullopt},  // beyond a double
      {"-1e999", std::nullopt, std::nullopt},
  };
  return kCases;
}

}  // namespace app::testing
