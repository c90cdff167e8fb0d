/*
 * Checks what a vault commit writes to the database and what it refuses, using a real schema
 * database in a temporary folder. The fixture puts a download, a capacity reservation and an
 * operation into the state a commit expects, then calls `createItem` and reads the rows back
 * through separate queries. Download id and operation id are kept in the fixture, so
 * `prepareMove()` has to run before `commit()`. One test works on metadata JSON alone and needs no
 * rows.
 */
#include "features/vault/data/vault_repository.h"

#include "core/database/database_test_support.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/public/domain/vault_error.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

class VaultRepositoryTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_);
  }
  void TearDown() override {
    // SetUp may have stopped before the database existed, hence the null check; a database already
    // closed by a test is not closed twice.
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Runs a query for one number. A failed query, an empty result and a value that is no integer
  // all come back as -1, so they cannot be mistaken for a count of 0.
  qint64 scalar(const QString& sql) {
    auto rows = awaitTask(db_->customSelect(sql, {}));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  // A finished download, its reservation in `phase` and an operation that has verified its objects.
  void prepareMove(const QString& phase = QStringLiteral("committing")) {
    database::DownloadsCompanion others;
    others.title = QStringLiteral("Secret clip");
    // The insert yields the new row's id. Reservation and `item()` both refer to it, so the
    // download has to be written first.
    downloadId_ = awaitTask(database::insertInto(
                                db_->downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                                        QStringLiteral("clip.mp4"),
                                                                                        QStringLiteral("/home/u/Videos"),
                                                                                        QStringLiteral("completed"), others)))
                      .dataOrThrow();
    // The phase is the one part a test varies: "committing" lets the commit through, "reserved"
    // makes it refuse.
    database::VaultCapacityReservationsCompanion reservation;
    reservation.phase = phase;
    reservation.downloadId = downloadId_;
    ASSERT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              QStringLiteral("res-1"), QStringLiteral("cmd-1"), QStringLiteral("item-1"),
                              QStringLiteral("existingMove"), reservation)))
                    .isSuccess());
    // The operation names the same "item-1" and "obj-1" as the reservation, `item()` and
    // `metadata()`. It is then advanced to objectsVerified, the phase from which the tests commit.
    operationId_ = awaitTask(repository_->beginOperation(QStringLiteral(R"({"objects":["obj-1"]})"), QStringLiteral("item-1")))
                       .dataOrThrow();
    ASSERT_TRUE(awaitTask(repository_->advanceOperation(operationId_, VaultOperationPhase::objectsVerified)).isSuccess());
  }

  VaultItemEntity item() const { return VaultItemEntity{QStringLiteral("item-1"), downloadId_, 5, 1}; }
  // Builds equal values at each call, so a test can compare what was stored with a fresh copy.
  static VaultMetadata metadata() {
    VaultMetadata m;
    m.displayName = QStringLiteral("clip");
    m.objects = {VaultObjectManifestEntry{QStringLiteral("obj-1"), VaultObjectRole::primary, QStringLiteral("clip"), std::nullopt, 5,
                                          QStringLiteral("ab")}};
    m.sha256Primary = QStringLiteral("ab");
    return m;
  }

  // Gives an empty string on success and the error code otherwise, so one EXPECT_EQ covers both
  // and prints the code when it fails.
  QString commit() {
    const auto done = awaitTask(repository_->createItem(item(), key_, metadata(), operationId_, QStringLiteral("res-1")));
    return done.isSuccess() ? QString() : scrubVaultError(done.exceptionOrNull()).code();
  }

  // Members are destroyed in reverse order: repository and queries, which were built on `*db_`, go
  // before the database.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::unique_ptr<VaultRepositoryImpl> repository_;
  MasterKey key_ = generateMasterKey();
  qint64 downloadId_ = 0;
  QString operationId_;
};

TEST_F(VaultRepositoryTest, ACommitRecordsTheItemOnceAndSealsItsMetadata) {
  prepareMove();
  ASSERT_EQ(commit(), QString());
  const auto stored = awaitTask(queries_->getVaultItemById(QStringLiteral("item-1"))).dataOrThrow();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, QStringLiteral("active"));
  // The stored column is opened with the same key and compared as exact JSON, which covers both
  // the sealing and the key order.
  EXPECT_EQ(openMetadata(*key_, stored->encryptedMetadata).dataOrThrow(), vaultMetadataJson(metadata()));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_objects WHERE vault_item_id = 'item-1'")), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), 0);
  // Creating the item takes the operation to commitStarted and no further. It stays in the pending
  // rows until the caller advances it to committed.
  EXPECT_EQ(awaitTask(queries_->getVaultOperationById(operationId_)).dataOrThrow()->phase, QStringLiteral("commitStarted"));
  ASSERT_EQ(awaitTask(repository_->pendingOperationRows()).dataOrThrow().size(), 1u);

  // By now the reservation is gone and the operation has left objectsVerified, so repeating the
  // same commit is refused and the item count stays at 1.
  EXPECT_EQ(commit(), QStringLiteral("vault_commit_ownership_mismatch"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_items")), 1);

  ASSERT_TRUE(awaitTask(repository_->advanceOperation(operationId_, VaultOperationPhase::committed)).isSuccess());
  EXPECT_TRUE(awaitTask(repository_->pendingOperationRows()).dataOrThrow().empty());
  ASSERT_TRUE(awaitTask(repository_->updateItemStatus(QStringLiteral("item-1"), VaultItemStatus::publicCopyDeleteFailed)).isSuccess());
  EXPECT_EQ(awaitTask(queries_->getVaultItemById(QStringLiteral("item-1"))).dataOrThrow()->status,
            QStringLiteral("publicCopyDeleteFailed"));
}

// Objects are verified here, but the reservation is still "reserved". The refusal must leave all
// three tables as they were: no item, the reservation still held, the operation neither advanced
// nor flagged as started.
TEST_F(VaultRepositoryTest, AReservationNotYetCommittingWritesNothing) {
  prepareMove(QStringLiteral("reserved"));
  EXPECT_EQ(commit(), QStringLiteral("vault_commit_ownership_mismatch"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_items")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), 1);
  const auto operation = awaitTask(queries_->getVaultOperationById(operationId_)).dataOrThrow();
  EXPECT_EQ(operation->phase, QStringLiteral("objectsVerified"));
  EXPECT_FALSE(operation->commitStarted);
}

TEST_F(VaultRepositoryTest, MetadataKeepsEveryKeyInOrderWithNulls) {
  VaultMetadata m = metadata();
  // Set to a null QString, as opposed to not set at all like the title: the first has to come out
  // as "", the second as JSON null.
  m.extension = QString();
  // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them
  // and hide a change of order.
  const auto json = nlohmann::ordered_json::parse(vaultMetadataJson(m).toStdString());
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "displayName", "extension", "mimeType", "originalDirectory", "url", "sourceUrl", "sourceKind", "sourceId",
                      "sourceSelectionId", "sourceCollectionUrl", "title", "description", "uploader", "thumbnailUrl", "platform",
                      "userNote", "tags", "playlistId", "playlistTitle", "playlistIndex", "chaptersJson", "duration", "viewCount",
                      "uploadDate", "userPlaylistIds", "sha256Primary", "objects"}));
  EXPECT_TRUE(json["title"].is_null());
  EXPECT_EQ(json["extension"], "");
  EXPECT_EQ(json["tags"], nlohmann::ordered_json::array());
  // Compared byte for byte, so key order, spacing and the explicit null for an unset mimeType are
  // all fixed.
  EXPECT_EQ(vaultManifestEntryJson(m.objects.front()),
            QByteArray(R"({"objectId":"obj-1","role":"primary","restoreName":"clip","mimeType":null,"plainSizeBytes":5,"sha256":"ab"})"));
}

}  // namespace
}  // namespace app::vault
