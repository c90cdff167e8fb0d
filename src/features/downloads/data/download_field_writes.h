#pragma once

// Writes of single fields of a download row (each stamps updated_at, except updatePriority).
// Reached through the download data source; every operation takes the caller's scope last.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/app_database.h"
#include "core/database/queries/download_queries.h"
#include "core/database/queries/media_queries.h"
#include "core/errors/result.h"

#include "core/utils/task_forward.h"
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

struct DownloadEntity;
class UnannouncedRowChanges;

class DownloadFieldWrites final {
public:
  using Scope = database::QueryScope;
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  // A write of a field no screen shows reaches the lists that follow `unannounced` instead of the
  // table's watchers.
  DownloadFieldWrites(database::AppDatabase& db, std::shared_ptr<UnannouncedRowChanges> unannounced);

  Q_DISABLE_COPY_MOVE(DownloadFieldWrites)

  // Only the given fields; none given writes nothing at all.
  Task<void> updateDownloadMetadata(qint64 id, std::optional<QString> title = std::nullopt,
                                    std::optional<QString> thumbnail = std::nullopt,
                                    std::optional<QString> uploader = std::nullopt,
                                    std::optional<QString> qualityLabel = std::nullopt, Scope scope = {});
  Task<void> updateLocalThumbnailPath(qint64 id, std::optional<QString> path, Scope scope = {});
  Task<void> updateTempDirPath(qint64 id, std::optional<QString> path, Scope scope = {});
  Task<void> updateExecutionPlanJson(qint64 id, std::optional<QString> planJson, Scope scope = {});
  // The stored plan again with only the media it is of noted: no screen shows that, so the write is
  // not announced to the table's watchers while a list follows the unannounced changes.
  Task<void> notePlanMediaKey(qint64 id, QString planJson);
  Task<void> updateScheduledAt(qint64 id, std::optional<QDateTime> time, Scope scope = {});
  Task<void> updateRecurrenceRuleJson(qint64 id, std::optional<QString> ruleJson, Scope scope = {});
  Task<void> updatePriority(qint64 id, qint64 priority, Scope scope = {});
  Task<void> updateIsWatched(qint64 id, Scope scope = {});
  Task<void> updateUrl(qint64 id, QString url, Scope scope = {});
  Task<void> saveUserNote(qint64 id, QString note, Scope scope = {});
  // The row and its media asset together; fails with "download_not_found",
  // "download_location_update_failed" or "physical_asset_location_update_failed".
  Task<void> updateLocation(qint64 id, QString filename, QString savePath, Scope scope = {});

private:
  database::AppDatabase& db_;
  database::DownloadQueries downloads_;
  database::MediaQueries media_;
  std::shared_ptr<UnannouncedRowChanges> unannounced_;

  // Writes `changes` unannounced and hands `patch` to the following lists, when that is allowed
  // (a list follows and the write stands alone); otherwise as an ordinary write.
  Task<void> writeUnannounced(qint64 id, database::DownloadsCompanion changes, Scope scope,
                              std::function<void(DownloadEntity& row)> patch);
};

// The given columns of one download row; the single-field writes and the row's progress writes
// go through it. A write that changes no column (its time aside) changes no row, and nobody hears of it.
QCoro::Task<core::Result<void>> writeDownloadColumns(database::AppDatabase& db, qint64 id,
                                                     database::DownloadsCompanion changes, database::QueryScope scope);

}  // namespace app::downloads
