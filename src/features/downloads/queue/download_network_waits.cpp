/*
 * Brings rows in waitingForNetwork back to the queue along two timed paths that both end in
 * retryWaiting(). A connectivity change arms one delayed retry, while syncWithList() keeps a pair
 * of recheck timers alive as long as the list holds such a row. A recheck probes the internet and,
 * if the probe fails, may still wake one long-waiting row, with the tries per row counted in
 * escapes_. Timer work starts from a weak reference, so the coroutines hold their own shared
 * pointer and test disposed_ again after suspending.
 */
#include "features/downloads/queue/download_network_waits.h"

#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/queue/detached_queue_work.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::downloads {

namespace {

// Most tries one row gets past a failing probe. The log text in recheck() spells out 3 and 10 min
// literally, so a change here or to escapeAfter needs one there.
constexpr int kNetworkWaitMaxEscapes = 3;

}  // namespace

// The private constructor rules out make_shared; shared ownership is required because
// runDetached() relies on weak_from_this().
std::shared_ptr<DownloadNetworkWaits> DownloadNetworkWaits::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadNetworkWaits>(new DownloadNetworkWaits(std::move(dependencies)));
}

DownloadNetworkWaits::DownloadNetworkWaits(Dependencies dependencies) : deps_(std::move(dependencies)) {
  restoredTimer_.setSingleShot(true);
  connect(&restoredTimer_, &QTimer::timeout, this, [this] {
    if (disposed_) return;
    runDetached([](std::shared_ptr<DownloadNetworkWaits> self) { return self->retryWaiting(std::nullopt); },
                QStringLiteral("[Network] Retry of waiting downloads"));
  });
}

DownloadNetworkWaits::~DownloadNetworkWaits() { dispose(); }

void DownloadNetworkWaits::dispose() {
  if (disposed_) return;
  disposed_ = true;
  restoredTimer_.stop();
  stopRechecks();
}

// Work that has not begun does not keep this object alive: if the last owner has let go by then,
// lock() fails and nothing runs.
void DownloadNetworkWaits::runDetached(std::function<QCoro::Task<>(std::shared_ptr<DownloadNetworkWaits>)> work,
                                       QString what) {
  std::weak_ptr<DownloadNetworkWaits> weak = weak_from_this();
  runDetachedQueueWork(
      [weak, work = std::move(work)]() -> QCoro::Task<> {
        if (std::shared_ptr<DownloadNetworkWaits> self = weak.lock()) co_await work(std::move(self));
      },
      std::move(what));
}

void DownloadNetworkWaits::connectivityChanged(const QStringList& kinds) {
  if (disposed_) return;
  if (lastConnectivity_ && *lastConnectivity_ == kinds) return;
  lastConnectivity_ = kinds;
  bool connected = false;
  bool wifiOrEthernet = false;
  for (const QString& kind : kinds) {
    if (kind != QLatin1String("none")) connected = true;
    if (kind == QLatin1String("wifi") || kind == QLatin1String("ethernet")) wifiOrEthernet = true;
  }
  if (!connected) return;
  if (deps_.wifiOnly && deps_.wifiOnly() && !wifiOrEthernet) return;
  // Starting a running timer restarts it, so a burst of changes gives one retry: with the default
  // 3 s delay, changes at 0 s and 2 s fire once, at 5 s.
  restoredTimer_.start(deps_.timings.restoredDelay);
}

void DownloadNetworkWaits::syncWithList() {
  QSet<qint64> alive;
  bool anyWaiting = false;
  for (const DownloadEntity& row : deps_.downloads()) {
    if (row.status != DownloadStatus::completed && row.status != DownloadStatus::cancelled) alive.insert(row.id);
    if (row.status == DownloadStatus::waitingForNetwork) anyWaiting = true;
  }
  // A failed row still counts as alive and keeps its tries; completion, cancellation or leaving
  // the list clears them.
  for (auto it = escapes_.begin(); it != escapes_.end();) {
    if (alive.contains(it.key())) ++it;
    else it = escapes_.erase(it);
  }
  if (anyWaiting && !disposed_) {
    // A running pair is left alone, since restarting it on each list change would keep pushing the
    // rechecks back. With the defaults they come 5, 60 and 120 s after the start, and so on.
    if (recheckTimer_) return;
    recheckKickTimer_ = std::make_unique<QTimer>();
    recheckKickTimer_->setSingleShot(true);
    connect(recheckKickTimer_.get(), &QTimer::timeout, this, &DownloadNetworkWaits::onRecheckTimer);
    recheckKickTimer_->start(deps_.timings.firstRecheck);
    recheckTimer_ = std::make_unique<QTimer>();
    connect(recheckTimer_.get(), &QTimer::timeout, this, &DownloadNetworkWaits::onRecheckTimer);
    recheckTimer_->start(deps_.timings.recheckPeriod);
    return;
  }
  stopRechecks();
}

// Releasing the pointers empties them at once, so the next syncWithList() can start a new pair
// before the old timers are deleted.
void DownloadNetworkWaits::stopRechecks() {
  // Forgotten from the event loop: this may run inside one of their own timeouts.
  if (recheckKickTimer_) {
    recheckKickTimer_->stop();
    recheckKickTimer_.release()->deleteLater();
  }
  if (recheckTimer_) {
    recheckTimer_->stop();
    recheckTimer_.release()->deleteLater();
  }
}

void DownloadNetworkWaits::onRecheckTimer() {
  if (disposed_) return;
  ++recheckCount_;
  runDetached([](std::shared_ptr<DownloadNetworkWaits> self) { return self->recheck(); },
              QStringLiteral("[Network] Recheck of waiting downloads"));
}

QCoro::Task<> DownloadNetworkWaits::recheck() {
  // The lambda that started this drops its reference once it has returned the task; without this
  // copy the object could be destroyed during a co_await.
  const std::shared_ptr<DownloadNetworkWaits> keep = shared_from_this();
  if (disposed_) co_return;
  if (deps_.startupRecovered) co_await deps_.startupRecovered();
  if (disposed_) co_return;
  QList<DownloadEntity> waiting;
  for (const DownloadEntity& row : deps_.downloads()) {
    if (row.status == DownloadStatus::waitingForNetwork) waiting.append(row);
  }
  if (waiting.isEmpty()) co_return;
  // Ending here when dispatch is not allowed comes before the probe, so no try is used up.
  if (deps_.wifiOnly && deps_.wifiOnly() && deps_.dispatchGuard) {
    const bool onWifi = co_await deps_.dispatchGuard->allowsDispatch();
    if (!onWifi || disposed_) co_return;
  }
  bool reachable = true;
  if (deps_.reachability) reachable = co_await deps_.reachability->isInternetReachable();
  if (disposed_) co_return;
  if (reachable) {
    co_await retryWaiting(std::nullopt);
    co_return;
  }

  const QDateTime now = deps_.clock ? deps_.clock() : QDateTime::currentDateTime();
  const qint64 escapeSecs = std::chrono::duration_cast<std::chrono::seconds>(deps_.timings.escapeAfter).count();
  QList<DownloadEntity> candidates;
  for (const DownloadEntity& row : std::as_const(waiting)) {
    // An id without a record yields zero wakes and an invalid time, so updatedAt is the reference.
    // With the default 600 s, a row updated at 12:00:00 is skipped at 12:09:59 and qualifies at
    // 12:10:00; once woken then, it qualifies again from 12:20:00.
    const Escape record = escapes_.value(row.id);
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
  // One row per recheck: the one with the oldest updatedAt, ties going to list order.
  const qint64 id = candidates.first().id;
  Escape record = escapes_.value(id);
  record.at = now;
  ++record.wakes;
  // Stored before the retry suspends, so an overlapping recheck already sees the new time and
  // count.
  escapes_.insert(id, record);
  core::appLogger.info(QStringLiteral("📶 Download %1 waited 10 min with a link the probe cannot reach through; "
                                      "trying it again (%2/3)")
                           .arg(id)
                           .arg(record.wakes));
  co_await retryWaiting(QSet<qint64>{id});
}

QCoro::Task<> DownloadNetworkWaits::retryWaiting(std::optional<QSet<qint64>> onlyIds) {
  const std::shared_ptr<DownloadNetworkWaits> keep = shared_from_this();
  if (disposed_) co_return;
  QList<qint64> ids;
  for (const DownloadEntity& row : deps_.downloads()) {
    if (row.status != DownloadStatus::waitingForNetwork) continue;
    if (onlyIds && !onlyIds->contains(row.id)) continue;
    if (row.canStopAndSaveLiveRecording()) continue;
    if (deps_.recoveryPending && deps_.recoveryPending(row.id)) continue;
    ids.append(row.id);
  }
  if (ids.isEmpty()) {
    deps_.runPass();
    co_return;
  }
  core::appLogger.info(QStringLiteral("📶 Network restored — retrying %1 download(s)").arg(ids.size()));
  for (const qint64 id : std::as_const(ids)) {
    try {
      static_cast<void>(co_await deps_.repository->updateDownloadStatus(id, DownloadStatus::queued));
    } catch (...) {
      // The queue pass drops a requested id whose row did not move.
    }
    // Disposal midway leaves the remaining ids waiting and skips the pass.
    if (disposed_) co_return;
    deps_.requestStart(id);
  }
  deps_.runPass();
}

}  // namespace app::downloads
