#pragma once

// The app's side of installing its own update on Linux: the installer the update notifier runs
// (stage, receipt, the host in installer mode, the end of this process) with the refusal of a copy
// that cannot replace itself, and, once a start has passed its gate, the confirmation of that
// start to a waiting installer and the deletion of the previous version's folder.

#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::database {
class AppDatabase;
}

namespace app::work {
class SourceExecutionRepository;
}

namespace app::desktop {
class NotificationCenterService;
}

namespace app::core {

class AppUpdateNotifier;
class AutoUpdateNotifier;
class ProcessWorkAdmissionGate;

// The user's own prefix: "~/.local/opt/<brand>".
QString userUpdatePrefix();

// `beforeExit` runs once the installer has started, before the process ends for it (the analytics
// sent, the database closed); none: nothing but the session's end stamp.
void installLinuxUpdater(AutoUpdateNotifier& updates, std::shared_ptr<preferences::PreferenceStore> preferences,
                         std::function<QCoro::Task<void>()> beforeExit = {});

// Reports the outcome of the last install (ending this process while an installer still works).
QCoro::Task<void> reconcilePendingUpdateInstall(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                std::function<void(const QString&, const QVariantMap&)> track);

// The in-app notice of an update that did not apply, from the "update_install_not_applied"
// event's properties: one notice, replaced by the next, and none without a target version.
void notifyUpdateNotApplied(desktop::NotificationCenterService& notices, const QVariantMap& properties);

// In a build that has it and with its switch set, drives one update hand-off 3 s from now; the
// stranded profile seeds `database` and counts through `executions`.
void startUpdateSmokeIfRequested(const QStringList& arguments, AppUpdateNotifier& offers, AutoUpdateNotifier& updates,
                                 ProcessWorkAdmissionGate& gate, database::AppDatabase& database,
                                 std::shared_ptr<work::SourceExecutionRepository> executions);

struct UpdateSmokeStrandedProfile;
// The smoke's stranded execution: a completed and a cancelled download row, the playlist
// execution "update-smoke-stranded" (active, control intent run) and one queued item linked to
// each of them, all written in one transaction and stamped with one time; the count is that of
// its queued items. The snapshot of `executions` counts the running executions.
UpdateSmokeStrandedProfile strandedSmokeProfile(database::AppDatabase& database,
                                                std::shared_ptr<work::SourceExecutionRepository> executions);

// Run once the start gate has passed: the database is open, the native bridge was checked and the
// first window is shown.
QCoro::Task<void> confirmUpdatedStart(bool nativeBridgeOk);

}  // namespace app::core
