/*
 * Draws the player's icons as vector strokes in code and hands them out as pixmaps or icons. A
 * request builds a text key from everything that affects the pixels, looks it up in Qt's
 * application-wide pixmap cache, and on a miss paints a new pixmap and stores it. The drawing is
 * laid out in fractions of a square box, so one description serves any size and screen ratio. The
 * cache is the only state shared between calls, and QPixmapCache ties this code to the main
 * thread.
 */
#include "features/player/ui/video_icons.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>

#include <algorithm>
#include <array>
#include <cmath>

namespace app::player {

namespace {

QPolygonF videoIconTriangle(QPointF a, QPointF b, QPointF c) { return QPolygonF({a, b, c}); }

// Draws one icon inside b. The pen, brush and font set here are left on the painter, so a caller
// that goes on drawing with it must save and restore its state.
void paintVideoIcon(QPainter& p, VideoIcon icon, const QRectF& b, const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing);
  const double w = b.width(), h = b.height();
  // Maps fractions of the box to painter coordinates, with y growing downwards: in a 24 by 24 box
  // at the origin, (0.25, 0.75) becomes (6, 18).
  const auto at = [&](double x, double y) { return QPointF(b.left() + w * x, b.top() + h * y); };
  // The stroke grows with the box but stays at least 1.5 wide: a 24 box gives 2.0, while anything
  // under 18 gets the minimum. The round cap matters for drawPoint too, which then leaves a round
  // dot as wide as the pen.
  QPen pen(colour, std::max(1.5, w / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case VideoIcon::close:
      p.drawLine(at(0.25, 0.25), at(0.75, 0.75));
      p.drawLine(at(0.75, 0.25), at(0.25, 0.75));
      break;
    case VideoIcon::camera:
      p.drawRoundedRect(QRectF(at(0.12, 0.3), at(0.88, 0.8)), w * 0.08, w * 0.08);
      p.drawLine(at(0.36, 0.3), at(0.42, 0.2));
      p.drawLine(at(0.42, 0.2), at(0.58, 0.2));
      p.drawLine(at(0.58, 0.2), at(0.64, 0.3));
      p.drawEllipse(at(0.5, 0.55), w * 0.14, w * 0.14);
      break;
    case VideoIcon::scissors:
      p.drawEllipse(at(0.28, 0.75), w * 0.11, w * 0.11);
      p.drawEllipse(at(0.72, 0.75), w * 0.11, w * 0.11);
      p.drawLine(at(0.35, 0.66), at(0.72, 0.15));
      p.drawLine(at(0.65, 0.66), at(0.28, 0.15));
      break;
    case VideoIcon::skipNext:
      // The pen still outlines the filled triangle, which rounds its corners and widens it by half
      // a stroke.
      p.setBrush(colour);
      p.drawPolygon(videoIconTriangle(at(0.22, 0.22), at(0.62, 0.5), at(0.22, 0.78)));
      p.drawLine(at(0.74, 0.22), at(0.74, 0.78));
      break;
    case VideoIcon::skipPrevious:
      p.setBrush(colour);
      p.drawPolygon(videoIconTriangle(at(0.78, 0.22), at(0.38, 0.5), at(0.78, 0.78)));
      p.drawLine(at(0.26, 0.22), at(0.26, 0.78));
      break;
    case VideoIcon::replay10:
    case VideoIcon::forward10: {
      const bool forward = icon == VideoIcon::forward10;
      const QRectF arc(at(0.14, 0.14), at(0.86, 0.86));
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
      // Forward starts at 100 degrees and sweeps 290 to end at 30, leaving a 70 degree gap at the
      // upper right for the arrowhead; replay mirrors it, from 80 down to 150.
      p.drawArc(arc, forward ? 100 * 16 : 80 * 16, forward ? 290 * 16 : -290 * 16);
      const QPointF tip = forward ? at(0.62, 0.14) : at(0.38, 0.14);
      const double dir = forward ? 1 : -1;
      // Both barbs trail behind the tip: to the left for forward, to the right for replay.
      p.drawLine(tip, tip + QPointF(-dir * w * 0.12, -h * 0.1));
      p.drawLine(tip, tip + QPointF(-dir * w * 0.12, h * 0.1));
      QFont font = p.font();
      // A pixel size ties the digits to the box instead of the screen's DPI. The cast truncates,
      // so a 24 box gives 8, and a box below 3 would give 0, which Qt rejects.
      font.setPixelSize(int(h * 0.34));
      font.setBold(true);
      p.setFont(font);
      p.drawText(b, Qt::AlignCenter, QStringLiteral("10"));
      break;
    }
    case VideoIcon::more:
      // Without a pen the dots keep their exact radius; in a 24 box an outline would add 1 to a
      // radius of 1.92.
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      for (double y : {0.22, 0.5, 0.78}) p.drawEllipse(at(0.5, y), w * 0.08, w * 0.08);
      break;
    case VideoIcon::settings: {
      p.drawEllipse(at(0.5, 0.5), w * 0.13, w * 0.13);
      // Eight teeth, 45 degrees apart. They start at 0.24 from the centre, just inside the ring of
      // radius 0.25 drawn below, so they look attached to it.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(at(0.5 + 0.24 * std::cos(a), 0.5 + 0.24 * std::sin(a)),
                   at(0.5 + 0.36 * std::cos(a), 0.5 + 0.36 * std::sin(a)));
      }
      p.drawEllipse(at(0.5, 0.5), w * 0.25, w * 0.25);
      break;
    }
    case VideoIcon::speed:
      // The upper half of a circle centred at (0.5, 0.58), which is also where the needle starts.
      p.drawArc(QRectF(at(0.12, 0.2), at(0.88, 0.96)), 0, 180 * 16);
      p.drawLine(at(0.5, 0.58), at(0.7, 0.36));
      break;
    case VideoIcon::theaters:
      p.drawRect(QRectF(at(0.14, 0.18), at(0.86, 0.82)));
      p.drawLine(at(0.3, 0.18), at(0.3, 0.82));
      p.drawLine(at(0.7, 0.18), at(0.7, 0.82));
      break;
    case VideoIcon::bookmark:
    case VideoIcon::bookmarkOutline: {
      QPainterPath path;
      path.moveTo(at(0.26, 0.14));
      path.lineTo(at(0.74, 0.14));
      path.lineTo(at(0.74, 0.86));
      path.lineTo(at(0.5, 0.68));
      path.lineTo(at(0.26, 0.86));
      path.closeSubpath();
      if (icon == VideoIcon::bookmark) p.setBrush(colour);
      p.drawPath(path);
      break;
    }
    case VideoIcon::fullscreenExit:
      // A row holds a corner point and the direction of its two arms. The first, (0.38, 0.38) with
      // -1, -1, runs to (0.18, 0.38) and (0.38, 0.18), so the corners point inwards. The first row
      // names its type because the list's element type is deduced from it.
      for (const auto& [x, y, dx, dy] : {std::array<double, 4>{0.38, 0.38, -1, -1}, {0.62, 0.38, 1, -1},
                                         {0.38, 0.62, -1, 1}, {0.62, 0.62, 1, 1}}) {
        p.drawLine(at(x, y), at(x + dx * 0.2, y));
        p.drawLine(at(x, y), at(x, y + dy * 0.2));
      }
      break;
    case VideoIcon::arrowForward:
      p.drawLine(at(0.2, 0.5), at(0.8, 0.5));
      p.drawLine(at(0.8, 0.5), at(0.58, 0.28));
      p.drawLine(at(0.8, 0.5), at(0.58, 0.72));
      break;
    case VideoIcon::keyboard:
      p.drawRoundedRect(QRectF(at(0.08, 0.26), at(0.92, 0.76)), w * 0.06, w * 0.06);
      for (double x : {0.24, 0.4, 0.56, 0.72}) p.drawPoint(at(x, 0.42));
      p.drawLine(at(0.3, 0.6), at(0.7, 0.6));
      break;
    case VideoIcon::lightning:
      p.setBrush(colour);
      p.drawPolygon(QPolygonF({at(0.58, 0.08), at(0.24, 0.56), at(0.48, 0.56), at(0.4, 0.92), at(0.76, 0.42),
                               at(0.52, 0.42)}));
      break;
    case VideoIcon::highQuality: {
      p.drawRoundedRect(QRectF(at(0.1, 0.22), at(0.9, 0.78)), w * 0.06, w * 0.06);
      QFont font = p.font();
      font.setPixelSize(int(h * 0.34));
      font.setBold(true);
      p.setFont(font);
      p.drawText(b, Qt::AlignCenter, QStringLiteral("HQ"));
      break;
    }
    case VideoIcon::output:
      p.drawLine(at(0.2, 0.8), at(0.8, 0.8));
      p.drawLine(at(0.5, 0.2), at(0.5, 0.64));
      p.drawLine(at(0.5, 0.64), at(0.32, 0.46));
      p.drawLine(at(0.5, 0.64), at(0.68, 0.46));
      break;
    case VideoIcon::check:
      p.drawLine(at(0.2, 0.52), at(0.42, 0.72));
      p.drawLine(at(0.42, 0.72), at(0.8, 0.3));
      break;
    case VideoIcon::info:
      p.drawEllipse(at(0.5, 0.5), w * 0.4, w * 0.4);
      p.drawLine(at(0.5, 0.46), at(0.5, 0.72));
      p.drawPoint(at(0.5, 0.31));
      break;
    case VideoIcon::musicNote:
      p.drawLine(at(0.62, 0.7), at(0.62, 0.14));
      p.drawLine(at(0.62, 0.14), at(0.84, 0.24));
      p.setBrush(colour);
      p.drawEllipse(at(0.47, 0.72), w * 0.15, w * 0.12);
      break;
    case VideoIcon::subtitles:
    case VideoIcon::subtitlesOff:
      p.drawRoundedRect(QRectF(at(0.1, 0.2), at(0.9, 0.8)), w * 0.08, w * 0.08);
      p.drawLine(at(0.24, 0.52), at(0.44, 0.52));
      p.drawLine(at(0.52, 0.52), at(0.76, 0.52));
      p.drawLine(at(0.24, 0.66), at(0.6, 0.66));
      if (icon == VideoIcon::subtitlesOff) p.drawLine(at(0.12, 0.12), at(0.88, 0.88));
      break;
    case VideoIcon::timer:
      p.drawEllipse(at(0.5, 0.56), w * 0.34, w * 0.34);
      p.drawLine(at(0.5, 0.56), at(0.5, 0.36));
      p.drawLine(at(0.4, 0.1), at(0.6, 0.1));
      break;
    case VideoIcon::folder:
      p.drawPolygon(QPolygonF({at(0.1, 0.24), at(0.4, 0.24), at(0.48, 0.34), at(0.9, 0.34), at(0.9, 0.8), at(0.1, 0.8)}));
      break;
    case VideoIcon::search:
      p.drawEllipse(at(0.42, 0.42), w * 0.24, w * 0.24);
      p.drawLine(at(0.6, 0.6), at(0.86, 0.86));
      break;
    case VideoIcon::textFormat:
      p.drawLine(at(0.2, 0.82), at(0.5, 0.16));
      p.drawLine(at(0.5, 0.16), at(0.8, 0.82));
      p.drawLine(at(0.32, 0.58), at(0.68, 0.58));
      break;
    case VideoIcon::document:
      p.drawPolygon(QPolygonF({at(0.22, 0.1), at(0.6, 0.1), at(0.78, 0.28), at(0.78, 0.9), at(0.22, 0.9)}));
      p.drawLine(at(0.34, 0.5), at(0.66, 0.5));
      p.drawLine(at(0.34, 0.66), at(0.66, 0.66));
      break;
  }
}

}  // namespace

// Each icon is painted once per colour, size and ratio and then shared through the pixmap cache:
// the styles and icon engines keep their scaled and tinted copies in that cache under the source
// pixmap's key, so a freshly painted source per page would leave a new set of entries behind at
// every opening.
QPixmap videoIconPixmap(VideoIcon icon, const QColor& colour, int size, qreal ratio) {
  // Any new input that changes the picture must join this key, or a stale pixmap is returned. The
  // colour is written as eight hex digits including alpha, and the ratio in hundredths, so 1.25
  // becomes 125.
  const QString key = QStringLiteral("app-video-icon:%1:%2:%3:%4")
                          .arg(int(icon))
                          .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(size)
                          .arg(qRound(ratio * 100));
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  // The pixmap is allocated in device pixels, 30 by 30 for size 24 at ratio 1.25. Once the ratio
  // is set, the painter works in logical units, which is why the box passed below is plain size by
  // size.
  pixmap = QPixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined, so it is cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  paintVideoIcon(p, icon, QRectF(0, 0, size, size), colour);
  // Painting has to end before the pixmap is cached, since a copy made under an active painter
  // cannot share its data.
  p.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon videoIcon(VideoIcon icon, const QColor& colour, int size) {
  // Read at the time of the call: an icon made earlier keeps its pixmap when the screen ratio
  // changes later.
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  return QIcon(videoIconPixmap(icon, colour, size, ratio));
}

}  // namespace app::player
