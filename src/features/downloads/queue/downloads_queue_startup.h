#pragma once

// Until the download list screens exist, start-up builds the container with what it already has
// and, once the first frame is up, brings rows left active by the previous run back into line and
// reads the downloads notifier, so that stored queued downloads run under the user's limit.

#include "core/errors/result.h"
#include "features/downloads/queue/download_scheduler_service.h"

#include <QtCore/QObject>

#include <memory>

namespace app::core {
class AppContainer;
class BinaryManager;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::settings {
class PreferenceStore;
}

namespace app::downloads {

// The container over the start-up's preferences and tool registry. Telemetry switches stay off
// and no application proxy is applied until start-up takes those over.
core::Result<std::unique_ptr<core::AppContainer>> createStartupContainer(
    std::shared_ptr<settings::PreferenceStore> preferences, std::shared_ptr<core::BinaryManager> tools);

// Runs the queue of `container` after the current event-loop turn; `context` ends it early.
void startDownloadQueueAfterFirstFrame(core::AppContainer& container, QObject* context);

class DownloadsNotifier;
class NetworkConnectivity;

// The one timer of scheduled starts, owned by `owner` (the main window) and started at once. Its
// run takes a work lease, runs the notifier's check and answers the earliest scheduled time (now +
// 30 s when no lease can be had); it wakes when that time changes, when the machine comes online
// and when the application returns to the foreground. `connectivity` may be null.
DownloadSchedulerService* startDownloadScheduler(std::shared_ptr<DownloadsNotifier> notifier,
                                                 core::ProcessWorkAdmissionGate* gate,
                                                 NetworkConnectivity* connectivity, QObject* owner,
                                                 DownloadSchedulerService::Options options = {});

}  // namespace app::downloads
