/*
 * Builds the playlist list from the download rows, the running playlist session and the user's own
 * playlists. Rows that carry a source or batch id are gathered into groups, an active session
 * without a group gets an empty item, and user playlists are filled by looking up their
 * memberships among the same rows. One final sort then orders the items by kind and latest change.
 * The work happens on pointers into the caller's download list, which must stay unchanged during
 * the call; the finished items hold copies.
 */
#include "features/downloads/public/queue/playlist_library.h"

#include "core/l10n/app_localizations_base.h"
#include "features/downloads/public/domain/usecases/playlist_download_service.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>
#include <vector>

namespace app::downloads {
namespace {

// Downloads without an index go after every indexed one.
constexpr qint64 kPlaylistLibraryMissingIndex = 999999;

QString playlistLibraryBatchTitle() {
  return l10n::AppLocalizationsBase::_trOr(QStringLiteral("homeBatchDownload.title"), QStringLiteral("Batch download"));
}

// By playlist index, then by file name in plain character order.
bool playlistLibraryDownloadBefore(const DownloadEntity& a, const DownloadEntity& b) {
  // Rows with the indexes 2, none and 1 compare as 2, 999999 and 1, which puts them in the order
  // 1, 2, none. Rows that share an index fall through to the file name.
  const qint64 left = a.playlistIndex.value_or(kPlaylistLibraryMissingIndex);
  const qint64 right = b.playlistIndex.value_or(kPlaylistLibraryMissingIndex);
  if (left != right) return left < right;
  return a.filename < b.filename;
}

// Finds a title for a group whose rows name none: the fixed batch title, else the key made
// readable, else the uploader of the first row, else a constant. The result is therefore not empty
// for a source group.
QString playlistLibraryFallbackSourceTitle(const QString& key, const DownloadEntity& first) {
  if (isBatchDownloadGroupId(key)) return playlistLibraryBatchTitle();
  static const QRegularExpression separators(QStringLiteral("[_-]+"));
  // The key "yt_my_list-a" loses its prefix and becomes "my list a". A key with nothing but
  // separators after the prefix becomes empty and falls through to the uploader.
  QString readable = key.startsWith(QLatin1String("yt_")) ? key.mid(3) : key;
  readable = readable.replace(separators, QStringLiteral(" ")).trimmed();
  if (!readable.isEmpty()) return readable;
  const QString uploader = first.uploader.value_or(QString()).trimmed();
  if (!uploader.isEmpty()) return uploader;
  return QStringLiteral("YouTube Playlist");
}

// All selections of one YouTube playlist share its group; a batch id stays as it is.
QString playlistLibraryGroupKey(const QString& trimmed) {
  if (isBatchDownloadGroupId(trimmed)) return trimmed;
  return canonicalYouTubeSourcePlaylistId(trimmed);
}

// Groups and entries point into the list they are built from: rows are sorted by pointer and
// copied once, into the item that lists them (the list is rebuilt on every change of the queue).
struct PlaylistLibraryGroup {
  QString key;
  QString title;
  std::vector<const DownloadEntity*> downloads;
};

// The title is the one stored with the membership; it is needed when the playlist itself has no
// title.
struct PlaylistLibraryUserEntry {
  const DownloadEntity* download = nullptr;
  qint64 position = 0;
  QString title;
};

QList<DownloadEntity> playlistLibraryRows(const std::vector<const DownloadEntity*>& rows) {
  QList<DownloadEntity> out;
  out.reserve(static_cast<qsizetype>(rows.size()));
  for (const DownloadEntity* row : rows) out.append(*row);
  return out;
}

}  // namespace

QString playlistLibraryKindName(PlaylistLibraryKind kind) {
  switch (kind) {
    case PlaylistLibraryKind::source: return QStringLiteral("source");
    case PlaylistLibraryKind::batch: return QStringLiteral("batch");
    case PlaylistLibraryKind::user: return QStringLiteral("user");
  }
  // Reached just for a value outside the enumeration; the switch has no default, so compilers that
  // check enum switches can point out a new kind.
  return QStringLiteral("source");
}

// The kind is part of the key, so a user playlist and a source group with the same id stay
// distinct, as in "user:7" and "source:7".
QString PlaylistLibraryItem::key() const { return playlistLibraryKindName(kind) + QLatin1Char(':') + id; }

QDateTime PlaylistLibraryItem::updatedAt() const {
  // An item without downloads gets the epoch, which places it behind the items of its kind that
  // have later changes.
  if (downloads.isEmpty()) return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
  QDateTime latest = downloads.front().createdAt;
  for (const DownloadEntity& download : downloads) {
    // The later of the two times counts, so a row whose update time lies before its creation time
    // still counts from its creation.
    const QDateTime changed = std::max(download.updatedAt, download.createdAt);
    if (changed > latest) latest = changed;
  }
  return latest;
}

QList<PlaylistLibraryItem> buildPlaylistLibraryItems(const std::optional<PlaylistSession>& session,
                                                     const QList<DownloadEntity>& downloads,
                                                     const QList<UserPlaylistMembership>& memberships,
                                                     const QList<UserPlaylistSummary>& userPlaylists) {
  QHash<qint64, const DownloadEntity*> byId;
  byId.reserve(downloads.size());
  // The loop variable is a reference into the list, so the stored addresses point at the caller's
  // rows and not at temporaries. Should an id occur twice, the last row wins.
  for (const DownloadEntity& download : downloads) byId.insert(download.id, &download);

  // Source and batch groups, in the order their keys first appear.
  std::vector<PlaylistLibraryGroup> groups;
  // Holds positions in the vector rather than pointers to groups, because a growing vector moves
  // its elements.
  QHash<QString, std::size_t> groupAt;
  for (const DownloadEntity& download : downloads) {
    const QString id = download.playlistId.value_or(QString()).trimmed();
    // Rows without a playlist, or with an id that is no source group, belong to no item of this
    // part; they can still appear in user playlists below.
    if (id.isEmpty() || !isDownloadSourceGroupId(id)) continue;
    const QString key = playlistLibraryGroupKey(id);
    auto found = groupAt.constFind(key);
    if (found == groupAt.constEnd()) {
      // The size is read before the push, so it is the position the new group is about to take.
      found = groupAt.insert(key, groups.size());
      groups.push_back({key, {}, {}});
    }
    PlaylistLibraryGroup& group = groups[*found];
    group.downloads.push_back(&download);
    const QString title = download.playlistTitle.value_or(QString()).trimmed();
    // The last row with a title decides, since each one found replaces the one before; rows with a
    // blank title leave it alone.
    if (!title.isEmpty()) group.title = title;
  }

  QList<PlaylistLibraryItem> items;
  for (PlaylistLibraryGroup& group : groups) {
    // Stable, so rows equal in both index and file name keep the order of the download list.
    std::stable_sort(group.downloads.begin(), group.downloads.end(),
                     [](const DownloadEntity* a, const DownloadEntity* b) { return playlistLibraryDownloadBefore(*a, *b); });
    PlaylistLibraryItem item;
    item.id = group.key;
    item.kind = isBatchDownloadGroupId(group.key) ? PlaylistLibraryKind::batch : PlaylistLibraryKind::source;
    // The front row exists because a group is created together with its first row. It is read
    // after the sort, so the fallback sees the row with the lowest index.
    item.title = group.title.isEmpty() ? playlistLibraryFallbackSourceTitle(group.key, *group.downloads.front())
                                       : group.title;
    item.downloads = playlistLibraryRows(group.downloads);
    items.append(std::move(item));
  }

  // A playlist run that has just started is listed before its first download row exists.
  if (session && session->isActive) {
    // The id goes through the same trimming and canonical form as the rows' ids above; otherwise
    // the check below would miss the session's own group and list the playlist twice.
    QString id = session->groupId.trimmed();
    if (!isBatchDownloadGroupId(id)) id = canonicalYouTubeSourcePlaylistId(id);
    // If no group id is left, the session's playlist id identifies the item, and the batch test
    // below is made on that id.
    if (id.isEmpty()) id = session->playlistId;
    const bool batch = isBatchDownloadGroupId(id);
    PlaylistLibraryItem item;
    item.id = id;
    item.kind = batch ? PlaylistLibraryKind::batch : PlaylistLibraryKind::source;
    // Compares whole keys, so an item of another kind with the same id does not hide the session.
    const bool listed = std::any_of(items.cbegin(), items.cend(),
                                    [&item](const PlaylistLibraryItem& other) { return other.key() == item.key(); });
    if (!listed) {
      // Its downloads would have formed a group above, so none carry this id yet.
      const QString title = session->title.trimmed();
      if (!title.isEmpty()) {
        item.title = title;
      } else {
        item.title = batch ? playlistLibraryBatchTitle()
                           : l10n::AppLocalizationsBase::_trOr(QStringLiteral("navigation.playlist"),
                                                               QStringLiteral("Playlists"));
      }
      items.prepend(std::move(item));
    }
  }

  // User playlists: the known ones in the order given, then those only memberships name.
  QStringList order;
  QSet<QString> ordered;
  QHash<QString, QString> titles;
  for (const UserPlaylistSummary& playlist : userPlaylists) {
    // If an id is given twice, the first title and the first place in the order are kept.
    if (!titles.contains(playlist.playlistId)) titles.insert(playlist.playlistId, playlist.title);
    if (ordered.contains(playlist.playlistId)) continue;
    ordered.insert(playlist.playlistId);
    order.append(playlist.playlistId);
  }
  QHash<QString, std::vector<PlaylistLibraryUserEntry>> entries;
  for (const UserPlaylistMembership& membership : memberships) {
    // A playlist missing from the summaries joins the order at its first membership and takes its
    // title from there. This comes before the download lookup, so it is listed even if none of its
    // downloads exist any more.
    if (!ordered.contains(membership.playlistId)) {
      ordered.insert(membership.playlistId);
      order.append(membership.playlistId);
      titles.insert(membership.playlistId, membership.playlistTitle);
    }
    const DownloadEntity* download = byId.value(membership.downloadId);
    if (!download) continue;  // deleted since it was added
    entries[membership.playlistId].push_back({download, membership.position, membership.playlistTitle});
  }
  for (const QString& playlistId : order) {
    // Each id stands in the order once, so its entries can be moved out here; a playlist without
    // entries gives an empty vector and still becomes an item.
    std::vector<PlaylistLibraryUserEntry> members = entries.take(playlistId);
    // Entries with the same position keep the order in which the memberships were given.
    std::stable_sort(members.begin(), members.end(),
                     [](const PlaylistLibraryUserEntry& a, const PlaylistLibraryUserEntry& b) {
                       return a.position < b.position;
                     });
    PlaylistLibraryItem item;
    item.id = playlistId;
    item.kind = PlaylistLibraryKind::user;
    item.title = titles.value(playlistId);
    if (item.title.isEmpty()) {
      // The front entry is the one with the lowest position among the downloads that still exist,
      // so its stored title is used when the playlist has none.
      item.title = members.empty() ? l10n::AppLocalizationsBase::_trOr(QStringLiteral("playlist.fallbackTitle"),
                                                                          QStringLiteral("Untitled playlist"))
                                     : members.front().title;
    }
    item.downloads.reserve(static_cast<qsizetype>(members.size()));
    for (const PlaylistLibraryUserEntry& member : members) item.downloads.append(*member.download);
    items.append(std::move(item));
  }

  // Kinds in their fixed order; within a kind the latest change first.
  std::vector<std::pair<QDateTime, PlaylistLibraryItem>> sorted;
  sorted.reserve(static_cast<std::size_t>(items.size()));
  for (PlaylistLibraryItem& item : items) {
    // The time is worked out once per item instead of in each comparison, and in its own
    // statement, because the next one moves the downloads it is derived from.
    QDateTime at = item.updatedAt();
    sorted.emplace_back(std::move(at), std::move(item));
  }
  // Kinds are compared by their enum values, so reordering the enumerators would reorder the list.
  // Items of one kind with equal times keep the order in which they were added.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.second.kind != b.second.kind) return a.second.kind < b.second.kind;
    return a.first > b.first;
  });
  QList<PlaylistLibraryItem> result;
  result.reserve(static_cast<qsizetype>(sorted.size()));
  for (auto& entry : sorted) result.append(std::move(entry.second));
  return result;
}

}  // namespace app::downloads
