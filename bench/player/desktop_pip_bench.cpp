// Picture-in-picture against the bare libmpv render widget at the window's size (400 x 225), in the
// same run: from the open to the window's first frame, playback CPU, the paused host player's CPU,
// from the end of the session to the rebuilt host player's first frame on screen, and the window
// moved as a drag moves it.

#include "features/player/desktop_pip_return.h"
#include "features/player/public/media_player.h"
#include "features/player/ui/desktop_pip_window_service.h"
#include "features/player/ui/picture_in_picture_window.h"
#include "features/player/public/ui/video_output.h"
#include "player_bench_support.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace app::bench {
namespace {

const QString& pipClip() {
  static QString path = [] {
    const QString out = benchFolder().filePath(QStringLiteral("pip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=30",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", out});
    ffmpeg.waitForFinished(300000);
    return out;
  }();
  return path;
}

player::DesktopPipWindowService& pipService() {
  static player::DesktopPipWindowService* service = [] {
    auto* created = new player::DesktopPipWindowService({}, QStringLiteral("bench.app"));
    created->setFacility(player::desktopPipWindowFacility({}, {}, QStringLiteral("bench.app"),
                                                          [created] { created->notifyWindowsChanged(); }));
    return created;
  }();
  return *service;
}

player::DesktopPipLaunchRequest pipRequest(bool playing, qint64 positionMs = 2000) {
  player::DesktopPipLaunchRequest request;
  request.sessionId = player::DesktopPipWindowService::createSessionId();
  request.sourcePath = pipClip();
  request.filename = QStringLiteral("pip.mp4");
  request.position = std::chrono::milliseconds(positionMs);
  request.playing = playing;
  return request;
}

// Runs a task to its end on the bench's loop.
template <typename T>
T finish(QCoro::Task<T> task) {
  std::optional<T> out;
  auto runner = [](QCoro::Task<T> inner, std::optional<T>& value) -> QCoro::Task<> { value.emplace(co_await std::move(inner)); };
  QCoro::Task<> running = runner(std::move(task), out);
  pumpUntil([&] { return out.has_value(); }, 60000);
  return std::move(*out);
}

int pipFrames() {
  auto* window = qobject_cast<player::PictureInPictureWindow*>(pipService().childWindow().data());
  return window && window->videoOutput() ? window->videoOutput()->renderedFrames() : 0;
}

void closePip() {
  if (pipService().isActive()) (void)finish(pipService().disposeForQuit());
  pumpUntil([] { return player::desktopPipWindowIds().isEmpty(); }, 5000);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct SmallBareRig {
  QWidget window;
  BareMpvWidget* widget;
  explicit SmallBareRig(const QString& file) : widget(new BareMpvWidget(file)) {
    window.resize(400, 225);
    widget->setParent(&window);
    widget->setGeometry(0, 0, 400, 225);
  }
};

void BM_BareWidgetPipSizeFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  const QString file = pipClip();
  for (auto _ : state) {
    SmallBareRig rig(file);
    QElapsedTimer clock;
    clock.start();
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_BareWidgetPipSizeFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From the open (what the toggle starts) to the window's second drawn frame; the argument is the
// position the card was at (a position above zero costs a settled seek with its 90 ms pauses).
void BM_DesktopPipOpenFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  pipClip();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<core::Result<void>> opening = pipService().open(pipRequest(true, state.range(0)));
    pumpUntil([] { return pipFrames() > 1; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    const core::Result<void> opened = finish(std::move(opening));
    if (opened.isFailure()) state.SkipWithError("the window did not open");
    closePip();
  }
}
BENCHMARK(BM_DesktopPipOpenFirstFrame)->Arg(0)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareWidgetPipSizePlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    SmallBareRig rig(pipClip());
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
    const double before = cpuSeconds();
    runEventLoopFor(10000);
    state.counters["cpu_s"] = cpuSeconds() - before;
  }
}
BENCHMARK(BM_BareWidgetPipSizePlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// The window playing, with its 500 ms states going to the host.
void BM_DesktopPipPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    if (finish(pipService().open(pipRequest(true))).isFailure()) state.SkipWithError("the window did not open");
    const double before = cpuSeconds();
    runEventLoopFor(10000);
    state.counters["cpu_s"] = cpuSeconds() - before;
    closePip();
  }
}
BENCHMARK(BM_DesktopPipPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// The host player as the card leaves it: the file open, paused, its output drawn once.
void BM_PausedHostPlayerCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    QWidget window;
    window.resize(400, 225);
    std::shared_ptr<player::MediaPlayer> host = player::MediaEngine::player();
    std::shared_ptr<player::VideoOutput> output = player::MediaEngine::videoController(host);
    QWidget* view = output->view(&window);
    view->setGeometry(0, 0, 400, 225);
    window.show();
    (void)finish(host->open(pipClip()));
    pumpUntil([&] { return output->renderedFrames() > 0; }, 5000);
    (void)finish(host->pause());
    runEventLoopFor(300);
    const double before = cpuSeconds();
    runEventLoopFor(10000);
    state.counters["core_share"] = (cpuSeconds() - before) / 10.0;
    host->dispose();
  }
}
BENCHMARK(BM_PausedHostPlayerCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// From the request to end the session to the rebuilt host player's first frame on screen: the
// window's terminal message, its teardown, a fresh player with the window's position, paused.
void BM_DesktopPipReturnFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    if (finish(pipService().open(pipRequest(true))).isFailure()) state.SkipWithError("the window did not open");
    runEventLoopFor(1000);
    QWidget card;
    card.resize(400, 225);
    card.show();
    std::shared_ptr<player::MediaPlayer> fresh;
    std::shared_ptr<player::VideoOutput> output;
    bool rebuilt = false;
    pipService().onTerminalEvent = [&](player::DesktopPipEvent event) -> QCoro::Task<core::Result<void>> {
      fresh = player::MediaEngine::player();
      output = player::MediaEngine::videoController(fresh);
      QWidget* view = output->view(&card);
      view->setGeometry(0, 0, 400, 225);
      view->show();
      const core::Result<void> opened = co_await fresh->open(pipClip());
      if (opened.isSuccess()) (void)co_await player::applyDesktopPipStatePaused(fresh, event.state);
      rebuilt = true;
      co_return core::Result<void>::success();
    };
    QElapsedTimer clock;
    clock.start();
    (void)finish(pipService().requestTerminal());
    pumpUntil([&] { return rebuilt && output && output->renderedFrames() > 0; }, 10000);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    pipService().onTerminalEvent = {};
    closePip();
    if (fresh) fresh->dispose();
  }
}
BENCHMARK(BM_DesktopPipReturnFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Counts the moves a window has taken, as its own move handling sees them, and ends a wait for one.
class MoveWatch final : public QObject {
 public:
  int moves = 0;
  QEventLoop* waiting = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move) {
      ++moves;
      if (waiting) QTimer::singleShot(0, waiting, &QEventLoop::quit);
    }
    return QObject::eventFilter(watched, event);
  }
};

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Moves a top-level window as a drag moves it, one step of 3 px every 16 ms (120 steps), and puts
// per step the time from the move to the window having handled it (its move event and whatever
// that posts: the debounced bounds publish, repaints), in wall time (with the X server's round
// trip) and in the UI thread's CPU time (the frame's own work), into the counters.
void moveLikeADrag(benchmark::State& state, QWidget* window) {
  MoveWatch watch;
  window->installEventFilter(&watch);
  std::vector<double> steps;
  std::vector<double> work;
  const QPoint start = window->pos();
  for (int i = 1; i <= 120; ++i) {
    const int along = i <= 60 ? i : 120 - i;
    const QPoint target = start - QPoint(3 * along, 2 * along);
    QElapsedTimer step;
    step.start();
    const double cpu = threadCpuMs();
    const int before = watch.moves;
    window->move(target);
    if (watch.moves == before) {
      QEventLoop loop;
      watch.waiting = &loop;
      QTimer::singleShot(2000, &loop, &QEventLoop::quit);
      loop.exec();
      watch.waiting = nullptr;
    }
    QCoreApplication::sendPostedEvents();
    steps.push_back(double(step.nsecsElapsed()) / 1e6);
    work.push_back(threadCpuMs() - cpu);
    const int rest = 16 - int(step.elapsed());
    if (rest > 0) runEventLoopFor(rest);
  }
  window->removeEventFilter(&watch);
  std::sort(steps.begin(), steps.end());
  std::sort(work.begin(), work.end());
  state.counters["step_max_ms"] = steps.back();
  state.counters["step_p95_ms"] = steps[steps.size() * 95 / 100];
  state.counters["step_cpu_max_ms"] = work.back();
  state.counters["step_cpu_p95_ms"] = work[work.size() * 95 / 100];
  state.counters["steps_cpu_over_16ms"] = double(std::count_if(work.begin(), work.end(), [](double ms) { return ms > 16; }));
}

// The anchor: the bare widget's window at the same size, playing the same clip.
void BM_BareWidgetPipSizeWindowMove(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    SmallBareRig rig(pipClip());
    rig.window.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    rig.window.move(1100, 700);
    rig.window.show();
    rig.widget->start();
    pumpUntil([&] { return rig.widget->frames > 1; });
    runEventLoopFor(500);
    moveLikeADrag(state, &rig.window);
  }
}
BENCHMARK(BM_BareWidgetPipSizeWindowMove)->Unit(benchmark::kMillisecond)->Iterations(3);

// The playing picture-in-picture window moved the same way; also the longest gap between two of
// its video frames meanwhile (the 30 fps clip gives one every 33 ms when nothing stalls).
void BM_DesktopPipWindowMoveFrames(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    if (finish(pipService().open(pipRequest(true))).isFailure()) {
      state.SkipWithError("the window did not open");
      break;
    }
    auto* window = qobject_cast<player::PictureInPictureWindow*>(pipService().childWindow().data());
    if (!window || !pumpUntil([&] { return window->isInteractive(); }, 10000)) {
      state.SkipWithError("the window did not become interactive");
      closePip();
      break;
    }
    runEventLoopFor(500);
    QElapsedTimer clock;
    clock.start();
    qint64 lastFrame = -1;
    double maxGap = 0;
    const QMetaObject::Connection frames =
        QObject::connect(window->videoOutput().get(), &player::VideoOutput::frameRendered, [&] {
          const qint64 now = clock.nsecsElapsed();
          if (lastFrame >= 0) maxGap = std::max(maxGap, double(now - lastFrame) / 1e6);
          lastFrame = now;
        });
    moveLikeADrag(state, window);
    QObject::disconnect(frames);
    state.counters["frame_gap_max_ms"] = maxGap;
    closePip();
  }
}
BENCHMARK(BM_DesktopPipWindowMoveFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace app::bench
