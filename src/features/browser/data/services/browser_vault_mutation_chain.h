#pragma once

// The order in which one vault's keychain changes run: one after another, in the order they were
// asked for, across every vault object of the class. A change that fails or throws never holds
// up the next. Everything runs on the event loop's thread; the next waiter resumes from the event
// loop, so a long queue never nests.

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <coroutine>
#include <deque>

namespace app::browser {

class BrowserVaultMutationChain final {
 public:
  class Turn {
   public:
    explicit Turn(BrowserVaultMutationChain& chain) : chain_(chain) {}
    bool await_ready() noexcept {
      if (chain_.busy_) return false;
      chain_.busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { chain_.waiters_.push_back(waiter); }
    void await_resume() noexcept {}

   private:
    BrowserVaultMutationChain& chain_;
  };

  // Held by a running change; the next one starts when it is released.
  class Hold {
   public:
    explicit Hold(BrowserVaultMutationChain& chain) : chain_(&chain) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { chain_->release(); }

   private:
    BrowserVaultMutationChain* chain_;
  };

  // co_await chain.turn(); then keep a Hold for the rest of the change.
  Turn turn() { return Turn(*this); }

 private:
  void release() {
    if (waiters_.empty()) {
      busy_ = false;
      return;
    }
    // The turn passes straight to the next waiter; it stays busy.
    const std::coroutine_handle<> next = waiters_.front();
    waiters_.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
  }

  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace app::browser
