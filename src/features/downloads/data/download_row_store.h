#pragma once

// The store of download rows: it reads rows, writes their single fields and keeps the user's
// playlists, over the local data source; it starts and runs nothing. The repository hands it out
// as its rows, and the wiring gives it to callers that only read and write rows; the engines'
// runs stay with the repository.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/data/repository_ports.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {

class DaemonDownloadOwnershipService;

// Not final: tests replace single row operations to watch what a caller asks of them.
class DownloadRowStore : public DownloadRowRepository {
 public:
  // `daemonOwnership`: absent unless the daemon direct engine is enabled.
  DownloadRowStore(std::shared_ptr<DownloadLocalDataSource> localDataSource,
                   std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission,
                   std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership = nullptr);
  Q_DISABLE_COPY_MOVE(DownloadRowStore)

  // The row mapped; throws DownloadException "Download not found".
  QCoro::Task<DownloadEntity> requireDownload(qint64 id);

  Task<DownloadEntity> getDownloadById(qint64 id) override;
  Task<QList<DownloadEntity>> getAllDownloads() override;
  std::unique_ptr<DownloadListWatch> watchAllDownloads() override;
  Task<std::optional<DownloadEntity>> getDownloadByBrowserIntentId(QString intentId) override;
  Task<QSet<qint64>> getDownloadIdsHeldByPausedExecutions() override;

  Task<void> updateDownloadStatus(qint64 id, DownloadStatus status,
                                  std::optional<QString> errorMessage = std::nullopt) override;
  Task<bool> transitionDownloadStatusIfCurrent(QList<DownloadStatus> expected, qint64 id,
                                               DownloadStatus status) override;
  Task<void> updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed, qint64 totalBytes) override;
  Task<void> updateDownloadMetadata(qint64 id, std::optional<QString> title = std::nullopt,
                                    std::optional<QString> thumbnail = std::nullopt,
                                    std::optional<QString> uploader = std::nullopt,
                                    std::optional<QString> qualityLabel = std::nullopt) override;
  Task<void> updateTempDirPath(qint64 id, std::optional<QString> path) override;
  Task<void> updateLocation(qint64 id, QString filename, QString savePath) override;
  Task<void> recordMediaKey(qint64 id, QString mediaKey) override;
  Task<void> updateScheduledAt(qint64 id, std::optional<QDateTime> time) override;
  Task<void> updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson) override;
  // A daemon-owned row's priority goes to the daemon first, so a refusal leaves the row as it was.
  Task<void> updatePriority(qint64 id, qint64 priority) override;
  Task<void> updateUrl(qint64 id, QString url) override;
  Task<void> updateIsWatched(qint64 id) override;
  Task<void> saveUserNote(qint64 id, QString note) override;

  Task<QList<UserPlaylistSummary>> getUserPlaylists() override;
  std::unique_ptr<database::WatchedQuery> watchUserPlaylistChanges() override;
  Task<QList<UserPlaylistMembership>> getUserPlaylistMemberships() override;
  Task<UserPlaylistChange> createUserPlaylist(QString title) override;
  Task<UserPlaylistChange> addToUserPlaylist(std::vector<qint64> downloadIds,
                                             std::optional<QString> playlistId = std::nullopt,
                                             std::optional<QString> newPlaylistTitle = std::nullopt) override;
  Task<void> renameUserPlaylist(QString playlistId, QString title) override;
  Task<void> deleteUserPlaylist(QString playlistId) override;
  Task<void> reorderUserPlaylist(std::vector<qint64> orderedDownloadIds, QString playlistId) override;
  Task<void> removeFromUserPlaylist(qint64 downloadId, QString playlistId) override;
  Task<void> removeMediaItemFromUserPlaylist(QString mediaItemId, QString playlistId) override;

 private:
  std::shared_ptr<DownloadLocalDataSource> localDataSource_;
  std::shared_ptr<ports::VaultDirectDownloadAdmission> vaultAdmission_;
  std::shared_ptr<DaemonDownloadOwnershipService> daemonOwnership_;
};

}  // namespace app::downloads
