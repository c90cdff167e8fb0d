#pragma once

// Marks a new download as boosted when its platform is one the user downloads from often. The mark
// is for the screens only: it changes neither the stored priority nor the order of the queue.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

namespace app::downloads {

// Platform text -> completed downloads of that platform.
using PlatformFrequency = QHash<QString, int>;

class SmartQueueService final {
public:
  // Completed rows only; rows without a platform are not counted.
  PlatformFrequency computePlatformFrequency(const QList<DownloadEntity>& downloads) const;
  // More than four completed downloads: high; fewer than two: low; otherwise normal.
  DownloadPriority suggestPriority(const QString& platform, const PlatformFrequency& frequency) const;
};

}  // namespace app::downloads
