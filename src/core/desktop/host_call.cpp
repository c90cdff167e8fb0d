/*
 * Lets a coroutine await a channel call whose reply comes by callback. The awaiter sends the call
 * as it suspends; the answer, a timer and, for library calls, the channel's destruction then
 * compete to resume it, and the first to set the shared done flag supplies the reply.
 */
#include "core/desktop/host_call.h"

#include "core/desktop/host_channel.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace app::desktop {

namespace {

struct HostCallAwaiter {
  struct State {
    bool done = false;
    desktop::MethodReply reply = desktop::MethodReply::notImplemented();
  };

  QPointer<desktop::MethodChannel> channel;
  QString method;
  QVariant arguments;
  std::chrono::milliseconds limit;
  bool toLibrary = false;
  // Shared with the callbacks, which can fire long after the awaiter and its coroutine frame are
  // gone.
  std::shared_ptr<State> state = std::make_shared<State>();

  // Without a channel nothing is sent, and the initial not-implemented reply is the result.
  bool await_ready() const noexcept { return channel.isNull(); }
  void await_suspend(std::coroutine_handle<> waiter) {
    const std::shared_ptr<State> shared = state;
    auto answered = [shared, waiter](const desktop::MethodReply& reply) {
      // Resuming twice is undefined behaviour, so a late answer must stop here.
      if (std::exchange(shared->done, true)) return;
      shared->reply = reply;
      waiter.resume();
    };
    if (toLibrary) {
      // A window destroyed mid-call never answers: the call ends instead of hanging.
      QObject::connect(channel.data(), &QObject::destroyed, QCoreApplication::instance(), [shared, waiter] {
        // Queued, so the waiter resumes once the channel's destructor has finished.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, waiter] {
              if (std::exchange(shared->done, true)) return;
              shared->reply = desktop::MethodReply::error(QStringLiteral("GONE"), QStringLiteral("The channel went away"));
              waiter.resume();
            },
            Qt::QueuedConnection);
      });
      channel->invokeOnLibrary(method, arguments, answered);
      if (limit >= kNoCallLimit) return;
    } else {
      // No watch on destruction here: a host channel that vanishes mid-call ends in TIMEOUT.
      channel->invokeOnHost(method, arguments, answered);
    }
    // The timer is not cancelled by an answer; it still fires and finds done set.
    QTimer::singleShot(limit, [shared, waiter] {
      if (std::exchange(shared->done, true)) return;
      shared->reply = desktop::MethodReply::error(QStringLiteral("TIMEOUT"), QStringLiteral("The host did not answer in time"));
      waiter.resume();
    });
  }
  desktop::MethodReply await_resume() const { return state->reply; }
};

}  // namespace

QCoro::Task<desktop::MethodReply> callHost(QPointer<desktop::MethodChannel> channel, QString method, QVariant arguments,
                                        std::chrono::milliseconds limit) {
  desktop::MethodReply reply = co_await HostCallAwaiter{std::move(channel), std::move(method), std::move(arguments), limit};
  co_return reply;
}

QCoro::Task<desktop::MethodReply> callLibrary(QPointer<desktop::MethodChannel> channel, QString method, QVariant arguments,
                                           std::chrono::milliseconds limit) {
  desktop::MethodReply reply =
      co_await HostCallAwaiter{std::move(channel), std::move(method), std::move(arguments), limit, true};
  co_return reply;
}

}  // namespace app::desktop
