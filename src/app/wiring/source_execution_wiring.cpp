#include "app/wiring/source_execution_wiring.h"

#include "app/di/app_container.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/logging/app_logger.h"
#include "features/downloads/queue/downloads_queue_services.h"
#include "features/engines/ytdlp/ytdlp_data_source.h"
#include "features/executions/data/live_metadata_probe.h"
#include "features/executions/data/source_execution_repository.h"
#include "features/executions/domain/source_execution_notification_delivery.h"
#include "features/executions/domain/source_live_watch_processor.h"
#include "features/settings/ui/settings_notifier.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

namespace app::shell {

namespace {

QString sourceWiringOwnerId() { return QStringLiteral("app-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A system notice only while the window is not in front; the in-app list always.
QCoro::Task<void> sourceWiringShow(QPointer<desktop::NotificationCenterService> center,
                                   executions::SourceExecutionAggregateNotification notice, QString body,
                                   std::function<void()> open) {
  using Kind = executions::SourceExecutionAggregateNotificationKind;
  QWidget* window = desktop::WindowService::window();
  const bool focused = window && window->isActiveWindow();
  desktop::NotificationService& system = desktop::NotificationService::instance();
  if (focused) {
    co_await system.dismissIdentified(notice.notificationId());
  } else {
    co_await system.showIdentified(notice.notificationId(), notice.title, body, std::move(open));
  }
  if (!center) co_return;
  const desktop::AppNotificationType type = notice.kind == Kind::liveStarted ? desktop::AppNotificationType::downloadStarted
                                            : notice.kind == Kind::completed ? desktop::AppNotificationType::downloadComplete
                                                                             : desktop::AppNotificationType::downloadFailed;
  center->add(type, notice.title, body, notice.notificationId(),
              std::map<QString, QString>{{QStringLiteral("executionId"), notice.executionId}});
}

}  // namespace

SourceExecutionServices makeSourceExecutionServices(core::AppContainer& container) {
  core::AppContainer* app = &container;
  SourceExecutionServices services;
  auto repository = std::make_shared<executions::SourceExecutionRepository>(container.database());
  repository->watchChanges();
  services.repository = repository;
  services.preparationPermits = std::make_shared<SourcePreparationPermitPool>(2);
  services.liveProbePermits = std::make_shared<SourcePreparationPermitPool>(1);

  executions::SourceExecutionNotificationDeliveryService::Dependencies delivery;
  delivery.repository = repository;
  delivery.deliveryOwnerId = sourceWiringOwnerId();
  delivery.enabled = [app] { return app->settings().state().notificationsEnabled; };
  QPointer<desktop::NotificationCenterService> center(&container.notificationCenter());
  delivery.show = [center](executions::SourceExecutionAggregateNotification notice, QString body,
                           std::function<void()> open) {
    return sourceWiringShow(center, std::move(notice), std::move(body), std::move(open));
  };
  delivery.open = [](const QString& executionId) {
    // Opening one execution on home comes with the playlist executions; until then the window.
    if (QWidget* window = desktop::WindowService::window()) {
      window->show();
      window->raise();
      window->activateWindow();
    }
    core::appLogger.info(QStringLiteral("[Source execution] Notice opened for ") + executionId);
  };
  services.notifications = std::make_shared<executions::SourceExecutionNotificationDeliveryService>(std::move(delivery));

  services.createLiveWatchProcessor = [app](SourceLiveWatchInputs inputs) -> std::shared_ptr<SourceLiveWatchProcessor> {
    executions::SourceLiveWatchProcessor::Dependencies deps;
    deps.repository = std::dynamic_pointer_cast<executions::SourceExecutionRepository>(inputs.repository);
    if (!deps.repository) return nullptr;
    deps.probe = std::make_shared<executions::YtDlpLiveMetadataProbe>(
        [app](QString url, std::chrono::seconds limit) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
          const std::shared_ptr<downloads::YtDlpDataSource> engine = app->downloads().ytDlpDataSource();
          downloads::YtDlpAnalysisRequest request;
          request.url = std::move(url);
          co_return co_await engine->extractInfo(std::move(request), limit);
        },
        inputs.probeTimeout);
    deps.runtimeOwnerId = inputs.ownerId;
    deps.onAdmitted = inputs.resumeAdmittedExecution;
    deps.preparationPermits = inputs.preparationPermits;
    deps.liveProbePermits = inputs.liveProbePermits;
    deps.gate = inputs.gate;
    return std::make_shared<executions::SourceLiveWatchProcessor>(std::move(deps));
  };
  return services;
}

}  // namespace app::shell
