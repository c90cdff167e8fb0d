#pragma once

// The interfaces through which the rest of the app creates, reads and changes downloads, one per
// job: the stored rows, the commands on a download, and the engine runs. Every operation answers
// a Result; failures are AppException cases whose message is a sentence for the user or a stable
// machine word ("vault_reservation_invalid").

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "core/process/process_recovery_scope.h"
#include "features/downloads/data/download_lifecycle_repository.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {

class UnannouncedRowChanges;
class YtDlpRuns;

struct CreateDownloadRequest {
  QString downloadMethod;
  QString filename;
  QString platform;
  QString savePath;
  std::optional<QString> title;
  QString url;
  QString sourceUrl;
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
  std::optional<QString> browserIntentId;
  std::optional<QString> executionPlanJson;
  std::optional<QString> vaultReservationId;
  DownloadStatus initialStatus = DownloadStatus::pending;

  bool operator==(const CreateDownloadRequest&) const = default;
};

// What a playlist operation did: how many downloads were added to which playlist.
struct UserPlaylistChange {
  qint64 addedCount = 0;
  QString playlistId;
  QString title;

  bool operator==(const UserPlaylistChange&) const = default;
};

// The longest user playlist title, in characters.
inline constexpr qsizetype kUserPlaylistTitleMaxLength = 200;
// Why a user playlist title cannot be stored, judged after trimming: blank, longer than the limit,
// or holding "/" or a control character (line breaks and tabs included). None when it can.
std::optional<QString> userPlaylistTitleProblem(const QString& title);

// The visible downloads, emitted when started and again after every change of the table.
class DownloadListWatch final : public QObject {
  Q_OBJECT

public:
  using Emission = core::Result<QList<DownloadEntity>>;
  using Mapper = std::function<Emission(const core::Result<database::QueryResult>&)>;

  DownloadListWatch(std::unique_ptr<database::WatchedQuery> query, Mapper mapper, QObject* parent = nullptr);
  ~DownloadListWatch() override;

  void start();
  // The last emission; nothing before the first.
  const std::optional<Emission>& latest() const { return latest_; }
  // Writes of fields no screen shows are not announced to the table's watchers: the list hears of
  // them from `changes` and applies them to the listed row (`quietlyChanged`), or reads the whole
  // list again when a read under way may have missed one.
  void followUnannounced(const std::shared_ptr<UnannouncedRowChanges>& changes);

Q_SIGNALS:
  void emitted(const app::core::Result<QList<app::downloads::DownloadEntity>>& downloads);
  // A listed row after an unannounced change of its fields; `latest()` already holds it.
  void quietlyChanged(const app::downloads::DownloadEntity& row);

private:
  void applyUnannounced(qint64 id, const std::function<void(DownloadEntity& row)>& patch);

  std::unique_ptr<database::WatchedQuery> query_;
  Mapper mapper_;
  std::optional<Emission> latest_;
  std::shared_ptr<void> following_;
};

// How a stored row is retried.
struct RetryDownloadOptions {
  // Use the fallback format of a restored browser recipe.
  bool browserRecipeFallback = false;
  // The user asked: a cancelled row may run again, no back-off, an exhausted budget starts over
  // and a YouTube run begins a new HTTP recovery cycle.
  bool manualRetry = false;
  // Discard everything kept and start over.
  bool restartFromBeginning = false;

  bool operator==(const RetryDownloadOptions&) const = default;
};

template <typename T>
using RepositoryTask = QCoro::Task<core::Result<T>>;

// The stored rows: reads, single-field writes and the user's playlists. Nothing here starts,
// stops or settles a download.
class DownloadRowRepository {
public:
  template <typename T>
  using Task = RepositoryTask<T>;

  virtual ~DownloadRowRepository() = default;

  // ---- reading ----
  virtual Task<DownloadEntity> getDownloadById(qint64 id) = 0;
  virtual Task<QList<DownloadEntity>> getAllDownloads() = 0;
  virtual std::unique_ptr<DownloadListWatch> watchAllDownloads() = 0;
  virtual Task<std::optional<DownloadEntity>> getDownloadByBrowserIntentId(QString intentId) = 0;
  virtual Task<QSet<qint64>> getDownloadIdsHeldByPausedExecutions() = 0;

  // ---- field updates ----
  virtual Task<void> updateDownloadStatus(qint64 id, DownloadStatus status,
                                          std::optional<QString> errorMessage = std::nullopt) = 0;
  // Compare-and-set of the status: true when the row was in `expected` and moved.
  virtual Task<bool> transitionDownloadStatusIfCurrent(QList<DownloadStatus> expected, qint64 id,
                                                       DownloadStatus status) = 0;
  virtual Task<void> updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed, qint64 totalBytes) = 0;
  virtual Task<void> updateDownloadMetadata(qint64 id, std::optional<QString> title = std::nullopt,
                                            std::optional<QString> thumbnail = std::nullopt,
                                            std::optional<QString> uploader = std::nullopt,
                                            std::optional<QString> qualityLabel = std::nullopt) = 0;
  virtual Task<void> updateTempDirPath(qint64 id, std::optional<QString> path) = 0;
  virtual Task<void> updateLocation(qint64 id, QString filename, QString savePath) = 0;
  // Notes in the row's stored yt-dlp plan which media it is of (`RetryDownloadPlan::mediaKey`); a
  // row with no such plan is left as it is.
  virtual Task<void> recordMediaKey(qint64 id, QString mediaKey) = 0;
  virtual Task<void> updateScheduledAt(qint64 id, std::optional<QDateTime> time) = 0;
  virtual Task<void> updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson) = 0;
  virtual Task<void> updatePriority(qint64 id, qint64 priority) = 0;
  virtual Task<void> updateUrl(qint64 id, QString url) = 0;
  virtual Task<void> updateIsWatched(qint64 id) = 0;
  virtual Task<void> saveUserNote(qint64 id, QString note) = 0;

  // ---- user playlists ----
  virtual Task<QList<UserPlaylistSummary>> getUserPlaylists() = 0;
  // Emits (without data) whenever the user playlists or their items change.
  virtual std::unique_ptr<database::WatchedQuery> watchUserPlaylistChanges() = 0;
  virtual Task<QList<UserPlaylistMembership>> getUserPlaylistMemberships() = 0;
  virtual Task<UserPlaylistChange> createUserPlaylist(QString title) = 0;
  virtual Task<UserPlaylistChange> addToUserPlaylist(std::vector<qint64> downloadIds,
                                                     std::optional<QString> playlistId = std::nullopt,
                                                     std::optional<QString> newPlaylistTitle = std::nullopt) = 0;
  virtual Task<void> renameUserPlaylist(QString playlistId, QString title) = 0;
  virtual Task<void> deleteUserPlaylist(QString playlistId) = 0;
  virtual Task<void> reorderUserPlaylist(std::vector<qint64> orderedDownloadIds, QString playlistId) = 0;
  virtual Task<void> removeFromUserPlaylist(qint64 downloadId, QString playlistId) = 0;
  virtual Task<void> removeMediaItemFromUserPlaylist(QString mediaItemId, QString playlistId) = 0;
};

// What is done to a download besides its lifecycle: creating and starting it, and the recovery at
// start-up.
class DownloadCommandRepository {
public:
  template <typename T>
  using Task = RepositoryTask<T>;

  virtual ~DownloadCommandRepository() = default;

  virtual Task<DownloadEntity> createDownload(CreateDownloadRequest request, DownloadCreationContext context = {}) = 0;

  // ---- start-up recovery ----
  // Once per launch, before the queue starts anything: brings rows left active by the previous
  // run into a state the queue can act on. Answers how many rows were re-queued or completed.
  virtual Task<qint64> recoverDownloadsOnStartup() = 0;

  // ---- starting stored rows: direct and daemon-owned downloads ----
  // What the queue (or another caller) hands to a start; all optional.
  struct StartDownloadOptions {
    std::optional<QString> galleryCookiesFile;
    std::optional<QString> galleryCookiesFromBrowser;
    std::optional<qint64> maxSpeedBytes;
    std::optional<QString> proxyUrl;

    bool operator==(const StartDownloadOptions&) const = default;
  };
  // Starts a stored row on the engine its method names and returns once that engine runs (or the
  // daemon took the job); the transfer goes on in the background.
  // `recovery` as for DownloadLifecycleRepository::resumeDownload.
  virtual Task<void> startDownload(qint64 id, StartDownloadOptions options = {},
                                   core::ProcessRecoveryScope recovery = {}) = 0;
};

// The runs of stored rows on their engines: daemon ownership, retries, live captures and
// restarts of stalled transfers.
class DownloadRunRepository {
public:
  template <typename T>
  using Task = RepositoryTask<T>;

  virtual ~DownloadRunRepository() = default;

  // An ownership record ties the row to a daemon job (pending or confirmed).
  virtual Task<bool> isDaemonOwned(qint64 id) = 0;
  virtual Task<QSet<qint64>> getDaemonOwnedDownloadIds() = 0;

  // The one owner of the yt-dlp runs: new downloads admitted at once and stored ones alike.
  virtual YtDlpRuns& ytDlpRuns() const = 0;

  // ---- retrying stored rows ----
  // Starts a stored row again on its engine; succeeds once the new run is dispatched (its outcome
  // reaches the row, not the result), or with `skipped` when there was nothing left to start.
  // `applyRetryBackoff`: wait the back-off here; `consumeRetryAttempt`: this start counts against
  // the budget of three.
  virtual Task<RetryStart> retryDownload(qint64 id, bool applyRetryBackoff, bool consumeRetryAttempt,
                                   std::optional<RetryDownloadPlan> plan, RetryDownloadOptions options = {}) = 0;

  // ---- live recordings and stalled downloads ----
  // Stops a live recording and keeps what was captured as a completed file.
  virtual Task<void> stopAndSaveDownload(qint64 id) = 0;
  // Whether the running download can be stopped and started again without losing what it has.
  virtual QCoro::Task<bool> canRestartStalledDownload(qint64 id) = 0;
  // Stops it as a pause that keeps its workspace; the caller resumes it afterwards.
  virtual Task<void> stopStalledDownloadForRestart(qint64 id) = 0;

  // ---- a full disk ----
  // Removes the partial files of a row that failed for a full disk; the bytes freed. The row
  // stays failed and its next retry starts afresh.
  virtual Task<qint64> freeDiskFullPartials(qint64 id) = 0;
};

// The stored row, or none when it is missing or cannot be read.
QCoro::Task<std::optional<DownloadEntity>> readDownloadRow(std::shared_ptr<DownloadRowRepository> rows, qint64 id);

// The commands and the runs together, with the store of the rows they act on, for the wiring and
// for callers that use more than one of them.
class DownloadRepository : public DownloadCommandRepository, public DownloadRunRepository {
public:
  template <typename T>
  using Task = RepositoryTask<T>;

  // The stored rows of these downloads; a caller that only reads and writes rows takes this alone.
  virtual std::shared_ptr<DownloadRowRepository> rows() const = 0;
  // Pause, resume, cancel, completion, failure and deletion of these downloads.
  virtual std::shared_ptr<DownloadLifecycleRepository> lifecycle() const = 0;
};

}  // namespace app::downloads
