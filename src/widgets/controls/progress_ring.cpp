/*
 * Paints an arc whose start angle comes from an endless animation. Each tick stores the angle and
 * requests a repaint, and painting only reads what was stored. Showing starts the animation and
 * hiding stops it, so a hidden ring requests no repaints.
 */
#include "widgets/controls/progress_ring.h"

#include "widgets/theme/app_colors.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>

namespace app::controls {

ProgressRing::ProgressRing(Look look, QWidget* parent) : QWidget(parent), look_(look) {
  setFixedSize(look_.extent, look_.extent);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(look_.periodMs);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    angle_ = value.toDouble();
    update();
  });
}

void ProgressRing::showEvent(QShowEvent*) {
  if (theme::Appearance::current().animations) spin_->start();
}

void ProgressRing::hideEvent(QHideEvent*) { spin_->stop(); }

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so half the stroke would otherwise be clipped at the edges.
  const qreal inset = look_.stroke / 2;
  const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
  if (look_.trackOpacity > 0) {
    QColor track = accent;
    track.setAlphaF(look_.trackOpacity);
    painter.setPen(QPen(track, look_.stroke));
    painter.drawEllipse(ring);
  }
  painter.setPen(QPen(accent, look_.stroke, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock; the minus
  // makes the turn clockwise. At 90 the start is -1440, six o'clock.
  painter.drawArc(ring, qRound(-angle_ * 16), look_.sweepDegrees * 16);
}

}  // namespace app::controls
