/*
 * Turns the rows of the playlist queries into this feature's own records and hands edits through
 * to the same query object. A read awaits its rows, passes a failure on and otherwise copies the
 * rows in the order they came. An edit answers with the query's own result, so its count or
 * failure reaches the caller unchanged. The store has no cache: the query object is its one
 * member.
 */
#include "features/downloads/data/user_playlist_store.h"

#include "core/database/database_errors.h"
#include "core/database/queries/media_queries.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

using core::Result;
using database::query_detail::failureOf;

// The tasks below run on this member, so the store has to stay alive until those it handed out
// have finished.
UserPlaylistStore::UserPlaylistStore(database::AppDatabase& db) : playlists_(db) {}

QCoro::Task<Result<std::vector<UserPlaylistSummary>>> UserPlaylistStore::getUserPlaylistSummaries(Scope scope) {
  auto rows = co_await playlists_.getUserPlaylistSummaries(std::move(scope));
  // The failure is rebuilt because a result of rows and a result of summaries are different types.
  // This check has to come before dataOrThrow, which would throw instead of answering with a
  // failed result.
  if (rows.isFailure()) co_return failureOf<std::vector<UserPlaylistSummary>>(rows);
  // Without rows this stays empty and is still a success, so the caller can tell "no playlists"
  // from a failed read.
  std::vector<UserPlaylistSummary> summaries;
  for (const database::UserPlaylistCountRow& row : rows.dataOrThrow()) {
    summaries.push_back(UserPlaylistSummary{row.playlistId, row.title, row.count});
  }
  co_return Result<std::vector<UserPlaylistSummary>>::success(std::move(summaries));
}

QCoro::Task<Result<std::vector<UserPlaylistMembership>>> UserPlaylistStore::getUserPlaylistMemberships(
    Scope scope) {
  auto rows = co_await playlists_.getUserPlaylistMemberships(std::move(scope));
  if (rows.isFailure()) co_return failureOf<std::vector<UserPlaylistMembership>>(rows);
  std::vector<UserPlaylistMembership> memberships;
  // One row gives one membership. Nothing is merged or sorted here, so order and repeats are those
  // of the query.
  for (const database::UserPlaylistMembershipRow& row : rows.dataOrThrow()) {
    memberships.push_back(UserPlaylistMembership{row.downloadId, row.playlistId, row.playlistTitle, row.position});
  }
  co_return Result<std::vector<UserPlaylistMembership>>::success(std::move(memberships));
}

std::unique_ptr<database::WatchedQuery> UserPlaylistStore::watchUserPlaylistChanges() {
  // Not a coroutine: the watch is handed over at once and the caller is its sole owner.
  return playlists_.watchUserPlaylistChanges();
}

QCoro::Task<Result<void>> UserPlaylistStore::upsertUserPlaylist(QString playlistId, QString title,
                                                                      Scope scope) {
  // Awaited here instead of returning the inner task, so this frame lives until the query has
  // answered. The arguments are moved on and must not be read afterwards.
  co_return co_await playlists_.upsertUserPlaylist(std::move(playlistId), std::move(title), std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistStore::createUserPlaylistWithDownloads(std::vector<qint64> downloadIds,
                                                                                     QString playlistId,
                                                                                     QString title, Scope scope) {
  co_return co_await playlists_.createUserPlaylistWithDownloads(std::move(downloadIds), std::move(playlistId),
                                                                std::move(title), std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistStore::addDownloadsToUserPlaylist(std::vector<qint64> downloadIds,
                                                                                QString playlistId, Scope scope) {
  co_return co_await playlists_.addDownloadsToUserPlaylist(std::move(downloadIds), std::move(playlistId),
                                                           std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistStore::renameUserPlaylist(QString playlistId, QString title,
                                                                        Scope scope) {
  co_return co_await playlists_.renameUserPlaylist(std::move(playlistId), std::move(title), std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistStore::deleteUserPlaylist(QString playlistId, Scope scope) {
  co_return co_await playlists_.deleteUserPlaylist(std::move(playlistId), std::move(scope));
}

QCoro::Task<Result<void>> UserPlaylistStore::reorderUserPlaylist(std::vector<qint64> orderedDownloadIds,
                                                                       QString playlistId, Scope scope) {
  // The ids go on exactly as given, neither sorted nor checked for repeats, since their sequence
  // is the new order.
  co_return co_await playlists_.reorderUserPlaylist(std::move(orderedDownloadIds), std::move(playlistId),
                                                    std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistStore::removeDownloadFromUserPlaylist(qint64 downloadId,
                                                                                    QString playlistId, Scope scope) {
  co_return co_await playlists_.removeDownloadFromUserPlaylist(downloadId, std::move(playlistId), std::move(scope));
}

QCoro::Task<Result<qint64>> UserPlaylistStore::removeMediaItemFromUserPlaylist(QString mediaItemId,
                                                                                     QString playlistId,
                                                                                     Scope scope) {
  // Finds the entry by its media item id, where the method above takes a download id.
  co_return co_await playlists_.removeMediaItemFromUserPlaylist(std::move(mediaItemId), std::move(playlistId),
                                                                std::move(scope));
}

}  // namespace app::downloads
