#pragma once

// The description side of the table classes: what a column and a table are, the column
// descriptors a table object creates on first use, the CREATE statement, the integrity check run
// before every typed write, and the reader that maps result rows.
//
// The generated table classes (database/<table>_table.h) derive from TableInfo and add the typed
// members: one descriptor accessor per column, map(), validateIntegrity() and createAlias().

#include "core/database/schema/column_values.h"
#include "core/database/sql_value.h"
#include "core/errors/exception.h"
#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace app::database {

class DatabaseBase;

// An SQL default: a constant (written as a literal) or the current Unix seconds.
struct ColumnDefault {
  enum class Kind { constant, currentTime };

  Kind kind = Kind::constant;
  SqlValue constant;

  static ColumnDefault of(SqlValue value) { return {Kind::constant, std::move(value)}; }
  static ColumnDefault currentTime() { return {Kind::currentTime, {}}; }

  // "0", "'unknown'", "''", "0.0" or "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))".
  QString sql() const;
  bool operator==(const ColumnDefault&) const = default;
};

// One column as the description declares it.
struct ColumnSpec {
  QString name;
  QString fieldName;
  ColumnType type = ColumnType::text;
  bool nullable = false;
  std::optional<ColumnDefault> defaultValue;
  // Written after the rest of the definition: CHECK rules of booleans, UNIQUE, REFERENCES, ...
  std::optional<QString> constraint;
  bool autoIncrement = false;
  // Not nullable, no default, not auto-increment and not the table's single integer key.
  bool requiredOnInsert = false;
};

// One table as the description declares it.
struct TableSpec {
  QString name;
  QString tableClass;
  QString rowClass;
  // Empty for the tables without a companion class.
  QString companionClass;
  std::vector<ColumnSpec> columns;
  // Column indexes.
  std::vector<std::size_t> primaryKey;
  std::vector<std::vector<std::size_t>> uniqueKeys;
  QStringList customConstraints;

  // True when one column is auto-increment; its PRIMARY KEY is then part of its own definition.
  bool hasAutoIncrement() const;
  // Tables not keyed by a single integer column keep SQLite's implicit row id, and their
  // companions carry a `rowid` field for it.
  bool hasImplicitRowId() const;
};

// The column descriptor: one per column and table object, created on first use.
class GeneratedColumn final {
public:
  GeneratedColumn(const ColumnSpec& spec, QString tableName);

  const QString& name() const { return spec_->name; }
  const QString& fieldName() const { return spec_->fieldName; }
  // The table object's aliased name.
  const QString& tableName() const { return tableName_; }
  bool isNullable() const { return spec_->nullable; }
  ColumnType type() const { return spec_->type; }
  const std::optional<ColumnDefault>& defaultValue() const { return spec_->defaultValue; }
  const std::optional<QString>& constraintText() const { return spec_->constraint; }
  bool isAutoIncrement() const { return spec_->autoIncrement; }
  bool isRequiredOnInsert() const { return spec_->requiredOnInsert; }

  // "\"save_path\"".
  QString escapedName() const;
  // "\"downloads\".\"save_path\"", under the table object's aliased name.
  QString qualifiedName() const;
  // The column's part of the CREATE statement: "\"platform\" TEXT NOT NULL DEFAULT 'unknown'".
  QString definition() const;

  bool operator==(const GeneratedColumn& other) const { return spec_ == other.spec_ && tableName_ == other.tableName_; }

private:
  const ColumnSpec* spec_;
  QString tableName_;
};

// One failing column of a write.
struct ValidationFailure {
  // The field name ("savePath"), not the SQL name.
  QString field;
  QString message;

  bool operator==(const ValidationFailure&) const = default;
};

inline constexpr char kNotNullableMessage[] =
    "This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.";
inline constexpr char kRequiredMessage[] = "This value was required, but isn't present";

// What validateIntegrity found, in column order; empty when the write is valid.
class ValidationResults final {
public:
  void add(QString field, QString message) { failures_.push_back({std::move(field), std::move(message)}); }

  bool isValid() const { return failures_.empty(); }
  const std::vector<ValidationFailure>& failures() const { return failures_; }
  // The message of the failing field, if it failed.
  std::optional<QString> messageFor(const QString& field) const;

  QString toString() const;
  bool operator==(const ValidationResults&) const = default;

private:
  std::vector<ValidationFailure> failures_;
};

class TableInfo {
public:
  TableInfo(const TableSpec& spec, DatabaseBase* database, std::optional<QString> alias = std::nullopt);
  virtual ~TableInfo();
  TableInfo(TableInfo&&) noexcept;
  TableInfo& operator=(TableInfo&&) noexcept;
  TableInfo(const TableInfo&) = delete;
  TableInfo& operator=(const TableInfo&) = delete;

  const TableSpec& spec() const { return *spec_; }
  // The SQL name ("downloads").
  const QString& actualTableName() const { return spec_->name; }
  const std::optional<QString>& alias() const { return alias_; }
  // The alias when one is set, else the SQL name; every descriptor uses it as its table name.
  QString aliasedName() const { return alias_ ? *alias_ : spec_->name; }
  // The database the table object belongs to; null for a detached description.
  DatabaseBase* attachedDatabase() const { return database_; }

  // All descriptors in declaration order.
  std::vector<const GeneratedColumn*> columns() const;
  // The descriptor of an SQL column name, or null.
  const GeneratedColumn* columnNamed(const QString& name) const;
  std::vector<const GeneratedColumn*> primaryKey() const;
  std::vector<std::vector<const GeneratedColumn*>> uniqueKeys() const;
  const QStringList& customConstraints() const { return spec_->customConstraints; }

  // "CREATE TABLE IF NOT EXISTS \"name\" (...);" under the SQL name.
  QString createStatement() const;

  // The integrity check of one write, given the column map of the row or companion (null
  // treated as absent): a present null fails a column that cannot be null; on an insert an
  // absent required column fails; everything else passes. Expressions pass unchecked.
  ValidationResults validateColumns(const ColumnMap& columns, bool isInserting) const;

  // Same table class and equal aliased names.
  bool operator==(const TableInfo& other) const { return spec_ == other.spec_ && aliasedName() == other.aliasedName(); }
  std::size_t hash() const;

protected:
  const GeneratedColumn& column(std::size_t index) const;

private:
  const TableSpec* spec_;
  DatabaseBase* database_;
  std::optional<QString> alias_;
  mutable std::vector<std::unique_ptr<GeneratedColumn>> columns_;
};

// Reads the columns of one table from a result row, by SQL name or "<prefix>.<name>", converting
// each stored value by the column's type. The first problem (a missing column, NULL in a column
// that cannot be null, a value of the wrong kind) is kept and fails finish().
class RowReader final {
public:
  RowReader(const TableInfo& table, const SqlRow& row, const QString& prefix);

  template <typename T>
  T value(std::size_t column) {
    std::optional<T> read = nullable<T>(column, false);
    return read ? std::move(*read) : T{};
  }
  template <typename T>
  std::optional<T> nullable(std::size_t column, bool nullAllowed = true) {
    const SqlValue* stored = lookup(column, nullAllowed);
    if (stored == nullptr || stored->isNull()) return std::nullopt;
    std::optional<T> converted = convert(*stored, static_cast<T*>(nullptr));
    if (!converted) fail(column, QStringLiteral("holds a value of the wrong kind: ") + stored->toString());
    return converted;
  }

  template <typename Row>
  core::Result<Row> finish(Row row) const {
    if (failure_) return core::Result<Row>::failure(failure_);
    return core::Result<Row>::success(std::move(row));
  }

private:
  const SqlValue* lookup(std::size_t column, bool nullAllowed);
  void fail(std::size_t column, const QString& problem);

  static std::optional<QString> convert(const SqlValue& value, QString*);
  static std::optional<qint64> convert(const SqlValue& value, qint64*);
  static std::optional<double> convert(const SqlValue& value, double*);
  static std::optional<bool> convert(const SqlValue& value, bool*);
  static std::optional<QDateTime> convert(const SqlValue& value, QDateTime*);
  static std::optional<QByteArray> convert(const SqlValue& value, QByteArray*);

  const TableInfo& table_;
  const SqlRow& row_;
  QString prefix_;
  // Where the table's first column sits in the result: a join returns each table's columns as one
  // block, so after the first search by name every later column is found by its place.
  qsizetype offset_ = 0;
  core::ExceptionPtr failure_;
};

}  // namespace app::database
