#include "core/desktop/host_call.h"

#include "core/desktop/host_channel.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace app::desktop {

namespace {

struct HostCallAwaiter {
  struct State {
    bool done = false;
    host::MethodReply reply = host::MethodReply::notImplemented();
  };

  QPointer<host::MethodChannel> channel;
  QString method;
  QVariant arguments;
  std::chrono::milliseconds limit;
  std::shared_ptr<State> state = std::make_shared<State>();

  bool await_ready() const noexcept { return channel.isNull(); }
  void await_suspend(std::coroutine_handle<> waiter) {
    const std::shared_ptr<State> shared = state;
    channel->invokeOnHost(method, arguments, [shared, waiter](const host::MethodReply& reply) {
      if (std::exchange(shared->done, true)) return;
      shared->reply = reply;
      waiter.resume();
    });
    QTimer::singleShot(limit, [shared, waiter] {
      if (std::exchange(shared->done, true)) return;
      shared->reply = host::MethodReply::error(QStringLiteral("TIMEOUT"), QStringLiteral("The host did not answer in time"));
      waiter.resume();
    });
  }
  host::MethodReply await_resume() const { return state->reply; }
};

}  // namespace

QCoro::Task<host::MethodReply> callHost(QPointer<host::MethodChannel> channel, QString method, QVariant arguments,
                                        std::chrono::milliseconds limit) {
  host::MethodReply reply = co_await HostCallAwaiter{std::move(channel), std::move(method), std::move(arguments), limit};
  co_return reply;
}

}  // namespace app::desktop
