/*
 * Runs VaultQueries against a real SQLite database in a temporary directory and checks both the
 * returned results and the rows left behind. The queries return coroutine tasks, which awaitTask
 * turns into a Result that each test then inspects. A shared fixture opens a new database per test
 * and supplies helpers that insert reservations and downloads or read a single number with raw
 * SQL. The tests cover capacity reservations, vault items and operations, binding a download to a
 * reservation, concurrent capacity decisions, stripping a download row and resetting the vault.
 */
#include "core/database/queries/vault_queries.h"

#include "core/database/database_errors.h"
#include "core/database/database_test_support.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "core/database/schema/vault_capacity_lock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace app::database {
namespace {

using core::Result;
using testing::awaitTask;
using testing::failureOf;

// Owns the database and the VaultQueries built on it. GoogleTest constructs a new fixture object
// for each test, so rows inserted by one test are not seen by another.
class VaultQueriesTest : public app::testing::TempDirTest {
protected:
  // The base SetUp has to run first, because the database path is taken from tempDir(). The
  // database must exist before VaultQueries, which is constructed from it.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    vault_ = std::make_unique<VaultQueries>(*db_);
  }
  // The null check covers a SetUp that stopped before creating the database, and the isClosed
  // check lets a test close it itself. Closing is awaited here, so a failed close is reported
  // against the test that caused it.
  void TearDown() override {
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  // Returns the first column of the first row. A failed query, an empty result or a non-integer
  // value gives -1, which no COUNT(*) can produce, so a broken query cannot pass for a count of 0.
  qint64 scalar(const QString& sql, SqlValues args = {}) {
    auto rows = awaitTask(db_->customSelect(sql, std::move(args)));
    EXPECT_TRUE(rows.isSuccess()) << failureOf(rows);
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  // The command and item ids are derived from the reservation id: "r1" gives "cmd-r1" and
  // "item-r1". Tests rely on this when they look a reservation up by command or by item. The
  // ASSERT returns from this helper only, so the calling test continues after a failed insert.
  void reserve(const QString& id, const QString& kind, const QString& phase = QStringLiteral("reserved"),
               std::optional<qint64> downloadId = std::nullopt) {
    VaultCapacityReservationsCompanion others;
    others.phase = phase;
    if (downloadId) others.downloadId = *downloadId;
    auto done = awaitTask(vault_->insertVaultCapacityReservation(VaultCapacityReservationsCompanion::insert(
        id, QStringLiteral("cmd-") + id, QStringLiteral("item-") + id, kind, others)));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  }

  // A missing row records a failure and yields a default-constructed reservation, so the caller's
  // later comparisons fail normally instead of dereferencing an empty optional.
  VaultCapacityReservation reservation(const QString& id) {
    auto row = awaitTask(vault_->getVaultCapacityReservationById(id));
    EXPECT_TRUE(row.isSuccess() && row.dataOrThrow().has_value()) << failureOf(row);
    return row.isSuccess() && row.dataOrThrow() ? *row.dataOrThrow() : VaultCapacityReservation{};
  }

  // The title also feeds the URL, file name and browser intent id: "a" gives a.mp4 and intent-a.
  // Use distinct titles for downloads that must differ in these fields. The optional fields are
  // filled so that the strip test has values to see cleared.
  static DownloadsCompanion download(const QString& title = QStringLiteral("Clip")) {
    DownloadsCompanion others;
    others.title = title;
    others.thumbnail = QStringLiteral("https://example.test/t.jpg");
    others.browserIntentId = QStringLiteral("intent-") + title;
    others.qualityLabel = QStringLiteral("1080p");
    return DownloadsCompanion::insert(QStringLiteral("https://example.test/watch?v=") + title, title + ".mp4",
                                      QStringLiteral("/home/user/Videos"), QStringLiteral("completed"), others);
  }

  // Returns the new row id, or 0 after recording a failure. It inserts straight into the table,
  // bypassing VaultQueries, so no reservation is involved.
  qint64 insertDownload(const QString& title = QStringLiteral("Clip")) {
    auto id = awaitTask(insertInto(db_->downloads(), download(title)));
    EXPECT_TRUE(id.isSuccess()) << failureOf(id);
    return id.isSuccess() ? id.dataOrThrow() : 0;
  }

  // Members are destroyed in reverse order, so declaring the database first means vault_ goes away
  // before the database it was built from.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<VaultQueries> vault_;
};

TEST_F(VaultQueriesTest, ReservationPhaseChangesAndBindingsAreGuarded) {
  reserve(QStringLiteral("r1"), QStringLiteral("existingMove"), QStringLiteral("committing"));
  // The third argument is the phase the row is expected to be in. r1 is in committing, not
  // reserved, so no row matches, the count is 0 and the phase stays as it was.
  EXPECT_EQ(awaitTask(vault_->updateVaultCapacityReservationPhase(QStringLiteral("r1"), QStringLiteral("released"),
                                                                  QStringLiteral("reserved")))
                .dataOrThrow(),
            0);
  EXPECT_EQ(reservation(QStringLiteral("r1")).phase, QStringLiteral("committing"));
  // Without an expected phase the update depends on the id alone, so it succeeds from committing.
  // An unknown id is reported as 0 changed rows, not as an error.
  EXPECT_EQ(awaitTask(vault_->updateVaultCapacityReservationPhase(QStringLiteral("r1"), QStringLiteral("reserved")))
                .dataOrThrow(),
            1);
  EXPECT_EQ(awaitTask(vault_->updateVaultCapacityReservationPhase(QStringLiteral("none"), QStringLiteral("reserved")))
                .dataOrThrow(),
            0);

  const qint64 first = insertDownload(QStringLiteral("a"));
  const qint64 second = insertDownload(QStringLiteral("b"));
  // r1 has kind existingMove and still binds here, whereas insertDownloadAndBindVaultReservation
  // refuses that kind. The first binding wins: the second call changes 0 rows and leaves the first
  // download id in place.
  EXPECT_EQ(awaitTask(vault_->bindVaultCapacityReservation(QStringLiteral("r1"), first)).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(vault_->bindVaultCapacityReservation(QStringLiteral("r1"), second)).dataOrThrow(), 0);
  EXPECT_EQ(reservation(QStringLiteral("r1")).downloadId, first);
  // r2 has no download yet, so its released phase is what makes the bind change 0 rows.
  reserve(QStringLiteral("r2"), QStringLiteral("directDownload"), QStringLiteral("released"));
  EXPECT_EQ(awaitTask(vault_->bindVaultCapacityReservation(QStringLiteral("r2"), second)).dataOrThrow(), 0);

  reserve(QStringLiteral("r3"), QStringLiteral("directDownload"));

  auto byDownload = awaitTask(vault_->getVaultCapacityReservationByDownloadId(first));
  ASSERT_TRUE(byDownload.isSuccess() && byDownload.dataOrThrow());
  EXPECT_EQ(byDownload.dataOrThrow()->id, QStringLiteral("r1"));
  auto byItem = awaitTask(vault_->getVaultCapacityReservationByVaultItemId(QStringLiteral("item-r2")));
  ASSERT_TRUE(byItem.isSuccess() && byItem.dataOrThrow());
  EXPECT_EQ(byItem.dataOrThrow()->id, QStringLiteral("r2"));
  // An empty command list is valid input and gives an empty result.
  EXPECT_TRUE(awaitTask(vault_->getVaultCapacityReservationsByCommands({})).dataOrThrow().empty());
  // Unknown commands are skipped: three are asked for, cmd-none matches nothing, and two rows come
  // back.
  EXPECT_EQ(awaitTask(vault_->getVaultCapacityReservationsByCommands(
                          {QStringLiteral("cmd-r1"), QStringLiteral("cmd-r3"), QStringLiteral("cmd-none")}))
                .dataOrThrow()
                .size(),
            2u);
  // The returned count tells a real deletion from a repeated one: 1 the first time, 0 once the row
  // is gone.
  EXPECT_EQ(awaitTask(vault_->deleteVaultCapacityReservation(QStringLiteral("r3"))).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(vault_->deleteVaultCapacityReservation(QStringLiteral("r3"))).dataOrThrow(), 0);
}

TEST_F(VaultQueriesTest, CountsSkipReleasedReservationsAndFinishedItems) {
  EXPECT_EQ(awaitTask(vault_->countActiveVaultCapacityReservations()).dataOrThrow(), 0);
  EXPECT_EQ(awaitTask(vault_->countCapacityVaultItems()).dataOrThrow(), 0);
  const QStringList phases = {QStringLiteral("reserved"), QStringLiteral("committing"),
                              QStringLiteral("cleanupRequired"), QStringLiteral("released")};
  // Each phase name doubles as the reservation id, which keeps the ids unique. Of the four rows
  // only the released one is left out, so the count is 3; cleanupRequired still occupies capacity.
  for (const QString& phase : phases) reserve(phase, QStringLiteral("directDownload"), phase);
  EXPECT_EQ(awaitTask(vault_->countActiveVaultCapacityReservations()).dataOrThrow(), 3);

  const QStringList statuses = {QStringLiteral("active"), QStringLiteral("publicCopyDeleteFailed"),
                                QStringLiteral("restoreInterrupted"), QStringLiteral("restored"),
                                QStringLiteral("deleted")};
  // The status doubles as the item id. The first three statuses count towards capacity, while
  // restored and deleted do not, so five items give a count of 3.
  for (const QString& status : statuses) {
    VaultItemsCompanion others;
    others.status = status;
    ASSERT_TRUE(awaitTask(vault_->insertVaultItem(VaultItemsCompanion::insert(status, QByteArray("\x01\x02", 2), others)))
                    .isSuccess());
  }
  EXPECT_EQ(awaitTask(vault_->countCapacityVaultItems()).dataOrThrow(), 3);
  // The first argument is the id of the item that was inserted as active. Moving it to deleted
  // takes it out of the count, from 3 to 2, without removing a row.
  ASSERT_TRUE(awaitTask(vault_->updateVaultItemStatus(QStringLiteral("active"), QStringLiteral("deleted"))).isSuccess());
  EXPECT_EQ(awaitTask(vault_->countCapacityVaultItems()).dataOrThrow(), 2);
  auto item = awaitTask(vault_->getVaultItemById(QStringLiteral("restored")));
  ASSERT_TRUE(item.isSuccess() && item.dataOrThrow());
  EXPECT_EQ(item.dataOrThrow()->encryptedMetadata, QByteArray("\x01\x02", 2));

  // A vault object must refer to an existing item. The extended SQLite code is compared, so a
  // different constraint failure would not satisfy the test.
  auto orphan = awaitTask(vault_->insertVaultObject(VaultObjectsCompanion::insert(QStringLiteral("o"),
                                                                                 QStringLiteral("no-such-item"))));
  EXPECT_EQ(testing::sqliteCodeOf(orphan), SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST_F(VaultQueriesTest, OperationPhasesAndPendingOperations) {
  const QStringList phases = {QStringLiteral("prepared"),         QStringLiteral("objectsVerified"),
                              QStringLiteral("commitStarted"),    QStringLiteral("needsAttention"),
                              QStringLiteral("committed"),        QStringLiteral("failedBeforeCommit")};
  // Each operation uses its phase as its id, so the ids returned below show directly which phases
  // count as pending.
  for (const QString& phase : phases) {
    ASSERT_TRUE(awaitTask(vault_->insertVaultOperation(
                              VaultOperationsCompanion::insert(phase, QStringLiteral("moveToVault"), phase)))
                    .isSuccess());
  }
  auto pending = awaitTask(vault_->getPendingVaultOperations());
  ASSERT_TRUE(pending.isSuccess());
  QStringList ids;
  for (const auto& op : pending.dataOrThrow()) ids << op.id;
  // Sorting makes the comparison independent of the order in which the query returns rows. The
  // expected list is alphabetical for the same reason; committed and failedBeforeCommit are absent
  // because they are final.
  ids.sort();
  EXPECT_EQ(ids, (QStringList{QStringLiteral("commitStarted"), QStringLiteral("needsAttention"),
                              QStringLiteral("objectsVerified"), QStringLiteral("prepared")}));

  const QString id = QStringLiteral("prepared");
  // The first update sets the commitStarted flag along with the phase, and the second omits the
  // flag. The flag must survive the second update, so that an operation in needsAttention still
  // shows that its commit had begun.
  ASSERT_TRUE(awaitTask(vault_->updateVaultOperationPhase(id, QStringLiteral("commitStarted"), true)).isSuccess());
  ASSERT_TRUE(awaitTask(vault_->updateVaultOperationPhase(id, QStringLiteral("needsAttention"))).isSuccess());
  auto op = awaitTask(vault_->getVaultOperationById(id));
  ASSERT_TRUE(op.isSuccess() && op.dataOrThrow());
  EXPECT_EQ(op.dataOrThrow()->phase, QStringLiteral("needsAttention"));
  EXPECT_TRUE(op.dataOrThrow()->commitStarted);
}

TEST_F(VaultQueriesTest, BoundInsertIsRefusedWithoutAnUsableDirectReservation) {
  // Each id is refused for a different reason: move has the wrong kind, released has the wrong
  // phase, and missing has no row at all. The caller gets the same StateError message for the
  // three.
  reserve(QStringLiteral("move"), QStringLiteral("existingMove"));
  reserve(QStringLiteral("released"), QStringLiteral("directDownload"), QStringLiteral("released"));
  const QStringList refused = {QStringLiteral("move"), QStringLiteral("released"), QStringLiteral("missing")};
  for (const QString& id : refused) {
    auto inserted = awaitTask(vault_->insertDownloadAndBindVaultReservation(download(), id));
    ASSERT_TRUE(inserted.isFailure()) << id.toStdString();
    const auto* state = dynamic_cast<const StateError*>(inserted.exceptionOrNull().get());
    ASSERT_NE(state, nullptr) << failureOf(inserted);
    EXPECT_EQ(state->message(), VaultQueries::kBindRejected);
  }
  // A refusal must leave neither a download nor a media item, so the insert and the bind stand or
  // fall together.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_items")), 0);

  reserve(QStringLiteral("direct"), QStringLiteral("directDownload"));
  auto inserted = awaitTask(vault_->insertDownloadAndBindVaultReservation(download(), QStringLiteral("direct")));
  ASSERT_TRUE(inserted.isSuccess()) << failureOf(inserted);
  const qint64 id = inserted.dataOrThrow();
  EXPECT_EQ(reservation(QStringLiteral("direct")).downloadId, id);
  // A successful insert also creates the media item, whose id is derived from the download id by
  // mediaItemIdOfDownload.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_items WHERE id = ?"),
                   sqlArgs(MediaQueries::mediaItemIdOfDownload(id))),
            1);

  // Bound once: a second download for the same reservation leaves nothing behind.
  auto again = awaitTask(vault_->insertDownloadAndBindVaultReservation(download(QStringLiteral("b")),
                                                                       QStringLiteral("direct")));
  EXPECT_TRUE(again.isFailure());
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM downloads")), 1);
}

TEST_F(VaultQueriesTest, ConcurrentCapacityDecisionsSeeEachOther) {
  // Each decision counts the active reservations under the lock and inserts one only while
  // fewer than two exist: run together, the third must see the first two.
  auto decide = [this](QString id) -> QCoro::Task<Result<bool>> {
    // The closure is a named local of the outer coroutine, so it and its captured id stay alive in
    // that frame while the transaction is suspended. Passing tx to each query keeps the lock, the
    // count and the insert in one transaction.
    auto body = [this, id](QueryScope tx) -> QCoro::Task<Result<bool>> {
      // The lock must come before the count. Otherwise two decisions could both read 1, both
      // insert, and end with three reservations.
      auto locked = co_await acquireVaultCapacityWriteLock(*db_, tx);
      if (locked.isFailure()) co_return Result<bool>::failure(locked.exceptionOrNull());
      auto active = co_await vault_->countActiveVaultCapacityReservations(tx);
      if (active.isFailure()) co_return Result<bool>::failure(active.exceptionOrNull());
      // Being full is a normal outcome, so it is returned as success(false) and not as a failure.
      // This keeps a refusal apart from a database error in the loop below.
      if (active.dataOrThrow() >= 2) co_return Result<bool>::success(false);
      auto row = VaultCapacityReservationsCompanion::insert(id, QStringLiteral("cmd-") + id,
                                                            QStringLiteral("item-") + id,
                                                            QStringLiteral("directDownload"));
      auto inserted = co_await vault_->insertVaultCapacityReservation(std::move(row), tx);
      if (inserted.isFailure()) co_return Result<bool>::failure(inserted.exceptionOrNull());
      co_return Result<bool>::success(true);
    };
    co_return co_await db_->transaction(body);
  };
  // QCoro tasks start running when called, so the three decisions are under way before the first
  // one is awaited.
  auto a = decide(QStringLiteral("a"));
  auto b = decide(QStringLiteral("b"));
  auto c = decide(QStringLiteral("c"));
  int admitted = 0;
  // Tasks can be moved but not copied, hence the pointers and the std::move. Only the number
  // admitted is checked, not which of the three was refused.
  for (auto* task : {&a, &b, &c}) {
    auto outcome = awaitTask(std::move(*task));
    ASSERT_TRUE(outcome.isSuccess()) << failureOf(outcome);
    admitted += outcome.dataOrThrow() ? 1 : 0;
  }
  EXPECT_EQ(admitted, 2);
  EXPECT_EQ(awaitTask(vault_->countActiveVaultCapacityReservations()).dataOrThrow(), 2);
  // The revision counts the refused decision too: two admitted and one refused give 3.
  EXPECT_EQ(scalar(QStringLiteral("SELECT revision FROM vault_capacity_locks WHERE id = 1")), 3);
}

TEST_F(VaultQueriesTest, StripLeavesAPlaceholderAndRemovesWhatNamesTheMedia) {
  const qint64 id = insertDownload();
  MediaQueries media(*db_);
  // Only this download is given a media identity. The second one, plain, stays without, which the
  // last part of the test needs.
  auto identity = awaitTask(media.materializeMediaIdentity(id));
  ASSERT_TRUE(identity.isSuccess()) << failureOf(identity);
  const qint64 plain = insertDownload(QStringLiteral("keep"));

  auto exec = [this](const QString& sql, SqlValues args) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args)));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  };
  // Both downloads get the same kinds of dependent rows, so the checks below can show that
  // stripping one leaves the other's rows alone.
  for (qint64 download : {id, plain}) {
    exec(QStringLiteral("INSERT INTO download_tags (download_id, tag) VALUES (?, 'x')"), sqlArgs(download));
    // ?1 is used twice, so the intent id and the handoff id share one value, such as i1 for
    // download 1.
    exec(QStringLiteral("INSERT INTO browser_intent_journal_entries (intent_id, handoff_id, handoff_version, "
                        "envelope_json, state, download_id) VALUES (?1, ?1, 3, '{}', 'queued', ?2)"),
         sqlArgs(QStringLiteral("i%1").arg(download), download));
  }

  ASSERT_TRUE(awaitTask(vault_->stripDownloadRowForVault(id, QStringLiteral("vault-item-1"))).isSuccess());
  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  auto rows = awaitTask(selectFrom(db_->downloads(), byId));
  ASSERT_TRUE(rows.isSuccess() && rows.dataOrThrow().size() == 1);
  const Download& row = rows.dataOrThrow().front();
  // The row itself survives with its id, and its URL is rebuilt from the vault item id passed in.
  // Fields that could identify the media are replaced or cleared, while the status is kept.
  EXPECT_EQ(row.url, QStringLiteral("vault://vault-item-1"));
  EXPECT_EQ(row.filename, QStringLiteral("vaulted"));
  EXPECT_EQ(row.savePath, QString());
  EXPECT_EQ(row.platform, QStringLiteral("unknown"));
  EXPECT_TRUE(row.isVaulted);
  EXPECT_EQ(row.title, std::nullopt);
  EXPECT_EQ(row.thumbnail, std::nullopt);
  EXPECT_EQ(row.browserIntentId, std::nullopt);
  EXPECT_EQ(row.mediaItemId, std::nullopt);
  EXPECT_EQ(row.status, QStringLiteral("completed"));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_items WHERE id = ?"), sqlArgs(identity.dataOrThrow())),
            0);
  for (const QString& table : {QStringLiteral("download_tags"), QStringLiteral("browser_intent_journal_entries")}) {
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE download_id = ?").arg(table), sqlArgs(id)), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE download_id = ?").arg(table), sqlArgs(plain)), 1);
  }

  // A download without identity, and one that does not exist, strip without error.
  ASSERT_TRUE(awaitTask(vault_->stripDownloadRowForVault(plain, QStringLiteral("vault-item-2"))).isSuccess());
  // Only two downloads were inserted, so 9999 matches no row and the call has to succeed without
  // changing one.
  ASSERT_TRUE(awaitTask(vault_->stripDownloadRowForVault(9999, QStringLiteral("vault-item-3"))).isSuccess());
}

TEST_F(VaultQueriesTest, ResetEmptiesTheVaultAndDeletesOnlyTheGivenDownloads) {
  const qint64 vaulted = insertDownload(QStringLiteral("v"));
  const qint64 kept = insertDownload(QStringLiteral("k"));
  for (qint64 download : {vaulted, kept}) {
    auto done = awaitTask(db_->customStatement(
        QStringLiteral("INSERT INTO browser_intent_journal_entries (intent_id, handoff_id, handoff_version, "
                       "envelope_json, state, download_id) VALUES (?1, ?1, 3, '{}', 'queued', ?2)"),
        sqlArgs(QStringLiteral("i%1").arg(download), download)));
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  }
  // The item goes in before the object because the object's foreign key refers to it. With the
  // operation and the reservation below, each vault table checked after the reset starts with one
  // row.
  ASSERT_TRUE(awaitTask(vault_->insertVaultItem(VaultItemsCompanion::insert(QStringLiteral("item"), QByteArray("m"))))
                  .isSuccess());
  ASSERT_TRUE(
      awaitTask(vault_->insertVaultObject(VaultObjectsCompanion::insert(QStringLiteral("obj"), QStringLiteral("item"))))
          .isSuccess());
  ASSERT_TRUE(awaitTask(vault_->insertVaultOperation(VaultOperationsCompanion::insert(
                            QStringLiteral("op"), QStringLiteral("restore"), QStringLiteral("prepared"))))
                  .isSuccess());
  reserve(QStringLiteral("r"), QStringLiteral("directDownload"));

  // An empty list still clears the vault tables but deletes no downloads, so both downloads and
  // both journal entries remain.
  ASSERT_TRUE(awaitTask(vault_->resetVaultState({})).isSuccess());
  for (const QString& table : {QStringLiteral("vault_items"), QStringLiteral("vault_objects"),
                               QStringLiteral("vault_operations"), QStringLiteral("vault_capacity_reservations")}) {
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), 0) << table.toStdString();
  }
  // The lock row has to outlive a reset, as later capacity decisions still take their lock through
  // this table.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_locks")), 1);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM downloads")), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM browser_intent_journal_entries")), 2);

  // The vault tables are already empty, so this also shows that a reset can be repeated. The
  // listed download goes together with its journal entry, taking the journal from 2 rows to 1.
  ASSERT_TRUE(awaitTask(vault_->resetVaultState({vaulted})).isSuccess());
  // The remaining download was never marked as vaulted, yet it is returned, so this query is not
  // limited to vaulted rows.
  auto left = awaitTask(vault_->getDownloadsForVaultReset());
  ASSERT_TRUE(left.isSuccess());
  ASSERT_EQ(left.dataOrThrow().size(), 1u);
  EXPECT_EQ(left.dataOrThrow().front().id, kept);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM browser_intent_journal_entries")), 1);
}

}  // namespace
}  // namespace app::database
