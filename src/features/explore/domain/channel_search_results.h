#pragma once

// One channel result per channel of a mixed list of search results, in order of first appearance.

#include "features/explore/domain/youtube_search_result.h"

#include <QtCore/QList>

namespace app::explore {

QList<YouTubeSearchResult> channelSearchResults(const QList<YouTubeSearchResult>& results,
                                                const YouTubeSite& site = YouTubeSite::standard());

}  // namespace app::explore
