/*
 * Draws one of two line icons on a 24 by 24 grid into a transparent pixmap scaled to the wanted
 * size and screen density.
 */
#include "features/explore/ui/screen/explore_glyphs.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::explore {

QPixmap exploreGlyphPixmap(ExploreGlyph glyph, const QColor& colour, int size, qreal devicePixelRatio,
                           bool mirrored) {
  const qreal ratio = std::max<qreal>(1.0, devicePixelRatio);
  // The pixmap holds device pixels but is drawn in logical ones: size 18 at ratio 2 gives 36 by
  // 36. A ratio below 1 counts as 1.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // At size 18 the scale is 0.75, so the stroke of 2 units comes out 1.5 pixels wide.
  p.scale(size / 24.0, size / 24.0);
  if (mirrored) {
    // Together these map x to 24 - x, so the back arrow's tip moves from 4 to 20.
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  switch (glyph) {
    case ExploreGlyph::back:
      path.moveTo(20, 12);
      path.lineTo(4.5, 12);
      path.moveTo(11, 5);
      path.lineTo(4, 12);
      path.lineTo(11, 19);
      break;
    case ExploreGlyph::trendingUp:
      path.moveTo(2.5, 17.5);
      path.lineTo(9, 11);
      path.lineTo(13, 15);
      path.lineTo(21, 7);
      path.moveTo(15, 7);
      path.lineTo(21, 7);
      path.lineTo(21, 13);
      break;
  }
  p.drawPath(path);
  return pixmap;
}

}  // namespace app::explore
