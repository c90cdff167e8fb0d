/*
 * Draws the player's icons as vector shapes and wraps them as cached QIcon objects. Shapes are
 * placed mostly by fractions of the given box, so one routine serves different sizes. playerIcon
 * looks in the pixmap cache first and on a miss has paintPlayerIcon draw into a new pixmap, while
 * other code can call paintPlayerIcon directly with its own painter. The two shape helpers rely on
 * the pen and brush that paintPlayerIcon has set.
 */
#include "features/player/ui/player_icons.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>

namespace app::player {

namespace {

// The outline ends at half the width, which leaves the right half for the cross or the sound arcs.
// In a 24 px box it spans x 2.4 to 12 and y 3.84 to 20.16. It is filled with the painter's current
// brush, so the caller sets that first.
void paintSpeakerShape(QPainter& p, const QRectF& b) {
  QPainterPath path;
  path.moveTo(b.left() + b.width() * 0.10, b.top() + b.height() * 0.38);
  path.lineTo(b.left() + b.width() * 0.28, b.top() + b.height() * 0.38);
  path.lineTo(b.left() + b.width() * 0.50, b.top() + b.height() * 0.16);
  path.lineTo(b.left() + b.width() * 0.50, b.top() + b.height() * 0.84);
  path.lineTo(b.left() + b.width() * 0.28, b.top() + b.height() * 0.62);
  path.lineTo(b.left() + b.width() * 0.10, b.top() + b.height() * 0.62);
  path.closeSubpath();
  p.drawPath(path);
}

// Draws two halves: the left side and top edge with an arrow pointing right, then the right side
// and bottom edge with an arrow pointing left. The corners follow the box, but the gaps and
// arrowheads are fixed at 2, 3 and 5 units. In a 24 box the top edge runs from 3.6 to 18.4, short
// of the right side at 20.4.
void paintRepeatArrows(QPainter& p, const QRectF& b) {
  const double l = b.left() + b.width() * 0.15, r = b.right() - b.width() * 0.15;
  const double t = b.top() + b.height() * 0.32, bo = b.bottom() - b.height() * 0.32;
  p.drawLine(QPointF(l, bo - 2), QPointF(l, t));
  p.drawLine(QPointF(l, t), QPointF(r - 2, t));
  p.drawLine(QPointF(r - 5, t - 3), QPointF(r - 2, t));
  p.drawLine(QPointF(r - 5, t + 3), QPointF(r - 2, t));
  p.drawLine(QPointF(r, t + 2), QPointF(r, bo));
  p.drawLine(QPointF(r, bo), QPointF(l + 2, bo));
  p.drawLine(QPointF(l + 5, bo - 3), QPointF(l + 2, bo));
  p.drawLine(QPointF(l + 5, bo + 3), QPointF(l + 2, bo));
}

}  // namespace

// The cases change the pen, brush and font freely, and save and restore keep those changes from
// the caller's painter. The switch has no default, so a new icon without a case paints nothing.
void paintPlayerIcon(QPainter& p, PlayerIcon icon, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The line grows with the box but never gets thinner than 1.5: a 24 wide box gives 2, while 16
  // would give 1.33 and is raised to 1.5.
  const double stroke = std::max(1.5, box.width() / 12.0);
  QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF b = box;
  const QPointF c = b.center();
  const double w = b.width(), h = b.height();
  switch (icon) {
    case PlayerIcon::play: {
      QPainterPath path;
      path.moveTo(b.left() + w * 0.25, b.top() + h * 0.15);
      path.lineTo(b.right() - w * 0.12, c.y());
      path.lineTo(b.left() + w * 0.25, b.bottom() - h * 0.15);
      path.closeSubpath();
      p.setBrush(colour);
      p.drawPath(path);
      break;
    }
    case PlayerIcon::pause:
      // Without a pen the bars keep their exact width; a stroke would widen both and narrow the
      // gap. They cover 22 to 40 and 60 to 78 percent of the width, mirrored about the centre.
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawRoundedRect(QRectF(b.left() + w * 0.22, b.top() + h * 0.15, w * 0.18, h * 0.7), 1, 1);
      p.drawRoundedRect(QRectF(b.right() - w * 0.40, b.top() + h * 0.15, w * 0.18, h * 0.7), 1, 1);
      break;
    case PlayerIcon::volumeOff:
    case PlayerIcon::volumeDown:
    case PlayerIcon::volumeUp:
      p.setBrush(colour);
      paintSpeakerShape(p, b);
      p.setBrush(Qt::NoBrush);
      if (icon == PlayerIcon::volumeOff) {
        p.drawLine(QPointF(b.left() + w * 0.62, b.top() + h * 0.36), QPointF(b.left() + w * 0.90, b.top() + h * 0.64));
        p.drawLine(QPointF(b.left() + w * 0.90, b.top() + h * 0.36), QPointF(b.left() + w * 0.62, b.top() + h * 0.64));
      } else {
        // Qt counts arc angles in sixteenths of a degree, so this starts at -60 degrees and spans
        // 120, centred on the right. The inner arc reaches 64 percent of the width and is shared
        // by both levels; the louder one adds an outer arc reaching 88 percent.
        p.drawArc(QRectF(c.x() - w * 0.22, c.y() - h * 0.18, w * 0.36, h * 0.36), -60 * 16, 120 * 16);
        if (icon == PlayerIcon::volumeUp)
          p.drawArc(QRectF(c.x() - w * 0.30, c.y() - h * 0.34, w * 0.68, h * 0.68), -60 * 16, 120 * 16);
      }
      break;
    case PlayerIcon::fullscreen: {
      const double l = b.left() + w * 0.18, r = b.right() - w * 0.18, t = b.top() + h * 0.18, bo = b.bottom() - h * 0.18;
      // One arm length, taken from the width, serves both directions, so the corner marks have
      // equal arms even in a box that is not square.
      const double k = w * 0.22;
      p.drawPolyline(QPolygonF({QPointF(l, t + k), QPointF(l, t), QPointF(l + k, t)}));
      p.drawPolyline(QPolygonF({QPointF(r - k, t), QPointF(r, t), QPointF(r, t + k)}));
      p.drawPolyline(QPolygonF({QPointF(r, bo - k), QPointF(r, bo), QPointF(r - k, bo)}));
      p.drawPolyline(QPolygonF({QPointF(l + k, bo), QPointF(l, bo), QPointF(l, bo - k)}));
      break;
    }
    case PlayerIcon::queueMusic:
      p.drawLine(QPointF(b.left() + w * 0.1, b.top() + h * 0.25), QPointF(b.left() + w * 0.6, b.top() + h * 0.25));
      p.drawLine(QPointF(b.left() + w * 0.1, b.top() + h * 0.45), QPointF(b.left() + w * 0.6, b.top() + h * 0.45));
      // The third line stops at 40 percent instead of 60 to leave room for the note head, whose
      // centre is at 75 percent of the width.
      p.drawLine(QPointF(b.left() + w * 0.1, b.top() + h * 0.65), QPointF(b.left() + w * 0.4, b.top() + h * 0.65));
      p.drawLine(QPointF(b.right() - w * 0.15, b.top() + h * 0.2), QPointF(b.right() - w * 0.15, b.top() + h * 0.72));
      p.setBrush(colour);
      p.drawEllipse(QPointF(b.right() - w * 0.25, b.top() + h * 0.75), w * 0.1, h * 0.09);
      break;
    case PlayerIcon::shuffle:
      p.drawLine(QPointF(b.left() + w * 0.12, b.top() + h * 0.3), QPointF(b.right() - w * 0.15, b.bottom() - h * 0.3));
      p.drawLine(QPointF(b.left() + w * 0.12, b.bottom() - h * 0.3), QPointF(b.right() - w * 0.15, b.top() + h * 0.3));
      // Each arrowhead is a right angle whose corner lies on the end of a diagonal, so the 0.15
      // and 0.3 fractions must match those of the lines above.
      p.drawPolyline(QPolygonF({QPointF(b.right() - w * 0.35, b.top() + h * 0.3), QPointF(b.right() - w * 0.15, b.top() + h * 0.3),
                                QPointF(b.right() - w * 0.15, b.top() + h * 0.5)}));
      p.drawPolyline(QPolygonF({QPointF(b.right() - w * 0.35, b.bottom() - h * 0.3),
                                QPointF(b.right() - w * 0.15, b.bottom() - h * 0.3),
                                QPointF(b.right() - w * 0.15, b.bottom() - h * 0.5)}));
      break;
    case PlayerIcon::repeat:
    case PlayerIcon::repeatOn:
      paintRepeatArrows(p, b);
      if (icon == PlayerIcon::repeatOn) {
        // A small centre dot is the sole difference from the plain repeat icon, so the state stays
        // visible without a change of colour.
        p.setBrush(colour);
        p.drawEllipse(c, w * 0.06, h * 0.06);
      }
      break;
    case PlayerIcon::repeatOne: {
      paintRepeatArrows(p, b);
      QFont font = p.font();
      // The digit scales with the box and is truncated to whole pixels: 24 high gives 9.12, hence
      // 9. It is drawn in the pen's colour.
      font.setPixelSize(int(h * 0.38));
      font.setBold(true);
      p.setFont(font);
      p.drawText(b, Qt::AlignCenter, QStringLiteral("1"));
      break;
    }
    case PlayerIcon::check:
      p.drawPolyline(QPolygonF({QPointF(b.left() + w * 0.18, c.y()), QPointF(b.left() + w * 0.42, b.bottom() - h * 0.25),
                                QPointF(b.right() - w * 0.15, b.top() + h * 0.25)}));
      break;
    case PlayerIcon::subtitlesOff:
      p.drawRoundedRect(b.adjusted(w * 0.1, h * 0.2, -w * 0.1, -h * 0.2), 2, 2);
      p.drawLine(QPointF(b.left() + w * 0.25, c.y() + h * 0.08), QPointF(b.left() + w * 0.55, c.y() + h * 0.08));
      p.drawLine(QPointF(b.left() + w * 0.1, b.top() + h * 0.1), QPointF(b.right() - w * 0.1, b.bottom() - h * 0.1));
      break;
    case PlayerIcon::bookmark: {
      QPainterPath path;
      path.moveTo(b.left() + w * 0.28, b.top() + h * 0.12);
      path.lineTo(b.right() - w * 0.28, b.top() + h * 0.12);
      path.lineTo(b.right() - w * 0.28, b.bottom() - h * 0.12);
      // The middle point lies higher than the two lower corners and forms the notch: in a 24 box
      // it is at y 16.8 and the corners at 21.12. The brush is still empty here, so just the
      // outline appears.
      path.lineTo(c.x(), b.bottom() - h * 0.3);
      path.lineTo(b.left() + w * 0.28, b.bottom() - h * 0.12);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case PlayerIcon::help:
    case PlayerIcon::errorOutline: {
      p.drawEllipse(b.adjusted(w * 0.1, h * 0.1, -w * 0.1, -h * 0.1));
      QFont font = p.font();
      font.setPixelSize(int(h * 0.5));
      font.setBold(true);
      p.setFont(font);
      p.drawText(b, Qt::AlignCenter, icon == PlayerIcon::help ? QStringLiteral("?") : QStringLiteral("!"));
      break;
    }
    case PlayerIcon::minimize:
      p.drawRoundedRect(b.adjusted(w * 0.12, h * 0.18, -w * 0.12, -h * 0.18), 2, 2);
      p.setBrush(colour);
      // The filled window starts exactly at the centre. The picture in picture icon below uses a
      // slightly smaller one, moved by 2 percent, so the two icons look nearly alike.
      p.drawRect(QRectF(c.x(), c.y(), w * 0.26, h * 0.2));
      break;
    case PlayerIcon::pictureInPicture:
      p.drawRoundedRect(b.adjusted(w * 0.1, h * 0.18, -w * 0.1, -h * 0.18), 2, 2);
      p.setBrush(colour);
      p.drawRect(QRectF(c.x() + w * 0.02, c.y() + h * 0.02, w * 0.22, h * 0.16));
      break;
    case PlayerIcon::folder: {
      QPainterPath path;
      path.moveTo(b.left() + w * 0.1, b.top() + h * 0.25);
      path.lineTo(b.left() + w * 0.4, b.top() + h * 0.25);
      path.lineTo(b.left() + w * 0.5, b.top() + h * 0.35);
      path.lineTo(b.right() - w * 0.1, b.top() + h * 0.35);
      path.lineTo(b.right() - w * 0.1, b.bottom() - h * 0.2);
      path.lineTo(b.left() + w * 0.1, b.bottom() - h * 0.2);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case PlayerIcon::refresh:
      // Starts at 60 degrees and runs 290 counter-clockwise to 350, leaving a 70 degree gap at the
      // upper right. The arrowhead drawn next sits by the 60 degree end, so changing the start
      // angle means moving it too.
      p.drawArc(b.adjusted(w * 0.18, h * 0.18, -w * 0.18, -h * 0.18), 60 * 16, 290 * 16);
      p.drawPolyline(QPolygonF({QPointF(b.right() - w * 0.3, b.top() + h * 0.12), QPointF(b.right() - w * 0.22, b.top() + h * 0.3),
                                QPointF(b.right() - w * 0.42, b.top() + h * 0.34)}));
      break;
    case PlayerIcon::equalizer:
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      // Top and height add up to 85 percent for each bar (45 + 40, 15 + 70, 32 + 53), which puts
      // all three on one baseline.
      p.drawRect(QRectF(b.left() + w * 0.15, b.top() + h * 0.45, w * 0.16, h * 0.4));
      p.drawRect(QRectF(b.left() + w * 0.42, b.top() + h * 0.15, w * 0.16, h * 0.7));
      p.drawRect(QRectF(b.left() + w * 0.69, b.top() + h * 0.32, w * 0.16, h * 0.53));
      break;
    case PlayerIcon::musicNote:
      p.drawLine(QPointF(c.x() + w * 0.1, b.top() + h * 0.15), QPointF(c.x() + w * 0.1, b.bottom() - h * 0.3));
      p.drawLine(QPointF(c.x() + w * 0.1, b.top() + h * 0.15), QPointF(b.right() - w * 0.15, b.top() + h * 0.28));
      p.setBrush(colour);
      // The head's centre is 6 percent left of the middle with a radius of 16, so its right edge
      // meets the stem at 10 percent right of the middle.
      p.drawEllipse(QPointF(c.x() - w * 0.06, b.bottom() - h * 0.27), w * 0.16, h * 0.13);
      break;
    case PlayerIcon::brokenImage:
      p.drawRoundedRect(b.adjusted(w * 0.12, h * 0.12, -w * 0.12, -h * 0.12), 2, 2);
      // The zigzag begins and ends at the 12 percent inset used by the frame, so it joins both
      // sides.
      p.drawPolyline(QPolygonF({QPointF(b.left() + w * 0.12, c.y() + h * 0.1), QPointF(b.left() + w * 0.35, c.y() - h * 0.05),
                                QPointF(c.x(), c.y() + h * 0.1), QPointF(b.right() - w * 0.12, c.y() - h * 0.12)}));
      break;
  }
  p.restore();
}

// Painted once per colour and size and shared through the pixmap cache, where the styles keep
// their copies under the source pixmap's key (see videoIconPixmap).
QIcon playerIcon(PlayerIcon icon, const QColor& colour, int size) {
  // The key names everything that affects the picture. Icon value 3 in opaque red at size 24 gives
  // "app-player-icon:3:ffff0000:24"; the colour includes alpha, so a translucent variant gets its
  // own entry. Anything new that changes the drawing has to be added here, or a stale pixmap would
  // be returned.
  const QString key = QStringLiteral("app-player-icon:%1:%2:%3")
                          .arg(int(icon))
                          .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(size);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return QIcon(pixmap);
  // Holds twice the pixels per side for sharp results on dense screens: size 24 makes 48 by 48
  // pixels. The ratio is set before the painter opens, so drawing still uses coordinates from 0 to
  // 24.
  pixmap = QPixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  // A new pixmap has undefined contents, so it must be cleared before a shape that covers only
  // part of it is drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paintPlayerIcon(p, icon, QRectF(0, 0, size, size), colour);
  // Painting has to end before the pixmap is copied into the cache and the icon. If the cache
  // doesn't keep the entry, the icon returned is still valid and the next call paints it again.
  p.end();
  QPixmapCache::insert(key, pixmap);
  return QIcon(pixmap);
}

}  // namespace app::player
