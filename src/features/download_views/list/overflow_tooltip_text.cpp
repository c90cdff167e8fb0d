/*
 * Fits a title on one line of a given width and tells when it had to be cut, so that the full text
 * can go in a tooltip. Text is first flattened to plain characters, then given a direction and an
 * edge, then measured and elided. Free-standing painting goes through a process-wide cache of
 * shaped lines, and the widget paints through the same function. The widget also lays its text out
 * itself whenever text, font, width or direction changes, because its tooltip must be right before
 * the next paint.
 */
#include "features/download_views/public/list/overflow_tooltip_text.h"

#include "core/l10n/bidi.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QStaticText>
#include <QtGui/QTextOption>
#include <QtWidgets/QStyle>

#include <QtCore/QCache>
#include <QtCore/QEvent>

#include <cmath>

namespace app::download_views {
namespace {

bool overflowDropsCharacter(char16_t u) {
  // Embeddings and overrides (U+202A..U+202E) and isolates (U+2066..U+2069) would let a title
  // reorder the rest of the row.
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// Line breaks, tabs and other controls become one space each and are not merged, so "a\r\nb" comes
// out with two spaces.
bool overflowBlanksCharacter(char16_t u) {
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || u == 0x0085;
}

}  // namespace

// Dropped characters do not count towards the limit, which is in UTF-16 units, not in visible
// characters.
QString plainOneLineText(const QString& text) {
  QString out;
  out.reserve(std::min(text.size(), kOverflowTextMaxChars));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    if (overflowDropsCharacter(u)) continue;
    if (out.size() >= kOverflowTextMaxChars) break;
    // With one unit left, a surrogate pair would be cut in half, so the result ends one unit short
    // instead.
    if (out.size() == kOverflowTextMaxChars - 1 && QChar::isHighSurrogate(u)) break;
    out.append(overflowBlanksCharacter(u) ? QChar(u' ') : QChar(u));
  }
  return out;
}

Qt::LayoutDirection overflowTextDirection(const QString& text, Qt::LayoutDirection ambient) {
  if (l10n::Bidi::startsWithRtl(text)) return Qt::RightToLeft;
  if (l10n::Bidi::startsWithLtr(text)) return Qt::LeftToRight;
  return ambient;
}

// The line starts at the row's leading edge whatever its own direction: a right-to-left title in a
// left-to-right row stays at the left. AlignAbsolute keeps Qt from mirroring that edge when the
// two directions differ.
Qt::Alignment overflowTextAlignment(Qt::LayoutDirection textDirection, Qt::LayoutDirection ambient) {
  if (textDirection == ambient) return Qt::AlignLeading;
  return ambient == Qt::RightToLeft ? (Qt::AlignRight | Qt::AlignAbsolute) : (Qt::AlignLeft | Qt::AlignAbsolute);
}

OverflowTextLayout layoutOverflowText(const QString& text, const QFont& font, double width,
                                      Qt::LayoutDirection ambient) {
  OverflowTextLayout layout;
  layout.full = plainOneLineText(text);
  layout.direction = overflowTextDirection(layout.full, ambient);
  layout.alignment = overflowTextAlignment(layout.direction, ambient);
  const QFontMetricsF metrics(font);
  // A negative, infinite or NaN width counts as 0, where any text with a positive advance is
  // elided and empty text is not.
  const double available = std::isfinite(width) ? std::max(0.0, width) : 0.0;
  if (metrics.horizontalAdvance(layout.full) > available) {
    layout.elided = true;
    layout.shown = metrics.elidedText(layout.full, Qt::ElideRight, available);
  } else {
    layout.shown = layout.full;
  }
  return layout;
}

std::optional<QString> overflowTooltip(const QString& text, const QFont& font, double width,
                                       Qt::LayoutDirection ambient) {
  // Not const, so that the full text can be moved out below.
  OverflowTextLayout layout = layoutOverflowText(text, font, width, ambient);
  if (!layout.elided) return std::nullopt;
  return std::move(layout.full);
}

namespace {

// A laid-out line and its shaped glyphs. Rows repaint the same titles on every frame, and shaping
// and measuring them again cost more than the rest of the row.
struct PaintedOverflowText {
  OverflowTextLayout layout;
  QStaticText text;
  double lineHeight = 0;  // what centring a line of the font uses, as a laid-out line would
  bool alignsRight = false;
};

// Looked up on every paint, so the key is compared field by field rather than spelled out.
struct PaintedOverflowKey {
  QString text;
  QFont font;
  qint64 width = 0;  // hundredths of a pixel
  Qt::LayoutDirection ambient = Qt::LeftToRight;
  bool operator==(const PaintedOverflowKey& other) const {
    return width == other.width && ambient == other.ambient && text == other.text && font == other.font;
  }
};

size_t qHash(const PaintedOverflowKey& key, size_t seed = 0) noexcept {
  return qHashMulti(seed, key.text, key.font, key.width, static_cast<int>(key.ambient));
}

// Holds up to 2048 lines, each at the default cost of 1; the cache owns them and drops the least
// recently used first.
QCache<PaintedOverflowKey, PaintedOverflowText>& paintedOverflowTexts() {
  static QCache<PaintedOverflowKey, PaintedOverflowText> cache(2048);
  return cache;
}

// The reference points into the cache and holds only until a later insert evicts the entry, so use
// it at once and do not store it.
const PaintedOverflowText& paintedOverflowText(const QString& text, const QFont& font, double width,
                                               Qt::LayoutDirection ambient) {
  // Rounding lets widths that differ by a trace share an entry: 120.004 and 120 both give 12000.
  const PaintedOverflowKey key{text, font, std::isfinite(width) ? std::llround(width * 100) : 0, ambient};
  if (const PaintedOverflowText* found = paintedOverflowTexts().object(key)) return *found;
  auto* painted = new PaintedOverflowText;
  painted->layout = layoutOverflowText(text, font, width, ambient);
  // Always left here, since the painter works out the x position itself from alignsRight.
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setTextDirection(painted->layout.direction);
  option.setWrapMode(QTextOption::NoWrap);
  painted->text.setText(painted->layout.shown);
  painted->text.setTextFormat(Qt::PlainText);
  painted->text.setTextOption(option);
  painted->text.setPerformanceHint(QStaticText::AggressiveCaching);
  // Shaping with the font used for drawing makes size() right before the first paint and spares a
  // new layout while drawing.
  painted->text.prepare(QTransform(), font);
  const QFontMetricsF metrics(font);
  painted->lineHeight = metrics.ascent() + metrics.descent();
  // Resolves a leading alignment against the row's direction, so a right-to-left row gives the
  // right edge.
  painted->alignsRight = QStyle::visualAlignment(ambient, painted->layout.alignment).testFlag(Qt::AlignRight);
  // The cache takes ownership. A cost of 1 is far below the limit, so the new entry survives its
  // own insert and the lookup that follows finds it.
  paintedOverflowTexts().insert(key, painted);
  return *paintedOverflowTexts().object(key);
}

}  // namespace

OverflowTextLayout paintOverflowText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
                                     const QColor& colour, Qt::LayoutDirection ambient) {
  const PaintedOverflowText& painted = paintedOverflowText(text, font, box.width(), ambient);
  const QSizeF size = painted.text.size();
  const double x = painted.alignsRight ? box.right() - size.width() : box.left();
  // Centres the line by its height: a line of 14 in a box of 20 starts 3 below the top.
  const double y = box.top() + (box.height() - painted.lineHeight) / 2;
  painter.save();
  painter.setFont(font);
  painter.setPen(colour);
  // Intersecting keeps a clip the caller has already set.
  painter.setClipRect(box, Qt::IntersectClip);
  painter.drawStaticText(QPointF(x, y), painted.text);
  painter.restore();
  return painted.layout;
}

OverflowTooltipText::OverflowTooltipText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setObjectName(QStringLiteral("overflow_tooltip_text"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  relayout();
}

void OverflowTooltipText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  relayout();
  // The size hint follows the text, so the parent layout has to ask again.
  updateGeometry();
}

void OverflowTooltipText::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

QSize OverflowTooltipText::sizeHint() const {
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(plainOneLineText(text_)))),
          static_cast<int>(std::ceil(metrics.height()))};
}

// A minimum width of 0 lets a layout squeeze the widget below its text, which is when eliding sets
// in.
QSize OverflowTooltipText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void OverflowTooltipText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  layout_ = paintOverflowText(painter, rect(), text_, font(), colour_.value_or(palette().color(QPalette::WindowText)),
                              layoutDirection());
}

void OverflowTooltipText::resizeEvent(QResizeEvent*) { relayout(); }

void OverflowTooltipText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) relayout();
  QWidget::changeEvent(event);
}

void OverflowTooltipText::relayout() {
  layout_ = layoutOverflowText(text_, font(), width(), layoutDirection());
  // A fixed tip wins over the overflow text. Without one, a line that fits gets an empty string,
  // which clears the tip left from a narrower width.
  setToolTip(!fixedToolTip_.isEmpty() ? fixedToolTip_ : layout_.elided ? layout_.full : QString());
  update();
}

void OverflowTooltipText::setFixedToolTip(const QString& tip) {
  if (fixedToolTip_ == tip) return;
  fixedToolTip_ = tip;
  relayout();
}

}  // namespace app::download_views
