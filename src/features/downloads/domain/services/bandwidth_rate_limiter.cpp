/*
 * Turns stored priorities into weights and adds them up: priorities 1, 0 and -1 give 2.0 + 1.0 +
 * 0.5 = 3.5.
 */
#include "features/downloads/domain/services/bandwidth_rate_limiter.h"

namespace app::downloads {

double BandwidthRateLimiter::priorityWeight(qint64 storedPriority) {
  if (storedPriority >= 1) return 2.0;
  if (storedPriority < 0) return 0.5;
  return 1.0;
}

double BandwidthRateLimiter::totalWeightSum(const QList<qint64>& storedPriorities) {
  double sum = 0;
  for (const qint64 priority : storedPriorities) sum += priorityWeight(priority);
  return sum;
}

}  // namespace app::downloads
