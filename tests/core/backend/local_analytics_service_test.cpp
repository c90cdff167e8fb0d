#include "core/backend/local_analytics_service.h"

#include <gtest/gtest.h>

namespace app::backend {
namespace {

TEST(LocalAnalyticsServiceTest, RecordsEventsOnlyWhileUsageTelemetryIsOn) {
  bool usage = true;
  LocalAnalyticsService service([&usage] { return usage; });
  service.track(QStringLiteral("video_play"), {{QStringLiteral("platform"), QStringLiteral("youtube")}});
  usage = false;
  service.track(QStringLiteral("video_play"), {{QStringLiteral("platform"), QStringLiteral("vimeo")}});
  usage = true;
  service.track(QString(), {});
  const std::vector<LocalAnalyticsService::Event> events = service.recorded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, QStringLiteral("video_play"));
  EXPECT_EQ(events[0].properties, (AnalyticsProperties{{QStringLiteral("platform"), QStringLiteral("youtube")}}));
  EXPECT_TRUE(events[0].at.isValid());
}

TEST(LocalAnalyticsServiceTest, LeavesOutValuesThatLookLikeLinksOrPaths) {
  LocalAnalyticsService service([] { return true; });
  service.track(QStringLiteral("video_play"), {{QStringLiteral("platform"), QStringLiteral("youtube")},
                                               {QStringLiteral("source"), QStringLiteral("https://media.test/a.mp4")},
                                               {QStringLiteral("file"), QStringLiteral("/home/someone/Videos/a.mp4")},
                                               {QStringLiteral("home"), QStringLiteral("~/Videos")},
                                               {QStringLiteral("windows"), QStringLiteral("C:\\Videos\\a.mp4")},
                                               {QStringLiteral("count"), 3},
                                               {QStringLiteral("empty"), QString()}});
  const std::vector<LocalAnalyticsService::Event> events = service.recorded();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].properties, (AnalyticsProperties{{QStringLiteral("platform"), QStringLiteral("youtube")},
                                                       {QStringLiteral("count"), 3},
                                                       {QStringLiteral("empty"), QString()}}));
}

TEST(LocalAnalyticsServiceTest, KeepsOnlyTheNewestEvents) {
  LocalAnalyticsService service([] { return true; });
  for (int n = 0; n < LocalAnalyticsService::kMaxEvents + 5; ++n)
    service.track(QStringLiteral("event"), {{QStringLiteral("n"), n}});
  const std::vector<LocalAnalyticsService::Event> events = service.recorded();
  ASSERT_EQ(int(events.size()), LocalAnalyticsService::kMaxEvents);
  EXPECT_EQ(events.front().properties[0].second.toInt(), 5);
  EXPECT_EQ(events.back().properties[0].second.toInt(), LocalAnalyticsService::kMaxEvents + 4);
}

}  // namespace
}  // namespace app::backend
