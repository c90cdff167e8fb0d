/*
 * Reads and writes the link rows that bind a download to a daemon job, and looks up and sweeps the
 * browser intent journal. A link is inserted unbound, gains its job id through a guarded update,
 * and is then moved forward by receipts that must match that job id. Both updates put their
 * conditions in the WHERE clause and report through the changed row count whether they applied.
 * Timestamps written here come from one replaceable clock.
 */
#include "core/database/queries/engine_link_queries.h"

#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"

namespace app::database {

using core::Result;

namespace {

// Turns a row list into an optional: no match is a success holding nullopt, and failure is kept
// for query errors. It adds no limit itself, so a caller whose filter can match several rows
// passes the order, and a LIMIT, in orderBy. The table is a reference held across the co_await and
// must outlive the task.
template <typename Table>
QCoro::Task<Result<std::optional<typename Table::Row>>> firstRow(const Table& table, SqlWhere where, QString orderBy,
                                                                 QueryScope scope) {
  using Row = typename Table::Row;
  using R = Result<std::optional<Row>>;
  auto rows = co_await selectFrom(table, std::move(where), std::move(orderBy), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  const auto& found = rows.dataOrThrow();
  if (found.empty()) co_return R::success(std::nullopt);
  co_return R::success(found.front());
}

}  // namespace

EngineLinkQueries::EngineLinkQueries(GeneratedAppDatabase& db, QueryClock clock) : db_(db), clock_(std::move(clock)) {}

// An empty std::function would throw when called, so a missing clock falls back to the system
// time.
QDateTime EngineLinkQueries::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

QCoro::Task<Result<std::optional<DownloadEngineLink>>> EngineLinkQueries::getDownloadEngineLink(qint64 downloadId,
                                                                                               QueryScope scope) {
  SqlWhere where{QStringLiteral("\"download_id\" = ?"), sqlArgs(downloadId)};
  co_return co_await firstRow(db_.downloadEngineLinks(), std::move(where), QString(), std::move(scope));
}

QCoro::Task<Result<std::optional<DownloadEngineLink>>> EngineLinkQueries::getDownloadEngineLinkByCommandId(
    QString commandId, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"command_id\" = ?"), sqlArgs(commandId)};
  co_return co_await firstRow(db_.downloadEngineLinks(), std::move(where), QString(), std::move(scope));
}

QCoro::Task<Result<std::optional<DownloadEngineLink>>> EngineLinkQueries::getDownloadEngineLinkByJobId(
    QString engineJobId, QueryScope scope) {
  // A link that is not yet bound holds NULL here, and NULL equals nothing, so it is never found
  // this way.
  SqlWhere where{QStringLiteral("\"engine_job_id\" = ?"), sqlArgs(engineJobId)};
  co_return co_await firstRow(db_.downloadEngineLinks(), std::move(where), QString(), std::move(scope));
}

QCoro::Task<Result<void>> EngineLinkQueries::prepareDownloadDaemonOwnership(QString commandId, qint64 downloadId,
                                                                            QueryScope scope) {
  DownloadEngineLinksCompanion others;
  others.downloadId = downloadId;
  auto link = DownloadEngineLinksCompanion::insert(std::move(commandId), std::move(others));
  auto inserted = co_await insertInto(db_.downloadEngineLinks(), std::move(link), InsertOptions(), std::move(scope));
  if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<bool>> EngineLinkQueries::confirmDownloadDaemonOwnership(QString commandId, QString engineJobId,
                                                                           qint64 revision, QueryScope scope) {
  DownloadEngineLinksCompanion binding;
  binding.engineJobId = engineJobId;
  binding.engineRevision = revision;
  binding.updatedAt = now();
  // The job id needs its own IS NULL test because a comparison with NULL is never true. With
  // revision 4 stored for job A, confirming A at 4 or 5 matches, while A at 3 or job B at 5
  // changes no row and yields false.
  SqlWhere guard{QStringLiteral(
                     "\"command_id\" = ? AND \"engine_revision\" <= ? AND (\"engine_job_id\" IS NULL OR "
                     "\"engine_job_id\" = ?)"),
                 sqlArgs(commandId, revision, engineJobId)};
  auto changed = co_await updateTable(db_.downloadEngineLinks(), std::move(binding), std::move(guard), std::move(scope));
  if (changed.isFailure()) co_return Result<bool>::failure(changed.exceptionOrNull());
  co_return Result<bool>::success(changed.dataOrThrow() == 1);
}

QCoro::Task<Result<bool>> EngineLinkQueries::reconcileDownloadEngineLink(QString engineJobId, qint64 revision,
                                                                        qint64 eventSequence, QueryScope scope) {
  DownloadEngineLinksCompanion receipt;
  receipt.engineRevision = revision;
  receipt.lastEventSequence = eventSequence;
  receipt.updatedAt = now();
  // Neither number may go back, even if the other advances: with revision 3 and sequence 10
  // stored, a receipt of 4 and 9 is refused, while 3 and 10 again is accepted.
  SqlWhere guard{QStringLiteral("\"engine_job_id\" = ? AND \"engine_revision\" <= ? AND \"last_event_sequence\" <= ?"),
                 sqlArgs(engineJobId, revision, eventSequence)};
  auto changed = co_await updateTable(db_.downloadEngineLinks(), std::move(receipt), std::move(guard), std::move(scope));
  if (changed.isFailure()) co_return Result<bool>::failure(changed.exceptionOrNull());
  co_return Result<bool>::success(changed.dataOrThrow() == 1);
}

QCoro::Task<Result<std::optional<Download>>> EngineLinkQueries::getDownloadByBrowserIntentId(QString intentId,
                                                                                            QueryScope scope) {
  SqlWhere where{QStringLiteral("\"browser_intent_id\" = ?"), sqlArgs(intentId)};
  co_return co_await firstRow(db_.downloads(), std::move(where), QString(), std::move(scope));
}

QCoro::Task<Result<std::optional<BrowserIntentJournalEntry>>> EngineLinkQueries::getBrowserIntentJournalByDownloadId(
    qint64 downloadId, QueryScope scope) {
  // Several intents may have led to one download; the newest one speaks for it.
  SqlWhere where{QStringLiteral("\"download_id\" = ?"), sqlArgs(downloadId)};
  co_return co_await firstRow(db_.browserIntentJournalEntries(), std::move(where),
                              QStringLiteral("\"created_at\" DESC, \"updated_at\" DESC, rowid DESC LIMIT 1"),
                              std::move(scope));
}

QCoro::Task<Result<BrowserIntentJournalSweep>> EngineLinkQueries::sweepBrowserIntentJournal(QueryScope scope) {
  using R = Result<BrowserIntentJournalSweep>;
  const QDateTime at = now();
  const qint64 nowSeconds = dateTimeToUnixSeconds(at);
  // The coroutine reads its captures through this closure, so the closure and the locals it refers
  // to must live until the transaction has been awaited.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    BrowserIntentJournalSweep sweep;
    const auto& journal = db_.browserIntentJournalEntries();

    BrowserIntentJournalEntriesCompanion abandoned;
    abandoned.state = QStringLiteral("failed");
    abandoned.lastError = kAbandonedError;
    abandoned.updatedAt = at;
    SqlWhere stuck{QStringLiteral("\"state\" = 'processing' AND \"attempts\" >= ? AND \"updated_at\" <= ?"),
                   sqlArgs(kMaxIntentAttempts, nowSeconds - kIntentClaimWindowSeconds)};
    // Settling comes before deleting and stamps the rows with the current time, so a row failed
    // here cannot match the delete below and stays readable for a full retention period.
    auto settled = co_await updateTable(journal, std::move(abandoned), std::move(stuck), tx);
    if (settled.isFailure()) co_return R::failure(settled.exceptionOrNull());
    sweep.settled = settled.dataOrThrow();

    // A row of a state no version wrote counts as failed.
    SqlWhere finished{QStringLiteral("\"updated_at\" < ? AND (\"state\" = 'queued' OR (\"state\" <> 'processing' AND "
                                     "\"attempts\" >= ?))"),
                      sqlArgs(nowSeconds - kIntentRetentionSeconds, kMaxIntentAttempts)};
    // Queued rows go by age alone, others only once their attempts are used up, so a failed row
    // with 2 of 3 attempts stays however old it is. Processing rows are never deleted directly;
    // they must first be settled above.
    auto deleted = co_await deleteFrom(journal, std::move(finished), tx);
    if (deleted.isFailure()) co_return R::failure(deleted.exceptionOrNull());
    sweep.deleted = deleted.dataOrThrow();
    co_return R::success(sweep);
  };
  co_return co_await db_.transaction(body, std::move(scope));
}

}  // namespace app::database
