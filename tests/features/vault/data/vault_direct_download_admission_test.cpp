/*
 * Checks which destination folders a download may use, given the reservation rows in a temporary
 * database and the inbox folders on disk. A new download is asked about through validate with an
 * optional reservation id, one that already has a row through validateBound with its download id.
 * The fixture turns both answers into a code, where an empty string means admitted. The tests set
 * up rows and folders together, since the answer depends on both.
 */
#include "features/vault/data/vault_direct_download_admission.h"

#include "core/database/database_test_support.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "core/errors/app_exception.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

class VaultDirectDownloadAdmissionTest : public testing::TempDirTest {
 protected:
  // The order matters: the repository and the queries work on the open database, and the inbox
  // must exist before reservation folders are made in it. The admission object gets the paths
  // through a callback and not as a fixed value.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    admission_ = std::make_unique<VaultDirectDownloadAdmission>(*capacity_, [this] { return paths_; });
  }
  void TearDown() override {
    // The check for null covers a SetUp that failed before the database was made, and a database
    // that is already closed is not closed again.
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  qint64 addDownload() {
    return awaitTask(database::insertInto(db_->downloads(),
                                          database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                               QStringLiteral("clip.mp4"), QStringLiteral("/home/u/Videos"),
                                                                               QStringLiteral("downloading"))))
        .dataOrThrow();
  }
  // A reservation with its inbox folder.
  QString addRow(const QString& id, const QString& kind, const QString& phase, std::optional<qint64> downloadId) {
    // The command and item ids are derived from the reservation id, so rows with different ids do
    // not share them. Phase and download id are optional columns and travel in the second
    // companion.
    database::VaultCapacityReservationsCompanion others;
    others.phase = phase;
    others.downloadId = downloadId;
    EXPECT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              id, QStringLiteral("cmd-") + id, QStringLiteral("item-") + id, kind, others)))
                    .isSuccess());
    const QString folder = inbox(id);
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
  }
  // Without an id this is the inbox itself, which the tests use as a destination that belongs to
  // no single reservation.
  QString inbox(const QString& id = {}) const { return id.isEmpty() ? paths_.inboxDir() : QDir(paths_.inboxDir()).filePath(id); }

  // Only a validation error counts as a refusal, and its message is the code. Any other error gets
  // a marker of its own, so a database failure cannot pass for an expected refusal.
  static QString codeOf(const core::Result<void>& checked) {
    if (checked.isSuccess()) return {};
    const auto* refusal = dynamic_cast<const core::AppException*>(checked.exceptionOrNull().get());
    if (!refusal || refusal->kind() != core::AppException::Kind::validation) return QStringLiteral("<other failure>");
    return refusal->message();
  }
  QString validate(std::optional<QString> id, const QString& destination) {
    return codeOf(awaitTask(admission_->validate(std::move(id), destination)));
  }
  QString validateBound(qint64 downloadId, const QString& destination) {
    return codeOf(awaitTask(admission_->validateBound(downloadId, destination)));
  }

  // Members are destroyed in reverse order, so the admission object goes before the repository it
  // uses, and the database goes last.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultDirectDownloadAdmission> admission_;
};

const QString kFree = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kOther = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString kLinked = QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da");
const QString kBound = QStringLiteral("886313e1-3b8a-4372-9b90-0c9aee199e5d");
const QString kReleased = QStringLiteral("a8098c1a-f86e-41d9-8a3b-57b0a3e6a3d1");
const QString kMove = QStringLiteral("c56a4180-65aa-42ec-a945-5fd21dec0538");

TEST_F(VaultDirectDownloadAdmissionTest, ANewDownloadGoesIntoTheInboxOnlyThroughItsOwnReservation) {
  addRow(kFree, QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt);
  addRow(kOther, QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt);
  // Still in the reserved phase but already tied to a download, so a second download must not be
  // able to claim it.
  addRow(kBound, QStringLiteral("directDownload"), QStringLiteral("reserved"), addDownload());
  addRow(kReleased, QStringLiteral("directDownload"), QStringLiteral("released"), std::nullopt);
  addRow(kMove, QStringLiteral("existingMove"), QStringLiteral("reserved"), std::nullopt);
  // A reservation whose folder is a link out of the inbox.
  const QString outside = tempDir().filePath(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(outside));
  addRow(kLinked, QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt);
  // addRow made a real folder under this name, which has to go before a link can take its place.
  // The path then looks right as text but leads out of the inbox.
  ASSERT_TRUE(QDir(inbox(kLinked)).removeRecursively());
  ASSERT_TRUE(QFile::link(outside, inbox(kLinked)));

  struct Case {
    std::optional<QString> id;
    QString destination;
    const char* code;
  };
  // An unknown, bound or released reservation and one of another kind are all invalid, even for
  // their own folder. A usable one still fails for the inbox itself, a neighbour's folder, a path
  // that climbs out through dots, or a link. A subfolder that does not exist yet is fine. Outside
  // the inbox, holding a reservation is the mistake and having none is right.
  const std::vector<Case> cases{
      {kFree, inbox(kFree), ""},
      {kFree, inbox(kFree) + QStringLiteral("/not yet made"), ""},
      {std::nullopt, inbox(kFree), "vault_reservation_required"},
      {std::nullopt, inbox(), "vault_reservation_required"},
      {QStringLiteral("11111111-2222-4333-8444-555555555555"), inbox(kFree), "vault_reservation_invalid"},
      {kBound, inbox(kBound), "vault_reservation_invalid"},
      {kReleased, inbox(kReleased), "vault_reservation_invalid"},
      {kMove, inbox(kMove), "vault_reservation_invalid"},
      {kFree, inbox(), "vault_reservation_path_invalid"},
      {kFree, inbox(kOther), "vault_reservation_path_invalid"},
      {kFree, inbox(kFree) + QStringLiteral("/../") + kOther, "vault_reservation_path_invalid"},
      {kLinked, inbox(kLinked), "vault_reservation_path_invalid"},
      {kFree, tempDir().filePath(QStringLiteral("Videos")), "vault_reservation_destination_mismatch"},
      {std::nullopt, tempDir().filePath(QStringLiteral("Videos")), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate(c.id, c.destination), QString::fromLatin1(c.code))
        << c.id.value_or(QStringLiteral("<none>")).toStdString() << " " << c.destination.toStdString();
  }
}

TEST_F(VaultDirectDownloadAdmissionTest, ADestinationOutsideTheInboxWithoutReservationReadsNoDatabase) {
  // With the table gone, any lookup of a reservation fails. The first two answers still arrive, so
  // they are decided from the path alone; the third needs the row and shows the database error.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("DROP TABLE vault_capacity_reservations"), {})).isSuccess());
  EXPECT_EQ(validate(std::nullopt, tempDir().filePath(QStringLiteral("Videos"))), QString());
  EXPECT_EQ(validate(std::nullopt, inbox(kFree)), QStringLiteral("vault_reservation_required"));
  EXPECT_EQ(validate(kFree, inbox(kFree)), QStringLiteral("<other failure>"));
}

TEST_F(VaultDirectDownloadAdmissionTest, ABoundDownloadRunsOnlyInItsReservedFolder) {
  const qint64 direct = addDownload();
  const qint64 moving = addDownload();
  const qint64 unreserved = addDownload();
  addRow(kReleased, QStringLiteral("directDownload"), QStringLiteral("released"), direct);
  addRow(kMove, QStringLiteral("existingMove"), QStringLiteral("reserved"), moving);
  addRow(kOther, QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt);
  const QString videos = tempDir().filePath(QStringLiteral("Videos"));

  // The row belongs to this download and the folder is its own, but a released reservation does
  // not count until it has been reacquired.
  EXPECT_EQ(validateBound(direct, inbox(kReleased)), QStringLiteral("vault_reservation_invalid"));
  ASSERT_TRUE(std::holds_alternative<VaultCapacityGranted>(awaitTask(capacity_->reacquireDirectDownload(direct))));
  EXPECT_EQ(validateBound(direct, inbox(kReleased)), QString());
  // The path of a file inside the reserved folder is accepted as well as the folder itself.
  EXPECT_EQ(validateBound(direct, inbox(kReleased) + QStringLiteral("/Clip.mp4")), QString());
  // A neighbour's folder and the bare inbox give the invalid code here, where validate would
  // answer with the path code.
  EXPECT_EQ(validateBound(direct, inbox(kOther)), QStringLiteral("vault_reservation_invalid"));
  EXPECT_EQ(validateBound(direct, inbox()), QStringLiteral("vault_reservation_invalid"));
  EXPECT_EQ(validateBound(direct, videos), QStringLiteral("vault_reservation_destination_mismatch"));
  // The phase is written straight into the table, so each one is tested on an otherwise unchanged
  // row. Being bound is not enough: in these phases the download may not run even in its own
  // folder.
  for (const char* phase : {"committing", "policyBlocked", "cleanupRequired"}) {
    ASSERT_TRUE(awaitTask(db_->customStatement(
                              QStringLiteral("UPDATE vault_capacity_reservations SET phase = '%1' WHERE id = '%2'").arg(QLatin1String(phase), kReleased), {}))
                    .isSuccess());
    EXPECT_EQ(validateBound(direct, inbox(kReleased)), QStringLiteral("vault_reservation_invalid")) << phase;
  }

  // A reservation for an existing move does not send the download into the inbox: it keeps running
  // outside and is refused even in the folder named after that reservation. A download without any
  // reservation is treated the same way.
  EXPECT_EQ(validateBound(moving, videos), QString());
  EXPECT_EQ(validateBound(moving, inbox(kMove)), QStringLiteral("vault_reservation_invalid"));
  EXPECT_EQ(validateBound(unreserved, videos), QString());
  EXPECT_EQ(validateBound(unreserved, inbox(kOther)), QStringLiteral("vault_reservation_invalid"));

  // The binding depends on the kind of reservation and not on its phase: the row was last set to
  // cleanupRequired and still counts, while the reserved move does not.
  EXPECT_TRUE(awaitTask(admission_->hasDirectBinding(direct)).dataOrThrow());
  EXPECT_FALSE(awaitTask(admission_->hasDirectBinding(moving)).dataOrThrow());
  EXPECT_FALSE(awaitTask(admission_->hasDirectBinding(unreserved)).dataOrThrow());
}

}  // namespace
}  // namespace app::vault
