/*
 * Reduces mixed search results to distinct channels in a single pass. An entry that is no channel
 * is turned into one from its channel fields or dropped, then looked up by a lower-case identity
 * in a hash that maps to its position in the output list.
 */
#include "features/explore/domain/channel_search_results.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

namespace app::explore {
namespace {

// A channel built from another kind of result carries no picture, which lets a later entry with
// one replace it.
std::optional<YouTubeSearchResult> asChannelResult(const YouTubeSearchResult& result, const YouTubeSite& site) {
  if (result.isChannel()) return result;
  const QString id = result.channelId.value_or(QString()).trimmed();
  const QString name = result.channel.value_or(QString()).trimmed();
  if (id.isEmpty() || name.isEmpty()) return std::nullopt;
  YouTubeSearchResult channel;
  channel.id = id;
  channel.channelId = id;
  channel.title = name;
  channel.channel = name;
  // An id that starts with "@" goes directly under the site root: "@cats" gives "/@cats", while
  // "abc" gives "/channel/abc".
  channel.url = site.siteRoot + (id.startsWith(u'@') ? QStringLiteral("/") + id : QStringLiteral("/channel/") + id);
  return channel;
}

QString channelIdentity(const YouTubeSearchResult& result) {
  const QString channelId = result.channelId.value_or(QString()).trimmed();
  if (!channelId.isEmpty()) return channelId.toLower();
  static const QRegularExpression token(QStringLiteral("(?:/@|/channel/|/user/|/c/)([^/?#]+)"),
                                        QRegularExpression::CaseInsensitiveOption);
  // Without a match the captured text is empty, and the result's own id is used.
  const QString fromLink = token.match(result.url).captured(1).trimmed();
  if (!fromLink.isEmpty()) return fromLink.toLower();
  return result.id.trimmed().toLower();
}

}  // namespace

QList<YouTubeSearchResult> channelSearchResults(const QList<YouTubeSearchResult>& results, const YouTubeSite& site) {
  QList<YouTubeSearchResult> channels;
  QHash<QString, qsizetype> positions;
  for (const YouTubeSearchResult& result : results) {
    std::optional<YouTubeSearchResult> channel = asChannelResult(result, site);
    if (!channel) continue;
    const QString identity = channelIdentity(*channel);
    if (identity.isEmpty()) continue;
    const auto known = positions.constFind(identity);
    if (known == positions.cend()) {
      positions.insert(identity, channels.size());
      channels.append(std::move(*channel));
      continue;
    }
    YouTubeSearchResult& stored = channels[*known];
    // A later sighting only fills in a missing picture.
    if (stored.thumbnail.value_or(QString()).isEmpty() && !channel->thumbnail.value_or(QString()).isEmpty()) {
      // The whole record is replaced, not just the picture, but it keeps its place, so the stored
      // positions stay valid.
      stored = std::move(*channel);
    }
  }
  return channels;
}

}  // namespace app::explore
