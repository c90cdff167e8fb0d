// The daily topics, the interleaving and the locale's country of the discovery feeds.

#include "features/explore/domain/explore_feed_rules.h"

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Pins down the pure rules behind the discovery feeds: which topics a day gets, how several result
// lists become one, and which region a locale stands for. Records are built from an id alone, with
// a duration and a watch address so that they count as videos, and lists get numbered ids such as
// a0 and a1. The order of a mixed list can therefore be read from its ids. Nothing here needs a
// network or a clock, since the day is passed in.
YouTubeSearchResult feedRecord(const QString& id) {
  YouTubeSearchResult r;
  r.id = id;
  r.title = id;
  r.durationSeconds = 10;
  r.url = QStringLiteral("https://www.youtube.com/watch?v=") + id;
  return r;
}

QList<YouTubeSearchResult> feedRecords(const QString& prefix, int count) {
  QList<YouTubeSearchResult> out;
  for (int i = 0; i < count; ++i) out.append(feedRecord(prefix + QString::number(i)));
  return out;
}

TEST(ExploreFeedRulesTest, TheDayPicksAWindowOfFourTopics) {
  struct Case {
    QDate day;
    QStringList topics;
  };
  // The ten topics form a ring and each day moves on by four. Counting from 1 January 2020 as day
  // 0, day 2 starts at place 8 and wraps after Drawing to Music; day 5 starts at 20 mod 10 = 0,
  // the first window again. The day before gives -4, which becomes place 6, Science.
  const Case cases[] = {
      {QDate(2020, 1, 1), {"Music", "Gaming", "Football", "Tech"}},
      {QDate(2020, 1, 2), {"Cooking", "Travel", "Science", "Funny"}},
      {QDate(2020, 1, 3), {"Workout", "Drawing", "Music", "Gaming"}},
      {QDate(2020, 1, 6), {"Music", "Gaming", "Football", "Tech"}},
      // Before the first day the remainder stays non-negative.
      {QDate(2019, 12, 31), {"Science", "Funny", "Workout", "Drawing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
    EXPECT_EQ(exploreMixedFeedTopics(c.day), c.topics);
  }
}

TEST(ExploreFeedRulesTest, InterleavingTakesEachRankInTopicOrderAndEachIdOnce) {
  // The sizes are 12, 3, 0 and 12, so all 27 records are kept. The empty third list takes no turn,
  // which is why d0 directly follows b0, and short lists simply drop out of later ranks.
  const QList<YouTubeSearchResult> mixed = interleaveByRank({feedRecords("a", 12), feedRecords("b", 3), {}, feedRecords("d", 12)});
  ASSERT_EQ(mixed.size(), 27);
  EXPECT_EQ(mixed.at(0).id, QStringLiteral("a0"));
  EXPECT_EQ(mixed.at(1).id, QStringLiteral("b0"));
  EXPECT_EQ(mixed.at(2).id, QStringLiteral("d0"));
  EXPECT_EQ(mixed.at(3).id, QStringLiteral("a1"));

  QList<YouTubeSearchResult> second = feedRecords("b", 2);
  // The second list is now a1, b0, b1. Rank 0 yields a0 and a1; at rank 1 the first list's own a1
  // is already taken, so only b0 follows, then b1.
  second.prepend(feedRecord(QStringLiteral("a1")));
  const QList<YouTubeSearchResult> shared = interleaveByRank({feedRecords("a", 2), second});
  QStringList ids;
  for (const YouTubeSearchResult& r : shared) ids.append(r.id);
  EXPECT_EQ(ids, (QStringList{"a0", "a1", "b0", "b1"}));
}

TEST(ExploreFeedRulesTest, ChannelsAreDroppedAndReplacedCountryCodesMapped) {
  YouTubeSearchResult channel = feedRecord(QStringLiteral("UC1"));
  // Without a duration and with a /channel/ address, this record counts as a channel.
  channel.durationSeconds.reset();
  channel.url = QStringLiteral("https://www.youtube.com/channel/UC1");
  EXPECT_EQ(withoutChannels({channel, feedRecord(QStringLiteral("v"))}).size(), 1);
  // Withdrawn country codes map to their successors in either case, as bu shows. A code that is
  // not two letters long, empty or USA here, becomes US.
  const std::pair<const char*, const char*> codes[] = {{"ZR", "CD"}, {"bu", "MM"}, {"DD", "DE"}, {"FX", "FR"},
                                                       {"TP", "TL"}, {"YD", "YE"}, {"GB", "GB"}, {"", "US"},
                                                       {"USA", "US"}};
  for (const auto& [code, region] : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(regionOfLocaleCode(QString::fromLatin1(code)), QString::fromLatin1(region));
  }
  EXPECT_EQ(localeTerritoryCode(QLocale(QLocale::German, QLocale::Austria)), QStringLiteral("AT"));
  // The C locale has no territory and gives an empty text, which the mapping above turns into US.
  EXPECT_EQ(localeTerritoryCode(QLocale::c()), QString());
}

}  // namespace
}  // namespace app::explore
