// The notifier's side of the network waits: what they read of the queue, and how a row they bring
// back is asked to start.

#include "features/downloads/queue/downloads_notifier.h"

#include "features/downloads/queue/download_network_waits.h"
#include "features/downloads/queue/download_queue_dispatcher.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

QDateTime DownloadsNotifier::downloadsNow() const {
  return deps_.clock ? deps_.clock() : QDateTime::currentDateTime();
}

void DownloadsNotifier::initNetworkWaits() {
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  DownloadNetworkWaits::Dependencies waits;
  waits.repository = deps_.repository;
  waits.dispatchGuard = deps_.dispatchGuard;
  waits.reachability = deps_.reachability;
  waits.hasLink = deps_.hasLink;
  waits.clock = deps_.clock;
  waits.wifiOnly = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && self->currentSettings().wifiOnlyMode;
  };
  waits.timings.restoredDelay = deps_.networkRestoredDelay;
  waits.timings.firstRecheck = deps_.waitingFirstRecheck;
  waits.timings.recheckPeriod = deps_.waitingRecheckPeriod;
  waits.timings.escapeAfter = deps_.networkWaitEscape;
  waits.downloads = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self ? self->state_.downloads : QList<DownloadEntity>{};
  };
  waits.startupRecovered = [weak]() -> QCoro::Task<> {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) co_await self->startupRecovered();
  };
  waits.recoveryPending = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && (self->dispatcher_->isParked(id) || self->dispatcher_->isReplaying(id));
  };
  waits.requestStart = [weak](qint64 id) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->dispatcher_->requestStart(id);
  };
  waits.runPass = [weak] {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->runPass();
  };
  networkWaits_ = DownloadNetworkWaits::create(std::move(waits));
}

int DownloadsNotifier::networkRecheckCount() const { return networkWaits_->recheckCount(); }

bool DownloadsNotifier::hasNetworkRecheckTimers() const { return networkWaits_->hasRecheckTimers(); }

bool DownloadsNotifier::withdrawWaitingResume(qint64 id) {
  return dispatcher_->withdrawWaitingResume(id);
}

QCoro::Task<bool> DownloadsNotifier::resumeDeferredLiveDownload(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  RetryOptions options;
  options.applyRetryBackoff = false;
  options.consumeRetryAttempt = false;
  co_return co_await retryDownloadInternal(id, options);
}

}  // namespace app::downloads
