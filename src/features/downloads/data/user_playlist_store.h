#pragma once

// The user playlists of downloads: their summaries, memberships, edits and change watch. Reached
// through the download data source; every operation takes the caller's scope last.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/app_database.h"
#include "core/database/queries/user_playlist_queries.h"
#include "core/database/watched_query.h"
#include "core/errors/result.h"

#include "core/utils/task_forward.h"
#endif

#include <QtCore/QString>

#include <memory>
#include <vector>

namespace app::downloads {

// One user playlist with the number of its items.
struct UserPlaylistSummary {
  QString playlistId;
  QString title;
  qint64 count = 0;

  bool operator==(const UserPlaylistSummary&) const = default;
};

// One playlist item that refers to a download.
struct UserPlaylistMembership {
  qint64 downloadId = 0;
  QString playlistId;
  QString playlistTitle;
  qint64 position = 0;

  bool operator==(const UserPlaylistMembership&) const = default;
};

class UserPlaylistStore final {
public:
  using Scope = database::QueryScope;
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit UserPlaylistStore(database::AppDatabase& db);

  Q_DISABLE_COPY_MOVE(UserPlaylistStore)

  Task<std::vector<UserPlaylistSummary>> getUserPlaylistSummaries(Scope scope = {});
  Task<std::vector<UserPlaylistMembership>> getUserPlaylistMemberships(Scope scope = {});
  // Fires whenever user_playlists or user_playlist_items change.
  std::unique_ptr<database::WatchedQuery> watchUserPlaylistChanges();
  Task<void> upsertUserPlaylist(QString playlistId, QString title, Scope scope = {});
  Task<qint64> createUserPlaylistWithDownloads(std::vector<qint64> downloadIds, QString playlistId, QString title,
                                               Scope scope = {});
  Task<qint64> addDownloadsToUserPlaylist(std::vector<qint64> downloadIds, QString playlistId, Scope scope = {});
  Task<qint64> renameUserPlaylist(QString playlistId, QString title, Scope scope = {});
  Task<qint64> deleteUserPlaylist(QString playlistId, Scope scope = {});
  Task<void> reorderUserPlaylist(std::vector<qint64> orderedDownloadIds, QString playlistId, Scope scope = {});
  Task<qint64> removeDownloadFromUserPlaylist(qint64 downloadId, QString playlistId, Scope scope = {});
  Task<qint64> removeMediaItemFromUserPlaylist(QString mediaItemId, QString playlistId, Scope scope = {});

private:
  database::UserPlaylistQueries playlists_;
};

}  // namespace app::downloads
