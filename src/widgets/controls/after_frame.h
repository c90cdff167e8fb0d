#pragma once

// "After the next frame": a step that must not run before the window has painted what changed
// (a view that went must not paint a player disposed under it) waits for the window's next paint:
// it runs from an event posted once the window's update request has been handled, not merely at
// the next turn of the event loop.

#include "core/utils/task_forward.h"

#include <functional>

class QWidget;

namespace app::controls {

// Runs `step` after the next frame of `widget`'s window. A window that is not shown paints no
// frame: the step then runs at the next turn. A frame that does not come within half a second
// (a paint held back) runs it then. A `widget` destroyed before then drops the step.
void scheduleAfterNextFrame(QWidget* widget, std::function<void()> step);
// The same, awaited.
QCoro::Task<void> afterNextFrame(QWidget* widget);

}  // namespace app::controls
