#pragma once

// What the picture-in-picture window shows: the video filling it, a title bar with back-to-app,
// open-player and close, and while the pointer is over it (and 2 s after it left) a play/pause
// button, a progress strip with the times and a resize grip. Dragging the picture or the title
// moves the window; the grip resizes it. It never talks to the host: its three actions end the
// session through the window program, play/pause and seeking act on the player directly.

#include "core/config/brand_config.h"
#include "core/utils/task_forward.h"
#include "features/player/domain/desktop_pip_protocol.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTimer;
class QToolButton;
class QGraphicsOpacityEffect;

namespace app::player {

class AdaptiveVideoOutput;
class MediaPlayer;
class VideoOutput;
class PipHoverFades;
class PipProgressStrip;
class PipResizeGrip;

class SystemPipView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHoverGraceMs = 2000;
  using Action = std::function<QCoro::Task<bool>()>;

  struct Inputs {
    std::shared_ptr<MediaPlayer> player;
    std::shared_ptr<VideoOutput> videoOutput;
    QString title;
    Action onBackToApp;
    Action onOpenPlayer;
    Action onClose;
    QString backToAppLabel;
    QString openPlayerLabel;
    QString closeLabel;
    // The build's brand unless told.
    core::Brand brand = core::BrandConfig::current().brand();
  };

  explicit SystemPipView(Inputs inputs, QWidget* parent = nullptr);
  ~SystemPipView() override;

  // "00:00", "59:59", "01:02:03", "125:00:00".
  static QString formatDuration(qint64 ms);
  // A non-empty label wins, else the fallback (the window has no text lookup).
  static QString label(const QString& given, const QString& fallback);

  bool hovering() const;
  bool finishing() const { return finishing_; }
  QToolButton* backToAppButton() const { return backToApp_; }
  QToolButton* openPlayerButton() const { return openPlayer_; }
  QToolButton* closeButton() const { return close_; }
  QToolButton* playButton() const { return play_; }
  PipProgressStrip* progressStrip() const { return progress_; }
  QWidget* resizeGrip() const;
  AdaptiveVideoOutput* videoFrame() const { return video_; }
  void setTitle(const QString& title);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void finish(const Action& action);
  QCoro::Task<void> runFinish(Action action);
  void refreshPlaying();
  void layoutChildren();

  Inputs inputs_;
  AdaptiveVideoOutput* video_ = nullptr;
  QWidget* titleBar_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* backToApp_ = nullptr;
  QToolButton* openPlayer_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* play_ = nullptr;
  PipProgressStrip* progress_ = nullptr;
  PipResizeGrip* grip_ = nullptr;
  std::unique_ptr<PipHoverFades> fades_;
  QTimer* hoverTimer_ = nullptr;
  bool finishing_ = false;
};

// The bottom strip: a 4-high bar in a 12-high tap strip, with the position and the duration
// under it; a press seeks to its share of the duration.
class PipProgressStrip final : public QWidget {
  Q_OBJECT
 public:
  PipProgressStrip(std::shared_ptr<MediaPlayer> player, core::Brand brand, QWidget* parent = nullptr);
  qint64 positionMs() const { return position_; }
  qint64 durationMs() const { return duration_; }
  // Where a press at x of the strip seeks to.
  qint64 seekTargetFor(double x) const;
  QSize sizeHint() const override { return {320, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::shared_ptr<MediaPlayer> player_;
  core::Brand brand_;
  qint64 position_ = 0;
  qint64 duration_ = 0;
};

class PipResizeGrip final : public QWidget {
  Q_OBJECT
 public:
  explicit PipResizeGrip(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace app::player
