#pragma once

// The value side of the table classes: the six column types with their in-memory, stored, JSON
// and text forms, the present-or-absent values of companions, and the column maps that rows and
// companions hand to statements.
//
// Stored forms: text as text, integer and real as numbers, boolean as 0 or 1, date-time as whole
// Unix seconds, blob as bytes. A date-time keeps only whole seconds: its milliseconds are divided
// by 1000 toward zero, so 12:00:00.999 is stored as 12:00:00 and -1.5 s as -1. It reads back as
// local time.

#include "core/database/sql_value.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace app::database {

enum class ColumnType { text, integer, real, boolean, dateTime, blob };

// "TEXT", "INTEGER", "REAL" or "BLOB"; booleans and date-times are INTEGER.
QString sqlTypeName(ColumnType type);

// ---- date-times ----

// Whole Unix seconds of a date-time (milliseconds divided by 1000 toward zero).
qint64 dateTimeToUnixSeconds(const QDateTime& value);
// The local date-time of stored Unix seconds; invalid for seconds beyond 64-bit milliseconds.
QDateTime dateTimeFromUnixSeconds(qint64 seconds);

// ---- per-type forms of one field ----

SqlValue toSqlValue(const QString& value);
SqlValue toSqlValue(qint64 value);
SqlValue toSqlValue(double value);
SqlValue toSqlValue(bool value);
// An invalid date-time has no instant and is bound as NULL.
SqlValue toSqlValue(const QDateTime& value);
SqlValue toSqlValue(const QByteArray& value);
template <typename T>
SqlValue toSqlValue(const std::optional<T>& value) {
  return value ? toSqlValue(*value) : SqlValue::null();
}

// Text forms inside row and companion texts: texts as they are, booleans true/false, reals with a
// fraction ("0.0"), date-times as "yyyy-MM-dd HH:mm:ss.zzz" (with "Z" when UTC), blobs as
// "blob(N bytes)", null as "null".
QString fieldText(const QString& value);
QString fieldText(qint64 value);
QString fieldText(double value);
QString fieldText(bool value);
QString fieldText(const QDateTime& value);
QString fieldText(const QByteArray& value);
template <typename T>
QString fieldText(const std::optional<T>& value) {
  return value ? fieldText(*value) : QStringLiteral("null");
}

// JSON forms: date-times as milliseconds since the epoch, blobs as the list of byte values.
nlohmann::ordered_json fieldJson(const QString& value);
nlohmann::ordered_json fieldJson(qint64 value);
nlohmann::ordered_json fieldJson(double value);
nlohmann::ordered_json fieldJson(bool value);
nlohmann::ordered_json fieldJson(const QDateTime& value);
nlohmann::ordered_json fieldJson(const QByteArray& value);
nlohmann::ordered_json fieldJson(const std::optional<QString>& value);
nlohmann::ordered_json fieldJson(const std::optional<qint64>& value);
nlohmann::ordered_json fieldJson(const std::optional<double>& value);
nlohmann::ordered_json fieldJson(const std::optional<bool>& value);
nlohmann::ordered_json fieldJson(const std::optional<QDateTime>& value);
nlohmann::ordered_json fieldJson(const std::optional<QByteArray>& value);

// Field equality: two date-times are equal when they denote the same instant and are both UTC or
// both not; everything else compares by value.
bool fieldEquals(const QDateTime& lhs, const QDateTime& rhs);
template <typename T>
bool fieldEquals(const T& lhs, const T& rhs) {
  return lhs == rhs;
}
template <typename T>
bool fieldEquals(const std::optional<T>& lhs, const std::optional<T>& rhs) {
  if (lhs.has_value() != rhs.has_value()) return false;
  return !lhs || fieldEquals(*lhs, *rhs);
}

// Hashes that agree with fieldEquals.
std::size_t fieldHash(const QString& value);
std::size_t fieldHash(qint64 value);
std::size_t fieldHash(double value);
std::size_t fieldHash(bool value);
std::size_t fieldHash(const QDateTime& value);
std::size_t fieldHash(const QByteArray& value);
template <typename T>
std::size_t fieldHash(const std::optional<T>& value) {
  return value ? fieldHash(*value) ^ 0x6f707431u : 0x6e756c6cu;
}

// ---- column maps ----

// One column of a write: a bound value, or an SQL expression written into the statement as is.
struct BoundColumn {
  QString name;
  SqlValue value;
  std::optional<QString> expression;

  bool isNull() const { return !expression && value.isNull(); }
  bool operator==(const BoundColumn&) const = default;
};

// SQL column name -> value, in declaration order.
class ColumnMap final {
public:
  void put(QString name, SqlValue value) { columns_.push_back({std::move(name), std::move(value), std::nullopt}); }
  void putExpression(QString name, QString expression) {
    columns_.push_back({std::move(name), SqlValue::null(), std::move(expression)});
  }

  const BoundColumn* find(const QString& name) const;
  bool contains(const QString& name) const { return find(name) != nullptr; }
  bool isEmpty() const { return columns_.empty(); }
  std::size_t size() const { return columns_.size(); }
  auto begin() const { return columns_.begin(); }
  auto end() const { return columns_.end(); }
  QStringList names() const;

  // "{url: https://…, title: null, revision: revision + 1}"
  QString toString() const;
  bool operator==(const ColumnMap&) const = default;

private:
  std::vector<BoundColumn> columns_;
};

// ---- present-or-absent values ----

namespace detail {
template <typename T>
struct IsStdOptional : std::false_type {};
template <typename T>
struct IsStdOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One field of a companion: absent (the insert takes the column default, the update keeps the
// stored value), present with a value, present as null, or present as an SQL expression.
//
//   DownloadsCompanion{.title = QStringLiteral("Clip"), .thumbnail = std::nullopt}
//   VaultCapacityLocksCompanion{.revision = Value<qint64>::sql(QStringLiteral("revision + 1"))}
template <typename T>
class Value final {
public:
  // Absent.
  Value() = default;
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Value> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !detail::IsStdOptional<std::remove_cvref_t<U>>::value)
  Value(U&& value) : state_(State::value), value_(std::forward<U>(value)) {}
  // Present as null.
  Value(std::nullopt_t) : state_(State::null) {}
  // Present: the value, or null when it is empty.
  template <typename U>
    requires std::is_constructible_v<T, const U&>
  Value(const std::optional<U>& value) : state_(value ? State::value : State::null) {
    if (value) value_ = T(*value);
  }

  static Value absent() { return {}; }
  static Value null() { return Value(std::nullopt); }
  static Value sql(QString expression) {
    Value result;
    result.state_ = State::expression;
    result.expression_ = std::move(expression);
    return result;
  }

  bool isPresent() const { return state_ != State::absent; }
  bool isAbsent() const { return state_ == State::absent; }
  // Present as null.
  bool isNull() const { return state_ == State::null; }
  bool hasValue() const { return state_ == State::value; }
  bool isExpression() const { return state_ == State::expression; }

  // The value; only meaningful when hasValue().
  const T& value() const { return value_; }
  // The value, or nothing when absent, null or an expression.
  std::optional<T> valueOrNull() const { return hasValue() ? std::optional<T>(value_) : std::nullopt; }
  const QString& expression() const { return expression_; }

  // Appends the column to `map` when present.
  void addTo(ColumnMap& map, const QString& column) const {
    switch (state_) {
      case State::absent:
        return;
      case State::null:
        map.put(column, SqlValue::null());
        return;
      case State::value:
        map.put(column, toSqlValue(value_));
        return;
      case State::expression:
        map.putExpression(column, expression_);
        return;
    }
  }

  // "Value(x)", "Value(null)", "Value(sql: revision + 1)" or "Value.absent()".
  QString toString() const {
    switch (state_) {
      case State::absent:
        return QStringLiteral("Value.absent()");
      case State::null:
        return QStringLiteral("Value(null)");
      case State::value:
        return QStringLiteral("Value(") + fieldText(value_) + QLatin1Char(')');
      case State::expression:
        return QStringLiteral("Value(sql: ") + expression_ + QLatin1Char(')');
    }
    return {};
  }

  std::size_t hash() const {
    switch (state_) {
      case State::value:
        return fieldHash(value_);
      case State::expression:
        return qHash(expression_) ^ 0x73716cu;
      default:
        return static_cast<std::size_t>(state_);
    }
  }

  friend bool operator==(const Value& lhs, const Value& rhs) {
    if (lhs.state_ != rhs.state_) return false;
    if (lhs.state_ == State::value) return fieldEquals(lhs.value_, rhs.value_);
    if (lhs.state_ == State::expression) return lhs.expression_ == rhs.expression_;
    return true;
  }

private:
  enum class State { absent, null, value, expression };
  State state_ = State::absent;
  T value_{};
  QString expression_;
};

// Applies a companion value to a row field (copy-with-changes): a value replaces the field, a null
// clears a nullable field; absent values, expressions and nulls for a field that cannot be null
// leave the field as it is.
template <typename T>
void applyChange(T& field, const Value<T>& change) {
  if (change.hasValue()) field = change.value();
}
template <typename T>
void applyChange(std::optional<T>& field, const Value<T>& change) {
  if (change.hasValue()) field = change.value();
  if (change.isNull()) field.reset();
}

// Builds "Name(a: 1, b: null)" text forms.
class TextForm final {
public:
  explicit TextForm(const char* className) : text_(QLatin1String(className) + QLatin1Char('(')) {}

  template <typename V>
  TextForm& field(const char* name, const V& value) {
    if (!first_) text_ += QLatin1String(", ");
    first_ = false;
    text_ += QLatin1String(name) + QLatin1String(": ");
    // Column values have their own text forms (QDateTime::toString() would not do); companion
    // values print themselves.
    if constexpr (requires { fieldText(value); }) {
      text_ += fieldText(value);
    } else {
      text_ += value.toString();
    }
    return *this;
  }

  QString text() const { return text_ + QLatin1Char(')'); }

private:
  QString text_;
  bool first_ = true;
};

}  // namespace app::database
