#pragma once

// The root of every exception value that a Result can hold. Exceptions are immutable and shared
// (ExceptionPtr), so a failure can be passed along, stored and compared without slicing or copying.

#include <QtCore/QString>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

namespace app::core {

class Exception;
using ExceptionPtr = std::shared_ptr<const Exception>;

class Exception : public std::exception {
public:
  ~Exception() override;

  // Short name of the concrete type ("StorageException", "Exception", ...).
  virtual QString typeName() const = 0;
  // The value's text form; what() returns it as UTF-8.
  virtual QString toString() const = 0;
  // Value equality; the default is identity.
  virtual bool equals(const Exception& other) const;
  // Consistent with equals().
  virtual std::size_t hash() const;
  // A shared copy of the same dynamic type, for values that were thrown directly.
  virtual ExceptionPtr clone() const = 0;

  const char* what() const noexcept override;

  friend bool operator==(const Exception& lhs, const Exception& rhs) { return lhs.equals(rhs); }

protected:
  Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  // Called by each concrete constructor once its fields are set.
  void setWhat(const QString& text);

private:
  std::string what_;
};

// Equality of held exceptions: identical or equal by their own rule; two nulls are equal.
bool sameException(const ExceptionPtr& lhs, const ExceptionPtr& rhs);

// The platform's plain exception: the text form is "Exception: " + message. Thrown values that are
// not exceptions (texts, standard library errors, anything else) end up as one of these.
class PlainException final : public Exception {
public:
  explicit PlainException(QString message);

  const QString& message() const { return message_; }

  QString typeName() const override;
  QString toString() const override;
  bool equals(const Exception& other) const override;
  std::size_t hash() const override;
  ExceptionPtr clone() const override;

private:
  QString message_;
};

// What dataOrThrow() and raise() throw: it carries the held exception itself, so a catch site
// (runCatching, exceptionFromCurrent) gets back the very same value, not a copy.
class ThrownException final : public std::exception {
public:
  explicit ThrownException(ExceptionPtr exception);

  const ExceptionPtr& exception() const { return exception_; }
  const char* what() const noexcept override;

private:
  ExceptionPtr exception_;
};

// Throws `exception` wrapped in a ThrownException. A null pointer throws a PlainException value.
[[noreturn]] void raise(ExceptionPtr exception);

// Turns the exception being handled into an exception value; call only inside a catch block.
//   ThrownException       -> the exception it carries, unchanged
//   Exception subclass    -> a shared copy of it (same case, same fields)
//   std::exception        -> PlainException(what())
//   QString / std::string / const char*  -> PlainException(text)
//   anything else         -> PlainException("Instance of 'unknown'")
ExceptionPtr exceptionFromCurrent();

}  // namespace app::core
