// The queue pass, queued starts, start-now and the parking lot of recoveries waiting for a slot.

#include "features/downloads/queue/download_queue_dispatcher.h"

#include "core/errors/app_exception.h"
#include "core/l10n/app_localizations_base.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/platform_style_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/queue/retry_plan_builder.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

namespace {

bool dispatcherQueuedOrPending(DownloadStatus status) {
  return status == DownloadStatus::queued || status == DownloadStatus::pending;
}

}  // namespace

// Working state of a single pass, handed to holdFor by reference. free counts the slots stages A
// and B may still fill, probedCircuitKeys the half-open circuits this pass has already let a row
// through for, and shortestHold the earliest moment at which a held row is worth another look.
struct DownloadQueueDispatcher::PassContext {
  quint64 generation = 0;
  int limit = 1;
  int free = 0;
  QSet<qint64> daemonOwned;
  QSet<QString> probedCircuitKeys;
  std::optional<std::chrono::seconds> shortestHold;
};

// Ownership by a shared_ptr is required: runPass and the coroutines call weak_from_this and
// shared_from_this, which work only on an object that a shared_ptr already owns.
std::shared_ptr<DownloadQueueDispatcher> DownloadQueueDispatcher::create(Dependencies dependencies) {
  return std::shared_ptr<DownloadQueueDispatcher>(new DownloadQueueDispatcher(std::move(dependencies)));
}

DownloadDispatchChecks::Dependencies DownloadQueueDispatcher::checksFor(const Dependencies& deps,
                                                                     const DownloadQueueDispatcher* self) {
  DownloadDispatchChecks::Dependencies checks;
  checks.repository = deps.repository;
  checks.workAdmissionGate = deps.workAdmissionGate;
  checks.dispatchGuard = deps.dispatchGuard;
  checks.vault = deps.vault;
  checks.state = deps.board.state;
  checks.publish = deps.board.publish;
  // The flag is read at each call, so the checks notice a dispose that happens while one of them
  // is suspended.
  checks.disposed = [self] { return self->disposed_; };
  return checks;
}

// checksFor reads deps_, so deps_ has to be declared ahead of checks_ in the class: members are
// initialised in declaration order, whatever the order written here.
DownloadQueueDispatcher::DownloadQueueDispatcher(Dependencies dependencies)
    : deps_(std::move(dependencies)), checks_(checksFor(deps_, this)), holds_([this] {
        if (!disposed_) runPass();
      }) {
  queueKickTimer_.setSingleShot(true);
  breakerHoldTimer_.setSingleShot(true);
  connect(&queueKickTimer_, &QTimer::timeout, this, [this] {
    if (!disposed_) runPass();
  });
  connect(&breakerHoldTimer_, &QTimer::timeout, this, [this] {
    if (!disposed_) runPass();
  });
}

DownloadQueueDispatcher::~DownloadQueueDispatcher() { dispose(); }

// Running coroutines are not cancelled here. They look at disposed_ after their suspension points
// and leave by themselves, which is why the flag is set before anything else is torn down. A
// second call, such as the one from the destructor, does nothing.
void DownloadQueueDispatcher::dispose() {
  if (disposed_) return;
  disposed_ = true;
  parking_.clear();
  queueKickTimer_.stop();
  breakerHoldTimer_.stop();
}

settings::SettingsState DownloadQueueDispatcher::currentSettings() const {
  return deps_.settings ? deps_.settings() : settings::SettingsState{};
}

// Starting a single-shot timer that is already running restarts it, so a burst of kicks ends in
// one pass, counted from the last kick. An explicit delay replaces the configured one.
void DownloadQueueDispatcher::kick(std::optional<std::chrono::milliseconds> delay) {
  if (disposed_) return;
  queueKickTimer_.start(delay.value_or(deps_.queueKickDelay));
}

void DownloadQueueDispatcher::syncWithList(const QHash<qint64, DownloadStatus>& statusById) {
  starts_.retainRows(statusById);
  parking_.retainRows(statusById);
  // Published last, so the state shows what parking_ still holds after the new list was applied.
  publishWaitingForSlot();
}

void DownloadQueueDispatcher::runPass() {
  if (disposed_) return;
  // The detached work holds only a weak pointer while it waits, so a scheduled pass does not keep
  // the dispatcher alive; the lock inside keeps it alive for the length of the pass.
  std::weak_ptr<DownloadQueueDispatcher> weak = weak_from_this();
  runDetachedQueueWork(
      [weak]() -> QCoro::Task<> {
        if (std::shared_ptr<DownloadQueueDispatcher> self = weak.lock()) co_await self->processQueue();
      },
      QStringLiteral("[Queue] Queue pass"));
}

QCoro::Task<> DownloadQueueDispatcher::processQueue() {
  const std::shared_ptr<DownloadQueueDispatcher> keep = shared_from_this();
  if (disposed_ || checks_.gateClosed()) co_return;
  // Passes do not overlap. A request made during a pass is folded into one rerun, however many
  // arrive, and its caller gets control back at once, before that rerun has looked at anything.
  if (queuePassRunning_) {
    queuePassRerunRequested_ = true;
    co_return;
  }
  if (holds_.held()) co_return;
  co_await runQueuePass();
}

// Returns how long the row must wait for its circuit, or nullopt if it may go now. It also writes
// to the pass: the smallest hold is kept, so holds of 40 s and then 15 s leave 15 s for the
// wake-up timer.
std::optional<std::chrono::seconds> DownloadQueueDispatcher::holdFor(const DownloadEntity& row, PassContext& pass) {
  if (!deps_.circuitBreaker) return std::nullopt;
  const QString key = core::PlatformDetector::circuitKey(row.url);
  const CircuitState circuit = deps_.circuitBreaker->state(key);
  const bool probeBusy =
      pass.probedCircuitKeys.contains(key) || deps_.circuitBreaker->hasHalfOpenProbeInFlight(key);
  const std::optional<std::chrono::seconds> hold =
      breakerDispatchHold(probeBusy, deps_.circuitBreaker->remainingCooldownSeconds(key), circuit);
  if (!hold) {
    // A half-open circuit gets one row per pass. Noting the key here makes probeBusy true for the
    // next row with the same key, even before the breaker itself reports a probe in flight.
    if (circuit == CircuitState::halfOpen) pass.probedCircuitKeys.insert(key);
    return std::nullopt;
  }
  if (!pass.shortestHold || *hold < *pass.shortestHold) pass.shortestHold = hold;
  return hold;
}

// Fills free slots in three stages that share pass.free: parked recoveries, then requested starts,
// then automatic selection. Whatever ends the pass, control reaches the tail, which arms the hold
// timer, clears the running flag and passes on a failure.
QCoro::Task<> DownloadQueueDispatcher::runQueuePass() {
  PassContext pass;
  pass.generation = holds_.generation();
  queuePassRunning_ = true;
  ++queuePassCount_;
  std::exception_ptr failure;
  try {
    // The loop body runs once. It exists so that a break at its top level skips the remaining
    // stages yet still reaches the tail below.
    do {
      settings::SettingsState settings = currentSettings();
      // With auto-start off, a pass is still needed for explicit requests and for parked
      // recoveries; only when there are none of these is there nothing to do.
      if (!settings.autoStartDownloads && !starts_.hasRequests() && !parking_.hasParked()) break;
      const bool networkOk = co_await checks_.networkAllowsDispatch(QStringLiteral("queue"));
      if (!networkOk || disposed_) break;
      pass.limit = effectiveMaxConcurrent(settings.maxConcurrentDownloads);
      int active = 0;
      for (const DownloadEntity& row : std::as_const(state().downloads)) {
        if (occupiesDownloadSlot(row.status)) ++active;
      }
      if (active >= pass.limit) break;
      // With a limit of 3 and one row holding a slot, this leaves 2. The break above guarantees
      // that free starts at 1 or more.
      pass.free = pass.limit - active;

      // A thrown error is turned into a failed result, so both kinds of failure end the pass in
      // the same way below. Without the ownership set, a row that belongs to the daemon could be
      // started here a second time.
      core::Result<QSet<qint64>> owned = core::Result<QSet<qint64>>::success({});
      try {
        owned = co_await deps_.repository->getDaemonOwnedDownloadIds();
      } catch (...) {
        owned = core::Result<QSet<qint64>>::failure(core::exceptionFromCurrent());
      }
      if (owned.isFailure()) {
        core::appLogger.warning(QStringLiteral("[VRX] Queue ownership lookup failed; legacy auto-start is paused."));
        break;
      }
      pass.daemonOwned = owned.dataOrThrow();

      // Stage A: recoveries waiting for a slot.
      const QList<qint64> waitingIds = parking_.parkedIds();
      // The loop walks a copy of the ids, because entries are unparked and parked again inside it
      // and other calls may alter the lot during each await. That is also why isParked is asked
      // again for each id.
      for (const qint64 id : waitingIds) {
        if (disposed_ || checks_.gateClosed() || pass.free == 0) break;
        if ((deps_.board.retryInFlight && deps_.board.retryInFlight(id)) || !parking_.isParked(id)) continue;
        // Copied, not referenced: the entry is removed before the replay runs, and the copy is
        // needed afterwards to park it again.
        const DownloadRecoveryParking::Parked record = *parking_.parked(id);
        const std::optional<DownloadEntity> row = co_await checks_.readRow(id);
        const std::optional<DownloadRecoveryParking::Parked> still = parking_.parked(id);
        // While the row was being read, another recovery may have been parked under the same id.
        // The identity tells them apart, so the older record is not replayed in place of the newer
        // one.
        if (!still || still->identity != record.identity) continue;
        // The row is gone or has moved to another status since it was parked, so the recovery no
        // longer applies.
        if (!row || row->status != record.status) {
          parking_.unpark(id);
          publishWaitingForSlot();
          continue;
        }
        if (holdFor(*row, pass)) continue;
        // The token is read before the replay so that the code below can tell whether the recovery
        // was invalidated meanwhile. The entry leaves the lot first because the replay may itself
        // park the id again through admitRecovery.
        const std::optional<quint64> token = parking_.currentToken(id);
        parking_.unpark(id);
        parking_.beginReplay(id);
        bool started = false;
        std::exception_ptr replayFailure;
        try {
          started = co_await record.replay();
        } catch (...) {
          replayFailure = std::current_exception();
        }
        // Settles the entry unless the replay was invalidated or has parked itself again. A row
        // with an unchanged status goes back into the lot for a later pass; otherwise the token is
        // dropped. The token is tested a second time because reading the row suspends.
        if (!disposed_ && token && parking_.isTokenCurrent(id, *token) && !parking_.isParked(id)) {
          const std::optional<DownloadEntity> after = co_await checks_.readRow(id);
          if (parking_.isTokenCurrent(id, *token)) {
            if (after && after->status == record.status) parking_.park(id, record);
            else parking_.dropToken(id);
          }
        }
        parking_.endReplay(id);
        publishWaitingForSlot();
        // Rethrown only now, after endReplay and the publish, so a failing replay does not leave
        // its id marked as replaying.
        if (replayFailure) std::rethrow_exception(replayFailure);
        if (started) --pass.free;
      }
      if (disposed_ || checks_.gateClosed() || pass.free == 0) break;

      // Stage B: explicitly requested starts.
      const QList<qint64> requested = starts_.requestedIds();
      for (const qint64 id : requested) {
        if (disposed_ || pass.free == 0) break;
        // Stage A has dealt with parked ids; starting one here as well would bypass its recovery.
        if (parking_.isParked(id)) continue;
        const std::optional<DownloadEntity> row = co_await checks_.readRow(id);
        // Nothing is left to start for this request: the row is gone, has moved on, or is the
        // daemon's. The request is removed so that it does not call for further passes.
        if (!row || !dispatcherQueuedOrPending(row->status) || pass.daemonOwned.contains(id)) {
          starts_.withdraw(id);
          continue;
        }
        if (holdFor(*row, pass)) continue;
        // No generation is passed, so a hold placed during the pass does not stop a start the user
        // asked for. If it fails, the request stays and is tried again in a later pass.
        const bool started = co_await startQueuedDownload(*row, std::nullopt, true, pass.limit);
        if (started) {
          starts_.withdraw(id);
          --pass.free;
        }
      }
      if (disposed_) break;

      // Stage C: automatic selection in priority order.
      if (!currentSettings().autoStartDownloads || pass.free <= 0) break;
      QList<DownloadEntity> candidates;
      bool anyQueued = false;
      for (const DownloadEntity& row : std::as_const(state().downloads)) {
        // Requested and parked rows were the business of the two stages above; taking them here
        // would offer them twice in one pass.
        if (starts_.isRequested(row.id) || parking_.isParked(row.id)) continue;
        candidates.append(row);
        if (row.status == DownloadStatus::queued) anyQueued = true;
      }
      // The lookup is skipped when no candidate is queued.
      const QSet<qint64> heldByPause = anyQueued ? co_await downloadIdsHeldByPause() : QSet<qint64>{};
      if (disposed_) break;
      // Only an open circuit rules a row out at this point. A half-open one passes, and holdFor
      // decides below which row may probe it.
      const auto isBlocked = [this, &heldByPause](const DownloadEntity& row) {
        if (heldByPause.contains(row.id)) return true;
        return deps_.circuitBreaker &&
               deps_.circuitBreaker->state(core::PlatformDetector::circuitKey(row.url)) == CircuitState::open;
      };
      const QList<DownloadEntity> selected =
          selectQueuedDownloadsForDispatch(pass.daemonOwned, candidates, isBlocked, pass.free);
      // Each start suspends, so what was true at selection may be stale by the next candidate.
      // Settings, row and pause holds are therefore read again for each one, and the row must
      // still be queued.
      for (const DownloadEntity& candidate : selected) {
        if (disposed_) break;
        const settings::SettingsState now = currentSettings();
        if (!now.autoStartDownloads) break;
        const std::optional<DownloadEntity> row = co_await checks_.readRow(candidate.id);
        if (!row || row->status != DownloadStatus::queued) continue;
        if (holdFor(*row, pass)) continue;
        const QSet<qint64> held = co_await downloadIdsHeldByPause();
        if (held.contains(row->id)) continue;
        if (disposed_) break;
        co_await startQueuedDownload(*row, pass.generation, false, effectiveMaxConcurrent(now.maxConcurrentDownloads));
      }
      if (disposed_) break;
      // holdFor is called here only for its effect on shortestHold. Rows whose circuit is open
      // were left out of the selection, so without this sweep their cooldown would not set the
      // wake-up timer.
      for (const DownloadEntity& row : std::as_const(state().downloads)) {
        if (row.status == DownloadStatus::queued && !pass.daemonOwned.contains(row.id)) holdFor(row, pass);
      }
    } while (false);
  } catch (...) {
    failure = std::current_exception();
  }

  // Armed outside the try block, so holds collected before a failure still lead to a new pass.
  if (pass.shortestHold && !disposed_) {
    breakerHoldTimer_.stop();
    breakerHoldTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(*pass.shortestHold));
  }
  // The flag must be cleared before runPass: if it were still set, the new pass would only ask for
  // yet another rerun and stop. The stored failure is rethrown last, so an exception cannot leave
  // the queue marked as running.
  queuePassRunning_ = false;
  if (queuePassRerunRequested_ && !disposed_) {
    queuePassRerunRequested_ = false;
    runPass();
  }
  if (failure) std::rethrow_exception(failure);
}

// A failed result or a standard exception gives an empty set, so callers then go on as if no row
// were held by a pause.
QCoro::Task<QSet<qint64>> DownloadQueueDispatcher::downloadIdsHeldByPause() {
  try {
    core::Result<QSet<qint64>> held = co_await deps_.repository->rows()->getDownloadIdsHeldByPausedExecutions();
    if (held.isSuccess()) co_return held.dataOrThrow();
  } catch (const std::exception& error) {
    core::appLogger.warning(
        QStringLiteral("[Queue] Paused-playlist hold lookup failed: %1").arg(QString::fromUtf8(error.what())));
  }
  co_return QSet<qint64>{};
}

void DownloadQueueDispatcher::publishWaitingForSlot() {
  if (disposed_) return;
  QSet<qint64> keys = parking_.parkedIdSet();
  // Publishes only when the set differs, so passes that change nothing cause no state update.
  if (keys == state().waitingForSlotIds) return;
  DownloadsState::Changes changes;
  changes.waitingForSlotIds = std::move(keys);
  // The error now shown is written back with the new set, so this publish leaves it in place.
  changes.error = state().error;
  deps_.board.publish(state().copyWith(std::move(changes)));
}

// ---- created rows ----

QCoro::Task<core::Result<DownloadEntity>> DownloadQueueDispatcher::admitCreated(DownloadEntity record, int limit) {
  // Keeps the dispatcher alive across the awaits. It is declared before the Undispatch guard and
  // so destroyed after it, which the guard needs because it reaches starts_ through a plain
  // pointer. startQueuedDownload uses the same arrangement.
  const std::shared_ptr<DownloadQueueDispatcher> keep = shared_from_this();
  const qint64 id = record.id;
  // beginDispatch is the same claim that startQueuedDownload takes, so a new row cannot be started
  // by its creator and by a pass at the same time.
  if (disposed_ || !starts_.beginDispatch(id)) {
    // A pass took the row first (or the queue is closing): the row stays as created for it.
    core::appLogger.info(QStringLiteral("[Queue] New download %1 is left to the queue pass").arg(id));
    co_return core::Result<DownloadEntity>::success(std::move(record));
  }
  struct Undispatch {
    DownloadQueueDispatcher* self;
    qint64 id;
    ~Undispatch() { self->starts_.endDispatch(id); }
  } undispatch{this, id};
  // The limit matters only when there is an admission service. Without one, the row is marked as
  // downloading straight away, and the returned copy gets that status without being read again.
  if (deps_.slotAdmission) co_return co_await deps_.slotAdmission->prepare(std::move(record), limit);
  const core::Result<void> written =
      co_await deps_.repository->rows()->updateDownloadStatus(id, DownloadStatus::downloading);
  if (written.isFailure()) co_return core::Result<DownloadEntity>::failure(written.exceptionOrNull());
  DownloadEntityChanges changes;
  changes.status = DownloadStatus::downloading;
  co_return core::Result<DownloadEntity>::success(record.copyWith(changes));
}

// Holds the dispatcher weakly, so keeping this callback does not prolong its life. Once the
// dispatcher is gone, the record comes back unchanged as a success, just as when the row is left
// to the queue.
DownloadQueueDispatcher::CreationAdmission DownloadQueueDispatcher::creationAdmission(
    std::weak_ptr<DownloadQueueDispatcher> dispatcher) {
  return [dispatcher](DownloadEntity record, int limit) -> QCoro::Task<core::Result<DownloadEntity>> {
    const std::shared_ptr<DownloadQueueDispatcher> queue = dispatcher.lock();
    if (!queue) co_return core::Result<DownloadEntity>::success(std::move(record));
    co_return co_await queue->admitCreated(std::move(record), limit);
  };
}

// ---- queued starts ----

bool DownloadQueueDispatcher::shouldTerminallyFailQueuedStart(const core::ExceptionPtr& error) {
  // The cause is recognised by its exact message text. These strings must stay equal to those used
  // where the exception is raised; otherwise the row is no longer failed and remains queued for
  // more attempts.
  const auto* download = dynamic_cast<const core::DownloadException*>(error.get());
  if (!download) return false;
  return download->message() == QLatin1String("The saved browser download recipe is invalid.") ||
         download->message() == QLatin1String("The saved browser download recipe is missing.");
}

// Returns true only if the download really started; a false return may mean refused, skipped, no
// slot or failed. Only the presence of maxConcurrentForAdmission matters: it selects the path
// through slot admission, where the limit itself is read again from the settings.
QCoro::Task<bool> DownloadQueueDispatcher::startQueuedDownload(DownloadEntity download,
                                                         std::optional<quint64> automaticDispatchGeneration,
                                                         bool exposeNetworkError,
                                                         std::optional<int> maxConcurrentForAdmission) {
  const std::shared_ptr<DownloadQueueDispatcher> keep = shared_from_this();
  const qint64 id = download.id;
  if (checks_.gateClosed()) co_return false;
  if (!co_await checks_.networkAllowsDispatch(QStringLiteral("queued download %1").arg(id), exposeNetworkError)) co_return false;
  if (!co_await checks_.vaultAllowsDispatch(download)) co_return false;
  // Both checks above suspend, so the gate and the disposed flag are tested once more before the
  // row is claimed.
  if (checks_.gateClosed() || disposed_) co_return false;
  if (!starts_.beginDispatch(id)) {
    core::appLogger.info(QStringLiteral("[Queue] Duplicate dispatch ignored for download %1").arg(id));
    co_return false;
  }
  // Gives the claim back on every way out, exceptions included. A claim left behind would make
  // later starts of this row look like duplicates.
  struct Undispatch {
    DownloadQueueDispatcher* self;
    qint64 id;
    ~Undispatch() { self->starts_.endDispatch(id); }
  } undispatch{this, id};

  const DownloadEngine engine = download.engine;
  // Such a row cannot be replayed, so it is failed at once, before a plan is built or a slot is
  // asked for.
  if (engine == DownloadEngine::ytdlpPostOnce) {
    const core::Result<void> failed = co_await deps_.repository->lifecycle()->failDownload(
        id, QStringLiteral("The one-shot browser POST is no longer available; replay is disabled."));
    if (failed.isFailure()) core::appLogger.error(QStringLiteral("[Queue] Could not fail download %1").arg(id), failed);
    co_return false;
  }

  std::optional<RetryDownloadPlan> plan;
  // A nativePostOnce row takes no retry plan; its start below needs only the proxy.
  if (engine != DownloadEngine::nativePostOnce && deps_.planBuilder) {
    BuiltRetryPlan built = co_await deps_.planBuilder->build(download);
    if (built.outcome == BuiltRetryPlan::Outcome::incompatible) {
      co_await checks_.rejectIncompatibleSavedPlan(download, exposeNetworkError);
      co_return false;
    }
    if (built.outcome == BuiltRetryPlan::Outcome::cookieRefreshTimedOut) {
      // The row stays queued; the next pass or the user tries again.
      core::appLogger.info(QStringLiteral("Cookie refresh timed out for queued download %1: ").arg(id) +
                           built.error->toString());
      const QString message = cookieRefreshTimedOutMessage();
      if (!disposed_) {
        DownloadsState::Changes changes;
        changes.error = message;
        deps_.board.publish(state().copyWith(std::move(changes)));
      }
      // The note is what explainQueuedStart later hands to the caller of startNow.
      starts_.noteFailure(id, message);
      co_return false;
    }
    plan = std::move(built.plan);
  }
  if (disposed_) co_return false;

  const settings::SettingsState settings = currentSettings();
  // Nothing runs yet: the branches only build the action, which slot admission may call later or
  // not at all. It therefore captures copies and shared pointers, not references to locals.
  DownloadSlotAdmissionService::StartAction start;
  // A retry that finds its row cancelled or moved on starts nothing and takes no slot.
  auto skipped = std::make_shared<bool>(false);
  if (engine == DownloadEngine::nativePostOnce) {
    DownloadRepository::StartDownloadOptions options;
    options.proxyUrl = deps_.nextProxy ? deps_.nextProxy() : std::nullopt;
    // The answer of nextProxy wins; the proxy from the settings is used only if it gives none.
    if (!options.proxyUrl) options.proxyUrl = settings.proxyUrl;
    std::shared_ptr<DownloadRepository> repository = deps_.repository;
    start = [repository, id, options]() { return repository->startDownload(id, options); };
  } else if (engine == DownloadEngine::galleryDl) {
    DownloadRepository::StartDownloadOptions options;
    if (plan) {
      options.proxyUrl = plan->proxyUrl;
      options.galleryCookiesFile = plan->cookiesFile;
      options.galleryCookiesFromBrowser = plan->cookiesFromBrowser;
    }
    std::shared_ptr<DownloadRepository> repository = deps_.repository;
    start = [repository, id, options]() { return repository->startDownload(id, options); };
  } else {
    // The action can only report success or failure, so the third case, a retry that skipped its
    // row, travels through the shared skipped flag and is examined after admission.
    QueuedRetryStart retry = deps_.retryQueued;
    start = [retry, id, plan, skipped]() -> QCoro::Task<core::Result<void>> {
      if (!retry) {
        // No retry is bound yet: the row stays queued and says so.
        co_return core::Result<void>::failure(
            core::AppException::download(l10n::translate(QStringLiteral("downloads.startFailedGeneric"))));
      }
      const core::Result<RetryStart> ran = co_await retry(id, plan);
      if (ran.isFailure()) co_return core::Result<void>::failure(ran.exceptionOrNull());
      *skipped = ran.dataOrThrow() == RetryStart::skipped;
      co_return core::Result<void>::success();
    };
  }

  core::Result<bool> outcome = core::Result<bool>::success(false);
  try {
    // Without a limit or an admission service, the action runs directly and no slot is checked.
    if (!maxConcurrentForAdmission || !deps_.slotAdmission) {
      core::Result<void> ran = co_await start();
      outcome = ran.isSuccess() ? core::Result<bool>::success(true) : core::Result<bool>::failure(ran.exceptionOrNull());
    } else {
      std::weak_ptr<DownloadQueueDispatcher> weak = weak_from_this();
      // A function, not a number, so that a limit changed in the settings while admission is in
      // progress is the one applied. If the dispatcher is gone or disposed, it answers 1.
      auto limit = [weak]() {
        const std::shared_ptr<DownloadQueueDispatcher> self = weak.lock();
        if (!self || self->disposed_) return 1;
        return effectiveMaxConcurrent(self->currentSettings().maxConcurrentDownloads);
      };
      std::function<bool()> canStart;
      // Only automatic starts get this last check. It compares against the generation recorded
      // when the pass began, so a hold placed since then can still stop the start; for explicit
      // requests canStart stays empty.
      if (automaticDispatchGeneration) {
        const quint64 generation = *automaticDispatchGeneration;
        canStart = [weak, generation]() {
          const std::shared_ptr<DownloadQueueDispatcher> self = weak.lock();
          return self && !self->disposed_ && self->holds_.clearSince(generation);
        };
      }
      outcome = co_await deps_.slotAdmission->runIfSlotAvailable(download, limit, state().downloads, start, canStart);
    }
  } catch (...) {
    outcome = core::Result<bool>::failure(core::exceptionFromCurrent());
  }

  if (outcome.isSuccess()) {
    // A success holding false means that the start was not admitted. That is no error, so no
    // failure is noted and the row keeps its place.
    if (!outcome.dataOrThrow()) co_return false;
    // Admission counted this as a run, but the retry did nothing. Returning false keeps the pass
    // from deducting a slot for it.
    if (*skipped) {
      core::appLogger.info(QStringLiteral("[Queue] Queued download %1 did not start: the row changed meanwhile").arg(id));
      starts_.forgetFailure(id);
      co_return false;
    }
    const QString container = plan && plan->videoFormat   ? *plan->videoFormat
                              : plan && plan->audioFormat ? *plan->audioFormat
                                                          : QStringLiteral("default");
    core::appLogger.info(QStringLiteral("✅ [Queue] Queued download %1 started (container=%2)").arg(id).arg(container));
    starts_.forgetFailure(id);
    co_return true;
  }
  const core::ExceptionPtr error = outcome.exceptionOrNull();
  core::appLogger.error(QStringLiteral("❌ [Queue] Failed to start queued download %1").arg(id), error);
  const QString message = core::readableMessage(error);
  starts_.noteFailure(id, message);
  // These failures would come back on each attempt, or the request cannot be sent twice, so the
  // row is failed for good. With other errors its status is not touched here and a later pass may
  // try again.
  if (engine == DownloadEngine::nativePostOnce || shouldTerminallyFailQueuedStart(error)) {
    const core::Result<void> failed = co_await deps_.repository->lifecycle()->failDownload(id, message);
    if (failed.isFailure()) core::appLogger.error(QStringLiteral("[Queue] Could not fail download %1").arg(id), failed);
  }
  co_return false;
}

// Shows the message in the published state and gives the caller its return value in one step.
// After dispose nothing is published.
StartNowOutcome DownloadQueueDispatcher::refuseStart(const QString& message) {
  if (!disposed_) {
    DownloadsState::Changes changes;
    changes.error = message;
    deps_.board.publish(state().copyWith(std::move(changes)));
  }
  return StartNowOutcome::refused;
}

// Records an explicit request, runs a pass and then reads the row again to see what came of it. A
// missing row, a daemon-owned one and one that is no longer queued or pending count as accepted,
// since there is nothing to start here.
QCoro::Task<StartNowOutcome> DownloadQueueDispatcher::startNow(qint64 id, bool retainWhileBlocked) {
  const std::shared_ptr<DownloadQueueDispatcher> keep = shared_from_this();
  // With retainWhileBlocked, the request is recorded even though the gate is closed. The pass then
  // returns at once and the caller still gets the refusal from explainQueuedStart, but the request
  // stays in starts_ for a later pass.
  if (checks_.gateClosed() && !retainWhileBlocked) {
    co_return refuseStart(l10n::translate(QStringLiteral("downloads.startHeldForUpdate")));
  }
  const std::optional<DownloadEntity> row = co_await checks_.readRow(id);
  if (!row || disposed_) co_return StartNowOutcome::accepted;
  core::Result<bool> owned = co_await deps_.repository->isDaemonOwned(id);
  if (owned.isFailure()) co_return refuseStart(core::readableMessage(owned.exceptionOrNull()));
  if (owned.dataOrThrow()) {
    core::appLogger.info(QStringLiteral("[VRX] Start-now ignored for daemon-owned download %1; the daemon scheduler "
                                  "already owns dispatch.")
                       .arg(id));
    co_return StartNowOutcome::accepted;
  }
  if (!dispatcherQueuedOrPending(row->status)) {
    core::appLogger.info(QStringLiteral("▶️ [Queue] Start-now ignored, download %1 is already %2").arg(id).arg(name(row->status)));
    co_return StartNowOutcome::accepted;
  }
  if (!co_await checks_.vaultAllowsDispatch(*row)) {
    co_return refuseStart(l10n::translate(QStringLiteral("downloads.startNeedsVaultUnlock")));
  }
  const int limit = effectiveMaxConcurrent(currentSettings().maxConcurrentDownloads);
  core::appLogger.info(QStringLiteral("▶️ [Queue] Start requested: %1").arg(row->filename));
  // An old failure has to go first, or explainQueuedStart would report it as the result of this
  // attempt.
  starts_.forgetFailure(id);
  starts_.request(id);
  co_await processQueue();
  if (disposed_) co_return StartNowOutcome::accepted;
  const std::optional<DownloadEntity> after = co_await checks_.readRow(id);
  // Still waiting, so the reason is looked up and the request is kept. If the row has moved on,
  // the request has served its purpose and is withdrawn below.
  if (after && dispatcherQueuedOrPending(after->status)) co_return co_await explainQueuedStart(*after, limit);
  starts_.withdraw(id);
  co_return StartNowOutcome::accepted;
}

// Finds out why a requested row is still waiting, testing the most specific cause first: a failure
// noted by the attempt itself, then the closed gate, the network, an open circuit and finally the
// slots.
QCoro::Task<StartNowOutcome> DownloadQueueDispatcher::explainQueuedStart(DownloadEntity download, int limit) {
  if (const std::optional<QString> failure = starts_.failure(download.id)) {
    starts_.forgetFailure(download.id);
    co_return refuseStart(*failure);
  }
  if (checks_.gateClosed()) co_return refuseStart(l10n::translate(QStringLiteral("downloads.startHeldForUpdate")));
  if (deps_.dispatchGuard && !co_await deps_.dispatchGuard->allowsDispatch()) {
    co_return refuseStart(l10n::translate(QStringLiteral("wifiOnly.notOnWifi")));
  }
  const QString key = core::PlatformDetector::circuitKey(download.url);
  if (deps_.circuitBreaker && deps_.circuitBreaker->state(key) == CircuitState::open) {
    l10n::NamedArgs args;
    args.emplace_back(QStringLiteral("platform"), core::PlatformStyleHelper::getNameForPlatform(key));
    args.emplace_back(QStringLiteral("seconds"), QString::number(deps_.circuitBreaker->remainingCooldownSeconds(key)));
    co_return refuseStart(l10n::translate(QStringLiteral("downloads.circuitBreakerOpen"), args));
  }
  // The row itself is left out of the count. With a limit of 3, three others mean waitingForSlot,
  // while two others and a service that does not report full mean accepted.
  int others = 0;
  for (const DownloadEntity& row : std::as_const(state().downloads)) {
    if (row.id != download.id && occupiesDownloadSlot(row.status)) ++others;
  }
  const bool full =
      deps_.slotAdmission ? co_await deps_.slotAdmission->isFull(download, state().downloads, limit) : others >= limit;
  if (others < limit && !full) co_return StartNowOutcome::accepted;
  core::appLogger.warning(
      QStringLiteral("⏳ [Queue] Start request for %1 is waiting for a slot (limit=%2).").arg(download.filename).arg(limit));
  co_return StartNowOutcome::waitingForSlot;
}

// Runs start if a slot is free, and otherwise parks replay for stage A of a later pass. The token
// stands for this recovery: once it is no longer current, the result is discarded and nothing is
// parked.
QCoro::Task<core::Result<bool>> DownloadQueueDispatcher::admitRecovery(
    DownloadEntity row, std::function<QCoro::Task<bool>()> replay,
    std::function<QCoro::Task<core::Result<void>>()> start, quint64 token, core::ProcessRecoveryScope recovery) {
  const std::shared_ptr<DownloadQueueDispatcher> keep = shared_from_this();
  const qint64 id = row.id;
  // Separates two facts that the outcome alone cannot tell apart: admitted means the action was
  // called, started that it also passed its own checks and went on to run start.
  struct Admission {
    bool admitted = false;
    bool started = false;
  };
  auto admission = std::make_shared<Admission>();
  std::weak_ptr<DownloadQueueDispatcher> weak = weak_from_this();
  const auto tokenCurrent = [this, id, token]() { return parking_.isTokenCurrent(id, token); };
  DownloadSlotAdmissionService::StartAction admitted = [weak, admission, row, start, token,
                                                         recovery]() -> QCoro::Task<core::Result<void>> {
    admission->admitted = true;
    const std::shared_ptr<DownloadQueueDispatcher> self = weak.lock();
    if (!self) co_return core::Result<void>::success();
    // Time may have passed before the slot was given, so token, gate and row status are checked
    // again here. A recovery that no longer applies ends as a success with started still false.
    const std::optional<DownloadEntity> fresh = co_await self->checks_.readRow(row.id);
    const bool current = self->parking_.isTokenCurrent(row.id, token);
    if (self->disposed_ || !current || self->checks_.gateClosedFor(row.id, recovery) || !fresh || fresh->status != row.status) {
      co_return core::Result<void>::success();
    }
    admission->started = true;
    co_return co_await start();
  };

  core::Result<bool> outcome = core::Result<bool>::success(false);
  try {
    if (deps_.slotAdmission) {
      auto limit = [weak]() {
        const std::shared_ptr<DownloadQueueDispatcher> self = weak.lock();
        if (!self || self->disposed_) return 1;
        return effectiveMaxConcurrent(self->currentSettings().maxConcurrentDownloads);
      };
      outcome = co_await deps_.slotAdmission->runIfSlotAvailable(row, limit, state().downloads, admitted);
    } else {
      const core::Result<void> ran = co_await admitted();
      outcome = ran.isSuccess() ? core::Result<bool>::success(true) : core::Result<bool>::failure(ran.exceptionOrNull());
    }
  } catch (...) {
    outcome = core::Result<bool>::failure(core::exceptionFromCurrent());
  }

  // A hold for an update is the one failure treated as a wait: it goes on to the parking below,
  // while others drop the token and are returned to the caller.
  const bool heldForUpdate = outcome.isFailure() && core::isHeldForUpdate(outcome.exceptionOrNull());
  if (outcome.isFailure() && !heldForUpdate) {
    if (!disposed_ && tokenCurrent()) parking_.dropToken(id);
    co_return outcome;
  }
  if (disposed_ || !tokenCurrent()) co_return core::Result<bool>::success(false);
  // The matter is settled if start ran, or if the action was called and declined with the gate
  // open. If it declined while the gate was closed, the recovery is still wanted and falls through
  // to be parked.
  if (!heldForUpdate && (admission->started || (admission->admitted && !checks_.gateClosedFor(id, recovery)))) {
    parking_.dropToken(id);
    co_return core::Result<bool>::success(admission->started);
  }

  // The row is read again so that only a recovery that still fits is parked. Its status is stored
  // with the entry, and stage A compares against it before replaying.
  const std::optional<DownloadEntity> fresh = co_await checks_.readRow(id);
  if (disposed_ || !tokenCurrent() || !fresh || fresh->status != row.status) {
    co_return core::Result<bool>::success(false);
  }
  parking_.park(id, DownloadRecoveryParking::Parked{std::move(replay), row.status, token});
  publishWaitingForSlot();
  core::appLogger.warning(QStringLiteral("Recovery for %1 is waiting for download admission.").arg(id));
  // The gate has opened again since the start was held, so a pass is scheduled here to give the
  // parked recovery its turn.
  if (heldForUpdate && !checks_.gateClosed()) {
    queueKickTimer_.stop();
    queueKickTimer_.start(deps_.queueKickDelay);
  }
  // True here means parked with the gate open, not started, so callers cannot take true as proof
  // of a running download.
  co_return core::Result<bool>::success(!checks_.gateClosed());
}

void DownloadQueueDispatcher::invalidateRecovery(qint64 id) {
  parking_.invalidate(id);
  publishWaitingForSlot();
}

// Cancels a parked recovery only if its row was paused when it was parked. In other cases it
// returns false and changes nothing. The start request goes as well, or stage B could still pick
// the row up.
bool DownloadQueueDispatcher::withdrawWaitingResume(qint64 id) {
  const std::optional<DownloadRecoveryParking::Parked> parked = parking_.parked(id);
  if (!parked || parked->status != DownloadStatus::paused) return false;
  invalidateRecovery(id);
  starts_.withdraw(id);
  return true;
}

}  // namespace app::downloads
