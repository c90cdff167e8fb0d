/*
 * Draws the application's icons as vector shapes instead of loading image files. All shapes are
 * laid out on a grid of 24 by 24 units with y pointing down; paintGlyph maps that grid onto the
 * caller's box and then hands over to one large switch that strokes or fills the chosen shape in a
 * single colour. glyphPixmap goes through the same path to produce a pixmap for widgets that need
 * one, and glyphForIconName turns an icon's text name into a glyph value. The drawing code changes
 * pen and brush freely, and paintGlyph's save and restore keep those changes from the caller.
 */
#include "widgets/controls/app_glyphs.h"

#include <QtCore/QHash>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace app::controls {
namespace {

QPen glyphLinePen(const QColor& colour, qreal width = 2.0) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void glyphPaintGear(QPainter& p, const QColor& c) {
  p.setPen(glyphLinePen(c, 1.8));
  p.setBrush(Qt::NoBrush);
  const QPointF centre(12, 12);
  QPainterPath outline;
  constexpr int kTeeth = 8;
  // Sixteen points, 22.5 degrees apart, alternate between radius 9.2 and 7.0, giving eight tips.
  // Point 0 is (21.2, 12), the tip at the right; point 1 is about (18.5, 14.7), the notch after
  // it. An odd number of points would put two tips side by side where the outline closes.
  for (int i = 0; i < kTeeth * 2; ++i) {
    const double angle = (i * M_PI) / kTeeth;
    const double radius = (i % 2 == 0) ? 9.2 : 7.0;
    const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
    if (i == 0) outline.moveTo(point);
    else outline.lineTo(point);
  }
  outline.closeSubpath();
  p.drawPath(outline);
  p.drawEllipse(centre, 3, 3);
}

void glyphPaintGlobe(QPainter& p, const QColor& c) {
  p.setPen(glyphLinePen(c, 1.7));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(3, 3, 18, 18));
  p.drawEllipse(QRectF(8, 3, 8, 18));
  // The ends lie on the rim: 3 units above the centre, a circle of radius 9 is about 8.5 wide to
  // each side, so it runs from 3.5 to 20.5. The line at 15 mirrors this below the centre.
  p.drawLine(QPointF(3.5, 9), QPointF(20.5, 9));
  p.drawLine(QPointF(3.5, 15), QPointF(20.5, 15));
}

void glyphPaintCheck(QPainter& p, const QColor& c) {
  p.setPen(glyphLinePen(c, 2.4));
  QPainterPath tick;
  tick.moveTo(5, 12.5);
  tick.lineTo(9.5, 17);
  tick.lineTo(19, 7.5);
  p.drawPath(tick);
}

// Draws a ring holding either an exclamation mark, with the dot under the bar, or an "i", with the
// dot over it. The dot is a single point, so its size follows the pen width.
void glyphPaintCircleMark(QPainter& p, const QColor& c, bool exclamation) {
  p.setPen(glyphLinePen(c, 1.9));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(3, 3, 18, 18));
  if (exclamation) {
    p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
    p.drawPoint(QPointF(12, 16.5));
  } else {
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    p.drawPoint(QPointF(12, 7.5));
  }
}

void glyphPaintSpeech(QPainter& p, const QColor& c, bool filled) {
  p.setPen(glyphLinePen(c, 1.8));
  p.setBrush(filled ? QBrush(c) : QBrush(Qt::NoBrush));
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(3.5, 4, 17, 12.5), 3, 3);
  QPainterPath tail;
  tail.moveTo(7.5, 16.5);
  tail.lineTo(7, 20.5);
  tail.lineTo(11.5, 16.5);
  // Uniting the two paths yields one outline. Drawn separately, the bubble's bottom edge at y = 4
  // + 12.5 = 16.5 would show as a line across the root of the tail.
  p.drawPath(bubble.united(tail));
}

// Draws in grid units, so the painter must already be scaled as paintGlyph does it. The pen and
// hollow brush set here are the defaults, and a case replaces them when it wants a thinner line or
// a fill. The switch has no default branch: a new glyph value without a case draws nothing.
void glyphPaint(QPainter& p, AppGlyph glyph, const QColor& c) {
  p.setPen(glyphLinePen(c));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case AppGlyph::none:
      return;
    case AppGlyph::home: {
      QPainterPath roof;
      roof.moveTo(3, 11.5);
      roof.lineTo(12, 3.5);
      roof.lineTo(21, 11.5);
      p.drawPath(roof);
      QPainterPath body;
      // The walls and the door opening form one open path with no top edge. It starts at y = 9.5,
      // just under the roof line, which passes x = 5.5 at about y = 9.3.
      body.moveTo(5.5, 9.5);
      body.lineTo(5.5, 20);
      body.lineTo(10, 20);
      body.lineTo(10, 14.5);
      body.lineTo(14, 14.5);
      body.lineTo(14, 20);
      body.lineTo(18.5, 20);
      body.lineTo(18.5, 9.5);
      p.drawPath(body);
      return;
    }
    case AppGlyph::explore: {
      p.drawEllipse(QRectF(3, 3, 18, 18));
      QPainterPath needle;
      needle.moveTo(15.5, 8.5);
      needle.lineTo(13.2, 13.2);
      needle.lineTo(8.5, 15.5);
      needle.lineTo(10.8, 10.8);
      needle.closeSubpath();
      // The brush is set after the ring is drawn, so the ring stays hollow and just the needle is
      // filled. The other glyphs that mix outline and fill depend on the same order.
      p.setBrush(c);
      p.drawPath(needle);
      return;
    }
    case AppGlyph::following: {
      p.drawRoundedRect(QRectF(3, 6, 18, 14), 2.5, 2.5);
      p.drawLine(QPointF(6, 3), QPointF(18, 3));
      QPainterPath play;
      play.moveTo(10, 10);
      play.lineTo(15, 13);
      play.lineTo(10, 16);
      play.closeSubpath();
      p.setBrush(c);
      p.drawPath(play);
      return;
    }
    case AppGlyph::converter: {
      p.drawLine(QPointF(4, 8), QPointF(19, 8));
      p.drawLine(QPointF(15.5, 4.5), QPointF(19, 8));
      p.drawLine(QPointF(15.5, 11.5), QPointF(19, 8));
      // The lower arrow is the upper one turned by half a circle about (12, 12): a point (x, y)
      // becomes (24 - x, 24 - y). Change both together to keep them matched.
      p.drawLine(QPointF(20, 16), QPointF(5, 16));
      p.drawLine(QPointF(8.5, 12.5), QPointF(5, 16));
      p.drawLine(QPointF(8.5, 19.5), QPointF(5, 16));
      return;
    }
    case AppGlyph::browser:
    case AppGlyph::globe:
      glyphPaintGlobe(p, c);
      return;
    case AppGlyph::support: {
      p.setPen(glyphLinePen(c, 1.8));
      // drawArc counts in sixteenths of a degree, from three o'clock and counter-clockwise for
      // positive values, so this is the upper half circle. QPainterPath's arcTo, used further
      // down, takes whole degrees; mixing them up makes an arc 16 times too long or too short.
      p.drawArc(QRectF(4, 3.5, 16, 16), 0, 180 * 16);
      p.drawRoundedRect(QRectF(3, 11, 3.5, 6), 1.2, 1.2);
      p.drawRoundedRect(QRectF(17.5, 11, 3.5, 6), 1.2, 1.2);
      QPainterPath mic;
      mic.moveTo(19.2, 17);
      mic.cubicTo(19.2, 19.5, 17, 20.5, 13.5, 20.5);
      p.drawPath(mic);
      return;
    }
    case AppGlyph::about:
      glyphPaintCircleMark(p, c, false);
      return;
    case AppGlyph::folder: {
      QPainterPath folder;
      folder.moveTo(3, 6);
      folder.lineTo(9.5, 6);
      folder.lineTo(11.5, 8);
      folder.lineTo(21, 8);
      folder.lineTo(21, 19);
      folder.lineTo(3, 19);
      folder.closeSubpath();
      p.drawPath(folder);
      return;
    }
    case AppGlyph::playlist: {
      p.drawLine(QPointF(3.5, 6), QPointF(16, 6));
      p.drawLine(QPointF(3.5, 11), QPointF(16, 11));
      p.drawLine(QPointF(3.5, 16), QPointF(10.5, 16));
      QPainterPath play;
      play.moveTo(14.5, 13.5);
      play.lineTo(20.5, 17);
      play.lineTo(14.5, 20.5);
      play.closeSubpath();
      p.setBrush(c);
      p.drawPath(play);
      return;
    }
    case AppGlyph::settings:
      glyphPaintGear(p, c);
      return;
    case AppGlyph::translate: {
      p.setPen(glyphLinePen(c, 1.7));
      p.drawLine(QPointF(3, 6), QPointF(12.5, 6));
      p.drawLine(QPointF(7.7, 3.5), QPointF(7.7, 6));
      QPainterPath stroke;
      stroke.moveTo(10.5, 6);
      stroke.cubicTo(9.5, 10.5, 7, 13.5, 3.5, 15);
      p.drawPath(stroke);
      p.drawLine(QPointF(6, 9), QPointF(11.5, 14));
      p.drawLine(QPointF(12, 20.5), QPointF(16, 11));
      p.drawLine(QPointF(16, 11), QPointF(20.5, 20.5));
      // The crossbar stays between the two slanted strokes, which at y = 17.5 are at about x =
      // 13.3 and 19.1.
      p.drawLine(QPointF(13.5, 17.5), QPointF(19, 17.5));
      return;
    }
    case AppGlyph::expandMore: {
      QPainterPath chevron;
      chevron.moveTo(7, 9.5);
      chevron.lineTo(12, 14.5);
      chevron.lineTo(17, 9.5);
      p.drawPath(chevron);
      return;
    }
    case AppGlyph::darkMode: {
      QPainterPath moon;
      moon.addEllipse(QRectF(3.5, 3.5, 17, 17));
      QPainterPath bite;
      bite.addEllipse(QRectF(9, 1, 14, 14));
      p.setBrush(Qt::NoBrush);
      // Cutting a circle of radius 7 around (16, 8) out of one of radius 8.5 around (12, 12)
      // leaves a crescent open to the upper right. The subtraction gives a single outline, so no
      // part of the cutting circle outside the moon is stroked.
      p.drawPath(moon.subtracted(bite));
      return;
    }
    case AppGlyph::lightMode: {
      p.drawEllipse(QPointF(12, 12), 4.2, 4.2);
      // Eight rays, 45 degrees apart, run from radius 7 to 9.5. With half the pen width of 2
      // added, the disc reaches 5.2 and the rays begin at 6, which leaves a visible gap of 0.8
      // units.
      for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4;
        p.drawLine(QPointF(12 + 7 * std::cos(angle), 12 + 7 * std::sin(angle)),
                   QPointF(12 + 9.5 * std::cos(angle), 12 + 9.5 * std::sin(angle)));
      }
      return;
    }
    case AppGlyph::downloadTray: {
      p.drawLine(QPointF(12, 3.5), QPointF(12, 14));
      p.drawLine(QPointF(7.5, 9.5), QPointF(12, 14));
      p.drawLine(QPointF(16.5, 9.5), QPointF(12, 14));
      QPainterPath tray;
      tray.moveTo(3.5, 14.5);
      tray.lineTo(3.5, 20);
      tray.lineTo(20.5, 20);
      tray.lineTo(20.5, 14.5);
      p.drawPath(tray);
      return;
    }
    case AppGlyph::check:
      glyphPaintCheck(p, c);
      return;
    case AppGlyph::brokenImage: {
      QPainterPath frame;
      frame.moveTo(3.5, 12);
      frame.lineTo(3.5, 3.5);
      frame.lineTo(20.5, 3.5);
      frame.lineTo(20.5, 10);
      frame.lineTo(16, 13.5);
      frame.lineTo(12, 10);
      frame.lineTo(8, 14.5);
      frame.closeSubpath();
      p.drawPath(frame);
      // The points of this torn edge are those of the upper piece moved down by 4 units, for
      // example (12, 10) and (12, 14), so the tear keeps an even height. Move both edges together.
      QPainterPath lower;
      lower.moveTo(3.5, 16);
      lower.lineTo(3.5, 20.5);
      lower.lineTo(20.5, 20.5);
      lower.lineTo(20.5, 14);
      lower.lineTo(16, 17.5);
      lower.lineTo(12, 14);
      lower.lineTo(8, 18.5);
      p.drawPath(lower);
      return;
    }
    case AppGlyph::searchOff: {
      p.drawEllipse(QRectF(3.5, 3.5, 11, 11));
      // The handle starts at the rim: the lens has its centre at (9, 9) and radius 5.5, so its
      // edge on the diagonal is near (12.9, 12.9).
      p.drawLine(QPointF(13, 13), QPointF(20, 20));
      p.drawLine(QPointF(6.5, 6.5), QPointF(11.5, 11.5));
      p.drawLine(QPointF(11.5, 6.5), QPointF(6.5, 11.5));
      return;
    }
    case AppGlyph::errorOutline:
      glyphPaintCircleMark(p, c, true);
      return;
    case AppGlyph::copy: {
      p.setPen(glyphLinePen(c, 1.8));
      p.drawRoundedRect(QRectF(8.5, 7.5, 11.5, 13.5), 2, 2);
      // The sheet behind is an open path along its top and left sides. Nothing is filled here, so
      // a complete rectangle would show through the front sheet.
      QPainterPath back;
      back.moveTo(15.5, 4.5);
      back.lineTo(6, 4.5);
      back.quadTo(4.5, 4.5, 4.5, 6);
      back.lineTo(4.5, 17);
      p.drawPath(back);
      return;
    }
    case AppGlyph::warning: {
      QPainterPath triangle;
      triangle.moveTo(12, 3.5);
      triangle.lineTo(21, 20);
      triangle.lineTo(3, 20);
      triangle.closeSubpath();
      p.drawPath(triangle);
      p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      p.drawPoint(QPointF(12, 17));
      return;
    }
    case AppGlyph::cloudOff: {
      QPainterPath cloud;
      cloud.moveTo(7, 18.5);
      cloud.cubicTo(2, 18.5, 2, 11.5, 7, 11.5);
      cloud.cubicTo(7.5, 5, 16.5, 5, 17, 11);
      cloud.cubicTo(22, 11, 22, 18.5, 17, 18.5);
      cloud.closeSubpath();
      p.drawPath(cloud);
      p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
      return;
    }
    case AppGlyph::build: {
      p.setPen(glyphLinePen(c, 2.2));
      p.drawLine(QPointF(5, 19), QPointF(13, 11));
      p.setPen(glyphLinePen(c, 1.8));
      // The arc starts at the lower right, 45 degrees below three o'clock, and sweeps 270 degrees
      // counter-clockwise, so the open quarter faces straight down.
      p.drawArc(QRectF(11.5, 4, 9, 9), -45 * 16, 270 * 16);
      return;
    }
    case AppGlyph::playCircle: {
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      QPainterPath disc;
      disc.addEllipse(QRectF(2.5, 2.5, 19, 19));
      QPainterPath play;
      play.moveTo(10, 8);
      play.lineTo(16, 12);
      play.lineTo(10, 16);
      play.closeSubpath();
      // The triangle is cut out of the disc rather than painted over it. Whatever lies behind the
      // icon shows through, and no second colour is needed.
      p.drawPath(disc.subtracted(play));
      return;
    }
    case AppGlyph::facebook: {
      p.drawEllipse(QRectF(3, 3, 18, 18));
      QPainterPath f;
      f.moveTo(15, 7.5);
      f.lineTo(13.5, 7.5);
      f.quadTo(11.5, 7.5, 11.5, 9.5);
      f.lineTo(11.5, 21);
      p.drawPath(f);
      p.drawLine(QPointF(9, 12.5), QPointF(15, 12.5));
      return;
    }
    case AppGlyph::camera: {
      p.drawRoundedRect(QRectF(3, 7, 18, 13), 2.5, 2.5);
      p.drawLine(QPointF(8.5, 7), QPointF(10, 4.5));
      p.drawLine(QPointF(10, 4.5), QPointF(14, 4.5));
      p.drawLine(QPointF(14, 4.5), QPointF(15.5, 7));
      p.drawEllipse(QPointF(12, 13.5), 3.6, 3.6);
      return;
    }
    case AppGlyph::musicNote:
    case AppGlyph::audioTrack: {
      p.drawLine(QPointF(14, 17), QPointF(14, 4));
      p.drawLine(QPointF(14, 4), QPointF(19, 6.5));
      p.setBrush(c);
      // The note's head reaches x = 10.5 + 3.3 = 13.8, which the stem at x = 14 overlaps through
      // its pen width, so the two read as one shape.
      p.drawEllipse(QPointF(10.5, 17), 3.3, 3);
      return;
    }
    case AppGlyph::chatBubble:
      glyphPaintSpeech(p, c, false);
      return;
    case AppGlyph::forum: {
      p.setPen(glyphLinePen(c, 1.7));
      p.drawRoundedRect(QRectF(2.5, 3.5, 13, 10), 2.5, 2.5);
      // The second bubble is left open where it would pass behind the first one, whose box ends at
      // x = 15.5 and y = 13.5.
      QPainterPath second;
      second.moveTo(18.5, 8);
      second.lineTo(21.5, 8);
      second.lineTo(21.5, 20.5);
      second.lineTo(18.5, 17.5);
      second.lineTo(8.5, 17.5);
      second.lineTo(8.5, 14);
      p.drawPath(second);
      return;
    }
    case AppGlyph::pushPin: {
      p.drawLine(QPointF(12, 15), QPointF(12, 21));
      QPainterPath head;
      head.moveTo(8, 3.5);
      head.lineTo(16, 3.5);
      head.lineTo(15, 9);
      head.lineTo(18, 15);
      head.lineTo(6, 15);
      head.lineTo(9, 9);
      head.closeSubpath();
      p.drawPath(head);
      return;
    }
    case AppGlyph::videoCamera: {
      p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
      QPainterPath lens;
      lens.moveTo(15.5, 10.5);
      lens.lineTo(21.5, 7);
      lens.lineTo(21.5, 17);
      lens.lineTo(15.5, 13.5);
      p.drawPath(lens);
      return;
    }
    case AppGlyph::film: {
      p.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
      p.drawLine(QPointF(8, 3), QPointF(8, 21));
      p.drawLine(QPointF(16, 3), QPointF(16, 21));
      p.drawLine(QPointF(8, 12), QPointF(16, 12));
      return;
    }
    case AppGlyph::tv: {
      p.drawRoundedRect(QRectF(2.5, 6, 19, 13), 2, 2);
      p.drawLine(QPointF(8.5, 2.5), QPointF(12, 6));
      p.drawLine(QPointF(15.5, 2.5), QPointF(12, 6));
      p.drawLine(QPointF(8, 21.5), QPointF(16, 21.5));
      return;
    }
    case AppGlyph::briefcase: {
      p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
      p.drawRoundedRect(QRectF(9, 3.5, 6, 3.5), 1, 1);
      p.drawLine(QPointF(3, 12.5), QPointF(21, 12.5));
      return;
    }
    case AppGlyph::search: {
      p.setPen(glyphLinePen(c));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(10, 10), 6, 6);
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      return;
    }
    case AppGlyph::history: {
      p.setPen(glyphLinePen(c));
      p.setBrush(Qt::NoBrush);
      QPainterPath arc;
      // arcMoveTo places the path on the arc's start; without it arcTo would first draw a line
      // from the path's current position. The sweep is negative, so it runs clockwise from 200
      // degrees for 320 degrees and leaves a 40 degree gap at the lower left.
      arc.arcMoveTo(QRectF(4, 4, 16, 16), 200);
      arc.arcTo(QRectF(4, 4, 16, 16), 200, -320);
      p.drawPath(arc);
      p.drawLine(QPointF(4.5, 9), QPointF(4.5, 14));
      p.drawLine(QPointF(12, 8), QPointF(12, 12));
      p.drawLine(QPointF(12, 12), QPointF(15, 14));
      return;
    }
    case AppGlyph::refresh: {
      p.setPen(glyphLinePen(c));
      p.setBrush(Qt::NoBrush);
      const QRectF ring(5, 5, 14, 14);
      QPainterPath arcs;
      // The arcs cover 20 to 160 degrees and 200 to 340 degrees, which leaves gaps of 40 degrees
      // at the left and right for the arrow heads. The second arcMoveTo starts a new subpath, so
      // the arcs are not joined by a line.
      arcs.arcMoveTo(ring, 20);
      arcs.arcTo(ring, 20, 140);
      arcs.arcMoveTo(ring, 200);
      arcs.arcTo(ring, 200, 140);
      p.drawPath(arcs);
      // Arrow heads at the ends of both arcs.
      p.drawLine(QPointF(5.6, 9.2), QPointF(5.3, 5.6));
      p.drawLine(QPointF(5.6, 9.2), QPointF(9.0, 8.6));
      p.drawLine(QPointF(18.4, 14.8), QPointF(18.7, 18.4));
      p.drawLine(QPointF(18.4, 14.8), QPointF(15.0, 15.4));
      return;
    }
    case AppGlyph::storage: {
      p.setPen(glyphLinePen(c, 1.8));
      p.setBrush(Qt::NoBrush);
      // Three boxes 4.5 units high at a pitch of 6 leave 1.5 units between them. The dot sits at
      // half the box height, for the first one at y = 4 + 2.25 = 6.25.
      for (const qreal top : {4.0, 10.0, 16.0}) {
        p.drawRoundedRect(QRectF(3.5, top, 17, 4.5), 1.2, 1.2);
        p.drawPoint(QPointF(6.5, top + 2.25));
      }
      return;
    }
    case AppGlyph::timer: {
      p.setPen(glyphLinePen(c, 1.8));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(4.5, 6, 15, 15));
      p.drawLine(QPointF(9.5, 3), QPointF(14.5, 3));
      p.drawLine(QPointF(12, 13.5), QPointF(12, 9));
      p.drawLine(QPointF(18, 6.5), QPointF(19.5, 5));
      return;
    }
    case AppGlyph::key: {
      p.setPen(glyphLinePen(c, 1.8));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(2.5, 8, 8, 8));
      p.drawLine(QPointF(10.5, 12), QPointF(21, 12));
      p.drawLine(QPointF(18, 12), QPointF(18, 15.5));
      p.drawLine(QPointF(15, 12), QPointF(15, 14.5));
      return;
    }
    case AppGlyph::stackedFolders: {
      p.setPen(glyphLinePen(c, 1.8));
      p.setBrush(Qt::NoBrush);
      // The one behind shows only above and beside the front one.
      QPainterPath back;
      back.moveTo(5.5, 8);
      back.lineTo(5.5, 4);
      back.lineTo(10.5, 4);
      back.lineTo(12, 5.5);
      back.lineTo(21, 5.5);
      back.lineTo(21, 16);
      back.lineTo(19, 16);
      p.drawPath(back);
      QPainterPath front;
      front.moveTo(2.5, 9);
      front.lineTo(8, 9);
      front.lineTo(9.5, 10.5);
      front.lineTo(18, 10.5);
      front.lineTo(18, 20);
      front.lineTo(2.5, 20);
      front.closeSubpath();
      p.drawPath(front);
      return;
    }
    case AppGlyph::wifi: {
      p.setPen(glyphLinePen(c, 1.9));
      p.setBrush(Qt::NoBrush);
      const QPointF centre(12, 19);
      // Concentric quarter arcs from 45 to 135 degrees open upwards above the dot. The largest
      // one's full circle would leave the grid, but the quarter that is drawn spans about 9.9
      // units to each side of x = 12, from 2.1 to 21.9.
      for (const qreal radius : {14.0, 9.5, 5.0}) {
        p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 45 * 16, 90 * 16);
      }
      p.setBrush(c);
      p.drawEllipse(centre, 1.3, 1.3);
      return;
    }
    case AppGlyph::lock: {
      p.setPen(glyphLinePen(c, 1.8));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(4.5, 10.5, 15, 10.5), 2, 2);
      QPainterPath shackle;
      shackle.moveTo(8, 10.5);
      shackle.lineTo(8, 7.5);
      // The half circle begins at (8, 7.5), where the path already stands, so no joining line
      // appears. The sweep of -180 goes clockwise over the top to (16, 7.5); a positive one would
      // pass below.
      shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
      shackle.lineTo(16, 10.5);
      p.drawPath(shackle);
      p.drawLine(QPointF(12, 14.5), QPointF(12, 17));
      return;
    }
    case AppGlyph::flag: {
      p.setPen(glyphLinePen(c, 1.8));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(5, 3.5), QPointF(5, 21));
      QPainterPath cloth;
      cloth.moveTo(5, 4.5);
      cloth.cubicTo(9, 2.5, 12, 6.5, 19, 4.5);
      cloth.lineTo(19, 13.5);
      // The lower edge repeats the upper curve 9 units further down, traced from right to left, so
      // the cloth has the same height everywhere along its wave.
      cloth.cubicTo(12, 15.5, 9, 11.5, 5, 13.5);
      p.drawPath(cloth);
      return;
    }
    case AppGlyph::compress: {
      // Two arrows pressing onto a middle bar.
      p.drawLine(QPointF(4, 12), QPointF(20, 12));
      p.drawLine(QPointF(12, 3), QPointF(12, 9));
      p.drawLine(QPointF(9, 6.5), QPointF(12, 9));
      p.drawLine(QPointF(15, 6.5), QPointF(12, 9));
      p.drawLine(QPointF(12, 21), QPointF(12, 15));
      p.drawLine(QPointF(9, 17.5), QPointF(12, 15));
      p.drawLine(QPointF(15, 17.5), QPointF(12, 15));
      return;
    }
    case AppGlyph::graphicEq: {
      const qreal heights[] = {4, 10, 16, 10, 6};
      // Five bars stand at x = 4, 8, 12, 16 and 20, each centred on y = 12. The middle one, 16
      // high, runs from y = 4 to 20.
      for (int i = 0; i < 5; ++i) {
        const qreal x = 4 + i * 4;
        p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
      }
      return;
    }
    case AppGlyph::volumeUp:
    // Two different drawings share this block: the speaker returns inside the if, and what follows
    // it belongs to the microphone alone.
    case AppGlyph::micOff: {
      if (glyph == AppGlyph::volumeUp) {
        QPainterPath speaker;
        speaker.moveTo(3.5, 9.5);
        speaker.lineTo(7, 9.5);
        speaker.lineTo(11.5, 5.5);
        speaker.lineTo(11.5, 18.5);
        speaker.lineTo(7, 14.5);
        speaker.lineTo(3.5, 14.5);
        speaker.closeSubpath();
        p.drawPath(speaker);
        // Both sound waves sweep from 60 degrees below three o'clock to 60 above it, so they bulge
        // to the right, away from the speaker.
        p.drawArc(QRectF(9.5, 8, 8, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 4.5, 13, 15), -60 * 16, 120 * 16);
        return;
      }
      p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
      // Starting at 180 degrees and sweeping 180 gives the lower half of the ellipse, a cradle
      // under the microphone whose lowest point, y = 17, is where the stand begins.
      p.drawArc(QRectF(6, 7, 12, 10), 180 * 16, 180 * 16);
      p.drawLine(QPointF(12, 17), QPointF(12, 21));
      p.drawLine(QPointF(4, 4), QPointF(20, 20));
      return;
    }
    case AppGlyph::motionPhotosPause: {
      // A broken ring round a pause sign.
      p.drawArc(QRectF(3, 3, 18, 18), 110 * 16, 300 * 16);
      p.drawLine(QPointF(10, 9), QPointF(10, 15));
      p.drawLine(QPointF(14, 9), QPointF(14, 15));
      return;
    }
    case AppGlyph::libraryMusic: {
      p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
      QPainterPath back;
      back.moveTo(3, 7);
      back.lineTo(3, 21);
      back.lineTo(17, 21);
      p.drawPath(back);
      p.drawLine(QPointF(15, 6.5), QPointF(15, 12.5));
      p.drawLine(QPointF(15, 6.5), QPointF(18, 7.5));
      p.setBrush(c);
      p.drawEllipse(QPointF(13, 12.5), 2, 1.8);
      return;
    }
    case AppGlyph::contentCut: {
      p.drawEllipse(QPointF(6.5, 17.5), 3, 3);
      p.drawEllipse(QPointF(17.5, 17.5), 3, 3);
      // The blades start on the rings' rims: on the diagonal, a circle of radius 3 around (6.5,
      // 17.5) passes near (8.6, 15.4).
      p.drawLine(QPointF(8.6, 15.4), QPointF(18, 4));
      p.drawLine(QPointF(15.4, 15.4), QPointF(6, 4));
      return;
    }
    case AppGlyph::speed: {
      // A gauge with its needle to the right.
      p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
      p.drawLine(QPointF(3, 14), QPointF(21, 14));
      p.drawLine(QPointF(12, 14), QPointF(17, 8.5));
      return;
    }
    case AppGlyph::cropRotate: {
      QPainterPath crop;
      crop.moveTo(7, 3);
      crop.lineTo(7, 17);
      crop.lineTo(21, 17);
      // A second moveTo in the same path starts the other corner piece without a line linking the
      // two.
      crop.moveTo(3, 7);
      crop.lineTo(17, 7);
      crop.lineTo(17, 21);
      p.drawPath(crop);
      p.drawArc(QRectF(10, 1.5, 12, 12), 20 * 16, 70 * 16);
      return;
    }
    case AppGlyph::aspectRatio: {
      p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
      QPainterPath corners;
      corners.moveTo(6, 11);
      corners.lineTo(6, 8.5);
      corners.lineTo(9, 8.5);
      corners.moveTo(18, 13);
      corners.lineTo(18, 15.5);
      corners.lineTo(15, 15.5);
      p.drawPath(corners);
      return;
    }
    case AppGlyph::repeat: {
      QPainterPath loop;
      // A loop with a gap on each side, unlike the convert tool's two straight arrows.
      loop.moveTo(4, 13);
      loop.lineTo(4, 9);
      loop.quadTo(4, 8, 5, 8);
      loop.lineTo(19, 8);
      loop.moveTo(20, 11);
      loop.lineTo(20, 15);
      loop.quadTo(20, 16, 19, 16);
      loop.lineTo(5, 16);
      p.drawPath(loop);
      p.drawLine(QPointF(16, 5), QPointF(19, 8));
      p.drawLine(QPointF(16, 11), QPointF(19, 8));
      p.drawLine(QPointF(8, 13), QPointF(5, 16));
      p.drawLine(QPointF(8, 19), QPointF(5, 16));
      return;
    }
    case AppGlyph::merge: {
      // Two roads joining into one.
      QPainterPath roads;
      roads.moveTo(6, 3);
      roads.cubicTo(6, 10, 12, 11, 12, 15);
      roads.lineTo(12, 21);
      roads.moveTo(18, 3);
      // Both curves end at (12, 15), the top of the shared stem, so the stem is drawn once, with
      // the first curve.
      roads.cubicTo(18, 10, 12, 11, 12, 15);
      p.drawPath(roads);
      return;
    }
    case AppGlyph::title: {
      p.setPen(glyphLinePen(c, 2.4));
      p.drawLine(QPointF(5, 5), QPointF(19, 5));
      p.drawLine(QPointF(12, 5), QPointF(12, 20));
      return;
    }
    case AppGlyph::blurOn: {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
          const bool inner = (row == 1 || row == 2) && (column == 1 || column == 2);
          const bool corner = (row == 0 || row == 3) && (column == 0 || column == 3);
          // The dots shrink outwards: the four in the middle have radius 1.9, the eight along the
          // edges 1.3 and the four corners 0.8. Their centres are 5 units apart, from 4.5 to 19.5,
          // so even the largest do not touch.
          const qreal radius = inner ? 1.9 : corner ? 0.8 : 1.3;
          p.drawEllipse(QPointF(4.5 + column * 5, 4.5 + row * 5), radius, radius);
        }
      }
      return;
    }
    case AppGlyph::image: {
      p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      QPainterPath hills;
      hills.moveTo(5, 17.5);
      hills.lineTo(10, 11.5);
      hills.lineTo(13.5, 15);
      hills.lineTo(15.5, 13);
      hills.lineTo(19, 17.5);
      p.drawPath(hills);
      p.drawEllipse(QPointF(15.5, 8.5), 1.5, 1.5);
      return;
    }
    case AppGlyph::movieFilter: {
      // A clapper board with a spark.
      p.drawRoundedRect(QRectF(3, 8, 18, 12), 2, 2);
      p.drawLine(QPointF(3, 8), QPointF(20, 3.5));
      // The stripes hang from the tilted bar, which falls from y = 8 at x = 3 to 3.5 at x = 20 and
      // so passes x = 8 at about y = 6.7. Tilting the bar differently means moving their upper
      // ends too.
      p.drawLine(QPointF(8, 6.7), QPointF(9.8, 9.5));
      p.drawLine(QPointF(13, 5.3), QPointF(14.8, 8));
      p.drawLine(QPointF(12, 11), QPointF(12, 17));
      p.drawLine(QPointF(9, 14), QPointF(15, 14));
      return;
    }
    case AppGlyph::subtitles: {
      p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2, 2);
      p.drawLine(QPointF(6, 12.5), QPointF(9, 12.5));
      p.drawLine(QPointF(11.5, 12.5), QPointF(18, 12.5));
      p.drawLine(QPointF(6, 16), QPointF(13, 16));
      p.drawLine(QPointF(15.5, 16), QPointF(18, 16));
      return;
    }
    case AppGlyph::northWest: {
      p.setPen(glyphLinePen(c));
      p.drawLine(QPointF(18, 18), QPointF(7, 7));
      p.drawLine(QPointF(7, 7), QPointF(7, 14));
      p.drawLine(QPointF(7, 7), QPointF(14, 7));
      return;
    }
  }
}

}  // namespace

// Paints nothing for the empty glyph or a box without area. Width and height are scaled
// separately, so a box that is not square stretches the icon.
void paintGlyph(QPainter& painter, AppGlyph glyph, const QRectF& box, const QColor& colour) {
  if (glyph == AppGlyph::none || box.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The move has to come before the scaling, or the box position would be scaled as well. For an
  // 18 by 18 box at (10, 20) the factor is 0.75, and the grid centre (12, 12) lands on (19, 29).
  painter.translate(box.topLeft());
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  glyphPaint(painter, glyph, colour);
  painter.restore();
}

// The size is in logical pixels and the pixmap holds size * ratio device pixels: 18 at a ratio of
// 1.5 gives 27 by 27. A ratio of zero or less counts as 1. A size of zero or less still gives a
// transparent pixmap of one pixel, because paintGlyph skips the empty box.
QPixmap glyphPixmap(AppGlyph glyph, const QColor& colour, int size, qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  QPixmap pixmap(qMax(1, qRound(size * ratio)), qMax(1, qRound(size * ratio)));
  // Set before the painter is opened, so that painting uses logical coordinates and the box below
  // is size by size rather than the device pixel count.
  pixmap.setDevicePixelRatio(ratio);
  // A new QPixmap has undefined contents, so it must be cleared before an icon that leaves most of
  // its area untouched is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintGlyph(painter, glyph, QRectF(0, 0, size, size), colour);
  return pixmap;
}

AppGlyph glyphForIconName(const QString& name) {
  // The table is built on the first call and shared by later ones. Several names may lead to one
  // drawing: "music_note" and "audiotrack" give different glyph values that glyphPaint draws
  // alike.
  static const QHash<QString, AppGlyph> byName = {
      {QStringLiteral("play_circle_fill"), AppGlyph::playCircle},
      {QStringLiteral("facebook"), AppGlyph::facebook},
      {QStringLiteral("camera_alt"), AppGlyph::camera},
      {QStringLiteral("music_note"), AppGlyph::musicNote},
      {QStringLiteral("comment"), AppGlyph::chatBubble},
      {QStringLiteral("forum"), AppGlyph::forum},
      {QStringLiteral("push_pin"), AppGlyph::pushPin},
      {QStringLiteral("videocam"), AppGlyph::videoCamera},
      {QStringLiteral("movie"), AppGlyph::film},
      {QStringLiteral("audiotrack"), AppGlyph::audioTrack},
      {QStringLiteral("tv"), AppGlyph::tv},
      {QStringLiteral("work"), AppGlyph::briefcase},
      {QStringLiteral("public"), AppGlyph::globe},
      {QStringLiteral("wifi"), AppGlyph::wifi},
      {QStringLiteral("lock_outline"), AppGlyph::lock},
      {QStringLiteral("flag"), AppGlyph::flag},
      {QStringLiteral("compress"), AppGlyph::compress},
      {QStringLiteral("sync_alt"), AppGlyph::converter},
      {QStringLiteral("graphic_eq"), AppGlyph::graphicEq},
      {QStringLiteral("volume_up"), AppGlyph::volumeUp},
      {QStringLiteral("motion_photos_pause"), AppGlyph::motionPhotosPause},
      {QStringLiteral("mic_off"), AppGlyph::micOff},
      {QStringLiteral("library_music"), AppGlyph::libraryMusic},
      {QStringLiteral("content_cut"), AppGlyph::contentCut},
      {QStringLiteral("speed"), AppGlyph::speed},
      {QStringLiteral("crop_rotate"), AppGlyph::cropRotate},
      {QStringLiteral("aspect_ratio"), AppGlyph::aspectRatio},
      {QStringLiteral("repeat"), AppGlyph::repeat},
      {QStringLiteral("merge"), AppGlyph::merge},
      {QStringLiteral("title"), AppGlyph::title},
      {QStringLiteral("blur_on"), AppGlyph::blurOn},
      {QStringLiteral("image"), AppGlyph::image},
      {QStringLiteral("movie_filter"), AppGlyph::movieFilter},
      {QStringLiteral("subtitles"), AppGlyph::subtitles},
  };
  // Names must match exactly, including case. An unknown or empty name gives the globe, which is
  // also the answer for "public", so a caller cannot tell from the result that a name was missing.
  return byName.value(name, AppGlyph::globe);
}

}  // namespace app::controls
