/*
 * Turns a table's failed integrity check into an exception whose text names the rejected row or
 * companion and lists the failing columns. Construction builds the message once from the
 * validation results; text, equality and hash then work from that stored message.
 */
#include "core/database/schema/invalid_data_exception.h"

#include "core/errors/text_form.h"

#include <typeinfo>

namespace app::database {

InvalidDataException::InvalidDataException(const QString& insertableText, ValidationResults results)
    : results_(std::move(results)) {
  message_ = QStringLiteral("Sorry, ") + insertableText + QStringLiteral(" cannot be used for that because: \n");
  for (const ValidationFailure& failure : results_.failures()) {
    message_ += QStringLiteral("• ") + failure.field + QStringLiteral(": ") + failure.message + QLatin1Char('\n');
  }
  // Has to come last, since toString() reads the finished message_.
  setWhat(toString());
}

QString InvalidDataException::typeName() const { return QStringLiteral("InvalidDataException"); }

QString InvalidDataException::toString() const { return QStringLiteral("InvalidDataException: ") + message_; }

bool InvalidDataException::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const InvalidDataException*>(&other);
  return that && that->message_ == message_ && that->results_ == results_;
}

std::size_t InvalidDataException::hash() const {
  // The results are left out of the hash, yet equal exceptions still hash alike because equality
  // also requires equal messages.
  return core::hashCombine(typeid(InvalidDataException).hash_code(), qHash(message_));
}

core::ExceptionPtr InvalidDataException::clone() const { return std::make_shared<const InvalidDataException>(*this); }

}  // namespace app::database
