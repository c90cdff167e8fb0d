/*
 * Builds a reply of one of three kinds from a default one, filling in the fields that kind uses
 * and leaving the rest at their defaults, so equal answers also compare equal.
 */
#include "host/web/channel_reply.h"

#include <utility>

namespace app::host::web {

ChannelReply ChannelReply::success(QVariant value) {
  ChannelReply reply;
  reply.value = std::move(value);
  return reply;
}

ChannelReply ChannelReply::error(QString code, QString message, QVariant details) {
  ChannelReply reply;
  reply.kind = Kind::Error;
  reply.errorCode = std::move(code);
  reply.errorMessage = std::move(message);
  reply.errorDetails = std::move(details);
  return reply;
}

ChannelReply ChannelReply::notImplemented() {
  ChannelReply reply;
  reply.kind = Kind::NotImplemented;
  return reply;
}

}  // namespace app::host::web
