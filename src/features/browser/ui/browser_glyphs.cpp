/*
 * Draws the browser's icons as strokes on a 24-unit grid that is scaled to the caller's box, and
 * puts one of them on a square tool button. The painting routine switches on the glyph and either
 * strokes a path itself or hands the same box and colour to the shared control glyphs. The button
 * stores a glyph and an optional colour, and works out palette, hover and reading direction afresh
 * at each paint, so its state stays independent of theme and layout. A separate helper strips
 * direction marks and line breaks from page titles.
 */
#include "features/browser/ui/browser_glyphs.h"

#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace app::browser {
namespace {

// Maps a grid point to the box, with each axis scaled on its own. In a box 20 wide whose left edge
// is at 6, grid x 12 lands at 6 + 20 * 12 / 24 = 16.
QPointF gp(const QRectF& box, qreal x, qreal y) {
  return {box.left() + box.width() * x / 24.0, box.top() + box.height() * y / 24.0};
}

// The sign s mirrors the x offsets around the centre column 12. To the left the tip is at 12 - 7 =
// 5 and the shaft's other end at 19; to the right the two swap. The y values are the same for
// both.
void arrow(QPainter& p, const QRectF& box, bool left) {
  const qreal s = left ? 1 : -1;
  const qreal c = 12;
  QPainterPath path;
  path.moveTo(gp(box, c + 7 * s, 12));
  path.lineTo(gp(box, c - 7 * s, 12));
  path.moveTo(gp(box, c - 1 * s, 6));
  path.lineTo(gp(box, c - 7 * s, 12));
  path.lineTo(gp(box, c - 1 * s, 18));
  p.drawPath(path);
}

// Strokes the outline clockwise from the top centre. It fills with whatever brush is set, so it
// relies on the caller having set none; the tick or exclamation mark is drawn on top afterwards.
void shield(QPainter& p, const QRectF& box) {
  QPainterPath path;
  path.moveTo(gp(box, 12, 3));
  path.lineTo(gp(box, 19, 6));
  path.lineTo(gp(box, 19, 11));
  path.cubicTo(gp(box, 19, 16), gp(box, 16, 19.5), gp(box, 12, 21));
  path.cubicTo(gp(box, 8, 19.5), gp(box, 5, 16), gp(box, 5, 11));
  path.lineTo(gp(box, 5, 6));
  path.closeSubpath();
  p.drawPath(path);
}

}  // namespace

// The painter's state is saved here and restored at the end, so the pen, brush and render hint set
// for one glyph do not leak into the caller's drawing. A case that leaves early with return
// instead of break would skip that restore.
void paintBrowserGlyph(QPainter& p, BrowserGlyph glyph, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke is a twelfth of the box but at least 1.5: a 20 pixel box gives about 1.67, while a
  // 16 pixel box would give 1.33 and is raised to 1.5 so small icons do not turn faint.
  QPen pen(colour, qMax<qreal>(1.5, box.width() / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case BrowserGlyph::back: arrow(p, box, true); break;
    case BrowserGlyph::forward: arrow(p, box, false); break;
    case BrowserGlyph::reload: {
      const QRectF ring(gp(box, 5, 5), gp(box, 19, 19));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // arc starts at 60 degrees and sweeps 290 to end at 350, which leaves a 70 degree gap at the
      // upper right for the arrow head.
      p.drawArc(ring, 60 * 16, 290 * 16);
      QPainterPath head;
      head.moveTo(gp(box, 19.5, 4));
      head.lineTo(gp(box, 19.5, 9));
      head.lineTo(gp(box, 14.5, 9));
      p.drawPath(head);
      break;
    }
    case BrowserGlyph::stop:
    case BrowserGlyph::close:
      p.drawLine(gp(box, 6, 6), gp(box, 18, 18));
      p.drawLine(gp(box, 18, 6), gp(box, 6, 18));
      break;
    case BrowserGlyph::home: {
      QPainterPath path;
      path.moveTo(gp(box, 4, 11));
      path.lineTo(gp(box, 12, 4));
      path.lineTo(gp(box, 20, 11));
      path.moveTo(gp(box, 6.5, 9.5));
      path.lineTo(gp(box, 6.5, 19.5));
      path.lineTo(gp(box, 17.5, 19.5));
      path.lineTo(gp(box, 17.5, 9.5));
      p.drawPath(path);
      break;
    }
    case BrowserGlyph::more:
      // The dots are filled shapes, so brush and pen swap roles here; with the pen left on, the
      // stroke would make them larger.
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      for (const qreal y : {6.0, 12.0, 18.0}) p.drawEllipse(gp(box, 12, y), box.width() / 14, box.width() / 14);
      break;
    case BrowserGlyph::openExternal: {
      QPainterPath path;
      path.moveTo(gp(box, 11, 5));
      path.lineTo(gp(box, 5, 5));
      path.lineTo(gp(box, 5, 19));
      path.lineTo(gp(box, 19, 19));
      path.lineTo(gp(box, 19, 13));
      path.moveTo(gp(box, 13, 4));
      path.lineTo(gp(box, 20, 4));
      path.lineTo(gp(box, 20, 11));
      path.moveTo(gp(box, 20, 4));
      path.lineTo(gp(box, 11, 13));
      p.drawPath(path);
      break;
    }
    case BrowserGlyph::fullscreenEnter:
    case BrowserGlyph::fullscreenExit: {
      const bool in = glyph == BrowserGlyph::fullscreenExit;
      // The point (a, a) is where the two strokes of the top left corner meet, and b places their
      // outer ends. On entering, a is 4 and b is 9, so strokes run from (4, 9) and (9, 4) to (4,
      // 4). The other three corners are the same points mirrored through 24 - value.
      const qreal a = in ? 9 : 4;
      const qreal b = in ? 4 : 9;
      QPainterPath path;
      path.moveTo(gp(box, 4, b));
      path.lineTo(gp(box, a, a));
      path.moveTo(gp(box, b, 4));
      path.lineTo(gp(box, a, a));
      path.moveTo(gp(box, 20, b));
      path.lineTo(gp(box, 24 - a, a));
      path.moveTo(gp(box, 24 - b, 4));
      path.lineTo(gp(box, 24 - a, a));
      path.moveTo(gp(box, 4, 24 - b));
      path.lineTo(gp(box, a, 24 - a));
      path.moveTo(gp(box, b, 20));
      path.lineTo(gp(box, a, 24 - a));
      path.moveTo(gp(box, 20, 24 - b));
      path.lineTo(gp(box, 24 - a, 24 - a));
      path.moveTo(gp(box, 24 - b, 20));
      path.lineTo(gp(box, 24 - a, 24 - a));
      p.drawPath(path);
      break;
    }
    case BrowserGlyph::shieldSecure:
      shield(p, box);
      p.drawLine(gp(box, 8.5, 12), gp(box, 11, 14.5));
      p.drawLine(gp(box, 11, 14.5), gp(box, 15.5, 9.5));
      break;
    case BrowserGlyph::shieldInsecure:
      shield(p, box);
      p.drawLine(gp(box, 12, 8), gp(box, 12, 13));
      // A single point becomes a visible dot because the pen has round caps; its diameter is the
      // stroke width.
      p.drawPoint(gp(box, 12, 16.5));
      break;
    case BrowserGlyph::globe: controls::paintGlyph(p, controls::AppGlyph::globe, box, colour); break;
    case BrowserGlyph::videoCamera: controls::paintGlyph(p, controls::AppGlyph::videoCamera, box, colour); break;
    case BrowserGlyph::error: controls::paintGlyph(p, controls::AppGlyph::errorOutline, box, colour); break;
    case BrowserGlyph::bookmark:
    case BrowserGlyph::bookmarkFilled: {
      QPainterPath path;
      path.moveTo(gp(box, 6.5, 4));
      path.lineTo(gp(box, 17.5, 4));
      path.lineTo(gp(box, 17.5, 20));
      path.lineTo(gp(box, 12, 15.5));
      path.lineTo(gp(box, 6.5, 20));
      path.closeSubpath();
      // The two bookmark glyphs share one path and differ in the brush alone, so switching between
      // them does not move the outline.
      if (glyph == BrowserGlyph::bookmarkFilled) p.setBrush(colour);
      p.drawPath(path);
      break;
    }
    case BrowserGlyph::history: controls::paintGlyph(p, controls::AppGlyph::history, box, colour); break;
    case BrowserGlyph::search: controls::paintGlyph(p, controls::AppGlyph::search, box, colour); break;
    case BrowserGlyph::warning: controls::paintGlyph(p, controls::AppGlyph::warning, box, colour); break;
    case BrowserGlyph::plus:
      p.drawLine(gp(box, 12, 5), gp(box, 12, 19));
      p.drawLine(gp(box, 5, 12), gp(box, 19, 12));
      break;
    case BrowserGlyph::chevronUp:
    case BrowserGlyph::chevronDown: {
      // The y axis grows downwards, so the smaller value is the higher point: pointing up puts the
      // tip at 8.5 and the ends at 15.5.
      const qreal tip = glyph == BrowserGlyph::chevronUp ? 8.5 : 15.5;
      const qreal base = glyph == BrowserGlyph::chevronUp ? 15.5 : 8.5;
      QPainterPath path;
      path.moveTo(gp(box, 6, base));
      path.lineTo(gp(box, 12, tip));
      path.lineTo(gp(box, 18, base));
      p.drawPath(path);
      break;
    }
    case BrowserGlyph::trash: {
      QPainterPath path;
      path.moveTo(gp(box, 4.5, 6.5));
      path.lineTo(gp(box, 19.5, 6.5));
      path.moveTo(gp(box, 9.5, 6.5));
      path.lineTo(gp(box, 10, 4));
      path.lineTo(gp(box, 14, 4));
      path.lineTo(gp(box, 14.5, 6.5));
      path.moveTo(gp(box, 6.5, 6.5));
      path.lineTo(gp(box, 7.5, 20));
      path.lineTo(gp(box, 16.5, 20));
      path.lineTo(gp(box, 17.5, 6.5));
      p.drawPath(path);
      break;
    }
    case BrowserGlyph::link: {
      p.drawRoundedRect(QRectF(gp(box, 3, 9), gp(box, 13, 15)), box.width() / 8, box.width() / 8);
      p.drawRoundedRect(QRectF(gp(box, 11, 9), gp(box, 21, 15)), box.width() / 8, box.width() / 8);
      break;
    }
    case BrowserGlyph::submit: arrow(p, box, false); break;
    case BrowserGlyph::bookmarkList: {
      QPainterPath path;
      path.moveTo(gp(box, 9, 4));
      path.lineTo(gp(box, 18.5, 4));
      path.lineTo(gp(box, 18.5, 18));
      path.lineTo(gp(box, 13.75, 14.5));
      path.lineTo(gp(box, 9, 18));
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(gp(box, 5, 7), gp(box, 5, 20.5));
      break;
    }
  }
  p.restore();
}

BrowserIconButton::BrowserIconButton(BrowserGlyph glyph, QWidget* parent) : QToolButton(parent), glyph_(glyph) {
  setAutoRaise(true);
  // A tool button takes focus by Tab alone unless told otherwise; this adds focus by click.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(32, 32);
}

void BrowserIconButton::setGlyph(BrowserGlyph glyph) {
  if (glyph_ == glyph) return;
  glyph_ = glyph;
  update();
}

// An empty value goes back to the theme's text colour. A disabled button ignores the colour either
// way.
void BrowserIconButton::setColour(std::optional<QColor> colour) {
  colour_ = std::move(colour);
  update();
}

// Replaces the style's painting entirely, so an icon or text set on the tool button would not
// appear. The theme roles are read at each paint, which means a repaint is enough to pick up
// changed colours.
void BrowserIconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  // isDown() is tested besides the pointer because a press from the keyboard holds the button down
  // with the mouse elsewhere.
  if (isEnabled() && (underMouse() || isDown())) {
    p.setPen(Qt::NoPen);
    QColor hover = QColor::fromRgba(roles.text);
    hover.setAlphaF(isDown() ? 0.14 : 0.08);
    p.setBrush(hover);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }
  const QColor colour = !isEnabled() ? QColor::fromRgba(roles.textMuted) : colour_.value_or(QColor::fromRgba(roles.text));
  // Centres a 20 pixel icon: in the fixed 32 pixel button it starts at 16 - 10 = 6 on both axes.
  const QRectF box(QPointF(width() / 2.0 - 10, height() / 2.0 - 10), QSizeF(20, 20));
  // Back and forward point along the reading direction.
  BrowserGlyph shown = glyph_;
  // The swap touches the painted glyph alone; glyph_ and glyph() keep the logical direction, so
  // callers need not know about the layout.
  if (layoutDirection() == Qt::RightToLeft && (glyph_ == BrowserGlyph::back || glyph_ == BrowserGlyph::forward))
    shown = glyph_ == BrowserGlyph::back ? BrowserGlyph::forward : BrowserGlyph::back;
  // The submit glyph is an arrow to the right, so the back arrow serves as its mirror image.
  if (layoutDirection() == Qt::RightToLeft && glyph_ == BrowserGlyph::submit) shown = BrowserGlyph::back;
  paintBrowserGlyph(p, shown, box, colour);
}

// Works on one UTF-16 unit at a time, which cannot split a surrogate pair because the units it
// drops or replaces are not surrogates. The letters a, U+202E, b, newline, c come out as "ab c"; a
// carriage return followed by a newline gives two spaces.
QString plainBrowserTitle(const QString& title) {
  QString out;
  out.reserve(title.size());
  for (const QChar c : title) {
    const char16_t u = c.unicode();
    // Embeddings, overrides and isolates; line breaks would break the one-line chip.
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F) continue;
    out += (u == u'\n' || u == u'\r' || u == u'\t') ? QLatin1Char(' ') : c;
  }
  return out;
}

}  // namespace app::browser
