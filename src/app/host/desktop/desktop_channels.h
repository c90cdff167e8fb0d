#pragma once

// Where the desktop channels join the host: the main window's on its messenger at start-up, and the
// floating panel's on the messenger of each secondary window that can become a panel. Each plug-in
// is a child of its channel, so it lives exactly as long as the channel that calls it.

#include <QtCore/QString>

class QWidget;

namespace app::desktop {
class HostMessenger;
}
namespace app::host {
class MainWindow;
}

namespace app::desktop {

// The types of secondary window whose content may ask to become a floating panel.
inline constexpr QStringView kFloatingCaptureWindowType = u"floating_capture";
inline constexpr QStringView kPictureInPictureWindowType = u"picture_in_picture";

// The clipboard monitor (its method and event channels), the share menu and the notification
// permission. The event channel takes "listen" and "cancel" from the library and sends each new
// clipboard text to the library as an "event" call.
void registerMainWindowChannels(desktop::HostMessenger& messenger, host::MainWindow& window);

// The floating panel's channel, bound to that window's content.
void registerFloatingPanelChannel(desktop::HostMessenger& messenger, QWidget& child);

// A child window's channels by its type; the main window's child channel registrant.
void registerChildWindowChannels(desktop::HostMessenger& messenger, QWidget& child, const QString& windowType);

}  // namespace app::desktop
