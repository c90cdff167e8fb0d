#pragma once

// Whether the application may show notifications, asking for it, and the desktop's notification
// settings. A Linux desktop has no per-application grant: notifications are shown whenever a
// notification server runs on the session bus, so that server's presence is the permission.

#include "app/host/host_channel_handler.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <vector>

namespace app::desktop {

class NotificationPermissionPlugin final : public QObject, public host::HostChannelHandler {
  Q_OBJECT

 public:
  // A desktop's own notification settings: the program and its arguments, and the desktop names
  // (as in XDG_CURRENT_DESKTOP) it belongs to.
  struct SettingsCommand {
    QString program;
    QStringList arguments;
    QStringList desktops;
  };

  explicit NotificationPermissionPlugin(QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(NotificationPermissionPlugin)

  static QString methodChannelName();
  // The known settings programs, those of the running desktop first.
  static std::vector<SettingsCommand> settingsCommands(const QString& currentDesktop);

  QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

 private:
  QCoro::Task<QString> checkPermission();
  void openSettings();
};

}  // namespace app::desktop
