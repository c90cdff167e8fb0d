/*
 * Runs three animations that write their value into a field and then call the matching reaction,
 * so the owner reads a fresh value when told. The shake ends by itself, the auto-paste glow goes
 * up, holds and comes back, and the busy glow turns round at each end while stillBusy agrees. Once
 * stopAll has set stopped_, no start works and no reaction is called.
 */
#include "features/home/header/header_glows.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>

namespace app::home {

namespace {

// Reactions may be left empty; calling an empty std::function would throw.
void tell(const std::function<void()>& reaction) {
  if (reaction) reaction();
}

}  // namespace

HeaderGlows::HeaderGlows(Reactions reactions, QObject* parent)
    : QObject(parent),
      reactions_(std::move(reactions)),
      shake_(new QVariantAnimation(this)),
      autoPaste_(new QVariantAnimation(this)),
      busy_(new QVariantAnimation(this)) {
  // Attention: 240 ms over four segments of lengths 1, 2, 2, 1.
  shake_->setDuration(240);
  // In time the segments are 40, 80, 80 and 40 ms: to -5, across to 5, back to -3 and home to 0.
  shake_->setKeyValueAt(0.0, 0.0);
  shake_->setKeyValueAt(1.0 / 6.0, -5.0);
  shake_->setKeyValueAt(3.0 / 6.0, 5.0);
  shake_->setKeyValueAt(5.0 / 6.0, -3.0);
  shake_->setKeyValueAt(1.0, 0.0);
  connect(shake_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (stopped_) return;
    shakeOffset_ = value.toDouble();
    tell(reactions_.shakeMoved);
  });
  connect(shake_, &QAbstractAnimation::finished, this, [this] {
    if (stopped_) return;
    shakeOffset_ = 0;
    tell(reactions_.shakeMoved);
  });

  autoPaste_->setDuration(600);
  autoPaste_->setStartValue(0.0);
  autoPaste_->setEndValue(1.0);
  autoPaste_->setEasingCurve(QEasingCurve::InOutCubic);
  connect(autoPaste_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (stopped_) return;
    autoPasteGlow_ = value.toDouble();
    tell(reactions_.autoPasteMoved);
  });
  connect(autoPaste_, &QAbstractAnimation::finished, this, [this] {
    if (stopped_) return;
    if (autoPaste_->direction() == QAbstractAnimation::Forward) {
      // Up in 600 ms, held 400, down in 600: done comes after about 1600 ms. With this as context
      // the timer call is dropped if the object is destroyed.
      QTimer::singleShot(400, this, [this] {
        if (stopped_) return;
        autoPaste_->setDirection(QAbstractAnimation::Backward);
        autoPaste_->start();
      });
      return;
    }
    autoPasteGlow_ = 0;
    tell(reactions_.autoPasteMoved);
    const std::function<void()> done = reactions_.autoPasteDone;
    tell(done);
  });

  busy_->setDuration(2000);
  busy_->setStartValue(0.0);
  busy_->setEndValue(1.0);
  busy_->setEasingCurve(QEasingCurve::InOutSine);
  connect(busy_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (stopped_) return;
    busyGlow_ = value.toDouble();
    tell(reactions_.busyMoved);
  });
  connect(busy_, &QAbstractAnimation::finished, this, [this] {
    // Back and forth for as long as the home screen is busy.
    if (stopped_ || !reactions_.stillBusy || !reactions_.stillBusy()) return;
    busy_->setDirection(busy_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                          : QAbstractAnimation::Forward);
    busy_->start();
  });
}

HeaderGlows::~HeaderGlows() { stopAll(); }

// Final, as nothing sets stopped_ back. The flag goes up first, so a handler that still runs does
// nothing.
void HeaderGlows::stopAll() {
  stopped_ = true;
  for (QVariantAnimation* animation : {shake_, autoPaste_, busy_}) animation->stop();
}

bool HeaderGlows::isShaking() const { return shake_->state() == QAbstractAnimation::Running; }
bool HeaderGlows::isBusyRunning() const { return busy_->state() == QAbstractAnimation::Running; }

void HeaderGlows::shake() {
  if (stopped_) return;
  ++shakeCount_;
  shake_->stop();
  shake_->start();
}

void HeaderGlows::startAutoPaste() {
  if (stopped_) return;
  autoPaste_->stop();
  autoPaste_->setDirection(QAbstractAnimation::Forward);
  autoPaste_->start();
}

void HeaderGlows::startBusy() {
  if (stopped_) return;
  busy_->stop();
  busy_->setDirection(QAbstractAnimation::Forward);
  busy_->start();
}

// stop() doesn't emit finished, so the sweep isn't turned round. No reaction is called for the
// drop to 0.
void HeaderGlows::stopBusy() {
  busy_->stop();
  busyGlow_ = 0;
}

}  // namespace app::home
