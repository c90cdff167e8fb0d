#pragma once

// The tray's part of the shell: its menu items that lead into the main window, and its tooltip,
// which follows the work count of the routes. The restart-to-update and quit items belong to the
// update and quit wiring and are left as they are.

namespace app::desktop {
class TrayService;
}

namespace app::shell {

class ShellRoutes;

// New download goes home (link field focused), downloads to home's "all" tab, messages to the
// messages panel, settings to settings; the tray service shows the window before each. The
// callbacks do nothing once `routes` is gone.
void installTrayMenuRoutes(ShellRoutes& routes, desktop::TrayService& tray);
// Clears the four callbacks again (tests, shut-down).
void removeTrayMenuRoutes(desktop::TrayService& tray);

}  // namespace app::shell
