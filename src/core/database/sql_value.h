#pragma once

// The values that statements bind and result rows carry: SQLite's five storage classes. Text is
// held as QString and bound as UTF-8; an empty blob stays a blob (never NULL).

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace app::database {

class StatementInterrupt;

class SqlValue {
public:
  enum class Type { null, integer, real, text, blob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(int value) : value_(static_cast<qint64>(value)) {}
  SqlValue(qint64 value) : value_(value) {}
  SqlValue(long value) : value_(static_cast<qint64>(value)) {}
  SqlValue(double value) : value_(value) {}
  // Booleans are stored as 0 and 1.
  SqlValue(bool value) : value_(static_cast<qint64>(value ? 1 : 0)) {}
  SqlValue(QString value) : value_(std::move(value)) {}
  SqlValue(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
  SqlValue(QByteArray blob) : value_(std::move(blob)) {}
  template <typename T>
  SqlValue(const std::optional<T>& value) {
    if (value) *this = SqlValue(*value);
  }

  static SqlValue null() { return {}; }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool isNull() const { return type() == Type::null; }

  // Strict accessors: nothing when the value is of another type.
  std::optional<qint64> integer() const;
  std::optional<double> real() const;
  std::optional<QString> text() const;
  std::optional<QByteArray> blob() const;

  // Lenient reads in the way a typed column reads its stored value: a real truncates toward zero,
  // numeric text parses; anything else gives nothing.
  std::optional<qint64> toInteger() const;
  std::optional<double> toReal() const;
  // Text of text, decimal form of numbers, UTF-8 decoding of a blob; nothing for NULL.
  std::optional<QString> toText() const;

  // "null", "7", "1.5", the text itself, or "blob(3 bytes)".
  QString toString() const;
  std::size_t hash() const;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;

private:
  std::variant<std::monostate, qint64, double, QString, QByteArray> value_;
};

using SqlValues = std::vector<SqlValue>;

// The variables of a statement. Inside a coroutine, prefer this to a braced list in a co_await
// expression: GCC 12 cannot keep an initializer list alive across the suspension.
template <typename... Args>
SqlValues sqlArgs(Args&&... args) {
  SqlValues values;
  values.reserve(sizeof...(Args));
  (values.push_back(SqlValue(std::forward<Args>(args))), ...);
  return values;
}

// One statement with its variables, bound by position (?1, ?2, ...). The statement types have
// constructors on purpose: GCC 12 destroys a braced aggregate temporary twice when it is an argument
// inside a co_await expression.
struct SqlStatement {
  SqlStatement() = default;
  SqlStatement(QString sql, SqlValues args = {}, bool insideTransaction = false)  // NOLINT: implicit from text
      : sql(std::move(sql)), args(std::move(args)), insideTransaction(insideTransaction) {}

  QString sql;
  SqlValues args;
  // Set by the database layer for the statements of an open transaction.
  bool insideTransaction = false;
  // A select whose reader may go while it runs (a watched query): stops it then. Selects only.
  std::shared_ptr<StatementInterrupt> interrupt;
  // A read that may take long (a count or a scan over a large table). Beside the writer it runs on
  // a read connection of its own, so that the short reads of what is shown never queue behind it.
  bool longRead = false;

  bool operator==(const SqlStatement&) const = default;
};

// One statement run once per set of variables, as part of a batch.
struct BatchedStatement {
  BatchedStatement() = default;
  BatchedStatement(QString sql, std::vector<SqlValues> argSets) : sql(std::move(sql)), argSets(std::move(argSets)) {}

  QString sql;
  std::vector<SqlValues> argSets;

  bool operator==(const BatchedStatement&) const = default;
};

// One row of a result; columns are shared by all rows of the result.
class SqlRow {
public:
  SqlRow() = default;
  SqlRow(std::shared_ptr<const QStringList> columns, SqlValues values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const SqlValues& values() const { return values_; }
  const SqlValue& at(std::size_t index) const { return values_.at(index); }
  // The value under a result column name; null when no column has that name.
  const SqlValue& value(const QString& column) const;
  bool hasColumn(const QString& column) const;
  QStringList columns() const { return columns_ ? *columns_ : QStringList(); }
  // The same names without a copy.
  const QStringList& columnNames() const;

  QString toString() const;
  std::size_t hash() const;
  friend bool operator==(const SqlRow& lhs, const SqlRow& rhs) {
    return lhs.columns() == rhs.columns() && lhs.values_ == rhs.values_;
  }

private:
  std::shared_ptr<const QStringList> columns_;
  SqlValues values_;
};

// The rows of one select, in the order SQLite returned them.
struct QueryResult {
  QStringList columns;
  std::vector<SqlRow> rows;

  bool isEmpty() const { return rows.empty(); }
  QString toString() const;
  std::size_t hash() const;
  bool operator==(const QueryResult&) const = default;
};

}  // namespace app::database
