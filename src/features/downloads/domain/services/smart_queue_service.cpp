/*
 * Counts completed downloads by platform and turns such a count into a priority; the caller
 * carries the table from the first step to the second.
 */
#include "features/downloads/domain/services/smart_queue_service.h"

namespace app::downloads {

PlatformFrequency SmartQueueService::computePlatformFrequency(const QList<DownloadEntity>& downloads) const {
  PlatformFrequency frequency;
  for (const DownloadEntity& row : downloads) {
    if (row.status != DownloadStatus::completed || row.platform.isEmpty()) continue;
    ++frequency[row.platform];
  }
  return frequency;
}

DownloadPriority SmartQueueService::suggestPriority(const QString& platform, const PlatformFrequency& frequency) const {
  // A platform missing from the table counts as 0 and gets low.
  const int count = frequency.value(platform, 0);
  if (count > 4) return DownloadPriority::high;
  if (count < 2) return DownloadPriority::low;
  return DownloadPriority::normal;
}

}  // namespace app::downloads
