/*
 * Paints the option rows and the segments or tabs of the sheet by hand, and cuts single-line
 * labels to their width. The painted controls store what they are given and ask for a repaint;
 * paintEvent works out the geometry from the current width. Rows of one group share the column
 * widths passed to setColumnWidths, and painting and drawnTitle use the same title box. The elided
 * label keeps its full text apart from the text shown and refits it when its width, font or layout
 * direction changes.
 */
#include "features/download_views/options/quick_download_sheet_parts.h"

#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::download_views {

namespace {

constexpr int kQuickRowHeight = 48;
constexpr int kQuickRowPadding = 12;
constexpr int kQuickRadio = 18;

QColor quickRole(QRgb rgba) { return QColor::fromRgba(rgba); }

}  // namespace

// ---- QuickOptionRowWidget

QuickOptionRowWidget::QuickOptionRowWidget(const QuickOptionRow& row, QWidget* parent)
    : KeyboardTappable(row.identifier(), nullptr, parent) {
  setRow(row);
}

void QuickOptionRowWidget::setRow(const QuickOptionRow& row) {
  // Compared before row_ is overwritten. The object name depends on the title alone, so a new
  // size, tag or selection leaves it as it is.
  const bool identityChanged = row.title != row_.title;
  row_ = row;
  if (identityChanged) setObjectName(row.identifier());
  setSemanticLabel(plainChoiceLabel(row.title));
  setAccessibleDescription(row.value());
  setSelected(row.selected);
  setEnabled(row.enabled);
  setFocusPolicy(row.enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(row.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void QuickOptionRowWidget::setColumnWidths(int titleWidth, int trailingWidth) {
  if (titleWidth == titleWidth_ && trailingWidth == trailingWidth_) return;
  titleWidth_ = titleWidth;
  trailingWidth_ = trailingWidth;
  update();
}

int QuickOptionRowWidget::trailingColumn(int width, int trailingWidth) {
  // At a width of 320 the cap is 102 (0.32 x 320 = 102.4, cut to a whole pixel), so a long size
  // cannot squeeze out the title.
  return std::clamp(trailingWidth, 0, static_cast<int>(0.32 * width));
}

int QuickOptionRowWidget::titleLimit(int width, int trailingColumnWidth, bool hasTag, bool hasTrailing) {
  const int reserve = hasTrailing ? trailingColumnWidth + 12 : 0;
  // Width 320 with a tag and a trailing column of 70: 320 - 60 - 82 - 92 = 86; without the tag
  // 178. The upper bound is at least 48 because std::clamp needs its bounds in order even on a
  // very narrow row.
  return std::clamp(width - 60 - reserve - (hasTag ? 92 : 0), 48, std::max(48, width));
}

QSize QuickOptionRowWidget::sizeHint() const { return {320, kQuickRowHeight}; }
QSize QuickOptionRowWidget::minimumSizeHint() const { return {120, kQuickRowHeight}; }

QFont QuickOptionRowWidget::titleFont() const {
  QFont titled = font();
  // Selection changes the weight and so the text's width; the basic page measures the whole group
  // at the heavier weight to keep the columns still.
  titled.setWeight(row_.selected ? QFont::DemiBold : QFont::Normal);
  return titled;
}

int QuickOptionRowWidget::titleBoxWidth() const {
  const int w = width();
  // A width of -1 means that no group width was given, and the row measures its own text instead.
  // Zero counts as given.
  const int trailingCol =
      trailingColumn(w, trailingWidth_ >= 0 ? trailingWidth_ : fontMetrics().horizontalAdvance(row_.trailing));
  const int limit = titleLimit(w, trailingCol, !row_.tag.isEmpty(), !row_.trailing.isEmpty());
  return std::min(titleWidth_ >= 0 ? titleWidth_ : QFontMetrics(titleFont()).horizontalAdvance(row_.title), limit);
}

QString QuickOptionRowWidget::drawnTitle() const {
  return QFontMetrics(titleFont()).elidedText(row_.title, Qt::ElideRight, titleBoxWidth());
}

void QuickOptionRowWidget::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by a pixel because a pen is centred on its path: half of the 1.5 px outline would
  // otherwise fall outside the widget and be cut.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (row_.selected) {
    painter.setPen(QPen(quickRole(roles.accent), 1.5));
    painter.setBrush(quickRole(roles.accentContainer));
    painter.drawRoundedRect(box, 10, 10);
  } else if (showFocusHighlight()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(quickRole(roles.surface3));
    painter.drawRoundedRect(box, 10, 10);
  } else {
    painter.setPen(QPen(quickRole(roles.border), 1));
    // The half pixel puts the 1 px line exactly on the last pixel row; on a whole coordinate,
    // antialiasing would smear it over two.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
  }
  // Set after the background, so that the radio mark and the texts fade but the divider does not.
  if (!isEnabled() && !row_.selected) painter.setOpacity(0.5);

  // Laid out from the start side; mirrored for right-to-left.
  const bool rtl = isRightToLeft();
  const auto placed = [this, rtl](int x, int w) { return rtl ? width() - x - w : x; };
  const int w = width();
  const QColor selection = quickRole(roles.accent);

  int x = kQuickRowPadding;
  const QRectF radio(placed(x, kQuickRadio), (height() - kQuickRadio) / 2.0, kQuickRadio, kQuickRadio);
  painter.setBrush(Qt::NoBrush);
  if (row_.selected) {
    painter.setPen(QPen(selection, 5));
    // A 5 px pen on a circle inset by 2.5 keeps the outer size at 18 and leaves a hole of 8. The
    // unselected ring has the same outer size, so the mark does not jump.
    painter.drawEllipse(radio.adjusted(2.5, 2.5, -2.5, -2.5));
  } else {
    painter.setPen(QPen(quickRole(roles.textMuted), 1.5));
    painter.drawEllipse(radio.adjusted(0.75, 0.75, -0.75, -0.75));
  }
  x += kQuickRadio + 12;

  const bool hasTag = !row_.tag.isEmpty();
  const bool hasTrailing = !row_.trailing.isEmpty();
  const int trailingCol =
      trailingColumn(w, trailingWidth_ >= 0 ? trailingWidth_ : fontMetrics().horizontalAdvance(row_.trailing));
  const int titleBox = titleBoxWidth();

  painter.setFont(titleFont());
  painter.setPen(quickRole(roles.text));
  const Qt::Alignment startAlign = Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft);
  painter.drawText(QRect(placed(x, titleBox), 0, titleBox, height()), startAlign, drawnTitle());
  x += titleBox + 12;

  const int trailingStart = w - kQuickRowPadding - trailingCol;
  painter.setFont(font());
  if (hasTag) {
    // The space between title and trailing column. With width 320, title box 86 and trailing
    // column 70, x is 140 and the trailing text starts at 238, which leaves 238 - 12 - 140 = 86.
    const int tagWidth = std::max(0, trailingStart - 12 - x);
    painter.setPen(quickRole(roles.textSecondary));
    // The tag may wrap, so it is elided at twice the box width, about two lines.
    painter.drawText(QRect(placed(x, tagWidth), 0, tagWidth, height()), startAlign | Qt::TextWordWrap,
                     fontMetrics().elidedText(row_.tag, Qt::ElideRight, tagWidth * 2));
  }
  if (hasTrailing) {
    painter.setPen(quickRole(roles.textSecondary));
    // A size keeps its number-then-unit order in a right-to-left row.
    const QString trailing = rtl ? QChar(0x2066) + row_.trailing + QChar(0x2069) : row_.trailing;
    const Qt::Alignment endAlign = Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight);
    painter.drawText(QRect(placed(trailingStart, trailingCol), 0, trailingCol, height()), endAlign,
                     fontMetrics().elidedText(trailing, Qt::ElideRight, trailingCol));
  }
}

// ---- QuickSegment

QuickSegment::QuickSegment(const QString& identifier, controls::AppGlyph glyph, Look look, QWidget* parent)
    : KeyboardTappable(identifier, nullptr, parent), glyph_(glyph), look_(look) {
  setSelected(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QuickSegment::setText(const QString& text) {
  text_ = text;
  setSemanticLabel(text);
  update();
}

void QuickSegment::setCurrent(bool current) {
  if (selected() == current) return;
  setSelected(current);
  update();
}

QSize QuickSegment::sizeHint() const { return {160, look_ == Look::tab ? 48 : 44}; }
QSize QuickSegment::minimumSizeHint() const { return {80, sizeHint().height()}; }

void QuickSegment::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool current = isCurrent();
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (current) {
    painter.setPen(look_ == Look::segment ? QPen(quickRole(roles.accent), 1) : Qt::NoPen);
    painter.setBrush(quickRole(roles.accentContainer));
    painter.drawRoundedRect(box, 8, 8);
    if (look_ == Look::tab) {
      painter.fillRect(QRectF(0, height() - 2, width(), 2), quickRole(roles.accent));
    }
  } else if (look_ == Look::segment) {
    painter.setPen(QPen(quickRole(roles.border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 8, 8);
  }
  const QColor ink = current ? quickRole(roles.onAccentContainer) : quickRole(roles.textSecondary);
  QFont labelFont = font();
  if (current && look_ == Look::tab) labelFont.setWeight(QFont::Bold);
  // Made after the weight is set, so that elision and centring use the bold widths a current tab
  // is drawn with.
  const QFontMetrics metrics(labelFont);
  const int iconSize = 18;
  const int gap = 8;
  const int available = std::max(0, width() - 24 - iconSize - gap);
  const QString shown = metrics.elidedText(text_, Qt::ElideRight, available);
  const int contentWidth = iconSize + gap + metrics.horizontalAdvance(shown);
  // Icon and text are centred as one block. Width 160 and a text of 60 give a block of 86 that
  // starts at 37, with the text from 63. In right-to-left the icon moves to 105 and the text to
  // 37, which keeps the gap of 8.
  const int start = (width() - contentWidth) / 2;
  const bool rtl = isRightToLeft();
  const int iconX = rtl ? width() - start - iconSize : start;
  controls::paintGlyph(painter, glyph_, QRectF(iconX, (height() - iconSize) / 2.0, iconSize, iconSize), ink);
  painter.setFont(labelFont);
  painter.setPen(ink);
  const int textX = rtl ? start : start + iconSize + gap;
  painter.drawText(QRect(textX, 0, contentWidth - iconSize - gap, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// ---- QuickElidedLabel

QuickElidedLabel::QuickElidedLabel(const QString& objectName, QWidget* parent) : QLabel(parent) {
  setObjectName(objectName);
  setTextFormat(Qt::PlainText);
  // The layout must disregard the width of the shown text: a long text would push the sheet wider,
  // and the elided one would feed its own width back into the layout.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void QuickElidedLabel::setFullText(const QString& text) {
  if (text == full_) return;
  full_ = text;
  setToolTip(text);
  refit();
}

void QuickElidedLabel::setKeepsIsolates(bool keeps) {
  if (keeps == keepsIsolates_) return;
  keepsIsolates_ = keeps;
  refit();
}

QSize QuickElidedLabel::minimumSizeHint() const { return {40, fontMetrics().height()}; }

void QuickElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void QuickElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // Both feed refit: the direction decides the alignment, the font how much text fits.
  if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) refit();
}

void QuickElidedLabel::refit() {
  // Absolute, so that a left-to-right path in an Arabic layout still starts at the right.
  setAlignment(Qt::AlignVCenter | Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
  // Direction controls are taken out before eliding, so that the width is measured on the
  // characters shown. Setting the text here starts no resize loop, as the label's width does not
  // follow its text.
  setText(fontMetrics().elidedText(keepsIsolates_ ? full_ : plainChoiceLabel(full_), Qt::ElideRight, std::max(0, width())));
}

}  // namespace app::download_views
