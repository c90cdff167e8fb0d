#pragma once

// Small awaitables of the tool registry. Everything runs on the main event loop; waiters are
// resumed directly, in the order they arrived.

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::core::tools_detail {

// One result that many callers wait for: the first caller starts the work, later callers wait for
// the same value. Hold it through a shared_ptr so that it outlives whoever completes it.
template <typename T>
class SharedOutcome final {
 public:
  SharedOutcome() = default;
  SharedOutcome(const SharedOutcome&) = delete;
  SharedOutcome& operator=(const SharedOutcome&) = delete;

  bool isDone() const { return value_.has_value(); }

  struct Wait {
    SharedOutcome& outcome;
    bool await_ready() const noexcept { return outcome.isDone(); }
    void await_suspend(std::coroutine_handle<> handle) { outcome.waiters_.push_back(handle); }
    T await_resume() const { return *outcome.value_; }
  };
  Wait wait() { return Wait{*this}; }

  // The first completion wins; later ones are ignored.
  void complete(T value) {
    if (value_) return;
    value_ = std::move(value);
    std::vector<std::coroutine_handle<>> waiters = std::exchange(waiters_, {});
    for (const auto& waiter : waiters) waiter.resume();
  }

 private:
  std::optional<T> value_;
  std::vector<std::coroutine_handle<>> waiters_;
};

// The value of `task`, or nothing when `limit` passes first. The task keeps running to its end;
// its late value is dropped.
template <typename T>
QCoro::Task<std::optional<T>> withTimeLimit(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  auto outcome = std::make_shared<SharedOutcome<std::optional<T>>>();
  // Owned by Qt, not by this frame: the waiter may finish inside the timer's own call.
  QTimer::singleShot(limit, [outcome] { outcome->complete(std::nullopt); });
  [](QCoro::Task<T> work, std::shared_ptr<SharedOutcome<std::optional<T>>> target) -> QCoro::Task<> {
    T value = co_await std::move(work);
    target->complete(std::optional<T>(std::move(value)));
  }(std::move(task), outcome);
  std::optional<T> value = co_await outcome->wait();
  co_return value;
}

}  // namespace app::core::tools_detail
