#include "core/work/source_preparation_permit_pool.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <algorithm>

namespace app::work {

namespace {

// Suspends until the pool hands this waiter a permit.
struct PermitPoolWait {
  std::shared_ptr<SourcePermitPoolState> state;
  std::shared_ptr<SourcePermitPoolState::Waiter> waiter;

  bool await_ready() const noexcept { return waiter->granted; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
  void await_resume() const noexcept {}
};

}  // namespace

void SourcePermitPoolState::release() {
  if (waiters.empty()) {
    inUse = std::max(0, inUse - 1);
    return;
  }
  // The permit passes straight to the first waiter (the count in use stays); it resumes from the
  // event loop, so that a chain of short actions never nests one resume inside the next.
  std::shared_ptr<Waiter> next = waiters.front();
  waiters.pop_front();
  next->granted = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [next] {
    if (next->handle) std::exchange(next->handle, {}).resume();
  });
}

void SourcePreparationPermitPool::Permit::release() {
  if (!pool_) return;
  std::shared_ptr<SourcePermitPoolState> pool = std::move(pool_);
  pool_.reset();
  pool->release();
}

SourcePreparationPermitPool::SourcePreparationPermitPool(int permits)
    : state_(std::make_shared<SourcePermitPoolState>()) {
  state_->capacity = std::max(1, permits);
}

SourcePreparationPermitPool::~SourcePreparationPermitPool() { state_->closed = true; }

int SourcePreparationPermitPool::permits() const { return state_->capacity; }
int SourcePreparationPermitPool::inUse() const { return state_->inUse; }
int SourcePreparationPermitPool::waiting() const { return static_cast<int>(state_->waiters.size()); }

QCoro::Task<SourcePreparationPermitPool::Permit> SourcePreparationPermitPool::acquire() {
  const std::shared_ptr<SourcePermitPoolState> state = state_;
  if (state->inUse < state->capacity && state->waiters.empty()) {
    ++state->inUse;
    co_return Permit(state);
  }
  auto waiter = std::make_shared<SourcePermitPoolState::Waiter>();
  state->waiters.push_back(waiter);
  co_await PermitPoolWait{state, waiter};
  co_return Permit(state);
}

}  // namespace app::work
