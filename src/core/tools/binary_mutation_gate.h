#pragma once

// One tool's first-come first-served lock: every installation, repair and update of a tool passes
// through it, so two of them never write the same tool's files at once. A lease that had to wait
// says so, so its holder can check whether the work was done meanwhile.

#include "core/utils/task_forward.h"

#include <coroutine>
#include <deque>
#include <memory>

namespace app::core {

class BinaryMutationGate;

// Gives the turn back when released or destroyed, once.
class BinaryMutationLease final {
 public:
  BinaryMutationLease() = default;
  BinaryMutationLease(BinaryMutationLease&& other) noexcept;
  BinaryMutationLease& operator=(BinaryMutationLease&& other) noexcept;
  BinaryMutationLease(const BinaryMutationLease&) = delete;
  BinaryMutationLease& operator=(const BinaryMutationLease&) = delete;
  ~BinaryMutationLease() { release(); }

  // The gate was held when the lease was asked for.
  bool contended() const { return contended_; }
  bool released() const { return !gate_; }
  // Safe to call more than once; only the first call hands the gate on.
  void release();

 private:
  friend class BinaryMutationGate;
  BinaryMutationLease(std::shared_ptr<BinaryMutationGate> gate, bool contended)
      : gate_(std::move(gate)), contended_(contended) {}

  std::shared_ptr<BinaryMutationGate> gate_;
  bool contended_ = false;
};

class BinaryMutationGate final : public std::enable_shared_from_this<BinaryMutationGate> {
 public:
  static std::shared_ptr<BinaryMutationGate> create() { return std::shared_ptr<BinaryMutationGate>(new BinaryMutationGate()); }

  bool held() const { return held_; }
  qsizetype waiting() const { return static_cast<qsizetype>(waiters_.size()); }

  // Turns are granted strictly in arrival order; there is no time-out.
  QCoro::Task<BinaryMutationLease> acquire();

 private:
  friend class BinaryMutationLease;
  BinaryMutationGate() = default;
  void handOn();

  struct Turn {
    BinaryMutationGate& gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { gate.waiters_.push_back(handle); }
    void await_resume() const noexcept {}
  };

  bool held_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace app::core
