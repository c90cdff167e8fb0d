/*
 * Points the tray's menu callbacks at the shell through a guarded pointer, so a click after the
 * shell is gone is only logged.
 */
#include "app/shell/tray_wiring.h"

#include "app/shell/shell_routes.h"
#include "core/logging/app_logger.h"
#include "widgets/desktop/tray_service.h"

#include <QtCore/QPointer>

namespace app::shell {

using core::appLogger;

void installTrayMenuRoutes(ShellRoutes& routes, desktop::TrayService& tray) {
  QPointer<ShellRoutes> self(&routes);
  tray.onNewDownload = [self] {
    appLogger.debug(QStringLiteral("New download from tray"));
    if (self) self->navigateToHome();
  };
  tray.onShowDownloads = [self] {
    appLogger.debug(QStringLiteral("Show downloads from tray"));
    if (self) self->navigateToAllDownloads();
  };
  tray.onMessageTeam = [self] {
    appLogger.debug(QStringLiteral("Messages from tray"));
    // Needs a mounted shell as well, unlike the navigation items, which check only that it exists.
    if (self && self->mounted()) self->dependencies().subsystems.messages->open();
  };
  tray.onOpenSettings = [self] {
    appLogger.debug(QStringLiteral("Settings from tray"));
    if (self) self->navigateToSettings();
  };
}

// Clears onOpenVault too, although installTrayMenuRoutes does not set it.
void removeTrayMenuRoutes(desktop::TrayService& tray) {
  tray.onNewDownload = {};
  tray.onShowDownloads = {};
  tray.onOpenVault = {};
  tray.onMessageTeam = {};
  tray.onOpenSettings = {};
}

}  // namespace app::shell
