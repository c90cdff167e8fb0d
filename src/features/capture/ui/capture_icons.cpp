/*
 * Draws the capture icons as vector shapes on a 24-unit grid and wraps them as pixmaps and icons.
 * paintCaptureIcon() maps the grid onto the target box and picks the shape in a switch;
 * captureIconPixmap() gives it a transparent canvas at a given pixel density, and captureIconOf()
 * calls that for two densities and up to two modes. Colours are baked into the pixels and nothing
 * is kept between calls, so a palette change shows only after the caller asks for new pixmaps.
 */
#include "features/capture/ui/capture_icons.h"

#include <QtCore/QRectF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace app::capture {

namespace {

QPainterPath bell() {
  QPainterPath path;
  path.moveTo(6, 17);
  path.lineTo(6, 11);
  path.cubicTo(6, 7.5, 8.5, 5, 12, 5);
  path.cubicTo(15.5, 5, 18, 7.5, 18, 11);
  path.lineTo(18, 17);
  path.lineTo(19.5, 18.5);
  path.lineTo(4.5, 18.5);
  path.closeSubpath();
  // A second subpath, so the short clapper stroke is not joined to the closed bell body above it.
  path.moveTo(10.5, 20.5);
  path.lineTo(13.5, 20.5);
  return path;
}

}  // namespace

void paintCaptureIcon(QPainter& painter, CaptureIcon icon, const QRectF& box, const QColor& colour) {
  // Pairs with the restore() after the switch, which undoes the transform, pen, brush and hint; a
  // case must therefore leave by break, since an early return would leak them to the caller.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // Runs after the translation so that grid point (0, 0) lands on the box corner. The pen scales
  // too: in a 22-pixel box the factor is 22 / 24, about 0.92, and the 2.0 pen comes out about 1.83
  // pixels wide. A box that is not square stretches the shape.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  switch (icon) {
    case CaptureIcon::close:
      painter.drawLine(QPointF(6, 6), QPointF(18, 18));
      painter.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case CaptureIcon::more:
      // Without the pen the dots keep their 1.8 radius; the 2.0 outline would add 1 unit to it.
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      for (const double y : {6.0, 12.0, 18.0}) painter.drawEllipse(QPointF(12, y), 1.8, 1.8);
      break;
    case CaptureIcon::openInNew: {
      QPainterPath path;
      path.moveTo(11, 5);
      path.lineTo(5, 5);
      path.lineTo(5, 19);
      path.lineTo(19, 19);
      path.lineTo(19, 13);
      painter.drawPath(path);
      painter.drawLine(QPointF(13, 5), QPointF(19, 5));
      painter.drawLine(QPointF(19, 5), QPointF(19, 11));
      painter.drawLine(QPointF(19, 5), QPointF(11, 13));
      break;
    }
    case CaptureIcon::settings: {
      painter.drawEllipse(QPointF(12, 12), 3, 3);
      // Eight spokes 45 degrees apart, each from radius 5.5 to 8. For i = 2 the angle is 90
      // degrees and the spoke runs from (12, 17.5) to (12, 20), downwards because y grows down.
      // The ring drawn afterwards has radius 5.5 and so touches their inner ends.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4.0;
        painter.drawLine(QPointF(12 + 5.5 * std::cos(a), 12 + 5.5 * std::sin(a)),
                         QPointF(12 + 8 * std::cos(a), 12 + 8 * std::sin(a)));
      }
      painter.drawEllipse(QPointF(12, 12), 5.5, 5.5);
      break;
    }
    case CaptureIcon::bolt: {
      QPainterPath path;
      path.moveTo(13, 3);
      path.lineTo(5, 14);
      path.lineTo(11.5, 14);
      path.lineTo(10.5, 21);
      path.lineTo(19, 10);
      path.lineTo(12.5, 10);
      path.closeSubpath();
      // The pen stays on, so the filled shape also gets rounded corners and grows by about 1 unit
      // all round.
      painter.setBrush(colour);
      painter.drawPath(path);
      break;
    }
    case CaptureIcon::tune:
      painter.drawLine(QPointF(4, 7), QPointF(20, 7));
      painter.drawLine(QPointF(4, 17), QPointF(20, 17));
      painter.setBrush(colour);
      painter.drawEllipse(QPointF(9, 7), 2, 2);
      painter.drawEllipse(QPointF(15, 17), 2, 2);
      break;
    case CaptureIcon::snooze:
      painter.drawEllipse(QPointF(12, 13), 7.5, 7.5);
      painter.drawLine(QPointF(9.5, 10.5), QPointF(14.5, 10.5));
      painter.drawLine(QPointF(14.5, 10.5), QPointF(9.5, 15.5));
      painter.drawLine(QPointF(9.5, 15.5), QPointF(14.5, 15.5));
      painter.drawLine(QPointF(3.5, 6), QPointF(6.5, 3.5));
      painter.drawLine(QPointF(20.5, 6), QPointF(17.5, 3.5));
      break;
    case CaptureIcon::play: {
      QPainterPath path;
      path.moveTo(8, 5);
      path.lineTo(19, 12);
      path.lineTo(8, 19);
      path.closeSubpath();
      painter.setBrush(colour);
      painter.drawPath(path);
      break;
    }
    case CaptureIcon::folder: {
      QPainterPath path;
      path.moveTo(3, 7);
      path.lineTo(3, 18);
      path.lineTo(21, 18);
      path.lineTo(21, 8.5);
      path.lineTo(12, 8.5);
      path.lineTo(10, 6);
      path.lineTo(3, 6);
      path.closeSubpath();
      painter.drawPath(path);
      break;
    }
    case CaptureIcon::checkCircle:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawLine(QPointF(7.5, 12.5), QPointF(10.5, 15.5));
      painter.drawLine(QPointF(10.5, 15.5), QPointF(16.5, 9));
      break;
    case CaptureIcon::errorOutline:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawLine(QPointF(12, 7.5), QPointF(12, 13));
      // A point takes the pen's round cap, which makes it a dot 2 units across.
      painter.drawPoint(QPointF(12, 16.5));
      break;
    case CaptureIcon::lock: {
      painter.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
      QPainterPath path;
      path.moveTo(8, 10.5);
      path.lineTo(8, 7.5);
      path.cubicTo(8, 5, 10, 3.5, 12, 3.5);
      path.cubicTo(14, 3.5, 16, 5, 16, 7.5);
      path.lineTo(16, 10.5);
      painter.drawPath(path);
      break;
    }
    case CaptureIcon::sync:
    case CaptureIcon::refresh: {
      // Angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arcs cover
      // 30 to 180 and 210 to 360 degrees, leaving two gaps of 30. The arrowheads sit on the arc
      // starts: at 30 degrees on radius 7 that is x = 12 + 6.06 and y = 12 - 3.5, hence (18.1,
      // 8.5).
      painter.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 150 * 16);
      painter.drawArc(QRectF(5, 5, 14, 14), 210 * 16, 150 * 16);
      painter.drawLine(QPointF(18.1, 8.5), QPointF(18.5, 4.5));
      painter.drawLine(QPointF(18.1, 8.5), QPointF(14.2, 8.2));
      painter.drawLine(QPointF(5.9, 15.5), QPointF(5.5, 19.5));
      painter.drawLine(QPointF(5.9, 15.5), QPointF(9.8, 15.8));
      break;
    }
    case CaptureIcon::movie:
      painter.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
      painter.drawLine(QPointF(3, 9), QPointF(21, 9));
      for (const double x : {7.0, 12.0, 17.0}) painter.drawLine(QPointF(x - 1.5, 5), QPointF(x + 1.5, 9));
      break;
    case CaptureIcon::musicNote:
      painter.drawLine(QPointF(14, 4), QPointF(14, 16.5));
      painter.drawLine(QPointF(14, 4), QPointF(19, 6));
      painter.setBrush(colour);
      painter.drawEllipse(QPointF(10.5, 17), 3.5, 3);
      break;
    case CaptureIcon::help: {
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      QPainterPath path;
      path.moveTo(9.3, 9.5);
      path.cubicTo(9.5, 7.5, 11, 6.8, 12.2, 6.8);
      path.cubicTo(14, 6.8, 15, 8, 15, 9.3);
      path.cubicTo(15, 11.5, 12, 11.5, 12, 13.8);
      painter.drawPath(path);
      painter.drawPoint(QPointF(12, 17));
      break;
    }
    case CaptureIcon::notificationsActive:
      painter.drawPath(bell());
      painter.drawArc(QRectF(1.5, 4, 5, 10), 120 * 16, 120 * 16);
      // Runs from -60 to 60 degrees and so bulges right, mirroring the left arc from 120 to 240.
      painter.drawArc(QRectF(17.5, 4, 5, 10), -60 * 16, 120 * 16);
      break;
    case CaptureIcon::notificationsOff:
      painter.drawPath(bell());
      painter.drawLine(QPointF(4, 4), QPointF(20, 20));
      break;
  }
  painter.restore();
}

QPixmap captureIconPixmap(CaptureIcon icon, const QColor& colour, int size, qreal devicePixelRatio) {
  // A zero or negative ratio counts as 1.0, since it would otherwise give a pixmap without pixels.
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // Size is in logical units: 22 at ratio 1.5 allocates 33 device pixels. With the ratio set on
  // the pixmap, the painter still works in a 22 x 22 box.
  QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents, so it must be cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintCaptureIcon(painter, icon, QRectF(0, 0, size, size), colour);
  return pixmap;
}

QIcon captureIconOf(CaptureIcon icon, const QColor& colour, int size, const QColor& disabledColour) {
  QIcon result;
  for (const qreal ratio : {1.0, 2.0}) {
    result.addPixmap(captureIconPixmap(icon, colour, size, ratio), QIcon::Normal);
    // An invalid colour, the default argument, adds no disabled pixmap; QIcon then derives that
    // look from the normal one.
    if (disabledColour.isValid()) result.addPixmap(captureIconPixmap(icon, disabledColour, size, ratio), QIcon::Disabled);
  }
  return result;
}

}  // namespace app::capture
