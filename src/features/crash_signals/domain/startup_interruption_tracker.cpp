#include "features/crash_signals/domain/startup_interruption_tracker.h"

#include "features/downloads/public/queue/queue_dispatch_rules.h"

namespace app::crash_signals {

using downloads::DownloadStatus;

namespace {

// The steps of a download's way back to running after a start: the start's recovery moves what an
// earlier session left running to the queue, which starts it again.
bool onTheWayBackToRunning(DownloadStatus status) {
  return downloads::occupiesDownloadSlot(status) || status == DownloadStatus::pending ||
         status == DownloadStatus::queued || status == DownloadStatus::waitingForNetwork;
}

}  // namespace

StartupInterruptionTracker::StartupInterruptionTracker(SignalTime startedAt, std::function<void()> onCompletion,
                                                       std::function<void()> onNewDownload,
                                                       std::function<void(QList<qint64>)> onRecoveryFailed, Clock clock)
    : startedAt_(startedAt),
      onCompletion_(std::move(onCompletion)),
      onNewDownload_(std::move(onNewDownload)),
      onRecoveryFailed_(std::move(onRecoveryFailed)),
      clock_(std::move(clock)) {}

void StartupInterruptionTracker::observe(const QList<downloads::DownloadEntity>& downloads) {
  const SignalTime now = clock_ ? clock_() : reporting::crashTimeNow();
  const bool inside = now - startedAt_ < kInterruptionWindow;
  const qint64 startedMs = std::chrono::duration_cast<std::chrono::milliseconds>(startedAt_.time_since_epoch()).count();
  QList<qint64> failed;
  for (const downloads::DownloadEntity& download : downloads) {
    if (!seen_.contains(download.id)) {
      seen_.insert(download.id);
      if (download.createdAt.toMSecsSinceEpoch() < startedMs) {
        if (inside && downloads::occupiesDownloadSlot(download.status)) watched_.insert(download.id, download.status);
      } else if (!newDownloadSignalled_) {
        newDownloadSignalled_ = true;
        if (onNewDownload_) onNewDownload_();
      }
    }
    if (download.status == DownloadStatus::completed) {
      if (unfinished_.remove(download.id) && onCompletion_) onCompletion_();
    } else {
      unfinished_.insert(download.id);
    }
    // Only the first change out of the way back to running counts: a pause and a later failure
    // is not an interruption of the earlier session, a failure after the recovery queued it again is.
    if (const auto watched = watched_.constFind(download.id);
        watched != watched_.constEnd() && *watched != download.status && !onTheWayBackToRunning(download.status)) {
      watched_.erase(watched);
      if (download.status == DownloadStatus::failed && inside) failed.append(download.id);
    }
  }
  if (!inside) watched_.clear();
  if (!failed.isEmpty() && onRecoveryFailed_) onRecoveryFailed_(failed);
}

}  // namespace app::crash_signals
