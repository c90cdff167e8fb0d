/*
 * Declares the asynchronous interface to the library, along with the texts that its operation
 * journal stores. Changes and one-time reads return a task whose result carries either the value
 * or the failure. Live listings and counts come back as watch objects owned by the caller: set the
 * listener, then call start(), and keep the object for as long as values are wanted. A paged
 * screen pairs a media watch with a count watch and feeds both into the footer's paging values.
 */
#pragma once

// How screens and services read and change the media library: collections kept one to one with
// folders under the Library Root, completed downloads moved between them, paged media listings and
// counts. Every change that touches the disk and the database goes through the file-operation
// journal, so that an interrupted one can be finished or undone at the next start.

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

namespace app::library {

using LibraryMediaWatch = LibraryWatch<QList<LibraryMediaItem>>;
using LibraryCountWatch = LibraryWatch<qint64>;
using LibraryDirectCountsWatch = LibraryWatch<QMap<QString, qint64>>;
using LibraryCollectionsWatch = LibraryWatch<QList<LibraryCollection>>;

// Task methods take their strings and lists by value, because a coroutine that suspends may
// outlive the caller's arguments. Overrides should keep that and not switch to references.
class LibraryRepository {
 public:
  // Lets an implementation be destroyed through a pointer to this interface.
  virtual ~LibraryRepository() = default;

  // ---- collections ----
  virtual QCoro::Task<core::Result<LibraryCollection>> createCollection(QString libraryRoot, QString name,
                                                                        std::optional<QString> parentId) = 0;
  // The caller supplies the id, so a batch can refer to the collection before it exists, as
  // LibraryProvisionalCollection does.
  virtual QCoro::Task<core::Result<LibraryCollection>> createProvisionalCollection(QString id, QString libraryRoot,
                                                                                   QString name,
                                                                                   std::optional<QString> parentId) = 0;
  virtual QCoro::Task<core::Result<void>> discardProvisionalCollection(QString collectionId, QString libraryRoot) = 0;
  virtual QCoro::Task<core::Result<LibraryCollection>> renameCollection(QString collectionId, QString libraryRoot,
                                                                        QString name) = 0;
  // The position is optional, so a caller can choose a parent without naming a place among the
  // siblings.
  virtual QCoro::Task<core::Result<LibraryCollection>> moveCollection(QString collectionId, QString libraryRoot,
                                                                      std::optional<QString> parentId,
                                                                      std::optional<qint64> siblingPosition) = 0;
  virtual QCoro::Task<core::Result<void>> deleteEmptyCollection(QString collectionId, QString libraryRoot) = 0;
  virtual QCoro::Task<core::Result<void>> recreateCollectionDirectory(QString collectionId, QString libraryRoot) = 0;
  // There are two answers to check: a failed result means the question could not be answered,
  // while false is a valid answer.
  virtual QCoro::Task<core::Result<bool>> isCollectionDirectoryAvailable(QString collectionId, QString libraryRoot) = 0;
  virtual QCoro::Task<core::Result<QString>> resolveCollectionPath(QString collectionId, QString libraryRoot) = 0;
  // A flat list read once; the hierarchy lies in each entry's `parentId`.
  virtual QCoro::Task<core::Result<QList<LibraryCollection>>> getCollections() = 0;
  virtual std::unique_ptr<LibraryCollectionsWatch> watchCollections() = 0;

  // ---- media ----
  // No collection: into the Library Root itself, leaving every collection.
  virtual QCoro::Task<core::Result<void>> moveCompletedDownloads(std::optional<QString> collectionId,
                                                                 QList<qint64> downloadIds, QString libraryRoot) = 0;
  // `offset` counts rows, not pages: zero-based page 2 with a page size of 50 starts at 100. The
  // watch has no setters for these arguments, so another page, filter or sort needs a new watch.
  virtual std::unique_ptr<LibraryMediaWatch> watchAllFiles(int pageSize, LibraryMediaFilter filter, qint64 offset,
                                                           QString search, LibrarySort sort) = 0;
  virtual std::unique_ptr<LibraryMediaWatch> watchRecent(int pageSize, LibraryMediaFilter filter, qint64 offset,
                                                         QString search, LibrarySort sort) = 0;
  virtual std::unique_ptr<LibraryMediaWatch> watchUnsorted(int pageSize, LibraryMediaFilter filter, qint64 offset,
                                                           QString search, LibrarySort sort) = 0;
  // Browsing one collection; the search is not applied.
  virtual std::unique_ptr<LibraryMediaWatch> watchCollectionItems(QString collectionId, int pageSize,
                                                                  LibraryMediaFilter filter, qint64 offset,
                                                                  QString search, LibrarySort sort) = 0;
  virtual std::unique_ptr<LibraryMediaWatch> watchCollectionTreeItems(QStringList collectionIds, int pageSize,
                                                                      LibraryMediaFilter filter, qint64 offset,
                                                                      QString search, LibrarySort sort) = 0;
  // Takes no page size, offset or filter and answers once, so later changes do not reach the
  // caller.
  virtual QCoro::Task<core::Result<QList<LibraryMediaItem>>> getCollectionItemsSnapshot(QString collectionId,
                                                                                        LibrarySort sort) = 0;
  // Pass the same filter, search and scope as the media watch it accompanies, or the page count
  // will not fit the listing. `recent` and `unsorted` are neighbouring bools, so swapping them
  // compiles without complaint.
  virtual std::unique_ptr<LibraryCountWatch> watchMediaCount(LibraryMediaFilter filter, QString search,
                                                             std::optional<QString> collectionId,
                                                             std::optional<QStringList> collectionIds, bool recent,
                                                             bool unsorted) = 0;
  // Each emission is a complete map, so a listener replaces its old counts instead of adding to
  // them.
  virtual std::unique_ptr<LibraryDirectCountsWatch> watchCollectionDirectCounts() = 0;
};

// Journal kinds and phases of library_file_operations.
namespace library_operation {
// These texts are stored in journal rows that can outlast the process. Changing one would leave
// rows written earlier unrecognised at the next start.
inline constexpr char collectionCreate[] = "collection_create";
// The stored text differs from the constant's name, so search for both when tracing this kind.
inline constexpr char collectionPrepare[] = "organization_collection_prepare";
inline constexpr char collectionRename[] = "collection_rename";
inline constexpr char collectionReparent[] = "collection_reparent";
inline constexpr char collectionDelete[] = "collection_delete";
inline constexpr char downloadMove[] = "download_move";

// The phases run in this order, disk before database. A row left at `filesystem_applied` therefore
// records a disk change whose database commit has not been noted.
inline constexpr char prepared[] = "prepared";
inline constexpr char filesystemApplied[] = "filesystem_applied";
inline constexpr char databaseCommitted[] = "database_committed";

// The hidden work file of a download copied across file systems, beside its target.
QString moveWorkFileName(const QString& operationId);
}  // namespace library_operation

}  // namespace app::library
