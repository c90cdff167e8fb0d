#include "core/database/database_errors.h"
#include "core/database/database_file.h"
#include "open_procedure_fixture.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::database {
namespace {

using core::Result;
using testing::await;
using testing::TestDatabase;

constexpr int kRows = 2000;

// Real files damaged the way disks and crashes damage them. Each case must end in a failure value
// that carries SQLite's code (or in a working database), never in a crash, and the file must keep
// every row that was readable before.
class DatabaseDamageTest : public app::testing::OpenProcedureTest {
protected:
  // A first session writes kRows rows of about 100 bytes and closes.
  void writeRows() {
    auto& db = openDatabase();
    std::vector<SqlValues> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({QStringLiteral("row-%1-").arg(i, 5, 10, QLatin1Char('0')).repeated(8)});
    auto written = await(db.runBatch({BatchedStatement{QStringLiteral("INSERT INTO items (name) VALUES (?1)"), rows}},
                                     {TableUpdate::inserted(QStringLiteral("items"))}));
    ASSERT_TRUE(written.isSuccess()) << testing::failureText(written).toStdString();
    ASSERT_TRUE(await(db.close()).isSuccess());
    ASSERT_FALSE(QFileInfo::exists(primary() + QLatin1String("-wal"))) << "closing checkpoints the log";
  }

  Result<QueryResult> readAll(TestDatabase& db) {
    return await(db.customSelect(QStringLiteral("SELECT id, name FROM items ORDER BY id")));
  }
};

TEST_F(DatabaseDamageTest, TruncatedFileFailsTheOpenAndIsLeftAsItIs) {
  writeRows();
  ASSERT_GT(QFileInfo(primary()).size(), 8 * 4096);
  ASSERT_TRUE(QFile::resize(primary(), 4096 * 5 + 1234));
  const QByteArray before = testing::fileBytes(primary());

  auto& db = openDatabase();
  auto rows = readAll(db);
  ASSERT_TRUE(rows.isFailure());
  const int code = testing::sqliteCodeOf(rows) & 0xff;
  EXPECT_TRUE(code == sqlite_code::corrupt || code == sqlite_code::ioError) << testing::failureText(rows).toStdString();
  EXPECT_EQ(reported(), QStringList{QStringLiteral("open|%1").arg(code)});
  ASSERT_TRUE(await(db.close()).isSuccess());
  // Nothing was written over what is left of the rows.
  EXPECT_EQ(testing::fileBytes(primary()), before);
}

TEST_F(DatabaseDamageTest, PageOverwrittenInTheMiddleGivesACorruptionFailure) {
  writeRows();
  {
    QFile file(primary());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The middle of the last page, a full leaf of the table or of its name index.
    const qint64 lastPage = file.size() / 4096 - 1;
    ASSERT_TRUE(file.seek(4096 * lastPage + 1024));
    file.write(QByteArray(2048, '\xff'));
  }
  auto& db = openDatabase();
  // Both orders: by row id reads the table's leaves, by name the index's.
  auto byId = readAll(db);
  auto byName = await(db.customSelect(QStringLiteral("SELECT name FROM items ORDER BY name")));
  const bool corrupt = (testing::sqliteCodeOf(byId) & 0xff) == sqlite_code::corrupt ||
                       (testing::sqliteCodeOf(byName) & 0xff) == sqlite_code::corrupt;
  EXPECT_TRUE(corrupt) << testing::failureText(byId).toStdString() << " / " << testing::failureText(byName).toStdString();
  EXPECT_TRUE(reported().contains(QStringLiteral("query|11")));
}

TEST_F(DatabaseDamageTest, HeaderOverwrittenIsNotADatabase) {
  writeRows();
  {
    QFile file(primary());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(100, 'z'));
  }
  auto& db = openDatabase();
  auto rows = readAll(db);
  EXPECT_EQ(testing::sqliteCodeOf(rows) & 0xff, sqlite_code::notADatabase) << testing::failureText(rows).toStdString();
  EXPECT_TRUE(reported().contains(QStringLiteral("open|26")));
  EXPECT_GT(QFileInfo(primary()).size(), 8 * 4096) << "a damaged primary is never replaced";
}

TEST_F(DatabaseDamageTest, FullDiskRollsTheTransactionBackAndKeepsEarlierRows) {
  writeRows();
  auto& db = openDatabase();
  auto pages = await(db.customSelect(QStringLiteral("PRAGMA page_count")));
  ASSERT_TRUE(pages.isSuccess());
  const qint64 pageCount = *pages.dataOrThrow().rows.at(0).at(0).integer();
  // No small file system can be mounted here; a page limit makes SQLite answer SQLITE_FULL the same way.
  ASSERT_TRUE(await(db.customSelect(QStringLiteral("PRAGMA max_page_count = %1").arg(pageCount + 3))).isSuccess());

  const QString insert = QStringLiteral("INSERT INTO items (name) VALUES (?1)");
  auto filled = await(db.transaction([&](QueryScope tx) -> QCoro::Task<Result<void>> {
    for (int i = 0; i < 500; ++i) {
      auto written = co_await db.customStatement(insert, sqlArgs(QStringLiteral("more-%1").arg(i).repeated(20)),
                                                 tableUpdates(TableUpdate::inserted(QStringLiteral("items"))), tx);
      if (written.isFailure()) co_return written;
    }
    co_return Result<void>::success();
  }));
  EXPECT_EQ(testing::sqliteCodeOf(filled) & 0xff, sqlite_code::full) << testing::failureText(filled).toStdString();
  EXPECT_TRUE(reported().contains(QStringLiteral("query|13")));

  auto count = await(db.customSelect(QStringLiteral("SELECT count(*) FROM items")));
  ASSERT_TRUE(count.isSuccess()) << testing::failureText(count).toStdString();
  EXPECT_EQ(count.dataOrThrow().rows.at(0).at(0), SqlValue(kRows));
  // Small writes that fit still go through.
  EXPECT_TRUE(await(db.customStatement(QStringLiteral("INSERT INTO other (value) VALUES ('fits')"))).isSuccess());
  ASSERT_TRUE(await(db.close()).isSuccess());

  auto check = testing::rawConnection(primary());
  ASSERT_TRUE(check);
  auto integrity = check->select(SqlStatement{QStringLiteral("PRAGMA integrity_check")});
  ASSERT_TRUE(integrity.isSuccess());
  EXPECT_EQ(integrity.dataOrThrow().rows.at(0).at(0), SqlValue("ok"));
}

}  // namespace
}  // namespace app::database
