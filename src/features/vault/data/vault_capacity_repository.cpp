/*
 * Keeps vault reservations as database rows that move between named phases, and turns those rows
 * into tokens for callers. A direct reservation starts with a lease and no download, a move
 * reservation starts bound to its download, and an adopted one is direct but already bound. The
 * reserving methods and most phase changes read, check and write inside one locked transaction, so
 * a decision rests on the rows it changes. A refusal is an ordinary answer and does not roll back,
 * whereas a failure does. Repeating a reservation with the same command returns the existing row
 * instead of adding another.
 */
#include "features/vault/data/vault_capacity_repository.h"

#include "core/database/database_errors.h"
#include "core/database/queries/download_queries.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/vault_capacity_lock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QUuid>

namespace app::vault {

using core::Result;
using database::QueryScope;
using database::VaultCapacityReservation;

namespace {

using CapacityDecision = Result<VaultCapacityResult>;

// These texts are both written to the rows and compared with them. Rows just written are read back
// through vaultCapacityTokenFromRow, so each name used in a write must be one the name parsers
// accept, or the reservation fails and rolls back.
constexpr QLatin1String kPhaseReservedName{"reserved"};
constexpr QLatin1String kPhaseCommittingName{"committing"};
constexpr QLatin1String kPhaseReleasedName{"released"};
constexpr QLatin1String kPhaseCleanupName{"cleanupRequired"};
constexpr QLatin1String kPhaseBlockedName{"policyBlocked"};
constexpr QLatin1String kKindDirectName{"directDownload"};
constexpr QLatin1String kKindMoveName{"existingMove"};

// The refusal travels as a success of the Result, so the transaction does not treat it as a
// failure to undo. Checks that can refuse therefore belong ahead of the writes.
CapacityDecision capacityRefusal(const char* code) {
  return CapacityDecision::success(VaultCapacityOwnershipConflict{QString::fromLatin1(code)});
}

// The cast gives null for an error of another type, which then counts as no constraint violation.
// The primary code groups the SQLite constraint errors, so unique and foreign key violations look
// the same here.
bool isCapacityConstraintViolation(const core::ExceptionPtr& error) {
  const auto* sqlite = dynamic_cast<const database::SqliteException*>(error.get());
  return sqlite && sqlite->primaryCode() == database::sqlite_code::constraint;
}

// A failed transaction: a constraint violation gets `constraintCode`, anything else is storage.
VaultCapacityResult settleCapacity(const CapacityDecision& decided, const char* constraintCode) {
  // A success may itself hold a grant or a refusal; both pass through unchanged. Only a failed
  // transaction is translated below.
  if (decided.isSuccess()) return decided.dataOrThrow();
  if (isCapacityConstraintViolation(decided.exceptionOrNull())) return VaultCapacityOwnershipConflict{QString::fromLatin1(constraintCode)};
  return VaultCapacityStorageUnavailable{};
}

// One unreadable row fails the whole grant, so a caller gets tokens for all rows or for none.
// Tokens keep the order of the rows as queried, which is not matched to the order of the requests.
Result<VaultCapacityGranted> capacityGrantOf(const std::vector<VaultCapacityReservation>& rows) {
  VaultCapacityGranted granted;
  for (const auto& row : rows) {
    auto token = vaultCapacityTokenFromRow(row);
    if (token.isFailure()) return Result<VaultCapacityGranted>::failure(token.exceptionOrNull());
    granted.tokens.push_back(token.dataOrThrow());
  }
  return Result<VaultCapacityGranted>::success(std::move(granted));
}

CapacityDecision capacityDecisionOf(const Result<VaultCapacityGranted>& granted) {
  if (granted.isFailure()) return CapacityDecision::failure(granted.exceptionOrNull());
  return CapacityDecision::success(granted.dataOrThrow());
}

QString newCapacityUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Runs `body` after the capacity write lock, in one transaction; a failure rolls all of it back.
template <typename T, typename Body>
QCoro::Task<Result<T>> capacityLockedTransaction(database::GeneratedAppDatabase& db, Body body) {
  // The lambda captures by reference; that holds because this coroutine stays suspended, with db
  // and body in reach, until the transaction has ended. The lock comes before the body's first
  // read, so what the body checks cannot be changed by another holder of the same lock before it
  // writes.
  co_return co_await db.transaction([&](QueryScope tx) -> QCoro::Task<Result<T>> {
    if (auto locked = co_await database::acquireVaultCapacityWriteLock(db, tx); locked.isFailure()) {
      co_return Result<T>::failure(locked.exceptionOrNull());
    }
    co_return co_await body(tx);
  });
}

// Phase updates name the phase they expect, so zero changed rows means the row was gone or had
// moved on. That is answered as false, and only a failed query is a failure.
Result<bool> capacityChangedOne(const Result<qint64>& changed) {
  if (changed.isFailure()) return Result<bool>::failure(changed.exceptionOrNull());
  return Result<bool>::success(changed.dataOrThrow() == 1);
}

// Keeps three outcomes apart: a failed query or unreadable row is a failure, an absent row is an
// empty optional, and anything else is a token.
Result<std::optional<VaultCapacityToken>> capacityOptionalToken(const Result<std::optional<VaultCapacityReservation>>& row) {
  using R = Result<std::optional<VaultCapacityToken>>;
  if (row.isFailure()) return R::failure(row.exceptionOrNull());
  if (!row.dataOrThrow()) return R::success(std::nullopt);
  auto token = vaultCapacityTokenFromRow(*row.dataOrThrow());
  if (token.isFailure()) return R::failure(token.exceptionOrNull());
  return R::success(token.dataOrThrow());
}

}  // namespace

// Kind and phase are stored as text and must both parse; a row with the phase "reserved" but an
// unknown kind is rejected as a whole rather than given a default.
Result<VaultCapacityToken> vaultCapacityTokenFromRow(const VaultCapacityReservation& row) {
  const auto kind = vaultReservationKindFromName(row.kind);
  const auto phase = vaultReservationPhaseFromName(row.phase);
  if (!kind || !phase) return Result<VaultCapacityToken>::failure(database::StateError(VaultCapacityRepository::kInvalidReservation));
  return Result<VaultCapacityToken>::success(VaultCapacityToken{row.id, row.vaultItemId, row.downloadId, *kind, *phase});
}

// An empty generator is replaced by random UUIDs without braces, so newId_ can be called without a
// test.
VaultCapacityRepository::VaultCapacityRepository(database::GeneratedAppDatabase& db, IdGenerator newId)
    : db_(db), newId_(newId ? std::move(newId) : IdGenerator(&newCapacityUuid)) {}

// Repeatable by command id: if commands A and B are asked for and A already has a matching row,
// only B is inserted and both tokens come back. The requests are taken by value and left
// unmodified, because byCommand keeps pointers into the vector across the awaits.
QCoro::Task<VaultCapacityResult> VaultCapacityRepository::tryReserveDirect(std::vector<VaultCapacityReservationRequest> requests) {
  if (requests.empty()) co_return VaultCapacityOwnershipConflict{QStringLiteral("empty_reservation_request")};
  QStringList commandIds;
  QHash<QString, const VaultCapacityReservationRequest*> byCommand;
  for (const auto& request : requests) {
    // Checked before the database is touched. The command id is the key that recognises a repeated
    // request, so two requests sharing one could not be told apart later.
    if (request.commandId.isEmpty() || byCommand.contains(request.commandId)) {
      co_return VaultCapacityOwnershipConflict{QStringLiteral("duplicate_or_empty_command_id")};
    }
    byCommand.insert(request.commandId, &request);
    commandIds.append(request.commandId);
  }
  auto decided = co_await capacityLockedTransaction<VaultCapacityResult>(db_, [&](QueryScope tx) -> QCoro::Task<CapacityDecision> {
    database::VaultQueries queries(db_);
    auto existing = co_await queries.getVaultCapacityReservationsByCommands(commandIds, tx);
    if (existing.isFailure()) co_return CapacityDecision::failure(existing.exceptionOrNull());
    QSet<QString> found;
    for (const auto& row : existing.dataOrThrow()) {
      const auto* request = byCommand.value(row.commandId);
      // An existing row is reused only for the same lease and while not released. Rows that are
      // committing, blocked or awaiting cleanup pass, and their token shows that phase, so a grant
      // does not imply the phase is reserved.
      if (!request || row.kind != kKindDirectName || row.leaseId != request->leaseId || row.phase == kPhaseReleasedName) {
        co_return capacityRefusal("command_ownership_mismatch");
      }
      found.insert(row.commandId);
    }
    for (const auto& request : requests) {
      if (found.contains(request.commandId)) continue;
      database::VaultCapacityReservationsCompanion others;
      others.leaseId = request.leaseId;
      // A direct reservation begins without a download. While this stays empty,
      // releaseUnboundDirectReservation may delete the row; once a download is bound, it refuses.
      others.downloadId = std::nullopt;
      others.phase = kPhaseReservedName;
      auto inserted = co_await queries.insertVaultCapacityReservation(
          database::VaultCapacityReservationsCompanion::insert(newId_(), request.commandId, newId_(), kKindDirectName, others), tx);
      if (inserted.isFailure()) co_return CapacityDecision::failure(inserted.exceptionOrNull());
    }
    // Reading all commands again covers the reused and the new rows alike, and builds the tokens
    // from what is stored rather than from what was sent.
    auto rows = co_await queries.getVaultCapacityReservationsByCommands(commandIds, tx);
    if (rows.isFailure()) co_return CapacityDecision::failure(rows.exceptionOrNull());
    co_return capacityDecisionOf(capacityGrantOf(rows.dataOrThrow()));
  });
  co_return settleCapacity(decided, "reservation_unique_conflict");
}

// Follows the same repeatable pattern as tryReserveDirect, but ownership rests on the download
// instead of a lease, and the source download must exist outside the vault.
QCoro::Task<VaultCapacityResult> VaultCapacityRepository::tryReserveExistingMoves(
    std::vector<VaultExistingMoveReservationRequest> requests) {
  if (requests.empty()) co_return VaultCapacityOwnershipConflict{QStringLiteral("empty_reservation_request")};
  QStringList commandIds;
  QHash<QString, const VaultExistingMoveReservationRequest*> byCommand;
  QSet<qint64> downloads;
  for (const auto& request : requests) {
    // Both keys must be unique within the batch: commands m1 and m2 that both name download 7 are
    // refused here, before the transaction starts.
    if (request.commandId.isEmpty() || byCommand.contains(request.commandId) || downloads.contains(request.downloadId)) {
      co_return VaultCapacityOwnershipConflict{QStringLiteral("duplicate_move_ownership")};
    }
    byCommand.insert(request.commandId, &request);
    downloads.insert(request.downloadId);
    commandIds.append(request.commandId);
  }
  auto decided = co_await capacityLockedTransaction<VaultCapacityResult>(db_, [&](QueryScope tx) -> QCoro::Task<CapacityDecision> {
    database::VaultQueries queries(db_);
    database::DownloadQueries downloadQueries(db_);
    auto existing = co_await queries.getVaultCapacityReservationsByCommands(commandIds, tx);
    if (existing.isFailure()) co_return CapacityDecision::failure(existing.exceptionOrNull());
    QSet<QString> found;
    for (const auto& row : existing.dataOrThrow()) {
      const auto* request = byCommand.value(row.commandId);
      // The optional download id compares unequal when it is empty, so an unbound row is refused
      // too. The phase is not tested, so a repeated request returns the row in whatever phase it
      // has.
      if (!request || row.kind != kKindMoveName || row.downloadId != request->downloadId || row.leaseId.has_value()) {
        co_return capacityRefusal("command_ownership_mismatch");
      }
      found.insert(row.commandId);
    }
    // Every new request is tested before any is written.
    for (const auto& request : requests) {
      // A refusal after an insert would leave that insert in place, since only failures roll back.
      // With downloads 7 and 8 requested and 8 already in the vault, this separate pass keeps 7
      // from getting a row of its own.
      if (found.contains(request.commandId)) continue;
      auto download = co_await downloadQueries.getDownloadById(request.downloadId, tx);
      if (download.isFailure()) co_return CapacityDecision::failure(download.exceptionOrNull());
      if (!download.dataOrThrow() || download.dataOrThrow()->isVaulted) co_return capacityRefusal("move_source_unavailable");
      auto bound = co_await queries.getVaultCapacityReservationByDownloadId(request.downloadId, tx);
      if (bound.isFailure()) co_return CapacityDecision::failure(bound.exceptionOrNull());
      // Any row bound to the download blocks the move, whatever its kind or phase. Released rows
      // count as well: reacquireDirectDownload finds them through this same query.
      if (bound.dataOrThrow()) co_return capacityRefusal("download_already_reserved");
    }
    for (const auto& request : requests) {
      if (found.contains(request.commandId)) continue;
      database::VaultCapacityReservationsCompanion others;
      others.leaseId = std::nullopt;
      others.downloadId = request.downloadId;
      others.phase = kPhaseReservedName;
      auto inserted = co_await queries.insertVaultCapacityReservation(
          database::VaultCapacityReservationsCompanion::insert(newId_(), request.commandId, newId_(), kKindMoveName, others), tx);
      if (inserted.isFailure()) co_return CapacityDecision::failure(inserted.exceptionOrNull());
    }
    auto rows = co_await queries.getVaultCapacityReservationsByCommands(commandIds, tx);
    if (rows.isFailure()) co_return CapacityDecision::failure(rows.exceptionOrNull());
    co_return capacityDecisionOf(capacityGrantOf(rows.dataOrThrow()));
  });
  co_return settleCapacity(decided, "reservation_unique_conflict");
}

// Takes a released direct reservation back to reserved, keeping its row and ids. One that is
// already reserved is granted without a write, so the call can be repeated.
QCoro::Task<VaultCapacityResult> VaultCapacityRepository::reacquireDirectDownload(qint64 downloadId) {
  auto decided = co_await capacityLockedTransaction<VaultCapacityResult>(db_, [&](QueryScope tx) -> QCoro::Task<CapacityDecision> {
    database::VaultQueries queries(db_);
    auto bound = co_await queries.getVaultCapacityReservationByDownloadId(downloadId, tx);
    if (bound.isFailure()) co_return CapacityDecision::failure(bound.exceptionOrNull());
    const auto& row = bound.dataOrThrow();
    if (!row) co_return capacityRefusal("direct_binding_missing");
    // A row of unknown kind or phase is damaged storage, not a decision.
    if (auto token = vaultCapacityTokenFromRow(*row); token.isFailure()) co_return CapacityDecision::failure(token.exceptionOrNull());
    // A move reservation on this download gets the same answer as no row at all, since neither can
    // be reacquired as a direct download.
    if (row->kind != kKindDirectName) co_return capacityRefusal("direct_binding_missing");
    if (row->phase == kPhaseReservedName) co_return capacityDecisionOf(capacityGrantOf({*row}));
    // Only released may return to reserved from here. Rows that are committing, awaiting cleanup
    // or blocked by policy are refused, so this call cannot skip the step that is due for them.
    if (row->phase != kPhaseReleasedName) co_return capacityRefusal("direct_binding_not_releasable");
    auto changed = co_await queries.updateVaultCapacityReservationPhase(row->id, kPhaseReservedName, kPhaseReleasedName, tx);
    if (changed.isFailure()) co_return CapacityDecision::failure(changed.exceptionOrNull());
    if (changed.dataOrThrow() != 1) co_return capacityRefusal("direct_binding_changed");
    // The row held above is a copy from before the update and still says released; a token made
    // from it would carry the old phase.
    auto reread = co_await queries.getVaultCapacityReservationById(row->id, tx);
    if (reread.isFailure()) co_return CapacityDecision::failure(reread.exceptionOrNull());
    if (!reread.dataOrThrow()) co_return capacityRefusal("direct_binding_changed");
    co_return capacityDecisionOf(capacityGrantOf({*reread.dataOrThrow()}));
  });
  // No constraint can fail here: every failure is storage.
  if (decided.isFailure()) co_return VaultCapacityStorageUnavailable{};
  co_return decided.dataOrThrow();
}

// Gives an existing download a direct reservation under an id chosen by the caller. Repeating the
// call with the same id returns the stored row as it is, and hasRecurringSchedule then has no
// effect.
QCoro::Task<VaultCapacityResult> VaultCapacityRepository::adoptLegacyDirectDownload(qint64 downloadId, bool hasRecurringSchedule,
                                                                                    QString reservationId) {
  auto decided = co_await capacityLockedTransaction<VaultCapacityResult>(db_, [&](QueryScope tx) -> QCoro::Task<CapacityDecision> {
    database::VaultQueries queries(db_);
    auto bound = co_await queries.getVaultCapacityReservationByDownloadId(downloadId, tx);
    if (bound.isFailure()) co_return CapacityDecision::failure(bound.exceptionOrNull());
    if (const auto& row = bound.dataOrThrow()) {
      if (row->id != reservationId || row->kind != kKindDirectName) co_return capacityRefusal("legacy_direct_ownership_conflict");
      co_return capacityDecisionOf(capacityGrantOf({*row}));
    }
    auto taken = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (taken.isFailure()) co_return CapacityDecision::failure(taken.exceptionOrNull());
    // No row is bound to this download at this point, so a row found under the id belongs to
    // something else and must not be taken over.
    if (taken.dataOrThrow()) co_return capacityRefusal("legacy_direct_namespace_conflict");
    database::DownloadQueries downloadQueries(db_);
    auto download = co_await downloadQueries.getDownloadById(downloadId, tx);
    if (download.isFailure()) co_return CapacityDecision::failure(download.exceptionOrNull());
    if (!download.dataOrThrow() || download.dataOrThrow()->isVaulted) co_return capacityRefusal("legacy_direct_download_invalid");
    database::VaultCapacityReservationsCompanion others;
    others.leaseId = std::nullopt;
    others.downloadId = downloadId;
    // A download with a recurring schedule starts as blocked. markCommitting and
    // reacquireDirectDownload both refuse that phase, while markDirectReleasedAfterCleanup accepts
    // it.
    others.phase = hasRecurringSchedule ? kPhaseBlockedName : kPhaseReservedName;
    // The command id is derived from the download, so download 42 gives "legacy-direct:42" on each
    // attempt. It stands in for the command that a normal reservation brings with it.
    auto inserted = co_await queries.insertVaultCapacityReservation(
        database::VaultCapacityReservationsCompanion::insert(reservationId, QStringLiteral("legacy-direct:") + QString::number(downloadId),
                                                             newId_(), kKindDirectName, others),
        tx);
    if (inserted.isFailure()) co_return CapacityDecision::failure(inserted.exceptionOrNull());
    auto reread = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (reread.isFailure()) co_return CapacityDecision::failure(reread.exceptionOrNull());
    // The row was inserted in this same transaction, so its absence is an error and not a refusal;
    // answering with a failure also undoes the insert.
    if (!reread.dataOrThrow()) co_return CapacityDecision::failure(database::StateError(kInvalidReservation));
    co_return capacityDecisionOf(capacityGrantOf({*reread.dataOrThrow()}));
  });
  co_return settleCapacity(decided, "legacy_direct_ownership_conflict");
}

// Moves a reservation of either kind from reserved to committing. A mismatch or a wrong phase
// answers false, leaving failures for storage errors.
QCoro::Task<Result<bool>> VaultCapacityRepository::markCommitting(qint64 downloadId, QString reservationId, QString vaultItemId) {
  co_return co_await capacityLockedTransaction<bool>(db_, [&](QueryScope tx) -> QCoro::Task<Result<bool>> {
    database::VaultQueries queries(db_);
    auto found = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (found.isFailure()) co_return Result<bool>::failure(found.exceptionOrNull());
    const auto& row = found.dataOrThrow();
    // All three ids must agree, so a caller with an outdated token cannot commit a reservation
    // that now belongs to another download or vault item. An unbound row fails the download
    // comparison.
    if (!row || row->downloadId != downloadId || row->vaultItemId != vaultItemId || !vaultReservationKindFromName(row->kind)) {
      co_return Result<bool>::success(false);
    }
    // Already committing counts as done, which lets a caller repeat the step after losing the
    // first answer.
    if (row->phase == kPhaseCommittingName) co_return Result<bool>::success(true);
    if (row->phase != kPhaseReservedName) co_return Result<bool>::success(false);
    co_return capacityChangedOne(co_await queries.updateVaultCapacityReservationPhase(reservationId, kPhaseCommittingName, kPhaseReservedName, tx));
  });
}

QCoro::Task<Result<bool>> VaultCapacityRepository::rollbackCommitting(QString reservationId) {
  database::VaultQueries queries(db_);
  // One conditional update needs no earlier read, so this runs without the locked transaction.
  // Only a committing row matches; a missing row, or a second call after a successful one, answers
  // false.
  co_return capacityChangedOne(co_await queries.updateVaultCapacityReservationPhase(reservationId, kPhaseReservedName, kPhaseCommittingName));
}

// Marks a direct reservation as released but keeps the row bound to its download, which is what
// lets reacquireDirectDownload find it later. A repeated call answers true without writing.
QCoro::Task<Result<bool>> VaultCapacityRepository::markDirectReleasedAfterCleanup(qint64 downloadId, QString reservationId) {
  co_return co_await capacityLockedTransaction<bool>(db_, [&](QueryScope tx) -> QCoro::Task<Result<bool>> {
    database::VaultQueries queries(db_);
    auto found = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (found.isFailure()) co_return Result<bool>::failure(found.exceptionOrNull());
    const auto& row = found.dataOrThrow();
    if (!row || row->downloadId != downloadId || row->kind != kKindDirectName) co_return Result<bool>::success(false);
    if (row->phase == kPhaseReleasedName) co_return Result<bool>::success(true);
    // The phases that may be released are listed one by one, so a committing row is refused, as is
    // a phase this code does not know.
    if (row->phase != kPhaseReservedName && row->phase != kPhaseBlockedName && row->phase != kPhaseCleanupName) {
      co_return Result<bool>::success(false);
    }
    co_return capacityChangedOne(co_await queries.updateVaultCapacityReservationPhase(reservationId, kPhaseReleasedName, row->phase, tx));
  });
}

QCoro::Task<Result<bool>> VaultCapacityRepository::markDirectCleanupRequired(qint64 downloadId, QString reservationId) {
  co_return co_await capacityLockedTransaction<bool>(db_, [&](QueryScope tx) -> QCoro::Task<Result<bool>> {
    database::VaultQueries queries(db_);
    auto found = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (found.isFailure()) co_return Result<bool>::failure(found.exceptionOrNull());
    const auto& row = found.dataOrThrow();
    if (!row || row->downloadId != downloadId || row->kind != kKindDirectName || row->phase == kPhaseReleasedName) {
      co_return Result<bool>::success(false);
    }
    // The phase just read serves as the expected one, so any phase except released can lead here,
    // including committing. Released is excluded above because its cleanup is already behind it.
    co_return capacityChangedOne(co_await queries.updateVaultCapacityReservationPhase(reservationId, kPhaseCleanupName, row->phase, tx));
  });
}

// Deletes the row instead of marking it released, so the same command can be reserved anew,
// whereas tryReserveDirect refuses a command whose row is released. A missing row answers true,
// which makes the call repeatable.
QCoro::Task<Result<bool>> VaultCapacityRepository::releaseUnboundDirectReservation(QString reservationId) {
  co_return co_await capacityLockedTransaction<bool>(db_, [&](QueryScope tx) -> QCoro::Task<Result<bool>> {
    database::VaultQueries queries(db_);
    auto found = co_await queries.getVaultCapacityReservationById(reservationId, tx);
    if (found.isFailure()) co_return Result<bool>::failure(found.exceptionOrNull());
    const auto& row = found.dataOrThrow();
    if (!row) co_return Result<bool>::success(true);
    // Once a download is bound or a commit has begun, the row is in use by a later step and has to
    // stay.
    if (row->kind != kKindDirectName || row->downloadId || row->phase == kPhaseCommittingName) co_return Result<bool>::success(false);
    co_return capacityChangedOne(co_await queries.deleteVaultCapacityReservation(reservationId, tx));
  });
}

// Deletes by id alone, with no check of kind, phase or binding, so the caller must know the
// reservation is finished. The number of deleted rows is ignored: an absent row is a success.
QCoro::Task<Result<void>> VaultCapacityRepository::deleteReservation(QString reservationId) {
  database::VaultQueries queries(db_);
  auto deleted = co_await queries.deleteVaultCapacityReservation(std::move(reservationId));
  if (deleted.isFailure()) co_return Result<void>::failure(deleted.exceptionOrNull());
  co_return Result<void>::success();
}

// Reads outside the locked transaction, so the phase in the token may be out of date by the time
// it is used. The methods that change phases read or match the stored phase themselves.
QCoro::Task<Result<std::optional<VaultCapacityToken>>> VaultCapacityRepository::tokenById(QString reservationId) {
  database::VaultQueries queries(db_);
  co_return capacityOptionalToken(co_await queries.getVaultCapacityReservationById(std::move(reservationId)));
}

// Finds bound reservations only; a direct one that has no download yet can be reached through
// tokenById.
QCoro::Task<Result<std::optional<VaultCapacityToken>>> VaultCapacityRepository::tokenForDownload(qint64 downloadId) {
  database::VaultQueries queries(db_);
  co_return capacityOptionalToken(co_await queries.getVaultCapacityReservationByDownloadId(downloadId));
}

}  // namespace app::vault
