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

void registerMainWindowChannels(host::HostMessenger& messenger, host::MainWindow& window) {
  host::MethodChannel& clipboardMethods = messenger.channel(ClipboardMonitorPlugin::methodChannelName());
  auto* clipboard = new ClipboardMonitorPlugin(QGuiApplication::clipboard(), &clipboardMethods);
  host::bindHostHandler(clipboardMethods, *clipboard);

  host::MethodChannel& clipboardEvents = messenger.channel(ClipboardMonitorPlugin::eventChannelName());
  // The events channel can outlive the plug-in, which belongs to the methods channel.
  const QPointer<ClipboardMonitorPlugin> monitor(clipboard);
  clipboardEvents.setHostHandler([monitor, events = QPointer<host::MethodChannel>(&clipboardEvents)](
                                     const QString& method, const QVariant& arguments, host::MethodResult result) {
    if (monitor.isNull()) {
      result(host::MethodReply::notImplemented());
      return;
    }
    if (method == QLatin1String("listen")) {
      monitor->onListen(arguments, [events](const QVariant& text) {
        if (!events.isNull()) events->invokeOnLibrary(QStringLiteral("event"), text);
      });
      result(host::MethodReply::success());
      return;
    }
    if (method == QLatin1String("cancel")) {
      monitor->onCancel(arguments);
      result(host::MethodReply::success());
      return;
    }
    result(host::MethodReply::notImplemented());
  });

  host::MethodChannel& actions = messenger.channel(ActionsPlugin::methodChannelName());
  host::bindHostHandler(actions, *new ActionsPlugin(&window, &actions));

  host::MethodChannel& notifications = messenger.channel(NotificationPermissionPlugin::methodChannelName());
  host::bindHostHandler(notifications, *new NotificationPermissionPlugin(&notifications));
}

void registerFloatingPanelChannel(host::HostMessenger& messenger, QWidget& child) {
  host::MethodChannel& panel = messenger.channel(FloatingCapturePanelPlugin::methodChannelName());
  host::bindHostHandler(panel, *new FloatingCapturePanelPlugin(&child, &panel));
}

void registerChildWindowChannels(host::HostMessenger& messenger, QWidget& child, const QString& windowType) {
  if (windowType == kFloatingCaptureWindowType || windowType == kPictureInPictureWindowType) {
    registerFloatingPanelChannel(messenger, child);
  }
}

}  // namespace app::desktop
