#pragma once

// The user's filters over fetched search results. They act on the client only: yt-dlp's search
// term has no filter parameters.

#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>

namespace app::explore {

enum class SearchSortBy { relevance, uploadDate, viewCount, rating };
enum class SearchDuration { any, short_, medium, long_ };
enum class SearchUploadDate { anytime, today, thisWeek, thisMonth, thisYear };
// The explore screen's content.
enum class ExploreMode { discovery, searchResults };

inline constexpr SearchSortBy kSearchSortByValues[] = {SearchSortBy::relevance, SearchSortBy::uploadDate,
                                                      SearchSortBy::viewCount, SearchSortBy::rating};
inline constexpr SearchDuration kSearchDurationValues[] = {SearchDuration::any, SearchDuration::short_,
                                                          SearchDuration::medium, SearchDuration::long_};
inline constexpr SearchUploadDate kSearchUploadDateValues[] = {SearchUploadDate::anytime, SearchUploadDate::today,
                                                              SearchUploadDate::thisWeek, SearchUploadDate::thisMonth,
                                                              SearchUploadDate::thisYear};

// Localized labels.
QString label(SearchSortBy value);
QString label(SearchDuration value);
QString label(SearchUploadDate value);
// "SearchSortBy.relevance" and so on; nothing stores these.
QString toString(SearchSortBy value);
QString toString(SearchDuration value);
QString toString(SearchUploadDate value);
QString toString(ExploreMode value);

struct YouTubeSearchFilters {
  SearchSortBy sortBy = SearchSortBy::relevance;
  SearchDuration duration = SearchDuration::any;
  SearchUploadDate uploadDate = SearchUploadDate::anytime;

  bool isDefault() const { return *this == YouTubeSearchFilters{}; }
  bool operator==(const YouTubeSearchFilters&) const = default;
};

std::size_t qHash(const YouTubeSearchFilters& filters, std::size_t seed = 0) noexcept;

// A leading channel stays first, exempt; the rest is filtered by duration and upload age and
// sorted. Relevance and rating keep the fetched order.
QList<YouTubeSearchResult> applySearchFilters(const QList<YouTubeSearchResult>& results,
                                              const YouTubeSearchFilters& filters, const QDateTime& now);

}  // namespace app::explore
