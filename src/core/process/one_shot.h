#pragma once

// A value that is set once and can be awaited by any number of coroutines, with or without a
// time limit. Waiters and callbacks are always resumed from the event loop, never inside
// complete(), so completing one never runs someone else's code in the middle of a step.

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app::core {

namespace detail {

// Carries the completion of a OneShot to waiters; queued connections make delivery asynchronous.
class OneShotNotifier final : public QObject {
  Q_OBJECT
 public:
  OneShotNotifier() = default;
 Q_SIGNALS:
  void fired();
};

}  // namespace detail

template <typename T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  // Sets the value; false (and nothing changes) when it was already set.
  bool complete(T value) {
    if (state_->value) return false;
    state_->value.emplace(std::move(value));
    Q_EMIT state_->notifier.fired();
    return true;
  }

  bool isCompleted() const { return state_->value.has_value(); }
  // Only valid once completed.
  const T& value() const { return *state_->value; }

  // The value, once there is one.
  QCoro::Task<T> wait() const {
    const std::shared_ptr<State> state = state_;
    if (state->value) co_return *state->value;
    co_await qCoro(&state->notifier, &detail::OneShotNotifier::fired);
    co_return *state->value;
  }

  // The value, or nothing when it is not there within `limit`.
  QCoro::Task<std::optional<T>> waitFor(std::chrono::milliseconds limit) const {
    const std::shared_ptr<State> state = state_;
    if (state->value) co_return state->value;
    co_await LimitedWait{state, limit};
    co_return state->value;
  }

  // Calls `callback` from the event loop once the value is set (soon, when it already is). The
  // call is dropped when `context` is destroyed first.
  QMetaObject::Connection onCompleted(QObject* context, std::function<void(const T&)> callback) const {
    const std::shared_ptr<State> state = state_;
    if (state->value) {
      QTimer::singleShot(0, context, [state, callback = std::move(callback)] { callback(*state->value); });
      return {};
    }
    return QObject::connect(
        &state->notifier, &detail::OneShotNotifier::fired, context,
        [state, callback = std::move(callback)] { callback(*state->value); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  }

 private:
  struct State {
    std::optional<T> value;
    detail::OneShotNotifier notifier;
  };

  // Resumes the waiter once, on the value's delivery or at the limit, whichever runs first. The
  // other one may already be queued in the same turn of the event loop; it finds the wait
  // finished and touches nothing of the waiter, which may be gone by then.
  struct LimitedWait {
    std::shared_ptr<State> state;
    std::chrono::milliseconds limit;

    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) const {
      auto finished = std::make_shared<bool>(false);
      auto resumeOnce = [finished, waiter] {
        if (std::exchange(*finished, true)) return;
        waiter.resume();
      };
      QObject::connect(&state->notifier, &detail::OneShotNotifier::fired, &state->notifier, resumeOnce,
                       static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
      QTimer::singleShot(limit, &state->notifier, resumeOnce);
    }
    void await_resume() const noexcept {}
  };

  std::shared_ptr<State> state_;
};

}  // namespace app::core
