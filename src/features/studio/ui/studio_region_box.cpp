/*
 * Draws a box over a picture and lets mouse or arrow keys move it or pull its corners. The box is
 * held as fractions of the widget, 0 to 1, and turned into pixels only for painting and hit tests.
 * A press picks the part under the pointer. The moves after it, like the arrow keys, end in one
 * drag step that clamps the box, stores it, repaints around it and then tells the owner. A box set
 * from outside is stored as given and not reported back.
 */
#include "features/studio/ui/studio_region_box.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace app::studio {

namespace {

// Diameter of a corner handle in pixels. Painting, the hit test and the repaint margin all derive
// from it, so they stay in step.
constexpr double kHandle = 18;
// One press of an arrow key: a hundredth of the frame, a tenth with Ctrl.
constexpr double kNudge = 0.01;

}  // namespace

// The size is settled before the position is corrected, so a box pushed past the right edge slides
// back whole: 0.8 to 1.1 has width 0.3 and ends as 0.7 to 1.0. Edges that have crossed give a
// negative width, which becomes kRegionMinSide.
QRectF clampRegion(double left, double top, double right, double bottom) {
  double x = std::clamp(left, 0.0, 1.0);
  double y = std::clamp(top, 0.0, 1.0);
  const double w = std::clamp(right - left, kRegionMinSide, 1.0);
  const double h = std::clamp(bottom - top, kRegionMinSide, 1.0);
  if (x + w > 1) x = 1 - w;
  if (y + h > 1) y = 1 - h;
  return {x, y, w, h};
}

BlurBox::BlurBox(bool dimOutside, Changed onChanged, QWidget* parent)
    : QWidget(parent), dimOutside_(dimOutside), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("studio_region_box"));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves with no button down would not arrive and the cursor could not change
  // on hover.
  setMouseTracking(true);
}

void BlurBox::setRect(const QRectF& rect) {
  // An owner that hands back the box it was just told about stops here, without a repaint.
  if (rect == rect_) return;
  const QRectF before = boxRect();
  rect_ = rect;
  updateAround(before);
}

// `before` must be taken in pixels before rect_ changes, otherwise the old frame and handles would
// stay on screen.
void BlurBox::updateAround(const QRectF& before) {
  // Outside the old and the new box (with their handles) nothing changes: the dimmed strips stay
  // dimmed there. Only that part of the stage's overlay is painted again.
  constexpr double kReach = kHandle / 2 + 2;
  update(before.united(boxRect()).adjusted(-kReach, -kReach, kReach, kReach).toAlignedRect());
}

void BlurBox::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

// As rect_ holds fractions, a resize needs no update of it: a left of 0.25 is 100 px on a width of
// 400 and 200 px on 800.
QRectF BlurBox::boxRect() const {
  const double w = width();
  const double h = height();
  return {rect_.left() * w, rect_.top() * h, rect_.width() * w, rect_.height() * h};
}

QPointF BlurBox::handleCentre(Part corner) const {
  const QRectF box = boxRect();
  switch (corner) {
    case Part::topLeft: return box.topLeft();
    case Part::topRight: return box.topRight();
    case Part::bottomLeft: return box.bottomLeft();
    case Part::bottomRight: return box.bottomRight();
    default: return box.center();
  }
}

// Corners are tried before the body, since a handle's inner quarter also lies inside the box. The
// reach is 9 + 2 = 11 px from the centre, a little more than the drawn handle. Where handles
// overlap, the first in the list wins.
BlurBox::Part BlurBox::partAt(const QPointF& point) const {
  for (const Part corner : {Part::topLeft, Part::topRight, Part::bottomLeft, Part::bottomRight}) {
    const QPointF d = point - handleCentre(corner);
    if (d.x() * d.x() + d.y() * d.y() <= (kHandle / 2 + 2) * (kHandle / 2 + 2)) return corner;
  }
  return boxRect().contains(point) ? Part::body : Part::none;
}

// dx and dy are fractions of the widget, not pixels. The body moves all four edges alike and so
// keeps its size; a corner moves only its two edges.
void BlurBox::drag(Part part, double dx, double dy) {
  double l = rect_.left(), t = rect_.top(), r = rect_.right(), b = rect_.bottom();
  switch (part) {
    case Part::body: l += dx; r += dx; t += dy; b += dy; break;
    case Part::topLeft: l += dx; t += dy; break;
    case Part::topRight: r += dx; t += dy; break;
    case Part::bottomLeft: l += dx; b += dy; break;
    case Part::bottomRight: r += dx; b += dy; break;
    case Part::none: return;
  }
  const QRectF next = clampRegion(l, t, r, b);
  const QRectF before = boxRect();
  // Kept here too, so that the next move of a drag goes on from it even before the owner answers.
  rect_ = next;
  updateAround(before);
  // Called last, so the owner finds the new box already in place if it calls setRect from here.
  if (onChanged_) onChanged_(next);
}

void BlurBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = boxRect();
  const QColor accent = look_.accent();
  if (dimOutside_) {
    // Everything outside the box, in four strips.
    const QColor dim(0, 0, 0, 128);
    const double w = width(), h = height();
    // Smoothing is off for the strips, so that no half-covered pixels show as seams where they
    // meet.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(0, 0, w, std::max(0.0, box.top())), dim);
    painter.fillRect(QRectF(0, box.bottom(), w, std::max(0.0, h - box.bottom())), dim);
    // The side strips span only the box's height; overlapping the upper and lower ones would
    // darken those areas twice.
    painter.fillRect(QRectF(0, box.top(), std::max(0.0, box.left()), box.height()), dim);
    painter.fillRect(QRectF(box.right(), box.top(), std::max(0.0, w - box.right()), box.height()), dim);
    painter.setRenderHint(QPainter::Antialiasing);
  }
  painter.setPen(QPen(hasFocus() ? QColor::fromRgba(look_.roles.focus) : accent, 2));
  painter.setBrush(dimOutside_ ? QColor(Qt::transparent) : withAlpha(accent, 0.15));
  // The 2 px pen is centred on its path, so an inset of 1 keeps the frame within the box.
  painter.drawRect(box.adjusted(1, 1, -1, -1));
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(accent);
  for (const Part corner : {Part::topLeft, Part::topRight, Part::bottomLeft, Part::bottomRight}) {
    const QPointF c = handleCentre(corner);
    painter.drawEllipse(QRectF(c.x() - kHandle / 2 + 1, c.y() - kHandle / 2 + 1, kHandle - 2, kHandle - 2));
  }
}

void BlurBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  dragging_ = partAt(event->position());
  // An ignored press goes on to the parent widget, so clicks beside the box are not swallowed.
  if (dragging_ == Part::none) {
    event->ignore();
    return;
  }
  last_ = event->position();
  setFocus(Qt::MouseFocusReason);
}

void BlurBox::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (dragging_ == Part::none) {
    const Part part = partAt(at);
    if (part == Part::topLeft || part == Part::bottomRight) setCursor(Qt::SizeFDiagCursor);
    else if (part == Part::topRight || part == Part::bottomLeft) setCursor(Qt::SizeBDiagCursor);
    else if (part == Part::body) setCursor(Qt::SizeAllCursor);
    else unsetCursor();
    return;
  }
  if (width() < 1 || height() < 1) return;
  const QPointF delta = at - last_;
  // Each move counts from the previous one, because drag adds to the stored box. A move of 8 px on
  // a width of 400 gives dx = 0.02.
  last_ = at;
  drag(dragging_, delta.x() / width(), delta.y() / height());
}

void BlurBox::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ == Part::none) {
    event->ignore();
    return;
  }
  dragging_ = Part::none;
}

void BlurBox::keyPressEvent(QKeyEvent* event) {
  // Arrows move the box over the picture (the picture is not mirrored right to left); with Shift
  // they move its bottom-right corner, so the box grows or shrinks.
  const double step = event->modifiers().testFlag(Qt::ControlModifier) ? kNudge * 10 : kNudge;
  double dx = 0, dy = 0;
  switch (event->key()) {
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Up: dy = -step; break;
    case Qt::Key_Down: dy = step; break;
    default: QWidget::keyPressEvent(event); return;
  }
  // Ctrl and Shift combine: with both, Right moves the right edge by 0.1 and leaves the left one.
  drag(event->modifiers().testFlag(Qt::ShiftModifier) ? Part::bottomRight : Part::body, dx, dy);
}

// The focus only changes the colour of the box's frame.
void BlurBox::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  updateAround(boxRect());
}

void BlurBox::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  updateAround(boxRect());
}

}  // namespace app::studio
