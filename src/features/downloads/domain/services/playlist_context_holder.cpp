/*
 * Holds playlist details by URL until a download takes them, and builds the source identity of
 * TikTok posts. Lookups try the caller's scoped map first and then the shared entries_, under the
 * exact URL text. The TikTok functions share none of that state and work on their arguments alone.
 */
#include "features/downloads/public/domain/services/playlist_context_holder.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

namespace app::downloads {

std::optional<PlaylistContextEntry> PlaylistContextHolder::peek(const QString& url,
                                                                const ScopedPlaylistContexts* scoped) const {
  if (scoped) {
    if (const auto found = scoped->constFind(url); found != scoped->constEnd()) return *found;
  }
  if (const auto found = entries_.constFind(url); found != entries_.constEnd()) return *found;
  return std::nullopt;
}

// Only the map that had the match loses its entry: after a scoped hit, an entry for the same URL
// in entries_ stays.
std::optional<PlaylistContextEntry> PlaylistContextHolder::consume(const QString& url, ScopedPlaylistContexts* scoped) {
  if (scoped) {
    if (const auto found = scoped->constFind(url); found != scoped->constEnd()) {
      // Copied before the removal, which ends the life of the element the iterator points to.
      PlaylistContextEntry entry = *found;
      scoped->remove(url);
      return entry;
    }
  }
  if (const auto found = entries_.constFind(url); found != entries_.constEnd()) {
    PlaylistContextEntry entry = *found;
    entries_.remove(url);
    return entry;
  }
  return std::nullopt;
}

void PlaylistContextHolder::remember(const QString& url, const PlaylistContextEntry& entry) {
  entries_.insert(url, entry);
}

void PlaylistContextHolder::stampBatch(const QStringList& urls, const QString& groupId,
                                       const QHash<QString, qint64>& indexByUrl, const std::optional<QString>& title) {
  for (qsizetype i = 0; i < urls.size(); ++i) {
    // A URL without an index gets its one-based place in the list, so the third one gets 3. A
    // repeated URL keeps the values of its last insert.
    entries_.insert(urls[i], PlaylistContextEntry{groupId, title, indexByUrl.value(urls[i], i + 1)});
  }
}

void PlaylistContextHolder::clearForUrls(const QStringList& urls, const QString& groupId) {
  for (const QString& url : urls) {
    const auto found = entries_.constFind(url);
    // A later batch may have stamped the same URL; its entry carries another group and has to
    // stay.
    if (found != entries_.constEnd() && found->playlistId == groupId) entries_.remove(url);
  }
}

bool PlaylistContextHolder::hasPendingUrl(const QString& url) const { return entries_.contains(url); }

std::shared_ptr<ScopedPlaylistContexts> PlaylistContextHolder::runScoped(const QString& url,
                                                                         const PlaylistContextEntry& entry) {
  // The entry goes into this new map alone, so lookups that are not given the map do not see it.
  auto scoped = std::make_shared<ScopedPlaylistContexts>();
  scoped->insert(url, entry);
  return scoped;
}

DownloadCreationContext DownloadSourceIdentityContext::forTikTokPost(const QString& url,
                                                                     DownloadCreationContext context) {
  // For a path with "/video/123" the capture is "123". Without a match sourceId keeps its default.
  static const QRegularExpression postId(QStringLiteral("/(?:video|photo)/(\\d+)"));
  const QString trimmed = url.trimmed();
  DownloadSourceIdentityScope scope;
  scope.sourceKind = QStringLiteral("tiktok_post");
  if (const QRegularExpressionMatch match = postId.match(trimmed); match.hasMatch()) {
    scope.sourceId = match.captured(1);
  }
  // The fresh UUID gives two calls for the same post different selection ids.
  scope.sourceSelectionId = QStringLiteral("tiktok_post_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  scope.sourceCollectionUrl = trimmed;
  context.sourceIdentity = scope;
  return context;
}

bool DownloadSourceIdentityContext::isTikTokPostSelectionId(const std::optional<QString>& id) {
  // The prefix has to stay the same as the one forTikTokPost writes.
  return id && id->trimmed().startsWith(QLatin1String("tiktok_post_"));
}

}  // namespace app::downloads
