#pragma once

// The floating video card: the running video of the full player or the right panel goes on here
// through the adaptive video output. It shows the title, a play/pause button while hovered and a
// progress line, moves with a drag and grows or shrinks by its corner handle (240 … 640 wide, 16:9,
// remembered), and offers expand (the full video player takes the same instance and output over),
// picture-in-picture and close (both the shell's actions). It never pauses or disposes the player.

#include "core/config/brand_config.h"
#include "features/player/playback_session.h"
#include "features/player/ui/mini_overlay_card.h"

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace app::player {

class AdaptiveVideoOutput;
class PlaybackServicesHolder;
class VideoOutput;

struct MiniVideoPlayerInputs {
  std::shared_ptr<MediaPlayer> player;
  std::shared_ptr<VideoOutput> controller;
  QString title;
  // Absent: the button stays disabled.
  std::function<void()> onPictureInPicture;
  std::function<void()> onClose;
};

struct MiniVideoPlayerDependencies {
  PlaybackServicesHolder* playback = nullptr;
  // Pushes the full video player taking `state`'s player and output over.
  std::function<void(const MiniVideoPlayerState& state, qint64 positionMs, bool playing)> openVideoPlayer;
  std::optional<core::Brand> brand;
};

class MiniVideoPlayer final : public MiniOverlayCard {
  Q_OBJECT
 public:
  static constexpr double kMinWidth = 240;
  static constexpr double kMaxWidth = 640;

  MiniVideoPlayer(MiniVideoPlayerInputs inputs, MiniVideoPlayerDependencies dependencies, QWidget* parent = nullptr);
  ~MiniVideoPlayer() override;

  // The shown size for a stored width: clamped to 240 … min(640, W − 40), 16:9.
  static QSizeF shownSizeFor(double storedWidth, QSizeF window);
  double storedWidth() const { return width_; }
  double storedHeight() const { return height_; }
  void handleExpand();

  // Test hooks for what a drag on the handle does.
  void beginResize();
  void resizeBy(double dx);
  void endResize();
  bool isResizing() const { return resizing_; }

  AdaptiveVideoOutput* videoFrame() const { return videoFrame_; }
  QToolButton* expandButton() const { return expand_; }
  QToolButton* pipButton() const { return pip_; }
  QToolButton* closeButton() const { return close_; }
  QToolButton* playButton() const { return play_; }
  QWidget* resizeHandle() const { return handle_; }
  double progressValue() const;

 protected:
  QSizeF cardSize(QSizeF window) const override { return shownSizeFor(width_, window); }
  bool startsMove(QWidget* child) const override;
  void hoverChanged() override;
  void playingChanged() override;
  void loadSavedGeometry() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void build();
  void retranslate();
  void refreshPlayButton();
  void refreshProgress(std::optional<qint64> position = std::nullopt);
  QColor accent() const;

  MiniVideoPlayerInputs inputs_;
  MiniVideoPlayerDependencies deps_;
  double width_ = 400;
  double height_ = 240;
  bool resizing_ = false;
  AdaptiveVideoOutput* videoFrame_ = nullptr;
  QWidget* topBar_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* expand_ = nullptr;
  QToolButton* pip_ = nullptr;
  QToolButton* close_ = nullptr;
  QToolButton* play_ = nullptr;
  QWidget* progress_ = nullptr;
  QWidget* handle_ = nullptr;
  QWidget* frame_ = nullptr;
  QWidget* shade_ = nullptr;
  std::optional<qint64> streamDuration_;
  qint64 lastPosition_ = 0;
  QList<QMetaObject::Connection> connections_;
};

}  // namespace app::player
