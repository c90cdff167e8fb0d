/*
 * Checks the fixed mappings around download statuses: stored names, the active group, display
 * keys, priority numbers and telemetry names. Loops over DownloadStatuses::values() cover the
 * whole enum, while literal expectations pin single names and numbers. Each test stands alone.
 */
#include "features/downloads/records/download_status.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

// Matching neither trims nor ignores case, so " completed" and "Completed" both fall back to
// pending instead of reporting an error.
TEST(DownloadStatusTest, StoredNamesReadBackExactlyAndAnythingElseIsPending) {
  for (const DownloadStatus status : DownloadStatuses::values()) {
    EXPECT_EQ(DownloadStatuses::fromDbString(name(status)), status) << name(status).toStdString();
  }
  EXPECT_EQ(DownloadStatuses::values().size(), 12);
  EXPECT_EQ(name(DownloadStatus::waitingForNetwork), QStringLiteral("waitingForNetwork"));
  for (const char* text : {"", "Completed", "COMPLETED", "postprocessing", "done", " completed"}) {
    EXPECT_EQ(DownloadStatuses::fromDbString(QString::fromLatin1(text)), DownloadStatus::pending) << text;
  }
}

TEST(DownloadStatusTest, TheFirstSevenStatusesAreActive) {
  QList<DownloadStatus> active;
  for (const DownloadStatus status : DownloadStatuses::values()) {
    if (isActive(status)) active.append(status);
  }
  // The comparison is ordered, so moving a status within values() can fail here even if the active
  // group is unchanged. waitingForNetwork is not in the group.
  EXPECT_EQ(active, (QList<DownloadStatus>{DownloadStatus::pending, DownloadStatus::queued, DownloadStatus::downloading,
                                           DownloadStatus::postProcessing, DownloadStatus::merging,
                                           DownloadStatus::remuxing, DownloadStatus::converting}));
}

TEST(DownloadStatusTest, DownloadingShowsTheActiveText) {
  // The key for downloading ends in "active", not in the name of the status, so keys can't be
  // built from names alone.
  EXPECT_EQ(displayLabelKey(DownloadStatus::downloading), QStringLiteral("downloadStatus.active"));
  EXPECT_EQ(displayLabelKey(DownloadStatus::waitingForNetwork), QStringLiteral("downloadStatus.waitingForNetwork"));
  // Every status and priority has an English text (a missing key would come back as the key).
  for (const DownloadStatus status : DownloadStatuses::values()) {
    EXPECT_NE(displayLabel(status), displayLabelKey(status)) << name(status).toStdString();
  }
  // Priorities are listed by hand here, so a new one has to be added to be covered.
  for (const DownloadPriority priority : {DownloadPriority::low, DownloadPriority::normal, DownloadPriority::high}) {
    EXPECT_NE(displayLabel(priority), displayLabelKey(priority)) << name(priority).toStdString();
  }
}

TEST(DownloadStatusTest, PriorityValuesMapBothWays) {
  EXPECT_EQ(priorityValue(DownloadPriority::low), -1);
  EXPECT_EQ(priorityValue(DownloadPriority::normal), 0);
  EXPECT_EQ(priorityValue(DownloadPriority::high), 1);
  // Numbers outside -1 to 1 are not clamped to the nearest priority: 2 reads as normal, not high,
  // and -2 as normal, not low.
  const std::pair<qint64, DownloadPriority> cases[] = {
      {1, DownloadPriority::high}, {-1, DownloadPriority::low}, {0, DownloadPriority::normal},
      {2, DownloadPriority::normal}, {-2, DownloadPriority::normal}, {100, DownloadPriority::normal}};
  for (const auto& [stored, expected] : cases) EXPECT_EQ(priorityFromValue(stored), expected) << stored;
}

TEST(DownloadStatusTest, RetrySourceTelemetryNames) {
  EXPECT_EQ(telemetryName(RetrySource::fixNotification), QStringLiteral("fix_notification"));
  // The enumerator ends in an underscore because auto is a C++ keyword; the telemetry name must
  // not carry it.
  EXPECT_EQ(telemetryName(RetrySource::auto_), QStringLiteral("auto"));
  EXPECT_EQ(telemetryName(RetrySource::row), QStringLiteral("row"));
}

}  // namespace
}  // namespace app::downloads
