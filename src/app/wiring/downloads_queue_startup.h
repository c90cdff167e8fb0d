#pragma once

// Once the first frame is up, start-up brings rows left active by the previous run back into line
// and reads the downloads notifier, so that stored queued downloads run under the user's limit.

#include "features/downloads/queue/download_scheduler_service.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class AppContainer;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::downloads {

class DownloadsNotifier;
class NetworkConnectivity;

// Due work of the main window that shares the timer of scheduled starts (the live watches of
// source executions). Every entry may be left out.
struct ScheduledWorkExtras {
  // False once the owner of the work is gone: runs then do nothing and answer no next time.
  std::function<bool()> alive;
  // Awaited by every run once it holds the work lease, before anything starts (start-up recovery).
  std::function<QCoro::Task<void>()> ready;
  // Runs after the due downloads were started, under the same lease; answers when it is next due.
  // It may wake the scheduler for one more run right after this one.
  std::function<QCoro::Task<std::optional<QDateTime>>(DownloadSchedulerService& scheduler)> runDue;
};

// The one timer of scheduled starts, owned by `owner` (the main window) and started at once. Its
// run takes a work lease, runs the notifier's check and the extras, and answers the earliest next
// time of either (now + 30 s when no lease can be had: an install or a quit holds the gate); the
// lease is given back however the run ends. It wakes when the earliest scheduled start changes,
// when the machine comes back online and when the application returns to the foreground.
// `connectivity` may be null.
DownloadSchedulerService* startDownloadScheduler(std::shared_ptr<DownloadsNotifier> notifier,
                                                 core::ProcessWorkAdmissionGate* gate,
                                                 NetworkConnectivity* connectivity, QObject* owner,
                                                 DownloadSchedulerService::Options options = {},
                                                 ScheduledWorkExtras extras = {});

// How the queue's start-up starts that timer; the main window supplies one that adds its work.
using DownloadSchedulerStart = std::function<DownloadSchedulerService*(
    std::shared_ptr<DownloadsNotifier> notifier, core::ProcessWorkAdmissionGate* gate,
    NetworkConnectivity* connectivity, QObject* owner)>;

// Runs the queue of `container` after the current event-loop turn; `context` ends it early.
// `startScheduler` (none: startDownloadScheduler alone) starts the timer once recovery is done.
void startDownloadQueueAfterFirstFrame(core::AppContainer& container, QObject* context,
                                       DownloadSchedulerStart startScheduler = {});

}  // namespace app::downloads
