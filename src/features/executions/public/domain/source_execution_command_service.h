#pragma once

// The one door through which accepted work enters the execution tables: the destinations are
// checked, the store writes everything in one transaction, and only after the commit is each
// execution's preparation woken. The whole command holds one work lease when a gate is given, so
// an update install waits for it and no acceptance starts while one is held.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/source_execution_acceptance_plan.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>

namespace app::core {
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::executions {

class SourceExecutionRepository;

class SourceExecutionCommandService final {
 public:
  struct Dependencies {
    std::shared_ptr<SourceExecutionRepository> repository;
    // Wakes one execution; may throw, which is reported and swallowed.
    std::function<void(QString executionId)> onCommitted;
    std::function<QCoro::Task<core::Result<void>>(QList<SourceExecutionAcceptance>)> preflightDestinations;
    std::function<void(QString executionId, core::ExceptionPtr error)> onDispatchFailed;
    // None: commands run without a lease.
    QPointer<core::ProcessWorkAdmissionGate> workAdmissionGate;
  };

  explicit SourceExecutionCommandService(Dependencies dependencies);

  QCoro::Task<core::Result<SourceExecutionAcceptanceResult>> accept(SourceExecutionAcceptance acceptance);
  // One result per acceptance, in plan order; replays are woken again.
  QCoro::Task<core::Result<QList<SourceExecutionAcceptanceResult>>> acceptBatch(BatchAcceptancePlan plan);

  // Never throws: a failing wake never undoes an acceptance.
  void dispatchCommitted(const QString& executionId) const;

 private:
  std::shared_ptr<const Dependencies> deps_;
};

}  // namespace app::executions
