#pragma once

// The only way the download repository reaches the database: every read and write of a download
// row and of the links between a new download and its library collection, with the user
// playlists, the daemon and browser intent links and the single-field writes in parts of their
// own, reached through this one. On top of the database's own queries it adds the stored error
// rule (a failure row always carries an error code) and the composition of a new row with its
// collection and playlist links in one transaction.
//
// Every operation takes the caller's scope last; inside `transaction` the body must pass the
// scope it receives to each operation it calls (a statement without it waits for the transaction
// to end). Database failures are returned, never thrown.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/app_database.h"
#include "core/database/queries/download_queries.h"
#include "core/database/queries/media_queries.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "features/downloads/data/download_field_writes.h"
#include "features/downloads/data/download_link_store.h"
#include "features/downloads/data/user_playlist_store.h"
#include "features/downloads/records/download_status.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {

// Everything a new row is made of. The first group is always written (absent values as null);
// the last group routes the insert (vault binding, collection, user playlist) and is not stored.
struct NewDownloadRow {
  QString url;
  QString filename;
  QString savePath;
  DownloadStatus initialStatus = DownloadStatus::pending;
  QString platform;
  QString downloadMethod;
  QString sourceUrl;
  std::optional<QString> title;
  std::optional<QString> browserIntentId;
  std::optional<QString> thumbnail;
  std::optional<QString> uploader;
  std::optional<qint64> duration;
  std::optional<qint64> viewCount;
  std::optional<QString> uploadDate;
  std::optional<QString> qualityLabel;
  std::optional<QString> chaptersJson;
  std::optional<QString> errorMessage;
  std::optional<qint64> sectionStartMs;
  std::optional<qint64> sectionEndMs;
  std::optional<QString> executionPlanJson;
  std::optional<QString> playlistId;
  std::optional<QString> playlistTitle;
  std::optional<qint64> playlistIndex;
  std::optional<QString> sourceKind;
  std::optional<QString> sourceId;
  std::optional<QString> sourceSelectionId;
  std::optional<QString> sourceCollectionUrl;

  std::optional<QString> vaultReservationId;
  std::optional<QString> libraryCollectionId;
  std::optional<QString> userPlaylistId;
  std::optional<QString> newUserPlaylistId;
  std::optional<QString> newUserPlaylistTitle;

  bool operator==(const NewDownloadRow&) const = default;
};

class UnannouncedRowChanges;

class DownloadLocalDataSource final {
public:
  using Row = database::Download;
  using Rows = std::vector<database::Download>;
  using Scope = database::QueryScope;
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit DownloadLocalDataSource(database::AppDatabase& db);

  Q_DISABLE_COPY_MOVE(DownloadLocalDataSource)

  UserPlaylistStore& playlists() { return playlists_; }
  DownloadLinkStore& links() { return links_; }
  DownloadFieldWrites& fields() { return fields_; }
  // The writes of fields no screen shows, which the table's watchers do not hear of; a list that
  // follows these stays whole.
  const std::shared_ptr<UnannouncedRowChanges>& unannouncedChanges() const { return unannounced_; }
  // True while the database these rows live in exists (see DatabaseBase::liveness).
  std::shared_ptr<const bool> databaseLiveness() const { return db_.liveness(); }

  // The text written with `status`: a non-empty text of a failed or waitingForNetwork row in the
  // stored error form, anything else unchanged.
  static std::optional<QString> storedErrorText(DownloadStatus status, const std::optional<QString>& errorText);

  // ---- transactions ----
  // Runs `body(scope)` in one transaction (nested inside `scope` when that is one); a failed
  // result or an exception rolls everything back and reaches the caller.
  template <typename F>
  auto transaction(F body, Scope scope = {}) {
    return db_.transaction(std::move(body), std::move(scope));
  }

  // ---- creating a row ----
  // The new row's id. A vault reservation binds in the same transaction; otherwise the collection
  // assignment and the user playlist join the insert's transaction when asked for.
  Task<qint64> insertDownload(NewDownloadRow row, Scope scope = {});

  // ---- reading rows ----
  Task<std::optional<Row>> getDownloadById(qint64 id, Scope scope = {});
  // Visible rows, newest first.
  Task<Rows> getAllDownloads(Scope scope = {});
  // Visible rows by queue position (rows without one last), then newest first; runs again after
  // every change of the downloads table. Read each emission with rowsOf.
  std::unique_ptr<database::WatchedQuery> watchAllDownloads();
  core::Result<Rows> rowsOf(const core::Result<database::QueryResult>& emitted) const;
  // One row of such an emission.
  core::Result<database::Download> rowOf(const database::SqlRow& row) const;
  // Visible rows with that status.
  Task<Rows> getDownloadsByStatus(DownloadStatus status, Scope scope = {});
  // Rows outside the vault with one of the statuses; rows hidden from the history included.
  Task<Rows> getDownloadsByStatuses(QList<DownloadStatus> statuses, Scope scope = {});
  // Downloads of the items of source or playlist executions the user paused.
  Task<QSet<qint64>> getDownloadIdsHeldByPausedExecutions(Scope scope = {});
  // Every row whose temp folder path is set (an empty text counts), in table order.
  Task<Rows> getDownloadsWithTempDir(Scope scope = {});

  // ---- status and progress ----
  Task<void> updateDownloadStatus(qint64 id, DownloadStatus status, std::optional<QString> errorMessage = std::nullopt,
                                  Scope scope = {});
  // Compare-and-set; true when the row changed. An empty `expected` answers false.
  Task<bool> transitionDownloadStatusIfCurrent(QList<DownloadStatus> expected, qint64 id, DownloadStatus status,
                                               std::optional<QString> errorMessage = std::nullopt,
                                               bool resetProgress = false, Scope scope = {});
  // Status failed with the text in stored form, in one transaction.
  Task<void> failDownload(QString errorText, qint64 id, Scope scope = {});
  Task<bool> completeDownloadIfActive(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                      std::optional<QString> filename = std::nullopt, Scope scope = {});
  Task<void> updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed, Scope scope = {});
  // In one transaction: a new positive total first, then the progress checkpoint.
  Task<void> updateDownloadProgressWithTotal(qint64 id, qint64 downloadedBytes, qint64 speed, qint64 totalBytes,
                                             Scope scope = {});
  // Whatever the row's status.
  Task<void> updateTotalBytes(qint64 id, qint64 totalBytes, Scope scope = {});
  Task<void> incrementRetryCount(qint64 id, Scope scope = {});
  Task<void> resetRetryCount(qint64 downloadId, Scope scope = {});
  // total, downloaded and speed to 0; nothing else but updated_at changes.
  Task<void> resetTransferProgress(qint64 downloadId, Scope scope = {});

  // ---- removing rows from view ----
  Task<void> hideDownloadFromHistory(qint64 id, bool removeHistoryProjection, Scope scope = {});
  Task<void> deleteDurableMediaAndDownload(qint64 id, bool removeHistoryProjection, Scope scope = {});
  Task<qint64> deleteFailedDownloads(std::vector<qint64> idsToKeep, Scope scope = {});
  Task<qint64> deleteCompletedDownloads(Scope scope = {});

  // ---- daemon snapshots ----
  // A daemon snapshot written onto the row, only while the link of the job holds exactly that
  // revision; true when written.
  Task<bool> projectDaemonDownload(qint64 downloadedBytes, QString jobId, qint64 revision,
                                   std::optional<QString> errorText, qint64 speed, DownloadStatus status,
                                   qint64 totalBytes, Scope scope = {});

private:
  Task<qint64> insertWithLinks(NewDownloadRow row, database::DownloadsCompanion values,
                               std::optional<QString> playlist, Scope scope);

  database::AppDatabase& db_;
  database::DownloadQueries downloads_;
  database::MediaQueries media_;
  database::VaultQueries vault_;
  UserPlaylistStore playlists_;
  DownloadLinkStore links_;
  std::shared_ptr<UnannouncedRowChanges> unannounced_;
  DownloadFieldWrites fields_;
};

}  // namespace app::downloads
