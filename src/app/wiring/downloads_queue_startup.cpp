/*
 * Brings the download queue up once the event loop is running, and runs the timer for scheduled
 * starts. startDownloadQueueAfterFirstFrame posts a call that launches downloadsQueueStartupRun,
 * which waits for recovery, connects the vault's unlocks, starts output retention and only then
 * starts the scheduler. Each scheduler run holds a work lease while it starts what is due and
 * answers when it wants to run next; changes in the schedule, the network or the application's
 * state wake it sooner. The callbacks hold the notifier weakly, so none of them prolongs its life.
 */
#include "app/wiring/downloads_queue_startup.h"

#include "app/di/app_container.h"
#include "core/logging/app_logger.h"
#include "core/process/process_work_admission_gate.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/queue/network_connectivity.h"
#include "features/vault/ui/vault_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>

namespace app::downloads {

namespace {

// Takes its arguments by value because it goes on running after the timer callback that launched
// it has returned. Its task is dropped there, so errors are caught and logged here, as no caller
// would see them.
QCoro::Task<> downloadsQueueStartupRun(QPointer<QObject> context, core::AppContainer* container,
                                       DownloadSchedulerStart startScheduler) {
  try {
    DownloadsQueueServices& road = container->downloads().road();
    // The notifier's start-up pass recovers rows left active by the previous run.
    const std::shared_ptr<DownloadsNotifier> notifier = road.notifier();
    // The analysis history loads after the first frame; the extraction notifier follows the list.
    road.analyses().extractionHistoryProvider();
    road.analyses().extractionProvider();
    co_await notifier->startupRecovered();
    // The context may have been destroyed during the wait. Checking right after it keeps the code
    // below from using the container or connecting to a receiver that is gone.
    if (!context) co_return;
    // Vault-bound work waits for an unlock; each one resumes it.
    const std::shared_ptr<vault::VaultNotifier> vaultState = container->vault().notifier();
    // The signal carries only the new value, so the lambda remembers the one before: going from 3
    // to 4 to 5 reports (3, 4) and then (4, 5). With the context as receiver, the connection ends
    // when the context does.
    QObject::connect(vaultState.get(), &vault::VaultNotifier::unlockSignalChanged, context.data(),
                     [queue = std::weak_ptr<DownloadsNotifier>(notifier), previous = vaultState->unlockSignal()](int next) mutable {
                       if (const std::shared_ptr<DownloadsNotifier> held = queue.lock()) held->vaultUnlockSignalChanged(previous, next);
                       previous = next;
                     });
    // Workspaces of finished or idle downloads give their space back, once recovery has put the
    // interrupted ones back in line.
    road.startOutputRetention();
    // The caller's function replaces the plain start instead of adding to it, so that only one
    // timer is started.
    if (startScheduler) {
      startScheduler(notifier, &container->tools().workAdmissionGate(), road.connectivity().get(), context);
    } else {
      startDownloadScheduler(notifier, &container->tools().workAdmissionGate(), road.connectivity().get(), context);
    }
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("[Queue] The download queue could not start: ") +
                          QString::fromUtf8(error.what()));
  }
}

}  // namespace

DownloadSchedulerService* startDownloadScheduler(std::shared_ptr<DownloadsNotifier> notifier,
                                                 core::ProcessWorkAdmissionGate* gate,
                                                 NetworkConnectivity* connectivity, QObject* owner,
                                                 DownloadSchedulerService::Options options,
                                                 ScheduledWorkExtras extras) {
  if (!options.onError) {
    options.onError = [](const QString& error, const QString& stack) {
      core::appLogger.error(QStringLiteral("Durable due-work scheduler failed: ") + error +
                            (stack.isEmpty() ? QString() : QStringLiteral("\n") + stack));
    };
  }
  // The clock and the delay must be copied out before the options are moved into the scheduler
  // below.
  const std::function<QDateTime()> clock = options.clock;
  const std::chrono::milliseconds retryDelay = options.errorRetryDelay;
  auto* scheduler = new DownloadSchedulerService(std::move(options), owner);
  std::weak_ptr<DownloadsNotifier> weak = notifier;
  QPointer<core::ProcessWorkAdmissionGate> guardedGate(gate);
  QPointer<DownloadSchedulerService> guarded(scheduler);
  // One run of the scheduler. An empty answer means that no next time is known. The captured
  // extras and scheduler pointer are read after waits, so this callable has to outlive each run it
  // starts.
  auto run = [weak, guardedGate, guarded, clock, retryDelay, extras]() -> QCoro::Task<std::optional<QDateTime>> {
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    if (extras.alive && !extras.alive()) co_return std::nullopt;
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self || self->isDisposed()) co_return std::nullopt;
    // No gate at all also gives a null lease, and then the run goes ahead; only a gate that
    // refuses puts it off. With a delay of 30 s, a run refused at 10:00:00 answers 10:00:30.
    core::ProcessAdmissionLeasePtr lease = guardedGate ? guardedGate->tryAcquireWork() : nullptr;
    // An install or a quit holds the gate: nothing starts, and the next try is a back-off away.
    if (guardedGate && !lease) co_return now.addMSecs(retryDelay.count());
    std::optional<QDateTime> next;
    try {
      if (extras.ready) co_await extras.ready();
      co_await self->schedules().checkAndStartDue();
      std::optional<QDateTime> extraNext;
      if (extras.runDue && guarded) extraNext = co_await extras.runDue(*guarded);
      // Read after the due starts and the extras have run, so that it reflects what they changed.
      const std::optional<QDateTime> scheduled = self->schedules().earliestScheduledAt();
      next = extraNext;
      // The earlier of the two times wins: extras due at 14:00 and a download scheduled for 13:30
      // give 13:30. With neither, the answer stays empty.
      if (scheduled && (!next || *scheduled < *next)) next = scheduled;
    } catch (...) {
      // The lease is given back before the error travels on; otherwise the gate would still count
      // this run as work in progress.
      if (lease) lease->release();
      throw;
    }
    if (lease) lease->release();
    co_return next;
  };

  // Kept on the heap because the lambda below is not mutable, yet has to update the value from one
  // signal to the next.
  auto lastEarliest = std::make_shared<std::optional<QDateTime>>(notifier->schedules().earliestScheduledAt());
  QObject::connect(notifier.get(), &DownloadsNotifier::changed, scheduler, [weak, guarded, lastEarliest] {
    const std::shared_ptr<DownloadsNotifier> self = weak.lock();
    if (!self || !guarded) return;
    const std::optional<QDateTime> earliest = self->schedules().earliestScheduledAt();
    // The changed signal does not say what changed, so only a different earliest time is worth a
    // wake.
    if (earliest == *lastEarliest) return;
    *lastEarliest = earliest;
    guarded->wake();
  });
  if (connectivity) {
    // Only the way back online wakes it; a change between two connected kinds does not.
    const QStringList kinds = connectivity->kinds();
    // An empty list and a list holding just "none" both count as offline. Starting from the
    // present state keeps a machine that is already online from counting as coming back.
    auto online = std::make_shared<bool>(!kinds.isEmpty() && kinds != QStringList{QStringLiteral("none")});
    QObject::connect(connectivity, &NetworkConnectivity::kindsChanged, scheduler,
                     [guarded, online](const QStringList& changed) {
                       const bool now = !changed.isEmpty() && changed != QStringList{QStringLiteral("none")};
                       const bool cameBack = now && !*online;
                       *online = now;
                       if (guarded && cameBack) guarded->wake();
                     });
  }
  // Without a QGuiApplication there is no foreground state to follow, and this way of waking is
  // left out.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, scheduler, [guarded](Qt::ApplicationState state) {
      if (guarded && state == Qt::ApplicationActive) guarded->wake();
    });
  }
  scheduler->start(std::move(run));
  return scheduler;
}

void startDownloadQueueAfterFirstFrame(core::AppContainer& container, QObject* context,
                                       DownloadSchedulerStart startScheduler) {
  QPointer<QObject> guard(context);
  core::AppContainer* target = &container;
  // With the context as its receiver, Qt drops the call if the context is destroyed before the
  // timer fires.
  QTimer::singleShot(0, context, [guard, target, startScheduler = std::move(startScheduler)] {
    if (guard) static_cast<void>(downloadsQueueStartupRun(guard, target, startScheduler));
  });
}

}  // namespace app::downloads
