#include "app/startup/startup_service.h"

#include "core/desktop/secure_credential_store.h"
#include "core/errors/exception.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

namespace app::core {

StartupService::StartupService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

StartupService::~StartupService() = default;

bool StartupService::heartbeatRefreshDue(const std::optional<QDateTime>& last, const QDateTime& now) {
  if (!last || !last->isValid() || !now.isValid()) return false;
  return last->msecsTo(now) >= std::chrono::milliseconds(kHeartbeatRefreshPeriod).count();
}

// The entry arguments carry the update self-test request, which comes with the updater.
QCoro::Task<void> StartupService::initialize(QStringList /*arguments*/) {
  // Not fatal whatever it meets: start-up goes on without the backend.
  try {
    co_await initializeBackend();
  } catch (...) {
    appLogger.warning(QStringLiteral("Backend startup failed (non-critical): "), exceptionFromCurrent());
  }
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
  appLogger.info(QStringLiteral("[Startup] Backend start-up tasks complete"));
  co_return;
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
