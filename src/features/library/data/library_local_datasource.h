#pragma once

// The only reader and writer of library_collections and library_collection_assignments, and the
// media listings and counts over media_items, physical_assets, downloads and the assignments.
// Every call is one statement in the caller's scope (the assignment upsert and the location update
// read first); the streams are watched queries naming the tables they read.

#include "core/database/sql_value.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/library/public/domain/library_collection.h"
#include "features/library/domain/library_watch.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace app::database {
class AppDatabase;
class QueryScope;
class WatchedQuery;
struct Download;
}  // namespace app::database

namespace app::library {

// What a media listing or count asks for. Scope: collectionIds (an empty list lists nothing),
// else collectionId, else unsorted, else everything; `recent` narrows any scope.
struct LibraryMediaQuery {
  std::optional<int> limit;
  LibrarySort sort = LibrarySort::modifiedNewest;
  std::optional<QString> collectionId;
  std::optional<QStringList> collectionIds;
  LibraryMediaFilter filter = LibraryMediaFilter::all;
  qint64 offset = 0;
  bool recent = false;
  QString search;
  bool unsorted = false;
  // With a limit: the page starts next to this item instead of after `offset` rows, which gives
  // the same page while nothing changed since the item's page was read.
  std::optional<LibraryPageAnchor> anchor;
};

// One listed media item: its item and asset columns, and its download when it has one.
struct LibraryMediaRow {
  QString mediaItemId;
  qint64 createdAt = 0;
  qint64 updatedAt = 0;
  QString fileName;
  QString path;
  qint64 sizeBytes = 0;
  QString availability;
  std::shared_ptr<const database::Download> download;
};

// The columns an update of a collection row writes; the others keep their values.
struct LibraryCollectionChanges {
  std::optional<std::optional<QString>> parentId;
  std::optional<QString> name;
  std::optional<QString> nameKey;
  std::optional<qint64> siblingPosition;
  std::optional<qint64> updatedAt;  // Unix seconds
};

class LibraryLocalDatasource final {
 public:
  // Search text longer than this many code points is cut before it is matched.
  static constexpr int kMaxSearchCodePoints = 1000;
  // How far back the recent scope reaches.
  static constexpr qint64 kRecentSeconds = 2'592'000;

  explicit LibraryLocalDatasource(database::AppDatabase& db) : db_(db) {}

  database::AppDatabase& database() const { return db_; }

  // By parent (top level first), position, id.
  QCoro::Task<core::Result<QList<LibraryCollection>>> getCollections(database::QueryScope scope);
  std::unique_ptr<database::WatchedQuery> watchCollections();
  static core::Result<QList<LibraryCollection>> collectionsOf(const core::Result<database::QueryResult>& emitted);

  QCoro::Task<core::Result<qint64>> nextSiblingPosition(std::optional<QString> parentId, database::QueryScope scope);
  // Times are Unix seconds.
  QCoro::Task<core::Result<void>> insertCollection(LibraryCollection collection, qint64 createdAt, qint64 updatedAt,
                                                   database::QueryScope scope);
  QCoro::Task<core::Result<void>> updateCollection(QString id, LibraryCollectionChanges changes,
                                                   database::QueryScope scope);
  QCoro::Task<core::Result<void>> deleteCollection(QString id, database::QueryScope scope);
  QCoro::Task<core::Result<qint64>> countChildren(QString id, database::QueryScope scope);
  QCoro::Task<core::Result<qint64>> countAssignments(QString id, database::QueryScope scope);

  // Inserts or replaces the one assignment of the download's media item (its identity is created
  // when missing); fails with "download_media_identity_missing" for a missing download.
  QCoro::Task<core::Result<void>> upsertAssignment(QString collectionId, qint64 downloadId, database::QueryScope scope);
  QCoro::Task<core::Result<void>> deleteAssignment(qint64 downloadId, database::QueryScope scope);
  // The row unless it is vaulted.
  QCoro::Task<core::Result<std::optional<database::Download>>> getDownload(qint64 downloadId,
                                                                           database::QueryScope scope);
  QCoro::Task<core::Result<void>> updateLocation(qint64 downloadId, QString fileName, QString folder,
                                                 database::QueryScope scope);

  // The listing statement itself (also what the benchmarks compare with the sqlite3 shell).
  database::SqlStatement mediaStatement(const LibraryMediaQuery& query) const;
  static database::SqlStatement mediaCountStatement(const LibraryMediaQuery& query);
  static const QStringList& mediaTables();

  std::unique_ptr<database::WatchedQuery> watchMedia(const LibraryMediaQuery& query);
  core::Result<QList<LibraryMediaRow>> mediaRowsOf(const core::Result<database::QueryResult>& emitted) const;
  QCoro::Task<core::Result<QList<LibraryMediaRow>>> getMedia(LibraryMediaQuery query);

  std::unique_ptr<database::WatchedQuery> watchMediaCount(const LibraryMediaQuery& query);
  static core::Result<qint64> countOf(const core::Result<database::QueryResult>& emitted);

  std::unique_ptr<database::WatchedQuery> watchCollectionDirectCounts();
  static core::Result<QMap<QString, qint64>> directCountsOf(const core::Result<database::QueryResult>& emitted);

 private:
  database::AppDatabase& db_;
};

// The LIKE pattern of a search: "%", the text with "\" doubled and "%" and "_" escaped, "%".
QString librarySearchPattern(const QString& search);

}  // namespace app::library
