/*
 * Moves one finished download into the encrypted vault and answers with an outcome value instead
 * of an error. moveToVault admits a call, and running_ holds one shared future per download so
 * that a repeat call waits for the first. guardedMove owns the key copy and reduces failures to
 * codes, while move does the work: resolve the files, secure a capacity reservation, journal the
 * operation, seal and rename each object, then commit. Until createItem succeeds, a failure leads
 * to discarding the objects; after it the sources are deleted and the objects stay. running_ and
 * accepting_ have no lock, so calls belong on one thread.
 */
#include "features/vault/data/vault_move_service.h"

#include "core/database/queries/conversion_job_queries.h"
#include "core/database/queries/download_queries.h"
#include "core/database/queries/engine_link_queries.h"
#include "core/database/queries/media_queries.h"
#include "core/desktop/desktop_utilities.h"
#include "core/files/file_system_exception.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_related_file_resolver.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPromise>
#include <QtCore/QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QtNetwork/QNetworkDiskCache>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace app::vault {

using core::Result;
using MoveResult = Result<VaultMoveOutcome>;

namespace {

// A code of zero or below attaches no OS error at all, so a failure without an errno is not
// reported as "Success".
core::FileSystemException fileError(const QString& message, const QString& path, int code) {
  return core::FileSystemException(message, path, code > 0 ? std::optional(core::OsError::fromErrno(code)) : std::nullopt);
}

// Answers as a successful resolution with no files and one blocker, which makes move() report a
// blocked move instead of an error.
VaultResolution moveMissingPrimary() { return VaultResolution{{}, {VaultBlocker{VaultBlockerReason::primaryFileMissing}}}; }

// The folder a download's file is in: its save path names the folder or the file itself.
QString sourceDirectoryOf(const database::Download& row) {
  // With filename "a.mp4", the save paths "/d/a.mp4", "/d" and "/d/" all give "/d", while "/a.mp4"
  // gives "/". The trailing slashes go first, otherwise the part after the last slash would be
  // empty and could not match the filename.
  QString path = row.savePath;
  if (path.isEmpty()) return {};
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash >= 0 && path.mid(slash + 1) == row.filename) return slash == 0 ? QStringLiteral("/") : path.left(slash);
  return path;
}

// What tells a file apart from a changed one without reading it again.
struct SourceStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // Device and inode reveal a file replaced under the same name; size and modification time, down
  // to the nanosecond, reveal one rewritten in place.
  bool operator==(const SourceStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// Uses lstat so that a symbolic link is refused as not regular. Stamping its target would be
// misleading, because the later unlink would remove the link and leave the target's plaintext
// behind.
Result<SourceStamp> stampOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
    return Result<SourceStamp>::failure(fileError(QStringLiteral("Cannot stat"), path, errno));
  }
  if (!S_ISREG(info.st_mode)) return Result<SourceStamp>::failure(VaultException(QStringLiteral("move_source_unavailable")));
  return Result<SourceStamp>::success(SourceStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim});
}

// A rename changes the folder, not the file, so it is the folder's own descriptor that has to be
// flushed. A folder that cannot be opened counts as not flushed.
bool fsyncFolder(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Never over an existing object; both folders flushed so the rename survives a power cut.
Result<void> renameIntoPlace(const QString& from, const QString& to) {
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST in the same step as the rename, leaving
  // no gap between a check and the move.
  if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), RENAME_NOREPLACE) != 0) {
    return Result<void>::failure(fileError(QStringLiteral("Rename failed"), to, errno));
  }
  // A failure here comes after the rename, so the file is already at `to`. That is one reason why
  // discardObjects looks for an id in both folders.
  if (!fsyncFolder(QFileInfo(to).path()) || !fsyncFolder(QFileInfo(from).path())) {
    return Result<void>::failure(fileError(QStringLiteral("Flush failed"), to, errno));
  }
  return Result<void>::success();
}

// True when nothing is left at the path; links are removed, never followed.
bool removeEntry(const QString& path) {
  const QByteArray bytes = QFile::encodeName(path);
  struct stat info {};
  // An entry that is already absent is a success. Another error, such as a folder that may not be
  // searched, says nothing about the entry and so counts as still there.
  if (::lstat(bytes.constData(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode)) {
    QDir(path).removeRecursively();
  } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
    ::unlink(bytes.constData());
  } else {
    return false;
  }
  // The removal calls above are not checked one by one; this second look decides, so a
  // half-emptied folder answers false.
  return ::lstat(bytes.constData(), &info) != 0 && errno == ENOENT;
}

// Ids a and b give {"objects":["a","b"]}. The text goes into the journal before the first object
// is written, so the operation names its files even if the process stops midway.
QString objectsDetailJson(const QStringList& objectIds) {
  // Every id is a checked UUID: nothing in it needs escaping.
  QStringList quoted;
  for (const QString& id : objectIds) quoted.append(QLatin1Char('"') + id + QLatin1Char('"'));
  return QStringLiteral("{\"objects\":[") + quoted.join(QLatin1Char(',')) + QStringLiteral("]}");
}

// The front of the manifest is taken as the primary file, so the manifest has to keep the order of
// the resolved files with the primary first.
VaultMetadata metadataOf(const database::Download& row, const QString& directory, QStringList tags,
                         std::vector<VaultObjectManifestEntry> manifest) {
  VaultMetadata m;
  m.displayName = row.filename;
  const qsizetype dot = row.filename.lastIndexOf(QLatin1Char('.'));
  // The dot is kept and only the last one counts: "clip.tar.gz" gives ".gz", "README" gives an
  // empty string and ".env" gives ".env".
  m.extension = dot < 0 ? QString() : row.filename.mid(dot);
  m.originalDirectory = directory;
  m.url = row.url;
  m.sourceUrl = row.sourceUrl;
  m.sourceKind = row.sourceKind;
  m.sourceId = row.sourceId;
  m.sourceSelectionId = row.sourceSelectionId;
  m.sourceCollectionUrl = row.sourceCollectionUrl;
  m.title = row.title;
  m.description = row.description;
  m.uploader = row.uploader;
  m.thumbnailUrl = row.thumbnail;
  m.platform = row.platform;
  m.userNote = row.userNote;
  // Sorting makes the stored list independent of the order in which the query returned the tags.
  tags.sort();
  m.tags = std::move(tags);
  m.playlistId = row.playlistId;
  m.playlistTitle = row.playlistTitle;
  m.playlistIndex = row.playlistIndex;
  m.chaptersJson = row.chaptersJson;
  m.duration = row.duration;
  m.viewCount = row.viewCount;
  m.uploadDate = row.uploadDate;
  // Read before the manifest is moved from on the next line; the other way round the front entry
  // would be gone.
  m.sha256Primary = manifest.empty() ? QString() : manifest.front().sha256;
  m.objects = std::move(manifest);
  return m;
}

}  // namespace

VaultMoveService::VaultMoveService(database::GeneratedAppDatabase& db, VaultRepositoryImpl& repository, VaultCapacityRepository& capacity,
                                   VaultPathResolver paths, std::shared_ptr<VaultRelatedFileResolver> resolver, Options options)
    : db_(db), repository_(repository), capacity_(capacity), paths_(std::move(paths)), resolver_(std::move(resolver)),
      options_(std::move(options)) {
  // The fallback resolver captures a pointer to the database, not to this service, so a shared
  // resolver may outlive the service but not the database.
  if (!resolver_) {
    database::GeneratedAppDatabase* database = &db_;
    resolver_ = std::make_shared<VaultRelatedFileResolverImpl>([database](qint64 id, QString path) {
      return database::ConversionJobQueries(*database).countConversionJobsLinkedTo(id, std::move(path));
    });
  }
  // The braces are left out because the ids become file names, and VaultPathResolver refuses an id
  // that begins with "{".
  if (!options_.newId) options_.newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
  if (!options_.evictThumbnail) options_.evictThumbnail = [](const QString& url) { desktop::AppImageCache::cache().remove(QUrl(url)); };
  if (!options_.encrypt) options_.encrypt = &encryptFileInWorker;
}

VaultMoveService::~VaultMoveService() = default;

QCoro::Task<VaultMoveOutcome> VaultMoveService::moveToVault(qint64 downloadId, MasterKey masterKey, Progress onProgress) {
  // Tested before the lookup, so during a reset even a repeat call for a running move is refused
  // instead of joined.
  if (!accepting_) co_return VaultMoveFailed{QStringLiteral("vault_reset_in_progress")};
  // Nothing suspends between this lookup and the emplace below, so two calls on the same thread
  // cannot both start a move. A joining call's own key and progress callback go unused.
  if (auto running = running_.find(downloadId); running != running_.end()) {
    // The future is copied because the running move erases its map entry before it finishes the
    // promise, which would leave a reference into the map dangling.
    QFuture<VaultMoveOutcome> shared = running->second;
    co_return co_await shared;
  }
  QPromise<VaultMoveOutcome> promise;
  promise.start();
  running_.emplace(downloadId, promise.future());
  VaultMoveOutcome outcome = co_await guardedMove(downloadId, std::move(masterKey), std::move(onProgress));
  // Erased before the promise is finished: finishing wakes quiesceForReset, which looks at
  // running_ again and must not find a move that is already over.
  running_.erase(downloadId);
  promise.addResult(outcome);
  promise.finish();
  co_return outcome;
}

QCoro::Task<void> VaultMoveService::quiesceForReset() {
  // Closed before the wait, so no new move can enter running_ while the loop drains it. It stays
  // closed until resumeAfterReset.
  accepting_ = false;
  while (!running_.empty()) {
    // Takes the first entry afresh each round, since entries vanish during the wait and an
    // iterator kept across it could be invalid.
    QFuture<VaultMoveOutcome> first = running_.begin()->second;
    (void)co_await first;
  }
}

QCoro::Task<VaultMoveOutcome> VaultMoveService::guardedMove(qint64 downloadId, MasterKey masterKey, Progress onProgress) {
  // The move works on its own copy, so wiping it afterwards leaves the caller's key usable.
  MasterKey copy = copyForWorker(masterKey);
  if (!copy) co_return VaultMoveFailed{QStringLiteral("vault_locked")};
  VaultMoveOutcome outcome = VaultMoveFailed{QStringLiteral("unknown_error")};
  try {
    // A success here may still carry a blocked or failed outcome; those pass through unchanged,
    // and only errors and exceptions are scrubbed down to a code.
    auto moved = co_await move(downloadId, copy, std::move(onProgress));
    outcome = moved.isSuccess() ? moved.dataOrThrow() : VaultMoveOutcome(VaultMoveFailed{scrubVaultError(moved.exceptionOrNull()).code()});
  } catch (...) {
    outcome = VaultMoveFailed{scrubCurrentVaultError().code()};
  }
  // Success, failure and exception all arrive here, so the copy is wiped on each of these paths. A
  // return from inside the try would skip it, and wiping earlier would take the key from
  // encryption or from createItem.
  copy->zero();
  if (options_.onKeyReleased) options_.onKeyReleased(*copy);
  co_return outcome;
}

QCoro::Task<Result<VaultResolution>> VaultMoveService::resolveForConfirmation(qint64 downloadId) {
  auto found = co_await database::DownloadQueries(db_).getDownloadById(downloadId);
  if (found.isFailure()) co_return Result<VaultResolution>::failure(found.exceptionOrNull());
  const auto& row = found.dataOrThrow();
  // A row that is missing, unfinished or already vaulted is answered like a missing file: as a
  // blocker the user can be shown, not as an error.
  if (!row || row->status != QLatin1String("completed") || row->isVaulted) co_return Result<VaultResolution>::success(moveMissingPrimary());
  auto link = co_await database::EngineLinkQueries(db_).getDownloadEngineLink(downloadId);
  if (link.isFailure()) co_return Result<VaultResolution>::failure(link.exceptionOrNull());
  auto resolved = co_await resolver_->resolve(downloadId, row->downloadMethod, row->filename, sourceDirectoryOf(*row));
  if (resolved.isFailure() || !link.dataOrThrow()) co_return resolved;
  VaultResolution resolution = resolved.dataOrThrow();
  // Added to whatever the resolver found instead of replacing it, so the user sees all the reasons
  // at once. Without a link the resolver's answer is returned as it came.
  resolution.blockers.push_back(VaultBlocker{VaultBlockerReason::daemonOwned});
  co_return Result<VaultResolution>::success(std::move(resolution));
}

bool VaultMoveService::discardObjects(const VaultPathResolver& paths, const QStringList& objectIds) {
  bool gone = true;
  for (const QString& id : objectIds) {
    auto tmp = paths.tmpObjectFile(id);
    auto object = paths.objectFile(id);
    // An id that yields no path spoils the result but not the loop: the remaining ids are still
    // deleted.
    if (tmp.isFailure() || object.isFailure()) {
      gone = false;
      continue;
    }
    // removeEntry stands on the left of && so that it runs even when `gone` is already false;
    // swapped, the first failure would leave the later files in place.
    gone = removeEntry(tmp.dataOrThrow()) && gone;
    gone = removeEntry(object.dataOrThrow()) && gone;
  }
  return gone;
}

QCoro::Task<MoveResult> VaultMoveService::move(qint64 downloadId, MasterKey key, Progress onProgress) {
  // Wraps a refusal with a known code as a successful result. MoveResult::failure is for
  // exceptions, whose code guardedMove works out.
  const auto failed = [](QString code) { return MoveResult::success(VaultMoveFailed{std::move(code)}); };

  // Resolved again even if the user has just confirmed, because files, links and the row may have
  // changed in the meantime.
  auto resolution = co_await resolveForConfirmation(downloadId);
  if (resolution.isFailure()) co_return MoveResult::failure(resolution.exceptionOrNull());
  if (!resolution.dataOrThrow().blockers.empty()) co_return MoveResult::success(VaultMoveBlocked{resolution.dataOrThrow().blockers});
  const std::vector<VaultCandidateFile> files = resolution.dataOrThrow().files;

  auto found = co_await database::DownloadQueries(db_).getDownloadById(downloadId);
  if (found.isFailure()) co_return MoveResult::failure(found.exceptionOrNull());
  if (!found.dataOrThrow()) co_return failed(QStringLiteral("move_source_unavailable"));
  // A copy, because the metadata and the cleanup after the commit still read it when the stored
  // row may have changed.
  const database::Download row = *found.dataOrThrow();
  const QString directory = sourceDirectoryOf(row);

  // A token already bound to the download is reused; only without one is a new reservation
  // requested.
  auto bound = co_await capacity_.tokenForDownload(downloadId);
  if (bound.isFailure()) co_return MoveResult::failure(bound.exceptionOrNull());
  std::optional<VaultCapacityToken> token = bound.dataOrThrow();
  if (!token) {
    const VaultCapacityResult reserved = co_await capacity_.tryReserveExistingMoves({{options_.newId(), downloadId}});
    const auto* granted = std::get_if<VaultCapacityGranted>(&reserved);
    // A grant without tokens is handled as a refusal, since front() needs at least one. If no
    // refusal code fits, the storage-unavailable code stands in.
    if (!granted || granted->tokens.empty()) {
      const QString refusal = vaultCapacityRefusalCode(reserved);
      co_return failed(refusal.isEmpty() ? VaultCapacityStorageUnavailable::kCode : refusal);
    }
    token = granted->tokens.front();
  }
  // Nothing has been journalled or written yet, so this refusal leaves the reservation as it was
  // found.
  if (token->phase != VaultReservationPhase::reserved) co_return failed(QStringLiteral("vault_reservation_not_ready"));
  const VaultCapacityToken reservation = *token;
  const QString itemId = reservation.vaultItemId;
  QStringList objectIds;
  // One id per file, made before the journal entry that lists them. Position i means the same file
  // in files, objectIds and stamps.
  for (std::size_t i = 0; i < files.size(); ++i) objectIds.append(options_.newId());

  // A failed move gives its reservation back so that the download can be moved later.
  const auto release = [this, reservation]() -> QCoro::Task<Result<void>> {
    // An existing-move reservation is deleted outright; another kind is kept and only taken back
    // from committing.
    if (reservation.kind == VaultReservationKind::existingMove) co_return co_await capacity_.deleteReservation(reservation.reservationId);
    auto rolled = co_await capacity_.rollbackCommitting(reservation.reservationId);
    if (rolled.isFailure()) co_return Result<void>::failure(rolled.exceptionOrNull());
    co_return Result<void>::success();
  };

  // Journalled before any object file exists, so a failure here has only the reservation to give
  // back.
  auto begun = co_await repository_.beginOperation(objectsDetailJson(objectIds), itemId);
  if (begun.isFailure()) {
    (void)co_await release();
    co_return failed(scrubVaultError(begun.exceptionOrNull()).code());
  }
  const QString operationId = begun.dataOrThrow();

  // Pre-commit: everything undoable.
  std::vector<VaultObjectManifestEntry> manifest;
  std::vector<VaultIndexObject> indexObjects;
  qint64 totalSize = 0;
  std::vector<SourceStamp> stamps;
  // The lambda gathers the early exits into one result, leaving a single place for the undo. It
  // must be awaited within this expression: its captures live in a temporary that ends with the
  // statement, and a task awaited later would read them after that.
  auto prepared = co_await [&]() -> QCoro::Task<Result<VaultMetadata>> {
    using Prepared = Result<VaultMetadata>;
    if (auto layout = paths_.ensureLayout(); layout.isFailure()) co_return Prepared::failure(layout.exceptionOrNull());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const QString& objectId = objectIds.at(qsizetype(i));
      auto tmp = paths_.tmpObjectFile(objectId);
      if (tmp.isFailure()) co_return Prepared::failure(tmp.exceptionOrNull());
      // Stamped before and after encryption; equal stamps mean the sealed bytes come from one
      // state of the file.
      auto before = stampOf(files[i].path);
      if (before.isFailure()) co_return Prepared::failure(before.exceptionOrNull());
      auto encrypted = co_await options_.encrypt(files[i].path, tmp.dataOrThrow(), key, objectId);
      if (encrypted.isFailure()) co_return Prepared::failure(encrypted.exceptionOrNull());
      const VaultEncryptResult sealed = encrypted.dataOrThrow();
      const QFileInfo written(tmp.dataOrThrow());
      // Compares the reported size with what is on disk, so a truncated object fails here while
      // the source still exists.
      if (!written.exists() || written.size() != sealed.encryptedSizeBytes) {
        co_return Prepared::failure(core::FileSystemException(QStringLiteral("encrypted object size mismatch")));
      }
      auto after = stampOf(files[i].path);
      if (after.isFailure()) co_return Prepared::failure(after.exceptionOrNull());
      // If a 1000-byte source grows to 1200 bytes while it is read, the stamps differ and the move
      // stops. The size test also catches a read that ended early on an unchanged file.
      if (!(after.dataOrThrow() == before.dataOrThrow()) || after.dataOrThrow().size != sealed.plainSizeBytes) {
        co_return Prepared::failure(VaultException(QStringLiteral("move_source_unavailable")));
      }
      stamps.push_back(after.dataOrThrow());
      auto object = paths_.objectFile(objectId);
      if (object.isFailure()) co_return Prepared::failure(object.exceptionOrNull());
      // Renamed only after the checks above, so an object that failed them stays in the tmp
      // folder.
      if (auto renamed = renameIntoPlace(tmp.dataOrThrow(), object.dataOrThrow()); renamed.isFailure()) {
        co_return Prepared::failure(renamed.exceptionOrNull());
      }
      manifest.push_back(VaultObjectManifestEntry{objectId, files[i].role, QFileInfo(files[i].path).fileName(), std::nullopt,
                                                  sealed.plainSizeBytes, sealed.sha256});
      // The index lists the object as it was hashed while written: the commit reads no file again.
      indexObjects.push_back(VaultIndexObject{objectId, vaultObjectRoleName(files[i].role), sealed.plainSizeBytes,
                                              sealed.encryptedSizeBytes, sealed.sha256, sealed.objectFile.sha256,
                                              sealed.objectFile.headerSha256});
      // Counts files, not bytes: three files report 1 of 3, 2 of 3 and 3 of 3, however large each
      // is.
      if (onProgress) onProgress(int(i + 1), int(files.size()));
      totalSize += sealed.plainSizeBytes;
    }
    // Reached only when every object has been renamed and both folders flushed, which is what this
    // phase vouches for.
    if (auto advanced = co_await repository_.advanceOperation(operationId, VaultOperationPhase::objectsVerified); advanced.isFailure()) {
      co_return Prepared::failure(advanced.exceptionOrNull());
    }
    if (options_.onStep) options_.onStep(QStringLiteral("objectsVerified"));
    auto tags = co_await database::MediaQueries(db_).getTagsForDownload(downloadId);
    if (tags.isFailure()) co_return Prepared::failure(tags.exceptionOrNull());
    VaultMetadata metadata = metadataOf(row, directory, tags.dataOrThrow(), manifest);
    // A source changed since it was sealed would be deleted unsaved.
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Every file is looked at again, because the first may have been sealed long before the last
      // was done.
      auto now = stampOf(files[i].path);
      if (now.isFailure()) co_return Prepared::failure(now.exceptionOrNull());
      if (!(now.dataOrThrow() == stamps[i])) co_return Prepared::failure(VaultException(QStringLiteral("move_source_unavailable")));
    }
    // Last of the preparations: once the reservation is committing, createItem follows without
    // further checks. A false answer means the reservation was not accepted for committing and is
    // treated like an error.
    auto marked = co_await capacity_.markCommitting(downloadId, reservation.reservationId, itemId);
    if (marked.isFailure()) co_return Prepared::failure(marked.exceptionOrNull());
    if (!marked.dataOrThrow()) co_return Prepared::failure(VaultException(QStringLiteral("vault_reservation_commit_rejected")));
    co_return Prepared::success(std::move(metadata));
  }();

  core::ExceptionPtr preCommitError;
  if (prepared.isFailure()) {
    preCommitError = prepared.exceptionOrNull();
  } else {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const VaultItemEntity item{itemId, downloadId, totalSize, qint64(files.size()), VaultItemStatus::active, now, now, std::nullopt};
    // A failed commit joins the preparation failures in preCommitError, so both take the same undo
    // below.
    auto committed = co_await repository_.createItem(item, key, prepared.dataOrThrow(), operationId, reservation.reservationId,
                                                   std::move(indexObjects));
    if (committed.isFailure()) preCommitError = committed.exceptionOrNull();
  }
  if (preCommitError) {
    const QString code = scrubVaultError(preCommitError).code();
    // If an object resists deletion, the journal entry stays open and the reservation stays held,
    // because the files they stand for are still on disk.
    if (!discardObjects(paths_, objectIds)) co_return failed(code);
    // Recorded only once the objects are gone. The reservation is released before this result is
    // examined, so a journal error does not keep it occupied.
    auto advanced = co_await repository_.advanceOperation(operationId, VaultOperationPhase::failedBeforeCommit);
    (void)co_await release();
    if (advanced.isFailure()) co_return MoveResult::failure(advanced.exceptionOrNull());
    co_return failed(code);
  }
  if (options_.onStep) options_.onStep(QStringLiteral("committed"));

  // Committed: what follows is cleanup; its failures flag the item for the user.
  auto cleaned = co_await [&]() -> QCoro::Task<Result<bool>> {
    bool complete = true;
    for (const VaultCandidateFile& file : files) {
      // Freeing a large file's blocks takes long enough to stall the event loop.
      const QByteArray path = QFile::encodeName(file.path);
      // errno belongs to the thread that made the call, so it is read inside the worker and handed
      // back as the result.
      const int failure = co_await QtConcurrent::run([path] { return ::unlink(path.constData()) == 0 ? 0 : errno; });
      // A file that is already gone counts as deleted. Another error is remembered while the loop
      // goes on, so one stubborn file does not keep the rest in the clear.
      if (failure != 0 && failure != ENOENT) complete = false;
      if (options_.onStep) options_.onStep(QStringLiteral("deleted"));
    }
    if (row.thumbnail && !row.thumbnail->isEmpty()) {
      try {
        // An exception from the cache is swallowed: a leftover thumbnail does not turn a committed
        // move into a failed one.
        options_.evictThumbnail(*row.thumbnail);
      } catch (...) {
      }
    }
    // The inbox goes only after the plaintext files did. A folder that remains answers false, not
    // an error, and leads to the flagging below.
    if (reservation.kind == VaultReservationKind::directDownload && complete) {
      auto inbox = paths_.deleteReservationInbox(reservation.reservationId);
      if (inbox.isFailure()) co_return Result<bool>::failure(inbox.exceptionOrNull());
      complete = inbox.dataOrThrow();
    }
    if (complete) {
      auto advanced = co_await repository_.advanceOperation(operationId, VaultOperationPhase::committed);
      if (advanced.isFailure()) co_return Result<bool>::failure(advanced.exceptionOrNull());
      co_return Result<bool>::success(true);
    }
    auto flagged = co_await repository_.updateItemStatus(itemId, VaultItemStatus::publicCopyDeleteFailed);
    if (flagged.isFailure()) co_return Result<bool>::failure(flagged.exceptionOrNull());
    auto attention = co_await repository_.advanceOperation(operationId, VaultOperationPhase::needsAttention);
    if (attention.isFailure()) co_return Result<bool>::failure(attention.exceptionOrNull());
    co_return Result<bool>::success(false);
  }();
  // Only errors end here. A cleanup that answered false has already flagged the item and still
  // counts as a successful move, since the item is committed; for the same reason this branch
  // leaves the objects alone.
  if (cleaned.isFailure()) {
    (void)co_await repository_.updateItemStatus(itemId, VaultItemStatus::publicCopyDeleteFailed);
    (void)co_await repository_.advanceOperation(operationId, VaultOperationPhase::needsAttention);
    co_return failed(scrubVaultError(cleaned.exceptionOrNull()).code());
  }
  co_return MoveResult::success(VaultMoveSuccess{});
}

}  // namespace app::vault
