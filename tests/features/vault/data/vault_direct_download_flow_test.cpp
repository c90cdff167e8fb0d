// A download made straight into the vault, with the system's yt-dlp fetching a clip from a
// loopback server into its reservation's inbox folder: completed, it becomes a vault item; cancelled,
// its folders and reservation go; failed, a manual retry takes its reservation back.

#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_direct_download_admission.h"
#include "features/vault/data/vault_direct_download_cleanup.h"
#include "features/vault/data/vault_download_access.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_repository.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

// Gives the SHA-256 as 64 hex digits, or a marker that no digest can equal when the file cannot be
// opened. The hash reads from the open file, so a clip need not be loaded whole by the caller.
QByteArray flowDigestOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

// Connects the real repository, capacity, admission, cleanup and move services to one database, so
// a test follows a download through all of them. The members are declared in the order in which
// they are built, and are destroyed in reverse.
class VaultDirectDownloadFlowTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ytDlp_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    // Skips before anything else is built, which leaves db_ null; TearDown checks for that.
    if (ytDlp_.isEmpty()) GTEST_SKIP() << "no yt-dlp";
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips_->folder);
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    // The lambda captures a copy, so the root it hands out does not change with the fixture's
    // paths_.
    const VaultPathResolver root = paths_;
    admission_ = std::make_unique<VaultDirectDownloadAdmission>(*capacity_, [root] { return root; });
    cleanup_ = std::make_unique<VaultDirectDownloadCleanupService>(*db_, *capacity_, paths_, tempDir().filePath(QStringLiteral("t")));
    VaultMoveService::Options options;
    options.evictThumbnail = [](const QString&) {};
    mover_ = std::make_unique<VaultMoveService>(*db_, *repository_, *capacity_, paths_, nullptr, options);
    // The key is read through a lambda each time it is wanted, so a test opens the vault simply by
    // assigning key_ after setup. The last argument runs the move and reduces its outcome to a
    // code; id and key are taken by value, so the coroutine keeps its own copies while it is
    // suspended.
    access_ = std::make_unique<VaultDownloadAccess>(
        paths_, *capacity_, *cleanup_, [this] { return key_; },
        [this](qint64 id, MasterKey key) -> QCoro::Task<QString> { co_return vaultMoveOutcomeCode(co_await mover_->moveToVault(id, key)); });
  }
  void TearDown() override {
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // A reservation, a row bound to it in its inbox folder, and yt-dlp's download into that folder.
  std::pair<qint64, QString> startDirectDownload() {
    // The order matters: the reservation's id determines the inbox folder, and both are needed
    // before the row can be inserted and bound.
    const VaultCapacityResult reserved =
        awaitTask(capacity_->tryReserveDirect({{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt}}));
    // EXPECT is used because ASSERT needs a void function. On a refusal this prints the code, and
    // the std::get below then throws, so the helper does not go on without a reservation.
    EXPECT_TRUE(std::holds_alternative<VaultCapacityGranted>(reserved)) << vaultCapacityRefusalCode(reserved).toStdString();
    const QString reservation = std::get<VaultCapacityGranted>(reserved).tokens.front().reservationId;
    const QString inbox = paths_.reservationInboxDir(reservation).dataOrThrow();
    EXPECT_TRUE(QDir().mkpath(inbox));
    // Checked by reservation id, since no download is bound yet. Once there is one, the retry test
    // asks validateBound with the download's id instead.
    EXPECT_TRUE(awaitTask(admission_->validate(reservation, inbox)).isSuccess());
    const QString url = server_->url(QLatin1Char('/') + clips_->relativePath(clips_->mp4));
    // Inserting and binding go through one call that returns the download's id. The temporary
    // VaultQueries lives until the end of the full expression, so it outlasts the awaited task.
    const qint64 id = awaitTask(database::VaultQueries(*db_).insertDownloadAndBindVaultReservation(
                                    database::DownloadsCompanion::insert(url, QStringLiteral("Clip.mp4"), inbox,
                                                                         QStringLiteral("downloading"), {}),
                                    reservation))
                          .dataOrThrow();
    QProcess run;
    // Ignoring the configuration keeps the machine's own yt-dlp settings from changing the result,
    // and no cache is written outside the test. The fixed output name matches the file name stored
    // in the row.
    run.start(ytDlp_, {QStringLiteral("--ignore-config"), QStringLiteral("--no-cache-dir"), QStringLiteral("-o"),
                       QDir(inbox).filePath(QStringLiteral("Clip.mp4")), url});
    // Waits at most 120000 ms, two minutes, and blocks this thread without running its event loop,
    // so the server cannot depend on that loop to answer.
    EXPECT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    // Compares with the source clip at once, so a bad transfer shows up here and not as a vault
    // error later.
    EXPECT_EQ(flowDigestOf(QDir(inbox).filePath(QStringLiteral("Clip.mp4"))), flowDigestOf(clips_->mp4));
    return {id, reservation};
  }
  // No download engine runs in these tests, so the final status is written straight into the row.
  void setStatus(qint64 id, const QString& status) {
    ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("UPDATE downloads SET status = ? WHERE id = ?"),
                                               {database::SqlValue(status), database::SqlValue(id)}))
                    .isSuccess());
  }
  // Reads the first column of the first row. A failed query and an empty result both give the
  // marker for a missing row, while a NULL value has a marker of its own.
  QString text(const QString& sql, database::SqlValues args) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return QStringLiteral("<gone>");
    return rows.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("<null>"));
  }

  QString ytDlp_;
  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultRepositoryImpl> repository_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  std::unique_ptr<VaultDirectDownloadAdmission> admission_;
  std::unique_ptr<VaultDirectDownloadCleanupService> cleanup_;
  std::unique_ptr<VaultMoveService> mover_;
  std::unique_ptr<VaultDownloadAccess> access_;
  // Empty at first, which is the closed vault that the first test begins with.
  MasterKey key_;
};

TEST_F(VaultDirectDownloadFlowTest, ACompletedOneIsIngestedOnlyWhileTheVaultIsOpen) {
  const auto [id, reservation] = startDirectDownload();
  const QString inbox = paths_.reservationInboxDir(reservation).dataOrThrow();
  setStatus(id, QStringLiteral("completed"));
  // Without a key the call must change nothing: no item appears and the clip stays in the inbox,
  // ready for the second attempt below.
  awaitTask(access_->ingestCompletedDownload(id, inbox));
  EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM vault_items"), {}), QStringLiteral("0"));
  EXPECT_TRUE(QFileInfo::exists(QDir(inbox).filePath(QStringLiteral("Clip.mp4"))));

  // The same call is repeated with only the key changed, so the ingest that follows is due to the
  // vault being open.
  key_ = generateMasterKey();
  awaitTask(access_->ingestCompletedDownload(id, inbox));
  // The database is new and holds this one download, so the query needs no filter by item. The
  // object id both locates the encrypted file and is passed to its decryption.
  const QString object = text(QStringLiteral("SELECT id FROM vault_objects WHERE role = 'primary'"), {});
  const QString out = tempDir().filePath(QStringLiteral("out.mp4"));
  ASSERT_TRUE(decryptObject(paths_.objectFile(object).dataOrThrow(), *key_, object, out).isSuccess());
  EXPECT_EQ(flowDigestOf(out), flowDigestOf(clips_->mp4));
  EXPECT_FALSE(QFileInfo::exists(inbox));
  EXPECT_EQ(text(QStringLiteral("SELECT is_vaulted FROM downloads WHERE id = ?"), {database::SqlValue(id)}), QStringLiteral("1"));
  // A completed download leaves no reservation row behind, whereas a cancelled one keeps its row
  // in the released phase.
  EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations"), {}), QStringLiteral("0"));
}

TEST_F(VaultDirectDownloadFlowTest, ACancelledOneLosesItsFoldersAndAFailedOneIsReadmittedForARetry) {
  const auto [cancelled, cancelledReservation] = startDirectDownload();
  setStatus(cancelled, QStringLiteral("cancelled"));
  EXPECT_TRUE(awaitTask(access_->releaseAfterFinalStop(cancelled)));
  EXPECT_FALSE(QFileInfo::exists(paths_.reservationInboxDir(cancelledReservation).dataOrThrow()));
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_capacity_reservations WHERE id = ?"), {database::SqlValue(cancelledReservation)}),
            QStringLiteral("released"));

  const auto [failed, failedReservation] = startDirectDownload();
  const QString inbox = paths_.reservationInboxDir(failedReservation).dataOrThrow();
  setStatus(failed, QStringLiteral("failed"));
  EXPECT_TRUE(awaitTask(access_->releaseAfterFinalStop(failed)));
  // The stop has released the reservation, and an automatic retry may not take it back. The check
  // that follows confirms that the refused attempt left the download inadmissible.
  EXPECT_EQ(awaitTask(access_->reacquireForRetry(failed, false)), QStringLiteral("vault_reservation_not_retryable"));
  EXPECT_FALSE(awaitTask(admission_->validateBound(failed, inbox)).isSuccess());
  // The second argument marks a retry asked for by the user. No value means no refusal, and the
  // phase goes from released back to reserved, after which the validateBound call that failed
  // before succeeds.
  EXPECT_EQ(awaitTask(access_->reacquireForRetry(failed, true)), std::nullopt);
  EXPECT_EQ(text(QStringLiteral("SELECT phase FROM vault_capacity_reservations WHERE id = ?"), {database::SqlValue(failedReservation)}),
            QStringLiteral("reserved"));
  EXPECT_TRUE(awaitTask(admission_->validateBound(failed, inbox)).isSuccess());
}

}  // namespace
}  // namespace app::vault
