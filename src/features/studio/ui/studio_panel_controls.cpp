/*
 * Builds the small widgets that tool panels are assembled from, together with the helpers that
 * give their labels a font and a colour. The caller pushes texts, values and a StudioLook in
 * through setters, and user actions come back as Qt signals. Setters of the custom-painted buttons
 * store what they are given and ask for a repaint, so the drawing happens later in paintEvent()
 * from the stored look. ConfigRow and ChipFlow place their children by the width they are given,
 * which is why a change of text or size leads back to arrange() or place().
 */
#include "features/studio/ui/studio_panel_controls.h"

#include "features/studio/ui/studio_wrap_label.h"

#include "core/l10n/localization_layer.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

#include <cmath>

namespace app::studio {

namespace {

const theme::TextStyle kPanelCaptionStyle{500, 14, 1.5, true};

// Replaces one role in a copy of the widget's palette and sets the copy back, so the other roles
// stay as they were. QLabel draws plain text in WindowText.
void panelTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QColor panelMainText(const StudioLook& look) {
  return look.dark() ? QColor::fromRgba(theme::AppColors::palette(look.brand).darkLightText) : QColor::fromRgba(look.roles.text);
}

// Lines `text` takes at `width` in the caption style, with the widget's direction.
int panelLinesAt(const QString& text, int width, const QFont& font, Qt::LayoutDirection direction) {
  // QTextLayout hands out one valid line even for an empty string, so without this an empty
  // caption would count as one line.
  if (text.isEmpty()) return 0;
  QTextLayout layout(text, font);
  QTextOption option;
  // A word longer than the column is broken inside rather than left to run over, so it adds to the
  // line count.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  // Setting the width is what decides how many characters a line takes, so it must happen before
  // the next createLine(). An invalid line means that the text is used up.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

}  // namespace

// The label belongs to `parent`. Plain text format keeps a "<" in a translated string from being
// read as markup.
QLabel* makeFieldLabel(QWidget* parent) {
  auto* label = new WrapLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(theme::AppTypography::font({600, 14, 1.3, true}));
  return label;
}

QLabel* makeCaptionText(QWidget* parent) {
  auto* label = new WrapLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(theme::AppTypography::font(kPanelCaptionStyle));
  return label;
}

void setFieldLabelLook(QLabel* label, const StudioLook& look) { panelTextColour(label, panelMainText(look)); }

void setCaptionLook(QLabel* label, const StudioLook& look) {
  panelTextColour(label, look.dark() ? QColor::fromRgba(theme::AppColors::palette(look.brand).homeDarkTextSecondary)
                                   : look.muted());
}

// ---- ConfigRow ----

ConfigRow::ConfigRow(Segmented* control, QWidget* parent) : QWidget(parent), control_(control) {
  // The row takes ownership here, so a control made without a parent is deleted with the row. It
  // must not be null.
  control_->setParent(this);
  label_ = makeFieldLabel(this);
  caption_ = makeCaptionText(this);
  caption_->hide();
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  // arrangedWidth_ starts at -1, which no real width equals, so this first call gets past the
  // early return and places the three parts.
  arrange();
}

void ConfigRow::setTexts(const QString& label, const QString& caption) {
  label_->setText(label);
  caption_->setText(caption);
  caption_->setVisible(!caption.isEmpty());
  // New texts can change the heights while the width stays the same. Forgetting the arranged width
  // makes arrange() measure again instead of returning early.
  arrangedWidth_ = -1;
  arrange();
}

void ConfigRow::setLook(const StudioLook& look) {
  setFieldLabelLook(label_, look);
  setCaptionLook(caption_, look);
}

// Counts at the width of the label column even while the caption stands below the row. The answer
// therefore does not depend on the present arrangement, and arrange() cannot flip between the two.
int ConfigRow::captionLines() const {
  return panelLinesAt(caption_->text(), kConfigRowLabelWidth, caption_->font(), layoutDirection());
}

void ConfigRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void ConfigRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
    arrangedWidth_ = -1;
    arrange();
  }
}

// Picks one of three arrangements. From 520 pixels up, label and control stand side by side, with
// a caption of up to two lines under the label; a longer caption goes under both. Below 520 the
// parts are stacked. For example, 600 pixels and a three-line caption give wide and below both
// true, so the caption spans the three columns in row 3.
void ConfigRow::arrange() {
  const int available = width();
  const bool wide = available >= kConfigRowWideWidth;
  const bool below = wide && captionLines() > 2;
  // A resize that changes the height alone ends here. The code below sets sizes and moves layout
  // items, which itself asks for another layout pass.
  if (available == arrangedWidth_ && wide == wide_ && below == captionBelow_) return;
  arrangedWidth_ = available;
  wide_ = wide;
  captionBelow_ = below;
  // Taken out of the grid before they get new cells; they remain children of the row.
  for (QWidget* part : {static_cast<QWidget*>(label_), static_cast<QWidget*>(caption_), static_cast<QWidget*>(control_)})
    grid_->removeWidget(part);
  // A QGridLayout keeps row minimums, column minimums and stretches after its items are gone. Left
  // alone, the 8 pixel gap of the stacked arrangement would remain in the wide one.
  for (int row = 0; row < 4; ++row) grid_->setRowMinimumHeight(row, 0);
  grid_->setColumnMinimumWidth(0, 0);
  grid_->setColumnMinimumWidth(1, 0);
  grid_->setColumnStretch(1, 0);
  grid_->setColumnStretch(2, 0);
  // Drops the minimum height set by an earlier wide arrangement, which would otherwise hold the
  // stacked row too tall.
  setMinimumHeight(0);
  if (wide) {
    label_->setFixedWidth(kConfigRowLabelWidth);
    label_->setMinimumHeight(label_->heightForWidth(kConfigRowLabelWidth));
    grid_->addWidget(label_, 0, 0, Qt::AlignTop);
    grid_->setColumnMinimumWidth(1, 12);
    // The control spans rows 0 and 1, so it is centred against the label and the caption under it.
    // Column 1 is the 12 pixel gap and column 2 takes the remaining width.
    grid_->addWidget(control_, 0, 2, 2, 1, Qt::AlignVCenter);
    grid_->setColumnStretch(2, 1);
    if (below) {
      // Undoes the fixed size the caption may have from standing in the label column.
      caption_->setMinimumSize(0, 0);
      caption_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      grid_->setRowMinimumHeight(2, 6);
      grid_->addWidget(caption_, 3, 0, 1, 3);
    } else {
      // A wrapped label in a grid does not ask for its height by itself.
      caption_->setFixedWidth(kConfigRowLabelWidth);
      // Two lines in a font 16 pixels high give ceil(2 * 16 * 1.5) = 48. The larger of this and
      // the label's own answer is used, so neither estimate can cut the text.
      const int height = static_cast<int>(std::ceil(captionLines() * QFontMetricsF(caption_->font()).height() * 1.5));
      caption_->setFixedHeight(std::max(height, caption_->heightForWidth(kConfigRowLabelWidth)));
      grid_->setRowMinimumHeight(1, caption_->height() + 2);
      // The row's own height must hold the label column, or the caption is cut.
      setMinimumHeight(std::max(control_->sizeHint().height(), label_->minimumHeight() + 2 + caption_->height()));
      grid_->addWidget(caption_, 1, 0, Qt::AlignTop);
    }
  } else {
    // Frees both labels from the column width of the wide arrangement, so that they can use the
    // whole row. Row 2 is an empty gap above the control.
    label_->setMinimumSize(0, 0);
    label_->setMaximumWidth(QWIDGETSIZE_MAX);
    caption_->setMinimumSize(0, 0);
    caption_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    grid_->addWidget(label_, 0, 0, 1, 3);
    grid_->addWidget(caption_, 1, 0, 1, 3);
    grid_->setRowMinimumHeight(2, 8);
    grid_->addWidget(control_, 3, 0, 1, 3);
    grid_->setColumnStretch(2, 1);
  }
}

// ---- ToggleRow ----

ToggleRow::ToggleRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  title_ = new WrapLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->setFont(theme::AppTypography::font({600, 16, 1.3, true}));
  subtitle_ = new WrapLabel(this);
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setFont(theme::AppTypography::font({500, 14, 1.3, true}));
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  // The switch reports through this callback, which passes the value on as changed(); the row
  // keeps no copy of it.
  switch_ = new controls::BrandSwitch(false, [this](bool on) { Q_EMIT changed(on); }, this);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
}

void ToggleRow::setTexts(const QString& title, const QString& subtitle) {
  title_->setText(title);
  subtitle_->setText(subtitle);
  // The title and subtitle are separate labels, so the switch is given them as its own accessible
  // name and description.
  switch_->setAccessibleName(title);
  switch_->setAccessibleDescription(subtitle);
}

// The member is held as QAbstractButton; the cast holds because the constructor creates a
// BrandSwitch there and nothing replaces it.
void ToggleRow::setValue(bool on) { static_cast<controls::BrandSwitch*>(switch_)->setValue(on); }

void ToggleRow::setLook(const StudioLook& look) {
  panelTextColour(title_, panelMainText(look));
  panelTextColour(subtitle_, look.muted());
  static_cast<controls::BrandSwitch*>(switch_)->setActiveColor(look.accent());
}

QAbstractButton* ToggleRow::toggle() const { return switch_; }

// ---- FormatChip ----

FormatChip::FormatChip(QWidget* parent) : QAbstractButton(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void FormatChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void FormatChip::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

QSize FormatChip::sizeHint() const {
  // Measured in bold whether selected or not. paintEvent() uses bold for the selected chip, so a
  // lighter measure would be too narrow then, and chips beside it would shift on selection.
  QFont bold = font();
  bold.setWeight(QFont::Bold);
  return {QFontMetrics(bold).horizontalAdvance(text()) + 28, QFontMetrics(bold).height() + 14};
}

void FormatChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QColor accent = look_.accent();
  const QColor ink = look_.dark() ? QColor(Qt::white) : QColor(Qt::black);
  if (selected_) {
    painter.setBrush(withAlpha(accent, look_.dark() ? 0.18 : 0.10));
    painter.setPen(QPen(withAlpha(accent, 0.6), 1.2));
  } else {
    painter.setBrush(withAlpha(ink, 0.04));
    painter.setPen(Qt::NoPen);
  }
  painter.drawRoundedRect(box, 10, 10);
  if (hasFocus() && controls::FocusVisible::instance().value()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(look_.roles.focus), 2));
    painter.drawRoundedRect(box, 10, 10);
  }
  QFont label = font();
  label.setWeight(selected_ ? QFont::Bold : QFont::Medium);
  painter.setFont(label);
  painter.setPen(selected_ ? accent : look_.muted());
  painter.drawText(box, Qt::AlignCenter, text());
}

// ---- ChipFlow ----

ChipFlow::ChipFlow(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }

bool ChipFlow::event(QEvent* event) {
  // A chip that changed its size hint asks its holder: the row is placed again at the same width.
  if (event->type() == QEvent::LayoutRequest) place(width(), true);
  return QWidget::event(event);
}

void ChipFlow::resizeEvent(QResizeEvent*) { place(width(), true); }

// A chip added or removed can change the number of lines, so the holder's layout is told to ask
// for the height again.
void ChipFlow::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  updateGeometry();
}

// One walk serves both measuring and moving, so heightForWidth() agrees with the real placement.
// With width 200 and chips 90, 90 and 60 wide, 30 high, the first two start at 0 and 98; the third
// would end at 256, so it opens a line at y 38 and the result is 68. No chips give 0.
int ChipFlow::place(int width, bool move) const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int x = 0, y = 0, line = 0;
  for (QObject* object : children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // isHidden() asks about the chip's own state, so shown chips are still measured while the flow
    // or a parent is not visible.
    if (!child || child->isHidden()) continue;
    const QSize hint = child->sizeHint();
    // The x > 0 test lets a chip wider than the row stay on the line it opens, instead of leaving
    // an empty line above it.
    if (x > 0 && x + hint.width() > width) {
      x = 0;
      y += line + 8;
      line = 0;
    }
    if (move) child->setGeometry(rtl ? width - x - hint.width() : x, y, hint.width(), hint.height());
    x += hint.width() + 8;
    line = std::max(line, hint.height());
  }
  return y + line;
}

// ---- MiniButton ----

MiniButton::MiniButton(QWidget* parent) : QAbstractButton(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFont(theme::AppTypography::font({600, 13, 1.2, true}));
}

void MiniButton::setIconPainter(std::function<void(QPainter&, const QRectF&, const QColor&)> paint) {
  icon_ = std::move(paint);
  update();
}

void MiniButton::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

QSize MiniButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // Padding 12, icon 15, gap 6, text, padding 12: a 50 pixel label gives 95. paintEvent() uses the
  // same figures to place icon and text.
  return {metrics.horizontalAdvance(text()) + 12 + 15 + 6 + 12, std::max(metrics.height(), 15) + 14};
}

void MiniButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor ink = look_.dark() ? QColor(Qt::white) : QColor(Qt::black);
  const bool focus = hasFocus() && controls::FocusVisible::instance().value();
  painter.setBrush(withAlpha(ink, isDown() ? 0.09 : 0.04));
  painter.setPen(QPen(focus ? QColor::fromRgba(look_.roles.focus) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.25),
                      focus ? 2 : 1));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF icon(rtl ? box.right() - 12 - 15 : box.left() + 12, box.center().y() - 7.5, 15, 15);
  if (icon_) icon_(painter, icon, isEnabled() ? look_.accent() : withAlpha(look_.muted(), 0.55));
  const QRectF label = rtl ? QRectF(box.left(), box.top(), icon.left() - 6 - box.left(), box.height())
                           : QRectF(icon.right() + 6, box.top(), box.right() - icon.right() - 6, box.height());
  painter.setFont(font());
  painter.setPen(look_.dark() ? QColor(Qt::white) : QColor::fromRgba(look_.roles.text));
  painter.drawText(label, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
}

// ---- ProcessButton ----

ProcessButton::ProcessButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(theme::AppTypography::font({700, 16, 1.2, true}));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The early return also compares the text and accessible name now on the widget with shownText().
// A call with equal arguments therefore still goes through when the translated busy text has
// changed.
void ProcessButton::set(bool enabled, const QString& label, bool busy) {
  // Panels set it on every redraw: unchanged, it is not painted again.
  if (enabled == enabled_ && label == label_ && busy == busy_ && isEnabled() == pressable() && text() == shownText() &&
      accessibleName() == shownText()) {
    return;
  }
  enabled_ = enabled;
  busy_ = busy;
  label_ = label;
  // A disabled widget takes no click nor key, so a press can never reach the action.
  setEnabled(pressable());
  setText(shownText());
  setAccessibleName(shownText());
  // spinTimer_ is 0 while no timer runs, so repeated busy calls do not start a second one.
  if (busy_ && !spinTimer_) spinTimer_ = startTimer(16);
  if (!busy_ && spinTimer_) {
    killTimer(spinTimer_);
    spinTimer_ = 0;
  }
  update();
}

QString ProcessButton::shownText() const { return busy_ ? l10n::translate(QStringLiteral("studio.analyzing")) : label_; }

void ProcessButton::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

QSize ProcessButton::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(shownText()) + 80, QFontMetrics(font()).height() + 28}; }

void ProcessButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) setText(shownText());
}

void ProcessButton::timerEvent(QTimerEvent* event) {
  // QAbstractButton has timers of its own, so a foreign id goes on to the base class.
  if (event->timerId() != spinTimer_) return QAbstractButton::timerEvent(event);
  // Six degrees per 16 ms tick make a full turn in 60 ticks, a little under a second.
  spin_ = (spin_ + 6) % 360;
  update();
}

void ProcessButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool live = pressable() || busy_;
  const QRectF box = QRectF(rect()).adjusted(3, 1, -3, -4);
  const qreal radius = std::min<qreal>(look_.layout().processRadius, box.height() / 2);
  const QColor ink = look_.dark() ? QColor(Qt::white) : QColor(Qt::black);
  QColor fill = QColor::fromRgba(theme::AppColors::palette(look_.brand).brand);
  QColor content(Qt::white);
  // Tests enabled_ and not isEnabled(): a busy button is a disabled widget too, but it keeps its
  // brand colour.
  if (!enabled_) {
    fill = withAlpha(ink, 0.08);
    content = withAlpha(ink, 0.35);
  }
  if (enabled_ && live) {
    // Elevation 3: a soft shade under the button.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawRoundedRect(box.translated(0, 2), radius, radius);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  if (isDown()) {
    painter.setBrush(QColor(0, 0, 0, 30));
    painter.drawRoundedRect(box, radius, radius);
  }
  if (hasFocus() && controls::FocusVisible::instance().value()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(look_.roles.focus), 2));
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  }
  const QString shown = shownText();
  const QFontMetricsF metrics(font());
  const qreal iconSize = busy_ ? 18 : 20;
  const qreal total = iconSize + 8 + metrics.horizontalAdvance(shown);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Icon, gap and text are centred as one block: a 100 pixel label with the 20 pixel arrow makes
  // 128, starting 64 left of the centre.
  const qreal start = box.center().x() - total / 2;
  const QRectF icon(rtl ? start + total - iconSize : start, box.center().y() - iconSize / 2, iconSize, iconSize);
  const QRectF label(rtl ? start : start + iconSize + 8, box.top(), total - iconSize - 8, box.height());
  if (busy_) {
    painter.setPen(QPen(content, 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // drawArc() counts in sixteenths of a degree, with positive angles anticlockwise. The minus
    // sign turns the ring clockwise, and 270 degrees leave a quarter open.
    painter.drawArc(icon.adjusted(1, 1, -1, -1), -spin_ * 16, 270 * 16);
  } else {
    // The arrow points the way the label reads: towards it from the leading side.
    QPainterPath arrow;
    const QRectF a = rtl ? icon.adjusted(4, 4, -5, -4) : icon.adjusted(5, 4, -4, -4);
    const qreal flat = rtl ? a.right() : a.left();
    arrow.moveTo(flat, a.top());
    arrow.lineTo(rtl ? a.left() : a.right(), a.center().y());
    arrow.lineTo(flat, a.bottom());
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(content);
    painter.drawPath(arrow);
  }
  painter.setPen(content);
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeading, shown);
}

}  // namespace app::studio
