/*
 * Keeps a clickable tile in step with the spec its owner hands over and paints it by hand.
 * setSpec() stores the spec, turns it into enabled state, focus policy, cursor and accessible
 * name, and asks for a repaint when the look has changed; a click runs the stored action. Entering
 * and leaving the tile drive one animation whose value sits in emphasisValue_, and paintEvent()
 * scales the hover fill by it.
 */
#include "features/home/header/icon_column_button.h"

#include "features/home/header/command_bar_layout.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QToolTip>

namespace app::home {

IconColumnButton::IconColumnButton(QWidget* parent)
    : PressableRow(parent), emphasis_(new QVariantAnimation(this)) {
  emphasis_->setDuration(150);
  connect(emphasis_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    emphasisValue_ = value.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A copy: the action may hand the bar new inputs, which replace spec_ while it runs.
    const std::function<void()> action = spec_.action;
    if (action) action();
  });
  // The shared focus visibility can change without a focus event reaching this tile, so the
  // repaint is asked for here.
  connect(&controls::FocusVisible::instance(), &controls::FocusVisible::changed, this, [this] { update(); });
  // hasSpec_ is still false, so this empty spec is applied although it equals spec_, and a new
  // tile starts out disabled.
  setSpec({});
}

void IconColumnButton::setSpec(IconColumnButtonSpec spec) {
  // The header hands over a new spec with every input; a tile that looks the same stays as painted.
  const bool looksSame = spec.icon == spec_.icon && spec.label == spec_.label && spec.tooltip == spec_.tooltip &&
                         spec.iconColour == spec_.iconColour && spec.hoverColour == spec_.hoverColour &&
                         spec.badgeCount == spec_.badgeCount && spec.outlined == spec_.outlined &&
                         spec.textScale == spec_.textScale;
  // Two std::function objects cannot be compared, so actions count as equal when both are set or
  // both are empty. Swapping one action for another is no change here, yet the new one is still
  // stored below.
  const bool sameState = looksSame && static_cast<bool>(spec.action) == static_cast<bool>(spec_.action) &&
                         spec.identifier == spec_.identifier && hasSpec_;
  spec_ = std::move(spec);
  hasSpec_ = true;
  // Only the action may differ: nothing to restyle, no cursor or accessibility events.
  if (sameState) return;
  const bool enabled = static_cast<bool>(spec_.action);
  setEnabled(enabled);
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setObjectName(spec_.identifier);
  setText(spec_.label);
  // The outlined form draws no label, so its tooltip names it for assistive tools.
  setAccessibleName(spec_.outlined ? spec_.tooltip : spec_.label);
  // A change of enabled state repaints on its own.
  if (!looksSame) update();
}

QString IconColumnButton::badgeText() const { return spec_.outlined ? QString() : commandBadgeText(spec_.badgeCount); }

void IconColumnButton::enterEvent(QEnterEvent* event) {
  PressableRow::enterEvent(event);
  if (!isEnabled()) return;
  // Starts from the value reached so far: entering again when the fill has faded to 0.4 runs from
  // 0.4 to 1.0 without a jump.
  emphasis_->stop();
  emphasis_->setStartValue(emphasisValue_);
  emphasis_->setEndValue(1.0);
  emphasis_->start();
}

// Has no enabled check, unlike enterEvent(), so a tile disabled under the pointer still brings
// emphasisValue_ back to 0.
void IconColumnButton::leaveEvent(QEvent* event) {
  PressableRow::leaveEvent(event);
  emphasis_->stop();
  emphasis_->setStartValue(emphasisValue_);
  emphasis_->setEndValue(0.0);
  emphasis_->start();
}

bool IconColumnButton::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Under the tile rather than at the pointer, so it never covers the label.
    if (!spec_.tooltip.isEmpty()) {
      // For a tile 64 px high this is 32 + 32 + 8 = 72, so 8 px below its bottom edge.
      const QPoint below(width() / 2, height() / 2 + height() / 2 + 8);
      QToolTip::showText(mapToGlobal(below), spec_.tooltip, this);
    }
    // Consumed even when the tooltip is empty, so the base class does not handle the event as
    // well.
    return true;
  }
  // update() only queues the paint, so it runs after the base class below has handled the focus
  // change.
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  return PressableRow::event(event);
}

void IconColumnButton::paintEvent(QPaintEvent*) {
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool dark = theme::Appearance::current().brightness == theme::Brightness::dark;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = 12;
  const bool enabled = isEnabled();
  if (enabled && (isHovered() || emphasisValue_ > 0)) {
    // The colour's own alpha is kept as the upper limit: alpha 0.5 at emphasis 0.4 paints at 0.2.
    QColor fill = spec_.hoverColour.isValid() ? spec_.hoverColour : QColor::fromRgba(roles.surface2);
    fill.setAlphaF(fill.alphaF() * emphasisValue_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
  }
  QColor border = QColor::fromRgba(roles.border);
  if (dark && !isHovered()) border.setAlphaF(0.82);
  qreal borderWidth = 1;
  if (isFocusHighlighted()) {
    border = QColor::fromRgba(roles.focus);
    borderWidth = 2;
  }
  painter.setPen(QPen(border, borderWidth));
  painter.setBrush(Qt::NoBrush);
  // A pen straddles its path, so the path moves in by half the pen width: 0.5 px for the plain
  // border, 1 px for the focus ring. Both then end at the edge of the box.
  painter.drawRoundedRect(box.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2), radius,
                          radius);

  const QColor iconColour = spec_.iconColour.isValid() ? spec_.iconColour : QColor::fromRgba(roles.text);
  const QColor muted = QColor::fromRgba(roles.textMuted);
  if (spec_.outlined) {
    // Icon, divider, chevron, centred.
    const qreal total = 22 + 12 + 1 + 12 + 16;
    // The parts add up to 63 px, so the row starts 31.5 px left of the centre.
    qreal x = box.center().x() - total / 2;
    const qreal cy = box.center().y();
    paintHeaderGlyph(painter, HeaderGlyph::layers, QRectF(x, cy - 11, 22, 22), enabled ? iconColour : muted);
    x += 22 + 12;
    painter.setPen(QPen(enabled ? border : muted, 1));
    painter.drawLine(QPointF(x, cy - 12), QPointF(x, cy + 12));
    x += 1 + 12;
    paintHeaderGlyph(painter, HeaderGlyph::chevronDown, QRectF(x, cy - 8, 16, 16), enabled ? iconColour : muted);
    return;
  }

  const QFont labelFont = commandTileLabelFont(spec_.textScale);
  const QFontMetrics metrics(labelFont);
  // Icon, gap and label are centred as one block: a 16 px label line makes it 40 px high, starting
  // 20 px above the centre.
  const qreal contentHeight = 22 + 2 + metrics.height();
  const qreal top = box.center().y() - contentHeight / 2;
  const QRectF iconBox(box.center().x() - 11, top, 22, 22);
  paintHeaderGlyph(painter, spec_.icon, iconBox, enabled ? iconColour : muted);

  const QString badge = badgeText();
  if (!badge.isEmpty()) {
    QFont badgeFont = labelFont;
    badgeFont.setPixelSize(std::max(8, labelFont.pixelSize() - 2));
    badgeFont.setWeight(QFont::Bold);
    const QFontMetrics badgeMetrics(badgeFont);
    const qreal badgeHeight = badgeMetrics.height() + 2;
    // Never narrower than high: at height 14 a digit 6 px wide gives 6 + 8 = 14, a circle, and two
    // digits of 12 px give a 20 px pill.
    const qreal badgeWidth = std::max<qreal>(badgeHeight, badgeMetrics.horizontalAdvance(badge) + 8);
    const QRectF badgeBox(iconBox.right() - badgeWidth / 2, iconBox.top() - badgeHeight / 2, badgeWidth, badgeHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(roles.accent));
    painter.drawRoundedRect(badgeBox, badgeHeight / 2, badgeHeight / 2);
    painter.setFont(badgeFont);
    painter.setPen(QColor::fromRgba(roles.onAccent));
    painter.drawText(badgeBox, Qt::AlignCenter, badge);
  }

  painter.setFont(labelFont);
  painter.setPen(enabled ? iconColour : muted);
  const QRectF labelBox(box.left() + 4, iconBox.bottom() + 2, box.width() - 8, metrics.height());
  painter.drawText(labelBox, Qt::AlignHCenter | Qt::AlignTop,
                   metrics.elidedText(spec_.label, Qt::ElideRight, static_cast<int>(labelBox.width())));
}

}  // namespace app::home
