/*
 * Keeps the state of each browser intent in its journal row and lets the attempt number decide who
 * may change it. A row starts as "processing", can be claimed again under a higher number, and
 * ends an attempt as "queued" or "failed". The guarded updates put the expected attempt in the
 * WHERE clause, so check and write happen in one statement and a stale attempt simply matches no
 * row. Callers must tell two outcomes apart: a failed result means the statement failed, while a
 * successful false means the guard did not match.
 */
#include "core/database/queries/browser_intent_journal_queries.h"

#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"

#include <QCoro/QCoroTask>

namespace app::database {

using core::Result;

namespace {
namespace journal_rows {

// Turns an affected-row count into a yes or no: 1 is true, and 0, an unknown intent or a lost
// guard, is false. A database failure is passed on and never becomes false.
QCoro::Task<Result<bool>> changedOne(QCoro::Task<Result<qint64>> update) {
  auto changed = co_await std::move(update);
  if (changed.isFailure()) co_return Result<bool>::failure(changed.exceptionOrNull());
  co_return Result<bool>::success(changed.dataOrThrow() == 1);
}

// The values shared by both ways to "queued". `attempts` is left unset, so the update keeps the
// stored number.
BrowserIntentJournalEntriesCompanion queued(qint64 downloadId, QDateTime now) {
  BrowserIntentJournalEntriesCompanion row;
  row.state = QStringLiteral("queued");
  row.downloadId = downloadId;
  // Assigned rather than left out, so that the update clears the error text of an earlier failed
  // attempt.
  row.lastError = std::nullopt;
  row.updatedAt = std::move(now);
  return row;
}

// The row while it is "processing" under this attempt.
SqlWhere ownedBy(const QString& intentId, qint64 attempt) {
  return SqlWhere{QStringLiteral("\"intent_id\" = ? AND \"state\" = 'processing' AND \"attempts\" = ?"),
                  sqlArgs(intentId, attempt)};
}

}  // namespace journal_rows
}  // namespace

BrowserIntentJournalQueries::BrowserIntentJournalQueries(GeneratedAppDatabase& db) : db_(db) {}

QCoro::Task<Result<std::optional<BrowserIntentJournalEntry>>> BrowserIntentJournalQueries::getEntry(QString intentId,
                                                                                                    QueryScope scope) {
  using R = Result<std::optional<BrowserIntentJournalEntry>>;
  SqlWhere where{QStringLiteral("\"intent_id\" = ?"), sqlArgs(intentId)};
  auto rows = co_await selectFrom(db_.browserIntentJournalEntries(), std::move(where), QString(), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  const auto& found = rows.dataOrThrow();
  // An unknown intent is a successful empty optional, not a failure.
  if (found.empty()) co_return R::success(std::nullopt);
  co_return R::success(found.front());
}

QCoro::Task<Result<bool>> BrowserIntentJournalQueries::hasHandoff(QString handoffId, QueryScope scope) {
  SqlWhere where{QStringLiteral("\"handoff_id\" = ?"), sqlArgs(handoffId)};
  // The ordering text also carries the LIMIT, so one row at most is read; only its existence
  // matters.
  auto rows = co_await selectFrom(db_.browserIntentJournalEntries(), std::move(where), QStringLiteral("rowid LIMIT 1"),
                                  std::move(scope));
  if (rows.isFailure()) co_return Result<bool>::failure(rows.exceptionOrNull());
  co_return Result<bool>::success(!rows.dataOrThrow().empty());
}

// `attempts` is not set here and comes from the column's default. The same `now` goes into both
// time columns, so they are equal until the first update.
QCoro::Task<Result<void>> BrowserIntentJournalQueries::insertProcessing(QString intentId, QString handoffId,
                                                                        qint64 handoffVersion, QString envelopeJson,
                                                                        QDateTime now, QueryScope scope) {
  BrowserIntentJournalEntriesCompanion others;
  others.createdAt = now;
  others.updatedAt = now;
  auto row = BrowserIntentJournalEntriesCompanion::insert(std::move(intentId), std::move(handoffId), handoffVersion,
                                                          std::move(envelopeJson), QStringLiteral("processing"),
                                                          std::move(others));
  auto inserted =
      co_await insertInto(db_.browserIntentJournalEntries(), std::move(row), InsertOptions(), std::move(scope));
  if (inserted.isFailure()) co_return Result<void>::failure(inserted.exceptionOrNull());
  co_return Result<void>::success();
}

// Of two callers that both read attempts = 2, the first update makes it 3 and the second matches
// nothing and gets false. The winner owns attempt 3 and must pass 3, not the 2 it read, to the
// markAttempt methods.
QCoro::Task<Result<bool>> BrowserIntentJournalQueries::reclaim(QString intentId, qint64 attempts, QDateTime now,
                                                               QueryScope scope) {
  BrowserIntentJournalEntriesCompanion claim;
  claim.state = QStringLiteral("processing");
  // The increment is an SQL expression over the stored value, which the guard has already fixed to
  // `attempts`.
  claim.attempts = Value<qint64>::sql(QStringLiteral("\"attempts\" + 1"));
  claim.lastError = std::nullopt;
  claim.updatedAt = now;
  // The state is not part of the guard: a "queued" or "failed" row with this number is claimed
  // too, so the caller decides beforehand whether the state allows it.
  SqlWhere guard{QStringLiteral("\"intent_id\" = ? AND \"attempts\" = ?"), sqlArgs(intentId, attempts)};
  co_return co_await journal_rows::changedOne(
      updateTable(db_.browserIntentJournalEntries(), std::move(claim), std::move(guard), std::move(scope)));
}

// Since the state leaves "processing", an attempt still running gets false from its own later mark
// and cannot overwrite this result.
QCoro::Task<Result<bool>> BrowserIntentJournalQueries::markQueued(QString intentId, qint64 downloadId, QDateTime now,
                                                                  QueryScope scope) {
  SqlWhere where{QStringLiteral("\"intent_id\" = ?"), sqlArgs(intentId)};
  co_return co_await journal_rows::changedOne(updateTable(db_.browserIntentJournalEntries(),
                                                          journal_rows::queued(downloadId, std::move(now)),
                                                          std::move(where), std::move(scope)));
}

QCoro::Task<Result<bool>> BrowserIntentJournalQueries::markAttemptQueued(QString intentId, qint64 attempt,
                                                                         qint64 downloadId, QDateTime now,
                                                                         QueryScope scope) {
  co_return co_await journal_rows::changedOne(updateTable(db_.browserIntentJournalEntries(),
                                                          journal_rows::queued(downloadId, std::move(now)),
                                                          journal_rows::ownedBy(intentId, attempt), std::move(scope)));
}

// The download id and the attempt number stay as stored, so a retry passes this same number to
// reclaim.
QCoro::Task<Result<bool>> BrowserIntentJournalQueries::markAttemptFailed(QString intentId, qint64 attempt,
                                                                         QString error, QDateTime now,
                                                                         QueryScope scope) {
  BrowserIntentJournalEntriesCompanion failed;
  failed.state = QStringLiteral("failed");
  failed.lastError = std::move(error);
  failed.updatedAt = now;
  co_return co_await journal_rows::changedOne(updateTable(db_.browserIntentJournalEntries(), std::move(failed),
                                                          journal_rows::ownedBy(intentId, attempt), std::move(scope)));
}

}  // namespace app::database
