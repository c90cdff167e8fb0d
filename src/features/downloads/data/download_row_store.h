#pragma once

// The store of download rows: it reads rows, writes their single fields and keeps the user's
// playlists, over the local data source; it starts and runs nothing. The repository hands
// these calls to it; the engines' runs stay with the repository.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/data/repository_ports.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {

class DownloadRowStore final {
 public:
  DownloadRowStore(std::shared_ptr<DownloadLocalDataSource> localDataSource,
                   std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission);
  Q_DISABLE_COPY_MOVE(DownloadRowStore)

  // The row mapped; throws DownloadException "Download not found".
  QCoro::Task<DownloadEntity> requireDownload(qint64 id);

  QCoro::Task<core::Result<DownloadEntity>> getDownloadById(qint64 id);
  QCoro::Task<core::Result<QList<DownloadEntity>>> getAllDownloads();
  std::unique_ptr<DownloadListWatch> watchAllDownloads();
  QCoro::Task<core::Result<std::optional<DownloadEntity>>> getDownloadByBrowserIntentId(QString intentId);
  QCoro::Task<core::Result<QSet<qint64>>> getDownloadIdsHeldByPausedExecutions();
  QCoro::Task<core::Result<void>> updateDownloadStatus(qint64 id, DownloadStatus status,
                                                       std::optional<QString> errorMessage = std::nullopt);
  QCoro::Task<core::Result<void>> updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed, qint64 totalBytes);
  QCoro::Task<core::Result<void>> updateDownloadMetadata(qint64 id, std::optional<QString> title, std::optional<QString> thumbnail, std::optional<QString> uploader, std::optional<QString> qualityLabel);
  QCoro::Task<core::Result<void>> updateTempDirPath(qint64 id, std::optional<QString> path);
  QCoro::Task<core::Result<void>> updateLocation(qint64 id, QString filename, QString savePath);
  QCoro::Task<core::Result<void>> updateScheduledAt(qint64 id, std::optional<QDateTime> time);
  QCoro::Task<core::Result<void>> updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson);
  QCoro::Task<core::Result<void>> updateUrl(qint64 id, QString url);
  QCoro::Task<core::Result<void>> updateIsWatched(qint64 id);
  QCoro::Task<core::Result<void>> saveUserNote(qint64 id, QString note);
  QCoro::Task<core::Result<QList<UserPlaylistSummary>>> getUserPlaylists();
  std::unique_ptr<database::WatchedQuery> watchUserPlaylistChanges();
  QCoro::Task<core::Result<QList<UserPlaylistMembership>>> getUserPlaylistMemberships();
  QCoro::Task<core::Result<UserPlaylistChange>> createUserPlaylist(QString title);
  QCoro::Task<core::Result<UserPlaylistChange>> addToUserPlaylist(std::vector<qint64> downloadIds, std::optional<QString> playlistId = std::nullopt,
                                                                  std::optional<QString> newPlaylistTitle = std::nullopt);
  QCoro::Task<core::Result<void>> renameUserPlaylist(QString playlistId, QString title);
  QCoro::Task<core::Result<void>> deleteUserPlaylist(QString playlistId);
  QCoro::Task<core::Result<void>> reorderUserPlaylist(std::vector<qint64> orderedDownloadIds, QString playlistId);
  QCoro::Task<core::Result<void>> removeFromUserPlaylist(qint64 downloadId, QString playlistId);
  QCoro::Task<core::Result<void>> removeMediaItemFromUserPlaylist(QString mediaItemId, QString playlistId);

 private:
  std::shared_ptr<DownloadLocalDataSource> localDataSource_;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission_;
};

}  // namespace app::downloads
