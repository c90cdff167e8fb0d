/*
 * Carries running work across an update install and keeps the tray action and the notification in
 * step with the update on offer. For a required update, running downloads and executions are
 * paused and returned as a record; writePauseJournal stores such a record in the preferences, and
 * the resume methods work it off and write back what is still owed. The other half recomputes the
 * surfaces on each change of the update notifier, and a generation counter lets a newer refresh
 * overrule an older one. The object may be destroyed during any wait, so the coroutines hold a
 * QPointer to it and check that before they touch members again.
 */
#include "app/shell/update_install_handoff.h"

#include "core/config/brand_config.h"
#include "core/desktop/notification_service.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "core/work/work_interfaces.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <algorithm>

namespace app::shell {

namespace {

// A QSet has no fixed order; sorting makes the order of the work and of the log lines repeatable.
template <typename T>
QList<T> handoffSorted(const QSet<T>& values) {
  QList<T> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}


// Free coroutines for callbacks kept by others: a coroutine lambda would read its captures from a
// closure its keeper may drop while the coroutine still runs.
QCoro::Task<void> handoffRestartFromSurface(QPointer<UpdateInstallHandoff> self) {
  if (self) co_await self->restartAndUpdateFromExternalSurface();
}

// The states in which a paused download may still be waiting. In any other state it has moved on
// and must not be started again.
bool handoffResumable(downloads::DownloadStatus status) {
  return status == downloads::DownloadStatus::paused || status == downloads::DownloadStatus::queued ||
         status == downloads::DownloadStatus::pending;
}

}  // namespace

// Connects the surfaces to the real tray, notification service and window. Each surface is a
// replaceable function, and the users below check for an empty one before calling it.
UpdateReadySurfaces desktopUpdateReadySurfaces(std::function<void()> openUpdateDialog) {
  UpdateReadySurfaces surfaces;
  surfaces.setTrayAction = [](bool enabled, bool visible) {
    desktop::TrayService::instance().updateReadyAction(enabled, visible);
  };
  surfaces.showNotification = [](std::function<void()> onOpen,
                                 std::function<QCoro::Task<void>()> onRestart) -> QCoro::Task<bool> {
    co_return co_await desktop::NotificationService::instance().showUpdateReady(std::move(onOpen), std::move(onRestart));
  };
  surfaces.dismissNotification = []() -> QCoro::Task<void> {
    co_await desktop::NotificationService::instance().dismissIdentified(
        QString::fromLatin1(desktop::NotificationService::kUpdateReadyIdentifier));
  };
  surfaces.showWindow = []() -> QCoro::Task<void> { co_await desktop::WindowService::show(); };
  surfaces.openUpdateDialog = std::move(openUpdateDialog);
  return surfaces;
}

// Fills in two defaults the rest relies on: the brand word is part of both preference keys, and
// the null repository lets the code below use `executions` without a check.
UpdateInstallHandoff::UpdateInstallHandoff(UpdateInstallHandoffDependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
  if (dependencies_.brandWord.isEmpty()) dependencies_.brandWord = core::BrandConfig::current().brandWord();
  if (!dependencies_.executions) dependencies_.executions = work::nullSourceExecutionRepository();
}

UpdateInstallHandoff::~UpdateInstallHandoff() { uninstall(); }

// With no `mounted` callback the object counts as mounted.
bool UpdateInstallHandoff::isMounted() const { return !dependencies_.mounted || dependencies_.mounted(); }

QString UpdateInstallHandoff::journalKey() const {
  return core::UpdateInstallWorkPause::prefsKey(dependencies_.brandWord);
}

// One key per brand word: "demo" gives "app_update_ready_notification_demo_v1".
QString UpdateInstallHandoff::notificationMarkerKey() const {
  return QStringLiteral("app_update_ready_notification_") + dependencies_.brandWord + QStringLiteral("_v1");
}

// Identifies one offer in one state, such as "demo|1.2.0|abc|optional". If any part changes, for
// example when the update becomes required, the text differs and the offer is announced again.
// Without an update notifier the result is "demo|||optional".
QString UpdateInstallHandoff::updateReadyMarker() const {
  const core::AutoUpdateNotifier* updates = dependencies_.updates;
  const std::optional<core::UpdateCheckResponse> offer = updates ? updates->offer() : std::nullopt;
  const QString version = updates ? updates->state().version : QString();
  const QString checksum = updates ? updates->state().checksum : QString();
  const bool required = offer && offer->is_mandatory;
  return QStringList{dependencies_.brandWord, version, checksum,
                     required ? QStringLiteral("required") : QStringLiteral("optional")}
      .join(QLatin1Char('|'));
}

// A missing store and a failed read both come back as no record, so callers have one case to
// handle.
std::optional<core::UpdateInstallWorkPause> UpdateInstallHandoff::recordedUpdatePause() const {
  if (!dependencies_.preferences) return std::nullopt;
  // A value of another type reads as no record, like text that is not a record.
  const core::Result<std::optional<QString>> stored = dependencies_.preferences->getString(journalKey());
  if (stored.isFailure()) return std::nullopt;
  return core::UpdateInstallWorkPause::decode(stored.dataOrThrow());
}

// Returns true only when the store confirms the write; each failure is logged and gives false
// instead of an exception. The local copy of the store pointer keeps the store alive during the
// wait.
QCoro::Task<bool> UpdateInstallHandoff::writePauseJournal(core::UpdateInstallWorkPause record) {
  const std::shared_ptr<preferences::PreferenceStore> preferences = dependencies_.preferences;
  if (!preferences) {
    core::appLogger.warning(QStringLiteral("Could not record the update work pause: "),
                            QStringLiteral("no preference store"));
    co_return false;
  }
  bool written = false;
  try {
    // Nothing owed is stored as a missing key, not as an empty record.
    if (record.isEmpty()) {
      written = co_await preferences->remove(journalKey());
    } else {
      written = co_await preferences->setString(journalKey(), record.encode());
    }
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Could not record the update work pause: "), error);
    co_return false;
  }
  if (!written) {
    core::appLogger.warning(QStringLiteral("Could not record the update work pause: "),
                            QStringLiteral("the preference file could not be written"));
  }
  co_return written;
}

// Pauses the downloads first, then the executions, and returns what was really paused. The record
// is not stored here. An exception is logged and the partial record still returned, so that work
// paused before the failure can be resumed: if the second of three executions fails, the first is
// in the record and the other two are not.
QCoro::Task<core::UpdateInstallWorkPause> UpdateInstallHandoff::pauseWorkForMandatoryInstall() {
  QPointer<UpdateInstallHandoff> self(this);
  core::UpdateInstallWorkPause record;
  // A local copy, because the object may be gone after the first wait while the pausing goes on.
  const std::shared_ptr<work::SourceExecutionRepository> executions = dependencies_.executions;
  try {
    const std::shared_ptr<downloads::DownloadsNotifier> notifier =
        dependencies_.downloads ? dependencies_.downloads() : nullptr;
    const std::shared_ptr<downloads::DownloadRepository> repository =
        dependencies_.downloadRepository ? dependencies_.downloadRepository() : nullptr;
    if (notifier && repository) {
      // The stored rows, not the list on screen: a filtered or not yet loaded list, or a row
      // another route started, would leave a transfer running through the install.
      const core::Result<QList<downloads::DownloadEntity>> rows = co_await repository->rows()->getAllDownloads();
      if (rows.isFailure()) core::raise(rows.exceptionOrNull());
      QList<qint64> running;
      for (const downloads::DownloadEntity& row : rows.dataOrThrow()) {
        // A one-shot browser request cannot be sent again, so it is not paused.
        if (row.status == downloads::DownloadStatus::downloading && !row.isOneShotBrowserPost()) running.append(row.id);
      }
      std::sort(running.begin(), running.end());
      // Only the ids whose pause was accepted are recorded; a refused one must not be resumed
      // later.
      record.downloadIds = co_await notifier->bulk().pauseEachAcceptedIds(running);
      // A download paused anew may be resumed anew. If its id stayed in this set, the next resume
      // would skip it as already done.
      if (self) self->resumedDownloadIds_.subtract(record.downloadIds);
    }
    const core::Result<QSet<QString>> active = co_await executions->activeExecutionIds();
    if (active.isFailure()) core::raise(active.exceptionOrNull());
    for (const QString& id : handoffSorted(active.dataOrThrow())) {
      const core::Result<void> paused =
          co_await executions->setControlIntent(id, work::SourceExecutionControlIntent::pause);
      if (paused.isFailure()) core::raise(paused.exceptionOrNull());
      // Entered only after the pause succeeded, one by one, so the record is right at whatever
      // point the loop stops.
      record.executionIds.insert(id);
    }
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Pausing for a required update failed: "), error);
  }
  core::appLogger.info(QStringLiteral("Paused work for a required update: %1 execution(s) and %2 download(s)")
                           .arg(record.executionIds.size())
                           .arg(record.downloadIds.size()));
  co_return record;
}

// Resumes what an earlier run left in the journal. With no record there is nothing to do, and the
// journal is not touched.
QCoro::Task<void> UpdateInstallHandoff::resumeWorkPausedForUpdate() {
  if (!isMounted()) co_return;
  const std::optional<core::UpdateInstallWorkPause> stored = recordedUpdatePause();
  if (!stored) co_return;
  co_await resumeRecordedWork(*stored);
}

QCoro::Task<void> UpdateInstallHandoff::resumeRecordedWork(core::UpdateInstallWorkPause record) {
  if (!isMounted()) co_return;
  QPointer<UpdateInstallHandoff> self(this);
  // Merged before the check below, so a pass already under way finds this record when it goes
  // round again.
  resumeQueued_ = resumeQueued_.merge(record);
  if (resuming_) {
    // The pass under way takes it up right after it: one id is never resumed by two passes at once.
    resumeAgain_ = true;
    co_return;
  }
  resuming_ = true;
  do {
    resumeAgain_ = false;
    // The journal is merged in because it may hold work still owed from before. The queue is
    // emptied before the first wait, so records that arrive during this pass collect for the next
    // one.
    const core::UpdateInstallWorkPause merged = resumeQueued_.merge(recordedUpdatePause().value_or(core::UpdateInstallWorkPause{}));
    resumeQueued_ = {};
    core::ProcessWorkAdmissionGate* gate = dependencies_.gate ? dependencies_.gate() : nullptr;
    try {
      // With a gate the resume runs inside its recovery call and receives the scope to pass on to
      // each download. Without one it runs directly with an empty scope.
      if (gate) {
        const QList<qint64> ids = handoffSorted(merged.downloadIds);
        const core::Result<bool> ran = co_await gate->recoverDownloads<bool>(
            ids, [self, merged](const core::ProcessRecoveryScope& scope) -> QCoro::Task<core::Result<bool>> {
              if (self) co_await self->resumeRecordedWorkWithAdmission(merged, scope);
              co_return core::Result<bool>::success(true);
            });
        if (ran.isFailure()) core::raise(ran.exceptionOrNull());
      } else {
        co_await resumeRecordedWorkWithAdmission(merged, {});
      }
    } catch (const std::exception& error) {
      // The failure ends this pass only. If it came before the journal was rewritten, the old
      // record is still there for a later run.
      core::appLogger.warning(QStringLiteral("Could not resume work paused for the update: "), error);
    }
    // Has to come before the loop condition, which reads members. `resuming_` needs no reset when
    // the object is gone.
    if (!self) co_return;
  } while (resumeAgain_ && isMounted());
  resuming_ = false;
}

// Resumes each recorded item and collects in `owed` what did not succeed. The journal is replaced
// only at the end: if the object goes midway the full record stays, and the next run drops the
// downloads that have moved on meanwhile.
QCoro::Task<void> UpdateInstallHandoff::resumeRecordedWorkWithAdmission(core::UpdateInstallWorkPause record,
                                                                        core::ProcessRecoveryScope scope) {
  QPointer<UpdateInstallHandoff> self(this);
  if (record.isEmpty()) {
    co_await writePauseJournal({});
    co_return;
  }
  core::UpdateInstallWorkPause owed;
  const std::shared_ptr<work::SourceExecutionRepository> executions = dependencies_.executions;
  bool executionResumed = false;
  // One failed execution does not stop the others; its id is kept as owed.
  for (const QString& id : handoffSorted(record.executionIds)) {
    const core::Result<void> resumed = co_await executions->setControlIntent(id, work::SourceExecutionControlIntent::run);
    if (resumed.isFailure()) {
      owed.executionIds.insert(id);
      core::appLogger.warning(QStringLiteral("Could not resume execution ") + id + QStringLiteral(": "),
                              resumed.exceptionOrNull());
    } else {
      executionResumed = true;
    }
  }
  if (!self) co_return;

  const std::shared_ptr<downloads::DownloadsNotifier> notifier =
      dependencies_.downloads ? dependencies_.downloads() : nullptr;
  const std::shared_ptr<downloads::DownloadRepository> repository =
      dependencies_.downloadRepository ? dependencies_.downloadRepository() : nullptr;
  // The downloads cannot be reached now, so all of them stay owed, while the executions resumed
  // above are already settled.
  if (!isMounted() || !notifier || !repository) {
    owed.downloadIds = record.downloadIds;
  } else {
    // One queue pass for all the resumed executions together, not one for each.
    if (executionResumed) notifier->queue().runPass();
    // One read of the list instead of one per id: a damaged journal may name thousands of ids,
    // and ids without a row are simply dropped.
    QHash<qint64, downloads::DownloadStatus> statuses;
    // With no download ids the read is skipped and the loop below has nothing to go through.
    bool listed = record.downloadIds.isEmpty();
    if (!listed) {
      const core::Result<QList<downloads::DownloadEntity>> rows = co_await repository->rows()->getAllDownloads();
      if (!self) co_return;
      if (rows.isFailure()) {
        // Without the rows the states are unknown, so nothing is resumed on a guess and all ids
        // stay owed.
        owed.downloadIds = record.downloadIds;
        core::appLogger.warning(QStringLiteral("Could not resume downloads: "), rows.exceptionOrNull());
      } else {
        listed = true;
        for (const downloads::DownloadEntity& row : rows.dataOrThrow()) {
          if (record.downloadIds.contains(row.id)) statuses.insert(row.id, row.status);
        }
      }
    }
    const QList<qint64> ids = handoffSorted(record.downloadIds);
    // For the ids 3, 5 and 8, a window unmounted after 3 was handled leaves 5 and 8 owed.
    for (qsizetype index = 0; listed && index < ids.size(); ++index) {
      const qint64 id = ids.at(index);
      if (!isMounted()) {
        // What was not reached stays owed for the next run.
        for (qsizetype rest = index; rest < ids.size(); ++rest) owed.downloadIds.insert(ids.at(rest));
        break;
      }
      // Deleted meanwhile, or running, finished, failed or cancelled: nothing is owed for it. One
      // this window resumed already may wait in line as queued: it is not resumed a second time.
      const auto status = statuses.constFind(id);
      if (status == statuses.constEnd() || !handoffResumable(*status) || resumedDownloadIds_.contains(id)) continue;
      try {
        // False means the resume was not accepted, so the id stays owed, just as after an
        // exception.
        const bool resumed = co_await notifier->retries().resumeDownload(id, scope);
        if (!self) co_return;
        if (resumed) resumedDownloadIds_.insert(id);
        else owed.downloadIds.insert(id);
      } catch (const std::exception& error) {
        owed.downloadIds.insert(id);
        core::appLogger.warning(QStringLiteral("Could not resume download %1: ").arg(id), error);
      }
      if (!self) co_return;
    }
  }
  // Replaces the old record with the remainder. If 3 was resumed, 5 had finished and 8 was
  // refused, only 8 is written; if nothing is owed, the key is removed.
  co_await writePauseJournal(owed);
  core::appLogger.info(QStringLiteral("Resumed work paused for the update; still owed: %1 execution(s) and %2 download(s)")
                           .arg(owed.executionIds.size())
                           .arg(owed.downloadIds.size()));
}

// Idle always allows the restart. With active work it takes an offer that is mandatory and work
// that does not block a mandatory install; with no offer the answer is no.
bool UpdateInstallHandoff::restartAllowedFor(const core::ActiveWorkActivity& activity) const {
  if (!activity.hasActiveWork()) return true;
  const std::optional<core::UpdateCheckResponse> offer =
      dependencies_.updates ? dependencies_.updates->offer() : std::nullopt;
  // An optional update never stops running work.
  return offer && offer->is_mandatory && !activity.blocksMandatoryInstall();
}

// Serves both the tray item and the notification's button. The work is measured afresh, because
// the surface may have been on screen for a long time. If the restart is not allowed or the work
// could not be measured, the surfaces are refreshed instead.
QCoro::Task<void> UpdateInstallHandoff::restartAndUpdateFromExternalSurface() {
  QPointer<UpdateInstallHandoff> self(this);
  std::optional<core::ActiveWorkActivity> activity;
  if (dependencies_.measure) {
    const core::Result<core::ActiveWorkActivity> measured = co_await dependencies_.measure(false);
    if (!self) co_return;
    if (measured.isSuccess()) {
      activity = measured.dataOrThrow();
    } else {
      core::appLogger.warning(QStringLiteral("Could not measure active work for the update restart: "),
                              measured.exceptionOrNull());
    }
  }
  if (!isMounted()) co_return;
  core::AutoUpdateNotifier* updates = dependencies_.updates;
  // The install authority is checked after the wait, since it may have lapsed while the work was
  // being measured.
  if (activity && restartAllowedFor(*activity) && updates && updates->hasCurrentInstallAuthority()) {
    co_await updates->installAndRestart();
    co_return;
  }
  co_await refreshUpdateReadySurfaces(activity);
}

// Callers drop the returned task, so an exception has to end here in the log.
QCoro::Task<void> UpdateInstallHandoff::refreshUpdateReadySurfaces(std::optional<core::ActiveWorkActivity> activity) {
  try {
    co_await runRefresh(activity);
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Could not refresh the update-ready surfaces: "), error);
  }
}

// Works out what the tray and the notification should show now. Each call takes a new generation
// number; if refresh 5 starts while 4 is waiting, 4 fails latest() and stops before it changes the
// tray. A passed activity is trusted as measured, an empty one is measured here.
QCoro::Task<void> UpdateInstallHandoff::runRefresh(std::optional<core::ActiveWorkActivity> activity) {
  if (!isMounted()) co_return;
  QPointer<UpdateInstallHandoff> self(this);
  const int refresh = ++generation_;
  const UpdateReadySurfaces& surfaces = dependencies_.surfaces;
  const auto latest = [self, refresh] { return self && self->isMounted() && refresh == self->generation_; };
  const auto dismiss = [&surfaces]() -> QCoro::Task<void> {
    if (surfaces.dismissNotification) co_await surfaces.dismissNotification();
  };

  core::AutoUpdateNotifier* updates = dependencies_.updates;
  // Nothing can be installed: the tray item is hidden and a notification still on screen is taken
  // down.
  if (!updates || !updates->hasCurrentInstallAuthority()) {
    if (surfaces.setTrayAction) surfaces.setTrayAction(false, false);
    if (self && refresh == generation_) {
      unconfirmedMarker_.reset();
      co_await dismiss();
    }
    co_return;
  }
  if (!activity && dependencies_.measure) {
    const core::Result<core::ActiveWorkActivity> measured = co_await dependencies_.measure(false);
    if (!self) co_return;
    if (measured.isSuccess()) activity = measured.dataOrThrow();
    else core::appLogger.warning(QStringLiteral("Could not measure active work for the update offer: "),
                                 measured.exceptionOrNull());
  }
  if (!latest()) co_return;
  // Work that cannot be measured counts as work that may not be stopped.
  const bool allowed = activity ? restartAllowedFor(*activity) : false;
  // The item stays visible while work forbids the restart, but disabled.
  if (surfaces.setTrayAction) surfaces.setTrayAction(allowed, true);
  if (!allowed) {
    // Only a notification whose marker was never stored is taken down here.
    if (unconfirmedMarker_) {
      unconfirmedMarker_.reset();
      co_await dismiss();
    }
    co_return;
  }

  const QString marker = updateReadyMarker();
  const std::shared_ptr<preferences::PreferenceStore> preferences = dependencies_.preferences;
  const core::Result<std::optional<QString>> stored =
      preferences ? preferences->getString(notificationMarkerKey())
                  : core::Result<std::optional<QString>>::success(std::nullopt);
  // A missing store, a failed read and another offer's marker all count as not shown yet.
  const bool alreadyShown = stored.isSuccess() && stored.dataOrThrow() == marker;
  // An empty optional never equals a marker, so this holds only after an overtaken refresh left
  // its notification on screen. It is confirmed now instead of being shown twice.
  if (unconfirmedMarker_ == marker) {
    // Shown by an overtaken refresh, and still what should show.
    unconfirmedMarker_.reset();
    if (!alreadyShown && preferences) co_await preferences->setString(notificationMarkerKey(), marker);
    co_return;
  }
  if (alreadyShown) co_return;
  if (showing_) {
    // One notification at a time: the refresh showing it runs this one again when it is done.
    refreshAgain_ = true;
    co_return;
  }
  if (!surfaces.showNotification) co_return;
  // Set before the wait, so that refreshes arriving meanwhile take the branch above.
  showing_ = true;
  bool shown = false;
  try {
    shown = co_await surfaces.showNotification(
        [self] {
          if (self) static_cast<void>(self->openUpdateFromNotification());
        },
        [self] { return handoffRestartFromSurface(self); });
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Failed to show update-ready notification: "), error);
  }
  if (!self) co_return;
  showing_ = false;
  // Reads and clears the request in one step, so the next showing starts without it.
  const bool again = std::exchange(refreshAgain_, false);
  // If this refresh is still the latest, the marker is stored and the offer is not announced
  // again. If it was overtaken and another refresh is waiting, that one decides through
  // `unconfirmedMarker_`. Otherwise the notification is out of date and is dismissed.
  if (shown) {
    if (latest()) {
      if (preferences) co_await preferences->setString(notificationMarkerKey(), marker);
    } else if (again && isMounted()) {
      unconfirmedMarker_ = marker;
    } else {
      co_await dismiss();
    }
  }
  // Starts with no activity, so the work is measured again; the earlier figure may be stale after
  // the wait.
  if (again && self && isMounted()) co_await runRefresh(std::nullopt);
}

// A window that cannot be shown is logged, and the dialog is opened all the same.
QCoro::Task<void> UpdateInstallHandoff::openUpdateFromNotification() {
  QPointer<UpdateInstallHandoff> self(this);
  try {
    if (dependencies_.surfaces.showWindow) co_await dependencies_.surfaces.showWindow();
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Could not show the window for the update: "), error);
  }
  if (!self || !isMounted()) co_return;
  if (dependencies_.surfaces.openUpdateDialog) dependencies_.surfaces.openUpdateDialog();
}

// Repeated calls do nothing while installed.
void UpdateInstallHandoff::install() {
  if (installed_) return;
  installed_ = true;
  QPointer<UpdateInstallHandoff> self(this);
  if (core::AutoUpdateNotifier* updates = dependencies_.updates) {
    connect(updates, &core::AutoUpdateNotifier::changed, this, [self] {
      if (self) static_cast<void>(self->refreshUpdateReadySurfaces());
    });
  }
  desktop::TrayService::instance().onRestartAndUpdate = [self] { return handoffRestartFromSurface(self); };
  // The signal reports only later changes, so an update that is ready already needs this first
  // refresh.
  static_cast<void>(refreshUpdateReadySurfaces());
}

// Removes all connections from the update notifier to this object. It may be called twice, which
// matters because the destructor calls it too.
void UpdateInstallHandoff::uninstall() {
  if (!installed_) return;
  installed_ = false;
  if (dependencies_.updates) disconnect(dependencies_.updates, nullptr, this, nullptr);
}

}  // namespace app::shell
