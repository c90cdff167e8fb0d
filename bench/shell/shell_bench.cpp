// The main window's scaffold (stand-in pages, as the application shows it until the screens
// exist), in a main window of the application's first-start size (1200 x 800):
//   - BM_FirstPaint: from construction to the first paint of a bare QMainWindow, then of the
//     scaffold's main window, in the same run. Goal: the scaffold at most 100 ms after the bare
//     window (so the application's start keeps its 300 ms). Counters in ms: bare, scaffold and
//     after_bare (the difference), medians of the runs; first_after_bare is the first run's,
//     which pays for the fonts, icons and style sheet of the process.
//   - BM_RailActivation/<id>: from the rail's selection (the scaffold's navigation tap) to the
//     first paint of the new destination. Goal: 16 ms for home (0) and the browser (3000), 33 ms
//     for the others. first_visit_ms is the browser's first visit, which builds it.
//   - BM_TransitionFrames: the frames the window paints during the 200 ms fade-slide of a new
//     destination. Goal: 55 fps.
// Run under Xvfb with QT_QPA_PLATFORM=xcb for a real window; offscreen when nothing is set.

#include "core/config/brand_config.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/left_nav_rail.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using app::navigation::AppScaffold;

constexpr QSize kShellBenchWindow(1200, 800);

double shellMedian(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Notes the first paint of a widget or anything inside it, and frames of a top-level window.
class ShellPaintWatch final : public QObject {
 public:
  explicit ShellPaintWatch(QElapsedTimer* clock) : clock_(clock) { qApp->installEventFilter(this); }
  ~ShellPaintWatch() override { qApp->removeEventFilter(this); }

  void watchPaint(QWidget* target) {
    target_ = target;
    paintedNs_ = -1;
  }
  bool painted() const { return paintedNs_ >= 0; }

  void watchFrames(QWidget* window) {
    window_ = window;
    frames_.clear();
  }
  const std::vector<qint64>& frames() const { return frames_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && target_ && paintedNs_ < 0) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget != nullptr && (widget == target_ || target_->isAncestorOf(widget))) paintedNs_ = clock_->nsecsElapsed();
    }
    // One update request to the top-level window is one frame painted into it.
    if (event->type() == QEvent::UpdateRequest && window_ &&
        (watched == window_ || watched == window_->windowHandle())) {
      frames_.push_back(clock_->nsecsElapsed());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QElapsedTimer* clock_;
  QPointer<QWidget> target_;
  qint64 paintedNs_ = -1;
  QPointer<QWidget> window_;
  std::vector<qint64> frames_;
};

// Runs the event loop until `done` or two seconds; the clock's reading once it was done.
template <typename Done>
double shellRunUntil(QElapsedTimer& clock, Done done) {
  while (!done() && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return clock.nsecsElapsed() / 1e6;
}

void shellSettle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<QMainWindow> shellScaffoldWindow() {
  auto window = std::make_unique<QMainWindow>();
  window->setCentralWidget(new AppScaffold(app::navigation::AppScaffoldDependencies{}));
  window->resize(kShellBenchWindow);
  return window;
}

AppScaffold* shellScaffold(QMainWindow& window) { return static_cast<AppScaffold*>(window.centralWidget()); }

// The scaffold's window shown and settled on home, with a clock and a watch over its painting.
struct ShellShownScaffold {
  ShellShownScaffold() : window(shellScaffoldWindow()), shell(shellScaffold(*window)), watch(&clock) {
    window->show();
    shellSettle(300);
  }

  std::unique_ptr<QMainWindow> window;
  AppScaffold* shell;
  QElapsedTimer clock;
  ShellPaintWatch watch;
};

void BM_FirstPaint(benchmark::State& state) {
  std::vector<double> bare;
  std::vector<double> scaffold;
  std::vector<double> after;
  QElapsedTimer clock;
  ShellPaintWatch watch(&clock);
  for (auto _ : state) {
    clock.start();
    {
      QMainWindow plain;
      auto* central = new QWidget(&plain);
      plain.setCentralWidget(central);
      plain.resize(kShellBenchWindow);
      watch.watchPaint(&plain);
      plain.show();
      bare.push_back(shellRunUntil(clock, [&] { return watch.painted(); }));
    }
    shellSettle(20);
    clock.start();
    {
      std::unique_ptr<QMainWindow> window = shellScaffoldWindow();
      AppScaffold* shell = shellScaffold(*window);
      watch.watchPaint(shell->destinations().home());
      window->show();
      scaffold.push_back(shellRunUntil(clock, [&] { return watch.painted(); }));
      after.push_back(scaffold.back() - bare.back());
      state.SetIterationTime(scaffold.back() / 1e3);
    }
    shellSettle(20);
  }
  state.counters["bare_ms"] = shellMedian(bare);
  state.counters["scaffold_ms"] = shellMedian(scaffold);
  state.counters["after_bare_ms"] = shellMedian(after);
  state.counters["first_after_bare_ms"] = after.empty() ? 0 : after.front();
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RailActivation(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  ShellShownScaffold shown;
  AppScaffold* shell = shown.shell;
  QElapsedTimer& clock = shown.clock;
  ShellPaintWatch& watch = shown.watch;
  std::vector<double> times;
  for (auto _ : state) {
    // From home, or to home from settings; the transition before is over.
    shell->handleNavigationTap(id == 0 ? 1000 : 0);
    shellSettle(260);
    clock.start();
    shell->handleNavigationTap(id);
    watch.watchPaint(shell->destinations().current());
    times.push_back(shellRunUntil(clock, [&] { return watch.painted(); }));
    state.SetIterationTime(times.back() / 1e3);
  }
  state.counters["median_ms"] = shellMedian(times);
  state.counters["first_visit_ms"] = times.empty() ? 0 : times.front();
  state.counters["worst_ms"] = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}
BENCHMARK(BM_RailActivation)
    ->ArgName("id")
    ->Arg(0)
    ->Arg(3000)
    ->Arg(1000)
    ->Arg(3)
    ->Arg(2000)
    ->Arg(1014)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_TransitionFrames(benchmark::State& state) {
  ShellShownScaffold shown;
  AppScaffold* shell = shown.shell;
  QElapsedTimer& clock = shown.clock;
  ShellPaintWatch& watch = shown.watch;
  std::vector<double> fps;
  double worstGapMs = 0;
  for (auto _ : state) {
    shell->handleNavigationTap(0);
    shellSettle(260);
    watch.watchFrames(shown.window.get());
    clock.start();
    shell->handleNavigationTap(1000);
    shellSettle(200);
    const std::vector<qint64> frames = watch.frames();
    watch.watchFrames(nullptr);
    for (size_t i = 1; i < frames.size(); ++i) worstGapMs = std::max(worstGapMs, (frames[i] - frames[i - 1]) / 1e6);
    fps.push_back(frames.size() / 0.2);
    state.SetIterationTime(0.2);
  }
  state.counters["fps"] = shellMedian(fps);
  state.counters["worst_gap_ms"] = worstGapMs;
}
BENCHMARK(BM_TransitionFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  app::l10n::activateLanguage(QStringLiteral("en"));
  app::theme::AppTheme::apply(app::theme::AppTheme::lightTheme(app::core::BrandConfig::current().brand()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
