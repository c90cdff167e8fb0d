#include "app/startup/startup_service.h"

#include "app/startup/startup_profiler.h"
#include "app/startup/startup_update_checks.h"
#include "core/backend/backend_client.h"
#include "core/backend/backend_startup_steps.h"
#include "core/backend/device_auth_service.h"
#include "core/backend/queued_analytics_service.h"
#include "core/desktop/secure_credential_store.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>

namespace app::core {

namespace {

QDateTime startupNow(const std::function<QDateTime()>& clock) { return clock ? clock() : QDateTime::currentDateTime(); }

}  // namespace

StartupService::StartupService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

StartupService::~StartupService() { *alive_ = false; }

bool StartupService::heartbeatRefreshDue(const std::optional<QDateTime>& last, const QDateTime& now) {
  if (!last || !last->isValid() || !now.isValid()) return false;
  return last->msecsTo(now) >= std::chrono::milliseconds(kHeartbeatRefreshPeriod).count();
}

// The entry arguments carry the update self-test request, which comes with the updater.
QCoro::Task<void> StartupService::initialize(QStringList /*arguments*/) {
  if (dependencies_.analytics) dependencies_.analytics->start();
  // The vault is made consistent before the network steps, which may wait long.
  if (dependencies_.vaultMaintenance) {
    try {
      const Result<void> maintained = co_await dependencies_.vaultMaintenance();
      if (maintained.isSuccess()) {
        StartupProfiler::instance().mark(QStringLiteral("vault_startup_maintenance_done"));
      } else {
        appLogger.error(QStringLiteral("Vault startup maintenance failed"), maintained.exceptionOrNull());
      }
    } catch (...) {
      appLogger.error(QStringLiteral("Vault startup maintenance failed"), exceptionFromCurrent());
    }
  }
  // Not fatal whatever it meets: start-up goes on without the backend.
  try {
    co_await initializeBackend();
  } catch (...) {
    appLogger.warning(QStringLiteral("Backend startup failed (non-critical): "), exceptionFromCurrent());
  }
  try {
    if (dependencies_.startTicketPolling) dependencies_.startTicketPolling();
  } catch (...) {
    appLogger.debug(QStringLiteral("Ticket polling start failed (non-critical): ") + exceptionFromCurrent()->toString());
  }
  try {
    if (dependencies_.startIncidentWatcher) dependencies_.startIncidentWatcher();
  } catch (...) {
    appLogger.warning(QStringLiteral("Incident watcher start failed (non-critical): "), exceptionFromCurrent());
  }
  if (dependencies_.updateChecks) startUpdateChecks();
  // The followed channels' poll: its own recovery first, the first check a minute later.
  try {
    if (dependencies_.startFollowedChannelPolling) dependencies_.startFollowedChannelPolling();
  } catch (...) {
    appLogger.debug(QStringLiteral("Subscription polling start failed (non-critical): ") + exceptionFromCurrent()->toString());
  }
  // Capture runs from start-up when it is switched on.
  if (dependencies_.startFloatingCapture) {
    try {
      co_await dependencies_.startFloatingCapture();
    } catch (...) {
      appLogger.warning(QStringLiteral("[Startup] floating capture start failed"), exceptionFromCurrent());
    }
  }
}

QCoro::Task<void> StartupService::initializeBackend() {
  // Started, not awaited: a keyring that is locked, hung or waiting on its user must not hold up
  // the rest of start-up. What it has not moved yet is still read from the preferences.
  if (dependencies_.credentials) migrateCredentials(dependencies_.credentials);
  if (dependencies_.backendClient && dependencies_.onReRegistered) {
    QObject::connect(dependencies_.backendClient.get(), &backend::BackendClient::reRegistered, dependencies_.backendClient.get(),
                     dependencies_.onReRegistered);
  }
  if (dependencies_.deviceAuth) {
    const std::shared_ptr<backend::DeviceAuthService> auth = dependencies_.deviceAuth;
    const std::shared_ptr<bool> alive = alive_;
    bool registered = co_await auth->isRegistered();
    if (!registered) registered = co_await auth->registerDevice();
    if (!*alive) co_return;
    // Without a registration crash reports wait in the outbox for a re-registration.
    if (registered && dependencies_.wireCrashReporting) dependencies_.wireCrashReporting();
    if (registered) co_await sendHeartbeat();
    if (!*alive) co_return;
    // Without a registration the stored engine switches stay in force for this run.
    if (dependencies_.backendSteps) co_await dependencies_.backendSteps->run(registered);
    if (!*alive) co_return;
    // A device that could not register now tries again at the next start or on the first
    // rejected request; the check keeps the heartbeat of a registered one fresh.
    heartbeatTimer_ = std::make_unique<QTimer>();
    heartbeatTimer_->setInterval(kHeartbeatCheckPeriod);
    QObject::connect(heartbeatTimer_.get(), &QTimer::timeout, heartbeatTimer_.get(), [this] {
      [](StartupService* service, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        if (*alive) co_await service->refreshHeartbeatIfDue();
      }(this, alive_);
    });
    // With update checks their tick does it.
    if (!dependencies_.updateChecks) heartbeatTimer_->start();
  }
  appLogger.info(QStringLiteral("[Startup] Backend start-up tasks complete"));
}

QCoro::Task<void> StartupService::sendHeartbeat() {
  const std::shared_ptr<backend::DeviceAuthService> auth = dependencies_.deviceAuth;
  const std::shared_ptr<bool> alive = alive_;
  const QDateTime started = startupNow(dependencies_.clock);
  co_await auth->heartbeat();
  if (*alive) lastHeartbeat_ = started;
}

QCoro::Task<void> StartupService::refreshHeartbeatIfDue() {
  if (!dependencies_.deviceAuth) co_return;
  if (!lastHeartbeat_) {
    // Registered since start-up, by a request whose key was refused.
    const std::shared_ptr<bool> alive = alive_;
    const bool registered = co_await dependencies_.deviceAuth->isRegistered();
    if (!*alive || !registered) co_return;
  } else if (!heartbeatRefreshDue(lastHeartbeat_, startupNow(dependencies_.clock))) {
    co_return;
  }
  co_await sendHeartbeat();
}

void StartupService::startUpdateChecks() {
  std::function<QCoro::Task<void>()> announcements;
  if (const std::shared_ptr<backend::BackendStartupSteps> steps = dependencies_.backendSteps) {
    announcements = [steps]() -> QCoro::Task<void> { co_await steps->refreshAnnouncementsIfDue(); };
  }
  std::function<QCoro::Task<void>()> heartbeat;
  if (dependencies_.deviceAuth) {
    heartbeat = [this, alive = alive_]() -> QCoro::Task<void> {
      if (*alive) co_await refreshHeartbeatIfDue();
    };
  }
  dependencies_.updateChecks->setRefreshes(std::move(announcements), std::move(heartbeat));
  dependencies_.updateChecks->start();
}

void StartupService::migrateCredentials(std::shared_ptr<desktop::SecureCredentialStore> credentials) {
  [](std::shared_ptr<desktop::SecureCredentialStore> store) -> QCoro::Task<void> {
    try {
      co_await store->migrateIfNeeded();
    } catch (...) {
      appLogger.warning(QStringLiteral("Credential migration failed (non-critical): "), exceptionFromCurrent());
    }
  }(std::move(credentials));
}

}  // namespace app::core
