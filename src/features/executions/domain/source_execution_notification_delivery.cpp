/*
 * Claims pending notices in two batches, shows them when notices are on, and marks them delivered.
 * publishPending asks the enabled switch once per call and finishes the first batch before it
 * claims the second. A failed claim ends only its own batch and a failed notice only its own turn,
 * as deliveryPublishBatch logs the error and goes on.
 */
#include "features/executions/domain/source_execution_notification_delivery.h"

#include "core/logging/app_logger.h"
#include "features/executions/public/data/source_execution_repository.h"

#include <QCoro/QCoroTask>

namespace app::executions {

namespace {

using NoticeList = QList<SourceExecutionAggregateNotification>;

constexpr QLatin1String kDeliveryFailed{"[Source execution] Aggregate notification dispatch failed: "};

QCoro::Task<int> deliveryPublishBatch(SourceExecutionNotificationDeliveryService::Dependencies deps, bool enabled,
                                      core::Result<NoticeList> claimed) {
  if (claimed.isFailure()) {
    core::appLogger.warning(kDeliveryFailed, claimed.exceptionOrNull());
    co_return 0;
  }
  int delivered = 0;
  for (const SourceExecutionAggregateNotification& notice : claimed.dataOrThrow()) {
    try {
      // With notices off or no show function, the notice is still marked delivered below and
      // counted, so the result is not the number shown.
      if (enabled && deps.show) {
        // A click may come long after the loop has moved on, so the handler captures copies and
        // not references to notice or deps.
        const QString executionId = notice.executionId;
        const std::function<void(const QString&)> open = deps.open;
        co_await deps.show(notice, sourceExecutionNotificationBody(notice), [open, executionId] {
          if (open) open(executionId);
        });
      }
      const core::Result<bool> marked = co_await deps.repository->markAggregateNotificationDelivered(notice);
      if (marked.isFailure()) {
        core::appLogger.warning(kDeliveryFailed, marked.exceptionOrNull());
        continue;
      }
      // The call can succeed and still answer false; such a notice is not counted.
      if (marked.dataOrThrow()) ++delivered;
    } catch (const std::exception& error) {
      // This one stays claimed; the next run shows it again.
      core::appLogger.warning(kDeliveryFailed, error);
    }
  }
  co_return delivered;
}

}  // namespace

SourceExecutionNotificationDeliveryService::SourceExecutionNotificationDeliveryService(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

QCoro::Task<int> SourceExecutionNotificationDeliveryService::publishPending() {
  // A copy in the coroutine frame keeps the repository and callbacks alive across the awaits
  // below.
  const Dependencies deps = dependencies_;
  const bool enabled = !deps.enabled || deps.enabled();
  auto live = co_await deps.repository->claimPendingLiveStartedNotifications(deps.deliveryOwnerId);
  const int started = co_await deliveryPublishBatch(deps, enabled, std::move(live));
  auto completions = co_await deps.repository->claimPendingAggregateNotifications(deps.deliveryOwnerId);
  const int ended = co_await deliveryPublishBatch(deps, enabled, std::move(completions));
  co_return started + ended;
}

}  // namespace app::executions
