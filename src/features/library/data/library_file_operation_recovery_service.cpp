/*
 * Settles library file operations that were cut off, by comparing each journal row with the disk
 * and the database. recover replays the rows one after another; replay hands each to the routine
 * for its kind, which finishes the operation, drops it, or leaves it unresolved with its row in
 * place. A replay that changes library records marks or removes its journal row in the same
 * transaction, and settled rows are deleted at the end of the pass. The replays share settling_
 * and the collections_ cache, which recover resets, so rows must not be replayed at the same time.
 */
#include "features/library/data/library_file_operation_recovery_service.h"

#include "core/database/app_database.h"
#include "core/database/database_errors.h"
#include "core/database/queries/media_queries.h"
#include "core/files/file_digest.h"
#include "core/logging/app_logger.h"
#include "features/library/data/library_disk.h"
#include "features/library/data/library_file_steps.h"
#include "features/library/data/library_file_usage_policy.h"
#include "features/library/data/library_media_move_service.h"
#include "features/library/data/library_operation_journal.h"
#include "features/library/data/library_repository_impl.h"
#include "features/library/public/domain/collection_policies.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <utility>

namespace app::library {

using core::Result;
using database::QueryScope;
using database::SqlValue;
using database::TableUpdate;

namespace {

template <typename T>
T recoveryValue(Result<T> result) {
  // Turns a failed Result into a throw, so the replays can be written straight through.
  // runCatching in recover turns the throw back into a failure of that one row.
  return std::move(result).dataOrThrow();
}

void recoveryThrowIfFailed(const Result<void>& result) {
  if (result.isFailure()) core::raise(result.exceptionOrNull());
}

QString parentFolderOf(const QString& path) { return QFileInfo(absoluteCleanPath(path)).path(); }
// Cleaned first because QFileInfo gives an empty file name for a path that ends in a slash:
// "/lib/Trips/" would give "" instead of "Trips".
QString lastSegmentOf(const QString& path) { return QFileInfo(absoluteCleanPath(path)).fileName(); }

bool recoverySamePath(const QString& a, const QString& b) { return absoluteCleanPath(a) == absoluteCleanPath(b); }

}  // namespace

// Parent id and name of every collection row, by id, in the order of the table.
struct LibraryFileOperationRecoveryService::CollectionRows {
  // A hash has no stable order, so the ids are kept here as well; collectionForDirectory takes the
  // first match in this order and thus answers the same for the same table.
  QStringList order;
  // An empty parent id means a collection directly under the Library Root, and ends the walk in
  // pathOfCollection.
  QHash<QString, std::pair<std::optional<QString>, QString>> byId;
};

LibraryFileOperationRecoveryService::LibraryFileOperationRecoveryService(database::AppDatabase& db)
    : db_(db),
      usage_(std::make_unique<LibraryFileUsagePolicy>(db)),
      journal_(std::make_unique<LibraryOperationJournal>(db)) {}

// Defined here, where CollectionRows and the other types held by unique_ptr are complete, as their
// deletion requires.
LibraryFileOperationRecoveryService::~LibraryFileOperationRecoveryService() = default;

// Answers a failure when the journal cannot be read. Past that point a row that fails is logged
// and counted as unresolved while the pass goes on, so a successful Result does not mean that
// everything was settled; report.unresolved tells.
QCoro::Task<Result<LibraryRecoveryReport>> LibraryFileOperationRecoveryService::recover(QString libraryRoot) {
  const QString root = absoluteCleanPath(libraryRoot.trimmed());
  auto rows = co_await journal_->all({});
  if (rows.isFailure()) co_return Result<LibraryRecoveryReport>::failure(rows.exceptionOrNull());
  LibraryRecoveryReport report;
  auto count = [&report](Outcome outcome) {
    switch (outcome) {
      case Outcome::recovered: ++report.recovered; break;
      case Outcome::discarded: ++report.discarded; break;
      case Outcome::unresolved: ++report.unresolved; break;
    }
  };
  // The collection rows are read once for the rows that only move files, and again after a row
  // that may have changed them.
  collections_.reset();
  // The rows settled in this pass, deleted together at its end: each one's changes are committed
  // with its mark before, so a row that outlives a failed deletion is settled again next time.
  QStringList settledIds;
  std::vector<Outcome> settledOutcomes;
  for (const LibraryOperationRow& row : rows.dataOrThrow()) {
    // Cleared for each row, or a row that returns without settling would inherit the flag of the
    // row before it and be deleted from the journal.
    settling_ = false;
    const Result<Outcome> outcome =
        co_await core::runCatching([&]() -> QCoro::Task<Outcome> { co_return co_await replay(row, root); });
    // Done before the outcome is looked at, so the cache is dropped after a row that threw as
    // well.
    if (row.kind != QLatin1String(library_operation::downloadMove)) collections_.reset();
    if (outcome.isFailure()) {
      core::appLogger.error(QStringLiteral("Library recovery failed for %1/%2").arg(row.kind, row.id),
                            outcome.exceptionOrNull());
    }
    // A replay that threw has no data, so it counts as unresolved and its row stays for the next
    // pass.
    const Outcome decided = outcome.dataOrNull().value_or(Outcome::unresolved);
    // A row decided without settling is counted at once, as there is nothing left to delete for
    // it: replayPrepare, for one, removes its journal row inside its own transaction when it
    // discards a collection.
    if (settling_ && decided != Outcome::unresolved) {
      settledIds << row.id;
      settledOutcomes.push_back(decided);
    } else {
      count(decided);
    }
  }
  auto removed = co_await journal_->removeAll(settledIds, {});
  if (removed.isFailure()) {
    core::appLogger.error(QStringLiteral("Library recovery could not delete %1 settled rows").arg(settledIds.size()),
                          removed.exceptionOrNull());
    // The rows are still in the journal, so they count as unresolved whatever was decided for
    // them. With two recovered and one discarded waiting here, unresolved grows by 3 and the other
    // two counters stay as they were.
    report.unresolved += static_cast<int>(settledOutcomes.size());
  } else {
    for (const Outcome outcome : settledOutcomes) count(outcome);
  }
  // A move of a file without a download keeps its own record rather than a journal row.
  const Result<bool> mediaMove = co_await recoverPendingLibraryMediaMove(db_);
  // There are three answers: a failure adds to unresolved, true adds to recovered, and false adds
  // nothing.
  if (mediaMove.isFailure()) {
    core::appLogger.error(QStringLiteral("Library recovery failed for the pending media move"),
                          mediaMove.exceptionOrNull());
    ++report.unresolved;
  } else if (mediaMove.dataOrThrow()) {
    ++report.recovered;
  }
  co_return Result<LibraryRecoveryReport>::success(report);
}

QCoro::Task<LibraryFileOperationRecoveryService::Outcome> LibraryFileOperationRecoveryService::replay(
    const LibraryOperationRow& row, const QString& root) {
  if (row.kind == QLatin1String(library_operation::downloadMove)) co_return co_await replayDownloadMove(row, root);
  if (row.kind == QLatin1String(library_operation::collectionCreate)) co_return co_await replayCreate(row);
  if (row.kind == QLatin1String(library_operation::collectionPrepare)) co_return co_await replayPrepare(row);
  if (row.kind == QLatin1String(library_operation::collectionDelete)) co_return co_await replayDelete(row);
  if (row.kind == QLatin1String(library_operation::collectionRename)) {
    co_return co_await replayRenameOrReparent(row, root, false);
  }
  if (row.kind == QLatin1String(library_operation::collectionReparent)) {
    co_return co_await replayRenameOrReparent(row, root, true);
  }
  // A kind that is not known here is left alone, and its row stays in the journal.
  co_return Outcome::unresolved;
}

QCoro::Task<bool> LibraryFileOperationRecoveryService::collectionExists(const QString& id) {
  // A failed query throws instead of answering false. Otherwise a passing database error would
  // look like a missing collection, and replayCreate would discard a row it should finish.
  auto rows = recoveryValue(co_await db_.customSelect(QStringLiteral("SELECT 1 FROM library_collections WHERE id = ?"),
                                                      database::sqlArgs(id)));
  co_return !rows.rows.empty();
}

namespace {

using CollectionRows = LibraryFileOperationRecoveryService::CollectionRows;

// Walks from the collection up to the top, putting each name in front of the ones found so far.
// With root "/lib" and "Rome" inside "Trips", names grows from [Rome] to [Trips, Rome] and the
// result is "/lib/Trips/Rome". Throws on a parent id that has no row, rather than answer a path
// that is too short.
QString pathOfCollection(const QString& root, const QString& collectionId, const CollectionRows& rows) {
  QStringList names;
  QSet<QString> seen;
  std::optional<QString> current = collectionId;
  while (current) {
    // Without this check, parents that point at each other would keep the loop running for ever.
    if (seen.contains(*current)) throw database::FormatException(QStringLiteral("Collection cycle detected"));
    seen.insert(*current);
    const auto found = rows.byId.constFind(*current);
    if (found == rows.byId.constEnd())
      throw database::FormatException(QStringLiteral("Collection missing: ") + *current);
    names.prepend(found->second);
    current = found->first;
  }
  return absoluteCleanPath(root + QLatin1Char('/') + names.join(QLatin1Char('/')));
}

}  // namespace

QCoro::Task<const LibraryFileOperationRecoveryService::CollectionRows*>
LibraryFileOperationRecoveryService::collectionRows() {
  // Reads the table on first use and keeps it until recover resets it. The returned pointer
  // belongs to collections_, so it must not be kept past the replay of the current row.
  if (!collections_) {
    auto rows = recoveryValue(co_await db_.customSelect(
        QStringLiteral("SELECT id, parent_id, name FROM library_collections ORDER BY rowid")));
    auto read = std::make_unique<CollectionRows>();
    for (const database::SqlRow& row : rows.rows) {
      const QString id = row.at(0).toText().value_or(QString());
      read->order << id;
      read->byId.insert(id, {row.at(1).toText(), row.at(2).toText().value_or(QString())});
    }
    // Stored once it is complete; a query that fails throws earlier and leaves the cache empty, so
    // the next caller reads again.
    collections_ = std::move(read);
  }
  co_return collections_.get();
}

QCoro::Task<QString> LibraryFileOperationRecoveryService::collectionPath(const QString& root,
                                                                         const QString& collectionId) {
  co_return pathOfCollection(root, collectionId, *co_await collectionRows());
}

// The two optionals tell three answers apart. With root "/lib", the folder "/lib" gives a present
// but empty id (the root itself, no collection), "/lib/Trips" gives the id of that collection, and
// a folder no collection describes gives nullopt. Callers must test the outer one before they use
// the inner one.
QCoro::Task<std::optional<std::optional<QString>>> LibraryFileOperationRecoveryService::collectionForDirectory(
    const QString& root, const QString& folder) {
  if (recoverySamePath(folder, root)) co_return std::optional<QString>();
  // One read serves every row's path.
  const CollectionRows& rows = *co_await collectionRows();
  for (const QString& id : rows.order) {
    // Paths are built for the rows up to the match, so a broken parent chain in one of them throws
    // and fails the replay, even if that collection has nothing to do with the folder.
    if (recoverySamePath(pathOfCollection(root, id, rows), folder)) co_return std::optional<QString>(id);
  }
  co_return std::nullopt;
}

// The database decides: if the collection row is missing, the creation never took hold and the
// journal row is dropped; if it is there, the folder is made to match.
QCoro::Task<LibraryFileOperationRecoveryService::Outcome> LibraryFileOperationRecoveryService::replayCreate(
    const LibraryOperationRow& row) {
  if (!row.collectionId || !row.newPath) co_return Outcome::unresolved;
  if (!co_await collectionExists(*row.collectionId)) {
    settle();
    co_return Outcome::discarded;
  }
  const QString folder = *row.newPath;
  // createDirectories also succeeds when the folder exists, so the step can be repeated after a
  // pass that stopped before the mark.
  recoveryThrowIfFailed(co_await file_steps::offThread([folder] { return disk::createDirectories(folder); }));
  recoveryThrowIfFailed(co_await journal_->mark(row.id, QString::fromUtf8(library_operation::databaseCommitted), {}));
  settle();
  co_return Outcome::recovered;
}

// Keeps a prepared collection that has received an assignment and undoes one that has not. Undoing
// takes the folder first and the rows second: if the transaction then fails, the next pass finds
// no folder and goes straight on to the rows.
QCoro::Task<LibraryFileOperationRecoveryService::Outcome> LibraryFileOperationRecoveryService::replayPrepare(
    const LibraryOperationRow& row) {
  if (!row.collectionId || !row.newPath) co_return Outcome::unresolved;
  const QString id = *row.collectionId;
  if (!co_await collectionExists(id)) {
    settle();
    co_return Outcome::discarded;
  }
  auto assigned = recoveryValue(co_await db_.customSelect(
      QStringLiteral("SELECT 1 FROM library_collection_assignments WHERE collection_id = ? LIMIT 1"),
      database::sqlArgs(id)));
  if (!assigned.rows.empty()) {
    settle();
    co_return Outcome::recovered;
  }
  const QString folder = *row.newPath;
  // Links are not followed, so a link at this path is not taken for the collection's folder and is
  // left where it is.
  const bool exists = co_await file_steps::offThread([folder] { return disk::isDirectory(folder, false); });
  if (exists) {
    // A folder with anything in it, even a hidden entry, is kept along with its collection and
    // journal row.
    if (co_await file_steps::offThread([folder] { return disk::hasEntries(folder); })) co_return Outcome::unresolved;
    recoveryThrowIfFailed(co_await file_steps::offThread([folder] { return disk::removeEmptyDirectory(folder); }));
  }
  // The collection and its journal row go together. Were the collection deleted alone, the journal
  // would still name an operation that is already undone. As the row is gone after this, settle()
  // is not called.
  auto both = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto deleted = co_await db_.customStatement(
        QStringLiteral("DELETE FROM library_collections WHERE id = ?"), database::sqlArgs(id),
        database::tableUpdates(TableUpdate::deleted(QStringLiteral("library_collections"))), tx);
    if (deleted.isFailure()) co_return deleted;
    co_return co_await journal_->remove(row.id, tx);
  };
  recoveryThrowIfFailed(co_await db_.transaction(both));
  co_return Outcome::discarded;
}

// Four cases: row and folder both there means the deletion did not happen, so it is discarded;
// both gone means it was finished; a row without its folder is deleted here to finish it; a folder
// without its row stays unresolved, since the folder may hold files.
QCoro::Task<LibraryFileOperationRecoveryService::Outcome> LibraryFileOperationRecoveryService::replayDelete(
    const LibraryOperationRow& row) {
  if (!row.collectionId || !row.oldPath) co_return Outcome::unresolved;
  const QString id = *row.collectionId;
  const bool rowExists = co_await collectionExists(id);
  const QString folder = *row.oldPath;
  const bool folderExists = co_await file_steps::offThread([folder] { return disk::isDirectory(folder); });
  if (rowExists && folderExists) {
    settle();
    co_return Outcome::discarded;
  }
  if (!rowExists && !folderExists) {
    settle();
    co_return Outcome::recovered;
  }
  if (!rowExists) co_return Outcome::unresolved;
  auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto deleted = co_await db_.customStatement(
        QStringLiteral("DELETE FROM library_collections WHERE id = ?"), database::sqlArgs(id),
        database::tableUpdates(TableUpdate::deleted(QStringLiteral("library_collections"))), tx);
    if (deleted.isFailure()) co_return deleted;
    // Marked in the transaction that deletes the collection, so the journal cannot say committed
    // while the collection is still there, or the reverse.
    co_return co_await journal_->mark(row.id, QString::fromUtf8(library_operation::databaseCommitted), tx);
  };
  recoveryThrowIfFailed(co_await db_.transaction(commit));
  settle();
  co_return Outcome::recovered;
}

namespace {

// The stored paths of the subtree's downloads and of every asset below the old folder, moved to
// the new one.
QCoro::Task<Result<void>> rewriteRecoveredPaths(database::AppDatabase& db, LibraryFileUsagePolicy& usage,
                                                QString collectionId, QString oldFolder, QString newFolder,
                                                QueryScope tx) {
  // The subtree starts with the collection itself and adds children level by level. UNION drops
  // ids already found, so the recursion ends even if the parents form a cycle. Downloads with
  // is_vaulted set are left out, and their stored paths stay as they are.
  auto downloads = co_await db.customSelect(
      QStringLiteral(
          "WITH RECURSIVE subtree(id) AS (SELECT ? UNION SELECT c.id FROM library_collections c JOIN subtree "
          "s ON c.parent_id = s.id) SELECT d.id, d.save_path, d.filename FROM downloads d JOIN "
          "library_collection_assignments a ON a.download_id = d.id WHERE a.collection_id IN (SELECT id "
          "FROM subtree) AND d.is_vaulted = 0"),
      database::sqlArgs(collectionId), tx);
  if (downloads.isFailure()) co_return Result<void>::failure(downloads.exceptionOrNull());
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const database::SqlRow& row : downloads.dataOrThrow().rows) {
    const qint64 id = row.at(0).toInteger().value_or(0);
    const QString savePath = row.at(1).toText().value_or(QString());
    const QString fileName = row.at(2).toText().value_or(QString());
    const std::optional<QString> moved = LibraryRepositoryImpl::rebased(savePath, oldFolder, newFolder);
    // Nothing to move for this download, so neither its record nor its conversion inputs are
    // touched.
    if (!moved) continue;
    // Takes full file paths, new one first, while save_path holds just the folder. With "/lib/A/x"
    // rebased to "/lib/B/x" and the file "f.mp4", the inputs go from "/lib/A/x/f.mp4" to
    // "/lib/B/x/f.mp4".
    auto rewritten = co_await usage.rewriteInactiveConversionInputs(id, QDir(*moved).filePath(fileName),
                                                                    QDir(savePath).filePath(fileName), tx);
    if (rewritten.isFailure()) co_return rewritten;
    auto updated =
        co_await db.customStatement(QStringLiteral("UPDATE downloads SET save_path = ?, updated_at = ? WHERE id = ?"),
                                    database::sqlArgs(*moved, now, id),
                                    database::tableUpdates(TableUpdate::updated(QStringLiteral("downloads"))), tx);
    if (updated.isFailure()) co_return updated;
  }
  // Assets are chosen by their path and not through an assignment, so those without a download
  // follow the folder too. The whole table is read and filtered by rebased.
  auto assets = co_await db.customSelect(QStringLiteral("SELECT id, path FROM physical_assets"), {}, tx);
  if (assets.isFailure()) co_return Result<void>::failure(assets.exceptionOrNull());
  for (const database::SqlRow& row : assets.dataOrThrow().rows) {
    const std::optional<QString> moved =
        LibraryRepositoryImpl::rebased(row.at(1).toText().value_or(QString()), oldFolder, newFolder);
    if (!moved) continue;
    auto updated = co_await db.customStatement(
        QStringLiteral("UPDATE physical_assets SET path = ?, updated_at = ? WHERE id = ?"),
        database::sqlArgs(*moved, now, row.at(0).toText().value_or(QString())),
        database::tableUpdates(TableUpdate::updated(QStringLiteral("physical_assets"))), tx);
    if (updated.isFailure()) co_return updated;
  }
  co_return Result<void>::success();
}

}  // namespace

// The disk decides. With just the old folder there, the rename never happened and is discarded;
// with just the new one, the database is brought after it. With both, the row is settled if the
// collection already leads to the new path, and with neither it stays unresolved.
QCoro::Task<LibraryFileOperationRecoveryService::Outcome> LibraryFileOperationRecoveryService::replayRenameOrReparent(
    const LibraryOperationRow& row, const QString& root, bool reparent) {
  if (!row.collectionId || !row.oldPath || !row.newPath) co_return Outcome::unresolved;
  const QString id = *row.collectionId;
  if (!co_await collectionExists(id)) co_return Outcome::unresolved;
  const QString oldPath = *row.oldPath;
  const QString newPath = *row.newPath;
  const bool oldExists = co_await file_steps::offThread([oldPath] { return disk::isDirectory(oldPath); });
  const bool newExists = co_await file_steps::offThread([newPath] { return disk::isDirectory(newPath); });
  if (oldExists && !newExists) {
    settle();
    co_return Outcome::discarded;
  }
  if (!oldExists && !newExists) co_return Outcome::unresolved;
  if (oldExists && newExists) {
    // Two folders do not tell which one is the collection's, so the path built from the collection
    // rows has to confirm the new one before the journal row may go.
    if (co_await collectionPath(root, id) != newPath) co_return Outcome::unresolved;
    settle();
    co_return Outcome::recovered;
  }
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // One transaction: the collection's own row, the stored paths below it and the mark; the row goes after.
  auto commitWith = [&](QString update, database::SqlValues args) -> QCoro::Task<Outcome> {
    // The folder is already at its new place, so these are database writes alone. If one fails,
    // none may stay: a new name with old paths below it would leave the records pointing into a
    // folder that is gone.
    auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
      auto updated = co_await db_.customStatement(
          update, args, database::tableUpdates(TableUpdate::updated(QStringLiteral("library_collections"))), tx);
      if (updated.isFailure()) co_return updated;
      auto rewritten = co_await rewriteRecoveredPaths(db_, *usage_, id, oldPath, newPath, tx);
      if (rewritten.isFailure()) co_return rewritten;
      co_return co_await journal_->mark(row.id, QString::fromUtf8(library_operation::databaseCommitted), tx);
    };
    recoveryThrowIfFailed(co_await db_.transaction(commit));
    settle();
    co_return Outcome::recovered;
  };
  if (!reparent) {
    // The new name is taken from the folder on disk: "/lib/Trips/Rome" gives "Rome". name and
    // name_key come from the same normalizing, so they keep matching each other.
    const NormalizedCollectionName name = CollectionNamePolicy().normalize(lastSegmentOf(newPath));
    co_return co_await commitWith(
        QStringLiteral("UPDATE library_collections SET name = ?, name_key = ?, updated_at = ? WHERE id = ?"),
        database::sqlArgs(name.displayName, name.key, now, id));
  }
  // The new parent is the collection whose path is the folder around newPath: for
  // "/lib/Trips/Rome" that is the one at "/lib/Trips", and for "/lib/Rome" it is the root, with an
  // empty inner id.
  const auto parent = co_await collectionForDirectory(root, parentFolderOf(newPath));
  // A collection recorded as its own parent would form a cycle, on which pathOfCollection throws.
  if (!parent || *parent == id) co_return Outcome::unresolved;
  SqlValue parentValue = *parent ? SqlValue(**parent) : SqlValue::null();
  // The top level needs its own query, since "parent_id = NULL" matches nothing in SQL. The
  // collection itself is left out of the maximum so that a repeated replay gives the same place:
  // with siblings up to 4 it gets 5, and counting its own 5 the next time would make it 6.
  auto positions = recoveryValue(co_await db_.customSelect(
      *parent
          ? QStringLiteral("SELECT MAX(sibling_position) FROM library_collections WHERE parent_id = ? AND id != ?")
          : QStringLiteral("SELECT MAX(sibling_position) FROM library_collections WHERE parent_id IS NULL AND id != ?"),
      *parent ? database::sqlArgs(**parent, id) : database::sqlArgs(id)));
  const SqlValue highest = positions.rows.empty() ? SqlValue::null() : positions.rows.front().at(0);
  // MAX over no rows is NULL, which gives the first child position 0; a highest position of 4
  // gives 5.
  const qint64 position = highest.isNull() ? 0 : highest.toInteger().value_or(-1) + 1;
  co_return co_await commitWith(
      QStringLiteral("UPDATE library_collections SET parent_id = ?, sibling_position = ?, updated_at = ? WHERE id = ?"),
      database::sqlArgs(parentValue, position, now, id));
}

// Decides from three facts: whether a file is at the old path, whether one is at the new path, and
// which path the record names. The disk work is settled first and the database is then brought to
// the new path in one batch, so a stop in between leaves a state that the next pass can finish.
QCoro::Task<LibraryFileOperationRecoveryService::Outcome> LibraryFileOperationRecoveryService::replayDownloadMove(
    const LibraryOperationRow& row, const QString& root) {
  if (!row.downloadId || !row.oldPath || !row.newPath) co_return Outcome::unresolved;
  const qint64 downloadId = *row.downloadId;
  const QString oldPath = *row.oldPath;
  const QString newPath = *row.newPath;
  // The work file lies in the target folder and is named after the journal row, so it can be found
  // again from the row alone.
  const QString workFile = QDir(parentFolderOf(newPath)).filePath(library_operation::moveWorkFileName(row.id));
  auto discard = [&]() -> QCoro::Task<void> {
    // A copy cut off before publishing leaves its work file; it goes with the row.
    co_await file_steps::offThread([workFile] {
      // Looked up without following links, so a dangling link under this name is removed too.
      if (disk::entryExists(workFile, false)) QFile::remove(workFile);
    });
    settle();
  };
  const bool same = recoverySamePath(oldPath, newPath);
  // The disk is looked at while the record is read.
  QFuture<std::pair<bool, bool>> onDisk = QtConcurrent::run([oldPath, newPath, same] {
    const bool atOld = disk::isRegularFile(oldPath);
    // When both paths are the same, one look at the disk answers for both.
    return std::pair<bool, bool>(atOld, same ? atOld : disk::isRegularFile(newPath));
  });
  auto read = co_await database::query_detail::readDownload(db_, downloadId, {});
  // Awaited before recoveryValue can throw on the record, so the worker has finished by the time
  // this replay is left.
  const std::pair<bool, bool> found = co_await onDisk;
  const std::optional<database::Download> download = recoveryValue(std::move(read));
  // Without a record there is nothing to point at a file. The work file is removed, while files at
  // the old and new paths stay untouched.
  if (!download) {
    co_await discard();
    co_return Outcome::discarded;
  }
  const bool oldExists = found.first;
  const bool newExists = found.second;
  const bool recordAtNew = recoverySamePath(QDir(download->savePath).filePath(download->filename), newPath);
  // Finished when the record names the new path, the file is there and no second file remains at
  // the old one. When both paths are the same, the file at the "old" path is that very file and
  // does not count against it.
  if (recordAtNew && newExists && !(oldExists && !same)) {
    settle();
    co_return Outcome::recovered;
  }
  // The file never reached its new path, so the move is dropped and the file stays where it was.
  if (!same && oldExists && !newExists) {
    co_await discard();
    co_return Outcome::discarded;
  }
  if (!same && oldExists && newExists) {
    // A copy across file systems cut off after publishing: the same bytes at both paths finish
    // the move; two different files are left for the user.
    const qint64 oldSize = co_await file_steps::offThread([oldPath] { return disk::fileSize(oldPath); });
    const qint64 newSize = co_await file_steps::offThread([newPath] { return disk::fileSize(newPath); });
    // Sizes are compared first because different sizes settle the question without reading both
    // files in full.
    if (oldSize != newSize) co_return Outcome::unresolved;
    const QString oldHash = recoveryValue(co_await core::FileDigest::sha256Of(oldPath));
    const QString newHash = recoveryValue(co_await core::FileDigest::sha256Of(newPath));
    if (oldHash != newHash) co_return Outcome::unresolved;
    // Removed after the hashes have matched, since this deletes the user's file at the old path.
    // If the process stops right after it, the next pass sees the file at the new path alone and
    // goes on to the database step.
    if (!co_await file_steps::offThread([oldPath] { return QFile::remove(oldPath); })) co_return Outcome::unresolved;
  } else if ((oldExists || !newExists) && (!same || !newExists)) {
    // Reached when the file is at neither path. A file at the new path alone passes on to the
    // commit, and so does one whose two paths are the same while its record names another.
    co_return Outcome::unresolved;
  }
  const QString folder = parentFolderOf(newPath);
  const QString fileName = lastSegmentOf(newPath);
  const auto collection = co_await collectionForDirectory(root, folder);
  // The folder is neither the root nor the folder of a collection, so there is no telling which
  // assignment the file should have.
  if (!collection) co_return Outcome::unresolved;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The file is at new_path already, so the record, which still names the old one, is all a job
  // made meanwhile could have used: the jobs to follow the file are read before the commit.
  std::vector<database::BatchedStatement> rewrites =
      recoveryValue(co_await usage_->inactiveConversionInputRewrites(downloadId, newPath, oldPath, {}));
  // The record, its asset, the inputs of its finished conversions, its assignment and the mark go
  // to the database in one batch, all or nothing.
  auto commit = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    // The identity the record already names; made only for a record without one.
    database::MediaQueries media(db_);
    auto mediaItemId = download->mediaItemId ? Result<QString>::success(*download->mediaItemId)
                                             : co_await media.mediaItemIdForDownload(downloadId, tx);
    if (mediaItemId.isFailure()) co_return Result<void>::failure(mediaItemId.exceptionOrNull());
    // Read before the next statement moves rewrites away and leaves it empty. For the same reason
    // commit is good for a single call.
    const bool jobsFollow = !rewrites.empty();
    std::vector<database::BatchedStatement> statements = std::move(rewrites);
    statements.emplace_back(
        QStringLiteral("UPDATE downloads SET save_path = ?, filename = ?, updated_at = ? WHERE id = ?"),
        std::vector<database::SqlValues>{database::sqlArgs(folder, fileName, now, downloadId)});
    // Matched by media item, so every asset row of that item gets the new folder and file name.
    statements.emplace_back(
        QStringLiteral("UPDATE physical_assets SET path = ?, filename = ?, updated_at = ? WHERE media_item_id = ?"),
        std::vector<database::SqlValues>{database::sqlArgs(folder, fileName, now, mediaItemId.dataOrThrow())});
    if (*collection) {
      // A media item has one assignment, so an existing one is replaced instead of joined by a
      // second. ?4 fills both assigned_at and updated_at, which makes the file count as assigned
      // now.
      statements.emplace_back(
          QStringLiteral(
              "INSERT INTO library_collection_assignments (media_item_id, download_id, collection_id, "
              "assigned_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(media_item_id) DO UPDATE SET "
              "download_id = excluded.download_id, collection_id = excluded.collection_id, assigned_at = "
              "excluded.assigned_at, updated_at = excluded.updated_at"),
          std::vector<database::SqlValues>{database::sqlArgs(mediaItemId.dataOrThrow(), downloadId, **collection, now)});
    } else {
      // A file directly in the Library Root belongs to no collection, so an assignment left from
      // its old folder has to go.
      statements.emplace_back(QStringLiteral("DELETE FROM library_collection_assignments WHERE download_id = ?"),
                              std::vector<database::SqlValues>{database::sqlArgs(downloadId)});
    }
    // Part of the same batch, so the journal row reads as committed exactly when the new paths are
    // stored.
    statements.push_back(
        LibraryOperationJournal::markStatement(row.id, QString::fromUtf8(library_operation::databaseCommitted)));
    const QString assignments = QStringLiteral("library_collection_assignments");
    auto updates = database::tableUpdates(
        TableUpdate::updated(QStringLiteral("downloads")), TableUpdate::updated(QStringLiteral("physical_assets")),
        *collection ? TableUpdate::inserted(assignments) : TableUpdate::deleted(assignments),
        TableUpdate::updated(QStringLiteral("library_file_operations")));
    // Named just when job rows are rewritten, so a move without such jobs does not report a change
    // to conversion_jobs.
    if (jobsFollow) updates.push_back(TableUpdate::updated(QStringLiteral("conversion_jobs")));
    co_return co_await db_.runBatch(std::move(statements), std::move(updates), tx);
  };
  // A record with its identity needs no read in between: the batch is its own transaction.
  recoveryThrowIfFailed(download->mediaItemId ? co_await commit({}) : co_await db_.transaction(commit));
  settle();
  co_return Outcome::recovered;
}

}  // namespace app::library
