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
#include "features/library/domain/collection_policies.h"
#include "features/library/domain/library_collection.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace app::library {

using core::AppException;
using core::Result;
using database::QueryScope;

namespace {

QString moveCanonicalFolder(const QString& folder) { return QFileInfo(folder).canonicalFilePath(); }

// The pending move of one file, as stored.
struct PendingMove {
  QString mediaItemId;
  QString collectionId;
  QString source;
  QString target;
  QString staging;
};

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
  if (!missing || !missing->isEmpty() || move.mediaItemId.isEmpty() || move.source.isEmpty()) {
    return Result<PendingMove>::failure(
        AppException::storage(QStringLiteral("The pending media move record is unreadable"),
                              QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey)));
  }
  return Result<PendingMove>::success(std::move(move));
}

QCoro::Task<void> writePending(database::AppDatabase& db, const PendingMove& move) {
  file_steps::check(co_await database::setSetting(db, QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey),
                                                  encodePending(move)));
}

QCoro::Task<Result<void>> clearPending(database::AppDatabase& db) {
  co_return co_await database::setSetting(db, QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey), QString());
}

const database::TableUpdates& assignmentUpdates() {
  static const database::TableUpdates updates =
      database::tableUpdates(database::TableUpdate::updated(QStringLiteral("library_collection_assignments")));
  return updates;
}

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
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    const QFileInfo published(target);
    auto updated = co_await db.customStatement(
        QStringLiteral("UPDATE physical_assets SET path = ?, filename = ?, updated_at = ? WHERE media_item_id = ?"),
        database::sqlArgs(published.absolutePath(), published.fileName(), QDateTime::currentSecsSinceEpoch(),
                          mediaItemId),
        database::tableUpdates(database::TableUpdate::updated(QStringLiteral("physical_assets"))), tx);
    if (updated.isFailure()) co_return updated;
    auto rewritten = co_await usage.rewriteInactiveConversionInputs(std::nullopt, target, source, tx);
    if (rewritten.isFailure()) co_return rewritten;
    co_return co_await moveAssign(db, mediaItemId, collectionId, tx);
  };
  co_return co_await db.transaction(body);
}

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
  const qint64 sizeA = co_await file_steps::offThread([a] { return disk::isRegularFile(a) ? disk::fileSize(a) : -1; });
  const qint64 sizeB = co_await file_steps::offThread([b] { return disk::isRegularFile(b) ? disk::fileSize(b) : -1; });
  if (sizeA < 0 || sizeA != sizeB) co_return false;
  const Result<QString> hashA = co_await core::FileDigest::sha256Of(a);
  const Result<QString> hashB = co_await core::FileDigest::sha256Of(b);
  co_return hashA.isSuccess() && hashB.isSuccess() && hashA.dataOrThrow() == hashB.dataOrThrow();
}

}  // namespace

struct LibraryMediaMoveService::Placed {
  QString path;
};

LibraryMediaMoveService::LibraryMediaMoveService(database::AppDatabase& db, LibraryRepositoryImpl& repository,
                                                 LibraryMediaMoveOptions options)
    : db_(db),
      repository_(repository),
      usage_(options.usage ? std::move(options.usage) : std::make_shared<LibraryFileUsagePolicy>(db)),
      copy_(options.copy ? std::move(options.copy) : defaultLibraryCopyStep()),
      onStep_(std::move(options.onStep)) {}

LibraryMediaMoveService::~LibraryMediaMoveService() = default;

QCoro::Task<Result<void>> LibraryMediaMoveService::move(std::optional<QString> collectionId,
                                                        QList<LibraryMediaItem> items, QString root) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<void> { co_await moveNow(collectionId, items, root); });
}

QCoro::Task<void> LibraryMediaMoveService::moveNow(std::optional<QString> collectionId, QList<LibraryMediaItem> items,
                                                   QString root) {
  if (items.isEmpty()) co_return;
  QList<LibraryMediaItem> files;
  QHash<QString, qsizetype> placeOf;
  for (const LibraryMediaItem& item : items) {
    if (item.download) continue;
    if (const auto found = placeOf.constFind(item.id); found != placeOf.cend()) {
      files[*found] = item;
    } else {
      placeOf.insert(item.id, files.size());
      files.append(item);
    }
  }

  QString destination = absoluteCleanPath(root);
  if (!files.isEmpty() && collectionId) {
    destination = std::move(co_await repository_.resolveCollectionPath(*collectionId, root)).dataOrThrow();
  }
  const QString canonicalDestination =
      co_await file_steps::offThread([destination] { return moveCanonicalFolder(destination); });
  auto staysInPlace = [&](const LibraryMediaItem& item) -> QCoro::Task<bool> {
    const QString folder = item.path;
    const QString canonical = co_await file_steps::offThread([folder] { return moveCanonicalFolder(folder); });
    co_return !canonical.isEmpty() && canonical == canonicalDestination;
  };
  for (const LibraryMediaItem& item : files) {
    if (co_await staysInPlace(item)) continue;
    file_steps::check(co_await usage_->ensurePathMoveAllowed(file_steps::joinPath(item.path, item.fileName), {}));
  }

  QList<qint64> downloadIds;
  for (const LibraryMediaItem& item : items) {
    if (item.download) downloadIds.append(item.download->id);
  }
  if (!downloadIds.isEmpty())
    file_steps::check(co_await repository_.moveCompletedDownloads(collectionId, downloadIds, root));

  for (const LibraryMediaItem& item : files) {
    const QString source = file_steps::joinPath(item.path, item.fileName);
    if (!co_await file_steps::offThread([source] { return disk::isRegularFile(source); })) {
      throw AppException::storage(QString::fromLatin1(kUnavailableMessage), source);
    }
    if (co_await staysInPlace(item)) {
      file_steps::check(co_await moveAssign(db_, item.id, collectionId, {}));
      continue;
    }
    const Placed placed = co_await copyToDestination(item.id, collectionId, source, destination, item.fileName);
    if (onStep_) onStep_(QStringLiteral("published"));
    const Result<void> recorded = co_await recordMove(db_, *usage_, item.id, collectionId, source, placed.path);
    if (recorded.isFailure()) {
      const QString published = placed.path;
      co_await file_steps::offThread([published] { (void)::unlink(QFile::encodeName(published).constData()); });
      (void)co_await clearPending(db_);
      core::raise(recorded.exceptionOrNull());
    }
    co_await file_steps::offThread([source] { (void)::unlink(QFile::encodeName(source).constData()); });
    file_steps::check(co_await clearPending(db_));
  }
}

QCoro::Task<LibraryMediaMoveService::Placed> LibraryMediaMoveService::copyToDestination(
    QString mediaItemId, std::optional<QString> collectionId, QString source, QString folder, QString wantedName) {
  const QString staging =
      std::move(co_await file_steps::offThread([folder] { return moveMakeStagingFolder(folder); })).dataOrThrow();
  const QString part = file_steps::joinPath(staging, QLatin1String(kPartFileName));
  PendingMove pending{mediaItemId, collectionId.value_or(QString()), source, QString(), staging};
  core::ExceptionPtr failure;
  QString published;
  try {
    co_await writePending(db_, pending);
    const LibraryCopyStep copy = copy_;
    file_steps::check(co_await file_steps::offThread(
        [copy, source, part] { return copyVerifiedNow(copy, source, part, QString::fromLatin1(kIncompleteMessage)); }));
    for (int number = 0; number < kMaxNameAttempts && published.isEmpty(); ++number) {
      const QString candidate = file_steps::joinPath(folder, file_steps::numberedName(wantedName, number));
      if (co_await file_steps::offThread([candidate] { return disk::entryExists(candidate, false); })) continue;
      pending.target = candidate;
      co_await writePending(db_, pending);
      const Result<void> done = co_await core::publishFileWithoutReplacement(part, candidate);
      if (done.isSuccess()) {
        published = candidate;
        break;
      }
      const bool fileSystemError = dynamic_cast<const core::FileSystemException*>(done.exceptionOrNull().get());
      if (fileSystemError &&
          co_await file_steps::offThread([candidate] { return disk::entryExists(candidate, false); })) {
        continue;
      }
      core::raise(done.exceptionOrNull());
    }
    if (published.isEmpty()) throw AppException::storage(QString::fromLatin1(kNoNameMessage), folder);
  } catch (...) {
    failure = core::exceptionFromCurrent();
  }
  const Result<void> cleaned = co_await file_steps::offThread([staging] { return removeLibraryTree(staging); });
  if (cleaned.isFailure()) core::appLogger.warning(QStringLiteral("Library move staging folder stays: ") + staging);
  if (failure) {
    (void)co_await clearPending(db_);
    core::raise(failure);
  }
  co_return Placed{published};
}

QCoro::Task<Result<bool>> recoverPendingLibraryMediaMove(database::AppDatabase& db) {
  co_return co_await core::runCatching([&]() -> QCoro::Task<bool> {
    const std::optional<QString> stored =
        std::move(co_await database::getSetting(db, QString::fromLatin1(LibraryMediaMoveService::kPendingMoveKey)))
            .dataOrThrow();
    if (!stored || stored->trimmed().isEmpty()) co_return false;
    const PendingMove move = decodePending(*stored).dataOrThrow();
    const QString source = move.source;
    const QString target = move.target;

    auto asset = std::move(co_await db.customSelect(
                               QStringLiteral("SELECT path, filename FROM physical_assets WHERE media_item_id = ?"),
                               database::sqlArgs(move.mediaItemId)))
                     .dataOrThrow();
    QString recordedPath;
    if (!asset.rows.empty()) {
      recordedPath = file_steps::joinPath(asset.rows.front().at(0).toText().value_or(QString()),
                                          asset.rows.front().at(1).toText().value_or(QString()));
    }
    const bool sourceThere = co_await file_steps::offThread([source] { return disk::isRegularFile(source); });
    const bool targetThere =
        !target.isEmpty() && co_await file_steps::offThread([target] { return disk::isRegularFile(target); });
    const bool recordedAtTarget = targetThere && recordedPath == QDir::cleanPath(target);
    const bool identical = sourceThere && targetThere && co_await moveSameContent(source, target);

    if (identical || (targetThere && !sourceThere && recordedAtTarget)) {
      // The copy was published whole: finish the move.
      if (!recordedAtTarget && recordedPath == QDir::cleanPath(source)) {
        LibraryFileUsagePolicy usage(db);
        std::optional<QString> collectionId;
        if (!move.collectionId.isEmpty()) collectionId = move.collectionId;
        file_steps::check(co_await recordMove(db, usage, move.mediaItemId, collectionId, source, target));
      }
      const bool pointsAtTarget = recordedAtTarget || recordedPath == QDir::cleanPath(source);
      if (identical && pointsAtTarget) {
        co_await file_steps::offThread([source] { (void)::unlink(QFile::encodeName(source).constData()); });
      }
    }
    // Whatever the staging folder still holds is an unfinished copy.
    const QString staging = move.staging;
    if (!staging.isEmpty() &&
        QFileInfo(staging).fileName().startsWith(QLatin1String(LibraryMediaMoveService::kStagingPrefix))) {
      file_steps::check(co_await file_steps::offThread([staging] { return removeLibraryTree(staging); }));
    }
    file_steps::check(co_await clearPending(db));
    co_return true;
  });
}

}  // namespace app::library
