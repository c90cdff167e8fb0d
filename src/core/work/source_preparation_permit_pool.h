#pragma once

// A counting semaphore whose waiters are served strictly first come, first served. One pool of two
// permits is shared by every source preparation step and every live probe of the process, a second
// one of one permit keeps live probes to one at a time. All on the event loop.

#include "core/utils/task_forward.h"

#include <QtCore/QtGlobal>

#include <coroutine>
#include <deque>
#include <memory>

namespace app::work {

class SourcePreparationPermitPool final {
 public:
  // Held while alive; gives the permit back (to the first waiter, when one waits) when it goes.
  class Permit final {
   public:
    Permit() = default;
    ~Permit() { release(); }
    Permit(Permit&& other) noexcept : pool_(std::move(other.pool_)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

    bool held() const { return pool_ != nullptr; }
    void release();

   private:
    friend class SourcePreparationPermitPool;
    explicit Permit(std::shared_ptr<struct SourcePermitPoolState> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<struct SourcePermitPoolState> pool_;
  };

  // At least one permit.
  explicit SourcePreparationPermitPool(int permits);
  ~SourcePreparationPermitPool();
  Q_DISABLE_COPY_MOVE(SourcePreparationPermitPool)

  int permits() const;
  int inUse() const;
  int waiting() const;

  // A permit at once while one is free, else after every earlier waiter has had one.
  QCoro::Task<Permit> acquire();

 private:
  std::shared_ptr<struct SourcePermitPoolState> state_;
};

// The pool's state, shared with the permits it gave out so that a permit outliving its pool stays
// harmless.
struct SourcePermitPoolState {
  struct Waiter {
    std::coroutine_handle<> handle;
    bool granted = false;
  };
  int capacity = 1;
  int inUse = 0;
  std::deque<std::shared_ptr<Waiter>> waiters;
  bool closed = false;

  void release();
};

}  // namespace app::work
