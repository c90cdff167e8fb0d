/*
 * Starts the single QApplication of a bench process, makes the test clip on first request, and
 * offers waits and CPU readings to measure around. A bench asks for the application first, then
 * creates its widgets, then waits for a condition with pumpUntil or for a span of time with
 * runEventLoopFor. The application, folder and clip path are function-local statics, so the
 * benches of one process share them. BareMpvWidget turns a file into counted paints: start() loads
 * it, the context made in initializeGL reports new frames, and paintGL draws them and raises the
 * count that the waits watch.
 */
#pragma once

// What the player benches share: the application, a folder for the clips ffmpeg makes, an event
// loop that sleeps, the process's CPU time, and the anchor, a bare libmpv render widget.

#include "core/config/brand_config.h"
#include "core/platform/freed_memory.h"
#include "features/player/public/media_player.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QOpenGLContext>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QApplication>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <sys/resource.h>

#include <clocale>
#include <functional>
#include <initializer_list>
#include <vector>

namespace app::bench {

// QApplication keeps references to argc and argv, so both are static and outlive this call.
inline QApplication& playerBenchApplication() {
  static int argc = 1;
  static char name[] = "player_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    // As the application's entry does first thing.
    app::core::keepBigBlocksMapped();
    auto* created = new QApplication(argc, argv);
    // Has to follow the QApplication constructor, which takes over the user's locale on Unix;
    // libmpv refuses to create a player unless LC_NUMERIC is "C".
    std::setlocale(LC_NUMERIC, "C");
    app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::Brand::tarnu), false);
    app::player::MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    app::player::MediaEngine::setDefaultOptions(options);
    return created;
  }();
  return *application;
}

inline const QTemporaryDir& benchFolder() {
  static QTemporaryDir dir;
  return dir;
}

// The first call blocks while ffmpeg encodes, for up to five minutes, so call it before starting a
// clock; later calls return the stored path.
inline QString clip1080() {
  static QString path = [] {
    const QString out = benchFolder().filePath(QStringLiteral("hd.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=8",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out});
    ffmpeg.waitForFinished(300000);
    return out;
  }();
  return path;
}

// Returns false once `ms` have passed. It polls without sleeping, which reacts quickly but burns
// CPU, so measure CPU over runEventLoopFor instead.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs the event loop for `ms`, sleeping while nothing happens: a loop that polls would add a core
// of its own to every CPU figure.
inline void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// User plus system time of all threads, decoders included: 2.3 s user and 1.2 s system give 3.5.
// Only the difference of two readings is meaningful.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The calling thread's own CPU seconds (the GUI thread's, where the widgets paint and compose).
inline double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void* benchGlProc(void*, const char* name) {
  QOpenGLContext* current = QOpenGLContext::currentContext();
  return current ? reinterpret_cast<void*>(current->getProcAddress(QByteArray(name))) : nullptr;
}

// libmpv's render API in an OpenGL widget and nothing else: the anchor.
class BareMpvWidget final : public QOpenGLWidget {
 public:
  explicit BareMpvWidget(const QString& file) : file_(file) {
    mpv_ = mpv_create();
    // Sends frames to the render API instead of a window of mpv's own; like the options below, it
    // is set before mpv_initialize.
    mpv_set_option_string(mpv_, "vo", "libmpv");
    mpv_set_option_string(mpv_, "ao", "null");
    mpv_set_option_string(mpv_, "config", "no");
    mpv_set_option_string(mpv_, "hwdec", "no");
    mpv_initialize(mpv_);
  }
  ~BareMpvWidget() override {
    // The render context must be freed with its OpenGL context current and before the player it
    // belongs to is destroyed.
    makeCurrent();
    if (render_) mpv_render_context_free(render_);
    doneCurrent();
    mpv_terminate_destroy(mpv_);
  }
  // Counts paints, including one Qt asks for before a video frame exists, so 1 does not prove a
  // frame was drawn.
  int frames = 0;
  // One libmpv command, its arguments ending in none.
  void command(std::initializer_list<const char*> args) {
    std::vector<const char*> list(args);
    list.push_back(nullptr);
    mpv_command(mpv_, list.data());
  }
  void setFlag(const char* name, bool on) {
    int value = on ? 1 : 0;
    mpv_set_property(mpv_, name, MPV_FORMAT_FLAG, &value);
  }
  // A string property, empty when unset.
  QString stringProperty(const char* name) const {
    char* value = mpv_get_property_string(mpv_, name);
    const QString text = value ? QString::fromUtf8(value) : QString();
    if (value) mpv_free(value);
    return text;
  }
  double duration() const {
    double value = 0;
    mpv_get_property(mpv_, "duration", MPV_FORMAT_DOUBLE, &value);
    return value;
  }
  void start() {
    const QByteArray path = file_.toUtf8();
    const char* args[] = {"loadfile", path.constData(), nullptr};
    mpv_command(mpv_, args);
  }

 protected:
  void initializeGL() override {
    mpv_opengl_init_params gl{&benchGlProc, nullptr};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_create(&render_, mpv_, params);
    // libmpv may call this from any of its threads and forbids calling its API inside, so the work
    // is queued to the widget's thread.
    mpv_render_context_set_update_callback(render_, [](void* self) {
      QMetaObject::invokeMethod(static_cast<BareMpvWidget*>(self), [w = static_cast<BareMpvWidget*>(self)] {
        if (w->render_ && (mpv_render_context_update(w->render_) & MPV_RENDER_UPDATE_FRAME)) w->update();
      }, Qt::QueuedConnection);
    }, this);
  }
  void paintGL() override {
    if (!render_) return;
    // The size is in device pixels: 348 by 196 at a ratio of 2 becomes 696 by 392.
    mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * devicePixelRatioF()),
                       int(height() * devicePixelRatioF()), 0};
    int flip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo}, {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_render(render_, params);
    ++frames;
  }

 private:
  QString file_;
  mpv_handle* mpv_ = nullptr;
  // Null until initializeGL has run; a widget that was never shown is destroyed without one.
  mpv_render_context* render_ = nullptr;
};

}  // namespace app::bench
