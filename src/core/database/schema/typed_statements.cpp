/*
 * Turns a table description plus columns, conditions and options into SQL text and a list of
 * values to bind. Each builder writes placeholders and pushes their values in the same
 * left-to-right order, since binding is by position alone. Column names are checked against the
 * table before they enter the text, and an unknown one ends the build with a failure instead of a
 * statement. Conditions, order texts and column expressions are the caller's SQL and go in
 * unchanged. Nothing here runs a statement; the templates that call these builders do that.
 */
#include "core/database/schema/typed_statements.h"

#include "core/database/database_errors.h"

namespace app::database {

namespace {

QString quotedName(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

// Only the table's own columns (and SQLite's row id) may be written: the names go into the SQL.
core::ExceptionPtr unknownColumn(const TableInfo& table, const QString& column) {
  return std::make_shared<ArgumentError>(QStringLiteral("column"),
                                         QStringLiteral("is not a column of ") + table.actualTableName(), column);
}

// The match on "rowid" is exact, so SQLite's other spellings, such as "oid", are refused unless
// the table declares such a column.
bool isWritable(const TableInfo& table, const QString& column) {
  if (table.columnNamed(column) != nullptr) return true;
  return column == QLatin1String("rowid") && table.spec().hasImplicitRowId();
}

// Has a side effect: a plain value is pushed onto args as its "?" is returned, so calls must
// follow the order of the placeholders in the final text. An expression goes in as SQL and binds
// nothing.
QString valueSql(const BoundColumn& column, SqlValues& args) {
  if (column.expression) return *column.expression;
  args.push_back(column.value);
  return QStringLiteral("?");
}

void appendWhere(QString& sql, const SqlWhere& where, SqlValues& args) {
  // With no condition text there is no WHERE, so an update or delete reaches the whole table, and
  // where.args is dropped.
  if (where.sql.isEmpty()) return;
  sql += QLatin1String(" WHERE ") + where.sql;
  // Must run after the SET values are collected: for SET "a" = ?, "b" = ? WHERE "id" = ? the list
  // has to be a, b, id.
  args.insert(args.end(), where.args.begin(), where.args.end());
}

}  // namespace

namespace detail {
core::ExceptionPtr detachedTable(const TableInfo& table) {
  return std::make_shared<StateError>(QStringLiteral("table_not_attached: ") + table.actualTableName());
}
}  // namespace detail

core::Result<SqlStatement> buildInsert(const TableInfo& table, const ColumnMap& columns, const InsertOptions& options) {
  using R = core::Result<SqlStatement>;
  SqlStatement statement;
  switch (options.mode) {
    case InsertMode::insert:
      statement.sql = QStringLiteral("INSERT INTO ");
      break;
    case InsertMode::insertOrIgnore:
      statement.sql = QStringLiteral("INSERT OR IGNORE INTO ");
      break;
    case InsertMode::insertOrReplace:
      statement.sql = QStringLiteral("INSERT OR REPLACE INTO ");
      break;
  }
  statement.sql += quotedName(table.actualTableName());
  if (columns.isEmpty()) {
    // SQLite has no empty column list, so a row made of defaults needs this form.
    statement.sql += QLatin1String(" DEFAULT VALUES");
  } else {
    QStringList names;
    QStringList values;
    for (const BoundColumn& column : columns) {
      // Checked before valueSql, and the partly built statement is discarded on failure.
      if (!isWritable(table, column.name)) return R::failure(unknownColumn(table, column.name));
      names.append(quotedName(column.name));
      values.append(valueSql(column, statement.args));
    }
    statement.sql += QLatin1String(" (") + names.join(QLatin1String(", ")) + QLatin1String(") VALUES (") +
                     values.join(QLatin1String(", ")) + QLatin1Char(')');
  }

  if (options.onConflict) {
    QStringList target = options.onConflict->target;
    if (target.isEmpty()) {
      // A composite key contributes each of its columns to the target.
      for (const GeneratedColumn* key : table.primaryKey()) target.append(key->name());
    }
    QStringList quotedTarget;
    for (const QString& name : target) {
      // Stricter than isWritable: the implicit row id can be written but not named as a conflict
      // target.
      if (table.columnNamed(name) == nullptr) return R::failure(unknownColumn(table, name));
      quotedTarget.append(quotedName(name));
    }
    // The proposed row is the table under the alias "excluded".
    const TableInfo excluded(table.spec(), table.attachedDatabase(), QStringLiteral("excluded"));
    QStringList assignments;
    for (const BoundColumn& column : columns) {
      const GeneratedColumn* proposed = excluded.columnNamed(column.name);
      // A written "rowid" has no column in the table, so it is skipped here, as are the target
      // columns, whose values already match the existing row.
      if (proposed == nullptr || target.contains(column.name)) continue;
      assignments.append(quotedName(column.name) + QLatin1String(" = ") + proposed->qualifiedName());
    }
    statement.sql += QLatin1String(" ON CONFLICT (") + quotedTarget.join(QLatin1String(", ")) + QLatin1Char(')');
    // Writing id and name with target id gives DO UPDATE SET "name" = "excluded"."name"; writing
    // id alone leaves nothing to assign, so the conflict is ignored.
    statement.sql += assignments.isEmpty() ? QStringLiteral(" DO NOTHING")
                                           : QLatin1String(" DO UPDATE SET ") + assignments.join(QLatin1String(", "));
  }
  return R::success(std::move(statement));
}

core::Result<SqlStatement> buildUpdate(const TableInfo& table, const ColumnMap& columns, const SqlWhere& where) {
  using R = core::Result<SqlStatement>;
  // UPDATE with an empty SET list is not valid SQL, so this is refused before any text is built.
  if (columns.isEmpty()) {
    return R::failure(std::make_shared<ArgumentError>(QStringLiteral("changes"), QStringLiteral("sets no column")));
  }
  SqlStatement statement;
  QStringList assignments;
  for (const BoundColumn& column : columns) {
    if (!isWritable(table, column.name)) return R::failure(unknownColumn(table, column.name));
    assignments.append(quotedName(column.name) + QLatin1String(" = ") + valueSql(column, statement.args));
  }
  statement.sql = QLatin1String("UPDATE ") + quotedName(table.actualTableName()) + QLatin1String(" SET ") +
                  assignments.join(QLatin1String(", "));
  // Comes last so that the condition's values follow those of SET.
  appendWhere(statement.sql, where, statement.args);
  return R::success(std::move(statement));
}

SqlStatement buildSelect(const TableInfo& table, const SqlWhere& where, const QString& orderBy) {
  SqlStatement statement;
  statement.sql = QLatin1String("SELECT * FROM ") + quotedName(table.actualTableName());
  appendWhere(statement.sql, where, statement.args);
  // The order text has no values of its own, so it cannot contain placeholders.
  if (!orderBy.isEmpty()) statement.sql += QLatin1String(" ORDER BY ") + orderBy;
  return statement;
}

SqlStatement buildDelete(const TableInfo& table, const SqlWhere& where) {
  SqlStatement statement;
  statement.sql = QLatin1String("DELETE FROM ") + quotedName(table.actualTableName());
  appendWhere(statement.sql, where, statement.args);
  return statement;
}

}  // namespace app::database
