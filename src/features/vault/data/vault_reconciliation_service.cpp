/*
 * Settles what an interrupted run left behind in the vault's folders and tables. Four steps run in
 * a fixed order: sweep tmp, adopt unbound downloads that lie in the inbox, settle operations,
 * settle reservations; the first step to fail ends the run. The last three share one report, where
 * they note rows they could not settle before going on to the next. Operations come before
 * reservations because an operation still pending afterwards keeps its reservation. Where files
 * must go, they go before their row changes, so a stop in between leaves the row for the next
 * start to find.
 */
#include "features/vault/data/vault_reconciliation_service.h"

#include "core/database/queries/download_queries.h"
#include "core/database/queries/vault_queries.h"
#include "core/database/schema/typed_statements.h"
#include "core/logging/app_logger.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_direct_download_cleanup.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_repository.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSet>
#include <nlohmann/json.hpp>

namespace app::vault {

using core::Result;

namespace {

// The statuses whose reservation and inbox files settleReservations keeps. "completed" is among
// them: a finished download may still have its files in the inbox, so they must not be cleaned
// away. A status missing from this set sends the download's inbox folder to deletion, so a new
// working status has to be added here too.
const QSet<QString>& liveStatuses() {
  static const QSet<QString> statuses{QStringLiteral("pending"),   QStringLiteral("queued"),          QStringLiteral("downloading"),
                                      QStringLiteral("postProcessing"), QStringLiteral("merging"), QStringLiteral("remuxing"),
                                      QStringLiteral("converting"), QStringLiteral("paused"),         QStringLiteral("waitingForNetwork"),
                                      QStringLiteral("completed")};
  return statuses;
}

// A missing, empty or blank rule counts as no schedule, so a rule of two spaces gives false.
bool hasRecurringSchedule(const std::optional<QString>& rule) { return rule && !rule->trimmed().isEmpty(); }

QString phaseName(VaultOperationPhase phase) { return vaultOperationPhaseName(phase); }

}  // namespace

// The database, repository and capacity objects are held by reference and must outlive this
// service; the paths and the temp root are its own copies. The service itself must stay alive
// until a started task has finished, since the coroutines read these members after each
// suspension.
VaultReconciliationService::VaultReconciliationService(database::GeneratedAppDatabase& db, VaultRepositoryImpl& repository,
                                                       VaultCapacityRepository& capacity, VaultPathResolver paths, QString ownedTempRoot)
    : db_(db), repository_(repository), capacity_(capacity), paths_(std::move(paths)), ownedTempRoot_(std::move(ownedTempRoot)) {}

QCoro::Task<Result<VaultReconciliationReport>> VaultReconciliationService::runStartupReconciliation() {
  using Report = Result<VaultReconciliationReport>;
  // Lives in this coroutine's frame and is handed to the steps by reference. That holds because
  // each step is awaited before the next begins.
  VaultReconciliationReport report;
  if (auto swept = paths_.sweepTmp(); swept.isFailure()) co_return Report::failure(swept.exceptionOrNull());
  // Adoption runs before the reservations are read, so a row it adds is settled in this same run.
  if (auto adopted = co_await adoptLegacyDownloads(report); adopted.isFailure()) co_return Report::failure(adopted.exceptionOrNull());
  if (auto settled = co_await settleOperations(report); settled.isFailure()) co_return Report::failure(settled.exceptionOrNull());
  if (auto released = co_await settleReservations(report); released.isFailure()) co_return Report::failure(released.exceptionOrNull());
  for (const QString& line : report.leftForAttention) core::appLogger.warning(QStringLiteral("Vault reconciliation left ") + line);
  // Stored only once all steps are through; a run that fails earlier leaves the previous list in
  // place.
  lastLeftForAttention_ = report.leftForAttention;
  co_return Report::success(std::move(report));
}

// Goes through the downloads not yet vaulted and gives those saved inside the inbox a reservation
// when they have none. The reservation id is taken from the first folder below the inbox, and the
// path must pass both the id check and the file-system check. A row that fails is reported and
// skipped; only a failed download query ends the step.
QCoro::Task<Result<void>> VaultReconciliationService::adoptLegacyDownloads(VaultReconciliationReport& report) {
  auto rows = co_await database::selectFrom(db_.downloads(), {QStringLiteral("\"is_vaulted\" = 0"), {}}, QStringLiteral("\"id\""));
  if (rows.isFailure()) co_return Result<void>::failure(rows.exceptionOrNull());
  // Normalized in the same way as the save path below, so that cutting off inbox.size() characters
  // leaves exactly the part under the inbox.
  const QString inbox = normalizedAbsolutePath(paths_.inboxDir());
  for (const database::Download& row : rows.dataOrThrow()) {
    if (!VaultDownloadDestination::isInboxPath(row.savePath, inbox)) continue;
    auto bound = co_await capacity_.tokenForDownload(row.id);
    if (bound.isFailure()) {
      // A bound row of unknown kind or phase is damaged storage: this row waits, the others go on.
      report.leftForAttention.append(QStringLiteral("download %1: %2").arg(row.id).arg(scrubVaultError(bound.exceptionOrNull()).code()));
      continue;
    }
    // Already bound to a reservation: settleReservations takes care of it, and adopting it again
    // would be wrong.
    if (bound.dataOrThrow()) continue;
    const auto unadoptable = [&] {
      report.leftForAttention.append(QStringLiteral("download %1: legacy_vault_inbox_unadoptable").arg(row.id));
    };
    // With the inbox at /d/Vault/inbox, a save path of /d/Vault/inbox/r1/clip.mp4 leaves
    // "/r1/clip.mp4", whose segments are "r1" and "clip.mp4"; "r1" is then tested as the
    // reservation id. A path equal to the inbox leaves no segment and cannot be adopted.
    const QString relative = normalizedAbsolutePath(row.savePath).mid(inbox.size());
    const QStringList segments = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.first() == QLatin1String(".") || segments.first() == QLatin1String("..") ||
        !VaultPathResolver::isValidReservationId(segments.first())) {
      unadoptable();
      continue;
    }
    // The text of the path alone is not enough, because a link inside the inbox could lead
    // elsewhere. An error and a plain "no" are treated alike.
    auto secure = paths_.isSecureReservationInboxPath(row.savePath, segments.first());
    if (secure.isFailure() || !secure.dataOrThrow()) {
      unadoptable();
      continue;
    }
    // The folder name is passed on as the id because later cleanup deletes inbox/<id>; another id
    // would leave these files out of its reach.
    const VaultCapacityResult adopted =
        co_await capacity_.adoptLegacyDirectDownload(row.id, hasRecurringSchedule(row.recurrenceRuleJson), segments.first());
    if (!std::holds_alternative<VaultCapacityGranted>(adopted)) {
      report.leftForAttention.append(QStringLiteral("download %1: legacy_vault_adoption_failed").arg(row.id));
    }
  }
  co_return Result<void>::success();
}

// Keeps two cases apart that both yield no ids: an object without "objects" gives an empty list,
// meaning nothing to discard, while a detail that cannot be read gives none, meaning it is unknown
// what was written. For {"objects": ["<valid id>", 5]} the result is the one valid id, with
// malformed set.
std::optional<QStringList> VaultReconciliationService::objectIdsOfDetail(const QString& detail, bool& malformed) {
  malformed = false;
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested on
  // the next line.
  const nlohmann::json parsed = nlohmann::json::parse(detail.toStdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto objects = parsed.find("objects");
  if (objects == parsed.end()) return QStringList();
  if (!objects->is_array()) return std::nullopt;
  QStringList ids;
  for (const nlohmann::json& element : *objects) {
    if (!element.is_string()) {
      malformed = true;
      continue;
    }
    const QString id = QString::fromStdString(element.get<std::string>());
    if (!VaultPathResolver::isValidObjectId(id)) {
      malformed = true;
      continue;
    }
    ids.append(id);
  }
  return ids;
}

// Answers true only when the objects the operation recorded are known to be gone. An operation
// without a detail recorded none and passes at once. An unreadable detail or a malformed element
// gives false, so settleOperations leaves the operation pending instead of marking it failed.
bool VaultReconciliationService::discardOperationObjects(const database::VaultOperation& operation) const {
  if (operation.kind != QLatin1String("moveToVault")) return false;
  if (!operation.detailJson) return true;
  bool malformed = false;
  const std::optional<QStringList> ids = objectIdsOfDetail(*operation.detailJson, malformed);
  if (!ids) return false;
  // The valid ids go even when others are not ids: they are the vault's own files.
  const bool gone = VaultMoveService::discardObjects(paths_, *ids);
  return gone && !malformed;
}

// Gives back what an uncommitted move held, found through the item id. A reservation made for an
// existing file served that move alone and is deleted. One of a direct download belongs to the
// download, so it stays, and is rolled back only if it was in the middle of committing. A missing
// item id or reservation is a success.
QCoro::Task<Result<void>> VaultReconciliationService::releasePreCommitReservation(std::optional<QString> vaultItemId) {
  if (!vaultItemId) co_return Result<void>::success();
  auto found = co_await database::VaultQueries(db_).getVaultCapacityReservationByVaultItemId(*vaultItemId);
  if (found.isFailure()) co_return Result<void>::failure(found.exceptionOrNull());
  const auto& row = found.dataOrThrow();
  if (!row) co_return Result<void>::success();
  if (row->kind == vaultReservationKindName(VaultReservationKind::existingMove)) co_return co_await capacity_.deleteReservation(row->id);
  if (row->kind == vaultReservationKindName(VaultReservationKind::directDownload) &&
      row->phase == vaultReservationPhaseName(VaultReservationPhase::committing)) {
    auto rolled = co_await capacity_.rollbackCommitting(row->id);
    if (rolled.isFailure()) co_return Result<void>::failure(rolled.exceptionOrNull());
  }
  co_return Result<void>::success();
}

// Decides from two facts: whether the commit had started, and whether the item row exists. A move
// with its item counts as committed and is flagged; any other move has its objects discarded and
// is marked failed. A restore is marked failed, needing attention or committed. Database errors
// end the step, while objects that cannot be discarded only leave their operation for later.
QCoro::Task<Result<void>> VaultReconciliationService::settleOperations(VaultReconciliationReport& report) {
  database::VaultQueries queries(db_);
  auto pending = co_await repository_.pendingOperationRows();
  if (pending.isFailure()) co_return Result<void>::failure(pending.exceptionOrNull());
  for (const database::VaultOperation& operation : pending.dataOrThrow()) {
    // True only when the operation also has an item id, which is what makes the dereferences of
    // vaultItemId further down valid.
    bool itemExists = false;
    if (operation.commitStarted && operation.vaultItemId) {
      auto item = co_await queries.getVaultItemById(*operation.vaultItemId);
      if (item.isFailure()) co_return Result<void>::failure(item.exceptionOrNull());
      itemExists = item.dataOrThrow().has_value();
    }
    if (operation.kind == QLatin1String("restore")) {
      Result<void> done = Result<void>::success();
      if (!operation.commitStarted) {
        done = co_await queries.updateVaultOperationPhase(operation.id, phaseName(VaultOperationPhase::failedBeforeCommit));
      } else if (itemExists) {
        done = co_await queries.updateVaultItemStatus(*operation.vaultItemId, vaultItemStatusName(VaultItemStatus::restoreInterrupted));
        if (done.isSuccess()) done = co_await queries.updateVaultOperationPhase(operation.id, phaseName(VaultOperationPhase::needsAttention));
      } else {
        done = co_await queries.updateVaultOperationPhase(operation.id, phaseName(VaultOperationPhase::committed));
      }
      if (done.isFailure()) co_return done;
      continue;
    }
    if (operation.kind != QLatin1String("moveToVault")) continue;
    // The move reached its commit, so its objects must be kept. Whether the public copy was
    // deleted afterwards is not known here, hence the status publicCopyDeleteFailed.
    if (itemExists) {
      auto leftover = co_await queries.getVaultCapacityReservationByVaultItemId(*operation.vaultItemId);
      if (leftover.isFailure()) co_return Result<void>::failure(leftover.exceptionOrNull());
      if (leftover.dataOrThrow()) {
        if (auto deleted = co_await capacity_.deleteReservation(leftover.dataOrThrow()->id); deleted.isFailure()) co_return deleted;
      }
      if (auto flagged = co_await repository_.updateItemStatus(*operation.vaultItemId, VaultItemStatus::publicCopyDeleteFailed);
          flagged.isFailure()) {
        co_return flagged;
      }
      if (auto attention = co_await repository_.advanceOperation(operation.id, VaultOperationPhase::needsAttention); attention.isFailure()) {
        co_return attention;
      }
      continue;
    }
    // The phase changes only after the objects are gone. If some remain, the operation keeps its
    // phase, and its item id makes settleReservations pass over the reservation it still holds.
    if (!discardOperationObjects(operation)) {
      report.leftForAttention.append(QStringLiteral("operation %1: vault_objects_not_discarded").arg(operation.id));
      continue;
    }
    if (auto failed = co_await repository_.advanceOperation(operation.id, VaultOperationPhase::failedBeforeCommit); failed.isFailure()) {
      co_return failed;
    }
    if (auto released = co_await releasePreCommitReservation(operation.vaultItemId); released.isFailure()) co_return released;
  }
  co_return Result<void>::success();
}

// Tests each reservation in turn and stops at the first case that fits: item exists, pending
// operation owns it, move of an existing file, no download, policy block lifted, live download.
// What falls through is a download that is no longer live or a reservation already marked for
// cleanup; its files are deleted before the reservation is released.
QCoro::Task<Result<void>> VaultReconciliationService::settleReservations(VaultReconciliationReport& report) {
  database::VaultQueries queries(db_);
  auto reservations = co_await queries.getVaultCapacityReservations();
  if (reservations.isFailure()) co_return Result<void>::failure(reservations.exceptionOrNull());
  // Read again, because settleOperations has just changed phases: what is pending now is what it
  // left unsettled.
  auto pending = co_await repository_.pendingOperationRows();
  if (pending.isFailure()) co_return Result<void>::failure(pending.exceptionOrNull());
  QSet<QString> owned;
  for (const auto& operation : pending.dataOrThrow()) {
    if (operation.vaultItemId) owned.insert(*operation.vaultItemId);
  }
  const QString reservedName = vaultReservationPhaseName(VaultReservationPhase::reserved);
  for (const database::VaultCapacityReservation& row : reservations.dataOrThrow()) {
    auto item = co_await queries.getVaultItemById(row.vaultItemId);
    if (item.isFailure()) co_return Result<void>::failure(item.exceptionOrNull());
    // The commit inserts the item and deletes its reservation in one transaction, so a reservation
    // beside an existing item has nothing left to hold.
    if (item.dataOrThrow()) {
      if (auto deleted = co_await capacity_.deleteReservation(row.id); deleted.isFailure()) co_return deleted;
      continue;
    }
    if (owned.contains(row.vaultItemId)) continue;
    const std::optional<VaultReservationKind> kind = vaultReservationKindFromName(row.kind);
    // A kind this code does not know is left untouched, since deleting files or rows for it would
    // be a guess. An unknown phase is treated the same way below.
    if (!kind) continue;
    // No item exists and no pending operation owns the row, so the move it was made for is over.
    if (*kind == VaultReservationKind::existingMove) {
      if (auto deleted = co_await capacity_.deleteReservation(row.id); deleted.isFailure()) co_return deleted;
      continue;
    }
    std::optional<database::Download> download;
    if (row.downloadId) {
      auto found = co_await database::DownloadQueries(db_).getDownloadById(*row.downloadId);
      if (found.isFailure()) co_return Result<void>::failure(found.exceptionOrNull());
      download = found.dataOrThrow();
    }
    // Reached both when the reservation names no download and when the named download row is gone.
    if (!download) {
      auto inboxGone = paths_.deleteReservationInbox(row.id);
      if (inboxGone.isFailure()) {
        report.leftForAttention.append(QStringLiteral("reservation %1: %2").arg(row.id).arg(scrubVaultError(inboxGone.exceptionOrNull()).code()));
        continue;
      }
      // The folder resisted deletion. The row stays, so the next start still knows the id and
      // tries again.
      if (!inboxGone.dataOrThrow()) continue;
      // Conditional: a row bound since it was read is left to its download.
      auto released = co_await capacity_.releaseUnboundDirectReservation(row.id);
      if (released.isFailure()) co_return Result<void>::failure(released.exceptionOrNull());
      continue;
    }
    const std::optional<VaultReservationPhase> phase = vaultReservationPhaseFromName(row.phase);
    if (!phase) continue;
    // The block applied to a recurring download. With the schedule gone the reservation returns to
    // reserved, and the row is not examined further in this run.
    if (*phase == VaultReservationPhase::policyBlocked && !hasRecurringSchedule(download->recurrenceRuleJson)) {
      auto unblocked = co_await queries.updateVaultCapacityReservationPhase(row.id, reservedName, row.phase);
      if (unblocked.isFailure()) co_return Result<void>::failure(unblocked.exceptionOrNull());
      continue;
    }
    if (liveStatuses().contains(download->status) && *phase != VaultReservationPhase::cleanupRequired) {
      // No item and no owning operation remain, so this commit was cut off. The files are not
      // deleted now; the row is marked for cleanup instead.
      if (*phase == VaultReservationPhase::committing) {
        auto marked = co_await capacity_.markDirectCleanupRequired(download->id, row.id);
        if (marked.isFailure()) co_return Result<void>::failure(marked.exceptionOrNull());
      }
      continue;
    }
    auto inboxGone = paths_.deleteReservationInbox(row.id);
    if (inboxGone.isFailure()) {
      report.leftForAttention.append(QStringLiteral("reservation %1: %2").arg(row.id).arg(scrubVaultError(inboxGone.exceptionOrNull()).code()));
      continue;
    }
    // Tried even when the inbox folder could not be deleted, so one stubborn folder does not hold
    // up the other. The reservation is released only when both are gone; otherwise it is marked
    // for cleanup.
    const bool tempGone = deleteOwnedDownloadTempDir(download->tempDirPath, download->id, ownedTempRoot_, paths_.inboxDir());
    if (inboxGone.dataOrThrow() && tempGone) {
      // A commit that was cut off is rolled back before the release, so the reservation is not
      // released straight out of the committing phase.
      if (*phase == VaultReservationPhase::committing) {
        auto rolled = co_await capacity_.rollbackCommitting(row.id);
        if (rolled.isFailure()) co_return Result<void>::failure(rolled.exceptionOrNull());
      }
      auto released = co_await capacity_.markDirectReleasedAfterCleanup(download->id, row.id);
      if (released.isFailure()) co_return Result<void>::failure(released.exceptionOrNull());
      continue;
    }
    auto marked = co_await capacity_.markDirectCleanupRequired(download->id, row.id);
    if (marked.isFailure()) co_return Result<void>::failure(marked.exceptionOrNull());
  }
  co_return Result<void>::success();
}

}  // namespace app::vault
