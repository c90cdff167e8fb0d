/*
 * Paints a thin progress bar and eases its fill from one value to the next. The easing exists
 * twice, with the same curve and duration: DownloadProgressAnimations keeps one glide per id and
 * takes the time from its caller, while DownloadProgressBar is a widget driven by its own
 * QVariantAnimation. In both, a new target starts from the value drawn at that moment, and values
 * pass through shownProgressValue first.
 */
#include "features/download_views/list/download_display_progress_bar.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace app::download_views {

// The finite test comes first because clamp would pass NaN through; infinity also gives 0, not 1.
double shownProgressValue(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

QString progressAccessibleText(double value) {
  return QString::number(std::lround(shownProgressValue(value) * 100.0)) + QLatin1Char('%');
}

double progressFillWidth(double value, double width, double height) {
  const double shown = shownProgressValue(value);
  if (!(shown > 0) || !(width > 0)) return 0;
  // On a bar 200 wide and 3 high, 0.005 gives 1 and is raised to 3. The outer min keeps a bar
  // narrower than its height from overflowing.
  return std::min(width, std::max(width * shown, height));
}

void paintDownloadProgressBar(QPainter& painter, const QRectF& area, double value,
                              const DownloadProgressBarColors& colours) {
  if (area.isEmpty()) return;
  const double radius = area.height() / 2;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colours.track);
  painter.drawRoundedRect(area, radius, radius);
  if (const double fill = progressFillWidth(value, area.width(), area.height()); fill > 0) {
    painter.setBrush(colours.fill);
    painter.drawRoundedRect(QRectF(area.left(), area.top(), fill, area.height()), radius, radius);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colours.outline, 1));
  // Inset by half the pen so the 1 px outline stays inside the area.
  const QRectF stroke = area.adjusted(0.5, 0.5, -0.5, -0.5);
  const double strokeRadius = std::max(0.0, stroke.height() / 2);
  painter.drawRoundedRect(stroke, strokeRadius, strokeRadius);
  painter.restore();
}

double DownloadProgressAnimations::valueAt(const Entry& entry, qint64 nowMs) {
  const double t = std::clamp(static_cast<double>(nowMs - entry.startMs) / kDownloadProgressBarAnimationMs, 0.0, 1.0);
  static const QEasingCurve curve(QEasingCurve::OutCubic);
  // Halfway in time OutCubic is at 0.875, so a glide from 0.2 to 0.6 shows 0.55 after 100 ms.
  return entry.from + (entry.to - entry.from) * curve.valueForProgress(t);
}

double DownloadProgressAnimations::drawnValue(qint64 id, double target, qint64 nowMs) {
  const double shown = shownProgressValue(target);
  auto found = entries_.find(id);
  if (found == entries_.end()) {
    // Back-dated by a full duration, so the first appearance counts as a finished glide.
    entries_.insert(id, {shown, shown, nowMs - kDownloadProgressBarAnimationMs});
    return shown;
  }
  // The old entry is read before it is overwritten, so the bar turns from where it stands. An
  // unchanged target leaves the running glide alone.
  if (found->to != shown) *found = {valueAt(*found, nowMs), shown, nowMs};
  return valueAt(*found, nowMs);
}

bool DownloadProgressAnimations::isAnimating(qint64 id, qint64 nowMs) const {
  const auto found = entries_.constFind(id);
  return found != entries_.constEnd() && nowMs - found->startMs < kDownloadProgressBarAnimationMs;
}

QSet<qint64> DownloadProgressAnimations::animatingIds(qint64 nowMs) const {
  QSet<qint64> ids;
  for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
    // The strict comparison matches valueAt, which reaches the target at exactly 200 ms.
    if (nowMs - it->startMs < kDownloadProgressBarAnimationMs) ids.insert(it.key());
  }
  return ids;
}

void DownloadProgressAnimations::retainOnly(const QSet<qint64>& ids) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (ids.contains(it.key())) ++it;
    else it = entries_.erase(it);
  }
}

DownloadProgressBar::DownloadProgressBar(double value, DownloadProgressBarColors colours, QWidget* parent)
    : QWidget(parent), target_(shownProgressValue(value)), colours_(colours) {
  setObjectName(QStringLiteral("download_progress_bar"));
  setFixedHeight(kDownloadProgressBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(progressAccessibleText(target_));
  glide_ = new QVariantAnimation(this);
  glide_->setDuration(kDownloadProgressBarAnimationMs);
  glide_->setEasingCurve(QEasingCurve::OutCubic);
  connect(glide_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

double DownloadProgressBar::drawnValue() const {
  return glide_->state() == QAbstractAnimation::Running ? glide_->currentValue().toDouble() : target_;
}

void DownloadProgressBar::setValue(double value) {
  const double shown = shownProgressValue(value);
  if (shown == target_) return;
  // Read before `target_` changes and the glide stops: a stopped glide makes drawnValue return
  // `target_`, and the bar would jump.
  const double from = drawnValue();
  target_ = shown;
  setAccessibleName(progressAccessibleText(shown));
  glide_->stop();
  glide_->setStartValue(from);
  glide_->setEndValue(shown);
  glide_->start();
}

void DownloadProgressBar::setColours(const DownloadProgressBarColors& colours) {
  if (colours == colours_) return;
  colours_ = colours;
  update();
}

void DownloadProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintDownloadProgressBar(painter, rect(), drawnValue(), colours_);
}

}  // namespace app::download_views
