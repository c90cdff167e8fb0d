// The full-window audio player against bare libmpv: from the open to playing (the position moves)
// with audio only, and what a position tick costs and repaints.

#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_status.h"
#include "features/player/playback_services.h"
#include "features/player/public/player_manager.h"
#include "features/player/public/player_state_holders.h"
#include "features/player/ui/audio_player_screen.h"
#include "features/player/ui/audio_player_view.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/navigation/page_layer.h"

#include "player_bench_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFileInfo>
#include <QtGui/QPaintEvent>

#include <benchmark/benchmark.h>

#include <any>
#include <optional>

namespace {

using namespace app::bench;
namespace player = app::player;

// The clip is encoded once, at the first call, and its path is kept for the rest of the run. Its
// 60 s match the 60000 ms at which the tick bench wraps its position.
QString audioBenchClip() {
  static QString path = [] {
    const QString out = benchFolder().filePath(QStringLiteral("tone.m4a"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-c:a", "aac", out});
    ffmpeg.waitForFinished(120000);
    return out;
  }();
  return path;
}

// The page over a window of 900 by 720 with its page layer.
struct AudioPageRig {
  std::shared_ptr<app::preferences::PreferenceStore> store;
  std::unique_ptr<player::PlaybackServicesHolder> playback;
  std::unique_ptr<player::WatchProgressService> watch;
  std::unique_ptr<QWidget> window;
  app::navigation::PageLayer* layer = nullptr;
  app::downloads::DownloadEntity download;

  AudioPageRig() {
    app::preferences::PreferenceStore::Options options;
    options.filePath = benchFolder().filePath(QStringLiteral("audio-page-prefs.json"));
    std::optional<app::core::Result<std::shared_ptr<app::preferences::PreferenceStore>>> opened;
    // The coroutine lambda captures nothing and takes its data as parameters, which live in the
    // coroutine's frame. Captures would die with the temporary lambda at the first suspension. The
    // wait below keeps the target of the out pointer alive until it is written.
    app::core::runDetached(
        [](auto* out, app::preferences::PreferenceStore::Options o) -> QCoro::Task<void> {
          out->emplace(co_await app::preferences::PreferenceStore::open(o));
        }(&opened, options),
        QStringLiteral("[Bench]"));
    pumpUntil([&] { return opened.has_value(); });
    store = opened->dataOrThrow();
    playback = std::make_unique<player::PlaybackServicesHolder>(store);
    watch = std::make_unique<player::WatchProgressService>(store);
    window = std::make_unique<QWidget>();
    window->resize(900, 772);
    layer = new app::navigation::PageLayer(window.get());
    window->show();
    pumpUntil([&] { return window->isVisible(); });
    download.id = 9;
    download.status = app::downloads::DownloadStatus::completed;
    download.savePath = QFileInfo(audioBenchClip()).absolutePath();
    download.filename = QFileInfo(audioBenchClip()).fileName();
  }
  // Pages close first, while the layer and the playback services they point to still exist. The
  // window then takes the layer with it, deferred deletions are flushed, and only then do the
  // services go.
  ~AudioPageRig() {
    while (QWidget* page = layer->topPage()) close(page);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    playback.reset();
  }

  player::AudioPlayerScreen* open(bool autoPlay) {
    player::AudioPlayerScreenInputs inputs;
    inputs.download = download;
    inputs.autoPlay = autoPlay;
    player::AudioPlayerScreenDependencies deps;
    deps.playback = playback.get();
    deps.watchProgress = watch.get();
    app::navigation::PageLayer* held = layer;
    // The callback holds the layer's pointer by value, so it does not depend on the rig's own
    // address.
    deps.leave = [held](QWidget* page, const player::PlayerHandoffResult& result) { return held->leave(page, result); };
    auto* screen = new player::AudioPlayerScreen(std::move(inputs), std::move(deps));
    // The push yields its result only when the page leaves, so it is awaited in a detached task
    // and the screen is returned at once, possibly still loading. Callers wait for its state
    // themselves.
    app::core::runDetached([](QCoro::Task<std::any> pushed) -> QCoro::Task<void> { (void)co_await std::move(pushed); }(layer->push(screen)),
                           QStringLiteral("[Bench]"));
    return screen;
  }
  void close(QWidget* page) {
    layer->leave(page);
    // A plain processEvents call does not run deferred deletions here, so they are sent
    // explicitly. The second flush below catches objects released while the wait lets the players
    // unregister.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    pumpUntil([&] { return playback->manager().registeredIds().isEmpty(); }, 10000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// A missing player or value counts as not playing. The position must also be above zero, the same
// test the bare libmpv bench applies to time-pos.
bool audioPagePlaying(player::AudioPlayerScreen* screen) {
  return screen->player() && screen->player()->playing().dataOrNull().value_or(false) &&
         screen->player()->positionMs().dataOrNull().value_or(0) > 0;
}

// The anchor: libmpv with audio only, the file loaded, played, and its position moving.
void BM_BareMpvAudioPlaying(benchmark::State& state) {
  playerBenchApplication();
  // The load command points into these bytes, so they are kept outside the loop for all
  // iterations.
  const QByteArray file = QFile::encodeName(audioBenchClip());
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    mpv_handle* mpv = mpv_create();
    // These options are set before mpv_initialize. They keep the user's configuration out of the
    // figure and need neither a display nor a sound device; the null audio output still keeps
    // time, so the position advances.
    mpv_set_option_string(mpv, "config", "no");
    mpv_set_option_string(mpv, "vo", "null");
    mpv_set_option_string(mpv, "ao", "null");
    mpv_set_option_string(mpv, "vid", "no");
    mpv_initialize(mpv);
    mpv_observe_property(mpv, 1, "time-pos", MPV_FORMAT_DOUBLE);
    const char* load[] = {"loadfile", file.constData(), nullptr};
    mpv_command(mpv, load);
    bool moving = false;
    while (!moving && clock.elapsed() < 20000) {
      // The one-second limit lets the loop look at its 20 s deadline even when no event comes. The
      // event's data is valid only until the next wait, so it is read at once.
      mpv_event* event = mpv_wait_event(mpv, 1.0);
      if (event->event_id != MPV_EVENT_PROPERTY_CHANGE) continue;
      const auto* property = static_cast<mpv_event_property*>(event->data);
      // A property without a value yet arrives with another format and no double to read, so the
      // format is checked before the cast.
      if (property->format == MPV_FORMAT_DOUBLE && *static_cast<double*>(property->data) > 0) moving = true;
    }
    // The time is taken before the handle is destroyed, so teardown does not count.
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    mpv_terminate_destroy(mpv);
    if (!moving) state.SkipWithError("libmpv did not play the clip");
  }
}
BENCHMARK(BM_BareMpvAudioPlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_AudioPagePlaying(benchmark::State& state) {
  playerBenchApplication();
  // One rig serves all iterations, which leaves opening the preferences and showing the window out
  // of the time.
  AudioPageRig rig;
  double built = 0, ready = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    player::AudioPlayerScreen* screen = rig.open(true);
    built += double(clock.nsecsElapsed()) / 1e6;
    pumpUntil([&] { return screen->isReady() || screen->loadError(); });
    // Both sums run from the same clock start, so ready includes built: averages of 12 ms built
    // and 40 ms ready mean 28 ms between the two.
    ready += double(clock.nsecsElapsed()) / 1e6;
    pumpUntil([&] { return audioPagePlaying(screen) || screen->loadError(); });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (screen->loadError()) state.SkipWithError("the page did not open the clip");
    rig.close(screen);
  }
  // Where the time goes: the page built and pushed, and the file opened and told to play.
  state.counters["built_ms"] = built / double(state.iterations());
  state.counters["ready_ms"] = ready / double(state.iterations());
}
BENCHMARK(BM_AudioPagePlaying)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Paint events of the window, split by whether they fall wholly inside the timeline.
class AudioTickPaints final : public QObject {
 public:
  // Works as an application-wide event filter, so it sees the paints of child widgets as well as
  // the window's own. One tick can add several paints, one for each widget painted.
  explicit AudioTickPaints(QWidget* timeline) : timeline_(timeline) {}
  int inside = 0, outside = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || !widget || widget->window() != timeline_->window()) return false;
    const QRect line(timeline_->mapTo(timeline_->window(), QPoint(0, 0)), timeline_->size());
    // Both areas are put in window coordinates before they are compared. With a timeline at (20,
    // 600), its own region starting at (0, 0) becomes one starting at (20, 600); a region reaching
    // even one pixel beyond the timeline counts as outside.
    const QRegion painted = static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(widget->window(), QPoint(0, 0)));
    if (painted.subtracted(line).isEmpty()) ++inside;
    else ++outside;
    return false;
  }

 private:
  QWidget* timeline_;
};

void BM_AudioPagePositionTick(benchmark::State& state) {
  playerBenchApplication();
  AudioPageRig rig;
  // Opened without autoplay, so that the ticks come from the loop below and not from playback.
  player::AudioPlayerScreen* screen = rig.open(false);
  pumpUntil([&] { return screen->isReady(); });
  runEventLoopFor(500);
  player::PlayerStateHolders& holders = rig.playback->state();
  AudioTickPaints counter(screen->view()->timeline());
  // Installed after the half-second rest, so paints from opening the page are not counted, and
  // removed before the page closes for the same reason.
  qApp->installEventFilter(&counter);
  qint64 position = 0;
  qint64 ticks = 0;
  for (auto _ : state) {
    // Steps of 100 ms that wrap inside the clip: 59900 is followed by 0, never 60000.
    position = (position + 100) % 60000;
    holders.playerPosition.set(std::chrono::milliseconds(position));
    // Runs the updates and repaints the new position has posted, so their cost falls within this
    // tick.
    QCoreApplication::processEvents();
    ++ticks;
  }
  qApp->removeEventFilter(&counter);
  state.counters["timeline_paints_per_tick"] = double(counter.inside) / double(std::max<qint64>(1, ticks));
  state.counters["other_paints_per_tick"] = double(counter.outside) / double(std::max<qint64>(1, ticks));
  rig.close(screen);
}
BENCHMARK(BM_AudioPagePositionTick)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

namespace {

// The view alone: built, laid out and shown once, as a page shows it.
void BM_AudioViewBuild(benchmark::State& state) {
  playerBenchApplication();
  app::downloads::DownloadEntity download;
  download.filename = QStringLiteral("tone.m4a");
  QWidget window;
  window.resize(900, 772);
  window.show();
  pumpUntil([&] { return window.isVisible(); });
  for (auto _ : state) {
    auto* view = new player::AudioPlayerView(download, app::core::Brand::tarnu, &window);
    view->setGeometry(window.rect());
    view->show();
    QCoreApplication::processEvents();
    // Deleted directly, not later, so each iteration starts with an empty window; the deletion is
    // part of the measured time.
    delete view;
  }
}
BENCHMARK(BM_AudioViewBuild)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
