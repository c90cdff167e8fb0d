// What the bookmarks and history panels show of a page: platforms by host, the address line, the
// search, the day groups and the relative visit times.

#include <gtest/gtest.h>

#include "features/browser/domain/services/browser_page_panel_rules.h"

namespace app::browser {
namespace {

TEST(BrowserPagePanelRulesTest, HostsNameTheirPlatformFirstMatchFirst) {
  struct Case {
    const char* url;
    const char* platform;  // null: none
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=1", "youtube"}, {"https://youtu.be/1", "youtube"},
      {"https://m.facebook.com/x", "facebook"},         {"https://fb.watch/x", "facebook"},
      {"https://twitter.com/a", "x"},                   {"https://x.com/a", "x"},
      {"https://box.com/a", nullptr},                   {"https://old.reddit.com/r", "reddit"},
      {"https://youtube.github.io/", "youtube"},        {"not a url at all", nullptr},
  };
  for (const Case& c : cases) {
    const auto platform = pagePlatformForUrl(QString::fromLatin1(c.url));
    EXPECT_EQ(platform.value_or(QString()), QString::fromLatin1(c.platform ? c.platform : "")) << c.url;
  }
  EXPECT_EQ(pageAddressLine(QStringLiteral("https://www.site.test/a")), QStringLiteral("site.test/a"));
  EXPECT_EQ(pageAddressLine(QStringLiteral("HTTPS://www.site.test/a")), QStringLiteral("HTTPS://www.site.test/a"));
  EXPECT_EQ(pageAddressLine(QStringLiteral("http://wwwx.test/")), QStringLiteral("wwwx.test/"));
}

TEST(BrowserPagePanelRulesTest, TheSearchMatchesAddressesOrTitlesIgnoringCase) {
  const QList<BrowserPageRecord> pages{{QStringLiteral("1"), QStringLiteral("https://www.youtube.com/watch?v=1"), QStringLiteral("Cats"), {}},
                                       {QStringLiteral("2"), QStringLiteral("https://a.test/"), QStringLiteral("Two words"), {}},
                                       {QStringLiteral("3"), QStringLiteral("https://b.test/"), QStringLiteral("One"), {}}};
  EXPECT_EQ(filterPages(pages, QStringLiteral("TUBE")).size(), 1);
  EXPECT_EQ(filterPages(pages, QStringLiteral(" ")).size(), 1);
  EXPECT_EQ(filterPages(pages, QString()).size(), 3);
}

TEST(BrowserPagePanelRulesTest, VisitsFallIntoCalendarDayGroups) {
  const QDateTime now(QDate(2026, 6, 10), QTime(15, 0));
  const auto at = [](int month, int day, int hour, int minute) {
    return BrowserHistoryEntry{QString(), QString(), QString(), QDateTime(QDate(2026, month, day), QTime(hour, minute))};
  };
  const QList<BrowserHistoryEntry> entries{at(6, 10, 0, 0), at(6, 9, 23, 59), at(6, 3, 0, 0), at(6, 4, 12, 0),
                                           at(6, 11, 8, 0), at(5, 1, 9, 0)};
  const QList<HistoryDayGroup> groups = groupHistoryByDay(entries, now);
  ASSERT_EQ(groups.size(), 4);
  EXPECT_EQ(groups[0].labelKey, QStringLiteral("browser.historyToday"));
  EXPECT_EQ(groups[0].entries.size(), 1);
  EXPECT_EQ(groups[1].entries.size(), 1);
  EXPECT_EQ(groups[2].labelKey, QStringLiteral("browser.historyThisWeek"));
  EXPECT_EQ(groups[2].entries, (QList<BrowserHistoryEntry>{at(6, 4, 12, 0), at(6, 11, 8, 0)}));
  EXPECT_EQ(groups[3].entries.size(), 2);  // seven days before today's midnight, and older
  EXPECT_TRUE(groupHistoryByDay({}, now).isEmpty());
}

TEST(BrowserPagePanelRulesTest, VisitTimesReadAsHowLongAgo) {
  const QDateTime now(QDate(2026, 6, 10), QTime(15, 0));
  struct Case {
    qint64 secondsAgo;
    const char* key;
    qint64 count;
    const char* date;
  };
  const Case cases[] = {{59, "browser.historyNow", 0, ""},          {-300, "browser.historyNow", 0, ""},
                        {61 * 60, "browser.historyHoursAgo", 1, ""}, {5 * 60, "browser.historyMinutesAgo", 5, ""},
                        {47 * 3600, "browser.historyDaysAgo", 1, ""}, {10 * 86400, "", 0, "5/31"}};
  for (const Case& c : cases) {
    const RelativeVisitTime time = relativeVisitTime(now.addSecs(-c.secondsAgo), now);
    EXPECT_EQ(time.key, QString::fromLatin1(c.key)) << c.secondsAgo;
    EXPECT_EQ(time.count, c.count) << c.secondsAgo;
    EXPECT_EQ(time.date, QString::fromLatin1(c.date)) << c.secondsAgo;
  }
}

}  // namespace
}  // namespace app::browser
