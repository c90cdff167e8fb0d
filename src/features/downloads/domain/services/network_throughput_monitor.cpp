/*
 * Adds up the speeds of the downloading rows in one pass and keeps no state.
 */
#include "features/downloads/domain/services/network_throughput_monitor.h"

#include <limits>

namespace app::downloads {

qint64 NetworkThroughputMonitor::aggregateThroughput(const QList<DownloadEntity>& downloads) {
  constexpr qint64 kMost = std::numeric_limits<qint64>::max();
  qint64 sum = 0;
  for (const DownloadEntity& row : downloads) {
    if (row.status != DownloadStatus::downloading || row.speed <= 0) continue;
    // Compares with the room left, because adding first could already overflow.
    sum = row.speed > kMost - sum ? kMost : sum + row.speed;
  }
  return sum;
}

}  // namespace app::downloads
