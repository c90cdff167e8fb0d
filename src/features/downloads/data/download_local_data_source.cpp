/*
 * Reads and writes stored downloads by combining several table accessors over one database. Many
 * operations pass straight through to an accessor; what is added here is the conversion of
 * statuses to their stored names, the normalizing of error texts before they are written, and the
 * grouping of related writes into one transaction. A new download takes one of three paths: bound
 * to a vault reservation, linked to a collection or playlist, or inserted alone. The coroutine
 * operations take a Scope and hand it on, so that a caller's transaction can cover them. Failures
 * travel back as Result values.
 */
#include "features/downloads/public/data/download_local_data_source.h"

#include "features/downloads/data/unannounced_row_changes.h"
#include "core/utils/outside_json.h"

#include "core/database/database_errors.h"
#include "core/database/schema/typed_statements.h"
#include "core/database/watched_query.h"
#include "features/downloads/records/download_error_code.h"

#include <nlohmann/json.hpp>

namespace app::downloads {

using core::Result;
using database::DownloadsCompanion;
using database::QueryResult;
using database::SqlRow;
using database::SqlWhere;
using database::query_detail::failureOf;
using database::query_detail::inList;
using database::query_detail::whereColumn;

namespace {

// The kind of library file operation that insertWithLinks deletes for a collection once a download
// has been assigned to it. It is compared with stored text, so a changed value would no longer
// match the rows already written.
constexpr QLatin1String kOrganizationCollectionPrepare{"organization_collection_prepare"};

// Keeps the order and the duplicates of the input; a caller that builds an IN list from the names
// removes duplicates itself.
QStringList namesOf(const QList<DownloadStatus>& statuses) {
  QStringList names;
  names.reserve(statuses.size());
  for (DownloadStatus status : statuses) names.append(name(status));
  return names;
}

// The ids held by one execution item: its download_id and every integer of download_ids_json.
void collectItemIds(const SqlRow& row, QSet<qint64>& into) {
  // When the first column yields no integer, nothing is added for it and the list in the second
  // column is still read.
  if (auto id = row.at(0).toInteger()) into.insert(*id);
  const std::optional<QString> list = row.at(1).toText();
  // An item without a list is normal: it then holds at most its own download_id.
  if (!list || list->trimmed().isEmpty()) return;
  // A damaged list must not hide the other items' downloads.
  const nlohmann::json parsed = core::readOutsideJson(list->toStdString());
  // Only a top-level array counts; an object or a single number adds nothing.
  if (!parsed.is_array()) return;
  for (const nlohmann::json& value : parsed) {
    // Elements are judged one by one, so an odd one does not cost the rest: with download_id 4 and
    // the list [4, 7, "x", 9.5] the set gains 4 and 7.
    if (value.is_number_integer()) into.insert(value.get<qint64>());
  }
}

}  // namespace

// The accessors are built over the same db, which lets one transaction cover writes made through
// several of them. Members are initialized in the order of their declaration, so unannounced_ has
// to be declared before fields_, which takes a share of it.
DownloadLocalDataSource::DownloadLocalDataSource(database::AppDatabase& db)
    : db_(db), downloads_(db), media_(db), vault_(db), playlists_(db), links_(db),
      unannounced_(std::make_shared<UnannouncedRowChanges>()), fields_(db, unannounced_) {}

// Normalizes the text for failed and waitingForNetwork and returns it unchanged for other
// statuses. Inserting, updating and the conditional transition all pass their text through here; a
// new method that writes errorMessage has to do the same, or the column will hold two forms of the
// same error.
std::optional<QString> DownloadLocalDataSource::storedErrorText(DownloadStatus status,
                                                                const std::optional<QString>& errorText) {
  // Absent and empty stay distinct: nullopt comes back as nullopt, an empty text as an empty text.
  if (!errorText || errorText->isEmpty()) return errorText;
  if (status != DownloadStatus::failed && status != DownloadStatus::waitingForNetwork) return errorText;
  return DownloadErrorCodeX::normalizeStoredMessage(*errorText);
}

// ---- creating a row ----

QCoro::Task<Result<qint64>> DownloadLocalDataSource::insertDownload(NewDownloadRow row, Scope scope) {
  // Only what belongs in the download's own row goes into values. The collection and the user
  // playlist stay behind in row, because they are stored in other tables and need the id of the
  // inserted download.
  DownloadsCompanion values =
      DownloadsCompanion::insert(row.url, row.filename, row.savePath, name(row.initialStatus));
  values.platform = row.platform;
  values.downloadMethod = row.downloadMethod;
  values.title = row.title;
  values.description = std::nullopt;
  values.uploader = row.uploader;
  values.duration = row.duration;
  values.viewCount = row.viewCount;
  values.uploadDate = row.uploadDate;
  values.qualityLabel = row.qualityLabel;
  values.chaptersJson = row.chaptersJson;
  values.sourceUrl = row.sourceUrl;
  values.sectionStartMs = row.sectionStartMs;
  values.sectionEndMs = row.sectionEndMs;
  values.browserIntentId = row.browserIntentId;
  values.executionPlanJson = row.executionPlanJson;
  // A plain column of the download. It has nothing to do with userPlaylistId and
  // newUserPlaylistId, which lead to a membership written by insertWithLinks.
  values.playlistId = row.playlistId;
  values.playlistTitle = row.playlistTitle;
  values.playlistIndex = row.playlistIndex;
  values.sourceKind = row.sourceKind;
  values.sourceId = row.sourceId;
  values.sourceSelectionId = row.sourceSelectionId;
  values.sourceCollectionUrl = row.sourceCollectionUrl;
  // The text is judged by the status the row starts with: created as failed it is normalized,
  // created in a status without an error it is kept as given.
  values.errorMessage = storedErrorText(row.initialStatus, row.errorMessage);
  values.thumbnail = row.thumbnail;

  // Tested before the links, so a reservation wins: a collection or user playlist given in the
  // same row is then not looked at.
  if (row.vaultReservationId) {
    // A vault download never joins a collection or a user playlist.
    QString reservationId = *row.vaultReservationId;
    co_return co_await vault_.insertDownloadAndBindVaultReservation(std::move(values), std::move(reservationId),
                                                                    std::move(scope));
  }
  // An existing playlist wins over a new one as the place the download is added to. With
  // userPlaylistId "a" and newUserPlaylistId "b" the download joins "a", while insertWithLinks
  // still upserts "b".
  std::optional<QString> playlist = row.userPlaylistId ? row.userPlaylistId : row.newUserPlaylistId;
  // Without links one insert is enough, so no transaction is opened here.
  if (!row.libraryCollectionId && !playlist) {
    co_return co_await downloads_.insertDownload(std::move(values), std::move(scope));
  }
  co_return co_await insertWithLinks(std::move(row), std::move(values), std::move(playlist), std::move(scope));
}

// Inserts the row first, because the links need its id, then the collection assignment, then the
// user playlist. A step that fails ends the transaction body with its failure, so the steps after
// it do not run.
QCoro::Task<Result<qint64>> DownloadLocalDataSource::insertWithLinks(NewDownloadRow row, DownloadsCompanion values,
                                                                      std::optional<QString> playlist, Scope scope) {
  // The lambda captures the parameters by reference. That holds because they live in this
  // coroutine's frame, which is kept until the transaction has been awaited.
  co_return co_await db_.transaction(
      [&](Scope tx) -> QCoro::Task<Result<qint64>> {
        // Statements in the body take tx and not scope: tx stands for the transaction opened here,
        // scope for whatever the caller was in.
        auto inserted = co_await downloads_.insertDownload(std::move(values), tx);
        if (inserted.isFailure()) co_return inserted;
        const qint64 id = inserted.dataOrThrow();

        if (row.libraryCollectionId) {
          // An assignment is keyed by media item and not by download, so the item's id has to be
          // obtained from the new row first.
          auto mediaItemId = co_await media_.mediaItemIdForDownload(id, tx);
          if (mediaItemId.isFailure()) co_return failureOf<qint64>(mediaItemId);
          // One reading of the clock serves both columns, so a fresh assignment has equal
          // assignedAt and updatedAt.
          const QDateTime now = QDateTime::currentDateTime();
          database::LibraryCollectionAssignmentsCompanion others;
          others.downloadId = id;
          others.assignedAt = now;
          others.updatedAt = now;
          auto assignment = database::LibraryCollectionAssignmentsCompanion::insert(
              mediaItemId.dataOrThrow(), *row.libraryCollectionId, std::move(others));
          database::InsertOptions plainInsert;
          auto assigned =
              co_await database::insertInto(db_.libraryCollectionAssignments(), std::move(assignment), plainInsert, tx);
          // Only the failure is passed on. The number a successful link insert yields is dropped,
          // since the caller is promised the id of the download.
          if (assigned.isFailure()) co_return assigned;
          // Narrowed to one kind, so other file operations of the collection stay. The arguments
          // must follow the order of the question marks: the collection id comes from whereColumn,
          // the kind is appended after it.
          SqlWhere prepared = whereColumn("collection_id", *row.libraryCollectionId);
          prepared.sql += QStringLiteral(" AND \"kind\" = ?");
          prepared.args.emplace_back(kOrganizationCollectionPrepare);
          auto cleared = co_await database::deleteFrom(db_.libraryFileOperations(), std::move(prepared), tx);
          if (cleared.isFailure()) co_return cleared;
        }

        // Has to come before the download is added below: when no existing playlist was given,
        // playlist holds this same id.
        if (row.newUserPlaylistId) {
          // A missing title and one made of blanks both end up empty and fail the whole creation;
          // "  Mix " is passed on as "Mix".
          const QString title = row.newUserPlaylistTitle.value_or(QString()).trimmed();
          if (title.isEmpty()) {
            co_return Result<qint64>::failure(
                database::FormatException(QStringLiteral("Playlist title cannot be empty")));
          }
          auto upserted = co_await playlists_.upsertUserPlaylist(*row.newUserPlaylistId, title, tx);
          if (upserted.isFailure()) co_return failureOf<qint64>(upserted);
        }

        if (playlist) {
          std::vector<qint64> onlyThis{id};
          auto added = co_await playlists_.addDownloadsToUserPlaylist(std::move(onlyThis), *playlist, tx);
          if (added.isFailure()) co_return added;
        }
        co_return Result<qint64>::success(id);
      },
      std::move(scope));
}

// ---- reading rows ----

QCoro::Task<Result<std::optional<database::Download>>> DownloadLocalDataSource::getDownloadById(qint64 id,
                                                                                                Scope scope) {
  co_return co_await downloads_.getDownloadById(id, std::move(scope));
}

QCoro::Task<Result<DownloadLocalDataSource::Rows>> DownloadLocalDataSource::getAllDownloads(Scope scope) {
  co_return co_await downloads_.getAllDownloads(std::move(scope));
}

// Returns a watch over the visible downloads without starting it. Rows with a queue position lead,
// because IS NULL is 0 for them and 1 for the others: the positions 2, NULL, 1 are listed as 1, 2,
// NULL. Rows without a position follow, newest first.
std::unique_ptr<database::WatchedQuery> DownloadLocalDataSource::watchAllDownloads() {
  database::SqlStatement statement =
      // Creation times are whole seconds: among downloads of the same second the later one leads.
      downloads_.visibleDownloads(QStringLiteral("\"queue_position\" IS NULL, \"queue_position\" ASC, "
                                                 "\"created_at\" DESC, \"id\" DESC"));
  // Only the downloads table is named, so a query that also depended on another table would have
  // to add it here to be run again on its changes.
  std::unique_ptr<database::WatchedQuery> watch =
      db_.watch(std::move(statement), QStringList{QStringLiteral("downloads")});
  // Each run starts after the commit that announced it (an unannounced write is told after its
  // own), so the read connection sees every row written before; it neither waits behind the
  // writer's queue nor holds it up, which the whole list read at each change would.
  if (watch) watch->setUsesReadConnection(true);
  return watch;
}

// Maps an emitted result to typed rows, all or nothing: the first row that cannot be mapped turns
// the whole answer into a failure, and the rows mapped before it are dropped.
Result<DownloadLocalDataSource::Rows> DownloadLocalDataSource::rowsOf(const Result<QueryResult>& emitted) const {
  if (emitted.isFailure()) return Result<Rows>::failure(emitted.exceptionOrNull());
  Rows rows;
  rows.reserve(emitted.dataOrThrow().rows.size());
  for (const SqlRow& row : emitted.dataOrThrow().rows) {
    auto mapped = db_.downloads().map(row);
    if (mapped.isFailure()) return Result<Rows>::failure(mapped.exceptionOrNull());
    rows.push_back(std::move(mapped).dataOrThrow());
  }
  return Result<Rows>::success(std::move(rows));
}

Result<database::Download> DownloadLocalDataSource::rowOf(const SqlRow& row) const { return db_.downloads().map(row); }

QCoro::Task<Result<DownloadLocalDataSource::Rows>> DownloadLocalDataSource::getDownloadsByStatus(DownloadStatus status,
                                                                                               Scope scope) {
  co_return co_await downloads_.getDownloadsByStatus(name(status), std::move(scope));
}

// Leaves out vaulted rows in its own condition, unlike getDownloadsWithTempDir, which has no such
// filter.
QCoro::Task<Result<DownloadLocalDataSource::Rows>> DownloadLocalDataSource::getDownloadsByStatuses(
    QList<DownloadStatus> statuses, Scope scope) {
  QStringList names = namesOf(statuses);
  // Must happen before the placeholders and the arguments are built, since both are taken from
  // names and have to agree in number: failed, waitingForNetwork, failed gives two placeholders
  // and two arguments.
  names.removeDuplicates();
  // Asking for no status is a success with no rows and needs no statement.
  if (names.isEmpty()) co_return Result<Rows>::success({});
  SqlWhere where;
  where.sql = QStringLiteral("\"is_vaulted\" = 0 AND \"status\" IN (%1)")
                  .arg(inList(static_cast<std::size_t>(names.size())));
  for (const QString& status : names) where.args.emplace_back(status);
  co_return co_await database::selectFrom(db_.downloads(), std::move(where), QString(), std::move(scope));
}

QCoro::Task<Result<QSet<qint64>>> DownloadLocalDataSource::getDownloadIdsHeldByPausedExecutions(Scope scope) {
  // An execution counts here when its control_intent is 'pause' and its state is none of the five
  // listed. A session in 'needs_attention' is therefore left out even if it was paused, and so is
  // one whose state is NULL, because NOT IN yields NULL for it.
  const QString sql = QStringLiteral(
      "SELECT i.download_id, i.download_ids_json FROM playlist_execution_items i "
      "INNER JOIN playlist_execution_sessions s ON s.id = i.execution_id "
      "WHERE s.control_intent = 'pause' AND s.state NOT IN "
      "('completed', 'completed_with_errors', 'needs_attention', 'cancelled', 'failed')");
  auto found = co_await db_.customSelect(sql, {}, std::move(scope));
  if (found.isFailure()) co_return failureOf<QSet<qint64>>(found);
  QSet<qint64> ids;
  // The items share one set, so a download named by several items, or by both columns of one,
  // appears once.
  for (const SqlRow& row : found.dataOrThrow().rows) collectItemIds(row, ids);
  co_return Result<QSet<qint64>>::success(std::move(ids));
}

// Tests only that a folder is recorded in the row, not that it still exists on disk, and returns
// vaulted rows as well.
QCoro::Task<Result<DownloadLocalDataSource::Rows>> DownloadLocalDataSource::getDownloadsWithTempDir(Scope scope) {
  SqlWhere where;
  where.sql = QStringLiteral("\"temp_dir_path\" IS NOT NULL");
  co_return co_await database::selectFrom(db_.downloads(), std::move(where), QString(), std::move(scope));
}

// ---- status and progress ----

QCoro::Task<Result<void>> DownloadLocalDataSource::updateDownloadStatus(qint64 id, DownloadStatus status,
                                                                        std::optional<QString> errorMessage,
                                                                        Scope scope) {
  std::optional<QString> stored = storedErrorText(status, errorMessage);
  co_return co_await downloads_.updateDownloadStatus(id, name(status), std::move(stored), std::move(scope));
}

QCoro::Task<Result<bool>> DownloadLocalDataSource::transitionDownloadStatusIfCurrent(
    QList<DownloadStatus> expected, qint64 id, DownloadStatus status, std::optional<QString> errorMessage,
    bool resetProgress, Scope scope) {
  // With no expected status nothing could match, so the answer is false: a success that changed
  // nothing, not an error.
  if (expected.isEmpty()) co_return Result<bool>::success(false);
  // Normalized for the status the row is to enter, not for the one it leaves.
  std::optional<QString> stored = storedErrorText(status, errorMessage);
  co_return co_await downloads_.transitionDownloadStatusIfCurrent(id, namesOf(expected), name(status),
                                                                  std::move(stored), resetProgress, std::move(scope));
}

// Goes through updateDownloadStatus with the fixed status failed, so the text is normalized on the
// way.
QCoro::Task<Result<void>> DownloadLocalDataSource::failDownload(QString errorText, qint64 id, Scope scope) {
  co_return co_await db_.transaction(
      [&](Scope tx) -> QCoro::Task<Result<void>> {
        co_return co_await updateDownloadStatus(id, DownloadStatus::failed, errorText, tx);
      },
      std::move(scope));
}

QCoro::Task<Result<bool>> DownloadLocalDataSource::completeDownloadIfActive(qint64 id, qint64 downloadedBytes,
                                                                            qint64 totalBytes,
                                                                            std::optional<QString> filename,
                                                                            Scope scope) {
  co_return co_await downloads_.completeDownloadIfActive(id, downloadedBytes, totalBytes, std::move(filename),
                                                         std::move(scope));
}

QCoro::Task<Result<void>> DownloadLocalDataSource::updateDownloadProgress(qint64 id, qint64 downloadedBytes,
                                                                          qint64 speed, Scope scope) {
  co_return co_await downloads_.updateDownloadProgress(id, downloadedBytes, speed, std::move(scope));
}

QCoro::Task<Result<void>> DownloadLocalDataSource::updateDownloadProgressWithTotal(qint64 id, qint64 downloadedBytes,
                                                                                   qint64 speed, qint64 totalBytes,
                                                                                   Scope scope) {
  // Two statements, no read of the row: the checkpoint tells no one; the total is written only
  // where it differs, and then tells the screens, which so read both.
  auto checkpoint = co_await downloads_.checkpointDownloadProgress(id, downloadedBytes, speed, scope);
  // A total of 0 or less is not written, so a size stored earlier stays: with downloadedBytes 500
  // and totalBytes 0 only the checkpoint is made.
  if (checkpoint.isFailure() || totalBytes <= 0) co_return checkpoint;
  co_return co_await updateTotalBytes(id, totalBytes, std::move(scope));
}

QCoro::Task<Result<void>> DownloadLocalDataSource::updateTotalBytes(qint64 id, qint64 totalBytes, Scope scope) {
  DownloadsCompanion changes;
  changes.totalBytes = totalBytes;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadLocalDataSource::incrementRetryCount(qint64 id, Scope scope) {
  co_return co_await downloads_.incrementRetryCount(id, std::move(scope));
}

QCoro::Task<Result<void>> DownloadLocalDataSource::resetRetryCount(qint64 downloadId, Scope scope) {
  co_return co_await downloads_.resetRetryCount(downloadId, std::move(scope));
}

// Clears the byte counts and the speed but not the status, the error text or the retry count,
// which has a reset of its own. The zero total is written directly because
// updateDownloadProgressWithTotal would skip it.
QCoro::Task<Result<void>> DownloadLocalDataSource::resetTransferProgress(qint64 downloadId, Scope scope) {
  DownloadsCompanion changes;
  changes.totalBytes = qint64{0};
  changes.downloadedBytes = qint64{0};
  changes.speed = qint64{0};
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await writeDownloadColumns(db_, downloadId, std::move(changes), std::move(scope));
}

// ---- removing rows from view ----

QCoro::Task<Result<void>> DownloadLocalDataSource::hideDownloadFromHistory(qint64 id, bool removeHistoryProjection,
                                                                           Scope scope) {
  co_return co_await downloads_.hideDownloadFromHistory(id, removeHistoryProjection, std::move(scope));
}

QCoro::Task<Result<void>> DownloadLocalDataSource::deleteDurableMediaAndDownload(qint64 id,
                                                                                 bool removeHistoryProjection,
                                                                                 Scope scope) {
  co_return co_await media_.deleteDurableMediaAndDownload(id, removeHistoryProjection, std::move(scope));
}

QCoro::Task<Result<qint64>> DownloadLocalDataSource::deleteFailedDownloads(std::vector<qint64> idsToKeep,
                                                                           Scope scope) {
  co_return co_await downloads_.deleteFailedDownloads(std::move(idsToKeep), std::move(scope));
}

QCoro::Task<Result<qint64>> DownloadLocalDataSource::deleteCompletedDownloads(Scope scope) {
  co_return co_await downloads_.deleteCompletedDownloads(std::move(scope));
}

// ---- daemon snapshots ----

QCoro::Task<Result<bool>> DownloadLocalDataSource::projectDaemonDownload(qint64 downloadedBytes, QString jobId,
                                                                         qint64 revision,
                                                                         std::optional<QString> errorText,
                                                                         qint64 speed, DownloadStatus status,
                                                                         qint64 totalBytes, Scope scope) {
  // The link is checked and the row written in one transaction, so the revision that was compared
  // is the one the writes rest on. A false result means the snapshot was not applied; a failure
  // means a statement went wrong.
  co_return co_await db_.transaction(
      [&](Scope tx) -> QCoro::Task<Result<bool>> {
        // A snapshot is addressed by job id; the link supplies the download id that the writes
        // below need.
        auto link = co_await links_.getDaemonOwnershipByJobId(jobId, tx);
        if (link.isFailure()) co_return failureOf<bool>(link);
        const std::optional<database::DownloadEngineLink>& found = link.dataOrThrow();
        // A snapshot of another revision is stale or from the future: the link decides.
        if (!found || found->engineRevision != revision) co_return Result<bool>::success(false);
        const qint64 id = found->downloadId;
        auto progress = co_await updateDownloadProgress(id, downloadedBytes, speed, tx);
        if (progress.isFailure()) co_return failureOf<bool>(progress);
        // A snapshot without a positive total leaves the stored one as it is.
        if (totalBytes > 0) {
          auto total = co_await updateTotalBytes(id, totalBytes, tx);
          if (total.isFailure()) co_return failureOf<bool>(total);
        }
        // Written last, so the status is not touched when the progress or the total could not be
        // written.
        auto written = co_await updateDownloadStatus(id, status, errorText, tx);
        if (written.isFailure()) co_return failureOf<bool>(written);
        co_return Result<bool>::success(true);
      },
      std::move(scope));
}

}  // namespace app::downloads
