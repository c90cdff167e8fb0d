#pragma once

// The background half of start-up, run beside the tool check once the window is up. It runs the
// steps of the services this build has, in a fixed order; each step catches and logs its own
// failure, so none of them ends the start-up. Steps of services still to come (incidents) join
// here with them.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::desktop {
class SecureCredentialStore;
}

namespace app::backend {
class BackendClient;
class BackendStartupSteps;
class DeviceAuthService;
class QueuedAnalyticsService;
}

class QTimer;

namespace app::core {

class StartupUpdateChecks;

class StartupService final {
 public:
  // What the steps work on; a step whose service is absent is skipped.
  struct Dependencies {
    // Moves credentials that older versions kept in the preferences into the keychain, without
    // start-up waiting for it.
    std::shared_ptr<desktop::SecureCredentialStore> credentials;
    // Registers the device when it has no key yet, then keeps its heartbeat fresh.
    std::shared_ptr<backend::BackendClient> backendClient;
    std::shared_ptr<backend::DeviceAuthService> deviceAuth;
    // Once registered: flags, remote configuration and announcements.
    std::shared_ptr<backend::BackendStartupSteps> backendSteps;
    // Opens the usage session ("app_open") first thing.
    std::shared_ptr<backend::QueuedAnalyticsService> analytics;
    // Once the device is registered: crash reports go to the backend.
    std::function<void()> wireCrashReporting;
    // After each automatic re-registration: crash reporting is wired again to the new identity.
    std::function<void()> onReRegistered;
    // The clock of the heartbeat's freshness; the system clock by default.
    std::function<QDateTime()> clock;
    // Starts the watch over the user's support tickets once the backend's steps ran.
    std::function<void()> startTicketPolling;
    // Starts the background watch over the tell-me flags once the backend's steps ran.
    std::function<void()> startIncidentWatcher;
    // Creates and starts the followed channels' background poll.
    std::function<void()> startFollowedChannelPolling;
    // Starts floating capture when the user has it switched on; never fails.
    std::function<QCoro::Task<void>()> startFloatingCapture;
    // Waits for the vault's one start-up maintenance; marked "vault_startup_maintenance_done".
    std::function<QCoro::Task<Result<void>>()> vaultMaintenance;
    // Started once the backend's steps ran; its tick keeps the heartbeat fresh in place of the
    // service's own check.
    std::shared_ptr<StartupUpdateChecks> updateChecks;
  };

  // How long a launched device heartbeat stays fresh.
  static constexpr std::chrono::seconds kHeartbeatRefreshPeriod{21600};
  // How often the heartbeat's freshness is looked at.
  static constexpr std::chrono::seconds kHeartbeatCheckPeriod{900};

  explicit StartupService(Dependencies dependencies);
  ~StartupService();
  Q_DISABLE_COPY_MOVE(StartupService)

  // Runs the steps; completes once every step has been started and the awaited ones have settled.
  // Never fails. The service must outlive the task.
  QCoro::Task<void> initialize(QStringList arguments);

  // False without a last launch or while less than kHeartbeatRefreshPeriod has passed since it.
  static bool heartbeatRefreshDue(const std::optional<QDateTime>& last, const QDateTime& now);

  // Sends a heartbeat when the last one is due for a refresh; the periodic check calls it.
  QCoro::Task<void> refreshHeartbeatIfDue();
  std::optional<QDateTime> lastHeartbeat() const { return lastHeartbeat_; }

 private:
  // The credential migration (not awaited), the registration when there is no key, the first
  // heartbeat and its periodic refresh.
  QCoro::Task<void> initializeBackend();
  QCoro::Task<void> sendHeartbeat();
  void startUpdateChecks();
  // Runs on its own; logs what it throws.
  static void migrateCredentials(std::shared_ptr<desktop::SecureCredentialStore> credentials);

  Dependencies dependencies_;
  std::optional<QDateTime> lastHeartbeat_;
  std::unique_ptr<QTimer> heartbeatTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::core
