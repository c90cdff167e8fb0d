/*
 * Tests the vault's answers to the download side: whether a retry may go ahead, whether the vault
 * is open, and whether a cleanup succeeded. Each test sets up rows or a key, asks
 * VaultDownloadAccess, and checks the answer, in the retry test also the phase left in the
 * database. The access object reads the fixture's key_ through a lambda, so changing that member
 * opens or closes the vault without rebuilding anything.
 */
#include "features/vault/data/vault_download_access.h"

#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_direct_download_cleanup.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

class VaultDownloadAccessTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    cleanup_ = std::make_unique<VaultDirectDownloadCleanupService>(*db_, *capacity_, paths_, tempDir().filePath(QStringLiteral("t")));
    // Built without a function for moving finished downloads into the vault, as no test here
    // ingests one.
    access_ = std::make_unique<VaultDownloadAccess>(paths_, *capacity_, *cleanup_, [this] { return key_; });
  }
  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }
  qint64 addDownload() {
    return awaitTask(database::insertInto(db_->downloads(),
                                          database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                               QStringLiteral("clip.mp4"), paths_.inboxDir(),
                                                                               QStringLiteral("failed"), {})))
        .dataOrThrow();
  }
  // Adds just the row and creates no inbox folder: the retry rules tested here depend on kind,
  // phase and who asked.
  void addRow(const QString& id, const QString& kind, const QString& phase, qint64 download) {
    database::VaultCapacityReservationsCompanion others;
    others.phase = phase;
    others.downloadId = download;
    ASSERT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              id, QStringLiteral("cmd-") + id, QStringLiteral("item-") + id, kind, others)))
                    .isSuccess());
  }
  // Dereferences the row unchecked, so the reservation must exist.
  QString phaseOf(const QString& id) { return awaitTask(queries_->getVaultCapacityReservationById(id)).dataOrThrow()->phase; }

  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultDirectDownloadCleanupService> cleanup_;
  std::unique_ptr<VaultDownloadAccess> access_;
  MasterKey key_;
};

// A refusal must also leave the phase as it was, so each case checks both the answer and the row
// afterwards.
TEST_F(VaultDownloadAccessTest, ARetryTakesBackOnlyAReleasedReservationAndOnlyWhenTheUserAsks) {
  struct Case {
    const char* kind;
    const char* phase;
    bool manual;
    std::optional<QString> refusal;
    const char* phaseAfter;
  };
  const QString notRetryable = QStringLiteral("vault_reservation_not_retryable");
  // Only the second case changes a phase: released and asked for by the user becomes reserved. A
  // direct reservation that is still reserved passes without being asked for, and the other phases
  // are refused even on request. An existingMove row does not stand in the way of a retry, even
  // while committing.
  const std::vector<Case> cases{
      {"directDownload", "reserved", false, std::nullopt, "reserved"},
      {"directDownload", "released", true, std::nullopt, "reserved"},
      {"directDownload", "released", false, notRetryable, "released"},
      {"directDownload", "committing", true, notRetryable, "committing"},
      {"directDownload", "cleanupRequired", true, notRetryable, "cleanupRequired"},
      {"directDownload", "policyBlocked", true, notRetryable, "policyBlocked"},
      {"existingMove", "committing", false, std::nullopt, "committing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const qint64 id = addDownload();
    // Starting at 10 keeps the suffix at two digits, so the last group of the id has its twelve
    // characters: the first case ends in 10, the seventh in 16.
    const QString reservation = QStringLiteral("0f8fad5b-d9cb-469f-a165-7086772895%1").arg(10 + n++);
    addRow(reservation, QString::fromLatin1(c.kind), QString::fromLatin1(c.phase), id);
    EXPECT_EQ(awaitTask(access_->reacquireForRetry(id, c.manual)), c.refusal) << c.kind << " " << c.phase << " " << c.manual;
    EXPECT_EQ(phaseOf(reservation), QString::fromLatin1(c.phaseAfter)) << c.kind << " " << c.phase;
  }
  // A download without a reservation is an ordinary one, and its retry is not refused.
  EXPECT_EQ(awaitTask(access_->reacquireForRetry(addDownload(), false)), std::nullopt);
}

TEST_F(VaultDownloadAccessTest, OpenOnlyWhileTheKeyIsHeldAndNotZeroed) {
  EXPECT_FALSE(access_->isUnlocked());
  key_ = SecretBytes::of(QByteArray(32, '\x07'));
  EXPECT_TRUE(access_->isUnlocked());
  // The key object is still held after zeroing, so testing for its presence alone would report an
  // open vault.
  key_->zero();
  EXPECT_FALSE(access_->isUnlocked());
  // The inbox path is available while the vault is closed; it does not depend on the key.
  EXPECT_EQ(access_->inboxDirectory(), paths_.inboxDir());
}

TEST_F(VaultDownloadAccessTest, AFailingCleanupAnswersFalse) {
  const qint64 id = addDownload();
  // The direct reservation is needed for the failure to show: without one the cleanup has nothing
  // to release and answers true.
  addRow(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), QStringLiteral("directDownload"), QStringLiteral("reserved"), id);
  // Dropping a table makes the cleanup's database work fail. The caller gets a plain bool, so the
  // error has to arrive as false and not as an exception.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("DROP TABLE vault_capacity_locks"))).isSuccess());
  EXPECT_FALSE(awaitTask(access_->releaseAfterFinalStop(id)));
}

}  // namespace
}  // namespace app::vault
