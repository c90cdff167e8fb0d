/*
 * Keeps the rows of library_file_operations, in which a file operation is written down with its
 * paths and its current phase. A row starts in phase 'prepared', is moved on by mark and
 * setNewPath, and is deleted by remove or removeAll. Each write takes a QueryScope, so a caller
 * can tie it to other changes in one transaction. Reading goes through one column list and one row
 * converter, which have to agree on their order.
 */
#include "features/library/data/library_operation_journal.h"

#include "core/database/app_database.h"
#include "features/library/public/domain/library_repository.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>

namespace app::library {

using core::Result;
using database::QueryScope;
using database::SqlValue;
using database::TableUpdate;

namespace {

constexpr QLatin1String kOperations{"library_file_operations"};
// The order is a contract with operationOf, which reads by position; a column added or moved here
// needs the same change there.
QString operationColumns() {
  return QStringLiteral("id, kind, download_id, collection_id, old_path, new_path, phase, created_at");
}

// NULL in a required text column becomes an empty string, and in created_at 0. The download, the
// collection and both paths stay optional, so an absent value remains distinct from an empty one.
LibraryOperationRow operationOf(const database::SqlRow& row) {
  LibraryOperationRow op;
  op.id = row.at(0).toText().value_or(QString());
  op.kind = row.at(1).toText().value_or(QString());
  op.downloadId = row.at(2).toInteger();
  op.collectionId = row.at(3).toText();
  op.oldPath = row.at(4).toText();
  op.newPath = row.at(5).toText();
  op.phase = row.at(6).toText().value_or(QString());
  op.createdAt = row.at(7).toInteger().value_or(0);
  return op;
}

}  // namespace

// Derived from the id alone, so the name can be worked out again from a stored row: id "42" gives
// ".pelmor-library-move-42.part".
QString library_operation::moveWorkFileName(const QString& operationId) {
  return QStringLiteral(".pelmor-library-move-") + operationId + QStringLiteral(".part");
}

// Ignores the phase and createdAt of the row passed in: the phase is fixed to 'prepared' in the
// SQL, and created_at is not written here.
QCoro::Task<Result<void>> LibraryOperationJournal::insert(LibraryOperationRow row, QueryScope scope) {
  auto args = database::sqlArgs(row.id, row.kind, SqlValue(row.downloadId), SqlValue(row.collectionId),
                                SqlValue(row.oldPath), SqlValue(row.newPath));
  auto updates = database::tableUpdates(TableUpdate::inserted(kOperations));
  co_return co_await db_.customStatement(
      QStringLiteral("INSERT INTO library_file_operations (id, kind, download_id, collection_id, old_path, new_path, "
                     "phase) VALUES (?, ?, ?, ?, ?, ?, 'prepared')"),
      std::move(args), std::move(updates), std::move(scope));
}

// Separate from mark so that a phase change can also join a batch with other statements. The
// argument order follows the placeholders: phase, time, id.
database::BatchedStatement LibraryOperationJournal::markStatement(const QString& id, const QString& phase) {
  return {QStringLiteral("UPDATE library_file_operations SET phase = ?, updated_at = ? WHERE id = ?"),
          {database::sqlArgs(phase, QDateTime::currentSecsSinceEpoch(), id)}};
}

QCoro::Task<Result<void>> LibraryOperationJournal::mark(QString id, QString phase, QueryScope scope) {
  database::BatchedStatement statement = markStatement(id, phase);
  auto updates = database::tableUpdates(TableUpdate::updated(kOperations));
  // markStatement builds exactly one argument set, so front() is the whole of it.
  co_return co_await db_.customStatement(std::move(statement.sql), std::move(statement.argSets.front()),
                                         std::move(updates), std::move(scope));
}

// An id without a row changes nothing and is not reported as an error; the same holds for mark and
// remove.
QCoro::Task<Result<void>> LibraryOperationJournal::setNewPath(QString id, QString newPath, QueryScope scope) {
  auto args = database::sqlArgs(newPath, QDateTime::currentSecsSinceEpoch(), id);
  auto updates = database::tableUpdates(TableUpdate::updated(kOperations));
  co_return co_await db_.customStatement(
      QStringLiteral("UPDATE library_file_operations SET new_path = ?, updated_at = ? WHERE id = ?"), std::move(args),
      std::move(updates), std::move(scope));
}

QCoro::Task<Result<void>> LibraryOperationJournal::remove(QString id, QueryScope scope) {
  auto updates = database::tableUpdates(TableUpdate::deleted(kOperations));
  co_return co_await db_.customStatement(QStringLiteral("DELETE FROM library_file_operations WHERE id = ?"),
                                         database::sqlArgs(id), std::move(updates), std::move(scope));
}

QCoro::Task<Result<void>> LibraryOperationJournal::removeAll(QStringList ids, QueryScope scope) {
  // Well below SQLite's limit of bound variables.
  constexpr qsizetype kChunk = 500;
  // 1,200 ids become three statements of 500, 500 and 200. An empty list skips the loop and
  // succeeds without touching the database.
  for (qsizetype start = 0; start < ids.size(); start += kChunk) {
    const QStringList chunk = ids.mid(start, kChunk);
    database::SqlValues args;
    for (const QString& id : chunk) args.emplace_back(id);
    QStringList marks;
    // fill also resizes the list, giving one placeholder per id; only question marks are put into
    // the SQL text, and the ids themselves are bound.
    marks.fill(QStringLiteral("?"), chunk.size());
    // scope is passed without a move because later chunks need it again.
    auto removed = co_await db_.customStatement(
        QStringLiteral("DELETE FROM library_file_operations WHERE id IN (%1)").arg(marks.join(QStringLiteral(", "))),
        std::move(args), database::tableUpdates(TableUpdate::deleted(kOperations)), scope);
    // Chunks deleted before the failure are not restored here; a caller that needs all or nothing
    // has to pass the scope of a transaction.
    if (removed.isFailure()) co_return removed;
  }
  co_return Result<void>::success();
}

QCoro::Task<Result<QList<LibraryOperationRow>>> LibraryOperationJournal::all(QueryScope scope) {
  using R = Result<QList<LibraryOperationRow>>;
  // Oldest first, with rowid deciding between rows of equal created_at, so the order is the same
  // on each read.
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT %1 FROM library_file_operations ORDER BY created_at ASC, rowid ASC")
          .arg(operationColumns()),
      {}, std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  QList<LibraryOperationRow> list;
  for (const database::SqlRow& row : rows.dataOrThrow().rows) list.push_back(operationOf(row));
  co_return R::success(std::move(list));
}

QCoro::Task<Result<std::optional<LibraryOperationRow>>> LibraryOperationJournal::find(QString id, QueryScope scope) {
  using R = Result<std::optional<LibraryOperationRow>>;
  auto rows = co_await db_.customSelect(
      QStringLiteral("SELECT %1 FROM library_file_operations WHERE id = ?").arg(operationColumns()),
      database::sqlArgs(id), std::move(scope));
  if (rows.isFailure()) co_return R::failure(rows.exceptionOrNull());
  // An unknown id is a success without a value, which lets callers tell "no such operation" from a
  // failed query.
  if (rows.dataOrThrow().rows.empty()) co_return R::success(std::nullopt);
  co_return R::success(operationOf(rows.dataOrThrow().rows.front()));
}

}  // namespace app::library
