#pragma once

// Focus outlines that show only while keyboard focus is visible (FocusVisible). The window-wide
// overlay draws the theme's ring around the focused standard control, 2 px wide and 2 px away
// from its edge, outside the control's own bounds. The three ring widgets outline one control,
// the focused member of a group, or a rail item; their outline elements carry stable object names.

#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

#include <optional>

class QPainter;

namespace app::controls {

// The colours and radii the rings use; the theme sets them when it applies.
struct FocusRingTheme {
  QColor focus{0xFF, 0x1D, 0x4E, 0xD8};
  // For rings on surfaces that are dark in every theme.
  QColor onDarkFocus{0x93, 0xC5, 0xFD};
  int buttonRadius = 10;
  int inputRadius = 10;
  bool railChrome = false;

  static FocusRingTheme current();
  static void setCurrent(const FocusRingTheme& theme);
};

// Placement of a ring relative to a control's edge, in half ring widths: -1 wholly inside, 1 wholly
// outside, 3 (the theme's default) 2 px outside so a gap separates the two.
inline constexpr int kRingWidth = 2;
inline constexpr int kStrokeOutside = 3;
inline constexpr int kStrokeInside = -1;

// Strokes a ring of kRingWidth around `edge` (the control's rect) whose corners follow the
// control's radius.
void paintFocusRing(QPainter& painter, const QRectF& edge, qreal radius, const QColor& colour,
                    int strokeAlign = kStrokeOutside);

// One per top-level window, created on demand: draws the ring of the focused control. A widget
// opts out with the property "focusRing" = false, asks for an inner ring with "focusRingInside"
// = true and sets its corner radius with "focusRingRadius". Buttons, non-editable combo boxes,
// sliders and tab bars have rings; text fields show focus with their own border.
class FocusRingOverlay final : public QWidget {
  Q_OBJECT

 public:
  // Starts following application focus (idempotent); overlays appear in each window as focus
  // enters it.
  static void install();
  static FocusRingOverlay* of(QWidget* window);

  // The ring's rect in window coordinates, or nothing when no ring shows now.
  std::optional<QRectF> ringRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit FocusRingOverlay(QWidget* window);
  void follow(QWidget* focused);
  void refresh();
  QRectF controlRect(QWidget* control) const;

  QPointer<QWidget> control_;
  // The widgets between the control and the window: the control moves with each of them.
  QList<QPointer<QWidget>> around_;
  QRect painted_;
};

struct KeyboardFocusRingOptions {
  qreal radius = 0;
  // Positive moves the outline outward.
  int outset = 0;
  QMargins inset;
  std::optional<QColor> colour;
  QString key = QStringLiteral("keyboard_focus_ring");
};

// An outline around one control while it has focus and keyboard focus is visible. The outline is
// a sibling of the control, above it, that takes no input.
class KeyboardFocusRing : public QWidget {
  Q_OBJECT

 public:
  KeyboardFocusRing(QWidget* target, KeyboardFocusRingOptions options = {});
  QWidget* target() const { return target_; }
  // Follows another control (a replaced focus node).
  void setTarget(QWidget* target);
  bool showing() const { return isVisible(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  virtual QColor colour() const;

 private:
  void sync();

  QPointer<QWidget> target_;
  KeyboardFocusRingOptions options_;
};

// The navigation rail's ring: no outset, its own key, and on the dark rail chrome the dark focus
// colour.
class RailFocusRing final : public KeyboardFocusRing {
  Q_OBJECT

 public:
  RailFocusRing(QWidget* target, qreal radius, std::optional<QColor> colour = std::nullopt);

 protected:
  QColor colour() const override;

 private:
  std::optional<QColor> explicit_;
};

// An outline over a group around whichever descendant has focus. Corners of the outline are
// rounded only where both of their sides lie on the group's edge (the outer corners of the first
// and last segment).
class FocusWithinRing final : public QWidget {
  Q_OBJECT

 public:
  FocusWithinRing(QWidget* group, qreal radius, int outset = 0, std::optional<QColor> colour = std::nullopt);
  // The outline's path in group coordinates; empty when nothing is outlined.
  QPainterPath outlinePath() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> group_;
  qreal radius_;
  int outset_;
  std::optional<QColor> colour_;
};

}  // namespace app::controls
