/*
 * Fades a widget in while it slides up to its resting place: one animation from 0 to 1 drives both
 * the opacity effect and the position, and the finish handler puts both back to normal. The widget
 * is parent of the effect and the animation, so they go with it.
 */
#include "widgets/theme/app_transitions.h"

#include "widgets/theme/app_colors.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QWidget>

namespace app::theme {

std::chrono::milliseconds AppTransitions::duration(bool animations) {
  return animations ? kSwitchDuration : std::chrono::milliseconds(0);
}

std::chrono::milliseconds AppTransitions::duration() { return duration(Appearance::current().animations); }

QAbstractAnimation* AppTransitions::fadeSlideIn(QWidget* widget, std::chrono::milliseconds length) {
  if (widget == nullptr || length.count() <= 0) return nullptr;
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0.0);
  widget->setGraphicsEffect(effect);
  const QPoint rest = widget->pos();
  // A widget 500 px high starts qRound(500 * 0.03) = 15 px low; at t = 0.5 it is still qRound(7.5)
  // = 8 px low.
  const int offset = qRound(widget->height() * kSlideOffset);
  auto* animation = new QVariantAnimation(widget);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(static_cast<int>(length.count()));
  QPointer<QWidget> target = widget;
  QObject::connect(animation, &QVariantAnimation::valueChanged, widget, [target, effect, rest, offset](const QVariant& v) {
    if (target.isNull()) return;
    const double t = v.toDouble();
    effect->setOpacity(t);
    target->move(rest.x(), rest.y() + qRound(offset * (1.0 - t)));
  });
  QObject::connect(animation, &QVariantAnimation::finished, widget, [target, rest] {
    if (target.isNull()) return;
    target->move(rest);
    // Without the effect the widget paints directly again (and cheaper).
    target->setGraphicsEffect(nullptr);
  });
  // The animation deletes itself when it stops, so a caller that keeps the returned pointer longer
  // should hold it in a QPointer.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
  return animation;
}

QAbstractAnimation* AppTransitions::responsiveFadeSlideIn(QWidget* widget) { return fadeSlideIn(widget, duration()); }

}  // namespace app::theme
