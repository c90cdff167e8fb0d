/*
 * Checks which of three candidate files, primary, legacy or orphan, the database is opened from,
 * and what making that choice does to the files on disk. A test lays out real files in a temporary
 * folder, calls resolve(), and compares the answered path, row counts and file contents. Where
 * healthy candidates compete, they get different row counts, so a count tells whose rows were
 * read. The last three tests call the health check, the backup and the deletion directly.
 */
#include "core/database/database_file.h"

#include "core/database/sqlite_connection.h"
#include "database_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::database {
namespace {

using testing::fileBytes;
using testing::rawConnection;

const QString kBase = QStringLiteral("tarnu");

// Writes a database with `rows` rows in table t. With `crashImage`, the file is copied while its
// writer still holds it in WAL mode, so the copy has a -wal and a -shm and some rows live only in
// the -wal, as after a crash.
void writeDatabase(const QString& path, int rows, bool crashImage = false) {
  const QString scratch = path + QLatin1String(".scratch");
  auto writer = rawConnection(crashImage ? scratch : path);
  ASSERT_TRUE(writer);
  if (crashImage) {
    ASSERT_TRUE(writer->executeScript(QStringLiteral("PRAGMA journal_mode = WAL")).isSuccess());
  }
  ASSERT_TRUE(writer->executeScript(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")).isSuccess());
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(writer->execute(SqlStatement{QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {QStringLiteral("row")}})
                    .isSuccess());
  }
  if (crashImage) {
    // The copies must be taken before writer->close(), since closing the last connection
    // checkpoints the log and deletes it. The empty suffix stands for the main file, and the old
    // target is removed first because QFile::copy() does not overwrite.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
      QFile::remove(path + suffix);
      ASSERT_TRUE(QFile::copy(scratch + suffix, path + suffix)) << (path + suffix).toStdString();
    }
  }
  ASSERT_TRUE(writer->close().isSuccess());
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(scratch + suffix);
}

// Answers -1 when the file cannot be opened or read, so a failure cannot pass for an empty table.
// The read-only mode keeps a check from creating a missing file.
qint64 rowCount(const QString& path) {
  auto connection = rawConnection(path, SqliteConnection::Mode::readOnly);
  if (!connection) return -1;
  auto rows = connection->select(SqlStatement{QStringLiteral("SELECT count(*) FROM t")});
  return rows.isSuccess() ? rows.dataOrThrow().rows.at(0).at(0).integer().value_or(-1) : -1;
}

QByteArray digestOf(const QString& path) {
  return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256);
}

class DatabaseFileTest : public app::testing::TempDirTest {
protected:
  // The documents folder is created but the support folder is not; its two missing levels let a
  // test see that resolving creates them.
  void SetUp() override {
    TempDirTest::SetUp();
    support_ = tempDir().filePath(QStringLiteral("support/deep"));
    documents_ = tempDir().filePath(QStringLiteral("documents"));
    QDir().mkpath(documents_);
    primary_ = primaryDatabaseFile(support_, kBase);
    legacy_ = legacyDatabaseFile(documents_, kBase);
    orphan_ = orphanDatabaseFile(documents_, kBase);
  }

  // On failure the empty string comes back after the failure is recorded; it equals none of the
  // paths, so the caller's comparison fails too.
  QString resolve() {
    auto resolved = resolveDatabaseFile(support_, kBase, documents_);
    EXPECT_TRUE(resolved.isSuccess()) << testing::failureText(resolved).toStdString();
    return resolved.isSuccess() ? resolved.dataOrThrow() : QString();
  }

  QString support_, documents_, primary_, legacy_, orphan_;
};

TEST_F(DatabaseFileTest, FreshInstallChoosesThePrimaryAndCreatesOnlyItsFolder) {
  EXPECT_EQ(resolve(), primary_);
  EXPECT_TRUE(QFileInfo(support_).isDir());
  EXPECT_FALSE(QFileInfo::exists(primary_));
  EXPECT_EQ(primary_, QDir(support_).filePath(QStringLiteral("tarnu.db")));
}

// 5000 bytes of x are no SQLite file, yet a primary with content wins over a healthy legacy file
// and stays byte for byte the same.
TEST_F(DatabaseFileTest, PrimaryWithContentIsTrustedEvenWhenDamaged) {
  QDir().mkpath(support_);
  QFile garbage(primary_);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(5000, 'x'));
  garbage.close();
  writeDatabase(legacy_, 3);
  const QByteArray before = fileBytes(primary_);

  EXPECT_EQ(resolve(), primary_);
  EXPECT_EQ(fileBytes(primary_), before);
}

TEST_F(DatabaseFileTest, EmptyPrimaryAndHealthyLegacyUsesTheLegacyFileInPlace) {
  QDir().mkpath(support_);
  QFile empty(primary_);
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  writeDatabase(legacy_, 3);
  // Were the orphan preferred, the answer would be the primary path holding a copy with 5 rows
  // instead of the legacy path with 3.
  writeDatabase(orphan_, 5);

  EXPECT_EQ(resolve(), legacy_);
  EXPECT_EQ(QFileInfo(primary_).size(), 0);
  EXPECT_EQ(rowCount(legacy_), 3);
}

TEST_F(DatabaseFileTest, HealthyOrphanIsCopiedWithoutTouchingItOrItsSideFiles) {
  QFile notADatabase(legacy_);
  ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
  notADatabase.write(QByteArray(4096, 'n'));
  notADatabase.close();
  writeDatabase(orphan_, 40, /*crashImage=*/true);
  ASSERT_TRUE(QFileInfo::exists(orphan_ + QLatin1String("-wal")));
  QMap<QString, QByteArray> before;
  for (const QString& file : databaseFilesOf(orphan_)) before[file] = digestOf(file);
  // Leftovers of an interrupted copy.
  QDir().mkpath(support_);
  // A stale -wal or -shm would not belong to a freshly written staging file, so leftovers must be
  // cleared along with the main file.
  for (const QString& file : databaseFilesOf(stagingDatabaseFile(primary_))) {
    QFile leftover(file);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("stale");
  }

  EXPECT_EQ(resolve(), primary_);
  EXPECT_EQ(rowCount(primary_), 40);
  for (const QString& file : databaseFilesOf(orphan_)) EXPECT_EQ(digestOf(file), before[file]) << file.toStdString();
  for (const QString& file : databaseFilesOf(stagingDatabaseFile(primary_))) EXPECT_FALSE(QFileInfo::exists(file));
  // The copy is one self-contained file.
  EXPECT_FALSE(QFileInfo::exists(primary_ + QLatin1String("-wal")));
  EXPECT_FALSE(QFileInfo::exists(pendingRestoreMarker(primary_)));
}

TEST_F(DatabaseFileTest, FailedOrphanCopyIsTriedAgainAtTheNextStartWithoutLosingRows) {
  writeDatabase(orphan_, 12);
  // A folder where the staging file must go makes the copy fail.
  QDir().mkpath(stagingDatabaseFile(primary_));

  EXPECT_EQ(resolve(), primary_);
  EXPECT_FALSE(fileHasContent(primary_));
  // The marker is what carries the unfinished copy over to the next start.
  EXPECT_TRUE(QFileInfo::exists(pendingRestoreMarker(primary_)));

  // The session goes on with a new database at the primary path.
  writeDatabase(primary_, 2);
  // Next start, the obstacle is gone.
  ASSERT_TRUE(QDir(stagingDatabaseFile(primary_)).removeRecursively());
  EXPECT_EQ(resolve(), primary_);
  // Normally a primary with content wins. With the marker present, the orphan's 12 rows replace
  // the session's 2, and the marker goes away.
  EXPECT_EQ(rowCount(primary_), 12);
  EXPECT_FALSE(QFileInfo::exists(pendingRestoreMarker(primary_)));
  const QStringList aside = QDir(support_).entryList({QStringLiteral("tarnu.db.replaced-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(rowCount(QDir(support_).filePath(aside.front())), 2);

  // Restored once: later starts leave everything as it is.
  EXPECT_EQ(resolve(), primary_);
  EXPECT_EQ(rowCount(primary_), 12);
}

TEST_F(DatabaseFileTest, HealthCheckRejectsEmptyForeignAndCorruptFiles) {
  const QString empty = tempDir().writeFile(QStringLiteral("empty.db"), {});
  const QString text = tempDir().writeFile(QStringLiteral("text.db"), QByteArray(8192, 't'));
  const QString corrupt = tempDir().filePath(QStringLiteral("corrupt.db"));
  writeDatabase(corrupt, 3000);
  {
    // Garbage over the cells in the middle of a full leaf page of the table.
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Pages count from 1 and are 4096 bytes by default, so offset 4 * 4096 + 1024 = 17408 lies in
    // page 5, and 2048 bytes from there end before the next page at 20480. The file header and the
    // schema on page 1 stay intact, so opening the file alone does not reveal the damage.
    file.seek(4096 * 4 + 1024);
    file.write(QByteArray(2048, '\xff'));
  }
  const QString healthy = tempDir().filePath(QStringLiteral("healthy.db"));
  writeDatabase(healthy, 1);

  EXPECT_FALSE(isHealthySqliteDatabase(tempDir().filePath(QStringLiteral("missing.db"))));
  EXPECT_FALSE(isHealthySqliteDatabase(empty));
  EXPECT_FALSE(isHealthySqliteDatabase(text));
  EXPECT_FALSE(isHealthySqliteDatabase(corrupt));
  EXPECT_TRUE(isHealthySqliteDatabase(healthy));
}

TEST_F(DatabaseFileTest, BackupFailsItsCheckForACorruptSourceAndLeavesTheDestinationAlone) {
  const QString source = tempDir().filePath(QStringLiteral("source.db"));
  writeDatabase(source, 3000);
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(4096 * 4 + 1024);
    file.write(QByteArray(2048, '\x7f'));
  }
  const QString destination = tempDir().filePath(QStringLiteral("destination.db"));
  auto copied = backupSqliteDatabase(source, destination);
  EXPECT_TRUE(copied.isFailure());
  // The destination did not exist before, so a failed backup must not leave even a partial file
  // there.
  EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST_F(DatabaseFileTest, DeleteDatabaseFilesRemovesTheFileAndBothSideFiles) {
  const QString file = tempDir().writeFile(QStringLiteral("x.db"), "a");
  // No -wal is written, so the deletion must also succeed when one of the side files is missing.
  tempDir().writeFile(QStringLiteral("x.db-shm"), "c");
  ASSERT_TRUE(deleteDatabaseFiles(file).isSuccess());
  for (const QString& path : databaseFilesOf(file)) EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
}  // namespace app::database
