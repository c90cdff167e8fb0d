/*
 * Gives column values of each supported type their SQL, text and JSON forms, and supplies equality
 * and hashing where the types need their own. Overloads pick the rule by C++ type, and the
 * optional JSON overloads share one template. Dates need the most care: SQL keeps whole seconds,
 * while text, JSON, equality and hash work on milliseconds, so a date with a fraction no longer
 * equals itself after a round trip through a column.
 */
#include "core/database/schema/column_values.h"

#include "core/errors/text_form.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <limits>

namespace app::database {

// Booleans and dates share INTEGER with whole numbers. The switch has no default, so an enumerator
// added without a case would also end up as INTEGER.
QString sqlTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::text:
      return QStringLiteral("TEXT");
    case ColumnType::real:
      return QStringLiteral("REAL");
    case ColumnType::blob:
      return QStringLiteral("BLOB");
    case ColumnType::integer:
    case ColumnType::boolean:
    case ColumnType::dateTime:
      break;
  }
  return QStringLiteral("INTEGER");
}

// Validity is not checked here; toSqlValue tests it before calling.
qint64 dateTimeToUnixSeconds(const QDateTime& value) {
  // Integer division truncates toward zero: -1500 ms is -1 s, -500 ms is 0 s.
  return value.toMSecsSinceEpoch() / 1000;
}

QDateTime dateTimeFromUnixSeconds(qint64 seconds) {
  // Seconds whose milliseconds do not fit 64 bits name no time (only a damaged file holds them).
  constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / 1000;
  // The test must precede the multiplication, which would otherwise overflow. The limit is
  // 9223372036854775, so one second more already gives an invalid date.
  if (seconds > kLimit || seconds < -kLimit) return QDateTime();
  // The result is in local time whatever the stored value was: a UTC date read back names the same
  // second but is unequal under fieldEquals.
  return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
}

SqlValue toSqlValue(const QString& value) { return SqlValue(value); }
SqlValue toSqlValue(qint64 value) { return SqlValue(value); }
SqlValue toSqlValue(double value) { return SqlValue(value); }
SqlValue toSqlValue(bool value) { return SqlValue(value); }
SqlValue toSqlValue(const QDateTime& value) {
  // An invalid date is written as NULL, so it cannot be mistaken for a real time.
  if (!value.isValid()) return SqlValue::null();
  return SqlValue(dateTimeToUnixSeconds(value));
}
SqlValue toSqlValue(const QByteArray& value) { return SqlValue(value); }

QString fieldText(const QString& value) { return value; }
QString fieldText(qint64 value) { return QString::number(value); }
QString fieldText(double value) { return core::textOf(value); }
QString fieldText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString fieldText(const QDateTime& value) {
  if (!value.isValid()) return QStringLiteral("invalid");
  const bool utc = value.timeSpec() == Qt::UTC;
  // Only UTC gets a mark; a date with another offset prints its own clock time without saying
  // which offset it has.
  return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + (utc ? QStringLiteral("Z") : QString());
}
QString fieldText(const QByteArray& value) { return QStringLiteral("blob(%1 bytes)").arg(value.size()); }

nlohmann::ordered_json fieldJson(const QString& value) { return value.toStdString(); }
nlohmann::ordered_json fieldJson(qint64 value) { return static_cast<std::int64_t>(value); }
nlohmann::ordered_json fieldJson(double value) { return value; }
nlohmann::ordered_json fieldJson(bool value) { return value; }
nlohmann::ordered_json fieldJson(const QDateTime& value) {
  if (!value.isValid()) return nullptr;
  // Milliseconds here, unlike the column: 1500 ms is 1500 in JSON but 1 in SQL. The UTC flag is
  // not carried.
  return static_cast<std::int64_t>(value.toMSecsSinceEpoch());
}
nlohmann::ordered_json fieldJson(const QByteArray& value) {
  auto bytes = nlohmann::ordered_json::array();
  // Going through unsigned char keeps bytes in 0 to 255; where char is signed, 0xFF would
  // otherwise come out as -1.
  for (const char byte : value) bytes.push_back(static_cast<int>(static_cast<unsigned char>(byte)));
  return bytes;
}

namespace {
// An empty optional becomes JSON null, the same output as an optional holding an invalid date.
template <typename T>
nlohmann::ordered_json optionalJson(const std::optional<T>& value) {
  return value ? fieldJson(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json fieldJson(const std::optional<QString>& value) { return optionalJson(value); }
nlohmann::ordered_json fieldJson(const std::optional<qint64>& value) { return optionalJson(value); }
nlohmann::ordered_json fieldJson(const std::optional<double>& value) { return optionalJson(value); }
nlohmann::ordered_json fieldJson(const std::optional<bool>& value) { return optionalJson(value); }
nlohmann::ordered_json fieldJson(const std::optional<QDateTime>& value) { return optionalJson(value); }
nlohmann::ordered_json fieldJson(const std::optional<QByteArray>& value) { return optionalJson(value); }

// All invalid dates are equal to each other. Valid ones need the same millisecond and must agree
// on being UTC or not, so one instant in UTC and in local time compares unequal.
bool fieldEquals(const QDateTime& lhs, const QDateTime& rhs) {
  if (lhs.isValid() != rhs.isValid()) return false;
  if (!lhs.isValid()) return true;
  return lhs.toMSecsSinceEpoch() == rhs.toMSecsSinceEpoch() &&
         (lhs.timeSpec() == Qt::UTC) == (rhs.timeSpec() == Qt::UTC);
}

std::size_t fieldHash(const QString& value) { return qHash(value); }
std::size_t fieldHash(qint64 value) { return core::hashOf(value); }
std::size_t fieldHash(double value) { return core::hashOf(value); }
std::size_t fieldHash(bool value) { return value ? 0x74727565u : 0x66616c73u; }
std::size_t fieldHash(const QDateTime& value) {
  if (!value.isValid()) return 0x696e76u;
  // Hashes exactly what fieldEquals compares, so equal dates get equal hashes; change the two
  // together.
  return core::hashCombine(core::hashOf(value.toMSecsSinceEpoch()), value.timeSpec() == Qt::UTC ? 1 : 0);
}
std::size_t fieldHash(const QByteArray& value) { return qHash(value); }

// The comparison is case-sensitive and the first match wins. The pointer refers to an element of
// this map's own columns, so it must not outlive them; an unknown name gives null.
const BoundColumn* ColumnMap::find(const QString& name) const {
  for (const BoundColumn& column : columns_) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

QStringList ColumnMap::names() const {
  QStringList names;
  for (const BoundColumn& column : columns_) names.append(column.name);
  return names;
}

// A column with an expression shows that expression in place of its value. An empty map gives
// "{}".
QString ColumnMap::toString() const {
  QStringList parts;
  for (const BoundColumn& column : columns_) {
    parts.append(column.name + QLatin1String(": ") +
                 (column.expression ? *column.expression : column.value.toString()));
  }
  return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
}

}  // namespace app::database
