// Rows waiting for the network come back when connectivity returns, when a periodic recheck finds
// the internet reachable, and, one at a time, when a row has waited ten minutes with a local link
// the probe cannot reach through (a faulty probe must not strand downloads).

#include "core/logging/app_logger.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/data/repository_ports.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/queue/downloads_notifier.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::downloads {

namespace {

constexpr int kNetworkWaitMaxEscapes = 3;

}  // namespace

QDateTime DownloadsNotifier::downloadsNow() const {
  return deps_.clock ? deps_.clock() : QDateTime::currentDateTime();
}

void DownloadsNotifier::syncWaitingRecheck() {
  QSet<qint64> alive;
  bool anyWaiting = false;
  for (const DownloadEntity& row : std::as_const(state_.downloads)) {
    if (row.status != DownloadStatus::completed && row.status != DownloadStatus::cancelled) alive.insert(row.id);
    if (row.status == DownloadStatus::waitingForNetwork) anyWaiting = true;
  }
  for (auto it = networkWaitEscapes_.begin(); it != networkWaitEscapes_.end();) {
    if (alive.contains(it.key())) ++it;
    else it = networkWaitEscapes_.erase(it);
  }
  if (anyWaiting && !disposed_) {
    if (waitingRecheckTimer_) return;
    waitingRecheckKickTimer_ = std::make_unique<QTimer>();
    waitingRecheckKickTimer_->setSingleShot(true);
    connect(waitingRecheckKickTimer_.get(), &QTimer::timeout, this, &DownloadsNotifier::onWaitingRecheckTimer);
    waitingRecheckKickTimer_->start(deps_.waitingFirstRecheck);
    waitingRecheckTimer_ = std::make_unique<QTimer>();
    connect(waitingRecheckTimer_.get(), &QTimer::timeout, this, &DownloadsNotifier::onWaitingRecheckTimer);
    waitingRecheckTimer_->start(deps_.waitingRecheckPeriod);
    return;
  }
  disposeNetworkWaits();
}

void DownloadsNotifier::disposeNetworkWaits() {
  // Forgotten from the event loop: this may run inside one of their own timeouts.
  if (waitingRecheckKickTimer_) {
    waitingRecheckKickTimer_->stop();
    waitingRecheckKickTimer_.release()->deleteLater();
  }
  if (waitingRecheckTimer_) {
    waitingRecheckTimer_->stop();
    waitingRecheckTimer_.release()->deleteLater();
  }
}

void DownloadsNotifier::onWaitingRecheckTimer() {
  if (disposed_) return;
  ++networkRecheckCount_;
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  runDetached(
      [weak]() -> QCoro::Task<> {
        if (std::shared_ptr<DownloadsNotifier> self = weak.lock()) co_await self->recheckWaitingForNetwork();
      },
      QStringLiteral("[Network] Recheck of waiting downloads"));
}

QCoro::Task<> DownloadsNotifier::recheckWaitingForNetwork() {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  if (disposed_) co_return;
  co_await startupRecovered();
  if (disposed_) co_return;
  QList<DownloadEntity> waiting;
  for (const DownloadEntity& row : std::as_const(state_.downloads)) {
    if (row.status == DownloadStatus::waitingForNetwork) waiting.append(row);
  }
  if (waiting.isEmpty()) co_return;
  if (currentSettings().wifiOnlyMode && deps_.dispatchGuard) {
    const bool onWifi = co_await deps_.dispatchGuard->allowsDispatch();
    if (!onWifi || disposed_) co_return;
  }
  bool reachable = true;
  if (deps_.reachability) reachable = co_await deps_.reachability->isInternetReachable();
  if (disposed_) co_return;
  if (reachable) {
    co_await retryWaitingForNetwork(std::nullopt);
    co_return;
  }

  const QDateTime now = downloadsNow();
  const qint64 escapeSecs = std::chrono::duration_cast<std::chrono::seconds>(deps_.networkWaitEscape).count();
  QList<DownloadEntity> candidates;
  for (const DownloadEntity& row : std::as_const(waiting)) {
    const NetworkWaitEscape record = networkWaitEscapes_.value(row.id);
    if (record.wakes >= kNetworkWaitMaxEscapes) continue;
    const QDateTime reference = record.at.isValid() ? record.at : row.updatedAt;
    // A reference in the future (the clock was set back) only makes the wait longer.
    if (!reference.isValid() || reference.secsTo(now) < escapeSecs) continue;
    candidates.append(row);
  }
  if (candidates.isEmpty()) co_return;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DownloadEntity& a, const DownloadEntity& b) { return a.updatedAt < b.updatedAt; });
  bool link = true;
  if (deps_.hasLink) {
    try {
      link = co_await deps_.hasLink();
    } catch (...) {
      link = true;
    }
  }
  if (!link || disposed_) co_return;
  const qint64 id = candidates.first().id;
  NetworkWaitEscape record = networkWaitEscapes_.value(id);
  record.at = now;
  ++record.wakes;
  networkWaitEscapes_.insert(id, record);
  core::appLogger.info(QStringLiteral("📶 Download %1 waited 10 min with a link the probe cannot reach through; "
                                      "trying it again (%2/3)")
                           .arg(id)
                           .arg(record.wakes));
  co_await retryWaitingForNetwork(QSet<qint64>{id});
}

QCoro::Task<> DownloadsNotifier::retryWaitingForNetwork(std::optional<QSet<qint64>> onlyIds) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  if (disposed_) co_return;
  QList<qint64> ids;
  for (const DownloadEntity& row : std::as_const(state_.downloads)) {
    if (row.status != DownloadStatus::waitingForNetwork) continue;
    if (onlyIds && !onlyIds->contains(row.id)) continue;
    if (row.canStopAndSaveLiveRecording()) continue;
    if (waitingRecoveries_.contains(row.id) || replayingRecoveryIds_.contains(row.id)) continue;
    ids.append(row.id);
  }
  if (ids.isEmpty()) {
    runPass();
    co_return;
  }
  core::appLogger.info(QStringLiteral("📶 Network restored — retrying %1 download(s)").arg(ids.size()));
  for (const qint64 id : std::as_const(ids)) {
    try {
      static_cast<void>(co_await deps_.repository->updateDownloadStatus(id, DownloadStatus::queued));
    } catch (...) {
      // The queue pass drops a requested id whose row did not move.
    }
    if (disposed_) co_return;
    requestedStartIds_.insert(id);
  }
  runPass();
}

bool DownloadsNotifier::withdrawWaitingResume(qint64 id) {
  const auto found = waitingRecoveries_.constFind(id);
  if (found == waitingRecoveries_.constEnd() || found->status != DownloadStatus::paused) return false;
  invalidateRecovery(id);
  requestedStartIds_.remove(id);
  return true;
}

QCoro::Task<bool> DownloadsNotifier::resumeDeferredLiveDownload(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  RetryOptions options;
  options.applyRetryBackoff = false;
  options.consumeRetryAttempt = false;
  co_return co_await retryDownloadInternal(id, options);
}

}  // namespace app::downloads
