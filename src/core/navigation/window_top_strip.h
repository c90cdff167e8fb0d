#pragma once

// The 40-px strip across the top of the main window's content, under the window manager's own
// title bar: a drag area that hands moves to the window manager, double click to maximize or
// restore, the brand slot above the navigation rail and a slot for the messages button. Also the
// outermost frame of the shell (AppWindowFrame) and the plain frame of screens shown outside it.

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace app::core {
enum class Brand;
}

namespace app::navigation {

inline constexpr int kWindowTopStripHeight = 40;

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
  QWidget* brandSlot() const { return brandSlot_; }
  QWidget* dragRegion() const { return drag_; }
  StripBrand* stripBrand() const { return brand_block_; }

  // Maximizes or restores the window; a toggle while one runs is ignored. True when it started.
  bool toggleMaximize();
  bool toggleBusy() const { return busy_; }
  bool knownMaximized() const { return maximized_; }
  int toggleCount() const { return toggles_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void relayout();
  void finishToggle();

  core::Brand brand_;
  std::function<void()> onBrandTap_;
  bool showBrandSlot_;
  std::optional<QColor> background_;
  QWidget* backgroundFill_ = nullptr;
  QWidget* brandSlot_ = nullptr;
  StripBrand* brand_block_ = nullptr;
  QWidget* drag_ = nullptr;
  QWidget* bottomRule_ = nullptr;
  QPointer<QWidget> messages_;
  QPointer<QWidget> watchedWindow_;
  bool busy_ = false;
  bool maximized_ = false;
  bool expectMaximized_ = false;
  int toggles_ = 0;
  int toggleGeneration_ = 0;
  QSize sizeBeforeToggle_;
  bool resizedSinceToggle_ = false;
  QElapsedTimer toggleClock_;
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

 private:
  Flags flags_;
};

}  // namespace app::navigation
