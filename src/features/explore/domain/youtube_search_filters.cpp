/*
 * Narrows and reorders a fetched page of results, and supplies the names of the filter choices.
 * applySearchFilters sets a leading channel aside, keeps the rows that pass both the duration and
 * the upload test, sorts them if the order asks for it, and puts the channel back in front. The
 * two tests treat missing data differently: an unknown duration fails a chosen duration filter,
 * whereas an unknown upload date passes. The current time is handed in by the caller, so the same
 * input gives the same rows within one time zone.
 */
#include "features/explore/domain/youtube_search_filters.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QHash>

#include <algorithm>

namespace app::explore {
namespace {

QString text(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

bool keepsDuration(SearchDuration filter, const std::optional<qint64>& seconds) {
  if (filter == SearchDuration::any) return true;
  // A row without a duration cannot be shown to fit, so it is left out as soon as a duration is
  // chosen.
  if (!seconds) return false;
  switch (filter) {
    case SearchDuration::short_: return *seconds < 240;
    // Both bounds belong to medium: 239 seconds is short, 240 and 1200 are medium, 1201 is long.
    case SearchDuration::medium: return *seconds >= 240 && *seconds <= 1200;
    case SearchDuration::long_: return *seconds > 1200;
    case SearchDuration::any: break;
  }
  return true;
}

bool keepsUpload(SearchUploadDate filter, const std::optional<QString>& uploadDate, const QDateTime& now) {
  // Unlike a missing duration, a missing upload date does not remove the row.
  if (filter == SearchUploadDate::anytime || !uploadDate) return true;
  const std::optional<qint64> days = youtubeUploadAgeDays(*uploadDate, now);
  // Age texts such as "3 weeks ago" cannot be placed on the calendar: kept.
  if (!days) return true;
  switch (filter) {
    // Day 0 begins at local midnight of the upload date. The wider ranges include their bound, so
    // an age of 7 still counts as this week and 8 does not.
    case SearchUploadDate::today: return *days == 0;
    case SearchUploadDate::thisWeek: return *days <= 7;
    case SearchUploadDate::thisMonth: return *days <= 30;
    case SearchUploadDate::thisYear: return *days <= 365;
    case SearchUploadDate::anytime: break;
  }
  return true;
}

}  // namespace

QString label(SearchSortBy value) {
  switch (value) {
    case SearchSortBy::relevance: return text("youtubeSearch.sortRelevance");
    case SearchSortBy::uploadDate: return text("youtubeSearch.sortUploadDate");
    case SearchSortBy::viewCount: return text("youtubeSearch.sortViewCount");
    case SearchSortBy::rating: return text("youtubeSearch.sortRating");
  }
  return {};
}

QString label(SearchDuration value) {
  switch (value) {
    case SearchDuration::any: return text("youtubeSearch.durationAny");
    case SearchDuration::short_: return text("youtubeSearch.durationShort");
    case SearchDuration::medium: return text("youtubeSearch.durationMedium");
    case SearchDuration::long_: return text("youtubeSearch.durationLong");
  }
  return {};
}

QString label(SearchUploadDate value) {
  switch (value) {
    case SearchUploadDate::anytime: return text("youtubeSearch.uploadAnytime");
    case SearchUploadDate::today: return text("youtubeSearch.uploadToday");
    case SearchUploadDate::thisWeek: return text("youtubeSearch.uploadThisWeek");
    case SearchUploadDate::thisMonth: return text("youtubeSearch.uploadThisMonth");
    case SearchUploadDate::thisYear: return text("youtubeSearch.uploadThisYear");
  }
  return {};
}

QString toString(SearchSortBy value) {
  // Indexed by the enum's numeric value, so the names must stay in the order of the enumerators,
  // with one for each; a new enumerator without a name would read past the end.
  static const char* const names[] = {"relevance", "uploadDate", "viewCount", "rating"};
  return QStringLiteral("SearchSortBy.") + QLatin1String(names[int(value)]);
}

QString toString(SearchDuration value) {
  // The names leave out the underscore that the enumerators carry because `short` and `long` are
  // C++ keywords.
  static const char* const names[] = {"any", "short", "medium", "long"};
  return QStringLiteral("SearchDuration.") + QLatin1String(names[int(value)]);
}

QString toString(SearchUploadDate value) {
  static const char* const names[] = {"anytime", "today", "thisWeek", "thisMonth", "thisYear"};
  return QStringLiteral("SearchUploadDate.") + QLatin1String(names[int(value)]);
}

QString toString(ExploreMode value) {
  return value == ExploreMode::discovery ? QStringLiteral("ExploreMode.discovery")
                                         : QStringLiteral("ExploreMode.searchResults");
}

std::size_t qHash(const YouTubeSearchFilters& filters, std::size_t seed) noexcept {
  // Takes in the same three fields that the defaulted equality compares; a field added to the
  // struct belongs here too, or filters differing in it would share a hash.
  return qHashMulti(seed, int(filters.sortBy), int(filters.duration), int(filters.uploadDate));
}

QList<YouTubeSearchResult> applySearchFilters(const QList<YouTubeSearchResult>& results,
                                              const YouTubeSearchFilters& filters, const QDateTime& now) {
  QList<YouTubeSearchResult> rest;
  rest.reserve(results.size());
  // The exemption is for the first row alone; a channel further down is filtered and sorted like a
  // video.
  const bool lead = !results.isEmpty() && results.first().isChannel();
  for (qsizetype i = lead ? 1 : 0; i < results.size(); ++i) {
    const YouTubeSearchResult& r = results[i];
    if (keepsDuration(filters.duration, r.durationSeconds) && keepsUpload(filters.uploadDate, r.uploadDate, now)) {
      rest.append(r);
    }
  }
  if (filters.sortBy == SearchSortBy::uploadDate) {
    // Eight-digit dates sort correctly as text: "20240305" is greater than "20231231" and comes
    // first. A missing date is an empty string and goes last; stable sorting leaves rows with
    // equal dates in fetched order.
    std::stable_sort(rest.begin(), rest.end(), [](const YouTubeSearchResult& a, const YouTubeSearchResult& b) {
      return a.uploadDate.value_or(QString()) > b.uploadDate.value_or(QString());
    });
  } else if (filters.sortBy == SearchSortBy::viewCount) {
    std::stable_sort(rest.begin(), rest.end(), [](const YouTubeSearchResult& a, const YouTubeSearchResult& b) {
      // A missing view count ranks as 0, level with a video nobody has watched.
      return a.viewCount.value_or(0) > b.viewCount.value_or(0);
    });
  }
  // Added after sorting, since a sort that included the channel could move it from the front.
  if (lead) rest.prepend(results.first());
  return rest;
}

}  // namespace app::explore
