#pragma once

// The 40-px strip across the top of the main window's content: a drag area that hands moves to
// the window manager, double click to maximize or restore, the brand slot above the navigation
// rail, a slot for the messages button and the window's own minimize, maximize and close controls.
// Under a window manager that draws a title bar the strip collapses; it shows when nobody draws
// one (no window manager, or a frameless window). Also the outermost frame of the shell
// (AppWindowFrame) and the plain frame of screens shown outside it.

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTimer;
class QWindow;

namespace app::core {
enum class Brand;
}

namespace app::navigation {

inline constexpr int kWindowTopStripHeight = 40;
inline constexpr int kWindowControlWidth = 46;

// Who draws the window's title bar.
enum class WindowChrome { managerTitleBar, ownControls };

// What the desktop says about a window: whether a window manager runs and, once it framed the
// window, the height of the frame above it (its title bar).
struct WindowManagerState {
  bool running = false;
  std::optional<int> frameTop;
  bool operator==(const WindowManagerState&) const = default;
};

// On X11 a manager runs when the root window names a check window that names itself
// (_NET_SUPPORTING_WM_CHECK), and the frame comes from _NET_FRAME_EXTENTS; a Wayland window is
// always decorated (by the compositor or by Qt); without a display server nobody decorates.
WindowManagerState windowManagerState(const QWindow* window);
// A frameless window, no manager or a frame without a title bar: the app's own controls.
WindowChrome windowChromeFor(bool frameless, const WindowManagerState& state);

// Dorvick's brand block in the strip: logo and name, activating it calls back (the shell goes home).
class StripBrand final : public QAbstractButton {
  Q_OBJECT

 public:
  StripBrand(core::Brand brand, std::function<void()> onTap, QWidget* parent = nullptr);
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  core::Brand brand_;
  QLabel* logo_ = nullptr;
  QLabel* wordmark_ = nullptr;
};

// The strip's areas and the window's own controls, made once by the strip (its children).
struct WindowStripParts {
  QWidget* backgroundFill = nullptr;
  QWidget* brandSlot = nullptr;
  StripBrand* brandBlock = nullptr;
  QWidget* drag = nullptr;
  QWidget* bottomRule = nullptr;
  QAbstractButton* minimize = nullptr;
  QAbstractButton* maximize = nullptr;
  QAbstractButton* close = nullptr;
};

// A maximize or restore on its way, and the maximized state the strip knows of.
struct WindowMaximizeToggle {
  bool busy = false;
  bool maximized = false;
  bool expectMaximized = false;
  int count = 0;
  int generation = 0;
  QSize sizeBefore;
  bool resizedSince = false;
  QElapsedTimer clock;
  // The window's own maximized state where no manager keeps one.
  std::optional<QRect> geometryBeforeMaximize;
};

class WindowTopStrip final : public QWidget {
  Q_OBJECT

 public:
  // `showBrandSlot`: the shell shows it for Dorvick and Pelmor. `background`: the shell passes one
  // only for Pelmor on its home and library destinations.
  WindowTopStrip(core::Brand brand, std::function<void()> onBrandTap, bool showBrandSlot,
                 std::optional<QColor> background = std::nullopt, QWidget* parent = nullptr);
  ~WindowTopStrip() override;

  void setBackground(std::optional<QColor> background);
  // The messages subsystem's button, placed at the end of the drag area (owned by the strip).
  void setMessagesButton(QWidget* button);
  QWidget* messagesButton() const { return messages_; }

  // 240 when the window is at least 1120 wide, else 72; 0 without a brand slot.
  int brandSlotWidth() const;
  QWidget* brandSlot() const { return parts_.brandSlot; }
  QWidget* dragRegion() const { return parts_.drag; }
  StripBrand* stripBrand() const { return parts_.brandBlock; }

  // Collapsed under a manager's title bar; else the strip with the window's own controls.
  WindowChrome chrome() const { return chrome_; }
  // Asks the desktop again now (the strip also does on its own when the manager or frame changes).
  void reevaluateChrome();
  QAbstractButton* minimizeButton() const { return parts_.minimize; }
  QAbstractButton* maximizeButton() const { return parts_.maximize; }
  QAbstractButton* closeButton() const { return parts_.close; }

  // Minimizes through the window manager; without one the window is withdrawn (the tray or a new
  // start brings it back).
  void minimizeWindow();
  // Maximizes or restores the window; a toggle while one runs is ignored. True when it started.
  // Without a window manager the strip sizes the window to the screen's available area itself.
  bool toggleMaximize();
  bool toggleBusy() const { return toggle_.busy; }
  bool knownMaximized() const { return toggle_.maximized; }
  int toggleCount() const { return toggle_.count; }

 Q_SIGNALS:
  void chromeChanged(app::navigation::WindowChrome chrome);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void relayout();
  void watchWindow(QWidget* top);
  void refreshControls();

  core::Brand brand_;
  std::function<void()> onBrandTap_;
  bool showBrandSlot_;
  std::optional<QColor> background_;
  WindowStripParts parts_;
  QPointer<QWidget> messages_;
  QPointer<QWidget> watchedWindow_;
  WindowMaximizeToggle toggle_;
  WindowChrome chrome_ = WindowChrome::ownControls;
  QTimer* reevaluate_ = nullptr;
  class DesktopWatch;
  std::unique_ptr<DesktopWatch> desktopWatch_;
  class EdgeGrips;
  std::unique_ptr<EdgeGrips> grips_;
};

// The shell's outermost wrapper; with the border flag a 1-px line around the whole window.
class AppWindowFrame final : public QWidget {
  Q_OBJECT

 public:
  AppWindowFrame(QWidget* child, bool border = false, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* child_;
  QWidget* border_ = nullptr;
};

// Wraps screens shown outside the shell (tool setup, the bridge failure screen, cookie management,
// ticket chat). The window manager draws the caption here, so the frame only holds its child; the
// four flags are kept for the callers that set them.
class WindowCaptionFrame final : public QWidget {
  Q_OBJECT

 public:
  struct Flags {
    bool showCaption = true;
    bool draggable = true;
    bool showBrand = true;
    bool showBorder = false;
  };
  WindowCaptionFrame(QWidget* child, Flags flags, QWidget* parent = nullptr);
  const Flags& flags() const { return flags_; }
  // For callers whose flags follow their own state (fullscreen, width, direction).
  void setFlags(const Flags& flags) { flags_ = flags; }

 private:
  Flags flags_;
};

}  // namespace app::navigation
