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
  for (std::size_t i = 0; i < times.nanoseconds.size(); ++i) {
    const std::function<void()> work = prepare(smallest << i);
    // The best of three: a pause of the machine only ever adds time.
    qint64 best = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3; ++round) {
      QElapsedTimer timer;
      timer.start();
      work();
      best = std::min(best, timer.nsecsElapsed());
    }
    times.nanoseconds[i] = best;
  }
  return times;
}

}  // namespace app::testing
