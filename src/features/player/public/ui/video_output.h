#pragma once

// The video output of one player: an OpenGL view into which libmpv's render API draws the
// player's frames, or (`rasterView`) a plain widget showing frames libmpv's software renderer
// draws into memory, for small pictures in a window that should not be composed through OpenGL. Its render target has a settable pixel size (the adaptive output keeps it at
// what the screen shows); without one it renders at the view's own size. The render context is
// freed with the view's GL context current, before the player's native handle goes. libmpv's and
// OpenGL's headers stay in the unit.

#include "core/utils/task_forward.h"
#include "core/errors/result.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtGui/QImage>

#include <memory>
#include <optional>

class QWidget;

namespace app::player {

class MediaPlayer;

struct VideoOutputConfiguration {
  bool enableHardwareAcceleration = true;
  // libmpv's "hwdec" value for this output; none leaves the player's own.
  std::optional<QString> hwdec;
  double scale = 1.0;
  std::optional<int> width;
  std::optional<int> height;
  // A plain raster widget instead of the OpenGL view: a window holding an OpenGL view is composed
  // through OpenGL on every repaint of any of its widgets.
  bool rasterView = false;
  bool operator==(const VideoOutputConfiguration&) const = default;
};

class VideoOutput final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(VideoOutput)

 public:
  VideoOutput(std::shared_ptr<MediaPlayer> player, VideoOutputConfiguration configuration);
  ~VideoOutput() override;

  // Whether OpenGL here draws on the CPU (llvmpipe and the like, as in most virtual machines and
  // under Xvfb), or is missing. There a window holding the OpenGL view is composed through it on
  // every frame, which costs several times libmpv's software renderer and a raster view, so the
  // players draw through that instead. Probed once, on the GUI thread.
  static bool openGlDrawsInSoftware();
  // Tests and benches choose the answer; none goes back to the probe.
  static void setOpenGlDrawsInSoftware(std::optional<bool> answer);

  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  const VideoOutputConfiguration& configuration() const { return configuration_; }

  // The view that shows the frames; made on first use, owned by the parent it is given (the
  // output keeps a guarded pointer). One view per output.
  QWidget* view(QWidget* parent = nullptr);
  bool hasView() const { return view_ != nullptr; }

  // The render target's pixel size; none renders at the view's size.
  QCoro::Task<core::Result<void>> setSize(int width, int height);
  QCoro::Task<core::Result<void>> resetSize();
  std::optional<QSize> targetSize() const { return targetSize_; }

  // Frames drawn into the view since it was made.
  int renderedFrames() const { return renderedFrames_; }
  // What the view shows now (its framebuffer), empty without a view.
  QImage grabFrame() const;

 Q_SIGNALS:
  void frameRendered();
  // A new frame is on its way: the view repaints with the window's next frame.
  void frameRequested();
  void targetSizeChanged(std::optional<QSize> size);

 private:
  friend class MpvVideoView;
  friend class MpvRasterView;
  std::shared_ptr<MediaPlayer> player_;
  VideoOutputConfiguration configuration_;
  QPointer<QWidget> view_;
  std::optional<QSize> targetSize_;
  int renderedFrames_ = 0;
  // Set as the output goes holding the player's last reference: the player goes with it.
  bool playerGoesToo_ = false;
};

}  // namespace app::player

namespace app::player {

enum class VideoFit { contain, cover, fill, fitWidth, fitHeight, none, scaleDown };

// The pixel size the output should render at for a view of `layoutSize` logical pixels: never
// above the source, never above the view's physical pixels, at most 8192 a side, sides even.
// The zero size when no target can be given.
QSize calculateAdaptiveVideoOutputSize(VideoFit fit, QSizeF layoutSize, QSize sourceSize, double devicePixelRatio);

}  // namespace app::player
