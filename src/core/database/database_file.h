#pragma once

// Which database file to open: the primary file in the application support folder, an older file
// used in place from the documents folder, or a double-extension orphan copied into the primary
// place. Candidates are checked before they are trusted, and a source is never written.
//
// These functions block on disk and SQLite; the open procedure runs them on the database worker.

#include "core/database/sqlite_connection.h"
#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::database {

// "<base>.db" in the application support folder.
QString primaryDatabaseFile(const QString& applicationSupportDirectory, const QString& baseName);
// "<base>.db" in the documents folder: used in place when the primary has no content.
QString legacyDatabaseFile(const QString& documentsDirectory, const QString& baseName);
// "<base>.db.db" in the documents folder: only ever read.
QString orphanDatabaseFile(const QString& documentsDirectory, const QString& baseName);
// "<destination>.migrating": exists only while a copy is under way.
QString stagingDatabaseFile(const QString& destination);
// "<primary>.restore-pending": written when the orphan could not be copied, so that the copy is
// tried again at the next start instead of being forgotten once the primary has content.
QString pendingRestoreMarker(const QString& primary);

// F, F-wal and F-shm.
QStringList databaseFilesOf(const QString& file);

// The database file to open (see the header comment); creates the support folder when missing.
core::Result<QString> resolveDatabaseFile(const QString& applicationSupportDirectory, const QString& baseName,
                                          const QString& documentsDirectory);

// The file exists and is longer than 0 bytes; a file-system failure counts as no content.
bool fileHasContent(const QString& file);

// Has content, opens read-only and passes "PRAGMA quick_check(1)". Failures to open or check log
// a warning and count as unhealthy.
bool isHealthySqliteDatabase(const QString& file);

// "PRAGMA quick_check(1)" gave at least one row and every row's first value is "ok".
core::Result<bool> quickCheckPasses(SqliteConnection& connection);

// Copies the source database into place at the destination through SQLite's online backup, via
// the staging file, without writing to the source. Fails when the copy does not pass the quick
// check; the staging file then stays until the next attempt deletes it.
core::Result<void> backupSqliteDatabase(const QString& source, const QString& destination);

// Deletes each of the file's database files that exists.
core::Result<void> deleteDatabaseFiles(const QString& file);

// A connection setup: a busy time-out of 5,000 ms, then EXCLUSIVE locking mode, before the
// connection first enters WAL mode, so that SQLite keeps the WAL index in the process's memory and
// the file stays locked by this one connection (no read connection can open beside it).
core::Result<void> holdWalIndexInProcess(SqliteConnection& connection);

// "<file>.lock": held by the process whose connection writes the database.
QString databaseLockFile(const QString& file);

// The connection setup of the application's connection: a busy time-out of 5,000 ms and normal
// locking, so that read connections of this process read beside the writer in WAL mode. Other
// copies of the application are kept out by an exclusive lock on the lock file, held until the
// connection closes (released by the kernel when the process ends, never inherited by the tools
// it starts); a file locked by another process fails as "database is locked".
core::Result<void> holdDatabaseForThisProcess(SqliteConnection& connection);

// Points SQLite's process-wide temporary folder at `folder`, created when missing.
core::Result<void> useSqliteTemporaryDirectory(const QString& folder);

}  // namespace app::database
