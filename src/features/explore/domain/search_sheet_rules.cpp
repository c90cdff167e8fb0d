/*
 * Compares search rows with the followed sources and prepares what a new follow needs. The three
 * followed tests walk the list, pass over sources of other platforms, try the strong identifier
 * first (channel id or page address) and then fall back to the handle. For YouTube,
 * youtubeFollowKey is the one place that chooses the id; the followed test and the follow record
 * both take it from there by cutting off the prefix. Failure texts are sorted by the words they
 * contain, the sign-in test coming before the platform's name.
 */
#include "features/explore/domain/search_sheet_rules.h"

#include <QtCore/QUrl>

namespace app::explore {
namespace {

using following::FollowedSourceIdentity;
using following::FollowedSourcePlatform;

// The platform is worked out from the stored channel id, so no separate platform field is
// consulted.
bool samePlatform(const following::SubscribedChannel& source, FollowedSourcePlatform platform) {
  return FollowedSourceIdentity::platformOf(source.channelId) == platform;
}

// `name` comes without "@", which is put in front here: "Abc" matches a stored "@abc". An empty
// name is refused, as it would otherwise equal a bare "@".
bool sameHandle(const following::SubscribedChannel& source, const QString& name) {
  return source.channelHandle && !name.isEmpty() &&
         source.channelHandle->compare(QStringLiteral("@") + name, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString searchDialogPlatformName(SearchDialogPlatform platform) {
  switch (platform) {
    case SearchDialogPlatform::youtube: return QStringLiteral("youtube");
    case SearchDialogPlatform::tiktok: return QStringLiteral("tiktok");
    case SearchDialogPlatform::instagram: return QStringLiteral("instagram");
  }
  return {};
}

std::optional<QString> youtubeLinkHandle(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  for (const QString& segment : url.path().split(u'/', Qt::SkipEmptyParts)) {
    // For a path "/@name/videos" the segments are "@name" and "videos", which gives "name". A lone
    // "@" names nobody and is passed over.
    if (segment.startsWith(u'@') && segment.size() > 1) return segment.mid(1);
  }
  return std::nullopt;
}

QString youtubeFollowKey(const YouTubeSearchResult& result) {
  // A channel id made of blanks counts as absent, so the result's own id takes over.
  const QString channel = result.channelId.value_or(QString()).trimmed();
  return QStringLiteral("youtube:") + (channel.isEmpty() ? result.id.trimmed() : channel);
}

QString tiktokFollowKey(const tiktok::TikTokAuthorSearchResult& author) {
  // Lower case gives two spellings of one name the same key. YouTube ids keep their case, because
  // there it tells ids apart.
  return QStringLiteral("tiktok:") + author.uniqueId.toLower();
}

QString instagramFollowKey(const tiktok::InstagramAuthorSearchResult& profile) {
  return QStringLiteral("instagram:") + profile.username.toLower();
}

bool isYouTubeResultFollowed(const YouTubeSearchResult& result, const QList<following::SubscribedChannel>& followed) {
  const QString key = youtubeFollowKey(result).mid(QStringLiteral("youtube:").size());
  const std::optional<QString> handle = youtubeLinkHandle(result.url);
  for (const following::SubscribedChannel& source : followed) {
    if (!samePlatform(source, FollowedSourcePlatform::youtube)) continue;
    // With neither a channel id nor a result id the key is empty, and without this check it would
    // match a source whose channel id is empty too.
    if (!key.isEmpty() && source.channelId == key) return true;
    // Reached when the ids differ; a link without an "@name" segment has no handle, so such a row
    // is decided by id alone.
    if (handle && sameHandle(source, *handle)) return true;
  }
  return false;
}

bool isTikTokAuthorFollowed(const tiktok::TikTokAuthorSearchResult& author,
                            const QList<following::SubscribedChannel>& followed) {
  for (const following::SubscribedChannel& source : followed) {
    if (!samePlatform(source, FollowedSourcePlatform::tiktok)) continue;
    // Two empty addresses would compare as equal, hence the check before the comparison.
    if (!author.profileUrl.isEmpty() && source.webpageUrl.compare(author.profileUrl, Qt::CaseInsensitive) == 0) return true;
    if (sameHandle(source, author.uniqueId)) return true;
  }
  return false;
}

bool isInstagramProfileFollowed(const tiktok::InstagramAuthorSearchResult& profile,
                                const QList<following::SubscribedChannel>& followed) {
  for (const following::SubscribedChannel& source : followed) {
    if (!samePlatform(source, FollowedSourcePlatform::instagram)) continue;
    if (!profile.profileUrl.isEmpty() && source.webpageUrl.compare(profile.profileUrl, Qt::CaseInsensitive) == 0) {
      return true;
    }
    if (sameHandle(source, profile.username)) return true;
  }
  return false;
}

following::ChannelInfo youtubeFollowDescription(const YouTubeSearchResult& result) {
  following::ChannelInfo info;
  // The same id that isYouTubeResultFollowed looks for among the sources.
  info.id = youtubeFollowKey(result).mid(QStringLiteral("youtube:").size());
  const QString channel = result.channel.value_or(QString()).trimmed();
  // A video row is titled by its channel's name; a row without one falls back to its own title.
  info.title = channel.isEmpty() ? result.title.trimmed() : channel;
  info.thumbnail = result.thumbnail;
  info.webpageUrl = result.url;
  return info;
}

following::ChannelInfo tiktokFollowDescription(const tiktok::TikTokAuthorSearchResult& author) {
  following::ChannelInfo info;
  info.id = author.id;
  info.title = author.nickname;
  info.uploader = author.nickname;
  // The same name that isTikTokAuthorFollowed compares as a handle, here without "@".
  info.uploaderId = author.uniqueId;
  info.thumbnail = author.avatarUrl;
  info.description = author.signature;
  info.subscriberCount = author.followerCount;
  info.videoCount = author.videoCount;
  info.webpageUrl = author.profileUrl;
  return info;
}

following::ChannelInfo instagramFollowDescription(const tiktok::InstagramAuthorSearchResult& profile) {
  following::ChannelInfo info;
  info.id = profile.id;
  info.title = profile.displayName;
  info.uploader = profile.displayName;
  info.uploaderId = profile.username;
  info.webpageUrl = profile.profileUrl;
  return info;
}

bool isAuthenticationFailure(const QString& text) {
  const QString lower = text.toLower();
  // Parts of words count as well: "auth" is found in both "Unauthorized" and "authentication".
  for (const char* word : {"login", "auth", "401", "session"}) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  return false;
}

QString followFailureMessageKey(const QString& text) {
  const QString lower = text.toLower();
  // The platform is read from the failure text itself. "Instagram: login required" gives the
  // Instagram sign-in message, while a plain "HTTP 401" names no platform and ends at the general
  // one.
  if (isAuthenticationFailure(text)) {
    if (lower.contains(QLatin1String("instagram"))) return QStringLiteral("followingWorkspace.followSignInInstagram");
    if (lower.contains(QLatin1String("tiktok"))) return QStringLiteral("followingWorkspace.followSignInTiktok");
  }
  return QStringLiteral("followingWorkspace.followFailed");
}

}  // namespace app::explore
