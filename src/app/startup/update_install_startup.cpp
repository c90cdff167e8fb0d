#include "app/startup/update_install_startup.h"

#include "app/startup/hard_exit.h"
#include "app/startup/session_marker.h"
#include "core/config/brand_config.h"
#include "core/constants/app_constants.h"
#include "core/desktop/notification_center_service.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/linux_update_install.h"
#include "core/update/update_cleanup.h"
#include "core/update/update_install_ack.h"
#include "core/update/update_smoke_handoff.h"
#include "core/utils/detached_task.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace app::core {

namespace {

QString runningExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

}  // namespace

QString userUpdatePrefix() {
  return QDir::homePath() + QStringLiteral("/.local/opt/") + BrandConfig::current().brandWord();
}

void installLinuxUpdater(AutoUpdateNotifier& updates, std::shared_ptr<preferences::PreferenceStore> preferences,
                         std::function<QCoro::Task<void>()> beforeExit) {
  updates.setInstallRefusal([]() -> std::optional<QString> {
    const RunningInstall running = locateRunningInstall(runningExecutable(), userUpdatePrefix());
    if (running.updatable) return std::nullopt;
    return running.where;
  });
  QPointer<AutoUpdateNotifier> notifier(&updates);
  updates.setInstaller([preferences, notifier, beforeExit](UpdateState ready) -> QCoro::Task<Result<void>> {
    LinuxUpdateInstallDependencies d;
    d.executablePath = runningExecutable();
    d.userPrefix = userUpdatePrefix();
    d.supportDirectory = applicationSupportDirectory();
    d.bundle = BrandConfig::current().bundleIdentifier();
    d.brandWord = BrandConfig::current().brandWord();
    d.runningVersion = AppConstants::appVersion();
    d.markHandoff = [preferences](QString target, QString source) -> QCoro::Task<void> {
      co_await UpdateInstallAckService::markHandoffStarted(preferences, AppConstants::appVersion(), std::move(source),
                                                           std::move(target));
    };
    d.handoffStarted = [notifier] {
      if (notifier) notifier->recordHandoffStarted();
    };
    d.prepareForExit = [beforeExit]() -> QCoro::Task<void> {
      if (beforeExit) {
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
        SessionMarker::instance().stampEnded(QStringLiteral("update"));
        hardExit(0);
      });
}

void notifyUpdateNotApplied(desktop::NotificationCenterService& notices, const QVariantMap& properties) {
  const QVariant target = properties.value(QStringLiteral("target_version"));
  if (target.typeId() != QMetaType::QString || target.toString().isEmpty()) return;
  const QString version = target.toString();
  notices.add(desktop::AppNotificationType::appUpdateNotApplied, AppLocalizations::updateNotAppliedTitle(),
              AppLocalizations::updateNotAppliedBody(version),
              desktop::AppNotificationText{QStringLiteral("autoUpdate.notAppliedTitle"), {}},
              desktop::AppNotificationText{QStringLiteral("autoUpdate.notAppliedBody"), {{QStringLiteral("version"), version}}},
              QStringLiteral("app-update-not-applied"));
}

void startUpdateSmokeIfRequested(const QStringList& arguments, AppUpdateNotifier& offers, AutoUpdateNotifier& updates,
                                 ProcessWorkAdmissionGate& gate) {
  const std::optional<UpdateSmokeRequest> request =
      UpdateSmokeHandoff::parse(arguments, QProcessEnvironment::systemEnvironment());
  if (!request) return;
  QTimer::singleShot(3000, &updates, [&offers, &updates, &gate, request = *request] {
    runDetached(UpdateSmokeHandoff::run(offers, updates, request, [&gate] { return gate.tryAcquireInstall(); },
                                        [](int code) { hardExit(code); }),
                QStringLiteral("[Updates] smoke hand-off"));
  });
}

QCoro::Task<void> confirmUpdatedStart(bool nativeBridgeOk) {
  const QString executable = runningExecutable();
  const RunningInstall running = locateRunningInstall(executable, userUpdatePrefix());
  co_await UpdateCleanup::reconcileOnStartup(running, BrandConfig::current().bundleIdentifier(), AppConstants::appVersion(),
                                             UpdateCleanup::pendingDirectory(applicationSupportDirectory()),
                                             nativeBridgeOk, executable, UpdateCleanup::processRunner());
}

}  // namespace app::core
