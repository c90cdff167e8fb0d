#include "app/host/desktop/desktop_channels.h"

#include "app/host/desktop/actions_plugin.h"
#include "app/host/desktop/clipboard_monitor_plugin.h"
#include "app/host/desktop/floating_capture_panel_plugin.h"
#include "app/host/desktop/notification_permission_plugin.h"
#include "app/host/main_window.h"
#include "core/desktop/host_channel.h"

#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>

namespace app::desktop {

void registerMainWindowChannels(desktop::HostMessenger& messenger, host::MainWindow& window) {
  desktop::MethodChannel& clipboardMethods = messenger.channel(ClipboardMonitorPlugin::methodChannelName());
  auto* clipboard = new ClipboardMonitorPlugin(QGuiApplication::clipboard(), &clipboardMethods);
  host::bindHostHandler(clipboardMethods, *clipboard);

  desktop::MethodChannel& clipboardEvents = messenger.channel(ClipboardMonitorPlugin::eventChannelName());
  // The events channel can outlive the plug-in, which belongs to the methods channel.
  const QPointer<ClipboardMonitorPlugin> monitor(clipboard);
  clipboardEvents.setHostHandler([monitor, events = QPointer<desktop::MethodChannel>(&clipboardEvents)](
                                     const QString& method, const QVariant& arguments, desktop::MethodResult result) {
    if (monitor.isNull()) {
      result(desktop::MethodReply::notImplemented());
      return;
    }
    if (method == QLatin1String("listen")) {
      monitor->onListen(arguments, [events](const QVariant& text) {
        if (!events.isNull()) events->invokeOnLibrary(QStringLiteral("event"), text);
      });
      result(desktop::MethodReply::success());
      return;
    }
    if (method == QLatin1String("cancel")) {
      monitor->onCancel(arguments);
      result(desktop::MethodReply::success());
      return;
    }
    result(desktop::MethodReply::notImplemented());
  });

  desktop::MethodChannel& actions = messenger.channel(ActionsPlugin::methodChannelName());
  host::bindHostHandler(actions, *new ActionsPlugin(&window, &actions));

  desktop::MethodChannel& notifications = messenger.channel(NotificationPermissionPlugin::methodChannelName());
  host::bindHostHandler(notifications, *new NotificationPermissionPlugin(&notifications));
}

void registerFloatingPanelChannel(desktop::HostMessenger& messenger, QWidget& child) {
  desktop::MethodChannel& panel = messenger.channel(FloatingCapturePanelPlugin::methodChannelName());
  host::bindHostHandler(panel, *new FloatingCapturePanelPlugin(&child, &panel));
}

void registerChildWindowChannels(desktop::HostMessenger& messenger, QWidget& child, const QString& windowType) {
  if (windowType == kFloatingCaptureWindowType || windowType == kPictureInPictureWindowType) {
    registerFloatingPanelChannel(messenger, child);
  }
}

}  // namespace app::desktop
