/*
 * Drives a download request through its first attempt and its timed retries. The notifier calls
 * download(), which stores the request and awaits runRequest(); a retryable failure arms a timer
 * through schedule(), and the timer runs retry(), which probes the network and enters runRequest()
 * again. Each coroutine can be overtaken while it is suspended, so after an await it checks alive_
 * before touching a member, then mounted_ and, where a cancel matters, generation_. cancel() is
 * the one place that forgets a request, and it raises generation_ so that older work notices.
 */
#include "core/update/update_download_recovery.h"

#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

namespace app::core {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Used both when a request is stored and when an offer is compared with it; normalizing one side
// only would make equal builds look different.
QString normalizedChecksum(const QString& checksum) { return checksum.trimmed().toLower(); }

// Parameters, not captures: the coroutine's frame must not refer to a callback that may be replaced.
QCoro::Task<void> downloadThrough(QPointer<UpdateDownloadRecovery> recovery, UpdateDownloadRequest request) {
  if (recovery) co_await recovery->download(std::move(request));
}

}  // namespace

// An empty list turns off the retries and, through watchesWakeUps(), the reactions to wake-ups as
// well.
std::vector<milliseconds> UpdateDownloadRecovery::retryDelays(bool retriesInterruptedUpdates) {
  if (!retriesInterruptedUpdates) return {};
  return {milliseconds(5000), milliseconds(15000), milliseconds(30000)};
}

UpdateDownloadRecovery::UpdateDownloadRecovery(AutoUpdateNotifier& updates, UpdateDownloader& downloader,
                                               Dependencies dependencies, QObject* parent)
    : QObject(parent), updates_(&updates), downloader_(&downloader), dependencies_(std::move(dependencies)) {
  if (!dependencies_.timers) dependencies_.timers = platformUpdateTimerFactory();
  if (dependencies_.offers) {
    // Only changes count: the offer already there is what the request, if any, was made from.
    offersConnection_ = connect(dependencies_.offers, &AppUpdateNotifier::changed, this,
                                [this] { reconcile(dependencies_.offers->state()); });
  }
  // The callbacks below are handed to the notifier, so they hold a guarded pointer and do nothing,
  // or answer false, once the recovery is gone.
  const QPointer<UpdateDownloadRecovery> self(this);
  updates.setDownloader([self](UpdateDownloadRequest request) { return downloadThrough(self, std::move(request)); });
  updates.setRecovery([self] {
    if (self) self->cancel();
  }, [self] { return self && self->hasPendingRequest(); }, [self] { return self && self->isAttemptInFlight(); });
}

// Clearing the shared flag tells suspended coroutines and a late timer callback, which hold their
// own references to it, that the members no longer exist.
UpdateDownloadRecovery::~UpdateDownloadRecovery() {
  *alive_ = false;
  disarm();
  if (updates_) {
    updates_->setDownloader({});
    updates_->setRecovery({}, {}, {});
  }
}

steady_clock::time_point UpdateDownloadRecovery::now() const {
  return dependencies_.clock ? dependencies_.clock() : steady_clock::now();
}

QCoro::Task<void> UpdateDownloadRecovery::download(UpdateDownloadRequest request) {
  // A second request is dropped, not queued. pending_ stays set while a retry is being waited for,
  // so a request made then is ignored too.
  if (!mounted_ || !updates_ || pending_ || isAttemptInFlight()) co_return;
  if (updates_->state().status == UpdateStatus::installing) co_return;
  request.checksum = normalizedChecksum(request.checksum);
  pending_ = std::move(request);
  retryCount_ = 0;
  co_await runRequest();
}

QCoro::Task<void> UpdateDownloadRecovery::runRequest() {
  if (!pending_ || !downloader_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const quint64 generation = generation_;
  // Copied because cancel() may clear pending_ while the attempt is suspended. The generation is
  // noted for the same reason, to tell afterwards whether this request is still the current one.
  const UpdateDownloadRequest request = *pending_;
  const QString source = retryCount_ > 0 ? QString::fromLatin1(kRetrySource) : request.source;
  co_await downloader_->attempt(request.address, request.checksum, request.version,
                                request.size > 0 ? std::optional<qint64>(request.size) : std::nullopt, source);
  // The flag must be read first: when it is false the recovery has been destroyed, and even
  // reading mounted_ would be invalid.
  if (!*alive || !mounted_ || !updates_) co_return;
  // The request was cancelled during the attempt. The state goes back to idle unless another
  // request is already pending, whose state must not be overwritten.
  if (generation != generation_) {
    if (!pending_) updates_->setState(UpdateState{});
    co_return;
  }
  const UpdateState ended = updates_->state();
  const auto& delays = dependencies_.retryDelays;
  // retryCount_ is the index of the next wait. With waits of 5, 15 and 30 seconds, counts 0, 1 and
  // 2 each allow a retry and count 3 ends the request, which makes four attempts at most.
  if (ended.status == UpdateStatus::failed && downloader_->lastFailureRetryable() &&
      retryCount_ < static_cast<int>(delays.size())) {
    milliseconds delay = delays[static_cast<size_t>(retryCount_)];
    // The server's hint can only lengthen the wait: at a first failure a hint of 60 seconds
    // replaces the 5, while one of 2 seconds is ignored.
    if (const auto hint = downloader_->retryAfter(); hint && *hint > delay) delay = *hint;
    nextRetry_ = now() + delay;
    // Starts from the ended state so that details such as the received bytes survive; only the
    // status and the failure are replaced.
    UpdateState waiting = ended;
    waiting.status = UpdateStatus::waitingToRetry;
    waiting.error.clear();
    waiting.failureKind.reset();
    updates_->setState(waiting);
    appLogger.info(QStringLiteral("[Update] Update download failed; retry %1 in %2 ms")
                       .arg(retryCount_ + 1)
                       .arg(delay.count()));
    emitEvent(QStringLiteral("update_download_retry_waiting"),
              {{QStringLiteral("version"), request.version},
               {QStringLiteral("source"), request.source},
               {QStringLiteral("platform"), QString::fromLatin1(UpdateDownloader::kPlatform)},
               {QStringLiteral("retry"), retryCount_ + 1},
               {QStringLiteral("received_bytes"), waiting.receivedBytes},
               {QStringLiteral("delay_ms"), static_cast<qint64>(delay.count())}});
    schedule(delay);
    co_return;
  }
  // Reached after success as well as after a final failure. It forgets the request but leaves the
  // notifier's state as the attempt set it.
  cancel();
}

void UpdateDownloadRecovery::schedule(std::optional<milliseconds> delay) {
  if (!mounted_ || !pending_) return;
  milliseconds wait = delay.value_or(kWakeDelay);
  const steady_clock::time_point at = now();
  if (nextRetry_) {
    // Rounded up, because a timer cut down to whole milliseconds could fire just before
    // nextRetry_, and retry() would have to schedule again. 1.2 ms left becomes 2 ms.
    const auto remaining = std::chrono::ceil<milliseconds>(*nextRetry_ - at);
    // A wake-up never brings a retry forward past its time.
    if (wait < remaining) wait = remaining;
  }
  const steady_clock::time_point due = at + wait;
  // A timer that is due no later is kept. So a wake-up changes nothing during the normal wait, but
  // it does replace the 30-second offline wait with one of 250 ms once nextRetry_ has passed.
  if (timer_ && timerDue_ && *timerDue_ <= due) return;
  disarm();
  timerDue_ = due;
  timer_ = dependencies_.timers(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
    const auto living = alive.lock();
    if (!living || !*living) return;
    // The fired timer is forgotten before retry() runs; otherwise schedule() would take its past
    // due time for an armed timer and return without setting a new one.
    timer_.reset();
    timerDue_.reset();
    runDetached(retry(), QStringLiteral("[Update] download retry"));
  });
}

void UpdateDownloadRecovery::disarm() {
  if (timer_) timer_->cancel();
  timer_.reset();
  timerDue_.reset();
}

QCoro::Task<void> UpdateDownloadRecovery::retry() {
  const std::shared_ptr<bool> alive = alive_;
  const quint64 generation = generation_;
  if (!mounted_ || !pending_ || isAttemptInFlight()) co_return;
  // Too early, or another probe is still waiting for its answer: look again later, so that two
  // probes never run side by side.
  if ((nextRetry_ && *nextRetry_ > now()) || probing_) {
    schedule();
    co_return;
  }
  probing_ = true;
  const bool online = co_await probe();
  if (!*alive) co_return;
  probing_ = false;
  // After a cancel during the probe this run must end before disarm(), since a timer armed by now
  // may belong to a newer request.
  if (!mounted_ || generation != generation_) co_return;
  // A wake-up during the probe may have armed a timer, which this run makes needless.
  disarm();
  if (!online) {
    appLogger.info(QStringLiteral("[Update] Offline at retry time; probing again later"));
    // retryCount_ is not raised, so being offline uses up none of the retries.
    schedule(kOfflineDelay);
    co_return;
  }
  ++retryCount_;
  co_await runRequest();
}

QCoro::Task<bool> UpdateDownloadRecovery::probe() {
  if (!dependencies_.online) co_return true;
  const auto answer = std::make_shared<OneShot<bool>>();
  // A broken check never holds the retries back: no answer in time counts as online.
  const std::unique_ptr<AppUpdateTimerHandle> budget =
      dependencies_.timers(kProbeBudget, [answer] { answer->complete(true); });
  // The check runs detached and owns copies of the test and the answer, so it may outlast both the
  // budget and this object. They are passed as parameters because captures would die with the
  // temporary lambda while its coroutine is suspended.
  runDetached(
      [](OnlineTest online, std::shared_ptr<OneShot<bool>> answer) -> QCoro::Task<void> {
        bool result = true;
        try {
          result = co_await online();
        } catch (const std::exception& error) {
          appLogger.warning(QStringLiteral("[Update] Network probe failed: "), error);
        }
        answer->complete(result);
      }(dependencies_.online, answer),
      QStringLiteral("[Update] network probe"));
  const bool online = co_await answer->wait();
  budget->cancel();
  co_return online;
}

// Clearing nextRetry_ here matters to the next request: download() does not reset it, and an old
// time would hold back that request's retries.
void UpdateDownloadRecovery::cancel() {
  ++generation_;
  if (downloader_ && downloader_->isAttemptInFlight()) downloader_->abort();
  disarm();
  pending_.reset();
  nextRetry_.reset();
  retryCount_ = 0;
}

void UpdateDownloadRecovery::reconcile(const std::optional<UpdateCheckResponse>& offer) {
  if (!pending_) return;
  // Version and checksum identify the build. A new checksum under the same version cancels the
  // download, while a changed address or size alone does not.
  if (offer && offer->update_available && offer->version == pending_->version &&
      normalizedChecksum(offer->checksum) == pending_->checksum) {
    return;
  }
  appLogger.info(QStringLiteral("[Update] The offer changed; cancelling the download of %1").arg(pending_->version));
  // Read before cancel(), which aborts the attempt and would hide that one was running.
  const bool running = isAttemptInFlight();
  cancel();
  // A running attempt ends aborted, and its end returns the state to idle.
  if (!running && mounted_ && updates_) updates_->setState(UpdateState{});
}

void UpdateDownloadRecovery::wake() {
  if (!mounted_ || !updates_ || updates_->state().status != UpdateStatus::waitingToRetry) return;
  schedule();
}

void UpdateDownloadRecovery::applicationStateChanged(Qt::ApplicationState state) {
  if (watchesWakeUps() && state == Qt::ApplicationActive) wake();
}

void UpdateDownloadRecovery::onlineChanged(bool online) {
  if (watchesWakeUps() && online) wake();
}

// Once mounted_ is false, an attempt that was aborted here returns from runRequest() without
// setting the state. Later calls do nothing.
void UpdateDownloadRecovery::dispose() {
  if (!mounted_) return;
  cancel();
  disconnect(offersConnection_);
  mounted_ = false;
}

void UpdateDownloadRecovery::emitEvent(const QString& event, const UpdateEventProperties& properties) {
  if (dependencies_.event) dependencies_.event(event, properties);
}

}  // namespace app::core
