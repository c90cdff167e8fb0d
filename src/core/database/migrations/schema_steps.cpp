/*
 * Runs the building blocks of a schema migration: plain statements, column lookups, added columns
 * and whole tables. Table and column names are checked against the generated schema before they
 * are written into SQL, since identifiers cannot be bound as values. Failures come back as a
 * Result, and the caller's scope is handed on so that each statement runs in it.
 */
#include "core/database/migrations/schema_steps.h"

#include "core/database/database_errors.h"
#include "database/generated_app_database.h"

#include <QtCore/QRegularExpression>

namespace app::database {

using core::Result;

namespace {

// The match is exact and case-sensitive, although SQLite itself ignores case in table names;
// nullptr when nothing matches.
const TableInfo* tableNamed(const GeneratedAppDatabase& db, const QString& name) {
  for (const TableInfo* table : db.allSchemaEntities()) {
    if (table->actualTableName() == name) return table;
  }
  return nullptr;
}

core::ExceptionPtr unknownTable(const QString& table) {
  return std::make_shared<ArgumentError>(QStringLiteral("table"), QStringLiteral("is not a table of this schema"), table);
}

}  // namespace

QCoro::Task<Result<void>> runSchemaStatement(GeneratedAppDatabase& db, QueryScope scope, QString sql) {
  co_return co_await db.customStatement(std::move(sql), SqlValues(), TableUpdates(), std::move(scope));
}

QCoro::Task<Result<QSet<QString>>> columnNamesOf(GeneratedAppDatabase& db, QueryScope scope, QString table) {
  // The name is written into the statement, so it may only be one of the schema's own.
  if (!db.knownTables().contains(table)) co_return Result<QSet<QString>>::failure(unknownTable(table));
  QString sql = QStringLiteral("PRAGMA table_info('%1')").arg(table);
  auto rows = co_await db.customSelect(std::move(sql), SqlValues(), std::move(scope));
  if (rows.isFailure()) co_return Result<QSet<QString>>::failure(rows.exceptionOrNull());
  QSet<QString> names;
  for (const SqlRow& row : rows.dataOrThrow().rows) {
    if (auto name = row.value(QStringLiteral("name")).text()) names.insert(*name);
  }
  co_return Result<QSet<QString>>::success(std::move(names));
}

// Existence is tested first, so an absent table gives false even when its name is outside the
// schema. An empty column list is true for an existing table of the schema.
QCoro::Task<Result<bool>> hasColumns(GeneratedAppDatabase& db, QueryScope scope, QString table, QStringList columns) {
  auto exists = co_await db.tableExists(table, scope);
  if (exists.isFailure()) co_return exists;
  if (!exists.dataOrThrow()) co_return Result<bool>::success(false);
  auto names = co_await columnNamesOf(db, scope, table);
  if (names.isFailure()) co_return Result<bool>::failure(names.exceptionOrNull());
  for (const QString& column : columns) {
    if (!names.dataOrThrow().contains(column)) co_return Result<bool>::success(false);
  }
  co_return Result<bool>::success(true);
}

QCoro::Task<Result<void>> addColumnFromDefinition(GeneratedAppDatabase& db, QueryScope scope, QString label,
                                                  QString table, QString column) {
  const TableInfo* info = tableNamed(db, table);
  const GeneratedColumn* definition = info != nullptr ? info->columnNamed(column) : nullptr;
  if (definition == nullptr) {
    co_return Result<void>::failure(std::make_shared<ArgumentError>(
        QStringLiteral("column"), QStringLiteral("is not a column of this schema"), table + QLatin1Char('.') + column));
  }
  // The column gets its present definition, whichever version the step belongs to. SQLite refuses
  // to add a PRIMARY KEY or UNIQUE column this way, or a NOT NULL one without a non-null default.
  const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, definition->definition());
  // The action holds its own scope and statement but only a reference to db, which must outlive
  // it.
  SchemaAction action = [&db, scope, sql]() { return runSchemaStatement(db, scope, sql); };
  co_return co_await db.safeAddColumn(std::move(label), std::move(action));
}

QCoro::Task<Result<void>> createWholeTable(GeneratedAppDatabase& db, QueryScope scope, QString label, QString table) {
  const TableInfo* info = tableNamed(db, table);
  if (info == nullptr) co_return Result<void>::failure(unknownTable(table));
  SchemaAction action = [&db, scope, info]() { return db.createTable(*info, scope); };
  co_return co_await db.safeCreateTable(std::move(label), std::move(action));
}

// An underscore goes only before a capital that follows a lowercase letter or digit: "playlistId"
// becomes "playlist_id" and "itemID" "item_id", but "URLPath" becomes "urlpath".
QString camelToSnake(const QString& name) {
  static const QRegularExpression capital(QStringLiteral("(?<=[a-z0-9])([A-Z])"));
  QString snake = name;
  snake.replace(capital, QStringLiteral("_\\1"));
  return snake.toLower();
}

}  // namespace app::database
