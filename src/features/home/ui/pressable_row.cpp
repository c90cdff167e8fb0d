/*
 * Mirrors a row's geometry and text alignment by hand when the layout is right-to-left, turns
 * Return and Enter into clicks, and repaints on hover changes.
 */
#include "features/home/ui/pressable_row.h"

#include "widgets/controls/focus_visible.h"

#include <QtGui/QKeyEvent>

namespace app::home {

PressableRow::PressableRow(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setProperty("focusRing", false);
}

bool PressableRow::showsFocusRing() const { return hasFocus() && controls::FocusVisible::instance().value(); }

// The right edge becomes the new left: in a row 200 wide, a rect at x 10 with width 30 moves to x
// 160.
QRectF PressableRow::visual(const QRectF& rect) const {
  if (!isRightToLeft()) return rect;
  return {width() - rect.right(), rect.top(), rect.width(), rect.height()};
}

QPointF PressableRow::visual(const QPointF& point) const {
  return isRightToLeft() ? QPointF(width() - point.x(), point.y()) : point;
}

// AlignAbsolute stops Qt from swapping left and right a second time in a right-to-left layout.
Qt::Alignment PressableRow::leading() const {
  return Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
}

Qt::Alignment PressableRow::trailing() const {
  return Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignLeft : Qt::AlignRight);
}

void PressableRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  // Space reaches the base class, which handles its press and release.
  QAbstractButton::keyPressEvent(event);
}

void PressableRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PressableRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace app::home
