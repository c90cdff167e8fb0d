/*
 * Runs preparation steps for execution ids, a limited number at once and never two for the same
 * id. notify queues an id, pump starts detached steps while slots are free, and each finished step
 * queues its id again if there is more to do and then pumps. All bookkeeping lives in a shared
 * State, so a running step can finish after the coordinator is gone. recover notifies a list of
 * ids from outside, and is also run when the admission gate opens again.
 */
#include "features/executions/public/domain/source_preparation_coordinator.h"

#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <deque>
#include <vector>

namespace app::executions {

// An id is either in queue or in running, not in both. queuedSet mirrors queue for quick lookup,
// rerun holds only ids that are running, and runningCount equals the size of running.
struct SourcePreparationCoordinator::State {
  OnError onError;
  std::shared_ptr<work::SourcePreparationPermitPool> pool;
  PrepareStep prepareStep;
  RecoverExecutionIds recoverExecutionIds;
  QPointer<core::ProcessWorkAdmissionGate> gate;
  bool blocked = false;
  std::deque<QString> queue;
  QSet<QString> queuedSet;
  QSet<QString> running;
  QSet<QString> rerun;
  std::vector<core::OneShot<bool>> idleWaiters;
  int runningCount = 0;
  bool disposed = false;

  void completeIdleWaiters() {
    std::vector<core::OneShot<bool>> waiters;
    // Swapped out first, because a resumed waiter may call whenIdle again and add to idleWaiters
    // during the loop.
    waiters.swap(idleWaiters);
    for (core::OneShot<bool>& waiter : waiters) waiter.complete(true);
  }
  void enqueue(const QString& id) {
    if (queuedSet.contains(id)) return;
    queuedSet.insert(id);
    queue.push_back(id);
  }
};

namespace {

bool coordinatorGateBlocks(const core::ProcessWorkAdmissionGate* gate) {
  return gate && (gate->isInstallHeld() || gate->isQuitting() || gate->isUpdateRequired());
}

}  // namespace

SourcePreparationCoordinator::SourcePreparationCoordinator(OnError onError,
                                                           std::shared_ptr<work::SourcePreparationPermitPool> pool,
                                                           PrepareStep prepareStep,
                                                           RecoverExecutionIds recoverExecutionIds,
                                                           core::ProcessWorkAdmissionGate* gate, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
  state_->onError = std::move(onError);
  state_->pool = pool ? std::move(pool) : std::make_shared<work::SourcePreparationPermitPool>(2);
  state_->prepareStep = std::move(prepareStep);
  state_->recoverExecutionIds = std::move(recoverExecutionIds);
  state_->gate = gate;
  // The starting value matters: a coordinator created while the gate blocks sees the later opening
  // as a change and recovers.
  state_->blocked = coordinatorGateBlocks(gate);
  if (gate) connect(gate, &core::ProcessWorkAdmissionGate::changed, this, &SourcePreparationCoordinator::onGateChanged);
}

SourcePreparationCoordinator::~SourcePreparationCoordinator() { dispose(); }

// A step that is still waiting for a permit already counts as running, so this is false until it
// has finished.
bool SourcePreparationCoordinator::isIdle() const { return state_->runningCount == 0 && state_->queue.empty(); }
bool SourcePreparationCoordinator::isDisposed() const { return state_->disposed; }
int SourcePreparationCoordinator::runningCount() const { return state_->runningCount; }

QStringList SourcePreparationCoordinator::queued() const {
  return QStringList(state_->queue.begin(), state_->queue.end());
}

void SourcePreparationCoordinator::notify(const QString& executionId) {
  if (state_->disposed || executionId.trimmed().isEmpty()) return;
  if (state_->running.contains(executionId)) {
    // The running step may already have read older data, so the id gets another step afterwards.
    // Three calls during one step still give only one more.
    state_->rerun.insert(executionId);
    return;
  }
  state_->enqueue(executionId);
  pump();
}

void SourcePreparationCoordinator::pump() {
  // A step may run to its end inside runDetached and even destroy the coordinator. The local
  // pointer keeps the state readable, and disposed then ends the loop.
  const std::shared_ptr<State> state = state_;
  while (!state->disposed && state->runningCount < kMaxConcurrentSteps && !state->queue.empty()) {
    const QString id = state->queue.front();
    state->queue.pop_front();
    state->queuedSet.remove(id);
    state->running.insert(id);
    // Booked before the step starts, as a step that ends at once calls pump again from inside this
    // loop and must find the right count.
    ++state->runningCount;
    core::runDetached(runStep(QPointer<SourcePreparationCoordinator>(this), state, id),
                      QStringLiteral("[Source preparation]"));
  }
  if (state->runningCount == 0 && state->queue.empty()) state->completeIdleWaiters();
}

QCoro::Task<void> SourcePreparationCoordinator::runStep(QPointer<SourcePreparationCoordinator> self,
                                                        std::shared_ptr<State> state, QString executionId) {
  SourcePreparationStepOutcome outcome = SourcePreparationStepOutcome::blocked;
  try {
    // The permit lives only inside the try block, so it is released before pump starts the next
    // step, also when prepareStep throws.
    work::SourcePreparationPermitPool::Permit permit = co_await state->pool->acquire();
    outcome = co_await state->prepareStep(executionId);
  } catch (const std::exception& error) {
    if (state->onError) state->onError(executionId, QString::fromUtf8(error.what()));
    // A failed step is not repeated by itself; its id runs again only after a new notify.
    outcome = SourcePreparationStepOutcome::blocked;
  }
  state->running.remove(executionId);
  --state->runningCount;
  // Read before the mark is cleared. A notify during the step wins over a blocked outcome, and
  // after dispose nothing is queued any more.
  const bool again = state->rerun.contains(executionId);
  state->rerun.remove(executionId);
  if (!state->disposed && (outcome == SourcePreparationStepOutcome::moreWork || again)) state->enqueue(executionId);
  if (self) {
    self->pump();
  } else if (state->runningCount == 0) {
    // Without a coordinator there is no pump to wake the waiters, so the last step to finish does
    // it.
    state->completeIdleWaiters();
  }
}

QCoro::Task<void> SourcePreparationCoordinator::whenIdle() {
  const std::shared_ptr<State> state = state_;
  if (state->runningCount == 0 && state->queue.empty()) co_return;
  core::OneShot<bool> waiter;
  state->idleWaiters.push_back(waiter);
  co_await waiter.wait();
}

QCoro::Task<void> SourcePreparationCoordinator::recover() {
  QPointer<SourcePreparationCoordinator> self(this);
  const std::shared_ptr<State> state = state_;
  if (state->disposed || !state->recoverExecutionIds) co_return;
  const QStringList ids = co_await state->recoverExecutionIds();
  // The coordinator may be destroyed while the ids are being loaded, so self is tested before it
  // is used.
  if (!self) co_return;
  for (const QString& id : ids) self->notify(id);
}

void SourcePreparationCoordinator::dispose() {
  const std::shared_ptr<State> state = state_;
  if (state->disposed) return;
  // Running steps are not cancelled; they finish, but disposed stops them from queuing again. A
  // second call, such as the destructor's, returns early.
  state->disposed = true;
  if (state->gate) disconnect(state->gate, nullptr, this, nullptr);
  state->queue.clear();
  state->queuedSet.clear();
  state->rerun.clear();
  // With steps still running, the waiters are completed by the last of them instead.
  if (state->runningCount == 0) state->completeIdleWaiters();
}

void SourcePreparationCoordinator::onGateChanged() {
  const std::shared_ptr<State> state = state_;
  const bool wasBlocked = state->blocked;
  state->blocked = coordinatorGateBlocks(state->gate);
  // Only the change from blocked to open goes on. The flag serves to detect that change; pump does
  // not read it.
  if (!wasBlocked || state->blocked || state->disposed) return;
  QPointer<SourcePreparationCoordinator> self(this);
  // Waits for the next turn of the event loop, outside the gate's signal, and tests again because
  // the gate may have closed meanwhile.
  QTimer::singleShot(0, this, [self, state] {
    if (!self || state->disposed || coordinatorGateBlocks(state->gate)) return;
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // be gone with the temporary lambda after the first suspension.
    core::runDetached(
        [](QPointer<SourcePreparationCoordinator> coordinator, std::shared_ptr<State> shared) -> QCoro::Task<void> {
          try {
            if (coordinator) co_await coordinator->recover();
          } catch (const std::exception& error) {
            if (shared->onError) shared->onError(QStringLiteral("admission-recovery"), QString::fromUtf8(error.what()));
          }
        }(self, state),
        QStringLiteral("[Source preparation]"));
  });
}

}  // namespace app::executions
