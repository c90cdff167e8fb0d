/*
 * Draws the failure entries of an item view and handles the mouse on them, either as separate
 * cards or as flat rows that expand. One function, layout, computes the rectangles left to right;
 * sizeHint takes the height from it, paint draws into it and geometryAt feeds it to the hit tests.
 * For right-to-left views the result is mirrored afterwards, in paint and in geometryAt alike. The
 * delegate stores no entries: it asks entryOf_ for the index and reads the expanded state from the
 * model. A hit leaves as a signal, so acting on it is up to the receiver.
 */
#include "features/support/ui/failure_entry_delegate.h"

#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>

#include <algorithm>

namespace app::support {
namespace {

// Sizes used by layout and the painting below. Since height, drawing and hit areas share them, a
// change moves all three together.
constexpr int kCardGap = 8;
constexpr int kCardPadding = 16;
constexpr int kCardIcon = 19;
constexpr int kRowIcon = 22;
constexpr int kRowSide = 16;
constexpr int kRowVertical = 20;
constexpr int kIndent = 38;
// Counted from the row's outer right edge, not from the inner margin; layout adds kRowSide back
// for that reason.
constexpr int kRowRightIndent = 80;
constexpr int kIconButton = 28;
constexpr int kButtonHeight = 30;
constexpr int kButtonGap = 8;
constexpr int kButtonLineGap = 4;
constexpr int kButtonPadding = 12;
constexpr int kButtonMinimum = 72;
constexpr int kBulletIndent = 14;

// Height of word-wrapped text at the given width. The 100000 px only give the measurement room
// downwards; empty text or no width takes no space.
int wrappedHeight(const QFont& font, const QString& text, int width) {
  if (text.isEmpty() || width <= 0) return 0;
  const QFontMetrics metrics(font);
  return metrics.boundingRect(QRect(0, 0, width, 100000), int(Qt::TextWordWrap) | int(Qt::AlignLeading), text).height();
}

struct FailurePalette {
  QColor surface;
  QColor border;
  QColor text;
  QColor muted;
  QColor accent;
  QColor onAccent;
  QColor tonal;
  QColor onTonal;
  QColor focus;
};

// Read afresh at each paint, so a change of theme or brand shows at the next repaint without
// anything to invalidate. An appearance without a brand uses the running one.
FailurePalette failurePalette() {
  const theme::Appearance look = theme::Appearance::current();
  const core::Brand brand = look.brand.value_or(theme::AppColors::runningBrand());
  const theme::ColorScheme& scheme = theme::AppColors::colorScheme(look.brightness, brand);
  FailurePalette colours;
  colours.surface = QColor::fromRgba(theme::AppColors::surface1(look.brightness, brand));
  colours.border = QColor::fromRgba(theme::AppColors::border(look.brightness, brand));
  colours.text = QColor::fromRgba(scheme.onSurface);
  colours.muted = QColor::fromRgba(theme::AppColors::metaText(look.brightness, brand));
  colours.accent = QColor::fromRgba(scheme.primary);
  colours.onAccent = QColor::fromRgba(scheme.onPrimary);
  colours.tonal = QColor::fromRgba(scheme.primaryContainer);
  colours.onTonal = QColor::fromRgba(scheme.onPrimaryContainer);
  colours.focus = colours.accent;
  return colours;
}

enum class ButtonLook { filled, tonal, outlined, text };

// Cards rank their buttons by weight: browser filled, retry tonal, settings outlined. Flat rows
// outline these three alike, and the ticket button is bare text in both.
ButtonLook lookOf(FailureButton button, bool flat) {
  if (button == FailureButton::newTicket) return ButtonLook::text;
  if (flat) return ButtonLook::outlined;
  switch (button) {
    case FailureButton::openBrowser:
      return ButtonLook::filled;
    case FailureButton::retry:
      return ButtonLook::tonal;
    default:
      return ButtonLook::outlined;
  }
}

void paintCross(QPainter& painter, const QRect& rect, const QColor& colour) {
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
  // Insets of 9 px leave a cross of 10 px in the 28 px button; the whole button stays clickable.
  const QRectF mark = QRectF(rect).adjusted(9, 9, -9, -9);
  painter.drawLine(mark.topLeft(), mark.bottomRight());
  painter.drawLine(mark.topRight(), mark.bottomLeft());
}

void paintChevron(QPainter& painter, const QRect& rect, const QColor& colour, bool up) {
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF c = QRectF(rect).center();
  // y grows downwards, so a negative d puts the middle point 3 px above the centre and the ends 3
  // px below it, which points the mark up.
  const qreal d = up ? -3 : 3;
  QPolygonF mark;
  mark << QPointF(c.x() - 5, c.y() - d) << QPointF(c.x(), c.y() + d) << QPointF(c.x() + 5, c.y() - d);
  painter.drawPolyline(mark);
}

void paintErrorIcon(QPainter& painter, const QRect& rect) {
  const QColor red(0xDC, 0x26, 0x26);
  painter.setPen(Qt::NoPen);
  painter.setBrush(red);
  painter.drawEllipse(QRectF(rect).adjusted(1, 1, -1, -1));
  painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = QRectF(rect).center();
  // The mark scales with the icon: at 19 px h is about 4.2, so the bar runs from 4.2 above the
  // centre to 1 below it and the dot sits about 3.6 below.
  const qreal h = rect.height() * 0.22;
  painter.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h * 0.25));
  painter.drawPoint(QPointF(c.x(), c.y() + h * 0.85));
}

}  // namespace

FailureEntryDelegate::FailureEntryDelegate(QAbstractItemView* view, EntryOf entryOf, bool flatRows, int cardRadius,
                                           int buttonRadius)
    : QStyledItemDelegate(view), view_(view), entryOf_(std::move(entryOf)), flat_(flatRows), cardRadius_(cardRadius),
      buttonRadius_(buttonRadius) {}

QFont FailureEntryDelegate::titleFont() const {
  QFont font = view_->font();
  font.setWeight(QFont::DemiBold);
  return font;
}

QFont FailureEntryDelegate::smallFont() const {
  QFont font = view_->font();
  // A font sized in pixels reports no positive point size and is left unscaled.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 0.92);
  return font;
}

QFont FailureEntryDelegate::buttonFont() const {
  QFont font = view_->font();
  font.setWeight(QFont::Medium);
  return font;
}

// Measured with the button font that paint uses, and never narrower than the minimum: a text of 40
// px would need 64 and gets 72, one of 60 px gets 84.
int FailureEntryDelegate::buttonWidth(FailureButton button) const {
  const int text = QFontMetrics(buttonFont()).horizontalAdvance(failureButtonLabel(button));
  return std::max(text + 2 * kButtonPadding, kButtonMinimum);
}

// Width of the buttons on one line, with gaps only between them: 100, 80 and 90 px give 270 plus 2
// gaps of 8, so 286. It must match the steps of placeButtons, or the strip of a wide row would
// wrap.
int FailureEntryDelegate::actionStripWidth(const QList<FailureButton>& buttons) const {
  int width = 0;
  for (const FailureButton button : buttons) width += buttonWidth(button);
  if (buttons.size() > 1) width += kButtonGap * int(buttons.size() - 1);
  return width;
}

// Works from the rectangle's position and width alone and ignores its height, which lets sizeHint
// pass a height of 0 and get the needed one back. Everything is placed left to right; callers
// mirror it. Cards ignore the expanded flag and always show their details.
FailureEntryGeometry FailureEntryDelegate::layout(const FailureEntry& entry, bool expanded, const QRect& rect) const {
  FailureEntryGeometry g;
  const QFontMetrics title(titleFont());
  const QFontMetrics small(smallFont());
  const QFont bodyFont = view_->font();
  const int left = rect.left();
  const int right = rect.right();
  // Places the buttons from x and starts a new line when one would pass the limit. Returns the
  // lower edge of the last line.
  const auto placeButtons = [&](int x, int y, int limit) {
    int line = y;
    int at = x;
    for (const FailureButton button : entry.buttons) {
      const int width = buttonWidth(button);
      // The first button of a line is never moved down, so one wider than the space cannot leave
      // an empty line above it.
      if (at > x && at + width > limit) {
        at = x;
        line += kButtonHeight + kButtonLineGap;
      }
      g.buttons.append({button, QRect(at, line, width, kButtonHeight)});
      at += width + kButtonGap;
    }
    return line + kButtonHeight;
  };
  // Places the body and below it the action lines, each indented to make room for its bullet, and
  // returns the lower edge.
  const auto placeDetails = [&](int x, int y, int width) {
    int at = y;
    const int bodyHeight = wrappedHeight(bodyFont, entry.body, width);
    g.body = QRect(x, at, width, bodyHeight);
    at += bodyHeight;
    for (const QString& line : entry.actionLines) {
      at += 4;
      // At least one line high, so that the bullet has its place even when the text measures 0.
      const int height = std::max(wrappedHeight(bodyFont, line, width - kBulletIndent), QFontMetrics(bodyFont).height());
      g.actionLines.append(QRect(x + kBulletIndent, at, width - kBulletIndent, height));
      at += height;
    }
    return at;
  };

  if (!flat_) {
    // The frame starts without height and gets its bottom once the content below has been placed.
    g.frame = QRect(left, rect.top(), rect.width(), 0);
    const int top = rect.top() + kCardPadding;
    const int textLeft = left + kCardPadding + kCardIcon + 10;
    const int textRight = right - kCardPadding - kIconButton - 8;
    g.icon = QRect(left + kCardPadding, top + 1, kCardIcon, kCardIcon);
    g.dismiss = QRect(right - kCardPadding - kIconButton + 1, top - 4, kIconButton, kIconButton);
    g.title = QRect(textLeft, top, std::max(0, textRight - textLeft), title.height());
    g.subtitle = QRect(textLeft, g.title.bottom() + 3, g.title.width(), small.height());
    // Details start below whichever reaches lower, the subtitle or the icon.
    int at = std::max(g.subtitle.bottom() + 1, g.icon.bottom() + 1) + 8;
    at = placeDetails(textLeft, at, std::max(0, right - kCardPadding - textLeft));
    at = placeButtons(textLeft, at + 12, right - kCardPadding);
    g.frame.setBottom(at + kCardPadding);
    // The gap to the next card belongs to this row's height but lies outside the frame, so it
    // stays unpainted.
    g.height = g.frame.height() + kCardGap;
    return g;
  }

  const int top = rect.top() + kRowVertical;
  const int content = left + kRowSide;
  const int contentRight = right - kRowSide;
  g.frame = QRect(left, rect.top(), rect.width(), 0);
  g.dismiss = QRect(contentRight - kIconButton + 1, top - 3, kIconButton, kIconButton);
  g.toggle = g.dismiss.translated(-kIconButton - 4, 0);
  g.icon = QRect(content, top, kRowIcon, kRowIcon);
  const int strip = actionStripWidth(entry.buttons);
  // Wide rows hold the buttons beside the title if 360 px remain after the strip and 170 px for
  // the rest. At 800 px a strip of 200 leaves 430 and fits; one of 300 leaves 330, and the buttons
  // go below the subtitle.
  g.wide = rect.width() - 170 - strip >= 360;
  const int textLeft = content + kIndent;
  int textRight = g.toggle.left() - 12;
  // Keeps the title and subtitle clear of the button strip.
  if (g.wide) textRight -= strip + 12;
  g.title = QRect(textLeft, top, std::max(0, textRight - textLeft), title.height());
  g.subtitle = QRect(textLeft, g.title.bottom() + 3, g.title.width(), small.height());
  int at = std::max(g.subtitle.bottom() + 1, g.icon.bottom() + 1);
  if (g.wide) {
    const int x = g.toggle.left() - 12 - strip;
    // The returned edge is not needed: the strip ends exactly at the limit, so it stays on one
    // line, and the row goes on below the title block.
    placeButtons(x, top - 4, g.toggle.left() - 12);
  } else {
    at = placeButtons(textLeft, at + 12, contentRight);
  }
  // In a collapsed row body and action lines stay unset, which paint relies on to skip them.
  if (expanded) at = placeDetails(textLeft, at + 12, std::max(0, contentRight - kRowRightIndent + kRowSide - textLeft));
  g.frame.setBottom(at + kRowVertical);
  g.height = g.frame.height();
  return g;
}

QRect FailureEntryDelegate::mirrored(const QRect& rect, const QRect& within) const {
  return QStyle::visualRect(view_->layoutDirection(), within, rect);
}

// Rectangles as they appear on screen, for the hit tests. An index without an entry gives an empty
// geometry, which no point can hit.
FailureEntryGeometry FailureEntryDelegate::geometryAt(const QModelIndex& index) const {
  const FailureEntry* entry = entryOf_ ? entryOf_(index) : nullptr;
  if (!entry) return {};
  const QRect row = view_->visualRect(index);
  FailureEntryGeometry g = layout(*entry, index.data(kExpandedRole).toBool(), row);
  if (view_->layoutDirection() == Qt::RightToLeft) {
    // The frame is left out because it spans the full row and mirrors onto itself.
    for (QRect* each : {&g.icon, &g.title, &g.subtitle, &g.body, &g.toggle, &g.dismiss}) *each = mirrored(*each, row);
    for (QRect& each : g.actionLines) each = mirrored(each, row);
    for (auto& [button, rect] : g.buttons) rect = mirrored(rect, row);
  }
  return g;
}

// Buttons are tested first, then the dismiss cross. Only flat rows can toggle, and there the title
// and subtitle react like the chevron.
FailureHit FailureEntryDelegate::hitAt(const QModelIndex& index, const QPoint& point) const {
  const FailureEntryGeometry g = geometryAt(index);
  for (const auto& [button, rect] : g.buttons)
    if (rect.contains(point)) return {FailureHit::Kind::button, button};
  if (g.dismiss.contains(point)) return {FailureHit::Kind::dismiss};
  if (flat_ && (g.toggle.contains(point) || g.title.contains(point) || g.subtitle.contains(point)))
    return {FailureHit::Kind::toggle};
  return {};
}

QSize FailureEntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const FailureEntry* entry = entryOf_ ? entryOf_(index) : nullptr;
  if (!entry) return QStyledItemDelegate::sizeHint(option, index);
  // The layout uses the viewport's width, but at least 240 px, so a very narrow or not yet sized
  // view does not produce extreme heights.
  const int width = std::max(240, view_->viewport()->width());
  return {width, layout(*entry, index.data(kExpandedRole).toBool(), QRect(0, 0, width, 0)).height};
}

void FailureEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const FailureEntry* entry = entryOf_ ? entryOf_(index) : nullptr;
  if (!entry) return;
  const FailurePalette colours = failurePalette();
  const bool expanded = index.data(kExpandedRole).toBool();
  const QRect row = option.rect;
  // Must be the same layout that geometryAt uses, or clicks would land beside what is drawn.
  FailureEntryGeometry g = layout(*entry, expanded, row);
  const bool rtl = option.direction == Qt::RightToLeft;
  const auto place = [&](const QRect& rect) { return rtl ? QStyle::visualRect(Qt::RightToLeft, row, rect) : rect; };
  const int leading = int(Qt::AlignLeading) | int(Qt::AlignVCenter) | int(Qt::TextSingleLine);
  const bool focused = option.state.testFlag(QStyle::State_HasFocus);

  // The view paints its items with the same painter, so pen, brush, font and hints are restored at
  // the end.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (!flat_) {
    QPainterPath path;
    // Half a pixel inwards puts the 1 px outline on whole pixels, which keeps it sharp under
    // antialiasing.
    path.addRoundedRect(QRectF(g.frame).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius_, cardRadius_);
    painter->fillPath(path, colours.surface);
    painter->setPen(QPen(focused ? colours.focus : colours.border, focused ? 2 : 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
  } else {
    painter->setPen(QPen(colours.border, 1));
    painter->drawLine(row.left(), g.frame.bottom(), row.right(), g.frame.bottom());
    if (focused) {
      painter->setPen(QPen(colours.focus, 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(g.frame).adjusted(1, 1, -1, -2), 10, 10);
    }
  }
  paintErrorIcon(*painter, place(g.icon));

  // The stored texts are shown as they stand, each isolated so that its own direction stays inside.
  const auto isolated = [](const QString& text) { return QChar(0x2068) + text + QChar(0x2069); };
  painter->setFont(titleFont());
  painter->setPen(colours.text);
  painter->drawText(place(g.title), leading,
                    QFontMetrics(titleFont()).elidedText(isolated(entry->title), Qt::ElideRight, g.title.width()));
  painter->setFont(smallFont());
  painter->setPen(colours.muted);
  painter->drawText(place(g.subtitle), leading,
                    QFontMetrics(smallFont()).elidedText(isolated(entry->subtitle), Qt::ElideRight, g.subtitle.width()));
  painter->setFont(view_->font());
  if (!g.body.isNull()) {
    painter->setPen(flat_ ? colours.muted : colours.text);
    painter->drawText(place(g.body), int(Qt::AlignLeading) | int(Qt::AlignTop) | int(Qt::TextWordWrap), isolated(entry->body));
    for (qsizetype i = 0; i < g.actionLines.size() && i < entry->actionLines.size(); ++i) {
      const QRect line = place(g.actionLines[i]);
      // The bullet sits in the middle of its 14 px indent: 7 px before the line, on the right side
      // when the layout is mirrored.
      const int dotX = rtl ? line.right() + kBulletIndent / 2 : line.left() - kBulletIndent / 2;
      // Centred on the first text line, not on the whole wrapped block.
      const int dotY = line.top() + QFontMetrics(view_->font()).height() / 2;
      painter->setPen(Qt::NoPen);
      painter->setBrush(flat_ ? colours.accent : colours.muted);
      painter->drawEllipse(QPointF(dotX, dotY), flat_ ? 3.0 : 2.5, flat_ ? 3.0 : 2.5);
      painter->setPen(colours.text);
      painter->drawText(line, int(Qt::AlignLeading) | int(Qt::AlignTop) | int(Qt::TextWordWrap), isolated(entry->actionLines[i]));
    }
  }

  // The option only tells that the mouse is over the row; the cursor position finds the button
  // under it.
  const QPoint mouse = view_->viewport()->mapFromGlobal(QCursor::pos());
  painter->setFont(buttonFont());
  for (const auto& [button, laid] : g.buttons) {
    const QRect rect = place(laid);
    const ButtonLook look = lookOf(button, flat_);
    const bool hover = option.state.testFlag(QStyle::State_MouseOver) && rect.contains(mouse);
    // Capped at half the button height, 15 px, so a larger radius gives a pill shape.
    const qreal radius = std::min<qreal>(buttonRadius_, kButtonHeight / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    QColor text = colours.accent;
    switch (look) {
      case ButtonLook::filled:
        painter->fillPath(shape, hover ? colours.accent.lighter(112) : colours.accent);
        text = colours.onAccent;
        break;
      case ButtonLook::tonal:
        painter->fillPath(shape, hover ? colours.tonal.darker(106) : colours.tonal);
        text = colours.onTonal;
        break;
      case ButtonLook::outlined:
        if (hover) painter->fillPath(shape, QColor(colours.accent.red(), colours.accent.green(), colours.accent.blue(), 20));
        painter->setPen(QPen(colours.border, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(shape);
        break;
      case ButtonLook::text:
        if (hover) painter->fillPath(shape, QColor(colours.accent.red(), colours.accent.green(), colours.accent.blue(), 20));
        break;
    }
    painter->setPen(text);
    painter->drawText(rect, int(Qt::AlignCenter) | int(Qt::TextSingleLine), isolated(failureButtonLabel(button)));
  }
  if (flat_) paintChevron(*painter, place(g.toggle), colours.muted, expanded);
  paintCross(*painter, place(g.dismiss), colours.muted);
  painter->restore();
}

// Acts on the release of the left button. Returning true after a hit keeps the base class from
// handling the same event; a release elsewhere in the row goes on to it.
bool FailureEntryDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      const FailureHit where = hitAt(index, mouse->position().toPoint());
      if (where.kind != FailureHit::Kind::none) {
        Q_EMIT hit(index, where);
        return true;
      }
    }
  }
  // Moving between buttons within one row changes the hover look without the row changing, so the
  // row is repainted on each move.
  if (event->type() == QEvent::MouseMove) view_->viewport()->update(option.rect);
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool FailureEntryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  const FailureHit where = hitAt(index, event->pos());
  QString tip;
  // The model supplies the two tips under these roles. Without a text, or over any other part, the
  // base class decides what to show.
  if (where.kind == FailureHit::Kind::dismiss) tip = index.data(Qt::UserRole + 20).toString();
  else if (where.kind == FailureHit::Kind::toggle) tip = index.data(Qt::UserRole + 21).toString();
  if (!tip.isEmpty()) {
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace app::support
