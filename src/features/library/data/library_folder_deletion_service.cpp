/*
 * Deletes a library folder together with its database records, keeping a way back while the disk
 * and the records disagree. deleteNow first asks folderIsGone; for a missing folder only the
 * records change, otherwise the mode picks the repository's empty delete, moveContents or
 * deleteContents. moveContents renames entries into the parent and reverses the renames if a later
 * step fails. deleteContents renames the folder to a staging name, removes the records in one
 * transaction, then erases the staging folder. One settings record tracks that sequence, and
 * recoverNow settles a leftover one before the next content deletion or through
 * recoverPendingDelete.
 */
#include "features/library/data/library_folder_deletion_service.h"

#include "core/database/app_database.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"
#include "features/library/data/library_disk.h"
#include "features/library/data/library_file_steps.h"
#include "features/library/data/library_file_usage_policy.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/data/library_tree_walk.h"
#include "features/library/public/domain/collection_policies.h"
#include "features/library/public/domain/library_collection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QUuid>

namespace app::library {

using core::AppException;
using core::Result;
using database::QueryScope;

namespace {

// Rollback and cleanup log file system errors and carry on, but raise other kinds. A null pointer
// gives false.
bool isFileSystemError(const core::ExceptionPtr& error) {
  return dynamic_cast<const core::FileSystemException*>(error.get()) != nullptr;
}

// The added slash keeps neighbours apart: /lib/Music holds /lib/Music/a but not /lib/Music2. Both
// arguments must already be absolute and cleaned, since this compares text only.
bool withinFolder(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Progress of one content deletion, stored as a single settings value. The phase is "prepared"
// until the transaction that removes the records commits, and "committed" afterwards.
struct PendingDelete {
  QString original;
  QString staging;
  QString collectionId;
  QString phase;
};

// recoverNow reads the fields back by these same names. Renaming one makes records saved earlier
// look incomplete.
QString encodePendingDelete(const PendingDelete& pending) {
  return file_steps::writeStringRecord({{"original", pending.original},
                                        {"staging", pending.staging},
                                        {"collectionId", pending.collectionId},
                                        {"phase", pending.phase}});
}

// There is a single key, so only one deletion can be pending. Writing a second record would
// overwrite the first, which is why deleteContents checks before it writes.
const QString& pendingKey() {
  static const QString key = QString::fromLatin1(LibraryFolderDeletionService::kPendingDeleteKey);
  return key;
}

// Blank text counts as no record, because clearPendingDelete blanks the value and does not remove
// the setting. A failed read throws here, while the two writers below return their failure.
QCoro::Task<std::optional<QString>> storedPending(database::AppDatabase& db, QueryScope scope = {}) {
  std::optional<QString> stored = std::move(co_await database::getSetting(db, pendingKey(), scope)).dataOrThrow();
  if (stored && stored->trimmed().isEmpty()) stored.reset();
  co_return stored;
}

// Given a transaction's scope, the record commits or rolls back together with the row deletions;
// without one it is written on its own.
QCoro::Task<Result<void>> writePendingDelete(database::AppDatabase& db, const PendingDelete& pending,
                                             QueryScope scope = {}) {
  co_return co_await database::setSetting(db, pendingKey(), encodePendingDelete(pending), scope);
}

QCoro::Task<Result<void>> clearPendingDelete(database::AppDatabase& db) {
  co_return co_await database::setSetting(db, pendingKey(), QString());
}

// Throws even from inside a transaction body, so no caller needs a branch after it.
[[noreturn]] void refuseNameClash(const QString& name) {
  throw AppException::validation(
      QStringLiteral("A file or folder named \"%1\" already exists in the parent folder").arg(name));
}

// Deletes the subtree's collection rows children first, one pass at a time.
QCoro::Task<Result<void>> deleteSubtreeRows(database::AppDatabase& db, QStringList subtree,
                                            QList<LibraryCollection> collections, QueryScope tx) {
  // Ids still to delete. For A holding B holding C, the passes remove C, then B, then A.
  QSet<QString> remaining(subtree.begin(), subtree.end());
  while (!remaining.isEmpty()) {
    QStringList leaves;
    for (const QString& id : remaining) {
      bool hasChild = false;
      for (const LibraryCollection& collection : collections) {
        // A child counts only while its id is still in the set, so a parent becomes a leaf once
        // its children's rows are deleted.
        if (collection.parentId == id && remaining.contains(collection.id)) {
          hasChild = true;
          break;
        }
      }
      // Leaves are gathered first and removed afterwards, because the set must not change while it
      // is being iterated.
      if (!hasChild) leaves << id;
    }
    // Ids whose parents form a loop never become leaves. Without this break the outer loop would
    // not end.
    if (leaves.isEmpty()) break;
    for (const QString& id : leaves) {
      auto deleted = co_await db.customStatement(
          QStringLiteral("DELETE FROM library_collections WHERE id = ?"), database::sqlArgs(id),
          database::tableUpdates(database::TableUpdate::deleted(QStringLiteral("library_collections"))), tx);
      if (deleted.isFailure()) co_return deleted;
      remaining.remove(id);
    }
  }
  co_return Result<void>::success();
}

// The collection's children and assignments go to its parent; then its row goes.
QCoro::Task<Result<void>> moveRecordsToParent(database::AppDatabase& db, LibraryCollection collection, QueryScope tx) {
  // Null for a top-level collection, so its children become top-level themselves.
  const database::SqlValue parent =
      collection.parentId ? database::SqlValue(*collection.parentId) : database::SqlValue::null();
  // Runs before the row is deleted, so that no child is left pointing at an id that has gone.
  auto reparented = co_await db.customStatement(
      QStringLiteral("UPDATE library_collections SET parent_id = ? WHERE parent_id = ?"),
      database::SqlValues{parent, database::SqlValue(collection.id)},
      database::tableUpdates(database::TableUpdate::updated(QStringLiteral("library_collections"))), tx);
  if (reparented.isFailure()) co_return reparented;
  const auto assignments =
      database::tableUpdates(database::TableUpdate::updated(QStringLiteral("library_collection_assignments")));
  // With a parent, the assignments are handed up to it. A top-level collection has nowhere to hand
  // them, so they are deleted and the items end up without this assignment.
  Result<void> handed =
      collection.parentId
          ? co_await db.customStatement(
                QStringLiteral("UPDATE library_collection_assignments SET collection_id = ?, "
                               "updated_at = ? WHERE collection_id = ?"),
                database::sqlArgs(*collection.parentId, QDateTime::currentSecsSinceEpoch(), collection.id), assignments,
                tx)
          : co_await db.customStatement(
                QStringLiteral("DELETE FROM library_collection_assignments WHERE collection_id = ?"),
                database::sqlArgs(collection.id), assignments, tx);
  if (handed.isFailure()) co_return handed;
  co_return co_await db.customStatement(
      QStringLiteral("DELETE FROM library_collections WHERE id = ?"), database::sqlArgs(collection.id),
      database::tableUpdates(database::TableUpdate::deleted(QStringLiteral("library_collections"))), tx);
}

}  // namespace

// One row of physical_assets. Its path column holds the folder, not the file, so the full path
// needs fileName joined to it.
struct LibraryFolderDeletionService::Asset {
  QString mediaItemId;
  // Absolute and cleaned.
  QString folder;
  QString fileName;
};

// Options left empty get defaults. The default usage policy has no player lookups, so only a
// policy passed in by the caller can refuse a file that is open in the player. onStep_ may stay
// empty and is tested before each call.
LibraryFolderDeletionService::LibraryFolderDeletionService(database::AppDatabase& db, LibraryRepositoryImpl& repository,
                                                           LibraryFolderDeletionOptions options)
    : db_(db),
      repository_(repository),
      usage_(options.usage ? std::move(options.usage) : std::make_shared<LibraryFileUsagePolicy>(db)),
      newUuid_(options.newUuid ? std::move(options.newUuid)
                               : [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); }),
      rename_(options.rename ? std::move(options.rename)
                             : [](const QString& from, const QString& to) { return disk::renameNoReplace(from, to); }),
      deleteRecursively_(options.deleteRecursively ? std::move(options.deleteRecursively)
                                                   : [](const QString& folder) { return removeLibraryTree(folder); }),
      onStep_(std::move(options.onStep)) {}

LibraryFolderDeletionService::~LibraryFolderDeletionService() = default;

// A true answer lets deleteNow drop records without looking at the disk again, so doubtful cases
// give false and take the normal route.
QCoro::Task<bool> LibraryFolderDeletionService::folderIsGone(QString libraryRoot, QString collectionId) {
  if (libraryRoot.trimmed().isEmpty()) co_return false;
  const QString root = absoluteCleanPath(libraryRoot.trimmed());
  // With the root itself unavailable, each folder below it would look gone and its records would
  // be dropped. This throws instead of answering.
  if (!co_await file_steps::offThread([root] { return disk::isDirectory(root); })) {
    throw AppException::storage(QStringLiteral("Library Root is unavailable"), root);
  }
  // During a pending deletion a folder may be sitting under its staging name, so its absence
  // proves nothing.
  if (co_await storedPending(db_)) co_return false;
  auto journal = std::move(co_await db_.customSelect(QStringLiteral("SELECT 1 FROM library_file_operations LIMIT 1")))
                     .dataOrThrow();
  // Any row in library_file_operations, whichever folder it concerns, also blocks the answer
  // "gone".
  if (!journal.rows.empty()) co_return false;
  const QList<LibraryCollection> collections = std::move(co_await repository_.getCollections()).dataOrThrow();
  QStringList names;
  QSet<QString> met;
  std::optional<QString> current = collectionId;
  while (current) {
    // Guards against a loop of parents, which would keep this walk going forever.
    if (met.contains(*current)) co_return false;
    met.insert(*current);
    const LibraryCollection* found = nullptr;
    for (const LibraryCollection& collection : collections) {
      if (collection.id == *current) found = &collection;
    }
    // An unknown id, be it the collection or one of its ancestors, leaves the path unknown.
    if (found == nullptr) co_return false;
    // The walk goes upwards, so names are put in front: C in B in A gives A/B/C.
    names.prepend(found->name);
    current = found->parentId;
  }
  const QString path = file_steps::joinPath(root, names.join(QLatin1Char('/')));
  co_return co_await file_steps::offThread([root, path] {
    // The path must lie strictly below the root, and nothing may exist there.
    if (!withinFolder(path, root) || path == root || disk::entryExists(path, false)) return false;
    const QString parent = QFileInfo(path).absolutePath();
    // The parent must still exist. If A and A/B are both missing, asking about A gives true, but
    // asking about A/B gives false.
    return parent == root || disk::isDirectory(parent, false);
  });
}

QCoro::Task<Result<LibraryFolderDeleteImpact>> LibraryFolderDeletionService::measure(QString collectionId,
                                                                                     QString libraryRoot) {
  // Turns anything thrown inside, including by dataOrThrow, into a failed Result for the caller.
  co_return co_await core::runCatching([&]() -> QCoro::Task<LibraryFolderDeleteImpact> {
    // A folder that is already gone reports zero for each count, since deleting it removes nothing
    // from disk.
    if (co_await folderIsGone(libraryRoot, collectionId)) co_return LibraryFolderDeleteImpact{};
    const QString folder =
        std::move(co_await repository_.resolveCollectionPath(collectionId, libraryRoot)).dataOrThrow();
    co_return std::move(co_await file_steps::offThread([folder]() -> Result<LibraryFolderDeleteImpact> {
      Result<std::vector<LibraryTreeEntry>> walked = walkLibraryTree(folder);
      if (walked.isFailure()) return Result<LibraryFolderDeleteImpact>::failure(walked.exceptionOrNull());
      LibraryFolderDeleteImpact impact;
      // Only regular files add to the byte total. Links are counted without a size, and entries of
      // other kinds are not counted at all.
      for (const LibraryTreeEntry& entry : walked.dataOrThrow()) {
        switch (entry.kind) {
          case LibraryEntryKind::regularFile:
            ++impact.fileCount;
            impact.totalBytes += entry.size;
            break;
          case LibraryEntryKind::directory: ++impact.directoryCount; break;
          case LibraryEntryKind::symbolicLink: ++impact.linkCount; break;
          case LibraryEntryKind::other: break;
        }
      }
      return Result<LibraryFolderDeleteImpact>::success(impact);
    })).dataOrThrow();
  });
}

QCoro::Task<Result<void>> LibraryFolderDeletionService::deleteFolder(LibraryCollection collection, QString libraryRoot,
                                                                     LibraryFolderDeleteMode mode) {
  // The lambda captures the parameters by reference. That holds because this coroutine keeps them
  // alive until the awaited work has finished.
  co_return co_await core::runCatching(
      [&]() -> QCoro::Task<void> { co_await deleteNow(collection, libraryRoot, mode); });
}

QCoro::Task<void> LibraryFolderDeletionService::deleteNow(LibraryCollection collection, QString libraryRoot,
                                                          LibraryFolderDeleteMode mode) {
  // Comes first because the routes below work on a folder that is really there.
  if (co_await folderIsGone(libraryRoot, collection.id)) {
    co_await forgetGoneFolder(collection, mode);
    co_return;
  }
  if (mode == LibraryFolderDeleteMode::emptyOnly) {
    file_steps::check(co_await repository_.deleteEmptyCollection(collection.id, libraryRoot));
    co_return;
  }
  const QString folder =
      std::move(co_await repository_.resolveCollectionPath(collection.id, libraryRoot)).dataOrThrow();
  // A top-level collection has the library root as its parent folder, cleaned the same way as in
  // folderIsGone.
  const QString parentFolder =
      collection.parentId
          ? std::move(co_await repository_.resolveCollectionPath(*collection.parentId, libraryRoot)).dataOrThrow()
          : absoluteCleanPath(libraryRoot.trimmed());
  // Must pass before the first rename, so a refusal leaves both disk and records untouched.
  co_await ensureIdle(collection.id, folder);
  if (mode == LibraryFolderDeleteMode::moveContentsToParent) {
    co_await moveContents(folder, parentFolder, collection);
  } else {
    co_await deleteContents(libraryRoot, folder, collection.id);
  }
}

// Nothing below the folder may be moved or deleted while a download of it runs, the player has
// one of its files open, or a conversion still to run reads one.
QCoro::Task<void> LibraryFolderDeletionService::ensureIdle(QString collectionId, QString folder) {
  file_steps::check(co_await repository_.ensureCollectionSubtreeIdle(collectionId));
  // The first refusal is raised and ends the deletion. Files are checked by path alone, without a
  // download id.
  for (const Asset& asset : co_await assetsWithin(folder)) {
    file_steps::check(co_await usage_->ensurePathMoveAllowed(file_steps::joinPath(asset.folder, asset.fileName), {}));
  }
}

// Filters here and not in SQL because stored paths are cleaned before they are compared. Files
// directly in the folder match by equality, deeper ones by prefix.
QCoro::Task<std::vector<LibraryFolderDeletionService::Asset>> LibraryFolderDeletionService::assetsWithin(
    QString folder) {
  auto rows = std::move(co_await db_.customSelect(QStringLiteral("SELECT media_item_id, path, filename FROM "
                                                                 "physical_assets ORDER BY rowid")))
                  .dataOrThrow();
  std::vector<Asset> assets;
  for (const database::SqlRow& row : rows.rows) {
    const QString path = absoluteCleanPath(row.at(1).toText().value_or(QString()));
    if (!withinFolder(path, folder)) continue;
    assets.push_back({row.at(0).toText().value_or(QString()), path, row.at(2).toText().value_or(QString())});
  }
  co_return assets;
}

QCoro::Task<void> LibraryFolderDeletionService::moveContents(QString folder, QString parentFolder,
                                                             LibraryCollection collection) {
  const std::vector<LibraryTreeEntry> entries =
      std::move(co_await file_steps::offThread([folder] { return listLibraryFolder(folder); })).dataOrThrow();
  // All targets are checked before anything is renamed, so a clash found here refuses with nothing
  // moved.
  for (const LibraryTreeEntry& entry : entries) {
    const QString target = file_steps::joinPath(parentFolder, entry.relativePath);
    if (co_await file_steps::offThread([target] { return disk::entryExists(target, true); })) {
      refuseNameClash(entry.relativePath);
    }
  }
  // Renames that succeeded, in order, as old path and new path. The rollback below reads them
  // backwards.
  std::vector<std::pair<QString, QString>> moved;
  core::ExceptionPtr failure;
  // co_await is not allowed in a catch handler, so the handler only stores the error and the
  // rollback runs after it.
  try {
    for (const LibraryTreeEntry& entry : entries) {
      const QString from = file_steps::joinPath(folder, entry.relativePath);
      const QString to = file_steps::joinPath(parentFolder, entry.relativePath);
      auto rename = rename_;
      file_steps::check(co_await file_steps::offThread([rename, from, to] { return rename(from, to); }));
      // Recorded only after the rename has succeeded, so the rollback never tries to undo one that
      // failed.
      moved.emplace_back(from, to);
    }
    // Done before the database changes, so a failure here needs only the renames undone.
    file_steps::check(co_await file_steps::offThread([folder] { return disk::removeEmptyDirectory(folder); }));
    // The files have moved, but the rows still hold their old paths, so the old folder still finds
    // them.
    const std::vector<Asset> assets = co_await assetsWithin(folder);
    auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
      for (const Asset& asset : assets) {
        // Moving /lib/A/B into /lib/A, an asset in /lib/A/B/C has the relative path C and gets
        // /lib/A/C. One directly in /lib/A/B gives "." and gets /lib/A.
        const QString relative = QDir(folder).relativeFilePath(asset.folder);
        const QString newPath =
            relative == QLatin1String(".") ? parentFolder : file_steps::joinPath(parentFolder, relative);
        auto updated = co_await db_.customStatement(
            QStringLiteral("UPDATE physical_assets SET path = ? WHERE media_item_id = ?"),
            database::sqlArgs(newPath, asset.mediaItemId),
            database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets"))), tx);
        if (updated.isFailure()) co_return updated;
        // The download row follows by media item id, so that save_path and the asset's path keep
        // naming the same folder.
        auto downloads = co_await db_.customStatement(
            QStringLiteral("UPDATE downloads SET save_path = ? WHERE media_item_id = ?"),
            database::sqlArgs(newPath, asset.mediaItemId),
            database::tableUpdates(database::TableUpdate::updated(QStringLiteral("downloads"))), tx);
        if (downloads.isFailure()) co_return downloads;
        // Finished conversions keep finding their input.
        auto rewritten = co_await usage_->rewriteInactiveConversionInputs(
            std::nullopt, file_steps::joinPath(newPath, asset.fileName),
            file_steps::joinPath(asset.folder, asset.fileName), tx);
        if (rewritten.isFailure()) co_return rewritten;
      }
      // Runs in the same transaction as the path updates, so the tree and the file paths change
      // together.
      co_return co_await moveRecordsToParent(db_, collection, tx);
    };
    // The check turns a failed transaction into an exception, which leads to the same rollback as
    // a failed rename.
    file_steps::check(co_await db_.transaction(body));
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  // On failure the emptied folder may already be removed. It is created again first, because the
  // renames back need somewhere to go.
  if (!failure) co_return;
  (void)co_await file_steps::offThread([folder] { return disk::createDirectories(folder); });
  for (auto pair = moved.rbegin(); pair != moved.rend(); ++pair) {
    const QString back = pair->first;
    const QString at = pair->second;
    auto rename = rename_;
    const Result<void> undone = co_await file_steps::offThread([rename, back, at]() -> Result<void> {
      // Nothing at the new place means there is nothing to bring back, and that counts as success.
      if (!disk::entryExists(at, false)) return Result<void>::success();
      return rename(at, back);
    });
    if (undone.isFailure()) {
      // A file system error is logged and the remaining entries are still tried. Any other error
      // stops the rollback and is raised in place of the first failure.
      if (!isFileSystemError(undone.exceptionOrNull())) core::raise(undone.exceptionOrNull());
      core::appLogger.warning(QStringLiteral("Library folder move rollback failed: ") +
                              undone.exceptionOrNull()->toString());
    }
  }
  core::raise(failure);
}

QCoro::Task<void> LibraryFolderDeletionService::deleteContents(QString libraryRoot, QString folder,
                                                               QString collectionId) {
  // Read before any change, so the subtree's ids and parent links are those from before the
  // deletion.
  const QList<LibraryCollection> collections = std::move(co_await repository_.getCollections()).dataOrThrow();
  const QStringList subtree = LibraryRepositoryImpl::subtreeIds(collectionId, collections);
  (void)co_await recoverNow();
  // Recovery has just run, so a record still present could not be settled. Writing a new one would
  // erase the only note of where that older folder went.
  if (co_await storedPending(db_)) throw AppException::storage(QString::fromLatin1(kPendingMessage));
  const std::vector<Asset> assets = co_await assetsWithin(folder);
  const QString root = absoluteCleanPath(libraryRoot.trimmed());
  // The staging folder sits directly under the library root, named by the prefix and a fresh id.
  // recoverNow erases or restores only folders whose name starts with that prefix.
  PendingDelete pending{folder, file_steps::joinPath(root, QLatin1String(kStagingPrefix) + newUuid_()), collectionId,
                        QString::fromLatin1(kPhasePrepared)};
  // Saved before the rename. If the program stops just after it, the record still says where the
  // folder is and where it belongs.
  file_steps::check(co_await writePendingDelete(db_, pending));

  core::ExceptionPtr failure;
  try {
    const QString staging = pending.staging;
    auto rename = rename_;
    // Takes the whole folder out of its place while deleting nothing, so a failure in the database
    // step can still be answered by renaming it back.
    file_steps::check(co_await file_steps::offThread([rename, folder, staging] { return rename(folder, staging); }));
    // Called inside the try, so an exception from the callback takes the rollback route.
    if (onStep_) onStep_(QStringLiteral("staged"));
    auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
      for (const Asset& asset : assets) {
        // The SQL names only media_items, but the two other tables are announced as changed as
        // well.
        auto deleted = co_await db_.customStatement(
            QStringLiteral("DELETE FROM media_items WHERE id = ?"), database::sqlArgs(asset.mediaItemId),
            database::tableUpdates(database::TableUpdate::deleted(QStringLiteral("media_items")),
                                   database::TableUpdate::deleted(QStringLiteral("physical_assets")),
                                   database::TableUpdate::deleted(QStringLiteral("library_collection_assignments"))),
            tx);
        if (deleted.isFailure()) co_return deleted;
      }
      auto rows = co_await deleteSubtreeRows(db_, subtree, collections, tx);
      if (rows.isFailure()) co_return rows;
      // The phase changes in the same transaction as the deletions. A stored "committed" therefore
      // means the records are gone, and "prepared" means they were not removed by this run.
      PendingDelete committed = pending;
      committed.phase = QString::fromLatin1(kPhaseCommitted);
      co_return co_await writePendingDelete(db_, committed, tx);
    };
    file_steps::check(co_await db_.transaction(body));
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  if (failure) {
    const QString staging = pending.staging;
    auto rename = rename_;
    (void)co_await file_steps::offThread([rename, folder, staging]() -> Result<void> {
      // Renames back only if the folder is in staging and its old place is free. When the first
      // rename was what failed, there is no staging folder and nothing is done.
      if (disk::isDirectory(staging, false) && !disk::isDirectory(folder, false)) return rename(staging, folder);
      return Result<void>::success();
    });
    (void)co_await clearPendingDelete(db_);
    core::raise(failure);
  }
  // From here nothing is rolled back. An exception now leaves the "committed" record in place, and
  // recoverNow finishes the erasing.
  if (onStep_) onStep_(QStringLiteral("committed"));

  // If the staging folder cannot be erased because of a file system error, the record is kept for
  // later and the deletion still succeeds.
  if (co_await removeStaging(pending.staging)) file_steps::check(co_await clearPendingDelete(db_));
}

// True when the folder was erased, false when a file system error left it behind. Other errors are
// raised.
QCoro::Task<bool> LibraryFolderDeletionService::removeStaging(QString staging) {
  auto remove = deleteRecursively_;
  const Result<void> removed = co_await file_steps::offThread([remove, staging] { return remove(staging); });
  if (removed.isSuccess()) co_return true;
  // The records are gone already; the folder waits for recoverPendingDelete.
  if (!isFileSystemError(removed.exceptionOrNull())) core::raise(removed.exceptionOrNull());
  core::appLogger.warning(QStringLiteral("Library folder delete cleanup pending: ") +
                          removed.exceptionOrNull()->toString());
  co_return false;
}

// The records' side of each mode, for a folder already missing. It touches no files, and its
// statements change only collections and their assignments.
QCoro::Task<void> LibraryFolderDeletionService::forgetGoneFolder(LibraryCollection collection,
                                                                 LibraryFolderDeleteMode mode) {
  const QList<LibraryCollection> collections = std::move(co_await repository_.getCollections()).dataOrThrow();
  QList<LibraryCollection> children;
  for (const LibraryCollection& c : collections) {
    // Direct children only; deeper ones keep their parent when the children move up.
    if (c.parentId == collection.id) children << c;
  }
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    switch (mode) {
      case LibraryFolderDeleteMode::deleteContents: {
        const QStringList subtree = LibraryRepositoryImpl::subtreeIds(collection.id, collections);
        // Assignments of the whole subtree are removed before the collection rows they refer to.
        for (const QString& id : subtree) {
          auto deleted = co_await db_.customStatement(
              QStringLiteral("DELETE FROM library_collection_assignments WHERE collection_id = ?"),
              database::sqlArgs(id),
              database::tableUpdates(database::TableUpdate::deleted(QStringLiteral("library_collection_assignments"))),
              tx);
          if (deleted.isFailure()) co_return deleted;
        }
        co_return co_await deleteSubtreeRows(db_, subtree, collections, tx);
      }
      case LibraryFolderDeleteMode::moveContentsToParent:
        for (const LibraryCollection& child : children) {
          for (const LibraryCollection& other : collections) {
            // Children are about to join the collection's siblings, so a shared nameKey refuses.
            // The collection itself is left out because its row goes away: a child may carry the
            // same name as its deleted parent.
            if (other.id != collection.id && other.parentId == collection.parentId && other.nameKey == child.nameKey) {
              refuseNameClash(child.name);
            }
          }
        }
        co_return co_await moveRecordsToParent(db_, collection, tx);
      case LibraryFolderDeleteMode::emptyOnly: {
        // Asks only whether an assignment exists, within the transaction that would delete the
        // row.
        auto assigned = co_await db_.customSelect(
            QStringLiteral("SELECT 1 FROM library_collection_assignments WHERE collection_id = ? LIMIT 1"),
            database::sqlArgs(collection.id), tx);
        if (assigned.isFailure()) co_return Result<void>::failure(assigned.exceptionOrNull());
        if (!children.isEmpty() || !assigned.dataOrThrow().rows.empty()) {
          throw AppException::validation(QStringLiteral("Move every item and child Collection before deleting it"),
                                         core::TextMap{{QStringLiteral("folder"), QStringLiteral("notEmpty")}});
        }
        co_return co_await db_.customStatement(
            QStringLiteral("DELETE FROM library_collections WHERE id = ?"), database::sqlArgs(collection.id),
            database::tableUpdates(database::TableUpdate::deleted(QStringLiteral("library_collections"))), tx);
      }
    }
    // Reached only if mode holds none of the three values above.
    co_return Result<void>::success();
  };
  file_steps::check(co_await db_.transaction(body));
}

// True when a record was settled. False means there was none, or that it was left in place for a
// later attempt.
QCoro::Task<Result<bool>> LibraryFolderDeletionService::recoverPendingDelete() {
  co_return co_await core::runCatching([&]() -> QCoro::Task<bool> { co_return co_await recoverNow(); });
}

// Finishes or undoes an interrupted content deletion. A "committed" record only goes forward and
// erases staging; any other phase is treated as not committed, and the folder is put back if that
// can be done without a conflict.
QCoro::Task<bool> LibraryFolderDeletionService::recoverNow() {
  const std::optional<QString> stored = co_await storedPending(db_);
  if (!stored) co_return false;
  PendingDelete pending;
  const std::optional<QStringList> missing =
      file_steps::readStringRecord(*stored, {{"original", &pending.original},
                                             {"staging", &pending.staging},
                                             {"collectionId", &pending.collectionId},
                                             {"phase", &pending.phase}});
  // No list at all means the text could not be read as a record. A list, even an empty one, names
  // the fields it lacked.
  if (!missing) {
    throw AppException::storage(QStringLiteral("The pending folder deletion record is unreadable"), pendingKey());
  }
  // Without its paths or its collection the record cannot be settled; a missing phase is "prepared".
  for (const QString& name : *missing) {
    if (name != QLatin1String("phase")) co_return false;
  }
  const QString staging = pending.staging;
  const QString original = pending.original;
  // Only ever a staging folder of ours: a record pointing elsewhere deletes nothing.
  const bool ourStaging = QFileInfo(staging).fileName().startsWith(QLatin1String(kStagingPrefix));
  // The collection rows are already deleted, so putting the folder back would leave it without
  // records.
  if (pending.phase == QLatin1String(kPhaseCommitted)) {
    if (ourStaging && co_await file_steps::offThread([staging] { return disk::entryExists(staging, false); })) {
      // Returning before the record is cleared lets a later call try the erasing again.
      if (!co_await removeStaging(staging)) co_return false;
    }
    file_steps::check(co_await clearPendingDelete(db_));
    co_return true;
  }
  // Restoring makes sense only while the collection's row still exists to own the folder.
  auto row = std::move(co_await db_.customSelect(QStringLiteral("SELECT 1 FROM library_collections WHERE id = ?"),
                                                 database::sqlArgs(pending.collectionId)))
                 .dataOrThrow();
  const bool stagingThere = co_await file_steps::offThread([staging] { return disk::isDirectory(staging, false); });
  const bool originalThere = co_await file_steps::offThread([original] { return disk::isDirectory(original, false); });
  // The state left by a stop between the rename and the commit: row present, folder in staging,
  // old place free. The folder goes back first and the record is cleared after, so a failed rename
  // keeps the record.
  if (!row.rows.empty() && stagingThere && !originalThere && ourStaging) {
    auto rename = rename_;
    file_steps::check(
        co_await file_steps::offThread([rename, staging, original] { return rename(staging, original); }));
    file_steps::check(co_await clearPendingDelete(db_));
    co_return true;
  }
  // The folder is in staging but cannot be put back, for instance because its old place is taken.
  // Both it and the record are left alone.
  if (stagingThere) co_return false;
  // No staging folder was found, which counts only if its parent can be seen. With the library's
  // drive detached it would look just as absent, and clearing the record would lose track of the
  // folder.
  const QString stagingParent = QFileInfo(staging).absolutePath();
  if (!co_await file_steps::offThread([stagingParent] { return disk::isDirectory(stagingParent, false); }))
    co_return false;
  file_steps::check(co_await clearPendingDelete(db_));
  co_return true;
}

}  // namespace app::library
