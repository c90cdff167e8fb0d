/*
 * Connects the Linux installer to the update notifier and settles, on a later start, what an
 * install left behind. installLinuxUpdater supplies the refusal test and the installer;
 * reconcilePendingUpdateInstall and confirmUpdatedStart then deal with the hand-off's record and
 * its cleanup. The refusal test, the installer and the cleanup take their paths from the same two
 * helpers, so they judge the same install. The remainder serves the update smoke run, which can
 * seed a stranded playlist into the database and count active executions.
 */
#include "app/startup/update_install_startup.h"

#include "app/startup/hard_exit.h"
#include "app/startup/session_marker.h"
#include "app/startup/test_update_verdict_wait.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/database/app_database.h"
#include "core/desktop/notification_center_service.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/linux_update_install.h"
#include "core/update/update_cleanup.h"
#include "core/update/update_install_ack.h"
#include "core/update/update_smoke_handoff.h"
#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace app::core {

namespace {

// The link names the binary this process was started from, with symlinks resolved. The result is
// empty when that file no longer exists at its path.
QString runningExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

}  // namespace

QString userUpdatePrefix() {
  // With home /home/u and the brand word demo this is /home/u/.local/opt/demo.
  return QDir::homePath() + QStringLiteral("/.local/opt/") + BrandConfig::current().brandWord();
}

void installLinuxUpdater(AutoUpdateNotifier& updates, std::shared_ptr<preferences::PreferenceStore> preferences,
                         std::function<QCoro::Task<void>()> beforeExit) {
  // None means the install may go ahead; otherwise the answer is where the app runs from. The
  // location is looked up again at each call.
  updates.setInstallRefusal([]() -> std::optional<QString> {
    const RunningInstall running = locateRunningInstall(runningExecutable(), userUpdatePrefix());
    if (running.updatable) return std::nullopt;
    return running.where;
  });
  // Turns null when the notifier is destroyed, so an installer still running then skips the record
  // instead of using a dead object.
  QPointer<AutoUpdateNotifier> notifier(&updates);
  updates.setInstaller([preferences, notifier, beforeExit](UpdateState ready) -> QCoro::Task<Result<void>> {
    LinuxUpdateInstallDependencies d;
    d.executablePath = runningExecutable();
    d.userPrefix = userUpdatePrefix();
    d.supportDirectory = applicationSupportDirectory();
    d.bundle = BrandConfig::current().bundleIdentifier();
    d.brandWord = BrandConfig::current().brandWord();
    d.runningVersion = AppConstants::appVersion();
    // Without a test wait, verdictLimit keeps its own default.
    if (const std::optional<std::chrono::milliseconds> wait = testUpdateVerdictWait()) d.verdictLimit = *wait;
    d.markHandoff = [preferences](QString target, QString source) -> QCoro::Task<void> {
      // The order changes here: this callback receives target then source, but markHandoffStarted
      // takes source first. Both are strings, so a mix-up would still compile.
      co_await UpdateInstallAckService::markHandoffStarted(preferences, AppConstants::appVersion(), std::move(source),
                                                           std::move(target));
    };
    d.handoffStarted = [notifier] {
      if (notifier) notifier->recordHandoffStarted();
    };
    d.prepareForExit = [beforeExit]() -> QCoro::Task<void> {
      if (beforeExit) {
        // A cleanup that throws a std::exception is logged and goes no further, so the session
        // marker below is stamped in that case too.
        try {
          co_await beforeExit();
        } catch (const std::exception& error) {
          appLogger.warning(QStringLiteral("Pre-exit cleanup error (proceeding with exit): "), error);
        }
      }
      SessionMarker::instance().stampEnded(QStringLiteral("update"));
    };
    d.armWatchdog = armExitWatchdog;
    d.endProcess = [] { hardExit(0); };
    co_return co_await installLinuxUpdate(std::move(d), std::move(ready));
  });
}

QCoro::Task<void> reconcilePendingUpdateInstall(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                std::function<void(const QString&, const QVariantMap&)> track) {
  co_await UpdateInstallAckService::reconcileOnStartup(
      std::move(preferences), AppConstants::appVersion(), nullptr,
      UpdateInstallAckService::handoffStatusFile(applicationSupportDirectory()), std::move(track), [] {
        // Stamped before the exit, so this end carries the same "update" reason as the one the
        // installer's own exit leaves.
        SessionMarker::instance().stampEnded(QStringLiteral("update"));
        hardExit(0);
      });
}

void notifyUpdateNotApplied(desktop::NotificationCenterService& notices, const QVariantMap& properties) {
  const QVariant target = properties.value(QStringLiteral("target_version"));
  // The type is tested as well as the text, because toString() would turn a number such as 12 into
  // "12". A missing entry is an invalid variant and stops here too, so no notice appears without a
  // version.
  if (target.typeId() != QMetaType::QString || target.toString().isEmpty()) return;
  const QString version = target.toString();
  // Each text is given twice: translated now, and as a key with its arguments.
  notices.add(desktop::AppNotificationType::appUpdateNotApplied, l10n::AppLocalizations::updateNotAppliedTitle(),
              l10n::AppLocalizations::updateNotAppliedBody(version),
              desktop::AppNotificationText{QStringLiteral("autoUpdate.notAppliedTitle"), {}},
              desktop::AppNotificationText{QStringLiteral("autoUpdate.notAppliedBody"), {{QStringLiteral("version"), version}}},
              QStringLiteral("app-update-not-applied"));
}

namespace {

// A fixed id, so that seeding the same database again meets the existing session and updates it.
constexpr QLatin1String kSmokeStrandedExecution{"update-smoke-stranded"};
// The .invalid top-level domain is reserved and never resolves, so nothing can be fetched from the
// seeded rows.
constexpr QLatin1String kSmokeOrigin{"https://update-smoke.invalid"};

// Writes a playlist session that is still active although its downloads are over: one completed
// and one cancelled download, each tied to a queued item. The first failing statement ends the
// work with its error.
QCoro::Task<Result<int>> seedSmokeStrandedExecution(database::AppDatabase* database) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // The same list goes with each statement below, though each one writes a single table.
  const database::TableUpdates updates = database::tableUpdates(
      database::TableUpdate::inserted(QStringLiteral("downloads")),
      database::TableUpdate::inserted(QStringLiteral("playlist_execution_sessions")),
      database::TableUpdate::inserted(QStringLiteral("playlist_execution_items")));
  co_return co_await database->transaction([database, now, updates](database::QueryScope tx) -> QCoro::Task<Result<int>> {
    QList<qint64> ids;
    for (const QString& status : {QStringLiteral("completed"), QStringLiteral("cancelled")}) {
      // Five values fill six columns: ?5 is used twice, so both timestamps hold the same second.
      // This insert has no conflict clause, unlike the two below; the ids it yields are gathered
      // for the items.
      const database::SqlStatement insert(
          QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?5)"),
          database::sqlArgs(kSmokeOrigin + QStringLiteral("/stranded-") + status,
                            QStringLiteral("stranded-") + status + QStringLiteral(".mp4"), QDir::tempPath(), status, now));
      const Result<qint64> inserted = co_await database->runInsert(insert, updates, tx);
      if (inserted.isFailure()) co_return Result<int>::failure(inserted.exceptionOrNull());
      ids.append(inserted.dataOrThrow());
    }
    // On a repeated seeding the conflict clause sets every column but the id again, so a session
    // left in another state becomes active once more.
    const database::SqlStatement session(
        QStringLiteral("INSERT INTO playlist_execution_sessions (id, source_url, title, state, selection_mode, "
                       "default_preset_json, control_intent, created_at, updated_at) VALUES (?1, ?2, ?3, 'active', "
                       "'all', '{}', 'run', ?4, ?4) ON CONFLICT (id) DO UPDATE SET source_url = excluded.source_url, "
                       "title = excluded.title, state = excluded.state, selection_mode = excluded.selection_mode, "
                       "default_preset_json = excluded.default_preset_json, control_intent = excluded.control_intent, "
                       "created_at = excluded.created_at, updated_at = excluded.updated_at"),
        database::sqlArgs(kSmokeStrandedExecution, kSmokeOrigin + QStringLiteral("/stranded-playlist"),
                          QStringLiteral("Update smoke stranded playlist"), now));
    const Result<void> sessionWritten = co_await database->runCustom(session, updates, tx);
    if (sessionWritten.isFailure()) co_return Result<int>::failure(sessionWritten.exceptionOrNull());
    for (qsizetype i = 0; i < ids.size(); ++i) {
      // The loop index gives each item a stable key: stranded-0 points at the completed download
      // and stranded-1 at the cancelled one. A repeated seeding therefore hits the same two items
      // and moves their download_id to the ids just inserted.
      const database::SqlStatement item(
          QStringLiteral("INSERT INTO playlist_execution_items (execution_id, video_id, canonical_url, position, state, "
                         "download_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'queued', ?5, ?6, ?6) "
                         "ON CONFLICT (execution_id, video_id) DO UPDATE SET canonical_url = excluded.canonical_url, "
                         "position = excluded.position, state = excluded.state, download_id = excluded.download_id, "
                         "created_at = excluded.created_at, updated_at = excluded.updated_at"),
          database::sqlArgs(kSmokeStrandedExecution, QStringLiteral("stranded-%1").arg(i),
                            kSmokeOrigin + QStringLiteral("/stranded-%1").arg(i), qint64(i), ids.at(i), now));
      const Result<void> itemWritten = co_await database->runCustom(item, updates, tx);
      if (itemWritten.isFailure()) co_return Result<int>::failure(itemWritten.exceptionOrNull());
    }
    // The answer is the number of downloads seeded, 2 here.
    co_return Result<int>::success(static_cast<int>(ids.size()));
  });
}

QCoro::Task<Result<int>> countSmokeActiveExecutions(std::shared_ptr<work::SourceExecutionRepository> executions) {
  // A missing store is a failure rather than a count of 0, which would read as nothing being
  // active.
  if (!executions) co_return Result<int>::failure(PlainException(QStringLiteral("no execution store")));
  const Result<work::SourceExecutionActivitySnapshot> snapshot = co_await executions->getActivitySnapshot({});
  if (snapshot.isFailure()) co_return Result<int>::failure(snapshot.exceptionOrNull());
  co_return Result<int>::success(snapshot.dataOrThrow().activeExecutions);
}

}  // namespace

// The callbacks run after this function has returned. The database is held by plain pointer and
// must outlive the profile; the execution store is shared, so the profile keeps it alive.
UpdateSmokeStrandedProfile strandedSmokeProfile(database::AppDatabase& database,
                                                std::shared_ptr<work::SourceExecutionRepository> executions) {
  UpdateSmokeStrandedProfile profile;
  profile.seed = [database = &database] { return seedSmokeStrandedExecution(database); };
  profile.activeExecutions = [executions = std::move(executions)] { return countSmokeActiveExecutions(executions); };
  return profile;
}

void startUpdateSmokeIfRequested(const QStringList& arguments, AppUpdateNotifier& offers, AutoUpdateNotifier& updates,
                                 ProcessWorkAdmissionGate& gate, database::AppDatabase& database,
                                 std::shared_ptr<work::SourceExecutionRepository> executions) {
  const std::optional<UpdateSmokeRequest> request =
      UpdateSmokeHandoff::parse(arguments, QProcessEnvironment::systemEnvironment());
  // An ordinary start leaves here, before the timer is set or the stranded profile built.
  if (!request) return;
  // Runs three seconds after this call. With the notifier as context, the timer's callback is
  // dropped if the notifier is destroyed first; offers, gate and database have no such guard and
  // must still exist when it fires. The request is copied because the local one is gone by then.
  QTimer::singleShot(3000, &updates,
                     [&offers, &updates, &gate, request = *request,
                      stranded = strandedSmokeProfile(database, std::move(executions))] {
                       runDetached(UpdateSmokeHandoff::run(
                                       offers, updates, request, [&gate] { return gate.tryAcquireInstall(); },
                                       [](int code) { hardExit(code); }, stranded),
                                   QStringLiteral("[Updates] smoke hand-off"));
                     });
}

QCoro::Task<void> confirmUpdatedStart(bool nativeBridgeOk) {
  // Read once, so the install lookup and the cleanup work from the same path.
  const QString executable = runningExecutable();
  const RunningInstall running = locateRunningInstall(executable, userUpdatePrefix());
  co_await UpdateCleanup::reconcileOnStartup(running, BrandConfig::current().bundleIdentifier(), AppConstants::appVersion(),
                                             UpdateCleanup::pendingDirectory(applicationSupportDirectory()),
                                             nativeBridgeOk, executable, UpdateCleanup::processRunner());
}

}  // namespace app::core
