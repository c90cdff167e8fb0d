/*
 * Turns a method reply into one line of readable text that names its kind and, for a success or an
 * error, shows the type and text of the value it carries.
 */
#include "core/desktop/method_reply.h"

#include <ostream>

namespace app::desktop {
namespace {

// The type name comes first so that equal-looking values differ: the number 1 gives "int 1", the
// text "1" gives "QString 1".
QString replyValueText(const QVariant& value) {
  if (!value.isValid()) return QStringLiteral("null");
  return QString::fromLatin1(value.typeName()) + QLatin1Char(' ') + value.toString();
}

}  // namespace

QString MethodReply::toString() const {
  switch (kind) {
    case Kind::success: return QStringLiteral("success(") + replyValueText(value) + QLatin1Char(')');
    case Kind::error:
      return QStringLiteral("error(") + code + QLatin1String(", ") + message + QLatin1String(", ") +
             replyValueText(details) + QLatin1Char(')');
    case Kind::notImplemented: return QStringLiteral("notImplemented");
  }
  return {};
}

void PrintTo(const MethodReply& reply, std::ostream* out) { *out << reply.toString().toStdString(); }

}  // namespace app::desktop
