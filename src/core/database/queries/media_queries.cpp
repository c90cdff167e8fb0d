/*
 * Keeps a download, its library identity and its notes and tags in step across several tables. The
 * link is downloads.media_item_id: it names a media_items row, and the file's place is held in a
 * physical_assets row under the same id. Operations start from a download id or a media item id,
 * follow that link, and write both sides where both exist. Failures travel back as Result values,
 * so each step is checked before the next one runs. Calls that open a transaction pass its scope
 * tx to every inner query, while the others run in the scope they are given. The watch methods
 * return live queries whose emissions the matching static readers turn into plain values.
 */
#include "core/database/queries/media_queries.h"

#include "core/database/database_errors.h"
#include "core/database/schema/typed_statements.h"
#include "database/generated_app_database.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <set>

namespace app::database {

using core::Result;
using query_detail::failureOf;
using query_detail::idRuns;
using query_detail::inList;
using query_detail::readDownload;
using query_detail::stateError;
using query_detail::whereColumn;

namespace query_detail {

// Wraps the code as an exception object that goes into a failed Result and is not thrown here. The
// text is read as Latin-1, so codes must stay within that character set.
core::ExceptionPtr stateError(const char* code) {
  return std::make_shared<const StateError>(QString::fromLatin1(code));
}

// Builds an equality condition: whereColumn("id", 7) gives "id" = ? with 7 as its one argument.
// The value is bound, but the column name becomes part of the SQL text, so it must be a fixed name
// from the schema.
SqlWhere whereColumn(const char* column, SqlValue value) {
  SqlWhere where;
  where.sql = QLatin1Char('"') + QLatin1String(column) + QLatin1String("\" = ?");
  where.args.push_back(std::move(value));
  return where;
}

// Gives one placeholder per value, so 3 becomes "?, ?, ?". The caller must bind exactly as many
// values, in the same order. A count of 0 gives an empty text, which is why callers leave before
// building a list for no ids.
QString inList(std::size_t count) {
  QStringList marks;
  marks.reserve(static_cast<qsizetype>(count));
  for (std::size_t i = 0; i < count; ++i) marks.append(QStringLiteral("?"));
  return marks.join(QLatin1String(", "));
}

// Sorts, drops duplicates, then cuts the ids into runs: {5, 3, 3, 9} with a run length of 2
// becomes {3, 5} and {9}. No ids give no runs. The run length must be above zero, or the loop
// below would never advance.
std::vector<std::vector<qint64>> idRuns(std::vector<qint64> ids, std::size_t runLength) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::vector<qint64>> runs;
  for (std::size_t start = 0; start < ids.size(); start += runLength) {
    const std::size_t end = std::min(ids.size(), start + runLength);
    runs.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return runs;
}

// A missing row is a success holding nullopt, not a failure. Each caller decides what absence
// means: some fail with their own code, others carry on.
QCoro::Task<Result<std::optional<Download>>> readDownload(GeneratedAppDatabase& db, qint64 downloadId,
                                                           QueryScope scope) {
  using R = Result<std::optional<Download>>;
  SqlWhere byId = whereColumn("id", downloadId);
  auto rows = co_await selectFrom(db.downloads(), std::move(byId), QString(), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  std::vector<Download> found = std::move(rows).dataOrThrow();
  if (found.empty()) co_return R::success(std::nullopt);
  co_return R::success(std::move(found.front()));
}

}  // namespace query_detail

// The id depends on nothing but the download id, so download 42 gives "media_download_42" each
// time. Building the identity again therefore meets the same row instead of adding a second one.
QString MediaQueries::mediaItemIdOfDownload(qint64 downloadId) {
  return QStringLiteral("media_download_") + QString::number(downloadId);
}

// Same scheme with its own prefix: download 42 gives "asset_download_42".
QString MediaQueries::assetIdOfDownload(qint64 downloadId) {
  return QStringLiteral("asset_download_") + QString::number(downloadId);
}

// Only the ends are trimmed, so "  Live Music " becomes "live music" with its inner space kept.
// Inserting and deleting both go through this, which lets a tag be removed in any letter case.
QString MediaQueries::normalizeTag(const QString& tag) { return tag.trimmed().toLower(); }

// Returns SQL text and runs nothing. The texts list exactly the columns that the writers set, so
// setting another field in materializeMediaIdentity or in the asset update of
// updateDownloadAndMediaAssetLocation calls for the same change here.
QStringList MediaQueries::downloadIdentityWriteStatements() {
  // As materializeMediaIdentity, the completion guard and the move into the save folder build them.
  return {
      QStringLiteral("INSERT INTO \"media_items\" (\"id\", \"created_at\", \"updated_at\") VALUES (?, ?, ?) ON CONFLICT "
                     "(\"id\") DO UPDATE SET \"created_at\" = \"excluded\".\"created_at\", \"updated_at\" = "
                     "\"excluded\".\"updated_at\""),
      QStringLiteral("INSERT INTO \"physical_assets\" (\"id\", \"media_item_id\", \"path\", \"filename\", \"size_bytes\", "
                     "\"availability\", \"created_at\", \"updated_at\") VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (\"id\") DO "
                     "UPDATE SET \"media_item_id\" = \"excluded\".\"media_item_id\", \"path\" = \"excluded\".\"path\", "
                     "\"filename\" = \"excluded\".\"filename\", \"size_bytes\" = \"excluded\".\"size_bytes\", \"availability\" = "
                     "\"excluded\".\"availability\", \"created_at\" = \"excluded\".\"created_at\", \"updated_at\" = "
                     "\"excluded\".\"updated_at\""),
      QStringLiteral("UPDATE \"physical_assets\" SET \"path\" = ?, \"filename\" = ?, \"size_bytes\" = ?, \"availability\" = ?, "
                     "\"updated_at\" = ? WHERE \"media_item_id\" = ?"),
      QStringLiteral("UPDATE \"physical_assets\" SET \"path\" = ?, \"filename\" = ?, \"updated_at\" = ? WHERE \"media_item_id\" = ?"),
  };
}

// Writes the item first, then the link on the download, then the asset, so the item exists before
// the two rows that name it. It opens no transaction: the three writes stand or fall together only
// when the given scope is one. Running it again refreshes the same rows from the download.
QCoro::Task<Result<QString>> MediaQueries::materializeMediaIdentity(qint64 downloadId, QueryScope scope) {
  using R = Result<QString>;
  auto read = co_await readDownload(db_, downloadId, scope);
  if (read.isFailure()) co_return failureOf<QString>(read);
  const std::optional<Download> row = std::move(read).dataOrThrow();
  if (!row) co_return R::failure(stateError("No element"));
  // The vault's strip removed the identity of this row on purpose; a new one would leak the file
  // back into the library.
  if (!row->mediaItemId && row->isVaulted) co_return R::failure(stateError("download_media_identity_missing"));

  // A stored id wins over the derived one, so a download already linked to an item keeps that
  // item. Only a row without an id gets the derived form.
  const QString mediaItemId = row->mediaItemId.value_or(mediaItemIdOfDownload(downloadId));
  InsertOptions upsert;
  // Turns a key conflict into an update of the columns set below, so a repeated call does not fail
  // on rows that already exist.
  upsert.onConflict = UpsertClause{};

  MediaItemsCompanion item;
  item.id = mediaItemId;
  item.createdAt = row->createdAt;
  item.updatedAt = row->updatedAt;
  auto itemWritten = co_await insertInto(db_.mediaItems(), std::move(item), upsert, scope);
  if (itemWritten.isFailure()) co_return failureOf<QString>(itemWritten);

  // Only the link is set, so the download's updated_at and its other columns stay as they were.
  DownloadsCompanion link;
  link.mediaItemId = mediaItemId;
  SqlWhere byId = whereColumn("id", downloadId);
  auto linked = co_await updateTable(db_.downloads(), std::move(link), std::move(byId), scope);
  if (linked.isFailure()) co_return failureOf<QString>(linked);

  PhysicalAssetsCompanion asset;
  // The asset id comes from the download id even when the stored media item id has another form.
  // The two are tied by media_item_id, not by matching names.
  asset.id = assetIdOfDownload(downloadId);
  asset.mediaItemId = mediaItemId;
  asset.path = row->savePath;
  asset.filename = row->filename;
  asset.sizeBytes = row->totalBytes;
  // Exactly "completed" makes the file available. Any other status, a failed or paused download
  // included, is stored as pending.
  asset.availability = QString::fromLatin1(row->status == QLatin1String("completed") ? media_availability::available
                                                                                      : media_availability::pending);
  asset.createdAt = row->createdAt;
  asset.updatedAt = row->updatedAt;
  auto assetWritten = co_await insertInto(db_.physicalAssets(), std::move(asset), upsert, scope);
  if (assetWritten.isFailure()) co_return failureOf<QString>(assetWritten);
  co_return R::success(mediaItemId);
}

// Returns the stored id without writing anything, and creates the identity only for an unvaulted
// row that has none. A missing row fails here with download_media_identity_missing, before
// materializeMediaIdentity could report it as "No element".
QCoro::Task<Result<QString>> MediaQueries::mediaItemIdForDownload(qint64 downloadId, QueryScope scope) {
  using R = Result<QString>;
  auto read = co_await readDownload(db_, downloadId, scope);
  if (read.isFailure()) co_return failureOf<QString>(read);
  const std::optional<Download> row = std::move(read).dataOrThrow();
  if (!row) co_return R::failure(stateError("download_media_identity_missing"));
  if (row->mediaItemId) co_return R::success(*row->mediaItemId);
  if (row->isVaulted) co_return R::failure(stateError("download_media_identity_missing"));
  co_return co_await materializeMediaIdentity(downloadId, scope);
}

// The read-only counterpart of mediaItemIdForDownload. An unknown download and one without an
// identity both give nullopt, so callers cannot tell them apart from the result.
QCoro::Task<Result<std::optional<QString>>> MediaQueries::existingMediaItemIdForDownload(qint64 downloadId,
                                                                                        QueryScope scope) {
  using R = Result<std::optional<QString>>;
  auto read = co_await readDownload(db_, downloadId, scope);
  if (read.isFailure()) co_return failureOf<std::optional<QString>>(read);
  const std::optional<Download> row = std::move(read).dataOrThrow();
  co_return R::success(row ? row->mediaItemId : std::nullopt);
}

// Removes the rows that name the item before the item itself and stops at the first failure.
// Tables without a matching row are no error, so a second call succeeds too. No statement here
// addresses the downloads table, and no transaction is opened.
QCoro::Task<Result<void>> MediaQueries::deleteMediaIdentity(QString mediaItemId, QueryScope scope) {
  SqlWhere byItem = whereColumn("media_item_id", mediaItemId);
  // The condition is passed without std::move here and in the next two deletes, because all three
  // tables use the same column and value.
  auto entries = co_await deleteFrom(db_.userPlaylistItems(), byItem, scope);
  if (entries.isFailure()) co_return failureOf<void>(entries);
  auto assignments = co_await deleteFrom(db_.libraryCollectionAssignments(), byItem, scope);
  if (assignments.isFailure()) co_return failureOf<void>(assignments);
  auto asset = co_await deleteFrom(db_.physicalAssets(), byItem, scope);
  if (asset.isFailure()) co_return failureOf<void>(asset);
  SqlWhere byId = whereColumn("id", mediaItemId);
  auto item = co_await deleteFrom(db_.mediaItems(), std::move(byId), scope);
  if (item.isFailure()) co_return failureOf<void>(item);
  co_return Result<void>::success();
}

// An unknown download id still ends in success: no item is looked up and the last delete matches
// no row.
QCoro::Task<Result<void>> MediaQueries::deleteDurableMediaAndDownload(qint64 downloadId, bool removeHistoryProjection,
                                                                      QueryScope scope) {
  // The lambda captures the parameters by reference. They live in this coroutine's frame, which
  // stays alive while the transaction is awaited, so the co_await must not be split from the call.
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        // Before the row goes: its delete sets the items' download_id to null.
        if (removeHistoryProjection) {
          std::vector<qint64> ids{downloadId};
          auto projected = co_await deleteItemProjectedExecutionsForDownloadIds(std::move(ids), tx);
          if (projected.isFailure()) co_return projected;
        }
        auto read = co_await readDownload(db_, downloadId, tx);
        if (read.isFailure()) co_return failureOf<void>(read);
        const std::optional<Download> row = std::move(read).dataOrThrow();
        // The item id is known only from the download row, so it has to be read and used before
        // that row is deleted below.
        if (row && row->mediaItemId) {
          SqlWhere byItem = whereColumn("id", *row->mediaItemId);
          auto item = co_await deleteFrom(db_.mediaItems(), std::move(byItem), tx);
          if (item.isFailure()) co_return failureOf<void>(item);
        }
        SqlWhere byId = whereColumn("id", downloadId);
        auto deleted = co_await deleteFrom(db_.downloads(), std::move(byId), tx);
        if (deleted.isFailure()) co_return failureOf<void>(deleted);
        co_return Result<void>::success();
      },
      scope);
}

// Works in two passes: collect the sessions that hold one of these downloads and are projected per
// item, then delete them. A session goes as a whole: if it holds downloads 1 and 2, passing just 1
// removes it for both. Sessions with another projection stay.
QCoro::Task<Result<void>> MediaQueries::deleteItemProjectedExecutionsForDownloadIds(std::vector<qint64> downloadIds,
                                                                                    QueryScope scope) {
  // Splitting keeps the number of bound values per statement bounded, however long the given list
  // is.
  const std::vector<std::vector<qint64>> runs = idRuns(std::move(downloadIds), kIdRunLength);
  if (runs.empty()) co_return Result<void>::success();

  // The join yields a row per matching item, and one session can turn up in several runs. The set
  // keeps each session id once.
  std::set<QString> executionIds;
  for (const std::vector<qint64>& run : runs) {
    SqlValues args;
    // One place more than the ids, for the projection value. It is appended last because its
    // placeholder comes after the IN list in the SQL.
    args.reserve(run.size() + 1);
    for (qint64 id : run) args.emplace_back(id);
    args.emplace_back(QStringLiteral("item"));
    QString sql = QStringLiteral(
                      "SELECT playlist_execution_items.execution_id FROM playlist_execution_items "
                      "INNER JOIN playlist_execution_sessions "
                      "ON playlist_execution_sessions.id = playlist_execution_items.execution_id "
                      "WHERE playlist_execution_items.download_id IN (%1) "
                      "AND playlist_execution_sessions.history_projection = ?")
                      .arg(inList(run.size()));
    SqlStatement select(std::move(sql), std::move(args));
    auto found = co_await db_.runSelect(std::move(select), scope);
    if (found.isFailure()) co_return failureOf<void>(found);
    for (const SqlRow& row : found.dataOrThrow().rows) {
      if (auto id = row.at(0).toText()) executionIds.insert(*id);
    }
  }
  if (executionIds.empty()) co_return Result<void>::success();

  // idRuns takes integers, so these text ids are cut by hand. The copy into a vector gives the
  // random access that the slicing needs.
  const std::vector<QString> ids(executionIds.begin(), executionIds.end());
  for (std::size_t start = 0; start < ids.size(); start += kIdRunLength) {
    const std::size_t end = std::min(ids.size(), start + kIdRunLength);
    SqlValues args(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end));
    // Counts the placeholders from the slice, not from kIdRunLength, since the last slice may be
    // shorter. With 5 ids and a run length of 2 the slices hold 2, 2 and 1.
    SqlWhere where{QStringLiteral("\"id\" IN (%1)").arg(inList(end - start)), std::move(args)};
    auto deleted = co_await deleteFrom(db_.playlistExecutionSessions(), std::move(where), scope);
    if (deleted.isFailure()) co_return failureOf<void>(deleted);
  }
  co_return Result<void>::success();
}

// Moves the download row and its asset row to the new place inside one transaction. Nothing is
// done to the file on disk here; the caller supplies the directory and name to record.
QCoro::Task<Result<void>> MediaQueries::updateDownloadAndMediaAssetLocation(qint64 downloadId, QString fileName,
                                                                            QString saveDirectory, QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        auto read = co_await readDownload(db_, downloadId, tx);
        if (read.isFailure()) co_return failureOf<void>(read);
        const std::optional<Download> row = std::move(read).dataOrThrow();
        if (!row) co_return Result<void>::failure(stateError("download_not_found"));
        // Taken once, so both rows carry the same change time.
        const QDateTime now = QDateTime::currentDateTime();

        DownloadsCompanion moved;
        moved.filename = fileName;
        moved.savePath = saveDirectory;
        moved.updatedAt = now;
        SqlWhere byId = whereColumn("id", downloadId);
        auto rowChanged = co_await updateTable(db_.downloads(), std::move(moved), std::move(byId), tx);
        if (rowChanged.isFailure()) co_return failureOf<void>(rowChanged);
        if (rowChanged.dataOrThrow() != 1) {
          co_return Result<void>::failure(stateError("download_location_update_failed"));
        }

        // A download without an identity is moved alone. Unlike updateMediaAssetLocation, this
        // path creates none.
        if (row->mediaItemId) {
          PhysicalAssetsCompanion asset;
          asset.path = saveDirectory;
          asset.filename = fileName;
          asset.updatedAt = now;
          SqlWhere byItem = whereColumn("media_item_id", *row->mediaItemId);
          auto assetChanged = co_await updateTable(db_.physicalAssets(), std::move(asset), std::move(byItem), tx);
          if (assetChanged.isFailure()) co_return failureOf<void>(assetChanged);
          // Exactly one asset must match. A linked item with no asset row is a failure here, so
          // the two locations cannot drift apart unnoticed.
          if (assetChanged.dataOrThrow() != 1) {
            co_return Result<void>::failure(stateError("physical_asset_location_update_failed"));
          }
        }
        co_return Result<void>::success();
      },
      scope);
}

// Changes the asset row and leaves the download's own path and filename alone. The lookup may
// first create the identity with the download's old location, which the update then overwrites.
// Success does not tell how many rows matched.
QCoro::Task<Result<void>> MediaQueries::updateMediaAssetLocation(qint64 downloadId, QString fileName,
                                                                 QString directory, QueryScope scope) {
  auto mediaItemId = co_await mediaItemIdForDownload(downloadId, scope);
  if (mediaItemId.isFailure()) co_return failureOf<void>(mediaItemId);
  PhysicalAssetsCompanion asset;
  asset.path = directory;
  asset.filename = fileName;
  asset.updatedAt = QDateTime::currentDateTime();
  SqlWhere byItem = whereColumn("media_item_id", mediaItemId.dataOrThrow());
  auto changed = co_await updateTable(db_.physicalAssets(), std::move(asset), std::move(byItem), scope);
  if (changed.isFailure()) co_return failureOf<void>(changed);
  co_return Result<void>::success();
}

// Points a library item at another file. The asset row must exist, the download row need not, and
// the old probe data is dropped at the end.
QCoro::Task<Result<void>> MediaQueries::relinkMediaAsset(QString fileName, QString mediaItemId, QString directory,
                                                         qint64 sizeBytes, QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        const QDateTime now = QDateTime::currentDateTime();

        PhysicalAssetsCompanion asset;
        asset.path = directory;
        asset.filename = fileName;
        asset.sizeBytes = sizeBytes;
        // Set whatever the earlier state was, so an asset that was pending becomes available along
        // with its new size.
        asset.availability = QString::fromLatin1(media_availability::available);
        asset.updatedAt = now;
        SqlWhere byItem = whereColumn("media_item_id", mediaItemId);
        auto assetChanged = co_await updateTable(db_.physicalAssets(), std::move(asset), byItem, tx);
        if (assetChanged.isFailure()) co_return failureOf<void>(assetChanged);
        // Checked before the other tables are written, so an unknown media item ends here.
        if (assetChanged.dataOrThrow() != 1) {
          co_return Result<void>::failure(stateError("library_media_asset_not_found"));
        }

        DownloadsCompanion download;
        download.savePath = directory;
        download.filename = fileName;
        download.updatedAt = now;
        // The changed count is not checked, because a library item may have no download row. Zero
        // rows is a normal outcome.
        auto downloadChanged = co_await updateTable(db_.downloads(), std::move(download), byItem, tx);
        if (downloadChanged.isFailure()) co_return failureOf<void>(downloadChanged);

        MediaItemsCompanion item;
        item.updatedAt = now;
        SqlWhere byId = whereColumn("id", mediaItemId);
        auto itemChanged = co_await updateTable(db_.mediaItems(), std::move(item), std::move(byId), tx);
        if (itemChanged.isFailure()) co_return failureOf<void>(itemChanged);

        // Probe results described the previous file.
        auto probe = co_await deleteFrom(db_.libraryMediaMetadata(), byItem, tx);
        if (probe.isFailure()) co_return failureOf<void>(probe);
        co_return Result<void>::success();
      },
      scope);
}

namespace {

// Inserts the item's note or, on a key conflict, replaces its text and time. The time is passed in
// so that the annotation and the download row match. The reference parameters must outlive the
// coroutine, so callers await it at once. An empty note is stored like any other and does not
// delete the row.
QCoro::Task<Result<void>> upsertAnnotation(GeneratedAppDatabase& db, const QString& mediaItemId, const QString& note,
                                           const QDateTime& now, QueryScope scope) {
  MediaAnnotationsCompanion annotation;
  annotation.mediaItemId = mediaItemId;
  annotation.note = note;
  annotation.updatedAt = now;
  InsertOptions upsert;
  upsert.onConflict = UpsertClause{};
  auto written = co_await insertInto(db.mediaAnnotations(), std::move(annotation), std::move(upsert), std::move(scope));
  if (written.isFailure()) co_return failureOf<void>(written);
  co_return Result<void>::success();
}

// The ids of the download rows naming the media item (none or one).
QCoro::Task<Result<std::vector<qint64>>> downloadIdsOfMediaItem(GeneratedAppDatabase& db, const QString& mediaItemId,
                                                                QueryScope scope) {
  using R = Result<std::vector<qint64>>;
  SqlStatement select(QStringLiteral("SELECT id FROM downloads WHERE media_item_id = ?1"), sqlArgs(mediaItemId));
  auto found = co_await db.runSelect(std::move(select), std::move(scope));
  if (found.isFailure()) co_return failureOf<std::vector<qint64>>(found);
  std::vector<qint64> ids;
  for (const SqlRow& row : found.dataOrThrow().rows) {
    if (auto id = row.at(0).toInteger()) ids.push_back(*id);
  }
  co_return R::success(std::move(ids));
}

}  // namespace

// Writes the note to the download row first and then to the annotation of its media item. An
// unknown download changes nothing and still succeeds.
QCoro::Task<Result<void>> MediaQueries::saveUserNote(qint64 downloadId, QString note, QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        const QDateTime now = QDateTime::currentDateTime();
        DownloadsCompanion download;
        download.userNote = note;
        download.updatedAt = now;
        SqlWhere byId = whereColumn("id", downloadId);
        auto changed = co_await updateTable(db_.downloads(), std::move(download), std::move(byId), tx);
        if (changed.isFailure()) co_return failureOf<void>(changed);

        auto mediaItemId = co_await existingMediaItemIdForDownload(downloadId, tx);
        if (mediaItemId.isFailure()) co_return failureOf<void>(mediaItemId);
        const std::optional<QString> item = mediaItemId.dataOrThrow();
        // Without an identity the note lives on the download row alone. Saving a note does not
        // create one.
        if (!item) co_return Result<void>::success();
        co_return co_await upsertAnnotation(db_, *item, note, now, tx);
      },
      scope);
}

// The same pair of writes as saveUserNote, reached from the media item. The annotation is stored
// even when no download names the item, as the second update may match no row.
QCoro::Task<Result<void>> MediaQueries::saveMediaNote(QString mediaItemId, QString note, QueryScope scope) {
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        const QDateTime now = QDateTime::currentDateTime();
        auto annotated = co_await upsertAnnotation(db_, mediaItemId, note, now, tx);
        if (annotated.isFailure()) co_return annotated;

        DownloadsCompanion download;
        download.userNote = note;
        download.updatedAt = now;
        SqlWhere byItem = whereColumn("media_item_id", mediaItemId);
        auto changed = co_await updateTable(db_.downloads(), std::move(download), std::move(byItem), tx);
        if (changed.isFailure()) co_return failureOf<void>(changed);
        co_return Result<void>::success();
      },
      scope);
}

// The watched table is named explicitly beside the SQL, so a query that reads from another table
// needs that table added to the list. Read the emissions with mediaNoteOf().
std::unique_ptr<WatchedQuery> MediaQueries::watchMediaNote(const QString& mediaItemId) {
  SqlStatement select(QStringLiteral("SELECT note FROM media_annotations WHERE media_item_id = ?1"),
                      sqlArgs(mediaItemId));
  return db_.watch(std::move(select), {db_.mediaAnnotations().actualTableName()});
}

// Passes a failed emission on. An item without a note row and a row whose note is null both read
// as an empty text.
Result<QString> MediaQueries::mediaNoteOf(const Result<QueryResult>& emitted) {
  if (emitted.isFailure()) return Result<QString>::failure(emitted.exceptionOrNull());
  const QueryResult& result = emitted.dataOrThrow();
  if (result.rows.empty()) return Result<QString>::success(QString());
  return Result<QString>::success(result.rows.front().at(0).toText().value_or(QString()));
}

// Stores the normalized tag on the media item and repeats it on the downloads that name the item.
// A tag of nothing but spaces is dropped before any transaction starts, and the call succeeds.
QCoro::Task<Result<void>> MediaQueries::insertMediaTag(QString mediaItemId, QString tag, QueryScope scope) {
  const QString normalized = normalizeTag(tag);
  if (normalized.isEmpty()) co_return Result<void>::success();
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        MediaTagsCompanion mediaTag;
        mediaTag.mediaItemId = mediaItemId;
        mediaTag.tag = normalized;
        InsertOptions ignoreExisting;
        // A tag the item already has is no error. The loop below still runs then, so a download
        // that lacks the tag gets it.
        ignoreExisting.mode = InsertMode::insertOrIgnore;
        auto inserted = co_await insertInto(db_.mediaTags(), std::move(mediaTag), ignoreExisting, tx);
        if (inserted.isFailure()) co_return failureOf<void>(inserted);

        auto downloads = co_await downloadIdsOfMediaItem(db_, mediaItemId, tx);
        if (downloads.isFailure()) co_return failureOf<void>(downloads);
        for (qint64 downloadId : downloads.dataOrThrow()) {
          // download_tags has no unique key of its own; the check keeps (download, tag) single.
          SqlStatement exists(QStringLiteral("SELECT 1 FROM download_tags WHERE download_id = ?1 AND tag = ?2 LIMIT 1"),
                              sqlArgs(downloadId, normalized));
          auto found = co_await db_.runSelect(std::move(exists), tx);
          if (found.isFailure()) co_return failureOf<void>(found);
          // Skips just this download; the remaining ones are still checked.
          if (!found.dataOrThrow().isEmpty()) continue;
          DownloadTagsCompanion downloadTag = DownloadTagsCompanion::insert(downloadId, normalized);
          InsertOptions plainInsert;
          auto added = co_await insertInto(db_.downloadTags(), std::move(downloadTag), plainInsert, tx);
          if (added.isFailure()) co_return failureOf<void>(added);
        }
        co_return Result<void>::success();
      },
      scope);
}

// Removes the tag from both tables, using the same normal form as the insert: " LIVE " removes
// "live". A tag that is not there matches no row and counts as success.
QCoro::Task<Result<void>> MediaQueries::deleteMediaTag(QString mediaItemId, QString tag, QueryScope scope) {
  const QString normalized = normalizeTag(tag);
  co_return co_await db_.transaction(
      [&](QueryScope tx) -> QCoro::Task<Result<void>> {
        // The arguments are positional, so the item id must stay ahead of the tag, as in the text.
        SqlWhere mediaTag{QStringLiteral("\"media_item_id\" = ? AND \"tag\" = ?"), sqlArgs(mediaItemId, normalized)};
        auto removed = co_await deleteFrom(db_.mediaTags(), std::move(mediaTag), tx);
        if (removed.isFailure()) co_return failureOf<void>(removed);

        auto downloads = co_await downloadIdsOfMediaItem(db_, mediaItemId, tx);
        if (downloads.isFailure()) co_return failureOf<void>(downloads);
        for (qint64 downloadId : downloads.dataOrThrow()) {
          SqlWhere downloadTag{QStringLiteral("\"download_id\" = ? AND \"tag\" = ?"), sqlArgs(downloadId, normalized)};
          auto gone = co_await deleteFrom(db_.downloadTags(), std::move(downloadTag), tx);
          if (gone.isFailure()) co_return failureOf<void>(gone);
        }
        co_return Result<void>::success();
      },
      scope);
}

// The tag must remain the first column, because tagsOf() reads by position.
std::unique_ptr<WatchedQuery> MediaQueries::watchMediaTags(const QString& mediaItemId) {
  SqlStatement select(QStringLiteral("SELECT tag FROM media_tags WHERE media_item_id = ?1 ORDER BY tag ASC"),
                      sqlArgs(mediaItemId));
  return db_.watch(std::move(select), {db_.mediaTags().actualTableName()});
}

// Serves both the watched media tags and getTagsForDownload, and keeps the order of the rows. A
// null tag becomes an empty entry rather than being left out, so the list has one entry per row.
Result<QStringList> MediaQueries::tagsOf(const Result<QueryResult>& emitted) {
  if (emitted.isFailure()) return Result<QStringList>::failure(emitted.exceptionOrNull());
  QStringList tags;
  for (const SqlRow& row : emitted.dataOrThrow().rows) tags.append(row.at(0).toText().value_or(QString()));
  return Result<QStringList>::success(std::move(tags));
}

// Reads the download's own tag rows, not those of its media item, so it also works for a download
// without an identity. A failed select is handed to tagsOf(), which passes the failure on.
QCoro::Task<Result<QStringList>> MediaQueries::getTagsForDownload(qint64 downloadId, QueryScope scope) {
  SqlStatement select(QStringLiteral("SELECT tag FROM download_tags WHERE download_id = ?1 ORDER BY tag ASC"),
                      sqlArgs(downloadId));
  auto found = co_await db_.runSelect(std::move(select), std::move(scope));
  co_return tagsOf(found);
}

// One query for all downloads at once. tagsMapOf() expects the download id in the first column and
// the tag in the second. The rows have no set order, so neither do the tags within a download.
std::unique_ptr<WatchedQuery> MediaQueries::watchAllTagsMap() {
  SqlStatement select(QStringLiteral("SELECT download_id, tag FROM download_tags"));
  return db_.watch(std::move(select), {db_.downloadTags().actualTableName()});
}

// Groups the rows by download: (3, "a"), (5, "b"), (3, "c") give 3 with a and c, and 5 with b. A
// download without tags has no key, so callers must treat a missing key as no tags. Rows without a
// download id are skipped.
Result<std::map<qint64, QStringList>> MediaQueries::tagsMapOf(const Result<QueryResult>& emitted) {
  using R = Result<std::map<qint64, QStringList>>;
  if (emitted.isFailure()) return R::failure(emitted.exceptionOrNull());
  std::map<qint64, QStringList> byDownload;
  for (const SqlRow& row : emitted.dataOrThrow().rows) {
    const std::optional<qint64> downloadId = row.at(0).toInteger();
    if (!downloadId) continue;
    byDownload[*downloadId].append(row.at(1).toText().value_or(QString()));
  }
  return R::success(std::move(byDownload));
}

}  // namespace app::database
