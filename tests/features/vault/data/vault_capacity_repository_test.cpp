/*
 * Runs VaultCapacityRepository against a database file built anew for each test and checks the
 * answers it gives: a grant with tokens, a refusal code, a yes or no, or a failed result. Rows in
 * states that a plain reservation would not reach are put in place by addRow or raw SQL. The
 * effect is then read back through scalar and phaseOf, which go past the repository, so a wrong
 * answer and a wrong write show up separately. Each asynchronous call is driven to its end by
 * awaitTask, except in the test that starts two moves before awaiting either.
 */
#include "features/vault/data/vault_capacity_repository.h"

#include "core/database/database_errors.h"
#include "core/database/database_test_support.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using testing::awaitTask;

// Taken from the result type, so the storage expectations follow whatever code that type carries.
// The other refusal codes are spelled out in the tests, which pins their exact text.
const QString kUnavailable = VaultCapacityStorageUnavailable::kCode;

// Holds one database and two ways into it: the repository under test, and the plain queries that
// plant and inspect rows without the repository's checks.
class VaultCapacityRepositoryTest : public testing::TempDirTest {
 protected:
  // The database has to exist before the queries and the repository, since both are constructed
  // from it.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    queries_ = std::make_unique<database::VaultQueries>(*db_);
    repository_ = std::make_unique<VaultCapacityRepository>(*db_);
  }
  void TearDown() override {
    // The null check covers a SetUp that stopped before the database was made, and isClosed keeps
    // a test that closed it from closing it twice. A failed close counts as a test failure.
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Gives -1 when the query fails, returns no row or yields something that is not an integer. A
  // COUNT is never negative, so an error cannot pass for a real count.
  qint64 scalar(const QString& sql) {
    auto rows = awaitTask(db_->customSelect(sql, {}));
    if (!rows.isSuccess() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }
  // The assertion returns from this helper only, so the calling test is marked as failed but runs
  // on.
  void exec(const QString& sql) { ASSERT_TRUE(awaitTask(db_->customStatement(sql, {})).isSuccess()) << sql.toStdString(); }
  qint64 reservations() { return scalar(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")); }
  // MAX over an empty table is NULL, which COALESCE turns into -1. Comparing the value before and
  // after a call shows whether that call touched the lock row.
  qint64 lockRevision() { return scalar(QStringLiteral("SELECT COALESCE(MAX(revision), -1) FROM vault_capacity_locks")); }

  // Inserts a completed download and returns its row id. Just the vaulted flag varies, and a
  // vaulted download is one that moves and adoption must turn down.
  qint64 addDownload(bool vaulted = false) {
    database::DownloadsCompanion others;
    others.isVaulted = vaulted;
    return awaitTask(database::insertInto(db_->downloads(),
                                          database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"),
                                                                               QStringLiteral("clip.mp4"), QStringLiteral("/home/u/Videos"),
                                                                               QStringLiteral("completed"), others)))
        .dataOrThrow();
  }
  // A reservation row written directly, in any state.
  void addRow(const QString& id, const QString& kind, const QString& phase, std::optional<qint64> downloadId,
              const QString& vaultItemId = {}) {
    // The other ids are derived from the row's own: id "gone" gets the command "cmd-gone" and,
    // unless a vault item id is passed, the item "item-gone". The lease is left unset. Tests rely
    // on these forms when they name a command or an item.
    database::VaultCapacityReservationsCompanion others;
    others.phase = phase;
    others.downloadId = downloadId;
    ASSERT_TRUE(awaitTask(queries_->insertVaultCapacityReservation(database::VaultCapacityReservationsCompanion::insert(
                              id, QStringLiteral("cmd-") + id, vaultItemId.isEmpty() ? QStringLiteral("item-") + id : vaultItemId, kind,
                              others)))
                    .isSuccess());
  }
  // A missing row gives "<gone>", which is no phase text, so deletion can be told from a change of
  // phase. A failed query throws instead.
  QString phaseOf(const QString& id) {
    auto row = awaitTask(queries_->getVaultCapacityReservationById(id)).dataOrThrow();
    return row ? row->phase : QStringLiteral("<gone>");
  }

  // A refusal fails the test with its code in the message and yields an empty list, so an
  // ASSERT_EQ on the size stops a test before it reads front().
  static std::vector<VaultCapacityToken> granted(const VaultCapacityResult& result) {
    const auto* g = std::get_if<VaultCapacityGranted>(&result);
    EXPECT_NE(g, nullptr) << vaultCapacityRefusalCode(result).toStdString();
    return g ? g->tokens : std::vector<VaultCapacityToken>{};
  }
  VaultCapacityResult direct(std::vector<VaultCapacityReservationRequest> requests) {
    return awaitTask(repository_->tryReserveDirect(std::move(requests)));
  }
  VaultCapacityResult moves(std::vector<VaultExistingMoveReservationRequest> requests) {
    return awaitTask(repository_->tryReserveExistingMoves(std::move(requests)));
  }

  // Members are destroyed in reverse order, so the repository and the queries go before the
  // database they were built on. Keep the database first.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<database::VaultQueries> queries_;
  std::unique_ptr<VaultCapacityRepository> repository_;
};

// QUuid also parses upper case and braced texts, so the parsed value alone is not enough.
// Comparing with toLower rules out capitals, and the length of 36 (32 digits and 4 hyphens) rules
// out braces.
bool isLowerUuidV4(const QString& id) {
  const QUuid uuid(id);
  return !uuid.isNull() && uuid.version() == QUuid::Random && uuid.variant() == QUuid::DCE && id == id.toLower() && id.size() == 36;
}

// Repeating a command must be harmless: the command id together with its lease finds the earlier
// reservation again.
TEST_F(VaultCapacityRepositoryTest, ADirectBatchReservedTwiceGetsTheSameReservations) {
  const auto first = granted(direct({{QStringLiteral("a"), QStringLiteral("lease")}, {QStringLiteral("b"), QStringLiteral("lease")}}));
  ASSERT_EQ(first.size(), 2u);
  for (const auto& token : first) {
    EXPECT_TRUE(isLowerUuidV4(token.reservationId)) << token.reservationId.toStdString();
    EXPECT_TRUE(isLowerUuidV4(token.vaultItemId)) << token.vaultItemId.toStdString();
    // Two separate ids are drawn per reservation, one for the row and one for the future vault
    // item.
    EXPECT_NE(token.reservationId, token.vaultItemId);
    EXPECT_EQ(token.kind, VaultReservationKind::directDownload);
    EXPECT_EQ(token.phase, VaultReservationPhase::reserved);
    // A direct reservation is made before its download is known, so it starts unbound.
    EXPECT_FALSE(token.downloadId);
  }
  // Whole tokens are compared, ids and order included, so this fails if the second call draws new
  // ids even when the row count stays right.
  EXPECT_EQ(granted(direct({{QStringLiteral("a"), QStringLiteral("lease")}, {QStringLiteral("b"), QStringLiteral("lease")}})), first);
  EXPECT_EQ(reservations(), 2);

  // A list that partly repeats the first adds only its new command.
  const auto partly = granted(direct({{QStringLiteral("b"), QStringLiteral("lease")}, {QStringLiteral("c"), QStringLiteral("lease")}}));
  // The answer covers both requested commands, "b" from the existing row and "c" from a new one,
  // while the table grows from 2 rows to 3.
  EXPECT_EQ(partly.size(), 2u);
  EXPECT_EQ(reservations(), 3);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations WHERE lease_id = 'lease'")), 3);
}

// A refusal applies to the whole list. Each case checks the code and then that the row count has
// not moved.
TEST_F(VaultCapacityRepositoryTest, RefusedRequestsWriteNothing) {
  // This row is found by the command "cmd-gone", which the last case asks for again.
  addRow(QStringLiteral("gone"), QStringLiteral("directDownload"), QStringLiteral("released"), addDownload());
  ASSERT_TRUE(std::holds_alternative<VaultCapacityGranted>(direct({{QStringLiteral("leased"), QStringLiteral("L1")}})));
  ASSERT_TRUE(std::holds_alternative<VaultCapacityGranted>(direct({{QStringLiteral("unleased"), std::nullopt}})));
  // Three rows at this point: the released one and the two just granted.
  const qint64 before = reservations();

  struct Case {
    const char* name;
    std::vector<VaultCapacityReservationRequest> requests;
    const char* code;
  };
  // Where a list has a good and a bad entry, the good one comes first. In "another lease" the
  // command "new" could be inserted before "leased" is found to belong to L1, so a row-by-row
  // writer would leave a fourth row behind.
  const std::vector<Case> cases{
      {"empty list", {}, "empty_reservation_request"},
      {"empty command", {{QStringLiteral("x"), std::nullopt}, {QString(), std::nullopt}}, "duplicate_or_empty_command_id"},
      {"repeated command", {{QStringLiteral("x"), std::nullopt}, {QStringLiteral("x"), std::nullopt}}, "duplicate_or_empty_command_id"},
      {"another lease", {{QStringLiteral("new"), QStringLiteral("L1")}, {QStringLiteral("leased"), QStringLiteral("L2")}},
       "command_ownership_mismatch"},
      {"a lease where none was", {{QStringLiteral("unleased"), QStringLiteral("L1")}}, "command_ownership_mismatch"},
      {"no lease where one was", {{QStringLiteral("leased"), std::nullopt}}, "command_ownership_mismatch"},
      {"a released reservation", {{QStringLiteral("cmd-gone"), std::nullopt}}, "command_ownership_mismatch"},
  };
  for (const auto& c : cases) {
    // Read again for each case, because the ownership cases are decided against stored rows and
    // are not held to an unchanged revision.
    const qint64 revision = lockRevision();
    EXPECT_EQ(vaultCapacityRefusalCode(direct(c.requests)), QString::fromLatin1(c.code)) << c.name;
    EXPECT_EQ(reservations(), before) << c.name;
    // Checks on the list alone never reach the database.
    if (QByteArray(c.code) != "command_ownership_mismatch") EXPECT_EQ(lockRevision(), revision) << c.name;
  }
}

// Command ids share one space across both kinds of reservation.
TEST_F(VaultCapacityRepositoryTest, AMoveCommandOfAnotherKindIsRefused) {
  const qint64 download = addDownload();
  ASSERT_TRUE(std::holds_alternative<VaultCapacityGranted>(direct({{QStringLiteral("shared"), std::nullopt}})));
  // The download itself is free to move, so the refusal can come only from the command, which
  // already belongs to a direct reservation.
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("shared"), download}})), QStringLiteral("command_ownership_mismatch"));
  EXPECT_EQ(reservations(), 1);
}

// Walks the move checks from those on the list alone to those on stored rows, then looks at what a
// repeated request gets.
TEST_F(VaultCapacityRepositoryTest, MovesAreReservedOncePerDownloadAndTestedBeforeAnyWrite) {
  const qint64 free = addDownload();
  const qint64 vaulted = addDownload(true);
  const qint64 directlyBound = addDownload();
  addRow(QStringLiteral("direct"), QStringLiteral("directDownload"), QStringLiteral("reserved"), directlyBound);

  EXPECT_EQ(vaultCapacityRefusalCode(moves({})), QStringLiteral("empty_reservation_request"));
  // The list is refused for a repeated download here, and for a repeated command and an empty one
  // below. Moves answer all three with one code, unlike direct requests, which use a different
  // one.
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m1"), free}, {QStringLiteral("m2"), free}})),
            QStringLiteral("duplicate_move_ownership"));
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m1"), free}, {QStringLiteral("m1"), vaulted}})),
            QStringLiteral("duplicate_move_ownership"));
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QString(), free}})), QStringLiteral("duplicate_move_ownership"));
  // The free download comes first; the refusal of the second keeps it from being written.
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m1"), free}, {QStringLiteral("m2"), vaulted}})),
            QStringLiteral("move_source_unavailable"));
  // No download has the id 9999 in this database. A missing source gets the same code as one that
  // is already vaulted.
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m1"), free}, {QStringLiteral("m2"), 9999}})),
            QStringLiteral("move_source_unavailable"));
  // The direct reservation planted above blocks the move: a download can have one reservation,
  // whatever its kind.
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m1"), free}, {QStringLiteral("m2"), directlyBound}})),
            QStringLiteral("download_already_reserved"));
  // Still just the planted row, although "m1" was a valid first entry in three of the refused
  // lists.
  EXPECT_EQ(reservations(), 1);

  const auto tokens = granted(moves({{QStringLiteral("m1"), free}}));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens.front().downloadId, free);
  EXPECT_EQ(tokens.front().kind, VaultReservationKind::existingMove);
  EXPECT_TRUE(isLowerUuidV4(tokens.front().reservationId));
  // The same request again grants the same row, whatever its phase; another command for the same
  // download is refused, and so is the same command for another download.
  exec(QStringLiteral("UPDATE vault_capacity_reservations SET phase = 'committing' WHERE command_id = 'm1'"));
  // The phase was changed behind the repository's back, and the same reservation id still comes
  // back. A caller that repeats its request after the commit began is not turned away.
  EXPECT_EQ(granted(moves({{QStringLiteral("m1"), free}})).front().reservationId, tokens.front().reservationId);
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m3"), free}})), QStringLiteral("download_already_reserved"));
  // Two refusals would fit here, since "m1" belongs to another download and this download has a
  // reservation of its own. The code shows that the command's ownership is decided first.
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("m1"), directlyBound}})), QStringLiteral("command_ownership_mismatch"));
  // The planted direct row and the one for "m1".
  EXPECT_EQ(reservations(), 2);
}

// Checks that the one-reservation rule holds between overlapping calls, not just between calls
// made one after the other.
TEST_F(VaultCapacityRepositoryTest, TwoMovesOfOneDownloadStartedTogetherGetOneReservation) {
  const qint64 download = addDownload();
  // The coroutine reads its captures through the lambda object, so the lambda must outlive the
  // task. Naming it here keeps it alive until awaitTask returns.
  auto both = [&]() -> QCoro::Task<std::pair<VaultCapacityResult, VaultCapacityResult>> {
    // A QCoro task starts running when it is called, so both moves are under way before the first
    // co_await.
    auto first = repository_->tryReserveExistingMoves({{QStringLiteral("one"), download}});
    // A second repository over the same database means that no state kept inside one repository
    // object can be what orders the two calls. It lives in the coroutine frame until both have
    // finished.
    VaultCapacityRepository other(*db_);
    auto second = other.tryReserveExistingMoves({{QStringLiteral("two"), download}});
    auto a = co_await std::move(first);
    auto b = co_await std::move(second);
    co_return std::pair{std::move(a), std::move(b)};
  };
  const auto [a, b] = awaitTask(both());
  // Either move may win. A grant has an empty refusal code, and sorting puts it first, so the
  // expectation holds for both outcomes.
  QStringList codes{vaultCapacityRefusalCode(a), vaultCapacityRefusalCode(b)};
  codes.sort();
  EXPECT_EQ(codes, (QStringList{QString(), QStringLiteral("download_already_reserved")}));
  EXPECT_EQ(reservations(), 1);
}

// Separates two sorts of database failure: a broken unique index is a conflict with its own code,
// and anything else is reported as storage being unavailable.
TEST_F(VaultCapacityRepositoryTest, AConstraintViolationIsAConflictAndOtherFailuresAreStorage) {
  const qint64 download = addDownload();
  // Occupies the vault item id that the id generators below will hand out again.
  addRow(QStringLiteral("taken"), QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt, QStringLiteral("fixed-item"));
  // Ids that collide with an existing vault item id break the unique index.
  int calls = 0;
  // A reservation draws two ids, the row's first. Calls 1 and 3 give a new UUID and calls 2 and 4
  // give "fixed-item", so each of the two attempts gets a good row id and a vault item id that is
  // taken. The counter carries over between them and must stay in step.
  VaultCapacityRepository colliding(*db_, [&calls] { return ++calls % 2 ? QUuid::createUuid().toString(QUuid::WithoutBraces) : QStringLiteral("fixed-item"); });
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(colliding.tryReserveDirect({{QStringLiteral("n1"), std::nullopt}}))),
            QStringLiteral("reservation_unique_conflict"));
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(colliding.tryReserveExistingMoves({{QStringLiteral("n2"), download}}))),
            QStringLiteral("reservation_unique_conflict"));
  // Adoption draws only the vault item id.
  VaultCapacityRepository fixed(*db_, [] { return QStringLiteral("fixed-item"); });
  // Adoption reports the same kind of index violation under its own code, not as
  // reservation_unique_conflict.
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(fixed.adoptLegacyDirectDownload(download, false, QStringLiteral("legacy")))),
            QStringLiteral("legacy_direct_ownership_conflict"));
  // None of the three conflicts left a row behind.
  EXPECT_EQ(reservations(), 1);

  // Without the table each statement fails for a reason that is no constraint violation. This must
  // come last, as nothing can be reserved afterwards.
  exec(QStringLiteral("DROP TABLE vault_capacity_reservations"));
  EXPECT_TRUE(std::holds_alternative<VaultCapacityStorageUnavailable>(direct({{QStringLiteral("n3"), std::nullopt}})));
  EXPECT_EQ(vaultCapacityRefusalCode(moves({{QStringLiteral("n4"), download}})), kUnavailable);
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->reacquireDirectDownload(download))), kUnavailable);
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->adoptLegacyDirectDownload(download, false, QStringLiteral("l")))), kUnavailable);
  // These two have no refusal type to carry the code, so a storage error reaches the caller as a
  // failed result. It must not be mistaken for a plain "false" or "no token".
  EXPECT_TRUE(awaitTask(repository_->markCommitting(download, QStringLiteral("r"), QStringLiteral("i"))).isFailure());
  EXPECT_TRUE(awaitTask(repository_->tokenForDownload(download)).isFailure());
}

// Reacquiring takes a direct reservation back to "reserved", but only from "reserved" itself or
// from "released".
TEST_F(VaultCapacityRepositoryTest, ReacquiringFollowsThePhaseOfTheBinding) {
  struct Case {
    const char* kind;
    const char* phase;
    const char* code;  // empty: granted in "reserved"
  };
  const std::vector<Case> cases{
      {"directDownload", "reserved", ""},
      {"directDownload", "released", ""},
      {"directDownload", "committing", "direct_binding_not_releasable"},
      {"directDownload", "policyBlocked", "direct_binding_not_releasable"},
      {"directDownload", "cleanupRequired", "direct_binding_not_releasable"},
      {"existingMove", "reserved", "direct_binding_missing"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const qint64 download = addDownload();
    // Gives the rows r1 to r6, as they all stay in one table.
    const QString id = QStringLiteral("r%1").arg(++n);
    addRow(id, QString::fromLatin1(c.kind), QString::fromLatin1(c.phase), download);
    const auto result = awaitTask(repository_->reacquireDirectDownload(download));
    EXPECT_EQ(vaultCapacityRefusalCode(result), QString::fromLatin1(c.code)) << c.kind << " " << c.phase;
    if (QByteArray(c.code).isEmpty()) {
      const auto tokens = granted(result);
      ASSERT_EQ(tokens.size(), 1u);
      // Comparing the whole token shows that a released row is revived with its old id and vault
      // item, not replaced by a new reservation.
      EXPECT_EQ(tokens.front(), (VaultCapacityToken{id, QStringLiteral("item-") + id, download, VaultReservationKind::directDownload,
                                                    VaultReservationPhase::reserved}));
    } else {
      // A refused call must leave the phase as it was.
      EXPECT_EQ(phaseOf(id), QString::fromLatin1(c.phase));
    }
  }
  // A download without a reservation gets the same answer as one bound to a move.
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->reacquireDirectDownload(addDownload()))),
            QStringLiteral("direct_binding_missing"));
}

// Adoption creates a reservation for a download that has none, with the folder name as the
// reservation id. The remaining calls each break one condition for that.
TEST_F(VaultCapacityRepositoryTest, ALegacyDownloadIsAdoptedUnderItsFolderName) {
  const qint64 plain = addDownload();
  const qint64 recurring = addDownload();
  const QString folder = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const auto adopted = granted(awaitTask(repository_->adoptLegacyDirectDownload(plain, false, folder)));
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_EQ(adopted.front().reservationId, folder);
  EXPECT_EQ(adopted.front().phase, VaultReservationPhase::reserved);
  // Just the vault item id is generated, as the row id comes from the caller.
  EXPECT_TRUE(isLowerUuidV4(adopted.front().vaultItemId));
  const auto row = awaitTask(queries_->getVaultCapacityReservationById(folder)).dataOrThrow();
  ASSERT_TRUE(row);
  // The command is built from the download id, so download 7 would get "legacy-direct:7". Being
  // predictable, it leads a repeated adoption to the same command.
  EXPECT_EQ(row->commandId, QStringLiteral("legacy-direct:%1").arg(plain));
  EXPECT_FALSE(row->leaseId);

  // Adopting again grants the same row without writing.
  EXPECT_EQ(granted(awaitTask(repository_->adoptLegacyDirectDownload(plain, false, folder))), adopted);
  EXPECT_EQ(reservations(), 1);

  // The second argument decides the starting phase: false gives "reserved" and true
  // "policyBlocked". The folder name need not be a UUID.
  EXPECT_EQ(granted(awaitTask(repository_->adoptLegacyDirectDownload(recurring, true, QStringLiteral("other-folder")))).front().phase,
            VaultReservationPhase::policyBlocked);
  // The two conflicts differ in what is already taken. Here the download has a reservation under
  // another folder name; in the next call the folder name belongs to another download's
  // reservation.
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->adoptLegacyDirectDownload(plain, false, QStringLiteral("elsewhere")))),
            QStringLiteral("legacy_direct_ownership_conflict"));
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->adoptLegacyDirectDownload(addDownload(), false, folder))),
            QStringLiteral("legacy_direct_namespace_conflict"));
  // An already vaulted download and a missing one are refused alike.
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->adoptLegacyDirectDownload(addDownload(true), false, QStringLiteral("v")))),
            QStringLiteral("legacy_direct_download_invalid"));
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->adoptLegacyDirectDownload(9999, false, QStringLiteral("w")))),
            QStringLiteral("legacy_direct_download_invalid"));
  const qint64 moving = addDownload();
  // Both the row id "move" and the download match the adoption below, so its refusal rests on the
  // kind of the row alone.
  addRow(QStringLiteral("move"), QStringLiteral("existingMove"), QStringLiteral("reserved"), moving);
  EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->adoptLegacyDirectDownload(moving, false, QStringLiteral("move")))),
            QStringLiteral("legacy_direct_ownership_conflict"));
  // The two adopted downloads and the planted move; the refusals added nothing.
  EXPECT_EQ(reservations(), 3);
}

// Marking needs the download, the reservation id and the vault item id to agree, and the answer
// tells whether the row is now committing.
TEST_F(VaultCapacityRepositoryTest, CommittingAndItsRollbackMatchTheirReservationOnly) {
  const qint64 download = addDownload();
  addRow(QStringLiteral("r"), QStringLiteral("existingMove"), QStringLiteral("reserved"), download);
  // Keeps the reservation id at "r", so that the calls can vary the download or the item by
  // themselves.
  auto mark = [&](qint64 d, const char* item) {
    return awaitTask(repository_->markCommitting(d, QStringLiteral("r"), QString::fromLatin1(item))).dataOrThrow();
  };
  // There is nothing to roll back from "reserved", so the answer is false and the phase stays.
  EXPECT_FALSE(awaitTask(repository_->rollbackCommitting(QStringLiteral("r"))).dataOrThrow());
  EXPECT_EQ(phaseOf(QStringLiteral("r")), QStringLiteral("reserved"));
  // Each of these three calls has one wrong part: the item, the download, then the reservation id.
  EXPECT_FALSE(mark(download, "item-other"));
  EXPECT_FALSE(mark(download + 1, "item-r"));
  EXPECT_FALSE(awaitTask(repository_->markCommitting(download, QStringLiteral("missing"), QStringLiteral("item-r"))).dataOrThrow());
  EXPECT_EQ(phaseOf(QStringLiteral("r")), QStringLiteral("reserved"));
  EXPECT_TRUE(mark(download, "item-r"));
  // The second call finds the row already committing and still answers true, so a caller may
  // repeat it.
  EXPECT_TRUE(mark(download, "item-r"));
  EXPECT_EQ(phaseOf(QStringLiteral("r")), QStringLiteral("committing"));
  EXPECT_TRUE(awaitTask(repository_->rollbackCommitting(QStringLiteral("r"))).dataOrThrow());
  EXPECT_EQ(phaseOf(QStringLiteral("r")), QStringLiteral("reserved"));

  // Together with the calls above this covers the five phases used here: "reserved" and
  // "committing" accept the mark, these three do not.
  for (const char* phase : {"released", "cleanupRequired", "policyBlocked"}) {
    exec(QStringLiteral("UPDATE vault_capacity_reservations SET phase = '%1' WHERE id = 'r'").arg(QLatin1String(phase)));
    EXPECT_FALSE(mark(download, "item-r")) << phase;
  }
  // The phase is put back to "reserved", so the unknown kind is the only thing left to refuse. The
  // answer is a plain false, not a failure, or dataOrThrow would throw.
  exec(QStringLiteral("UPDATE vault_capacity_reservations SET kind = 'somethingElse', phase = 'reserved' WHERE id = 'r'"));
  EXPECT_FALSE(mark(download, "item-r"));
}

TEST_F(VaultCapacityRepositoryTest, ReleaseAndCleanupMarksFollowTheLifecycle) {
  struct Case {
    const char* phase;
    bool released;  // markDirectReleasedAfterCleanup's answer
    const char* afterRelease;
    bool cleanup;  // markDirectCleanupRequired's answer from the same phase
  };
  // The two marks are not mirror images. A released row can be released again but cannot go back
  // to needing cleanup, while a committing row refuses the release and still accepts the cleanup
  // mark.
  const std::vector<Case> cases{
      {"reserved", true, "released", true},
      {"policyBlocked", true, "released", true},
      {"cleanupRequired", true, "released", true},
      {"released", true, "released", false},
      {"committing", false, "committing", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const qint64 download = addDownload();
    const QString a = QStringLiteral("a%1").arg(++n);
    const QString b = QStringLiteral("b%1").arg(n);
    addRow(a, QStringLiteral("directDownload"), QString::fromLatin1(c.phase), download);
    // A wrong download is tried first, while the row is still in its starting phase, so a true
    // answer to the next call cannot be owed to this one.
    EXPECT_EQ(awaitTask(repository_->markDirectReleasedAfterCleanup(download + 1000, a)).dataOrThrow(), false) << c.phase;
    EXPECT_EQ(awaitTask(repository_->markDirectReleasedAfterCleanup(download, a)).dataOrThrow(), c.released) << c.phase;
    EXPECT_EQ(phaseOf(a), QString::fromLatin1(c.afterRelease)) << c.phase;

    // The release has already changed the first row, so the cleanup mark gets a second one in the
    // same starting phase.
    const qint64 other = addDownload();
    addRow(b, QStringLiteral("directDownload"), QString::fromLatin1(c.phase), other);
    EXPECT_EQ(awaitTask(repository_->markDirectCleanupRequired(other, b)).dataOrThrow(), c.cleanup) << c.phase;
    EXPECT_EQ(phaseOf(b), c.cleanup ? QStringLiteral("cleanupRequired") : QString::fromLatin1(c.phase)) << c.phase;
  }
  const qint64 moving = addDownload();
  addRow(QStringLiteral("move"), QStringLiteral("existingMove"), QStringLiteral("reserved"), moving);
  // Both marks are for direct reservations, and a move is left alone even though its id and
  // download match.
  EXPECT_FALSE(awaitTask(repository_->markDirectReleasedAfterCleanup(moving, QStringLiteral("move"))).dataOrThrow());
  EXPECT_FALSE(awaitTask(repository_->markDirectCleanupRequired(moving, QStringLiteral("move"))).dataOrThrow());
  EXPECT_EQ(phaseOf(QStringLiteral("move")), QStringLiteral("reserved"));
}

// Giving back deletes the row instead of setting a phase, so it is limited to direct rows that are
// still reserved and have no download.
TEST_F(VaultCapacityRepositoryTest, OnlyAnUnboundDirectReservationIsGivenBack) {
  addRow(QStringLiteral("unbound"), QStringLiteral("directDownload"), QStringLiteral("reserved"), std::nullopt);
  addRow(QStringLiteral("unbound-committing"), QStringLiteral("directDownload"), QStringLiteral("committing"), std::nullopt);
  addRow(QStringLiteral("bound"), QStringLiteral("directDownload"), QStringLiteral("reserved"), addDownload());
  addRow(QStringLiteral("move"), QStringLiteral("existingMove"), QStringLiteral("reserved"), addDownload());
  auto release = [&](const char* id) { return awaitTask(repository_->releaseUnboundDirectReservation(QString::fromLatin1(id))).dataOrThrow(); };
  // A reservation that does not exist counts as given back, so the call can be repeated after it
  // has worked.
  EXPECT_TRUE(release("missing"));
  EXPECT_TRUE(release("unbound"));
  EXPECT_EQ(phaseOf(QStringLiteral("unbound")), QStringLiteral("<gone>"));
  EXPECT_FALSE(release("unbound-committing"));
  EXPECT_FALSE(release("bound"));
  EXPECT_FALSE(release("move"));
  EXPECT_EQ(reservations(), 3);
  // deleteReservation does not keep to that limit: it removes the same bound row that the release
  // has just refused.
  ASSERT_TRUE(awaitTask(repository_->deleteReservation(QStringLiteral("bound"))).isSuccess());
  EXPECT_EQ(reservations(), 2);
}

TEST_F(VaultCapacityRepositoryTest, TokensReadTheRowAndRefuseUnknownTexts) {
  const qint64 download = addDownload();
  addRow(QStringLiteral("r"), QStringLiteral("directDownload"), QStringLiteral("cleanupRequired"), download);
  EXPECT_EQ(awaitTask(repository_->tokenById(QStringLiteral("r"))).dataOrThrow(),
            (VaultCapacityToken{QStringLiteral("r"), QStringLiteral("item-r"), download, VaultReservationKind::directDownload,
                                VaultReservationPhase::cleanupRequired}));
  // No row is a successful answer without a token, which callers must keep apart from the failure
  // below.
  EXPECT_EQ(awaitTask(repository_->tokenForDownload(download + 1)).dataOrThrow(), std::nullopt);
  EXPECT_EQ(awaitTask(repository_->tokenById(QStringLiteral("none"))).dataOrThrow(), std::nullopt);

  // The first text differs from a valid phase only by its capital letter. The second repairs the
  // phase before spoiling the kind, so each pass has one unknown text.
  for (const char* bad : {"UPDATE vault_capacity_reservations SET phase = 'Reserved'", "UPDATE vault_capacity_reservations SET phase = 'released', kind = 'move'"}) {
    exec(QString::fromLatin1(bad));
    const auto token = awaitTask(repository_->tokenForDownload(download));
    ASSERT_TRUE(token.isFailure()) << bad;
    // The error type is checked as well as its message, since a database error would also make the
    // result a failure.
    const auto* state = dynamic_cast<const database::StateError*>(token.exceptionOrNull().get());
    ASSERT_NE(state, nullptr) << bad;
    EXPECT_EQ(state->message(), QStringLiteral("invalid_vault_capacity_reservation"));
    // An admitting operation that meets such a row answers storage.
    EXPECT_EQ(vaultCapacityRefusalCode(awaitTask(repository_->reacquireDirectDownload(download))), kUnavailable) << bad;
  }
}

TEST_F(VaultCapacityRepositoryTest, DeletingTheDownloadDeletesItsReservation) {
  const qint64 download = addDownload();
  ASSERT_EQ(granted(moves({{QStringLiteral("m"), download}})).size(), 1u);
  // The download is deleted by plain SQL, so the repository has no part in it and the reservation
  // can be removed only by the database itself.
  exec(QStringLiteral("DELETE FROM downloads WHERE id = %1").arg(download));
  EXPECT_EQ(reservations(), 0);
}

}  // namespace
}  // namespace app::vault
