#pragma once

// Window-manager hints that Qt's window flags do not cover: keep a window above the others and on
// every desktop (EWMH), and whether a compositor draws translucent windows.

#include <QtCore/QtGlobal>
#include <QtGui/qwindowdefs.h>

namespace app::desktop {

// False when the application does not run on X11 (then nothing is sent).
bool applyAllDesktopsAbove(WId window, bool mapped);
// False also when not on X11.
bool compositorRunning();

}  // namespace app::desktop
