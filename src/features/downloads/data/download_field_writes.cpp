/*
 * Each write fills a companion with just the columns it changes, so the others keep their values,
 * or hands its values to a ready-made query. Most go through writeDownloadColumns and are
 * announced to the table's watchers. Writes of fields that no screen shows go through
 * writeUnannounced, which patches the rows held by the following lists instead. A failure comes
 * back as the result of the query, unchanged.
 */
#include "features/downloads/data/download_field_writes.h"

#include "core/database/database_errors.h"
#include "core/database/schema/typed_statements.h"
#include "features/downloads/data/unannounced_row_changes.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

using core::Result;
using database::DownloadsCompanion;
using database::SqlWhere;
using database::query_detail::failureOf;
using database::query_detail::whereColumn;

QCoro::Task<Result<void>> writeDownloadColumns(database::AppDatabase& db, qint64 id, DownloadsCompanion changes,
                                               database::QueryScope scope) {
  // Through the row writes of the queries: a write that changes nothing changes no row.
  database::DownloadQueries queries(db);
  // Awaited here instead of returning the inner task: `queries` lives in this frame and must last
  // until the update has ended.
  co_return co_await queries.updateById(id, std::move(changes), std::move(scope));
}

// `db` is held by reference and must outlive this object. `unannounced` may be null; every write
// is then an ordinary, announced one.
DownloadFieldWrites::DownloadFieldWrites(database::AppDatabase& db, std::shared_ptr<UnannouncedRowChanges> unannounced)
    : db_(db), downloads_(db), media_(db), unannounced_(std::move(unannounced)) {}

QCoro::Task<Result<void>> DownloadFieldWrites::writeUnannounced(qint64 id, database::DownloadsCompanion changes,
                                                                Scope scope,
                                                                std::function<void(DownloadEntity& row)> patch) {
  // Inside a transaction the change would reach the lists before it commits (or though it rolls
  // back): such writes are announced at the commit like any other.
  if (!unannounced_ || !unannounced_->isFollowed() || !scope.isTopLevel()) {
    co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
  }
  auto changed = co_await downloads_.updateByIdUnannounced(id, std::move(changes), std::move(scope));
  if (changed.isFailure()) co_return Result<void>::failure(changed.exceptionOrNull());
  // The lists are told only after the write succeeded and only when it touched a row. For an id
  // that no longer exists the count is 0, and no list is patched with a value the table does not
  // hold.
  if (changed.dataOrThrow() > 0) unannounced_->tell(id, patch);
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateDownloadMetadata(qint64 id, std::optional<QString> title,
                                                                          std::optional<QString> thumbnail,
                                                                          std::optional<QString> uploader,
                                                                          std::optional<QString> qualityLabel,
                                                                          Scope scope) {
  // Without this return a call with no fields would still write updatedAt and so look like a
  // change of the download.
  if (!title && !thumbnail && !uploader && !qualityLabel) co_return Result<void>::success();
  DownloadsCompanion changes;
  // An absent argument leaves its column alone, while a present but empty text is written as it
  // is. This call therefore cannot set a column back to null.
  if (title) changes.title = *title;
  if (thumbnail) changes.thumbnail = *thumbnail;
  if (uploader) changes.uploader = *uploader;
  if (qualityLabel) changes.qualityLabel = *qualityLabel;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateLocalThumbnailPath(qint64 id, std::optional<QString> path,
                                                                            Scope scope) {
  DownloadsCompanion changes;
  // Assigned whether or not it holds a value: nullopt clears the column here, unlike in
  // updateDownloadMetadata.
  changes.localThumbnailPath = path;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateTempDirPath(qint64 id, std::optional<QString> path,
                                                                     Scope scope) {
  // One time for both the column and the patch, so the copy in a list carries the same updatedAt
  // as the row.
  const QDateTime now = QDateTime::currentDateTime();
  database::DownloadsCompanion changes;
  changes.tempDirPath = path;
  changes.updatedAt = now;
  // The patch has to set the same fields as the companion. A column added to one and not the other
  // would leave the lists showing something else than the table until they are read again.
  co_return co_await writeUnannounced(id, std::move(changes), std::move(scope), [path, now](DownloadEntity& row) {
    row.tempDirPath = path;
    row.updatedAt = now;
  });
}

QCoro::Task<Result<void>> DownloadFieldWrites::notePlanMediaKey(qint64 id, QString planJson) {
  const QDateTime now = QDateTime::currentDateTime();
  database::DownloadsCompanion changes;
  changes.executionPlanJson = planJson;
  changes.updatedAt = now;
  // Uses a scope of its own, so this note is not part of a caller's transaction.
  co_return co_await writeUnannounced(id, std::move(changes), Scope{}, [planJson, now](DownloadEntity& row) {
    row.executionPlanJson = planJson;
    row.updatedAt = now;
  });
}

// Writes the same column as notePlanMediaKey but is announced: use this one when the plan itself
// changes, and the other only when the media key is noted in it.
QCoro::Task<Result<void>> DownloadFieldWrites::updateExecutionPlanJson(qint64 id, std::optional<QString> planJson,
                                                                           Scope scope) {
  DownloadsCompanion changes;
  changes.executionPlanJson = planJson;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateScheduledAt(qint64 id, std::optional<QDateTime> time,
                                                                     Scope scope) {
  co_return co_await downloads_.updateScheduledAt(id, std::move(time), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson,
                                                                            Scope scope) {
  co_return co_await downloads_.updateRecurrenceRuleJson(id, std::move(ruleJson), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updatePriority(qint64 id, qint64 priority, Scope scope) {
  // The priority alone: reordering the queue is not a change of the download.
  DownloadsCompanion changes;
  changes.priority = priority;
  co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateIsWatched(qint64 id, Scope scope) {
  co_return co_await downloads_.updateIsWatched(id, std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateUrl(qint64 id, QString url, Scope scope) {
  co_return co_await downloads_.updateUrl(id, std::move(url), std::move(scope));
}

// The note is saved by the media queries, although it is addressed by the download's id.
QCoro::Task<Result<void>> DownloadFieldWrites::saveUserNote(qint64 id, QString note, Scope scope) {
  co_return co_await media_.saveUserNote(id, std::move(note), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateLocation(qint64 id, QString filename, QString savePath,
                                                                  Scope scope) {
  // Goes through the media queries because the file's place is held by the media asset too.
  // Writing the download row alone would leave the two pointing at different files.
  co_return co_await media_.updateDownloadAndMediaAssetLocation(id, std::move(filename), std::move(savePath),
                                                                std::move(scope));
}

}  // namespace app::downloads
