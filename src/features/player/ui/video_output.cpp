#include "features/player/public/ui/video_output.h"

#include "core/logging/app_logger.h"
#include "features/player/public/media_player.h"
#include "features/player/mpv_library.h"

#include <QCoro/QCoroTask>

#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtOpenGL/QOpenGLFramebufferObject>
#include <QtOpenGLWidgets/QOpenGLWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace app::player {

class MpvVideoView;

namespace {

// libmpv asks for a redraw from its own threads; the request is queued to the view.
struct RenderUpdateRelay {
  std::mutex mutex;
  QObject* target = nullptr;
  std::function<void()> request;

  static void wake(void* context) {
    auto* relay = static_cast<RenderUpdateRelay*>(context);
    std::lock_guard lock(relay->mutex);
    if (relay->target) QMetaObject::invokeMethod(relay->target, relay->request, Qt::QueuedConnection);
  }
};

// One view's render context on its player's core: the context, the relay that queues libmpv's
// redraw requests to the view, and the player's record of the context, made and let go in one
// order for every kind of view.
struct RenderLink {
  mpv_render_context* render = nullptr;
  mpv_handle* handle = nullptr;
  RenderUpdateRelay* relay = nullptr;
  // The player's record of the render context, while it lives.
  quint64 renderer = 0;

  // False, with `failure` logged, when libmpv refuses the context.
  bool attach(QObject* view, MediaPlayer* player, mpv_handle* coreHandle, mpv_render_param* params,
              std::function<void()> request, std::function<void()> release, const QString& failure) {
    if (mpv().render_context_create(&render, coreHandle, params) < 0) {
      render = nullptr;
      core::appLogger.warning(failure);
      return false;
    }
    relay = new RenderUpdateRelay;
    relay->target = view;
    relay->request = std::move(request);
    mpv().render_context_set_update_callback(render, &RenderUpdateRelay::wake, relay);
    handle = coreHandle;
    renderer = player->attachRenderer(std::move(release));
    return true;
  }
  // Whether libmpv has a new frame for the view to draw.
  bool frameDue() const { return render && (mpv().render_context_update(render) & MPV_RENDER_UPDATE_FRAME); }
  // The context freed; a player that plays on without the view is first taken back to no output.
  void freeContext(bool playerPlaysOn) {
    if (playerPlaysOn) mpv().set_property_string(handle, "vo", "null");
    handle = nullptr;
    mpv().render_context_free(std::exchange(render, nullptr));
  }
  // The relay and the player's record, once the context is gone.
  void letGo(MediaPlayer* player) {
    delete std::exchange(relay, nullptr);
    if (const quint64 record = std::exchange(renderer, 0); record && player) player->detachRenderer(record);
  }
  // A software context of a player that goes: handed with its relay to the core's teardown, which
  // frees it off this thread (the free waits for a core that may be busy opening a file). False,
  // with the link as it was, when the player does not take it.
  bool handToCore(MediaPlayer* player) {
    if (!player || !render || !renderer) return false;
    // No redraw request reaches the view from here on; the relay lives as long as the context.
    QObject* view = nullptr;
    {
      std::lock_guard lock(relay->mutex);
      view = std::exchange(relay->target, nullptr);
    }
    mpv_render_context* held = render;
    RenderUpdateRelay* heldRelay = relay;
    const auto free = [held, heldRelay] {
      mpv().render_context_free(held);
      delete heldRelay;
    };
    if (!player->detachRendererFreedWithCore(renderer, free)) {
      std::lock_guard lock(relay->mutex);
      relay->target = view;
      return false;
    }
    render = nullptr;
    handle = nullptr;
    relay = nullptr;
    renderer = 0;
    return true;
  }
};

std::optional<bool>& chosenSoftwareOpenGl() {
  static std::optional<bool> answer;
  return answer;
}

// The renderer's name from a context of its own, the current one (a view's) made current again
// after. No context at all counts as software: only the raster view draws then.
bool probeSoftwareOpenGl() {
  QOpenGLContext* previous = QOpenGLContext::currentContext();
  QSurface* previousSurface = previous ? previous->surface() : nullptr;
  QByteArray name;
  {
    QOpenGLContext context;
    QOffscreenSurface surface;
    if (context.create()) {
      surface.setFormat(context.format());
      surface.create();
      if (surface.isValid() && context.makeCurrent(&surface)) {
        name = QByteArray(reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER))).toLower();
        context.doneCurrent();
      }
    }
  }
  if (previous && previousSurface) previous->makeCurrent(previousSurface);
  const bool software = name.isEmpty() || name.contains("llvmpipe") || name.contains("softpipe") ||
                        name.contains("swrast") || name.contains("software") || name.contains("swiftshader");
  core::appLogger.info(QStringLiteral("[Player] OpenGL renderer \"%1\": videos are drawn %2")
                           .arg(QString::fromLatin1(name.isEmpty() ? QByteArray("none") : name),
                                software ? QStringLiteral("by libmpv's software renderer") : QStringLiteral("through OpenGL")));
  return software;
}

void* glProcAddress(void* /*context*/, const char* name) {
  QOpenGLContext* current = QOpenGLContext::currentContext();
  return current ? reinterpret_cast<void*>(current->getProcAddress(QByteArray(name))) : nullptr;
}

}  // namespace

// Whether the player a view lets go of keeps its core after the view: not while it is disposed,
// nor when the view's output goes holding the player's last reference.
bool viewPlayerPlaysOn(bool playerGoesWithOutput, const QPointer<MediaPlayer>& player, mpv_handle* handle) {
  return handle && player && player->nativeHandle() == handle && !playerGoesWithOutput;
}

class MpvVideoView final : public QOpenGLWidget {
 public:
  MpvVideoView(VideoOutput* output, QWidget* parent) : QOpenGLWidget(parent), output_(output), player_(output->player().get()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(16, 9);
    connections_.append(connect(output, &VideoOutput::targetSizeChanged, this, [this] { update(); }));
  }
  ~MpvVideoView() override {
    freeRenderContext();
    // The base class's teardown still signals; nothing of this class may run then.
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  }

  void renderRequested() {
    if (!link_.frameDue()) return;
    update();
    if (output_) Q_EMIT output_->frameRequested();
  }

 protected:
  void initializeGL() override {
    connections_.append(connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { freeRenderContext(); },
                                Qt::DirectConnection));
    // None once the player's disposal has begun: no render context is made on a core that goes.
    auto* handle = static_cast<mpv_handle*>(player_ ? player_->nativeHandle() : nullptr);
    if (!handle) return;
    mpv_opengl_init_params gl{&glProcAddress, nullptr};
    int advanced = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    // The player frees the context before its core goes, whoever lets go first.
    if (!link_.attach(this, player_, handle, params, [this] { renderRequested(); }, [this] { freeRenderContext(); },
                      QStringLiteral("[Player] The video output could not start libmpv's renderer")))
      return;
    mpv().set_property_string(link_.handle, "vo", "libmpv");
  }

  void paintGL() override {
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    const qreal ratio = devicePixelRatioF();
    const QSize physical(qRound(width() * ratio), qRound(height() * ratio));
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!link_.render || !output_) return;
    const std::optional<QSize> target = output_->targetSize();
    // The widget shows its framebuffer top row first; libmpv draws bottom-up unless told.
    int flipY = 1;
    // A target within a pixel or two of the view is drawn straight into it: the extra pass
    // through a framebuffer of its own would show the same picture.
    const bool direct = !target || target->isEmpty() ||
                        (std::abs(target->width() - physical.width()) <= 2 &&
                         std::abs(target->height() - physical.height()) <= 2);
    if (direct) {
      target_.reset();
      mpv_opengl_fbo fbo{int(defaultFramebufferObject()), physical.width(), physical.height(), 0};
      mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                   {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      mpv().render_context_render(link_.render, params);
    } else {
      if (!target_ || target_->size() != *target) target_ = std::make_unique<QOpenGLFramebufferObject>(*target);
      mpv_opengl_fbo fbo{int(target_->handle()), target->width(), target->height(), 0};
      mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                   {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      mpv().render_context_render(link_.render, params);
      // The target is scaled into the view, centred and fitted inside.
      const QSize fitted = target->scaled(physical, Qt::KeepAspectRatio);
      const int x = (physical.width() - fitted.width()) / 2;
      const int y = (physical.height() - fitted.height()) / 2;
      gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, target_->handle());
      gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
      gl->glBlitFramebuffer(0, 0, target->width(), target->height(), x, y, x + fitted.width(), y + fitted.height(),
                            GL_COLOR_BUFFER_BIT, GL_LINEAR);
      gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    }
    ++output_->renderedFrames_;
    Q_EMIT output_->frameRendered();
  }

 private:
  void freeRenderContext() {
    if (!link_.render) return;
    // The render context goes with its GL context current, and before the player's handle.
    const bool current = context() && context()->isValid();
    if (current) makeCurrent();
    // A player that plays on without this view takes its video back to no output first, so a later
    // view can show it again. A player whose core goes (disposed, or going with the output that
    // held it last) is not asked: the call reopens its video chain, waiting on the core from the
    // thread that renders, and freeing the context takes its video down by itself.
    link_.freeContext(viewPlayerPlaysOn(output_ && output_->playerGoesToo_, player_, link_.handle));
    target_.reset();
    if (current) doneCurrent();
    link_.letGo(player_);
  }

  QPointer<VideoOutput> output_;
  QPointer<MediaPlayer> player_;
  RenderLink link_;
  std::unique_ptr<QOpenGLFramebufferObject> target_;
  QList<QMetaObject::Connection> connections_;
};

// libmpv's software renderer draws each new frame into memory as it comes (at the view's size, or
// at the target size, then scaled into the view); a paint only shows the last one. The window
// holding the view stays a raster window.
class MpvRasterView final : public QWidget {
 public:
  MpvRasterView(VideoOutput* output, QWidget* parent) : QWidget(parent), output_(output), player_(output->player().get()) {
    setObjectName(QStringLiteral("player_raster_view"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(16, 9);
    connections_.append(connect(output, &VideoOutput::targetSizeChanged, this, [this] { renderFrame(); }));
    // The selected video track's own turn, as the player's track list reports it.
    if (player_) {
      connections_.append(connect(player_, &MediaPlayer::tracksChanged, this, [this](const MediaTracks& tracks) {
        int degrees = 0;
        for (const MediaTrack& track : tracks.video)
          if (track.selected && track.rotation) degrees = *track.rotation;
        setStreamTurn(degrees);
      }));
    }
    startRenderer();
  }
  ~MpvRasterView() override {
    freeRenderContext();
    for (const QMetaObject::Connection& connection : connections_) disconnect(connection);
  }

  void renderRequested() {
    if (!link_.frameDue()) return;
    renderFrame();
    if (output_) Q_EMIT output_->frameRequested();
  }

  // What the view shows, at its physical size.
  QImage picture() const {
    const QSize physical = physicalSize();
    if (physical.isEmpty()) return {};
    QImage shown(physical, QImage::Format_RGB32);
    shown.fill(Qt::black);
    if (link_.render && !frame_.isNull()) {
      QPainter painter(&shown);
      drawFrame(painter, QRectF(QPointF(0, 0), QSizeF(physical)));
    }
    return shown;
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!link_.render || !output_) return;
    if (!frame_.isNull()) drawFrame(painter, QRectF(rect()));
    ++output_->renderedFrames_;
    Q_EMIT output_->frameRendered();
  }

  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Without a target the frame is drawn at the view's size.
    if (!hasTarget()) renderFrame();
  }

 private:
  QSize physicalSize() const {
    const qreal ratio = devicePixelRatioF();
    return {qRound(width() * ratio), qRound(height() * ratio)};
  }
  bool hasTarget() const {
    if (!output_) return false;
    const std::optional<QSize> target = output_->targetSize();
    return target && !target->isEmpty();
  }

  // The frame, centred and fitted inside `box`; a frame of the box's own size is drawn as it is.
  void drawFrame(QPainter& painter, const QRectF& box) const {
    const QSizeF fitted = QSizeF(frame_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    const QRectF placed(box.x() + (box.width() - fitted.width()) / 2, box.y() + (box.height() - fitted.height()) / 2,
                        fitted.width(), fitted.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, frame_.size() != physicalSize());
    painter.drawImage(placed, frame_);
  }

  void startRenderer() {
    // None once the player's disposal has begun: no render context is made on a core that goes.
    auto* handle = static_cast<mpv_handle*>(player_ ? player_->nativeHandle() : nullptr);
    if (!handle) return;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (!link_.attach(this, player_, handle, params, [this] { renderRequested(); }, [this] { freeRenderContext(); },
                      QStringLiteral("[Player] The video output could not start libmpv's software renderer")))
      return;
    // libmpv's software renderer cannot draw a turned frame (a quarter turn aborts the process):
    // the core hands frames over as stored and the view turns them by the stream's own turn.
    mpv().set_property_string(link_.handle, "video-rotate", "no");
    mpv().set_property_string(link_.handle, "vo", "libmpv");
  }

  void setStreamTurn(int degrees) {
    const int turn = ((degrees % 360) + 360) % 360 / 90 * 90;
    if (turn == streamTurn_) return;
    streamTurn_ = turn;
    renderFrame();
  }

  void renderFrame() {
    if (!link_.render || !output_) return;
    QSize size = hasTarget() ? *output_->targetSize() : physicalSize();
    // A frame that stands the other way up is drawn into the box turned back.
    if (streamTurn_ % 180 != 0) size.transpose();
    if (size.width() < 2 || size.height() < 2) return;
    if (surfaceSize_ != size) {
      // Rows and the first pixel on 64 bytes: libmpv's fast paths need them.
      frame_ = QImage();
      surfaceStride_ = (qsizetype(size.width()) * 4 + 63) / 64 * 64;
      surface_.reset(static_cast<uchar*>(std::aligned_alloc(64, size_t(surfaceStride_) * size_t(size.height()))));
      if (!surface_) {
        surfaceSize_ = QSize();
        return;
      }
      surfaceSize_ = size;
    }
    int extent[2] = {size.width(), size.height()};
    size_t stride = size_t(surfaceStride_);
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, extent},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, surface_.get()},
                                 // The GUI thread never waits for a frame's due time.
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv().render_context_render(link_.render, params);
    // libmpv leaves the fourth byte 0; Qt's RGBX format needs it 255 (else the picture draws
    // see-through wherever it is composed with alpha, as in a grab).
    for (int y = 0; y < size.height(); ++y) {
      uchar* row = surface_.get() + qsizetype(y) * surfaceStride_;
      for (int x = 0; x < size.width(); ++x) row[x * 4 + 3] = 0xff;
    }
    // The surface is shown as it stands (the image only refers to it) or turned into a copy.
    const QImage drawn(surface_.get(), size.width(), size.height(), surfaceStride_, QImage::Format_RGBX8888);
    frame_ = streamTurn_ ? drawn.transformed(QTransform().rotate(streamTurn_)) : drawn;
    update();
  }

  void freeRenderContext() {
    if (!link_.render) return;
    // As the OpenGL view: only a player that plays on takes its video back to no output first. A
    // player that goes takes the context along to its core's teardown.
    const bool playsOn = viewPlayerPlaysOn(output_ && output_->playerGoesToo_, player_, link_.handle);
    if (playsOn || !link_.handToCore(player_)) {
      link_.freeContext(playsOn);
      link_.letGo(player_);
    }
    frame_ = QImage();
    surface_.reset();
    surfaceSize_ = QSize();
  }

  QPointer<VideoOutput> output_;
  QPointer<MediaPlayer> player_;
  RenderLink link_;
  // Where libmpv draws (64-byte aligned rows), and the last frame as shown, at the render size.
  struct AlignedFree {
    void operator()(uchar* memory) const { std::free(memory); }
  };
  std::unique_ptr<uchar, AlignedFree> surface_;
  QSize surfaceSize_;
  qsizetype surfaceStride_ = 0;
  QImage frame_;
  // The stream's own turn, clockwise: 0, 90, 180 or 270.
  int streamTurn_ = 0;
  QList<QMetaObject::Connection> connections_;
};

bool VideoOutput::openGlDrawsInSoftware() {
  if (const std::optional<bool>& chosen = chosenSoftwareOpenGl()) return *chosen;
  static const bool software = probeSoftwareOpenGl();
  return software;
}

void VideoOutput::setOpenGlDrawsInSoftware(std::optional<bool> answer) { chosenSoftwareOpenGl() = answer; }

VideoOutput::VideoOutput(std::shared_ptr<MediaPlayer> player, VideoOutputConfiguration configuration)
    : player_(std::move(player)), configuration_(std::move(configuration)) {
  if (configuration_.width && configuration_.height) targetSize_ = QSize(*configuration_.width, *configuration_.height);
}

VideoOutput::~VideoOutput() {
  playerGoesToo_ = player_.use_count() == 1;
  delete view_.data();
}

QWidget* VideoOutput::view(QWidget* parent) {
  if (!view_) {
    if (configuration_.rasterView) view_ = new MpvRasterView(this, parent);
    else view_ = new MpvVideoView(this, parent);
  }
  else if (parent && view_->parentWidget() != parent) view_->setParent(parent);
  return view_;
}

QCoro::Task<core::Result<void>> VideoOutput::setSize(int width, int height) {
  if (player_->isDisposed()) {
    co_return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
  }
  if (width < 2 || height < 2) {
    co_return core::Result<void>::failure(core::PlainException(QStringLiteral("[Player] Output size out of range")));
  }
  targetSize_ = QSize(width, height);
  Q_EMIT targetSizeChanged(targetSize_);
  co_return core::Result<void>::success();
}

QCoro::Task<core::Result<void>> VideoOutput::resetSize() {
  if (player_->isDisposed()) {
    co_return core::Result<void>::failure(core::PlainException(QString::fromLatin1(kPlayerDisposedMessage)));
  }
  if (configuration_.width && configuration_.height) targetSize_ = QSize(*configuration_.width, *configuration_.height);
  else targetSize_.reset();
  Q_EMIT targetSizeChanged(targetSize_);
  co_return core::Result<void>::success();
}

QImage VideoOutput::grabFrame() const {
  if (auto* raster = dynamic_cast<MpvRasterView*>(view_.data())) return raster->picture();
  auto* view = qobject_cast<QOpenGLWidget*>(view_.data());
  return view ? view->grabFramebuffer() : QImage();
}

}  // namespace app::player

namespace app::player {

QSize calculateAdaptiveVideoOutputSize(VideoFit fit, QSizeF layoutSize, QSize sourceSize, double devicePixelRatio) {
  const double w = layoutSize.width();
  const double h = layoutSize.height();
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) || !std::isfinite(devicePixelRatio) ||
      !(devicePixelRatio > 0)) {
    return {};
  }
  double targetW = w * devicePixelRatio;
  double targetH = h * devicePixelRatio;
  if (sourceSize.width() > 0 && sourceSize.height() > 0) {
    const double widthRatio = targetW / sourceSize.width();
    const double heightRatio = targetH / sourceSize.height();
    double scale = 1;
    switch (fit) {
      case VideoFit::contain:
      case VideoFit::scaleDown:
      case VideoFit::fill: scale = std::min(widthRatio, heightRatio); break;
      case VideoFit::cover: scale = std::max(widthRatio, heightRatio); break;
      case VideoFit::fitWidth: scale = widthRatio; break;
      case VideoFit::fitHeight: scale = heightRatio; break;
      case VideoFit::none: scale = 1; break;
    }
    scale = std::min(scale, 1.0);
    targetW = sourceSize.width() * scale;
    targetH = sourceSize.height() * scale;
  }
  const double cap = std::min({8192.0 / targetW, 8192.0 / targetH, 1.0});
  targetW *= cap;
  targetH *= cap;
  auto side = [](double value) {
    const int whole = int(std::ceil(std::clamp(value, 2.0, 8192.0)));
    return (whole + 1) / 2 * 2;
  };
  return {side(targetW), side(targetH)};
}

}  // namespace app::player
