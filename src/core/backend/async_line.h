#pragma once

// A first-come first-served line for coroutines on the main thread: one holder at a time, the next
// waiter resumed from the event loop when the holder leaves, so that a long line never nests
// resumptions on one stack.

#include <coroutine>
#include <deque>
#include <memory>

namespace app::backend {

class AsyncLine final {
 public:
  struct Entry {
    AsyncLine& line;
    bool await_ready() {
      if (line.held_) return false;
      line.held_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { line.waiters_.push_back(handle); }
    void await_resume() const noexcept {}
  };

  // co_await line.enter(); AsyncLine::Leave leave{line}; ...
  Entry enter() { return Entry{*this}; }
  void leave();

  // Leaves when it goes out of scope, also when the holder throws.
  struct Leave {
    std::shared_ptr<AsyncLine> line;
    ~Leave() {
      if (line) line->leave();
    }
  };

 private:
  bool held_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace app::backend
