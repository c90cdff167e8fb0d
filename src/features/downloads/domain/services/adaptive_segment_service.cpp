/*
 * Picks the number of download segments from measured speed. The combined throughput of the given
 * downloads is mapped to 2, 4, 8 or 16, logged and returned. With the adaptive switch off, the
 * configured maximum comes back as it is and nothing is measured or logged.
 */
#include "features/downloads/public/domain/services/adaptive_segment_service.h"

#include "core/logging/app_logger.h"
#include "features/downloads/domain/services/network_throughput_monitor.h"

#include <cmath>

namespace app::downloads {

namespace {

constexpr qint64 kAdaptiveSegmentsMiB = 1024 * 1024;

}  // namespace

qint64 AdaptiveSegmentService::segmentsForThroughput(qint64 throughput, qint64 fallback) {
  // Below 1 there is no speed to judge by, so the caller's value stands. Bounds are exclusive:
  // exactly 5 MiB/s already gives 4.
  if (throughput < 1) return fallback;
  if (throughput < 5 * kAdaptiveSegmentsMiB) return 2;
  if (throughput < 20 * kAdaptiveSegmentsMiB) return 4;
  if (throughput < 50 * kAdaptiveSegmentsMiB) return 8;
  return 16;
}

QString AdaptiveSegmentService::logMessage(qint64 segments, qint64 throughput) {
  const long long mebibytes = std::llround(static_cast<double>(throughput) / static_cast<double>(kAdaptiveSegmentsMiB));
  return QStringLiteral("Adaptive segments: %1 (bandwidth: %2 MiB/s)").arg(segments).arg(mebibytes);
}

qint64 AdaptiveSegmentService::resolveNumSegments(bool adaptiveSegments, qint64 maxSegments,
                                                  const QList<DownloadEntity>& downloads) {
  if (!adaptiveSegments) return maxSegments;
  const qint64 throughput = NetworkThroughputMonitor::aggregateThroughput(downloads);
  const qint64 segments = segmentsForThroughput(throughput, maxSegments);
  core::appLogger.info(logMessage(segments, throughput));
  return segments;
}

}  // namespace app::downloads
