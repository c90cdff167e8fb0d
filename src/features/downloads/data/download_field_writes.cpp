#include "features/downloads/data/download_field_writes.h"

#include "core/database/database_errors.h"
#include "core/database/schema/typed_statements.h"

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
  co_return co_await queries.updateById(id, std::move(changes), std::move(scope));
}

DownloadFieldWrites::DownloadFieldWrites(database::AppDatabase& db) : db_(db), downloads_(db), media_(db) {}

QCoro::Task<Result<void>> DownloadFieldWrites::updateDownloadMetadata(qint64 id, std::optional<QString> title,
                                                                          std::optional<QString> thumbnail,
                                                                          std::optional<QString> uploader,
                                                                          std::optional<QString> qualityLabel,
                                                                          Scope scope) {
  if (!title && !thumbnail && !uploader && !qualityLabel) co_return Result<void>::success();
  DownloadsCompanion changes;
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
  changes.localThumbnailPath = path;
  changes.updatedAt = QDateTime::currentDateTime();
  co_return co_await writeDownloadColumns(db_, id, std::move(changes), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateTempDirPath(qint64 id, std::optional<QString> path,
                                                                     Scope scope) {
  co_return co_await downloads_.updateTempDirPath(id, std::move(path), std::move(scope));
}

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

QCoro::Task<Result<void>> DownloadFieldWrites::saveUserNote(qint64 id, QString note, Scope scope) {
  co_return co_await media_.saveUserNote(id, std::move(note), std::move(scope));
}

QCoro::Task<Result<void>> DownloadFieldWrites::updateLocation(qint64 id, QString filename, QString savePath,
                                                                  Scope scope) {
  co_return co_await media_.updateDownloadAndMediaAssetLocation(id, std::move(filename), std::move(savePath),
                                                                std::move(scope));
}

}  // namespace app::downloads
