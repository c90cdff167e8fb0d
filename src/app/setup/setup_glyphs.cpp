/*
 * Paints small icons from lines, arcs and paths. Each glyph has its own function in 24-unit
 * coordinates; paintSetupGlyph maps that grid onto the requested box and picks the function.
 * setupGlyphIcon runs it twice, in full and in faded colour, to build an icon with a normal and a
 * disabled pixmap.
 */
#include "app/setup/setup_glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>

namespace app::setup {
namespace {

// Glyphs are drawn on a 24 x 24 grid.
constexpr qreal kGrid = 24.0;

// The width is in grid units and scales with the glyph: 2.0 becomes 1.5 logical pixels in an 18
// pixel icon. Round caps and joins soften the open ends and corners.
QPen glyphPen(const QColor& color, qreal width = 2.0) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void paintRefresh(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c));
  p.setBrush(Qt::NoBrush);
  const QRectF ring(4.5, 4.5, 15, 15);
  // Qt takes angles in sixteenths of a degree, counterclockwise from three o'clock. The arc runs
  // from 60 to 350 degrees and leaves a gap of 70 at the upper right; its start, near (15.75,
  // 5.5), is where the arrow head sits.
  p.drawArc(ring, 60 * 16, 290 * 16);
  // Arrow head at the open end of the ring, pointing along it.
  QPainterPath head;
  head.moveTo(15.9, 2.6);
  head.lineTo(16.6, 7.6);
  head.lineTo(11.8, 8.2);
  p.drawPath(head);
}

void paintSupportAgent(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(8, 7, 8, 9));
  p.drawArc(QRectF(4, 3, 16, 16), 10 * 16, 160 * 16);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(3, 10, 3.2, 5.5), 1.2, 1.2);
  p.drawRoundedRect(QRectF(17.8, 10, 3.2, 5.5), 1.2, 1.2);
  // drawPath would fill even an open curve with the current brush, so the brush is switched off
  // before the microphone arm is drawn.
  p.setBrush(Qt::NoBrush);
  QPainterPath mic;
  mic.moveTo(19.4, 15.5);
  mic.cubicTo(19.4, 18.5, 17, 19.6, 14, 19.6);
  p.drawPath(mic);
  p.setBrush(c);
  p.drawEllipse(QPointF(13.2, 19.6), 1.3, 1.3);
  p.setBrush(Qt::NoBrush);
  // The ellipse reaches below the grid, to 26.5, but only its upper part from 20 to 160 degrees is
  // drawn, which stays inside.
  p.drawArc(QRectF(6, 17.5, 12, 9), 20 * 16, 140 * 16);
}

void paintCheck(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c, 2.4));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(6, 12.5);
  tick.lineTo(10.2, 16.6);
  tick.lineTo(18.2, 8);
  p.drawPath(tick);
}

void paintDownload(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(12, 4), QPointF(12, 15));
  QPainterPath head;
  head.moveTo(7.5, 10.5);
  head.lineTo(12, 15);
  head.lineTo(16.5, 10.5);
  p.drawPath(head);
  p.drawLine(QPointF(5, 19.5), QPointF(19, 19.5));
}

void paintVideoCollection(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(3, 7, 15, 13), 2, 2);
  QPainterPath back;
  back.moveTo(6, 4);
  back.lineTo(19, 4);
  back.quadTo(21, 4, 21, 6);
  back.lineTo(21, 16);
  p.drawPath(back);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  QPolygonF play{QPointF(8.5, 10.5), QPointF(14, 13.5), QPointF(8.5, 16.5)};
  p.drawPolygon(play);
}

void paintFilm(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
  p.drawLine(QPointF(8, 3), QPointF(8, 21));
  p.drawLine(QPointF(16, 3), QPointF(16, 21));
  p.drawLine(QPointF(8, 12), QPointF(16, 12));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Each value is the centre of a hole on both edges: 6 gives a hole from 5.2 to 6.8.
  for (const qreal y : {6.0, 10.0, 14.0, 18.0}) {
    p.drawRect(QRectF(5.4, y - 0.8, 1.4, 1.6));
    p.drawRect(QRectF(17.2, y - 0.8, 1.4, 1.6));
  }
}

void paintMusicNote(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c, 2.0));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(12.5, 17), QPointF(12.5, 4));
  QPainterPath flag;
  flag.moveTo(12.5, 4);
  flag.cubicTo(15.5, 5, 18.5, 6.5, 18, 10);
  p.drawPath(flag);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // The note head is an ellipse around the origin, moved and then tilted by 20 degrees; restore()
  // takes the grid back to its upright position.
  p.save();
  p.translate(9.5, 17.5);
  p.rotate(-20);
  p.drawEllipse(QPointF(0, 0), 3.6, 2.7);
  p.restore();
}

void paintCopy(QPainter& p, const QColor& c) {
  p.setPen(glyphPen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(8.5, 8.5, 11.5, 12.5), 2, 2);
  QPainterPath back;
  back.moveTo(5, 15.5);
  back.lineTo(5, 5);
  back.quadTo(5, 3.5, 6.5, 3.5);
  back.lineTo(15, 3.5);
  p.drawPath(back);
}

}  // namespace

// The glyph functions change pen and brush freely; save and restore keep that, the transform and
// the render hint from reaching the caller.
void paintSetupGlyph(QPainter& painter, SetupGlyph glyph, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the scale and the glyph is centred, so it is not distorted: a 36 x 24
  // box gives a 24 x 24 glyph, 6 in from the left.
  const qreal side = std::min(box.width(), box.height());
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / kGrid, side / kGrid);
  switch (glyph) {
    case SetupGlyph::refresh: paintRefresh(painter, color); break;
    case SetupGlyph::supportAgent: paintSupportAgent(painter, color); break;
    case SetupGlyph::check: paintCheck(painter, color); break;
    case SetupGlyph::download: paintDownload(painter, color); break;
    case SetupGlyph::videoCollection: paintVideoCollection(painter, color); break;
    case SetupGlyph::film: paintFilm(painter, color); break;
    case SetupGlyph::musicNote: paintMusicNote(painter, color); break;
    case SetupGlyph::copy: paintCopy(painter, color); break;
  }
  painter.restore();
}

QIcon setupGlyphIcon(SetupGlyph glyph, const QColor& color, int size, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintSetupGlyph(painter, glyph, QRectF(0, 0, size, size), color);
  // The painter has to release the pixmap before the icon takes it.
  painter.end();
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  // Disabled buttons show the glyph faded, like their text.
  QColor faded = color;
  faded.setAlphaF(color.alphaF() * 0.45);
  // pixmap.size() is already in device pixels, so it is not multiplied by the ratio again.
  QPixmap disabled(pixmap.size());
  disabled.setDevicePixelRatio(devicePixelRatio);
  disabled.fill(Qt::transparent);
  QPainter fadedPainter(&disabled);
  paintSetupGlyph(fadedPainter, glyph, QRectF(0, 0, size, size), faded);
  fadedPainter.end();
  // With its own disabled pixmap, the icon does not fall back on the one the widget style would
  // generate.
  icon.addPixmap(disabled, QIcon::Disabled);
  return icon;
}

}  // namespace app::setup
