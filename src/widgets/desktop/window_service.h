#pragma once

// The main window's placement and its show, hide and toggle: at start-up the window gets its title,
// minimum size and the geometry saved by the last run (clamped to the screen as it is now), or stays
// hidden for a background start; its geometry is saved when the app shell asks. There is one main
// window per process, so the operations are static. Also the pure geometry of the floating capture
// window.

#include "core/utils/task_forward.h"

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScreen;
class QWidget;

namespace app::desktop {
class MethodChannel;
}
namespace app::preferences {
class PreferenceStore;
}

namespace app::desktop {

struct RestoredWindowState {
  QSizeF size;
  QPointF position;
  bool maximized = false;
  bool operator==(const RestoredWindowState&) const = default;
};

class WindowService final {
 public:
  WindowService() = delete;

  static constexpr double kMinimumWidth = 1024;
  static constexpr double kMinimumHeight = 720;
  static constexpr double kDefaultWidth = 1200;
  static constexpr double kDefaultHeight = 800;

  // The window, the store of its geometry and the host's lifecycle channel (may be null). Set
  // once at start-up, before initialize.
  static void attach(QWidget* window, std::shared_ptr<preferences::PreferenceStore> preferences,
                     desktop::MethodChannel* lifecycleChannel);
  static QWidget* window();

  static QCoro::Task<void> initialize(bool startHidden);

  static RestoredWindowState restoreWindowState(bool maximized, std::optional<double> x, std::optional<double> y,
                                                const QRectF& workArea, double height, double width);
  static QSizeF minimumSizeFor(const QSizeF& size);
  // The visible area when it has a size, else the whole screen, else 1280 x 800 at the origin.
  static QRectF workAreaOf(const std::optional<QRectF>& visible, const std::optional<QSizeF>& full);
  static QRectF workAreaOf(const QScreen* screen);

  static QCoro::Task<void> saveWindowState();
  // One save 500 ms after the last call.
  static void saveWindowStateDebounced();

  static QCoro::Task<void> show();
  static QCoro::Task<void> presentWindow(const std::function<void()>& focus, const std::function<bool()>& isMinimized,
                                         const std::function<void()>& restore, const std::function<void()>& show);
  static void applyPendingMaximize();
  static QCoro::Task<void> toggle();
  static void hide();
  static void minimize();
  static QCoro::Task<void> close();
  static bool isFocused();
  static QCoro::Task<void> announceWindowPlaced();

  // The app shell's hooks; cleared only by the owner that installed them.
  using PersistenceBlocker = std::function<bool()>;
  using ShowPreparation = std::function<QCoro::Task<bool>()>;
  static void installHooks(const void* owner, PersistenceBlocker blocker, ShowPreparation preparation);
  static void clearHooks(const void* owner);

  static bool pendingMaximize();
  // Forgets the attached window and all state (tests).
  static void reset();
};

// Placement of the 300 x 420 floating capture window: pure functions of screen rectangles.
class WindowGeometryService final {
 public:
  WindowGeometryService() = delete;

  static constexpr double kWidth = 300;
  static constexpr double kHeight = 420;
  static constexpr double kMargin = 24;
  static constexpr double kGap = 12;

  static QRectF visibleRect(const QSizeF& size, const std::optional<QPointF>& visiblePosition,
                            const std::optional<QSizeF>& visibleSize);
  static QRectF chooseDisplayForWindow(const std::vector<QRectF>& displays, const QRectF& fallback, const QRectF& window);
  static QPointF bottomRightPosition(const QRectF& visible);
  static QPointF clampPosition(const QPointF& position, const QRectF& visible);
  static QPointF avoidOverlaps(const std::vector<QRectF>& obstacles, const QPointF& position, const QRectF& visible);
};

}  // namespace app::desktop
