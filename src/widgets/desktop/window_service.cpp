/*
 * Manages the one main window and computes where the floating capture window goes. The main
 * window's part works on a single static state: attach() fills it and must come before
 * initialize(), which restores size and position from the preferences; the save methods write them
 * back. show() and toggle() first await the installed preparation hook, then apply a delayed
 * maximize and present the window, while the blocker hook can stop saving. Pointers are read again
 * after a wait, since the window may have gone. WindowGeometryService keeps no state: it picks a
 * display, clamps a position to it and moves it off obstacles.
 */
#include "widgets/desktop/window_service.h"

#include "core/config/brand_config.h"
#include "core/desktop/host_call.h"
#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app::desktop {

using core::appLogger;

namespace {

// How far a stored corner may lie left of or above the work area, and how far inside the right and
// bottom edges it must lie, to be accepted by restoreWindowState().
constexpr double kWindowPositionTolerance = 100;
constexpr double kWindowMaxShare = 0.9;
constexpr int kWindowSaveDebounceMs = 500;

// State shared by the static methods. The window and the channel are not owned, and their pointers
// turn null when the objects are destroyed.
struct WindowServiceState {
  QPointer<QWidget> window;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  QPointer<desktop::MethodChannel> lifecycle;
  // Set when a window stored as maximized starts hidden. It is applied by the next show, and until
  // then a save counts the window as maximized.
  bool pendingMaximize = false;
  QTimer* debounce = nullptr;
  // Only compared, never dereferenced; it tells clearHooks() whose hooks are installed.
  const void* hookOwner = nullptr;
  WindowService::PersistenceBlocker blocker;
  WindowService::ShowPreparation preparation;
};

WindowServiceState& windowState() {
  static WindowServiceState state;
  return state;
}

// A stored figure: a number (whole or not) that is finite; anything else counts as absent.
std::optional<double> storedWindowNumber(const preferences::PreferenceStore& preferences, const char* key) {
  const std::optional<preferences::PreferenceJson> value = preferences.get(QLatin1String(key));
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// No blocker means saving is allowed. One that throws counts as blocking, so that a failure leaves
// the stored state untouched.
bool windowPersistenceBlocked() {
  const WindowServiceState& state = windowState();
  if (!state.blocker) return false;
  try {
    return state.blocker();
  } catch (...) {
    appLogger.error(QStringLiteral("Window state persistence blocker failed"));
    return true;
  }
}

// True makes toggle() present the window even if it is visible now; show() ignores the answer.
// Without a hook it is false.
QCoro::Task<bool> runWindowShowPreparation() {
  WindowServiceState& state = windowState();
  if (!state.preparation) co_return false;
  const bool answer = co_await state.preparation();
  co_return answer;
}

}  // namespace

void WindowService::attach(QWidget* window, std::shared_ptr<preferences::PreferenceStore> preferences,
                           desktop::MethodChannel* lifecycleChannel) {
  WindowServiceState& state = windowState();
  state.window = window;
  state.preferences = std::move(preferences);
  state.lifecycle = lifecycleChannel;
}

QWidget* WindowService::window() { return windowState().window.data(); }

bool WindowService::pendingMaximize() { return windowState().pendingMaximize; }

void WindowService::reset() {
  WindowServiceState& state = windowState();
  // The timer has no parent, so it must be deleted before the assignment below overwrites the only
  // pointer to it.
  delete state.debounce;
  state = WindowServiceState{};
}

// On a screen smaller than the fixed minimum the screen's own size becomes the minimum, so the
// window can still fit.
QSizeF WindowService::minimumSizeFor(const QSizeF& size) {
  return {std::min(size.width(), kMinimumWidth), std::min(size.height(), kMinimumHeight)};
}

// Takes the usable area if it has a size, else the full screen placed at the origin, else 1280 by
// 800, so the result is never empty.
QRectF WindowService::workAreaOf(const std::optional<QRectF>& visible, const std::optional<QSizeF>& full) {
  if (visible && visible->width() > 0 && visible->height() > 0) return *visible;
  if (full && full->width() > 0 && full->height() > 0) return QRectF(QPointF(0, 0), *full);
  return QRectF(0, 0, 1280, 800);
}

QRectF WindowService::workAreaOf(const QScreen* screen) {
  if (screen == nullptr) return workAreaOf(std::nullopt, std::nullopt);
  return workAreaOf(QRectF(screen->availableGeometry()), QSizeF(screen->geometry().size()));
}

// Fits a stored geometry to the current work area. Both coordinates must be present and
// acceptable, otherwise the window is centred on both axes. With an area from 0 to 1280 and a
// width of 1000, x = -50 is accepted and moved to 0, x = 1150 is accepted and moved to 280, and x
// = 1200 is refused, which gives the centred 140.
RestoredWindowState WindowService::restoreWindowState(bool maximized, std::optional<double> x, std::optional<double> y,
                                                      const QRectF& workArea, double height, double width) {
  const QSizeF minimum = minimumSizeFor(workArea.size());
  // On a small area 90 percent can be less than the minimum. The larger of the two keeps the
  // bounds in order, as std::clamp is undefined when the lower one exceeds the upper.
  const double maxWidth = std::max(minimum.width(), kWindowMaxShare * workArea.width());
  const double maxHeight = std::max(minimum.height(), kWindowMaxShare * workArea.height());
  const double w = std::clamp(width, minimum.width(), maxWidth);
  const double h = std::clamp(height, minimum.height(), maxHeight);
  const double left = workArea.left();
  const double top = workArea.top();
  const double right = workArea.right();
  const double bottom = workArea.bottom();
  double px = left + (workArea.width() - w) / 2;
  double py = top + (workArea.height() - h) / 2;
  if (x && y && left - kWindowPositionTolerance <= *x && *x < right - kWindowPositionTolerance &&
      top - kWindowPositionTolerance <= *y && *y < bottom - kWindowPositionTolerance) {
    px = *x;
    py = *y;
  }
  px = std::clamp(px, left, std::max(left, right - w));
  py = std::clamp(py, top, std::max(top, bottom - h));
  return {QSizeF(w, h), QPointF(px, py), maximized};
}

// Places the window and announces it at the end, also when there is no window to place. A window
// that is already visible, with no hidden start asked for, keeps its geometry and gets just the
// minimum size and the title.
QCoro::Task<void> WindowService::initialize(bool startHidden) {
  WindowServiceState& state = windowState();
  QWidget* window = state.window.data();
  if (window == nullptr) {
    appLogger.error(QStringLiteral("Failed to initialize window manager"), QStringLiteral("no main window"));
  } else {
    const bool wasVisible = window->isVisible();
    // Hidden before the geometry is applied, so the move and resize are not seen.
    if (startHidden && wasVisible) window->hide();
    const bool alreadyConfigured = wasVisible && !startHidden;
    const QRectF workArea = workAreaOf(QGuiApplication::primaryScreen());

    double width = kDefaultWidth;
    double height = kDefaultHeight;
    std::optional<double> x;
    std::optional<double> y;
    bool maximized = false;
    if (state.preferences) {
      // Each figure falls back by itself: a missing width takes the default while a stored height
      // is still used.
      width = storedWindowNumber(*state.preferences, "window_width").value_or(kDefaultWidth);
      height = storedWindowNumber(*state.preferences, "window_height").value_or(kDefaultHeight);
      x = storedWindowNumber(*state.preferences, "window_x");
      y = storedWindowNumber(*state.preferences, "window_y");
      const auto stored = state.preferences->get(QStringLiteral("window_maximized"));
      maximized = stored && stored->is_boolean() && stored->get<bool>();
    }
    // The height comes before the width in this parameter list; both are doubles, so a swap would
    // compile unnoticed.
    const RestoredWindowState restored = restoreWindowState(maximized, x, y, workArea, height, width);
    window->setMinimumSize(minimumSizeFor(workArea.size()).toSize());
    window->setWindowTitle(core::BrandConfig::current().displayName());
    if (alreadyConfigured) {
      appLogger.info(QStringLiteral("Hot restart detected, skipping window reconfiguration"));
    } else {
      window->resize(restored.size.toSize());
      window->move(restored.position.toPoint());
      if (restored.maximized) {
        if (startHidden) {
          state.pendingMaximize = true;
        } else {
          window->setWindowState(window->windowState() | Qt::WindowMaximized);
        }
      }
      if (!startHidden) {
        window->show();
        window->raise();
        window->activateWindow();
      }
    }
    appLogger.info(QStringLiteral("Window configured successfully"));
  }
  co_await announceWindowPlaced();
}

// Does nothing when saving is blocked or when the window or the store is missing. The geometry is
// taken before the first wait, so the figures describe one moment even if the window moves while
// they are written.
QCoro::Task<void> WindowService::saveWindowState() {
  WindowServiceState& state = windowState();
  if (windowPersistenceBlocked() || state.window.isNull() || !state.preferences) co_return;
  QWidget* window = state.window.data();
  // Quitting before a window that started hidden was ever shown must not lose its maximized flag.
  const bool maximized = state.pendingMaximize || window->isMaximized();
  // A maximized window keeps the size it returns to; that is what the next start restores.
  const QRect normal = window->isMaximized() ? window->normalGeometry() : QRect(window->pos(), window->size());
  // A copy of the shared pointer keeps the store alive across the waits, even if attach() or
  // reset() replaces the one in the state.
  const std::shared_ptr<preferences::PreferenceStore> preferences = state.preferences;
  bool saved = true;
  const std::pair<const char*, double> figures[] = {
      {"window_width", normal.width()}, {"window_height", normal.height()}, {"window_x", normal.x()}, {"window_y", normal.y()}};
  // Each write replaces the whole store on disk: figures already stored are not written again
  // (the quit's flush saves a window that rarely moved since the last save).
  for (const auto& [key, value] : figures) {
    const core::Result<std::optional<double>> stored = preferences->getDouble(QLatin1String(key));
    // An absent value differs from every number and a failed read is not trusted, so both lead to
    // a write.
    if (stored.isSuccess() && stored.dataOrThrow() == value) continue;
    const bool written = co_await preferences->setDouble(QLatin1String(key), value);
    // A refused write does not stop the others; it is remembered for the one error line at the
    // end.
    saved = saved && written;
  }
  const core::Result<std::optional<bool>> storedFlag = preferences->getBool(QStringLiteral("window_maximized"));
  if (!storedFlag.isSuccess() || storedFlag.dataOrThrow() != maximized) {
    const bool flagWritten = co_await preferences->setBool(QStringLiteral("window_maximized"), maximized);
    saved = saved && flagWritten;
  }
  if (!saved) {
    appLogger.error(QStringLiteral("Failed to save window state"), QStringLiteral("the preference store refused the write"));
    co_return;
  }
  appLogger.debug(QStringLiteral("Window state saved"));
}

// Joins a burst of moves and resizes into one save, 500 ms after the last call: calls at 0, 200
// and 400 ms save once, at 900 ms.
void WindowService::saveWindowStateDebounced() {
  WindowServiceState& state = windowState();
  // Comes before the blocker is asked, so a call made while saving is blocked also cancels a save
  // still waiting.
  if (state.debounce != nullptr) state.debounce->stop();
  if (windowPersistenceBlocked()) return;
  if (state.debounce == nullptr) {
    state.debounce = new QTimer;
    state.debounce->setSingleShot(true);
    state.debounce->setInterval(kWindowSaveDebounceMs);
    QObject::connect(state.debounce, &QTimer::timeout, [] {
      // Asked again because the blocker may have changed its answer while the timer ran.
      if (windowPersistenceBlocked()) return;
      QCoro::Task<void> saving = saveWindowState();
    });
  }
  state.debounce->start();
}

// Fixes the order of the steps: leave the minimized state, show, then take the focus. It never
// suspends, so the references to the callers' temporary functions stay valid.
QCoro::Task<void> WindowService::presentWindow(const std::function<void()>& focus, const std::function<bool()>& isMinimized,
                                               const std::function<void()>& restore, const std::function<void()>& show) {
  if (isMinimized()) restore();
  show();
  focus();
  co_return;
}

// The flag is cleared before use, so the maximize happens once and a user who later restores the
// window is not overruled at the next show. Adding the bit keeps the other window states.
void WindowService::applyPendingMaximize() {
  WindowServiceState& state = windowState();
  if (!state.pendingMaximize) return;
  state.pendingMaximize = false;
  if (!state.window.isNull()) state.window->setWindowState(state.window->windowState() | Qt::WindowMaximized);
}

namespace {

// The lambdas hold guarded copies of the pointer and test it at each step, because showing or
// restoring can run code that destroys the window.
QCoro::Task<void> presentMainWindow(bool minimized) {
  const QPointer<QWidget> window = windowState().window;
  if (window.isNull()) co_return;
  co_await WindowService::presentWindow(
      [window] {
        if (window) window->activateWindow();
      },
      [minimized] { return minimized; },
      [window] {
        if (window) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
      },
      [window] {
        if (!window) return;
        window->show();
        window->raise();
      });
}

}  // namespace

QCoro::Task<void> WindowService::show() {
  co_await runWindowShowPreparation();
  applyPendingMaximize();
  // Read after the preparation, which may have taken time and changed or destroyed the window.
  const QPointer<QWidget> window = windowState().window;
  co_await presentMainWindow(window && window->isMinimized());
}

QCoro::Task<void> WindowService::toggle() {
  const bool prepared = co_await runWindowShowPreparation();
  const QPointer<QWidget> window = windowState().window;
  if (window.isNull()) co_return;
  const bool minimized = window->isMinimized();
  // Tested before visibility because Qt also reports a minimized window as visible; it would
  // otherwise be hidden instead of brought back.
  if (prepared || minimized) {
    applyPendingMaximize();
    co_await presentMainWindow(minimized);
    co_return;
  }
  if (window->isVisible()) {
    window->hide();
    co_return;
  }
  applyPendingMaximize();
  co_await presentMainWindow(false);
}

void WindowService::hide() {
  if (QWidget* window = windowState().window.data()) window->hide();
}

void WindowService::minimize() {
  if (QWidget* window = windowState().window.data()) window->showMinimized();
}

// Waits for the save before closing, while the window's geometry can still be read, and fetches
// the window afterwards as it may be gone by then.
QCoro::Task<void> WindowService::close() {
  co_await saveWindowState();
  if (QWidget* window = windowState().window.data()) window->close();
}

bool WindowService::isFocused() {
  const QWidget* window = windowState().window.data();
  return window != nullptr && window->isActiveWindow();
}

// Tells the host that placing is over. Without a channel nothing is sent, and a failed call only
// leaves a warning, so start-up goes on.
QCoro::Task<void> WindowService::announceWindowPlaced() {
  const QPointer<desktop::MethodChannel> channel = windowState().lifecycle;
  if (channel.isNull()) co_return;
  const desktop::MethodReply reply = co_await callHost(channel, QStringLiteral("windowPlaced"));
  if (!reply.isSuccess()) appLogger.warning(QStringLiteral("Window-placed signal failed: ") + reply.toString());
}

// Replaces the hooks of an earlier owner. If A installs, then B, a late clearHooks(A) changes
// nothing and B's hooks stay.
void WindowService::installHooks(const void* owner, PersistenceBlocker blocker, ShowPreparation preparation) {
  WindowServiceState& state = windowState();
  state.hookOwner = owner;
  state.blocker = std::move(blocker);
  state.preparation = std::move(preparation);
}

void WindowService::clearHooks(const void* owner) {
  WindowServiceState& state = windowState();
  if (state.hookOwner != owner) return;
  state.hookOwner = nullptr;
  state.blocker = {};
  state.preparation = {};
}

// ---- floating capture window ----

namespace {

double windowOverlapArea(const QRectF& a, const QRectF& b) {
  const QRectF overlap = a.intersected(b);
  return overlap.isEmpty() ? 0 : overlap.width() * overlap.height();
}

// Sums the overlaps one by one, so a spot covered by two obstacles counts twice.
double windowTotalOverlap(const QRectF& window, const std::vector<QRectF>& rects) {
  double total = 0;
  for (const QRectF& rect : rects) total += windowOverlapArea(window, rect);
  return total;
}

QRectF captureWindowAt(const QPointF& position) {
  return QRectF(position, QSizeF(WindowGeometryService::kWidth, WindowGeometryService::kHeight));
}

}  // namespace

QRectF WindowGeometryService::visibleRect(const QSizeF& size, const std::optional<QPointF>& visiblePosition,
                                          const std::optional<QSizeF>& visibleSize) {
  return QRectF(visiblePosition.value_or(QPointF(0, 0)), visibleSize.value_or(size));
}

// Prefers the display that holds the window's centre, then the one with the largest overlap, then
// the fallback. Left and top edges belong to a display, right and bottom ones do not: with
// displays from 0 to 1920 and from 1920 to 3840, a centre at x = 1920 is on the second.
QRectF WindowGeometryService::chooseDisplayForWindow(const std::vector<QRectF>& displays, const QRectF& fallback,
                                                     const QRectF& window) {
  if (displays.empty()) return fallback;
  const QPointF centre = window.center();
  for (const QRectF& display : displays) {
    if (display.left() <= centre.x() && centre.x() < display.right() && display.top() <= centre.y() &&
        centre.y() < display.bottom()) {
      return display;
    }
  }
  const QRectF* best = nullptr;
  double bestArea = 0;
  for (const QRectF& display : displays) {
    const double area = windowOverlapArea(display, window);
    if (best == nullptr || area > bestArea) {
      best = &display;
      bestArea = area;
    }
  }
  // The first display is always taken as best so far, even with no overlap; the area decides
  // whether it counts.
  return bestArea > 0 ? *best : fallback;
}

// Treats each axis alone. If the window and a margin on both sides fit, the position is kept
// within the margins; if not, the window is centred on that axis, since clamping would get its
// bounds in the wrong order.
QPointF WindowGeometryService::clampPosition(const QPointF& position, const QRectF& visible) {
  double x = 0;
  double y = 0;
  if (visible.right() - kWidth - kMargin >= visible.left() + kMargin) {
    x = std::clamp(position.x(), visible.left() + kMargin, visible.right() - kWidth - kMargin);
  } else {
    x = visible.left() + (visible.width() - kWidth) / 2;
  }
  if (visible.bottom() - kHeight - kMargin >= visible.top() + kMargin) {
    y = std::clamp(position.y(), visible.top() + kMargin, visible.bottom() - kHeight - kMargin);
  } else {
    y = visible.top() + (visible.height() - kHeight) / 2;
  }
  return {x, y};
}

QPointF WindowGeometryService::bottomRightPosition(const QRectF& visible) {
  return clampPosition(QPointF(visible.right() - kWidth - kMargin, visible.bottom() - kHeight - kMargin), visible);
}

// Moves the window away from what it covers, by trying places around the obstacle it overlaps
// most. The result has been through clampPosition() in every case; when no place is free, the one
// with the least overlap wins.
QPointF WindowGeometryService::avoidOverlaps(const std::vector<QRectF>& obstacles, const QPointF& position,
                                             const QRectF& visible) {
  const QPointF base = clampPosition(position, visible);
  const QRectF window = captureWindowAt(base);
  std::vector<QRectF> relevant;
  for (const QRectF& obstacle : obstacles) {
    // Obstacles outside the visible area cannot matter, as the window stays within it.
    if (windowOverlapArea(obstacle, visible) > 0) relevant.push_back(obstacle);
  }
  if (relevant.empty() || windowTotalOverlap(window, relevant) == 0) return base;
  std::vector<QRectF> sorted = relevant;
  std::stable_sort(sorted.begin(), sorted.end(), [&window](const QRectF& a, const QRectF& b) {
    return windowOverlapArea(a, window) > windowOverlapArea(b, window);
  });
  const QRectF& first = sorted.front();
  // Order is preference: above, left, right, below, then diagonally above left. The first free
  // place is returned, even if a later one would be free as well.
  const QPointF candidates[] = {
      {base.x(), first.top() - kHeight - kGap},
      {first.left() - kWidth - kGap, base.y()},
      {first.right() + kGap, base.y()},
      {base.x(), first.bottom() + kGap},
      {first.left() - kWidth - kGap, first.top() - kHeight - kGap},
  };
  QPointF best = base;
  double bestArea = windowTotalOverlap(window, relevant);
  for (const QPointF& candidate : candidates) {
    // Clamping can push a place back over the obstacle, so the overlap is measured afterwards, and
    // against all relevant obstacles, not just the first.
    const QPointF clamped = clampPosition(candidate, visible);
    const double area = windowTotalOverlap(captureWindowAt(clamped), relevant);
    if (area == 0) return clamped;
    // Strictly less, so on a tie the window stays at its base position or at the earlier
    // candidate.
    if (area < bestArea) {
      best = clamped;
      bestArea = area;
    }
  }
  return best;
}

}  // namespace app::desktop
