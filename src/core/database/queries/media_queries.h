#pragma once

// The durable media identity of downloads and the library's media queries: one media_items row
// with its single physical_assets row per download ("media_download_<id>", "asset_download_<id>"),
// its lookup, moves and relinks of the file, deletion (alone or with the download row), notes and
// tags mirrored between the media side and the download side, and the removal of the single-item
// execution records of downloads leaving the history.
//
// Every call takes the caller's scope. The operations documented as transactional open their own
// transaction there (a SAVEPOINT inside the caller's); the others run their statements in the
// scope as they are.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/database/schema/typed_statements.h"
#include "database/downloads_table.h"
#include "core/database/sql_value.h"
#include "core/database/watched_query.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app::database {

class GeneratedAppDatabase;

namespace media_availability {
inline constexpr char pending[] = "pending";
inline constexpr char available[] = "available";
inline constexpr char missing[] = "missing";
}  // namespace media_availability

class MediaQueries final {
public:
  // Ids bound into one statement at most; longer id lists are walked in runs of this size.
  static constexpr std::size_t kIdRunLength = 400;

  explicit MediaQueries(GeneratedAppDatabase& db) : db_(db) {}

  // "media_download_<id>" and "asset_download_<id>".
  static QString mediaItemIdOfDownload(qint64 downloadId);
  static QString assetIdOfDownload(qint64 downloadId);
  // Trimmed and lower-cased; what every tag write and delete uses.
  static QString normalizeTag(const QString& tag);
  // The exact texts of the writes a download makes on its library identity and file (the item and
  // asset upserts, the asset's completion and its move into the save folder): compiled when the
  // store opens, beside the download's own writes.
  static QStringList downloadIdentityWriteStatements();

  // Creates or refreshes the media identity of the download from its row and answers the media
  // item id. A missing row fails with StateError "No element". A vaulted row without identity
  // is refused ("download_media_identity_missing"): the vault strip removed it on purpose.
  QCoro::Task<core::Result<QString>> materializeMediaIdentity(qint64 downloadId, QueryScope scope = {});

  // The row's media item id, creating the identity first when the row has none. Fails with
  // "download_media_identity_missing" for a missing row and for a vaulted row without identity.
  QCoro::Task<core::Result<QString>> mediaItemIdForDownload(qint64 downloadId, QueryScope scope = {});

  // The row's media item id; nothing for a missing row or a row without identity. Writes nothing.
  QCoro::Task<core::Result<std::optional<QString>>> existingMediaItemIdForDownload(qint64 downloadId,
                                                                                  QueryScope scope = {});

  // Deletes the item's playlist entries, collection assignments, asset and the item itself (its
  // note, tags and probe metadata by cascade). The download row naming it is left to the caller.
  QCoro::Task<core::Result<void>> deleteMediaIdentity(QString mediaItemId, QueryScope scope = {});

  // Transactional: optionally the single-item execution records first, then the media item the
  // row names, then the row. Files on disk are not touched; a missing row is no error.
  QCoro::Task<core::Result<void>> deleteDurableMediaAndDownload(qint64 downloadId, bool removeHistoryProjection,
                                                                QueryScope scope = {});

  // Deletes the execution sessions whose history projection is "item" and which hold one of the
  // downloads; group executions stay. Ids are de-duplicated and bound in runs of kIdRunLength.
  QCoro::Task<core::Result<void>> deleteItemProjectedExecutionsForDownloadIds(std::vector<qint64> downloadIds,
                                                                              QueryScope scope = {});

  // Transactional: the row's filename and save_path, and its asset's location when it has an
  // identity. Fails with "download_not_found", "download_location_update_failed" or
  // "physical_asset_location_update_failed", leaving both rows as they were.
  QCoro::Task<core::Result<void>> updateDownloadAndMediaAssetLocation(qint64 downloadId, QString fileName,
                                                                      QString saveDirectory, QueryScope scope = {});

  // Moves only the asset (identity created first when missing); the download row is the caller's.
  QCoro::Task<core::Result<void>> updateMediaAssetLocation(qint64 downloadId, QString fileName, QString directory,
                                                           QueryScope scope = {});

  // Transactional: points the item's asset at another file ("available"), moves the download row
  // naming the item along, stamps the item and drops the stale probe metadata. Fails with
  // "library_media_asset_not_found" when the item has no asset.
  QCoro::Task<core::Result<void>> relinkMediaAsset(QString fileName, QString mediaItemId, QString directory,
                                                   qint64 sizeBytes, QueryScope scope = {});

  // Transactional: the download's user_note, mirrored into the annotation of its existing identity.
  QCoro::Task<core::Result<void>> saveUserNote(qint64 downloadId, QString note, QueryScope scope = {});
  // Transactional: the item's annotation, mirrored into the user_note of the download naming it.
  QCoro::Task<core::Result<void>> saveMediaNote(QString mediaItemId, QString note, QueryScope scope = {});

  // Rows of the item's annotation ("note"); read them with mediaNoteOf.
  std::unique_ptr<WatchedQuery> watchMediaNote(const QString& mediaItemId);
  // The note of one emission; empty text when the item has no annotation.
  static core::Result<QString> mediaNoteOf(const core::Result<QueryResult>& emitted);

  // Transactional unless the normalised tag is empty (then nothing happens): the media tag and the
  // same tag on the download naming the item, each only once.
  QCoro::Task<core::Result<void>> insertMediaTag(QString mediaItemId, QString tag, QueryScope scope = {});
  // Transactional: removes the normalised tag from the item and from the download naming it.
  QCoro::Task<core::Result<void>> deleteMediaTag(QString mediaItemId, QString tag, QueryScope scope = {});

  // Rows of the item's tags ("tag"), ascending; read them with tagsOf.
  std::unique_ptr<WatchedQuery> watchMediaTags(const QString& mediaItemId);
  static core::Result<QStringList> tagsOf(const core::Result<QueryResult>& emitted);

  // The download_tags texts of the download, ascending.
  QCoro::Task<core::Result<QStringList>> getTagsForDownload(qint64 downloadId, QueryScope scope = {});

  // Every download_tags row ("download_id", "tag"); read them with tagsMapOf.
  std::unique_ptr<WatchedQuery> watchAllTagsMap();
  // Download id -> its tags in row order; downloads without tags have no entry.
  static core::Result<std::map<qint64, QStringList>> tagsMapOf(const core::Result<QueryResult>& emitted);

private:
  GeneratedAppDatabase& db_;
};

// Small pieces shared by the query groups of downloads and media.
namespace query_detail {

// A StateError carrying a fixed snake_case code.
core::ExceptionPtr stateError(const char* code);
// The failure of `result` as a result of another type.
template <typename T, typename U>
core::Result<T> failureOf(const core::Result<U>& result) {
  return core::Result<T>::failure(result.exceptionOrNull());
}
// "\"column\" = ?" with its value.
SqlWhere whereColumn(const char* column, SqlValue value);
// "?, ?, ?" for `count` variables.
QString inList(std::size_t count);
// The distinct ids, ascending, in runs of at most `runLength`.
std::vector<std::vector<qint64>> idRuns(std::vector<qint64> ids, std::size_t runLength);
// The downloads row with this id, visible or not.
QCoro::Task<core::Result<std::optional<Download>>> readDownload(GeneratedAppDatabase& db, qint64 downloadId,
                                                                 QueryScope scope);

}  // namespace query_detail

}  // namespace app::database
