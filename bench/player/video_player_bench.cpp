// The full-window video player against its anchors in the same run: a bare libmpv render widget in
// a window of the same size (open to first frame ≤ 1.2×, seek latency ≤ 1.2×, CPU over 10 s of
// playback ≤ 1.1×, controls shown or hidden), Debian's mpv with no output beside the opening and
// in its own window of the same size beside the CPU of playback, and
// bare ffmpeg with the same arguments for a preview frame (≤ 1.1×, a cache hit ≤ 1 ms) and a fast
// trim of a 1 GiB file (≤ 1.05×). Also what one position tick costs and repaints (≤ 1 ms, only the
// bottom bar), what opening and closing the page 50 times leaves in resident memory (≤ 5 MiB), and
// the quick edit opened with E over the playing clip (≤ 50 ms to its first paint, and as many
// frames presented in the second it slides in as in the second before).

#include "core/preferences/preference_store.h"
#include "core/process/contained_process_runner.h"
#include "core/utils/detached_task.h"
#include "features/conversion/public/conversion_providers.h"
#include "features/downloads/records/download_status.h"
#include "features/player/data/ffmpeg_datasource.h"
#include "features/player/data/thumbnail_preview_service.h"
#include "features/player/domain/trim_video_use_case.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/subtitle_menu_button.h"
#include "features/player/ui/video_controls.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/ui/video_player_screen.h"
#include "features/player/public/watch_progress_service.h"
#include "features/studio/ui/quick_edit/player_edit_overlay.h"
#include "widgets/navigation/page_layer.h"

#include "player_bench_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThreadPool>
#include <QtGui/QKeyEvent>
#include <QtGui/QPaintEvent>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <any>
#include <optional>
#include <vector>

namespace {

using namespace app::bench;
using namespace std::chrono_literals;
namespace player = app::player;

// 14 s of 1080p H.264: long enough for 10 s of playback.
QString videoClip() {
  static QString path = [] {
    const QString out = benchFolder().filePath(QStringLiteral("page.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=14",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out});
    ffmpeg.waitForFinished(600000);
    return out;
  }();
  return path;
}

// About 1 GiB of 1080p, kept under the build folder: a lossless clip copied end to end.
QString bigClip() {
  const QDir cache(QStringLiteral(APP_BENCH_MEDIA_CACHE));
  cache.mkpath(QStringLiteral("."));
  const QString out = cache.filePath(QStringLiteral("player-1gib.mp4"));
  const auto warm = [](const QString& file) {
    // Read once, so that neither side of the pair pays for a cold page cache.
    QFile in(file);
    if (in.open(QIODevice::ReadOnly))
      while (!in.read(1 << 22).isEmpty()) {
      }
    return file;
  };
  if (QFileInfo(out).size() >= (1LL << 30)) return warm(out);
  const QString part = cache.filePath(QStringLiteral("player-part.mp4"));
  QProcess make;
  make.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20",
                                        "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", part});
  make.waitForFinished(1800000);
  const qint64 partSize = std::max<qint64>(1, QFileInfo(part).size());
  const int loops = int((1LL << 30) / partSize);
  make.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-stream_loop", QString::number(loops), "-i", part, "-c", "copy", out});
  make.waitForFinished(1800000);
  QFile::remove(part);
  return warm(out);
}

template <typename T>
T awaitValue(QCoro::Task<T> task) {
  std::optional<T> out;
  app::core::runDetached([](QCoro::Task<T> t, std::optional<T>* o) -> QCoro::Task<void> { o->emplace(co_await std::move(t)); }(
                             std::move(task), &out),
                         QStringLiteral("[Bench]"));
  pumpUntil([&] { return out.has_value(); }, 120000);
  return std::move(*out);
}

void awaitVoid(QCoro::Task<void> task) {
  bool done = false;
  app::core::runDetached([](QCoro::Task<void> t, bool* d) -> QCoro::Task<void> {
    co_await std::move(t);
    *d = true;
  }(std::move(task), &done),
                         QStringLiteral("[Bench]"));
  pumpUntil([&] { return done; }, 600000);
}

qint64 residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

std::optional<QString> ffmpegOnPath() {
  const QString path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

// The page's services over a window of 1280 by 720 with its page layer.
struct PageRig {
  std::shared_ptr<app::preferences::PreferenceStore> store;
  std::unique_ptr<player::PlaybackServicesHolder> playback;
  std::unique_ptr<player::WatchProgressService> watch;
  std::shared_ptr<player::FFmpegDatasource> ffmpeg;
  std::shared_ptr<player::TrimVideoUseCase> trim;
  std::unique_ptr<QWidget> window;
  app::navigation::PageLayer* layer = nullptr;
  app::downloads::DownloadEntity download;

  PageRig() {
    app::preferences::PreferenceStore::Options options;
    options.filePath = benchFolder().filePath(QStringLiteral("page-prefs.json"));
    store = awaitValue(app::preferences::PreferenceStore::open(options)).dataOrThrow();
    playback = std::make_unique<player::PlaybackServicesHolder>(store);
    watch = std::make_unique<player::WatchProgressService>(store);
    app::core::ContainedProcessSettings processes;
    processes.launcherPath = QStringLiteral(APP_HOST_EXECUTABLE);
    const player::FFmpegDatasource::PathSource path = []() -> QCoro::Task<std::optional<QString>> { co_return ffmpegOnPath(); };
    ffmpeg = std::make_shared<player::FFmpegDatasource>(path, processes);
    trim = std::make_shared<player::TrimVideoUseCase>(ffmpeg, path);
    window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    layer = new app::navigation::PageLayer(window.get());
    window->show();
    pumpUntil([&] { return window->isVisible(); });
    download.id = 7;
    download.status = app::downloads::DownloadStatus::completed;
    download.savePath = QFileInfo(videoClip()).absolutePath();
    download.filename = QFileInfo(videoClip()).fileName();
    download.url = QStringLiteral("https://media.test/page");
  }
  ~PageRig() {
    while (QWidget* page = layer->topPage()) close(page);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    playback.reset();
  }

  player::VideoPlayerScreen* open(bool autoPlay, const std::function<void(player::VideoPlayerScreenDependencies&)>& adjust = {}) {
    player::VideoPlayerScreenInputs inputs;
    inputs.download = download;
    inputs.autoPlay = autoPlay;
    player::VideoPlayerScreenDependencies deps;
    deps.playback = playback.get();
    deps.watchProgress = watch.get();
    deps.ffmpeg = ffmpeg;
    deps.trim = trim;
    app::navigation::PageLayer* held = layer;
    deps.leave = [held](QWidget* page, const player::PlayerHandoffResult& result) {
      return held->leave(page, result);
    };
    if (adjust) adjust(deps);
    auto* screen = new player::VideoPlayerScreen(std::move(inputs), std::move(deps));
    app::core::runDetached([](QCoro::Task<std::any> pushed) -> QCoro::Task<void> { (void)co_await std::move(pushed); }(layer->push(screen)),
                           QStringLiteral("[Bench]"));
    return screen;
  }
  static int frames(player::VideoPlayerScreen* screen) {
    return screen->videoOutput() ? screen->videoOutput()->renderedFrames() : 0;
  }
  void close(QWidget* page) {
    layer->leave(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    pumpUntil([&] { return playback->manager().registeredIds().isEmpty(); }, 10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// The anchor in a window of the page's size.
struct BareRig {
  QWidget window;
  BareMpvWidget* widget;
  explicit BareRig(const QString& file) : widget(new BareMpvWidget(file)) {
    window.resize(1280, 720);
    widget->setParent(&window);
    widget->setGeometry(0, 0, 1280, 720);
  }
};

// ---- open to first frame ----

void BM_BareWidgetFullWindowFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  const QString file = videoClip();
  for (auto _ : state) {
    BareRig rig(file);
    QElapsedTimer clock;
    clock.start();
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_BareWidgetFullWindowFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VideoPageFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    player::VideoPlayerScreen* screen = rig.open(true);
    pumpUntil([&] { return PageRig::frames(screen) > 1 || screen->loadError(); });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (screen->loadError()) state.SkipWithError("the page did not open the clip");
    rig.close(screen);
  }
}
BENCHMARK(BM_VideoPageFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Debian's mpv with no video or audio output: the command from start to its first frame's end.
void BM_MpvCommandFirstFrame(benchmark::State& state) {
  const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
  if (mpv.isEmpty()) {
    state.SkipWithError("mpv is not installed");
    return;
  }
  const QString file = videoClip();
  for (auto _ : state) {
    QProcess run;
    QElapsedTimer clock;
    clock.start();
    run.start(mpv, {"--no-config", "--vo=null", "--ao=null", "--frames=1", "--really-quiet", file});
    run.waitForFinished(60000);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_MpvCommandFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- seek latency: from the key to the first frame drawn at the new place, paused ----

// Targets in tenths of the length, as the digit keys seek.
constexpr int kSeekTenths[] = {5, 1, 8, 3, 6, 2, 9, 4, 7, 1, 5, 8, 2, 6, 3, 9, 4, 7, 2, 8};

void reportLatencies(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(std::ceil(ms.size() * 0.95)) - 1)];
}

void BM_BareWidgetSeekLatency(benchmark::State& state) {
  playerBenchApplication();
  BareRig rig(videoClip());
  rig.widget->setFlag("pause", true);
  rig.window.show();
  rig.widget->start();
  pumpUntil([&] { return rig.widget->frames > 0; });
  runEventLoopFor(300);
  const double duration = rig.widget->duration();
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int tenth : kSeekTenths) {
      const int before = rig.widget->frames;
      // The page's own command: a precise seek to a time (a percent seek would go to a keyframe).
      const QByteArray target = QByteArray::number(duration * tenth / 10.0, 'f', 3);
      QElapsedTimer clock;
      clock.start();
      rig.widget->command({"seek", target.constData(), "absolute"});
      pumpUntil([&] { return rig.widget->frames > before; }, 5000);
      latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
      runEventLoopFor(100);
    }
  }
  reportLatencies(state, latencies);
}
BENCHMARK(BM_BareWidgetSeekLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VideoPageSeekLatency(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  player::VideoPlayerScreen* screen = rig.open(false);
  pumpUntil([&] { return screen->isReady() && PageRig::frames(screen) > 0; });
  runEventLoopFor(500);
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int tenth : kSeekTenths) {
      const int before = PageRig::frames(screen);
      const QString digit = QString::number(tenth);
      QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + tenth, Qt::NoModifier, digit);
      QElapsedTimer clock;
      clock.start();
      QApplication::sendEvent(screen, &press);
      pumpUntil([&] { return PageRig::frames(screen) > before; }, 5000);
      latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
      runEventLoopFor(100);
    }
  }
  reportLatencies(state, latencies);
  // The size libmpv draws at (0: straight into the view, as the bare widget does).
  const std::optional<QSize> target = screen->videoOutput()->targetSize();
  state.counters["drawn_width"] = target ? target->width() : 0;
  state.counters["drawn_height"] = target ? target->height() : 0;
  rig.close(screen);
}
BENCHMARK(BM_VideoPageSeekLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- a subtitle file chosen, paused: the time to the next frame libmpv renders, and whether that
// frame shows the text ----

// The page's clip in a folder of its own with an English subtitle file beside it.
QString subtitledClip() {
  static QString path = [] {
    const QDir dir(benchFolder().filePath(QStringLiteral("subtitled")));
    dir.mkpath(QStringLiteral("."));
    const QString out = dir.filePath(QStringLiteral("Lecture.mp4"));
    QFile::copy(videoClip(), out);
    QFile srt(dir.filePath(QStringLiteral("Lecture.en.srt")));
    srt.open(QIODevice::WriteOnly);
    srt.write("1\n00:00:00,000 --> 00:01:00,000\nWWWWWWWW MMMMMMMM WWWWWWWW\n");
    return out;
  }();
  return path;
}

// Pixels that differ in the lower quarter of two pictures of the same size.
int lowerBandChanges(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return 0;
  int changed = 0;
  for (int y = a.height() * 3 / 4; y < a.height(); y += 2)
    for (int x = 0; x < a.width(); x += 2) changed += a.pixel(x, y) != b.pixel(x, y);
  return changed;
}

void BM_BareWidgetSubtitleAddNextFrame(benchmark::State& state) {
  playerBenchApplication();
  const QString srt = QFileInfo(subtitledClip()).absolutePath() + QStringLiteral("/Lecture.en.srt");
  for (auto _ : state) {
    BareRig rig(subtitledClip());
    rig.widget->setFlag("pause", true);
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
    runEventLoopFor(300);
    const int before = rig.widget->frames;
    const QByteArray path = srt.toUtf8();
    QElapsedTimer clock;
    clock.start();
    rig.widget->command({"sub-add", path.constData(), "select"});
    pumpUntil([&] { return rig.widget->frames > before; }, 5000);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_BareWidgetSubtitleAddNextFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VideoPageSubtitleChoiceNextFrame(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  rig.download.savePath = QFileInfo(subtitledClip()).absolutePath();
  rig.download.filename = QFileInfo(subtitledClip()).fileName();
  player::VideoPlayerScreen* screen = rig.open(false);
  pumpUntil([&] { return screen->isReady() && PageRig::frames(screen) > 0 && screen->subtitles().externals().size() == 1; });
  runEventLoopFor(500);
  rig.playback->state().showControls.set(false);
  player::SubtitleMenuButton* button = screen->controls()->bottom().subtitleButton();
  int shownOnNextFrame = 0;
  int choices = 0;
  for (auto _ : state) {
    button->choose(QStringLiteral("off"));
    runEventLoopFor(400);
    const QImage without = screen->videoArea()->grab().toImage();
    const int before = PageRig::frames(screen);
    QElapsedTimer clock;
    clock.start();
    button->choose(QStringLiteral("external_0"));
    pumpUntil([&] { return PageRig::frames(screen) > before; }, 5000);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    // Paused, libmpv draws nothing new until told: the picture now is that next frame.
    ++choices;
    if (lowerBandChanges(without, screen->videoArea()->grab().toImage()) > 50) ++shownOnNextFrame;
  }
  state.counters["shown_on_next_frame"] = double(shownOnNextFrame) / std::max(1, choices);
  rig.close(screen);
}
BENCHMARK(BM_VideoPageSubtitleChoiceNextFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- CPU seconds of the whole process over 10 s of playback ----

void BM_BareWidgetFullWindowPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    BareRig rig(videoClip());
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
    const double before = cpuSeconds();
    const double guiBefore = threadCpuSeconds();
    runEventLoopFor(10000);
    state.counters["cpu_s"] = cpuSeconds() - before;
    state.counters["gui_thread_cpu_s"] = threadCpuSeconds() - guiBefore;
  }
}
BENCHMARK(BM_BareWidgetFullWindowPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// CPU seconds a process and the threads it has used so far, from /proc.
double processCpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // The fields after the command name, which may hold spaces, start past its closing parenthesis.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Debian's mpv in its own window of the same size, its default output: the player a user would
// compare with. Its first second (start-up and the window) is left out as the others' is.
void BM_MpvWindowPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
  if (mpv.isEmpty()) {
    state.SkipWithError("mpv is not installed");
    return;
  }
  const QString file = videoClip();
  for (auto _ : state) {
    QProcess run;
    run.start(mpv, {"--no-config", "--ao=null", "--hwdec=no", "--geometry=1280x720", "--really-quiet", "--keep-open=no", file});
    if (!run.waitForStarted(10000)) {
      state.SkipWithError("mpv did not start");
      return;
    }
    runEventLoopFor(1000);
    const double before = processCpuSeconds(run.processId());
    runEventLoopFor(10000);
    const double after = processCpuSeconds(run.processId());
    run.kill();
    run.waitForFinished(5000);
    if (before < 0 || after < 0) {
      state.SkipWithError("mpv ended before 11 s");
      return;
    }
    state.counters["cpu_s"] = after - before;
  }
}
BENCHMARK(BM_MpvWindowPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// Paint events of the controls layer and what lies in it. While the video plays, any repaint of
// the controls in the window's frame repaints the whole layer (the video's rectangle is repainted
// with its frame), so this counts dozens of widgets per repaint.
class ControlsPaintCounter final : public QObject {
 public:
  explicit ControlsPaintCounter(QWidget* controls) : controls_(controls) {}
  int controls = 0;
  // Window updates that painted a new frame and the controls together.
  int sharedUpdates = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::UpdateRequest && widget == controls_->window()) {
      if (framePainted_ && controlsPainted_) ++sharedUpdates;
      framePainted_ = controlsPainted_ = false;
    }
    if (event->type() != QEvent::Paint || !widget) return false;
    if (widget == controls_ || controls_->isAncestorOf(widget)) {
      ++controls;
      controlsPainted_ = true;
    } else if (qobject_cast<QOpenGLWidget*>(widget)) {
      framePainted_ = true;
    }
    return false;
  }

 private:
  QWidget* controls_;
  bool framePainted_ = false;
  bool controlsPainted_ = false;
};

// First arg 1: the controls stay shown (as a moving pointer keeps them); 0: hidden. Second arg 0:
// the view this machine's OpenGL gets (the raster view where it draws on the CPU, as under Xvfb);
// 1: the OpenGL view whatever the machine.
void BM_VideoPagePlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  const bool shown = state.range(0) != 0;
  if (state.range(1) != 0) player::VideoOutput::setOpenGlDrawsInSoftware(false);
  PageRig rig;
  for (auto _ : state) {
    player::VideoPlayerScreen* screen = rig.open(true);
    pumpUntil([&] { return PageRig::frames(screen) > 1; });
    player::PlayerStateHolders& holders = rig.playback->state();
    holders.showControls.set(shown);
    QTimer keep;
    keep.setInterval(1000);
    // Pointer activity, which also starts the wait before the controls hide over.
    QObject::connect(&keep, &QTimer::timeout, [&] {
      if (shown) screen->controls()->showControls();
      else holders.showControls.set(false);
    });
    keep.start();
    runEventLoopFor(400);  // past the fade
    ControlsPaintCounter paints(screen->controls());
    qApp->installEventFilter(&paints);
    const int framesBefore = PageRig::frames(screen);
    const double before = cpuSeconds();
    const double guiBefore = threadCpuSeconds();
    runEventLoopFor(10000);
    state.counters["cpu_s"] = cpuSeconds() - before;
    state.counters["gui_thread_cpu_s"] = threadCpuSeconds() - guiBefore;
    qApp->removeEventFilter(&paints);
    const double frames = std::max(1, PageRig::frames(screen) - framesBefore);
    state.counters["controls_paints_per_frame"] = paints.controls / frames;
    state.counters["frames"] = frames;
    state.counters["raster_view"] = screen->videoOutput() && screen->videoOutput()->configuration().rasterView;
    state.counters["frames_sharing_an_update_with_the_controls"] = paints.sharedUpdates / frames;
    keep.stop();
    rig.close(screen);
    holders.showControls.set(true);
  }
  player::VideoOutput::setOpenGlDrawsInSoftware(std::nullopt);
}
BENCHMARK(BM_VideoPagePlaybackCpu)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the quick edit over the playing 1080p clip: from the E key to the panel's first paint, and
// the frames the player presents over the second the panel slides in against the second before ----

// Notes the first paint of the quick edit panel or of anything inside it.
class QuickEditFirstPaint final : public QObject {
 public:
  explicit QuickEditFirstPaint(player::VideoPlayerScreen* screen) : screen_(screen) { clock.start(); }
  bool painted = false;
  QElapsedTimer clock;
  // When the panel first moved into the page, and when its first paint began.
  double inViewMs = -1;
  double paintMs = -1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    QWidget* overlay = screen_->editOverlay();
    if (event->type() == QEvent::Move && watched == overlay && inViewMs < 0 && overlay->parentWidget() &&
        overlay->x() < overlay->parentWidget()->width()) {
      inViewMs = double(clock.nsecsElapsed()) / 1e6;
    }
    if (event->type() != QEvent::Paint || painted) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && overlay && (widget == overlay || overlay->isAncestorOf(widget))) {
      painted = true;
      paintMs = double(clock.nsecsElapsed()) / 1e6;
    }
    return false;
  }

 private:
  player::VideoPlayerScreen* screen_;
};

void BM_VideoPageQuickEditOpensOverPlayback(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  app::conversion::ConversionConfigNotifier config;
  const auto withQuickEdit = [&config](player::VideoPlayerScreenDependencies& deps) {
    deps.quickEdit = [&config](QWidget* page, const app::downloads::DownloadEntity& download, QSize frame,
                               std::function<void()> close) -> QWidget* {
      app::studio::quick_edit::PlayerEditOverlayDependencies edit;
      edit.config = &config;
      edit.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
      return new app::studio::quick_edit::PlayerEditOverlay(std::move(edit), download, frame, std::move(close), page);
    };
  };
  std::vector<double> opens;
  std::vector<double> built;
  std::vector<double> inView;
  std::vector<double> paintStart;
  int framesBefore = 0;
  int framesDuring = 0;
  int fewest = 1 << 30;
  // Arg 0: the same over the paused clip, where the panel has the main thread to itself.
  const bool playing = state.range(0) != 0;
  for (auto _ : state) {
    player::VideoPlayerScreen* screen = rig.open(playing, withQuickEdit);
    pumpUntil([&] { return playing ? PageRig::frames(screen) > 1 : screen->isReady() && PageRig::frames(screen) > 0; });
    runEventLoopFor(1000);
    const int start = PageRig::frames(screen);
    runEventLoopFor(1000);
    const int before = PageRig::frames(screen) - start;
    QuickEditFirstPaint watch(screen);
    qApp->installEventFilter(&watch);
    const int atKey = PageRig::frames(screen);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(screen, &press);
    built.push_back(double(clock.nsecsElapsed()) / 1e6);
    pumpUntil([&] { return watch.painted; }, 5000);
    opens.push_back(double(clock.nsecsElapsed()) / 1e6);
    inView.push_back(watch.inViewMs);
    paintStart.push_back(watch.paintMs);
    qApp->removeEventFilter(&watch);
    runEventLoopFor(int(std::max<qint64>(0, 1000 - clock.elapsed())));
    const int during = PageRig::frames(screen) - atKey;
    if (!screen->editOverlay()) {
      state.SkipWithError("the quick edit did not open");
      return;
    }
    framesBefore += before;
    framesDuring += during;
    fewest = std::min(fewest, during - before);
    rig.close(screen);
  }
  std::sort(opens.begin(), opens.end());
  state.counters["open_ms_median"] = opens[opens.size() / 2];
  state.counters["open_ms_worst"] = opens.back();
  // Of which the key's handling, where the panel is made.
  std::sort(built.begin(), built.end());
  state.counters["key_handled_ms_median"] = built[built.size() / 2];
  std::sort(inView.begin(), inView.end());
  std::sort(paintStart.begin(), paintStart.end());
  state.counters["in_view_ms_median"] = inView[inView.size() / 2];
  state.counters["paint_begins_ms_median"] = paintStart[paintStart.size() / 2];
  state.counters["frames_1s_without"] = double(framesBefore) / double(state.iterations());
  state.counters["frames_1s_sliding_in"] = double(framesDuring) / double(state.iterations());
  state.counters["worst_frame_difference"] = fewest;
}
BENCHMARK(BM_VideoPageQuickEditOpensOverPlayback)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- one position tick: what it costs and which widgets it repaints ----

// Counts paint events by where they paint: within the bottom bar's rectangle (the widgets under a
// translucent bar paint there too) or anywhere else in the window.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* bottomBar) : bottomBar_(bottomBar) {}
  int inside = 0, outside = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || !widget || widget->window() != bottomBar_->window()) return false;
    const QRect bar(bottomBar_->mapTo(bottomBar_->window(), QPoint(0, 0)), bottomBar_->size());
    QRegion painted = static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(widget->window(), QPoint(0, 0)));
    if (painted.subtracted(bar).isEmpty()) ++inside;
    else ++outside;
    return false;
  }

 private:
  QWidget* bottomBar_;
};

void BM_VideoPagePositionTick(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  player::VideoPlayerScreen* screen = rig.open(false);
  pumpUntil([&] { return screen->isReady() && PageRig::frames(screen) > 0; });
  runEventLoopFor(500);
  player::PlayerStateHolders& holders = rig.playback->state();
  holders.showControls.set(true);
  // Arg 1: the ticks of a two-hour video, where 100 ms moves the played part by under a pixel.
  const bool longVideo = state.range(0) == 1;
  if (longVideo) holders.playerDuration.set(std::chrono::hours(2));
  // Arg 2: the 14 s clip with the OpenGL view hidden, as if a raster still of the paused picture
  // stood in its place: what a tick costs when the window composes no texture of its own.
  if (state.range(0) == 2)
    for (QOpenGLWidget* view : screen->findChildren<QOpenGLWidget*>()) view->hide();
  runEventLoopFor(400);
  PaintCounter counter(screen->controls()->bottom().bar());
  qApp->installEventFilter(&counter);
  qint64 position = 0;
  qint64 ticks = 0;
  const int framesBefore = PageRig::frames(screen);
  for (auto _ : state) {
    // Pointer activity now and then keeps the controls from hiding (their fade is no tick's cost).
    if (ticks % 20 == 0) screen->controls()->showControls();
    position = longVideo ? position + 100 : (position + 100) % 14000;
    holders.playerPosition.set(std::chrono::milliseconds(position));
    QCoreApplication::processEvents();
    ++ticks;
  }
  qApp->removeEventFilter(&counter);
  state.counters["bottom_bar_paints_per_tick"] = double(counter.inside) / double(std::max<qint64>(1, ticks));
  state.counters["other_paints_per_tick"] = double(counter.outside) / double(std::max<qint64>(1, ticks));
  // Frames libmpv drew meanwhile: a tick must not make the paused picture render again.
  state.counters["video_frames_per_tick"] = double(PageRig::frames(screen) - framesBefore) / double(std::max<qint64>(1, ticks));
  rig.close(screen);
}
BENCHMARK(BM_VideoPagePositionTick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// While the video plays, ticks come with frames: what the window recomposes per second, against
// the frames libmpv draws and the position ticks (a tick that rides on a frame's repaint costs
// the window no composition of its own).
class UpdateCounter final : public QObject {
 public:
  int composes = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) ++composes;
    return false;
  }
};

void BM_VideoPagePlayingTicksAndComposes(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  player::VideoPlayerScreen* screen = rig.open(true);
  pumpUntil([&] { return screen->isReady() && PageRig::frames(screen) > 2; });
  player::PlayerStateHolders& holders = rig.playback->state();
  holders.showControls.set(true);
  runEventLoopFor(500);
  UpdateCounter counter;
  rig.window->installEventFilter(&counter);
  int ticks = 0;
  auto listener = holders.playerPosition.listen([&ticks](const auto&) { ++ticks; });
  const int framesBefore = PageRig::frames(screen);
  double seconds = 0;
  for (auto _ : state) {
    // Pointer activity keeps the controls shown.
    QTimer keepShown;
    QObject::connect(&keepShown, &QTimer::timeout, screen, [&] { screen->controls()->showControls(); });
    keepShown.start(1000);
    QElapsedTimer clock;
    clock.start();
    runEventLoopFor(4000);
    seconds += clock.nsecsElapsed() / 1e9;
  }
  rig.window->removeEventFilter(&counter);
  const int frames = PageRig::frames(screen) - framesBefore;
  state.counters["frames_per_s"] = frames / seconds;
  state.counters["ticks_per_s"] = ticks / seconds;
  state.counters["composes_per_s"] = counter.composes / seconds;
  state.counters["composes_beyond_frames_per_tick"] = double(counter.composes - frames) / std::max(1, ticks);
  rig.close(screen);
}
BENCHMARK(BM_VideoPagePlayingTicksAndComposes)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- a preview frame: through the app's runner and cache, and bare ffmpeg ----

void BM_BareFfmpegPreviewFrame(benchmark::State& state) {
  playerBenchApplication();
  const QString file = videoClip();
  const QString out = benchFolder().filePath(QStringLiteral("bare-frame.jpg"));
  int second = 0;
  for (auto _ : state) {
    second = (second + 1) % 13;
    QProcess run;
    run.start(*ffmpegOnPath(), player::previewFrameArguments(file, std::chrono::seconds(second) + 500ms, out));
    run.waitForFinished(30000);
  }
}
BENCHMARK(BM_BareFfmpegPreviewFrame)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_PreviewFrameMiss(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  const QString file = videoClip();
  int second = 0;
  for (auto _ : state) {
    // A fresh service per frame: every request misses its cache.
    player::ThumbnailPreviewService service(rig.ffmpeg);
    second = (second + 1) % 13;
    const std::optional<QByteArray> frame = awaitValue(service.getFrameAt(file, std::chrono::seconds(second) + 500ms));
    if (!frame) state.SkipWithError("no frame");
    service.dispose();
  }
}
BENCHMARK(BM_PreviewFrameMiss)->Unit(benchmark::kMillisecond)->Iterations(12);

void BM_PreviewFrameCacheHit(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  const QString file = videoClip();
  player::ThumbnailPreviewService service(rig.ffmpeg);
  if (!awaitValue(service.getFrameAt(file, 3s))) state.SkipWithError("no frame");
  for (auto _ : state) benchmark::DoNotOptimize(awaitValue(service.getFrameAt(file, 3s + 200ms)));
  service.dispose();
}
BENCHMARK(BM_PreviewFrameCacheHit)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// ---- a fast trim of about 1 GiB, from 10 % to 90 % of its length ----

std::chrono::microseconds probedLength(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  probe.waitForFinished(60000);
  return std::chrono::microseconds(qint64(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble() * 1e6));
}

struct TrimRange {
  std::chrono::microseconds start, end;
};
TrimRange bigClipRange(const QString& file) {
  const std::chrono::microseconds length = probedLength(file);
  return {length / 10, length * 9 / 10};
}

// One pair per round, the order swapped each round (the first of a pair meets a fuller disk
// cache); the sizes of both outputs are reported to show they wrote the same.
void BM_FastTrimPairs(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  const QString file = bigClip();
  const TrimRange range = bigClipRange(file);
  app::downloads::DownloadEntity big = rig.download;
  big.savePath = QFileInfo(file).absolutePath();
  big.filename = QFileInfo(file).fileName();
  const QString ours = big.savePath + QStringLiteral("/") + player::TrimVideoUseCase::trimmedName(big.filename);
  const QString bare = big.savePath + QStringLiteral("/bare-trim.mp4");
  std::vector<double> oursMs, bareMs;
  bool completed = true;
  const auto runOurs = [&] {
    QFile::remove(ours);
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    awaitVoid(rig.trim->call(big, range.start, range.end, player::TrimMode::fast, [&](const player::TrimProgress& item) {
      done = done || item.status == player::TrimStatus::completed;
    }));
    oursMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    completed = completed && done;
  };
  const auto runBare = [&] {
    QFile::remove(bare);
    QProcess run;
    QElapsedTimer clock;
    clock.start();
    run.start(*ffmpegOnPath(), player::trimArguments(file, bare, range.start, range.end, player::TrimMode::fast));
    run.waitForFinished(600000);
    bareMs.push_back(double(clock.nsecsElapsed()) / 1e6);
  };
  int round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      runBare();
      runOurs();
    } else {
      runOurs();
      runBare();
    }
  }
  if (!completed) state.SkipWithError("a trim did not complete");
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
  };
  state.counters["bare_ms"] = mean(bareMs);
  state.counters["ours_ms"] = mean(oursMs);
  state.counters["input_mib"] = double(QFileInfo(file).size()) / (1 << 20);
  state.counters["bare_out_mib"] = double(QFileInfo(bare).size()) / (1 << 20);
  state.counters["ours_out_mib"] = double(QFileInfo(ours).size()) / (1 << 20);
  QFile::remove(ours);
  QFile::remove(bare);
}
BENCHMARK(BM_FastTrimPairs)->Unit(benchmark::kMillisecond)->Iterations(4);

// ---- resident memory after opening and closing the page 50 times ----

// A closed page's player core is torn down on a pool thread, after the page is gone. Each figure
// is taken once every teardown has ended: a core still stopping holds its decoder's frames (tens
// of MiB), which made one run's growth three times another's although nothing was kept.
void settleClosedPlayers() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QThreadPool::globalInstance()->waitForDone(60000);
  QCoreApplication::processEvents();
}

qint64 heapInUseBytes() { return qint64(mallinfo2().uordblks); }

// The memory at the start of a run: resident before and after handing free memory back, and what
// the allocator has handed out.
struct MemoryMark {
  qint64 resident = 0;
  qint64 residentTrimmed = 0;
  qint64 heapInUse = 0;
};

MemoryMark markMemory() {
  settleClosedPlayers();
  MemoryMark mark;
  mark.resident = residentBytes();
  malloc_trim(0);
  mark.residentTrimmed = residentBytes();
  mark.heapInUse = heapInUseBytes();
  return mark;
}

// What the allocator keeps after a run is not a leak: both resident figures are given, the second
// after handing free memory back, and the heap still handed out, which only a kept object grows.
void reportGrowth(benchmark::State& state, const MemoryMark& before) {
  settleClosedPlayers();
  state.counters["rss_growth_mib"] = double(residentBytes() - before.resident) / (1 << 20);
  malloc_trim(0);
  state.counters["rss_growth_trimmed_mib"] = double(residentBytes() - before.residentTrimmed) / (1 << 20);
  state.counters["heap_in_use_growth_mib"] = double(heapInUseBytes() - before.heapInUse) / (1 << 20);
}

void BM_BareWidgetOpenClose50(benchmark::State& state) {
  playerBenchApplication();
  const QString file = videoClip();
  const auto cycle = [&] {
    BareRig rig(file);
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
  };
  for (int n = 0; n < 3; ++n) cycle();
  for (auto _ : state) {
    const MemoryMark before = markMemory();
    for (int n = 0; n < 50; ++n) cycle();
    runEventLoopFor(500);
    reportGrowth(state, before);
  }
}
BENCHMARK(BM_BareWidgetOpenClose50)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_VideoPageOpenClose50(benchmark::State& state) {
  playerBenchApplication();
  PageRig rig;
  const auto cycle = [&] {
    player::VideoPlayerScreen* screen = rig.open(true);
    pumpUntil([&] { return PageRig::frames(screen) > 1 || screen->loadError(); });
    rig.close(screen);
  };
  for (int n = 0; n < 3; ++n) cycle();  // the libraries and caches of a first use
  for (auto _ : state) {
    const MemoryMark before = markMemory();
    for (int n = 0; n < 50; ++n) cycle();
    runEventLoopFor(500);
    reportGrowth(state, before);
  }
}
BENCHMARK(BM_VideoPageOpenClose50)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
