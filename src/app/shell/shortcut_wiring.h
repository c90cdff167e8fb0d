#pragma once

// The keyboard's part of the shell: what each shortcut of the keyboard service does (Ctrl stands
// for Command and Alt for Option). The in-app ones do nothing once the shell is gone; the
// system-wide ones still show or toggle the window and check the shell only for what follows.

namespace app::shell {

class ShellRoutes;

void installShortcutRoutes(ShellRoutes& routes);
// Clears the keyboard service's callbacks again (tests, shut-down).
void removeShortcutRoutes();

}  // namespace app::shell
