/*
 * Keeps the child view filling the frame and asks the `VideoOutput` to render at a size worked out
 * from layout, source size, fit and pixel ratio. Changes to these meet in scheduleResize(), which
 * drops near repeats and restarts one timer; when it fires, applyResize() sends the latest target.
 * resizeGeneration_ rises when earlier requests go stale, and an answer that arrives under another
 * generation is ignored. The source size is followed only while the widget is shown.
 */
#include "features/player/ui/adaptive_video_output.h"

#include "core/utils/detached_task.h"
#include "features/player/public/media_player.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>

#include <cmath>
#include <cstdlib>

namespace app::player {

AdaptiveVideoOutput::AdaptiveVideoOutput(std::shared_ptr<VideoOutput> output, QWidget* child, VideoFit fit,
                                         bool adaptiveSizing, QWidget* parent)
    : QWidget(parent), fit_(fit), adaptive_(adaptiveSizing) {
  setObjectName(QStringLiteral("adaptive_video_output"));
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kDebounceMs);
  connect(timer_, &QTimer::timeout, this, [this] { applyResize(pendingTarget_, resizeGeneration_); });
  setVideoOutput(std::move(output), child);
}

AdaptiveVideoOutput::~AdaptiveVideoOutput() {
  ++resizeGeneration_;
  unbindSourceSize();
}

bool AdaptiveVideoOutput::resizePending() const { return timer_->isActive(); }

// Both sides must be close: 1280x720 and 1300x730 differ by 20 and 10, so they are near, while
// 1304x720 differs by exactly 24 in width and is not.
bool AdaptiveVideoOutput::isNear(const std::optional<QSize>& a, const QSize& b) {
  if (!a) return false;
  return std::abs(a->width() - b.width()) < kNearPixels && std::abs(a->height() - b.height()) < kNearPixels;
}

void AdaptiveVideoOutput::setVideoOutput(std::shared_ptr<VideoOutput> output, QWidget* child) {
  if (child != child_) {
    // The old view belongs to its output, which may live on elsewhere (a hand-off).
    if (child_ && child_->parentWidget() == this) {
      child_->hide();
      child_->setParent(nullptr);
    }
    child_ = child;
    if (child_) {
      child_->setParent(this);
      child_->setGeometry(rect());
      // setParent() hides a widget in Qt, so show() has to come after it.
      child_->show();
    }
  }
  if (output == output_) return;
  // The recorded sizes describe the old output. Kept, they could make isNear() skip the first
  // request to the new one.
  ++resizeGeneration_;
  timer_->stop();
  unbindSourceSize();
  output_ = std::move(output);
  lastRequested_.reset();
  lastApplied_.reset();
  resetRequested_ = false;
  if (isVisible()) bindSourceSize();
}

void AdaptiveVideoOutput::setFit(VideoFit fit) {
  if (fit == fit_) return;
  fit_ = fit;
  scheduleResize();
}

void AdaptiveVideoOutput::setAdaptiveSizing(bool on) {
  if (on == adaptive_) return;
  adaptive_ = on;
  scheduleResize();
}

// Safe to repeat: the old subscription goes first, so a second show does not double the signal.
// The current size is read directly, since the signal tells only of later changes.
void AdaptiveVideoOutput::bindSourceSize() {
  const int generation = ++bindingGeneration_;
  QObject::disconnect(sourceSubscription_);
  if (!output_ || !output_->player()) return;
  MediaPlayer* player = output_->player().get();
  sourceWidth_ = player->videoWidth();
  sourceHeight_ = player->videoHeight();
  sourceSubscription_ = connect(player, &MediaPlayer::videoSizeChanged, this, [this, generation](int w, int h) {
    if (generation != bindingGeneration_ || (w == sourceWidth_ && h == sourceHeight_)) return;
    sourceWidth_ = w;
    sourceHeight_ = h;
    scheduleResize();
  });
}

void AdaptiveVideoOutput::unbindSourceSize() {
  ++bindingGeneration_;
  QObject::disconnect(sourceSubscription_);
}

void AdaptiveVideoOutput::showEvent(QShowEvent* event) {
  bindSourceSize();
  QWidget::showEvent(event);
}

void AdaptiveVideoOutput::hideEvent(QHideEvent* event) {
  // Removed from the screen: pending work is stale; the output keeps its size.
  ++resizeGeneration_;
  timer_->stop();
  unbindSourceSize();
  QWidget::hideEvent(event);
}

void AdaptiveVideoOutput::resizeEvent(QResizeEvent* event) {
  if (child_) child_->setGeometry(rect());
  const QSize size = event->size();
  if (size.width() > 0 && size.height() > 0 && size.width() < QWIDGETSIZE_MAX && size.height() < QWIDGETSIZE_MAX) {
    layoutSize_ = QSizeF(size);
    devicePixelRatio_ = devicePixelRatioF();
    scheduleResize();
  } else if (layoutSize_) {
    // With no usable layout the last request is forgotten, so the same size coming back is
    // requested again.
    layoutSize_.reset();
    lastRequested_.reset();
    ++resizeGeneration_;
    timer_->stop();
  }
  QWidget::resizeEvent(event);
}

void AdaptiveVideoOutput::scheduleResize() {
  if (!output_) return;
  if (!adaptive_) {
    if (resetRequested_) return;
    // One reset is enough until it fails or adaptive sizing is turned on again; the flag bars
    // repeats.
    resetRequested_ = true;
    const int generation = ++resizeGeneration_;
    timer_->stop();
    lastRequested_.reset();
    lastApplied_.reset();
    QPointer<AdaptiveVideoOutput> self(this);
    // The lambda captures nothing: its parameters are copied into the coroutine frame, so they
    // outlive this call, and the QPointer tells whether the widget did.
    core::runDetached(
        [](QPointer<AdaptiveVideoOutput> self, std::shared_ptr<VideoOutput> output, int generation) -> QCoro::Task<void> {
          const core::Result<void> reset = co_await output->resetSize();
          if (self && reset.isFailure() && self->resizeGeneration_ == generation) self->resetRequested_ = false;
        }(self, output_, generation),
        QStringLiteral("[Player]"));
    return;
  }
  resetRequested_ = false;
  if (!layoutSize_) return;
  const QSize target = calculateAdaptiveVideoOutputSize(fit_, *layoutSize_, QSize(sourceWidth_, sourceHeight_),
                                                        devicePixelRatio_);
  if (target.isEmpty()) return;
  // The comparison is with the last request, not the last layout, so small steps add up: after a
  // request 1000 wide, 1010 and 1020 are skipped and 1030 goes through.
  if (isNear(lastRequested_, target)) return;
  lastRequested_ = target;
  ++resizeGeneration_;
  pendingTarget_ = target;
  timer_->start();
}

void AdaptiveVideoOutput::applyResize(QSize target, int generation) {
  if (!isVisible() || generation != resizeGeneration_ || !output_) return;
  if (isNear(lastApplied_, target)) return;
  QPointer<AdaptiveVideoOutput> self(this);
  core::runDetached(
      [](QPointer<AdaptiveVideoOutput> self, std::shared_ptr<VideoOutput> output, QSize target,
         int generation) -> QCoro::Task<void> {
        const core::Result<void> applied = co_await output->setSize(target.width(), target.height());
        if (!self || self->resizeGeneration_ != generation) co_return;
        if (applied.isSuccess()) {
          if (self->isVisible()) self->lastApplied_ = target;
        } else {
          // Forgetting the failed request lets the next change ask for the same target again.
          self->lastRequested_.reset();
        }
      }(self, output_, target, generation),
      QStringLiteral("[Player]"));
}

}  // namespace app::player
