/*
 * Decides which database file is opened, restores one from an older place when needed, and
 * prepares SQLite for its use. resolveDatabaseFile prefers a primary file with content, then a
 * healthy legacy file, then a copy of the orphan, and otherwise names the primary path for a new
 * database. Copies are written to a staging file, checked there and only then renamed, so an
 * interrupted copy never stands under the final name. A marker file beside the primary carries a
 * failed restore over to a later start. The lock file and the SQLite temporary folder are handled
 * separately, by holdDatabaseForThisProcess and useSqliteTemporaryDirectory.
 */
#include "core/database/database_file.h"

#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "core/logging/app_logger.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <fcntl.h>
#include "core/database/sqlite_calls.h"
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace app::database {

using core::appLogger;
using core::Result;

namespace {

// An `error` of 0 means that no errno is known, as with QDir::mkpath, and leaves the system error
// out.
core::ExceptionPtr fileSystemError(const QString& message, const QString& path, int error) {
  return std::make_shared<core::FileSystemException>(message, path,
                                                     error != 0 ? std::optional(core::OsError::fromErrno(error))
                                                                : std::nullopt);
}

// rename(2): replaces the destination.
Result<void> renameFile(const QString& from, const QString& to) {
  // rename(2) works only within one file system. The callers here meet that by building the new
  // name from the old one with a suffix, or the reverse, so both lie in the same folder.
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    return Result<void>::failure(fileSystemError(QStringLiteral("Cannot rename file to '%1'").arg(to), from, errno));
  }
  return Result<void>::success();
}

Result<void> removeIfExists(const QString& path) {
  // A file that is already gone counts as deleted, so the optional side files need no check
  // beforehand.
  if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
    return Result<void>::failure(fileSystemError(QStringLiteral("Cannot delete file"), path, errno));
  }
  return Result<void>::success();
}

// Copies the source into the staging file through the online backup and leaves a self-contained,
// checked file there. The source is opened read-only.
Result<void> copyIntoStaging(const QString& source, const QString& staging) {
  auto sourceConnection = SqliteConnection::open(source, SqliteConnection::Mode::readOnly);
  if (sourceConnection.isFailure()) return Result<void>::failure(sourceConnection.exceptionOrNull());
  std::unique_ptr<SqliteConnection> from = std::move(sourceConnection).dataOrThrow();
  auto stagingConnection = SqliteConnection::open(staging, SqliteConnection::Mode::readWriteCreate);
  if (stagingConnection.isFailure()) return Result<void>::failure(stagingConnection.exceptionOrNull());
  std::unique_ptr<SqliteConnection> to = std::move(stagingConnection).dataOrThrow();

  // Callers build their error before this closes the connections, because fromConnection still
  // reads the open handle.
  auto fail = [&](core::ExceptionPtr error) {
    // Staging first, then the source.
    (void)to->close();
    (void)from->close();
    return Result<void>::failure(std::move(error));
  };

  sqlite3_backup* backup = sqlite3_backup_init(to->handle(), "main", from->handle(), "main");
  // SQLite stores a failure to start the backup on the destination connection, so the error is
  // read from `to`.
  if (backup == nullptr) {
    return fail(std::make_shared<SqliteException>(
        SqliteException::fromConnection(to->handle(), SQLITE_ERROR, QStringLiteral("while starting the backup"))));
  }
  // A page count of -1 copies everything in one step. The finish call must follow even a failed
  // step, since it frees the backup object; that is why both results are taken first and judged
  // afterwards. A failed step takes precedence: a step result of 5 is reported as 5 whatever
  // finish returns.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE || finished != SQLITE_OK) {
    const int code = stepped != SQLITE_DONE ? stepped : finished;
    return fail(std::make_shared<SqliteException>(code, QString::fromUtf8(sqlite3_errstr(code)),
                                                  QStringLiteral("while copying the database")));
  }
  // One self-contained file without side files.
  for (const QString& pragma : {QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), QStringLiteral("PRAGMA journal_mode = DELETE")}) {
    // A copy of a WAL database is itself in WAL mode. The checkpoint first moves the log into the
    // main file, then the mode change does away with the side files. Both are needed because the
    // later rename moves only the main file.
    auto done = to->executeScript(pragma);
    if (done.isFailure()) return fail(done.exceptionOrNull());
  }
  // Checks the copy in its final form, after the journal mode has changed.
  auto checked = quickCheckPasses(*to);
  if (checked.isFailure()) return fail(checked.exceptionOrNull());
  if (!checked.dataOrThrow()) {
    return fail(std::make_shared<FormatException>(QStringLiteral("SQLite backup failed quick_check")));
  }
  // Both connections are closed before either result is looked at, so a failed close of the
  // staging file does not leave the source open, and the staging file is closed before the caller
  // renames it.
  auto closedStaging = to->close();
  auto closedSource = from->close();
  if (closedStaging.isFailure()) return closedStaging;
  return closedSource;
}

// A private copy of a file that must never be written (the orphan): even a read-only connection
// rewrites the shared-memory index of a database in WAL mode, so checks and copies read this
// snapshot of the database and its WAL instead.
class SourceSnapshot final {
public:
  // A leftover folder is cleared first because QFile::copy does not overwrite. The WAL is copied
  // under the matching name, "x.db.db-wal" beside "x.db.db", since SQLite finds it by name and it
  // may hold committed data. The "-shm" file is left out because SQLite can rebuild it. file_ is
  // set last, so a failure at any step leaves it empty.
  SourceSnapshot(const QString& source, const QString& folder) : folder_(folder) {
    QDir(folder_).removeRecursively();
    if (!QDir().mkpath(folder_)) return;
    const QString copy = QDir(folder_).filePath(QFileInfo(source).fileName());
    if (!QFile::copy(source, copy)) return;
    const QString wal = source + QLatin1String("-wal");
    if (QFileInfo::exists(wal) && !QFile::copy(wal, copy + QLatin1String("-wal"))) return;
    file_ = copy;
  }
  // Deletes the copy, so file() may be used only while the snapshot object lives.
  ~SourceSnapshot() { QDir(folder_).removeRecursively(); }
  SourceSnapshot(const SourceSnapshot&) = delete;
  SourceSnapshot& operator=(const SourceSnapshot&) = delete;

  // Empty when the snapshot could not be made.
  const QString& file() const { return file_; }

private:
  QString folder_;
  QString file_;
};

// Lies beside the primary, so nothing is written in the orphan's folder.
QString snapshotFolder(const QString& primary) { return primary + QLatin1String(".orphan-snapshot"); }

// Best effort: if the marker cannot be written, the start goes on and no retry is noted. QSaveFile
// puts the file in place only at commit, so a half-written marker does not appear. Its existence
// is what resolveDatabaseFile tests, not the path stored in it.
void markRestorePending(const QString& primary, const QString& orphan) {
  QSaveFile marker(pendingRestoreMarker(primary));
  if (!marker.open(QIODevice::WriteOnly)) return;
  marker.write(QFile::encodeName(orphan));
  (void)marker.commit();
}

// Moves the database files of `file` to the same names under `aside`; undoes the moves made when
// one fails.
Result<void> setAside(const QString& file, const QString& aside) {
  // Both lists have the same order, so index i pairs the old and new name of the main file, "-wal"
  // and "-shm". They have to move together because recent commits may exist only in the WAL.
  const QStringList from = databaseFilesOf(file);
  const QStringList to = databaseFilesOf(aside);
  QList<int> moved;
  for (int i = 0; i < from.size(); ++i) {
    if (!QFileInfo::exists(from[i])) continue;
    auto renamed = renameFile(from[i], to[i]);
    if (renamed.isFailure()) {
      // If the main file (0) has moved and "-wal" (1) fails, `moved` holds only 0 and that file is
      // renamed back. The first error is returned, whatever comes of the undo.
      for (int j : moved) (void)renameFile(to[j], from[j]);
      return renamed;
    }
    moved.append(i);
  }
  return Result<void>::success();
}

// An earlier start could not copy the orphan and started a new database; try again now. The
// database used since then is kept under another name, not deleted.
void retryPendingRestore(const QString& primary, const QString& orphan) {
  const QString marker = pendingRestoreMarker(primary);
  // With the orphan gone there is nothing left to restore, so the marker goes too and later starts
  // skip the retry.
  if (!QFileInfo::exists(orphan)) {
    QFile::remove(marker);
    return;
  }
  const SourceSnapshot snapshot(orphan, snapshotFolder(primary));
  // Leaves the marker in place, so the next start tries again.
  if (snapshot.file().isEmpty() || !isHealthySqliteDatabase(snapshot.file())) return;

  const QString staging = stagingDatabaseFile(primary);
  const QString aside = primary + QLatin1String(".replaced-") + QString::number(QDateTime::currentSecsSinceEpoch());
  // Each step runs only if the one before succeeded. The current database is not touched until the
  // staging copy is complete and checked, so a failed copy costs nothing.
  Result<void> outcome = deleteDatabaseFiles(staging);
  if (outcome.isSuccess()) outcome = copyIntoStaging(snapshot.file(), staging);
  if (outcome.isSuccess()) outcome = setAside(primary, aside);
  if (outcome.isSuccess()) {
    outcome = renameFile(staging, primary);
    // The primary's name is free at this point; moving the set-aside files back lets this start go
    // on with the database used so far.
    if (outcome.isFailure()) (void)setAside(aside, primary);
  }
  if (outcome.isFailure()) {
    appLogger.error(QStringLiteral("DB orphan recovery to Application Support failed again; keeping the current "
                                   "database and trying again at the next start."),
                    outcome.exceptionOrNull());
    return;
  }
  // Removed only after success. If it stayed, the next start would set the restored database aside
  // and copy the orphan again, dropping newer changes from use.
  QFile::remove(marker);
  appLogger.warning(QStringLiteral("DB recovery: restored the legacy double-extension database in Application Support "
                                   "after an earlier failed attempt. The orphan remains untouched; the database used "
                                   "meanwhile was kept as ") +
                    QFileInfo(aside).fileName());
}

}  // namespace

QString primaryDatabaseFile(const QString& applicationSupportDirectory, const QString& baseName) {
  return QDir(applicationSupportDirectory).filePath(baseName + QLatin1String(".db"));
}

QString legacyDatabaseFile(const QString& documentsDirectory, const QString& baseName) {
  return QDir(documentsDirectory).filePath(baseName + QLatin1String(".db"));
}

// Base name "x" gives "x.db.db", where the legacy file is "x.db".
QString orphanDatabaseFile(const QString& documentsDirectory, const QString& baseName) {
  return QDir(documentsDirectory).filePath(baseName + QLatin1String(".db.db"));
}

QString stagingDatabaseFile(const QString& destination) { return destination + QLatin1String(".migrating"); }

QString pendingRestoreMarker(const QString& primary) { return primary + QLatin1String(".restore-pending"); }

// setAside relies on this fixed order to pair names.
QStringList databaseFilesOf(const QString& file) {
  return {file, file + QLatin1String("-wal"), file + QLatin1String("-shm")};
}

// A zero-byte file counts as no database, since SQLite can leave one behind when a new database is
// opened but never written.
bool fileHasContent(const QString& file) {
  const QFileInfo info(file);
  return info.exists() && info.size() > 0;
}

// A sound database yields one row, "ok"; the argument 1 stops the check at the first problem. A
// failure means that the check could not run, while false means that it ran and found damage, gave
// no rows or gave a null text.
Result<bool> quickCheckPasses(SqliteConnection& connection) {
  auto rows = connection.select(SqlStatement{QStringLiteral("PRAGMA quick_check(1)")});
  if (rows.isFailure()) return Result<bool>::failure(rows.exceptionOrNull());
  const QueryResult& result = rows.dataOrThrow();
  if (result.rows.empty()) return Result<bool>::success(false);
  for (const SqlRow& row : result.rows) {
    if (row.size() == 0 || row.at(0).toText().value_or(QString()).toLower() != QLatin1String("ok")) {
      return Result<bool>::success(false);
    }
  }
  return Result<bool>::success(true);
}

// A missing or empty file is refused without a log entry. A warning is logged when the file cannot
// be opened or the check cannot run, but not when the check completes and reports damage.
bool isHealthySqliteDatabase(const QString& file) {
  if (!fileHasContent(file)) return false;
  auto opened = SqliteConnection::open(file, SqliteConnection::Mode::readOnly);
  core::ExceptionPtr failure = opened.exceptionOrNull();
  bool healthy = false;
  if (opened.isSuccess()) {
    std::unique_ptr<SqliteConnection> connection = std::move(opened).dataOrThrow();
    auto checked = quickCheckPasses(*connection);
    if (checked.isSuccess()) {
      healthy = checked.dataOrThrow();
    } else {
      failure = checked.exceptionOrNull();
    }
    (void)connection->close();
  }
  if (failure) {
    appLogger.warning(QStringLiteral("DB path selection skipped a legacy database that could not be read."), failure);
  }
  return healthy;
}

// Stops at the first file that cannot be deleted and leaves those after it in place.
Result<void> deleteDatabaseFiles(const QString& file) {
  for (const QString& path : databaseFilesOf(file)) {
    auto removed = removeIfExists(path);
    if (removed.isFailure()) return removed;
  }
  return Result<void>::success();
}

// The destination is left alone until the copy has passed its check. After a failure the staging
// files may remain; the next call clears them.
Result<void> backupSqliteDatabase(const QString& source, const QString& destination) {
  const QString staging = stagingDatabaseFile(destination);
  // A leftover of an interrupted copy.
  auto cleared = deleteDatabaseFiles(staging);
  if (cleared.isFailure()) return cleared;
  auto copied = copyIntoStaging(source, staging);
  if (copied.isFailure()) return copied;
  // Stale side files of an empty database would otherwise be applied to the copy.
  if (!fileHasContent(destination)) {
    auto removed = deleteDatabaseFiles(destination);
    if (removed.isFailure()) return removed;
  }
  return renameFile(staging, destination);
}

// Once the support folder exists, this always succeeds; unusable candidates only change which path
// is returned, and that file may not exist yet. For base name "x" the candidates are "x.db" in the
// support folder, "x.db" in the documents folder, then "x.db.db" there, copied to the first path.
Result<QString> resolveDatabaseFile(const QString& applicationSupportDirectory, const QString& baseName,
                                    const QString& documentsDirectory) {
  // Comes first because the snapshot, staging and marker files are all created in this folder.
  if (!QDir().mkpath(applicationSupportDirectory)) {
    return Result<QString>::failure(fileSystemError(QStringLiteral("Cannot create the application support folder"),
                                                    applicationSupportDirectory, 0));
  }
  const QString primary = primaryDatabaseFile(applicationSupportDirectory, baseName);
  const QString orphan = orphanDatabaseFile(documentsDirectory, baseName);

  // The primary file is trusted as it is: a damaged primary is reported by the open, not replaced.
  if (fileHasContent(primary)) {
    if (QFileInfo::exists(pendingRestoreMarker(primary))) retryPendingRestore(primary, orphan);
    return Result<QString>::success(primary);
  }

  const QString legacy = legacyDatabaseFile(documentsDirectory, baseName);
  // A healthy legacy file is used where it lies and is not copied, so later starts take this
  // branch again as long as the primary stays empty.
  if (isHealthySqliteDatabase(legacy)) return Result<QString>::success(legacy);

  if (fileHasContent(orphan)) {
    const SourceSnapshot snapshot(orphan, snapshotFolder(primary));
    if (!snapshot.file().isEmpty() && isHealthySqliteDatabase(snapshot.file())) {
      auto copied = backupSqliteDatabase(snapshot.file(), primary);
      if (copied.isSuccess()) {
        // An old marker would make the next start treat this restored file as a stopgap and
        // replace it.
        QFile::remove(pendingRestoreMarker(primary));
        appLogger.warning(QStringLiteral("DB recovery: restored the legacy double-extension database in Application "
                                         "Support. The orphan remains untouched."));
      } else {
        appLogger.error(QStringLiteral("DB orphan recovery to Application Support failed; starting from the safe "
                                       "destination while preserving the orphan."),
                        copied.exceptionOrNull());
        // The new database will soon give the primary content, and later starts then return early
        // above. The marker is what still leads them to retryPendingRestore.
        markRestorePending(primary, orphan);
      }
      return Result<QString>::success(primary);
    }
  }
  return Result<QString>::success(primary);
}

// Set before the first access in WAL mode, exclusive locking makes SQLite keep the WAL index in
// heap memory instead of a "-shm" file. The timeout goes first so that a held lock is waited for,
// up to 5000 ms, rather than failing at once.
Result<void> holdWalIndexInProcess(SqliteConnection& connection) {
  auto timeout = connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000"));
  if (timeout.isFailure()) return timeout;
  return connection.executeScript(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"));
}

// A file of its own is needed: closing any descriptor of the database file would drop the POSIX
// locks this process holds on it through SQLite.
QString databaseLockFile(const QString& file) { return file + QLatin1String(".lock"); }

namespace {

// An open lock file with its exclusive lock; closing the descriptor releases it.
struct HeldLockFile {
  int fd = -1;
  // Also covers the early returns of holdDatabaseForThisProcess, where the last reference goes
  // away.
  ~HeldLockFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<void> holdDatabaseForThisProcess(SqliteConnection& connection) {
  const QString lockFile = databaseLockFile(connection.path());
  auto held = std::make_shared<HeldLockFile>();
  // Close-on-exec: a tool started by the application must not keep the lock after it quits.
  held->fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (held->fd < 0) {
    return Result<void>::failure(fileSystemError(QStringLiteral("Cannot open the database lock file"), lockFile, errno));
  }
  // LOCK_NB makes a second holder fail at once instead of waiting. The lock belongs to the open
  // file description, so another open of the same file conflicts even within this process. That
  // case is reported as SQLITE_BUSY, which lets hasSqliteCode recognize it like SQLite's own busy
  // failure; other errors stay file system errors.
  if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return Result<void>::failure(fileSystemError(QStringLiteral("Cannot lock the database"), lockFile, errno));
    }
    return Result<void>::failure(std::make_shared<SqliteException>(
        SQLITE_BUSY, QStringLiteral("database is locked"), QStringLiteral("while another process holds ") + lockFile));
  }
  // From here the connection shares ownership of the lock file; without this the lock would end
  // when the function returns.
  connection.keepWhileOpen(held);
  auto timeout = connection.executeScript(QStringLiteral("PRAGMA busy_timeout = 5000"));
  if (timeout.isFailure()) return timeout;
  return connection.executeScript(QStringLiteral("PRAGMA locking_mode = NORMAL"));
}

Result<void> useSqliteTemporaryDirectory(const QString& folder) {
  if (!QDir().mkpath(folder)) {
    return Result<void>::failure(fileSystemError(QStringLiteral("Cannot create the temporary folder"), folder, 0));
  }
  static std::mutex mutex;
  // The mutex covers the comparison and the swap together, so two workers that open at the same
  // time cannot both free the same old string.
  std::lock_guard lock(mutex);
  const SqliteCalls* calls = sqliteCalls();
  if (calls == nullptr) {
    return Result<void>::failure(std::make_shared<SqliteException>(SQLITE_ERROR, QStringLiteral("SQLite could not be loaded"),
                                                                   QStringLiteral("while setting the temporary folder")));
  }
  // A reference to SQLite's own global pointer, so the assignment below changes what SQLite uses.
  char*& directory = *calls->temp_directory;
  const QByteArray encoded = QFile::encodeName(QDir(folder).absolutePath());
  // With the same folder the pointer stays as it is, and a string that open connections may be
  // using is not freed.
  if (directory != nullptr && encoded == QByteArray(directory)) {
    return Result<void>::success();
  }
  char* previous = directory;
  // SQLite expects this string to come from its own allocator, hence sqlite3_mprintf. The old
  // string is freed only after the pointer has moved on, so the global does not point at freed
  // memory.
  directory = sqlite3_mprintf("%s", encoded.constData());
  sqlite3_free(previous);
  return Result<void>::success();
}

}  // namespace app::database
