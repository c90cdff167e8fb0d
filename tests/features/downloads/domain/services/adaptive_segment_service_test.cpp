/*
 * Checks how the segment count of a new download follows from the bandwidth that running downloads
 * already use. The rows are built in memory with just a status and a speed, so no database or
 * network takes part. The first tests take the steps apart: summing speeds, mapping the sum to a
 * count, and wording the log line. The last one runs summing and mapping together through
 * resolveNumSegments, with the adaptive switch off and on.
 */
#include "features/downloads/public/domain/services/adaptive_segment_service.h"

#include "features/downloads/domain/services/network_throughput_monitor.h"

#include <gtest/gtest.h>

#include <limits>

namespace app::downloads {
namespace {

// Speeds are in bytes per second, so multiples of this give the MiB/s figures that the bands and
// the log text use.
constexpr qint64 kSegmentsMiB = 1048576;

DownloadEntity segmentsRow(DownloadStatus status, qint64 speed) {
  DownloadEntity row;
  row.status = status;
  row.speed = speed;
  return row;
}

// The paused and merging rows carry 50 MiB/s apiece, so counting either would swamp the sum. The
// -400 row has to add nothing; subtracting it would leave the result 400 short.
TEST(AdaptiveSegmentServiceTest, ThroughputSumsDownloadingRowsOnly) {
  const QList<DownloadEntity> rows{
      segmentsRow(DownloadStatus::downloading, 3 * kSegmentsMiB),
      segmentsRow(DownloadStatus::downloading, 100),
      segmentsRow(DownloadStatus::paused, 50 * kSegmentsMiB),
      segmentsRow(DownloadStatus::merging, 50 * kSegmentsMiB),
      segmentsRow(DownloadStatus::downloading, -400),
  };
  EXPECT_EQ(NetworkThroughputMonitor::aggregateThroughput(rows), 3 * kSegmentsMiB + 100);
  EXPECT_EQ(NetworkThroughputMonitor::aggregateThroughput({}), 0);
  // Adding two maximal speeds would overflow qint64, which is undefined behaviour in C++, so the
  // sum has to stop at the maximum.
  const qint64 most = std::numeric_limits<qint64>::max();
  EXPECT_EQ(NetworkThroughputMonitor::aggregateThroughput(
                {segmentsRow(DownloadStatus::downloading, most), segmentsRow(DownloadStatus::downloading, most)}),
            most);
}

TEST(AdaptiveSegmentServiceTest, SegmentsGrowWithThroughput) {
  // A band includes its lower edge: one byte below 5 MiB/s gives 2, exactly 5 MiB/s gives 4. The
  // fallback passed in is 6, which no band yields, so the two kinds of result can't be confused.
  const std::pair<qint64, qint64> cases[] = {
      {-1, 6},
      {0, 6},  // nothing moves: the fallback
      {1, 2},
      {5 * kSegmentsMiB - 1, 2},
      {5 * kSegmentsMiB, 4},
      {20 * kSegmentsMiB - 1, 4},
      {20 * kSegmentsMiB, 8},
      {50 * kSegmentsMiB - 1, 8},
      {50 * kSegmentsMiB, 16},
      {std::numeric_limits<qint64>::max(), 16},
  };
  for (const auto& [throughput, segments] : cases) {
    EXPECT_EQ(AdaptiveSegmentService::segmentsForThroughput(throughput, 6), segments) << throughput;
  }
}

TEST(AdaptiveSegmentServiceTest, LogMessageRoundsTheBandwidthToWholeMebibytes) {
  const auto text = [](qint64 segments, qint64 throughput) {
    return AdaptiveSegmentService::logMessage(segments, throughput).toStdString();
  };
  EXPECT_EQ(text(8, 15 * kSegmentsMiB), "Adaptive segments: 8 (bandwidth: 15 MiB/s)");
  EXPECT_EQ(text(2, kSegmentsMiB / 2), "Adaptive segments: 2 (bandwidth: 1 MiB/s)");  // half: away from zero
  EXPECT_EQ(text(2, kSegmentsMiB / 2 - 1), "Adaptive segments: 2 (bandwidth: 0 MiB/s)");
  EXPECT_EQ(text(4, 0), "Adaptive segments: 4 (bandwidth: 0 MiB/s)");
}

TEST(AdaptiveSegmentServiceTest, NewDownloadsUseTheSettingUnlessAdaptive) {
  const QList<DownloadEntity> fast{segmentsRow(DownloadStatus::downloading, 30 * kSegmentsMiB)};
  EXPECT_EQ(AdaptiveSegmentService::resolveNumSegments(false, 3, fast), 3);
  // 30 MiB/s lies between the edges at 20 and 50, hence 8. Without rows the sum is 0 and the
  // setting, 3, comes back as the fallback.
  EXPECT_EQ(AdaptiveSegmentService::resolveNumSegments(true, 3, fast), 8);
  EXPECT_EQ(AdaptiveSegmentService::resolveNumSegments(true, 3, {}), 3);
}

}  // namespace
}  // namespace app::downloads
