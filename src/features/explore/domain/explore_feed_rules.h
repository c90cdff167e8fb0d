#pragma once

// The rules of the discovery feeds that need no process: which topics a day mixes, how their
// results interleave, and the country a locale stands for.

#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QDate>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QStringList>

namespace app::explore {

inline constexpr int kExploreMixedTopicCount = 4;
inline constexpr int kExploreMixedResultsPerTopic = 12;
inline constexpr int kExploreCategoryResults = 30;

// The ten topic queries, in their fixed order.
const QStringList& exploreMixedFeedTopicList();
// Whole days from 1 January 2020 to `today` (negative before it).
qint64 exploreFeedDayNumber(const QDate& today);
// The four topics of that day: a window moving four places a day over the ten, repeating every
// five days.
QStringList exploreMixedFeedTopics(const QDate& today);
// The first of each list, then the second of each, and so on; an id already taken is skipped.
QList<YouTubeSearchResult> interleaveByRank(const QList<QList<YouTubeSearchResult>>& lists);
// The list without channel entries.
QList<YouTubeSearchResult> withoutChannels(QList<YouTubeSearchResult> list);
// The current code of a country whose code was replaced ("ZR" is "CD"); others unchanged.
QString replacedRegionCode(const QString& code);
// The two-letter country code of the locale, or empty when it names no country.
QString localeTerritoryCode(const QLocale& locale);
// A locale's country code through the replaced codes; "US" when there is none.
QString regionOfLocaleCode(const QString& code);

}  // namespace app::explore
