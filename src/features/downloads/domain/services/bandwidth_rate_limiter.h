#pragma once

// Priorities as weights of the bandwidth share that scheduled starts divide between them.

#include <QtCore/QList>

namespace app::downloads {

struct BandwidthRateLimiter final {
  BandwidthRateLimiter() = delete;

  // Of a stored priority: 1 or more (high) 2.0, below 0 (low) 0.5, otherwise 1.0.
  static double priorityWeight(qint64 storedPriority);
  // 0 for no priorities.
  static double totalWeightSum(const QList<qint64>& storedPriorities);
};

}  // namespace app::downloads
