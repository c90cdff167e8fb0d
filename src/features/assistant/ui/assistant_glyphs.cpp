/*
 * Draws line icons from vector strokes and turns them into icons at the screen's pixel density. A
 * glyph is painted in a 24 x 24 coordinate space that is stretched over the target box, so one set
 * of coordinates serves all sizes. The two icon functions share a helper that prepares a
 * transparent pixmap and lets a callback paint into it, one with the glyphs drawn here and the
 * other with the shared control glyphs.
 */
#include "features/assistant/ui/assistant_glyphs.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

#include <cmath>

namespace app::assistant {

void paintAssistantGlyph(QPainter& painter, AssistantGlyph glyph, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Designed on a 24 x 24 grid.
  painter.translate(box.topLeft());
  // The scale applies to the pen too: in a 20 pixel box the 2.0 wide stroke comes out at 2 * 20 /
  // 24, about 1.67 pixels. A box that is not square stretches the glyph.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  switch (glyph) {
    case AssistantGlyph::sparkle: {
      QPainterPath star;
      star.moveTo(12, 2);
      star.quadTo(13, 11, 22, 12);
      star.quadTo(13, 13, 12, 22);
      star.quadTo(11, 13, 2, 12);
      star.quadTo(11, 11, 12, 2);
      // The star is a filled shape; a 2 unit outline would thicken its thin points.
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawPath(star);
      painter.drawEllipse(QPointF(19, 5), 1.6, 1.6);
      break;
    }
    case AssistantGlyph::addCircle:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawLine(QPointF(12, 8), QPointF(12, 16));
      painter.drawLine(QPointF(8, 12), QPointF(16, 12));
      break;
    case AssistantGlyph::arrowUp:
      painter.drawLine(QPointF(12, 19), QPointF(12, 5));
      painter.drawPolyline(QPolygonF{QPointF(6, 11), QPointF(12, 5), QPointF(18, 11)});
      break;
    case AssistantGlyph::arrowBack:
      painter.drawLine(QPointF(19, 12), QPointF(5, 12));
      painter.drawPolyline(QPolygonF{QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)});
      break;
    case AssistantGlyph::clock:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      painter.drawPolyline(QPolygonF{QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)});
      break;
    case AssistantGlyph::lightBulb:
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. This
      // arc runs from -40 to 220 degrees, leaving a 100 degree gap at the bottom for the neck.
      painter.drawArc(QRectF(6, 3, 12, 12), -40 * 16, 260 * 16);
      painter.drawLine(QPointF(9, 14), QPointF(9.5, 17));
      painter.drawLine(QPointF(15, 14), QPointF(14.5, 17));
      painter.drawLine(QPointF(9.5, 17), QPointF(14.5, 17));
      painter.drawLine(QPointF(10, 20.5), QPointF(14, 20.5));
      break;
    case AssistantGlyph::chevron:
      painter.drawPolyline(QPolygonF{QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)});
      break;
    case AssistantGlyph::touch:
      painter.drawLine(QPointF(10, 20), QPointF(10, 7));
      painter.drawArc(QRectF(8, 4, 4, 4), 0, 180 * 16);
      painter.drawPolyline(QPolygonF{QPointF(10, 12), QPointF(17, 13), QPointF(17, 20)});
      break;
    case AssistantGlyph::highQuality:
      painter.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
      painter.drawLine(QPointF(7, 9), QPointF(7, 15));
      painter.drawLine(QPointF(10, 9), QPointF(10, 15));
      painter.drawLine(QPointF(7, 12), QPointF(10, 12));
      painter.drawEllipse(QRectF(13, 9, 4, 6));
      break;
    case AssistantGlyph::person:
      painter.drawEllipse(QPointF(12, 8), 4, 4);
      // The rectangle reaches down to 26, past the grid, but just its upper half is drawn, which
      // ends at 20.
      painter.drawArc(QRectF(4, 14, 16, 12), 0, 180 * 16);
      break;
  }
  painter.restore();
}

namespace {

QIcon assistantIconFrom(const std::function<void(QPainter&, const QRectF&)>& paint, int size) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  // The pixmap is sized in device pixels: size 20 at ratio 2 gives 40 x 40. Setting the ratio on
  // it lets the callback go on painting in a 20 x 20 box.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paint(painter, QRectF(0, 0, size, size));
  // Painting must end before the pixmap is handed to the icon, as a pixmap should not be copied
  // while a painter is active on it.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

QIcon assistantGlyphIcon(AssistantGlyph glyph, const QColor& colour, int size) {
  return assistantIconFrom([&](QPainter& painter, const QRectF& box) { paintAssistantGlyph(painter, glyph, box, colour); }, size);
}

QIcon sharedGlyphIcon(controls::AppGlyph glyph, const QColor& colour, int size) {
  return assistantIconFrom([&](QPainter& painter, const QRectF& box) { controls::paintGlyph(painter, glyph, box, colour); }, size);
}

}  // namespace app::assistant
