// The notifier's side of the stall watch: what it samples of the queue. The status pipeline drives
// it on every change of the list.

#include "features/downloads/queue/downloads_notifier.h"

#include "core/process/process_work_admission_gate.h"
#include "features/downloads/queue/download_stall_watch.h"

namespace app::downloads {

void DownloadsNotifier::initStallWatchdog() {
  DownloadStallWatch::Dependencies watch;
  watch.timerFactory = deps_.stallTimerFactory;
  watch.trackEvent = deps_.trackStallEvent;
  watch.recoveringDownloadIds = deps_.recoveringDownloadIds;
  watch.progressRegistry = deps_.progressRegistry;
  if (deps_.workAdmissionGate) {
    std::shared_ptr<core::ProcessWorkAdmissionGate> gate = deps_.workAdmissionGate;
    watch.hasQueuedOutput = [gate](qint64 id) { return gate->hasQueuedOutput(id); };
  }
  // The watch lives inside the notifier and is disposed with it.
  watch.downloads = [this] { return disposed_ ? QList<DownloadEntity>{} : state_.downloads; };
  watch.waitingForSlotIds = [this] { return state_.waitingForSlotIds; };
  stallWatch_ = std::make_unique<DownloadStallWatch>(std::move(watch));
}

DownloadStallWatchdog& DownloadsNotifier::stallWatchdog() { return stallWatch_->watchdog(); }

}  // namespace app::downloads
