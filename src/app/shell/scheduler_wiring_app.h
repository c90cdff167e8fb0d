#pragma once

// The main window's background work over the application's container: the update install
// hand-off and the scheduler wiring, made for one scaffold and gone with it.

#include "app/shell/scheduler_wiring.h"
#include "app/shell/update_install_handoff.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace app::core {
class AppContainer;
}

namespace app::navigation {
class AppScaffold;
}

namespace app::shell {

class ShellWork final : public QObject {
  Q_OBJECT

 public:
  // A child of `scaffold`: the tray's restart item, the update hooks and (after the first frame)
  // the automatic following admission are in place when this returns. `measure` is the window's
  // measure of running work (the one its close decides by).
  static ShellWork* install(core::AppContainer& container, navigation::AppScaffold& scaffold, ActiveWorkMeasure measure);

  UpdateInstallHandoff& handoff() const { return *handoff_; }
  SchedulerWiring& scheduling() const { return *scheduling_; }

  // For the queue's start-up, once the download list has recovered: brings back the work an earlier
  // run paused for an install (whether or not that install happened), then starts the timer of
  // scheduled work with the window's share.
  downloads::DownloadSchedulerService* startScheduler(std::shared_ptr<downloads::DownloadsNotifier> notifier,
                                                      core::ProcessWorkAdmissionGate* gate,
                                                      downloads::NetworkConnectivity* connectivity);

 private:
  explicit ShellWork(QObject* parent) : QObject(parent) {}

  UpdateInstallHandoff* handoff_ = nullptr;
  SchedulerWiring* scheduling_ = nullptr;
};

}  // namespace app::shell
