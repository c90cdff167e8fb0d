/*
 * Provides the base behaviour of exceptions and carries them between throw sites and shared
 * pointers. raise throws a pointer inside a wrapper, and exceptionFromCurrent turns whatever is
 * being handled back into a pointer, so an error can be kept, compared and raised again.
 */
#include "core/errors/exception.h"

#include "core/errors/text_form.h"

#include <functional>
#include <typeinfo>

namespace app::core {

Exception::~Exception() = default;

// Identity is the default, matched by the address hash below; a type that overrides one has to
// override both.
bool Exception::equals(const Exception& other) const { return this == &other; }

std::size_t Exception::hash() const { return std::hash<const void*>{}(this); }

const char* Exception::what() const noexcept { return what_.c_str(); }

// Converted ahead of time because what() is noexcept and returns a pointer into this string.
void Exception::setWhat(const QString& text) { what_ = text.toStdString(); }

bool sameException(const ExceptionPtr& lhs, const ExceptionPtr& rhs) {
  // Also covers two null pointers.
  if (lhs == rhs) return true;
  if (!lhs || !rhs) return false;
  return lhs->equals(*rhs);
}

// The stored text is "Exception: " plus the message, a prefix that readableMessage removes again.
PlainException::PlainException(QString message) : message_(std::move(message)) { setWhat(toString()); }

QString PlainException::typeName() const { return QStringLiteral("Exception"); }

QString PlainException::toString() const { return QStringLiteral("Exception: ") + message_; }

// By value: two plain exceptions of the same text read and behave the same everywhere.
bool PlainException::equals(const Exception& other) const {
  const auto* plain = dynamic_cast<const PlainException*>(&other);
  return plain && plain->message_ == message_;
}

std::size_t PlainException::hash() const { return hashCombine(typeid(PlainException).hash_code(), qHash(message_)); }

ExceptionPtr PlainException::clone() const { return std::make_shared<const PlainException>(*this); }

ThrownException::ThrownException(ExceptionPtr exception) : exception_(std::move(exception)) {}

const char* ThrownException::what() const noexcept { return exception_ ? exception_->what() : "null"; }

void raise(ExceptionPtr exception) {
  if (!exception) throw PlainException(QStringLiteral("null"));
  // Throwing the pointer in a wrapper keeps the concrete type; throwing *exception would slice it
  // to the base.
  throw ThrownException(std::move(exception));
}

ExceptionPtr exceptionFromCurrent() {
  try {
    // Rethrows the exception being handled, so call this only inside a catch block; without one
    // the program terminates.
    throw;
  } catch (const ThrownException& thrown) {
    if (thrown.exception()) return thrown.exception();
    return std::make_shared<const PlainException>(QStringLiteral("null"));
  } catch (const Exception& exception) {
    // The virtual clone keeps the concrete type and outlives the catch block.
    return exception.clone();
  } catch (const std::exception& error) {
    return std::make_shared<const PlainException>(QString::fromUtf8(error.what()));
  } catch (const QString& text) {
    return std::make_shared<const PlainException>(text);
  } catch (const std::string& text) {
    return std::make_shared<const PlainException>(QString::fromStdString(text));
  } catch (const char* text) {
    return std::make_shared<const PlainException>(QString::fromUtf8(text));
  } catch (...) {
    return std::make_shared<const PlainException>(QStringLiteral("Instance of 'unknown'"));
  }
}

}  // namespace app::core
