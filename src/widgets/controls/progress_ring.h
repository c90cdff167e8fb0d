#pragma once

// A small indeterminate progress ring in the accent colour: an arc turning once per period, over
// an optional faint track. It turns only while shown and while the desktop allows animations.

#include <QtWidgets/QWidget>

class QVariantAnimation;

namespace app::controls {

class ProgressRing final : public QWidget {
 public:
  struct Look {
    int extent = 22;
    qreal stroke = 2.4;
    int periodMs = 1000;
    // The arc's length in degrees.
    int sweepDegrees = 270;
    // The track's opacity under the arc; 0: no track.
    qreal trackOpacity = 0;
  };

  explicit ProgressRing(Look look, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
  QVariantAnimation* spin_;
  double angle_ = 0;
};

}  // namespace app::controls
