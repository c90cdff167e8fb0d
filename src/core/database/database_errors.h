#pragma once

// Failures of the database layer. SQLite failures keep SQLite's extended result code, which is how
// every caller tells them apart (busy, full, corrupt, ...); the message is for people only.

#include "core/errors/exception.h"

#include <QtCore/QString>

#include <optional>

struct sqlite3;

namespace app::database {

// Primary SQLite result codes that callers branch on (the low byte of an extended code).
namespace sqlite_code {
inline constexpr int ok = 0;
inline constexpr int error = 1;
inline constexpr int busy = 5;
inline constexpr int locked = 6;
inline constexpr int readOnly = 8;
inline constexpr int ioError = 10;
inline constexpr int corrupt = 11;
inline constexpr int full = 13;
inline constexpr int cantOpen = 14;
inline constexpr int constraint = 19;
inline constexpr int notADatabase = 26;
}  // namespace sqlite_code

class SqliteException final : public core::Exception {
public:
  SqliteException(int extendedCode, QString message, QString operation = {}, std::optional<QString> sql = std::nullopt);

  // The last failure of a connection; `operation` says what was attempted.
  static SqliteException fromConnection(sqlite3* db, int fallbackCode, const QString& operation,
                                        std::optional<QString> sql = std::nullopt);

  int extendedCode() const { return extendedCode_; }
  int primaryCode() const { return extendedCode_ & 0xff; }
  const QString& message() const { return message_; }
  const QString& operation() const { return operation_; }
  const std::optional<QString>& sql() const { return sql_; }

  QString typeName() const override;
  // "SqliteException(<extended>): <operation>, <message> (code <extended>)" and, when a statement
  // caused it, a second line "  Causing statement: <sql>".
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

private:
  int extendedCode_;
  QString message_;
  QString operation_;
  std::optional<QString> sql_;
};

// A broken precondition; the message is a fixed snake_case code such as "database_closed".
class StateError final : public core::Exception {
public:
  explicit StateError(QString message);

  const QString& message() const { return message_; }

  QString typeName() const override;
  // "Bad state: <message>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

private:
  QString message_;
};

// Data that does not have the expected form (a copy that fails its check, ...).
class FormatException final : public core::Exception {
public:
  explicit FormatException(QString message);

  const QString& message() const { return message_; }

  QString typeName() const override;
  // "FormatException: <message>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

private:
  QString message_;
};

// A bad argument; names the argument.
class ArgumentError final : public core::Exception {
public:
  ArgumentError(QString name, QString message, std::optional<QString> value = std::nullopt);

  const QString& name() const { return name_; }
  const QString& message() const { return message_; }
  const std::optional<QString>& value() const { return value_; }

  QString typeName() const override;
  // "Invalid argument (<name>): <message>" and ": <value>" when one was given.
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

private:
  QString name_;
  QString message_;
  std::optional<QString> value_;
};

// The SqliteException held by a failure, or null.
const SqliteException* asSqliteException(const core::ExceptionPtr& error);

// True when `error` is an SQLite failure whose primary code is `primaryCode`.
bool hasSqliteCode(const core::ExceptionPtr& error, int primaryCode);

}  // namespace app::database
