/*
 * Grants a gate to one coroutine at a time: acquire takes a free gate at once or queues its
 * caller, and giving up a lease resumes the front waiter, which runs inside that release call
 * while held_ stays true.
 */
#include "core/tools/binary_mutation_gate.h"

#include <QCoro/QCoroTask>

namespace app::core {

BinaryMutationLease::BinaryMutationLease(BinaryMutationLease&& other) noexcept
    : gate_(std::move(other.gate_)), contended_(other.contended_) {}

BinaryMutationLease& BinaryMutationLease::operator=(BinaryMutationLease&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    contended_ = other.contended_;
  }
  return *this;
}

void BinaryMutationLease::release() {
  // Emptying gate_ first makes a repeated call do nothing, and the local pointer keeps the gate
  // alive while handOn runs the next holder.
  std::shared_ptr<BinaryMutationGate> gate = std::exchange(gate_, nullptr);
  if (gate) gate->handOn();
}

QCoro::Task<BinaryMutationLease> BinaryMutationGate::acquire() {
  std::shared_ptr<BinaryMutationGate> self = shared_from_this();
  if (!held_) {
    held_ = true;
    co_return BinaryMutationLease(std::move(self), false);
  }
  // The gate stays held: the releasing holder hands its turn straight to the first waiter.
  co_await Turn{*this};
  co_return BinaryMutationLease(std::move(self), true);
}

void BinaryMutationGate::handOn() {
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  next.resume();
}

}  // namespace app::core
