#include "features/downloads/queue/downloads_notifier.h"

#include "core/errors/app_exception.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/queue/cookie_lease_store.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/queue/download_network_waits.h"
#include "features/downloads/queue/download_notices.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/downloads/queue/download_queue_dispatcher.h"
#include "features/downloads/queue/download_retry_coordinator.h"
#include "features/downloads/queue/download_schedules.h"
#include "features/downloads/queue/download_stall_watch.h"
#include "features/downloads/queue/retry_scheduler_service.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

QCoro::Task<> DownloadsNotifier::runDetached(std::function<QCoro::Task<>()> work, QString what) {
  return runDetachedQueueWork(std::move(work), std::move(what));
}

std::shared_ptr<DownloadsNotifier> DownloadsNotifier::create(Dependencies dependencies) {
  std::shared_ptr<DownloadsNotifier> notifier(new DownloadsNotifier(std::move(dependencies)));
  notifier->init();
  return notifier;
}

DownloadsNotifier::DownloadsNotifier(Dependencies dependencies) : deps_(std::move(dependencies)) {}

DownloadsNotifier::~DownloadsNotifier() { dispose(); }

void DownloadsNotifier::initQueue() {
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  // Both outlive the notifier's own state only as far as their coroutines hold them; they read the
  // state through a weak link.
  static const DownloadsState empty;
  const auto state = [weak]() -> const DownloadsState& {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self ? self->state_ : empty;
  };
  const auto publish = [weak](DownloadsState next) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->publish(std::move(next));
  };

  DownloadQueueDispatcher::Dependencies queue;
  queue.repository = deps_.repository;
  queue.workAdmissionGate = deps_.workAdmissionGate;
  queue.slotAdmission = deps_.slotAdmission;
  queue.dispatchGuard = deps_.dispatchGuard;
  queue.circuitBreaker = deps_.circuitBreaker;
  queue.vault = deps_.vault;
  queue.planBuilder = deps_.planBuilder;
  queue.retryQueued = deps_.retryQueued;
  queue.settings = deps_.settings;
  queue.nextProxy = deps_.nextProxy;
  queue.queueKickDelay = deps_.queueKickDelay;
  queue.board.state = state;
  queue.board.publish = publish;
  queue.board.retryInFlight = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && self->retries_ && self->retries_->isRetryInFlight(id);
  };
  dispatcher_ = DownloadQueueDispatcher::create(std::move(queue));

  DownloadRetryCoordinator::Dependencies retries;
  retries.repository = deps_.repository;
  retries.dispatcher = dispatcher_;
  retries.workAdmissionGate = deps_.workAdmissionGate;
  retries.circuitBreaker = deps_.circuitBreaker;
  retries.vault = deps_.vault;
  retries.planBuilder = deps_.planBuilder;
  retries.settings = deps_.settings;
  retries.retryTimeScale = deps_.retryTimeScale;
  retries.refreshCdnLink = deps_.refreshCdnLink;
  retries.state = state;
  retries.publish = publish;
  retries.announceTerminal = [weak](const DownloadEntity& row) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (self && self->notices_) self->notices_->announceTerminal(row);
  };
  retries_ = DownloadRetryCoordinator::create(std::move(retries));
}

void DownloadsNotifier::init() {
  initQueue();
  initStallWatchdog();
  initFileChecks();
  initNotices();
  initNetworkWaits();
  initSchedules();
  if (deps_.workAdmissionGate) {
    gateConnection_ = connect(deps_.workAdmissionGate.get(), &core::ProcessWorkAdmissionGate::changed, this,
                              &DownloadsNotifier::onWorkAdmissionChanged);
  }
  downloadsWatch_ = deps_.repository->watchAllDownloads();
  connect(downloadsWatch_.get(), &DownloadListWatch::emitted, this,
          [this](const core::Result<QList<DownloadEntity>>& emission) {
            if (disposed_) return;
            if (emission.isSuccess()) onDownloads(emission.dataOrThrow());
            else onDownloadsError(emission.exceptionOrNull());
          });
  downloadsWatch_->start();
}

void DownloadsNotifier::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (retries_) retries_->dispose();
  if (dispatcher_) dispatcher_->dispose();
  QObject::disconnect(gateConnection_);
  if (downloadsWatch_) {
    downloadsWatch_->disconnect(this);
    downloadsWatch_.reset();
  }
  disposeFileChecks();
  if (notices_) notices_->dispose();
  if (stallWatch_) stallWatch_->dispose();
  if (networkWaits_) networkWaits_->dispose();
  if (schedules_) schedules_->dispose();
}

void DownloadsNotifier::publish(DownloadsState next) {
  if (disposed_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

settings::SettingsState DownloadsNotifier::currentSettings() const {
  return deps_.settings ? deps_.settings() : settings::SettingsState{};
}

bool DownloadsNotifier::gateClosed() const {
  return deps_.workAdmissionGate && deps_.workAdmissionGate->isWorkBlocked();
}

// ---- subscriptions ----

void DownloadsNotifier::onDownloads(const QList<DownloadEntity>& rows) {
  if (deps_.progressRegistry) deps_.progressRegistry->syncPersisted(rows);
  const QList<DownloadEntity> previous = state_.downloads;
  // Read before the state takes the new list: it compares flagged rows with their old selves.
  const QList<DownloadEntity> rewritten = flaggedRowsRewritten(previous, rows);
  const bool structural = !downloadLibrariesStructurallyEqual(previous, rows);
  if (structural) {
    handleDownloadStatusChanges(previous, rows);
    DownloadsState::Changes changes;
    changes.downloads = rows;
    changes.fileMissingIds = missingIdsStillCompleted(rows);
    publish(state_.copyWith(std::move(changes)));
  } else if (!rewritten.isEmpty()) {
    DownloadsState::Changes changes;
    changes.downloads = rows;
    changes.error = state_.error;
    publish(state_.copyWith(std::move(changes)));
  }
  if (!startupValidated_) startStartupPass(rows);
  if (structural) triggerFileValidation();
  if (structural) networkWaits_->syncWithList();
  if (!rewritten.isEmpty()) {
    runFileTask([rewritten](std::shared_ptr<DownloadsNotifier> self) { return self->checkCompletedRows(rewritten); },
                QStringLiteral("Completed-file re-check"));
  }
}

void DownloadsNotifier::onDownloadsError(const core::ExceptionPtr& error) {
  core::appLogger.error(QStringLiteral("Error watching downloads"), error);
  DownloadsState::Changes changes;
  changes.error = core::readableMessage(error);
  publish(state_.copyWith(std::move(changes)));
}

void DownloadsNotifier::scheduleQueueKick() {
  if (!disposed_) dispatcher_->kick();
}

void DownloadsNotifier::settingsChanged(const settings::SettingsState& previous, const settings::SettingsState& next) {
  if (disposed_) return;
  const int oldLimit = effectiveMaxConcurrent(previous.maxConcurrentDownloads);
  const int newLimit = effectiveMaxConcurrent(next.maxConcurrentDownloads);
  const bool run = (!previous.autoStartDownloads && next.autoStartDownloads) ||
                   (next.autoStartDownloads && newLimit > oldLimit) ||
                   (dispatcher_->hasParkedRecoveries() && newLimit > oldLimit);
  if (run) runPass();
}

void DownloadsNotifier::vaultUnlockSignalChanged(int previous, int next) {
  if (disposed_ || previous == next) return;
  runPass();
  runScheduledCheck();
}

void DownloadsNotifier::connectivityChanged(const QStringList& kinds) {
  if (!disposed_) networkWaits_->connectivityChanged(kinds);
}

void DownloadsNotifier::onWorkAdmissionChanged() {
  if (disposed_ || gateClosed()) return;
  QTimer::singleShot(0, this, [this] {
    if (!disposed_) runPass();
  });
  runScheduledCheck();
}

void DownloadsNotifier::runPass() {
  if (!disposed_) dispatcher_->runPass();
}

void DownloadsNotifier::wakeQueue() {
  if (!disposed_) runPass();
}

void DownloadsNotifier::beginAutomaticDispatchHold() { dispatcher_->beginAutomaticDispatchHold(); }

void DownloadsNotifier::endAutomaticDispatchHold() { dispatcher_->endAutomaticDispatchHold(); }

QCoro::Task<> DownloadsNotifier::withAutomaticDispatchHeld(std::function<QCoro::Task<>()> action) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  beginAutomaticDispatchHold();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  endAutomaticDispatchHold();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> DownloadsNotifier::processQueue() {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_await dispatcher_->processQueue();
}

int DownloadsNotifier::queuePassCount() const { return dispatcher_->queuePassCount(); }

bool DownloadsNotifier::isRequestedStart(qint64 id) const { return dispatcher_->isRequestedStart(id); }

QCoro::Task<bool> DownloadsNotifier::networkAllowsDispatch(QString reason, bool exposeError) {
  return dispatcher_->networkAllowsDispatch(std::move(reason), exposeError);
}

QCoro::Task<bool> DownloadsNotifier::vaultAllowsDispatch(DownloadEntity download, bool daemonOwned) {
  return dispatcher_->vaultAllowsDispatch(std::move(download), daemonOwned);
}

QCoro::Task<std::optional<DownloadEntity>> DownloadsNotifier::readRow(qint64 id) { return dispatcher_->readRow(id); }

void DownloadsNotifier::invalidateRecovery(qint64 id) { dispatcher_->invalidateRecovery(id); }

bool DownloadsNotifier::shouldTerminallyFailQueuedStart(const core::ExceptionPtr& error) {
  return DownloadQueueDispatcher::shouldTerminallyFailQueuedStart(error);
}

QCoro::Task<StartNowOutcome> DownloadsNotifier::startNow(qint64 id, bool retainWhileBlocked) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await dispatcher_->startNow(id, retainWhileBlocked);
}

QCoro::Task<CommandTarget> DownloadsNotifier::commandTarget(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  co_return co_await dispatcher_->commandTarget(id);
}

}  // namespace app::downloads
