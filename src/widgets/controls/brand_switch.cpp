/*
 * Paints an on/off switch as two layers: the button draws the track, and a child widget above it
 * draws the round thumb. A click reports the opposite value and leaves the picture alone; setValue
 * then moves position_ from one end to the other, and each repaint places the thumb from it. The
 * list tile holds such a switch purely as a display, with no callback of its own, and reports
 * clicks and keys through the tile's callback.
 */
#include "widgets/controls/brand_switch.h"

#include "widgets/controls/focus_rings.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace app::controls {
namespace {

// The numbers fit together: 3 + 16 + 3 gives the height of 22, and 40 - 2 * 3 - 16 leaves the
// thumb 18 px to travel, its left edge going from 3 to 21.
constexpr int kSwitchTrackWidth = 40;
constexpr int kSwitchTrackHeight = 22;
constexpr int kSwitchThumb = 16;
constexpr int kSwitchInset = 3;

// The thumb's widget is 20 by 21 px, larger than its 16 px circle. The circle starts at (2, 2), so
// whoever places the widget must subtract 2 from both coordinates.
class SwitchThumb final : public QWidget {
 public:
  explicit SwitchThumb(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("brand_switch_thumb"));
    // Mouse events over the thumb go to the button below it, so the whole track acts as one
    // target.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Room for the shadow below the circle.
    setFixedSize(kSwitchThumb + 4, kSwitchThumb + 5);
  }
  void setColour(const QColor& colour) {
    // The track sets the colour while it paints; repainting for the same colour would ask the
    // track (under the transparent thumb) to paint again, forever.
    if (colour == colour_) return;
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, kSwitchThumb, kSwitchThumb);
    // A small shadow: black at 16 %, one pixel down, softened.
    for (int i = 2; i >= 1; --i) {
      p.setPen(Qt::NoPen);
      // Two faint ellipses overlap, the wider drawn first: alpha 41 / 3 = 13 grown by 1 px, then
      // 41 / 2 = 20 grown by half a pixel.
      p.setBrush(QColor(0, 0, 0, 41 / (i + 1)));
      p.drawEllipse(circle.translated(0, 1).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5));
    }
    p.setBrush(colour_);
    p.drawEllipse(circle);
  }

 private:
  QColor colour_;
};

}  // namespace

BrandSwitch::BrandSwitch(bool value, ChangeCallback onChanged, QWidget* parent)
    : QAbstractButton(parent), value_(value), onChanged_(std::move(onChanged)), position_(value ? 1 : 0) {
  setObjectName(QStringLiteral("brand_switch_track"));
  // The checked state follows value_ through setValue. A click does not flip it, because
  // nextCheckState is overridden to do nothing.
  setCheckable(true);
  setChecked(value);
  setFixedSize(kSwitchTrackWidth, kSwitchTrackHeight);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The switch shows keyboard focus itself, as a thicker border in paintEvent.
  setProperty("focusRing", false);
  thumb_ = new SwitchThumb(this);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(160);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  // Each step only stores the position and asks for a repaint; paintEvent is what moves the thumb.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    position_ = v.toDouble();
    update();
  });
  // With value_ false a click calls back with true. If the owner does not answer with setValue,
  // the next click reports true again. The callback is read at click time, so setOnChanged needs
  // no new connection.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onChanged_) onChanged_(!value_);
  });
  // Whether focus is shown can change while this switch keeps it, and then no focus event arrives
  // to repaint the border.
  connect(&FocusVisible::instance(), &FocusVisible::changed, this, [this] { update(); });
}

// Does not run the callback: setChecked emits toggled, not clicked, so an owner may call this from
// inside its own callback. An equal value returns early and leaves a running slide alone.
void BrandSwitch::setValue(bool value) {
  if (value == value_) return;
  value_ = value;
  setChecked(value);
  animation_->stop();
  if (!theme::Appearance::current().animations || !isVisible()) {
    position_ = value ? 1 : 0;
    update();
    return;
  }
  // Starts from where the thumb is now, so a change in mid-slide does not jump: turned off at 0.4,
  // it goes from 0.4 to 0.
  animation_->setStartValue(position_);
  animation_->setEndValue(value ? 1.0 : 0.0);
  animation_->start();
}

// Applies only while the switch is on; no value brings back the theme's accent.
void BrandSwitch::setActiveColor(std::optional<QColor> colour) {
  activeColour_ = std::move(colour);
  update();
}

void BrandSwitch::setActiveThumbColor(std::optional<QColor> colour) {
  thumbColour_ = std::move(colour);
  update();
}

// Depends on value_ and not on position_, so the colour changes at once while the thumb is still
// sliding. The roles are read on each call, so a repaint picks up the current theme.
QColor BrandSwitch::trackColour() const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  return value_ ? activeColour_.value_or(QColor::fromRgba(roles.accent)) : QColor::fromRgba(roles.surface3);
}

QColor BrandSwitch::thumbColour() const {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  return value_ ? thumbColour_.value_or(QColor::fromRgba(roles.onAccent)) : QColor::fromRgba(roles.textSecondary);
}

void BrandSwitch::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool ring = hasFocus() && FocusVisible::instance().value();
  const qreal width = ring ? 2 : 1;
  QColor border = ring ? QColor::fromRgba(roles.focus)
                       : (value_ ? trackColour() : QColor::fromRgba(roles.outline));
  // A pen is centred on its path, so the track is inset by half the border's width (0.5 or 1 px)
  // to keep the stroke inside the widget.
  const QRectF track = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  p.setPen(QPen(border, width));
  p.setBrush(trackColour());
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const qreal travel = kSwitchTrackWidth - 2 * kSwitchInset - kSwitchThumb;
  const qreal x = kSwitchInset + travel * position_;
  // At position 0.5 the circle belongs at x = 3 + 18 * 0.5 = 12, so the widget goes to 10; the 2
  // is its margin around the circle.
  thumb_->move(qRound(x) - 2, kSwitchInset - 2);
  static_cast<SwitchThumb*>(thumb_)->setColour(thumbColour());
}

// Adds Enter, while Space is left to QAbstractButton. Auto-repeat is excluded so that a held key
// toggles once.
void BrandSwitch::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void BrandSwitch::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  update();
}

void BrandSwitch::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  update();
}

BrandSwitchListTile::BrandSwitchListTile(bool value, BrandSwitch::ChangeCallback onChanged, const QString& title,
                                         const QString& subtitle, AppGlyph leading, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("BrandSwitchListTile"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Makes the row repaint when the pointer enters or leaves, which the hover fill in paintEvent
  // relies on.
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(16);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  if (leading != AppGlyph::none) {
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(leading, QColor::fromRgba(roles.textSecondary), 24, devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setObjectName(QStringLiteral("brand_switch_tile_title"));
  titleLabel->setFont(theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::bodyLarge)));
  texts->addWidget(titleLabel);
  if (!subtitle.isEmpty()) {
    auto* subtitleLabel = new QLabel(subtitle, this);
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setObjectName(QStringLiteral("brand_switch_tile_subtitle"));
    subtitleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(roles.textSecondary).name()));
    texts->addWidget(subtitleLabel);
  }
  row->addLayout(texts, 1);
  // The row takes focus and clicks; the switch only shows the value.
  switch_ = new BrandSwitch(value, {}, this);
  switch_->setFocusPolicy(Qt::NoFocus);
  // A click on the switch lands on the row, so it is reported once, by the row's release handler.
  switch_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  setAccessibleName(title);
}

// A row can be shown many times; the check on ring_ keeps it to one ring.
void BrandSwitchListTile::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The ring is a sibling of the row: made once the row has its parent.
  if (!ring_ && parentWidget() != nullptr) ring_ = new KeyboardFocusRing(this, {});
}

void BrandSwitchListTile::setValue(bool value) { switch_->setValue(value); }

// Letting go outside the row cancels the click. The value shown stays the same until the owner
// calls setValue.
void BrandSwitchListTile::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onChanged_) {
    onChanged_(!switch_->value());
  }
}

// Here Space acts on the press, like Enter, since a plain QWidget has no click handling for keys.
void BrandSwitchListTile::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !event->isAutoRepeat()) {
    if (onChanged_) onChanged_(!switch_->value());
    return;
  }
  QWidget::keyPressEvent(event);
}

void BrandSwitchListTile::paintEvent(QPaintEvent*) {
  if (!underMouse()) return;
  QPainter p(this);
  QColor hover = QColor::fromRgba(theme::AppColors::roles().surface3);
  hover.setAlphaF(0.6);
  p.fillRect(rect(), hover);
}

}  // namespace app::controls
