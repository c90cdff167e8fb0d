#pragma once

// The search sheet's following rules: the key that names a running follow of each platform's row,
// whether a row's source is followed already (only followed sources of that platform count), the
// record a follow passes on, and how a failed follow reads: a sign-in failure, and its message.

#include "features/explore/domain/youtube_search_result.h"
#include "features/following/public/domain/followed_source_models.h"
#include "features/tiktok/public/domain/instagram_author_search.h"
#include "features/tiktok/public/domain/tiktok_author_search.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::explore {

enum class SearchDialogPlatform { youtube, tiktok, instagram };
QString searchDialogPlatformName(SearchDialogPlatform platform);

// The first "@name" path segment of a link, without "@"; none when there is none.
std::optional<QString> youtubeLinkHandle(const QString& link);

// "youtube:" + the channel id, else the result's id, trimmed.
QString youtubeFollowKey(const YouTubeSearchResult& result);
QString tiktokFollowKey(const tiktok::TikTokAuthorSearchResult& author);
QString instagramFollowKey(const tiktok::InstagramAuthorSearchResult& profile);

bool isYouTubeResultFollowed(const YouTubeSearchResult& result, const QList<following::SubscribedChannel>& followed);
bool isTikTokAuthorFollowed(const tiktok::TikTokAuthorSearchResult& author,
                            const QList<following::SubscribedChannel>& followed);
bool isInstagramProfileFollowed(const tiktok::InstagramAuthorSearchResult& profile,
                                const QList<following::SubscribedChannel>& followed);

following::ChannelInfo youtubeFollowDescription(const YouTubeSearchResult& result);
following::ChannelInfo tiktokFollowDescription(const tiktok::TikTokAuthorSearchResult& author);
following::ChannelInfo instagramFollowDescription(const tiktok::InstagramAuthorSearchResult& profile);

// The text names a sign-in problem: "login", "auth", "401" or "session", in any case.
bool isAuthenticationFailure(const QString& text);
// The catalogue key of the toast for a failed follow.
QString followFailureMessageKey(const QString& text);

}  // namespace app::explore
