#include "features/downloads/queue/downloads_notifier.h"

#include "core/errors/app_exception.h"
#include "core/l10n/app_localizations_base.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/platform/platform_detector.h"
#include "core/platform/platform_style_helper.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_repository.h"
#include "features/downloads/domain/services/download_dispatch_guard.h"
#include "features/downloads/queue/cookie_lease_store.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/queue/download_network_waits.h"
#include "features/downloads/queue/download_notices.h"
#include "features/downloads/queue/download_progress_registry.h"
#include "features/downloads/queue/download_schedules.h"
#include "features/downloads/queue/download_slot_admission_service.h"
#include "features/downloads/queue/download_stall_watch.h"
#include "features/downloads/queue/retry_plan_builder.h"
#include "features/downloads/queue/retry_scheduler_service.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace app::downloads {

namespace {

bool downloadsNotifierQueuedOrPending(DownloadStatus status) {
  return status == DownloadStatus::queued || status == DownloadStatus::pending;
}

const QString& downloadsNotifierWifiOnlyText() {
  static const QString text = QStringLiteral("Wi-Fi-only mode requires a Wi-Fi connection.");
  return text;
}

}  // namespace

QCoro::Task<> DownloadsNotifier::runDetached(std::function<QCoro::Task<>()> work, QString what) {
  return runDetachedQueueWork(std::move(work), std::move(what));
}

struct DownloadsNotifier::PassContext {
  quint64 generation = 0;
  int limit = 1;
  int free = 0;
  QSet<qint64> daemonOwned;
  QSet<QString> probedCircuitKeys;
  std::optional<std::chrono::seconds> shortestHold;
};

std::shared_ptr<DownloadsNotifier> DownloadsNotifier::create(Dependencies dependencies) {
  std::shared_ptr<DownloadsNotifier> notifier(new DownloadsNotifier(std::move(dependencies)));
  notifier->init();
  return notifier;
}

DownloadsNotifier::DownloadsNotifier(Dependencies dependencies)
    : deps_(std::move(dependencies)), retryScheduler_(std::make_unique<RetrySchedulerService>(deps_.retryTimeScale)) {
  queueKickTimer_.setSingleShot(true);
  breakerHoldTimer_.setSingleShot(true);
  connect(&queueKickTimer_, &QTimer::timeout, this, [this] {
    if (!disposed_) runPass();
  });
  connect(&breakerHoldTimer_, &QTimer::timeout, this, [this] {
    if (!disposed_) runPass();
  });
}

DownloadsNotifier::~DownloadsNotifier() { dispose(); }

void DownloadsNotifier::init() {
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
  retryScheduler_->cancelAll();
  waitingRecoveries_.clear();
  recoveryTokens_.clear();
  replayingRecoveryIds_.clear();
  QObject::disconnect(gateConnection_);
  if (downloadsWatch_) {
    downloadsWatch_->disconnect(this);
    downloadsWatch_.reset();
  }
  queueKickTimer_.stop();
  breakerHoldTimer_.stop();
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

bool DownloadsNotifier::gateClosedFor(qint64 id, const core::ProcessRecoveryScope& recovery) const {
  if (!gateClosed()) return false;
  const core::ProcessWorkAdmissionGate& gate = *deps_.workAdmissionGate;
  if (gate.isInstallHeld() || gate.isQuitting()) return true;
  return !recovery.contains(id);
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
  if (disposed_) return;
  queueKickTimer_.start(deps_.queueKickDelay);
}

void DownloadsNotifier::settingsChanged(const settings::SettingsState& previous, const settings::SettingsState& next) {
  if (disposed_) return;
  const int oldLimit = effectiveMaxConcurrent(previous.maxConcurrentDownloads);
  const int newLimit = effectiveMaxConcurrent(next.maxConcurrentDownloads);
  const bool run = (!previous.autoStartDownloads && next.autoStartDownloads) ||
                   (next.autoStartDownloads && newLimit > oldLimit) ||
                   (!waitingRecoveries_.isEmpty() && newLimit > oldLimit);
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

// ---- queue ----

void DownloadsNotifier::runPass() {
  if (disposed_) return;
  std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
  runDetached(
      [weak]() -> QCoro::Task<> {
        if (std::shared_ptr<DownloadsNotifier> self = weak.lock()) co_await self->processQueue();
      },
      QStringLiteral("[Queue] Queue pass"));
}

void DownloadsNotifier::wakeQueue() {
  if (!disposed_) runPass();
}

void DownloadsNotifier::beginAutomaticDispatchHold() {
  ++automaticDispatchGeneration_;
  ++automaticDispatchHolds_;
}

void DownloadsNotifier::endAutomaticDispatchHold() {
  if (automaticDispatchHolds_ == 0) return;
  --automaticDispatchHolds_;
  if (automaticDispatchHolds_ == 0 && !disposed_) runPass();
}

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
  if (disposed_ || gateClosed()) co_return;
  if (queuePassRunning_) {
    queuePassRerunRequested_ = true;
    co_return;
  }
  if (automaticDispatchHolds_ > 0) co_return;
  co_await runQueuePass();
}

std::optional<std::chrono::seconds> DownloadsNotifier::holdFor(const DownloadEntity& row, PassContext& pass) {
  if (!deps_.circuitBreaker) return std::nullopt;
  const QString key = core::PlatformDetector::circuitKey(row.url);
  const CircuitState circuit = deps_.circuitBreaker->state(key);
  const bool probeBusy =
      pass.probedCircuitKeys.contains(key) || deps_.circuitBreaker->hasHalfOpenProbeInFlight(key);
  const std::optional<std::chrono::seconds> hold =
      breakerDispatchHold(probeBusy, deps_.circuitBreaker->remainingCooldownSeconds(key), circuit);
  if (!hold) {
    if (circuit == CircuitState::halfOpen) pass.probedCircuitKeys.insert(key);
    return std::nullopt;
  }
  if (!pass.shortestHold || *hold < *pass.shortestHold) pass.shortestHold = hold;
  return hold;
}

QCoro::Task<std::optional<DownloadEntity>> DownloadsNotifier::readRow(qint64 id) {
  try {
    core::Result<DownloadEntity> row = co_await deps_.repository->getDownloadById(id);
    if (row.isSuccess()) co_return row.dataOrThrow();
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<> DownloadsNotifier::runQueuePass() {
  PassContext pass;
  pass.generation = automaticDispatchGeneration_;
  queuePassRunning_ = true;
  ++queuePassCount_;
  std::exception_ptr failure;
  try {
    do {
      settings::SettingsState settings = currentSettings();
      if (!settings.autoStartDownloads && requestedStartIds_.isEmpty() && waitingRecoveries_.isEmpty()) break;
      const bool networkOk = co_await networkAllowsDispatch(QStringLiteral("queue"));
      if (!networkOk || disposed_) break;
      pass.limit = effectiveMaxConcurrent(settings.maxConcurrentDownloads);
      int active = 0;
      for (const DownloadEntity& row : std::as_const(state_.downloads)) {
        if (occupiesDownloadSlot(row.status)) ++active;
      }
      if (active >= pass.limit) break;
      pass.free = pass.limit - active;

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
      const QList<qint64> waitingIds = waitingRecoveries_.keys();
      for (const qint64 id : waitingIds) {
        if (disposed_ || gateClosed() || pass.free == 0) break;
        if (retryInFlightIds_.contains(id) || !waitingRecoveries_.contains(id)) continue;
        const WaitingRecovery record = waitingRecoveries_.value(id);
        const std::optional<DownloadEntity> row = co_await readRow(id);
        if (!waitingRecoveries_.contains(id) || waitingRecoveries_.value(id).identity != record.identity) continue;
        if (!row || row->status != record.status) {
          waitingRecoveries_.remove(id);
          publishWaitingForSlot();
          continue;
        }
        if (holdFor(*row, pass)) continue;
        const std::optional<quint64> token =
            recoveryTokens_.contains(id) ? std::optional<quint64>(recoveryTokens_.value(id)) : std::nullopt;
        waitingRecoveries_.remove(id);
        replayingRecoveryIds_.insert(id);
        bool started = false;
        std::exception_ptr replayFailure;
        try {
          started = co_await record.replay();
        } catch (...) {
          replayFailure = std::current_exception();
        }
        if (!disposed_ && token && recoveryTokens_.value(id) == *token && !waitingRecoveries_.contains(id)) {
          const std::optional<DownloadEntity> after = co_await readRow(id);
          if (recoveryTokens_.contains(id) && recoveryTokens_.value(id) == *token) {
            if (after && after->status == record.status) waitingRecoveries_.insert(id, record);
            else recoveryTokens_.remove(id);
          }
        }
        replayingRecoveryIds_.remove(id);
        publishWaitingForSlot();
        if (replayFailure) std::rethrow_exception(replayFailure);
        if (started) --pass.free;
      }
      if (disposed_ || gateClosed() || pass.free == 0) break;

      // Stage B: explicitly requested starts.
      const QList<qint64> requested = requestedStartIds_.values();
      for (const qint64 id : requested) {
        if (disposed_ || pass.free == 0) break;
        if (waitingRecoveries_.contains(id)) continue;
        const std::optional<DownloadEntity> row = co_await readRow(id);
        if (!row || !downloadsNotifierQueuedOrPending(row->status) || pass.daemonOwned.contains(id)) {
          requestedStartIds_.remove(id);
          continue;
        }
        if (holdFor(*row, pass)) continue;
        const bool started = co_await startQueuedDownload(*row, std::nullopt, true, pass.limit);
        if (started) {
          requestedStartIds_.remove(id);
          --pass.free;
        }
      }
      if (disposed_) break;

      // Stage C: automatic selection in priority order.
      if (!currentSettings().autoStartDownloads || pass.free <= 0) break;
      QList<DownloadEntity> candidates;
      bool anyQueued = false;
      for (const DownloadEntity& row : std::as_const(state_.downloads)) {
        if (requestedStartIds_.contains(row.id) || waitingRecoveries_.contains(row.id)) continue;
        candidates.append(row);
        if (row.status == DownloadStatus::queued) anyQueued = true;
      }
      const QSet<qint64> heldByPause = anyQueued ? co_await downloadIdsHeldByPause() : QSet<qint64>{};
      if (disposed_) break;
      const auto isBlocked = [this, &heldByPause](const DownloadEntity& row) {
        if (heldByPause.contains(row.id)) return true;
        return deps_.circuitBreaker &&
               deps_.circuitBreaker->state(core::PlatformDetector::circuitKey(row.url)) == CircuitState::open;
      };
      const QList<DownloadEntity> selected =
          selectQueuedDownloadsForDispatch(pass.daemonOwned, candidates, isBlocked, pass.free);
      for (const DownloadEntity& candidate : selected) {
        if (disposed_) break;
        const settings::SettingsState now = currentSettings();
        if (!now.autoStartDownloads) break;
        const std::optional<DownloadEntity> row = co_await readRow(candidate.id);
        if (!row || row->status != DownloadStatus::queued) continue;
        if (holdFor(*row, pass)) continue;
        const QSet<qint64> held = co_await downloadIdsHeldByPause();
        if (held.contains(row->id)) continue;
        if (disposed_) break;
        co_await startQueuedDownload(*row, pass.generation, false, effectiveMaxConcurrent(now.maxConcurrentDownloads));
      }
      if (disposed_) break;
      for (const DownloadEntity& row : std::as_const(state_.downloads)) {
        if (row.status == DownloadStatus::queued && !pass.daemonOwned.contains(row.id)) holdFor(row, pass);
      }
    } while (false);
  } catch (...) {
    failure = std::current_exception();
  }

  if (pass.shortestHold && !disposed_) {
    breakerHoldTimer_.stop();
    breakerHoldTimer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(*pass.shortestHold));
  }
  queuePassRunning_ = false;
  if (queuePassRerunRequested_ && !disposed_) {
    queuePassRerunRequested_ = false;
    runPass();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> DownloadsNotifier::networkAllowsDispatch(QString reason, bool exposeError) {
  if (!deps_.dispatchGuard) co_return true;
  const bool allowed = co_await deps_.dispatchGuard->allowsDispatch();
  if (allowed) co_return true;
  core::appLogger.info(QStringLiteral("[WiFi-only] Dispatch blocked: %1").arg(reason));
  if (exposeError && !disposed_) {
    DownloadsState::Changes changes;
    changes.error = downloadsNotifierWifiOnlyText();
    publish(state_.copyWith(std::move(changes)));
  }
  co_return false;
}

QCoro::Task<bool> DownloadsNotifier::vaultAllowsDispatch(DownloadEntity download, bool daemonOwned) {
  if (!looksLikeVaultInboxPath(download.savePath)) co_return true;
  const std::optional<QString> inbox = deps_.vault ? deps_.vault->inboxDirectory() : std::nullopt;
  if (!inbox || !isPathInsideFolder(download.savePath, *inbox)) co_return true;
  if (daemonOwned) {
    core::appLogger.warning(QStringLiteral("Vault download %1 cannot run while daemon-owned.").arg(download.id));
    co_return false;
  }
  if (vaultIsUnlocked(*deps_.vault)) {
    deps_.vault->touch();
    co_return true;
  }
  core::appLogger.warning(QStringLiteral("Vault download %1 remains queued until Vault is unlocked.").arg(download.id));
  co_return false;
}

QCoro::Task<QSet<qint64>> DownloadsNotifier::downloadIdsHeldByPause() {
  try {
    core::Result<QSet<qint64>> held = co_await deps_.repository->getDownloadIdsHeldByPausedExecutions();
    if (held.isSuccess()) co_return held.dataOrThrow();
  } catch (const std::exception& error) {
    core::appLogger.warning(
        QStringLiteral("[Queue] Paused-playlist hold lookup failed: %1").arg(QString::fromUtf8(error.what())));
  }
  co_return QSet<qint64>{};
}

void DownloadsNotifier::publishWaitingForSlot() {
  if (disposed_) return;
  QSet<qint64> keys;
  for (auto it = waitingRecoveries_.constBegin(); it != waitingRecoveries_.constEnd(); ++it) keys.insert(it.key());
  if (keys == state_.waitingForSlotIds) return;
  DownloadsState::Changes changes;
  changes.waitingForSlotIds = std::move(keys);
  changes.error = state_.error;
  publish(state_.copyWith(std::move(changes)));
}

// ---- queued starts ----

bool DownloadsNotifier::shouldTerminallyFailQueuedStart(const core::ExceptionPtr& error) {
  const auto* download = dynamic_cast<const core::DownloadException*>(error.get());
  if (!download) return false;
  return download->message() == QLatin1String("The saved browser download recipe is invalid.") ||
         download->message() == QLatin1String("The saved browser download recipe is missing.");
}

QCoro::Task<> DownloadsNotifier::rejectIncompatibleSavedPlan(DownloadEntity download, bool exposeError) {
  static const QString sentence =
      QStringLiteral("This download's saved settings can't be read by this app version. Create the download again.");
  core::appLogger.warning(QStringLiteral("[Retry] Refusing incompatible saved plan for download %1").arg(download.id));
  core::Result<void> failed = core::Result<void>::success();
  try {
    failed = co_await deps_.repository->failDownload(download.id, sentence);
  } catch (...) {
    failed = core::Result<void>::failure(core::exceptionFromCurrent());
  }
  if (failed.isFailure()) {
    core::appLogger.error(QStringLiteral("Failed to record incompatible plan for download %1").arg(download.id),
                    failed.exceptionOrNull());
    DownloadsState::Changes changes;
    changes.error = core::readableMessage(failed.exceptionOrNull());
    publish(state_.copyWith(std::move(changes)));
  } else if (exposeError) {
    DownloadsState::Changes changes;
    changes.error = l10n::AppLocalizationsBase::_trOr(QStringLiteral("downloads.savedPlanIncompatible"), sentence);
    publish(state_.copyWith(std::move(changes)));
  }
}

QCoro::Task<bool> DownloadsNotifier::startQueuedDownload(DownloadEntity download,
                                                         std::optional<quint64> automaticDispatchGeneration,
                                                         bool exposeNetworkError,
                                                         std::optional<int> maxConcurrentForAdmission) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  const qint64 id = download.id;
  if (gateClosed()) co_return false;
  if (!co_await networkAllowsDispatch(QStringLiteral("queued download %1").arg(id), exposeNetworkError)) co_return false;
  if (!co_await vaultAllowsDispatch(download)) co_return false;
  if (gateClosed() || disposed_) co_return false;
  if (dispatchingIds_.contains(id)) {
    core::appLogger.info(QStringLiteral("[Queue] Duplicate dispatch ignored for download %1").arg(id));
    co_return false;
  }
  dispatchingIds_.insert(id);
  struct Undispatch {
    DownloadsNotifier* self;
    qint64 id;
    ~Undispatch() { self->dispatchingIds_.remove(id); }
  } undispatch{this, id};

  const QString method = download.downloadMethod;
  if (method == QLatin1String("ytdlp_post_once")) {
    const core::Result<void> failed = co_await deps_.repository->failDownload(
        id, QStringLiteral("The one-shot browser POST is no longer available; replay is disabled."));
    if (failed.isFailure()) core::appLogger.error(QStringLiteral("[Queue] Could not fail download %1").arg(id), failed);
    co_return false;
  }

  std::optional<RetryDownloadPlan> plan;
  if (method != QLatin1String("native_post_once") && deps_.planBuilder) {
    BuiltRetryPlan built = co_await deps_.planBuilder->build(download);
    if (built.outcome == BuiltRetryPlan::Outcome::incompatible) {
      co_await rejectIncompatibleSavedPlan(download, exposeNetworkError);
      co_return false;
    }
    plan = std::move(built.plan);
  }
  if (disposed_) co_return false;

  const settings::SettingsState settings = currentSettings();
  DownloadSlotAdmissionService::StartAction start;
  // A retry that finds its row cancelled or moved on starts nothing and takes no slot.
  auto skipped = std::make_shared<bool>(false);
  if (method == QLatin1String("native_post_once")) {
    DownloadRepository::StartDownloadOptions options;
    options.proxyUrl = deps_.nextProxy ? deps_.nextProxy() : std::nullopt;
    if (!options.proxyUrl) options.proxyUrl = settings.proxyUrl;
    std::shared_ptr<DownloadRepository> repository = deps_.repository;
    start = [repository, id, options]() { return repository->startDownload(id, options); };
  } else if (method == QLatin1String("gallerydl")) {
    DownloadRepository::StartDownloadOptions options;
    if (plan) {
      options.proxyUrl = plan->proxyUrl;
      options.galleryCookiesFile = plan->cookiesFile;
      options.galleryCookiesFromBrowser = plan->cookiesFromBrowser;
    }
    std::shared_ptr<DownloadRepository> repository = deps_.repository;
    start = [repository, id, options]() { return repository->startDownload(id, options); };
  } else {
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
    if (!maxConcurrentForAdmission || !deps_.slotAdmission) {
      core::Result<void> ran = co_await start();
      outcome = ran.isSuccess() ? core::Result<bool>::success(true) : core::Result<bool>::failure(ran.exceptionOrNull());
    } else {
      std::weak_ptr<DownloadsNotifier> weak = weak_from_this();
      auto limit = [weak]() {
        const std::shared_ptr<DownloadsNotifier> self = weak.lock();
        if (!self || self->disposed_) return 1;
        return effectiveMaxConcurrent(self->currentSettings().maxConcurrentDownloads);
      };
      std::function<bool()> canStart;
      if (automaticDispatchGeneration) {
        const quint64 generation = *automaticDispatchGeneration;
        canStart = [weak, generation]() {
          const std::shared_ptr<DownloadsNotifier> self = weak.lock();
          return self && !self->disposed_ && self->automaticDispatchHolds_ == 0 &&
                 self->automaticDispatchGeneration_ == generation;
        };
      }
      outcome = co_await deps_.slotAdmission->runIfSlotAvailable(download, limit, state_.downloads, start, canStart);
    }
  } catch (...) {
    outcome = core::Result<bool>::failure(core::exceptionFromCurrent());
  }

  if (outcome.isSuccess()) {
    if (!outcome.dataOrThrow()) co_return false;
    if (*skipped) {
      core::appLogger.info(QStringLiteral("[Queue] Queued download %1 did not start: the row changed meanwhile").arg(id));
      startFailureMessages_.remove(id);
      co_return false;
    }
    const QString container = plan && plan->videoFormat   ? *plan->videoFormat
                              : plan && plan->audioFormat ? *plan->audioFormat
                                                          : QStringLiteral("default");
    core::appLogger.info(QStringLiteral("✅ [Queue] Queued download %1 started (container=%2)").arg(id).arg(container));
    startFailureMessages_.remove(id);
    co_return true;
  }
  const core::ExceptionPtr error = outcome.exceptionOrNull();
  core::appLogger.error(QStringLiteral("❌ [Queue] Failed to start queued download %1").arg(id), error);
  const QString message = core::readableMessage(error);
  startFailureMessages_.insert(id, message);
  if (method == QLatin1String("native_post_once") || shouldTerminallyFailQueuedStart(error)) {
    const core::Result<void> failed = co_await deps_.repository->failDownload(id, message);
    if (failed.isFailure()) core::appLogger.error(QStringLiteral("[Queue] Could not fail download %1").arg(id), failed);
  }
  co_return false;
}

StartNowOutcome DownloadsNotifier::refuseStart(const QString& message) {
  if (!disposed_) {
    DownloadsState::Changes changes;
    changes.error = message;
    publish(state_.copyWith(std::move(changes)));
  }
  return StartNowOutcome::refused;
}

QCoro::Task<StartNowOutcome> DownloadsNotifier::startNow(qint64 id, bool retainWhileBlocked) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  if (gateClosed() && !retainWhileBlocked) {
    co_return refuseStart(l10n::translate(QStringLiteral("downloads.startHeldForUpdate")));
  }
  const std::optional<DownloadEntity> row = co_await readRow(id);
  if (!row || disposed_) co_return StartNowOutcome::accepted;
  core::Result<bool> owned = co_await deps_.repository->isDaemonOwned(id);
  if (owned.isFailure()) co_return refuseStart(core::readableMessage(owned.exceptionOrNull()));
  if (owned.dataOrThrow()) {
    core::appLogger.info(QStringLiteral("[VRX] Start-now ignored for daemon-owned download %1; the daemon scheduler "
                                  "already owns dispatch.")
                       .arg(id));
    co_return StartNowOutcome::accepted;
  }
  if (!downloadsNotifierQueuedOrPending(row->status)) {
    core::appLogger.info(QStringLiteral("▶️ [Queue] Start-now ignored, download %1 is already %2").arg(id).arg(name(row->status)));
    co_return StartNowOutcome::accepted;
  }
  if (!co_await vaultAllowsDispatch(*row)) {
    co_return refuseStart(l10n::translate(QStringLiteral("downloads.startNeedsVaultUnlock")));
  }
  const int limit = effectiveMaxConcurrent(currentSettings().maxConcurrentDownloads);
  core::appLogger.info(QStringLiteral("▶️ [Queue] Start requested: %1").arg(row->filename));
  startFailureMessages_.remove(id);
  requestedStartIds_.insert(id);
  co_await processQueue();
  if (disposed_) co_return StartNowOutcome::accepted;
  const std::optional<DownloadEntity> after = co_await readRow(id);
  if (after && downloadsNotifierQueuedOrPending(after->status)) co_return co_await explainQueuedStart(*after, limit);
  requestedStartIds_.remove(id);
  co_return StartNowOutcome::accepted;
}

QCoro::Task<StartNowOutcome> DownloadsNotifier::explainQueuedStart(DownloadEntity download, int limit) {
  if (startFailureMessages_.contains(download.id)) co_return refuseStart(startFailureMessages_.take(download.id));
  if (gateClosed()) co_return refuseStart(l10n::translate(QStringLiteral("downloads.startHeldForUpdate")));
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
  int others = 0;
  for (const DownloadEntity& row : std::as_const(state_.downloads)) {
    if (row.id != download.id && occupiesDownloadSlot(row.status)) ++others;
  }
  const bool full =
      deps_.slotAdmission ? co_await deps_.slotAdmission->isFull(download, state_.downloads, limit) : others >= limit;
  if (others < limit && !full) co_return StartNowOutcome::accepted;
  core::appLogger.warning(
      QStringLiteral("⏳ [Queue] Start request for %1 is waiting for a slot (limit=%2).").arg(download.filename).arg(limit));
  co_return StartNowOutcome::waitingForSlot;
}

QCoro::Task<CommandTarget> DownloadsNotifier::commandTarget(qint64 id) {
  core::Result<DownloadEntity> row = core::Result<DownloadEntity>::failure(core::AppException::download(QString()));
  try {
    row = co_await deps_.repository->getDownloadById(id);
  } catch (...) {
    co_return CommandTarget{};
  }
  if (row.isSuccess()) co_return CommandTarget{false, row.dataOrThrow().status};
  const auto* app = dynamic_cast<const core::AppException*>(row.exceptionOrNull().get());
  if (app && app->message() == QLatin1String("Download not found")) co_return CommandTarget{true, std::nullopt};
  co_return CommandTarget{};
}

}  // namespace app::downloads
