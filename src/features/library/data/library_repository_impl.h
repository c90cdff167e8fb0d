#pragma once

// The library repository over the local data source: collections with their folders, moves of
// completed downloads, listings. Each change that touches disk and database writes its journal
// row first, applies the disk step, commits the database change with the phase
// "database_committed", and deletes the row last. Disk steps run on a worker thread.

#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_repository.h"

#include <QtCore/QSet>

#include <functional>
#include <memory>

namespace app::database {
class AppDatabase;
class QueryScope;
}  // namespace app::database

namespace app::library {

class LibraryCollectionStore;
class LibraryDownloadMoves;
class LibraryFileUsagePolicy;
class LibraryLocalDatasource;
class LibraryOperationJournal;
class LibraryWriteSteps;
struct LibraryMediaQuery;

// Where a journaled operation has got to, for callers that watch its progress.
namespace library_step {
// The journal row is committed; the disk is untouched.
inline constexpr char beforeFilesystem[] = "before_filesystem";
// A copy across file systems has been published under its new name; the source is still there.
inline constexpr char published[] = "published";
// The disk step is done and marked.
inline constexpr char filesystemApplied[] = "filesystem_applied";
// Inside the database transaction, before it commits.
inline constexpr char inTransaction[] = "in_transaction";
}  // namespace library_step

struct LibraryRepositoryOptions {
  // None: a policy over the database that knows no player.
  std::shared_ptr<LibraryFileUsagePolicy> usage;
  // Called with the step and the journal row's id.
  std::function<void(const QString& step, const QString& operationId)> onStep;
};

class LibraryRepositoryImpl final : public LibraryRepository {
 public:
  explicit LibraryRepositoryImpl(LibraryLocalDatasource& source, LibraryRepositoryOptions options = {});
  ~LibraryRepositoryImpl() override;

  static constexpr int kListingPageSize = 200;

  QCoro::Task<core::Result<LibraryCollection>> createCollection(QString libraryRoot, QString name,
                                                                std::optional<QString> parentId) override;
  QCoro::Task<core::Result<LibraryCollection>> createProvisionalCollection(QString id, QString libraryRoot,
                                                                           QString name,
                                                                           std::optional<QString> parentId) override;
  QCoro::Task<core::Result<void>> discardProvisionalCollection(QString collectionId, QString libraryRoot) override;
  QCoro::Task<core::Result<LibraryCollection>> renameCollection(QString collectionId, QString libraryRoot,
                                                                QString name) override;
  QCoro::Task<core::Result<LibraryCollection>> moveCollection(QString collectionId, QString libraryRoot,
                                                              std::optional<QString> parentId,
                                                              std::optional<qint64> siblingPosition) override;
  QCoro::Task<core::Result<void>> deleteEmptyCollection(QString collectionId, QString libraryRoot) override;
  QCoro::Task<core::Result<void>> recreateCollectionDirectory(QString collectionId, QString libraryRoot) override;
  QCoro::Task<core::Result<bool>> isCollectionDirectoryAvailable(QString collectionId, QString libraryRoot) override;
  QCoro::Task<core::Result<QString>> resolveCollectionPath(QString collectionId, QString libraryRoot) override;
  // The same over a list of the collections the caller already holds (a watched list); when the
  // list lacks the collection or an ancestor, or its folder is not there, the stored collections
  // are read as above, so a list that is behind never gives another answer.
  QCoro::Task<core::Result<QString>> resolveCollectionPath(QString collectionId, QString libraryRoot,
                                                           QList<LibraryCollection> known);
  QCoro::Task<core::Result<QList<LibraryCollection>>> getCollections() override;
  std::unique_ptr<LibraryCollectionsWatch> watchCollections() override;

  QCoro::Task<core::Result<void>> moveCompletedDownloads(std::optional<QString> collectionId, QList<qint64> downloadIds,
                                                         QString libraryRoot) override;
  std::unique_ptr<LibraryMediaWatch> watchAllFiles(int pageSize, LibraryMediaFilter filter, qint64 offset,
                                                   QString search, LibrarySort sort) override;
  std::unique_ptr<LibraryMediaWatch> watchRecent(int pageSize, LibraryMediaFilter filter, qint64 offset, QString search,
                                                 LibrarySort sort) override;
  std::unique_ptr<LibraryMediaWatch> watchUnsorted(int pageSize, LibraryMediaFilter filter, qint64 offset,
                                                   QString search, LibrarySort sort) override;
  std::unique_ptr<LibraryMediaWatch> watchCollectionItems(QString collectionId, int pageSize, LibraryMediaFilter filter,
                                                          qint64 offset, QString search, LibrarySort sort) override;
  std::unique_ptr<LibraryMediaWatch> watchCollectionTreeItems(QStringList collectionIds, int pageSize,
                                                              LibraryMediaFilter filter, qint64 offset, QString search,
                                                              LibrarySort sort) override;
  QCoro::Task<core::Result<QList<LibraryMediaItem>>> getCollectionItemsSnapshot(QString collectionId,
                                                                                LibrarySort sort) override;
  std::unique_ptr<LibraryCountWatch> watchMediaCount(LibraryMediaFilter filter, QString search,
                                                     std::optional<QString> collectionId,
                                                     std::optional<QStringList> collectionIds, bool recent,
                                                     bool unsorted) override;
  std::unique_ptr<LibraryDirectCountsWatch> watchCollectionDirectCounts() override;

  // Refuses while a download of the collection's subtree is active, or a completed one may not
  // move (open in the player, read by a conversion still to run).
  QCoro::Task<core::Result<void>> ensureCollectionSubtreeIdle(QString collectionId);

  // The next " (n)" name of `name` in `folder` that is neither on disk nor among `reserved`
  // (lower-cased names); a trailing " (n)" of the name is replaced, not extended.
  static QString nextReservedFilename(const QString& folder, const QString& name, const QSet<QString>& reserved);
  // The folder of a collection: the root joined with the names from the top; throws validation
  // failures for a cycle or a missing collection.
  static QString resolvePath(const QString& root, const QString& collectionId,
                             const QList<LibraryCollection>& collections);
  static QString containedPath(const QString& root, const QString& candidate);
  static QStringList subtreeIds(const QString& collectionId, const QList<LibraryCollection>& collections);
  // `path` moved from below `oldFolder` to below `newFolder`; nothing when it lies elsewhere.
  static std::optional<QString> rebased(const QString& path, const QString& oldFolder, const QString& newFolder);

 private:
  LibraryLocalDatasource& source_;
  std::unique_ptr<LibraryWriteSteps> steps_;
  std::unique_ptr<LibraryCollectionStore> collections_;
  std::unique_ptr<LibraryDownloadMoves> moves_;
};

// A LibraryMediaRow as the listings hand it out.
struct LibraryMediaRow;
LibraryMediaItem libraryMediaItemOf(const LibraryMediaRow& row);

}  // namespace app::library
