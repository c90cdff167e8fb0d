/*
 * Builds a vault in a temporary folder through the repository, then damages objects, puts back old
 * copies of the index or blocks its rewrites, and checks what verification and repair report. Each
 * commit raises the index generation by one, and the tests compare the generation in the index
 * with the one kept in the database and the keychain. health() calls verifyVault directly while
 * checked() goes through the repository; both leave the full report in last_, so a test must call
 * one of them before it reads that field.
 */
#include "features/vault/data/vault_index.h"

#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/database_test_support.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_repository.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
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
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths_, keychain_);
  }
  // db_ is still null when ensureLayout fails in SetUp, because the ASSERT returns early and gtest
  // runs TearDown all the same.
  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Commits one item through the steps the repository expects: encrypted object, download row,
  // capacity reservation, operation advanced to objectsVerified, then createItem. For the name "a"
  // the ids are obj-a, item-a, res-a and cmd-a, which the tests rely on when they spell out
  // expected reports. An ASSERT that fails here ends this helper but not the calling test.
  void vaultItem(const QString& name, qint64 size) {
    const QString objectId = QStringLiteral("obj-") + name;
    const QString itemId = QStringLiteral("item-") + name;
    const QByteArray clip = testing::noisyMp4Bytes(size).left(size);
    const QString source = tempDir().writeFile(name + QStringLiteral(".mp4"), clip);
    // The object id goes into the encryption as well as into the path, so a file later found under
    // another object's name can be told apart.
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
    // createItem below takes this operation's id and the reservation's id, so both rows must exist
    // before the commit.
    const QString operation = awaitTask(repository_->beginOperation(std::nullopt, itemId)).dataOrThrow();
    ASSERT_TRUE(awaitTask(repository_->advanceOperation(operation, VaultOperationPhase::objectsVerified)).isSuccess());
    VaultMetadata metadata;
    metadata.displayName = name;
    // Size and hash come from the result of the encryption, so the manifest describes the bytes
    // that were really sealed.
    metadata.objects = {VaultObjectManifestEntry{objectId, VaultObjectRole::primary, name + QStringLiteral(".mp4"), std::nullopt,
                                                 made.dataOrThrow().plainSizeBytes, made.dataOrThrow().sha256}};
    metadata.sha256Primary = made.dataOrThrow().sha256;
    const auto committed = awaitTask(repository_->createItem(VaultItemEntity{itemId, downloadId, size, 1}, key_, metadata, operation,
                                                             QStringLiteral("res-") + name));
    ASSERT_TRUE(committed.isSuccess()) << committed.toString().toStdString();
  }

  // Maps each item id to its health name, followed by the object id when the report has one:
  // "intact", but "truncated obj-c". A failed verification returns an empty map and leaves last_
  // as the previous call set it.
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

  // Through the repository: the database's items and the higher of its and the keychain's generation.
  std::map<QString, QString> checked(bool full) {
    // Object ids are left out of this map, so a damaged item shows its health name alone; a test
    // that needs the object reads last_.
    const auto report = awaitTask(repository_->verify(key_, full));
    EXPECT_TRUE(report.isSuccess()) << report.toString().toStdString();
    std::map<QString, QString> byItem;
    if (!report.isSuccess()) return byItem;
    last_ = report.dataOrThrow();
    for (const auto& item : last_.items) byItem[item.itemId] = vaultItemHealthName(item.health);
    return byItem;
  }

  // A folder where the index's temporary file goes makes every index rewrite fail.
  void blockIndexRewrites(bool blocked) {
    // This must stay the name the index writer uses for its temporary file. With another name the
    // rewrites would succeed, and the tests of missed commits would find no unindexed items.
    const QString temporary = paths_.root() + QStringLiteral("/.index.kvi.tmp");
    if (blocked) {
      ASSERT_TRUE(QDir().mkpath(temporary));
    } else {
      ASSERT_TRUE(QDir(temporary).removeRecursively());
    }
  }

  QString object(const char* name) const { return paths_.objectFile(QStringLiteral("obj-") + QLatin1String(name)).dataOrThrow(); }

  // Initialised while the fixture is being constructed, before SetUp runs, so the base class must
  // already have its folder by then.
  VaultPathResolver paths_{tempDir().filePath(QStringLiteral("Vault"))};
  MasterKey key_ = generateMasterKey();
  // Declared before queries_ and repository_, which are built on it: members are destroyed in
  // reverse order, so the database outlives both.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::shared_ptr<core::InMemorySecureStorage> keychain_ = std::make_shared<core::InMemorySecureStorage>();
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
  // Six commits, each followed by one index rewrite, bring the generation from 0 to 6.
  EXPECT_EQ(last_.indexGeneration, 6);

  ASSERT_TRUE(QFile::remove(object("b")));
  ASSERT_TRUE(QFile::resize(object("c"), QFile(object("c")).size() - 100));
  {
    // Flips one bit and keeps the length. peek() does not move the position, so the write lands on
    // the byte just read, at offset 5000.
    QFile file(object("d"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(5000);
    const char byte = file.peek(1).at(0);
    file.write(QByteArray(1, char(byte ^ 0x20)));
  }
  // QFile::rename refuses to overwrite an existing file, so the exchange needs a third name. Both
  // clips have the same size, so the length of the files does not give the swap away.
  ASSERT_TRUE(QFile::rename(object("e"), object("e") + QStringLiteral(".x")));
  ASSERT_TRUE(QFile::rename(object("f"), object("e")));
  ASSERT_TRUE(QFile::rename(object("e") + QStringLiteral(".x"), object("f")));
  tempDir().writeFile(QStringLiteral("Vault/objects/stray.vlt"), "?");

  // Item a stays intact throughout, and item d still counts as intact in the quick pass because
  // its entry is changed after that check.
  auto expected = intact;
  expected[QStringLiteral("item-b")] = QStringLiteral("missing_object obj-b");
  expected[QStringLiteral("item-c")] = QStringLiteral("truncated obj-c");
  expected[QStringLiteral("item-e")] = QStringLiteral("swapped obj-e");
  expected[QStringLiteral("item-f")] = QStringLiteral("swapped obj-f");
  // Quick: sizes and headers, so a changed byte inside a message is not seen.
  EXPECT_EQ(health(false), expected);
  expected[QStringLiteral("item-d")] = QStringLiteral("altered obj-d");
  EXPECT_EQ(health(true), expected);
  // A file that no item names is listed apart from the items and does not change the health of any
  // of them.
  EXPECT_EQ(last_.unknownObjectFiles, QStringList{QStringLiteral("stray.vlt")});
}

TEST_F(VaultIndexTest, AnIndexCopiedBackIsRolledBack) {
  vaultItem(QStringLiteral("a"), 1000);
  QFile::copy(paths_.indexFile(), tempDir().filePath(QStringLiteral("old.kvi")));
  vaultItem(QStringLiteral("b"), 1000);
  EXPECT_EQ(health(true).size(), 2u);
  EXPECT_FALSE(last_.rolledBack);
  // QFile::copy does not overwrite, so the current index has to go first. The old copy carries
  // generation 1 while the database stands at 2.
  ASSERT_TRUE(QFile::remove(paths_.indexFile()));
  ASSERT_TRUE(QFile::copy(tempDir().filePath(QStringLiteral("old.kvi")), paths_.indexFile()));
  // The old index knows item a alone, so the object of item b turns up as an unknown file instead
  // of a damaged item.
  EXPECT_EQ(health(true).size(), 1u);
  EXPECT_TRUE(last_.rolledBack);
  EXPECT_EQ(last_.unknownObjectFiles, QStringList{QStringLiteral("obj-b.vlt")});

  // A forged or foreign index does not open.
  QFile file(paths_.indexFile());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(60);
  file.write("zz");
  file.close();
  // Two changed bytes make the whole call fail with an error, where a damaged object would yield a
  // report with a bad item in it.
  const auto forged = verifyVault(paths_, *key_, 2, true);
  ASSERT_TRUE(forged.isFailure());
  EXPECT_EQ(dynamic_cast<const VaultCryptoException*>(forged.exceptionOrNull().get())->code(), QStringLiteral("wrong_key"));
}

// A commit stands when the index rewrite after it fails; the item shows as not listed until the
// next commit or a repair lists it, once its objects verify against the sealed manifest.
TEST_F(VaultIndexTest, ACommitTheIndexMissedIsListedByTheNextCommit) {
  vaultItem(QStringLiteral("a"), 1000);
  blockIndexRewrites(true);
  vaultItem(QStringLiteral("b"), 300 * 1024);
  // The database is at generation 2 and the index still at 1, which is why a missed rewrite also
  // reads as rolled back.
  EXPECT_EQ(checked(true).size(), 1u);
  EXPECT_EQ(last_.unindexedItems, QStringList{QStringLiteral("item-b")});
  EXPECT_TRUE(last_.rolledBack);

  blockIndexRewrites(false);
  // This commit writes the index for generation 3 and picks up item b on the way, so nothing stays
  // unindexed and both generations agree again.
  vaultItem(QStringLiteral("c"), 1000);
  const std::map<QString, QString> intact{
      {QStringLiteral("item-a"), QStringLiteral("intact")}, {QStringLiteral("item-b"), QStringLiteral("intact")},
      {QStringLiteral("item-c"), QStringLiteral("intact")}};
  EXPECT_EQ(checked(true), intact);
  EXPECT_TRUE(last_.unindexedItems.isEmpty());
  EXPECT_FALSE(last_.rolledBack);
  EXPECT_EQ(last_.indexGeneration, 3);
}

TEST_F(VaultIndexTest, ARepairListsOnlyItemsWhoseObjectsVerify) {
  vaultItem(QStringLiteral("a"), 1000);
  // Three commits pass while rewrites are blocked: the database reaches generation 4, and the
  // index still lists item a alone.
  blockIndexRewrites(true);
  vaultItem(QStringLiteral("b"), 300 * 1024);
  vaultItem(QStringLiteral("c"), 300 * 1024);
  vaultItem(QStringLiteral("d"), 1000);
  blockIndexRewrites(false);
  {
    QFile file(object("c"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Offset 204800 lies inside the object of the 300 KiB clip. XOR with 0x01 changes the byte
    // whatever its value, and the length stays the same.
    file.seek(200 * 1024);
    const char byte = file.peek(1).at(0);
    file.write(QByteArray(1, char(byte ^ 0x01)));
  }
  ASSERT_TRUE(QFile::remove(object("d")));

  const auto repaired = awaitTask(repository_->repairIndex(key_));
  ASSERT_TRUE(repaired.isSuccess()) << repaired.toString().toStdString();
  // Item b is whole and gets listed; c fails on its content and d on its absence, and both come
  // back as refused with the object at fault.
  EXPECT_EQ(repaired.dataOrThrow().added, QStringList{QStringLiteral("item-b")});
  const std::vector<VaultItemReport> refused{{QStringLiteral("item-c"), VaultItemHealth::altered, QStringLiteral("obj-c")},
                                             {QStringLiteral("item-d"), VaultItemHealth::missingObject, QStringLiteral("obj-d")}};
  EXPECT_EQ(repaired.dataOrThrow().refused, refused);
  // Nothing refused is dropped: the index stays behind the database and names what it lacks.
  EXPECT_EQ(checked(true).size(), 2u);
  // The inner parentheses are needed: without them the preprocessor would split the braced list at
  // its comma into two macro arguments.
  EXPECT_EQ(last_.unindexedItems, (QStringList{QStringLiteral("item-c"), QStringLiteral("item-d")}));
  EXPECT_TRUE(last_.rolledBack);
}

// The keychain's copy of the generation shows a database and an index copied back together.
TEST_F(VaultIndexTest, TheKeychainCopyShowsADatabaseRolledBackWithItsIndex) {
  vaultItem(QStringLiteral("a"), 1000);
  QFile::copy(paths_.indexFile(), tempDir().filePath(QStringLiteral("old.kvi")));
  vaultItem(QStringLiteral("b"), 1000);
  // Two commits have left "2" in the keychain, which the steps below do not touch.
  EXPECT_EQ(keychain_->entries().value(QString::fromLatin1(VaultRepositoryImpl::kIndexGenerationItem)), QStringLiteral("2"));

  ASSERT_TRUE(QFile::remove(paths_.indexFile()));
  ASSERT_TRUE(QFile::copy(tempDir().filePath(QStringLiteral("old.kvi")), paths_.indexFile()));
  // The setting and the status of item b are put back to how they stood after the first commit, so
  // database and index agree on generation 1 and the keychain's 2 alone contradicts them.
  ASSERT_TRUE(awaitTask(database::setSetting(*db_, QString::fromLatin1(kVaultIndexGenerationSetting), QStringLiteral("1"))).isSuccess());
  ASSERT_TRUE(awaitTask(database::VaultQueries(*db_).updateVaultItemStatus(QStringLiteral("item-b"), QStringLiteral("deleted"))).isSuccess());
  checked(true);
  EXPECT_TRUE(last_.rolledBack);
  EXPECT_EQ(last_.indexGeneration, 1);

  // Without the keychain the same copy passes for current.
  keychain_->setFailing(true);
  checked(true);
  EXPECT_FALSE(last_.rolledBack);
}

}  // namespace
}  // namespace app::vault
