/*
 * Reads, converts, prints and hashes database values, and looks them up in rows by column name.
 * The strict accessors answer only for the type held, while the lenient ones convert and give
 * nothing when no conversion fits. Rows and results build their text and hash from those of their
 * values. Lookups return references, so a missing column is answered with a shared null value that
 * lives as long as the program.
 */
#include "core/database/sql_value.h"

#include "core/errors/text_form.h"

#include <cmath>
#include <limits>

namespace app::database {

std::optional<qint64> SqlValue::integer() const {
  if (const auto* v = std::get_if<qint64>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> SqlValue::real() const {
  if (const auto* v = std::get_if<double>(&value_)) return *v;
  return std::nullopt;
}

std::optional<QString> SqlValue::text() const {
  if (const auto* v = std::get_if<QString>(&value_)) return *v;
  return std::nullopt;
}

std::optional<QByteArray> SqlValue::blob() const {
  if (const auto* v = std::get_if<QByteArray>(&value_)) return *v;
  return std::nullopt;
}

std::optional<qint64> SqlValue::toInteger() const {
  switch (type()) {
    case Type::integer:
      return std::get<qint64>(value_);
    case Type::real: {
      const double d = std::get<double>(value_);
      // The limit is 2^63, one above the largest qint64, so it is excluded, while -2^63 fits and
      // is allowed. Casting a double outside this range, or NaN, is undefined behaviour.
      if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) return std::nullopt;
      return static_cast<qint64>(std::trunc(d));
    }
    case Type::text: {
      bool ok = false;
      const QString trimmed = std::get<QString>(value_).trimmed();
      // Whole numbers are parsed directly first, since a double would round large ones:
      // "9007199254740993" would become 9007199254740992.
      const qint64 n = trimmed.toLongLong(&ok);
      if (ok) return n;
      // Takes fractions and exponents: "7.9" gives 7 and "1e3" gives 1000. "9223372036854775808"
      // fails above, parses here as 2^63 and is refused by the range check.
      const double d = trimmed.toDouble(&ok);
      if (ok && std::isfinite(d) && d < 9.2233720368547758e18 && d >= -9.2233720368547758e18) {
        return static_cast<qint64>(std::trunc(d));
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> SqlValue::toReal() const {
  switch (type()) {
    case Type::integer:
      // Integers beyond 2^53 in size may be rounded to the nearest double.
      return static_cast<double>(std::get<qint64>(value_));
    case Type::real:
      return std::get<double>(value_);
    case Type::text: {
      bool ok = false;
      const double d = std::get<QString>(value_).trimmed().toDouble(&ok);
      // No finiteness check, unlike toInteger: the text "inf" comes back as infinity.
      if (ok) return d;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<QString> SqlValue::toText() const {
  switch (type()) {
    case Type::null:
      return std::nullopt;
    case Type::text:
      return std::get<QString>(value_);
    case Type::blob:
      return QString::fromUtf8(std::get<QByteArray>(value_));
    default:
      // Only integers and reals get here, so the "null" and "blob(...)" forms of toString never
      // leak out as text.
      return toString();
  }
}

QString SqlValue::toString() const {
  switch (type()) {
    case Type::null:
      return QStringLiteral("null");
    case Type::integer:
      return QString::number(std::get<qint64>(value_));
    case Type::real:
      return core::textOf(std::get<double>(value_));
    case Type::text:
      return std::get<QString>(value_);
    case Type::blob:
      return QStringLiteral("blob(%1 bytes)").arg(std::get<QByteArray>(value_).size());
  }
  return {};
}

std::size_t SqlValue::hash() const {
  // Starting from the type index mixes the type into the hash, in line with equality, where
  // integer 1 and real 1.0 differ.
  std::size_t seed = value_.index();
  switch (type()) {
    case Type::null:
      break;
    case Type::integer:
      seed = core::hashCombine(seed, core::hashOf(std::get<qint64>(value_)));
      break;
    case Type::real:
      seed = core::hashCombine(seed, std::hash<double>{}(std::get<double>(value_)));
      break;
    case Type::text:
      seed = core::hashCombine(seed, qHash(std::get<QString>(value_)));
      break;
    case Type::blob:
      seed = core::hashCombine(seed, qHash(std::get<QByteArray>(value_)));
      break;
  }
  return seed;
}

namespace {
const SqlValue& nullValue() {
  static const SqlValue value;
  return value;
}
}  // namespace

const SqlValue& SqlRow::value(const QString& column) const {
  if (!columns_) return nullValue();
  // The search is linear and case-sensitive, and the first match wins: when a join returns two
  // columns named "id", the second is reachable only by position.
  const qsizetype index = columns_->indexOf(column);
  // Also covers a row with fewer values than column names.
  if (index < 0 || static_cast<std::size_t>(index) >= values_.size()) return nullValue();
  return values_[static_cast<std::size_t>(index)];
}

const QStringList& SqlRow::columnNames() const {
  static const QStringList none;
  return columns_ ? *columns_ : none;
}

// Tells a missing column from a stored NULL, which value() answers alike.
bool SqlRow::hasColumn(const QString& column) const { return columns_ && columns_->contains(column); }

QString SqlRow::toString() const {
  QString text = QStringLiteral("{");
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text += QLatin1String(", ");
    // A value without a column name is labelled with its position, as in {0: 7}.
    const QString name = columns_ && static_cast<qsizetype>(i) < columns_->size() ? columns_->at(static_cast<qsizetype>(i))
                                                                                  : QString::number(i);
    text += name + QLatin1String(": ") + values_[i].toString();
  }
  return text + QLatin1Char('}');
}

std::size_t SqlRow::hash() const {
  std::size_t seed = 0x726f77;
  // Column names are left out although equality compares them: equal rows still hash alike, and
  // rows differing only in names collide.
  for (const auto& value : values_) seed = core::hashCombine(seed, value.hash());
  return seed;
}

QString QueryResult::toString() const { return core::textOf(rows); }

// The columns list is likewise compared by equality but not hashed.
std::size_t QueryResult::hash() const { return core::hashOf(rows); }

}  // namespace app::database
