#include "core/database/sqlite_calls.h"

#include "core/database/database_file.h"
#include "core/database/sqlite_connection.h"
#include "support/needed_libraries.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace app::database {
namespace {

// The application library loads SQLite when the first database opens, not with itself: the
// window's first frame does not wait for the loader to bind SQLite.
TEST(SqliteCallsTest, TheApplicationLibraryDoesNotNeedSqliteAtLoad) {
  const std::vector<std::string> needed =
      testing::neededLibrariesOfLibraryHolding(reinterpret_cast<const void*>(&sqliteCalls));
  ASSERT_FALSE(needed.empty()) << "the application library's dynamic section could not be read";
  for (const std::string& library : needed) EXPECT_EQ(library.find("libsqlite3"), std::string::npos) << library;
}

// The table is SQLite's own: its temporary folder is the variable the library reads (this test
// executable links SQLite, so the same library is loaded once), and a connection opened through it
// answers as SQLite does.
TEST(SqliteCallsTest, TheTableBindsTheLibrarysOwnCallsAndTemporaryFolder) {
  const SqliteCalls* calls = sqliteCalls();
  ASSERT_NE(calls, nullptr);
  EXPECT_STREQ(sqlite3_libversion(), ::sqlite3_libversion());

  testing::TempDir dir;
  // The process's folder as it was, put back for the tests after this one.
  const QByteArray previous = ::sqlite3_temp_directory != nullptr ? QByteArray(::sqlite3_temp_directory) : QByteArray();
  const QString folder = dir.filePath(QStringLiteral("sqlite temporary"));
  ASSERT_TRUE(useSqliteTemporaryDirectory(folder).isSuccess());
  ASSERT_NE(::sqlite3_temp_directory, nullptr);
  EXPECT_EQ(QFile::decodeName(::sqlite3_temp_directory), QDir(folder).absolutePath());
  EXPECT_EQ(*calls->temp_directory, ::sqlite3_temp_directory);

  auto opened = SqliteConnection::open(dir.filePath(QStringLiteral("calls.db")), SqliteConnection::Mode::readWriteCreate);
  ASSERT_TRUE(opened.isSuccess()) << opened.toString().toStdString();
  std::unique_ptr<SqliteConnection> connection = std::move(opened).dataOrThrow();
  EXPECT_TRUE(connection->executeScript(QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);")).isSuccess());
  EXPECT_EQ(sqlite3_changes64(connection->handle()), ::sqlite3_changes64(connection->handle()));
  EXPECT_EQ(::sqlite3_changes64(connection->handle()), 2);
  EXPECT_TRUE(connection->close().isSuccess());

  ::sqlite3_free(std::exchange(::sqlite3_temp_directory, nullptr));
  if (!previous.isNull()) ::sqlite3_temp_directory = ::sqlite3_mprintf("%s", previous.constData());
}

}  // namespace
}  // namespace app::database
