// The right panel's player against a bare libmpv render widget in the same run, on a 1080p clip
// ffmpeg makes first: time from asking to play to the first frame drawn (goal: at most 1.2 × the
// bare widget's), process CPU over 3 s of playback (goal: at most 1.1 × the bare one's), and the
// cost of one position update, which redraws only the controls and the tabs (goal: at most 1 ms).

#include "core/config/brand_config.h"
#include "core/preferences/preference_store.h"
#include "features/player/public/media_player.h"
#include "features/player/playback_services.h"
#include "features/player/ui/player_controls.h"
#include "features/player/public/ui/player_embed_body.h"
#include "features/player/ui/right_panel_tabs.h"
#include "features/player/public/ui/video_output.h"
#include "features/player/public/watch_progress_service.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_theme.h"

#include "player_bench_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

using namespace app::bench;

// The panel with its services, showing one finished download of the clip.
struct PanelRig {
  std::shared_ptr<app::preferences::PreferenceStore> store;
  std::unique_ptr<app::player::PlaybackServicesHolder> playback;
  std::unique_ptr<app::player::WatchProgressService> watch;
  app::navigation::RightPanelNotifier notifier;
  std::unique_ptr<app::navigation::RightPanel> panel;
  app::downloads::DownloadEntity download;

  PanelRig() {
    app::preferences::PreferenceStore::Options options;
    options.filePath = benchFolder().filePath(QStringLiteral("prefs.json"));
    bool opened = false;
    [](PanelRig* rig, app::preferences::PreferenceStore::Options o, bool* done) -> QCoro::Task<void> {
      rig->store = (co_await app::preferences::PreferenceStore::open(o)).dataOrThrow();
      *done = true;
    }(this, options, &opened);
    pumpUntil([&] { return opened; });
    playback = std::make_unique<app::player::PlaybackServicesHolder>(store);
    watch = std::make_unique<app::player::WatchProgressService>(store);
    app::player::PlayerEmbedDependencies deps;
    deps.playback = playback.get();
    deps.watchProgress = watch.get();
    deps.panel = &notifier;
    panel = std::make_unique<app::navigation::RightPanel>(
        &notifier, [deps](const app::navigation::RightPanelState& s, QWidget* parent) {
          return app::player::createPlayerEmbedBody(s, parent, deps);
        });
    panel->resize(380, 980);
    panel->setPanelVisible(true);
    panel->show();
    download.id = 1;
    download.status = app::downloads::DownloadStatus::completed;
    download.savePath = QFileInfo(clip1080()).absolutePath();
    download.filename = QFileInfo(clip1080()).fileName();
    download.url = QStringLiteral("https://media.test/hd");
  }
  ~PanelRig() {
    panel.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    playback.reset();
  }
  app::player::PlayerEmbedBody* body() const { return qobject_cast<app::player::PlayerEmbedBody*>(panel->body()); }
};

void BM_BareWidgetFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  const QString file = clip1080();
  for (auto _ : state) {
    BareMpvWidget widget(file);
    widget.resize(348, 196);
    QElapsedTimer clock;
    clock.start();
    widget.show();
    widget.start();
    pumpUntil([&] { return widget.frames > 1; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_BareWidgetFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PanelFirstFrame(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    PanelRig rig;
    QElapsedTimer clock;
    clock.start();
    rig.notifier.showDetail(rig.download, true);
    pumpUntil([&] {
      return rig.body() && rig.body()->videoOutput() && rig.body()->videoOutput()->renderedFrames() > 1;
    });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_PanelFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// CPU seconds of the whole process over 3 s of playback, reported as a counter.
void BM_BareWidgetPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    BareMpvWidget widget(clip1080());
    widget.resize(348, 196);
    widget.show();
    widget.start();
    pumpUntil([&] { return widget.frames > 1; });
    const double before = cpuSeconds();
    runEventLoopFor(3000);
    state.counters["cpu_s"] = cpuSeconds() - before;
  }
}
BENCHMARK(BM_BareWidgetPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// The bare widget inside a window as large as the panel's: Qt composites the whole window with
// OpenGL for every video frame, so this is the anchor's cost in the panel's window.
void BM_BareWidgetInPanelSizedWindowPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    QWidget window;
    window.resize(380, 980);
    auto* widget = new BareMpvWidget(clip1080());
    widget->setParent(&window);
    widget->setGeometry(16, 16, 348, 196);
    window.show();
    widget->start();
    pumpUntil([&] { return widget->frames > 1; });
    const double before = cpuSeconds();
    runEventLoopFor(3000);
    state.counters["cpu_s"] = cpuSeconds() - before;
  }
}
BENCHMARK(BM_BareWidgetInPanelSizedWindowPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PanelPlaybackCpu(benchmark::State& state) {
  playerBenchApplication();
  for (auto _ : state) {
    PanelRig rig;
    rig.notifier.showDetail(rig.download, true);
    pumpUntil([&] { return rig.body() && rig.body()->videoOutput() && rig.body()->videoOutput()->renderedFrames() > 1; });
    const double before = cpuSeconds();
    runEventLoopFor(3000);
    state.counters["cpu_s"] = cpuSeconds() - before;
  }
}
BENCHMARK(BM_PanelPlaybackCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// One position update: the control bar and the tabs take the new position and repaint.
void BM_PositionUpdate(benchmark::State& state) {
  playerBenchApplication();
  PanelRig rig;
  rig.download.chaptersJson = QStringLiteral(R"([{"title":"A","startTime":0},{"title":"B","startTime":4}])");
  rig.notifier.showDetail(rig.download);
  pumpUntil([&] { return rig.body() && rig.body()->view() == app::player::PlayerEmbedBody::View::player; });
  app::player::PlayerControls* controls = rig.body()->controls();
  app::player::RightPanelTabs* tabs = rig.body()->tabs();
  qint64 position = 0;
  for (auto _ : state) {
    position = (position + 137) % 8000;
    controls->setValues(false, position, 8000, 1.0, 1.0);
    tabs->setPositionMs(position);
    controls->repaint();
    tabs->repaint();
  }
}
BENCHMARK(BM_PositionUpdate)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
