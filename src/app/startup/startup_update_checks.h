#pragma once

// The app's periodic update check: one coordinator per run, with a jitter drawn once, whose tick
// also refreshes the announcements and the device heartbeat when they are due. The about screen's
// check and the install admission run the same check now, or join the one that runs.

#include "core/update/app_update_check.h"
#include "core/update/app_update_check_coordinator.h"
#include "core/utils/task_forward.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::backend {
class AnalyticsService;
class BackendService;
class NetworkMonitorService;
}  // namespace app::backend

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;
class UpdateCheckService;
class UpdateDownloader;
class UpdateDownloadRecovery;

class StartupUpdateChecks final : public AppUpdateCheck {
 public:
  struct Dependencies {
    std::shared_ptr<UpdateCheckService> check;
    // Kept for as long as the checks: the notifier's downloader reaches it weakly.
    std::shared_ptr<UpdateDownloader> downloader;
    // The downloader's retries; declared after it, so it goes first.
    std::shared_ptr<UpdateDownloadRecovery> recovery;
    // Fetch the announcements again, send a heartbeat, each when its last one is old enough;
    // start-up gives its own. None: never.
    std::function<QCoro::Task<void>()> refreshAnnouncementsIfDue;
    std::function<QCoro::Task<void>()> refreshHeartbeatIfDue;
    // A whole number of seconds from 0 to 60 drawn at random unless given.
    std::optional<std::chrono::seconds> jitter;
    AppUpdateTimerFactory timers = platformUpdateTimerFactory();
  };

  explicit StartupUpdateChecks(Dependencies dependencies);
  ~StartupUpdateChecks() override;
  Q_DISABLE_COPY_MOVE(StartupUpdateChecks)

  // Built on first use, then the same one.
  AppUpdateCheckCoordinator& ensureUpdateCheckCoordinator();
  void setRefreshes(std::function<QCoro::Task<void>()> announcements, std::function<QCoro::Task<void>()> heartbeat) {
    dependencies_.refreshAnnouncementsIfDue = std::move(announcements);
    dependencies_.refreshHeartbeatIfDue = std::move(heartbeat);
  }
  // Starts the periodic checks; later calls do nothing.
  void start();
  // Never throws.
  QCoro::Task<AppUpdateCheckOutcome> checkForUpdatesNow() override;
  // One periodic check with its two refreshes, which it does not wait for.
  QCoro::Task<AppUpdateCheckOutcome> tick();

  static std::chrono::seconds randomJitter();

 private:
  Dependencies dependencies_;
  std::shared_ptr<AppUpdateCheckCoordinator> coordinator_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the running app checks with: the backend when it has one, the release host and keys of
// the preferences, the offer and update notifiers, whose manual check becomes this one.
struct AppUpdateCheckParts {
  std::shared_ptr<backend::BackendService> backend;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  AppUpdateNotifier* offers = nullptr;
  AutoUpdateNotifier* updates = nullptr;
  std::shared_ptr<backend::AnalyticsService> analytics;
  // Its return wakes a download waiting to retry; none: only the timers and the app's return do.
  std::shared_ptr<backend::NetworkMonitorService> network;
  // Run before the process ends for an install (the analytics sent, the database closed).
  std::function<QCoro::Task<void>()> prepareForInstallExit;
};
std::shared_ptr<StartupUpdateChecks> createStartupUpdateChecks(const AppUpdateCheckParts& parts);

// The install's lifecycle events of `updates` go to `analytics` under their own names, with their
// properties; none: they are not recorded.
void recordUpdateLifecycleEvents(AutoUpdateNotifier& updates, std::shared_ptr<backend::AnalyticsService> analytics);

}  // namespace app::core
