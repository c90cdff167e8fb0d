/*
 * Moves media files on disk and keeps the database in step through a record in the settings table.
 * moveNow sends items that have a download to the repository, then takes the remaining files
 * through staging, copying, naming, publishing and recording, with the blocking file work run
 * through offThread. The workers get copies of the entry list and hand back small result structs,
 * which the coroutine merges into its own list before the next stage.
 * recoverPendingLibraryMediaMove reads the same record after an interruption and settles it file
 * by file. The order is what protects the files: the record is written before copies, and sources
 * go after the transaction.
 */
#include "features/library/data/library_media_move_service.h"

#include "core/database/app_database.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/errors/app_exception.h"
#include "core/files/file_digest.h"
#include "core/files/file_system_exception.h"
#include "core/files/publishing.h"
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
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace app::library {

using core::AppException;
using core::Result;
using database::QueryScope;

namespace {

// Resolves symbolic links and relative parts, so two spellings of one folder compare equal. Qt
// returns an empty string for a path that doesn't exist, which callers have to test before
// comparing.
QString moveCanonicalFolder(const QString& folder) { return QFileInfo(folder).canonicalFilePath(); }

// The pending move of one file, as stored.
struct PendingMove {
  // Required when the record is read back; it is the key for both the asset row and the collection
  // assignment.
  QString mediaItemId;
  // Empty stands for the Library Root, because the record holds plain strings and has no null.
  QString collectionId;
  QString source;
  // Empty until a free name has been chosen, so recovery takes an empty target as "nothing was
  // published".
  QString target;
  // The file's own folder inside the destination; recovery deletes it with its contents.
  QString staging;
};

// The five keys have to match those in decodePending, since a record may be written by one run of
// the program and read by the next.
QString encodePending(const PendingMove& move) {
  return file_steps::writeStringRecord({{"mediaItemId", move.mediaItemId},
                                        {"collectionId", move.collectionId},
                                        {"source", move.source},
                                        {"target", move.target},
                                        {"staging", move.staging}});
}

Result<PendingMove> decodePending(const QString& text) {
  PendingMove move;
  const std::optional<QStringList> missing = file_steps::readStringRecord(text, {{"mediaItemId", &move.mediaItemId},
                                                                                 {"collectionId", &move.collectionId},
                                                                                 {"source", &move.source},
                                                                                 {"target", &move.target},
                                                                                 {"staging", &move.staging}});
  // Both an empty optional and a non-empty list of missing keys mean the text can't be used. An
  // empty collection, target or staging is valid, but without a media item or a source there would
  // be nothing to settle.
  if (!missing || !missing->isEmpty() || move.mediaItemId.isEmpty() || move.source.isEmpty()) {
    return Result<PendingMove>::failure(
        AppException::storage(QStringLiteral("The pending media move record is unreadable"),
                              QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey)));
  }
  return Result<PendingMove>::success(std::move(move));
}

// Stores an empty string instead of deleting the setting; recovery treats empty and absent alike.
QCoro::Task<Result<void>> clearPending(database::AppDatabase& db) {
  co_return co_await database::setSetting(db, QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey), QString());
}

// Built once on first use and then shared by reference; a function-local static is initialised
// safely even when several threads arrive together.
const database::TableUpdates& assignmentUpdates() {
  static const database::TableUpdates updates =
      database::tableUpdates(database::TableUpdate::updated(QStringLiteral("library_collection_assignments")));
  return updates;
}

// Belonging to the Library Root is expressed by having no row, so a move without a collection
// deletes the assignment, and deleting an absent row is not an error. The upsert relies on
// media_item_id being unique in the table: an item has at most one collection, and moving it again
// overwrites that row.
QCoro::Task<Result<void>> moveAssign(database::AppDatabase& db, QString mediaItemId,
                                     std::optional<QString> collectionId, QueryScope scope) {
  if (!collectionId) {
    co_return co_await db.customStatement(
        QStringLiteral("DELETE FROM library_collection_assignments WHERE media_item_id = ?"),
        database::sqlArgs(mediaItemId), assignmentUpdates(), scope);
  }
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  co_return co_await db.customStatement(
      QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id, assigned_at, "
                     "updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (media_item_id) DO UPDATE SET collection_id = "
                     "excluded.collection_id, assigned_at = excluded.assigned_at, updated_at = excluded.updated_at"),
      database::sqlArgs(mediaItemId, *collectionId, now, now), assignmentUpdates(), scope);
}

// The asset row at its new place, finished conversion jobs following it, and the assignment.
QCoro::Task<Result<void>> recordMove(database::AppDatabase& db, LibraryFileUsagePolicy& usage, QString mediaItemId,
                                     std::optional<QString> collectionId, QString source, QString target) {
  // A coroutine lambda reaches its captures through the closure object, so body is a named local
  // that outlives the awaited transaction. The three writes share tx, and the first failure ends
  // the body early.
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    const QFileInfo published(target);
    auto updated = co_await db.customStatement(
        QStringLiteral("UPDATE physical_assets SET path = ?, filename = ?, updated_at = ? WHERE media_item_id = ?"),
        database::sqlArgs(published.absolutePath(), published.fileName(), QDateTime::currentSecsSinceEpoch(),
                          mediaItemId),
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets"))), tx);
    if (updated.isFailure()) co_return updated;
    // The new path comes before the old one here, the reverse of the (source, target) pairs that
    // moveNow builds for its batch.
    auto rewritten = co_await usage.rewriteInactiveConversionInputs(std::nullopt, target, source, tx);
    if (rewritten.isFailure()) co_return rewritten;
    co_return co_await moveAssign(db, mediaItemId, collectionId, tx);
  };
  co_return co_await db.transaction(body);
}

// mkdtemp overwrites the six X characters in the buffer and creates the folder in one step,
// readable by its owner alone, so two moves can't end up with the same one. Placing it inside the
// destination normally keeps the copy on the file system where it will be published.
Result<QString> moveMakeStagingFolder(const QString& folder) {
  QByteArray pattern = QFile::encodeName(
      file_steps::joinPath(folder, QLatin1String(LibraryMediaMoveService::kStagingPrefix) + QLatin1String("XXXXXX")));
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Result<QString>::failure(core::FileSystemException(
        QStringLiteral("Cannot create directory"), QFile::decodeName(pattern), core::OsError::fromErrno(errno)));
  }
  return Result<QString>::success(QFile::decodeName(pattern));
}

// Whether two files hold the same bytes.
QCoro::Task<bool> moveSameContent(QString a, QString b) {
  // Anything but a regular file counts as size -1. If a is missing, the sign test below rejects
  // the pair; if only b is missing, say 10 against -1, the inequality does.
  const qint64 sizeA = co_await file_steps::offThread([a] { return disk::isRegularFile(a) ? disk::fileSize(a) : -1; });
  const qint64 sizeB = co_await file_steps::offThread([b] { return disk::isRegularFile(b) ? disk::fileSize(b) : -1; });
  if (sizeA < 0 || sizeA != sizeB) co_return false;
  // Hashing reads both files in full, so it is left until the sizes agree. A hash that fails
  // counts as "different", which makes recovery keep the source.
  const Result<QString> hashA = co_await core::FileDigest::sha256Of(a);
  const Result<QString> hashB = co_await core::FileDigest::sha256Of(b);
  co_return hashA.isSuccess() && hashB.isSuccess() && hashA.dataOrThrow() == hashB.dataOrThrow();
}

}  // namespace

// Options left empty fall back to defaults here, so usage_ and copy_ can be used without a check.
// onStep_ has no default and is tested before each call.
LibraryMediaMoveService::LibraryMediaMoveService(database::AppDatabase& db, LibraryRepositoryImpl& repository,
                                                 LibraryMediaMoveOptions options)
    : db_(db),
      repository_(repository),
      usage_(options.usage ? std::move(options.usage) : std::make_shared<LibraryFileUsagePolicy>(db)),
      copy_(options.copy ? std::move(options.copy) : unflushedLibraryCopyStep()),
      onStep_(std::move(options.onStep)) {}

LibraryMediaMoveService::~LibraryMediaMoveService() = default;

// The boundary between exceptions and results: moveNow and its helpers raise, and runCatching
// turns that into a failed Result. The arguments live in this coroutine's frame, so capturing them
// by reference holds while moveNow is awaited.
QCoro::Task<Result<void>> LibraryMediaMoveService::move(std::optional<QString> collectionId,
                                                        QList<LibraryMediaItem> items, QString root) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<void> { co_await moveNow(collectionId, items, root); });
}

namespace {

// One file of a move on its way: looked at, staged, copied, named and published.
struct MoveEntry {
  QString mediaItemId;
  QString source;
  QString wantedName;
  // The file already lies in the destination folder: it is neither copied nor removed, and just
  // its collection assignment changes.
  bool inPlace = false;
  // Empty for a file in place and for one that was not reached before staging stopped; the record
  // and the cleanup both skip such entries.
  QString staging;
  QString part;
  QString target;
  // The number its name search starts from.
  int nextNumber = 0;
  // Set once the copy has its final name. It decides which targets are deleted on an undo and
  // which asset rows and sources are handled on success.
  bool published = false;
};

// The files of a move share one pending record: every one still staged or published.
QCoro::Task<void> writePendingEntries(database::AppDatabase& db, const std::vector<MoveEntry>& entries,
                                      std::size_t count, const std::optional<QString>& collectionId) {
  // Rewrites the whole list each time, since the setting holds a single value. A file already
  // published therefore stays in the record when later files get new names.
  QStringList records;
  for (std::size_t i = 0; i < count; ++i) {
    const MoveEntry& entry = entries[i];
    if (entry.inPlace || entry.staging.isEmpty()) continue;
    records << encodePending(
        PendingMove{entry.mediaItemId, collectionId.value_or(QString()), entry.source, entry.target, entry.staging});
  }
  file_steps::check(co_await database::setSetting(db, QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey),
                                                  QLatin1Char('[') + records.join(QLatin1Char(',')) + QLatin1Char(']')));
}

// The staging folders of the first `count` entries go, with whatever they still hold.
QCoro::Task<void> removeStagings(const std::vector<MoveEntry>& entries, std::size_t count) {
  QStringList stagings;
  for (std::size_t i = 0; i < count; ++i)
    if (!entries[i].staging.isEmpty()) stagings << entries[i].staging;
  if (stagings.isEmpty()) co_return;
  // A folder that can't be removed is logged and doesn't fail the move, because the media files
  // themselves don't depend on it.
  const QStringList left = co_await file_steps::offThread([stagings] {
    QStringList stays;
    for (const QString& staging : stagings)
      if (removeLibraryTree(staging).isFailure()) stays << staging;
    return stays;
  });
  for (const QString& staging : left) core::appLogger.warning(QStringLiteral("Library move staging folder stays: ") + staging);
}

// Serves both the undo of published copies and the removal of moved sources. Results of unlink are
// ignored, so a path that is already gone doesn't stop the rest.
QCoro::Task<void> unlinkAll(QStringList paths) {
  if (paths.isEmpty()) co_return;
  co_await file_steps::offThread([paths] {
    for (const QString& path : paths) (void)::unlink(QFile::encodeName(path).constData());
  });
}

}  // namespace

// The files without a download go as one batch: each is copied into a staging folder of its own in
// the destination, the copies are flushed together, published under free names and recorded in
// one transaction, and only then are the sources removed. The pending record names every staged
// or published file before its copy starts or its name is taken, so a crash at any step is
// settled by recoverPendingLibraryMediaMove. A failure keeps the files before it moved, as one
// file after another would have.
QCoro::Task<void> LibraryMediaMoveService::moveNow(std::optional<QString> collectionId, QList<LibraryMediaItem> items,
                                                   QString root) {
  if (items.isEmpty()) co_return;
  QList<LibraryMediaItem> files;
  QHash<QString, qsizetype> placeOf;
  for (const LibraryMediaItem& item : items) {
    if (item.download) continue;
    // An item listed twice must not be copied twice. The later entry replaces the earlier one in
    // its old position: A, B, A' gives A', B.
    if (const auto found = placeOf.constFind(item.id); found != placeOf.cend()) {
      files[*found] = item;
    } else {
      placeOf.insert(item.id, files.size());
      files.append(item);
    }
  }

  QString destination = absoluteCleanPath(root);
  if (!files.isEmpty() && collectionId) {
    // The collection's folder is looked up when there are plain files to place; a move of
    // downloads alone passes the collection id on to the repository instead.
    destination = std::move(co_await repository_.resolveCollectionPath(*collectionId, root)).dataOrThrow();
  }
  std::vector<MoveEntry> entries;
  entries.reserve(static_cast<std::size_t>(files.size()));
  QStringList folders;
  for (const LibraryMediaItem& item : files) {
    // The remaining members keep their defaults: not in place, no staging folder, no target, name
    // search from number 0.
    entries.push_back(MoveEntry{item.id, file_steps::joinPath(item.path, item.fileName), item.fileName});
    folders << item.path;
  }
  const std::vector<bool> inPlace = co_await file_steps::offThread([folders, destination] {
    const QString canonicalDestination = moveCanonicalFolder(destination);
    std::vector<bool> same;
    for (const QString& folder : folders) {
      const QString canonical = moveCanonicalFolder(folder);
      // Without the empty test, a missing source folder and a missing destination would both
      // resolve to an empty string and pass for the same place.
      same.push_back(!canonical.isEmpty() && canonical == canonicalDestination);
    }
    return same;
  });
  QStringList leaving;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].inPlace = inPlace[i];
    if (!entries[i].inPlace) leaving << entries[i].source;
  }
  // Asked before anything on disk changes, and just for files that will leave their path. A
  // refusal here raises while downloads and files are still where they were.
  file_steps::check(co_await usage_->ensurePathsMoveAllowed(leaving, {}));

  QList<qint64> downloadIds;
  for (const LibraryMediaItem& item : items) {
    if (item.download) downloadIds.append(item.download->id);
  }
  // Downloads go first. If their move fails, the error is raised before any staging folder exists,
  // so there is nothing of this batch to undo.
  if (!downloadIds.isEmpty())
    file_steps::check(co_await repository_.moveCompletedDownloads(collectionId, downloadIds, root));
  if (entries.empty()) co_return;

  // The files that go ahead: the ones before the first failure, which is raised at the end.
  core::ExceptionPtr failure;
  std::size_t count = entries.size();
  // Lowers count and never raises it, so the failure of the earliest file wins. If file 4 fails
  // while copying and file 2 fails later while being named, count ends at 2 and the error reported
  // is that of file 2.
  auto stopAt = [&](std::size_t index, core::ExceptionPtr error) {
    if (index < count) {
      count = index;
      failure = std::move(error);
    }
  };

  // Each source looked at and each copy given its staging folder, in one go on a worker.
  struct Staged {
    // Runs parallel to entries up to the first failure, with an empty string for a file in place,
    // and is shorter than entries if staging stopped early.
    std::vector<QString> stagings;
    std::optional<std::size_t> failedAt;
    core::ExceptionPtr failure;
  };
  // The worker gets its own copy of entries, so the coroutine's list is changed in one place only.
  // An error travels back as a value because the folders made before it must come back too, or
  // they could not be cleaned up.
  Staged staged = co_await file_steps::offThread([entries, folder = destination] {
    Staged out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const MoveEntry& entry = entries[i];
      // Checked for files in place as well: a missing file must not get a collection assignment as
      // if it had been moved.
      if (!disk::isRegularFile(entry.source)) {
        out.failedAt = i;
        out.failure = AppException::storage(QString::fromLatin1(kUnavailableMessage), entry.source).clone();
        break;
      }
      if (entry.inPlace) {
        out.stagings.emplace_back();
        continue;
      }
      Result<QString> made = moveMakeStagingFolder(folder);
      if (made.isFailure()) {
        out.failedAt = i;
        out.failure = made.exceptionOrNull();
        break;
      }
      out.stagings.push_back(std::move(made).dataOrThrow());
    }
    return out;
  });
  for (std::size_t i = 0; i < staged.stagings.size(); ++i) {
    entries[i].staging = staged.stagings[i];
    if (!entries[i].staging.isEmpty())
      entries[i].part = file_steps::joinPath(entries[i].staging, QLatin1String(kPartFileName));
  }
  if (staged.failedAt) stopAt(*staged.failedAt, staged.failure);

  // Reads count afresh through the reference. When the files that go ahead are all in place, the
  // record, the copying and the publishing are skipped.
  const auto copying = [&]() -> bool {
    for (std::size_t i = 0; i < count; ++i)
      if (!entries[i].inPlace) return true;
    return false;
  };
  core::ExceptionPtr recordFailure;
  try {
    if (copying()) {
      // Passes entries.size() and not count: files behind a failure may already have staging
      // folders, and recovery can only remove what the record names. Targets are still empty at
      // this point.
      co_await writePendingEntries(db_, entries, entries.size(), collectionId);
      // Every copy, then one flush of them all.
      struct Copied {
        std::optional<std::size_t> failedAt;
        core::ExceptionPtr failure;
      };
      const LibraryCopyStep copy = copy_;
      const Copied copied = co_await file_steps::offThread([copy, entries, count] {
        Copied out;
        QStringList parts;
        // Maps a position in parts back to its entry, because files in place have no part and the
        // two lists drift apart.
        std::vector<std::size_t> partOf;
        for (std::size_t i = 0; i < count; ++i) {
          const MoveEntry& entry = entries[i];
          if (entry.inPlace) continue;
          Result<void> done = copyVerifiedNow(copy, entry.source, entry.part, QString::fromLatin1(kIncompleteMessage));
          if (done.isFailure()) {
            out.failedAt = i;
            out.failure = done.exceptionOrNull();
            break;
          }
          parts << entry.part;
          partOf.push_back(i);
        }
        // Runs even after a failed copy, since the files before it still go ahead. With entries
        // [in place, A, B], parts is [A, B] and partOf is [1, 2]; if one part was flushed, the
        // failing one is B and failedAt becomes 2. This may replace a copy failure, rightly so, as
        // parts holds just the files before that one.
        const LibraryFlushOutcome flushed = flushCopiesNow(parts);
        if (flushed.result.isFailure()) {
          out.failedAt = partOf[static_cast<std::size_t>(flushed.flushed)];
          out.failure = flushed.result.exceptionOrNull();
        }
        return out;
      });
      if (copied.failedAt) stopAt(*copied.failedAt, copied.failure);

      // Names: each copy the first free one (taken neither on disk nor by another of this move),
      // recorded, then published; a name taken meanwhile sends that file on to its next number.
      std::size_t next = 0;
      // Files below next are published or in place and settled. Each round names the files from
      // next up to count, writes the record, and publishes until the end or the first obstacle.
      while (next < count) {
        struct Named {
          std::vector<std::pair<QString, int>> targets;  // target, the number that gave it
          std::optional<std::size_t> failedAt;
        };
        QSet<QString> chosen;
        // Names from earlier rounds count as taken. A file in place adds an empty string, which
        // matches no candidate path.
        for (std::size_t i = 0; i < next; ++i) chosen.insert(entries[i].target);
        const Named named = co_await file_steps::offThread([entries, next, count, chosen, folder = destination]() mutable {
          Named out;
          for (std::size_t i = next; i < count; ++i) {
            const MoveEntry& entry = entries[i];
            if (entry.inPlace) {
              // A placeholder that keeps targets aligned with the entries, since the result is
              // read back by position.
              out.targets.emplace_back(QString(), 0);
              continue;
            }
            QString target;
            int number = entry.nextNumber;
            // Tries numbers up to 9,999. Two files that want the same free name show why chosen is
            // needed: the first takes it with number 0, and the second finds it in chosen, though
            // not yet on disk, and goes on to number 1.
            for (; number < kMaxNameAttempts; ++number) {
              const QString candidate = file_steps::joinPath(folder, file_steps::numberedName(entry.wantedName, number));
              if (!chosen.contains(candidate) && !disk::entryExists(candidate, false)) {
                target = candidate;
                break;
              }
            }
            if (target.isEmpty()) {
              out.failedAt = i;
              break;
            }
            chosen.insert(target);
            out.targets.emplace_back(target, number);
          }
          return out;
        });
        // Bounded by the targets returned, because a file that found no name has no pair and ended
        // the worker's loop.
        for (std::size_t k = 0; k < named.targets.size(); ++k) {
          entries[next + k].target = named.targets[k].first;
          entries[next + k].nextNumber = named.targets[k].second;  // where the search starts again
        }
        if (named.failedAt)
          stopAt(*named.failedAt, AppException::storage(QString::fromLatin1(kNoNameMessage), destination).clone());
        // The stop above can lower count to next, for example when the first file of this round
        // found no name; then nothing is left to publish.
        if (next >= count) break;
        // Has to come before publishing: once a copy stands under its final name, this record is
        // what tells recovery which source it belongs to.
        co_await writePendingEntries(db_, entries, entries.size(), collectionId);
        if (onStep_) onStep_(QStringLiteral("named"));

        struct Published {
          std::size_t reached = 0;
          bool taken = false;
          core::ExceptionPtr failure;
        };
        // Publishes in list order and stops at the first obstacle, so reached splits the batch
        // cleanly: what lies before it is settled, and what lies from it on has not been
        // published.
        const Published published = co_await file_steps::offThread([entries, next, count] {
          Published out;
          out.reached = next;
          for (; out.reached < count; ++out.reached) {
            const MoveEntry& entry = entries[out.reached];
            if (entry.inPlace) continue;
            const Result<void> done = core::publishWithoutReplacementNow(core::FsOps::system(), entry.part, entry.target);
            if (done.isSuccess()) continue;
            // A file system error with something now standing at the target means the name was
            // lost to someone else, which calls for another round and not for a failure. Other
            // errors end the batch at this file.
            const bool fileSystemError = dynamic_cast<const core::FileSystemException*>(done.exceptionOrNull().get());
            if (fileSystemError && disk::entryExists(entry.target, false)) out.taken = true;
            else out.failure = done.exceptionOrNull();
            break;
          }
          return out;
        });
        // Files in place are passed over by the worker and must not be marked, or their targets
        // would be treated as copies made by this move.
        for (std::size_t i = next; i < published.reached; ++i) entries[i].published = !entries[i].inPlace;
        next = published.reached;
        if (published.failure) stopAt(next, published.failure);
        // A name taken meanwhile: that file tries the numbers after it on the next round.
        if (published.taken && next < count) ++entries[next].nextNumber;
      }
      if (onStep_ && std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count),
                                 [](const MoveEntry& entry) { return entry.published; }))
        onStep_(QStringLiteral("published"));
    }
  } catch (...) {
    // C++ doesn't allow co_await inside a catch handler, so the exception is kept and the cleanup
    // happens after the block. Exceptions from onStep_ arrive here too.
    recordFailure = core::exceptionFromCurrent();
  }
  // Covers files behind a failure as well as the published ones, and runs on success and on
  // failure alike.
  co_await removeStagings(entries, entries.size());
  if (recordFailure) {
    // The record could not be written: the copies already published go again (the database
    // never knew them) and the sources stay.
    QStringList published;
    for (const MoveEntry& entry : entries)
      if (entry.published) published << entry.target;
    co_await unlinkAll(published);
    (void)co_await clearPending(db_);
    // The cleanup results above are dropped so that the caller sees the error that started the
    // undo.
    core::raise(recordFailure);
  }

  // One transaction: the assets at their new places, the finished jobs that follow them, and
  // every file's collection.
  QList<std::pair<QString, QString>> movedPaths;
  QStringList publishedPaths;
  QStringList sources;
  std::vector<database::SqlValues> assets;
  std::vector<database::SqlValues> assignments;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Up to count, a published file gets a new asset row and an assignment, a file in place an
  // assignment alone. One of each gives one set in assets and two in assignments.
  for (std::size_t i = 0; i < count; ++i) {
    const MoveEntry& entry = entries[i];
    if (entry.published) {
      const QFileInfo placed(entry.target);
      assets.push_back(database::sqlArgs(placed.absolutePath(), placed.fileName(), now, entry.mediaItemId));
      movedPaths.append({entry.source, entry.target});
      publishedPaths << entry.target;
      sources << entry.source;
    } else if (!entry.inPlace) {
      continue;
    }
    // The argument sets must fit the statement chosen further down: four values for the upsert,
    // one for the delete.
    if (collectionId) assignments.push_back(database::sqlArgs(entry.mediaItemId, *collectionId, now, now));
    else assignments.push_back(database::sqlArgs(entry.mediaItemId));
  }
  // Empty when the very first file failed. The transaction is then skipped, and the steps below
  // just clear the record and raise the failure.
  if (!assignments.empty()) {
    LibraryFileUsagePolicy& usage = *usage_;
    auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
      // Worked out inside the transaction, so the rewrites are based on the same state of the
      // database that the batch then changes.
      auto rewrites = co_await usage.inactiveConversionInputRewrites(movedPaths, tx);
      if (rewrites.isFailure()) co_return Result<void>::failure(rewrites.exceptionOrNull());
      std::vector<database::BatchedStatement> statements;
      database::TableUpdates updates =
          database::tableUpdates(database::TableUpdate::updated(QStringLiteral("library_collection_assignments")));
      // With no file published, as when each one was in place, physical_assets is neither written
      // nor reported as updated.
      if (!assets.empty()) {
        statements.emplace_back(
            QStringLiteral("UPDATE physical_assets SET path = ?, filename = ?, updated_at = ? WHERE media_item_id = ?"),
            assets);
        updates.push_back(database::TableUpdate::updated(QStringLiteral("physical_assets")));
      }
      for (database::BatchedStatement& rewrite : std::move(rewrites).dataOrThrow()) {
        statements.push_back(std::move(rewrite));
        updates.push_back(database::TableUpdate::updated(QStringLiteral("conversion_jobs")));
      }
      statements.emplace_back(
          collectionId
              ? QStringLiteral("INSERT INTO library_collection_assignments (media_item_id, collection_id, assigned_at, "
                               "updated_at) VALUES (?, ?, ?, ?) ON CONFLICT (media_item_id) DO UPDATE SET collection_id = "
                               "excluded.collection_id, assigned_at = excluded.assigned_at, updated_at = "
                               "excluded.updated_at")
              : QStringLiteral("DELETE FROM library_collection_assignments WHERE media_item_id = ?"),
          assignments);
      co_return co_await db_.runBatch(std::move(statements), std::move(updates), tx);
    };
    const Result<void> recorded = co_await db_.transaction(body);
    if (recorded.isFailure()) {
      // The sources stay the library's files; the copies go again.
      co_await unlinkAll(publishedPaths);
      (void)co_await clearPending(db_);
      core::raise(recorded.exceptionOrNull());
    }
  }
  // Comes after the transaction, when the database already points at the copies. If the program
  // ends before this line, recovery finds both files, sees that they are identical and removes the
  // source.
  co_await unlinkAll(sources);
  // Cleared last. If the record survives with the sources gone, recovery finds the target recorded
  // and present and has just the staging folder to look after.
  file_steps::check(co_await clearPending(db_));
  // The files before the failing one stay moved; the caller still learns why the rest didn't
  // follow.
  if (failure) core::raise(failure);
}

namespace {

// Settles one file of a pending move.
QCoro::Task<void> settlePendingMove(database::AppDatabase& db, const PendingMove& move) {
  const QString source = move.source;
  const QString target = move.target;

  auto asset = std::move(co_await db.customSelect(
                             QStringLiteral("SELECT path, filename FROM physical_assets WHERE media_item_id = ?"),
                             database::sqlArgs(move.mediaItemId)))
                   .dataOrThrow();
  // Stays empty if the item has no asset row. It then matches neither path, so the database is
  // left alone and the source is kept.
  QString recordedPath;
  if (!asset.rows.empty()) {
    recordedPath = file_steps::joinPath(asset.rows.front().at(0).toText().value_or(QString()),
                                        asset.rows.front().at(1).toText().value_or(QString()));
  }
  const bool sourceThere = co_await file_steps::offThread([source] { return disk::isRegularFile(source); });
  const bool targetThere =
      !target.isEmpty() && co_await file_steps::offThread([target] { return disk::isRegularFile(target); });
  // The row was stored as folder and name taken apart, so the joined path is compared with the
  // cleaned form of the recorded target.
  const bool recordedAtTarget = targetThere && recordedPath == QDir::cleanPath(target);
  const bool identical = sourceThere && targetThere && co_await moveSameContent(source, target);

  // Identical files mean the move stopped after publishing, before or after the transaction. A
  // target without a source, already recorded, means it stopped after the source was removed. If
  // both exist with different bytes, neither is touched.
  if (identical || (targetThere && !sourceThere && recordedAtTarget)) {
    // The copy was published whole: finish the move.
    if (!recordedAtTarget && recordedPath == QDir::cleanPath(source)) {
      LibraryFileUsagePolicy usage(db);
      std::optional<QString> collectionId;
      if (!move.collectionId.isEmpty()) collectionId = move.collectionId;
      file_steps::check(co_await recordMove(db, usage, move.mediaItemId, collectionId, source, target));
    }
    // recordedPath is the value read before recordMove, so a match with the source means the row
    // has just been moved to the target; a failed recordMove would have raised. A row pointing at
    // a third place leaves the source alone.
    const bool pointsAtTarget = recordedAtTarget || recordedPath == QDir::cleanPath(source);
    if (identical && pointsAtTarget) {
      co_await file_steps::offThread([source] { (void)::unlink(QFile::encodeName(source).constData()); });
    }
  }
  // Whatever the staging folder still holds is an unfinished copy.
  const QString staging = move.staging;
  // The path comes from stored text and the removal takes a whole tree, so the folder's name must
  // carry the staging prefix before anything is deleted. A failed removal raises, which keeps the
  // record for another attempt.
  if (!staging.isEmpty() &&
      QFileInfo(staging).fileName().startsWith(QLatin1String(LibraryMediaMoveService::kStagingPrefix))) {
    file_steps::check(co_await file_steps::offThread([staging] { return removeLibraryTree(staging); }));
  }
}

}  // namespace

QCoro::Task<Result<bool>> recoverPendingLibraryMediaMove(database::AppDatabase& db) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<bool> {
    const std::optional<QString> stored =
        std::move(co_await database::getSetting(db, QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey)))
            .dataOrThrow();
    if (!stored || stored->trimmed().isEmpty()) co_return false;
    // A list of the files of one move; a single record is what an older version left.
    const std::optional<QStringList> records = file_steps::splitRecordList(*stored);
    if (!records) {
      core::raise(AppException::storage(QStringLiteral("The pending media move record is unreadable"),
                                        QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey))
                      .clone());
    }
    // Decodes the whole list before settling the first file, so one unreadable entry stops the
    // recovery with nothing changed.
    std::vector<PendingMove> moves;
    for (const QString& record : *records) moves.push_back(decodePending(record).dataOrThrow());
    for (const PendingMove& move : moves) co_await settlePendingMove(db, move);
    // Reached once each file has settled. An error in the middle leaves the full record stored,
    // and the next run passes through the finished files again without harm.
    file_steps::check(co_await clearPending(db));
    co_return true;
  });
}

}  // namespace app::library
