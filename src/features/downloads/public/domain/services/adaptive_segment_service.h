#pragma once

// How many parallel segments a new download uses: more when the queue already moves data fast,
// since a fast line gains from more connections and a slow one only splits its bandwidth.

#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::downloads {

struct AdaptiveSegmentService final {
  AdaptiveSegmentService() = delete;

  // Below 1 B/s `fallback`; below 5 MiB/s 2; below 20 MiB/s 4; below 50 MiB/s 8; otherwise 16.
  static qint64 segmentsForThroughput(qint64 throughput, qint64 fallback);
  // "Adaptive segments: <segments> (bandwidth: <MiB/s, whole, halves away from zero> MiB/s)".
  static QString logMessage(qint64 segments, qint64 throughput);
  // The segments of a new download: `maxSegments` when adaptive segments are off (the downloads
  // are then not looked at); otherwise chosen from the throughput of `downloads`, with
  // `maxSegments` while nothing moves, and logged.
  static qint64 resolveNumSegments(bool adaptiveSegments, qint64 maxSegments, const QList<DownloadEntity>& downloads);
};

}  // namespace app::downloads
