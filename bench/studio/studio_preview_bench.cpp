// The tool panels' preview under a real X server with Mesa's GL: from the moment it is made and
// shown until a frame of the clip is on its view (read back from the view after each frame drawn), against the player benches' bare libmpv
// render widget of the same size showing the same clip (goal: at most 1.2 times the bare one).

#include "app/startup/local_time_zone.h"
#include "features/player/public/media_player.h"
#include "features/player/public/ui/video_output.h"
#include "features/studio/ui/studio_previews.h"
#include "player/player_bench_support.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QBoxLayout>

#include <benchmark/benchmark.h>

#include <clocale>
#include <functional>

namespace {

using namespace app;

QApplication& previewBenchApplication() {
  static int argc = 1;
  static char name[] = "studio_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    QApplication* made = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Another of the studio's benches may have made it first.
    if (!made) {
      core::pinLocalTimeZone();
      made = new QApplication(argc, argv);
      theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    }
    // As the application's entry does; no sound device is used.
    std::setlocale(LC_NUMERIC, "C");
    player::MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    player::MediaEngine::setDefaultOptions(options);
    return made;
  }();
  return *application;
}

// A 640x360 H.264 clip of 8 s with a moving test pattern, made once per run.
QString previewBenchClip() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString out = dir.filePath(QStringLiteral("preview.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=8",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out});
    ffmpeg.waitForFinished(120000);
    return out;
  }();
  return path;
}

constexpr int kPreviewWindowWidth = 640;

// A frame of the clip is on the view: its centre is not the black of an empty stage (the test
// pattern has no black there). Both benches read their view back the same way after each frame.
bool showsClipPicture(const QImage& picture) {
  if (picture.isNull()) return false;
  const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  return centre.red() + centre.green() + centre.blue() > 60;
}

// Runs the event loop until the view has drawn a new frame that shows the clip.
bool untilClipPicture(const std::function<QImage()>& picture, const std::function<int()>& frames) {
  int seen = 0;
  return bench::pumpUntil([&] {
    const int now = frames();
    if (now == seen) return false;
    seen = now;
    return showsClipPicture(picture());
  });
}

// The preview as a trim panel holds it: its stage, controls and set-start and set-end buttons.
void BM_StudioMediaPreviewOpenToFirstFrame(benchmark::State& state) {
  previewBenchApplication();
  const QString clip = previewBenchClip();
  const studio::StudioLook look = studio::StudioLook::current(core::Brand::tarnu);
  QSize stage;
  // Where the time goes, summed over the iterations: the open answered, the view's first paint.
  double readyMs = 0;
  double firstPaintMs = 0;
  for (auto _ : state) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    window.resize(kPreviewWindowWidth, 400);
    QElapsedTimer clock;
    clock.start();
    studio::MediaPreview::Options options;
    options.path = clip;
    options.onSetStart = [](qint64) {};
    options.onSetEnd = [](qint64) {};
    auto* preview = new studio::MediaPreview(std::move(options), {}, look, &window);
    column->addWidget(preview);
    column->addStretch(1);
    double readyAt = -1;
    double paintedAt = -1;
    QObject::connect(preview, &studio::PreviewPlayerControl::readyChanged, preview, [&] {
      if (readyAt < 0) readyAt = clock.nsecsElapsed() / 1e6;
    });
    window.show();
    const auto frames = [&] {
      const int count = preview->output() ? preview->output()->renderedFrames() : 0;
      if (paintedAt < 0 && count > 0) paintedAt = clock.nsecsElapsed() / 1e6;
      return count;
    };
    const bool drawn = untilClipPicture([preview] { return preview->grabPicture(); }, frames);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    // The open may answer after the first frame: its time is still counted.
    bench::pumpUntil([&] { return readyAt >= 0; });
    readyMs += readyAt;
    firstPaintMs += paintedAt;
    if (!drawn) {
      state.SkipWithError("the preview drew no frame of the clip");
      break;
    }
    if (preview->output() && preview->output()->hasView()) stage = preview->output()->view()->size();
  }
  state.counters["ready_ms"] = readyMs / std::max<int64_t>(1, state.iterations());
  state.counters["first_paint_ms"] = firstPaintMs / std::max<int64_t>(1, state.iterations());
  state.counters["stage_width"] = stage.width();
  state.counters["stage_height"] = stage.height();
}
BENCHMARK(BM_StudioMediaPreviewOpenToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The anchor: the bare render widget at the preview's stage size, in a window of the same width.
void BM_StudioPreviewBareMpvFirstFrame(benchmark::State& state) {
  previewBenchApplication();
  const QString clip = previewBenchClip();
  double firstPaintMs = 0;
  for (auto _ : state) {
    QWidget window;
    window.resize(kPreviewWindowWidth, 400);
    QElapsedTimer clock;
    clock.start();
    auto* widget = new bench::BareMpvWidget(clip);
    widget->setParent(&window);
    widget->setGeometry(20, 20, kPreviewWindowWidth - 40, 190);
    window.show();
    widget->start();
    double paintedAt = -1;
    const bool drawn = untilClipPicture([widget] { return widget->grabFramebuffer(); }, [&] {
      if (paintedAt < 0 && widget->frames > 0) paintedAt = clock.nsecsElapsed() / 1e6;
      return widget->frames;
    });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    firstPaintMs += paintedAt;
    if (!drawn) {
      state.SkipWithError("the bare widget drew no frame of the clip");
      break;
    }
  }
  state.counters["first_paint_ms"] = firstPaintMs / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_StudioPreviewBareMpvFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
