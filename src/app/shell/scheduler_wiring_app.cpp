/*
 * Builds the update hand-off and the scheduler wiring for one scaffold out of the container's
 * services, and owns both through a QObject child of that scaffold. The hand-off is made first
 * because the wiring takes a pointer to it; hooks are installed once both exist. Publishing the
 * following admission waits for the next event-loop turn, and the scheduler is started by a
 * separate, later call.
 */
#include "app/shell/scheduler_wiring_app.h"

#include "app/di/app_container.h"
#include "app/shell/conversion_queue_tray_activity.h"
#include "core/database/app_database.h"
#include "core/update/app_update_notifier.h"
#include "core/work/work_interfaces.h"
#include "core/update/auto_update_notifier.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "widgets/dialogs/update_dialog.h"
#include "widgets/navigation/app_scaffold.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>

namespace app::shell {

namespace {

// A free coroutine, so the guarded pointer is kept in its own frame. A null answer means no home,
// which the admissions turn into nullopt.
QCoro::Task<navigation::HomeScreenState*> shellWorkWaitForHome(QPointer<navigation::AppScaffold> scaffold) {
  if (!scaffold) co_return nullptr;
  co_return co_await scaffold->homeReach().waitForState();
}

}  // namespace

ShellWork* ShellWork::install(core::AppContainer& container, navigation::AppScaffold& scaffold,
                              ActiveWorkMeasure measure) {
  auto* work = new ShellWork(&scaffold);
  QPointer<navigation::AppScaffold> shell(&scaffold);
  // The callbacks below keep this raw pointer, so the container has to outlive the object made
  // here. The scaffold is held through a QPointer instead, and that also answers whether the
  // window is mounted.
  core::AppContainer* app = &container;
  const auto mounted = [shell] { return !shell.isNull(); };
  const auto gate = [app]() -> core::ProcessWorkAdmissionGate* { return &app->tools().workAdmissionGate(); };

  UpdateInstallHandoffDependencies handoff;
  handoff.preferences = container.sharedPreferences().shared_from_this();
  handoff.mounted = mounted;
  // Looked up on each call, so the hand-off uses the notifier that is current then and not the one
  // present at installation.
  handoff.downloads = [app] { return app->downloads().road().notifier(); };
  handoff.downloadRepository = [app]() -> std::shared_ptr<downloads::DownloadRepository> {
    return app->downloads().road().repository();
  };
  handoff.gate = gate;
  handoff.updates = &container.shell().autoUpdate();
  handoff.measure = measure;
  const work::SourceExecutionServices& executions = container.sources().sourceExecutions();
  // The hand-off and the wiring get the same repository, so both work on the same executions.
  handoff.executions = executions.repository;
  core::AppUpdateNotifier* offers = &container.shell().appUpdate();
  QPointer<core::AutoUpdateNotifier> updates = &container.shell().autoUpdate();
  // The hand-off may ask for the dialog after the window has gone; nothing is shown then.
  handoff.surfaces = desktopUpdateReadySurfaces([shell, offers, updates] {
    if (shell) core::UpdateDialog::showFromProvider({.offers = offers, .updates = updates}, shell->window());
  });
  work->handoff_ = new UpdateInstallHandoff(std::move(handoff), work);

  SchedulerWiringDependencies scheduling;
  scheduling.mounted = mounted;
  scheduling.gate = gate;
  scheduling.home = scaffold.homeReach().stateGetter();
  scheduling.waitForHome = [shell] { return shellWorkWaitForHome(shell); };
  scheduling.followingAdmission = &container.sources().followingAutoAdmission();
  scheduling.updates = &container.shell().autoUpdate();
  // Borrowed, not owned: the wiring keeps it as a raw pointer and guards it with a QPointer where
  // it waits.
  scheduling.handoff = work->handoff_;
  scheduling.measure = measure;
  scheduling.executions = executions;
  scheduling.conversions = std::make_shared<ConversionQueueTrayActivity>(container.tools().conversionQueue());
  work->scheduling_ = new SchedulerWiring(std::move(scheduling), work);

  work->scheduling_->installUpdateHooks();
  work->handoff_->install();
  QPointer<SchedulerWiring> wiring(work->scheduling_);
  // Runs after install() has returned, so the admission is not yet published at that point. With
  // the new object as context, the call is dropped if the window closes first.
  QTimer::singleShot(0, work, [wiring] {
    if (wiring) wiring->publishFollowingAdmission();
  });
  return work;
}

// Needs both members, so install() must have made this object.
downloads::DownloadSchedulerService* ShellWork::startScheduler(std::shared_ptr<downloads::DownloadsNotifier> notifier,
                                                               core::ProcessWorkAdmissionGate* gate,
                                                               downloads::NetworkConnectivity* connectivity) {
  // The resume begins at once and runs to its first suspension before the scheduler starts; its
  // end is not waited for.
  static_cast<void>(handoff_->resumeWorkPausedForUpdate());
  // Passing this object as owner makes the scheduler belong to it and not to the wiring, which
  // would be the owner if null were passed.
  return scheduling_->startDownloadScheduler(std::move(notifier), gate, connectivity, this);
}

}  // namespace app::shell
