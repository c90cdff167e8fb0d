// The retry pipeline, the automatic retries and the follow-up of a failure.

#include "features/downloads/public/queue/download_retry_coordinator.h"

#include "core/errors/app_exception.h"
#include "core/l10n/app_localizations_base.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/domain/usecases/download_command_usecases.h"
#include "features/downloads/queue/automatic_retry_schedule.h"
#include "features/downloads/queue/cdn_link_refresh.h"
#include "features/downloads/public/queue/cookie_snapshot_timeout.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/queue/retry_plan_builder.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QRandomGenerator>

#include <algorithm>

namespace app::downloads {

namespace {

// The timer lives in the coroutine frame, so it lasts until the wait ends, and the event loop
// keeps running meanwhile.
QCoro::Task<> retryPipelineSleep(std::chrono::milliseconds delay) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
}

}  // namespace

// Construction takes two steps because the due callback needs a weak pointer to an object that a
// shared_ptr already owns. The callback must stay weak: the coordinator holds the schedule, and a
// strong pointer back would keep both alive forever.
std::shared_ptr<DownloadRetryCoordinator> DownloadRetryCoordinator::create(Dependencies dependencies) {
  std::shared_ptr<DownloadRetryCoordinator> coordinator(new DownloadRetryCoordinator(std::move(dependencies)));
  AutomaticRetrySchedule::Dependencies schedule;
  // The dependencies were moved into the coordinator above, so they are read from deps_ and no
  // longer from the parameter.
  schedule.circuitBreaker = coordinator->deps_.circuitBreaker;
  schedule.retryTimeScale = coordinator->deps_.retryTimeScale;
  std::weak_ptr<DownloadRetryCoordinator> weak = coordinator;
  schedule.due = [weak](const DownloadEntity& row) {
    const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
    if (!self || self->disposed_) return;
    const qint64 id = row.id;
    self->runAutomaticFailureRecovery(id, [weak, id]() -> QCoro::Task<bool> {
      const std::shared_ptr<DownloadRetryCoordinator> live = weak.lock();
      // True counts as handled, so a coordinator that is gone causes no failure announcement.
      if (!live) co_return true;
      co_return co_await live->autoRetryDownload(id);
    });
  };
  coordinator->automatic_ = AutomaticRetrySchedule::create(std::move(schedule));
  return coordinator;
}

DownloadRetryCoordinator::DownloadRetryCoordinator(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadRetryCoordinator::~DownloadRetryCoordinator() { dispose(); }

// Can run more than once: the destructor calls it again after an explicit call. The flag is set
// first, and coroutines still suspended read it before they publish to the board.
void DownloadRetryCoordinator::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (automatic_) automatic_->dispose();
}

settings::SettingsState DownloadRetryCoordinator::currentSettings() const {
  return deps_.settings ? deps_.settings() : settings::SettingsState{};
}

// ---- failures ----

DownloadRetryCoordinator::FailureTriage DownloadRetryCoordinator::triageFailure(const DownloadEntity& row) const {
  // Only decides and changes nothing; followUpFailure spends the budget and starts the work. A row
  // whose id is in cdnRefreshBudgetSpent_ is passed on as having used up its recovery.
  FailureTriage triage;
  DownloadFailureTriageInput input;
  input.recoverySpent = cdnRefreshBudgetSpent_.contains(row.id);
  input.autoRetryEnabled = currentSettings().autoRetryEnabled;
  input.disposed = disposed_;
  const DownloadFailureTriage decision = triageDownloadFailure(row, input);
  triage.code = decision.code;
  // Without a way to refresh links, the refresh is not wanted and the next follow-up may run.
  triage.cdnRefresh = decision.cdnRefresh && deps_.refreshCdnLink;
  triage.recipeFallback = decision.recipeFallback;
  triage.scheduledRetry = decision.scheduledRetry;
  return triage;
}

// Starts at most one follow-up, in fixed order: link refresh, recipe fallback, scheduled retry.
// True means that one of them has taken over the failure; false means that nothing was started for
// it.
bool DownloadRetryCoordinator::followUpFailure(const DownloadEntity& row, const FailureTriage& triage) {
  const qint64 id = row.id;
  if (triage.cdnRefresh && deps_.refreshCdnLink) {
    // Spent before the recovery starts, because its coroutine runs at once up to its first wait. A
    // failure triaged from then on already sees the budget as used and cannot start the same
    // recovery again in a loop.
    cdnRefreshBudgetSpent_.insert(id);
    std::weak_ptr<DownloadRetryCoordinator> weak = weak_from_this();
    CdnLinkRefresh refresh = deps_.refreshCdnLink;
    runAutomaticFailureRecovery(id, [weak, refresh, row]() -> QCoro::Task<bool> {
      auto retry = [weak](qint64 retryId) -> QCoro::Task<bool> {
        const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
        if (!self) co_return false;
        DownloadRetryOptions options;
        // Manual makes this retry skip the backoff wait and cancel a scheduled automatic retry,
        // while askedByUser = false still lets retry() record its source as automatic.
        options.manual = true;
        options.askedByUser = false;
        co_return co_await self->retry(retryId, options);
      };
      // Lets the refresh ask between its waits whether to stop. A destroyed coordinator counts as
      // disposed.
      auto disposed = [weak]() {
        const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
        return !self || self->disposed_;
      };
      co_return co_await refresh(row, retry, disposed);
    });
    return true;
  }
  if (triage.recipeFallback) {
    // Shares one budget with the link refresh: a row that has had either of the two is triaged as
    // spent next time.
    cdnRefreshBudgetSpent_.insert(id);
    std::weak_ptr<DownloadRetryCoordinator> weak = weak_from_this();
    runAutomaticFailureRecovery(id, [weak, id]() -> QCoro::Task<bool> {
      const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
      if (!self) co_return false;
      co_return co_await self->autoRetryDownload(id, true);
    });
    return true;
  }
  if (triage.scheduledRetry) {
    automatic_->schedule(row, triage.code);
    return true;
  }
  return false;
}

// A recovery can be in one of several stages: waiting in the schedule, running here, parked for a
// slot or being replayed by the dispatcher. Checking fewer of them would make a recovery seem
// finished while it moves from one to the next.
bool DownloadRetryCoordinator::hasPendingAutomaticFailureRecovery(qint64 id) const {
  return automatic_->hasPending(id) || runningRecoveryIds_.contains(id) ||
         deps_.dispatcher->parking().isReplaying(id) || deps_.dispatcher->parking().isParked(id);
}

void DownloadRetryCoordinator::resetCdnRefreshBudgetForExplicitRetry(qint64 id) {
  // The budget comes back only when no automatic recovery is under way. Otherwise the one still
  // running could fail and be granted a second round by the user's click.
  if (!hasPendingAutomaticFailureRecovery(id)) cdnRefreshBudgetSpent_.remove(id);
}

// ---- explicit retries ----

QCoro::Task<> DownloadRetryCoordinator::retryDownload(qint64 id) { co_await retryDownloadAccepted(id); }

QCoro::Task<bool> DownloadRetryCoordinator::retryDownloadAccepted(qint64 id) {
  // Holds the coordinator alive while this coroutine is suspended; without it, the last owner
  // could let go during a wait and the code after it would use a destroyed object. The other
  // coroutines here do the same.
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  resetCdnRefreshBudgetForExplicitRetry(id);
  DownloadRetryOptions options;
  options.manual = true;
  options.askedByUser = true;
  co_return co_await retry(id, options);
}

QCoro::Task<QSet<qint64>> DownloadRetryCoordinator::bulkRetryAcceptedIds(QSet<qint64> ids) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  // The ids are copied before the first wait, since each retry can publish a new list and the loop
  // must not walk a list that changes under it. Rows that cannot be retried or are already being
  // retried are left out without a message.
  QList<qint64> selected;
  for (const DownloadEntity& row : std::as_const(deps_.board.state().downloads)) {
    if (ids.contains(row.id) && row.canRetry() && !retryInFlightIds_.contains(row.id)) selected.append(row.id);
  }
  QSet<qint64> accepted;
  for (const qint64 id : selected) {
    // Noted before retry() runs, which records its own source only when the id has none; the bulk
    // origin would otherwise be lost.
    if (!sources_.contains(id)) sources_.note(id, RetrySource::bulk);
    resetCdnRefreshBudgetForExplicitRetry(id);
    DownloadRetryOptions options;
    options.manual = true;
    options.askedByUser = true;
    // The retries run one after another. One that throws is logged and counts as not accepted, and
    // the remaining ids still get their turn.
    try {
      const bool ok = co_await retry(id, options);
      if (ok) accepted.insert(id);
    } catch (...) {
      core::appLogger.error(QStringLiteral("Bulk retry failed for %1").arg(id), core::exceptionFromCurrent());
    }
  }
  co_return accepted;
}

QCoro::Task<std::pair<int, int>> DownloadRetryCoordinator::bulkRetry(QSet<qint64> ids) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  // Filtered here as well, so that the second number counts only rows that were really tried. With
  // 5 ids of which 2 cannot be retried, 3 are selected; if 2 of them are accepted, the answer is
  // {2, 1}. Accepted also covers a retry parked for a slot, not only one that has started.
  QSet<qint64> selected;
  for (const DownloadEntity& row : std::as_const(deps_.board.state().downloads)) {
    if (ids.contains(row.id) && row.canRetry() && !retryInFlightIds_.contains(row.id)) selected.insert(row.id);
  }
  const QSet<qint64> accepted = co_await bulkRetryAcceptedIds(selected);
  const int ok = static_cast<int>(accepted.size());
  const int rest = static_cast<int>(selected.size()) - ok;
  core::appLogger.info(QStringLiteral("Bulk retry: %1 ok, %2 failed").arg(ok).arg(rest));
  co_return std::pair<int, int>{ok, rest};
}

QCoro::Task<bool> DownloadRetryCoordinator::redownloadMissingFileAccepted(qint64 id) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  resetCdnRefreshBudgetForExplicitRetry(id);
  DownloadRetryOptions options;
  options.manual = true;
  options.askedByUser = true;
  options.restartFromBeginning = true;
  co_return co_await retry(id, options);
}

// Stops the download first and resumes it only when a fresh read shows it paused. The row can
// complete, fail or vanish while the stop is under way, so the result of the stop alone does not
// decide.
QCoro::Task<bool> DownloadRetryCoordinator::restartStalledDownload(qint64 id) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  core::Result<void> stopped = core::Result<void>::success();
  try {
    stopped = co_await deps_.repository->stopStalledDownloadForRestart(id);
  } catch (...) {
    stopped = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  const CommandTarget target = co_await deps_.dispatcher->checks().commandTarget(id);
  if (stopped.isFailure() || target.status != DownloadStatus::paused) {
    // A row that is gone or has reached a final status needs no restart, which counts as success
    // even when the stop itself reported a failure.
    const bool settled = target.removed || target.status == DownloadStatus::completed ||
                         target.status == DownloadStatus::failed || target.status == DownloadStatus::cancelled;
    if (settled) co_return true;
    // Null when the stop succeeded but the row is still not paused; the log then shows the status
    // label and the user gets the generic message.
    const core::ExceptionPtr error = stopped.exceptionOrNull();
    core::appLogger.warning(QStringLiteral("Restart of stalled download %1 refused: %2")
                                .arg(id)
                                .arg(error ? core::readableMessage(error) : target.label()));
    if (!disposed_) {
      DownloadsState::Changes changes;
      changes.error = error ? core::readableMessage(error) : l10n::translate(QStringLiteral("downloads.startFailedGeneric"));
      deps_.board.publish(deps_.board.state().copyWith(std::move(changes)));
    }
    co_return false;
  }
  // resumeDownload records no source itself, so it is noted here and taken back when the resume is
  // refused.
  sources_.note(id, RetrySource::auto_);
  const bool resumed = co_await resumeDownload(id);
  if (!resumed) sources_.forget(id);
  co_return resumed;
}

QCoro::Task<bool> DownloadRetryCoordinator::resumeDownload(qint64 id, core::ProcessRecoveryScope recovery) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  // A recovery already waits for a slot, so a second one is not started. The answer is true only
  // while the gate lets this download through.
  if (deps_.dispatcher->parking().isParked(id)) co_return !deps_.dispatcher->checks().gateClosedFor(id, recovery);
  // Taken before the first wait. If the recovery is invalidated during the checks below, the token
  // is stale by the time admitRecovery compares it, and the attempt stops.
  const quint64 token = deps_.dispatcher->parking().tokenFor(id);
  const auto fail = [this](const core::ExceptionPtr& error) {
    if (disposed_) return;
    DownloadsState::Changes changes;
    changes.error = core::readableMessage(error);
    deps_.board.publish(deps_.board.state().copyWith(std::move(changes)));
  };
  const core::Result<bool> owned = co_await deps_.repository->isDaemonOwned(id);
  if (owned.isFailure()) {
    fail(owned.exceptionOrNull());
    co_return false;
  }
  const bool daemonOwned = owned.dataOrThrow();
  const std::optional<DownloadEntity> row = co_await deps_.dispatcher->checks().readRow(id);
  if (!row) co_return false;
  if (!co_await deps_.dispatcher->checks().vaultAllowsDispatch(*row, daemonOwned)) co_return false;
  const bool queuedLike = row->status == DownloadStatus::queued || row->status == DownloadStatus::pending;
  // Only a probe of the gate: the lease is released at once because the queue does the actual
  // start of a queued row. A refused lease ends the resume before it is reported as accepted.
  if (!daemonOwned && queuedLike && deps_.workAdmissionGate) {
    core::ProcessAdmissionLeasePtr lease = deps_.workAdmissionGate->tryAcquireWork(id, recovery);
    if (!lease) co_return false;
    lease->release();
  }

  std::shared_ptr<DownloadRepository> repository = deps_.repository;
  auto start = [repository, id, recovery]() -> QCoro::Task<core::Result<void>> {
    co_return co_await ResumeDownloadUseCase(repository).call(id, recovery);
  };
  core::Result<bool> outcome = core::Result<bool>::success(true);
  // Three cases: a daemon-owned download resumes directly without needing a slot; a queued or
  // pending one keeps the preset success, since it already waits in the queue; any other, such as
  // a paused one, goes through the slot admission.
  if (daemonOwned) {
    const core::Result<void> ran = co_await start();
    if (ran.isFailure()) outcome = core::Result<bool>::failure(ran.exceptionOrNull());
  } else if (!queuedLike) {
    std::weak_ptr<DownloadRetryCoordinator> weak = weak_from_this();
    // The replay goes through resumeDownload from the top, so ownership, row and vault are checked
    // again when a slot is free, perhaps long after parking. It holds the coordinator weakly, as a
    // parked entry must not keep it alive.
    auto replay = [weak, id]() -> QCoro::Task<bool> {
      const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
      if (!self) co_return false;
      co_return co_await self->resumeDownload(id);
    };
    outcome = co_await deps_.dispatcher->admitRecovery(*row, replay, start, token, recovery);
  }
  if (outcome.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to resume download %1").arg(id), outcome.exceptionOrNull());
    fail(outcome.exceptionOrNull());
    co_return false;
  }
  if (!outcome.dataOrThrow()) co_return false;
  core::appLogger.info(QStringLiteral("Download %1 resume accepted").arg(id));
  if (deps_.track) deps_.track(QStringLiteral("download_resume"));
  // With automatic starts switched off, a resumed row would stay in the queue, so the start is
  // requested explicitly and kept while it is blocked.
  if (!daemonOwned && !currentSettings().autoStartDownloads && !disposed_) co_await deps_.dispatcher->startNow(id, true);
  // With the gate closed, acceptance depends on what became of the row: still queued or pending
  // means that nothing started and the answer is false. A row that has vanished counts as
  // accepted.
  if (daemonOwned || !deps_.dispatcher->checks().gateClosedFor(id, recovery)) co_return true;
  const std::optional<DownloadEntity> after = co_await deps_.dispatcher->checks().readRow(id);
  co_return !after || (after->status != DownloadStatus::queued && after->status != DownloadStatus::pending);
}

// ---- the retry pipeline ----

QCoro::Task<bool> DownloadRetryCoordinator::retry(qint64 id, DownloadRetryOptions options) {
  // Keeps a source that was noted earlier, such as bulk, and otherwise derives one from the
  // options. The source is dropped on refusal unless the recovery is parked, because its later
  // replay comes through here again and still needs it.
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  if (!sources_.contains(id)) sources_.note(id, options.askedByUser ? RetrySource::row : RetrySource::auto_);
  const bool accepted = co_await retryAdmitted(id, options);
  if (!accepted && !deps_.dispatcher->parking().isParked(id)) sources_.forget(id);
  co_return accepted;
}

QCoro::Task<bool> DownloadRetryCoordinator::retryAdmitted(qint64 id, DownloadRetryOptions options) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  // The order matters: a closed gate refuses before anything is recorded, a parked recovery
  // already covers this request, and only then is the in-flight mark checked and set. No wait lies
  // between the check and the insert, so two calls cannot both pass.
  if (deps_.dispatcher->checks().gateClosed()) co_return false;
  if (deps_.dispatcher->parking().isParked(id)) co_return true;
  const quint64 token = deps_.dispatcher->parking().tokenFor(id);
  if (retryInFlightIds_.contains(id)) {
    core::appLogger.info(QStringLiteral("Duplicate retry dispatch ignored for download %1").arg(id));
    co_return false;
  }
  retryInFlightIds_.insert(id);
  // A manual retry replaces the scheduled automatic one, which could otherwise fire later for the
  // same row.
  if (options.manual) automatic_->cancel(id);
  bool accepted = false;
  // The exception is held back until the mark and the token are settled. An id left in
  // retryInFlightIds_ would make each later retry of that row look like a duplicate.
  std::exception_ptr failure;
  try {
    accepted = co_await retryOnce(id, options, token);
  } catch (...) {
    failure = std::current_exception();
  }
  retryInFlightIds_.remove(id);
  deps_.dispatcher->parking().settleToken(id, token);
  if (failure) std::rethrow_exception(failure);
  co_return accepted;
}

QCoro::Task<bool> DownloadRetryCoordinator::retryOnce(qint64 id, DownloadRetryOptions options, quint64 token) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  const QString reason =
      options.manual ? QStringLiteral("manual retry %1").arg(id) : QStringLiteral("automatic retry %1").arg(id);
  // The checks run in sequence and each can end the attempt: network, row, vault, saved plan,
  // vault again, ownership. Only after them come the backoff and the start, so a retry that is
  // refused does not first sit through a delay.
  if (!co_await deps_.dispatcher->checks().networkAllowsDispatch(reason, options.manual)) co_return false;

  core::Result<DownloadEntity> read = co_await deps_.repository->rows()->getDownloadById(id);
  if (read.isFailure()) {
    core::appLogger.error(QStringLiteral("Download %1 retry blocked because its record could not be read").arg(id),
                          read.exceptionOrNull());
    if (!disposed_) {
      DownloadsState::Changes changes;
      changes.error = core::readableMessage(read.exceptionOrNull());
      deps_.board.publish(deps_.board.state().copyWith(std::move(changes)));
    }
    co_return false;
  }
  const DownloadEntity row = read.dataOrThrow();
  if (!co_await deps_.dispatcher->checks().vaultAllowsDispatch(row)) co_return false;

  // Stays empty without a plan builder, and the repository is then called with no plan.
  std::optional<RetryDownloadPlan> plan;
  if (deps_.planBuilder) {
    BuiltRetryPlan built = co_await deps_.planBuilder->build(row);
    if (built.outcome == BuiltRetryPlan::Outcome::incompatible) {
      // Drops the parked entry and the token before the wait below, so that no replay or late
      // continuation starts a plan that has just been rejected.
      deps_.dispatcher->invalidateRecovery(id);
      co_await deps_.dispatcher->checks().rejectIncompatibleSavedPlan(row, options.manual);
      co_return false;
    }
    if (built.outcome == BuiltRetryPlan::Outcome::cookieRefreshTimedOut) {
      core::appLogger.info(QStringLiteral("Cookie refresh timed out for retry %1: ").arg(id) + built.error->toString());
      if (!disposed_) {
        DownloadsState::Changes changes;
        changes.error = cookieRefreshTimedOutMessage();
        deps_.board.publish(deps_.board.state().copyWith(std::move(changes)));
      }
      co_return false;
    }
    plan = std::move(built.plan);
  }
  if (!co_await reacquireVaultForRetry(row, options.manual)) co_return false;

  // The fallback is used when the caller asks for it, or when a manual retry follows a failure
  // whose code calls for it on a row with a browser intent. An automatic retry does not choose it
  // by itself here.
  const bool browserRecipeFallback =
      options.browserRecipeFallback ||
      (options.manual && shouldFallbackBrowserRecipeAfterFailure(row.browserIntentId, downloadFailureCode(row)));

  const core::Result<bool> owned = co_await deps_.repository->isDaemonOwned(id);
  if (owned.isFailure()) co_return false;
  const bool daemonOwned = owned.dataOrThrow();

  // Exponential backoff with up to a second of random spread, so that rows that failed together do
  // not all retry together. A retryCount of 3 waits 8 s plus 0 to 999 ms before scaling, and 0
  // waits 1 s. The clamp at 16 caps the base at 65536 s and keeps the shift in range for negative
  // or huge counts.
  if (!daemonOwned && !options.manual && options.applyRetryBackoff) {
    const qint64 exponent = std::clamp<qint64>(row.retryCount, 0, 16);
    const std::chrono::milliseconds wait = std::chrono::seconds(qint64{1} << exponent) +
                                           std::chrono::milliseconds(QRandomGenerator::global()->bounded(1000));
    co_await retryPipelineSleep(scaledRetryDelay(wait, deps_.retryTimeScale));
    // Cleared before start and replay copy the options, so that neither the repository nor a later
    // replay applies the backoff a second time.
    options.applyRetryBackoff = false;
  }
  // Must follow the sleep and the other waits: the row may have been invalidated or the
  // coordinator disposed meanwhile, and a replaced attempt must not start anything.
  if (disposed_ || !deps_.dispatcher->parking().isTokenCurrent(id, token)) co_return false;

  RetryDownloadOptions retryOptions;
  retryOptions.browserRecipeFallback = browserRecipeFallback;
  retryOptions.manualRetry = options.manual;
  retryOptions.restartFromBeginning = options.restartFromBeginning;
  std::shared_ptr<DownloadRepository> repository = deps_.repository;
  // A retry that finds its row cancelled or moved on starts nothing: it is neither a start nor a failure.
  auto skipped = std::make_shared<bool>(false);
  // The flag is shared because admission takes its own copy of this function; a plain local
  // captured by value would never show the result here. If the retry is parked, start does not run
  // and the flag stays false.
  auto start = [repository, id, options, plan, retryOptions, skipped]() -> QCoro::Task<core::Result<void>> {
    const core::Result<RetryStart> ran = co_await repository->retryDownload(
        id, options.applyRetryBackoff, options.consumeRetryAttempt, plan, retryOptions);
    if (ran.isFailure()) co_return core::Result<void>::failure(ran.exceptionOrNull());
    *skipped = ran.dataOrThrow() == RetryStart::skipped;
    co_return core::Result<void>::success();
  };

  core::Result<bool> outcome = core::Result<bool>::success(false);
  // A daemon-owned download takes no slot and starts directly. Any other is started or parked by
  // the dispatcher, and its replay runs the whole pipeline again, so the row and plan are read
  // afresh when a slot is free.
  if (daemonOwned) {
    const core::Result<void> ran = co_await start();
    outcome = ran.isSuccess() ? core::Result<bool>::success(true) : core::Result<bool>::failure(ran.exceptionOrNull());
  } else {
    std::weak_ptr<DownloadRetryCoordinator> weak = weak_from_this();
    auto replay = [weak, id, options]() -> QCoro::Task<bool> {
      const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
      if (!self) co_return false;
      co_return co_await self->retry(id, options);
    };
    outcome = co_await deps_.dispatcher->admitRecovery(row, replay, start, token);
  }

  if (outcome.isFailure()) {
    const core::ExceptionPtr error = outcome.exceptionOrNull();
    // A failed manual retry is shown to the user. An automatic one is only logged here; its false
    // answer leads runAutomaticFailureRecovery to announce the failed row.
    if (options.manual) {
      core::appLogger.error(QStringLiteral("Failed to retry download %1").arg(id), error);
      if (!disposed_) {
        DownloadsState::Changes changes;
        changes.error = core::readableMessage(error);
        deps_.board.publish(deps_.board.state().copyWith(std::move(changes)));
      }
    } else {
      core::appLogger.warning(
          QStringLiteral("Automatic retry of download %1 refused: %2").arg(id).arg(core::readableMessage(error)));
    }
    co_return false;
  }
  if (!outcome.dataOrThrow()) co_return false;
  if (*skipped) {
    // Nothing to tell the user and nothing to count: a later start is not this retry's.
    core::appLogger.info(QStringLiteral("Retry of download %1 did not start: the row changed meanwhile").arg(id));
    sources_.forget(id);
    // True, although nothing started: false would count as a refusal, and an automatic recovery
    // would then announce a failure for a row that has moved on.
    co_return true;
  }
  // Used for the log line only: the video format wins over the audio format, and without either it
  // reads default.
  const QString container = plan && plan->videoFormat   ? *plan->videoFormat
                            : plan && plan->audioFormat ? *plan->audioFormat
                                                        : QStringLiteral("default");
  core::appLogger.info(QStringLiteral("🔄 Download %1 retry accepted (container=%2)").arg(id).arg(container));
  co_return true;
}


QCoro::Task<bool> DownloadRetryCoordinator::reacquireVaultForRetry(DownloadEntity row, bool manual) {
  // Only rows that save into the vault inbox need this, and without a vault there is nothing to
  // reacquire. The vault answers with a refusal text to show to the user, or with nothing when the
  // retry may go on.
  if (!looksLikeVaultInboxPath(row.savePath) || !deps_.vault) co_return true;
  const std::shared_ptr<VaultDispatchAccess> vault = deps_.vault;
  const std::optional<QString> refusal = co_await vault->reacquireForRetry(row.id, manual);
  if (!refusal) co_return true;
  if (!disposed_) {
    DownloadsState::Changes changes;
    changes.error = *refusal;
    deps_.board.publish(deps_.board.state().copyWith(std::move(changes)));
  }
  co_return false;
}

// ---- automatic retries ----

QCoro::Task<bool> DownloadRetryCoordinator::autoRetryDownload(qint64 id, bool browserRecipeFallback) {
  const std::shared_ptr<DownloadRetryCoordinator> keep = shared_from_this();
  if (!browserRecipeFallback) {
    // Points into the published list, so it is used only before the first wait; a publish during a
    // wait could replace that list.
    const DownloadEntity* found = nullptr;
    for (const DownloadEntity& row : std::as_const(deps_.board.state().downloads)) {
      if (row.id == id) {
        found = &row;
        break;
      }
    }
    if (!found || found->status != DownloadStatus::failed) {
      core::appLogger.info(QStringLiteral("Automatic retry of download %1 skipped: the row is %2")
                               .arg(id)
                               .arg(found ? name(found->status) : QStringLiteral("gone")));
      // The row was removed, restarted or finished before the retry came due. True marks this as
      // settled, so no failure is announced. A recipe fallback skips this check and goes straight
      // to retry().
      co_return true;
    }
  }
  DownloadRetryOptions options;
  options.browserRecipeFallback = browserRecipeFallback;
  co_return co_await retry(id, options);
}

void DownloadRetryCoordinator::runAutomaticFailureRecovery(qint64 id, std::function<QCoro::Task<bool>()> action) {
  // Marked before the action starts, so hasPendingAutomaticFailureRecovery already sees the
  // recovery during its first synchronous steps.
  runningRecoveryIds_.insert(id);
  std::weak_ptr<DownloadRetryCoordinator> weak = weak_from_this();
  // The lambda captures nothing and takes everything as parameters, because nobody awaits it: its
  // closure is a temporary that dies at the end of this statement, while parameters are kept in
  // the coroutine frame. A capture would dangle after the first wait. The action must stay in the
  // frame too, as its own coroutine reads its captures.
  [](std::weak_ptr<DownloadRetryCoordinator> weak, qint64 id, std::function<QCoro::Task<bool>()> action) -> QCoro::Task<> {
    bool accepted = false;
    try {
      accepted = co_await action();
    } catch (...) {
      // A recovery that broke ends like one that gave up: the failure is announced.
      core::appLogger.error(QStringLiteral("Automatic recovery of download %1 failed").arg(id),
                            core::exceptionFromCurrent());
    }
    const std::shared_ptr<DownloadRetryCoordinator> self = weak.lock();
    if (!self) co_return;
    // Unmarked before the announcement, so that code reached from there no longer counts this
    // recovery as running.
    self->runningRecoveryIds_.remove(id);
    if (!accepted) self->notifyTerminalAfterFailedRecovery(id);
  }(weak, id, std::move(action));
}

void DownloadRetryCoordinator::notifyTerminalAfterFailedRecovery(qint64 id) {
  if (disposed_) return;
  // Looks the row up again instead of using the one that failed, since the recovery may have
  // changed it. A row that is gone or back in a non-final status is not announced, nor is one that
  // saves into the vault inbox.
  for (const DownloadEntity& row : std::as_const(deps_.board.state().downloads)) {
    if (row.id != id) continue;
    const bool terminal = row.status == DownloadStatus::completed || row.status == DownloadStatus::failed ||
                          row.status == DownloadStatus::cancelled;
    if (terminal && !looksLikeVaultInboxPath(row.savePath) && deps_.board.announceTerminal) deps_.board.announceTerminal(row);
    return;
  }
}

}  // namespace app::downloads
