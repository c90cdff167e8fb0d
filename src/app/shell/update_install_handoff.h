#pragma once

// The main window's side of installing the app's own update: which running work a mandatory
// install pauses, the durable journal of it in the preferences, bringing that work back (after a
// failed install or in the next run) while the admission gate lets exactly those downloads
// through, whether a restart to update may be offered, and the two places that offer it (the
// tray's restart item and the update-ready notification, shown once per ready build and offer).

#include "app/startup/quit_work_handoff.h"
#include "core/update/update_install_work_pause.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::work {
class SourceExecutionRepository;
}

namespace app::core {
class AutoUpdateNotifier;
class ProcessRecoveryScope;
class ProcessWorkAdmissionGate;
}  // namespace app::core

namespace app::downloads {
class DownloadRepository;
class DownloadsNotifier;
}  // namespace app::downloads

namespace app::preferences {
class PreferenceStore;
}

namespace app::shell {


// The running work; authoritative: from the stored lists, failing rather than guessing.
using ActiveWorkMeasure = std::function<QCoro::Task<core::Result<core::ActiveWorkActivity>>(bool requireAuthoritative)>;

// Where a ready update is offered. The defaults are the desktop's tray, notifications and window.
struct UpdateReadySurfaces {
  std::function<void(bool enabled, bool visible)> setTrayAction;
  // True when the notification is shown.
  std::function<QCoro::Task<bool>(std::function<void()> onOpen, std::function<QCoro::Task<void>()> onRestart)>
      showNotification;
  std::function<QCoro::Task<void>()> dismissNotification;
  std::function<QCoro::Task<void>()> showWindow;
  // The update offer dialog over the main window.
  std::function<void()> openUpdateDialog;
};

// The tray service, the notification service and the window service of the desktop, with the
// caller's way of opening the offer dialog.
UpdateReadySurfaces desktopUpdateReadySurfaces(std::function<void()> openUpdateDialog);

struct UpdateInstallHandoffDependencies {
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // Names the preference keys; empty: the build's brand.
  QString brandWord;
  // False once the main window's scaffold is gone; none: always mounted.
  std::function<bool()> mounted;
  std::function<std::shared_ptr<downloads::DownloadsNotifier>()> downloads;
  std::function<std::shared_ptr<downloads::DownloadRepository>()> downloadRepository;
  // None: the null repository (no executions).
  std::shared_ptr<work::SourceExecutionRepository> executions;
  std::function<core::ProcessWorkAdmissionGate*()> gate;
  core::AutoUpdateNotifier* updates = nullptr;
  ActiveWorkMeasure measure;
  UpdateReadySurfaces surfaces;
};

class UpdateInstallHandoff final : public QObject {
  Q_OBJECT

 public:
  explicit UpdateInstallHandoff(UpdateInstallHandoffDependencies dependencies, QObject* parent = nullptr);
  ~UpdateInstallHandoff() override;
  Q_DISABLE_COPY_MOVE(UpdateInstallHandoff)

  QString journalKey() const;
  // "app_update_ready_notification_<brand word>_v1"
  QString notificationMarkerKey() const;
  // "<brand word>|<version>|<checksum>|required" (or "optional") of the ready update and offer.
  QString updateReadyMarker() const;

  std::optional<core::UpdateInstallWorkPause> recordedUpdatePause() const;
  // Removes the key for an empty record; false (logged) when the store could not write.
  QCoro::Task<bool> writePauseJournal(core::UpdateInstallWorkPause record);
  // Pauses the running downloads (one-shot browser posts aside) and executions; answers what it
  // paused, also when a step failed part way.
  QCoro::Task<core::UpdateInstallWorkPause> pauseWorkForMandatoryInstall();
  QCoro::Task<void> resumeWorkPausedForUpdate();
  // Resumes `record` with the stored one under the gate's download recovery. Passes never overlap:
  // a call during a pass runs one more pass after it, from what is still stored then.
  QCoro::Task<void> resumeRecordedWork(core::UpdateInstallWorkPause record);
  QCoro::Task<void> resumeRecordedWorkWithAdmission(core::UpdateInstallWorkPause record,
                                                    core::ProcessRecoveryScope scope);
  bool restartAllowedFor(const core::ActiveWorkActivity& activity) const;
  QCoro::Task<void> restartAndUpdateFromExternalSurface();
  QCoro::Task<void> refreshUpdateReadySurfaces(std::optional<core::ActiveWorkActivity> activity = std::nullopt);
  QCoro::Task<void> openUpdateFromNotification();

  // Raised by every refresh of the surfaces; a refresh that is no longer the latest stops.
  int updateSurfaceGeneration() const { return generation_; }
  bool isResuming() const { return resuming_; }

  // The tray's restart item and the listener on the update state (refreshed at once). The owner
  // runs resumeWorkPausedForUpdate once the download list has recovered from the last run.
  void install();
  // Clears the hooks that are still ours.
  void uninstall();

 private:
  bool isMounted() const;
  QCoro::Task<void> runRefresh(std::optional<core::ActiveWorkActivity> activity);

  UpdateInstallHandoffDependencies dependencies_;
  int generation_ = 0;
  bool resuming_ = false;
  bool resumeAgain_ = false;
  core::UpdateInstallWorkPause resumeQueued_;
  // Resumed by this window since they were last paused for an install.
  QSet<qint64> resumedDownloadIds_;
  bool showing_ = false;
  bool refreshAgain_ = false;
  // Shown by a refresh that was overtaken while showing; the next refresh confirms or removes it.
  std::optional<QString> unconfirmedMarker_;
  bool installed_ = false;
};

}  // namespace app::shell
