/*
 * Keeps one eased value per key in a hash and reports its steps through changed. An entry is made
 * when a key is first turned on and dropped when it settles at 0, so a missing key reads as level
 * 0 with its target off. The animation handlers look their entry up by key on each call, since the
 * hash may have moved or dropped it meanwhile.
 */
#include "features/assistant/ui/assistant_fades.h"

#include <QtCore/QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace app::assistant {

FadeLevels::FadeLevels(int durationMs, QObject* parent) : QObject(parent), durationMs_(durationMs) {}

void FadeLevels::setTarget(const QString& key, bool on) {
  if (key.isEmpty()) return;
  auto found = fades_.find(key);
  if (found == fades_.end()) {
    if (!on) return;
    found = fades_.insert(key, Fade{});
  }
  // A key already on its way to this end, or resting there, is left alone; restarting it on
  // repeated calls would begin the easing again each time.
  if (found->on == on && (found->animation || found->level == (on ? 1.0 : 0.0))) return;
  found->on = on;
  if (!found->animation) {
    auto* animation = new QVariantAnimation(this);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, key](const QVariant& value) {
      auto fade = fades_.find(key);
      if (fade == fades_.end()) return;
      fade->level = value.toReal();
      Q_EMIT changed(key);
    });
    // Erasing comes before changed is emitted, so a listener that asks for the level of a
    // faded-out key reads 0 from the missing entry.
    connect(animation, &QVariantAnimation::finished, this, [this, key] {
      auto fade = fades_.find(key);
      if (fade == fades_.end()) return;
      fade->level = fade->on ? 1.0 : 0.0;
      fade->animation->deleteLater();
      fade->animation = nullptr;
      if (!fade->on) fades_.erase(fade);
      Q_EMIT changed(key);
    });
    found->animation = animation;
  }
  QVariantAnimation* animation = found->animation;
  animation->stop();
  // With durationMs_ 120, a level of 0.25 that is turned off takes 120 * 0.25 = 30 ms.
  const qreal from = found->level;
  const qreal to = on ? 1.0 : 0.0;
  // The part of the way still to go takes its part of the time.
  animation->setDuration(std::max(1, int(std::lround(durationMs_ * std::abs(to - from)))));
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->start();
}

void FadeLevels::snap(const QString& key, bool on) {
  if (key.isEmpty()) return;
  auto found = fades_.find(key);
  // A running animation has to stop first, or its next step would overwrite the level set here.
  if (found != fades_.end() && found->animation) {
    found->animation->stop();
    found->animation->deleteLater();
    found->animation = nullptr;
  }
  if (!on) {
    if (found != fades_.end()) fades_.erase(found);
  } else {
    fades_[key] = Fade{1.0, true, nullptr};
  }
  Q_EMIT changed(key);
}

qreal FadeLevels::level(const QString& key) const {
  const auto found = fades_.constFind(key);
  return found == fades_.constEnd() ? 0.0 : found->level;
}

bool FadeLevels::target(const QString& key) const {
  const auto found = fades_.constFind(key);
  return found != fades_.constEnd() && found->on;
}

bool FadeLevels::isFading() const {
  for (const Fade& fade : fades_) {
    if (fade.animation) return true;
  }
  return false;
}

// Clamping t makes values outside 0 to 1 yield one of the two end colours.
QColor mixFadeColors(const QColor& from, const QColor& to, qreal t) {
  t = std::clamp<qreal>(t, 0, 1);
  const auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                          mix(from.alphaF(), to.alphaF()));
}

}  // namespace app::assistant
