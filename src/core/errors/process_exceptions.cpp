#include "core/errors/process_exceptions.h"

#include "core/errors/app_exception.h"
#include "core/errors/text_form.h"

#include <typeinfo>

namespace app::core {

ProcessWorkAdmissionClosed::ProcessWorkAdmissionClosed() { setWhat(toString()); }

QString ProcessWorkAdmissionClosed::typeName() const { return QStringLiteral("ProcessWorkAdmissionClosed"); }

QString ProcessWorkAdmissionClosed::toString() const { return QString::fromLatin1(kHeldForUpdateMarker); }

bool ProcessWorkAdmissionClosed::equals(const Exception& other) const {
  return dynamic_cast<const ProcessWorkAdmissionClosed*>(&other) != nullptr;
}

std::size_t ProcessWorkAdmissionClosed::hash() const {
  return typeid(ProcessWorkAdmissionClosed).hash_code();
}

ExceptionPtr ProcessWorkAdmissionClosed::clone() const { return std::make_shared<const ProcessWorkAdmissionClosed>(*this); }

ProcessLaunchException::ProcessLaunchException(QString message, QString executable, QStringList arguments, int errorCode)
    : message_(std::move(message)), executable_(std::move(executable)), arguments_(std::move(arguments)),
      errorCode_(errorCode) {
  setWhat(toString());
}

QString ProcessLaunchException::typeName() const { return QStringLiteral("ProcessLaunchException"); }

QString ProcessLaunchException::toString() const {
  QString command = executable_;
  if (!arguments_.isEmpty()) command += QLatin1Char(' ') + arguments_.join(QLatin1Char(' '));
  return typeName() + QLatin1String(": ") + message_ + QLatin1String("\n  Command: ") + command;
}

bool ProcessLaunchException::equals(const Exception& other) const {
  const auto* launch = dynamic_cast<const ProcessLaunchException*>(&other);
  return launch && launch->message_ == message_ && launch->executable_ == executable_ &&
         launch->arguments_ == arguments_ && launch->errorCode_ == errorCode_;
}

std::size_t ProcessLaunchException::hash() const {
  std::size_t seed = typeid(ProcessLaunchException).hash_code();
  seed = hashCombine(seed, qHash(message_));
  seed = hashCombine(seed, qHash(executable_));
  seed = hashCombine(seed, hashOf(arguments_));
  return hashCombine(seed, hashOf(errorCode_));
}

ExceptionPtr ProcessLaunchException::clone() const { return std::make_shared<const ProcessLaunchException>(*this); }

}  // namespace app::core
