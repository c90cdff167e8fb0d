#include "growth_check.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>

#include <algorithm>
#include <limits>

namespace app::testing {

double GrowthTimes::ratio() const {
  std::array<double, 3> steps{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i] = double(std::max<qint64>(nanoseconds[i + 1], 1)) / double(std::max<qint64>(nanoseconds[i], 1));
  }
  std::sort(steps.begin(), steps.end());
  return steps[1] * steps[1] * steps[1];
}

QString GrowthTimes::toString() const {
  QStringList parts;
  for (std::size_t i = 0; i < nanoseconds.size(); ++i) {
    parts << QStringLiteral("%1: %2 ms").arg(smallest << i).arg(double(nanoseconds[i]) / 1e6, 0, 'f', 2);
  }
  return parts.join(QStringLiteral(", ")) + QStringLiteral(" (ratio %1)").arg(ratio(), 0, 'f', 1);
}

GrowthTimes timeGrowth(int smallest, const std::function<std::function<void()>(int size)>& prepare) {
  GrowthTimes times;
  times.smallest = smallest;
  std::array<std::function<void()>, 4> works;
  for (std::size_t i = 0; i < works.size(); ++i) works[i] = prepare(smallest << i);
  times.nanoseconds.fill(std::numeric_limits<qint64>::max());
  // The best of several rounds, each round timing every size once: a pause of the machine only ever
  // adds time, and a busy stretch of a loaded machine then slows one round of every size instead of
  // every round of one or two neighbouring sizes, which would read as a steeper growth.
  const auto timeRounds = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < works.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        works[i]();
        times.nanoseconds[i] = std::min(times.nanoseconds[i], timer.nsecsElapsed());
      }
    }
  };
  timeRounds(5);
  // Growth that reads as quadratic is timed again before it is believed: more rounds can only take
  // noise out, so work that really grows quadratically reads the same.
  if (times.ratio() >= kLinearGrowthLimit) timeRounds(5);
  return times;
}

}  // namespace app::testing
