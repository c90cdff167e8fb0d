#pragma once

// The current download speed of the whole queue, from the speeds the rows report.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>

namespace app::downloads {

struct NetworkThroughputMonitor final {
  NetworkThroughputMonitor() = delete;

  // Bytes per second: the sum of the speeds of the rows that are downloading. A negative speed
  // counts as none, and the sum stops at the largest value instead of wrapping.
  static qint64 aggregateThroughput(const QList<DownloadEntity>& downloads);
};

}  // namespace app::downloads
