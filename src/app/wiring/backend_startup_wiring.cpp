#include "app/wiring/backend_startup_wiring.h"

#include "app/di/app_container.h"
#include "core/backend/announcements.h"
#include "core/backend/backend_startup_steps.h"
#include "core/backend/queued_analytics_service.h"
#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "features/media_output/run/media_engine_switches.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace app::core {

void addBackendStartup(AppContainer& container, StartupService::Dependencies& services) {
  BackendServices& backend = container.backend();
  backend.open();
  services.backendClient = backend.client();
  services.deviceAuth = backend.deviceAuth();
  services.analytics = backend.queuedAnalytics();
  backend::BackendStartupSteps::Dependencies steps;
  steps.backend = backend.service();
  steps.preferences = container.sharedPreferencesHandle();
  steps.remoteConfig = container.browser().remoteConfigCache();
  steps.announcements = container.shell().sharedAnnouncements();
  steps.handEngineSwitches = [](const QStringList& active) { downloads::applyMediaEngineSwitches(active); };
  services.backendSteps = std::make_shared<backend::BackendStartupSteps>(std::move(steps));
}

QCoro::Task<void> closeAnalyticsForQuit(AppContainer& container, std::chrono::milliseconds limit) {
  const std::shared_ptr<backend::QueuedAnalyticsService> analytics = container.backend().queuedAnalytics();
  OneShot<bool> done;
  runDetached([](std::shared_ptr<backend::QueuedAnalyticsService> queue, OneShot<bool> finished) -> QCoro::Task<void> {
    co_await queue->dispose();
    finished.complete(true);
  }(analytics, done), QStringLiteral("[Analytics]"));
  if (done.isCompleted()) co_return;
  const std::optional<bool> finished = co_await done.waitFor(limit);
  Q_UNUSED(finished)
}

}  // namespace app::core
