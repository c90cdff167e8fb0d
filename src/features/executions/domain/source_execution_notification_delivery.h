#pragma once

// Publishes the execution notices the outbox holds: live starts first, then completions. Each is
// claimed under this run's delivery owner, shown (when notices are on) and then marked delivered,
// so a notice shown before a crash and not yet marked is shown again by the next run, never twice
// by one.

#include "core/utils/task_forward.h"
#include "core/work/work_interfaces.h"
#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace app::executions {

class SourceExecutionRepository;

class SourceExecutionNotificationDeliveryService final : public work::SourceExecutionNotificationDelivery {
 public:
  using Show = std::function<QCoro::Task<void>(SourceExecutionAggregateNotification notification, QString body,
                                               std::function<void()> open)>;

  struct Dependencies {
    std::shared_ptr<SourceExecutionRepository> repository;
    // "app-" and a UUID, once per run.
    QString deliveryOwnerId;
    // Read at every publish; none: on.
    std::function<bool()> enabled;
    Show show;
    // Opens the execution (called on a click).
    std::function<void(const QString& executionId)> open;
  };

  explicit SourceExecutionNotificationDeliveryService(Dependencies dependencies);

  // How many notices were marked delivered. Never fails: errors are logged.
  QCoro::Task<int> publishPending() override;

  const QString& deliveryOwnerId() const { return dependencies_.deliveryOwnerId; }

 private:
  Dependencies dependencies_;
};

}  // namespace app::executions
