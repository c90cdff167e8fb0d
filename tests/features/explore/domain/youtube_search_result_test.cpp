// The texts a search result shows and its value rules.

#include "features/explore/domain/youtube_search_result.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Local time on purpose: the age counts local calendar days, so the same cases hold in any time
// zone.
QDateTime localAt(int y, int m, int d, int hour = 0) { return QDateTime(QDate(y, m, d), QTime(hour, 0), Qt::LocalTime); }

// Builds the expected text from the plural entry itself, so it follows the wording in the language
// file. A few literal texts below check that the entry resolves to real words.
QString ago(const char* unit, qint64 count) {
  return l10n::cldrPlural(QStringLiteral("youtubeSearch.uploaded%1Ago").arg(QLatin1String(unit)), count,
                          {{QStringLiteral("count"), QString::number(count)}});
}

// Loads English before each test. A failed assertion in SetUp keeps the test body from running, so
// a missing language does not show up as a series of wrong texts.
class YouTubeSearchResultTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
};

TEST_F(YouTubeSearchResultTextTest, UploadAgeCountsLocalCalendarDays) {
  YouTubeSearchResult r;
  r.uploadDate = QStringLiteral("20240101");
  // January 1 to 29 is 28 days, and 28 / 7 gives 4 weeks.
  EXPECT_EQ(r.formattedUploadDate(localAt(2024, 1, 29)), ago("Weeks", 4));
  EXPECT_EQ(r.formattedUploadDate(localAt(2024, 1, 29)), QStringLiteral("4 weeks ago"));
  // At 30 days the unit changes to months, although 30 / 7 would still give 4 weeks. March 2 is 61
  // days on, and 61 / 30 gives 2 months.
  EXPECT_EQ(r.formattedUploadDate(localAt(2024, 1, 31)), QStringLiteral("1 month ago"));
  EXPECT_EQ(r.formattedUploadDate(localAt(2024, 3, 2)), ago("Months", 2));
  EXPECT_EQ(r.formattedUploadDate(localAt(2024, 1, 2, 13)), QStringLiteral("1 day ago"));
  EXPECT_EQ(r.formattedUploadDate(localAt(2025, 1, 1)), QStringLiteral("1 year ago"));
  // The upload lies 12 hours ahead of this moment, less than a whole day, and still reads as
  // today. Two days ahead, as in the next check, shows the date with its year instead.
  EXPECT_EQ(r.formattedUploadDate(localAt(2023, 12, 31, 12)), QStringLiteral("Today"));
  EXPECT_NE(r.formattedUploadDate(localAt(2023, 12, 30)), QStringLiteral("Today"));
  EXPECT_TRUE(r.formattedUploadDate(localAt(2023, 12, 30)).contains(QStringLiteral("2024")));
  // Month 13 is the next January.
  r.uploadDate = QStringLiteral("20231301");
  EXPECT_EQ(r.formattedUploadDate(localAt(2024, 1, 1, 9)), QStringLiteral("Today"));
}

// The age is found anywhere in the text and in any letter case, so "Streamed 2 hours ago" loses
// its first word. Hours and minutes are abbreviated, and seconds become "Just now" without their
// count. Text with no known age is shown trimmed.
TEST_F(YouTubeSearchResultTextTest, UploadTextsReadTheAgePattern) {
  struct Case {
    const char* text;
    QString shown;
  };
  const Case cases[] = {
      {"3 weeks ago", ago("Weeks", 3)},
      {"Streamed 2 hours ago", QStringLiteral("2h ago")},
      {"5 MINUTES AGO", QStringLiteral("5m ago")},
      {"10 seconds ago", QStringLiteral("Just now")},
      {"1 year ago", ago("Years", 1)},
      {"today", QStringLiteral("Today")},
      {"  last spring ", QStringLiteral("last spring")},
      {"", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    YouTubeSearchResult r;
    r.uploadDate = QString::fromUtf8(c.text);
    EXPECT_EQ(r.formattedUploadDate(localAt(2024, 6, 1)), c.shown);
  }
  EXPECT_EQ(YouTubeSearchResult{}.formattedUploadDate(), QString());
}

TEST_F(YouTubeSearchResultTextTest, ViewCountsAndDurations) {
  // The unit is chosen before rounding: 999999 is below a million, so 999.999 thousand prints as
  // "1000.0K" and not as "1.0M".
  const std::pair<qint64, const char*> views[] = {
      {999, "999 views"}, {1500, "1.5K views"}, {999999, "1000.0K views"}, {2000000000, "2.0B views"}, {3400000, "3.4M views"}};
  for (const auto& [count, shown] : views) {
    YouTubeSearchResult r;
    r.viewCount = count;
    EXPECT_EQ(r.formattedViewCount(), QString::fromLatin1(shown)) << count;
  }
  // Hours appear only from 3600 s on, and without padding: 3723 is 1 h, 2 min and 3 s. Zero is a
  // known length and reads "00:00", while an unset one gives an empty text below.
  const std::pair<qint64, const char*> durations[] = {{59, "00:59"}, {3600, "1:00:00"}, {0, "00:00"}, {307, "05:07"}, {3723, "1:02:03"}};
  for (const auto& [seconds, shown] : durations) {
    YouTubeSearchResult r;
    r.durationSeconds = seconds;
    EXPECT_EQ(r.formattedDuration(), QString::fromLatin1(shown)) << seconds;
  }
  EXPECT_EQ(YouTubeSearchResult{}.formattedViewCount(), QString());
  EXPECT_EQ(YouTubeSearchResult{}.formattedDuration(), QString());
}

// An address with "/@name" is not enough to make a channel: this record has a duration and counts
// as a video.
TEST(YouTubeSearchResultTest, ChannelTestAndPlatformStills) {
  YouTubeSearchResult video;
  video.id = QStringLiteral("abc");
  video.durationSeconds = 30;
  video.url = QStringLiteral("https://www.youtube.com/@name/videos");
  EXPECT_FALSE(video.isChannel());
  video.thumbnail = QStringLiteral("https://i.ytimg.com/vi/abc/hq720.jpg");
  // Only the last part of the path is swapped, so the still belongs to the same video. A picture
  // on another host is returned unchanged.
  EXPECT_EQ(video.maxResThumbnail(), QStringLiteral("https://i.ytimg.com/vi/abc/maxresdefault.jpg"));
  EXPECT_EQ(video.highQualityThumbnail(), QStringLiteral("https://i.ytimg.com/vi/abc/mqdefault.jpg"));
  video.thumbnail = QStringLiteral("https://cdn.example/abc.jpg");
  EXPECT_EQ(video.maxResThumbnail(), video.thumbnail);
  video.thumbnail = QString();
  // Without a thumbnail there is no result; no address is made up from the video id.
  EXPECT_EQ(video.maxResThumbnail(), std::nullopt);

  YouTubeSearchResult channel;
  channel.id = QStringLiteral("UC1");
  channel.url = QStringLiteral("https://www.youtube.com/user/name");
  channel.thumbnail = QStringLiteral("https://yt3.ggpht.youtube.com/x");
  EXPECT_TRUE(channel.isChannel());
  // This host name also contains "youtube.com", yet the channel picture has to stay as it is.
  EXPECT_EQ(channel.maxResThumbnail(), channel.thumbnail);
}

TEST(YouTubeSearchResultTest, EqualRecordsHashAlikeAndPrintEveryField) {
  YouTubeSearchResult a;
  a.id = QStringLiteral("a");
  a.title = QStringLiteral("T");
  a.viewCount = 3;
  a.releaseTimestamp = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  YouTubeSearchResult b = a;
  // Equality compares the moment and not the offset it is written in, so the hash must ignore the
  // offset too or a QSet would hold the same record twice.
  b.releaseTimestamp = a.releaseTimestamp->toOffsetFromUtc(3600);  // the same moment elsewhere
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  b.viewCount = std::nullopt;
  EXPECT_NE(a, b);
  YouTubeSearchResult zero = a;
  // A count of zero is known and an unset one is not, so the two records must differ.
  zero.viewCount = 0;
  EXPECT_NE(zero, b);
  EXPECT_EQ(QSet<YouTubeSearchResult>({a, b, zero, a}).size(), 3);
  // Unset optional fields print "null", while the url is a plain string and prints as nothing. The
  // time is written in UTC with milliseconds.
  EXPECT_EQ(a.toString(),
            QStringLiteral("YouTubeSearchResult(id: a, title: T, channel: null, channelId: null, thumbnail: null, "
                           "durationSeconds: null, viewCount: 3, uploadDate: null, url: , description: null, "
                           "liveStatus: null, releaseTimestamp: 2023-11-14T22:13:20.000Z, availability: null)"));
}

}  // namespace
}  // namespace app::explore
