#pragma once

// The background work the main window drives: the durable source executions (their start-up
// recovery, handing executions to the home screen to run, the live watch that shares the timer of
// scheduled downloads), the admissions of followed-channel items through the home screen, and the
// admission of an update install, which is given the exclusive install lease only when the work
// that runs allows it (a mandatory update pauses what can be picked up again; see
// UpdateInstallHandoff).

#include "app/shell/update_install_handoff.h"
#include "app/wiring/downloads_queue_startup.h"
#include "core/process/process_work_admission_gate.h"
#include "core/utils/task_forward.h"
#include "core/work/work_interfaces.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class AutoUpdateNotifier;
}

namespace app::navigation {
class HomeScreenState;
}

namespace app::shell {

class ConversionQueueActivity;

struct SchedulerWiringDependencies {
  // False once the main window's scaffold is gone; none: always mounted.
  std::function<bool()> mounted;
  work::SourceExecutionServices executions;
  std::function<core::ProcessWorkAdmissionGate*()> gate;
  // The home state now, and after waiting for home to be built; none: there is no home.
  std::function<navigation::HomeScreenState*()> home;
  std::function<QCoro::Task<navigation::HomeScreenState*>()> waitForHome;
  // Where the automatic following admission is published; none: not published.
  work::FollowingAutoAdmissionProvider* followingAdmission = nullptr;
  // The install admission and the failed-install resume go on it; none: no self-update.
  core::AutoUpdateNotifier* updates = nullptr;
  UpdateInstallHandoff* handoff = nullptr;
  ActiveWorkMeasure measure;
  // The conversion queue's unfinished jobs; a required install they held back is asked again when
  // their number changes. None: only the admission gate's settling asks again.
  std::shared_ptr<ConversionQueueActivity> conversions;
  // Local time; none: the wall clock.
  std::function<QDateTime()> clock;
};

class SchedulerWiring final : public QObject {
  Q_OBJECT

 public:
  // Creates the live watch and starts the start-up recovery at once.
  explicit SchedulerWiring(SchedulerWiringDependencies dependencies, QObject* parent = nullptr);
  ~SchedulerWiring() override;
  Q_DISABLE_COPY_MOVE(SchedulerWiring)

  const QString& liveWatchOwnerId() const { return ownerId_; }
  const std::shared_ptr<work::SourceExecutionRepository>& executionRepository() const { return repository_; }

  // Never fails: a failure is logged and answers the empty result.
  QCoro::Task<work::SourceExecutionRecoveryResult> recoverSourceExecutionsOnStartup();
  // The recovery started with this object, once it is done.
  QCoro::Task<work::SourceExecutionRecoveryResult> startupRecovery() const;
  bool startupRecoveryDone() const;

  void resumeRecoveredSourceExecutions();
  void resumeAdmittedSourceExecution(const QString& executionId);

  QCoro::Task<std::optional<qint64>> admitFollowingDownload(QString url);
  QCoro::Task<std::optional<qint64>> admitFollowingDownloadAutomatically(QString url,
                                                                         work::SubscriptionAutoDownloadConfig config);
  // Publishes the automatic admission (after the first frame); withdrawn when this goes, unless a
  // newer window's admission replaced it.
  void publishFollowingAdmission();
  const work::FollowingAutoAdmissionProvider::Value& followingAdmission() const { return published_; }

  // The install lease when the update may be installed now, else null.
  QCoro::Task<core::ProcessAdmissionLeasePtr> updateInstallAdmission();
  // The admission and the resume of paused work on the update notifier; cleared when this goes.
  void installUpdateHooks();

  // The live watch's share of the scheduler's runs.
  downloads::ScheduledWorkExtras scheduledWorkExtras();
  // Starts the timer of scheduled work with this window's share and wakes it on every change of
  // the live watches.
  downloads::DownloadSchedulerService* startDownloadScheduler(
      std::shared_ptr<downloads::DownloadsNotifier> notifier, core::ProcessWorkAdmissionGate* gate,
      downloads::NetworkConnectivity* connectivity, QObject* owner,
      downloads::DownloadSchedulerService::Options options = {});
  downloads::DownloadSchedulerService* scheduler() const { return scheduler_; }
  // The live watch's part of a tick, under the tick's lease: one due probe, then the next probe
  // time; wakes `scheduler` for another pass when more is due already.
  QCoro::Task<std::optional<QDateTime>> runLiveWatch(downloads::DownloadSchedulerService& scheduler);

 private:
  struct Recovery;

  bool isMounted() const;
  QDateTime now() const;
  QCoro::Task<bool> admitInstall(core::ProcessAdmissionLeasePtr lease);
  // A required install refused while work was running is asked again once the gate is free.
  void askAgainForRefusedRequiredInstall();
  void whenHome(std::function<void(navigation::HomeScreenState&)> action);

  SchedulerWiringDependencies dependencies_;
  std::shared_ptr<work::SourceExecutionRepository> repository_;
  std::shared_ptr<work::SourceExecutionNotificationDelivery> notifications_;
  QString ownerId_;
  std::shared_ptr<work::SourceLiveWatchProcessor> liveWatch_;
  std::unique_ptr<Recovery> recovery_;
  work::FollowingAutoAdmissionProvider::Value published_;
  QPointer<downloads::DownloadSchedulerService> scheduler_;
  bool hooksInstalled_ = false;
  // A required install was refused because a start or a writer held the gate.
  bool askAgainWhenSettled_ = false;
  // A required install was refused because started conversions run; they hold no lease the gate
  // tells about once they end (a job's output is checked after its writer is gone).
  bool askAgainWhenConversionsChange_ = false;
};

}  // namespace app::shell
