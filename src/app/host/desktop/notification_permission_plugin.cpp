#include "app/host/desktop/notification_permission_plugin.h"

#include "core/desktop/host_channel.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include <algorithm>
#include <memory>

namespace app::desktop {

using desktop::MethodReply;

namespace {

// A notification server answers at once; one that hangs must not hold the caller for D-Bus's 25 s.
constexpr int kServerQueryTimeoutMs = 5000;

}  // namespace

NotificationPermissionPlugin::NotificationPermissionPlugin(QObject* parent) : QObject(parent) {}

QString NotificationPermissionPlugin::methodChannelName() {
  return desktop::channelPrefix() + QStringLiteral("/notification_permission");
}

QCoro::Task<MethodReply> NotificationPermissionPlugin::handleMethodCall(QString method, QVariant) {
  if (method == QLatin1String("checkPermission")) {
    const QString state = co_await checkPermission();
    co_return MethodReply::success(state);
  }
  if (method == QLatin1String("requestPermission")) {
    // Nothing can be asked of the user here: the request is granted exactly when a server answers.
    const QString state = co_await checkPermission();
    co_return MethodReply::success(state == QLatin1String("granted"));
  }
  if (method == QLatin1String("openSettings")) {
    openSettings();
    co_return MethodReply::success();
  }
  co_return MethodReply::notImplemented();
}

QCoro::Task<QString> NotificationPermissionPlugin::checkPermission() {
  const QDBusMessage query = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(
      QDBusConnection::sessionBus().asyncCall(query, kServerQueryTimeoutMs));
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  const bool answered = !watcher->isError();
  co_return answered ? QStringLiteral("granted") : QStringLiteral("not_determined");
}

std::vector<NotificationPermissionPlugin::SettingsCommand> NotificationPermissionPlugin::settingsCommands(
    const QString& currentDesktop) {
  std::vector<SettingsCommand> commands = {
      {QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")},
       {QStringLiteral("GNOME"), QStringLiteral("Unity"), QStringLiteral("ubuntu")}},
      {QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}, {QStringLiteral("KDE")}},
      {QStringLiteral("kcmshell5"), {QStringLiteral("kcm_notifications")}, {QStringLiteral("KDE")}},
      {QStringLiteral("cinnamon-settings"), {QStringLiteral("notifications")}, {QStringLiteral("X-Cinnamon")}},
      {QStringLiteral("mate-notification-properties"), {}, {QStringLiteral("MATE")}},
      {QStringLiteral("xfce4-notifyd-config"), {}, {QStringLiteral("XFCE")}},
  };
  const QStringList running = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  std::stable_partition(commands.begin(), commands.end(), [&running](const SettingsCommand& command) {
    return std::any_of(running.begin(), running.end(), [&command](const QString& name) {
      return command.desktops.contains(name, Qt::CaseInsensitive);
    });
  });
  return commands;
}

void NotificationPermissionPlugin::openSettings() {
  const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  for (const SettingsCommand& command : settingsCommands(desktop)) {
    const QString program = QStandardPaths::findExecutable(command.program);
    if (program.isEmpty()) continue;
    QProcess::startDetached(program, command.arguments);
    return;
  }
}

}  // namespace app::desktop
