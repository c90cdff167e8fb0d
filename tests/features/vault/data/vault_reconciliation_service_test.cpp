/*
 * Runs the vault's startup reconciliation against a database file and a real folder tree, both
 * seeded to look as if work had stopped halfway. The helpers insert downloads, items, operations
 * and reservations and create the files that belong to them; run() awaits one pass, and the tests
 * then read the phases, statuses and files left behind. Rows meet through ids alone: an operation
 * and its reservation share an item id, and a reservation names its download. SetUp has to create
 * the database, the layout and the temp root before the service that works on them.
 */
#include "features/vault/data/vault_reconciliation_service.h"

#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_repository.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

// createUuid makes random version 4 UUIDs, a form that serves as a reservation id and as an object
// id. The braces, which toString adds by default, would make it invalid as either.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The parent folder must exist already, as opening a QFile does not create one. A failed ASSERT
// returns from this helper only, and the calling test goes on.
void touchFile(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("bytes");
}

class VaultReconciliationTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because the paths below are taken from tempDir().
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    tempRoot_ = tempDir().filePath(QStringLiteral("tarnu_downloads"));
    ASSERT_TRUE(QDir().mkpath(tempRoot_));
    service_ = std::make_unique<VaultReconciliationService>(*db_, *repository_, *capacity_, paths_, tempRoot_);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, so the database may be missing, and a test may
    // have closed it itself.
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }
  void sql(const QString& statement, database::SqlValues args = {}) {
    const auto done = awaitTask(db_->customStatement(statement, std::move(args)));
    ASSERT_TRUE(done.isSuccess()) << done.toString().toStdString();
  }
  // Reads the first column of the first row as text, so a count compares as "0". The answer <gone>
  // stands for no row as well as for a failed query, and <null> for a row whose value is NULL,
  // which keeps a deleted row apart from an empty column.
  QString text(const QString& query, database::SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(query, std::move(args)));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return QStringLiteral("<gone>");
    return rows.dataOrThrow().rows.front().at(0).toText().value_or(QStringLiteral("<null>"));
  }
  // Answers the new row's id, which tests pass on as a reservation's download or build into a
  // folder name.
  qint64 addDownload(const QString& status, const QString& savePath, std::optional<QString> temp = std::nullopt,
                     std::optional<QString> recurrence = std::nullopt) {
    database::DownloadsCompanion others;
    others.tempDirPath = temp;
    others.recurrenceRuleJson = recurrence;
    return awaitTask(database::insertInto(db_->downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                                                 QStringLiteral("clip.mp4"), savePath,
                                                                                                 status, others)))
        .dataOrThrow();
  }
  // Answers the reservation's id; a direct one gets its inbox folder with a file in it.
  QString addReservation(const QString& kind, const QString& phase, std::optional<qint64> download, const QString& item = newId()) {
    const QString id = newId();
    // The command id is derived from the reservation's id, so no two rows share one. A missing
    // download is bound as NULL, which makes the reservation unbound.
    sql(QStringLiteral("INSERT INTO vault_capacity_reservations (id, command_id, vault_item_id, download_id, kind, phase) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        {database::SqlValue(id), database::SqlValue(QStringLiteral("cmd-") + id), database::SqlValue(item),
         download ? database::SqlValue(*download) : database::SqlValue(), database::SqlValue(kind), database::SqlValue(phase)});
    // Only a direct download owns an inbox folder. The partial file in it means that clean-up has
    // to remove a folder with content, not just an empty one.
    if (kind == QLatin1String("directDownload")) {
      const QString folder = paths_.reservationInboxDir(id).dataOrThrow();
      EXPECT_TRUE(QDir().mkpath(folder));
      touchFile(folder + QStringLiteral("/clip.mp4.part"));
    }
    return id;
  }
  // The default phase is prepared, so a test that still reads prepared after a run knows that the
  // operation was left alone.
  QString addOperation(const QString& kind, bool commitStarted, const std::optional<QString>& item, const std::optional<QString>& detail,
                       const QString& phase = QStringLiteral("prepared")) {
    const QString id = newId();
    sql(QStringLiteral("INSERT INTO vault_operations (id, vault_item_id, kind, phase, commit_started, detail_json) VALUES (?, ?, ?, ?, ?, ?)"),
        {database::SqlValue(id), item ? database::SqlValue(*item) : database::SqlValue(), database::SqlValue(kind),
         database::SqlValue(phase), database::SqlValue(qint64(commitStarted)),
         detail ? database::SqlValue(*detail) : database::SqlValue()});
    return id;
  }
  // Whether this row exists is what the tests vary for operations whose commit had started: with
  // it they need attention, without it they are undone or closed.
  void addItem(const QString& id) {
    sql(QStringLiteral("INSERT INTO vault_items (id, encrypted_metadata) VALUES (?, X'00')"), {database::SqlValue(id)});
  }
  // Two object files of a move, one finished and one still in tmp named after it.
  QStringList addObjects() {
    const QStringList ids{newId(), newId()};
    // Both files go where objectFile points, so undoing a move has real files to delete.
    touchFile(paths_.objectFile(ids[0]).dataOrThrow());
    touchFile(paths_.objectFile(ids[1]).dataOrThrow());
    return ids;
  }
  // Joins the ids with quote, comma, quote: a and b give {"objects":["a","b"]}. Nothing is
  // escaped, which is enough for UUIDs.
  static QString detailOf(const QStringList& ids) { return QStringLiteral("{\"objects\":[\"%1\"]}").arg(ids.join(QStringLiteral("\",\""))); }
  QString reservationPhase(const QString& id) {
    return text(QStringLiteral("SELECT phase FROM vault_capacity_reservations WHERE id = ?"), {database::SqlValue(id)});
  }
  QString operationPhase(const QString& id) {
    return text(QStringLiteral("SELECT phase FROM vault_operations WHERE id = ?"), {database::SqlValue(id)});
  }
  QString itemStatus(const QString& id) { return text(QStringLiteral("SELECT status FROM vault_items WHERE id = ?"), {database::SqlValue(id)}); }
  // True as soon as one file is left, so expecting false demands that all of the move's files are
  // gone.
  bool objectsExist(const QStringList& ids) {
    for (const QString& id : ids) {
      if (QFileInfo::exists(paths_.objectFile(id).dataOrThrow())) return true;
    }
    return false;
  }
  VaultReconciliationReport run() {
    // A failed pass is recorded as a test failure and answered with an empty report. The method
    // returns a value, so a fatal ASSERT cannot be used in it.
    auto report = awaitTask(service_->runStartupReconciliation());
    EXPECT_TRUE(report.isSuccess()) << report.toString().toStdString();
    return report.isSuccess() ? report.dataOrThrow() : VaultReconciliationReport{};
  }

  // Declared before the objects built on it. Members are destroyed in reverse order, so the
  // service and the repositories go before the database.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  // SetUp assigns the real root before the service is built from it.
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultRepositoryImpl> repository_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  QString tempRoot_;
  std::unique_ptr<VaultReconciliationService> service_;
};

TEST_F(VaultReconciliationTest, AnEmptyVaultStaysAsItIs) {
  EXPECT_EQ(run(), VaultReconciliationReport{});
  EXPECT_EQ(text(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), QStringLiteral("0"));
}

// Seeds all the rows first and reconciles them in one pass, so each case also has to hold with the
// others present. New ids keep the cases apart; a new case should bring its own item, reservation
// and download.
TEST_F(VaultReconciliationTest, TheDecisionTableRowByRow) {
  touchFile(QDir(paths_.tmpDir()).filePath(QStringLiteral("anything.vlt.tmp")));
  const QString completedFolder = tempDir().filePath(QStringLiteral("Videos"));

  // Moves that never committed: objects go, reservations go back.
  const QStringList movedA = addObjects();
  const QString itemA = newId();
  const QString moveA = addOperation(QStringLiteral("moveToVault"), false, itemA, detailOf(movedA), QStringLiteral("objectsVerified"));
  // Tied to the move through itemA. Once the move is undone, a reservation for an existing file
  // has no further use and its row disappears.
  const QString existingA = addReservation(QStringLiteral("existingMove"), QStringLiteral("reserved"), addDownload(QStringLiteral("completed"), completedFolder), itemA);
  const QStringList movedB = addObjects();
  const QString itemB = newId();
  const QString moveB = addOperation(QStringLiteral("moveToVault"), false, itemB, detailOf(movedB));
  const qint64 directCompleted = addDownload(QStringLiteral("completed"), paths_.inboxDir());
  // The counterpart for a direct download: its finished file still lies in the inbox, so the
  // reservation steps back from committing to reserved instead of being dropped.
  const QString directB = addReservation(QStringLiteral("directDownload"), QStringLiteral("committing"), directCompleted, itemB);
  // A committed move without its item is undone the same way.
  const QStringList movedC = addObjects();
  // The operation says its commit started, but no item row was added for the new id. The missing
  // item outweighs the flag.
  const QString moveC = addOperation(QStringLiteral("moveToVault"), true, newId(), detailOf(movedC), QStringLiteral("commitStarted"));

  // Unreadable details are left pending with their reservation.
  const QString itemD = newId();
  const QString moveD = addOperation(QStringLiteral("moveToVault"), false, itemD, QStringLiteral("{not json"));
  const QString existingD = addReservation(QStringLiteral("existingMove"), QStringLiteral("reserved"), addDownload(QStringLiteral("completed"), completedFolder), itemD);
  const QStringList movedE = addObjects();
  // One usable id among broken entries does not make the list readable; the whole operation stays
  // pending.
  const QString moveE = addOperation(QStringLiteral("moveToVault"), false, newId(),
                                     QStringLiteral("{\"objects\":[1,\"not-an-id\",\"%1\"]}").arg(movedE[0]));
  // Valid JSON, but an array at the top where an object with an objects key is expected.
  const QString moveF = addOperation(QStringLiteral("moveToVault"), false, newId(), QStringLiteral("[\"%1\"]").arg(movedE[1]));

  // A committed move: the item stays, flagged, and its leftover reservation goes.
  const QString itemG = newId();
  addItem(itemG);
  const QString moveG = addOperation(QStringLiteral("moveToVault"), true, itemG, detailOf(addObjects()), QStringLiteral("commitStarted"));
  const QString leftoverG = addReservation(QStringLiteral("existingMove"), QStringLiteral("committing"), addDownload(QStringLiteral("completed"), completedFolder), itemG);

  // Restores.
  const QString restoreItem = newId();
  addItem(restoreItem);
  // Three outcomes for a restore: before its commit it failed; after it, with the item still
  // present, it needs attention and the item is marked restoreInterrupted; after it, with the item
  // gone, it counts as committed.
  const QString restoreA = addOperation(QStringLiteral("restore"), false, restoreItem, std::nullopt);
  const QString restoreB = addOperation(QStringLiteral("restore"), true, restoreItem, std::nullopt);
  const QString restoreC = addOperation(QStringLiteral("restore"), true, newId(), std::nullopt);
  // A kind the service does not know must keep its phase.
  const QString unknownKind = addOperation(QStringLiteral("shred"), false, std::nullopt, std::nullopt);

  // Reservations with no operation.
  const QString committedItem = newId();
  addItem(committedItem);
  // The item is already in the vault and no operation refers to it, so the reservation has nothing
  // left to hold space for.
  const QString ofItem = addReservation(QStringLiteral("existingMove"), QStringLiteral("reserved"), std::nullopt, committedItem);
  const QString orphanMove = addReservation(QStringLiteral("existingMove"), QStringLiteral("reserved"), addDownload(QStringLiteral("completed"), completedFolder));
  const QString unbound = addReservation(QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt);
  // The path is taken before the run, because the row is gone afterwards and the folder must be
  // gone with it.
  const QString unboundFolder = paths_.reservationInboxDir(unbound).dataOrThrow();
  const QString unboundCommitting = addReservation(QStringLiteral("directDownload"), QStringLiteral("committing"), std::nullopt);
  // A recurrence rule of blanks counts as none, so the block is lifted and the phase becomes
  // reserved. The next row has a real rule and stays policyBlocked.
  const QString blocked = addReservation(QStringLiteral("directDownload"), QStringLiteral("policyBlocked"),
                                         addDownload(QStringLiteral("queued"), paths_.inboxDir(), std::nullopt, QStringLiteral("  ")));
  const QString stillBlocked = addReservation(QStringLiteral("directDownload"), QStringLiteral("policyBlocked"),
                                              addDownload(QStringLiteral("queued"), paths_.inboxDir(), std::nullopt, QStringLiteral("{\"every\":1}")));
  // The download is still under way, so a committing reservation cannot be settled and becomes
  // cleanupRequired. The paused one below was merely reserved and keeps its phase.
  const QString liveCommitting = addReservation(QStringLiteral("directDownload"), QStringLiteral("committing"),
                                                addDownload(QStringLiteral("downloading"), paths_.inboxDir()));
  const QString liveReserved = addReservation(QStringLiteral("directDownload"), QStringLiteral("reserved"),
                                              addDownload(QStringLiteral("paused"), paths_.inboxDir()));
  // This folder lies outside tempRoot_. Reconciliation must not delete it, although the download
  // row names it, and the reservation waits in cleanupRequired instead.
  const QString outsideTemp = tempDir().filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(outsideTemp));
  const QString foreignTemp = addReservation(QStringLiteral("directDownload"), QStringLiteral("reserved"),
                                             addDownload(QStringLiteral("failed"), paths_.inboxDir(), outsideTemp));
  // The row comes first because its id is part of the folder name, 7 giving 7_work; the path is
  // then written back with an UPDATE. Being under tempRoot_, this folder may be deleted with its
  // content.
  const qint64 cancelledId = addDownload(QStringLiteral("cancelled"), paths_.inboxDir());
  const QString ownTemp = QDir(tempRoot_).filePath(QStringLiteral("%1_work").arg(cancelledId));
  ASSERT_TRUE(QDir().mkpath(ownTemp + QStringLiteral("/frag")));
  sql(QStringLiteral("UPDATE downloads SET temp_dir_path = ? WHERE id = ?"), {database::SqlValue(ownTemp), database::SqlValue(cancelledId)});
  const QString cancelled = addReservation(QStringLiteral("directDownload"), QStringLiteral("committing"), cancelledId);
  const QString cancelledFolder = paths_.reservationInboxDir(cancelled).dataOrThrow();
  // Clean-up left over from an earlier start is tried again, and with nothing in its way it ends
  // as released.
  const QString repeatCleanup = addReservation(QStringLiteral("directDownload"), QStringLiteral("cleanupRequired"),
                                               addDownload(QStringLiteral("completed"), paths_.inboxDir()));
  const QString unknownPhase = addReservation(QStringLiteral("directDownload"), QStringLiteral("frozen"),
                                              addDownload(QStringLiteral("failed"), paths_.inboxDir()));

  const VaultReconciliationReport report = run();

  EXPECT_TRUE(QDir(paths_.tmpDir()).isEmpty());
  EXPECT_EQ(operationPhase(moveA), QStringLiteral("failedBeforeCommit"));
  EXPECT_FALSE(objectsExist(movedA));
  EXPECT_EQ(reservationPhase(existingA), QStringLiteral("<gone>"));
  EXPECT_EQ(operationPhase(moveB), QStringLiteral("failedBeforeCommit"));
  EXPECT_FALSE(objectsExist(movedB));
  EXPECT_EQ(reservationPhase(directB), QStringLiteral("reserved"));
  EXPECT_EQ(operationPhase(moveC), QStringLiteral("failedBeforeCommit"));
  EXPECT_FALSE(objectsExist(movedC));

  EXPECT_EQ(operationPhase(moveD), QStringLiteral("prepared"));
  EXPECT_EQ(reservationPhase(existingD), QStringLiteral("reserved"));
  EXPECT_EQ(operationPhase(moveE), QStringLiteral("prepared"));
  EXPECT_EQ(operationPhase(moveF), QStringLiteral("prepared"));

  EXPECT_EQ(itemStatus(itemG), QStringLiteral("publicCopyDeleteFailed"));
  EXPECT_EQ(operationPhase(moveG), QStringLiteral("needsAttention"));
  EXPECT_EQ(reservationPhase(leftoverG), QStringLiteral("<gone>"));

  EXPECT_EQ(operationPhase(restoreA), QStringLiteral("failedBeforeCommit"));
  EXPECT_EQ(operationPhase(restoreB), QStringLiteral("needsAttention"));
  EXPECT_EQ(itemStatus(restoreItem), QStringLiteral("restoreInterrupted"));
  EXPECT_EQ(operationPhase(restoreC), QStringLiteral("committed"));
  EXPECT_EQ(operationPhase(unknownKind), QStringLiteral("prepared"));

  EXPECT_EQ(reservationPhase(ofItem), QStringLiteral("<gone>"));
  EXPECT_EQ(reservationPhase(orphanMove), QStringLiteral("<gone>"));
  EXPECT_EQ(reservationPhase(unbound), QStringLiteral("<gone>"));
  EXPECT_FALSE(QFileInfo::exists(unboundFolder));
  // Its folder went, but a committing row is never released unbound.
  EXPECT_EQ(reservationPhase(unboundCommitting), QStringLiteral("committing"));
  EXPECT_EQ(reservationPhase(blocked), QStringLiteral("reserved"));
  EXPECT_EQ(reservationPhase(stillBlocked), QStringLiteral("policyBlocked"));
  EXPECT_EQ(reservationPhase(liveCommitting), QStringLiteral("cleanupRequired"));
  EXPECT_EQ(reservationPhase(liveReserved), QStringLiteral("reserved"));
  EXPECT_EQ(reservationPhase(foreignTemp), QStringLiteral("cleanupRequired"));
  EXPECT_TRUE(QFileInfo::exists(outsideTemp));
  // A reservation bound to a download keeps its row and ends as released, unlike the unbound one
  // above, whose row is deleted.
  EXPECT_EQ(reservationPhase(cancelled), QStringLiteral("released"));
  EXPECT_FALSE(QFileInfo::exists(cancelledFolder));
  EXPECT_FALSE(QFileInfo::exists(ownTemp));
  EXPECT_EQ(reservationPhase(repeatCleanup), QStringLiteral("released"));
  EXPECT_EQ(reservationPhase(unknownPhase), QStringLiteral("frozen"));
  // The three unreadable details, and the inbox download whose bound row names no phase.
  EXPECT_EQ(report.leftForAttention.size(), 4) << report.leftForAttention.join(QStringLiteral("; ")).toStdString();

  // The next start repeats what is settled and retries what is not.
  run();
  // A second pass must not move settled rows any further. The foreign temp folder is still there,
  // so its reservation is still waiting for clean-up.
  EXPECT_EQ(itemStatus(itemG), QStringLiteral("publicCopyDeleteFailed"));
  EXPECT_EQ(operationPhase(moveG), QStringLiteral("needsAttention"));
  EXPECT_EQ(reservationPhase(foreignTemp), QStringLiteral("cleanupRequired"));
  EXPECT_EQ(reservationPhase(directB), QStringLiteral("reserved"));
}

TEST_F(VaultReconciliationTest, OneLegacyInboxDownloadThatCannotBeAdoptedDoesNotStopTheOthers) {
  // No reservation row is inserted in this test. Adoption has to take the id from the name of the
  // folder in which the download was saved.
  const QString reservation = newId();
  const QString adoptableFolder = QDir(paths_.inboxDir()).filePath(reservation);
  ASSERT_TRUE(QDir().mkpath(adoptableFolder));
  // Saved straight into the inbox, so there is no folder whose name could serve as an id. The next
  // download has such a folder, but its name is not a valid reservation id.
  const qint64 loose = addDownload(QStringLiteral("completed"), paths_.inboxDir());
  const qint64 badName = addDownload(QStringLiteral("completed"), QDir(paths_.inboxDir()).filePath(QStringLiteral("not-a-reservation")));
  // A dangling link in the inbox cannot be resolved.
  const QString dangling = newId();
  // The link's name is a valid id, so this download can fail only because its folder leads
  // nowhere.
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("gone")), QDir(paths_.inboxDir()).filePath(dangling)));
  const qint64 linked = addDownload(QStringLiteral("completed"), QDir(paths_.inboxDir()).filePath(dangling));
  const qint64 adoptable = addDownload(QStringLiteral("completed"), adoptableFolder);
  const QString scheduledId = newId();
  ASSERT_TRUE(QDir().mkpath(QDir(paths_.inboxDir()).filePath(scheduledId)));
  // A download with a recurrence rule is adopted too, but as policyBlocked instead of reserved.
  const qint64 scheduled = addDownload(QStringLiteral("queued"), QDir(paths_.inboxDir()).filePath(scheduledId), std::nullopt,
                                       QStringLiteral("{\"every\":1}"));
  const QStringList moved = addObjects();
  // An ordinary unfinished move, seeded to show that the rest of the pass still runs after failed
  // adoptions.
  const QString move = addOperation(QStringLiteral("moveToVault"), false, newId(), detailOf(moved));

  const VaultReconciliationReport report = run();

  // The whole list is compared, order included: the entries follow the order in which the
  // downloads were added, and the two adopted ones must not appear.
  EXPECT_EQ(report.leftForAttention,
            (QStringList{QStringLiteral("download %1: legacy_vault_inbox_unadoptable").arg(loose),
                         QStringLiteral("download %1: legacy_vault_inbox_unadoptable").arg(badName),
                         QStringLiteral("download %1: legacy_vault_inbox_unadoptable").arg(linked)}));
  // Joining id and phase checks both in one read: the new row must carry the folder's name as its
  // id.
  EXPECT_EQ(text(QStringLiteral("SELECT id || ' ' || phase FROM vault_capacity_reservations WHERE download_id = ?"),
                 {database::SqlValue(adoptable)}),
            reservation + QStringLiteral(" reserved"));
  EXPECT_EQ(text(QStringLiteral("SELECT id || ' ' || phase FROM vault_capacity_reservations WHERE download_id = ?"),
                 {database::SqlValue(scheduled)}),
            scheduledId + QStringLiteral(" policyBlocked"));
  EXPECT_EQ(operationPhase(move), QStringLiteral("failedBeforeCommit"));
  EXPECT_FALSE(objectsExist(moved));
  // Adoption adds a row and leaves the folder where it is.
  EXPECT_TRUE(QFileInfo::exists(adoptableFolder));
}

}  // namespace
}  // namespace app::vault
