#pragma once

// The capture popup's start in its own window: the launch arguments decoded, the window made a
// transparent, frameless panel of 300 x 420 that stays on top, placed where the user left it,
// and the screen mounted over the controller with the popup's language and direction.

#include "core/errors/result.h"

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>

class QWidget;

namespace app::desktop {
class MethodChannel;
}

namespace app::capture {

class FloatingCaptureHomeState;
class FloatingCaptureHome;
class PopupScheduler;
class WindowPositionStore;

struct FloatingWindowRun {
  QPointer<FloatingCaptureHomeState> state;
  QPointer<FloatingCaptureHome> home;
};

struct FloatingWindowOptions {
  // The capture channel and the host's panel channel of this window.
  QPointer<desktop::MethodChannel> channel;
  QPointer<desktop::MethodChannel> panelChannel;
  std::shared_ptr<WindowPositionStore> positions;
  // Tests: time and timers.
  std::shared_ptr<PopupScheduler> scheduler;
};

// Fills `window` with the popup for the launch text. A failure (no object, a wrong value type)
// leaves the window empty and hidden; the main side's ready wait then gives up on it.
core::Result<FloatingWindowRun> runFloatingWindow(QWidget* window, const QString& launchArguments,
                                                  FloatingWindowOptions options);

}  // namespace app::capture
