// Client-side filters and sorts over fetched results, and the channel list of a mixed result list.

#include "features/explore/domain/channel_search_results.h"
#include "features/explore/domain/youtube_search_filters.h"

#include "core/l10n/localization_layer.h"

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Optional fields left out stay unset rather than zero, which matters because the filters and
// sorts treat an unknown value differently from a small one.
YouTubeSearchResult video(const char* id, std::optional<qint64> seconds = std::nullopt,
                          std::optional<QString> uploaded = std::nullopt, std::optional<qint64> views = std::nullopt) {
  YouTubeSearchResult r;
  r.id = QString::fromLatin1(id);
  r.url = QStringLiteral("https://www.youtube.com/watch?v=") + r.id;
  r.durationSeconds = seconds;
  r.uploadDate = std::move(uploaded);
  r.viewCount = views;
  return r;
}

// Has no duration, date or views; the "/@" address is what sets it apart from a video built
// without those values.
YouTubeSearchResult channel(const char* id) {
  YouTubeSearchResult r;
  r.id = QString::fromLatin1(id);
  r.url = QStringLiteral("https://www.youtube.com/@") + r.id;
  return r;
}

// Keeps list order, so a comparison checks both which results were kept and how they were sorted.
QStringList ids(const QList<YouTubeSearchResult>& results) {
  QStringList out;
  for (const YouTubeSearchResult& r : results) out << r.id;
  return out;
}

// A fixed local time, because upload ages count local calendar days. With the real clock or a UTC
// time the expected lists could shift with the day or the time zone.
const QDateTime kNow(QDate(2024, 6, 20), QTime(10, 0), Qt::LocalTime);

// Both ends of medium are inclusive: 239 s is short, 240 and 1200 s are medium, 1201 s is long. A
// video of unknown length passes only `any`. A channel is exempt only in first place, so "later"
// is dropped by each real duration filter.
TEST(YouTubeSearchFiltersTest, DurationBoundsAndTheExemptLeadingChannel) {
  const QList<YouTubeSearchResult> list = {channel("lead"), video("a", 239), video("b", 240), video("c", 1200),
                                           video("d", 1201), video("e"), channel("later")};
  struct Case {
    SearchDuration duration;
    QStringList kept;
  };
  const Case cases[] = {
      {SearchDuration::any, {"lead", "a", "b", "c", "d", "e", "later"}},
      {SearchDuration::short_, {"lead", "a"}},
      {SearchDuration::medium, {"lead", "b", "c"}},
      {SearchDuration::long_, {"lead", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.duration).toStdString());
    // Relevance and anytime neither reorder nor drop anything here, so the duration alone decides
    // the outcome.
    EXPECT_EQ(ids(applySearchFilters(list, {SearchSortBy::relevance, c.duration, SearchUploadDate::anytime}, kNow)),
              c.kept);
  }
}

// Limits are inclusive and counted back from June 20: June 13 is 7 days old and June 12 is 8, May
// 21 is 30, and 2023-06-21 is 365 because the span contains February 29. 2023-06-20 is 366 days
// old and fails even the year.
TEST(YouTubeSearchFiltersTest, UploadAgesCountWholeLocalDays) {
  const QList<YouTubeSearchResult> list = {video("today", 1, QStringLiteral("20240620")),
                                           video("seven", 1, QStringLiteral("20240613")),
                                           video("eight", 1, QStringLiteral("20240612")),
                                           video("thirty", 1, QStringLiteral("20240521")),
                                           video("year", 1, QStringLiteral("20230621")),
                                           video("older", 1, QStringLiteral("20230620")),
                                           video("ahead", 1, QStringLiteral("20240622")),
                                           video("text", 1, QStringLiteral("3 weeks ago")), video("none", 1)};
  struct Case {
    SearchUploadDate upload;
    QStringList kept;
  };
  // "ahead" lies two days in the future: it is not today, but it is within the week, month and
  // year limits. Text that is no date, or no date at all, cannot be judged and is kept.
  const Case cases[] = {
      {SearchUploadDate::today, {"today", "text", "none"}},
      {SearchUploadDate::thisWeek, {"today", "seven", "ahead", "text", "none"}},
      {SearchUploadDate::thisMonth, {"today", "seven", "eight", "thirty", "ahead", "text", "none"}},
      {SearchUploadDate::thisYear, {"today", "seven", "eight", "thirty", "year", "ahead", "text", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.upload).toStdString());
    EXPECT_EQ(ids(applySearchFilters(list, {SearchSortBy::relevance, SearchDuration::any, c.upload}, kNow)), c.kept);
  }
}

TEST(YouTubeSearchFiltersTest, SortsLeaveTheLeadFirst) {
  // "b" has views but no date and "c" a date but no views, so each of the two sorts has one entry
  // with an unknown value to place.
  const QList<YouTubeSearchResult> list = {channel("lead"), video("a", 1, QStringLiteral("20240101"), 5),
                                           video("b", 1, std::nullopt, 50), video("c", 1, QStringLiteral("20240301"))};
  // The empty braces give both filters their zero value. All four entries come through in each
  // sort, so only the order is compared.
  const auto sorted = [&](SearchSortBy by) { return ids(applySearchFilters(list, {by, {}, {}}, kNow)); };
  // Newest first, with the undated "b" last. Views work the same way: 50, then 5, then the unknown
  // count of "c". Rating has no data to sort by and keeps the given order, and the leading channel
  // stays put throughout.
  EXPECT_EQ(sorted(SearchSortBy::uploadDate), (QStringList{"lead", "c", "a", "b"}));
  EXPECT_EQ(sorted(SearchSortBy::viewCount), (QStringList{"lead", "b", "a", "c"}));
  EXPECT_EQ(sorted(SearchSortBy::rating), (QStringList{"lead", "a", "b", "c"}));
  EXPECT_EQ(sorted(SearchSortBy::relevance), (QStringList{"lead", "a", "b", "c"}));
}

TEST(YouTubeSearchFiltersTest, LabelsAndTextForms) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  EXPECT_EQ(label(SearchSortBy::viewCount), QStringLiteral("View count"));
  EXPECT_EQ(label(SearchDuration::short_), QStringLiteral("Under 4 minutes"));
  EXPECT_EQ(label(SearchUploadDate::today), QStringLiteral("Today"));
  // This form does not use the translated label, and the enumerator's trailing underscore is not
  // part of it.
  EXPECT_EQ(toString(SearchDuration::long_), QStringLiteral("SearchDuration.long"));
  EXPECT_EQ(toString(SearchUploadDate::thisWeek), QStringLiteral("SearchUploadDate.thisWeek"));
  EXPECT_TRUE(YouTubeSearchFilters{}.isDefault());
  // A hash may collide, so this holds for these two values and is no promise that unequal filters
  // always hash apart.
  EXPECT_NE(qHash(YouTubeSearchFilters{}), qHash(YouTubeSearchFilters{SearchSortBy::rating}));
}

// Results are grouped by channel id without regard to case, so "UCa", "uca" and "UCA" make one
// entry, placed where the first of them stood.
TEST(ChannelSearchResultsTest, OneEntryPerChannelInFirstOrder) {
  YouTubeSearchResult first = video("v1", 10);
  first.channelId = QStringLiteral("UCa");
  first.channel = QStringLiteral(" Alpha ");
  YouTubeSearchResult second = video("v2", 10);
  second.channelId = QStringLiteral("uca");
  second.channel = QStringLiteral("Alpha");
  // Comes after the first Alpha result and supplies the picture that one lacks. The second picture
  // must not replace it.
  YouTubeSearchResult pictured = channel("ignored");
  pictured.channelId = QStringLiteral("UCA");
  pictured.thumbnail = QStringLiteral("https://img/a");
  YouTubeSearchResult pictured2 = pictured;
  pictured2.thumbnail = QStringLiteral("https://img/other");
  YouTubeSearchResult handle = video("v3", 10);
  handle.channelId = QStringLiteral("@beta");
  handle.channel = QStringLiteral("Beta");
  // Has a channel id but no channel name, and yields no entry; with one, the size below would be
  // 4.
  YouTubeSearchResult nameless = video("v4", 10);
  nameless.channelId = QStringLiteral("UCz");
  // No channel id: identified by the handle in its link ("beta"), not the same as "@beta".
  YouTubeSearchResult byLink = channel("beta");
  const QList<YouTubeSearchResult> found =
      channelSearchResults({first, nameless, handle, second, pictured, pictured2, byLink});
  ASSERT_EQ(found.size(), 3);
  EXPECT_EQ(found[0].thumbnail, QStringLiteral("https://img/a"));
  // A channel id that is already a handle becomes the "/@" address directly.
  EXPECT_EQ(found[1].url, QStringLiteral("https://www.youtube.com/@beta"));
  EXPECT_EQ(found[1].title, QStringLiteral("Beta"));
  EXPECT_EQ(found[2].id, QStringLiteral("beta"));
  EXPECT_TRUE(channelSearchResults({}).isEmpty());
}

}  // namespace
}  // namespace app::explore
