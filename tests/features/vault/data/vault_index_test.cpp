#include "features/vault/data/vault_index.h"

#include "core/database/database_test_support.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_repository.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <map>

namespace app::vault {
namespace {

using testing::awaitTask;

// A real vault folder with real commits: each item one clip encrypted into objects/.
class VaultIndexTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths_);
  }
  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  void vaultItem(const QString& name, qint64 size) {
    const QString objectId = QStringLiteral("obj-") + name;
    const QString itemId = QStringLiteral("item-") + name;
    const QByteArray clip = testing::noisyMp4Bytes(size).left(size);
    const QString source = tempDir().writeFile(name + QStringLiteral(".mp4"), clip);
    const auto made = encryptFile(source, paths_.objectFile(objectId).dataOrThrow(), *key_, objectId);
    ASSERT_TRUE(made.isSuccess());
    const qint64 downloadId =
        awaitTask(database::insertInto(db_->downloads(), database::DownloadsCompanion::insert(
                                                             QStringLiteral("https://example.test/") + name, name + QStringLiteral(".mp4"),
                                                             tempDir().path(), QStringLiteral("completed"))))
            .dataOrThrow();
    database::VaultCapacityReservationsCompanion reservation;
    reservation.phase = QStringLiteral("committing");
    reservation.downloadId = downloadId;
    ASSERT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              QStringLiteral("res-") + name, QStringLiteral("cmd-") + name, itemId, QStringLiteral("existingMove"),
                              reservation)))
                    .isSuccess());
    const QString operation = awaitTask(repository_->beginOperation(std::nullopt, itemId)).dataOrThrow();
    ASSERT_TRUE(awaitTask(repository_->advanceOperation(operation, VaultOperationPhase::objectsVerified)).isSuccess());
    VaultMetadata metadata;
    metadata.displayName = name;
    metadata.objects = {VaultObjectManifestEntry{objectId, VaultObjectRole::primary, name + QStringLiteral(".mp4"), std::nullopt,
                                                 made.dataOrThrow().plainSizeBytes, made.dataOrThrow().sha256}};
    metadata.sha256Primary = made.dataOrThrow().sha256;
    const auto committed = awaitTask(repository_->createItem(VaultItemEntity{itemId, downloadId, size, 1}, key_, metadata, operation,
                                                             QStringLiteral("res-") + name));
    ASSERT_TRUE(committed.isSuccess()) << committed.toString().toStdString();
  }

  std::map<QString, QString> health(bool full) {
    const qint64 generation = awaitTask(repository_->indexGeneration()).dataOrThrow();
    const auto report = verifyVault(paths_, *key_, generation, full);
    EXPECT_TRUE(report.isSuccess()) << report.toString().toStdString();
    std::map<QString, QString> byItem;
    if (!report.isSuccess()) return byItem;
    last_ = report.dataOrThrow();
    for (const auto& item : last_.items) {
      byItem[item.itemId] = vaultItemHealthName(item.health) + (item.objectId.isEmpty() ? QString() : QLatin1Char(' ') + item.objectId);
    }
    return byItem;
  }

  QString object(const char* name) const { return paths_.objectFile(QStringLiteral("obj-") + QLatin1String(name)).dataOrThrow(); }

  VaultPathResolver paths_{tempDir().filePath(QStringLiteral("Vault"))};
  MasterKey key_ = generateMasterKey();
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::unique_ptr<VaultRepositoryImpl> repository_;
  VaultVerifyReport last_;
};

TEST_F(VaultIndexTest, EveryDamageIsReportedByItemAndKind) {
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  for (const char* name : names) vaultItem(QLatin1String(name), 300 * 1024);
  std::map<QString, QString> intact;
  for (const char* name : names) intact[QStringLiteral("item-") + QLatin1String(name)] = QStringLiteral("intact");
  EXPECT_EQ(health(false), intact);
  EXPECT_EQ(health(true), intact);
  EXPECT_FALSE(last_.rolledBack);
  EXPECT_EQ(last_.indexGeneration, 6);

  ASSERT_TRUE(QFile::remove(object("b")));
  ASSERT_TRUE(QFile::resize(object("c"), QFile(object("c")).size() - 100));
  {
    QFile file(object("d"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(5000);
    const char byte = file.peek(1).at(0);
    file.write(QByteArray(1, char(byte ^ 0x20)));
  }
  ASSERT_TRUE(QFile::rename(object("e"), object("e") + QStringLiteral(".x")));
  ASSERT_TRUE(QFile::rename(object("f"), object("e")));
  ASSERT_TRUE(QFile::rename(object("e") + QStringLiteral(".x"), object("f")));
  tempDir().writeFile(QStringLiteral("Vault/objects/stray.vlt"), "?");

  auto expected = intact;
  expected[QStringLiteral("item-b")] = QStringLiteral("missing_object obj-b");
  expected[QStringLiteral("item-c")] = QStringLiteral("truncated obj-c");
  expected[QStringLiteral("item-e")] = QStringLiteral("swapped obj-e");
  expected[QStringLiteral("item-f")] = QStringLiteral("swapped obj-f");
  // Quick: sizes and headers, so a changed byte inside a message is not seen.
  EXPECT_EQ(health(false), expected);
  expected[QStringLiteral("item-d")] = QStringLiteral("altered obj-d");
  EXPECT_EQ(health(true), expected);
  EXPECT_EQ(last_.unknownObjectFiles, QStringList{QStringLiteral("stray.vlt")});
}

TEST_F(VaultIndexTest, AnIndexCopiedBackIsRolledBack) {
  vaultItem(QStringLiteral("a"), 1000);
  QFile::copy(paths_.indexFile(), tempDir().filePath(QStringLiteral("old.kvi")));
  vaultItem(QStringLiteral("b"), 1000);
  EXPECT_EQ(health(true).size(), 2u);
  EXPECT_FALSE(last_.rolledBack);
  ASSERT_TRUE(QFile::remove(paths_.indexFile()));
  ASSERT_TRUE(QFile::copy(tempDir().filePath(QStringLiteral("old.kvi")), paths_.indexFile()));
  EXPECT_EQ(health(true).size(), 1u);
  EXPECT_TRUE(last_.rolledBack);
  EXPECT_EQ(last_.unknownObjectFiles, QStringList{QStringLiteral("obj-b.vlt")});

  // A forged or foreign index does not open.
  QFile file(paths_.indexFile());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(60);
  file.write("zz");
  file.close();
  const auto forged = verifyVault(paths_, *key_, 2, true);
  ASSERT_TRUE(forged.isFailure());
  EXPECT_EQ(dynamic_cast<const VaultCryptoException*>(forged.exceptionOrNull().get())->code(), QStringLiteral("wrong_key"));
}

}  // namespace
}  // namespace app::vault
