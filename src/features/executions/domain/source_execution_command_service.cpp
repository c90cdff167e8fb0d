/*
 * Accepts download requests in a fixed order: an optional destination check, the repository write,
 * then a notification for each committed execution. If a work admission gate is configured, the
 * check, write and notification all run inside it; otherwise they run directly. Failures before or
 * during the write are returned to the caller, while a failing notification leaves the accepted
 * result unchanged.
 */
#include "features/executions/public/domain/source_execution_command_service.h"

#include "core/process/process_work_admission_gate.h"
#include "features/executions/public/data/source_execution_repository.h"

#include <QCoro/QCoroTask>

namespace app::executions {

namespace {

using Deps = SourceExecutionCommandService::Dependencies;

// Runs after the commit, so an exception here must not make an accepted execution look rejected.
// It is passed to onDispatchFailed instead, and both callbacks are optional.
void dispatch(const Deps& deps, const QString& executionId) {
  try {
    if (deps.onCommitted) deps.onCommitted(executionId);
  } catch (...) {
    const core::ExceptionPtr error = core::exceptionFromCurrent();
    try {
      if (deps.onDispatchFailed) deps.onDispatchFailed(executionId, error);
    } catch (...) {
      // A failing report must not reach the event loop either.
    }
  }
}

QCoro::Task<core::Result<SourceExecutionAcceptanceResult>> acceptSteps(std::shared_ptr<const Deps> deps,
                                                                         SourceExecutionAcceptance acceptance) {
  using R = core::Result<SourceExecutionAcceptanceResult>;
  if (deps->preflightDestinations) {
    // The check takes a list, so the single request is wrapped in one. It gets a copy because the
    // original is moved into the repository call afterwards.
    const core::Result<void> checked = co_await deps->preflightDestinations(QList<SourceExecutionAcceptance>{acceptance});
    if (checked.isFailure()) co_return R::failure(checked.exceptionOrNull());
  }
  R result = co_await deps->repository->acceptExplicit(std::move(acceptance));
  if (result.isSuccess()) dispatch(*deps, result.dataOrThrow().executionId);
  co_return result;
}

QCoro::Task<core::Result<QList<SourceExecutionAcceptanceResult>>> acceptBatchSteps(
    std::shared_ptr<const Deps> deps, BatchAcceptancePlan plan) {
  using R = core::Result<QList<SourceExecutionAcceptanceResult>>;
  // Refused before any destination check or write, with a draft error whose code callers can read
  // through acceptanceDraftCode.
  if (!plan.canCommit()) {
    co_return R::failure(SourceExecutionAcceptanceDraftException(QStringLiteral("batch_plan_has_no_accepted_execution")));
  }
  if (deps->preflightDestinations) {
    const core::Result<void> checked = co_await deps->preflightDestinations(plan.acceptances);
    if (checked.isFailure()) co_return R::failure(checked.exceptionOrNull());
  }
  R results = co_await deps->repository->acceptExplicitBatch(plan.acceptances);
  if (results.isSuccess()) {
    // Notifications start only after the batch call has succeeded for the whole plan, one per
    // returned result and in that order.
    for (const SourceExecutionAcceptanceResult& result : results.dataOrThrow()) dispatch(*deps, result.executionId);
  }
  co_return results;
}

}  // namespace

SourceExecutionCommandService::SourceExecutionCommandService(Dependencies dependencies)
    : deps_(std::make_shared<const Dependencies>(std::move(dependencies))) {}

QCoro::Task<core::Result<SourceExecutionAcceptanceResult>> SourceExecutionCommandService::accept(
    SourceExecutionAcceptance acceptance) {
  // The local shared pointer keeps the dependencies alive while the coroutine is suspended, even
  // if the service is destroyed meanwhile. Code after a co_await must use deps, not deps_.
  const std::shared_ptr<const Deps> deps = deps_;
  if (deps->workAdmissionGate) {
    co_return co_await deps->workAdmissionGate->runWithWorkAdmission<SourceExecutionAcceptanceResult>(
        [deps, acceptance]() { return acceptSteps(deps, acceptance); });
  }
  co_return co_await acceptSteps(deps, std::move(acceptance));
}

QCoro::Task<core::Result<QList<SourceExecutionAcceptanceResult>>> SourceExecutionCommandService::acceptBatch(
    BatchAcceptancePlan plan) {
  const std::shared_ptr<const Deps> deps = deps_;
  if (deps->workAdmissionGate) {
    // The lambda holds its own copies of deps and the plan, and acceptBatchSteps takes both by
    // value, so the running steps do not depend on the lambda's lifetime.
    co_return co_await deps->workAdmissionGate->runWithWorkAdmission<QList<SourceExecutionAcceptanceResult>>(
        [deps, plan]() { return acceptBatchSteps(deps, plan); });
  }
  co_return co_await acceptBatchSteps(deps, std::move(plan));
}

// Sends only the notification for an execution, without the gate, the destination check or a
// repository write, so the caller must know it is already committed.
void SourceExecutionCommandService::dispatchCommitted(const QString& executionId) const { dispatch(*deps_, executionId); }

}  // namespace app::executions
