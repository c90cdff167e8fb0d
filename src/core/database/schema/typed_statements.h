#pragma once

// Typed statements over the generated table classes: inserts (with the upsert form that reads the
// proposed row through the alias "excluded"), updates and deletes that declare their table to the
// change bus, and selects that map their rows. Every insert and update runs the table's integrity
// check first and is refused with an InvalidDataException before any statement reaches SQLite.
//
//   auto id = co_await insertInto(db.downloads(), DownloadsCompanion::insert(url, name, folder, status));
//   auto rows = co_await selectFrom(db.downloads(), {QStringLiteral("\"status\" = ?"), {status}});
//
// Where clauses and order texts are SQL written by the caller; their variables are anonymous "?"
// placeholders, which follow any SET values of the statement.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/database/schema/invalid_data_exception.h"
#include "core/database/schema/table_info.h"
#include "core/database/sql_value.h"
#include "core/database/table_updates.h"
#include "core/errors/result.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QString>

#include <optional>
#include <utility>
#include <vector>

namespace app::database {

enum class InsertMode { insert, insertOrIgnore, insertOrReplace };

// ON CONFLICT (<target>) DO UPDATE SET every written column that is not in the target to the
// proposed value ("excluded"."column"). An empty target means the primary key.
struct UpsertClause {
  QStringList target;

  bool operator==(const UpsertClause&) const = default;
};

struct InsertOptions {
  InsertMode mode = InsertMode::insert;
  std::optional<UpsertClause> onConflict;

  bool operator==(const InsertOptions&) const = default;
};

// A condition with its variables; an empty text means every row.
struct SqlWhere {
  QString sql;
  SqlValues args;

  bool operator==(const SqlWhere&) const = default;
};

// The statements, for the columns of a write that has passed its integrity check.
core::Result<SqlStatement> buildInsert(const TableInfo& table, const ColumnMap& columns, const InsertOptions& options);
core::Result<SqlStatement> buildUpdate(const TableInfo& table, const ColumnMap& columns, const SqlWhere& where);
SqlStatement buildSelect(const TableInfo& table, const SqlWhere& where, const QString& orderBy);
SqlStatement buildDelete(const TableInfo& table, const SqlWhere& where);

// The column map of a write after its integrity check, or the InvalidDataException refusing it.
template <typename Table, typename Insertable>
core::Result<ColumnMap> checkedColumns(const Table& table, const Insertable& insertable, bool isInserting) {
  ColumnMap columns = insertable.toColumns(true);
  ValidationResults results = table.validateColumns(columns, isInserting);
  if (!results.isValid()) {
    return core::Result<ColumnMap>::failure(
        std::make_shared<const InvalidDataException>(insertable.toString(), std::move(results)));
  }
  return core::Result<ColumnMap>::success(std::move(columns));
}

namespace detail {
core::ExceptionPtr detachedTable(const TableInfo& table);
}

// Inserts a row or companion; the row id of the new row (0 when an insert-or-ignore did nothing).
template <typename Table, typename Insertable>
QCoro::Task<core::Result<qint64>> insertInto(const Table& table, Insertable insertable, InsertOptions options = {},
                                             QueryScope scope = {}) {
  using R = core::Result<qint64>;
  DatabaseBase* db = table.attachedDatabase();
  if (db == nullptr) co_return R::failure(detail::detachedTable(table));
  auto columns = checkedColumns(table, insertable, true);
  if (columns.isFailure()) co_return R::failure(columns.exceptionOrNull());
  auto statement = buildInsert(table, columns.dataOrThrow(), options);
  if (statement.isFailure()) co_return R::failure(statement.exceptionOrNull());
  TableUpdates updates{TableUpdate::inserted(table.actualTableName())};
  co_return co_await db->runInsert(std::move(statement).dataOrThrow(), std::move(updates), std::move(scope));
}

// Writes the present columns of `changes` into the rows matching `where`; the number changed.
template <typename Table, typename Insertable>
QCoro::Task<core::Result<qint64>> updateTable(const Table& table, Insertable changes, SqlWhere where,
                                              QueryScope scope = {}) {
  using R = core::Result<qint64>;
  DatabaseBase* db = table.attachedDatabase();
  if (db == nullptr) co_return R::failure(detail::detachedTable(table));
  auto columns = checkedColumns(table, changes, false);
  if (columns.isFailure()) co_return R::failure(columns.exceptionOrNull());
  auto statement = buildUpdate(table, columns.dataOrThrow(), where);
  if (statement.isFailure()) co_return R::failure(statement.exceptionOrNull());
  TableUpdates updates{TableUpdate::updated(table.actualTableName())};
  co_return co_await db->runUpdate(std::move(statement).dataOrThrow(), std::move(updates), std::move(scope));
}

// Deletes the rows matching `where`; the number deleted.
template <typename Table>
QCoro::Task<core::Result<qint64>> deleteFrom(const Table& table, SqlWhere where, QueryScope scope = {}) {
  using R = core::Result<qint64>;
  DatabaseBase* db = table.attachedDatabase();
  if (db == nullptr) co_return R::failure(detail::detachedTable(table));
  SqlStatement statement = buildDelete(table, where);
  TableUpdates updates{TableUpdate::deleted(table.actualTableName())};
  co_return co_await db->runDelete(std::move(statement), std::move(updates), std::move(scope));
}

// The rows matching `where`, mapped by the table class.
template <typename Table>
QCoro::Task<core::Result<std::vector<typename Table::Row>>> selectFrom(const Table& table, SqlWhere where = {},
                                                                       QString orderBy = {}, QueryScope scope = {}) {
  using Rows = std::vector<typename Table::Row>;
  using R = core::Result<Rows>;
  DatabaseBase* db = table.attachedDatabase();
  if (db == nullptr) co_return R::failure(detail::detachedTable(table));
  SqlStatement statement = buildSelect(table, where, orderBy);
  auto result = co_await db->runSelect(std::move(statement), std::move(scope));
  if (result.isFailure()) co_return R::failure(result.exceptionOrNull());
  Rows rows;
  rows.reserve(result.dataOrThrow().rows.size());
  for (const SqlRow& row : result.dataOrThrow().rows) {
    auto mapped = table.map(row);
    if (mapped.isFailure()) co_return R::failure(mapped.exceptionOrNull());
    rows.push_back(std::move(mapped).dataOrThrow());
  }
  co_return R::success(std::move(rows));
}

}  // namespace app::database
