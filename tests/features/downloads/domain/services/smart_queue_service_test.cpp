/*
 * Checks that download priority follows from how often a platform has completed before.
 * computePlatformFrequency reduces the download rows to counts per platform, and suggestPriority
 * looks one platform up in those counts.
 */
#include "features/downloads/domain/services/smart_queue_service.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

DownloadEntity smartQueueRow(const char* platform, DownloadStatus status) {
  DownloadEntity row;
  row.platform = QString::fromUtf8(platform);
  row.status = status;
  return row;
}

// Of the four youtube rows, the failed and the running one are left out, which gives 2. The
// completed row with an empty platform gets no entry, and comparing the whole map would reveal
// one.
TEST(SmartQueueServiceTest, CountsCompletedRowsPerPlatform) {
  const QList<DownloadEntity> rows{
      smartQueueRow("youtube", DownloadStatus::completed), smartQueueRow("youtube", DownloadStatus::completed),
      smartQueueRow("youtube", DownloadStatus::failed),    smartQueueRow("youtube", DownloadStatus::downloading),
      smartQueueRow("vimeo", DownloadStatus::completed),   smartQueueRow("", DownloadStatus::completed),
  };
  const PlatformFrequency frequency = SmartQueueService().computePlatformFrequency(rows);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(frequency, (PlatformFrequency{{QStringLiteral("youtube"), 2}, {QStringLiteral("vimeo"), 1}}));
}

// The counts sit on both sides of the borders: 5 is high, 4 and 2 are normal, 1 is low. A platform
// without an entry, or an empty name, ranks as low too.
TEST(SmartQueueServiceTest, SuggestsByHowOftenThePlatformCompleted) {
  const PlatformFrequency frequency{{QStringLiteral("a"), 5}, {QStringLiteral("b"), 4}, {QStringLiteral("c"), 2},
                                    {QStringLiteral("d"), 1}};
  const SmartQueueService service;
  EXPECT_EQ(service.suggestPriority(QStringLiteral("a"), frequency), DownloadPriority::high);
  EXPECT_EQ(service.suggestPriority(QStringLiteral("b"), frequency), DownloadPriority::normal);
  EXPECT_EQ(service.suggestPriority(QStringLiteral("c"), frequency), DownloadPriority::normal);
  EXPECT_EQ(service.suggestPriority(QStringLiteral("d"), frequency), DownloadPriority::low);
  EXPECT_EQ(service.suggestPriority(QStringLiteral("unknown"), frequency), DownloadPriority::low);
  EXPECT_EQ(service.suggestPriority(QString(), frequency), DownloadPriority::low);
}

}  // namespace
}  // namespace app::downloads
