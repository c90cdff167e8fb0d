// The explore screen's field and panes.
// - BM_OverlayKeystroke: eight new suggestions put into the shown overlay and painted
//   ("frame_ms"); goal 16 ms.
// - BM_ScreenFirstFrame: the screen made, shown and painted ("frame_ms"); goal 100 ms.
//   BM_BareFieldFirstFrame, a bare window with a line edit, is the anchor.
// - BM_TabSwitch: from one tab to the other until the screen is painted ("frame_ms"); goal 50 ms.
// - BM_SheetFirstFrame: the search sheet made over a window, shown with its backdrop and painted
//   ("frame_ms"); goal 100 ms. The bare field's first frame is its anchor too.

#include "features/explore/ui/screen/suggestion_overlay.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/explore/ui/screen/youtube_explore_screen.h"
#include "features/explore/ui/screen/youtube_search_sheet.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

using namespace app::explore;

// Times whole widgets from construction or a state change to the end of a synchronous repaint(),
// with labels in place of the real panes. The first-frame benchmarks build and destroy their
// widget in each iteration, while the overlay and tab benchmarks keep one widget and change it.
// Destruction and leftover events are handled after the sample is taken. The samples of each
// benchmark end up as median, 99th percentile and maximum, read from sorted positions without
// interpolation.
void percentiles(benchmark::State& state, std::vector<double> times, const char* prefix) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const auto at = [&times](double q) { return times[std::min(times.size() - 1, size_t(q * (times.size() - 1)))]; };
  state.counters[std::string(prefix) + "_p50_ms"] = at(0.5);
  state.counters[std::string(prefix) + "_p99_ms"] = at(0.99);
  state.counters[std::string(prefix) + "_max_ms"] = times.back();
}

// Each label gets the parent that the factory is handed, so the widget tree owns it. The other
// dependencies keep their defaults, and the second field of the following handle is left empty.
YouTubeExploreScreen::Dependencies benchDeps() {
  YouTubeExploreScreen::Dependencies deps;
  deps.makeDiscovery = [](QWidget* parent, auto) { return new QLabel(QStringLiteral("discovery"), parent); };
  deps.makeFollowing = [](QWidget* parent, FollowingViewHooks) {
    return FollowingViewHandle{new QLabel(QStringLiteral("following"), parent), {}};
  };
  return deps;
}

void BM_OverlayKeystroke(benchmark::State& state) {
  QWidget host;
  host.resize(1000, 700);
  auto* overlay = new SuggestionOverlay(&host);
  overlay->setGeometry(20, 80, 600, 400);
  host.show();
  QCoreApplication::processEvents();
  std::vector<double> times;
  int typed = 0;
  for (auto _ : state) {
    QStringList items;
    // Built before the timer starts. The counter in the text makes each set differ from the last,
    // so present() isn't handed the list it already shows.
    for (int i = 0; i < 8; ++i) items << QStringLiteral("lofi %1 suggestion %2").arg(typed).arg(i);
    ++typed;
    QElapsedTimer timer;
    timer.start();
    // typed has already gone up, so the last argument is 1 on the first pass and then cycles
    // through 0 to 7, staying below the item count of eight.
    overlay->present(items, false, false, typed % 8);
    overlay->repaint();
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  percentiles(state, times, "frame");
}
BENCHMARK(BM_OverlayKeystroke)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ScreenFirstFrame(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    auto screen = std::make_unique<YouTubeExploreScreen>(benchDeps());
    screen->resize(1200, 800);
    screen->show();
    // Paints before returning, without waiting for the event loop to deliver a paint event.
    screen->repaint();
    times.push_back(timer.nsecsElapsed() / 1e6);
    // Destroyed after the sample, and the events it leaves behind run before the next iteration,
    // so one screen's cleanup isn't charged to the next.
    screen.reset();
    QCoreApplication::processEvents();
  }
  percentiles(state, times, "frame");
}
BENCHMARK(BM_ScreenFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_BareFieldFirstFrame(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLineEdit(window.get()));
    layout->addStretch(1);
    window->resize(1200, 800);
    window->show();
    window->repaint();
    times.push_back(timer.nsecsElapsed() / 1e6);
    window.reset();
    QCoreApplication::processEvents();
  }
  percentiles(state, times, "frame");
}
BENCHMARK(BM_BareFieldFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_TabSwitch(benchmark::State& state) {
  YouTubeExploreScreen screen(benchDeps());
  screen.resize(1200, 800);
  screen.show();
  QCoreApplication::processEvents();
  std::vector<double> times;
  bool following = false;
  for (auto _ : state) {
    // Starts with subscriptions and alternates, so 40 iterations give 20 changes each way, all in
    // one set of percentiles.
    following = !following;
    QElapsedTimer timer;
    timer.start();
    screen.setActiveContentTab(following ? ExploreContentTab::subscriptions : ExploreContentTab::discovery);
    screen.repaint();
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  percentiles(state, times, "frame");
}
BENCHMARK(BM_TabSwitch)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SheetFirstFrame(benchmark::State& state) {
  QWidget window;
  window.resize(1200, 800);
  window.show();
  QCoreApplication::processEvents();
  auto progress = std::make_shared<app::downloads::DownloadProgressRegistry>();
  std::vector<double> times;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // Filled anew each time because it is moved into the sheet; the registry is shared and made
    // once, outside the timer.
    YouTubeSearchSheet::Dependencies deps;
    deps.rows.progress = progress;
    auto* sheet = new YouTubeSearchSheet(&window, std::move(deps), {});
    sheet->present();
    sheet->repaint();
    times.push_back(timer.nsecsElapsed() / 1e6);
    // The window outlives the loop, so without this delete each iteration would leave a sheet
    // behind.
    delete sheet;
    QCoreApplication::processEvents();
  }
  percentiles(state, times, "frame");
}
BENCHMARK(BM_SheetFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  // Only a default for an unset variable, put in place before QApplication chooses its platform
  // plugin.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
