/*
 * Turns a search result into a channel record, and compares and merges such records. Comparison
 * works on normalized copies, so case, outer spaces and link decorations do not matter, and the
 * records keep their original spelling. The merge and the conversion share one rule, that the
 * first text which is not blank wins, so the order of the arguments sets the priority.
 */
#include "features/explore/domain/channel_identity.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

namespace app::explore {

using following::ChannelInfo;
using following::SubscribedChannel;

namespace {

std::optional<QString> channelTokenOf(const QString& url) {
  static const QRegularExpression token(QStringLiteral("(?:/@|/channel/|/user/|/c/)([^/?#]+)"));
  const QRegularExpressionMatch match = token.match(url);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

// Two absent or empty values do not count as equal; otherwise a channel without a handle would
// match any source without one.
bool samePresent(const std::optional<QString>& a, const std::optional<QString>& b) {
  return a && b && !a->isEmpty() && *a == *b;
}

}  // namespace

QString firstNonEmpty(std::initializer_list<std::optional<QString>> values) {
  for (const std::optional<QString>& value : values) {
    if (value && !value->trimmed().isEmpty()) return value->trimmed();
  }
  return {};
}

std::optional<QString> firstNonEmptyOrNull(std::initializer_list<std::optional<QString>> values) {
  QString first = firstNonEmpty(values);
  if (first.isEmpty()) return std::nullopt;
  return first;
}

ChannelInfo channelInfoFromSearchResult(const YouTubeSearchResult& result) {
  ChannelInfo info;
  // From most to least specific: the channel id, the result's own id, the name in the link, then
  // the whole link.
  info.id = firstNonEmpty({result.channelId, result.id, channelTokenOf(result.url), result.url});
  // The id is the last resort for the title, so it must be set before this line.
  info.title = firstNonEmpty({result.title, result.channel, info.id});
  info.uploader = result.channel;
  info.uploaderId = result.channelId ? result.channelId : std::optional<QString>(result.id);
  info.thumbnail = result.thumbnail;
  info.description = result.description;
  info.webpageUrl = result.url;
  return info;
}

QString channelIdentityLabel(const YouTubeSearchResult& result) {
  const QUrl url(result.url);
  if (url.isValid()) {
    // The path splits into segments without empty ones, so "/@cats/videos" yields "@cats". A bare
    // "@" ends the search and the translated label is used.
    for (const QString& segment : url.path().split(u'/', Qt::SkipEmptyParts)) {
      if (!segment.startsWith(u'@')) continue;
      if (segment.size() > 1) return segment;
      break;
    }
  }
  return l10n::translate(QStringLiteral("youtubeSearch.youtubeChannel"));
}

// Blank text becomes none, so that it cannot match; a leading "@" is kept.
std::optional<QString> normalizeSubscriptionKey(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  QString key = value->trimmed().toLower();
  if (key.isEmpty()) return std::nullopt;
  return key;
}

std::optional<QString> normalizeSubscriptionUrl(const std::optional<QString>& url) {
  if (!url) return std::nullopt;
  QString text = url->trimmed().toLower();
  if (text.isEmpty()) return std::nullopt;
  if (const qsizetype query = text.indexOf(u'?'); query >= 0) text.truncate(query);
  if (const qsizetype fragment = text.indexOf(u'#'); fragment >= 0) text.truncate(fragment);
  while (text.endsWith(u'/')) text.chop(1);
  return text;
}

std::optional<SubscribedChannel> findSubscribedChannel(const ChannelInfo& channel, const QList<SubscribedChannel>& sources) {
  const std::optional<QString> id = normalizeSubscriptionKey(channel.id);
  const std::optional<QString> handle = normalizeSubscriptionKey(channel.channelHandle());
  const std::optional<QString> uploader = normalizeSubscriptionKey(channel.uploaderId);
  const std::optional<QString> address = normalizeSubscriptionUrl(channel.webpageUrl);
  for (const SubscribedChannel& source : sources) {
    const std::optional<QString> sourceId = normalizeSubscriptionKey(source.channelId);
    const std::optional<QString> sourceHandle = normalizeSubscriptionKey(source.channelHandle);
    const std::optional<QString> sourceAddress = normalizeSubscriptionUrl(source.webpageUrl);
    // Ids and handles are also compared crosswise, because either field may hold the same text in
    // the other record. Addresses are compared with addresses alone. List order decides between
    // sources, so an earlier match by address beats a later one by id.
    if (samePresent(id, sourceId) || samePresent(id, sourceHandle) || samePresent(handle, sourceHandle) ||
        samePresent(handle, sourceId) || samePresent(uploader, sourceId) || samePresent(uploader, sourceHandle) ||
        samePresent(address, sourceAddress)) {
      return source;
    }
  }
  return std::nullopt;
}

ChannelInfo mergeChannelInfo(const ChannelInfo& base, const std::optional<ChannelInfo>& fetched) {
  if (!fetched) return base;
  ChannelInfo merged;
  merged.id = firstNonEmpty({fetched->id, base.id});
  // The merged id, set just above, is the fallback, so a title stays empty only when both records
  // lack title and id.
  merged.title = firstNonEmpty({fetched->title, base.title, merged.id});
  merged.uploader = firstNonEmptyOrNull({fetched->uploader, base.uploader});
  merged.uploaderId = firstNonEmptyOrNull({fetched->uploaderId, base.uploaderId});
  merged.thumbnail = firstNonEmptyOrNull({fetched->thumbnail, base.thumbnail});
  merged.description = firstNonEmptyOrNull({fetched->description, base.description});
  merged.subscriberCount = fetched->subscriberCount ? fetched->subscriberCount : base.subscriberCount;
  merged.videoCount = fetched->videoCount ? fetched->videoCount : base.videoCount;
  merged.webpageUrl = firstNonEmpty({fetched->webpageUrl, base.webpageUrl});
  return merged;
}

}  // namespace app::explore
