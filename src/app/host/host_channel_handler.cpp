#include "app/host/host_channel_handler.h"

#include "core/desktop/host_channel.h"

#include <QCoro/QCoroTask>

namespace app::host {
namespace {

// Runs on its own: the caller's turn ends at the first suspension, and the frame frees itself.
QCoro::Task<> answerHostCall(HostChannelHandler* handler, QString method, QVariant arguments, desktop::MethodResult result) {
  const desktop::MethodReply reply = co_await handler->handleMethodCall(std::move(method), std::move(arguments));
  if (result) result(reply);
}

}  // namespace

void bindHostHandler(desktop::MethodChannel& channel, HostChannelHandler& handler) {
  channel.setHostHandler([target = &handler](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
    QCoro::Task<> answering = answerHostCall(target, method, arguments, std::move(result));
  });
}

}  // namespace app::host
