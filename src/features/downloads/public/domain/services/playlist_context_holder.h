#pragma once

// The playlist context that new download rows take over, per link: the shared map the batch and
// execution flows stamp before their downloads start, and the run-scoped map of a start
// (DownloadCreationContext::playlistContexts), which wins.

#include "features/downloads/public/domain/download_run_context.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::downloads {

class PlaylistContextHolder final {
 public:
  PlaylistContextHolder() = default;
  Q_DISABLE_COPY_MOVE(PlaylistContextHolder)

  // The run's entry for the link, else the shared one; nothing is removed.
  std::optional<PlaylistContextEntry> peek(const QString& url, const ScopedPlaylistContexts* scoped = nullptr) const;
  // The same lookup, removing the entry found (from the map it was found in).
  std::optional<PlaylistContextEntry> consume(const QString& url, ScopedPlaylistContexts* scoped = nullptr);
  // Records one shared entry.
  void remember(const QString& url, const PlaylistContextEntry& entry);
  // Records (group id, title, index) for every link: the mapped index, else the link's position
  // counted from 1.
  void stampBatch(const QStringList& urls, const QString& groupId, const QHash<QString, qint64>& indexByUrl,
                  const std::optional<QString>& title);
  // Forgets the shared entries of these links that belong to the group.
  void clearForUrls(const QStringList& urls, const QString& groupId);
  // The shared map (not a run's) holds an entry for exactly this link.
  bool hasPendingUrl(const QString& url) const;

  // A run scope in which one link maps to the entry.
  static std::shared_ptr<ScopedPlaylistContexts> runScoped(const QString& url, const PlaylistContextEntry& entry);

 private:
  QHash<QString, PlaylistContextEntry> entries_;
};

// The source identity of the current run: the scope the caller passed down, if any.
struct DownloadSourceIdentityContext final {
  DownloadSourceIdentityContext() = delete;

  static std::optional<DownloadSourceIdentityScope> currentScope(const DownloadCreationContext& context) {
    return context.sourceIdentity;
  }
  static bool hasScope(const DownloadCreationContext& context) { return context.sourceIdentity.has_value(); }
  // The context with the scope of one TikTok post: kind "tiktok_post", the post id of the link
  // ("/video/<digits>" or "/photo/<digits>"), a new selection id "tiktok_post_<uuid>" and the
  // trimmed link as collection link. Every row created under it shares that identity.
  static DownloadCreationContext forTikTokPost(const QString& url, DownloadCreationContext context = {});
  // A selection id made by forTikTokPost.
  static bool isTikTokPostSelectionId(const std::optional<QString>& id);
};

}  // namespace app::downloads
