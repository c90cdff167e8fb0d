#pragma once

// User playlists: named, ordered lists of media items that the user puts together. Entries point
// at media items, so an entry outlives the hiding of its download and can hold media that has no
// download at all. This group creates, renames and deletes playlists, appends and removes entries
// (by download or by media item), keeps positions dense after removals and reorders, and reorders
// under an optimistic revision check; it also serves the read side: counts, memberships, the
// change stream and the keyset-paged overview and entry lists of the playlist workspace.
//
// The revision grows by one with every append that added something, every removal that removed
// something and every successful reorder; a rename leaves it. A screen reorders at the revision it
// has shown and gets PlaylistRevisionConflict when the playlist moved on in between.
//
// Every call takes the caller's scope; the operations documented as transactional open their own
// transaction there (a SAVEPOINT inside the caller's).

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/database/queries/media_queries.h"
#include "core/database/watched_query.h"
#include "core/errors/exception.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::database {

class GeneratedAppDatabase;

// Reads the local clock; replaced in tests.
using QueryClock = std::function<QDateTime()>;

// A reorder named a revision that is no longer the stored one (or a playlist that is gone).
// Callers catch it by type and reload.
class PlaylistRevisionConflict final : public core::Exception {
public:
  PlaylistRevisionConflict();

  QString typeName() const override;
  // "playlist_revision_conflict"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;
};

// True when the failure is a PlaylistRevisionConflict.
bool isPlaylistRevisionConflict(const core::ExceptionPtr& error);

// A playlist with its number of entries.
struct UserPlaylistCountRow {
  QString playlistId;
  QString title;
  qint64 count = 0;

  bool operator==(const UserPlaylistCountRow&) const = default;
};

// One entry that refers to a download.
struct UserPlaylistMembershipRow {
  qint64 downloadId = 0;
  QString playlistId;
  QString playlistTitle;
  qint64 position = 0;

  bool operator==(const UserPlaylistMembershipRow&) const = default;
};

// One entry of a playlist with the details of its media.
struct UserPlaylistEntryRow {
  QString mediaItemId;
  // The entry's own download_id.
  std::optional<qint64> downloadId;
  qint64 position = 0;
  // The download's file name, else the asset's, else empty.
  QString filename;
  std::optional<QString> title;
  std::optional<QString> thumbnail;
  std::optional<QString> platform;
  std::optional<qint64> durationSeconds;
  // The asset's availability; "missing" when the media item has no asset.
  QString availability;

  bool operator==(const UserPlaylistEntryRow&) const = default;
};

// One playlist of the overview.
struct UserPlaylistSummaryRow {
  QString playlistId;
  QString title;
  // What a later reorder names as its expected revision.
  qint64 revision = 0;
  QDateTime updatedAt;
  qint64 itemCount = 0;
  // Durations of the entries' downloads; an unknown duration counts 0.
  qint64 totalDurationSeconds = 0;
  // Thumbnails of the first and second entries (by position, then media item id) that have one.
  std::optional<QString> primaryThumbnail;
  std::optional<QString> secondaryThumbnail;
  // Entries whose media item has no "available" asset.
  qint64 unavailableCount = 0;

  bool operator==(const UserPlaylistSummaryRow&) const = default;
};

class UserPlaylistQueries final {
public:
  static constexpr int kMaxDetailPageLimit = 500;
  static constexpr int kMaxSummaryPageLimit = 200;

  explicit UserPlaylistQueries(GeneratedAppDatabase& db, QueryClock clock = {});

  // ---- playlists ----
  // Inserts the playlist at revision 0, or gives an existing one the new title; updated_at is
  // stamped either way, the revision and created_at of an existing row stay.
  QCoro::Task<core::Result<void>> upsertUserPlaylist(QString playlistId, QString title, QueryScope scope = {});
  QCoro::Task<core::Result<bool>> userPlaylistExists(QString playlistId, QueryScope scope = {});
  // Rows changed (0 or 1); the revision stays.
  QCoro::Task<core::Result<qint64>> renameUserPlaylist(QString playlistId, QString title, QueryScope scope = {});
  // Rows deleted (0 or 1); the entries go with the playlist.
  QCoro::Task<core::Result<qint64>> deleteUserPlaylist(QString playlistId, QueryScope scope = {});
  // Transactional: deletes the playlist only when it has no entries; true when a row was deleted.
  QCoro::Task<core::Result<bool>> deleteUserPlaylistIfEmpty(QString playlistId, QueryScope scope = {});

  // ---- entries ----
  // Transactional: upserts the playlist, then appends the downloads; the number appended. An empty
  // list fails with ArgumentError (downloadIds) before anything runs.
  QCoro::Task<core::Result<qint64>> createUserPlaylistWithDownloads(std::vector<qint64> downloadIds,
                                                                    QString playlistId, QString title,
                                                                    QueryScope scope = {});
  // Transactional unless the list is empty (0 at once): appends, in the given order and after the
  // highest position, the downloads that are not entries yet (a repeated id counts once), each
  // through its media identity (created when missing). A download without row, or a vaulted one
  // without identity, fails with "download_media_identity_missing" and nothing is appended.
  QCoro::Task<core::Result<qint64>> addDownloadsToUserPlaylist(std::vector<qint64> downloadIds, QString playlistId,
                                                               QueryScope scope = {});
  // The same by media item; an entry's download_id is the download naming the item, or null.
  QCoro::Task<core::Result<qint64>> addMediaItemsToUserPlaylist(QStringList mediaItemIds, QString playlistId,
                                                                QueryScope scope = {});
  // Transactional: the number of entries removed; when one was, positions close up and the
  // revision advances.
  QCoro::Task<core::Result<qint64>> removeDownloadFromUserPlaylist(qint64 downloadId, QString playlistId,
                                                                   QueryScope scope = {});
  QCoro::Task<core::Result<qint64>> removeMediaItemFromUserPlaylist(QString mediaItemId, QString playlistId,
                                                                    QueryScope scope = {});

  // ---- reordering ----
  // At the stored revision, read before the reorder's own transaction. Fails with StateError
  // "user_playlist_not_found" for a missing playlist, and with PlaylistRevisionConflict when the
  // playlist changed between the read and the reorder.
  QCoro::Task<core::Result<void>> reorderUserPlaylist(std::vector<qint64> downloadIds, QString playlistId,
                                                      QueryScope scope = {});
  // Transactional: the named downloads' entries first, in the given order (ids without entry are
  // dropped), then the others in their current order; the new revision. PlaylistRevisionConflict
  // when `expectedRevision` is not the stored one, with nothing changed.
  QCoro::Task<core::Result<qint64>> reorderUserPlaylistAtRevision(qint64 expectedRevision,
                                                                  std::vector<qint64> downloadIds, QString playlistId,
                                                                  QueryScope scope = {});
  // The same by media item ids.
  QCoro::Task<core::Result<qint64>> reorderUserPlaylistByMediaAtRevision(qint64 expectedRevision,
                                                                         QStringList mediaItemIds, QString playlistId,
                                                                         QueryScope scope = {});

  // ---- reads ----
  // Every playlist with its entry count, most recently changed first.
  QCoro::Task<core::Result<std::vector<UserPlaylistCountRow>>> getUserPlaylistSummaries(QueryScope scope = {});
  // One row per entry that refers to a download, most recently changed playlist first, then by position.
  QCoro::Task<core::Result<std::vector<UserPlaylistMembershipRow>>> getUserPlaylistMemberships(
      QueryScope scope = {});
  // Emits when started and after every committed change of the playlists or their entries
  // (cascades from deleted downloads and media items included). The emitted value carries nothing.
  std::unique_ptr<WatchedQuery> watchUserPlaylistChanges();

  // Entries of one playlist by position, then media item id. `limit` must be 1..500; the after
  // values (the last row of the previous page) come together or not at all. A search that is not
  // blank keeps the entries whose download title or file name holds it, ignoring ASCII case.
  QCoro::Task<core::Result<std::vector<UserPlaylistEntryRow>>> getUserPlaylistDetailPage(
      QString playlistId, int limit, std::optional<qint64> afterPosition = std::nullopt,
      std::optional<QString> afterMediaItemId = std::nullopt, std::optional<QString> search = std::nullopt,
      QueryScope scope = {});
  // Playlists, most recently changed first, then by id. `limit` must be 1..200; the after values
  // come together or not at all; `playlistId` narrows to one playlist, `search` to titles holding it.
  QCoro::Task<core::Result<std::vector<UserPlaylistSummaryRow>>> getUserPlaylistSummaryPage(
      int limit, std::optional<QString> playlistId = std::nullopt, std::optional<QString> search = std::nullopt,
      std::optional<QDateTime> afterUpdatedAt = std::nullopt, std::optional<QString> afterPlaylistId = std::nullopt,
      QueryScope scope = {});

private:
  QDateTime now() const;

  // The statements below run in the caller's scope and open no transaction of their own.
  QCoro::Task<core::Result<qint64>> appendDownloads(std::vector<qint64> downloadIds, QString playlistId,
                                                    QueryScope scope);
  QCoro::Task<core::Result<qint64>> appendMediaItems(QStringList mediaItemIds, QString playlistId, QueryScope scope);
  QCoro::Task<core::Result<qint64>> removeEntries(const char* column, SqlValue value, QString playlistId,
                                                  QueryScope scope);
  QCoro::Task<core::Result<qint64>> reorderMembers(qint64 expectedRevision, QStringList mediaItemIds,
                                                   QString playlistId, QueryScope scope);
  // revision + 1 and updated_at = now.
  QCoro::Task<core::Result<void>> touchUserPlaylist(QString playlistId, QueryScope scope);
  // The highest position, -1 for a playlist without entries.
  QCoro::Task<core::Result<qint64>> maxPosition(const QString& playlistId, QueryScope scope);
  // Media item ids in entry order (position, then added_at).
  QCoro::Task<core::Result<QStringList>> userPlaylistMediaItemIds(QString playlistId, QueryScope scope);
  // Position i for the i-th media item id, one update per entry.
  QCoro::Task<core::Result<void>> writeUserPlaylistPositions(QString playlistId, QStringList mediaItemIds,
                                                             QueryScope scope);
  // Renumbers the entries 0..n-1 in their current order.
  QCoro::Task<core::Result<void>> resequenceUserPlaylist(QString playlistId, QueryScope scope);

  GeneratedAppDatabase& db_;
  MediaQueries media_;
  QueryClock clock_;
};

}  // namespace app::database
