#pragma once

// How a cost grows with its input: a run is timed at four sizes, each twice the last, best of three
// each. Each doubling of linear work costs about twice as long and of quadratic work four times, so
// the growth over eight times the input (about 8 against 64) tells them apart without any absolute
// time limit. The growth is taken from the middle one of the three doublings, cubed: a busy machine
// can make one size slow (a page-fault storm, a cache that no longer holds the input), which would
// otherwise read as a quadratic; quadratic work is four times slower at every doubling.

#include <QtCore/QString>

#include <array>
#include <functional>

namespace app::testing {

// Above this ratio (the growth over eight times the size, as above) the cost grows faster than
// n log n would.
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
