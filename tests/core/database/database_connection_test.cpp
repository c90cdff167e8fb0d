/*
 * Opens databases over real files and checks what the open leaves behind, both when it works and
 * when the folder, the lock or the permissions stand in its way. A test gets a database object
 * from openDatabase(), and the first awaited statement sets off the open. The outcome is then read
 * from the returned Result, from the files on disk and from what the fixture gathers in tags_,
 * reported() and observer_. The db_write_probe tag can arrive after the statement has been
 * answered, so tests wait for it with pumpUntil() before they read it.
 */
#include "core/database/database_connection.h"

#include "core/database/database_errors.h"
#include "core/database/database_file.h"
#include "core/files/file_system_exception.h"
#include "open_procedure_fixture.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::database {
namespace {

using core::Result;
using testing::await;
using testing::pumpUntil;

class DatabaseConnectionTest : public app::testing::OpenProcedureTest {};

TEST_F(DatabaseConnectionTest, FreshInstallCreatesTheDatabaseInApplicationSupport) {
  auto& db = openDatabase();
  EXPECT_FALSE(QFileInfo::exists(support_)) << "nothing is touched before the first statement";

  // The insert can only work if the open has already created the items table, so its success
  // covers the whole chain from creating the folder to running the schema hook.
  auto inserted = await(db.customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('first')")));
  ASSERT_TRUE(inserted.isSuccess()) << testing::failureText(inserted).toStdString();
  EXPECT_TRUE(QFileInfo(primary()).size() > 0);
  EXPECT_TRUE(QFileInfo(temporary_).isDir());
  EXPECT_EQ(tags_.value(QStringLiteral("db_location")), QStringLiteral("application_support"));
  EXPECT_EQ(handedFiles_, QStringList{primary()});
  EXPECT_TRUE(observer_->isOpened());
  EXPECT_EQ(observer_->databaseFile(), primary());

  // Normal locking, so that a read connection can open beside the writer; another copy of the
  // application is refused by the lock file before it touches the database.
  EXPECT_TRUE(QFileInfo::exists(primary() + QLatin1String("-shm")));
  EXPECT_TRUE(QFileInfo::exists(databaseLockFile(primary())));
  auto reader = testing::rawConnection(primary(), SqliteConnection::Mode::readOnly);
  ASSERT_TRUE(reader);
  auto read = reader->select(SqlStatement{QStringLiteral("SELECT count(*) FROM items")});
  ASSERT_TRUE(read.isSuccess()) << testing::failureText(read).toStdString();
  EXPECT_EQ(read.dataOrThrow().rows.at(0).at(0), SqlValue(1));
  ASSERT_TRUE(reader->close().isSuccess());
  // db has not been closed and still holds the lock file, so this second object on the same path
  // must be refused.
  auto& second = openDatabase();
  auto refused = await(second.customSelect(QStringLiteral("SELECT count(*) FROM items")));
  // SQLite keeps the primary code in the low byte of an extended one: 517 & 0xff is 5, plain busy.
  // A success or a failure without a SQLite code gives -1, and -1 & 0xff is 255, which does not
  // match.
  EXPECT_EQ(testing::sqliteCodeOf(refused) & 0xff, sqlite_code::busy) << testing::failureText(refused).toStdString();
}

TEST_F(DatabaseConnectionTest, LegacyFileIsUsedInPlaceAndTaggedAsDocuments) {
  {
    auto legacy = testing::rawConnection(legacyDatabaseFile(documents_, QStringLiteral("tarnu")));
    ASSERT_TRUE(legacy);
    // Setting user_version marks the schema as already in place; left at 0, the file would carry
    // the same version as a brand new one.
    ASSERT_TRUE(legacy->executeScript(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL "
                                                     "UNIQUE, status TEXT NOT NULL DEFAULT 'new', created_at INTEGER "
                                                     "NOT NULL DEFAULT 0); INSERT INTO items (name) VALUES ('old');"
                                                     "CREATE TABLE other (id INTEGER PRIMARY KEY, value TEXT);"
                                                     "PRAGMA user_version = 3;"))
                    .isSuccess());
  }
  auto& db = openDatabase();
  auto rows = await(db.customSelect(QStringLiteral("SELECT name FROM items")));
  ASSERT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
  EXPECT_EQ(rows.dataOrThrow().rows.at(0).at(0), SqlValue("old"));
  EXPECT_EQ(tags_.value(QStringLiteral("db_location")), QStringLiteral("documents"));
  // Used in place means that no copy appears at the primary path either.
  EXPECT_FALSE(QFileInfo::exists(primary()));
}

TEST_F(DatabaseConnectionTest, UnresolvedFileFailsEveryRequestAndIsDescribedOnce) {
  auto where = locations();
  where.applicationSupportDirectory = [] {
    return Result<QString>::failure(core::FileSystemException(QStringLiteral("no support folder")));
  };
  auto& db = openDatabase(3, where);
  auto first = await(db.customSelect(QStringLiteral("SELECT 1")));
  auto second = await(db.customSelect(QStringLiteral("SELECT 1")));
  ASSERT_TRUE(first.isFailure());
  // The two results are compared whole, so the second request has to get the same failure as the
  // first.
  EXPECT_EQ(first, second);
  ASSERT_TRUE(pumpUntil([&] { return tags_.contains(QStringLiteral("db_write_probe")); }));
  EXPECT_EQ(tags_.value(QStringLiteral("db_open_failed")), QStringLiteral("true"));
  EXPECT_EQ(tags_.value(QStringLiteral("db_write_probe")), QStringLiteral("unresolved"));
  EXPECT_TRUE(observer_->isFailureDescribed());
  EXPECT_TRUE(payloads_.empty()) << "no SQLite code, nothing to report";
}

TEST_F(DatabaseConnectionTest, FileLockedByAnotherConnectionFailsAsBusyAndIsReportedOnce) {
  // A first session leaves a database behind.
  {
    auto& first = openDatabase();
    ASSERT_TRUE(await(first.customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('kept')"))).isSuccess());
    ASSERT_TRUE(await(first.close()).isSuccess());
  }
  // Another copy of the application holds the file (a write transaction of some other SQLite
  // user does not keep this one from reading in WAL mode).
  auto& holder = openDatabase();
  // Without this statement the holder would not have opened its file yet, and there would be no
  // lock to run into.
  ASSERT_TRUE(await(holder.customSelect(QStringLiteral("SELECT count(*) FROM items"))).isSuccess());

  auto& db = openDatabase();
  auto blocked = await(db.customSelect(QStringLiteral("SELECT count(*) FROM items")));
  EXPECT_EQ(testing::sqliteCodeOf(blocked) & 0xff, sqlite_code::busy) << testing::failureText(blocked).toStdString();
  // The failed open is final for this database object, also once the other copy lets go.
  ASSERT_TRUE(await(holder.close()).isSuccess());
  auto again = await(db.customSelect(QStringLiteral("SELECT count(*) FROM items")));
  EXPECT_EQ(testing::sqliteCodeOf(again) & 0xff, sqlite_code::busy) << testing::failureText(again).toStdString();
  // Two requests failed, yet the open is reported once; 5 is SQLite's busy code.
  EXPECT_EQ(reported().count(QStringLiteral("open|5")), 1);
  ASSERT_TRUE(pumpUntil([&] { return tags_.contains(QStringLiteral("db_write_probe")); }));
  // The probe says writable although the open was refused: the obstacle was the lock, not the file
  // permissions.
  EXPECT_EQ(tags_.value(QStringLiteral("db_write_probe")), QStringLiteral("writable"));

  // Nothing was lost: the next process (here: the next database object) reads the row.
  auto& next = openDatabase();
  auto rows = await(next.customSelect(QStringLiteral("SELECT name FROM items")));
  ASSERT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
  EXPECT_EQ(rows.dataOrThrow().rows.size(), 1u);
}

TEST_F(DatabaseConnectionTest, ReadOnlyFolderFailsTheOpenWithAClearCode) {
  QDir().mkpath(support_);
  // Without the write bit no file can be created in the folder; the execute bit stays so that
  // paths inside it can still be looked up.
  QFile::setPermissions(support_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  {
    // The guard has to outlive the wait for the probe tag, because the probe must meet the same
    // permissions as the open.
    const testing::ScopedFilePermissionsEnforced enforced;
    auto& db = openDatabase();
    auto refused = await(db.customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('x')")));
    EXPECT_EQ(testing::sqliteCodeOf(refused) & 0xff, sqlite_code::cantOpen) << testing::failureText(refused).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return tags_.contains(QStringLiteral("db_write_probe")); }));
  }
  QFile::setPermissions(support_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_EQ(tags_.value(QStringLiteral("db_write_probe")), QStringLiteral("missing"));
  EXPECT_EQ(reported(), QStringList{QStringLiteral("open|14")});
}

TEST_F(DatabaseConnectionTest, ReadOnlyDatabaseThatNeedsAnUpgradeIsDeniedAndKeepsItsRows) {
  {
    auto& first = openDatabase(3);
    ASSERT_TRUE(await(first.customStatement(QStringLiteral("INSERT INTO items (name) VALUES ('kept')"))).isSuccess());
    ASSERT_TRUE(await(first.close()).isSuccess());
  }
  const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
  QFile::setPermissions(primary(), QFileDevice::ReadOwner);
  QFile::setPermissions(support_, readOnly);
  {
    const testing::ScopedFilePermissionsEnforced enforced;
    // Version 4 against a file stored at 3 makes an upgrade necessary, so even the plain SELECT
    // below cannot be served without writing first.
    auto& db = openDatabase(4);
    auto refused = await(db.customSelect(QStringLiteral("SELECT count(*) FROM items")));
    EXPECT_TRUE(refused.isFailure());
    ASSERT_TRUE(pumpUntil([&] { return tags_.contains(QStringLiteral("db_write_probe")); }));
  }
  QFile::setPermissions(support_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // rawConnection() opens for writing by default, so the file needs its write bit back before the
  // check below.
  QFile::setPermissions(primary(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(tags_.value(QStringLiteral("db_write_probe")), QStringLiteral("denied:13"));

  auto check = testing::rawConnection(primary());
  ASSERT_TRUE(check);
  // One result row answers both questions: the count shows that the row survived, and the version
  // still being 3 shows that the upgrade did not record itself.
  auto rows = check->select(SqlStatement{QStringLiteral("SELECT count(*), (SELECT user_version FROM pragma_user_version) "
                                                        "FROM items")});
  ASSERT_TRUE(rows.isSuccess()) << testing::failureText(rows).toStdString();
  EXPECT_EQ(rows.dataOrThrow().rows.at(0).at(0), SqlValue(1));
  EXPECT_EQ(rows.dataOrThrow().rows.at(0).at(1), SqlValue(3));
}

}  // namespace
}  // namespace app::database
