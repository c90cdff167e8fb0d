/*
 * Ties the main window to its background work: it recovers source executions at construction,
 * hands executions to the home screen, runs one live-watch probe per scheduler pass, and decides
 * whether an update may be installed. Callbacks kept by other objects hold a QPointer, and the
 * free coroutines below answer with an empty result once their object is gone. An install request
 * goes through updateInstallAdmission, which takes the exclusive lease, to admitInstall, which
 * measures and may pause the work. Some refusals set one of two flags, from which
 * askAgainForRefusedRequiredInstall later starts the install once more.
 */
#include "app/shell/scheduler_wiring.h"

#include "app/shell/route_interfaces.h"
#include "core/logging/app_logger.h"
#include "core/process/one_shot.h"
#include "core/update/auto_update_notifier.h"
#include "core/utils/detached_task.h"
#include "widgets/navigation/home_screen_state.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

namespace app::shell {

// The constructor's recovery run completes this one-shot and startupRecovery() waits on a copy of
// it, so the code relies on copies sharing one state.
struct SchedulerWiring::Recovery {
  core::OneShot<work::SourceExecutionRecoveryResult> done;
};

namespace {

// Free coroutines for callbacks kept by others (see update_install_handoff.cpp).
QCoro::Task<std::optional<qint64>> wiringAdmitAutomatically(QPointer<SchedulerWiring> self, QString url,
                                                           work::SubscriptionAutoDownloadConfig config) {
  // The pointer is a coroutine parameter, so it lives in the coroutine's own frame and not in the
  // lambda that made the call. Null means the wiring is gone, which is answered as "not admitted".
  if (!self) co_return std::nullopt;
  co_return co_await self->admitFollowingDownloadAutomatically(std::move(url), std::move(config));
}

QCoro::Task<core::ProcessAdmissionLeasePtr> wiringInstallAdmission(QPointer<SchedulerWiring> self) {
  // A null lease is how a refusal is told, so a destroyed wiring refuses the install.
  if (!self) co_return core::ProcessAdmissionLeasePtr{};
  co_return co_await self->updateInstallAdmission();
}

QCoro::Task<void> wiringResumeAfterFailedInstall(QPointer<UpdateInstallHandoff> handoff) {
  if (handoff) co_await handoff->resumeWorkPausedForUpdate();
}

QCoro::Task<std::optional<QDateTime>> wiringLiveWatchRun(QPointer<SchedulerWiring> self,
                                                         QPointer<downloads::DownloadSchedulerService> scheduler) {
  if (!self || !scheduler) co_return std::nullopt;
  co_return co_await self->runLiveWatch(*scheduler);
}

QCoro::Task<void> wiringWaitForRecovery(QPointer<SchedulerWiring> self) {
  if (self) co_await self->startupRecovery();
}

QCoro::Task<void> wiringRunRecovery(QPointer<SchedulerWiring> self, core::OneShot<work::SourceExecutionRecoveryResult> done) {
  // Stays empty when the wiring is already gone. The one-shot is completed on that path too, so a
  // waiter is not left suspended.
  work::SourceExecutionRecoveryResult result;
  if (self) result = co_await self->recoverSourceExecutionsOnStartup();
  done.complete(result);
}

}  // namespace

// Missing services are replaced by null objects, so the other methods use repository_,
// notifications_ and liveWatch_ without null checks.
SchedulerWiring::SchedulerWiring(SchedulerWiringDependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), recovery_(std::make_unique<Recovery>()) {
  work::SourceExecutionServices& services = dependencies_.executions;
  repository_ = services.repository ? services.repository : work::nullSourceExecutionRepository();
  notifications_ = services.notifications ? services.notifications : work::nullSourceExecutionNotificationDelivery();
  // A new UUID for each object keeps two wirings apart as live-watch owners, even within one
  // process.
  ownerId_ = QStringLiteral("app-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (services.createLiveWatchProcessor) {
    work::SourceLiveWatchInputs inputs;
    inputs.repository = repository_;
    inputs.ownerId = ownerId_;
    QPointer<SchedulerWiring> self(this);
    // runLiveWatch keeps its own reference to the processor across its awaits, so the processor
    // can outlive this object; hence the guarded pointer.
    inputs.resumeAdmittedExecution = [self](const QString& executionId) {
      if (self) self->resumeAdmittedSourceExecution(executionId);
    };
    // A pool that comes with the services can limit work across several users of it; the fallback
    // pool belongs to this processor alone.
    inputs.preparationPermits =
        services.preparationPermits ? services.preparationPermits : std::make_shared<work::SourcePreparationPermitPool>(2);
    inputs.liveProbePermits =
        services.liveProbePermits ? services.liveProbePermits : std::make_shared<work::SourcePreparationPermitPool>(1);
    inputs.gate = dependencies_.gate ? dependencies_.gate() : nullptr;
    liveWatch_ = services.createLiveWatchProcessor(std::move(inputs));
  }
  // Covers both a missing factory and a factory that returned null.
  if (!liveWatch_) liveWatch_ = work::nullSourceLiveWatchProcessor();
  // Has to stay last: a QCoro task starts running at once, up to its first suspension, and the
  // recovery reads repository_, notifications_ and recovery_. Dropping the task object does not
  // cancel it.
  static_cast<void>(wiringRunRecovery(QPointer<SchedulerWiring>(this), recovery_->done));
}

SchedulerWiring::~SchedulerWiring() {
  // The scheduler may belong to another owner and live on after this object, so it is stopped here
  // explicitly.
  if (scheduler_) scheduler_->stop();
  if (hooksInstalled_ && dependencies_.updates) dependencies_.updates->clearHooks(this);
  if (published_ && dependencies_.followingAdmission) {
    // Later, so that a window built in the same turn can put its own admission there first.
    QPointer<work::FollowingAutoAdmissionProvider> provider(dependencies_.followingAdmission);
    // The timer callback runs after this object is gone, so it needs its own copy of the value.
    // clearIf compares with that copy: if window B has published by then, A's late call leaves B's
    // admission in place.
    work::FollowingAutoAdmissionProvider::Value mine = published_;
    QTimer::singleShot(0, provider, [provider, mine] {
      if (provider) provider->clearIf(mine);
    });
  }
}

bool SchedulerWiring::isMounted() const { return !dependencies_.mounted || dependencies_.mounted(); }

QDateTime SchedulerWiring::now() const {
  return dependencies_.clock ? dependencies_.clock() : QDateTime::currentDateTime();
}

// Recovers first, then publishes pending notifications, then lets the home screen resume. The
// repository and the deliverer are copied to locals, so they stay alive if this object is
// destroyed during an await; only the resume step is skipped then.
QCoro::Task<work::SourceExecutionRecoveryResult> SchedulerWiring::recoverSourceExecutionsOnStartup() {
  QPointer<SchedulerWiring> self(this);
  const std::shared_ptr<work::SourceExecutionRepository> repository = repository_;
  const std::shared_ptr<work::SourceExecutionNotificationDelivery> notifications = notifications_;
  try {
    const core::Result<work::SourceExecutionRecoveryResult> recovered = co_await repository->recoverAbandonedPreparation();
    // Turns a failed result into an exception, so that the one handler below logs both kinds of
    // failure.
    if (recovered.isFailure()) core::raise(recovered.exceptionOrNull());
    co_await notifications->publishPending();
    if (self) self->resumeRecoveredSourceExecutions();
    co_return recovered.dataOrThrow();
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("Durable source startup recovery failed; due work remains enabled"), error);
  }
  co_return work::SourceExecutionRecoveryResult{};
}

QCoro::Task<work::SourceExecutionRecoveryResult> SchedulerWiring::startupRecovery() const {
  // A copy in the coroutine frame: the wait goes on without touching this object, which may be
  // destroyed meanwhile.
  const core::OneShot<work::SourceExecutionRecoveryResult> done = recovery_->done;
  co_return co_await done.wait();
}

bool SchedulerWiring::startupRecoveryDone() const { return recovery_->done.isCompleted(); }

// Runs the action at once when home exists, otherwise tries once more in the next event-loop turn.
// After that second try the action is dropped without a log entry, so callers can't count on it
// having run.
void SchedulerWiring::whenHome(std::function<void(navigation::HomeScreenState&)> action) {
  if (!isMounted()) return;
  if (navigation::HomeScreenState* home = dependencies_.home ? dependencies_.home() : nullptr) {
    action(*home);
    return;
  }
  // Home may be built in this very turn: one more try after it.
  QPointer<SchedulerWiring> self(this);
  // With this object as the timer's context, the callback is dropped if the object is destroyed
  // first; mounted state and home are looked up afresh.
  QTimer::singleShot(0, this, [self, action = std::move(action)] {
    if (!self || !self->isMounted() || !self->dependencies_.home) return;
    if (navigation::HomeScreenState* home = self->dependencies_.home()) action(*home);
  });
}

void SchedulerWiring::resumeRecoveredSourceExecutions() {
  whenHome([](navigation::HomeScreenState& home) { home.resumePlaylistExecutions(); });
}

void SchedulerWiring::resumeAdmittedSourceExecution(const QString& executionId) {
  whenHome([executionId](navigation::HomeScreenState& home) {
    static_cast<void>(home.runPlaylistExecution(executionId));
  });
}

QCoro::Task<std::optional<qint64>> SchedulerWiring::admitFollowingDownload(QString url) {
  QPointer<SchedulerWiring> self(this);
  if (!dependencies_.waitForHome) co_return std::nullopt;
  navigation::HomeScreenState* home = co_await dependencies_.waitForHome();
  // Waiting for home can take long enough for the window to close, so everything is checked again
  // before home is used. The caller gets nullopt both for no home and for a closed window.
  if (!self || !self->isMounted() || !home) co_return std::nullopt;
  co_return co_await home->admitFollowingDownload(std::move(url));
}

QCoro::Task<std::optional<qint64>> SchedulerWiring::admitFollowingDownloadAutomatically(
    QString url, work::SubscriptionAutoDownloadConfig config) {
  QPointer<SchedulerWiring> self(this);
  if (!dependencies_.waitForHome) co_return std::nullopt;
  navigation::HomeScreenState* home = co_await dependencies_.waitForHome();
  if (!self || !self->isMounted() || !home) co_return std::nullopt;
  co_return co_await home->admitFollowingDownloadAutomatically(std::move(url), config);
}

void SchedulerWiring::publishFollowingAdmission() {
  if (!isMounted() || !dependencies_.followingAdmission) return;
  QPointer<SchedulerWiring> self(this);
  // Kept as a member because the destructor needs the same value to withdraw it. The callback
  // holds a guarded pointer, as the provider or a reader of it may keep the value longer than this
  // object lives.
  published_ = std::make_shared<const work::FollowingAutoAdmission>(
      [self](QString url, work::SubscriptionAutoDownloadConfig config) {
        return wiringAdmitAutomatically(self, std::move(url), std::move(config));
      });
  dependencies_.followingAdmission->setValue(published_);
}

void SchedulerWiring::installUpdateHooks() {
  core::AutoUpdateNotifier* updates = dependencies_.updates;
  if (!updates) return;
  // Tells the destructor that there are hooks to clear. They are registered with this object as
  // owner, and askAgainForRefusedRequiredInstall does nothing once another owner has replaced it.
  hooksInstalled_ = true;
  QPointer<SchedulerWiring> self(this);
  QPointer<UpdateInstallHandoff> handoff(dependencies_.handoff);
  updates->setHooks(
      this, [self] { return wiringInstallAdmission(self); },
      [handoff] { return wiringResumeAfterFailedInstall(handoff); });
  // The dialog of a required update says it installs once the running work has finished: when
  // the last start or writer gives its admission back, the refused install is asked again.
  if (core::ProcessWorkAdmissionGate* gate = dependencies_.gate ? dependencies_.gate() : nullptr) {
    // Both signals lead to the same slot. A second call for one event does no harm, since the slot
    // clears askAgainWhenSettled_ before it asks.
    connect(gate, &core::ProcessWorkAdmissionGate::workSettled, this,
            &SchedulerWiring::askAgainForRefusedRequiredInstall);
    connect(gate, &core::ProcessWorkAdmissionGate::changed, this, &SchedulerWiring::askAgainForRefusedRequiredInstall);
  }
  if (const std::shared_ptr<ConversionQueueActivity>& conversions = dependencies_.conversions) {
    connect(conversions.get(), &ConversionQueueActivity::activeJobCountChanged, this, [this] {
      // Passes the request from the conversion flag to askAgainWhenSettled_, the one the slot
      // reads. If the gate is still busy when the timer fires, the flag stays set and a later gate
      // signal picks it up.
      if (!askAgainWhenConversionsChange_) return;
      askAgainWhenConversionsChange_ = false;
      askAgainWhenSettled_ = true;
      // Never inside the queue's own notification.
      QTimer::singleShot(0, this, &SchedulerWiring::askAgainForRefusedRequiredInstall);
    });
  }
}

void SchedulerWiring::askAgainForRefusedRequiredInstall() {
  core::AutoUpdateNotifier* updates = dependencies_.updates;
  core::ProcessWorkAdmissionGate* gate = dependencies_.gate ? dependencies_.gate() : nullptr;
  if (!updates || !gate || !isMounted() || updates->hooksOwner() != this) return;
  // Returning here keeps the flag, so the request waits for the next signal. Example: with two
  // pieces of work running, the signal after the first one ends still sees a count of 1 and
  // returns; the next sees 0 and goes on.
  if (!askAgainWhenSettled_ || gate->runningWorkCount() > 0 || gate->isInstallHeld() || gate->isQuitting() ||
      gate->isDisposed()) {
    return;
  }
  // Cleared before the checks below, so one refusal leads to at most one new request. If that is
  // refused for running work too, updateInstallAdmission sets the flag again.
  askAgainWhenSettled_ = false;
  // Only an install the user asked for and that was refused for running work, of a required
  // update that is still the one on offer.
  const core::UpdateState& state = updates->state();
  const std::optional<core::UpdateCheckResponse> offer = updates->offer();
  if (!state.isReadyToInstall() || state.error != QLatin1String(core::AutoUpdateNotifier::kWaitingForIdleError) ||
      !offer || !offer->is_mandatory || !updates->hasCurrentInstallAuthority()) {
    return;
  }
  core::appLogger.info(QStringLiteral("The running work has settled: asking again for the required update's install"));
  core::runDetached(updates->installAndRestart(), QStringLiteral("[Updates]"));
}

// Checks for updates first, so that the decision rests on the current offer, then takes the lease
// before measuring, so that the measurement is made with the gate already held. A non-null result
// is a lease still held, which passes to the caller.
QCoro::Task<core::ProcessAdmissionLeasePtr> SchedulerWiring::updateInstallAdmission() {
  QPointer<SchedulerWiring> self(this);
  core::AutoUpdateNotifier* updates = dependencies_.updates;
  if (!updates) co_return core::ProcessAdmissionLeasePtr{};
  co_await updates->checkForUpdatesNow();
  // The check suspends, so the window or the install authority may have been lost in the meantime.
  if (!self || !isMounted() || !updates->hasCurrentInstallAuthority()) co_return core::ProcessAdmissionLeasePtr{};
  core::ProcessWorkAdmissionGate* gate = dependencies_.gate ? dependencies_.gate() : nullptr;
  // Without a gate nothing else competes for the install; the lease is a plain token then.
  core::ProcessAdmissionLeasePtr lease =
      gate ? gate->tryAcquireInstall() : std::make_shared<core::ProcessAdmissionLease>(std::function<void()>());
  if (!lease) {
    // Running work holds the gate (a start until it returns, a writer while it writes), or
    // another install does: asked again once it is given back. Refusals for the work measured
    // below are not: pausing and resuming that work would go round and round.
    const std::optional<core::UpdateCheckResponse> offer = updates->offer();
    // The gate is not null here, since without one the lease above is always made. The assignment
    // also clears an older request: a mandatory offer with one running start gives true, an
    // optional offer gives false.
    askAgainWhenSettled_ = offer && offer->is_mandatory && !gate->isQuitting() &&
                           (gate->runningWorkCount() > 0 || gate->isInstallHeld());
    co_return core::ProcessAdmissionLeasePtr{};
  }
  if (!isMounted()) {
    lease->release();
    co_return core::ProcessAdmissionLeasePtr{};
  }
  QPointer<UpdateInstallHandoff> handoff(dependencies_.handoff);
  // A coroutine can't co_await inside a catch handler, so the failure is remembered and the paused
  // work is resumed below.
  bool failed = false;
  try {
    const bool admitted = co_await admitInstall(lease);
    if (admitted) co_return lease;
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Could not establish authoritative update install admission: "), error);
    failed = true;
  }
  // On some refusals admitInstall has released the lease already, so this can be a second release.
  // It comes before the resume because a held install lease refuses resumed work.
  lease->release();
  if (failed && handoff) co_await handoff->resumeWorkPausedForUpdate();
  co_return core::ProcessAdmissionLeasePtr{};
}

// Measures, pauses what can be picked up again, records the pause, then measures once more. Each
// await is followed by a check that this object still exists.
QCoro::Task<bool> SchedulerWiring::admitInstall(core::ProcessAdmissionLeasePtr lease) {
  // False refuses (the lease is released by then, or by the caller); a throw is a failure after
  // which paused work must come back. Paused work is only resumed once the lease is released: the
  // held install lease refuses it.
  QPointer<SchedulerWiring> self(this);
  if (!dependencies_.measure) co_return false;
  const core::Result<core::ActiveWorkActivity> measured = co_await dependencies_.measure(true);
  if (!self) co_return false;
  // A failed measurement throws here and so counts as a failure, not as a refusal.
  const core::ActiveWorkActivity activity = measured.dataOrThrow();
  // With nothing running, an optional update is admitted as well as a mandatory one.
  if (!activity.hasActiveWork()) co_return true;
  const std::optional<core::UpdateCheckResponse> offer = dependencies_.updates->offer();
  QPointer<UpdateInstallHandoff> handoff(dependencies_.handoff);
  // Only a mandatory update stops running work, and only work that can be picked up again.
  if (!isMounted() || !offer || !offer->is_mandatory || activity.blocksMandatoryInstall() || !handoff) {
    // Started conversions end by themselves: the install is asked again when they do.
    askAgainWhenConversionsChange_ = offer && offer->is_mandatory && activity.startedConversions() > 0;
    co_return false;
  }
  const core::UpdateInstallWorkPause paused = co_await handoff->pauseWorkForMandatoryInstall();
  if (!self || !handoff) co_return false;
  // The record has to cover work that an earlier pause has already noted, as well as what was
  // paused just now.
  const core::UpdateInstallWorkPause merged = paused.merge(handoff->recordedUpdatePause().value_or(core::UpdateInstallWorkPause{}));
  const bool written = co_await handoff->writePauseJournal(merged);
  if (!self || !handoff) co_return false;
  if (!written) {
    // Work paused without a record would never come back after the restart.
    lease->release();
    // Resumes just what this call paused, taken from memory, since the journal could not be
    // written.
    co_await handoff->resumeRecordedWork(paused);
    co_return false;
  }
  // Stays empty when the second measurement fails or the window is gone. The check below treats
  // that as work still running, so an unknown state does not admit the install.
  std::optional<core::ActiveWorkActivity> after;
  if (isMounted()) {
    const core::Result<core::ActiveWorkActivity> again = co_await dependencies_.measure(true);
    if (!self) co_return false;
    if (again.isSuccess() && isMounted()) after = again.dataOrThrow();
  }
  // Conversions that wait stay queued: the next start runs them, as it runs the jobs it finds
  // queued after a crash.
  if (!after || after->hasWorkBesidesWaitingConversions()) {
    lease->release();
    if (handoff) co_await handoff->resumeWorkPausedForUpdate();
    co_return false;
  }
  co_return true;
}

// The callbacks may be kept longer than this object, so each holds a guarded pointer: alive turns
// false, ready finishes at once and runDue reports no next time.
downloads::ScheduledWorkExtras SchedulerWiring::scheduledWorkExtras() {
  QPointer<SchedulerWiring> self(this);
  downloads::ScheduledWorkExtras extras;
  extras.alive = [self] { return self && self->isMounted(); };
  extras.ready = [self] { return wiringWaitForRecovery(self); };
  extras.runDue = [self](downloads::DownloadSchedulerService& scheduler) {
    return wiringLiveWatchRun(self, QPointer<downloads::DownloadSchedulerService>(&scheduler));
  };
  return extras;
}

// Handles one due probe per call and returns the time of the next. The shared members are copied
// first, so the awaits don't depend on this object; a failure to read the next time is thrown to
// the caller.
QCoro::Task<std::optional<QDateTime>> SchedulerWiring::runLiveWatch(downloads::DownloadSchedulerService& scheduler) {
  QPointer<SchedulerWiring> self(this);
  QPointer<downloads::DownloadSchedulerService> guarded(&scheduler);
  const std::shared_ptr<work::SourceLiveWatchProcessor> liveWatch = liveWatch_;
  const std::shared_ptr<work::SourceExecutionNotificationDelivery> notifications = notifications_;
  const std::shared_ptr<work::SourceExecutionRepository> repository = repository_;
  const work::SourceLiveWatchOutcome outcome = co_await liveWatch->processOneDue();
  if (outcome != work::SourceLiveWatchOutcome::noWork) co_await notifications->publishPending();
  const core::Result<std::optional<QDateTime>> probe = co_await repository->earliestNextLiveProbeAt();
  const std::optional<QDateTime> nextProbe = probe.dataOrThrow();
  // Must come before now(), which reads a member.
  if (!self) co_return std::nullopt;
  // More probes are due already: one more pass right after this one.
  if (outcome != work::SourceLiveWatchOutcome::noWork && nextProbe && *nextProbe <= now() && guarded) guarded->wake();
  co_return nextProbe;
}

downloads::DownloadSchedulerService* SchedulerWiring::startDownloadScheduler(
    std::shared_ptr<downloads::DownloadsNotifier> notifier, core::ProcessWorkAdmissionGate* gate,
    downloads::NetworkConnectivity* connectivity, QObject* owner, downloads::DownloadSchedulerService::Options options) {
  // A clock set in the options wins over the window's clock.
  if (!options.clock && dependencies_.clock) options.clock = dependencies_.clock;
  scheduler_ = downloads::startDownloadScheduler(std::move(notifier), gate, connectivity, owner ? owner : this,
                                                 std::move(options), scheduledWorkExtras());
  QPointer<downloads::DownloadSchedulerService> scheduler = scheduler_;
  // The scheduler is the connection's context, so the connection ends with it even though the
  // shared repository may live on.
  connect(repository_.get(), &work::SourceExecutionRepository::liveWorkRevisionChanged, scheduler_, [scheduler] {
    if (scheduler) scheduler->wake();
  });
  connect(repository_.get(), &work::SourceExecutionRepository::liveWorkStreamFailed, this, [](const QString& error) {
    core::appLogger.warning(QStringLiteral("Durable live-work change stream failed: ") + error);
  });
  return scheduler_;
}

}  // namespace app::shell
