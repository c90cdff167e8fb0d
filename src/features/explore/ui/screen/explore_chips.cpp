/*
 * Paints two kinds of rounded chip whose look follows progress values between 0 and 1. Pointer
 * events go through runHover() to runChipChange(), which animates hover_ or sets it at once; each
 * animation step stores the value and asks for a repaint, and paintEvent() blends colours from it.
 * A category chip has a second progress for its selection, laid over the hover look. Size hints
 * and paint code share the same paddings, so a change to one has to be matched in the other.
 * Clicks are handed to the callbacks given at construction, which may be empty.
 */
#include "features/explore/ui/screen/explore_chips.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "features/explore/domain/result_text.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace app::explore {
namespace {

QColor chipColour(QRgb rgba) { return QColor::fromRgba(rgba); }
// Scales the alpha the colour already has instead of replacing it: 0.6 on a half-transparent
// colour gives 0.3.
QColor withAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(colour.alphaF() * alpha);
  return colour;
}
// Blends each channel, alpha included, on a straight line: t = 0 gives `from`, t = 1 gives `to`,
// and alphas of 1.0 and 0.12 at t = 0.5 give 0.56. t has to stay within 0 to 1 to keep the
// channels in range.
QColor mix(const QColor& from, const QColor& to, qreal t) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t,
                          from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}
core::Brand chipBrand() { return theme::Appearance::current().brand.value_or(theme::AppColors::runningBrand()); }
bool chipDark() { return theme::Appearance::current().brightness == theme::Brightness::dark; }
// The brand's corner size, capped at half the height so the ends never exceed a half circle: a box
// 32 high allows at most 16.
int chipRadius(int height) {
  return std::min(core::BrandConfig::resolve(chipBrand()).traits().shape.chip, height / 2);
}
// The brand's accent as the theme paints it.
QColor chipAccent() { return chipColour(theme::AppColors::roles().accent); }

// The lambda keeps a reference to `hover`, so the value has to live as long as the chip does; both
// callers pass one of the chip's own members.
void setUpHover(QAbstractButton* chip, QVariantAnimation& animation, qreal& hover) {
  chip->setCursor(Qt::PointingHandCursor);
  chip->setFocusPolicy(Qt::StrongFocus);
  chip->setAttribute(Qt::WA_Hover);
  animation.setDuration(CategoryTabChip::kHoverMs);
  QObject::connect(&animation, &QVariantAnimation::valueChanged, chip, [chip, &hover](const QVariant& value) {
    hover = value.toReal();
    chip->update();
  });
}

// Moves `value` towards its end over the animation, or at once when animations are off or the
// chip is not on screen.
void runChipChange(QAbstractButton* chip, QVariantAnimation& animation, qreal& value, bool on) {
  animation.stop();
  const qreal end = on ? 1.0 : 0.0;
  if (!theme::Appearance::current().animations || !chip->isVisible()) {
    value = end;
    chip->update();
    return;
  }
  // Starts from the current value, so a change reversed at 0.4 runs back from 0.4 rather than from
  // the far end.
  animation.setStartValue(value);
  animation.setEndValue(end);
  animation.start();
}

void runHover(QAbstractButton* chip, QVariantAnimation& animation, qreal& hover, bool on) {
  // Events after the chip left the screen change nothing.
  if (!chip->isVisible()) {
    animation.stop();
    return;
  }
  runChipChange(chip, animation, hover, on);
}

// The light theme lifts a hovered chip by 1.5 % of its height over a soft shadow.
QRectF liftedBox(const QWidget* chip, qreal lift) {
  // Insets of 1 and 2 pixels leave room for the lift and part of the shadow. A chip 36 high has a
  // box of 32 and rises by 0.48 at full lift.
  QRectF box = QRectF(chip->rect()).adjusted(1, 2, -1, -2);
  box.translate(0, -box.height() * 0.015 * lift);
  return box;
}

void paintShadow(QPainter& p, const QRectF& box, qreal radius, qreal strength) {
  if (strength <= 0) return;
  for (int i = 1; i <= 3; ++i) {
    p.setPen(Qt::NoPen);
    // Three translucent layers overlap, each wider and lower than the last, so the shadow is
    // darkest next to the box. At full strength each has an alpha of 10 out of 255; int() rounds
    // down, so below a strength of 0.1 nothing shows.
    p.setBrush(QColor(0, 0, 0, int(10 * strength)));
    p.drawRoundedRect(box.adjusted(-i * 0.5, i * 0.6, i * 0.5, i * 1.0), radius + i, radius + i);
  }
}

}  // namespace

// selection_ starts at its final value, so a chip created selected is painted that way without an
// animation.
CategoryTabChip::CategoryTabChip(QString label, int glyph, QRgb colour, bool selected, std::function<void()> tap,
                                 QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), colour_(colour), selected_(selected), selection_(selected ? 1 : 0) {
  setUpHover(this, hoverAnimation_, hover_);
  selectionAnimation_.setDuration(kHoverMs);
  connect(&selectionAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    selection_ = value.toReal();
    update();
  });
  setLabel(label);
  // A click only runs the callback; the selected look changes through setSelected(), not by the
  // button toggling itself.
  setCheckable(false);
  connect(this, &QAbstractButton::clicked, this, [tap = std::move(tap)] {
    if (tap) tap();
  });
}

void CategoryTabChip::setLabel(const QString& label) {
  setText(plainResultText(label, 80));
  setAccessibleName(text());
  updateGeometry();
  update();
}

void CategoryTabChip::setSelected(bool selected) {
  // Repeating the present state returns early and leaves a running animation undisturbed.
  if (selected == selected_) return;
  selected_ = selected;
  runChipChange(this, selectionAnimation_, selection_, selected);
}

QSize CategoryTabChip::sizeHint() const {
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  QFont selectedFont = font();
  selectedFont.setBold(true);
  // Takes the wider of the two weights, so the chip keeps its size when paintEvent() turns the
  // label bold on selection.
  const int label = std::max(QFontMetrics(bold).horizontalAdvance(text()), QFontMetrics(selectedFont).horizontalAdvance(text()));
  // Padding 16, icon 18, gap 8, padding 12, and 4 more: the box is inset by 1 on each side, which
  // leaves the label 2 pixels to spare.
  return {label + 16 + 18 + 8 + 12 + 4, 36};
}

void CategoryTabChip::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  runHover(this, hoverAnimation_, hover_, true);
}

void CategoryTabChip::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  runHover(this, hoverAnimation_, hover_, false);
}

void CategoryTabChip::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const bool dark = chipDark();
  const QColor own = chipColour(colour_);
  const QColor accent = chipAccent();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The unselected look under its hover, blended into the selected look by the selection's
  // progress: a chip changing either way passes through the states between.
  const qreal chosen = selection_;
  // The lift fades out as the selection comes in: hover 1 with selection 0.25 gives 0.75, and a
  // fully selected chip lies flat.
  const qreal lift = dark ? 0 : hover_ * (1 - chosen);
  const QRectF box = liftedBox(this, lift);
  const qreal radius = chipRadius(int(box.height()));
  paintShadow(p, box, radius, lift);
  QColor fill = chipColour(colours.surface1);
  QColor borderInk = chipColour(colours.border);
  qreal borderWidth = 1;
  if (dark) {
    fill = mix(fill, chipColour(colours.surface3), hover_);
    borderInk = mix(borderInk, withAlpha(own, 0.6), hover_);
    borderWidth = 1 + 0.2 * hover_;
  } else {
    fill = mix(fill, withAlpha(own, 0.12), hover_);
  }
  // Applied after the hover blend, so at a selection of 1 the hover no longer shows in the fill,
  // border colour or border width.
  fill = mix(fill, withAlpha(accent, dark ? 0.16 : 0.10), chosen);
  borderInk = mix(borderInk, withAlpha(accent, 0.6), chosen);
  // Moves from the hover's width towards 1.4: a hovered dark chip at 1.2 and half selected gets
  // 1.3.
  borderWidth += (1.4 - borderWidth) * chosen;
  const QColor ink = mix(own, accent, chosen);
  const QColor labelInk = mix(chipColour(colours.text), accent, chosen);
  QFont labelFont = font();
  // A font weight cannot be blended here, so it switches halfway through.
  if (chosen >= 0.5) labelFont.setBold(true);
  p.setPen(QPen(borderInk, borderWidth));
  p.setBrush(fill);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  if (hasFocus()) {
    p.setPen(QPen(chipColour(colours.focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF icon(rtl ? box.right() - 16 - 18 : box.left() + 16, box.center().y() - 9, 18, 18);
  controls::paintGlyph(p, static_cast<controls::AppGlyph>(glyph_), icon, ink);
  p.setFont(labelFont);
  p.setPen(labelInk);
  // The label takes what lies between the icon and the far padding, and is centred in it. Right to
  // left, the icon sits at the right and the label runs up to its left edge.
  const QRectF label = rtl ? QRectF(box.left() + 12, box.top(), icon.left() - 8 - box.left() - 12, box.height())
                           : QRectF(icon.right() + 8, box.top(), box.right() - 12 - icon.right() - 8, box.height());
  p.drawText(label, Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine,
             QFontMetrics(labelFont).elidedText(text(), Qt::ElideRight, int(label.width())));
}

namespace {

// The round button with a cross inside a recent-search chip. It is a child widget with its own
// clicks, so pressing it does not also run the chip's tap.
class ChipRemoveButton final : public QAbstractButton {
 public:
  explicit ChipRemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::AppSemanticColors colours = theme::AppColors::roles();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
      p.setPen(hasFocus() ? QPen(chipColour(colours.focus), 1.5) : QPen(Qt::NoPen));
      p.setBrush(withAlpha(chipColour(colours.text), 0.10));
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    p.setPen(QPen(chipColour(colours.textSecondary), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Insets of 7 leave a cross of 8 by 8 in the 22-pixel button.
    const QRectF cross = QRectF(rect()).adjusted(7, 7, -7, -7);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
  }
};

}  // namespace

RecentSearchChip::RecentSearchChip(QString text, std::function<void()> tap, std::function<void()> remove,
                                   QWidget* parent)
    : QAbstractButton(parent), remove_(new ChipRemoveButton(this)) {
  setUpHover(this, hoverAnimation_, hover_);
  setText(plainResultText(text, 80));
  setAccessibleName(this->text());
  remove_->setObjectName(QStringLiteral("recent-search-remove"));
  connect(this, &QAbstractButton::clicked, this, [tap = std::move(tap)] {
    if (tap) tap();
  });
  connect(remove_, &QAbstractButton::clicked, this, [remove = std::move(remove)] {
    if (remove) remove();
  });
  // Called by hand with no event to set the remove button's texts for the first time. The chip's
  // own text has to be set by then, as the accessible name includes it.
  changeEvent(nullptr);
}

QSize RecentSearchChip::sizeHint() const {
  // Text counts for at most 240 pixels; paintEvent() elides what is longer.
  const int textWidth = std::min(QFontMetrics(font()).horizontalAdvance(text()), 240);
  // A few pixels over the drawn parts: the frame is inset by one on each side.
  return {12 + 16 + 6 + textWidth + 6 + 22 + 6 + 4, 36};
}

void RecentSearchChip::changeEvent(QEvent* event) {
  if (event) QAbstractButton::changeEvent(event);
  if (!event || event->type() == QEvent::LanguageChange) {
    remove_->setToolTip(l10n::translate(QStringLiteral("common.delete")));
    // Adds the search text so that assistive tools can tell the remove buttons of different chips
    // apart.
    remove_->setAccessibleName(l10n::translate(QStringLiteral("common.delete")) + QStringLiteral(" ") + text());
  }
  // A change of direction need not resize the chip, so the button is moved to the other end by
  // hand. The null event skips the base class.
  if (event && event->type() == QEvent::LayoutDirectionChange) resizeEvent(nullptr);
}

void RecentSearchChip::resizeEvent(QResizeEvent* event) {
  if (event) QAbstractButton::resizeEvent(event);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Leaves 6 pixels at the trailing edge: in a chip 200 wide the button sits at x 172, or at 6
  // right to left.
  remove_->move(rtl ? 6 : width() - 6 - remove_->width(), (height() - remove_->height()) / 2);
}

void RecentSearchChip::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  runHover(this, hoverAnimation_, hover_, true);
}

void RecentSearchChip::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  runHover(this, hoverAnimation_, hover_, false);
}

void RecentSearchChip::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors colours = theme::AppColors::roles();
  const bool dark = chipDark();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal lift = dark ? 0 : hover_;
  const QRectF box = liftedBox(this, lift);
  const qreal radius = chipRadius(int(box.height()));
  paintShadow(p, box, radius, lift);
  QColor fill = chipColour(colours.surface1);
  if (dark) fill = mix(fill, chipColour(colours.surface3), hover_);
  p.setPen(QPen(chipColour(colours.border), 1));
  p.setBrush(fill);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  if (hasFocus()) {
    p.setPen(QPen(chipColour(colours.focus), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
  }
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF icon(rtl ? box.right() - 12 - 16 : box.left() + 12, box.center().y() - 8, 16, 16);
  controls::paintGlyph(p, controls::AppGlyph::search, icon, chipColour(colours.textSecondary));
  // The text runs between the icon and the space kept for the remove button: 6 + 22 + 6 = 34
  // pixels from the box's edge, which matches resizeEvent() and sizeHint().
  const qreal start = rtl ? box.left() + 6 + 22 + 6 : icon.right() + 6;
  const qreal end = rtl ? icon.left() - 6 : box.right() - 6 - 22 - 6;
  p.setPen(chipColour(colours.text));
  p.setFont(font());
  // AlignAbsolute keeps Qt from mirroring the alignment again in a right-to-left layout, as the
  // side is already chosen here.
  p.drawText(QRectF(start, box.top(), end - start, box.height()),
             Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
             QFontMetrics(font()).elidedText(text(), Qt::ElideRight, int(end - start)));
}

}  // namespace app::explore
