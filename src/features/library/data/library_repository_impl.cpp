/*
 * Keeps collection folders, downloaded files and their database rows in step while the user
 * creates, renames, moves and deletes them. The public coroutines that change something wrap their
 * work in core::runCatching, so the code beneath may throw and the caller still gets a Result.
 * Rename, reparent, delete and download moves check first, then insert a journal row, change the
 * disk, commit the rows together with a databaseCommitted mark, and remove the journal row.
 * Creation instead stores the collection and its journal row before the folder exists. Listings
 * take another way: a LibraryMediaQuery becomes a watch that maps rows to LibraryMediaItem.
 */
#include "features/library/data/library_repository_impl.h"

#include "core/database/app_database.h"
#include "core/database/watched_query.h"
#include "core/files/file_placement.h"
#include "core/files/file_utils.h"
#include "core/files/publishing.h"
#include "features/downloads/public/data/download_mapper.h"
#include "features/library/data/library_disk.h"
#include "features/library/data/library_file_steps.h"
#include "features/library/data/library_file_usage_policy.h"
#include "features/library/data/library_local_datasource.h"
#include "features/library/data/library_operation_journal.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>

#include <algorithm>
#include <cerrno>

namespace app::library {

using core::AppException;
using core::Result;
using core::TextMap;
using database::QueryScope;

namespace {

// For input or state that the user can correct: the optional map adds a field and a code, such as
// collectionName with alreadyExists. It does not return, so callers may use a pointer right after
// refusing on null, with no else branch.
[[noreturn]] void refuse(const char* message, std::optional<TextMap> errors = std::nullopt) {
  throw AppException::validation(QString::fromUtf8(message), std::move(errors));
}

// Counterpart of refuse for trouble on the disk; the exception carries the path concerned.
[[noreturn]] void storageFailure(const char* message, const QString& path) {
  throw AppException::storage(QString::fromUtf8(message), path);
}

TextMap collectionNameError(const char* code) {
  return TextMap{{QStringLiteral("collectionName"), QString::fromUtf8(code)}};
}

TextMap folderNotEmpty() { return TextMap{{QStringLiteral("folder"), QStringLiteral("notEmpty")}}; }

// Lets a coroutine read a Result as a plain value, a failure leaving as an exception. The
// transaction callbacks below return the failed Result instead, since that is how they report to
// transaction().
template <typename T>
T valueOrThrow(Result<T> result) {
  return std::move(result).dataOrThrow();
}

void throwIfFailed(const Result<void>& result) {
  if (result.isFailure()) core::raise(result.exceptionOrNull());
}

// cleanPath drops doubled and trailing slashes, so "/r/A/" and "b" give "/r/A/b", and an empty
// name gives the folder itself. ensureSubtreePathBudget relies on the latter.
QString joinPath(const QString& folder, const QString& name) {
  return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The pointer reaches into the caller's list and is valid only while that list lives unchanged.
// Null means the id is not in the list, which the callers have to test.
const LibraryCollection* findCollection(const QList<LibraryCollection>& collections, const QString& id) {
  for (const LibraryCollection& collection : collections) {
    if (collection.id == id) return &collection;
  }
  return nullptr;
}

// The statuses that make a subtree busy. They are spliced into the SQL as text, hence the inner
// quotes; as fixed literals they bring no outside text into the statement.
const char kActiveStatuses[] =
    "'pending','queued','downloading','paused','waitingForNetwork','postProcessing','merging','remuxing','converting'";

// Placeholders for an IN list: 3 gives "?,?,?". The count has to equal the number of values from
// idArgs. subtreeIds returns at least the collection itself, so the lists built from it are not
// empty.
QString libraryMarks(qsizetype count) {
  QStringList marks;
  for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QLatin1Char(','));
}

database::SqlValues idArgs(const QStringList& ids) {
  database::SqlValues args;
  for (const QString& id : ids) args.emplace_back(id);
  return args;
}

}  // namespace

namespace {

// One file's move, settled while planning and kept until the commit. newPath and fileName may
// still change in the disk step when a name was taken meanwhile, so later steps read them here and
// not from the download.
struct DownloadMovePlan {
  // The row as read while planning; its savePath and filename go on describing the old place.
  database::Download download;
  QString oldPath;
  QString newPath;
  QString fileName;
  // Key of the journal row, and also what the staging file's name is made from.
  QString operationId;
  // The file already lies in the target folder. Nothing moves on disk then, but the journal row,
  // the location update and the assignment still go through.
  bool sameFolder = false;
};

}  // namespace

// What every journaled change shares: the data source, the journal, the usage policy, the path
// budget, the step hook and the checks before a change starts.
class LibraryWriteSteps final {
 public:
  // options is the constructor's own copy, so its parts can be moved out one by one. Without a
  // policy in it, a plain LibraryFileUsagePolicy on the same database takes its place, so usage
  // can be called without a null test.
  LibraryWriteSteps(LibraryLocalDatasource& store, LibraryRepositoryOptions options)
      : source(store),
        usage(options.usage ? std::move(options.usage) : std::make_shared<LibraryFileUsagePolicy>(store.database())),
        journal(std::make_unique<LibraryOperationJournal>(store.database())),
        onStep_(std::move(options.onStep)) {}

  database::AppDatabase& db() const { return source.database(); }
  // Reports a named point of an operation to the optional hook. The hook runs in line with the
  // change: the next step waits for it, and an exception from it leaves the surrounding coroutine.
  void step(const char* name, const QString& operationId) const {
    if (onStep_) onStep_(QString::fromUtf8(name), operationId);
  }
  // Gives the root as an absolute clean path and has the folder created. Calls that only ask a
  // question, such as isCollectionDirectoryAvailable, come through here too.
  QCoro::Task<QString> validatedRoot(QString libraryRoot);
  // One read that a whole operation then works from, so that paths, depths and subtrees are judged
  // on the same state.
  QCoro::Task<QList<LibraryCollection>> snapshot();
  // Throws if something in the subtree is at work on its files: one query looks for downloads in
  // an active status, then the usage policy is asked about each completed one. Vaulted downloads
  // are left out of both queries.
  QCoro::Task<void> ensureSubtreeIdle(QString collectionId, QList<LibraryCollection> collections);

  // Held by reference, so the data source has to outlive this object and the two stores that share
  // it.
  LibraryLocalDatasource& source;
  std::shared_ptr<LibraryFileUsagePolicy> usage;
  std::unique_ptr<LibraryOperationJournal> journal;
  LibraryPathPolicy paths;

 private:
  std::function<void(const QString&, const QString&)> onStep_;
};

// Creates, renames, moves and deletes collections with their folders, each change journaled.
class LibraryCollectionStore final {
 public:
  explicit LibraryCollectionStore(LibraryWriteSteps& steps) : steps_(steps) {}

  // Serves plain and provisional creation. A plain one removes its journal row at the end; a
  // provisional one keeps its collectionPrepare row, which is what discardProvisionalNow later
  // looks for.
  QCoro::Task<LibraryCollection> createCollectionNow(QString libraryRoot, QString name, std::optional<QString> parentId,
                                                     bool provisional, std::optional<QString> requestedId);
  // Takes back a provisional collection that stayed unused. Without a collectionPrepare row there
  // is nothing provisional under this id and the call ends quietly, so repeating it does no harm.
  QCoro::Task<void> discardProvisionalNow(QString collectionId, QString libraryRoot);
  QCoro::Task<LibraryCollection> renameNow(QString collectionId, QString libraryRoot, QString name);
  // Covers two cases: a new parent, which moves the folder and is journaled, and a new place among
  // the same siblings, which only renumbers positions in one transaction.
  QCoro::Task<LibraryCollection> moveNow(QString collectionId, QString libraryRoot, std::optional<QString> parentId,
                                         std::optional<qint64> siblingPosition);
  // Empty has to hold twice: no child collections or assignments in the database, and no entries
  // in the folder.
  QCoro::Task<void> deleteEmptyNow(QString collectionId, QString libraryRoot);

 private:
  QCoro::Task<void> ensureSubtreePathBudget(QString collectionId, QList<LibraryCollection> collections, QString newPath,
                                            QString oldPath);
  QCoro::Task<core::Result<void>> rewriteSubtreeDownloadPaths(QString collectionId,
                                                              QList<LibraryCollection> collections, QString newPath,
                                                              QString oldPath, database::QueryScope tx);
  // Inside the transaction of a rename or reparent: the subtree's stored paths and the mark.
  QCoro::Task<core::Result<void>> commitFolderChange(QString collectionId, QList<LibraryCollection> collections,
                                                     QString newPath, QString oldPath, QString operationId,
                                                     database::QueryScope tx);
  // Renames a collection folder; across file systems the row is removed and the move refused.
  QCoro::Task<void> renameCollectionFolder(QString operationId, QString oldPath, QString newPath);

  LibraryWriteSteps& steps_;
  CollectionNamePolicy names_;
  CollectionTreePolicy tree_;
};

// Moves completed downloads into a collection (or the root): every file planned first, then moved
// one after another, then committed together; a failure puts back what had moved.
class LibraryDownloadMoves final {
 public:
  explicit LibraryDownloadMoves(LibraryWriteSteps& steps) : steps_(steps) {}
  QCoro::Task<void> moveDownloadsNow(std::optional<QString> collectionId, QList<qint64> downloadIds,
                                     QString libraryRoot);

 private:
  LibraryWriteSteps& steps_;
};

// Stored times are whole seconds since the epoch. A row without a download leaves item.download as
// it was constructed.
LibraryMediaItem libraryMediaItemOf(const LibraryMediaRow& row) {
  LibraryMediaItem item;
  item.id = row.mediaItemId;
  item.fileName = row.fileName;
  item.path = row.path;
  item.sizeBytes = row.sizeBytes;
  item.availability = row.availability;
  item.createdAt = QDateTime::fromSecsSinceEpoch(row.createdAt);
  item.updatedAt = QDateTime::fromSecsSinceEpoch(row.updatedAt);
  if (row.download) item.download = downloads::DownloadMapper::toDomain(*row.download);
  return item;
}

// The two stores take a reference to *steps_, so steps_ must be built first. Members are
// initialized in the order the class declares them, not in the order written here, so the
// declaration has to keep steps_ ahead of both.
LibraryRepositoryImpl::LibraryRepositoryImpl(LibraryLocalDatasource& source, LibraryRepositoryOptions options)
    : source_(source),
      steps_(std::make_unique<LibraryWriteSteps>(source, std::move(options))),
      collections_(std::make_unique<LibraryCollectionStore>(*steps_)),
      moves_(std::make_unique<LibraryDownloadMoves>(*steps_)) {}

// Defined here because the unique_ptr members need the complete types to delete them, and those
// classes are defined in this .cpp only.
LibraryRepositoryImpl::~LibraryRepositoryImpl() = default;

// ---- shared steps ----

QCoro::Task<QString> LibraryWriteSteps::validatedRoot(QString libraryRoot) {
  const QString trimmed = libraryRoot.trimmed();
  // The tilde form counts as no choice made. It is compared as typed, because once turned into an
  // absolute path it would no longer match.
  if (trimmed.isEmpty() || trimmed == QLatin1String("~/Downloads")) refuse("Choose a Library Root first");
  const QString root = absoluteCleanPath(trimmed);
  paths.ensureCollectionDirectory(root);
  // Disk work goes through offThread to keep the calling thread free. The lambdas copy the paths
  // they need, so the worker shares no strings with the coroutine.
  throwIfFailed(co_await file_steps::offThread([root] { return disk::createDirectories(root); }));
  co_return root;
}

QCoro::Task<QList<LibraryCollection>> LibraryWriteSteps::snapshot() {
  co_return valueOrThrow(co_await source.getCollections({}));
}

QCoro::Task<void> LibraryWriteSteps::ensureSubtreeIdle(QString collectionId, QList<LibraryCollection> collections) {
  const QStringList ids = LibraryRepositoryImpl::subtreeIds(collectionId, collections);
  // One hit is enough to refuse, hence LIMIT 1. %1 receives the placeholders bound by idArgs, %2
  // the literal status list.
  auto busy = co_await db().customSelect(
      QStringLiteral("SELECT 1 FROM downloads d JOIN library_collection_assignments a ON a.download_id = d.id WHERE "
                     "a.collection_id IN (%1) AND d.is_vaulted = 0 AND d.status IN (%2) LIMIT 1")
          .arg(libraryMarks(ids.size()), QLatin1String(kActiveStatuses)),
      idArgs(ids));
  if (!valueOrThrow(std::move(busy)).rows.empty()) refuse("Wait for downloads in this Collection to become idle");
  auto completed = co_await db().customSelect(
      QStringLiteral("SELECT d.id FROM downloads d JOIN library_collection_assignments a ON a.download_id = d.id WHERE "
                     "a.collection_id IN (%1) AND d.status = 'completed' AND d.is_vaulted = 0")
          .arg(libraryMarks(ids.size())),
      idArgs(ids));
  for (const database::SqlRow& row : valueOrThrow(std::move(completed)).rows) {
    auto download = valueOrThrow(co_await source.getDownload(row.at(0).toInteger().value_or(0), {}));
    // The list and this read are separate queries outside a transaction, so a download may be gone
    // by now. It then no longer stands in the way.
    if (!download) continue;
    throwIfFailed(co_await usage->ensureMoveAllowed(*download, false, {}));
  }
}

// Returns the cleaned path if it is the root or lies below it. The comparison with a trailing
// slash keeps neighbours out: for root /media/lib, /media/lib/a passes and /media/library is
// refused. It compares text, with regard to case.
QString LibraryRepositoryImpl::containedPath(const QString& root, const QString& candidate) {
  const QString base = absoluteCleanPath(root);
  const QString path = absoluteCleanPath(candidate);
  // A root of "/" ends in a slash already; a second one would give "//", and no cleaned path would
  // start with that.
  const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
  if (path != base && !path.startsWith(prefix)) refuse("Collection path escapes Library Root");
  return path;
}

// Builds the folder from collection names by following parent links to the top: "Talks" inside
// "2024" gives root/2024/Talks. Since the path follows from the names, a rename or a new parent
// has to move the folder and rewrite the paths stored for its files. An id missing anywhere on the
// way up is refused.
QString LibraryRepositoryImpl::resolvePath(const QString& root, const QString& collectionId,
                                           const QList<LibraryCollection>& collections) {
  QStringList names;
  QSet<QString> seen;
  std::optional<QString> current = collectionId;
  while (current) {
    // Damaged parent links could form a ring and keep the walk going forever; an id met twice ends
    // it.
    if (seen.contains(*current)) refuse("Collection hierarchy contains a cycle");
    seen.insert(*current);
    const LibraryCollection* collection = findCollection(collections, *current);
    if (collection == nullptr) refuse("Collection no longer exists");
    names.prepend(collection->name);
    current = collection->parentId;
  }
  return containedPath(root, root + QLatin1Char('/') + names.join(QLatin1Char('/')));
}

// Collects the collection and its descendants by passes over the list until one adds nothing, so
// parents need not come before children. With C (parent B) listed before B (parent A), starting
// from A, the first pass adds B, the second C, and the third ends the loop. The set keeps an id
// from being added twice, which also stops at cycles. collectionId comes first, even if the list
// does not contain it.
QStringList LibraryRepositoryImpl::subtreeIds(const QString& collectionId,
                                              const QList<LibraryCollection>& collections) {
  QStringList ids{collectionId};
  QSet<QString> set{collectionId};
  bool added = true;
  while (added) {
    added = false;
    for (const LibraryCollection& collection : collections) {
      if (collection.parentId && set.contains(*collection.parentId) && !set.contains(collection.id)) {
        set.insert(collection.id);
        ids << collection.id;
        added = true;
      }
    }
  }
  return ids;
}

// Carries a path from one folder to another, or gives nullopt if it lies outside. From /r/A to
// /r/B, /r/A/x becomes /r/B/x and /r/A becomes /r/B, while /r/AB/x has the relative path ../AB/x
// and is left out.
std::optional<QString> LibraryRepositoryImpl::rebased(const QString& path, const QString& oldFolder,
                                                      const QString& newFolder) {
  const QString relative = QDir(absoluteCleanPath(oldFolder)).relativeFilePath(absoluteCleanPath(path));
  // The slash in "../" matters: an entry inside the folder whose name merely begins with two dots,
  // such as "..x", still counts as inside.
  if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../"))) return std::nullopt;
  if (relative == QLatin1String(".") || relative.isEmpty()) return newFolder;
  return joinPath(newFolder, relative);
}

// The answer holds only for the moment of the query, so renameNow and moveNow run the same check
// again themselves.
QCoro::Task<Result<void>> LibraryRepositoryImpl::ensureCollectionSubtreeIdle(QString collectionId) {
  co_return co_await core::runCatching(
      [&]() -> QCoro::Task<void> { co_await steps_->ensureSubtreeIdle(collectionId, co_await steps_->snapshot()); });
}

// Checks the paths the subtree would have in its new place before anything changes. A path that
// fits under a short parent may not fit under a longer one, and finding that out after the folder
// has moved would be too late. It looks at the collections in the database and at the entries on
// disk, as either may know paths the other does not.
QCoro::Task<void> LibraryCollectionStore::ensureSubtreePathBudget(QString collectionId,
                                                                  QList<LibraryCollection> collections, QString newPath,
                                                                  QString oldPath) {
  steps_.paths.ensureCollectionDirectory(newPath);
  for (const QString& id : LibraryRepositoryImpl::subtreeIds(collectionId, collections)) {
    QStringList names;
    QString current = id;
    // Climbs from id to the moved collection and gathers the names between them. For the moved
    // collection itself the loop does not run, and joinPath gives newPath again.
    while (current != collectionId) {
      const LibraryCollection* collection = findCollection(collections, current);
      // Without this test a broken link would dereference a null pointer or an empty parentId in
      // the lines below.
      if (collection == nullptr || !collection->parentId) refuse("Collection hierarchy is incomplete");
      names.prepend(collection->name);
      current = *collection->parentId;
    }
    steps_.paths.ensureCollectionDirectory(joinPath(newPath, names.join(QLatin1Char('/'))));
  }
  // A missing folder yields no entries here and no error; renameNow and moveNow test for it
  // themselves afterwards.
  const QStringList entries = co_await file_steps::offThread(
      [oldPath] { return disk::isDirectory(oldPath) ? disk::entriesBelow(oldPath) : QStringList(); });
  for (const QString& entry : entries) steps_.paths.ensureCollectionDirectory(joinPath(newPath, entry));
}

// Makes stored paths follow the folder, in downloads.save_path and in physical_assets.path. It
// works in the caller's transaction and returns the first failure, so that a half-done rewrite is
// not committed.
QCoro::Task<Result<void>> LibraryCollectionStore::rewriteSubtreeDownloadPaths(QString collectionId,
                                                                              QList<LibraryCollection> collections,
                                                                              QString newPath, QString oldPath,
                                                                              QueryScope tx) {
  const QStringList ids = LibraryRepositoryImpl::subtreeIds(collectionId, collections);
  auto rows = co_await steps_.db().customSelect(
      QStringLiteral("SELECT d.id, d.save_path FROM downloads d JOIN library_collection_assignments a ON a.download_id "
                     "= d.id WHERE a.collection_id IN (%1) AND d.is_vaulted = 0")
          .arg(libraryMarks(ids.size())),
      idArgs(ids), tx);
  if (rows.isFailure()) co_return Result<void>::failure(rows.exceptionOrNull());
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const database::SqlRow& row : rows.dataOrThrow().rows) {
    const qint64 id = row.at(0).toInteger().value_or(0);
    const QString savePath = row.at(1).toText().value_or(QString());
    // save_path is a folder without the file name, so a download directly in the moved collection
    // gets newPath itself. One that is assigned to the subtree but stored elsewhere gives nullopt
    // and keeps its path.
    const std::optional<QString> moved = LibraryRepositoryImpl::rebased(savePath, oldPath, newPath);
    if (!moved) continue;
    auto download = co_await steps_.source.getDownload(id, tx);
    if (download.isFailure()) co_return Result<void>::failure(download.exceptionOrNull());
    if (const auto& d = download.dataOrThrow()) {
      // Takes the full file paths, the new one before the old one; swapped, the rewrite would run
      // backwards.
      auto rewritten = co_await steps_.usage->rewriteInactiveConversionInputs(id, joinPath(*moved, d->filename),
                                                                              joinPath(savePath, d->filename), tx);
      if (rewritten.isFailure()) co_return rewritten;
    }
    auto updates = database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads")));
    auto updated = co_await steps_.db().customStatement(
        QStringLiteral("UPDATE downloads SET save_path = ?, updated_at = ? WHERE id = ?"),
        database::sqlArgs(*moved, now, id), std::move(updates), tx);
    if (updated.isFailure()) co_return updated;
  }
  // This query has no join to collections, so all assets are read and the path alone decides which
  // ones move. Assets outside oldPath are skipped.
  auto assets = co_await steps_.db().customSelect(QStringLiteral("SELECT id, path FROM physical_assets"), {}, tx);
  if (assets.isFailure()) co_return Result<void>::failure(assets.exceptionOrNull());
  for (const database::SqlRow& row : assets.dataOrThrow().rows) {
    const std::optional<QString> moved =
        LibraryRepositoryImpl::rebased(row.at(1).toText().value_or(QString()), oldPath, newPath);
    if (!moved) continue;
    auto updates = database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets")));
    auto updated = co_await steps_.db().customStatement(
        QStringLiteral("UPDATE physical_assets SET path = ?, updated_at = ? WHERE id = ?"),
        database::sqlArgs(*moved, now, row.at(0).toText().value_or(QString())), std::move(updates), tx);
    if (updated.isFailure()) co_return updated;
  }
  co_return Result<void>::success();
}

QCoro::Task<void> LibraryCollectionStore::renameCollectionFolder(QString operationId, QString oldPath,
                                                                 QString newPath) {
  const Result<void> renamed =
      co_await file_steps::offThread([oldPath, newPath] { return disk::renameNoReplace(oldPath, newPath); });
  if (renamed.isSuccess()) co_return;
  const int error = disk::errnoOf(renamed.exceptionOrNull());
  // EXDEV is the error for a rename across file systems, and EBUSY can mean that the folder is a
  // mount point. The folder is still in its old place in both cases, so the journal row has
  // nothing left to describe.
  if (error == EXDEV || error == EBUSY) {
    // A collection folder is only ever renamed, never copied: another file system refuses here,
    // before the database changes.
    (void)co_await steps_.journal->remove(operationId, {});
    storageFailure("Collection folder lies on another file system", oldPath);
  }
  // For other errors the journal row stays in place.
  core::raise(renamed.exceptionOrNull());
}

// ---- collections ----

QCoro::Task<LibraryCollection> LibraryCollectionStore::createCollectionNow(QString libraryRoot, QString name,
                                                                           std::optional<QString> parentId,
                                                                           bool provisional,
                                                                           std::optional<QString> requestedId) {
  const QString root = co_await steps_.validatedRoot(libraryRoot);
  const NormalizedCollectionName normalized = names_.normalize(name);
  const QList<LibraryCollection> collections = co_await steps_.snapshot();
  // A repeated request with the same id returns the collection made the first time, with its
  // folder created again if it had gone. The parent and the name key have to match; otherwise the
  // id stands for something else and is refused.
  if (provisional && requestedId) {
    if (const LibraryCollection* existing = findCollection(collections, *requestedId)) {
      if (existing->parentId != parentId || existing->nameKey != normalized.key) {
        refuse("Provisional Collection identity was reused");
      }
      const QString folder = LibraryRepositoryImpl::resolvePath(root, existing->id, collections);
      throwIfFailed(co_await file_steps::offThread([folder] { return disk::createDirectories(folder); }));
      co_return *existing;
    }
  }
  // The new collection lies one level below its parent, so a parent already at maxDepth cannot
  // take it.
  if (tree_.depthOf(parentId, collections) >= CollectionTreePolicy::maxDepth) {
    refuse("Collections can be nested up to 8 levels", collectionNameError("maxDepth"));
  }
  const QString parentFolder = parentId ? LibraryRepositoryImpl::resolvePath(root, *parentId, collections) : root;
  // The root is checked again with the new name attached, so a name that led out of the library
  // would be refused here whatever normalize let through.
  const QString target =
      LibraryRepositoryImpl::containedPath(root, parentFolder + QLatin1Char('/') + normalized.displayName);
  steps_.paths.ensureCollectionDirectory(target);
  // An entry that belongs to no collection blocks the name too, as the new collection must start
  // with a folder of its own.
  if (co_await file_steps::offThread([target] { return disk::entryExists(target, true); })) {
    refuse("A file or Collection with this name already exists", collectionNameError("alreadyExists"));
  }
  const QString id = requestedId ? *requestedId : QStringLiteral("col_") + newUuid();
  // Only a requested id can fail here, since a generated one starts with col_ by construction.
  if (!id.startsWith(QLatin1String("col_"))) refuse("Invalid Collection identity");
  const QString operationId = newUuid();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const qint64 position = valueOrThrow(co_await steps_.source.nextSiblingPosition(parentId, {}));
  LibraryCollection collection{id,
                               parentId,
                               normalized.displayName,
                               normalized.key,
                               position,
                               QDateTime::fromSecsSinceEpoch(now),
                               QDateTime::fromSecsSinceEpoch(now)};
  // A creation has only a destination, so oldPath stays empty. insert gives the row its first
  // phase, whatever phase stands here.
  LibraryOperationRow row{
      operationId,
      QString::fromUtf8(provisional ? library_operation::collectionPrepare : library_operation::collectionCreate),
      std::nullopt,
      id,
      std::nullopt,
      target,
      QString(),
      0};
  // Both rows are stored in one transaction, so a collection whose folder does not exist yet is
  // accompanied by the journal row that accounts for it.
  auto insertBoth = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto inserted = co_await steps_.source.insertCollection(collection, now, now, tx);
    if (inserted.isFailure()) co_return inserted;
    co_return co_await steps_.journal->insert(row, tx);
  };
  throwIfFailed(co_await steps_.db().transaction(insertBoth));
  steps_.step(library_step::beforeFilesystem, operationId);
  Result<void> applied = co_await file_steps::offThread([target] { return disk::createDirectory(target); });
  if (applied.isSuccess()) {
    // From here each step runs only if the one before succeeded, so applied still holds the first
    // error when it is tested below.
    applied = co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::filesystemApplied), {});
  }
  if (applied.isSuccess() && !provisional) {
    applied = co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::databaseCommitted), {});
    if (applied.isSuccess()) applied = co_await steps_.journal->remove(operationId, {});
  }
  if (applied.isFailure()) {
    // The result of this undo is dropped, so the caller gets the error that led to it and not a
    // later one.
    auto undo = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
      auto deleted = co_await steps_.source.deleteCollection(id, tx);
      if (deleted.isFailure()) co_return deleted;
      co_return co_await steps_.journal->remove(operationId, tx);
    };
    (void)co_await steps_.db().transaction(undo);
    core::raise(applied.exceptionOrNull());
  }
  co_return collection;
}

QCoro::Task<Result<LibraryCollection>> LibraryRepositoryImpl::createCollection(QString libraryRoot, QString name,
                                                                               std::optional<QString> parentId) {
  // The lambda captures by reference. That works because its task is awaited in this same
  // expression, while the lambda and the parameters of this coroutine are still alive; keeping the
  // task for later would leave it with dangling references.
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryCollection> {
    co_return co_await collections_->createCollectionNow(libraryRoot, name, parentId, false, std::nullopt);
  });
}

// The caller picks the id, which has to start with col_, and can repeat the call with the same
// arguments after an unclear outcome without getting a second collection.
QCoro::Task<Result<LibraryCollection>> LibraryRepositoryImpl::createProvisionalCollection(
    QString id, QString libraryRoot, QString name, std::optional<QString> parentId) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryCollection> {
    co_return co_await collections_->createCollectionNow(libraryRoot, name, parentId, true, id);
  });
}

QCoro::Task<void> LibraryCollectionStore::discardProvisionalNow(QString collectionId, QString libraryRoot) {
  auto rows = valueOrThrow(co_await steps_.db().customSelect(
      QStringLiteral("SELECT id FROM library_file_operations WHERE collection_id = ? AND kind = ? LIMIT 1"),
      database::sqlArgs(collectionId, QString::fromUtf8(library_operation::collectionPrepare))));
  if (rows.rows.empty()) co_return;
  const QString operationId = rows.rows.front().at(0).toText().value_or(QString());
  // An assignment means the collection is in use and stays for good. Removing the
  // collectionPrepare row is all that takes, and a later discard finds no row and returns.
  if (valueOrThrow(co_await steps_.source.countAssignments(collectionId, {})) > 0) {
    throwIfFailed(co_await steps_.journal->remove(operationId, {}));
    co_return;
  }
  const QString root = co_await steps_.validatedRoot(libraryRoot);
  const QList<LibraryCollection> collections = co_await steps_.snapshot();
  if (findCollection(collections, collectionId) == nullptr) refuse("Collection no longer exists");
  const QString folder = LibraryRepositoryImpl::resolvePath(root, collectionId, collections);
  const bool exists = co_await file_steps::offThread([folder] { return disk::isDirectory(folder, false); });
  if (exists) {
    // A folder with something in it stays, and so do both rows, so the discard can be repeated
    // once the folder is empty.
    if (co_await file_steps::offThread([folder] { return disk::hasEntries(folder); })) {
      storageFailure("Provisional Collection contains files", folder);
    }
    throwIfFailed(co_await file_steps::offThread([folder] { return disk::removeEmptyDirectory(folder); }));
  }
  // The folder goes before the rows. If this transaction fails, the collectionPrepare row is still
  // there, and a second discard passes over the missing folder and deletes the rows.
  auto removeBoth = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto deleted = co_await steps_.source.deleteCollection(collectionId, tx);
    if (deleted.isFailure()) co_return deleted;
    co_return co_await steps_.journal->remove(operationId, tx);
  };
  throwIfFailed(co_await steps_.db().transaction(removeBoth));
}

QCoro::Task<Result<void>> LibraryRepositoryImpl::discardProvisionalCollection(QString collectionId,
                                                                              QString libraryRoot) {
  co_return co_await core::runCatching(
      [&]() -> QCoro::Task<void> { co_await collections_->discardProvisionalNow(collectionId, libraryRoot); });
}

QCoro::Task<Result<void>> LibraryCollectionStore::commitFolderChange(QString collectionId,
                                                                     QList<LibraryCollection> collections,
                                                                     QString newPath, QString oldPath,
                                                                     QString operationId, QueryScope tx) {
  auto rewritten = co_await rewriteSubtreeDownloadPaths(collectionId, collections, newPath, oldPath, tx);
  if (rewritten.isFailure()) co_return rewritten;
  // The mark belongs to the same transaction as the paths, so a row in phase databaseCommitted
  // proves that the new paths were stored. Marked separately, a stop between the two would leave
  // the journal and the paths telling different stories.
  auto marked = co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::databaseCommitted), tx);
  if (marked.isFailure()) co_return marked;
  steps_.step(library_step::inTransaction, operationId);
  co_return Result<void>::success();
}

QCoro::Task<LibraryCollection> LibraryCollectionStore::renameNow(QString collectionId, QString libraryRoot,
                                                                 QString name) {
  const QString root = co_await steps_.validatedRoot(libraryRoot);
  const QList<LibraryCollection> collections = co_await steps_.snapshot();
  const LibraryCollection* found = findCollection(collections, collectionId);
  if (found == nullptr) refuse("Collection no longer exists");
  // A copy, because it serves as the base of the returned collection, with only the changed fields
  // replaced at the end.
  const LibraryCollection current = *found;
  const NormalizedCollectionName normalized = names_.normalize(name);
  // Nothing to do for an unchanged name. Going on would find the collection's own folder at
  // newPath and refuse it as taken.
  if (normalized.displayName == current.name) co_return current;
  const QString oldPath = LibraryRepositoryImpl::resolvePath(root, collectionId, collections);
  const QString parentFolder =
      current.parentId ? LibraryRepositoryImpl::resolvePath(root, *current.parentId, collections) : root;
  const QString newPath =
      LibraryRepositoryImpl::containedPath(root, parentFolder + QLatin1Char('/') + normalized.displayName);
  co_await ensureSubtreePathBudget(collectionId, collections, newPath, oldPath);
  if (!co_await file_steps::offThread([oldPath] { return disk::isDirectory(oldPath); })) {
    storageFailure("Collection directory is unavailable", oldPath);
  }
  if (co_await file_steps::offThread([newPath] { return disk::entryExists(newPath, false); })) {
    refuse("A file or Collection with this name already exists", collectionNameError("alreadyExists"));
  }
  // The last check before the journal row. A refusal up to this point leaves no row behind and the
  // folder under its old name.
  co_await steps_.ensureSubtreeIdle(collectionId, collections);
  const QString operationId = newUuid();
  // Stored on its own and not in the transaction below: the row has to be there before the folder
  // is renamed, and a rollback of that transaction must not take it away.
  throwIfFailed(co_await steps_.journal->insert({operationId, QString::fromUtf8(library_operation::collectionRename),
                                                 std::nullopt, collectionId, oldPath, newPath, QString(), 0},
                                                {}));
  steps_.step(library_step::beforeFilesystem, operationId);
  co_await renameCollectionFolder(operationId, oldPath, newPath);
  throwIfFailed(
      co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::filesystemApplied), {}));
  steps_.step(library_step::filesystemApplied, operationId);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The name and the paths that depend on it change in one transaction; with only one of them
  // stored, resolvePath and save_path would point to different folders.
  auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    LibraryCollectionChanges changes;
    changes.name = normalized.displayName;
    changes.nameKey = normalized.key;
    changes.updatedAt = now;
    auto updated = co_await steps_.source.updateCollection(collectionId, changes, tx);
    if (updated.isFailure()) co_return updated;
    co_return co_await commitFolderChange(collectionId, collections, newPath, oldPath, operationId, tx);
  };
  const Result<void> committed = co_await steps_.db().transaction(commit);
  if (committed.isFailure()) {
    // The database still has the old name, so the folder gets it back. This happens only if
    // oldPath is free, so an entry that appeared there meanwhile is left alone.
    co_await file_steps::offThread([oldPath, newPath] {
      if (disk::isDirectory(newPath) && !disk::entryExists(oldPath, false))
        (void)disk::renameNoReplace(newPath, oldPath);
    });
    (void)co_await steps_.journal->remove(operationId, {});
    core::raise(committed.exceptionOrNull());
  }
  throwIfFailed(co_await steps_.journal->remove(operationId, {}));
  // Built from the snapshot and not read again; now is the same value that went into the row, so
  // both show the same time.
  LibraryCollection renamed = current;
  renamed.name = normalized.displayName;
  renamed.nameKey = normalized.key;
  renamed.updatedAt = QDateTime::fromSecsSinceEpoch(now);
  co_return renamed;
}

QCoro::Task<Result<LibraryCollection>> LibraryRepositoryImpl::renameCollection(QString collectionId,
                                                                               QString libraryRoot, QString name) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryCollection> {
    co_return co_await collections_->renameNow(collectionId, libraryRoot, name);
  });
}

QCoro::Task<LibraryCollection> LibraryCollectionStore::moveNow(QString collectionId, QString libraryRoot,
                                                               std::optional<QString> parentId,
                                                               std::optional<qint64> siblingPosition) {
  const QString root = co_await steps_.validatedRoot(libraryRoot);
  const QList<LibraryCollection> collections = co_await steps_.snapshot();
  const LibraryCollection* found = findCollection(collections, collectionId);
  if (found == nullptr) refuse("Collection no longer exists");
  const LibraryCollection current = *found;
  // Inside its own subtree the collection would lose its link to the top, and resolvePath would
  // find a cycle for it and its descendants.
  if (parentId && (*parentId == collectionId || tree_.isDescendant(collectionId, *parentId, collections))) {
    refuse("A Collection cannot be moved inside itself");
  }
  if (parentId && findCollection(collections, *parentId) == nullptr) refuse("Destination Collection no longer exists");
  const int depth = tree_.depthOf(collectionId, collections);
  const int parentDepth = tree_.depthOf(parentId, collections);
  int deepest = depth;
  for (const QString& id : LibraryRepositoryImpl::subtreeIds(collectionId, collections))
    deepest = std::max(deepest, tree_.depthOf(id, collections));
  // The moved subtree brings its own height. At depth 2 with its deepest member at depth 4 it has
  // 4 - 2 + 1 = 3 levels: under a parent at depth 5 it ends at 8 and fits, under one at depth 6 it
  // would reach 9 and is refused.
  if (parentDepth + (deepest - depth + 1) > CollectionTreePolicy::maxDepth) {
    refuse("Collections can be nested up to 8 levels", collectionNameError("maxDepth"));
  }
  const QString oldPath = LibraryRepositoryImpl::resolvePath(root, collectionId, collections);
  const QString parentFolder = parentId ? LibraryRepositoryImpl::resolvePath(root, *parentId, collections) : root;
  const QString newPath = LibraryRepositoryImpl::containedPath(root, parentFolder + QLatin1Char('/') + current.name);
  // A mere reorder keeps the path, so the walk over the folder's entries is not needed.
  if (oldPath != newPath) co_await ensureSubtreePathBudget(collectionId, collections, newPath, oldPath);
  const bool parentChanges = current.parentId != parentId;
  // The children of a parent by position, without the moved collection. The stable sort leaves
  // equal positions in the order of the snapshot. With nullopt it gives the top-level collections.
  auto siblingsOf = [&](const std::optional<QString>& parent) {
    QList<LibraryCollection> list;
    for (const LibraryCollection& c : collections) {
      if (c.parentId == parent && c.id != collectionId) list.push_back(c);
    }
    std::stable_sort(list.begin(), list.end(), [](const LibraryCollection& a, const LibraryCollection& b) {
      return a.siblingPosition < b.siblingPosition;
    });
    return list;
  };
  // Empty for a reorder: the siblings are the same list as newSiblings then, and numbering them
  // here as well would store positions that ignore the moved collection.
  const QList<LibraryCollection> oldSiblings =
      parentChanges ? siblingsOf(current.parentId) : QList<LibraryCollection>();
  const QList<LibraryCollection> newSiblings = siblingsOf(parentId);
  // The index counts without the moved collection. With three others, no position or a 7 gives 3,
  // the end, and -1 gives 0, so the insert below stays within the list.
  const qint64 index = std::clamp<qint64>(siblingPosition.value_or(newSiblings.size()), 0, newSiblings.size());
  // For A, B, C at 0, 1, 2, moving B to 1 inserts it between A and C again, which is where it
  // already is.
  if (!parentChanges && index == current.siblingPosition) co_return current;
  // Asked only for a new parent. Under the same parent newPath is the collection's own folder,
  // which would count as taken each time.
  if (parentChanges && co_await file_steps::offThread([newPath] { return disk::entryExists(newPath, false); })) {
    refuse("A file or Collection with this name already exists");
  }
  if (!co_await file_steps::offThread([oldPath] { return disk::isDirectory(oldPath); })) {
    storageFailure("Collection directory is unavailable", oldPath);
  }
  // Applies to a reorder as well, so a busy download in the subtree holds that up too.
  co_await steps_.ensureSubtreeIdle(collectionId, collections);
  const QString operationId = newUuid();
  // Only a new parent touches the disk; a reorder has no half-done state that one transaction
  // could not cover, so it gets no journal row.
  if (parentChanges) {
    throwIfFailed(
        co_await steps_.journal->insert({operationId, QString::fromUtf8(library_operation::collectionReparent),
                                         std::nullopt, collectionId, oldPath, newPath, QString(), 0},
                                        {}));
    steps_.step(library_step::beforeFilesystem, operationId);
    co_await renameCollectionFolder(operationId, oldPath, newPath);
    throwIfFailed(
        co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::filesystemApplied), {}));
    steps_.step(library_step::filesystemApplied, operationId);
  }
  QList<LibraryCollection> newOrder = newSiblings;
  newOrder.insert(index, current);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    // Closes the gap left behind: with B gone from A 0, B 1, C 2, A stays at 0 and C moves up to
    // 1.
    for (qsizetype i = 0; i < oldSiblings.size(); ++i) {
      LibraryCollectionChanges changes;
      changes.siblingPosition = i;
      changes.updatedAt = now;
      auto updated = co_await steps_.source.updateCollection(oldSiblings[i].id, changes, tx);
      if (updated.isFailure()) co_return updated;
    }
    // The whole target list is numbered anew from 0, so positions stay dense and index is also the
    // stored position of the moved collection.
    for (qsizetype i = 0; i < newOrder.size(); ++i) {
      LibraryCollectionChanges changes;
      changes.siblingPosition = i;
      changes.updatedAt = now;
      // The siblings get a position and a time only; parentId is set for the moved collection
      // alone.
      if (newOrder[i].id == collectionId) changes.parentId = parentId;
      auto updated = co_await steps_.source.updateCollection(newOrder[i].id, changes, tx);
      if (updated.isFailure()) co_return updated;
    }
    if (parentChanges) {
      co_return co_await commitFolderChange(collectionId, collections, newPath, oldPath, operationId, tx);
    }
    co_return Result<void>::success();
  };
  const Result<void> committed = co_await steps_.db().transaction(commit);
  if (committed.isFailure()) {
    if (parentChanges) {
      // The folder returns only if it is at newPath and oldPath is free. Otherwise the journal row
      // is kept, because the disk then does not match the database, which still has the old
      // parent.
      const bool back = co_await file_steps::offThread([oldPath, newPath] {
        if (!disk::isDirectory(newPath) || disk::entryExists(oldPath, false)) return false;
        return disk::renameNoReplace(newPath, oldPath).isSuccess();
      });
      if (back) (void)co_await steps_.journal->remove(operationId, {});
    }
    core::raise(committed.exceptionOrNull());
  }
  if (parentChanges) throwIfFailed(co_await steps_.journal->remove(operationId, {}));
  LibraryCollection moved = current;
  moved.parentId = parentId;
  // Equals what the commit stored, as the collection was inserted at index in newOrder.
  moved.siblingPosition = index;
  moved.updatedAt = QDateTime::fromSecsSinceEpoch(now);
  co_return moved;
}

QCoro::Task<Result<LibraryCollection>> LibraryRepositoryImpl::moveCollection(QString collectionId, QString libraryRoot,
                                                                             std::optional<QString> parentId,
                                                                             std::optional<qint64> siblingPosition) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryCollection> {
    co_return co_await collections_->moveNow(collectionId, libraryRoot, parentId, siblingPosition);
  });
}

QCoro::Task<void> LibraryCollectionStore::deleteEmptyNow(QString collectionId, QString libraryRoot) {
  const QString root = co_await steps_.validatedRoot(libraryRoot);
  const QList<LibraryCollection> collections = co_await steps_.snapshot();
  if (findCollection(collections, collectionId) == nullptr) refuse("Collection no longer exists");
  // The first half of the emptiness test. Children and assignments are counted afresh from the
  // database, not taken from the snapshot.
  if (valueOrThrow(co_await steps_.source.countChildren(collectionId, {})) > 0 ||
      valueOrThrow(co_await steps_.source.countAssignments(collectionId, {})) > 0) {
    refuse("Move every item and child Collection before deleting it", folderNotEmpty());
  }
  const QString folder = LibraryRepositoryImpl::resolvePath(root, collectionId, collections);
  if (!co_await file_steps::offThread([folder] { return disk::isDirectory(folder); })) {
    storageFailure("Collection directory is unavailable", folder);
  }
  // The second half: files that no row knows about would be lost with the folder, so they stop the
  // deletion.
  if (co_await file_steps::offThread([folder] { return disk::hasEntries(folder); })) {
    refuse("Collection contains files that are not managed by Pelmor", folderNotEmpty());
  }
  const QString operationId = newUuid();
  throwIfFailed(co_await steps_.journal->insert({operationId, QString::fromUtf8(library_operation::collectionDelete),
                                                 std::nullopt, collectionId, folder, std::nullopt, QString(), 0},
                                                {}));
  steps_.step(library_step::beforeFilesystem, operationId);
  throwIfFailed(co_await file_steps::offThread([folder] { return disk::removeEmptyDirectory(folder); }));
  throwIfFailed(
      co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::filesystemApplied), {}));
  auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto deleted = co_await steps_.source.deleteCollection(collectionId, tx);
    if (deleted.isFailure()) co_return deleted;
    co_return co_await steps_.journal->mark(operationId, QString::fromUtf8(library_operation::databaseCommitted), tx);
  };
  const Result<void> committed = co_await steps_.db().transaction(commit);
  if (committed.isFailure()) {
    // The folder was empty, so making it anew is enough to match the collection row that is still
    // stored.
    co_await file_steps::offThread([folder] { (void)disk::createDirectory(folder); });
    (void)co_await steps_.journal->remove(operationId, {});
    core::raise(committed.exceptionOrNull());
  }
  throwIfFailed(co_await steps_.journal->remove(operationId, {}));
}

QCoro::Task<Result<void>> LibraryRepositoryImpl::deleteEmptyCollection(QString collectionId, QString libraryRoot) {
  co_return co_await core::runCatching(
      [&]() -> QCoro::Task<void> { co_await collections_->deleteEmptyNow(collectionId, libraryRoot); });
}

// Not journaled, since the collection row is already there and stays unchanged: if the call is
// interrupted, running it again finishes the work.
QCoro::Task<Result<void>> LibraryRepositoryImpl::recreateCollectionDirectory(QString collectionId,
                                                                             QString libraryRoot) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<void> {
    const QString root = co_await steps_->validatedRoot(libraryRoot);
    const QList<LibraryCollection> collections = co_await steps_->snapshot();
    const QString folder = resolvePath(root, collectionId, collections);
    steps_->paths.ensureCollectionDirectory(folder);
    // A file at this path is told apart from a missing folder, as creating the folder can only
    // help with the latter.
    const bool occupied = co_await file_steps::offThread(
        [folder] { return disk::entryExists(folder, false) && !disk::isDirectory(folder, false); });
    if (occupied) storageFailure("Collection path is occupied by a file", folder);
    throwIfFailed(co_await file_steps::offThread([folder] { return disk::createDirectories(folder); }));
  });
}

// A missing folder is a success with the value false. A failure means the question could not be
// answered, for example because the root or the collection was refused.
QCoro::Task<Result<bool>> LibraryRepositoryImpl::isCollectionDirectoryAvailable(QString collectionId,
                                                                                QString libraryRoot) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<bool> {
    const QString root = co_await steps_->validatedRoot(libraryRoot);
    const QString folder = resolvePath(root, collectionId, co_await steps_->snapshot());
    co_return co_await file_steps::offThread([folder] { return disk::isDirectory(folder); });
  });
}

// Here a missing folder is a failure, unlike in isCollectionDirectoryAvailable, so a success
// carries a path that was a directory at the time of the call.
QCoro::Task<Result<QString>> LibraryRepositoryImpl::resolveCollectionPath(QString collectionId, QString libraryRoot) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<QString> {
    const QString root = co_await steps_->validatedRoot(libraryRoot);
    const QString folder = resolvePath(root, collectionId, co_await steps_->snapshot());
    if (!co_await file_steps::offThread([folder] { return disk::isDirectory(folder); })) {
      storageFailure("Collection directory is unavailable", folder);
    }
    co_return folder;
  });
}

// Resolves from the caller's list first and so spares a database read. That list may be out of
// date, for instance lacking a collection created since, so any failure leads to a second try with
// a fresh snapshot, and the error returned is the one from that try.
QCoro::Task<Result<QString>> LibraryRepositoryImpl::resolveCollectionPath(QString collectionId, QString libraryRoot,
                                                                         QList<LibraryCollection> known) {
  Result<QString> fromKnown = co_await core::runCatching([&]() -> QCoro::Task<QString> {
    const QString root = co_await steps_->validatedRoot(libraryRoot);
    const QString folder = resolvePath(root, collectionId, known);
    if (!co_await file_steps::offThread([folder] { return disk::isDirectory(folder); })) {
      storageFailure("Collection directory is unavailable", folder);
    }
    co_return folder;
  });
  if (fromKnown.isSuccess()) co_return fromKnown;
  // The first try has ended and only read these arguments, so they can be moved now.
  co_return co_await resolveCollectionPath(std::move(collectionId), std::move(libraryRoot));
}

QCoro::Task<Result<QList<LibraryCollection>>> LibraryRepositoryImpl::getCollections() {
  co_return co_await source_.getCollections({});
}

// collectionsOf is applied to what the watched query emits, so listeners get collections and not
// rows.
std::unique_ptr<LibraryCollectionsWatch> LibraryRepositoryImpl::watchCollections() {
  return std::make_unique<LibraryCollectionsWatch>(source_.watchCollections(), &LibraryLocalDatasource::collectionsOf);
}

// ---- media ----

QString LibraryRepositoryImpl::nextReservedFilename(const QString& folder, const QString& name,
                                                    const QSet<QString>& reserved) {
  // Finds a free name by counting up: "clip (2).mp4" splits into "clip (2)" and ".mp4", loses its
  // counter, and "clip (1).mp4", "clip (2).mp4" and so on are tried. It asks the disk for each
  // candidate, so moveDownloadsNow calls it through offThread.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Only the last dot counts, so "a.tar.gz" keeps ".gz" as its extension. A dot in first place, as
  // in ".cfg", starts a name and not an extension.
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  QString base = dot > 0 ? name.left(dot) : name;
  static const QRegularExpression counter(QStringLiteral(" \\(\\d+\\)$"));
  // Removing an old counter keeps them from piling up as "clip (1) (1).mp4".
  base.remove(counter);
  for (int n = 1;; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(extension);
    // The set holds lower-case names, so "Clip (1).mp4" and "clip (1).mp4" count as the same. On a
    // file system that ignores case they would be one file.
    if (reserved.contains(candidate.toLower())) continue;
    if (!disk::entryExists(joinPath(folder, candidate), false)) return candidate;
  }
}

QCoro::Task<void> LibraryDownloadMoves::moveDownloadsNow(std::optional<QString> collectionId, QList<qint64> downloadIds,
                                                         QString libraryRoot) {
  if (downloadIds.isEmpty()) co_return;
  const QString root = co_await steps_.validatedRoot(libraryRoot);
  const QList<LibraryCollection> collections = co_await steps_.snapshot();
  // No collection means the files go to the root itself.
  const QString target = collectionId ? LibraryRepositoryImpl::resolvePath(root, *collectionId, collections) : root;
  steps_.paths.ensureCollectionDirectory(target);
  if (!co_await file_steps::offThread([target] { return disk::isDirectory(target); })) {
    storageFailure("Collection directory is unavailable", target);
  }

  // Planning: nothing changes until every download has passed.
  std::vector<DownloadMovePlan> plans;
  // An id given twice is planned once; a second plan for it would look for the file after the
  // first had moved it away.
  QSet<qint64> planned;
  // Names handed out to earlier plans of this call, in lower case. They are not on disk yet, so a
  // look at the folder cannot find them: two files named a.mp4 from different folders become a.mp4
  // and "a (1).mp4" through this set.
  QSet<QString> reserved;
  for (const qint64 id : downloadIds) {
    if (planned.contains(id)) continue;
    planned.insert(id);
    const std::optional<database::Download> download = valueOrThrow(co_await steps_.source.getDownload(id, {}));
    if (!download) refuse("A selected file no longer exists");
    if (downloads::DownloadStatuses::fromDbString(download->status) != downloads::DownloadStatus::completed) {
      refuse("Only completed files can be moved between Collections");
    }
    const QString oldPath = joinPath(download->savePath, download->filename);
    if (!co_await file_steps::offThread([oldPath] { return disk::isRegularFile(oldPath); })) {
      storageFailure("Downloaded file is missing", oldPath);
    }
    DownloadMovePlan plan;
    plan.download = *download;
    plan.oldPath = oldPath;
    // target comes from resolvePath or validatedRoot and is clean already; savePath is cleaned the
    // same way, so that a different spelling of the folder is not taken for a different folder.
    plan.sameFolder = absoluteCleanPath(download->savePath) == target;
    plan.fileName = download->filename;
    // A file already in place keeps its name. The search for a unique one would meet the file
    // itself and give it a counter for no reason.
    if (!plan.sameFolder) {
      throwIfFailed(co_await steps_.usage->ensureMoveAllowed(*download, true, {}));
      QString name = co_await core::FileUtils::getUniqueFilename(target, download->filename);
      // nextReservedFilename passes over reserved names itself, so one turn yields a name that
      // ends the loop.
      while (reserved.contains(name.toLower())) {
        name = co_await file_steps::offThread(
            [target, name, reserved] { return LibraryRepositoryImpl::nextReservedFilename(target, name, reserved); });
      }
      reserved.insert(name.toLower());
      steps_.paths.ensureCollectionDirectory(joinPath(target, name));
      plan.fileName = name;
    }
    plan.newPath = joinPath(target, plan.fileName);
    plan.operationId = newUuid();
    plans.push_back(std::move(plan));
  }

  // Points into plans, which gets no further elements once planning is done, so the pointers stay
  // valid. It holds the plans in the order in which they were finished.
  std::vector<DownloadMovePlan*> applied;
  // Takes back finished moves, the latest first. A file returns only if it is still at its new
  // path and the old one is free; the outcome of each return is ignored, so one that fails does
  // not keep the others from going back.
  auto rollBack = [&]() -> QCoro::Task<void> {
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
      DownloadMovePlan* plan = *it;
      if (!plan->sameFolder) {
        const QString from = plan->newPath;
        const QString to = plan->oldPath;
        const bool canReturn = co_await file_steps::offThread(
            [from, to] { return disk::isRegularFile(from) && !disk::entryExists(to, false); });
        if (canReturn) (void)co_await core::moveFileWithoutReplacement(from, to);
      }
      (void)co_await steps_.journal->remove(plan->operationId, {});
    }
  };

  // Disk, one download after another.
  Result<void> diskStep = Result<void>::success();
  // Failures in this loop are kept in diskStep and leave by break, so that the rollback stands in
  // one place after it.
  for (DownloadMovePlan& plan : plans) {
    diskStep =
        co_await steps_.journal->insert({plan.operationId, QString::fromUtf8(library_operation::downloadMove),
                                         plan.download.id, std::nullopt, plan.oldPath, plan.newPath, QString(), 0},
                                        {});
    if (diskStep.isFailure()) break;
    steps_.step(library_step::beforeFilesystem, plan.operationId);
    if (!plan.sameFolder) {
      core::FileMoveOptions options;
      // The staging name follows from the operation id alone, so a work file left on disk can be
      // matched to its journal row.
      options.stagingName = library_operation::moveWorkFileName(plan.operationId);
      const QString operationId = plan.operationId;
      // Publishes as usual and adds a report, but only when the source is this operation's work
      // file. operationId is captured as a copy, so the callback does not depend on the plan.
      options.publish = [this, operationId](QString source, QString destination) -> QCoro::Task<Result<void>> {
        Result<void> published = co_await core::publishFileWithoutReplacement(source, destination);
        if (published.isSuccess() && QFileInfo(source).fileName() == library_operation::moveWorkFileName(operationId)) {
          steps_.step(library_step::published, operationId);
        }
        co_return published;
      };
      // A name taken since planning moves on to the next free one.
      for (int attempt = 0; attempt < 1000; ++attempt) {
        diskStep = co_await core::moveFileWithoutReplacement(plan.oldPath, plan.newPath, options);
        // Only EEXIST, a name taken since planning, is worth another name. Success and other
        // errors end the attempts.
        if (diskStep.isSuccess() || disk::errnoOf(diskStep.exceptionOrNull()) != EEXIST) break;
        const QString next = co_await file_steps::offThread([target, name = plan.fileName, reserved] {
          return LibraryRepositoryImpl::nextReservedFilename(target, name, reserved);
        });
        reserved.insert(next.toLower());
        plan.fileName = next;
        plan.newPath = joinPath(target, next);
        // The new name reaches the journal before the next attempt, so that the row already names
        // the destination when the file arrives there.
        diskStep = co_await steps_.journal->setNewPath(plan.operationId, plan.newPath, {});
        if (diskStep.isFailure()) break;
      }
      // The break above leaves only the loop over names; this one carries the failure out of the
      // loop over plans.
      if (diskStep.isFailure()) break;
    }
    diskStep =
        co_await steps_.journal->mark(plan.operationId, QString::fromUtf8(library_operation::filesystemApplied), {});
    if (diskStep.isFailure()) break;
    applied.push_back(&plan);
    steps_.step(library_step::filesystemApplied, plan.operationId);
  }
  if (diskStep.isFailure()) {
    co_await rollBack();
    core::raise(diskStep.exceptionOrNull());
  }

  // All plans share one transaction: the downloads get their new locations and assignments
  // together or not at all. That is why a failed commit can be answered by returning the moved
  // files.
  auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    for (const DownloadMovePlan& plan : plans) {
      auto located = co_await steps_.source.updateLocation(plan.download.id, plan.fileName, target, tx);
      if (located.isFailure()) co_return located;
      // Within the same folder the path has not changed, so conversion inputs that name it are
      // still right.
      if (!plan.sameFolder) {
        auto rewritten =
            co_await steps_.usage->rewriteInactiveConversionInputs(plan.download.id, plan.newPath, plan.oldPath, tx);
        if (rewritten.isFailure()) co_return rewritten;
      }
      // For the root the assignment is deleted, since a file without a collection has no
      // assignment row.
      auto assigned = collectionId ? co_await steps_.source.upsertAssignment(*collectionId, plan.download.id, tx)
                                   : co_await steps_.source.deleteAssignment(plan.download.id, tx);
      if (assigned.isFailure()) co_return assigned;
      auto marked =
          co_await steps_.journal->mark(plan.operationId, QString::fromUtf8(library_operation::databaseCommitted), tx);
      if (marked.isFailure()) co_return marked;
    }
    // One report for the whole batch, under the id of the last plan.
    if (!plans.empty()) steps_.step(library_step::inTransaction, plans.back().operationId);
    co_return Result<void>::success();
  };
  const Result<void> committed = co_await steps_.db().transaction(commit);
  if (committed.isFailure()) {
    co_await rollBack();
    core::raise(committed.exceptionOrNull());
  }
  QStringList operationIds;
  for (const DownloadMovePlan& plan : plans) operationIds << plan.operationId;
  throwIfFailed(co_await steps_.journal->removeAll(std::move(operationIds), {}));
}

QCoro::Task<Result<void>> LibraryRepositoryImpl::moveCompletedDownloads(std::optional<QString> collectionId,
                                                                        QList<qint64> downloadIds,
                                                                        QString libraryRoot) {
  co_return co_await core::runCatching(
      [&]() -> QCoro::Task<void> { co_await moves_->moveDownloadsNow(collectionId, downloadIds, libraryRoot); });
}

namespace {

// Maps what the query emits to media items and passes a failure on as it is. The callbacks keep a
// plain pointer to the store, so the store has to outlive the returned watch.
std::unique_ptr<LibraryMediaWatch> mediaWatchOver(LibraryLocalDatasource& store, const LibraryMediaQuery& query) {
  LibraryLocalDatasource* source = &store;
  auto watch = std::make_unique<LibraryMediaWatch>(
      store.watchMedia(query), [source](const Result<database::QueryResult>& emitted) {
        auto rows = source->mediaRowsOf(emitted);
        if (rows.isFailure()) return Result<QList<LibraryMediaItem>>::failure(rows.exceptionOrNull());
        QList<LibraryMediaItem> items;
        items.reserve(rows.dataOrThrow().size());
        for (const LibraryMediaRow& row : rows.dataOrThrow()) items.push_back(libraryMediaItemOf(row));
        return Result<QList<LibraryMediaItem>>::success(std::move(items));
      });
  // For a jump to an anchor the query is repeated with the anchor added, so filter, search and
  // sort stay the same. query is captured as a copy, because the parameter is a reference and the
  // seeker runs after this function has returned.
  watch->setSeeker([source, query](database::WatchedQuery& watched, const LibraryPageAnchor& anchor) {
    LibraryMediaQuery seeking = query;
    seeking.anchor = anchor;
    watched.setFirstRunStatement(source->mediaStatement(seeking));
  });
  return watch;
}

LibraryMediaQuery pageQuery(LibraryMediaFilter filter, qint64 offset, QString search, LibrarySort sort) {
  LibraryMediaQuery query;
  // The listings always page by 200, whatever the caller asks.
  query.limit = LibraryRepositoryImpl::kListingPageSize;
  query.filter = filter;
  query.offset = offset;
  query.search = std::move(search);
  query.sort = sort;
  return query;
}

}  // namespace

std::unique_ptr<LibraryMediaWatch> LibraryRepositoryImpl::watchAllFiles(int, LibraryMediaFilter filter, qint64 offset,
                                                                        QString search, LibrarySort sort) {
  return mediaWatchOver(source_, pageQuery(filter, offset, std::move(search), sort));
}

std::unique_ptr<LibraryMediaWatch> LibraryRepositoryImpl::watchRecent(int, LibraryMediaFilter filter, qint64 offset,
                                                                      QString search, LibrarySort sort) {
  LibraryMediaQuery query = pageQuery(filter, offset, std::move(search), sort);
  query.recent = true;
  return mediaWatchOver(source_, query);
}

std::unique_ptr<LibraryMediaWatch> LibraryRepositoryImpl::watchUnsorted(int, LibraryMediaFilter filter, qint64 offset,
                                                                        QString search, LibrarySort sort) {
  LibraryMediaQuery query = pageQuery(filter, offset, std::move(search), sort);
  query.unsorted = true;
  return mediaWatchOver(source_, query);
}

// The search text has no parameter name and is not passed on, so this listing is narrowed by
// collection and filter only. watchCollectionTreeItems does apply it.
std::unique_ptr<LibraryMediaWatch> LibraryRepositoryImpl::watchCollectionItems(QString collectionId, int,
                                                                               LibraryMediaFilter filter, qint64 offset,
                                                                               QString, LibrarySort sort) {
  LibraryMediaQuery query = pageQuery(filter, offset, QString(), sort);
  query.collectionId = std::move(collectionId);
  return mediaWatchOver(source_, query);
}

std::unique_ptr<LibraryMediaWatch> LibraryRepositoryImpl::watchCollectionTreeItems(QStringList collectionIds, int,
                                                                                   LibraryMediaFilter filter,
                                                                                   qint64 offset, QString search,
                                                                                   LibrarySort sort) {
  LibraryMediaQuery query = pageQuery(filter, offset, std::move(search), sort);
  query.collectionIds = std::move(collectionIds);
  return mediaWatchOver(source_, query);
}

// A single read instead of a watch. It does not go through pageQuery, so the page size of the
// listings is not set here.
QCoro::Task<Result<QList<LibraryMediaItem>>> LibraryRepositoryImpl::getCollectionItemsSnapshot(QString collectionId,
                                                                                               LibrarySort sort) {
  LibraryMediaQuery query;
  query.sort = sort;
  query.collectionId = std::move(collectionId);
  auto rows = co_await source_.getMedia(query);
  if (rows.isFailure()) co_return Result<QList<LibraryMediaItem>>::failure(rows.exceptionOrNull());
  QList<LibraryMediaItem> items;
  for (const LibraryMediaRow& row : rows.dataOrThrow()) items.push_back(libraryMediaItemOf(row));
  co_return Result<QList<LibraryMediaItem>>::success(std::move(items));
}

// Takes the same criteria as the listings. They have to be passed just as for the listing shown,
// or the total will not fit its pages; offset and page size are left unset, as the count concerns
// the whole result.
std::unique_ptr<LibraryCountWatch> LibraryRepositoryImpl::watchMediaCount(LibraryMediaFilter filter, QString search,
                                                                          std::optional<QString> collectionId,
                                                                          std::optional<QStringList> collectionIds,
                                                                          bool recent, bool unsorted) {
  LibraryMediaQuery query;
  query.filter = filter;
  query.search = std::move(search);
  query.collectionId = std::move(collectionId);
  query.collectionIds = std::move(collectionIds);
  query.recent = recent;
  query.unsorted = unsorted;
  return std::make_unique<LibraryCountWatch>(source_.watchMediaCount(query), &LibraryLocalDatasource::countOf);
}

std::unique_ptr<LibraryDirectCountsWatch> LibraryRepositoryImpl::watchCollectionDirectCounts() {
  return std::make_unique<LibraryDirectCountsWatch>(source_.watchCollectionDirectCounts(),
                                                    &LibraryLocalDatasource::directCountsOf);
}

}  // namespace app::library
