#pragma once

// A channel whose answers take time: the plug-in answers each call with a coroutine, and the
// binding hands that answer to the caller through the channel.

#include "core/desktop/method_reply.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QVariant>

namespace app::desktop {
class MethodChannel;
}

namespace app::host {


class HostChannelHandler {
 public:
  virtual ~HostChannelHandler() = default;

  // Every call is answered exactly once; arguments are taken by value because the answer may come
  // from a later turn of the event loop.
  virtual QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) = 0;
};

// Makes `handler` the host side of `channel`. The handler must outlive the binding: make it a child
// of the channel, or remove the channel's host handler before it goes.
void bindHostHandler(desktop::MethodChannel& channel, HostChannelHandler& handler);

}  // namespace app::host
