/*
 * Builds the SQL for the Library's collections, their assignments and the media listing, runs it
 * through the app database and turns the result rows into domain objects. A media query passes
 * through one chain of helpers that append SQL text and bound values side by side, so the order of
 * the appends has to match the order of the question marks in the text. One-shot reads and watched
 * queries share the same statements and the same row mappers, and those mappers find columns by
 * position, which ties each SELECT list to its mapper. Failures travel on as results of the
 * caller's type. Listings, counts and the watches over them describe the same set of items because
 * they use one common WHERE clause.
 */
#include "features/library/data/library_local_datasource.h"

#include "core/database/app_database.h"
#include "core/database/queries/media_queries.h"
#include "core/database/watched_query.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

namespace app::library {

using core::Result;
using database::QueryResult;
using database::QueryScope;
using database::SqlRow;
using database::SqlStatement;
using database::SqlValue;
using database::SqlValues;
using database::TableUpdate;

namespace {

// The order here is a contract with collectionsFromRows, which reads these columns by index 0 to
// 6. A column added or moved must change in both places.
QString collectionColumns() {
  return QStringLiteral("id, parent_id, name, name_key, sibling_position, created_at, updated_at");
}

// A count of 3 gives "?,?,?" and a count of 0 gives an empty string. The caller has to bind
// exactly as many values.
QString libraryPlaceholders(qsizetype count) {
  QStringList marks;
  for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QLatin1Char(','));
}

// Takes whole seconds since the epoch and gives the local time. A NULL or non-integer value reads
// as second 0, not as an invalid date.
QDateTime localTimeOf(const SqlValue& seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds.toInteger().value_or(0));
}

// Missing text reads as an empty string and missing numbers as 0, so an odd row never fails the
// list. Only parentId keeps its absence, since a NULL parent marks a top-level collection.
Result<QList<LibraryCollection>> collectionsFromRows(const QueryResult& result) {
  QList<LibraryCollection> list;
  list.reserve(static_cast<qsizetype>(result.rows.size()));
  for (const SqlRow& row : result.rows) {
    LibraryCollection c;
    c.id = row.at(0).toText().value_or(QString());
    c.parentId = row.at(1).toText();
    c.name = row.at(2).toText().value_or(QString());
    c.nameKey = row.at(3).toText().value_or(QString());
    c.siblingPosition = row.at(4).toInteger().value_or(0);
    c.createdAt = localTimeOf(row.at(5));
    c.updatedAt = localTimeOf(row.at(6));
    list.push_back(std::move(c));
  }
  return Result<QList<LibraryCollection>>::success(std::move(list));
}

// Carries the error of one result over to a result of another type. Call it only after isFailure()
// was true, as a success has no exception to hand on.
template <typename T, typename U>
Result<T> libraryFailure(const Result<U>& result) {
  return Result<T>::failure(result.exceptionOrNull());
}

// For "jpg" and "png" this yields (lower(physical_assets.filename) LIKE '%.jpg' OR
// lower(physical_assets.filename) LIKE '%.png'). The parentheses matter because the group is
// joined to other conditions with AND, which binds tighter than OR. The extensions go into the SQL
// text unescaped and must be lower case, so pass constants only.
QString extensionGroup(std::initializer_list<const char*> extensions) {
  QStringList terms;
  for (const char* extension : extensions) {
    terms << QStringLiteral("lower(physical_assets.filename) LIKE '%.%1'").arg(QLatin1String(extension));
  }
  return QLatin1Char('(') + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// The trimmed search cut to its code-point budget.
QString boundedSearch(const QString& search) {
  const QString trimmed = search.trimmed();
  // Counted in code points, not in UTF-16 units, so that the cut cannot fall inside a surrogate
  // pair and leave half a character in the pattern.
  const QList<uint> codePoints = trimmed.toUcs4();
  if (codePoints.size() <= LibraryLocalDatasource::kMaxSearchCodePoints) return trimmed;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                           LibraryLocalDatasource::kMaxSearchCodePoints);
}

// The inner join drops items that have no asset; the two outer joins keep items without a download
// or without a collection. The leading space lets the text follow a SELECT list directly.
// orderedKeys replaces the words "LEFT OUTER JOIN downloads" in this text, so changing them here
// would silently leave that join an outer one.
QString mediaJoins() {
  return QStringLiteral(
      " FROM media_items"
      " INNER JOIN physical_assets ON physical_assets.media_item_id = media_items.id"
      " LEFT OUTER JOIN downloads ON downloads.media_item_id = media_items.id"
      " LEFT OUTER JOIN library_collection_assignments ON library_collection_assignments.media_item_id = "
      "media_items.id");
}

// Which columns a search reads: both, or only the file name where the rows are known to have no title.
enum class SearchedColumns { titleAndFileName, fileNameOnly };

// The WHERE clause of listings and counts, with its variables appended to `args`.
QString mediaPredicate(const LibraryMediaQuery& query, SqlValues& args,
                       SearchedColumns searched = SearchedColumns::titleAndFileName) {
  QStringList conditions;
  // These two conditions apply to every listing and count: detached assets are hidden, and so are
  // items whose download is vaulted or not completed. An item with no download at all passes the
  // second one through its NULL id.
  conditions << QStringLiteral("NOT (physical_assets.availability = 'detached')");
  conditions << QStringLiteral(
      "(downloads.id IS NULL OR (downloads.is_vaulted = 0 AND downloads.status = 'completed'))");
  // The three collection choices exclude each other in this order: a set of ids wins over a single
  // id, which wins over the unsorted flag. With none of them given, items of all collections and
  // unsorted ones are listed.
  if (query.collectionIds) {
    if (query.collectionIds->isEmpty()) {
      // An empty set means that nothing can match, which differs from an absent set, where the
      // collection is not restricted.
      conditions << QStringLiteral("0");
    } else {
      conditions << QStringLiteral("library_collection_assignments.collection_id IN (%1)")
                        .arg(libraryPlaceholders(query.collectionIds->size()));
      for (const QString& id : *query.collectionIds) args.emplace_back(id);
    }
  } else if (query.collectionId) {
    conditions << QStringLiteral("library_collection_assignments.collection_id = ?");
    args.emplace_back(*query.collectionId);
  } else if (query.unsorted) {
    // The outer join gives NULL here exactly when the item has no assignment row.
    conditions << QStringLiteral("library_collection_assignments.media_item_id IS NULL");
  }
  if (query.recent) {
    // A subquery, so that the clock is read once per run rather than once per row.
    conditions << QStringLiteral("media_items.updated_at >= (SELECT CAST(strftime('%s', 'now') AS INTEGER) - %1)")
                      .arg(LibraryLocalDatasource::kRecentSeconds);
  }
  const QString search = boundedSearch(query.search);
  if (!search.isEmpty()) {
    if (search.contains(QChar(0))) {
      // LIKE stops at a NUL, so it would match a shorter text; no stored name holds one.
      conditions << QStringLiteral("0");
    } else {
      // The pattern is bound once for each question mark: twice when title and file name are both
      // searched, once for the file name alone. The ESCAPE clause names the same backslash that
      // librarySearchPattern puts before wildcards.
      const QString pattern = librarySearchPattern(search);
      if (searched == SearchedColumns::fileNameOnly) {
        // A NULL title matches nothing, so this is the same test; it reads the name's index alone.
        conditions << QStringLiteral("physical_assets.filename LIKE ? ESCAPE '\\'");
      } else {
        conditions << QStringLiteral(
            "(downloads.title LIKE ? ESCAPE '\\' OR physical_assets.filename LIKE ? ESCAPE '\\')");
        args.emplace_back(pattern);
      }
      args.emplace_back(pattern);
    }
  }
  // File kinds are told apart by the ending of the file name alone, so an item with an unlisted
  // ending shows up under none of the three kinds. The last two filters read the stored
  // availability instead.
  switch (query.filter) {
    case LibraryMediaFilter::all: break;
    case LibraryMediaFilter::video: conditions << extensionGroup({"avi", "mkv", "mov", "mp4", "webm"}); break;
    case LibraryMediaFilter::audio:
      conditions << extensionGroup({"aac", "flac", "m4a", "mp3", "ogg", "opus", "wav", "wma"});
      break;
    case LibraryMediaFilter::image: conditions << extensionGroup({"bmp", "gif", "jpeg", "jpg", "png", "webp"}); break;
    case LibraryMediaFilter::available:
      conditions << QStringLiteral("physical_assets.availability = 'available'");
      break;
    case LibraryMediaFilter::missing: conditions << QStringLiteral("physical_assets.availability = 'missing'"); break;
  }
  return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

// The id breaks ties between equal sort keys, so rows with the same time, name or size keep one
// fixed order from run to run. It runs in the same direction as the key.
QString orderClause(LibrarySort sort) {
  switch (sort) {
    case LibrarySort::modifiedNewest:
      return QStringLiteral(" ORDER BY media_items.updated_at DESC, media_items.id DESC");
    case LibrarySort::nameAscending:
      return QStringLiteral(
          " ORDER BY lower(coalesce(downloads.title, physical_assets.filename)) ASC, media_items.id ASC");
    case LibrarySort::sizeLargest:
      return QStringLiteral(" ORDER BY physical_assets.size_bytes DESC, media_items.id DESC");
  }
  return {};
}

// The direction in which the finished page is shown, whatever way its keys were read. It has to
// agree with orderClause, so that paged and whole listings come out in the same order.
QString sortDirection(LibrarySort sort) {
  return sort == LibrarySort::nameAscending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
}

// The page before the anchor is read backwards from it.
QString keysDirection(const LibraryMediaQuery& query) {
  // Example: newest first is descending, so ascending is false. A page before the anchor sets
  // backwards to true, the two differ, and the keys are read ascending, which puts the rows
  // nearest to the anchor first and lets LIMIT keep those. For names the same step turns ascending
  // into descending.
  const bool ascending = query.sort == LibrarySort::nameAscending;
  const bool backwards = query.anchor && !query.anchor->forward;
  return ascending != backwards ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
}

// The rows past the anchor in the listing's order, as a range over the order's own index: the
// pair (sort key, id) compared with the anchor's, whose key is read where it is stored.
QString seekCondition(const LibraryMediaQuery& query, const QString& keyColumn, const QString& idColumn,
                      SqlValues& args) {
  if (!query.anchor) return {};
  // The key is looked up by the anchor's id when the query runs, so a changed time, size or name
  // is taken as it is now. If the anchor's row is gone the lookup gives NULL, the comparison is
  // then never true, and the page is empty.
  QString anchorKey;
  switch (query.sort) {
    case LibrarySort::modifiedNewest:
      anchorKey = QStringLiteral("(SELECT updated_at FROM media_items WHERE id = ?)");
      break;
    case LibrarySort::sizeLargest:
      anchorKey = QStringLiteral("(SELECT size_bytes FROM physical_assets WHERE media_item_id = ?)");
      break;
    case LibrarySort::nameAscending:
      anchorKey = QStringLiteral(
          "(SELECT lower(coalesce(downloads.title, physical_assets.filename)) FROM physical_assets LEFT OUTER JOIN "
          "downloads ON downloads.media_item_id = physical_assets.media_item_id WHERE physical_assets.media_item_id = ?)");
      break;
  }
  // Bound twice: once inside the key lookup and once as the id half of the pair.
  args.emplace_back(query.anchor->itemId);
  args.emplace_back(query.anchor->itemId);
  // Example for newest first, going forward from an anchor with time 100 and id "b": the keys are
  // read descending, so the sign is "<" and the condition keeps rows with a time below 100, plus
  // rows at exactly 100 whose id sorts before "b". The anchor itself is never repeated.
  const bool past = keysDirection(query) == QLatin1String(" ASC");
  return QStringLiteral(" AND (%1, %2) %3 (%4, ?)")
      .arg(keyColumn, idColumn, past ? QStringLiteral(">") : QStringLiteral("<"), anchorKey);
}

// The listed items in order, as (sort_key, item_id) pairs, with the id of the item taken from the
// table whose index serves the order. The name order is two halves that SQLite merges from the
// fronts of two indexes: items with a titled download by the title, all others by the file name.
QString orderedKeys(const LibraryMediaQuery& query, SqlValues& args) {
  // Within each SELECT the predicate's values are appended before those of seekCondition, as their
  // question marks stand in that order. The name order does this twice, so its variables are bound
  // once for each half.
  QString sql;
  switch (query.sort) {
    case LibrarySort::modifiedNewest:
      sql = QStringLiteral("SELECT media_items.updated_at AS sort_key, media_items.id AS item_id") + mediaJoins() +
            mediaPredicate(query, args);
      sql += seekCondition(query, QStringLiteral("media_items.updated_at"), QStringLiteral("media_items.id"), args);
      break;
    case LibrarySort::sizeLargest:
      sql = QStringLiteral("SELECT physical_assets.size_bytes AS sort_key, physical_assets.media_item_id AS item_id") +
            mediaJoins() + mediaPredicate(query, args);
      sql += seekCondition(query, QStringLiteral("physical_assets.size_bytes"),
                           QStringLiteral("physical_assets.media_item_id"), args);
      break;
    case LibrarySort::nameAscending: {
      // A titled item has its download, so the first half joins it as an inner join; the
      // condition on the absent download is then simply false.
      QString titledJoins = mediaJoins();
      titledJoins.replace(QStringLiteral("LEFT OUTER JOIN downloads"), QStringLiteral("INNER JOIN downloads"));
      sql = QStringLiteral("SELECT lower(downloads.title) AS sort_key, downloads.media_item_id AS item_id") +
            titledJoins + mediaPredicate(query, args) + QStringLiteral(" AND downloads.title IS NOT NULL");
      sql += seekCondition(query, QStringLiteral("lower(downloads.title)"), QStringLiteral("downloads.media_item_id"),
                           args);
      // The two halves cannot overlap: one asks for a title that is not NULL, the other for one
      // that is. UNION ALL can therefore skip the search for duplicates. Items without a download
      // fall into this half, since the outer join leaves their title NULL.
      sql += QStringLiteral(
                 " UNION ALL SELECT lower(physical_assets.filename) AS sort_key, physical_assets.media_item_id AS "
                 "item_id") +
             mediaJoins() + mediaPredicate(query, args, SearchedColumns::fileNameOnly) +
             QStringLiteral(" AND downloads.title IS NULL");
      sql += seekCondition(query, QStringLiteral("lower(physical_assets.filename)"),
                           QStringLiteral("physical_assets.media_item_id"), args);
      break;
    }
  }
  // This ORDER BY closes the whole statement, so in the name order it sorts both halves together
  // by their shared column names. A LIMIT added after it then cuts the merged list, not one half.
  const QString direction = keysDirection(query);
  return sql + QStringLiteral(" ORDER BY sort_key") + direction + QStringLiteral(", item_id") + direction;
}

// A column named title becomes downloads."title" AS "d.title". The "d" prefix is the one
// mediaRowsOf passes to the table's mapper, so both must change together. The text is built on the
// first call and kept for the life of the process.
const QString& downloadColumns(const database::DownloadsTable& table) {
  static const QString columns = [&table] {
    QStringList parts;
    for (const database::GeneratedColumn* column : table.columns()) {
      parts << QStringLiteral("downloads.\"%1\" AS \"d.%1\"").arg(column->name());
    }
    return parts.join(QStringLiteral(", "));
  }();
  return columns;
}

}  // namespace

QString librarySearchPattern(const QString& search) {
  QString escaped = search;
  // The backslash has to go first; done later, it would double the backslashes added before the
  // wildcards. Example: the search 50%_a becomes 50\%_a, then 50\%\_a, and is returned as
  // %50\%\_a%, which finds that literal text anywhere in a name.
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
  escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
  return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QCoro::Task<Result<QList<LibraryCollection>>> LibraryLocalDatasource::getCollections(QueryScope scope) {
  // SQLite sorts NULL before other values, so top-level collections come first. After them
  // siblings stand together by position, with the id deciding between equal positions.
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT %1 FROM library_collections ORDER BY parent_id ASC, sibling_position ASC, id ASC")
          .arg(collectionColumns()),
      {}, std::move(scope));
  if (rows.isFailure()) co_return libraryFailure<QList<LibraryCollection>>(rows);
  co_return collectionsFromRows(rows.dataOrThrow());
}

// Same columns and order as getCollections. Pass what the watch emits to collectionsOf, which
// relies on both.
std::unique_ptr<database::WatchedQuery> LibraryLocalDatasource::watchCollections() {
  return db_.watch(
      SqlStatement(QStringLiteral("SELECT %1 FROM library_collections ORDER BY parent_id ASC, sibling_position ASC, "
                                  "id ASC")
                       .arg(collectionColumns())),
      {QStringLiteral("library_collections")});
}

Result<QList<LibraryCollection>> LibraryLocalDatasource::collectionsOf(const Result<QueryResult>& emitted) {
  if (emitted.isFailure()) return libraryFailure<QList<LibraryCollection>>(emitted);
  return collectionsFromRows(emitted.dataOrThrow());
}

QCoro::Task<Result<qint64>> LibraryLocalDatasource::nextSiblingPosition(std::optional<QString> parentId,
                                                                        QueryScope scope) {
  SqlValues args;
  QString sql = QStringLiteral("SELECT MAX(sibling_position) FROM library_collections WHERE ");
  // A top-level collection needs IS NULL, because "parent_id = NULL" is never true in SQL.
  if (parentId) {
    sql += QStringLiteral("parent_id = ?");
    args.emplace_back(*parentId);
  } else {
    sql += QStringLiteral("parent_id IS NULL");
  }
  auto rows = co_await db_.customSelect(sql, std::move(args), std::move(scope));
  if (rows.isFailure()) co_return libraryFailure<qint64>(rows);
  const QueryResult& result = rows.dataOrThrow();
  // MAX over no rows still returns one row, holding NULL, so the first child of a parent gets
  // position 0. With siblings at 0, 1 and 4 the next position is 5: gaps are not filled. The value
  // is only computed here, so the read and the insert that uses it belong in one scope if other
  // writes can come between them.
  if (result.rows.empty() || result.rows.front().at(0).isNull()) co_return Result<qint64>::success(0);
  co_return Result<qint64>::success(result.rows.front().at(0).toInteger().value_or(-1) + 1);
}

QCoro::Task<Result<void>> LibraryLocalDatasource::insertCollection(LibraryCollection collection, qint64 createdAt,
                                                                   qint64 updatedAt, QueryScope scope) {
  // The times stored are the two parameters in epoch seconds; the collection's own createdAt and
  // updatedAt are not read.
  SqlValues args =
      database::sqlArgs(collection.id, collection.parentId ? SqlValue(*collection.parentId) : SqlValue::null(),
                        collection.name, collection.nameKey, collection.siblingPosition, createdAt, updatedAt);
  auto updates = database::tableUpdates(TableUpdate::inserted(QStringLiteral("library_collections")));
  co_return co_await db_.customStatement(
      QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
      std::move(args), std::move(updates), std::move(scope));
}

QCoro::Task<Result<void>> LibraryLocalDatasource::updateCollection(QString id, LibraryCollectionChanges changes,
                                                                   QueryScope scope) {
  QStringList sets;
  SqlValues args;
  // There are two levels of optional here. An empty outer one leaves the parent as it is; a filled
  // outer one with an empty inner one writes NULL, which moves the collection to the top level.
  if (changes.parentId) {
    sets << QStringLiteral("parent_id = ?");
    args.push_back(*changes.parentId ? SqlValue(**changes.parentId) : SqlValue::null());
  }
  if (changes.name) {
    sets << QStringLiteral("name = ?");
    args.emplace_back(*changes.name);
  }
  if (changes.nameKey) {
    sets << QStringLiteral("name_key = ?");
    args.emplace_back(*changes.nameKey);
  }
  if (changes.siblingPosition) {
    sets << QStringLiteral("sibling_position = ?");
    args.emplace_back(*changes.siblingPosition);
  }
  if (changes.updatedAt) {
    sets << QStringLiteral("updated_at = ?");
    args.emplace_back(*changes.updatedAt);
  }
  // Without a single change the SET list would be empty and the SQL invalid, so nothing is run and
  // success is returned.
  if (sets.isEmpty()) co_return Result<void>::success();
  // The id is bound last because its question mark, in the WHERE clause, follows all those of the
  // SET list.
  args.emplace_back(id);
  auto updates = database::tableUpdates(TableUpdate::updated(QStringLiteral("library_collections")));
  co_return co_await db_.customStatement(
      QStringLiteral("UPDATE library_collections SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))),
      std::move(args), std::move(updates), std::move(scope));
}

QCoro::Task<Result<void>> LibraryLocalDatasource::deleteCollection(QString id, QueryScope scope) {
  // The statement names only library_collections, but the assignments are announced as changed
  // too, so that watches over them, such as the direct counts, are told as well.
  auto updates = database::tableUpdates(TableUpdate::deleted(QStringLiteral("library_collections")),
                                        TableUpdate::deleted(QStringLiteral("library_collection_assignments")));
  co_return co_await db_.customStatement(QStringLiteral("DELETE FROM library_collections WHERE id = ?"),
                                         database::sqlArgs(id), std::move(updates), std::move(scope));
}

// Counts direct children only, not collections further down.
QCoro::Task<Result<qint64>> LibraryLocalDatasource::countChildren(QString id, QueryScope scope) {
  auto rows = co_await db_.customSelect(QStringLiteral("SELECT COUNT(*) FROM library_collections WHERE parent_id = ?"),
                                        database::sqlArgs(id), std::move(scope));
  if (rows.isFailure()) co_return libraryFailure<qint64>(rows);
  co_return countOf(rows);
}

QCoro::Task<Result<qint64>> LibraryLocalDatasource::countAssignments(QString id, QueryScope scope) {
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT COUNT(*) FROM library_collection_assignments WHERE collection_id = ?"),
      database::sqlArgs(id), std::move(scope));
  if (rows.isFailure()) co_return libraryFailure<qint64>(rows);
  co_return countOf(rows);
}

QCoro::Task<Result<void>> LibraryLocalDatasource::upsertAssignment(QString collectionId, qint64 downloadId,
                                                                   QueryScope scope) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  database::MediaQueries media(db_);
  // Assignments are keyed by media item, so the download is first resolved to its item. The scope
  // is copied for this read and moved only into the write, which keeps both in the caller's scope.
  auto mediaItemId = co_await media.mediaItemIdForDownload(downloadId, scope);
  if (mediaItemId.isFailure()) co_return libraryFailure<void>(mediaItemId);
  SqlValues args = database::sqlArgs(mediaItemId.dataOrThrow(), downloadId, collectionId, now, now);
  // Whether the row is new or replaced is decided inside SQLite by the conflict clause, so both
  // kinds of change are announced. An item holds at most one assignment: a second call moves it to
  // the new collection and sets assigned_at afresh.
  auto updates = database::tableUpdates(TableUpdate::inserted(QStringLiteral("library_collection_assignments")),
                                        TableUpdate::updated(QStringLiteral("library_collection_assignments")));
  co_return co_await db_.customStatement(
      QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, download_id, collection_id, "
                     "assigned_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(media_item_id) DO UPDATE SET "
                     "download_id = excluded.download_id, collection_id = excluded.collection_id, "
                     "assigned_at = excluded.assigned_at, updated_at = excluded.updated_at"),
      std::move(args), std::move(updates), std::move(scope));
}

// Removes by download id, and a download without an assignment is no error: the DELETE then
// touches no row.
QCoro::Task<Result<void>> LibraryLocalDatasource::deleteAssignment(qint64 downloadId, QueryScope scope) {
  auto updates = database::tableUpdates(TableUpdate::deleted(QStringLiteral("library_collection_assignments")));
  co_return co_await db_.customStatement(
      QStringLiteral("DELETE FROM library_collection_assignments WHERE download_id = ?"), database::sqlArgs(downloadId),
      std::move(updates), std::move(scope));
}

QCoro::Task<Result<std::optional<database::Download>>> LibraryLocalDatasource::getDownload(qint64 downloadId,
                                                                                           QueryScope scope) {
  using R = Result<std::optional<database::Download>>;
  auto read = co_await database::query_detail::readDownload(db_, downloadId, std::move(scope));
  if (read.isFailure()) co_return read;
  std::optional<database::Download> row = std::move(read).dataOrThrow();
  // A vaulted download is reported as absent, just like an id that does not exist, so callers of
  // this method cannot tell the two apart.
  if (row && row->isVaulted) co_return R::success(std::nullopt);
  co_return R::success(std::move(row));
}

QCoro::Task<Result<void>> LibraryLocalDatasource::updateLocation(qint64 downloadId, QString fileName, QString folder,
                                                                 QueryScope scope) {
  database::MediaQueries media(db_);
  co_return co_await media.updateDownloadAndMediaAssetLocation(downloadId, std::move(fileName), std::move(folder),
                                                               std::move(scope));
}

// Names the tables that mediaJoins reads. Both media watches pass this list, so a table newly
// joined there has to be added here for its changes to refresh them.
const QStringList& LibraryLocalDatasource::mediaTables() {
  static const QStringList tables = {QStringLiteral("media_items"), QStringLiteral("physical_assets"),
                                     QStringLiteral("downloads"), QStringLiteral("library_collection_assignments")};
  return tables;
}

SqlStatement LibraryLocalDatasource::mediaStatement(const LibraryMediaQuery& query) const {
  // An anchor has meaning only for a page. Without a limit it is dropped and the whole listing is
  // built; the copy has no anchor left, so this calls itself only once.
  if (query.anchor && !query.limit) {
    LibraryMediaQuery whole = query;
    whole.anchor.reset();
    return mediaStatement(whole);
  }
  SqlValues args;
  // The download's columns first, in table order, where its mapper finds them without a search.
  QString sql = QStringLiteral("SELECT ") + downloadColumns(db_.downloads()) +
                QStringLiteral(
                    ", media_items.id AS \"m.id\", media_items.created_at AS \"m.created_at\", "
                    "media_items.updated_at AS \"m.updated_at\", physical_assets.filename AS \"a.filename\", "
                    "physical_assets.path AS \"a.path\", physical_assets.size_bytes AS \"a.size_bytes\", "
                    "physical_assets.availability AS \"a.availability\"");
  if (!query.limit && query.sort != LibrarySort::nameAscending) {
    // The whole listing in the order of one index, rows read as they are walked.
    sql += mediaJoins() + mediaPredicate(query, args) + orderClause(query.sort);
    return SqlStatement(sql, std::move(args));
  }
  // The page is chosen over ids and the few columns the conditions read, from covering indexes;
  // only its own rows are then read whole. Each item has one asset and at most one download, so
  // the joins give back the page's rows unchanged.
  QString keys = orderedKeys(query, args);
  if (query.limit) {
    // An anchored page already starts past its anchor through the range condition, so its offset
    // is 0; only a page without an anchor skips rows by offset. These two values are bound last,
    // after all those of the keys.
    keys += QStringLiteral(" LIMIT ? OFFSET ?");
    args.emplace_back(static_cast<qint64>(*query.limit));
    args.emplace_back(query.anchor ? qint64(0) : query.offset);
  }
  const QString direction = sortDirection(query.sort);
  // The outer ORDER BY is needed because a join does not promise to keep the order of the
  // subquery. It also turns a page that was read backwards into the listing's order: keys read as
  // 5, 6, 7 before an anchor are shown as 7, 6, 5 when the sort is descending.
  sql += QStringLiteral(" FROM (") + keys +
         QStringLiteral(
             ") AS page INNER JOIN media_items ON media_items.id = page.item_id"
             " INNER JOIN physical_assets ON physical_assets.media_item_id = media_items.id"
             " LEFT OUTER JOIN downloads ON downloads.media_item_id = media_items.id ORDER BY page.sort_key") +
         direction + QStringLiteral(", page.item_id") + direction;
  return SqlStatement(sql, std::move(args));
}

// Uses the predicate of the listing but ignores sort, anchor, limit and offset. The result is the
// size of the whole listing: with 120 matches and a page of 50 it is still 120.
SqlStatement LibraryLocalDatasource::mediaCountStatement(const LibraryMediaQuery& query) {
  SqlValues args;
  QString sql = QStringLiteral("SELECT COUNT(media_items.id)") + mediaJoins() + mediaPredicate(query, args);
  return SqlStatement(sql, std::move(args));
}

// The page and its count read beside the writer: a pass's writes and a root check's batch would
// otherwise hold a page change up.
std::unique_ptr<database::WatchedQuery> LibraryLocalDatasource::watchMedia(const LibraryMediaQuery& query) {
  auto watch = db_.watch(mediaStatement(query), mediaTables());
  watch->setUsesReadConnection(true);
  return watch;
}

Result<QList<LibraryMediaRow>> LibraryLocalDatasource::mediaRowsOf(const Result<QueryResult>& emitted) const {
  using R = Result<QList<LibraryMediaRow>>;
  if (emitted.isFailure()) return libraryFailure<QList<LibraryMediaRow>>(emitted);
  const QueryResult& result = emitted.dataOrThrow();
  QList<LibraryMediaRow> rows;
  rows.reserve(static_cast<qsizetype>(result.rows.size()));
  // The download's columns fill indexes 0 to m - 1 and the seven item and asset columns follow at
  // m to m + 6, in the order of the SELECT list in mediaStatement. New columns there must be
  // placed with these offsets in mind.
  const std::size_t m = db_.downloads().columns().size();
  for (const SqlRow& row : result.rows) {
    LibraryMediaRow media;
    media.mediaItemId = row.at(m).toText().value_or(QString());
    media.createdAt = row.at(m + 1).toInteger().value_or(0);
    media.updatedAt = row.at(m + 2).toInteger().value_or(0);
    media.fileName = row.at(m + 3).toText().value_or(QString());
    media.path = row.at(m + 4).toText().value_or(QString());
    media.sizeBytes = row.at(m + 5).toInteger().value_or(0);
    media.availability = row.at(m + 6).toText().value_or(QString());
    // A NULL in the first download column is taken to mean that the outer join found no download,
    // and media.download stays empty. If one row cannot be mapped, the whole list fails rather
    // than coming back with a gap.
    if (!row.at(0).isNull()) {
      auto mapped = db_.downloads().map(row, QStringLiteral("d"));
      if (mapped.isFailure()) return libraryFailure<QList<LibraryMediaRow>>(mapped);
      media.download = std::make_shared<const database::Download>(std::move(mapped).dataOrThrow());
    }
    rows.push_back(std::move(media));
  }
  return R::success(std::move(rows));
}

// A single read of what watchMedia would emit. A failed select is not checked here because
// mediaRowsOf passes the error on.
QCoro::Task<Result<QList<LibraryMediaRow>>> LibraryLocalDatasource::getMedia(LibraryMediaQuery query) {
  SqlStatement statement = mediaStatement(query);
  auto rows = co_await db_.customSelect(statement.sql, std::move(statement.args));
  co_return mediaRowsOf(rows);
}

std::unique_ptr<database::WatchedQuery> LibraryLocalDatasource::watchMediaCount(const LibraryMediaQuery& query) {
  // A count reads every matching row: it is a long read, which the page never waits behind.
  SqlStatement count = mediaCountStatement(query);
  count.longRead = true;
  auto watch = db_.watch(std::move(count), mediaTables());
  watch->setUsesReadConnection(true);
  return watch;
}

Result<qint64> LibraryLocalDatasource::countOf(const Result<QueryResult>& emitted) {
  if (emitted.isFailure()) return libraryFailure<qint64>(emitted);
  const QueryResult& result = emitted.dataOrThrow();
  // No row or no column reads as 0, as does a NULL count. Other count queries in this class use
  // this too, so the count must stay the first column.
  if (result.rows.empty() || result.rows.front().size() == 0) return Result<qint64>::success(0);
  return Result<qint64>::success(result.rows.front().at(0).toInteger().value_or(0));
}

// Counts the items assigned to each collection itself, without those of its subcollections. A
// collection with no assignments yields no row.
std::unique_ptr<database::WatchedQuery> LibraryLocalDatasource::watchCollectionDirectCounts() {
  return db_.watch(SqlStatement(QStringLiteral("SELECT collection_id, COUNT(media_item_id) FROM "
                                               "library_collection_assignments WHERE collection_id IS NOT NULL "
                                               "GROUP BY collection_id")),
                   {QStringLiteral("library_collection_assignments")});
}

// A collection missing from the map has a direct count of 0, so look it up with a default. The map
// is keyed by collection id.
Result<QMap<QString, qint64>> LibraryLocalDatasource::directCountsOf(const Result<QueryResult>& emitted) {
  if (emitted.isFailure()) return libraryFailure<QMap<QString, qint64>>(emitted);
  QMap<QString, qint64> counts;
  for (const SqlRow& row : emitted.dataOrThrow().rows) {
    counts.insert(row.at(0).toText().value_or(QString()), row.at(1).toInteger().value_or(0));
  }
  return Result<QMap<QString, qint64>>::success(std::move(counts));
}

}  // namespace app::library
