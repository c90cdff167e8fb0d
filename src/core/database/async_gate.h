#pragma once

// Small awaitables of the database layer, used on the thread that owns the database object only.
// Waiters are resumed directly, in the order they arrived.

#include <coroutine>
#include <deque>
#include <utility>
#include <vector>

namespace app::database::detail {

// A first-come first-served lock for coroutines: a unit of work (one statement, or a whole
// transaction) holds it while it runs; later units wait in line.
class FifoGate final {
public:
  FifoGate() = default;
  FifoGate(const FifoGate&) = delete;
  FifoGate& operator=(const FifoGate&) = delete;

  struct Acquire {
    FifoGate& gate;
    bool await_ready() noexcept {
      if (gate.held_) return false;
      gate.held_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { gate.waiters_.push_back(handle); }
    void await_resume() const noexcept {}
  };

  // co_await gate.acquire(); ... gate.release();
  Acquire acquire() { return Acquire{*this}; }

  // Hands the gate to the next waiter (which keeps it held) or frees it.
  void release() {
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    next.resume();
  }

  bool isHeld() const { return held_; }

private:
  bool held_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

// Opens once; everyone who waits before that is resumed when it opens.
class OnceLatch final {
public:
  OnceLatch() = default;
  OnceLatch(const OnceLatch&) = delete;
  OnceLatch& operator=(const OnceLatch&) = delete;

  struct Wait {
    OnceLatch& latch;
    bool await_ready() const noexcept { return latch.open_; }
    void await_suspend(std::coroutine_handle<> handle) { latch.waiters_.push_back(handle); }
    void await_resume() const noexcept {}
  };

  Wait wait() { return Wait{*this}; }
  bool isOpen() const { return open_; }

  void open() {
    if (open_) return;
    open_ = true;
    std::vector<std::coroutine_handle<>> waiters = std::exchange(waiters_, {});
    for (const auto& waiter : waiters) waiter.resume();
  }

private:
  bool open_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace app::database::detail
