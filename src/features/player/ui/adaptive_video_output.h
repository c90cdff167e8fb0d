#pragma once

// The frame every video surface shows a player's picture in. It shows the view it is given and,
// while adaptive sizing is on, keeps the player's render target at the pixel size the view really
// takes on screen (never above the source, 8192 a side at most). Resizes wait 120 ms and are
// skipped when both sides move by less than 24 physical pixels; stale requests are dropped by
// generation.

#include "features/player/public/ui/video_output.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QTimer;

namespace app::player {

class AdaptiveVideoOutput final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDebounceMs = 120;
  static constexpr int kNearPixels = 24;

  AdaptiveVideoOutput(std::shared_ptr<VideoOutput> output, QWidget* child, VideoFit fit = VideoFit::contain,
                      bool adaptiveSizing = true, QWidget* parent = nullptr);
  ~AdaptiveVideoOutput() override;

  void setVideoOutput(std::shared_ptr<VideoOutput> output, QWidget* child);
  void setFit(VideoFit fit);
  void setAdaptiveSizing(bool on);

  const std::shared_ptr<VideoOutput>& videoOutput() const { return output_; }
  std::optional<QSize> lastRequestedSize() const { return lastRequested_; }
  std::optional<QSize> lastAppliedSize() const { return lastApplied_; }
  int resizeGeneration() const { return resizeGeneration_; }
  bool resizePending() const;

  // Both sides differ by less than 24; false without a first size.
  static bool isNear(const std::optional<QSize>& a, const QSize& b);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void bindSourceSize();
  void unbindSourceSize();
  void scheduleResize();
  void applyResize(QSize target, int generation);

  std::shared_ptr<VideoOutput> output_;
  QPointer<QWidget> child_;
  VideoFit fit_;
  bool adaptive_;
  std::optional<QSizeF> layoutSize_;
  double devicePixelRatio_ = 1.0;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  std::optional<QSize> lastRequested_;
  std::optional<QSize> lastApplied_;
  int resizeGeneration_ = 0;
  int bindingGeneration_ = 0;
  QTimer* timer_ = nullptr;
  QSize pendingTarget_;
  bool resetRequested_ = false;
  QMetaObject::Connection sourceSubscription_;
};

}  // namespace app::player
