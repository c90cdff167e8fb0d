#pragma once

// How a cost grows with its input: a run is timed at four sizes, each twice the last, best of three
// each. Eight times the input costs about eight times as long when the work is linear and 64
// times when it is quadratic, so a ratio between the two tells them apart without any absolute
// time limit.

#include <QtCore/QString>

#include <array>
#include <functional>

namespace app::testing {

// Above this ratio (time at eight times the size over the time at the size) the cost grows faster
// than n log n would.
inline constexpr double kLinearGrowthLimit = 24.0;

struct GrowthTimes {
  int smallest = 0;
  std::array<qint64, 4> nanoseconds{};

  double ratio() const;
  // "2000: 1.2 ms, 4000: ..." for a failure message.
  QString toString() const;
};

// `prepare(size)` builds the input of one size (untimed) and returns the work to time on it.
GrowthTimes timeGrowth(int smallest, const std::function<std::function<void()>(int size)>& prepare);

}  // namespace app::testing
