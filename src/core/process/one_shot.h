#pragma once

// A value that is set once and can be awaited by any number of coroutines, with or without a
// time limit. Waiters and callbacks are always resumed from the event loop, never inside
// complete(), so completing one never runs someone else's code in the middle of a step.

#include "core/process/signal_wait.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <chrono>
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

  // The value, once there is one. Every waiter gets a copy: the coroutine library moves from an
  // lvalue given to `co_return`, which would empty the stored value for the next waiter.
  QCoro::Task<T> wait() const {
    const std::shared_ptr<State> state = state_;
    if (state->value) co_return T(*state->value);
    co_await qCoro(&state->notifier, &detail::OneShotNotifier::fired);
    co_return T(*state->value);
  }

  // The value, or nothing when it is not there within `limit`.
  QCoro::Task<std::optional<T>> waitFor(std::chrono::milliseconds limit) const {
    const std::shared_ptr<State> state = state_;
    if (state->value) co_return std::optional<T>(state->value);
    // Raced against the limit without resuming twice (see signal_wait.h).
    co_await waitForSignal(&state->notifier, &detail::OneShotNotifier::fired, limit);
    co_return std::optional<T>(state->value);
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

  std::shared_ptr<State> state_;
};

}  // namespace app::core
