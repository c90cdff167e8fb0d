/*
 * Runs the vault's reads and writes as typed statements or short raw SQL against the generated
 * database, each answering a Result instead of throwing. Small helpers at the top carry the
 * repeated work: one reduces a select to its first row, one reads a count, one drops a row count,
 * and two build IN lists in runs. Most methods issue a single statement in the caller's scope. The
 * bound insert and the reset instead open a transaction, take the capacity write lock before
 * anything else and pass the transaction's scope to each step, so a failure at any step ends the
 * whole body. The privacy strip has several steps too but opens no transaction of its own, so its
 * atomicity comes from the scope it is handed.
 */
#include "core/database/queries/vault_queries.h"

#include "core/database/database_errors.h"
#include "core/database/queries/media_queries.h"
#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"
#include "core/database/schema/vault_capacity_lock.h"

#include <algorithm>

namespace app::database {

using core::Result;

namespace {

// Keeps IN lists well below SQLite's variable limit.
constexpr qsizetype kVaultIdsPerStatement = 500;

// Selects without ORDER BY or LIMIT: every matching row is fetched and the first one kept. That
// suits a condition that matches at most one row; with several matches, SQL leaves open which one
// comes back. No match is a success holding nullopt, so callers must tell "absent" from "failed".
template <typename Table>
QCoro::Task<Result<std::optional<typename Table::Row>>> firstRow(const Table& table, SqlWhere where,
                                                                 QueryScope scope) {
  using R = Result<std::optional<typename Table::Row>>;
  auto rows = co_await selectFrom(table, std::move(where), QString(), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  const auto& found = rows.dataOrThrow();
  if (found.empty()) co_return R::success(std::nullopt);
  co_return R::success(found.front());
}

// Reads the first column of the first row. A missing row, a missing column or a value that is no
// integer all answer 0, so only a failed statement shows up as a failure. The SQL gets no
// arguments, so it has to be complete as written.
QCoro::Task<Result<qint64>> countOf(DatabaseBase& db, QString sql, QueryScope scope) {
  auto rows = co_await db.customSelect(std::move(sql), SqlValues(), std::move(scope));
  if (rows.isFailure()) co_return Result<qint64>::failure(rows.exceptionOrNull());
  const QueryResult& result = rows.dataOrThrow();
  if (result.rows.empty() || result.rows.front().size() == 0) co_return Result<qint64>::success(0);
  co_return Result<qint64>::success(result.rows.front().at(0).toInteger().value_or(0));
}

// The row count is dropped here, so an update or delete that matched nothing comes out as a
// success. Callers that need to know whether a row was hit must use a method answering the count.
Result<void> voidOf(const Result<qint64>& changed) {
  if (changed.isFailure()) return Result<void>::failure(changed.exceptionOrNull());
  return Result<void>::success();
}

// "<column>" IN (?, ...) over one run of values.
template <typename T>
SqlWhere inList(const QString& column, const QList<T>& values) {
  // The column name is pasted into the SQL, so it must be a fixed name from this code; only the
  // values are bound. Marks and arguments are added in the same loop, which keeps their number and
  // order equal. Three values on column id give "id" IN (?,?,?).
  QStringList marks;
  SqlWhere where;
  for (const T& value : values) {
    marks << QStringLiteral("?");
    where.args.emplace_back(value);
  }
  where.sql = QLatin1Char('"') + column + QStringLiteral("\" IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
  return where;
}

// Cuts the list into consecutive pieces, keeping its order: 1201 values give runs of 500, 500 and
// 201, since mid() stops at the end of the list. An empty list gives no runs at all, so loops over
// the result issue no statement and inList never sees an empty run.
template <typename T>
QList<QList<T>> runs(const QList<T>& values) {
  QList<QList<T>> result;
  for (qsizetype start = 0; start < values.size(); start += kVaultIdsPerStatement) {
    result.push_back(values.mid(start, kVaultIdsPerStatement));
  }
  return result;
}

}  // namespace

// The database is held by reference and must outlive this object and every task still running on
// it.
VaultQueries::VaultQueries(GeneratedAppDatabase& db, QueryClock clock) : db_(db), clock_(std::move(clock)) {}

// An empty clock means the system's local time. The updatedAt stamps written below come from here,
// so a test clock controls them all.
QDateTime VaultQueries::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

// ---- items and objects ----

QCoro::Task<Result<void>> VaultQueries::insertVaultItem(VaultItemsCompanion item, QueryScope scope) {
  auto inserted = co_await insertInto(db_.vaultItems(), std::move(item), InsertOptions(), std::move(scope));
  co_return voidOf(inserted);
}

QCoro::Task<Result<std::optional<VaultItem>>> VaultQueries::getVaultItemById(QString id, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  co_return co_await firstRow(db_.vaultItems(), std::move(where), std::move(scope));
}

// An unknown id is not reported: the update changes no row and still succeeds. The status text is
// stored without a check, yet countCapacityVaultItems compares its exact spelling.
QCoro::Task<Result<void>> VaultQueries::updateVaultItemStatus(QString id, QString status, QueryScope scope) {
  VaultItemsCompanion changes;
  changes.status = std::move(status);
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  auto updated = co_await updateTable(db_.vaultItems(), std::move(changes), std::move(where), std::move(scope));
  co_return voidOf(updated);
}

QCoro::Task<Result<std::vector<VaultItem>>> VaultQueries::getVaultItems(QueryScope scope) {
  // A condition left empty selects the whole table. The id in the ordering breaks ties, so items
  // vaulted at the same moment keep the same order from one call to the next.
  SqlWhere everyRow;
  co_return co_await selectFrom(db_.vaultItems(), std::move(everyRow), QStringLiteral("\"vaulted_at\" DESC, \"id\""), std::move(scope));
}

QCoro::Task<Result<void>> VaultQueries::updateVaultItemLastOpenedAt(QString id, QDateTime at, QueryScope scope) {
  VaultItemsCompanion changes;
  changes.lastOpenedAt = std::move(at);
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  auto updated = co_await updateTable(db_.vaultItems(), std::move(changes), std::move(where), std::move(scope));
  co_return voidOf(updated);
}

// Counts by exclusion: a status this query does not name occupies capacity. A newly introduced
// status is therefore counted until it is added to this list, which errs towards a fuller vault.
QCoro::Task<Result<qint64>> VaultQueries::countCapacityVaultItems(QueryScope scope) {
  co_return co_await countOf(
      db_, QStringLiteral("SELECT COUNT(*) FROM vault_items WHERE status NOT IN ('restored', 'deleted')"),
      std::move(scope));
}

QCoro::Task<Result<void>> VaultQueries::insertVaultObject(VaultObjectsCompanion object, QueryScope scope) {
  auto inserted = co_await insertInto(db_.vaultObjects(), std::move(object), InsertOptions(), std::move(scope));
  co_return voidOf(inserted);
}

// ---- operation journal ----

QCoro::Task<Result<void>> VaultQueries::insertVaultOperation(VaultOperationsCompanion operation, QueryScope scope) {
  auto inserted = co_await insertInto(db_.vaultOperations(), std::move(operation), InsertOptions(), std::move(scope));
  co_return voidOf(inserted);
}

QCoro::Task<Result<std::optional<VaultOperation>>> VaultQueries::getVaultOperationById(QString id, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  co_return co_await firstRow(db_.vaultOperations(), std::move(where), std::move(scope));
}

QCoro::Task<Result<void>> VaultQueries::updateVaultOperationPhase(QString id, QString phase,
                                                                  std::optional<bool> commitStarted, QueryScope scope) {
  VaultOperationsCompanion changes;
  changes.phase = std::move(phase);
  // Without a value the field stays unset and the stored flag is left as it is. Passing false is
  // different: it overwrites the flag.
  if (commitStarted) changes.commitStarted = *commitStarted;
  changes.updatedAt = now();
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  auto updated = co_await updateTable(db_.vaultOperations(), std::move(changes), std::move(where), std::move(scope));
  co_return voidOf(updated);
}

QCoro::Task<Result<std::vector<VaultOperation>>> VaultQueries::getPendingVaultOperations(QueryScope scope) {
  // Also written as an exclusion, so an operation in a phase unknown to this query counts as
  // pending. The two names must match the stored spelling exactly, and the rows come back in no
  // promised order.
  SqlWhere pending{QStringLiteral("\"phase\" NOT IN ('committed', 'failedBeforeCommit')"), {}};
  co_return co_await selectFrom(db_.vaultOperations(), std::move(pending), QString(), std::move(scope));
}

// ---- capacity reservations ----

QCoro::Task<Result<void>> VaultQueries::insertVaultCapacityReservation(VaultCapacityReservationsCompanion reservation,
                                                                       QueryScope scope) {
  auto inserted =
      co_await insertInto(db_.vaultCapacityReservations(), std::move(reservation), InsertOptions(), std::move(scope));
  co_return voidOf(inserted);
}

QCoro::Task<Result<std::optional<VaultCapacityReservation>>> VaultQueries::getVaultCapacityReservationById(
    QString id, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  co_return co_await firstRow(db_.vaultCapacityReservations(), std::move(where), std::move(scope));
}

QCoro::Task<Result<std::optional<VaultCapacityReservation>>> VaultQueries::getVaultCapacityReservationByDownloadId(
    qint64 downloadId, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"download_id\" = ?"), sqlArgs(downloadId)};
  co_return co_await firstRow(db_.vaultCapacityReservations(), std::move(where), std::move(scope));
}

QCoro::Task<Result<std::optional<VaultCapacityReservation>>> VaultQueries::getVaultCapacityReservationByVaultItemId(
    QString vaultItemId, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"vault_item_id\" = ?"), sqlArgs(vaultItemId)};
  co_return co_await firstRow(db_.vaultCapacityReservations(), std::move(where), std::move(scope));
}

QCoro::Task<Result<std::vector<VaultCapacityReservation>>> VaultQueries::getVaultCapacityReservationsByCommands(
    QStringList commandIds, QueryScope scope) {
  using Rows = std::vector<VaultCapacityReservation>;
  // Needed because of the runs: within one IN list a repeated id matches its row once, but the
  // same id at positions 0 and 500 would fall into two statements and return its reservations
  // twice.
  commandIds.removeDuplicates();
  Rows all;
  for (const QStringList& run : runs(commandIds)) {
    SqlWhere where = inList(QStringLiteral("command_id"), run);
    // The scope is copied, not moved, because the next run needs it again. Each run is a statement
    // of its own, so the combined list is one consistent snapshot only if the caller's scope
    // provides one.
    auto rows = co_await selectFrom(db_.vaultCapacityReservations(), std::move(where), QString(), scope);
    // One failed run fails the call; rows gathered from earlier runs are dropped rather than
    // returned as a partial answer.
    if (rows.isFailure()) co_return Result<Rows>::failure(rows.exceptionOrNull());
    for (const auto& row : rows.dataOrThrow()) all.push_back(row);
  }
  co_return Result<Rows>::success(std::move(all));
}

QCoro::Task<Result<std::vector<VaultCapacityReservation>>> VaultQueries::getVaultCapacityReservations(
    QueryScope scope) {
  SqlWhere all;
  co_return co_await selectFrom(db_.vaultCapacityReservations(), std::move(all), QString(), std::move(scope));
}

// Every phase except the exact text "released" counts as active, including phases added later.
QCoro::Task<Result<qint64>> VaultQueries::countActiveVaultCapacityReservations(QueryScope scope) {
  co_return co_await countOf(
      db_, QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations WHERE phase <> 'released'"),
      std::move(scope));
}

QCoro::Task<Result<qint64>> VaultQueries::updateVaultCapacityReservationPhase(QString id, QString phase,
                                                                              std::optional<QString> expectedPhase,
                                                                              QueryScope scope) {
  VaultCapacityReservationsCompanion changes;
  changes.phase = std::move(phase);
  changes.updatedAt = now();
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  // Turns the update into a compare-and-set: the phase is tested by the same statement that
  // changes it, so no other write can slip in between. If two callers both move a row from
  // "reserved" onwards, the second one changes 0 rows. The extra argument comes after the id
  // because the marks are filled in order. A count of 0 does not tell a missing row from a
  // different phase.
  if (expectedPhase) {
    where.sql += QStringLiteral(" AND \"phase\" = ?");
    where.args.emplace_back(*expectedPhase);
  }
  co_return co_await updateTable(db_.vaultCapacityReservations(), std::move(changes), std::move(where),
                                 std::move(scope));
}

QCoro::Task<Result<qint64>> VaultQueries::bindVaultCapacityReservation(QString id, qint64 downloadId,
                                                                       QueryScope scope) {
  VaultCapacityReservationsCompanion changes;
  changes.downloadId = downloadId;
  changes.updatedAt = now();
  // The conditions sit in the UPDATE itself, so a reservation already bound, or past "reserved",
  // is never pointed at another download. A second bind of the same reservation answers 0, even
  // with the same download id.
  SqlWhere where{QStringLiteral("\"id\" = ? AND \"download_id\" IS NULL AND \"phase\" = 'reserved'"), sqlArgs(id)};
  co_return co_await updateTable(db_.vaultCapacityReservations(), std::move(changes), std::move(where),
                                 std::move(scope));
}

// Deletes whatever the phase or binding is. An unknown id answers 0 rather than a failure.
QCoro::Task<Result<qint64>> VaultQueries::deleteVaultCapacityReservation(QString id, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
  co_return co_await deleteFrom(db_.vaultCapacityReservations(), std::move(where), std::move(scope));
}

// ---- download rows ----

QCoro::Task<Result<qint64>> VaultQueries::insertDownloadAndBindVaultReservation(DownloadsCompanion download,
                                                                                QString reservationId,
                                                                                QueryScope scope) {
  using R = Result<qint64>;
  // The body captures the parameters and this by reference, which holds because the transaction is
  // awaited below while this coroutine's frame is still alive. It must not be stored or started
  // without being awaited.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    // The lock comes before the reservation is read, so that what the check below sees still holds
    // when the download is inserted and bound.
    auto locked = co_await acquireVaultCapacityWriteLock(db_, tx);
    if (locked.isFailure()) co_return R::failure(locked.exceptionOrNull());

    auto reservation = co_await getVaultCapacityReservationById(reservationId, tx);
    if (reservation.isFailure()) co_return R::failure(reservation.exceptionOrNull());
    const std::optional<VaultCapacityReservation>& held = reservation.dataOrThrow();
    // A missing reservation, a wrong kind, a wrong phase and an existing binding share one error
    // code, so the caller cannot tell them apart. Checking before the insert refuses the common
    // cases without writing anything.
    if (!held || held->kind != QStringLiteral("directDownload") || held->phase != QStringLiteral("reserved") ||
        held->downloadId.has_value()) {
      co_return R::failure(std::make_shared<const StateError>(kBindRejected));
    }

    auto inserted = co_await insertInto(db_.downloads(), std::move(download), InsertOptions(), tx);
    if (inserted.isFailure()) co_return inserted;
    // The insert answers the new row's id, which both the media identity and the binding need.
    // That is why the download row has to come first.
    const qint64 downloadId = inserted.dataOrThrow();

    MediaQueries media(db_);
    auto identity = co_await media.materializeMediaIdentity(downloadId, tx);
    if (identity.isFailure()) co_return R::failure(identity.exceptionOrNull());

    auto bound = co_await bindVaultCapacityReservation(reservationId, downloadId, tx);
    if (bound.isFailure()) co_return R::failure(bound.exceptionOrNull());
    // The bind repeats the phase and binding conditions in its WHERE clause. If it changes no row,
    // the download already inserted must not stay without its reservation, so a count other than 1
    // is turned into a failure of the transaction.
    if (bound.dataOrThrow() != 1) co_return R::failure(std::make_shared<const StateError>(kBindRejected));
    co_return R::success(downloadId);
  };
  co_return co_await db_.transaction(body, std::move(scope));
}

// Up to six statements run one after the other in the given scope. Outside a transaction a failure
// midway would leave the earlier ones in effect, for example a stripped row whose tags still
// exist.
QCoro::Task<Result<void>> VaultQueries::stripDownloadRowForVault(qint64 downloadId, QString vaultItemId,
                                                                 QueryScope scope) {
  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(downloadId)};
  // The media item id has to be read now, because the update below clears it and the identity
  // could no longer be found. An absent row is no error: the update then matches nothing and the
  // deletes by download id still run.
  auto row = co_await firstRow(db_.downloads(), byId, scope);
  if (row.isFailure()) co_return Result<void>::failure(row.exceptionOrNull());
  std::optional<QString> mediaItemId;
  if (row.dataOrThrow()) mediaItemId = row.dataOrThrow()->mediaItemId;

  DownloadsCompanion strip;
  strip.url = QStringLiteral("vault://") + vaultItemId;
  strip.filename = QStringLiteral("vaulted");
  strip.savePath = QString();
  strip.platform = QStringLiteral("unknown");
  strip.userNote = QString();
  strip.sourceUrl = QString();
  strip.isVaulted = true;
  strip.updatedAt = now();
  // Null is assigned explicitly because a field left unset would keep its stored value. A column
  // added to downloads that tells what was downloaded or from where needs a line in this list, or
  // it survives the strip.
  strip.thumbnail = Value<QString>::null();
  strip.localThumbnailPath = Value<QString>::null();
  strip.errorMessage = Value<QString>::null();
  strip.title = Value<QString>::null();
  strip.description = Value<QString>::null();
  strip.uploader = Value<QString>::null();
  strip.duration = Value<qint64>::null();
  strip.viewCount = Value<qint64>::null();
  strip.uploadDate = Value<QString>::null();
  strip.chaptersJson = Value<QString>::null();
  strip.recurrenceRuleJson = Value<QString>::null();
  strip.tempDirPath = Value<QString>::null();
  strip.playlistId = Value<QString>::null();
  strip.playlistTitle = Value<QString>::null();
  strip.playlistIndex = Value<qint64>::null();
  strip.browserIntentId = Value<QString>::null();
  strip.executionPlanJson = Value<QString>::null();
  strip.sourceKind = Value<QString>::null();
  strip.sourceId = Value<QString>::null();
  strip.sourceSelectionId = Value<QString>::null();
  strip.sourceCollectionUrl = Value<QString>::null();
  strip.mediaItemId = Value<QString>::null();
  auto stripped = co_await updateTable(db_.downloads(), std::move(strip), byId, scope);
  if (stripped.isFailure()) co_return Result<void>::failure(stripped.exceptionOrNull());

  // Comes after the update, when this download row no longer refers to the identity being deleted.
  // A download without a media item skips the step.
  if (mediaItemId) {
    MediaQueries media(db_);
    auto removed = co_await media.deleteMediaIdentity(*mediaItemId, scope);
    if (removed.isFailure()) co_return removed;
  }

  SqlWhere byDownload{QStringLiteral("\"download_id\" = ?"), sqlArgs(downloadId)};
  auto tags = co_await deleteFrom(db_.downloadTags(), byDownload, scope);
  if (tags.isFailure()) co_return Result<void>::failure(tags.exceptionOrNull());
  auto entries = co_await deleteFrom(db_.userPlaylistItems(), byDownload, scope);
  if (entries.isFailure()) co_return Result<void>::failure(entries.exceptionOrNull());
  // The last statement, so the scope may be moved here; the earlier ones needed copies. Its
  // outcome becomes the answer of the whole method.
  auto journal = co_await deleteFrom(db_.browserIntentJournalEntries(), byDownload, std::move(scope));
  co_return voidOf(journal);
}

QCoro::Task<Result<std::vector<Download>>> VaultQueries::getDownloadsForVaultReset(QueryScope scope) {
  SqlWhere all;
  co_return co_await selectFrom(db_.downloads(), std::move(all), QString(), std::move(scope));
}

QCoro::Task<Result<void>> VaultQueries::resetVaultState(QSet<qint64> downloadIds, QueryScope scope) {
  // A set has no fixed order, so the ids are sorted to give the same runs and the same statements
  // for the same input.
  QList<qint64> ids(downloadIds.begin(), downloadIds.end());
  std::sort(ids.begin(), ids.end());
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    auto locked = co_await acquireVaultCapacityWriteLock(db_, tx);
    if (locked.isFailure()) co_return locked;

    // The journal rows are found by download id and go before the downloads they belong to. With
    // 501 ids this takes two deletes.
    for (const QList<qint64>& run : runs(ids)) {
      SqlWhere where = inList(QStringLiteral("download_id"), run);
      auto journal = co_await deleteFrom(db_.browserIntentJournalEntries(), std::move(where), tx);
      if (journal.isFailure()) co_return Result<void>::failure(journal.exceptionOrNull());
    }
    // One empty condition, copied into each delete below, so these four tables are cleared
    // completely, whatever ids were passed. Reservations carry both a vault item id and a download
    // id, and they go before the items and downloads those ids name.
    SqlWhere all;
    auto operations = co_await deleteFrom(db_.vaultOperations(), all, tx);
    if (operations.isFailure()) co_return Result<void>::failure(operations.exceptionOrNull());
    auto reservations = co_await deleteFrom(db_.vaultCapacityReservations(), all, tx);
    if (reservations.isFailure()) co_return Result<void>::failure(reservations.exceptionOrNull());
    auto objects = co_await deleteFrom(db_.vaultObjects(), all, tx);
    if (objects.isFailure()) co_return Result<void>::failure(objects.exceptionOrNull());
    auto items = co_await deleteFrom(db_.vaultItems(), all, tx);
    if (items.isFailure()) co_return Result<void>::failure(items.exceptionOrNull());
    // Only the given downloads are deleted. An empty set gives no runs, so the vault tables are
    // emptied and every download row stays.
    for (const QList<qint64>& run : runs(ids)) {
      SqlWhere where = inList(QStringLiteral("id"), run);
      auto downloads = co_await deleteFrom(db_.downloads(), std::move(where), tx);
      if (downloads.isFailure()) co_return Result<void>::failure(downloads.exceptionOrNull());
    }
    co_return Result<void>::success();
  };
  co_return co_await db_.transaction(body, std::move(scope));
}

}  // namespace app::database
