/*
 * Implements the database layer's exceptions as comparable values. Each constructor stores its
 * fields and passes the finished text to the base class through setWhat; equality and hash then
 * work on the dynamic type and those same fields. SQLite failures are usually built from a live
 * connection by fromConnection, and code that holds only a base pointer gets back to the SQLite
 * code through the two functions at the end.
 */
#include "core/database/database_errors.h"

#include "core/errors/text_form.h"

#include "core/database/sqlite_calls.h"

namespace app::database {

SqliteException::SqliteException(int extendedCode, QString message, QString operation, std::optional<QString> sql)
    : extendedCode_(extendedCode), message_(std::move(message)), operation_(std::move(operation)), sql_(std::move(sql)) {
  // Must run in the body: toString reads the members, which are complete only after the
  // initializer list.
  setWhat(toString());
}

SqliteException SqliteException::fromConnection(sqlite3* db, int fallbackCode, const QString& operation,
                                                std::optional<QString> sql) {
  // Without a handle there is no connection message to read, so SQLite's generic text for the
  // fallback code is used.
  if (db == nullptr) {
    return SqliteException(fallbackCode, QString::fromUtf8(sqlite3_errstr(fallbackCode)), operation, std::move(sql));
  }
  // With fallback 10 and a connection code of 266, the low bytes agree (266 & 0xff = 10) and the
  // more detailed 266 is kept. With fallback 5 and a connection code of 1 they differ, so 5 is
  // used. A fallback of SQLITE_OK leaves the connection's code alone.
  int code = sqlite3_extended_errcode(db);
  // The connection's code can lag behind the call that failed (for example after a reset); the
  // code returned by the call itself wins when their primary codes disagree.
  if (fallbackCode != SQLITE_OK && (code & 0xff) != (fallbackCode & 0xff)) code = fallbackCode;
  // fromUtf8 copies the text, which is needed because SQLite owns the buffer and may overwrite it
  // at the next call on this connection.
  return SqliteException(code, QString::fromUtf8(sqlite3_errmsg(db)), operation, std::move(sql));
}

QString SqliteException::typeName() const { return QStringLiteral("SqliteException"); }

// Code 5, operation "while copying" and message "database is locked" give "SqliteException(5):
// while copying, database is locked (code 5)". An empty operation is left out together with its
// comma.
QString SqliteException::toString() const {
  QString text = QStringLiteral("SqliteException(%1): ").arg(extendedCode_);
  if (!operation_.isEmpty()) text += operation_ + QLatin1String(", ");
  text += message_ + QStringLiteral(" (code %1)").arg(extendedCode_);
  if (sql_) text += QLatin1String("\n  Causing statement: ") + *sql_;
  return text;
}

// An exception of another type makes the cast yield null and compares unequal. A missing statement
// differs from one that is present but empty.
bool SqliteException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const SqliteException*>(&other);
  return that != nullptr && extendedCode_ == that->extendedCode_ && message_ == that->message_ &&
         operation_ == that->operation_ && sql_ == that->sql_;
}

// Mixes the same four fields that equals compares; a field added to one must be added to the
// other, or equal exceptions could hash differently.
std::size_t SqliteException::hash() const {
  std::size_t seed = core::hashOf(extendedCode_);
  seed = core::hashCombine(seed, core::hashOf(message_));
  seed = core::hashCombine(seed, core::hashOf(operation_));
  return core::hashCombine(seed, core::hashOf(sql_));
}

core::ExceptionPtr SqliteException::clone() const { return std::make_shared<SqliteException>(*this); }

StateError::StateError(QString message) : message_(std::move(message)) { setWhat(toString()); }

QString StateError::typeName() const { return QStringLiteral("StateError"); }

QString StateError::toString() const { return QLatin1String("Bad state: ") + message_; }

bool StateError::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const StateError*>(&other);
  return that != nullptr && message_ == that->message_;
}

// The seed differs from the one in FormatException::hash, so equal messages in the two types start
// from different values.
std::size_t StateError::hash() const { return core::hashCombine(0x5374, core::hashOf(message_)); }

core::ExceptionPtr StateError::clone() const { return std::make_shared<StateError>(*this); }

FormatException::FormatException(QString message) : message_(std::move(message)) { setWhat(toString()); }

QString FormatException::typeName() const { return QStringLiteral("FormatException"); }

QString FormatException::toString() const { return QLatin1String("FormatException: ") + message_; }

bool FormatException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const FormatException*>(&other);
  return that != nullptr && message_ == that->message_;
}

std::size_t FormatException::hash() const { return core::hashCombine(0x466f, core::hashOf(message_)); }

core::ExceptionPtr FormatException::clone() const { return std::make_shared<FormatException>(*this); }

ArgumentError::ArgumentError(QString name, QString message, std::optional<QString> value)
    : name_(std::move(name)), message_(std::move(message)), value_(std::move(value)) {
  setWhat(toString());
}

QString ArgumentError::typeName() const { return QStringLiteral("ArgumentError"); }

QString ArgumentError::toString() const {
  QString text = QLatin1String("Invalid argument (") + name_ + QLatin1String("): ") + message_;
  // Tests for presence, not for content: an empty value still adds the ": ".
  if (value_) text += QLatin1String(": ") + *value_;
  return text;
}

bool ArgumentError::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const ArgumentError*>(&other);
  return that != nullptr && name_ == that->name_ && message_ == that->message_ && value_ == that->value_;
}

std::size_t ArgumentError::hash() const {
  return core::hashCombine(core::hashCombine(core::hashOf(name_), core::hashOf(message_)), core::hashOf(value_));
}

core::ExceptionPtr ArgumentError::clone() const { return std::make_shared<ArgumentError>(*this); }

// The pointer is borrowed from `error` and is valid only while that exception lives. A null
// `error` gives null.
const SqliteException* asSqliteException(const core::ExceptionPtr& error) {
  return dynamic_cast<const SqliteException*>(error.get());
}

// Compares the low byte, so extended code 517 matches primary code 5 (517 & 0xff = 5). Passing an
// extended code above 255 as `primaryCode` can never match.
bool hasSqliteCode(const core::ExceptionPtr& error, int primaryCode) {
  const auto* sqlite = asSqliteException(error);
  return sqlite != nullptr && sqlite->primaryCode() == primaryCode;
}

}  // namespace app::database
