#pragma once

// The floating video card: the running video of the full player or the right panel goes on here
// through the adaptive video output. It shows the title, a play/pause button while hovered and a
// progress line, moves with a drag and grows or shrinks by its corner handle (240 … 640 wide, 16:9,
// remembered), and offers expand (the full video player takes the same instance and output over),
// picture-in-picture and close (both the shell's actions). It never pauses or disposes the player.

#include "core/config/brand_config.h"
#include "features/player/public/playback_session.h"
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

// The card's layers over the video: the top bar with its buttons, the play button, the progress
// line, the resize handle, the frame line and the hover shade.
struct MiniVideoLayers {
  QWidget* topBar = nullptr;
  QLabel* title = nullptr;
  QToolButton* expand = nullptr;
  QToolButton* pip = nullptr;
  QToolButton* close = nullptr;
  QToolButton* play = nullptr;
  QWidget* progress = nullptr;
  QWidget* handle = nullptr;
  QWidget* frame = nullptr;
  QWidget* shade = nullptr;
};

// Where the stream stands, for the progress line.
struct MiniVideoStreamTimes {
  std::optional<qint64> duration;
  qint64 lastPosition = 0;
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
  QToolButton* expandButton() const { return layers_.expand; }
  QToolButton* pipButton() const { return layers_.pip; }
  QToolButton* closeButton() const { return layers_.close; }
  QToolButton* playButton() const { return layers_.play; }
  QWidget* resizeHandle() const { return layers_.handle; }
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
  MiniVideoLayers layers_;
  MiniVideoStreamTimes times_;
  QList<QMetaObject::Connection> connections_;
};

}  // namespace app::player
