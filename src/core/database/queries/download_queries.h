#pragma once

// The download rows: insert (with the media identity, in one transaction), lookups, and the
// guarded status writes that decide between the engine, the queue and the user writing the same
// row: a cancelled row keeps "cancelled", completion is taken only from the completable statuses,
// and progress only while the row is active. A guard that does not match changes nothing and is
// no failure.
//
// Every call takes the caller's scope; the operations documented as transactional open their own
// transaction there (a SAVEPOINT inside the caller's).

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/typed_statements.h"
#include "core/errors/result.h"
#include "database/downloads_table.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace app::database {

class GeneratedAppDatabase;

// Progress may be written.
const QStringList& activeDownloadStatuses();
// Completion through completeDownloadIfActive is accepted.
const QStringList& completableDownloadStatuses();
// A change to "cancelled" is accepted.
const QStringList& cancellableDownloadStatuses();

class DownloadQueries final {
public:
  explicit DownloadQueries(GeneratedAppDatabase& db) : db_(db), media_(db) {}

  // Transactional: inserts the row (absent columns take their defaults) and creates its media
  // identity; answers the new id. Either failing leaves no row.
  QCoro::Task<core::Result<qint64>> insertDownload(DownloadsCompanion download, QueryScope scope = {});

  // Any row with this id, visible or not.
  QCoro::Task<core::Result<std::optional<Download>>> getDownloadById(qint64 id, QueryScope scope = {});

  // Rows that are neither vaulted nor hidden from the history.
  static SqlWhere visibleDownloadsFilter();
  // The select over the visible rows, not run; `orderBy` is SQL ("created_at DESC").
  SqlStatement visibleDownloads(const QString& orderBy = {}) const;

  // Visible rows, newest first.
  QCoro::Task<core::Result<std::vector<Download>>> getAllDownloads(QueryScope scope = {});
  // Visible rows with this status.
  QCoro::Task<core::Result<std::vector<Download>>> getDownloadsByStatus(QString status, QueryScope scope = {});
  // Rows, visible or not, whose id and status are both listed; no statement when either list is empty.
  QCoro::Task<core::Result<std::vector<Download>>> getDownloadsByIdsAndStatuses(std::vector<qint64> ids,
                                                                                QStringList statuses,
                                                                                QueryScope scope = {});
  // The newest row, visible or not, whose url or source_url is the reference and which is neither
  // failed nor cancelled.
  QCoro::Task<core::Result<std::optional<Download>>> getDownloadBySourceReference(QString reference,
                                                                                 QueryScope scope = {});

  // Guarded status write; an absent message clears error_message. A change to "completed" also
  // marks the row's asset "available" at the row's location, in the same transaction.
  QCoro::Task<core::Result<void>> updateDownloadStatus(qint64 id, QString status,
                                                       std::optional<QString> errorMessage = std::nullopt,
                                                       QueryScope scope = {});

  // Compare-and-set: writes only when the current status is one of `expected`; true when the row
  // changed. Touches no asset.
  QCoro::Task<core::Result<bool>> transitionDownloadStatusIfCurrent(qint64 id, QStringList expected, QString status,
                                                                    std::optional<QString> errorMessage = std::nullopt,
                                                                    bool resetProgress = false, QueryScope scope = {});

  // Transactional: completes the row when its status is completable (total_bytes kept when
  // `totalBytes` < 1, filename kept when none is given) and marks its asset "available". False
  // when the guard did not match.
  QCoro::Task<core::Result<bool>> completeDownloadIfActive(qint64 id, qint64 downloadedBytes, qint64 totalBytes,
                                                           std::optional<QString> filename = std::nullopt,
                                                           QueryScope scope = {});

  // Progress of an active row, declared to the change bus (the download list runs again).
  QCoro::Task<core::Result<void>> updateDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed,
                                                         QueryScope scope = {});
  // The same write as a raw statement that wakes no watcher: cheap enough for every progress tick.
  QCoro::Task<core::Result<void>> checkpointDownloadProgress(qint64 id, qint64 downloadedBytes, qint64 speed,
                                                             QueryScope scope = {});
  // The exact checkpoint statement text.
  static QString checkpointStatementSql();
  // The exact texts of the writes on the downloads table that one download runs from its row's
  // insert to its completion: compiled when the first download is stored, so that none compiles
  // (with the history triggers it fires) inside the user's first download.
  static QStringList firstDownloadWriteStatements();

  // retry_count + 1 in one statement, so concurrent increments are never lost.
  QCoro::Task<core::Result<void>> incrementRetryCount(qint64 id, QueryScope scope = {});
  QCoro::Task<core::Result<void>> resetRetryCount(qint64 id, QueryScope scope = {});

  // Single-column writes, each stamping updated_at; an absent value clears the column.
  QCoro::Task<core::Result<void>> updateTempDirPath(qint64 id, std::optional<QString> path, QueryScope scope = {});
  QCoro::Task<core::Result<void>> updateUrl(qint64 id, QString url, QueryScope scope = {});
  QCoro::Task<core::Result<void>> updateScheduledAt(qint64 id, std::optional<QDateTime> time, QueryScope scope = {});
  // Transactional, under the vault capacity write lock.
  QCoro::Task<core::Result<void>> updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson,
                                                           QueryScope scope = {});
  QCoro::Task<core::Result<void>> updateIsWatched(qint64 id, QueryScope scope = {});
  // The given columns of one row. A write that changes no column (its time aside) changes no row,
  // so nobody hears of it.
  QCoro::Task<core::Result<void>> updateById(qint64 id, DownloadsCompanion changes, QueryScope scope = {});
  // The same write, declared to no watcher: for fields the readers of the list learn of another
  // way. Answers how many rows changed (0 when the values were already stored).
  QCoro::Task<core::Result<qint64>> updateByIdUnannounced(qint64 id, DownloadsCompanion changes,
                                                          QueryScope scope = {});

  // Transactional: hides the row from the history (row, files and identity stay), first deleting
  // its single-item execution records when asked. updated_at is not stamped.
  QCoro::Task<core::Result<void>> hideDownloadFromHistory(qint64 id, bool removeHistoryProjection,
                                                          QueryScope scope = {});
  // Transactional: hides the visible failed rows (vaulted ones included) except `keep`; the number hidden.
  QCoro::Task<core::Result<qint64>> deleteFailedDownloads(std::vector<qint64> keep, QueryScope scope = {});
  // Transactional: hides the visible completed rows outside the vault; the number hidden.
  QCoro::Task<core::Result<qint64>> deleteCompletedDownloads(QueryScope scope = {});

private:
  // Points the row's asset at its location with its size, "available".
  QCoro::Task<core::Result<void>> markAssetAvailable(qint64 id, QueryScope scope);
  QCoro::Task<core::Result<qint64>> hideMatching(SqlWhere clearable, QueryScope scope);

  GeneratedAppDatabase& db_;
  MediaQueries media_;
};

}  // namespace app::database
