#include "host/desktop/method_reply.h"

#include "core/config/brand_config.h"

#include <ostream>

namespace app::desktop {

MethodReply MethodReply::success(core::AnyValue value) {
  MethodReply reply;
  reply.value = std::move(value);
  return reply;
}

MethodReply MethodReply::error(QString code, QString message, core::AnyValue details) {
  MethodReply reply;
  reply.kind = Kind::error;
  reply.code = std::move(code);
  reply.message = std::move(message);
  reply.details = std::move(details);
  return reply;
}

MethodReply MethodReply::notImplemented() {
  MethodReply reply;
  reply.kind = Kind::notImplemented;
  return reply;
}

QString MethodReply::toString() const {
  switch (kind) {
    case Kind::success: return QStringLiteral("success(") + value.toString() + QLatin1Char(')');
    case Kind::error:
      return QStringLiteral("error(") + code + QLatin1String(", ") + message + QLatin1String(", ") +
             details.toString() + QLatin1Char(')');
    case Kind::notImplemented: return QStringLiteral("notImplemented");
  }
  return {};
}

void PrintTo(const MethodReply& reply, std::ostream* out) { *out << reply.toString().toStdString(); }

QString hostChannelPrefix() {
  const QString identifier = core::BrandConfig::current().bundleIdentifier();
  return identifier.isEmpty() ? QStringLiteral("com.tarnu.app") : identifier;
}

}  // namespace app::desktop
