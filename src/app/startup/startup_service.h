#pragma once

// The background half of start-up, run beside the tool check once the window is up. It runs the
// steps of the services this build has, in a fixed order; each step catches and logs its own
// failure, so none of them ends the start-up. Steps of services still to come (backend contact,
// analytics, updates, support tickets, incidents) join here with them.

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

namespace app::core {

class StartupService final {
 public:
  // What the steps work on; a step whose service is absent is skipped.
  struct Dependencies {
    // Moves credentials that older versions kept in the preferences into the keychain, without
    // start-up waiting for it.
    std::shared_ptr<desktop::SecureCredentialStore> credentials;
    // Creates and starts the followed channels' background poll.
    std::function<void()> startFollowedChannelPolling;
    // Starts floating capture when the user has it switched on; never fails.
    std::function<QCoro::Task<void>()> startFloatingCapture;
  };

  // How long a launched device heartbeat stays fresh.
  static constexpr std::chrono::seconds kHeartbeatRefreshPeriod{21600};

  explicit StartupService(Dependencies dependencies);
  ~StartupService();
  Q_DISABLE_COPY_MOVE(StartupService)

  // Runs the steps; completes once every step has been started and the awaited ones have settled.
  // Never fails. The service must outlive the task.
  QCoro::Task<void> initialize(QStringList arguments);

  // False without a last launch or while less than kHeartbeatRefreshPeriod has passed since it.
  static bool heartbeatRefreshDue(const std::optional<QDateTime>& last, const QDateTime& now);

 private:
  // The backend's part of start-up; of it this build has the credential migration.
  QCoro::Task<void> initializeBackend();
  // Runs on its own; logs what it throws.
  static void migrateCredentials(std::shared_ptr<desktop::SecureCredentialStore> credentials);

  Dependencies dependencies_;
};

}  // namespace app::core
