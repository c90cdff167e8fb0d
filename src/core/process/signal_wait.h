#pragma once

// Waiting for a Qt signal with a time limit. The waiter is resumed exactly once, from the event
// loop, by whichever of the signal and the limit comes first; the other one may already be queued
// in the same turn and then finds the wait finished and touches nothing of the waiter, which may
// be gone by then. (QCoro's own signal wait with a time-out can resume a finished wait in that
// case.)

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace app::core {

template <typename Sender, typename Signal>
struct LimitedSignalWait {
  QPointer<Sender> sender;
  Signal signal;
  std::chrono::milliseconds limit;
  std::shared_ptr<bool> signalled = std::make_shared<bool>(false);

  bool await_ready() const noexcept { return sender.isNull(); }
  void await_suspend(std::coroutine_handle<> waiter) const {
    auto finished = std::make_shared<bool>(false);
    auto came = signalled;
    QObject::connect(
        sender.data(), signal, sender.data(),
        [finished, came, waiter](auto&&...) {
          if (std::exchange(*finished, true)) return;
          *came = true;
          waiter.resume();
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // Without a context object, so that the limit resumes the waiter even when the sender is gone.
    QTimer::singleShot(limit, [finished, waiter] {
      if (std::exchange(*finished, true)) return;
      waiter.resume();
    });
  }
  // Whether the signal came before the limit.
  bool await_resume() const noexcept { return *signalled; }
};

// True when `sender` emits `signal` within `limit`; false at the limit or when there is no sender.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds limit) {
  const bool came = co_await LimitedSignalWait<Sender, Signal>{QPointer<Sender>(sender), signal, limit};
  co_return came;
}

}  // namespace app::core
