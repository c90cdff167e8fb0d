/*
 * Draws its icons as outlines on a 24-unit grid that paintHeaderGlyph maps onto the given box, and
 * mixes colours channel by channel. The globe alone is handed to the shared glyph painter. The
 * painter's state is restored at the end, so callers keep their pen, brush and transform.
 */
#include "features/home/header/header_glyphs.h"

#include "widgets/controls/app_glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::home {

// Amounts outside 0 to 1 are clamped. A channel at 0.2 moved 0.18 of the way to 1.0 ends at 0.344;
// the opacity of the target colour is ignored.
QColor blendHeaderColour(const QColor& from, const QColor& to, double amount) {
  const double t = std::clamp(amount, 0.0, 1.0);
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF());
}

void paintHeaderGlyph(QPainter& painter, HeaderGlyph glyph, const QRectF& box, const QColor& colour) {
  if (glyph == HeaderGlyph::globe) {
    controls::paintGlyph(painter, controls::AppGlyph::globe, box, colour);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Move first, then scale: in the other order the offset would be scaled too. For a 12 x 12 box
  // at (100, 50) the grid's centre lands on (106, 56), and the pen's width of 2 becomes 1.
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  // The caller's brush may still be a fill, which would flood the closed shapes.
  painter.setBrush(Qt::NoBrush);
  switch (glyph) {
    case HeaderGlyph::clipboard:
      painter.drawRoundedRect(QRectF(5, 4.5, 14, 16.5), 2, 2);
      painter.drawRoundedRect(QRectF(9, 2.5, 6, 4), 1, 1);
      painter.drawLine(QPointF(8.5, 11), QPointF(15.5, 11));
      painter.drawLine(QPointF(8.5, 15), QPointF(13.5, 15));
      break;
    case HeaderGlyph::layers: {
      QPainterPath top;
      top.moveTo(12, 3);
      top.lineTo(21, 8);
      top.lineTo(12, 13);
      top.lineTo(3, 8);
      top.closeSubpath();
      painter.drawPath(top);
      painter.drawPolyline(QPolygonF({QPointF(3, 12), QPointF(12, 17), QPointF(21, 12)}));
      painter.drawPolyline(QPolygonF({QPointF(3, 16), QPointF(12, 21), QPointF(21, 16)}));
      break;
    }
    case HeaderGlyph::paste:
    case HeaderGlyph::pasteGo:
      painter.drawRoundedRect(QRectF(4.5, 4.5, 13, 16), 2, 2);
      painter.drawRoundedRect(QRectF(8, 2.5, 6, 4), 1, 1);
      if (glyph == HeaderGlyph::pasteGo) {
        painter.drawLine(QPointF(13, 15), QPointF(21, 15));
        painter.drawPolyline(QPolygonF({QPointF(18, 12), QPointF(21, 15), QPointF(18, 18)}));
      } else {
        painter.drawLine(QPointF(8, 12), QPointF(14, 12));
        painter.drawLine(QPointF(8, 16), QPointF(12, 16));
      }
      break;
    case HeaderGlyph::link:
      // A radius of half the height makes each link a pill; the two overlap by 1, between 11.5 and
      // 12.5.
      painter.drawRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
      painter.drawRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
      break;
    case HeaderGlyph::download:
      painter.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      painter.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
      painter.drawLine(QPointF(4.5, 20), QPointF(19.5, 20));
      break;
    case HeaderGlyph::search:
      painter.drawEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
      painter.drawLine(QPointF(15.5, 15.5), QPointF(20.5, 20.5));
      break;
    case HeaderGlyph::close:
      painter.drawLine(QPointF(6, 6), QPointF(18, 18));
      painter.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case HeaderGlyph::chevronDown:
      painter.drawPolyline(QPolygonF({QPointF(6, 9.5), QPointF(12, 15.5), QPointF(18, 9.5)}));
      break;
    // Returned above; listed so that the switch names every value.
    case HeaderGlyph::globe:
      break;
  }
  painter.restore();
}

}  // namespace app::home
