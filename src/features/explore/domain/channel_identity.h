#pragma once

// A channel result as a followed-source candidate: its channel record, the line under its title,
// whether one of the followed sources is that channel, and the merge of a fetched record over
// what the result held (blank fetched fields never overwrite).

#include "features/explore/domain/youtube_search_result.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <initializer_list>
#include <optional>

namespace app::explore {

// The first present text that is not blank, trimmed; "" when none.
QString firstNonEmpty(std::initializer_list<std::optional<QString>> values);
std::optional<QString> firstNonEmptyOrNull(std::initializer_list<std::optional<QString>> values);

following::ChannelInfo channelInfoFromSearchResult(const YouTubeSearchResult& result);
// The first "@handle" path segment longer than "@"; else the catalogue's "YouTube channel".
QString channelIdentityLabel(const YouTubeSearchResult& result);

std::optional<QString> normalizeSubscriptionKey(const std::optional<QString>& value);
// Lower case, without query, fragment and trailing slashes.
std::optional<QString> normalizeSubscriptionUrl(const std::optional<QString>& url);
// The first source matching by id, handle, uploader id or address; none without a match.
std::optional<following::SubscribedChannel> findSubscribedChannel(const following::ChannelInfo& channel,
                                                                  const QList<following::SubscribedChannel>& sources);

following::ChannelInfo mergeChannelInfo(const following::ChannelInfo& base, const std::optional<following::ChannelInfo>& fetched);

}  // namespace app::explore
