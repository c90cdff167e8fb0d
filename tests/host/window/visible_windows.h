#pragma once

// The X windows a process shows, found in this test process over its own connection to the display:
// what `xdotool search --onlyvisible --pid` prints, in its order, without starting a process for
// every look (a test that polls for a window looks many times a second).

#include <QtCore/QStringList>

namespace app::testing {

// The viewable windows whose _NET_WM_PID is `pid`, as decimal ids: level by level from the root,
// each window's matching children before the windows below them. Empty when there are none or the
// display cannot be reached.
QStringList visibleWindowsOfProcess(qint64 pid);

}  // namespace app::testing
