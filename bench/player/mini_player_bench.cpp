// The mini players against their anchors in the same run: a route that switches the media of the
// video card reaches its first frame of the new file ≤ 1.2× a bare libmpv `loadfile` to first
// frame in a widget of the card's size; the video card playing 1080p at 400×225 costs ≤ 1.1× the
// bare widget at that size over 7 s (the clip runs 8 s); while a card is dragged, every frame takes
// ≤ 16 ms, from the move to the end of the window's next paint.

#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_status.h"
#include "features/player/playback_services.h"
#include "features/player/playback_surface_coordinator.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/mini_video_player.h"
#include "features/player/ui/player_overlay_surfaces.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "player_bench_support.h"
#include "widgets/controls/after_frame.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace app::bench;
namespace player = app::player;

// Two copies of a 1080p clip, so that every switch opens another file.
QString miniClip(int which) {
  // Each copy is made once per run. QFile::copy does not overwrite, so a file already at that path
  // stays as it is.
  static const QString a = [] {
    const QString out = benchFolder().filePath(QStringLiteral("mini_a.mp4"));
    QFile::copy(clip1080(), out);
    return out;
  }();
  static const QString b = [] {
    const QString out = benchFolder().filePath(QStringLiteral("mini_b.mp4"));
    QFile::copy(clip1080(), out);
    return out;
  }();
  return which == 0 ? a : b;
}

app::downloads::DownloadEntity miniDownload(int which) {
  app::downloads::DownloadEntity download;
  // The ids are 100 and 101, so each clip has its own record and its own saved progress.
  download.id = 100 + which;
  download.status = app::downloads::DownloadStatus::completed;
  download.savePath = QFileInfo(miniClip(which)).absolutePath();
  download.filename = QFileInfo(miniClip(which)).fileName();
  download.url = QStringLiteral("https://media.test/mini%1").arg(which);
  return download;
}

// The window, the playback services and the overlays, with the video card playing clip A.
struct MiniRig {
  QWidget window;
  std::shared_ptr<app::preferences::PreferenceStore> store;
  std::unique_ptr<player::PlaybackServicesHolder> playback;
  std::unique_ptr<player::WatchProgressService> watch;
  std::unique_ptr<player::PlaybackSurfaceCoordinator> coordinator;
  std::unique_ptr<player::PlayerOverlaySurfaces> overlays;
  // Becomes null by itself when the card is deleted elsewhere, so the destructor cannot delete it
  // twice.
  QPointer<QWidget> slot;

  MiniRig() {
    window.resize(1280, 720);
    app::preferences::PreferenceStore::Options options;
    options.filePath = benchFolder().filePath(QStringLiteral("mini_prefs.json"));
    // Removes the preferences of an earlier rig, so that each one starts from an empty store.
    QFile::remove(options.filePath);
    bool opened = false;
    app::core::runDetached(
        [](MiniRig* rig, app::preferences::PreferenceStore::Options o, bool* done) -> QCoro::Task<void> {
          auto result = co_await app::preferences::PreferenceStore::open(o);
          rig->store = result.dataOrThrow();
          *done = true;
        }(this, options, &opened),
        QStringLiteral("[Bench]"));
    // The detached task writes through pointers to the rig and to a local flag, so the constructor
    // stays here until it has finished. The services below need the opened store.
    pumpUntil([&] { return opened; });
    playback = std::make_unique<player::PlaybackServicesHolder>(store);
    watch = std::make_unique<player::WatchProgressService>(store);
    player::PlaybackSurfaceCoordinatorDependencies cd;
    cd.playback = playback.get();
    cd.watchProgress = watch.get();
    coordinator = std::make_unique<player::PlaybackSurfaceCoordinator>(cd);
    player::PlayerOverlaySurfacesDependencies od;
    od.playback = playback.get();
    od.watchProgress = watch.get();
    od.coordinator = coordinator.get();
    od.host = &window;
    od.setMiniVideoPlayer = [this](QWidget* card) {
      // A replaced card is deleted later, since this callback may run while that card is still
      // handling an event. Being handed the same card again deletes nothing.
      if (slot && slot != card) slot->deleteLater();
      slot = card;
    };
    overlays = std::make_unique<player::PlayerOverlaySurfaces>(od);
    // The listeners are in place before the mini player's state is set further down, so they are
    // there for that change.
    overlays->setupPlayerStateListeners();
    window.show();
    std::shared_ptr<player::MediaPlayer> running = player::MediaEngine::player();
    const app::downloads::DownloadEntity first = miniDownload(0);
    const QString id = QString::number(first.id);
    player::MiniVideoPlayerState state;
    state.player = running;
    state.controller = player::PlayerHardwareDecodeService::createVideoController(running, false);
    state.title = first.filename;
    state.download = first;
    state.downloadId = id;
    // The manager, the session and the state must all speak of the same download, so they use the
    // one id, "100" for the first clip. Registering the player also puts it under the manager,
    // whose disposeAll ends it in the destructor.
    playback->manager().registerPlayer(player::PlayerOverlayLifecycleService::videoPipPlayerId(id), running);
    playback->session().claim(player::PlaybackSurfaceKind::miniPlayer, id);
    playback->miniVideoPlayer().set(state);
    bool started = false;
    app::core::runDetached(
        [](std::shared_ptr<player::MediaPlayer> p, QString path, bool* done) -> QCoro::Task<void> {
          (void)co_await p->open(path);
          (void)co_await p->play();
          *done = true;
        }(running, miniClip(0), &started),
        QStringLiteral("[Bench]"));
    // The rig counts as ready only when a third frame is drawn, so the benches start with a card
    // that is really playing, not one still opening its file.
    pumpUntil([&] { return started && frames() > 2; });
  }
  // The overlays go first, then the card, and only then the players they show. Deferred deletions
  // are flushed while the playback services still exist, since the objects waiting there may refer
  // to them.
  ~MiniRig() {
    overlays.reset();
    delete slot.data();
    playback->manager().disposeAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    playback.reset();
  }
  // Looked up anew at each call, because the state can be empty or hold another controller after a
  // switch. The pointer is borrowed; the state keeps the owner.
  player::VideoOutput* output() const {
    const auto& value = playback->miniVideoPlayer().value();
    return value && value->controller ? value->controller.get() : nullptr;
  }
  int frames() const { return output() ? output()->renderedFrames() : 0; }
};

// ---- switching the media to its first frame ----

void BM_BareLoadfileFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  QWidget window;
  window.resize(1280, 720);
  auto* widget = new BareMpvWidget(miniClip(0));
  widget->setParent(&window);
  // The card's size, 400 by 225, placed 20 px from the right and bottom edges of the 1280 by 720
  // window.
  widget->setGeometry(860, 475, 400, 225);
  window.show();
  widget->start();
  pumpUntil([&] { return widget->frames > 2; });
  // Clip 0 is already playing, so the first switch goes to clip 1 and then they alternate; no
  // iteration reloads the file on screen.
  int which = 1;
  for (auto _ : state) {
    // The file playing shows more than a second, so a frame near the start is the new file's.
    state.PauseTiming();
    runEventLoopFor(1200);
    state.ResumeTiming();
    const QString next = miniClip(which);
    const QByteArray path = next.toUtf8();
    QElapsedTimer clock;
    clock.start();
    widget->command({"loadfile", path.constData()});
    int seen = widget->frames;
    // The properties are read only when a new frame has been drawn. A frame of the old file, past
    // 1.2 s, fails the position test, and the path test rejects a low position reported before the
    // new file has taken over.
    pumpUntil([&] {
      if (widget->frames == seen) return false;
      seen = widget->frames;
      return widget->stringProperty("path") == next && widget->stringProperty("time-pos").toDouble() < 0.5;
    });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    which = 1 - which;
  }
}
BENCHMARK(BM_BareLoadfileFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_MiniCardRouteFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  MiniRig rig;
  int which = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // The same rest as in the bare bench: the old file gets past the 500 ms limit used below, so
    // its late frames cannot pass for the new file's.
    runEventLoopFor(1200);
    const app::downloads::DownloadEntity next = miniDownload(which);
    // From the start, as the bare command plays it.
    rig.watch->clearProgress(next.id);
    state.ResumeTiming();
    bool done = false;
    player::PlaybackSurfaceRouteOutcome outcome = player::PlaybackSurfaceRouteOutcome::unavailable;
    // The first frame drawn once the player reports a position near the new file's start.
    std::shared_ptr<player::MediaPlayer> running = rig.playback->miniVideoPlayer().value()->player;
    QElapsedTimer clock;
    clock.start();
    app::core::runDetached(
        [](player::PlaybackSurfaceCoordinator* c, app::downloads::DownloadEntity d, player::PlaybackSurfaceRouteOutcome* out,
           bool* finished) -> QCoro::Task<void> {
          *out = co_await c->routeToActiveOverlay(d);
          *finished = true;
        }(rig.coordinator.get(), next, &outcome, &done),
        QStringLiteral("[Bench]"));
    int seen = rig.frames();
    pumpUntil([&] {
      if (rig.frames() == seen) return false;
      seen = rig.frames();
      // With no position known the value is 99999, which fails the test, so a frame drawn between
      // the two files does not end the wait.
      return running->positionMs().dataOrNull().value_or(99999) < 500;
    });
    // The time ends at the frame, not at the end of the route, which may still have work to do.
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    // The task writes its outcome through pointers to this iteration's locals, so the iteration
    // waits for it before reading the outcome.
    pumpUntil([&] { return done; });
    if (outcome != player::PlaybackSurfaceRouteOutcome::routed) state.SkipWithError("the route did not switch");
    which = 1 - which;
  }
}
BENCHMARK(BM_MiniCardRouteFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// ---- CPU over 10 s of 1080p at 400×225 ----

void BM_BareWidget400PlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    QWidget window;
    window.resize(1280, 720);
    auto* widget = new BareMpvWidget(miniClip(0));
    widget->setParent(&window);
    widget->setGeometry(860, 475, 400, 225);
    window.show();
    widget->start();
    // Waits for playback to be under way, so that creating the player and opening the file stay
    // out of the CPU figure.
    pumpUntil([&] { return widget->frames > 2; });
    const double before = cpuSeconds();
    runEventLoopFor(7000);
    state.counters["cpu_s"] = cpuSeconds() - before;
  }
}
BENCHMARK(BM_BareWidget400PlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MiniVideoCardPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    // Built inside the loop but before the first CPU reading, so only the playing card is measured
    // and not its setup.
    MiniRig rig;
    runEventLoopFor(400);  // past the entrance and the output's resize
    const double before = cpuSeconds();
    runEventLoopFor(7000);
    state.counters["cpu_s"] = cpuSeconds() - before;
  }
}
BENCHMARK(BM_MiniVideoCardPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- dragging the playing card: the slowest frame ----


void BM_MiniVideoCardDragFrame(benchmark::State& state) {
  playerBenchApplication();
  MiniRig rig;
  runEventLoopFor(400);
  auto* card = rig.overlays->videoCard();
  for (auto _ : state) {
    // The middle of the card's width, 20 px below its top edge. The global point is taken once
    // here, and every move is reckoned from it.
    const QPoint grab(card->width() / 2, 20);
    const QPointF start = card->mapToGlobal(QPointF(grab));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(grab), start, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(card, &press);
    double slowest = 0, total = 0;
    const int steps = 120;
    for (int step = 1; step <= steps; ++step) {
      // The pointer goes left 6 px a step and up 3 px a step, dropping back to the start height
      // every 40 steps. Step 39 is 234 px left and 117 up, step 40 is 240 left and 0 up, so the
      // drag also contains large jumps.
      const QPointF global = start - QPointF(6 * step, 3 * (step % 40));
      QElapsedTimer clock;
      clock.start();
      bool painted = false;
      // The local point is worked out again at each step, because the card has moved since the
      // last one. As in Qt's own move events, no button caused the event, while the left one is
      // held.
      QMouseEvent move(QEvent::MouseMove, card->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(card, &move);
      // Until the window's next frame, with the card at its new place, is painted.
      app::controls::scheduleAfterNextFrame(card, [&painted] { painted = true; });
      // The time covers the move's handling and the paint after it. The one-second limit keeps a
      // frame that never comes from hanging the bench, and shows as a slowest frame of about 1000
      // ms.
      pumpUntil([&] { return painted; }, 1000);
      const double ms = double(clock.nsecsElapsed()) / 1e6;
      slowest = std::max(slowest, ms);
      total += ms;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(grab), start, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(card, &release);
    state.counters["max_frame_ms"] = slowest;
    state.counters["mean_frame_ms"] = total / steps;
  }
}
BENCHMARK(BM_MiniVideoCardDragFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
