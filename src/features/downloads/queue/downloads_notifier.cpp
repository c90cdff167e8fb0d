/*
 * Holds the state of the download list and wires the parts of the queue around it. Each share
 * function fills one part's dependencies, mostly with callbacks that find the notifier through a
 * weak pointer and reach the other parts from there. Rows from the watched query enter
 * onDownloads, which compares them with the current list, lets the follow-up, file checks and
 * network waits act around the change, and publishes. init builds the parts and starts the watch
 * last; dispose stops them and makes later publishes do nothing. Changes of settings, vault and
 * work gate can lead to a dispatcher pass.
 */
#include "features/downloads/public/queue/downloads_notifier.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/queue/automatic_retry_schedule.h"
#include "features/downloads/queue/detached_queue_work.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/queue_dispatch_rules.h"

#include <QCoro/QCoroTask>

#include <QtCore/QTimer>

#include <algorithm>
#include <exception>

namespace app::downloads {

namespace {

using NotifierDependencies = DownloadsNotifier::Dependencies;
using WeakNotifier = std::weak_ptr<DownloadsNotifier>;

// What every part reads of the notifier: its state, and the one way to change it. Both go through
// a weak link, so a part's late work after the notifier is gone changes nothing.
struct NotifierBoard {
  // Returns a reference to the live state, which the next publish replaces. Copy whatever has to
  // survive a publish or a co_await.
  std::function<const DownloadsState&()> state;
  // Replaces the whole state, so the new value is built from the current one; otherwise changes
  // made by other parts are lost.
  std::function<void(DownloadsState next)> publish;
  std::function<void(const QString& message)> publishError;
};

// Whether a change the table did not announce shows on a screen: the working folder of a row that
// stopped short of its end (a failed row offers to free its partial files, a stopped live
// recording to save what it holds), a stored plan that changed beyond the media it is of, any
// other field. A row under way or completed shows nothing of its working folder.
bool quietChangeShows(const DownloadEntity& before, const DownloadEntity& after) {
  // A copy of the new row in which each difference known to be invisible is set back to its old
  // value. Whatever still differs at the end shows. If only updatedAt changed, the two are equal
  // and the answer is false.
  DownloadEntity unseen = after;
  unseen.updatedAt = before.updatedAt;
  if (before.tempDirPath != after.tempDirPath) {
    // The statuses in which the working folder is not shown: waiting, completed, or holding a
    // slot. In other statuses, or when the status changed along with the folder, the change counts
    // as visible.
    const bool folderUnseen = after.status == DownloadStatus::pending || after.status == DownloadStatus::queued ||
                              after.status == DownloadStatus::completed || occupiesDownloadSlot(after.status);
    if (!folderUnseen || before.status != after.status) return true;
    unseen.tempDirPath = before.tempDirPath;
  }
  if (before.executionPlanJson != after.executionPlanJson) {
    std::optional<RetryDownloadPlan> was = RetryDownloadPlan::tryFromJsonString(before.executionPlanJson.value_or(QString()));
    const std::optional<RetryDownloadPlan> is = RetryDownloadPlan::tryFromJsonString(after.executionPlanJson.value_or(QString()));
    // A plan that cannot be read on either side cannot be compared, so the change is taken as
    // visible.
    if (!was || !is) return true;
    // Gives the old plan the new media key, so that the comparison ignores that field. Comparing
    // parsed plans also means that a mere difference in how the JSON is written does not count.
    was->mediaKey = is->mediaKey;
    if (!(*was == *is)) return true;
    unseen.executionPlanJson = before.executionPlanJson;
  }
  return !(unseen == before);
}

bool notifierGateClosed(const NotifierDependencies& deps) {
  // Without a gate, work is never blocked.
  return deps.queue.workAdmissionGate && deps.queue.workAdmissionGate->isWorkBlocked();
}

DownloadQueueDispatcher::Dependencies dispatcherShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                                      WeakNotifier weak) {
  DownloadQueueDispatcher::Dependencies queue;
  queue.repository = deps.queue.repository;
  queue.workAdmissionGate = deps.queue.workAdmissionGate;
  queue.slotAdmission = deps.queue.slotAdmission;
  queue.dispatchGuard = deps.queue.dispatchGuard;
  queue.circuitBreaker = deps.queue.circuitBreaker;
  queue.vault = deps.queue.vault;
  queue.planBuilder = deps.queue.planBuilder;
  queue.retryQueued = deps.queue.retryQueued;
  queue.settings = deps.queue.settings;
  queue.nextProxy = deps.queue.nextProxy;
  queue.queueKickDelay = deps.followUp.queueKickDelay;
  queue.board.state = board.state;
  queue.board.publish = board.publish;
  // The dispatcher is built before the retry coordinator, so the coordinator is looked up at the
  // time of the call and not captured here. A notifier that is gone answers that no retry is under
  // way.
  queue.board.retryInFlight = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && self->retries().isRetryInFlight(id);
  };
  return queue;
}

// A usage event without properties; telemetry never changes what happens to a download.
std::function<void(const QString& event)> usageTracker(const NotifierDependencies& deps) {
  // Captures its own share of the analytics object, since the function outlives the dependencies
  // passed in by reference.
  return [analytics = deps.notices.analytics](const QString& event) {
    if (!analytics) return;
    try {
      analytics->track(event, {}, TelemetryCategory::usage);
    } catch (...) {
    }
  };
}

DownloadRetryCoordinator::Dependencies retryShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                                  std::shared_ptr<DownloadQueueDispatcher> dispatcher,
                                                  WeakNotifier weak) {
  DownloadRetryCoordinator::Dependencies retries;
  retries.repository = deps.queue.repository;
  retries.track = usageTracker(deps);
  // The coordinator owns a share of the dispatcher, while the dispatcher reaches the coordinator
  // only through the weak notifier. Keep the link one-way: two strong links would keep both alive
  // for good.
  retries.dispatcher = std::move(dispatcher);
  retries.workAdmissionGate = deps.queue.workAdmissionGate;
  retries.circuitBreaker = deps.queue.circuitBreaker;
  retries.vault = deps.queue.vault;
  retries.planBuilder = deps.queue.planBuilder;
  retries.settings = deps.queue.settings;
  retries.retryTimeScale = deps.followUp.retryTimeScale;
  retries.refreshCdnLink = deps.followUp.refreshCdnLink;
  retries.board.state = board.state;
  retries.board.publish = board.publish;
  retries.board.announceTerminal = [weak](const DownloadEntity& row) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->notices().announceTerminal(row);
  };
  return retries;
}

DownloadStallWatch::Dependencies stallShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                            std::function<bool()> disposed) {
  DownloadStallWatch::Dependencies watch;
  watch.timerFactory = deps.notices.stallTimerFactory;
  watch.trackEvent = deps.notices.trackStallEvent;
  watch.recoveringDownloadIds = deps.notices.recoveringDownloadIds;
  watch.progressRegistry = deps.queue.progressRegistry;
  // Without a gate the callback stays unset. With one, a local shared pointer is captured so that
  // the callback does not depend on the lifetime of deps.
  if (deps.queue.workAdmissionGate) {
    std::shared_ptr<core::ProcessWorkAdmissionGate> gate = deps.queue.workAdmissionGate;
    watch.hasQueuedOutput = [gate](qint64 id) { return gate->hasQueuedOutput(id); };
  }
  // After disposal the watch sees an empty list, and the state is not read at all.
  watch.downloads = [state = board.state, disposed = std::move(disposed)] {
    return disposed() ? QList<DownloadEntity>{} : state().downloads;
  };
  watch.waitingForSlotIds = [state = board.state] { return state().waitingForSlotIds; };
  return watch;
}

DownloadFileChecks::Dependencies fileCheckShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                                WeakNotifier weak) {
  DownloadFileChecks::Dependencies files;
  files.repository = deps.queue.repository;
  files.thumbnails = deps.followUp.thumbnails;
  files.toolsReady = deps.fileChecks.toolsReady;
  files.recoverOnStartup = deps.fileChecks.recoverOnStartup;
  files.reportStartupInterruptions = deps.fileChecks.reportStartupInterruptions;
  files.findMissingFiles = deps.fileChecks.findMissingFiles;
  files.clock = deps.fileChecks.clock;
  files.preferences = deps.followUp.preferences;
  files.timings.quietPeriod = deps.fileChecks.fileScanQuietPeriod;
  files.timings.maxWait = deps.fileChecks.fileScanMaxWait;
  files.timings.settlePeriod = deps.fileChecks.fileScanSettlePeriod;
  files.timings.startupQueueKick = deps.fileChecks.startupQueueKickDelay;
  files.timings.queueKick = deps.followUp.queueKickDelay;
  files.board.state = board.state;
  files.board.publish = board.publish;
  // These two take and give back a hold on the dispatcher for the file checks. A hold taken
  // without its counterpart stays in place, so the calls belong in pairs.
  files.queue.holdDispatch = [weak] {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().holds().begin();
  };
  files.queue.dropHold = [weak] {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().holds().drop();
  };
  files.queue.kick = [weak](std::optional<std::chrono::milliseconds> delay) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().kick(delay);
  };
  return files;
}

DownloadNotices::Dependencies noticeShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                          WeakNotifier weak) {
  DownloadNotices::Dependencies notices;
  notices.channels = deps.notices.channels;
  notices.groupDelay = deps.notices.noticeGroupDelay;
  notices.analytics = deps.notices.analytics;
  notices.failureReports = deps.notices.failureReports;
  notices.breadcrumb = deps.followUp.breadcrumb;
  notices.terminalListener = deps.followUp.announceTerminal;
  // Settings are read at each call, so a switch in the preferences counts from the next notice on.
  // A missing settings function means the defaults of SettingsState, and a notifier that is gone
  // or disposed wants no notices.
  notices.notificationsWanted = [weak, settings = deps.queue.settings] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && !self->isDisposed() && (settings ? settings() : settings::SettingsState{}).notificationsEnabled;
  };
  notices.hasPendingRecovery = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self && self->retries().hasPendingAutomaticFailureRecovery(id);
  };
  notices.isListed = [weak, state = board.state](qint64 id) {
    if (!weak.lock()) return false;
    // The reference is used only within this call, with no publish or suspension in between, so no
    // copy of the list is needed.
    const QList<DownloadEntity>& rows = state().downloads;
    return std::any_of(rows.begin(), rows.end(), [id](const DownloadEntity& row) { return row.id == id; });
  };
  notices.takeMaxStallMs = [weak](qint64 id) -> qint64 {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    return self ? self->stallWatchdog().takeMaxStallMs(id) : 0;
  };
  return notices;
}

DownloadNetworkWaits::Dependencies waitShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                             WeakNotifier weak) {
  DownloadNetworkWaits::Dependencies waits;
  // The repository is dereferenced here, in the ordering share and in init, so it must be set,
  // unlike the gate, which may be null.
  waits.repository = deps.queue.repository->rows();
  waits.dispatchGuard = deps.queue.dispatchGuard;
  waits.reachability = deps.waits.reachability;
  waits.hasLink = deps.waits.hasLink;
  waits.clock = deps.fileChecks.clock;
  waits.wifiOnly = [weak, settings = deps.queue.settings] {
    return weak.lock() && (settings ? settings() : settings::SettingsState{}).wifiOnlyMode;
  };
  waits.timings.restoredDelay = deps.waits.networkRestoredDelay;
  waits.timings.firstRecheck = deps.waits.waitingFirstRecheck;
  waits.timings.recheckPeriod = deps.waits.waitingRecheckPeriod;
  waits.timings.escapeAfter = deps.waits.networkWaitEscape;
  waits.downloads = [weak, state = board.state] { return weak.lock() ? state().downloads : QList<DownloadEntity>{}; };
  waits.startupRecovered = [weak]() -> QCoro::Task<> {
    // The strong pointer lives in the coroutine frame, so the notifier stays alive until the
    // awaited recovery has finished.
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) co_await self->startupRecovered();
  };
  waits.recoveryPending = [weak](qint64 id) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    // A row counts as pending both while it is parked and while it is being replayed; checking
    // only the first would miss the stretch in which a parked row is on its way back.
    return self && (self->queue().parking().isParked(id) || self->queue().parking().isReplaying(id));
  };
  waits.requestStart = [weak](qint64 id) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().starts().request(id);
  };
  waits.runPass = [weak] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    // A live pointer is not enough: the notifier can be disposed while someone still holds it, and
    // no pass may start then.
    if (self && !self->isDisposed()) self->queue().runPass();
  };
  return waits;
}

DownloadSchedules::Dependencies scheduleShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                              WeakNotifier weak) {
  DownloadSchedules::Dependencies schedules;
  schedules.repository = deps.queue.repository;
  schedules.planBuilder = deps.queue.planBuilder;
  schedules.nextProxy = deps.queue.nextProxy;
  schedules.settings = deps.queue.settings;
  schedules.clock = deps.fileChecks.clock;
  schedules.downloads = [weak, state = board.state] {
    return weak.lock() ? state().downloads : QList<DownloadEntity>{};
  };
  schedules.gateClosed = [weak, gate = deps.queue.workAdmissionGate] {
    return !weak.lock() || (gate && gate->isWorkBlocked());
  };
  schedules.networkAllows = [weak](QString reason) -> QCoro::Task<bool> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    // When the notifier is gone the left side is false, and the answer is no without awaiting
    // anything.
    co_return self&& co_await self->queue().checks().networkAllowsDispatch(std::move(reason));
  };
  schedules.vaultAllows = [weak](DownloadEntity row) -> QCoro::Task<bool> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    co_return self&& co_await self->queue().checks().vaultAllowsDispatch(std::move(row));
  };
  // The outcome is empty for a start that succeeded and otherwise holds the failure text. An empty
  // text means that the download did not start and no reason is known.
  schedules.startQueued = [weak](DownloadEntity row, int limit) -> QCoro::Task<DownloadSchedules::StartOutcome> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return QString();
    // Saved first, because the row is moved into the start call and the id is needed again
    // afterwards.
    const qint64 id = row.id;
    DownloadQueueDispatcher& dispatcher = self->queue();
    // Clears any failure kept from an earlier attempt, so that one found after the start belongs
    // to this attempt. Without this a refusal that records nothing would be reported with the old
    // reason.
    dispatcher.starts().forgetFailure(id);
    const bool started = co_await dispatcher.startQueuedDownload(std::move(row), std::nullopt, false, limit);
    if (started) co_return std::nullopt;
    if (const std::optional<QString> failure = dispatcher.starts().failure(id)) co_return *failure;
    co_return QString();
  };
  schedules.restartFinished = [weak](qint64 id) -> QCoro::Task<DownloadSchedules::StartOutcome> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return QString();
    // A recurring download runs again from the beginning, through the recovery admission.
    DownloadRetryOptions options;
    options.manual = true;
    options.applyRetryBackoff = false;
    options.consumeRetryAttempt = false;
    options.restartFromBeginning = true;
    const bool accepted = co_await self->retries().retry(id, options);
    if (accepted) co_return std::nullopt;
    // Disposal may have happened during the await. The state is no longer updated then, so its
    // error would not describe this restart.
    if (self->isDisposed()) co_return QString();
    // The retry answers only yes or no, so the reason is taken from the published state, with a
    // general translated text when that holds none.
    co_return self->state().error.value_or(l10n::translate(QStringLiteral("downloads.startFailedGeneric")));
  };
  schedules.publishError = board.publishError;
  return schedules;
}

DownloadCommands::Dependencies commandShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                            WeakNotifier weak) {
  DownloadCommands::Dependencies commands;
  commands.repository = deps.queue.repository;
  commands.track = usageTracker(deps);
  commands.thumbnails = deps.followUp.thumbnails;
  commands.clearWatchProgress = deps.followUp.clearWatchProgress;
  commands.state = board.state;
  commands.publishError = board.publishError;
  commands.queue.invalidateRecovery = [weak](qint64 id) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().invalidateRecovery(id);
  };
  commands.queue.cancelScheduledRetry = [weak](qint64 id) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->retries().automatic().cancel(id);
  };
  commands.queue.withdrawStartRequest = [weak](qint64 id) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().starts().withdraw(id);
  };
  commands.queue.commandTarget = [weak](qint64 id) -> QCoro::Task<CommandTarget> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    // With no notifier left the command gets a default-constructed target.
    if (!self) co_return CommandTarget{};
    co_return co_await self->queue().checks().commandTarget(id);
  };
  return commands;
}

DownloadBulkOperations::Dependencies bulkShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                               std::shared_ptr<DownloadCommands> commands, WeakNotifier weak) {
  DownloadBulkOperations::Dependencies bulk;
  bulk.repository = deps.queue.repository;
  bulk.thumbnails = deps.followUp.thumbnails;
  bulk.batchFiles = deps.fileOperations.batchFiles;
  bulk.failureReports = deps.notices.failureReports;
  bulk.thumbnailOrigin = deps.fileOperations.thumbnailOrigin;
  bulk.settings = deps.queue.settings;
  bulk.board.state = board.state;
  bulk.board.publish = board.publish;
  // The bulk part owns a share of the commands, so single operations keep working while a bulk run
  // is under way. Resuming and recovery go through the weak notifier instead.
  bulk.single.pause = [commands](qint64 id) { return commands->pauseDownload(id); };
  bulk.single.resume = [weak](qint64 id) -> QCoro::Task<bool> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    co_return self&& co_await self->retries().resumeDownload(id);
  };
  bulk.single.deleteEntry = [commands](qint64 id, bool completedOnly, bool deleteFile) {
    return commands->deleteDownloadEntry(id, completedOnly, deleteFile);
  };
  bulk.single.invalidateRecovery = [weak](qint64 id) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->queue().invalidateRecovery(id);
  };
  bulk.single.readRow = [weak](qint64 id) -> QCoro::Task<std::optional<DownloadEntity>> {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self) co_return std::nullopt;
    co_return co_await self->queue().checks().readRow(id);
  };
  bulk.single.clearWatchProgress = [commands](qint64 id) { commands->clearWatchProgress(id); };
  return bulk;
}

DownloadOrdering::Dependencies orderingShare(const NotifierDependencies& deps, const NotifierBoard& board,
                                             WeakNotifier weak) {
  DownloadOrdering::Dependencies ordering;
  ordering.repository = deps.queue.repository->rows();
  ordering.settings = deps.queue.settings;
  ordering.smartQueue = deps.followUp.smartQueue;
  ordering.sortingRules = deps.fileOperations.sortingRules;
  ordering.publishSortedFile = deps.fileOperations.publishSortedFile;
  // Goes through the notices part and not straight to analytics, and is looked up at the call so
  // that ordering holds no share of it.
  ordering.track = [weak](const QString& event, TelemetryProperties properties) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock())
      self->notices().track(event, std::move(properties));
  };
  ordering.board.state = board.state;
  ordering.board.publish = board.publish;
  ordering.board.publishError = board.publishError;
  return ordering;
}

}  // namespace

std::shared_ptr<DownloadsNotifier> DownloadsNotifier::create(Dependencies dependencies) {
  // Construction takes two steps because weak_from_this is empty until a shared pointer owns the
  // object; callbacks made in the constructor would never find the notifier.
  std::shared_ptr<DownloadsNotifier> notifier(new DownloadsNotifier(std::move(dependencies)));
  notifier->init();
  return notifier;
}

DownloadsNotifier::DownloadsNotifier(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// By now the weak pointers no longer lock, so whatever the parts call back while being disposed
// reaches an empty state and changes nothing. After an explicit dispose this call does nothing.
DownloadsNotifier::~DownloadsNotifier() { dispose(); }

void DownloadsNotifier::init() {
  const WeakNotifier weak = weak_from_this();
  // The parts outlive the notifier's own state only as far as their coroutines hold them.
  static const DownloadsState empty;
  NotifierBoard board;
  board.state = [weak]() -> const DownloadsState& {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    // The fallback is a static object because a reference is returned: a local one would be gone
    // before the caller could read it.
    return self ? self->state_ : empty;
  };
  board.publish = [weak](DownloadsState next) {
    if (const std::shared_ptr<DownloadsNotifier> self = weak.lock()) self->publish(std::move(next));
  };
  board.publishError = [weak](const QString& message) {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self || self->disposed_) return;
    DownloadsState::Changes changes;
    changes.error = message;
    self->publish(self->state_.copyWith(std::move(changes)));
  };

  // The order follows the strong links: the dispatcher before the retries, the commands before the
  // bulk operations, and the status follow-up last because it takes five of these parts directly.
  // Callbacks through the weak pointer do not care about the order, as they look a part up when
  // they run.
  dispatcher_ = DownloadQueueDispatcher::create(dispatcherShare(deps_, board, weak));
  retries_ = DownloadRetryCoordinator::create(retryShare(deps_, board, dispatcher_, weak));
  // The watch lives inside the notifier and is disposed with it.
  stallWatch_ = std::make_unique<DownloadStallWatch>(stallShare(deps_, board, [this] { return disposed_; }));
  fileChecks_ = DownloadFileChecks::create(fileCheckShare(deps_, board, weak));
  notices_ = DownloadNotices::create(noticeShare(deps_, board, weak));
  networkWaits_ = DownloadNetworkWaits::create(waitShare(deps_, board, weak));
  schedules_ = DownloadSchedules::create(scheduleShare(deps_, board, weak));
  commands_ = DownloadCommands::create(commandShare(deps_, board, weak));
  bulk_ = DownloadBulkOperations::create(bulkShare(deps_, board, commands_, weak));
  ordering_ = DownloadOrdering::create(orderingShare(deps_, board, weak));

  DownloadStatusFollowUp::Dependencies followUp;
  followUp.settings = deps_.queue.settings;
  followUp.vault = deps_.queue.vault;
  followUp.thumbnails = deps_.followUp.thumbnails;
  followUp.cookieLeases = deps_.queue.cookieLeases;
  followUp.preferences = deps_.followUp.preferences;
  followUp.dispatcher = dispatcher_;
  followUp.retries = retries_;
  followUp.notices = notices_;
  followUp.ordering = ordering_;
  followUp.stallWatch = stallWatch_.get();
  statusFollowUp_ = DownloadStatusFollowUp::create(std::move(followUp));

  if (deps_.queue.workAdmissionGate) {
    connect(deps_.queue.workAdmissionGate.get(), &core::ProcessWorkAdmissionGate::changed, this, [this] {
      // The signal is raised for changes in general; only one that leaves the gate open is a
      // reason to start work.
      if (disposed_ || notifierGateClosed(deps_)) return;
      // Waits for the next turn of the event loop, so that the pass does not run inside the gate's
      // own signal. Disposal can come in between, hence the second check; if the notifier is
      // destroyed, Qt drops the call.
      QTimer::singleShot(0, this, [this] {
        if (!disposed_) dispatcher_->runPass();
      });
      // The detached check holds its own share of the schedules and can finish after the notifier
      // is gone.
      std::shared_ptr<DownloadSchedules> schedules = schedules_;
      runDetachedQueueWork([schedules]() { return schedules->checkAndStartDue(); },
                           QStringLiteral("[Schedule] Scheduled-start check"));
    });
  }
  downloadsWatch_ = deps_.queue.repository->rows()->watchAllDownloads();
  connect(downloadsWatch_.get(), &DownloadListWatch::emitted, this,
          [this](const core::Result<QList<DownloadEntity>>& emission) {
            if (disposed_) return;
            if (emission.isSuccess()) {
              onDownloads(emission.dataOrThrow());
              return;
            }
            const core::ExceptionPtr error = emission.exceptionOrNull();
            core::appLogger.error(QStringLiteral("Error watching downloads"), error);
            // Sets only the error, so the last list that was read stays on the screen.
            DownloadsState::Changes changes;
            changes.error = core::readableMessage(error);
            publish(state_.copyWith(std::move(changes)));
          });
  connect(downloadsWatch_.get(), &DownloadListWatch::quietlyChanged, this,
          [this](const DownloadEntity& row) {
            if (!disposed_) onQuietChange(row);
          });
  // Started after both connections are made, so that the first emission has a receiver.
  downloadsWatch_->start();
}

void DownloadsNotifier::dispose() {
  if (disposed_) return;
  // Set before the parts are stopped, so that a publish caused by stopping one of them is dropped.
  // The null checks below cover a notifier whose init did not get to the end.
  disposed_ = true;
  if (retries_) retries_->dispose();
  if (dispatcher_) dispatcher_->dispose();
  if (deps_.queue.workAdmissionGate) QObject::disconnect(deps_.queue.workAdmissionGate.get(), nullptr, this, nullptr);
  if (downloadsWatch_) {
    // Disconnected before it is released, so that nothing the watch still emits arrives here.
    downloadsWatch_->disconnect(this);
    downloadsWatch_.reset();
  }
  if (fileChecks_) fileChecks_->dispose();
  if (notices_) notices_->dispose();
  if (stallWatch_) stallWatch_->dispose();
  if (networkWaits_) networkWaits_->dispose();
  if (schedules_) schedules_->dispose();
  if (commands_) commands_->dispose();
  if (bulk_) bulk_->dispose();
  if (ordering_) ordering_->dispose();
  if (statusFollowUp_) statusFollowUp_->dispose();
}

// Stores the state before emitting, so slots read the new one. There is no comparison with the old
// state: each accepted call emits, and callers decide whether a change is worth it.
void DownloadsNotifier::publish(DownloadsState next) {
  if (disposed_) return;
  state_ = std::move(next);
  Q_EMIT changed();
}

void DownloadsNotifier::onDownloads(const QList<DownloadEntity>& rows) {
  if (deps_.queue.progressRegistry) deps_.queue.progressRegistry->syncPersisted(rows);
  // A copy, not a reference: publish below replaces the state while the old list is still needed.
  // Qt lists share their data, so the copy is cheap.
  const QList<DownloadEntity> previous = state_.downloads;
  // Read before the state takes the new list: it compares flagged rows with their old selves.
  const QList<DownloadEntity> rewritten = fileChecks_->flaggedRowsRewritten(previous, rows);
  const bool structural = !downloadLibrariesStructurallyEqual(previous, rows);
  if (structural) {
    // Runs before the publish, so the board still shows the old list meanwhile; that is why both
    // lists are passed in.
    statusFollowUp_->listChanged(previous, rows);
    DownloadsState::Changes changes;
    changes.downloads = rows;
    changes.fileMissingIds = fileChecks_->missingIdsStillCompleted(rows);
    publish(state_.copyWith(std::move(changes)));
  } else if (!rewritten.isEmpty()) {
    DownloadsState::Changes changes;
    changes.downloads = rows;
    // Carries the current error over explicitly, since this delivery only refreshes rows. When the
    // list is neither structurally changed nor rewritten, nothing is published and no one is
    // notified.
    changes.error = state_.error;
    publish(state_.copyWith(std::move(changes)));
  }
  // These steps come after the publish because the parts read the list through the board: called
  // earlier, they would work on the previous rows. The rewritten rows found above are checked
  // again last.
  fileChecks_->listDelivered(rows, structural);
  if (structural) networkWaits_->syncWithList();
  fileChecks_->recheckRewritten(rewritten);
}

void DownloadsNotifier::onQuietChange(const DownloadEntity& row) {
  const auto listed = std::find_if(state_.downloads.cbegin(), state_.downloads.cend(),
                                   [&row](const DownloadEntity& download) { return download.id == row.id; });
  // A change of a row that is not in the list is ignored; the row arrives with a later emission of
  // the whole list.
  if (listed == state_.downloads.cend()) return;
  if (quietChangeShows(*listed, row)) {
    // The row is replaced in a copy, which then takes the same path as a regular emission.
    // Changing the state in place would leave onDownloads with two equal lists, and it would find
    // nothing to do.
    QList<DownloadEntity> rows = state_.downloads;
    rows[listed - state_.downloads.cbegin()] = row;
    onDownloads(rows);
    return;
  }
  // Nothing a screen shows changed: the list holds the new values for those who read them (the
  // duplicate check reads the media key), and nobody is told.
  state_.downloads[listed - state_.downloads.cbegin()] = row;
}

// ---- inputs the wiring connects ----

void DownloadsNotifier::settingsChanged(const settings::SettingsState& previous, const settings::SettingsState& next) {
  if (disposed_) return;
  // Both limits go through the same rule that dispatch uses, so two settings that come to the same
  // effective limit do not count as a raise.
  const int oldLimit = effectiveMaxConcurrent(previous.maxConcurrentDownloads);
  const int newLimit = effectiveMaxConcurrent(next.maxConcurrentDownloads);
  // A pass runs when automatic start is switched on, or when the limit rises and either automatic
  // start is on or parked downloads wait. From 2 to 4 with automatic start on runs a pass; from 4
  // to 2 does not. With it off, 2 to 4 runs one only for parked rows.
  const bool run = (!previous.autoStartDownloads && next.autoStartDownloads) ||
                   (next.autoStartDownloads && newLimit > oldLimit) ||
                   (dispatcher_->parking().hasParked() && newLimit > oldLimit);
  if (run) dispatcher_->runPass();
}

void DownloadsNotifier::vaultUnlockSignalChanged(int previous, int next) {
  // The numbers are only compared with each other: a different value means that the signal fired.
  // Scheduled starts are checked too, since their start also asks whether the vault allows it.
  if (disposed_ || previous == next) return;
  dispatcher_->runPass();
  std::shared_ptr<DownloadSchedules> schedules = schedules_;
  runDetachedQueueWork([schedules]() { return schedules->checkAndStartDue(); },
                       QStringLiteral("[Schedule] Scheduled-start check"));
}

void DownloadsNotifier::connectivityChanged(const QStringList& kinds) {
  if (!disposed_) networkWaits_->connectivityChanged(kinds);
}

// ---- what runs across parts ----

QCoro::Task<> DownloadsNotifier::withAutomaticDispatchHeld(std::function<QCoro::Task<>()> action) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  // Begun before the action and ended on both ways out. An exception is kept, the hold is
  // released, and only then is it thrown on to the awaiting caller; a hold left behind would keep
  // automatic dispatch stopped.
  dispatcher_->holds().begin();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  dispatcher_->holds().end();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> DownloadsNotifier::startupRecovered() const {
  // A local share keeps the file checks alive across the await, even if the notifier goes away
  // meanwhile.
  const std::shared_ptr<DownloadFileChecks> files = fileChecks_;
  co_await files->startupRecovered();
}

QCoro::Task<bool> DownloadsNotifier::restartStalledDownload(qint64 id) {
  const std::shared_ptr<DownloadsNotifier> keep = shared_from_this();
  // Closes the stall window of the old run before the restart is awaited. The pointer above keeps
  // the notifier, and with it the stall watch and the coordinator, alive until the restart has
  // answered.
  stallWatch_->watchdog().endWindow(id);
  co_return co_await retries_->restartStalledDownload(id);
}

}  // namespace app::downloads
