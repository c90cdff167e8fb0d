#pragma once

// The backend's part of start-up and quit over the container: start-up puts the backend in use,
// registers the device, opens the usage session and follows the flags, configuration and
// announcements; the quit closes the session with its last batch, waiting a bounded time.

#include "app/startup/startup_service.h"
#include "core/utils/task_forward.h"

#include <chrono>

namespace app::core {

class AppContainer;

// Puts the container's backend in use and gives `services` its backend steps.
void addBackendStartup(AppContainer& container, StartupService::Dependencies& services);

// Closes the usage session and sends what is queued; returns after `limit` at the latest, the
// send going on in the background.
QCoro::Task<void> closeAnalyticsForQuit(AppContainer& container, std::chrono::milliseconds limit);

// Before the process ends for an update's install: sends the queued usage events (waiting
// `analyticsLimit` at most), then closes the database. A failure of either step is logged and
// does not stop the other.
QCoro::Task<void> prepareForInstallExit(AppContainer& container, std::chrono::milliseconds analyticsLimit);

}  // namespace app::core
